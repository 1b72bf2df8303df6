#include "device/storagedevicewithcache.h"

#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

#include "device/database.h"
#include "platform/threadwaits.h"

CStorageDeviceWithCache::~CStorageDeviceWithCache() { StopReadAhead(); }

void CStorageDeviceWithCache::SetInner(iDevice* inner) {
    StopReadAhead();
    m_inner = inner;
    m_recentWaits = 0;
}

bool CStorageDeviceWithCache::SetBlockSectors(uint32_t n) {
    StopReadAhead();
    m_recentWaits = 0;
    m_spare.reset();
    m_cache.reset();
    m_cachedBlock = kNoBlock;
    m_cachedSectors = 0;
    m_blockSectors = n;
    m_cacheBytesPerSector = CDataBase::GetInstance()->m_bytesPerSector;
    if (n == 0 || !IsReadSizeSane(n, m_cacheBytesPerSector)) return false;
    const size_t bytes = static_cast<size_t>(n) * m_cacheBytesPerSector;
    m_cache = platform::MakeReadBlock(bytes, true);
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

bool CStorageDeviceWithCache::LoadBlock(uint64_t k, uint64_t next) {
    const uint64_t n = BlockSectors(k);
    if (n == 0) return false;
    if (!m_cache) return true;
    // The caller is done with the cached block: its buffer is free.
    m_cachedBlock = kNoBlock;
    m_cachedSectors = 0;
    const uint64_t nextSectors = next == kNoBlock ? 0 : BlockSectors(next);
    bool ok = false;
    bool taken = false;
    bool queued = false;
    if (m_reader.joinable()) {
        std::unique_lock<std::mutex> lock(m_aheadLock);
        if (m_aheadCount > 0 && !m_ahead[m_aheadHead].started) {
            // The reader has not begun it, having had no processor free:
            // this thread reads the block itself rather than wait for one.
            m_aheadHead ^= 1;
            --m_aheadCount;
        } else if (m_aheadCount > 0) {
            if (m_aheadCount == 1 && m_ahead[m_aheadHead].block == k && nextSectors && ShouldReadAhead()) {
                // Behind block k at once, so the disk goes on while this thread waits.
                QueueLocked(next, nextSectors, m_cache.get());
                queued = true;
            }
            const AheadRead& front = m_ahead[m_aheadHead];
            WaitForRead(lock, front);
            taken = front.block == k;
            ok = front.ok;
            m_aheadHead ^= 1;
            --m_aheadCount;
        }
    }
    if (taken) {
        std::swap(m_cache, m_spare);
    } else {
        ok = ReadNotingWaits(m_inner, m_cache.get(), k * m_blockSectors, n);
    }
    if (nextSectors && !queued && ShouldReadAhead()) StartReadAhead(next, nextSectors);
    if (!ok) {
        std::memset(m_cache.get(), 0, static_cast<size_t>(m_blockSectors) * m_cacheBytesPerSector);
        return false;
    }
    m_cachedBlock = k;
    m_cachedSectors = n;
    return true;
}

void CStorageDeviceWithCache::WaitForRead(std::unique_lock<std::mutex>& lock, const AheadRead& read) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    // A fast disk's read is often done sooner than a sleeping thread is woken,
    // and that wake-up would hold up the next block on every block; so while
    // recent reads came within the short wait, this thread waits awake.
    if (!read.done && m_lastReadWait <= kAwakeWait) {
        do {
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
        } while (!read.done && Clock::now() - start < kAwakeWait);
    }
    m_aheadReady.wait(lock, [&read] { return read.done; });
    // Until the read was done, not until this thread woke.
    m_lastReadWait = read.doneAt > start ? read.doneAt - start : Clock::duration::zero();
}

void CStorageDeviceWithCache::QueueLocked(uint64_t k, uint64_t sectors, uint8_t* buffer) {
    AheadRead& r = m_ahead[(m_aheadHead + m_aheadCount) % 2];
    r = AheadRead{m_inner, k, sectors, buffer, false, false, false};
    ++m_aheadCount;
    m_aheadWake.notify_one();
}

bool CStorageDeviceWithCache::StartReadAhead(uint64_t k, uint64_t sectors) {
    if (!m_spare) {
        m_spare = platform::MakeReadBlock(static_cast<size_t>(m_blockSectors) * m_cacheBytesPerSector);
        if (!m_spare) return false;
    }
    if (!m_reader.joinable()) {
        try {
            m_reader = std::thread([this] { ReaderLoop(); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(m_aheadLock);
    QueueLocked(k, sectors, m_spare.get());
    return true;
}

void CStorageDeviceWithCache::StopReadAhead() {
    if (!m_reader.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_aheadLock);
        m_aheadQuit = true;  // a read in flight ends, none queued starts
    }
    m_aheadWake.notify_one();
    m_reader.join();
    m_aheadQuit = false;
    m_aheadCount = 0;
}

// The oldest queued read not yet started, or null.
CStorageDeviceWithCache::AheadRead* CStorageDeviceWithCache::NextToStartLocked() {
    for (unsigned i = 0; i < m_aheadCount; ++i) {
        AheadRead& r = m_ahead[(m_aheadHead + i) % 2];
        if (!r.started) return &r;
    }
    return nullptr;
}

void CStorageDeviceWithCache::ReaderLoop() {
    std::unique_lock<std::mutex> lock(m_aheadLock);
    for (;;) {
        m_aheadWake.wait(lock, [this] { return m_aheadQuit || NextToStartLocked(); });
        if (m_aheadQuit) return;
        AheadRead* r = NextToStartLocked();
        r->started = true;
        iDevice* inner = r->inner;
        uint8_t* out = r->buffer;
        const uint64_t first = r->block * m_blockSectors;
        const uint64_t n = r->sectors;
        lock.unlock();
        const bool ok = ReadNotingWaits(inner, out, first, n);
        lock.lock();
        r->ok = ok;
        r->done = true;
        r->doneAt = std::chrono::steady_clock::now();
        m_aheadReady.notify_one();
    }
}

bool CStorageDeviceWithCache::ReadNotingWaits(iDevice* inner, uint8_t* out, uint64_t first, uint64_t n) {
    const uint64_t before = platform::ThreadSleepCount();
    const bool ok = inner->Read(out, first, n, m_cacheBytesPerSector);
    if (platform::ThreadSleepCount() != before) {
        m_recentWaits.store(kWaitMemory, std::memory_order_relaxed);
    } else if (m_recentWaits.load(std::memory_order_relaxed) > 0) {
        m_recentWaits.fetch_sub(1, std::memory_order_relaxed);
    }
    return ok;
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
