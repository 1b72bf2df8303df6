/*
 * Serves sector reads from a circular in-memory buffer: Init allocates it, Read maps device sector
 * numbers to ring slots, and Release frees it, so reads fail until the next Init.
 */
#include "deep_scan/bufferstoragedevice.h"

#include <cstring>
#include <new>

bool CBufferStorageDevice::Init(uint64_t baseSector, uint32_t blocks, uint32_t sectorsPerBlock) {
    const uint64_t capacity = static_cast<uint64_t>(blocks) * sectorsPerBlock;
    // The upper bound lets the 64-bit product fit the 32-bit m_capacity without truncation.
    if (capacity < kMinCapacity || capacity > UINT32_MAX) return false;
    m_baseSector = baseSector;
    m_blocks = blocks;
    m_sectorsPerBlock = sectorsPerBlock;
    if (!m_ring) {
        m_capacity = static_cast<uint32_t>(capacity);
        m_ring.reset(new (std::nothrow) uint8_t[static_cast<size_t>(capacity) * kSectorBytes]());
        if (!m_ring) {
            m_capacity = 0;
            return false;
        }
    }
    m_initialised = true;
    return true;
}

bool CBufferStorageDevice::Release() {
    m_ring.reset();
    m_capacity = 0;
    m_heldSectors = 0;
    m_initialised = false;
    return true;
}

bool CBufferStorageDevice::Read(void* buffer, uint64_t firstSector, uint64_t sectorCount, uint32_t bytesPerSector) {
    if (!m_initialised || !m_ring || !buffer || sectorCount == 0) return false;
    if (bytesPerSector != kSectorBytes) return false;
    // Testing sectorCount first keeps the last subtraction from underflowing; with 100 sectors
    // held from base 1000, a 10-sector read may start no later than 1090.
    if (firstSector < m_baseSector || sectorCount > m_heldSectors ||
        firstSector - m_baseSector > m_heldSectors - sectorCount)
        return false;
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint64_t i = 0; i < sectorCount; ++i) {
        // Mapping each sector separately lets a read wrap: with capacity 20000 and head 19999,
        // sector m_baseSector + 1 comes from slot 0.
        const uint64_t slot = (m_head + (firstSector - m_baseSector) + i) % m_capacity;
        std::memcpy(out + i * kSectorBytes, m_ring.get() + slot * kSectorBytes, kSectorBytes);
    }
    return true;
}
