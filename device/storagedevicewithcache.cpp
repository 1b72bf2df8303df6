#include "device/storagedevicewithcache.h"

#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "device/database.h"

CStorageDeviceWithCache::~CStorageDeviceWithCache() { StopReadAhead(); }

void CStorageDeviceWithCache::SetInner(iDevice* inner) {
    StopReadAhead();
    m_inner = inner;
}

bool CStorageDeviceWithCache::SetBlockSectors(uint32_t n) {
    StopReadAhead();
    m_spare.reset();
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

uint64_t CStorageDeviceWithCache::BlockSectors(uint64_t k) {
    if (!m_inner || m_blockSectors == 0) return 0;
    const uint64_t count = m_inner->GetSectorCount();
    const uint64_t blocks = count / m_blockSectors + (count % m_blockSectors ? 1 : 0);
    if (k >= blocks) return 0;
    const uint64_t first = k * m_blockSectors;
    return count - first < m_blockSectors ? count - first : m_blockSectors;
}

bool CStorageDeviceWithCache::LoadBlock(uint64_t k) {
    const uint64_t n = BlockSectors(k);
    if (n == 0) return false;
    if (!m_cache) return true;
    bool ok = false;
    if (WaitForReadAhead(&ok) == k) {
        std::swap(m_cache, m_spare);
    } else {
        ok = m_inner->Read(m_cache.get(), k * m_blockSectors, n, m_cacheBytesPerSector);
    }
    if (!ok) {
        std::memset(m_cache.get(), 0, static_cast<size_t>(m_blockSectors) * m_cacheBytesPerSector);
        m_cachedBlock = kNoBlock;
        m_cachedSectors = 0;
        return false;
    }
    m_cachedBlock = k;
    m_cachedSectors = n;
    return true;
}

bool CStorageDeviceWithCache::ReadAhead(uint64_t k) {
    const uint64_t n = BlockSectors(k);
    if (n == 0 || !m_cache) return false;
    bool unused = false;
    WaitForReadAhead(&unused);  // one not taken is dropped
    if (!m_spare) {
        m_spare.reset(new (std::nothrow) uint8_t[static_cast<size_t>(m_blockSectors) * m_cacheBytesPerSector]);
        if (!m_spare) return false;
    }
    if (!m_reader.joinable()) {
        try {
            m_reader = std::thread([this] { ReaderLoop(); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_aheadLock);
        m_aheadBlock = k;
        m_aheadSectors = n;
        m_aheadPending = true;
    }
    m_aheadWake.notify_one();
    return true;
}

uint64_t CStorageDeviceWithCache::WaitForReadAhead(bool* ok) {
    if (!m_reader.joinable()) return kNoBlock;
    std::unique_lock<std::mutex> lock(m_aheadLock);
    m_aheadReady.wait(lock, [this] { return !m_aheadPending; });
    const uint64_t k = m_aheadBlock;
    *ok = m_aheadOk;
    m_aheadBlock = kNoBlock;
    return k;
}

void CStorageDeviceWithCache::StopReadAhead() {
    if (!m_reader.joinable()) return;
    bool unused = false;
    WaitForReadAhead(&unused);
    {
        std::lock_guard<std::mutex> lock(m_aheadLock);
        m_aheadQuit = true;
    }
    m_aheadWake.notify_one();
    m_reader.join();
    m_aheadQuit = false;
}

void CStorageDeviceWithCache::ReaderLoop() {
    std::unique_lock<std::mutex> lock(m_aheadLock);
    for (;;) {
        m_aheadWake.wait(lock, [this] { return m_aheadPending || m_aheadQuit; });
        if (m_aheadQuit) return;
        uint8_t* out = m_spare.get();
        const uint64_t first = m_aheadBlock * m_blockSectors;
        const uint64_t n = m_aheadSectors;
        lock.unlock();
        const bool ok = m_inner->Read(out, first, n, m_cacheBytesPerSector);
        lock.lock();
        m_aheadOk = ok;
        m_aheadPending = false;
        m_aheadReady.notify_one();
    }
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
