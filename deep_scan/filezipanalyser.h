// ZIP archives and the Office and iWork documents stored as ZIP: the walk
// hops from record to record up to the end-of-central-directory record and
// types the archive by the names of its members.
#pragma once

#include <cstdint>

#include "deep_scan/rawfileanalyser.h"
#include "tools/api/byteview.h"

class CRawSectorWindow;

// What one archive's walk has learnt so far; held by the walk, never shared.
struct ZIP_WALK_STATE {
    bool centralSeen = false;
    bool endSeen = false;
    bool contentTypesSeen = false;  // "[Content_Types].xml": an Office document
    bool tablesSeen = false;        // the iWork tables member
    int subtype = 0;                // 0: plain archive
};

class FileZIPAnalyser : public IRawFileAnalyser {
public:
    FileZIPAnalyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "ZIP"; }

    // Local, central and end records, and the Zip64 end record and locator
    // that stand before the end record. record: at least the record's fixed
    // part (46 bytes are asked for; fewer only reject a record that needs them).
    static bool IsZipRecord(ByteView record);
    // Sets *next to the offset of the record after the one at off (0 when a
    // deferred-length member's descriptor is not found). name: the bytes at
    // +30 of a local header (up to 25).
    static bool ParseZipRecord(ByteView record, ByteView name, uint64_t off, ZIP_WALK_STATE* state,
                               CRawSectorWindow* data, uint64_t* next);
};
