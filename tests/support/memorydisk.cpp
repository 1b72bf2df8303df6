#include "support/memorydisk.h"

#include <cstring>

// Disk number -1: nothing is opened; reads come from memory.
CMemoryDisk::CMemoryDisk(uint64_t sectorCount, uint64_t tag) : CDevice(-1), m_sectorCount(sectorCount), m_tag(tag) {
    m_bytesPerSector = 512;
}

bool CMemoryDisk::ReadStamp(const uint8_t* sector, uint64_t* tag, uint64_t* number) {
    uint64_t v = 0;
    std::memcpy(&v, sector, 8);
    for (size_t i = 8; i < 512; i += 8)
        if (std::memcmp(sector + i, &v, 8) != 0) return false;
    if (tag) *tag = v >> 48;
    if (number) *number = v & ((1ull << 48) - 1);
    return v != 0;
}

void CMemoryDisk::SetSector(uint64_t sector, const uint8_t* bytes512) {
    m_sectors[sector].assign(bytes512, bytes512 + 512);
}

void CMemoryDisk::SetSectors(const std::map<uint64_t, std::vector<uint8_t>>& sectors) {
    for (const auto& [at, bytes] : sectors)
        if (bytes.size() == 512) m_sectors[at] = bytes;
}

bool CMemoryDisk::Read(void* buffer, uint64_t firstSector, uint64_t sectorCount, uint32_t bytesPerSector) {
    m_reads.emplace_back(firstSector, sectorCount);
    if (!buffer || sectorCount == 0 || bytesPerSector != 512 || !IsReadSizeSane(sectorCount, 512)) return false;
    if (firstSector >= m_sectorCount) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t good = 0;
    uint64_t bad = 0;
    for (uint64_t i = 0; i < sectorCount; ++i) {
        uint8_t* s = out + i * 512;
        const uint64_t at = firstSector + i;
        if (at >= m_sectorCount) {
            std::memset(s, 0, 512);
            continue;
        }
        if (m_failing.count(at)) {
            if (m_mode == FailMode::kWholeRead) return false;
            std::memset(s, 0, 512);
            ++bad;
            continue;
        }
        ++good;
        auto it = m_sectors.find(at);
        if (it != m_sectors.end()) {
            std::memcpy(s, it->second.data(), 512);
        } else if (m_tag == 0) {
            std::memset(s, 0, 512);
        } else {
            const uint64_t v = Stamp(m_tag, at);
            for (size_t k = 0; k < 512; k += 8) std::memcpy(s + k, &v, 8);
        }
    }
    if (bad) AddUnreadableSectors(bad);
    return good != 0;
}
