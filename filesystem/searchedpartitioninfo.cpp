#include "filesystem/searchedpartitioninfo.h"

#include <cstring>

#include "tools/api/irsdata.h"
#include "tools/api/text.h"

void CSearchedPartitionInfo::Save(IRSData* store) {
    RSWriteValue<int32_t>(store, m_fsType);
    RSWriteValue<uint8_t>(store, m_sectorsPerCluster);
    RSWriteValue<uint64_t>(store, m_clusterBaseSector);
    RSWriteValue<uint64_t>(store, m_bootSector);
    RSWriteValue<uint64_t>(store, m_carvedMatchCount);
    RSWriteValue<uint64_t>(store, m_folderEvidenceCount);
    RSWriteValue<uint64_t>(store, m_reserved1);
    RSWriteValue<uint64_t>(store, m_reserved2);
    RSWriteValue<uint32_t>(store, m_id);
    RSWriteValue<uint32_t>(store, static_cast<uint32_t>(m_sectorCount));  // format keeps 32 bits
    RSWriteValue<uint64_t>(store, m_evidenceScore);
    RSWriteValue<double>(store, m_score);
}

void CSearchedPartitionInfo::Load(IRSData* store) {
    m_fsType = RSReadValue<int32_t>(store);
    m_sectorsPerCluster = RSReadValue<uint8_t>(store);
    m_clusterBaseSector = RSReadValue<uint64_t>(store);
    m_bootSector = RSReadValue<uint64_t>(store);
    m_carvedMatchCount = RSReadValue<uint64_t>(store);
    m_folderEvidenceCount = RSReadValue<uint64_t>(store);
    m_reserved1 = RSReadValue<uint64_t>(store);
    m_reserved2 = RSReadValue<uint64_t>(store);
    m_id = RSReadValue<uint32_t>(store);
    const uint32_t low = RSReadValue<uint32_t>(store);
    m_sectorCount = (m_sectorCount & 0xFFFFFFFF00000000ull) | low;
    m_evidenceScore = RSReadValue<uint64_t>(store);
    m_score = RSReadValue<double>(store);
}

void CSearchedPartitionInfo::SetName(std::string_view name) {
    const std::string cut = CutUtf8(name, SEARCHED_PARTITION_NAME_SIZE - 1);
    std::memset(m_name, 0, sizeof(m_name));
    std::memcpy(m_name, cut.data(), cut.size());
}

std::string CSearchedPartitionInfo::GetName() const {
    return std::string(m_name, strnlen(m_name, sizeof(m_name)));
}
