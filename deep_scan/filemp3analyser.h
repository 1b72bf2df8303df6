// MPEG audio files that begin with an ID3v2 tag.
// Header tests; the size walks come with their own change and until then
// report no length.
#pragma once

#include <cstdint>

#include "deep_scan/rawfileanalyser.h"
#include "tools/api/byteview.h"

class FileMP3Analyser : public IRawFileAnalyser {
public:
    FileMP3Analyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "MP3"; }
};
