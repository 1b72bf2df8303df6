// NTFS directory indexes as the scan meets them: the FILE record of a
// directory whose index lives in $INDEX_ALLOCATION, and the 4096-byte "INDX"
// blocks of such an index found loose on the disk.
//
// INDX header (little-endian): 0 "INDX", 4 update sequence offset, 6 update
// sequence count, 8 LSN, 16 VCN of the block, 24 first entry offset, 28 bytes
// in use, 32 bytes allocated (the last three counted from byte 24).
// Index entry: 0 file reference, 8 entry length, 10 key length, 12 flags
// (0x1 sub-node, 0x2 last); the key from 16 is a $FILE_NAME value (parent
// reference at 16, allocated size at 56, real size at 64, name length at 80).
#pragma once

#include <cstdint>

#include "filesystem/datarun.h"

inline constexpr uint64_t kNoRecordNumber = ~0ull;

// The directory flag is set and the first $INDEX_ALLOCATION is non-resident.
[[nodiscard]] bool IsIndexedDirectoryRecord(const uint8_t* record, int bytes);
[[nodiscard]] inline bool IsIndexedDirectoryFileRecord(const uint8_t* record, int bytes) {
    return IsIndexedDirectoryRecord(record, bytes);
}

class CFolderIndexAllocationInfo {
public:
    CFolderIndexAllocationInfo() = default;
    ~CFolderIndexAllocationInfo();
    CFolderIndexAllocationInfo(const CFolderIndexAllocationInfo&) = delete;
    CFolderIndexAllocationInfo& operator=(const CFolderIndexAllocationInfo&) = delete;

    // Takes the index allocation runs, LSN and own record number of a
    // directory record. True when the own number is known and not the root
    // directory (5); the object may be filled even when false.
    bool Parse(const uint8_t* record, int bytes, uint64_t sector);
    [[nodiscard]] uint64_t VcnToLcn(uint64_t vcn) const { return DataRunsVcnToLcn(m_runs, vcn); }
    [[nodiscard]] uint32_t GetSectorsPerCluster() const { return m_sectorsPerCluster; }

    uint64_t m_sector = ~0ull;
    CDataRunList m_runs;  // owned
    uint64_t m_lsn = 0;
    uint64_t m_ownRecordNumber = kNoRecordNumber;
    uint32_t m_recordNumber = 0;
    uint32_t m_hasRecordNumber = 0;
    uint32_t m_sectorsPerCluster = 0;
};

// The 48-bit parent record number shared by every entry of a resident
// $INDEX_ROOT, or kNoRecordNumber. remaining: bytes from attr to the end of
// its record.
[[nodiscard]] uint64_t GetIndexRootParent(const uint8_t* attr, uint32_t remaining);
// Allocated size at least the real size (signed); false when the key's
// sizes lie past remaining.
[[nodiscard]] bool IsIndexEntrySizeConsistent(const uint8_t* entry, uint32_t remaining);

[[nodiscard]] bool HasIndxSignature(const uint8_t* bytes, int n);
[[nodiscard]] bool IsIndexRecordHeaderValid(const uint8_t* bytes, int n);
// Header test, update sequence check and an entry walk that wants every
// entry to name the same parent. The bytes are as before on return.
[[nodiscard]] bool ValidateIndexRecord(uint8_t* bytes, int n);

// Callers have passed the header test (at least 40 bytes).
[[nodiscard]] uint32_t GetIndexEntriesOffset(const uint8_t* bytes);
[[nodiscard]] uint64_t GetIndexRecordLsn(const uint8_t* bytes);
[[nodiscard]] uint64_t GetIndexRecordVcn(const uint8_t* bytes);
// Low 32 bits of the first entry's parent reference; all ones when the entry
// lies past n.
[[nodiscard]] uint32_t GetIndexRecordParent(const uint8_t* bytes, int n);
