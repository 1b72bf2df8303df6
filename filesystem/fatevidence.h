// Small tests on raw FAT data that the FAT search and the label lookup share.
#pragma once

#include <cstdint>
#include <span>

// A FAT32 cluster number that can address data: 2 to 0x0FFFFFEF (values
// above are reserved, bad and end-of-chain marks).
[[nodiscard]] bool IsValidFAT32Cluster(uint64_t cluster);

// The sector starts like a FAT: the FAT32, FAT16 or FAT12 start-of-table test
// holds for its first bytes (tried in that order).
[[nodiscard]] bool IsFATTableSector(std::span<const uint8_t> sector);
