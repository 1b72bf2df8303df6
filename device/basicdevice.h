// A window of sectors on a parent device: a partition, a volume or an
// unallocated area. Only the parent's end limits a read, so a file system's
// boot-sector copy just past the window stays reachable.
#pragma once

#include "device/idevice.h"

class CBasicDevice : public iDevice {
public:
    CBasicDevice(iDevice* parent, uint64_t firstSector, uint64_t sectorCount)
        : m_parent(parent), m_firstSector(firstSector), m_sectorCount(sectorCount) {}

    bool Read(void* buffer, uint64_t firstSector, uint64_t sectorCount, uint32_t bytesPerSector) override;
    uint64_t GetSectorCount() override { return m_sectorCount; }
    bool Open() override { return true; }
    bool Close() override { return true; }

    [[nodiscard]] uint64_t GetFirstSector() const { return m_firstSector; }
    [[nodiscard]] iDevice* GetParent() const { return m_parent; }

private:
    iDevice* m_parent;  // not owned
    uint64_t m_firstSector;
    uint64_t m_sectorCount;
};
