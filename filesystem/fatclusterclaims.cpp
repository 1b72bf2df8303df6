#include "filesystem/fatclusterclaims.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "filesystem/profile.h"

namespace {

constexpr uint32_t kNoFile = std::numeric_limits<uint32_t>::max();

void SortByFirst(std::vector<FATClaimSpan>& spans) {
    const auto byFirst = [](const FATClaimSpan& a, const FATClaimSpan& b) { return a.first < b.first; };
    if (!std::is_sorted(spans.begin(), spans.end(), byFirst)) std::sort(spans.begin(), spans.end(), byFirst);
}

// The two greatest values seen, of two different files.
struct TopTwo {
    uint32_t value[2] = {0, 0};
    uint32_t file[2] = {kNoFile, kNoFile};
    bool greater = true;  // keep the greatest (else the least)

    [[nodiscard]] bool Better(uint32_t a, uint32_t b) const { return greater ? a > b : a < b; }
    void Add(uint32_t v, uint32_t f) {
        if (f == file[0]) {
            if (Better(v, value[0])) value[0] = v;
            return;
        }
        if (f == file[1]) {
            if (Better(v, value[1])) value[1] = v;
            if (Better(value[1], value[0])) {
                std::swap(value[0], value[1]);
                std::swap(file[0], file[1]);
            }
            return;
        }
        if (file[0] == kNoFile || Better(v, value[0])) {
            value[1] = value[0];
            file[1] = file[0];
            value[0] = v;
            file[0] = f;
        } else if (file[1] == kNoFile || Better(v, value[1])) {
            value[1] = v;
            file[1] = f;
        }
    }
    // The best value of a file other than f; false when there is none.
    bool Other(uint32_t f, uint32_t* v) const {
        const int i = file[0] != f ? 0 : 1;
        if (file[i] == kNoFile) return false;
        *v = value[i];
        return true;
    }
};

uint8_t Level(FATClaimStrength s) { return static_cast<uint8_t>(s); }

}  // namespace

std::vector<bool> CFATClusterClaims::Contested(std::vector<FATClaimSpan>& spans, size_t files) {
    std::vector<bool> out(files, false);
    SortByFirst(spans);
    // A span meets an earlier one of another file where that one ends past
    // its first cluster, and a later one where that one starts before its
    // end: one sweep each way, holding the two best of different files.
    TopTwo ends;
    for (const FATClaimSpan& s : spans) {
        uint32_t end = 0;
        if (ends.Other(s.file, &end) && end > s.first) out[s.file] = true;
        ends.Add(s.end, s.file);
    }
    TopTwo starts;
    starts.greater = false;
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
        uint32_t first = 0;
        if (starts.Other(it->file, &first) && first < it->end) out[it->file] = true;
        starts.Add(it->first, it->file);
    }
    return out;
}

std::vector<uint8_t> CFATClusterClaims::Settle(std::vector<FATClaimSpan>& spans,
                                               std::span<const FATClaimStrength> strength) {
    const size_t files = strength.size();
    std::vector<uint8_t> marks(files, 0);
    // A claim whose own check fails says nothing of anyone else's clusters.
    const auto contests = [&](uint32_t f) { return strength[f] != FATClaimStrength::Fails; };
    // The strongest other file each file's spans meet, one level after
    // another: a file meets one of level s or more when, among the spans of
    // that level starting before one of its spans ends, the furthest end of
    // another file lies past that span's first cluster.
    constexpr int kNone = -1;
    std::vector<int> strongest(files, kNone);
    SortByFirst(spans);
    std::vector<FATClaimSpan> level;
    level.reserve(spans.size());
    std::vector<TopTwo> prefix;
    prefix.reserve(spans.size() + 1);
    for (int s = Level(FATClaimStrength::Proven); s > Level(FATClaimStrength::Fails); --s) {
        level.clear();
        for (const FATClaimSpan& span : spans)
            if (Level(strength[span.file]) >= s) level.push_back(span);
        if (level.empty()) continue;
        prefix.assign(1, TopTwo{});
        for (const FATClaimSpan& span : level) {
            prefix.push_back(prefix.back());
            prefix.back().Add(span.end, span.file);
        }
        for (const FATClaimSpan& span : spans) {
            if (strongest[span.file] >= s) continue;
            const auto k = std::lower_bound(level.begin(), level.end(), span.end,
                                            [](const FATClaimSpan& a, uint32_t end) { return a.first < end; }) -
                           level.begin();
            uint32_t end = 0;
            if (prefix[static_cast<size_t>(k)].Other(span.file, &end) && end > span.first) strongest[span.file] = s;
        }
    }
    // The order the allocation shows: a file whose first cluster lies inside
    // another's layout (past its start) was given that cluster after the
    // other was deleted, so its start stands and the other's layout from
    // there on is not the other's. Spans come in cluster order, a file's
    // first is its start.
    std::vector<uint32_t> start(files, std::numeric_limits<uint32_t>::max());
    for (const FATClaimSpan& span : spans) start[span.file] = std::min(start[span.file], span.first);
    std::vector<std::pair<uint32_t, uint32_t>> starts;  // (cluster, file) of the files that contest
    for (uint32_t f = 0; f < files; ++f)
        if (start[f] != std::numeric_limits<uint32_t>::max() && contests(f)) starts.emplace_back(start[f], f);
    std::sort(starts.begin(), starts.end());
    std::vector<bool> startInside(files, false);  // its start lies inside another's layout
    std::vector<bool> holdsStart(files, false);   // another's start lies inside its layout
    prefix.assign(1, TopTwo{});
    level.clear();
    for (const FATClaimSpan& span : spans) {
        if (!contests(span.file)) continue;
        level.push_back(span);
        prefix.push_back(prefix.back());
        prefix.back().Add(span.end, span.file);
    }
    for (uint32_t f = 0; f < files; ++f) {
        if (start[f] == std::numeric_limits<uint32_t>::max()) continue;
        // Spans of others starting before this start, reaching past it.
        const auto k = std::lower_bound(level.begin(), level.end(), start[f],
                                        [](const FATClaimSpan& a, uint32_t v) { return a.first < v; }) -
                       level.begin();
        uint32_t end = 0;
        if (prefix[static_cast<size_t>(k)].Other(f, &end) && end > start[f]) startInside[f] = true;
    }
    for (const FATClaimSpan& span : spans) {
        const auto from = std::upper_bound(starts.begin(), starts.end(), std::make_pair(span.first, UINT32_MAX));
        const auto to = std::lower_bound(starts.begin(), starts.end(), std::make_pair(span.end, 0u));
        for (auto it = from; it != to; ++it)
            if (it->second != span.file) {
                holdsStart[span.file] = true;
                break;
            }
    }
    for (size_t f = 0; f < files; ++f) {
        if (strongest[f] == kNone) continue;
        const int own = Level(strength[f]);
        if (strongest[f] == Level(FATClaimStrength::Proven) && own < strongest[f])
            marks[f] = PROFILE_STATUS_OVERWRITTEN;
        else if (own == Level(FATClaimStrength::Proven))
            marks[f] = own > strongest[f] ? 0 : PROFILE_STATUS_CLUSTERS_CLAIMED;
        else if (holdsStart[f])
            marks[f] = PROFILE_STATUS_OVERWRITTEN;  // a newer file took its clusters from there on
        else if (startInside[f] && contests(static_cast<uint32_t>(f)))
            marks[f] = 0;  // the newer file: its start stands
        else if (own >= Level(FATClaimStrength::Exact) && own > strongest[f])
            marks[f] = 0;
        else
            marks[f] = PROFILE_STATUS_CLUSTERS_CLAIMED;
    }
    return marks;
}
