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

// walks: the folder's chain in each copy read, the copy that answers first
// (IFATTable::WalkChainInEachCopy); none empty. Past what all walks share,
// a walk is sound when it ends in an end mark and each cluster of its own
// holds entries. One sound walk is taken; of two, the one that goes on
// where the other ends (a table cut short), and where they part, neither.
// With none sound, what each holds of entries from where they part, where
// only one holds any. What is not taken is left to the lost-folder search.
// Answers the clusters to read, the first cluster first.
[[nodiscard]] std::vector<uint32_t> ChooseFolderChain(std::span<const FATChainWalk> walks,
                                                      const FolderClusterTest& holdsEntries);

// The bytes of a cluster past a folder's first hold its entries: every
// 32-byte entry valid (strictly), up to an end entry after which every byte
// is 0, and no "." entry first. A cluster of zeros holds none and passes.
[[nodiscard]] bool HoldsFolderEntries(std::span<const uint8_t> cluster);
