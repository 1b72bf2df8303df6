// LZH, RAR and TAR archives.
// Header tests; the size walks come with their own change and until then
// report no length.
#pragma once

#include <cstdint>

#include "deep_scan/rawfileanalyser.h"
#include "tools/api/byteview.h"

class FileLZHAnalyser : public IRawFileAnalyser {
public:
    FileLZHAnalyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "LZH"; }
};

class FileRARAnalyser : public IRawFileAnalyser {
public:
    FileRARAnalyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "RAR"; }
};

class FileTARAnalyser : public IRawFileAnalyser {
public:
    FileTARAnalyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "TAR"; }
};
