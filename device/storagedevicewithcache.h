// A device that keeps one block of an inner device in memory: the scan loads
// each block once and every controller then reads it from here.
//
// It can also read the block the caller names as its next one on a thread of
// its own, into a second buffer, while the caller works on the cached block;
// the next LoadBlock then only swaps the buffers. When the caller comes back
// before that read is done, the block after is queued behind it at once (into
// the buffer the caller just gave up), so a slow disk never waits for this
// thread; a block the reader has not begun (no processor was free for it) the
// caller reads itself. Only blocks the caller named are read, never more than
// two blocks are held, and only the read itself runs on the reader thread: the
// cached block, Read and GetBlockData stay the caller's alone, while the inner
// device is read from both threads at once.
//
// Reading ahead pays for reads that wait on a disk. A read served from memory
// (an image in the page cache) is a copy, which made on another core costs the
// analysers about as much as it saves, and more on a busy machine; so blocks
// are read ahead only while recent block reads had to wait.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "device/idevice.h"
#include "platform/readbuffer.h"

// When the block a caller names as its next one is read ahead.
enum class ReadAheadMode {
    kOff,
    kWhenReadsWait,  // while recent block reads had to wait on the device
    kAlways,
};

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
    // Block k comes from the read ahead when that is the block it read; a read
    // ahead of another block is dropped. Then block next (kNoBlock: none) is
    // read ahead for the next call, while recent reads have waited; nothing is
    // read ahead when next is past the device or no thread or buffer can be had.
    bool LoadBlock(uint64_t k, uint64_t next = kNoBlock);
    // Waits for the reads ahead in flight, drops them and ends the reader.
    void StopReadAhead();
    // kWhenReadsWait unless set.
    void SetReadAheadMode(ReadAheadMode mode) { m_mode = mode; }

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
    // One read for the reader thread: a block into a buffer.
    struct AheadRead {
        iDevice* inner = nullptr;
        uint64_t block = kNoBlock;
        uint64_t sectors = 0;
        uint8_t* buffer = nullptr;
        bool started = false;
        bool done = false;
        bool ok = false;
        std::chrono::steady_clock::time_point doneAt{};
    };

    // Sectors of block k, 0 when k is not a block of the inner device.
    uint64_t BlockSectors(uint64_t k);
    // Reads n sectors from first into out, noting whether the read waited.
    bool ReadNotingWaits(iDevice* inner, uint8_t* out, uint64_t first, uint64_t n);
    // Whether the next block is to be read ahead now.
    [[nodiscard]] bool ShouldReadAhead() const {
        return m_mode == ReadAheadMode::kAlways ||
               (m_mode == ReadAheadMode::kWhenReadsWait && m_recentWaits.load(std::memory_order_relaxed) > 0);
    }
    // Waits, holding m_aheadLock through lock, until the read is done.
    void WaitForRead(std::unique_lock<std::mutex>& lock, const AheadRead& read);
    // Queues a read; the caller holds m_aheadLock and has checked for room.
    void QueueLocked(uint64_t k, uint64_t sectors, uint8_t* buffer);
    // Starts reading block k into m_spare; false when it cannot.
    bool StartReadAhead(uint64_t k, uint64_t sectors);
    AheadRead* NextToStartLocked();
    void ReaderLoop();

    iDevice* m_inner = nullptr;  // not owned
    platform::ReadBlock m_cache;
    uint32_t m_blockSectors = 0;
    uint32_t m_cacheBytesPerSector = 0;
    uint64_t m_cachedBlock = kNoBlock;
    uint64_t m_cachedSectors = 0;  // sectors of the cached block that exist

    // Reading ahead. Between calls at most one read is queued, into m_spare;
    // a buffer named in a queued read is the reader's until the read is done.
    // The queue and the reader's flags are shared under m_aheadLock.
    platform::ReadBlock m_spare;
    std::thread m_reader;
    std::mutex m_aheadLock;
    std::condition_variable m_aheadWake;   // a read was queued, or the reader must end
    std::condition_variable m_aheadReady;  // a read is done
    AheadRead m_ahead[2];                  // a ring, oldest at m_aheadHead
    unsigned m_aheadHead = 0;
    unsigned m_aheadCount = 0;
    bool m_aheadQuit = false;
    // How long a wait for a read ahead may spin before sleeping, and how long
    // the last read waited for took to be done (the caller's thread alone uses it).
    static constexpr std::chrono::microseconds kAwakeWait{500};
    std::chrono::steady_clock::duration m_lastReadWait{};

    // Block reads (on either thread) that waited: set to kWaitMemory by one
    // that did, counted down by each that did not; reading ahead while above 0.
    static constexpr int kWaitMemory = 8;
    std::atomic<int> m_recentWaits{0};
    ReadAheadMode m_mode = ReadAheadMode::kWhenReadsWait;
};
