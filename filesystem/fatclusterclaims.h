// Deleted FAT files laid out over the same clusters. Such an overlap says
// that one of the two layouts is wrong, not which: on FAT the newer file was
// often written in pieces around the older one while that was live, and its
// guessed layout, through the clusters free now, runs over the older one.
// Dates do not tell. The files' checks do: where one layout is proven (a
// walk that checks its bytes ends exactly at its size) it keeps its claim
// and the other holds its bytes (status 0x04); a walk of a structure that
// ends exactly keeps its claim against layouts whose checks fail; anything
// else is undecided, and both files are marked (status 0x80).
//
// Sorting the spans makes both steps n log n in the spans, however many
// files name the same clusters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "filesystem/fatfirstcluster.h"

// Clusters [first, end) of one file's layout.
struct FATClaimSpan {
    uint32_t first = 0;
    uint32_t end = 0;
    uint32_t file = 0;
};

class CFATClusterClaims {
public:
    // Which of `files` files have a span sharing a cluster with another
    // file's span. Sorts the spans by first cluster.
    [[nodiscard]] static std::vector<bool> Contested(std::vector<FATClaimSpan>& spans, size_t files);

    // For each file (strength[file]): 0 where it keeps its claim or shares
    // no cluster, PROFILE_STATUS_OVERWRITTEN where a proven file holds
    // clusters of its, PROFILE_STATUS_CLUSTERS_CLAIMED where nothing
    // decides. Sorts the spans by first cluster.
    [[nodiscard]] static std::vector<uint8_t> Settle(std::vector<FATClaimSpan>& spans,
                                                     std::span<const FATClaimStrength> strength);
};
