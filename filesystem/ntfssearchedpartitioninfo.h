// The found-partition record of an NTFS volume: the base record plus the
// volume serial, the evidence flags and the counts and positions that the
// NTFS evidence finders leave in it. Two records are the same candidate when
// their first sector (m_clusterBaseSector) and sectors per cluster are equal.
#pragma once

#include <cstdint>

#include "filesystem/searchedpartitioninfo.h"

// Evidence bits of m_evidenceFlags.
enum NtfsEvidenceFlag : uint32_t {
    NTFS_EVIDENCE_BOOT_SECTOR = 0x01,         // boot sector at the volume start
    NTFS_EVIDENCE_BACKUP_BOOT_SECTOR = 0x02,  // boot sector at start + total sectors
    NTFS_EVIDENCE_MFT_PAIR_CONFIRMED = 0x04,  // $MFT/$MFTMirr pair seen at both places
    NTFS_EVIDENCE_MFT_RECORD = 0x08,          // an $MFT record's first cluster gives this start
    NTFS_EVIDENCE_MFT_MIRROR = 0x10,          // an $MFTMirr first cluster gives this start
    NTFS_EVIDENCE_INDX_RECORD = 0x20,         // an INDX record's VCN gives this start
    NTFS_EVIDENCE_LOGFILE_RESTART1 = 0x40,    // first $LogFile restart page
    NTFS_EVIDENCE_LOGFILE_RESTART2 = 0x80,    // second $LogFile restart page
};

// Bytes the NTFS tail adds to the 77-byte base payload in a saved scan: the
// fields from m_volumeSerial to m_bitmapSectors (88 bytes), then the full
// 64-bit length, which the base payload keeps only 32 bits of.
inline constexpr uint32_t NTFS_PARTITION_TAIL_SAVED_SIZE = 96;

class CSearchedNTFSPartitionInfo : public CSearchedPartitionInfo {
public:
    static constexpr uint64_t kUnknown = ~0ull;

    CSearchedNTFSPartitionInfo();

    // The base payload, then the 96-byte tail; store failures pass through.
    void Save(IRSData* store) override;
    // Reads what Save wrote. The tail's full length replaces the 32 bits of
    // the base payload, so volumes of 2^32 sectors and more survive a reload.
    void Load(IRSData* store) override;
    [[nodiscard]] int GetKind() const override { return SEARCHED_PARTITION_NTFS; }

    void AddFlags(uint32_t bits) { m_evidenceFlags |= bits; }
    uint32_t SetFlags(uint32_t flags) { return m_evidenceFlags = flags; }
    [[nodiscard]] uint32_t GetFlags() const { return m_evidenceFlags; }
    [[nodiscard]] uint64_t GetVolumeSerial() const { return m_volumeSerial; }
    void SetVolumeSerial(uint64_t serial) { m_volumeSerial = serial; }

    // Candidate identity and the order of the controller's candidate set:
    // first sector, then sectors per cluster, both ascending.
    [[nodiscard]] bool IsSameCandidate(const CSearchedNTFSPartitionInfo& other) const {
        return m_clusterBaseSector == other.m_clusterBaseSector && m_sectorsPerCluster == other.m_sectorsPerCluster;
    }
    [[nodiscard]] bool IsOrderedBefore(const CSearchedNTFSPartitionInfo& other) const {
        if (m_clusterBaseSector != other.m_clusterBaseSector) return m_clusterBaseSector < other.m_clusterBaseSector;
        return m_sectorsPerCluster < other.m_sectorsPerCluster;
    }

    uint64_t m_volumeSerial = 0;     // u64 at byte 0x48 of the boot sector
    uint32_t m_reserved3 = 2;        // carried through save and load
    uint32_t m_evidenceFlags = 0;    // NtfsEvidenceFlag bits
    uint64_t m_clusterCount = kUnknown;
    uint64_t m_logFileMatchSectors = kUnknown;
    uint64_t m_attrDefMatchSectors = kUnknown;
    uint64_t m_upCaseMatchSectors = kUnknown;
    uint64_t m_mftRecordSector = kUnknown;
    uint64_t m_logFileRecordSector = kUnknown;
    uint64_t m_attrDefRecordSector = kUnknown;
    uint64_t m_upCaseRecordSector = kUnknown;
    uint64_t m_bitmapSectors = kUnknown;
};

// Orders the controller's candidate set (a multiset: equal keys are kept).
struct CSearchedNTFSPartitionInfoLess {
    bool operator()(const CSearchedNTFSPartitionInfo* a, const CSearchedNTFSPartitionInfo* b) const {
        return a->IsOrderedBefore(*b);
    }
};
