#include "filesystem/fatfolderchain.h"

#include <algorithm>
#include <map>
#include <set>

#include "filesystem/fatdirentry.h"
#include "filesystem/fatfoldersectorcheck.h"

namespace {

constexpr size_t kEntry = 32;

}  // namespace

bool HoldsFolderEntries(std::span<const uint8_t> cluster) {
    for (size_t o = 0; o + kEntry <= cluster.size(); o += kEntry) {
        const std::span<const uint8_t> bytes = cluster.subspan(o, kEntry);
        // The end entry. After entries, what follows is not read (a system
        // that does not clear a directory's new cluster leaves old bytes
        // there); first, the cluster must be all zeros, never written.
        if (bytes[0] == 0)
            return o > 0 || std::all_of(cluster.begin(), cluster.end(), [](uint8_t b) { return b == 0; });
        const CFATDirEntry entry(bytes);
        if (o == 0 && CFATFolderSectorCheck::IsDotEntry(entry)) return false;
        // As the folder's listing reads them: a zero-length file that kept
        // a cluster is still an entry.
        if (!entry.IsValid(false)) return false;
    }
    return true;
}

FolderChainChoice ChooseFolderChain(std::span<const FATChainWalk> walks, const FolderClusterTest& holdsEntries) {
    FolderChainChoice choice;
    if (walks.empty() || walks[0].clusters.empty()) return choice;
    const std::vector<uint32_t>& lead = walks[0].clusters;
    // What every walk shares; a lone walk shares its first cluster with
    // nothing but itself, and the rest must show itself.
    size_t shared = walks.size() == 1 ? 1 : lead.size();
    for (const FATChainWalk& w : walks) {
        size_t n = 0;
        while (n < shared && n < w.clusters.size() && w.clusters[n] == lead[n]) ++n;
        shared = n;
    }
    if (shared == 0) return choice;
    // Each cluster is read once however many walks hold it.
    std::map<uint32_t, bool> known;
    auto holds = [&](uint32_t c) {
        const auto it = known.find(c);
        return it != known.end() ? it->second : (known[c] = holdsEntries(c));
    };
    // How many of a walk's own clusters, from where the walks part, hold entries before one does not.
    auto held = [&](const FATChainWalk& w) {
        size_t n = shared;
        while (n < w.clusters.size() && holds(w.clusters[n])) ++n;
        return n - shared;
    };
    const FATChainWalk* taken = &walks[0];
    size_t own = 0;
    std::vector<const FATChainWalk*> sound;
    for (const FATChainWalk& w : walks)
        if (w.end == FAT_WALK_END_MARK && held(w) == w.clusters.size() - shared) sound.push_back(&w);
    if (sound.size() == 1) {
        taken = sound[0];
        own = taken->clusters.size() - shared;
    } else if (sound.size() > 1) {
        // A walk that ends where the walks part was cut short by the others.
        const FATChainWalk* longer = nullptr;
        size_t going = 0;
        for (const FATChainWalk* w : sound)
            if (w->clusters.size() > shared) {
                longer = w;
                ++going;
            }
        if (going == 1) {
            taken = longer;
            own = longer->clusters.size() - shared;
        }
    } else {
        // None sound: what holds entries past the parting, where one walk alone has any.
        size_t holding = 0;
        for (const FATChainWalk& w : walks) {
            const size_t n = held(w);
            if (n == 0) continue;
            ++holding;
            taken = &w;
            own = n;
        }
        if (holding > 1) {
            taken = &walks[0];
            own = 0;
        }
    }
    choice.read.assign(taken->clusters.begin(), taken->clusters.begin() + static_cast<std::ptrdiff_t>(shared + own));
    // Whatever else past the parting holds entries belongs to no folder known.
    std::set<uint32_t> placed(choice.read.begin(), choice.read.end());
    for (const FATChainWalk& w : walks)
        for (size_t i = shared; i < w.clusters.size(); ++i) {
            const uint32_t c = w.clusters[i];
            if (placed.insert(c).second && holds(c)) choice.left.push_back(c);
        }
    return choice;
}
