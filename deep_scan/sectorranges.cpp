/*
 * Keeps matched sector numbers as disjoint ranges in an ordered map and counts how many fall in an
 * interval or in a file's data runs. Lookups step back from upper_bound to the last range starting
 * at or before the sector. CountRunSectorsInRanges turns cluster runs into absolute sector
 * intervals and sums Count over them.
 */
#include "deep_scan/sectorranges.h"

#include <algorithm>
#include <cstring>
#include <limits>

bool CSectorRangeList::Add(uint64_t sector) {
    // The range that starts at or before the sector is the only one that can
    // hold it or end just before it (the ranges are disjoint).
    auto next = m_ranges.upper_bound(sector);
    if (next != m_ranges.begin()) {
        auto it = std::prev(next);
        const uint64_t into = sector - it->first;
        if (into < it->second) return false;  // held already
        // Neighbours are not merged: with 10 and 12 held, adding 11 gives 10-11 beside 12, still
        // disjoint.
        if (into == it->second) {             // just after the range: it grows
            ++it->second;
            return true;
        }
    }
    // Checked only here, so a full list can still grow its existing ranges.
    if (m_ranges.size() >= kMaxRanges) return false;
    m_ranges.emplace_hint(next, sector, 1);
    return true;
}

bool CSectorRangeList::Contains(uint64_t sector) const {
    auto next = m_ranges.upper_bound(sector);
    if (next == m_ranges.begin()) return false;
    auto it = std::prev(next);
    return sector - it->first < it->second;
}

uint64_t CSectorRangeList::Count(uint64_t first, uint64_t last) const {
    if (first > last || m_ranges.empty()) return 0;
    auto it = m_ranges.upper_bound(first);
    if (it != m_ranges.begin()) --it;  // the range that may hold `first`
    uint64_t sum = 0;
    for (; it != m_ranges.end() && it->first <= last; ++it) {
        // Subtracting 1 first matters: for a range ending at 2^64 - 1, first + count would wrap to
        // 0.
        const uint64_t rangeLast = it->first + (it->second - 1);  // a range never passes 2^64 - 1
        if (rangeLast < first) continue;
        // Range 10-19 asked for 15-30 gives 19 - 15 + 1 = 5.
        sum += std::min(rangeLast, last) - std::max(it->first, first) + 1;
    }
    return sum;
}

std::vector<CSectorRangeStruct> CSectorRangeList::GetRanges() const {
    std::vector<CSectorRangeStruct> out;
    out.reserve(m_ranges.size());
    for (const auto& [first, count] : m_ranges) out.push_back({first, count});
    return out;
}

void AddSectorToRanges(CSectorRangeList& ranges, uint64_t sector) { ranges.Add(sector); }

uint64_t CountSectorsInRanges(const CSectorRangeList& ranges, uint64_t first, uint64_t last) {
    return ranges.Count(first, last);
}

uint64_t CountRunSectorsInRanges(const CSectorRangeList& ranges, const CDataRunList& runs, uint64_t baseSector,
                                 uint8_t sectorsPerCluster) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    uint64_t sum = 0;
    if (sectorsPerCluster == 0) return 0;
    for (const CDataRun* run : runs) {
        if (!run || run->IsSparse() || run->m_length == 0) continue;
        // Dividing the limit tests both products before they are formed, as a wrapped product
        // would count unrelated sectors.
        if (run->m_lcn > kMax / sectorsPerCluster || run->m_length > kMax / sectorsPerCluster) continue;
        const uint64_t offset = run->m_lcn * sectorsPerCluster;
        const uint64_t length = run->m_length * sectorsPerCluster;
        if (offset > kMax - baseSector) continue;
        const uint64_t first = baseSector + offset;
        // The length is at least 1 here, so length - 1 cannot wrap.
        if (length - 1 > kMax - first) continue;
        sum += ranges.Count(first, first + (length - 1));
    }
    return sum;
}

bool IsSameSector(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 512) == 0; }
