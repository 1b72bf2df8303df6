// Positions of NTFS metafile records met by the scan: where a FILE record
// lies on the device and where its data lies (its $DATA runs, in clusters of
// the volume). CMFTInfo keeps an $MFT record and survives the scan in saved
// scans; CMFTMirrInfo keeps an $MFTMirr record during the scan; CFileRecordPos
// keeps a run of FILE records that lie one after another.
#pragma once

#include <cstdint>
#include <memory>

#include "filesystem/datarun.h"

class CFileRecordBuffer;
class IRSData;

// The fields the $MFTMirr, $AttrDef, $UpCase and $LogFile positions share.
class CMetafileRecordInfo {
public:
    CMetafileRecordInfo() = default;
    virtual ~CMetafileRecordInfo();
    CMetafileRecordInfo(const CMetafileRecordInfo&) = delete;
    CMetafileRecordInfo& operator=(const CMetafileRecordInfo&) = delete;

    [[nodiscard]] const CDataRunList& GetRuns() const { return m_runs; }
    [[nodiscard]] CDataRunList& GetRuns() { return m_runs; }
    // LCN of VCN 0; all ones when VCN 0 is not mapped.
    [[nodiscard]] uint64_t GetFirstLcn() const { return DataRunsVcnToLcn(m_runs, 0); }
    // Takes the runs of the record's unnamed non-resident $DATA; false for an
    // invalid record or one without runs.
    bool FillFromRecord(const CFileRecordBuffer* record, uint64_t sector);
    // The same over raw record bytes, which are left as they are.
    bool FillFromBytes(const uint8_t* bytes, int count, uint64_t sector);

    uint64_t m_sector = ~0ull;  // sector of the FILE record
    CDataRunList m_runs;        // owned
    uint64_t m_lsn = 0;         // the record's log sequence number
};

class CMFTMirrInfo : public CMetafileRecordInfo {
public:
    // Null when the record is not valid, has no $DATA runs or its cluster
    // size cannot be computed (a computed 0 is accepted).
    static std::unique_ptr<CMFTMirrInfo> FromRecord(const CFileRecordBuffer* record, uint64_t sector);

    uint8_t m_sectorsPerCluster = 0;  // 0 when no power of two up to 128 fits
};

class CMFTInfo {
public:
    // Upper bound on the runs of a saved $MFT: far above what any real MFT
    // holds, low enough that a forged count cannot exhaust memory.
    static constexpr uint64_t kMaxSavedRuns = 1u << 20;

    CMFTInfo() = default;
    ~CMFTInfo();
    CMFTInfo(const CMFTInfo&) = delete;
    CMFTInfo& operator=(const CMFTInfo&) = delete;

    // Null when the cluster size cannot be computed or is 0, when the $DATA
    // has no runs, or when its VCN 0 is not mapped.
    static std::unique_ptr<CMFTInfo> FromRecord(const CFileRecordBuffer* record, uint64_t sector);

    [[nodiscard]] const CDataRunList& GetRuns() const { return m_runs; }
    [[nodiscard]] uint64_t GetFirstLcn() const { return DataRunsVcnToLcn(m_runs, 0); }
    [[nodiscard]] uint64_t GetSector() const { return m_sector; }
    [[nodiscard]] uint8_t GetSectorsPerCluster() const { return m_sectorsPerCluster; }
    // Sectors per 1024-byte record (2 on 512-byte sectors) or records per
    // sector (4 on 4096-byte sectors), from CDataBase::m_bytesPerSector; for
    // any other sector size the value set earlier (0 when none).
    int GetFileRecordUnits();

    // Saved form: u64 sector, u8 0 (the record step is recomputed), u8
    // sectors per cluster, u64 run count, then per run u64 LCN, length, VCN.
    void Save(IRSData* store) const;
    // Appends the runs; a count above kMaxSavedRuns raises RS_ERR_CORRUPT
    // before anything is allocated. Store failures pass through.
    void Load(IRSData* store);

    uint64_t m_sector = ~0ull;
    CDataRunList m_runs;  // owned
    float m_recordStep = 0.0f;
    uint8_t m_sectorsPerCluster = 0;
};

// count FILE records of 1024 bytes, the k-th at first sector + 2k.
class CFileRecordPos {
public:
    CFileRecordPos() = default;
    explicit CFileRecordPos(uint64_t sector) : m_firstSector(sector), m_count(1) {}

    [[nodiscard]] uint64_t GetStartSector() const { return m_firstSector; }
    [[nodiscard]] uint64_t GetCount() const { return m_count; }
    // Takes the record at the sector right after the last one.
    bool Extend(uint64_t sector);
    // 16 bytes: u64 first sector, u64 count.
    void Save(IRSData* store) const;
    void Load(IRSData* store);

    uint64_t m_firstSector = ~0ull;
    uint64_t m_count = 0;
};

// Appends a copy of every run of the record's list to the destination.
void CopyDataRunList(const CDataRunList& runs, CDataRunList& destination);
void CopyDataRunList(const CMFTInfo& record, CDataRunList& destination);
void CopyDataRunList(const CMetafileRecordInfo& record, CDataRunList& destination);

// Whether the sector is the first sector of the cluster on a volume whose
// cluster 0 lies at baseSector. False for a sector below the base and for 0
// sectors per cluster (a saved scan may hold one).
[[nodiscard]] bool IsClusterAtSector(uint64_t sector, uint64_t cluster, uint64_t baseSector, uint32_t sectorsPerCluster);
