// The boot sector of a made-up FAT32 volume (512-byte sectors, two tables,
// root at cluster 2) that the FAT benchmarks build their volumes on, and the
// record the FAT search makes of it.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "filesystem/fatsearchedpartitioninfo.h"

inline void PutLe16(uint8_t* p, uint32_t x) {
    p[0] = static_cast<uint8_t>(x);
    p[1] = static_cast<uint8_t>(x >> 8);
}

inline void PutLe32(uint8_t* p, uint32_t x) {
    PutLe16(p, x);
    PutLe16(p + 2, x >> 16);
}

inline std::vector<uint8_t> Fat32BootSector(uint8_t sectorsPerCluster, uint16_t reserved, uint32_t totalSectors,
                                            uint32_t fatSectors) {
    std::vector<uint8_t> boot(512, 0);
    uint8_t* b = boot.data();
    const uint8_t jump[3] = {0xEB, 0x58, 0x90};
    std::memcpy(b, jump, 3);
    std::memcpy(b + 3, "MSWIN4.1", 8);
    PutLe16(b + 11, 512);
    b[13] = sectorsPerCluster;
    PutLe16(b + 14, reserved);
    b[16] = 2;
    b[21] = 0xF8;
    PutLe32(b + 32, totalSectors);
    PutLe32(b + 36, fatSectors);
    PutLe32(b + 44, 2);
    std::memcpy(b + 82, "FAT32   ", 8);
    b[510] = 0x55;
    b[511] = 0xAA;
    return boot;
}

// Such a volume as found: its boot sector at sector 0, both FAT copies seen.
inline CFATSearchedPartitionInfo Fat32Found(uint8_t sectorsPerCluster, uint16_t reserved, uint32_t totalSectors,
                                            uint32_t fatSectors, uint32_t clusters) {
    CFATSearchedPartitionInfo info;
    info.m_fsType = 3;
    info.m_sectorsPerCluster = sectorsPerCluster;
    info.m_reservedSectors = reserved;
    info.m_sectorsPerFAT = fatSectors;
    info.m_clusterCount = clusters;
    info.m_rootClusterOrDirSectors = 2;
    info.m_flags = 0x80 | 0x200 | 0x04;  // both FAT copies and the FAT32 boot sector seen
    info.m_bootSector = 0;
    info.m_clusterBaseSector = reserved + 2ull * fatSectors;
    info.m_sectorCount = totalSectors;
    return info;
}
