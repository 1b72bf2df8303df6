#include "deep_scan/sectorranges.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using Ranges = std::vector<CSectorRangeStruct>;

CSectorRangeList Make(std::initializer_list<uint64_t> sectors) {
    CSectorRangeList list;
    for (uint64_t s : sectors) AddSectorToRanges(list, s);
    return list;
}

TEST(SectorRangesTest, AddingGrowsTheRangeThatEndsJustBefore) {
    struct Case {
        const char* name;
        std::vector<uint64_t> sectors;
        Ranges want;
    };
    const uint64_t kMax = std::numeric_limits<uint64_t>::max();
    const Case cases[] = {
        {"5 6 7 20 8", {5, 6, 7, 20, 8}, {{5, 4}, {20, 1}}},
        {"a held sector is not added twice", {5, 5, 6, 5, 6, 6}, {{5, 2}}},
        {"4096-byte sector: eight units, one sector", {9, 9, 9, 9, 9, 9, 9, 9, 10}, {{9, 2}}},
        {"a sector inside a range is held", {1, 2, 3, 4, 2}, {{1, 4}}},
        {"a sector before a range opens its own", {10, 9, 11}, {{9, 1}, {10, 2}}},
        {"ranges that meet stay apart", {5, 6, 8, 7, 9}, {{5, 3}, {8, 2}}},
        {"last sector of the address space", {kMax - 1, kMax}, {{kMax - 1, 2}}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        CSectorRangeList list;
        for (uint64_t s : t.sectors) AddSectorToRanges(list, s);
        EXPECT_EQ(list.GetRanges(), t.want);
    }
}

TEST(SectorRangesTest, CountingCases) {
    const CSectorRangeList list = [] {
        CSectorRangeList l;
        for (uint64_t s = 10; s < 15; ++s) l.Add(s);  // {10, 5}
        for (uint64_t s = 30; s < 40; ++s) l.Add(s);  // {30, 10}
        return l;
    }();
    struct Case {
        uint64_t first, last, want;
    };
    const Case cases[] = {
        {12, 35, 3 + 6},  // the worked example
        {0, 100, 15},     {10, 14, 5}, {11, 11, 1}, {15, 29, 0}, {14, 30, 2},
        {0, 9, 0},        {40, 90, 0}, {39, 39, 1}, {35, 12, 0},  // first after last counts nothing
        {0, std::numeric_limits<uint64_t>::max(), 15},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << t.first << ".." << t.last);
        EXPECT_EQ(CountSectorsInRanges(list, t.first, t.last), t.want);
    }
    EXPECT_EQ(CountSectorsInRanges(CSectorRangeList{}, 0, 100), 0u);
}

TEST(SectorRangesTest, RunSectorsAsAVolumePlacesThem) {
    CSectorRangeList list;
    for (uint64_t s = 100; s < 200; ++s) list.Add(s);
    const uint64_t kMax = std::numeric_limits<uint64_t>::max();
    struct Case {
        const char* name;
        std::vector<CDataRun> runs;
        uint64_t base;
        uint8_t spc;
        uint64_t want;
    };
    const Case cases[] = {
        // One cluster at LCN 2, 8 sectors per cluster, base 100: sectors 116 to 123.
        {"one cluster", {{2, 0, 1}}, 100, 8, 8},
        {"two runs, one partly inside", {{2, 0, 1}, {12, 1, 2}}, 100, 8, 8 + 4},
        {"a sparse run has no sectors", {{DATA_RUN_SPARSE_LCN, 0, 4}}, 108, 8, 0},
        {"a zero-length run", {{2, 0, 0}}, 100, 8, 0},
        {"LCN x spc passes 2^64", {{kMax / 4, 0, 1}}, 100, 8, 0},
        {"base + offset passes 2^64", {{1, 0, 1}}, kMax - 4, 8, 0},
        {"length x spc passes 2^64", {{0, 0, kMax / 2}}, 100, 8, 0},
        {"sectors per cluster 0", {{2, 0, 1}}, 100, 0, 0},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        CDataRunList runs;
        for (const CDataRun& r : t.runs) runs.push_back(new CDataRun(r));
        EXPECT_EQ(CountRunSectorsInRanges(list, runs, t.base, t.spc), t.want);
        DeleteDataRunList(runs);
    }
}

TEST(SectorRangesTest, FullListTakesNoNewRangeButStillGrowsOne) {
    CSectorRangeList list;
    for (uint64_t i = 0; i < CSectorRangeList::kMaxRanges; ++i) ASSERT_TRUE(list.Add(i * 2));
    EXPECT_EQ(list.GetRangeCount(), CSectorRangeList::kMaxRanges);
    EXPECT_FALSE(list.Add(CSectorRangeList::kMaxRanges * 4));  // would be a new range
    EXPECT_TRUE(list.Add(1));                                  // grows {0, 1}
    EXPECT_EQ(list.GetRangeCount(), CSectorRangeList::kMaxRanges);
    EXPECT_EQ(list.Count(0, 3), 3u);
}

TEST(SectorRangesTest, SameSector) {
    std::vector<uint8_t> a(512, 0x5A), b(512, 0x5A);
    EXPECT_TRUE(IsSameSector(a.data(), b.data()));
    b[511] = 0;
    EXPECT_FALSE(IsSameSector(a.data(), b.data()));
    b[511] = 0x5A;
    b[0] = 0;
    EXPECT_FALSE(IsSameSector(a.data(), b.data()));
}

TEST(SectorRangesTest, ContainsAndClear) {
    CSectorRangeList list = Make({5, 6, 7, 20});
    EXPECT_TRUE(list.Contains(6));
    EXPECT_FALSE(list.Contains(8));
    EXPECT_FALSE(list.Contains(4));
    list.Clear();
    EXPECT_EQ(list.GetRangeCount(), 0u);
}

}  // namespace
