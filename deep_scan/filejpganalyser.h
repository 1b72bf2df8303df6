// JPEG pictures: walks the marker segments to the start of the scan data,
// then searches for the end-of-image marker. An Exif block that names a
// camera maker makes the file a camera JPEG.
#pragma once

#include "deep_scan/rawfileanalyser.h"
#include "tools/api/byteview.h"

class CRawSectorWindow;

class FileJPGAnalyser : public IRawFileAnalyser {
public:
    FileJPGAnalyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "JPG"; }

    // Header walks are capped at this offset, and so is the end search.
    static constexpr uint64_t kLimit = 52428800;

    bool WalkJfif(CRawFileInfo* info, CRawSectorWindow& window);
    bool WalkExif(CRawFileInfo* info, CRawSectorWindow& window);
    bool WalkPlain(CRawFileInfo* info, CRawSectorWindow& window);

private:
    enum class Kind { Jfif, Exif, Plain };
    bool Walk(Kind kind, CRawFileInfo* info, CRawSectorWindow& window);
};
