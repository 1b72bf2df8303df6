#include "device/basicdevice.h"

#include <cstring>

bool CBasicDevice::Read(void* buffer, uint64_t firstSector, uint64_t sectorCount, uint32_t bytesPerSector) {
    if (!m_parent || !buffer || sectorCount == 0 || !IsReadSizeSane(sectorCount, bytesPerSector)) return false;
    const uint64_t parentCount = m_parent->GetSectorCount();
    if (firstSector > UINT64_MAX - m_firstSector) return false;
    const uint64_t p = m_firstSector + firstSector;
    if (p >= parentCount) return false;
    const uint64_t n = sectorCount <= parentCount - p ? sectorCount : parentCount - p;
    if (!m_parent->Read(buffer, p, n, bytesPerSector)) return false;
    if (n < sectorCount) {
        std::memset(static_cast<uint8_t*>(buffer) + n * bytesPerSector, 0,
                    static_cast<size_t>((sectorCount - n) * bytesPerSector));
    }
    return true;
}
