// What a scan covers: the whole device, or only the sectors
// [firstSector, firstSector + sectorCount) of it.
#pragma once

#include <cstdint>

struct SCAN_RANGE {
    int rangeOnly = 0;         // 0: the whole device
    uint64_t firstSector = 0;  // absolute sector of the device
    uint64_t sectorCount = 0;
};
