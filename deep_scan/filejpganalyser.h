// JPEG pictures: walks the marker segments to the start of the scan data,
// then through the scans to the end-of-image marker. Every kind of frame is
// walked (baseline, extended, progressive, lossless, arithmetic-coded; 8 or 12
// bits; any number of components). An Exif block that names a camera maker
// makes the file a camera JPEG.
//
// A marker that cannot stand in a scan (another picture's start, a segment
// that does not read whole) shows the picture was cut there: the bytes after
// it are not its own, so the walk leaves the size unknown (0) rather than run
// on to a later picture's end marker. So it does where it reaches the
// device's end or its limit without an end marker.
#pragma once

#include "deep_scan/rawfileanalyser.h"
#include "filesystem/rawwalklimits.h"
#include "tools/api/byteview.h"

class CRawSectorWindow;

class FileJPGAnalyser : public IRawFileAnalyser {
public:
    FileJPGAnalyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "JPG"; }

    // Start of frame: SOF0 to SOF15 but DHT (C4), JPG (C8) and DAC (CC).
    static bool IsStartOfFrame(uint8_t marker);

    // Header walks are capped at this offset, and so is the end search.
    static constexpr uint64_t kLimit = kJpegWalkLimit;

    bool WalkJfif(CRawFileInfo* info, CRawSectorWindow& window);
    bool WalkExif(CRawFileInfo* info, CRawSectorWindow& window);
    bool WalkPlain(CRawFileInfo* info, CRawSectorWindow& window);

private:
    enum class Kind { Jfif, Exif, Plain };
    bool Walk(Kind kind, CRawFileInfo* info, CRawSectorWindow& window);
};
