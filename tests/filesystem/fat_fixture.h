// A whole-image FAT volume as the FAT search would have recorded it, for the
// tree build and recovery tests over the FAT fixtures.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "filesystem/fatfoldersectorcheck.h"
#include "filesystem/fatsearchedpartitioninfo.h"
#include "filesystem/fattreebuilder.h"
#include "filesystem/node.h"
#include "tools/api/byteview.h"

// Frees a result tree at the end of a scope.
struct TreeGuard {
    CNode* root;
    ~TreeGuard() { DeleteNodeTree(root); }
};

// The boot sector's fields and every sector that looks like directory data.
struct FoundVolume {
    CFATSearchedPartitionInfo info;
    FolderSectorSet sectors;
};

// The sector at `s` (512 bytes from `bytes`), where it reads as a folder's.
inline void NoteFolderSector(FoundVolume& v, const uint8_t* bytes, uint64_t s) {
    CFATFolderSectorCheck check;
    if (!check.Check(std::span<const uint8_t>(bytes, 512))) return;
    FIRST_FOLDER_SECTOR r;
    r.m_sector = s;
    if (check.m_kind == CFATFolderSectorCheck::KIND_FIRST_SECTOR) {
        r.m_dotCluster = check.m_dotCluster;
        r.m_dotDotCluster = check.m_dotDotCluster;
    }
    v.sectors.insert(r);
}

inline FoundVolume Find(const std::vector<uint8_t>& image, uint32_t bps) {
    FoundVolume v;
    const ByteView b(image.data(), image.size());
    const uint32_t spc = b.U8(13);
    const uint32_t reserved = b.Le16(14);
    const uint32_t fats = b.U8(16);
    const uint32_t rootEntries = b.Le16(17);
    const uint32_t total = b.Le16(19) ? b.Le16(19) : b.Le32(32);
    const uint32_t fatSize = b.Le16(22) ? b.Le16(22) : b.Le32(36);
    const uint32_t rootSectors = (rootEntries * 32 + bps - 1) / bps;
    const uint64_t firstData = reserved + fats * fatSize + rootSectors;
    const uint64_t clusters = (total - firstData) / spc;
    const int type = clusters < 4085 ? 1 : clusters < 65525 ? 2 : 3;
    v.info.m_fsType = type;
    v.info.m_sectorsPerCluster = static_cast<uint8_t>(spc);
    v.info.m_clusterBaseSector = firstData;
    v.info.m_bootSector = 0;
    v.info.m_sectorCount = total;
    v.info.m_reservedSectors = static_cast<uint16_t>(reserved);
    v.info.m_sectorsPerFAT = fatSize;
    v.info.m_clusterCount = static_cast<uint32_t>(clusters);
    v.info.m_rootClusterOrDirSectors = type == 3 ? b.Le32(44) : rootSectors;
    v.info.m_flags = (type == 1 ? 0x01 : type == 2 ? 0x02 : 0x04) | 0x80 | 0x200;
    for (uint64_t s = firstData; (s + 1) * bps <= image.size(); ++s) NoteFolderSector(v, image.data() + s * bps, s);
    return v;
}
