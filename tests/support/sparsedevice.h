// A sector device of any size whose bytes are zeros but for the extents put
// in: a sparse disk image held in memory, for volumes of gigabytes or
// terabytes that tests and benchmarks must never write out.
//
// Extent files (fixtures): "XTNTS001", the image's size in bytes (u64), then
// records of offset (u64), length (u32) and that many bytes, little-endian,
// to the end; gzip'd like the other fixtures.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "device/idevice.h"

class CSparseDevice : public iDevice {
public:
    CSparseDevice(uint64_t sectorCount, uint32_t bytesPerSector);
    CSparseDevice(CSparseDevice&& other) noexcept;

    // The image an extent file describes; 0 sectors when the file is not one.
    static CSparseDevice FromExtentFile(const std::vector<uint8_t>& file, uint32_t bytesPerSector = 512);

    // Writes bytes at a byte offset, over whatever was there.
    void Put(uint64_t offset, std::span<const uint8_t> bytes);

    bool Read(void* buffer, uint64_t firstSector, uint64_t sectorCount, uint32_t bytesPerSector) override;
    uint64_t GetSectorCount() override { return m_sectorCount; }
    bool Open() override { return true; }
    bool Close() override { return true; }

    // The non-zero parts, by byte offset; no two touch.
    [[nodiscard]] const std::map<uint64_t, std::vector<uint8_t>>& Extents() const { return m_extents; }
    [[nodiscard]] uint32_t GetBytesPerSector() const { return m_bytesPerSector; }

    std::atomic<uint64_t> m_reads{0};

private:
    std::map<uint64_t, std::vector<uint8_t>> m_extents;
    uint64_t m_sectorCount;
    uint32_t m_bytesPerSector;
};
