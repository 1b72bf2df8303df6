// A ring of 512-byte sectors kept by the carving controller. Nothing fills it
// yet; it reads only what it holds.
#pragma once

#include <memory>

#include "device/idevice.h"

class CBufferStorageDevice : public iDevice {
public:
    static constexpr uint32_t kSectorBytes = 512;
    static constexpr uint64_t kMinCapacity = 20000;

    CBufferStorageDevice() = default;
    ~CBufferStorageDevice() override { Release(); }

    // Keeps an existing ring; allocates one (zero-filled) only the first time.
    // False when blocks x sectorsPerBlock is below 20000 sectors.
    bool Init(uint64_t baseSector, uint32_t blocks, uint32_t sectorsPerBlock);
    bool Release();

    bool Read(void* buffer, uint64_t firstSector, uint64_t sectorCount, uint32_t bytesPerSector) override;
    uint64_t GetSectorCount() override { return m_initialised ? m_heldSectors : 0; }
    bool Open() override { return true; }
    bool Close() override { return Release(); }

    [[nodiscard]] bool IsInitialised() const { return m_initialised; }
    [[nodiscard]] uint64_t GetCapacityBytes() const { return m_ring ? static_cast<uint64_t>(m_capacity) * kSectorBytes : 0; }
    [[nodiscard]] const uint8_t* GetRing() const { return m_ring.get(); }

private:
    std::unique_ptr<uint8_t[]> m_ring;
    uint64_t m_baseSector = 0;
    uint64_t m_heldSectors = 0;
    uint32_t m_head = 0;
    uint32_t m_blocks = 0;
    uint32_t m_sectorsPerBlock = 0;
    uint32_t m_capacity = 0;
    bool m_initialised = false;
};
