// A device that keeps one block of an inner device in memory: the scan loads
// each block once and every controller then reads it from here.
#pragma once

#include <memory>

#include "device/idevice.h"

class CStorageDeviceWithCache : public iDevice {
public:
    static constexpr uint64_t kNoBlock = ~0ull;

    CStorageDeviceWithCache() = default;

    void SetInner(iDevice* inner) { m_inner = inner; }
    [[nodiscard]] bool HasInner() const { return m_inner != nullptr; }
    // Allocates n sectors of the store's current sector size and forgets the block.
    bool SetBlockSectors(uint32_t n);
    // Caches block k (a last, partial block holds the sectors that exist). A
    // failed read leaves no block cached, so no earlier block's bytes are ever
    // served as this one's; reads of the block then go to the inner device.
    bool LoadBlock(uint64_t k);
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

    bool Read(void* buffer, uint64_t firstSector, uint64_t sectorCount, uint32_t bytesPerSector) override;
    uint64_t GetSectorCount() override { return m_inner ? m_inner->GetSectorCount() : 0; }
    bool Open() override { return HasInner(); }
    bool Close() override { return HasInner(); }

private:
    iDevice* m_inner = nullptr;  // not owned
    std::unique_ptr<uint8_t[]> m_cache;
    uint32_t m_blockSectors = 0;
    uint32_t m_cacheBytesPerSector = 0;
    uint64_t m_cachedBlock = kNoBlock;
    uint64_t m_cachedSectors = 0;  // sectors of the cached block that exist
};
