// A device that passes every read on to another and sets a stop flag once a
// read reaches a given byte: a cancel that arrives while a walk reads, at a
// point the test knows.
#pragma once

#include <atomic>
#include <cstdint>

#include "device/idevice.h"

class CStopOnReadDevice : public iDevice {
public:
    // from: the first byte whose read sets the flag.
    CStopOnReadDevice(iDevice* inner, uint64_t from, std::atomic<bool>* flag)
        : m_inner(inner), m_from(from), m_flag(flag) {}
    bool Read(void* buffer, uint64_t firstSector, uint64_t sectorCount, uint32_t bytesPerSector) override {
        if ((firstSector + sectorCount) * bytesPerSector > m_from) m_flag->store(true);
        return m_inner->Read(buffer, firstSector, sectorCount, bytesPerSector);
    }
    uint64_t GetSectorCount() override { return m_inner->GetSectorCount(); }
    bool Open() override { return true; }
    bool Close() override { return true; }

private:
    iDevice* m_inner;
    uint64_t m_from;
    std::atomic<bool>* m_flag;
};
