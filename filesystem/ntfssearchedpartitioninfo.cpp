#include "filesystem/ntfssearchedpartitioninfo.h"

#include "tools/api/irsdata.h"

// The factories set m_fsType 4; a record made for loading gets it from the store.
CSearchedNTFSPartitionInfo::CSearchedNTFSPartitionInfo() = default;

void CSearchedNTFSPartitionInfo::Save(IRSData* store) {
    CSearchedPartitionInfo::Save(store);
    RSWriteValue<uint64_t>(store, m_volumeSerial);
    RSWriteValue<uint32_t>(store, m_reserved3);
    RSWriteValue<uint32_t>(store, m_evidenceFlags);
    RSWriteValue<uint64_t>(store, m_clusterCount);
    RSWriteValue<uint64_t>(store, m_logFileMatchSectors);
    RSWriteValue<uint64_t>(store, m_attrDefMatchSectors);
    RSWriteValue<uint64_t>(store, m_upCaseMatchSectors);
    RSWriteValue<uint64_t>(store, m_mftRecordSector);
    RSWriteValue<uint64_t>(store, m_logFileRecordSector);
    RSWriteValue<uint64_t>(store, m_attrDefRecordSector);
    RSWriteValue<uint64_t>(store, m_upCaseRecordSector);
    RSWriteValue<uint64_t>(store, m_bitmapSectors);
    RSWriteValue<uint64_t>(store, m_sectorCount);
}

void CSearchedNTFSPartitionInfo::Load(IRSData* store) {
    CSearchedPartitionInfo::Load(store);
    m_volumeSerial = RSReadValue<uint64_t>(store);
    m_reserved3 = RSReadValue<uint32_t>(store);
    m_evidenceFlags = RSReadValue<uint32_t>(store);
    m_clusterCount = RSReadValue<uint64_t>(store);
    m_logFileMatchSectors = RSReadValue<uint64_t>(store);
    m_attrDefMatchSectors = RSReadValue<uint64_t>(store);
    m_upCaseMatchSectors = RSReadValue<uint64_t>(store);
    m_mftRecordSector = RSReadValue<uint64_t>(store);
    m_logFileRecordSector = RSReadValue<uint64_t>(store);
    m_attrDefRecordSector = RSReadValue<uint64_t>(store);
    m_upCaseRecordSector = RSReadValue<uint64_t>(store);
    m_bitmapSectors = RSReadValue<uint64_t>(store);
    m_sectorCount = RSReadValue<uint64_t>(store);
}
