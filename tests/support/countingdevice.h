// A device that passes every read on to another and counts the bytes asked
// for: what a build reads, whatever the device under it holds. A read can be
// made to throw instead, standing for a device layer that cannot get its
// memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>

#include "device/idevice.h"

class CCountingDevice : public iDevice {
public:
    explicit CCountingDevice(iDevice* inner) : m_inner(inner) {}

    bool Read(void* buffer, uint64_t firstSector, uint64_t sectorCount, uint32_t bytesPerSector) override {
        const uint64_t from = m_throwFrom;
        if (sectorCount != 0 && (firstSector >= from || sectorCount > from - firstSector)) throw std::bad_alloc();
        ++m_reads;
        m_bytesRead += sectorCount * bytesPerSector;
        return m_inner->Read(buffer, firstSector, sectorCount, bytesPerSector);
    }
    uint64_t GetSectorCount() override { return m_inner->GetSectorCount(); }
    bool Open() override { return true; }
    bool Close() override { return true; }

    // Every read that reaches sector s or past it throws std::bad_alloc.
    void ThrowFromSector(uint64_t s) { m_throwFrom = s; }

    std::atomic<uint64_t> m_reads{0};
    std::atomic<uint64_t> m_bytesRead{0};

private:
    iDevice* m_inner;
    std::atomic<uint64_t> m_throwFrom{UINT64_MAX};
};
