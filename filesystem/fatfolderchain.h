// Which clusters a folder's entries are read from where the FAT copies read
// give it no one chain: two copies that differ on it, or no copy that
// validated. A folder has no size to measure its chain by; its clusters
// past the first show themselves by holding directory entries.
//
// Where two walks both look whole and part, the tables say more than either
// walk alone: a walk into clusters another folder's chain holds is a
// cross-link, and a stretch whose clusters the other copy still links on,
// back onto the chain both copies share, lost only the link into it. Where
// nothing tells, neither stretch is read, what both copies hold after it
// is, and the stretches are listed as lost folders. Where reading skips a
// stretch, a long name cut by a cluster's end is joined only with entries
// that show they go on with it (LongNameContinues).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "filesystem/fattable.h"

// Whether a cluster may go on a folder's chain: no folder's chain read it
// yet, and it holds directory entries (not a folder's first cluster).
using FolderClusterTest = std::function<bool(uint32_t cluster)>;

// What the judgement may ask besides the walks.
struct FolderChainFacts {
    FolderClusterTest holdsEntries;
    // Another folder's chain holds the cluster (CFolderChainOwners); empty: none does.
    FolderClusterTest heldByAnotherFolder;
    // The cluster after `cluster` in the copy walks[copy] comes from
    // (IRealFATTable::NextInChain); empty: nothing is known of the copies.
    std::function<uint32_t(size_t copy, uint32_t cluster)> next;
};

// No cluster of the read list.
constexpr size_t kFolderNoReadCluster = static_cast<size_t>(-1);

// Clusters that hold entries and are not read, in the order of the walk
// that holds them: one lost folder.
struct FolderChainLeft {
    std::vector<uint32_t> clusters;
    // Where reading skips a stretch in dispute that they begin or end:
    // the read cluster right before them on their walk, and the one right
    // after them; kFolderNoReadCluster elsewhere.
    size_t after = kFolderNoReadCluster;
    size_t before = kFolderNoReadCluster;
};

struct FolderChainChoice {
    std::vector<uint32_t> read;  // the clusters to read, the first cluster first
    // Positions in `read` whose cluster comes after a stretch in dispute,
    // not right after the cluster before it.
    std::vector<size_t> breaks;
    // No folder is known to own these; the build lists them as lost folders,
    // so that no file of theirs goes unlisted.
    std::vector<FolderChainLeft> left;
};

// walks: the folder's chain in each copy read, the copy that answers first
// (IFATTable::WalkChainInEachCopy); a third is not looked at. Past what
// the walks share, a walk is sound when it ends in an end mark and each
// cluster of its own holds entries. One sound walk is taken. Of two, taken
// stretch by stretch where they part until they meet again:
//   1. A walk that ends where the other goes on was cut short: the other,
//      unless another folder's chain holds a cluster of it.
//   2. A stretch that holds a cluster of another folder's chain beside one
//      that holds none: the other.
//   3. A stretch the other copy links on, cluster by cluster, to where the
//      walks meet again (or to an end mark, where they do not), beside one
//      it does not: that one.
//   4. Otherwise neither: reading goes on where the walks meet again, after
//      a break; with no meeting, it stops.
// With none sound, what each holds of entries from where they part, where
// only one holds any. A lone walk shares only its first cluster. Each
// cluster is tested once, the shared ones never.
[[nodiscard]] FolderChainChoice ChooseFolderChain(std::span<const FATChainWalk> walks, const FolderChainFacts& facts);

// The bytes of a cluster past a folder's first hold its entries: every
// 32-byte entry valid up to an end entry (first byte 0), and no "." entry
// first. A cluster of zeros holds none and passes; one that starts with an
// end entry and holds other bytes does not.
[[nodiscard]] bool HoldsFolderEntries(std::span<const uint8_t> cluster);

// The long-name entries that end `bytes` with no 8.3 entry after them: the
// first parts of a name the next cluster ends. Empty when there are none, or
// more than a name has.
[[nodiscard]] std::span<const uint8_t> OpenLongNameRun(std::span<const uint8_t> bytes);

// Whether the long-name entries `run` and the entries that start `head`
// make one name: the long-name entries of both, then an 8.3 entry, every
// part carrying the 8.3 name's checksum and, for a live entry, numbered
// down to 1 from the one marked last. (A deleted entry's first byte is
// gone, and with it the sum and the numbers: its parts must agree.)
[[nodiscard]] bool LongNameContinues(std::span<const uint8_t> run, std::span<const uint8_t> head);

// Bytes of live long-name entries at the start of `head` that go on with a
// name begun elsewhere (the first not marked as a name's last part): read
// alone they would give the file a cut name instead of its 8.3 one.
[[nodiscard]] size_t OrphanLongNameBytes(std::span<const uint8_t> head);

// Which known folder's chain holds each cluster, in every FAT copy walked,
// from the tables alone: no folder's data need be read first. Only chains
// that end in an end mark count (a walk that breaks off says nothing of
// whose clusters it crosses). Each copy's walks stop where they meet a
// chain already walked in that copy, so building is linear in the clusters
// of the chains; the meeting cluster is held by both folders.
class CFolderChainOwners {
public:
    // copies: as IFATTable::GetWalkedCopies; firsts: the known folders'
    // first clusters; last and most as for IRealFATTable::WalkChain.
    void Build(std::span<const IRealFATTable* const> copies, std::span<const uint32_t> firsts, uint32_t last,
               uint32_t most);
    // A chain other than that of the folder whose first cluster is `folder`
    // holds `cluster` in some copy.
    [[nodiscard]] bool HeldByAnother(uint32_t folder, uint32_t cluster) const;
    [[nodiscard]] bool IsBuilt() const { return m_built; }

private:
    static constexpr uint32_t kMany = 0;  // no folder starts at cluster 0
    std::vector<std::pair<uint32_t, uint32_t>> m_owner;  // cluster -> first cluster of its folder, or kMany; sorted
    bool m_built = false;
};
