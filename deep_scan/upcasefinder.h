// $UpCase evidence: the upper-case table (the upper-case form of every UTF-16
// code unit, 128 KiB) is nearly the same on every NTFS volume. A scanned
// 512-byte unit equal to the slice of the built-in table that its first value
// selects is a sector of some volume's $UpCase; at the end of the scan a
// candidate whose $UpCase record is known counts how many of that file's
// sectors matched.
#pragma once

#include <cstdint>
#include <span>

#include "deep_scan/metafilerecordfinder.h"

// The built-in $UpCase contents: 65,536 little-endian u16, slice k (512
// bytes) covering code units k x 256 to k x 256 + 255.
inline constexpr size_t kUpCaseTableBytes = 131072;
[[nodiscard]] std::span<const uint8_t, kUpCaseTableBytes> GetUpCaseTable();
// The upper-case form of one code unit as the table gives it.
[[nodiscard]] char16_t UpCaseCodeUnit(char16_t unit);

class CUpCaseFileInfo : public CMetafileRecordInfo {};

class CUpCaseFinder : public CMetafileRecordFinder<CUpCaseFileInfo> {
public:
    // $UpCase is MFT record 10.
    static constexpr uint32_t kRecordNumber = 10;

    CUpCaseFinder() = default;
    ~CUpCaseFinder() { DeleteUpCaseFileInfos(); }
    CUpCaseFinder(const CUpCaseFinder&) = delete;
    CUpCaseFinder& operator=(const CUpCaseFinder&) = delete;

    // Destroys every record and empties the matched ranges.
    void DeleteUpCaseFileInfos() {
        DeleteRecords();
        m_matched.Clear();
    }

    // Compares the unit with the slice whose first value has the unit's byte
    // 1 as its high byte: slice k for every k but 0x2D, whose first value is
    // U+10A0 (compared when byte 1 is 0x10, beside slice 0x10).
    bool MatchSector(uint64_t sector, const uint8_t* unit);
    // Sets the candidate's $UpCase record sector and match count.
    void LinkCandidate(CSearchedNTFSPartitionInfo& candidate) const;
    void LinkCandidate(CSearchedNTFSPartitionInfo* candidate) const { LinkCandidate(*candidate); }
};
