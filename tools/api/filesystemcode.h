#pragma once

#include <cstdint>

// File-system code of volumes, result trees and found partitions.
enum FileSystemCode : int32_t {
    FS_UNKNOWN = 0,
    FS_FAT12 = 1,
    FS_FAT16 = 2,
    FS_FAT32 = 3,
    FS_NTFS = 4,
    FS_EXT2 = 5,
    FS_EXT3 = 6,
    FS_HFSPLUS = 7,
    FS_RAW = 8,
};
