// A compact set of sectors that matched a pattern (the $AttrDef, $UpCase and
// $LogFile finders fill one each) and the counts asked of it: how many
// sectors of a range or of a file's data runs it holds.
//
// The ranges are disjoint: a sector already held is not added again (a
// 4096-byte sector hands each of its eight 512-byte units in under the same
// number), so every sector is counted once. A sector just after a range
// grows that range; any other sector opens a new range, at most kMaxRanges
// of them. Ranges are indexed by first sector, so adding and counting cost a
// logarithmic search (plus the ranges that a count overlaps), never a walk of
// the whole list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "filesystem/datarun.h"

// The sectors m_first to m_first + m_count - 1.
struct CSectorRangeStruct {
    uint64_t m_first = 0;
    uint64_t m_count = 0;

    friend bool operator==(const CSectorRangeStruct&, const CSectorRangeStruct&) = default;
};

class CSectorRangeList {
public:
    static constexpr size_t kMaxRanges = 500'000;

    // Adds one sector; false when it was held already or the list is full.
    bool Add(uint64_t sector);
    // Sectors from first to last (both included) that the list holds; 0 when
    // first > last.
    [[nodiscard]] uint64_t Count(uint64_t first, uint64_t last) const;
    [[nodiscard]] bool Contains(uint64_t sector) const;
    [[nodiscard]] size_t GetRangeCount() const { return m_ranges.size(); }
    // The ranges in ascending order.
    [[nodiscard]] std::vector<CSectorRangeStruct> GetRanges() const;
    void Clear() { m_ranges.clear(); }

private:
    std::map<uint64_t, uint64_t> m_ranges;  // first sector -> count
};

void AddSectorToRanges(CSectorRangeList& ranges, uint64_t sector);
[[nodiscard]] uint64_t CountSectorsInRanges(const CSectorRangeList& ranges, uint64_t first, uint64_t last);
// For each run, the sectors base + LCN x spc to base + (LCN + length) x spc
// - 1 are counted; the sum is returned. Sparse runs have no sectors, and a
// run whose sectors would pass 2^64 (forged LCN or length) counts nothing.
[[nodiscard]] uint64_t CountRunSectorsInRanges(const CSectorRangeList& ranges, const CDataRunList& runs,
                                               uint64_t baseSector, uint8_t sectorsPerCluster);
// Both 512-byte buffers are equal.
[[nodiscard]] bool IsSameSector(const uint8_t* a, const uint8_t* b);
