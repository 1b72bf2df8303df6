// $AttrDef evidence: the attribute definition table is the same 2,560 bytes
// on NTFS 3.x volumes, so a scanned sector equal to one of its five 512-byte
// slices is a sector of some volume's $AttrDef. At the end of the scan a
// candidate whose $AttrDef record is known counts how many of that file's
// sectors, placed as the candidate would place them, matched.
#pragma once

#include <cstdint>
#include <span>

#include "deep_scan/metafilerecordfinder.h"

// The built-in $AttrDef contents (sixteen 160-byte entries).
inline constexpr size_t kAttrDefTableBytes = 2560;
[[nodiscard]] std::span<const uint8_t, kAttrDefTableBytes> GetAttrDefTable();

class CAttrDefFileInfo : public CMetafileRecordInfo {};

class CAttrDefFinder : public CMetafileRecordFinder<CAttrDefFileInfo> {
public:
    // $AttrDef is MFT record 4.
    static constexpr uint32_t kRecordNumber = 4;

    CAttrDefFinder() = default;
    ~CAttrDefFinder() { DeleteAttrDefFileInfos(); }
    CAttrDefFinder(const CAttrDefFinder&) = delete;
    CAttrDefFinder& operator=(const CAttrDefFinder&) = delete;

    // Destroys every record and empties the matched ranges.
    void DeleteAttrDefFileInfos() {
        DeleteRecords();
        m_matched.Clear();
    }

    // A 512-byte unit equal to one of the table's slices joins the matched
    // sectors.
    bool MatchSector(uint64_t sector, const uint8_t* unit);
    // Sets the candidate's $AttrDef record sector and match count.
    void LinkCandidate(CSearchedNTFSPartitionInfo& candidate) const;
    void LinkCandidate(CSearchedNTFSPartitionInfo* candidate) const { LinkCandidate(*candidate); }
};
