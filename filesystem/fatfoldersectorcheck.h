// Judges one 512-byte sector as FAT directory data, and recognises the first
// sector of a directory by its "." and ".." entries.
#pragma once

#include <cstdint>
#include <span>

class CFATDirEntry;

// One directory sector met by the FAT search (16 bytes in a saved scan).
struct FIRST_FOLDER_SECTOR {
    uint64_t m_sector = 0;                 // absolute sector
    uint32_t m_dotCluster = 0xFFFFFFFF;    // "." cluster; all ones when not a first sector
    uint32_t m_dotDotCluster = 0xFFFFFFFF; // ".." cluster (0 for a FAT12/16 root parent)
};

struct FIRST_FOLDER_SECTOR_LESS {
    bool operator()(const FIRST_FOLDER_SECTOR& a, const FIRST_FOLDER_SECTOR& b) const {
        return a.m_sector < b.m_sector;
    }
};

class CFATFolderSectorCheck {
public:
    enum Kind : int { KIND_NONE = 0, KIND_ENTRIES = 1, KIND_FIRST_SECTOR = 2 };

    // 16 entries of 32 bytes are judged; a view shorter than 512 bytes is no
    // directory data. Answers 1 for kinds 1 and 2, 0 for kind 0.
    int Check(std::span<const uint8_t> sector);

    static bool IsDotEntry(const CFATDirEntry& entry);
    static bool IsDotDotEntry(const CFATDirEntry& entry);

    int m_kind = KIND_NONE;
    uint32_t m_validEntries = 0;   // "." at 0, ".." at 1 and long-name entries not counted
    uint32_t m_dotCluster = 0;
    uint32_t m_dotDotCluster = 0;
    uint32_t m_largestCluster = 0; // largest first cluster of valid non-long-name entries
};
