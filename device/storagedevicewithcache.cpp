#include "device/storagedevicewithcache.h"

#include <cstring>
#include <new>

#include "device/database.h"

bool CStorageDeviceWithCache::SetBlockSectors(uint32_t n) {
    m_cache.reset();
    m_cachedBlock = kNoBlock;
    m_cachedSectors = 0;
    m_blockSectors = n;
    m_cacheBytesPerSector = CDataBase::GetInstance()->m_bytesPerSector;
    if (n == 0 || !IsReadSizeSane(n, m_cacheBytesPerSector)) return false;
    const size_t bytes = static_cast<size_t>(n) * m_cacheBytesPerSector;
    m_cache.reset(new (std::nothrow) uint8_t[bytes]());
    return m_cache != nullptr;
}

bool CStorageDeviceWithCache::LoadBlock(uint64_t k) {
    if (!m_inner || m_blockSectors == 0) return false;
    const uint64_t count = m_inner->GetSectorCount();
    const uint64_t blocks = count / m_blockSectors + (count % m_blockSectors ? 1 : 0);
    if (k >= blocks) return false;
    if (!m_cache) return true;
    const uint64_t first = k * m_blockSectors;
    const uint64_t n = count - first < m_blockSectors ? count - first : m_blockSectors;
    if (!m_inner->Read(m_cache.get(), first, n, m_cacheBytesPerSector)) {
        std::memset(m_cache.get(), 0, static_cast<size_t>(m_blockSectors) * m_cacheBytesPerSector);
        m_cachedBlock = kNoBlock;
        m_cachedSectors = 0;
        return false;
    }
    m_cachedBlock = k;
    m_cachedSectors = n;
    return true;
}

bool CStorageDeviceWithCache::Read(void* buffer, uint64_t firstSector, uint64_t sectorCount, uint32_t bytesPerSector) {
    if (sectorCount == 0 || !buffer || !m_inner || !IsReadSizeSane(sectorCount, bytesPerSector)) return false;
    // The cache serves only reads in the unit it was filled with.
    if (m_cachedBlock == kNoBlock || bytesPerSector != m_cacheBytesPerSector)
        return m_inner->Read(buffer, firstSector, sectorCount, bytesPerSector);

    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t b = m_cachedBlock * m_blockSectors;
    const uint64_t end = b + m_cachedSectors;  // one past the last cached sector

    if (firstSector < b) {
        const uint64_t before = b - firstSector < sectorCount ? b - firstSector : sectorCount;
        const bool first = m_inner->Read(out, firstSector, before, bytesPerSector);
        if (before == sectorCount) return first;
        const bool rest = Read(out + before * bytesPerSector, b, sectorCount - before, bytesPerSector);
        return first && rest;
    }
    if (firstSector < end) {
        const uint64_t inBlock = end - firstSector < sectorCount ? end - firstSector : sectorCount;
        std::memcpy(out, m_cache.get() + (firstSector - b) * bytesPerSector, static_cast<size_t>(inBlock * bytesPerSector));
        if (inBlock == sectorCount) return true;
        if (end >= m_inner->GetSectorCount()) {  // the cached block ends the device
            std::memset(out + inBlock * bytesPerSector, 0, static_cast<size_t>((sectorCount - inBlock) * bytesPerSector));
            return true;
        }
        return m_inner->Read(out + inBlock * bytesPerSector, end, sectorCount - inBlock, bytesPerSector);
    }
    return m_inner->Read(buffer, firstSector, sectorCount, bytesPerSector);
}
