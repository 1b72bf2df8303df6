#include "filesystem/fatevidence.h"

#include "filesystem/fattable.h"

bool IsValidFAT32Cluster(uint64_t cluster) { return cluster >= 2 && cluster <= 0x0FFFFFEF; }

bool IsFATTableSector(std::span<const uint8_t> sector) {
    return CFAT32Table::IsTableStart(sector) || CFAT16Table::IsTableStart(sector) ||
           CFAT12Table::IsTableStart(sector);
}
