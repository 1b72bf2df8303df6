#include "support/memorydevice.h"

#include <cstring>
#include <utility>

CMemoryDevice::CMemoryDevice(uint64_t sectorCount, uint32_t bytesPerSector)
    : m_bytes(sectorCount * bytesPerSector), m_sectorCount(sectorCount), m_bytesPerSector(bytesPerSector) {}

CMemoryDevice::CMemoryDevice(std::vector<uint8_t> bytes, uint32_t bytesPerSector)
    : m_bytes(std::move(bytes)), m_sectorCount(m_bytes.size() / bytesPerSector), m_bytesPerSector(bytesPerSector) {}

CMemoryDevice::CMemoryDevice(CMemoryDevice&& other) noexcept
    : m_reads(other.m_reads.load()),
      m_bytes(std::move(other.m_bytes)),
      m_sectorCount(other.m_sectorCount),
      m_bytesPerSector(other.m_bytesPerSector),
      m_failing(std::move(other.m_failing)),
      m_refuseTail(other.m_refuseTail) {}

CMemoryDevice& CMemoryDevice::operator=(CMemoryDevice&& other) noexcept {
    m_reads = other.m_reads.load();
    m_bytes = std::move(other.m_bytes);
    m_sectorCount = other.m_sectorCount;
    m_bytesPerSector = other.m_bytesPerSector;
    m_failing = std::move(other.m_failing);
    m_refuseTail = other.m_refuseTail;
    return *this;
}

void CMemoryDevice::FillWithSectorNumbers() {
    for (uint64_t s = 0; s < m_sectorCount; ++s)
        for (uint32_t i = 0; i + 8 <= m_bytesPerSector; i += 8) std::memcpy(SectorData(s) + i, &s, 8);
}

// Behaves as a disk: a request larger than any device accepts fails, a read
// that starts past the end fails, one that runs past the end gives the
// sectors that exist and zeros for the rest (or fails, when asked to).
bool CMemoryDevice::Read(void* buffer, uint64_t firstSector, uint64_t sectorCount, uint32_t bytesPerSector) {
    ++m_reads;
    if (!buffer || sectorCount == 0 || !IsReadSizeSane(sectorCount, bytesPerSector)) return false;
    const uint64_t total = m_bytes.size();
    const uint64_t offset = firstSector * bytesPerSector;
    if (firstSector >= total / bytesPerSector) return false;
    if (m_refuseTail && sectorCount > total / bytesPerSector - firstSector) return false;
    for (uint64_t s = firstSector; s < firstSector + sectorCount; ++s)
        if (m_failing.count(s)) return false;
    const uint64_t wanted = sectorCount * bytesPerSector;
    const uint64_t have = total - offset < wanted ? total - offset : wanted;
    std::memcpy(buffer, m_bytes.data() + offset, have);
    std::memset(static_cast<uint8_t*>(buffer) + have, 0, wanted - have);
    return true;
}
