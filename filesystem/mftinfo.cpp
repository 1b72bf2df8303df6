#include "filesystem/mftinfo.h"

#include "device/database.h"
#include "filesystem/filerecord.h"
#include "filesystem/ntfsattributeruns.h"
#include "tools/api/irsdata.h"

CMetafileRecordInfo::~CMetafileRecordInfo() { DeleteDataRunList(m_runs); }

bool CMetafileRecordInfo::FillFromRecord(const CFileRecordBuffer* record, uint64_t sector) {
    if (!record || !record->IsValid()) return false;
    CollectDataAttributeRuns(record, m_runs, 0, nullptr);
    if (m_runs.empty()) return false;
    m_sector = sector;
    m_lsn = record->GetLsn();
    return true;
}

bool CMetafileRecordInfo::FillFromBytes(const uint8_t* bytes, int count, uint64_t sector) {
    if (!bytes || count <= 0) return false;
    // A private copy takes the fix-ups, so the scan's block is never written.
    const CFileRecordBuffer record(const_cast<uint8_t*>(bytes), count, 1);
    return FillFromRecord(&record, sector);
}

std::unique_ptr<CMFTMirrInfo> CMFTMirrInfo::FromRecord(const CFileRecordBuffer* record, uint64_t sector) {
    auto info = std::make_unique<CMFTMirrInfo>();
    if (!CalcSectorsPerClusterFromRecord(record, &info->m_sectorsPerCluster)) return nullptr;
    if (!info->FillFromRecord(record, sector)) return nullptr;
    return info;
}

CMFTInfo::~CMFTInfo() { DeleteDataRunList(m_runs); }

std::unique_ptr<CMFTInfo> CMFTInfo::FromRecord(const CFileRecordBuffer* record, uint64_t sector) {
    auto info = std::make_unique<CMFTInfo>();
    if (!CalcSectorsPerClusterFromRecord(record, &info->m_sectorsPerCluster) || info->m_sectorsPerCluster == 0)
        return nullptr;
    CollectDataAttributeRuns(record, info->m_runs, 0, nullptr);
    info->m_sector = sector;
    if (info->m_runs.empty() || info->GetFirstLcn() == DATA_RUN_SPARSE_LCN) return nullptr;
    return info;
}

int CMFTInfo::GetFileRecordUnits() {
    switch (CDataBase::GetInstance()->m_bytesPerSector.load()) {
    case 4096:
        m_recordStep = 4.0f;  // four 1024-byte records per sector
        return 4;
    case 512:
        m_recordStep = 2.0f;  // two sectors per record
        return 2;
    default:
        return static_cast<int>(m_recordStep);
    }
}

void CMFTInfo::Save(IRSData* store) const {
    RSWriteValue<uint64_t>(store, m_sector);
    RSWriteValue<uint8_t>(store, 0);
    RSWriteValue<uint8_t>(store, m_sectorsPerCluster);
    SaveDataRunList(m_runs, store);
}

void CMFTInfo::Load(IRSData* store) {
    m_sector = RSReadValue<uint64_t>(store);
    (void)RSReadValue<uint8_t>(store);
    m_sectorsPerCluster = RSReadValue<uint8_t>(store);
    m_recordStep = 0.0f;
    const uint64_t count = RSReadValue<uint64_t>(store);
    if (count > kMaxSavedRuns) throw CRSException(RS_ERR_CORRUPT);
    for (uint64_t i = 0; i < count; ++i) {
        CDataRun run;
        run.m_lcn = RSReadValue<uint64_t>(store);
        run.m_length = RSReadValue<uint64_t>(store);
        run.m_vcn = RSReadValue<uint64_t>(store);
        m_runs.push_back(new CDataRun(run));
    }
}

bool CFileRecordPos::Extend(uint64_t sector) {
    if (sector != m_firstSector + 2 * m_count) return false;
    ++m_count;
    return true;
}

void CFileRecordPos::Save(IRSData* store) const {
    RSWriteValue<uint64_t>(store, m_firstSector);
    RSWriteValue<uint64_t>(store, m_count);
}

void CFileRecordPos::Load(IRSData* store) {
    m_firstSector = RSReadValue<uint64_t>(store);
    m_count = RSReadValue<uint64_t>(store);
}

void CopyDataRunList(const CDataRunList& runs, CDataRunList& destination) {
    for (const CDataRun* run : runs) destination.push_back(new CDataRun(*run));
}

void CopyDataRunList(const CMFTInfo& record, CDataRunList& destination) { CopyDataRunList(record.m_runs, destination); }

void CopyDataRunList(const CMetafileRecordInfo& record, CDataRunList& destination) {
    CopyDataRunList(record.m_runs, destination);
}

bool IsClusterAtSector(uint64_t sector, uint64_t cluster, uint64_t baseSector, uint32_t sectorsPerCluster) {
    if (sectorsPerCluster == 0 || sector < baseSector) return false;
    const uint64_t offset = sector - baseSector;
    return offset % sectorsPerCluster == 0 && offset / sectorsPerCluster == cluster;
}
