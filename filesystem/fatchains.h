// The chain rules of a FAT16 or FAT32 table, checked in time linear in the
// table size. A table is unsound when an entry points outside the table, at
// cluster 1 or at itself, when two clusters point at the same cluster (a
// cross-link), or when the links form a loop.
//
// With every cluster holding at most one predecessor, the links form simple
// chains and loops; a loop's clusters have their predecessors inside the loop,
// so a walk from each chain head (a cluster nobody points at) reaches every
// cluster except those on loops. One bit per entry remembers "has a
// predecessor"; the walks together take at most one step per cluster.
//
// A table may be held only in part (the clusters that lie on the device): a
// link past the entries held but inside the volume's table (below linkEnd)
// leads where nothing can be read, and ends the chain as far as the rules go.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace fatchains_detail {

// The predecessor and walk passes, after the range pass. kHeldInPart: links
// at or past n (inside the table, past what is held) end their chains; with
// the whole table held the range pass has already refused them, and the
// passes stay as tight as they were.
template <bool kHeldInPart, class EntryFn>
bool LinksAreChains(uint32_t n, uint32_t top, EntryFn& entry) {
    auto ends = [n, top](uint32_t d) { return d < 2 || d > top || (kHeldInPart && d >= n); };

    // Predecessor pass: a second predecessor is a cross-link.
    // No memory for it throws: a table is never judged unsound for want of memory.
    std::vector<uint64_t> hasPredecessor((static_cast<size_t>(n) + 63) / 64, 0);
    for (uint32_t i = 2; i < n; ++i) {
        const uint32_t d = entry(i);
        if (ends(d)) continue;
        uint64_t& word = hasPredecessor[d / 64];
        const uint64_t bit = uint64_t{1} << (d % 64);
        if (word & bit) return false;
        word |= bit;
    }

    // Walk every chain from its head; clusters not reached lie on loops.
    const uint64_t clusters = n - 2;
    uint64_t reached = 0;
    for (uint32_t head = 2; head < n; ++head) {
        if (hasPredecessor[head / 64] & (uint64_t{1} << (head % 64))) continue;
        uint32_t cur = head;
        for (;;) {
            if (++reached > clusters) return false;  // cannot happen without a cross-link; a bound all the same
            const uint32_t d = entry(cur);
            if (ends(d)) break;
            cur = d;
        }
    }
    return reached == clusters;
}

}  // namespace fatchains_detail

// entry(i) gives the raw stored value of entry i (FAT32: all 32 bits) for i
// below entryCount; values above `top` are end-of-chain, bad or reserved
// marks; a link of linkEnd or more points outside the table.
template <class EntryFn>
[[nodiscard]] bool AreFatChainsSound(uint32_t entryCount, uint32_t linkEnd, uint32_t top, EntryFn&& entry) {
    const uint32_t n = entryCount;
    if (n <= 2) return true;
    if (linkEnd < n) linkEnd = n;

    // Range pass.
    for (uint32_t i = 2; i < n; ++i) {
        const uint32_t v = entry(i);
        if ((v >= linkEnd && v <= top) || v == 1 || v == i) return false;
    }
    return linkEnd > n ? fatchains_detail::LinksAreChains<true>(n, top, entry)
                       : fatchains_detail::LinksAreChains<false>(n, top, entry);
}

// The whole table held.
template <class EntryFn>
[[nodiscard]] bool AreFatChainsSound(uint32_t entryCount, uint32_t top, EntryFn&& entry) {
    return AreFatChainsSound(entryCount, entryCount, top, std::forward<EntryFn>(entry));
}
