// Analysers of the formats from 3GP to HTML whose length comes from a walk
// over the file on the device.
#pragma once

#include <cstdint>

#include "deep_scan/rawfileanalyser.h"
#include "filesystem/rawwalklimits.h"
#include "tools/api/byteview.h"

// 3GPP / 3GPP2 movies: sized by their top-level boxes.
class File3GPAnalyser : public IRawFileAnalyser {
public:
    File3GPAnalyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "3GP"; }
};

// Advanced Systems Format: the stream kinds refine the type (WMA, WMV); the
// length is the Header, Data and Simple Index objects.
class FileASFAnalyser : public IRawFileAnalyser {
public:
    FileASFAnalyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "ASF"; }
    // Header objects looked at, at most.
    static constexpr uint32_t kMaxHeaderObjects = 10000;
};

// Corel Photo-Paint: recognised by the combined scan test only.
class FileCPTAnalyser : public IRawFileAnalyser {
public:
    FileCPTAnalyser();
    bool Identify(const uint8_t*, CRawFileInfo*) override { return false; }
    [[nodiscard]] bool HasHeaderTest() const override { return false; }
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "CPT"; }
};

// Canon raw (CIFF): the end is found by the camera description block near it.
class FileCRWAnalyser : public IRawFileAnalyser {
public:
    FileCRWAnalyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "CRW"; }
    static constexpr uint64_t kSearchLimit = kCrwWalkLimit;
};

// AutoCAD drawings R13 to R2004.
class FileDWGAnalyser : public IRawFileAnalyser {
public:
    FileDWGAnalyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "DWG"; }
};

// AutoCAD text exchange files, ending with "EOF".
class FileDXFAnalyser : public IRawFileAnalyser {
public:
    FileDXFAnalyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "DXF"; }
};

// Flash video: the chain of tags.
class FileFLVAnalyser : public IRawFileAnalyser {
public:
    FileFLVAnalyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "FLV"; }
};

// GIF: the blocks up to the trailer.
class FileGIFAnalyser : public IRawFileAnalyser {
public:
    FileGIFAnalyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "GIF"; }
};

// HTML pages, ending with "</HTML>" within 1 MiB.
class FileHTMAnalyser : public IRawFileAnalyser {
public:
    FileHTMAnalyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "HTML"; }
};
