#include "filesystem/fatsearchedpartitioninfo.h"

#include "tools/api/irsdata.h"

void CFATSearchedPartitionInfo::Save(IRSData* store) {
    CSearchedPartitionInfo::Save(store);
    RSWriteValue<uint16_t>(store, m_reservedSectors);
    RSWriteValue<uint32_t>(store, m_sectorsPerFAT);
    RSWriteValue<uint32_t>(store, m_clusterCount);
    RSWriteValue<uint32_t>(store, m_rootClusterOrDirSectors);
    RSWriteValue<uint32_t>(store, m_flags);
}

void CFATSearchedPartitionInfo::Load(IRSData* store) {
    CSearchedPartitionInfo::Load(store);
    m_reservedSectors = RSReadValue<uint16_t>(store);
    m_sectorsPerFAT = RSReadValue<uint32_t>(store);
    m_clusterCount = RSReadValue<uint32_t>(store);
    m_rootClusterOrDirSectors = RSReadValue<uint32_t>(store);
    m_flags = RSReadValue<uint32_t>(store);
}

std::unique_ptr<CFATSearchedPartitionInfo> NewFATSearchedPartitionInfo() {
    return std::make_unique<CFATSearchedPartitionInfo>();
}
