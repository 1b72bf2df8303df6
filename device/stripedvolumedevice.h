// A striped dynamic volume (RAID-0): stripes of 128 sectors dealt to the
// members in column order.
#pragma once

#include <vector>

#include "device/dynamicdevice.h"

class CStripedVolumeDevice : public CExtentVolumeDevice {
public:
    // Made when at least one extent has its disk; else null.
    static CStripedVolumeDevice* Create(int kind, const DynamicVolumeDescriptor* descriptor, const ExtentList* extents);

    // Volume sector L lies in row L / (128 N), column (L / 128) mod N, at
    // member sector row x 128 + L mod 128. A piece outside its member's
    // extent fails the read; pieces of absent or unreadable members are zeros
    // counted as unreadable and fail a one-sector read; those of stale or
    // disputed extents are read and counted doubtful.
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bytesPerSector) override;

    [[nodiscard]] uint64_t GetStripeSectors() const { return m_stripeSectors; }

private:
    CStripedVolumeDevice(int kind, const DynamicVolumeDescriptor* descriptor, const ExtentList* extents);

    uint64_t m_stripeSectors = kDynamicStripeSectors;
    std::vector<const tagVoulumePart*> m_columns;  // the extents, by column

};
