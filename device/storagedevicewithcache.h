// A device that keeps one block of an inner device in memory: the scan loads
// each block once and every controller then reads it from here.
//
// It can also read the next block ahead on a thread of its own, into a second
// buffer, while the caller works on the cached one; the next LoadBlock of that
// block then only swaps the buffers. At most one block is read ahead, and only
// the block asked for. Everything except the read itself happens on the
// caller's thread, so the cached block, Read and GetBlockData stay
// single-threaded; the inner device is read from both threads at once.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "device/idevice.h"

class CStorageDeviceWithCache : public iDevice {
public:
    static constexpr uint64_t kNoBlock = ~0ull;

    CStorageDeviceWithCache() = default;
    // Waits for a read ahead still running.
    ~CStorageDeviceWithCache() override;
    CStorageDeviceWithCache(const CStorageDeviceWithCache&) = delete;
    CStorageDeviceWithCache& operator=(const CStorageDeviceWithCache&) = delete;

    // Drops a read ahead of the device set before.
    void SetInner(iDevice* inner);
    [[nodiscard]] bool HasInner() const { return m_inner != nullptr; }
    // Allocates n sectors of the store's current sector size and forgets the block.
    bool SetBlockSectors(uint32_t n);
    // Caches block k (a last, partial block holds the sectors that exist). A
    // failed read leaves no block cached, so no earlier block's bytes are ever
    // served as this one's; reads of the block then go to the inner device.
    // Takes block k from the read ahead when that is the block it read.
    bool LoadBlock(uint64_t k);
    // Starts reading block k on the reader thread, to be taken by LoadBlock(k).
    // False, with nothing started, when k is past the device or no thread or
    // buffer can be had; LoadBlock then reads as without it.
    bool ReadAhead(uint64_t k);
    // Waits for a read ahead in flight, drops it and ends the reader thread.
    void StopReadAhead();

    [[nodiscard]] uint64_t GetCachedBlock() const { return m_cachedBlock; }
    // Sectors per block and the sector size the block was read in.
    [[nodiscard]] uint32_t GetBlockSectors() const { return m_blockSectors; }
    [[nodiscard]] uint32_t GetCacheBytesPerSector() const { return m_cacheBytesPerSector; }
    // The cached block's bytes and its sector count, for a scan that hands the
    // block to its analysers without another copy; null when nothing is cached.
    [[nodiscard]] const uint8_t* GetBlockData(uint64_t* sectors) const {
        if (sectors) *sectors = m_cachedBlock == kNoBlock ? 0 : m_cachedSectors;
        return m_cachedBlock == kNoBlock ? nullptr : m_cache.get();
    }
    // The block buffer while no block is cached (after a failed load), for a
    // caller that reads that block its own way, so that a damaged block costs
    // no third buffer. Null while a block is cached or in another unit. Valid
    // until the next LoadBlock.
    [[nodiscard]] uint8_t* GetIdleBuffer(uint32_t bytesPerSector) {
        return m_cachedBlock == kNoBlock && bytesPerSector == m_cacheBytesPerSector ? m_cache.get() : nullptr;
    }

    bool Read(void* buffer, uint64_t firstSector, uint64_t sectorCount, uint32_t bytesPerSector) override;
    uint64_t GetSectorCount() override { return m_inner ? m_inner->GetSectorCount() : 0; }
    bool Open() override { return HasInner(); }
    bool Close() override { return HasInner(); }

private:
    // Sectors of block k, 0 when k is not a block of the inner device.
    uint64_t BlockSectors(uint64_t k);
    // Waits until the reader holds no request; returns the block it finished.
    uint64_t WaitForReadAhead(bool* ok);
    void ReaderLoop();

    iDevice* m_inner = nullptr;  // not owned
    std::unique_ptr<uint8_t[]> m_cache;
    uint32_t m_blockSectors = 0;
    uint32_t m_cacheBytesPerSector = 0;
    uint64_t m_cachedBlock = kNoBlock;
    uint64_t m_cachedSectors = 0;  // sectors of the cached block that exist

    // Read ahead. m_spare belongs to the reader from ReadAhead until
    // WaitForReadAhead has seen the read finish; the fields below the mutex
    // are shared with the reader under it.
    std::unique_ptr<uint8_t[]> m_spare;
    std::thread m_reader;
    std::mutex m_aheadLock;
    std::condition_variable m_aheadWake;   // the reader has a request or must end
    std::condition_variable m_aheadReady;  // the reader finished its request
    bool m_aheadPending = false;           // a request not yet finished
    bool m_aheadQuit = false;
    uint64_t m_aheadBlock = kNoBlock;      // block requested or last read
    uint64_t m_aheadSectors = 0;
    bool m_aheadOk = false;
};
