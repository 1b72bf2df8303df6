// LZH, RAR and TAR archives.
// Each walk hops from one member header to the next, skipping member data.
#pragma once

#include <cstdint>

#include "deep_scan/rawfileanalyser.h"
#include "tools/api/byteview.h"

// The size of the RAR 1.5 to 4.x block at the start of `block` (at least 16
// bytes): false when it is no block the walk knows.
bool ParseRarBlock(ByteView block, uint64_t* size);

// The member data size of a TAR header: octal digits, or base-256 when the
// field's first byte has its top bit set; false when it does not fit in 62 bits.
bool ReadTarSize(ByteView header, uint64_t* size);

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
    // A named header block whose checksum holds: how an old (v7) tar,
    // without the ustar magic, is known.
    static bool MatchChecksum(ByteView unit);
    // Either: the content check's test.
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "TAR"; }
};
