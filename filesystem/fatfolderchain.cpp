#include "filesystem/fatfolderchain.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "filesystem/fatdirentry.h"
#include "filesystem/fatfoldersectorcheck.h"

namespace {

constexpr size_t kEntry = 32;
// A long name of 255 units takes 20 parts.
constexpr size_t kMaxLongNameParts = 20;
// An open run is carried into the next read up to this many bytes.
constexpr size_t kMaxRunBytes = 1023;
constexpr uint8_t kLastPartMark = 0x40;
constexpr uint8_t kDeletedMark = 0xE5;
constexpr size_t kChecksumAt = 13;

bool IsLongNamePart(std::span<const uint8_t> bytes) {
    return bytes.size() >= kEntry && CFATDirEntry(bytes.first(kEntry)).IsLongNameEntry();
}

// The checksum every long-name part of an 8.3 entry carries.
uint8_t ShortNameChecksum(std::span<const uint8_t> entry) {
    uint8_t sum = 0;
    for (size_t i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) ? 0x80 : 0) + (sum >> 1) + entry[i]);
    return sum;
}

using Clusters = std::vector<uint32_t>;

// One judgement of a folder's walks: what each cluster holds is asked once.
class FolderChainJudge {
public:
    FolderChainJudge(std::span<const FATChainWalk> walks, const FolderChainFacts& facts, size_t shared,
                     FolderChainChoice& choice)
        : m_walks(walks), m_facts(facts), m_shared(shared), m_choice(choice) {}

    bool Holds(uint32_t c) {
        const auto it = m_holds.find(c);
        return it != m_holds.end() ? it->second : (m_holds[c] = m_facts.holdsEntries && m_facts.holdsEntries(c));
    }
    bool Foreign(uint32_t c) const { return m_facts.heldByAnotherFolder && m_facts.heldByAnotherFolder(c); }
    bool Foreign(std::span<const uint32_t> stretch) const {
        return std::any_of(stretch.begin(), stretch.end(), [this](uint32_t c) { return Foreign(c); });
    }

    // How many of a walk's clusters, from where the walks part, hold entries before one does not.
    size_t Held(const FATChainWalk& w) {
        size_t n = m_shared;
        while (n < w.clusters.size() && Holds(w.clusters[n])) ++n;
        return n - m_shared;
    }
    bool IsSound(const FATChainWalk& w) {
        return w.end == FAT_WALK_END_MARK && Held(w) == w.clusters.size() - m_shared;
    }

    void Read(std::span<const uint32_t> clusters) {
        for (uint32_t c : clusters) {
            m_choice.read.push_back(c);
            m_placed.insert(c);
        }
    }

    // The runs of `stretch` that hold entries, are not placed and that no
    // other folder's chain holds, as lost folders. after, before: the read
    // clusters around the stretch, given to a run that begins or ends it.
    void Leave(std::span<const uint32_t> stretch, size_t after, size_t before) {
        FolderChainLeft run;
        auto flush = [&](bool atEnd) {
            if (run.clusters.empty()) return;
            run.before = atEnd ? before : kFolderNoReadCluster;
            m_choice.left.push_back(std::move(run));
            run = FolderChainLeft{};
        };
        for (size_t i = 0; i < stretch.size(); ++i) {
            const uint32_t c = stretch[i];
            if (m_placed.count(c) || !Holds(c) || Foreign(c)) {
                flush(false);
                continue;
            }
            if (run.clusters.empty()) run.after = i == 0 ? after : kFolderNoReadCluster;
            run.clusters.push_back(c);
            m_placed.insert(c);
        }
        flush(true);
    }

    // Both walks sound: stretch by stretch where they part.
    void ChooseStretches() {
        const Clusters& a = m_walks[0].clusters;
        const Clusters& b = m_walks[1].clusters;
        std::unordered_map<uint32_t, size_t> inA, inB;
        for (size_t i = 0; i < a.size(); ++i) inA.emplace(a[i], i);
        for (size_t j = 0; j < b.size(); ++j) inB.emplace(b[j], j);
        Read(std::span(a).first(m_shared));
        size_t i = m_shared, j = m_shared;
        while (i < a.size() || j < b.size()) {
            // Where the walks meet again: the first cluster of a's stretch on
            // b's, past where b parted. A stretch that holds a cluster the
            // other walk held before (their orders cross) meets nothing.
            size_t k = i, l = b.size();
            bool met = false;
            for (; k < a.size(); ++k) {
                const auto at = inB.find(a[k]);
                if (at == inB.end()) continue;
                met = at->second >= j;
                l = at->second;
                break;
            }
            if (met)
                for (size_t m = j; m < l && met; ++m) met = !inA.count(b[m]);
            if (!met) {
                k = a.size();
                l = b.size();
            }
            const std::span<const uint32_t> sa = std::span(a).subspan(i, k - i);
            const std::span<const uint32_t> sb = std::span(b).subspan(j, l - j);
            const size_t last = m_choice.read.size() - 1;
            switch (Decide(sa, sb, met ? a[k] : kFatEntryEnd, met)) {
                case 0:
                    Read(sa);
                    Leave(sb, kFolderNoReadCluster, kFolderNoReadCluster);
                    break;
                case 1:
                    Read(sb);
                    Leave(sa, kFolderNoReadCluster, kFolderNoReadCluster);
                    break;
                default: {
                    const size_t next = met ? last + 1 : kFolderNoReadCluster;
                    Leave(sa, last, next);
                    Leave(sb, last, next);
                    if (met) m_choice.breaks.push_back(next);
                }
            }
            if (!met) break;
            for (i = k, j = l; i < a.size() && j < b.size() && a[i] == b[j]; ++i, ++j) Read(std::span(a).subspan(i, 1));
        }
    }

private:
    // 0: a's stretch, 1: b's, -1: neither. meet: the cluster where the walks
    // meet again, or kFatEntryEnd where they do not.
    int Decide(std::span<const uint32_t> sa, std::span<const uint32_t> sb, uint32_t meet, bool met) const {
        if (!met && (sa.empty() || sb.empty())) {
            // One walk ends where the other goes on: a table cut short.
            const int goesOn = sa.empty() ? 1 : 0;
            return Foreign(goesOn == 0 ? sa : sb) ? -1 : goesOn;
        }
        const bool foreignA = Foreign(sa), foreignB = Foreign(sb);
        if (foreignA != foreignB) return foreignA ? 1 : 0;
        if (foreignA) return -1;
        // The other copy's own links through a stretch, on to where the walks
        // meet: it lost only the link into it.
        const bool linkedA = LinkedInCopy(sa, 1, meet), linkedB = LinkedInCopy(sb, 0, meet);
        if (linkedA != linkedB) return linkedA ? 0 : 1;
        return -1;
    }

    bool LinkedInCopy(std::span<const uint32_t> stretch, size_t copy, uint32_t meet) const {
        if (!m_facts.next || stretch.empty()) return false;
        for (size_t x = 0; x < stretch.size(); ++x)
            if (m_facts.next(copy, stretch[x]) != (x + 1 < stretch.size() ? stretch[x + 1] : meet)) return false;
        return true;
    }

    std::span<const FATChainWalk> m_walks;
    const FolderChainFacts& m_facts;
    size_t m_shared;
    FolderChainChoice& m_choice;
    std::unordered_map<uint32_t, bool> m_holds;
    std::set<uint32_t> m_placed;
};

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

std::span<const uint8_t> OpenLongNameRun(std::span<const uint8_t> bytes) {
    size_t start = bytes.size();
    size_t o = 0;
    for (; o + kEntry <= bytes.size(); o += kEntry) {
        const std::span<const uint8_t> e = bytes.subspan(o, kEntry);
        if (e[0] == 0) return {};  // the folder ends here
        if (!IsLongNamePart(e))
            start = bytes.size();
        else if (start == bytes.size())
            start = o;
    }
    if (start == bytes.size() || o - start > kMaxRunBytes) return {};
    return bytes.subspan(start, o - start);
}

bool LongNameContinues(std::span<const uint8_t> run, std::span<const uint8_t> head) {
    if (run.empty() || run.size() % kEntry) return false;
    std::vector<std::span<const uint8_t>> parts;
    for (size_t o = 0; o < run.size(); o += kEntry) {
        if (!IsLongNamePart(run.subspan(o, kEntry))) return false;
        parts.push_back(run.subspan(o, kEntry));
    }
    size_t o = 0;
    for (; o + kEntry <= head.size() && IsLongNamePart(head.subspan(o, kEntry)); o += kEntry)
        parts.push_back(head.subspan(o, kEntry));
    if (o + kEntry > head.size() || parts.size() > kMaxLongNameParts) return false;
    const std::span<const uint8_t> shortEntry = head.subspan(o, kEntry);
    const CFATDirEntry entry(shortEntry);
    if (shortEntry[0] == 0 || !entry.IsValid(false) || entry.IsVolumeLabel()) return false;
    if (shortEntry[0] == kDeletedMark)
        return std::all_of(parts.begin(), parts.end(), [&](std::span<const uint8_t> p) {
            return p[0] == kDeletedMark && p[kChecksumAt] == parts[0][kChecksumAt];
        });
    const uint8_t sum = ShortNameChecksum(shortEntry);
    const size_t n = parts.size();
    for (size_t k = 0; k < n; ++k) {
        const size_t number = n - k;
        const size_t want = k == 0 ? (kLastPartMark | number) : number;
        if (parts[k][0] != want || parts[k][kChecksumAt] != sum) return false;
    }
    return true;
}

size_t OrphanLongNameBytes(std::span<const uint8_t> head) {
    size_t o = 0;
    for (; o + kEntry <= head.size(); o += kEntry) {
        const std::span<const uint8_t> e = head.subspan(o, kEntry);
        if (!IsLongNamePart(e) || e[0] == kDeletedMark || (e[0] & kLastPartMark)) break;
    }
    return o;
}

FolderChainChoice ChooseFolderChain(std::span<const FATChainWalk> walks, const FolderChainFacts& facts) {
    FolderChainChoice choice;
    if (walks.empty() || walks[0].clusters.empty()) return choice;
    walks = walks.first(std::min<size_t>(walks.size(), 2));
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
    FolderChainJudge judge(walks, facts, shared, choice);
    std::vector<const FATChainWalk*> sound;
    for (const FATChainWalk& w : walks)
        if (judge.IsSound(w)) sound.push_back(&w);
    if (sound.size() == 2) {
        judge.ChooseStretches();
        return choice;
    }
    const FATChainWalk* taken = &walks[0];
    size_t own = 0;
    if (sound.size() == 1) {
        taken = sound[0];
        own = taken->clusters.size() - shared;
    } else {
        // None sound: what holds entries past the parting, where one walk alone has any.
        size_t holding = 0;
        for (const FATChainWalk& w : walks) {
            const size_t n = judge.Held(w);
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
    judge.Read(std::span(taken->clusters).first(shared + own));
    // Whatever else past the parting holds entries belongs to no folder
    // known; where nothing was read past the parting, what begins there
    // may begin with the end of a name cut by the last cluster read.
    const size_t after = own == 0 ? shared - 1 : kFolderNoReadCluster;
    for (const FATChainWalk& w : walks)
        judge.Leave(std::span(w.clusters).subspan(shared), after, kFolderNoReadCluster);
    return choice;
}

void CFolderChainOwners::Build(std::span<const IRealFATTable* const> copies, std::span<const uint32_t> firsts,
                               uint32_t last, uint32_t most) {
    m_owner.clear();
    m_built = true;
    if (copies.empty() || firsts.empty()) return;
    std::vector<uint32_t> folders(firsts.begin(), firsts.end());
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    // Per copy: clusters some walk took, and those of walks that did not
    // end in an end mark.
    const size_t bits = static_cast<size_t>(last) + 1;
    std::vector<bool> walked(bits), broken(bits);
    for (const IRealFATTable* copy : copies) {
        if (!copy) continue;
        std::fill(walked.begin(), walked.end(), false);
        std::fill(broken.begin(), broken.end(), false);
        for (uint32_t folder : folders) {
            uint32_t met = 0;
            const FATChainWalk w = copy->WalkChain(folder, last, most, [&](uint32_t c) {
                if (!walked[c]) return false;
                met = c;
                return true;
            });
            // A walk that runs into one walked before in this copy ends as that one did.
            const bool whole =
                w.end == FAT_WALK_END_MARK || (w.end == FAT_WALK_JOINED && !broken[met]);
            for (uint32_t c : w.clusters) {
                walked[c] = true;
                if (whole)
                    m_owner.emplace_back(c, folder);
                else
                    broken[c] = true;
            }
            if (whole && w.end == FAT_WALK_JOINED) m_owner.emplace_back(met, kMany);
        }
    }
    std::sort(m_owner.begin(), m_owner.end());
    // One entry per cluster: its folder, or kMany where more than one holds it.
    size_t out = 0;
    for (size_t i = 0; i < m_owner.size();) {
        size_t j = i + 1;
        uint32_t owner = m_owner[i].second;
        for (; j < m_owner.size() && m_owner[j].first == m_owner[i].first; ++j)
            if (m_owner[j].second != owner) owner = kMany;
        m_owner[out++] = {m_owner[i].first, owner};
        i = j;
    }
    m_owner.resize(out);
}

bool CFolderChainOwners::HeldByAnother(uint32_t folder, uint32_t cluster) const {
    const auto it = std::lower_bound(m_owner.begin(), m_owner.end(), std::make_pair(cluster, uint32_t{0}));
    return it != m_owner.end() && it->first == cluster && it->second != folder;
}
