// A sector device over bytes in memory, for tests, fuzz targets and
// benchmarks: fixed sector count, an optional set of sectors whose reads
// fail, reads past the end that fail on request, and a count of reads made.
// Reads may come from two threads at once, as from a scan reading ahead.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <vector>

#include "device/idevice.h"

class CMemoryDevice : public iDevice {
public:
    CMemoryDevice(uint64_t sectorCount, uint32_t bytesPerSector);
    explicit CMemoryDevice(std::vector<uint8_t> bytes, uint32_t bytesPerSector = 512);
    CMemoryDevice(CMemoryDevice&& other) noexcept;
    CMemoryDevice& operator=(CMemoryDevice&& other) noexcept;

    bool Read(void* buffer, uint64_t firstSector, uint64_t sectorCount, uint32_t bytesPerSector) override;
    uint64_t GetSectorCount() override { return m_sectorCount; }
    bool Open() override { return true; }
    bool Close() override { return true; }

    std::vector<uint8_t>& Bytes() { return m_bytes; }
    uint8_t* SectorData(uint64_t sector) { return m_bytes.data() + sector * m_bytesPerSector; }
    void FailSector(uint64_t sector) { m_failing.insert(sector); }
    // Reads that run past the last sector fail instead of ending in zeros.
    void RefuseReadsPastTheEnd() { m_refuseTail = true; }
    // Fills every sector with its own number so reads can be checked.
    void FillWithSectorNumbers();

    std::atomic<uint64_t> m_reads{0};

private:
    std::vector<uint8_t> m_bytes;
    uint64_t m_sectorCount;
    uint32_t m_bytesPerSector;
    std::set<uint64_t> m_failing;
    bool m_refuseTail = false;
};
