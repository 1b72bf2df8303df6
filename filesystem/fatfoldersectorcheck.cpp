#include "filesystem/fatfoldersectorcheck.h"

#include <algorithm>

#include "filesystem/fatdirentry.h"

namespace {
constexpr size_t kSectorBytes = 512;
constexpr size_t kEntriesPerSector = kSectorBytes / FatDirEntryRaw::kEntrySize;
}  // namespace

bool CFATFolderSectorCheck::IsDotEntry(const CFATDirEntry& entry) {
    return entry.IsNamed(".       ", "   ") && entry.IsDirectory();
}

bool CFATFolderSectorCheck::IsDotDotEntry(const CFATDirEntry& entry) {
    return entry.IsNamed("..      ", "   ") && entry.IsDirectory();
}

int CFATFolderSectorCheck::Check(std::span<const uint8_t> sector) {
    *this = CFATFolderSectorCheck();
    if (sector.size() < kSectorBytes) return 0;

    bool seenDot = false;
    bool seenDotDot = false;
    bool bad = false;
    uint32_t previousCluster = 0xFFFFFFFF;

    for (size_t i = 0; i < kEntriesPerSector; ++i) {
        const std::span<const uint8_t> bytes = sector.subspan(i * FatDirEntryRaw::kEntrySize, FatDirEntryRaw::kEntrySize);
        const CFATDirEntry entry(bytes);
        // A folder's own "." and ".." at places 0 and 1 are evidence by
        // their form: a device with a flat clock dates them day 0 as it
        // dates the folder's files, and the folder must not go unread.
        const bool dots = (i == 0 && IsDotEntry(entry)) || (i == 1 && seenDot && IsDotDotEntry(entry));
        if (!(dots ? entry.IsWellFormed(true) : entry.IsValid(true))) {
            // Only the never-written, all-zero tail may follow real entries.
            const bool allZero = std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
            bad = (m_validEntries > 0 || (seenDot && seenDotDot)) ? !allZero : true;
            break;
        }
        if (entry.IsLongNameEntry()) continue;
        const uint32_t cluster = entry.GetFirstCluster();
        m_largestCluster = std::max(m_largestCluster, cluster);
        if (i == 0 && IsDotEntry(entry)) {
            m_dotCluster = cluster;
            seenDot = true;
            continue;
        }
        if (i == 1 && IsDotDotEntry(entry)) {
            m_dotDotCluster = cluster;
            seenDotDot = true;
            continue;
        }
        if (!entry.IsDeleted()) {
            // Two live entries in a row sharing a cluster: not a real directory.
            if (cluster == previousCluster) {
                bad = true;
                break;
            }
            previousCluster = cluster;
        }
        ++m_validEntries;
    }

    if (seenDot && seenDotDot) {
        m_kind = KIND_FIRST_SECTOR;
        return 1;
    }
    if (m_validEntries > 0 && !bad) {
        m_kind = KIND_ENTRIES;
        m_dotCluster = 0;
        m_dotDotCluster = 0;
        return 1;
    }
    *this = CFATFolderSectorCheck();
    return 0;
}
