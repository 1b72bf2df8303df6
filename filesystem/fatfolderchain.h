// Which clusters a folder's entries are read from where the FAT copies read
// give it no one chain: two copies that differ on it, or no copy that
// validated. A folder has no size to measure its chain by; its clusters
// past the first show themselves by holding directory entries.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "filesystem/fattable.h"

// Whether a cluster may go on a folder's chain: no folder's chain read it
// yet, and it holds directory entries (not a folder's first cluster).
using FolderClusterTest = std::function<bool(uint32_t cluster)>;

struct FolderChainChoice {
    std::vector<uint32_t> read;  // the clusters to read, the first cluster first
    // Clusters of the walks past where they part that hold entries but are
    // not read: no folder is known to own them. The build lists them as
    // lost folders, so that no file of theirs goes unlisted.
    std::vector<uint32_t> left;
};

// walks: the folder's chain in each copy read, the copy that answers first
// (IFATTable::WalkChainInEachCopy). Past what all walks share, a walk is
// sound when it ends in an end mark and each cluster of its own holds
// entries. One sound walk is taken; of two, the one that goes on where the
// other ends (a table cut short), and where they part, neither. With none
// sound, what each holds of entries from where they part, where only one
// holds any. A lone walk shares only its first cluster. Each cluster is
// tested once, the shared ones never.
[[nodiscard]] FolderChainChoice ChooseFolderChain(std::span<const FATChainWalk> walks,
                                                  const FolderClusterTest& holdsEntries);

// The bytes of a cluster past a folder's first hold its entries: every
// 32-byte entry valid up to an end entry (first byte 0), and no "." entry
// first. A cluster of zeros holds none and passes; one that starts with an
// end entry and holds other bytes does not.
[[nodiscard]] bool HoldsFolderEntries(std::span<const uint8_t> cluster);
