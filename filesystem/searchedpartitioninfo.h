// A found or candidate partition of a lost-partition scan. The base record
// also stands alone for the pseudo-partition that holds the carved files; the
// NTFS and FAT records derive from it and append their own saved tails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class IRSData;

enum SearchedPartitionKind : int {
    SEARCHED_PARTITION_NTFS = 0,
    SEARCHED_PARTITION_FAT = 1,
    SEARCHED_PARTITION_BASE = 3,  // 2 is not used
};

// Bytes of the base record in a saved scan.
inline constexpr uint32_t SEARCHED_PARTITION_BASE_SAVED_SIZE = 77;
inline constexpr size_t SEARCHED_PARTITION_NAME_SIZE = 30;

class CSearchedPartitionInfo {
public:
    CSearchedPartitionInfo() = default;
    virtual ~CSearchedPartitionInfo() = default;
    CSearchedPartitionInfo(const CSearchedPartitionInfo&) = default;
    CSearchedPartitionInfo& operator=(const CSearchedPartitionInfo&) = default;

    // Writes the 77-byte base payload; subclasses write it first, then their tail.
    // Store failures are thrown to the caller.
    virtual void Save(IRSData* store);
    // Reads what Save wrote. Only the low 32 bits of the length are stored:
    // the high half keeps its value (0 in a fresh record).
    virtual void Load(IRSData* store);
    [[nodiscard]] virtual int GetKind() const { return SEARCHED_PARTITION_BASE; }

    // The display name, always NUL-terminated inside its 30 bytes, cut at a
    // character boundary.
    void SetName(std::string_view name);
    [[nodiscard]] std::string GetName() const;

    int32_t m_fsType = 0;  // FileSystemCode
    uint8_t m_sectorsPerCluster = 0;
    int32_t m_isExisting = 0;  // not saved
    char m_name[SEARCHED_PARTITION_NAME_SIZE] = {};  // not saved
    uint64_t m_clusterBaseSector = 0;
    uint64_t m_bootSector = 0;
    uint64_t m_carvedMatchCount = 0;
    uint64_t m_folderEvidenceCount = 0;
    uint64_t m_reserved1 = 0;
    uint64_t m_reserved2 = 0;
    uint32_t m_id = 0;
    uint64_t m_sectorCount = 0;  // saved as its low 32 bits
    uint64_t m_evidenceScore = 1;
    double m_score = 0.0;
    uint8_t m_checkState = 0;  // not saved
};
