// A lost FAT volume found by the FAT search: the base record plus the FAT
// geometry the tree builder needs.
#pragma once

#include <cstdint>
#include <memory>

#include "filesystem/searchedpartitioninfo.h"

// Bytes this record appends to the base record in a saved scan.
inline constexpr uint32_t FAT_SEARCHED_PARTITION_TAIL_SIZE = 18;
// The flag of m_flags that says nothing confirmed where the boot sector's FAT
// length puts the data area (the tree-build job flags what it lays out).
inline constexpr uint32_t FAT_PARTITION_LAYOUT_GUESSED = 0x400;
// The flags of m_flags that say a boot sector was seen (FAT12, FAT16, FAT32,
// a FAT32 backup): its geometry, root included, is the volume's own.
inline constexpr uint32_t FAT_PARTITION_BOOT_SECTOR_SEEN = 0x0F;

class CFATSearchedPartitionInfo : public CSearchedPartitionInfo {
public:
    CFATSearchedPartitionInfo() = default;

    // The base record, then reserved sectors (u16), sectors per FAT, cluster
    // count, root value and flags (u32 each), little-endian.
    void Save(IRSData* store) override;
    void Load(IRSData* store) override;
    [[nodiscard]] int GetKind() const override { return SEARCHED_PARTITION_FAT; }

    uint16_t m_reservedSectors = 0;          // before FAT copy 1 (1 for a volume rebuilt from a folder)
    uint32_t m_sectorsPerFAT = 0;
    uint32_t m_clusterCount = 0;             // clusters of the data area
    uint32_t m_rootClusterOrDirSectors = 0;  // FAT32: root's first cluster; FAT12/16: fixed root sectors
    uint32_t m_flags = 0;                    // evidence flags; 0x080 / 0x200: FAT copy 1 / 2 seen; 0x400 layout guessed
};

[[nodiscard]] std::unique_ptr<CFATSearchedPartitionInfo> NewFATSearchedPartitionInfo();
