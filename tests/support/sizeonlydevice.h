// A disk of a given size that reads nothing: for code that asks a device its
// size only (read plans, searches fed their blocks by hand).
#pragma once

#include <cstdint>

#include "device/idevice.h"

class CSizeOnlyDevice : public iDevice {
public:
    explicit CSizeOnlyDevice(uint64_t sectors) : m_sectors(sectors) {}
    bool Read(void*, uint64_t, uint64_t, uint32_t) override { return false; }
    uint64_t GetSectorCount() override { return m_sectors; }
    bool Open() override { return true; }
    bool Close() override { return true; }

private:
    uint64_t m_sectors;
};
