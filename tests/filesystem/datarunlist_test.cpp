#include "filesystem/datarunlist.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "filesystem/datarunstore.h"
#include "support/memoryrsdata.h"

namespace {

struct Ext {
    int64_t start, length;
    bool operator==(const Ext&) const = default;
};

std::vector<Ext> Runs(IDataRunList* list) {
    std::vector<Ext> out;
    for (DataRun* r = list->First(); r; r = list->Next()) out.push_back({r->m_start, r->m_length});
    return out;
}

template <class List>
std::unique_ptr<IDataRunList> Make(const std::vector<Ext>& runs) {
    auto list = std::make_unique<List>();
    for (const Ext& e : runs) list->PushRun(DataRun{e.start, e.length});
    return list;
}

std::vector<uint8_t> Encode(const std::vector<Ext>& runs) {
    auto list = Make<CFATDataRun>(runs);
    uint32_t size = 0;
    auto bytes = CDataRunStore::EncodeMappingPairs(list.get(), &size);
    return bytes ? std::vector<uint8_t>(bytes.get(), bytes.get() + size) : std::vector<uint8_t>();
}

TEST(DataRunListTest, CursorOnEmptyAndFilledLists) {
    CFATDataRun empty;
    EXPECT_EQ(empty.First(), nullptr);
    EXPECT_TRUE(empty.AtEnd());
    EXPECT_EQ(empty.Next(), nullptr);

    auto list = Make<CRAWDataRunList>({{1, 2}, {5, 6}});
    EXPECT_EQ(list->GetKind(), RUN_LIST_RAW);
    ASSERT_NE(list->First(), nullptr);
    EXPECT_FALSE(list->AtEnd());
    EXPECT_EQ(list->Next()->m_start, 5);
    EXPECT_EQ(list->Next(), nullptr);
    EXPECT_TRUE(list->AtEnd());
    EXPECT_EQ(list->Next(), nullptr);
}

TEST(DataRunListTest, AddRunMergesOnlyAdjacentNonNegativeRuns) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        const char* name;
        std::vector<Ext> added;
        std::vector<Ext> result;
    };
    const Case cases[] = {
        {"adjacent runs merge", {{10, 5}, {15, 3}}, {{10, 8}}},
        {"a gap keeps two runs", {{10, 5}, {16, 3}}, {{10, 5}, {16, 3}}},
        {"nothing merges into a sparse run", {{-1, 5}, {4, 3}}, {{-1, 5}, {4, 3}}},
        {"start plus length overflowing does not merge", {{kMax, 1}, {std::numeric_limits<int64_t>::min(), 2}},
         {{kMax, 1}, {std::numeric_limits<int64_t>::min(), 2}}},
        {"merged length overflowing does not merge", {{0, kMax}, {kMax, 1}}, {{0, kMax}, {kMax, 1}}},
        {"three in a row", {{0, 1}, {1, 1}, {2, 1}}, {{0, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFATDataRun list;
        for (const Ext& e : c.added) list.AddRun(DataRun{e.start, e.length});
        EXPECT_EQ(Runs(&list), c.result);
    }
    CFATDataRun pushed;
    pushed.PushRun(DataRun{10, 5});
    pushed.PushRun(DataRun{15, 3});
    EXPECT_EQ(pushed.GetCount(), 2u);
}

TEST(DataRunListTest, EncodedMappingPairs) {
    struct Case {
        const char* name;
        std::vector<Ext> runs;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"sparse run in the middle, delta measured from the run before it",
         {{100, 8}, {-1, 16}, {90, 4}},
         {0x11, 0x08, 0x64, 0x01, 0x10, 0x11, 0x04, 0xF6, 0x00}},
        {"length 200 takes two bytes", {{1, 200}}, {0x12, 0xC8, 0x00, 0x01, 0x00}},
        {"delta -0x800000 takes three bytes", {{0x1000000, 1}, {0x800000, 1}},
         {0x41, 0x01, 0x00, 0x00, 0x00, 0x01, 0x31, 0x01, 0x00, 0x00, 0x80, 0x00}},
        {"delta 0x800000 takes four bytes", {{0x800000, 1}}, {0x41, 0x01, 0x00, 0x00, 0x80, 0x00, 0x00}},
        {"empty list gives no bytes at all", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Encode(c.runs), c.bytes);
    }
}

TEST(DataRunListTest, MinSignedByteCountThresholds) {
    struct Case {
        int64_t v;
        int n;
    };
    const Case cases[] = {
        {0, 1}, {0x7F, 1}, {0x80, 2}, {-0x80, 1}, {-0x81, 2}, {0x7FFF, 2}, {0x8000, 3}, {-0x800000, 3},
        {0x800000, 4}, {0x7FFFFFFF, 4}, {0x80000000LL, 5}, {std::numeric_limits<int64_t>::max(), 8},
        {std::numeric_limits<int64_t>::min(), 8}, {-(int64_t{1} << 55), 7}, {int64_t{1} << 55, 8},
    };
    for (const Case& c : cases) EXPECT_EQ(MinSignedByteCount(c.v), c.n) << c.v;
}

TEST(DataRunListTest, StoreRoundTripKeepsRunsOfEveryWidth) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    std::vector<Ext> runs;
    int64_t start = 0;
    for (int width = 1; width <= 7; ++width) {
        const int64_t step = (int64_t{1} << (8 * width - 1));
        start += step;  // +2^(8w-1): needs width+1 bytes
        runs.push_back({start, width});
        start -= step;  // exactly -2^(8w-1): fits width bytes
        runs.push_back({start, 0x80LL << (8 * (width - 1))});
        runs.push_back({-1, width});
    }
    runs.push_back({kMax, 1});
    runs.push_back({0, kMax});
    runs.push_back({kMin, 3});  // far jumps wrap through unsigned arithmetic
    runs.push_back({kMax, 3});
    runs.push_back({5, -2});  // a length with its top bit set, as an 8-byte field from a disk gives
    for (const bool fat : {true, false}) {
        auto list = fat ? Make<CFATDataRun>(runs) : Make<CRAWDataRunList>(runs);
        std::unique_ptr<CDataRunStore> store(CDataRunStore::FromList(list.get()));
        ASSERT_TRUE(store);
        EXPECT_TRUE(list->AtEnd());  // the list's cursor is left past its last run
        EXPECT_EQ(store->GetResidentOffset(), 0);
        std::unique_ptr<IDataRunList> back(store->CreateList());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->GetKind(), RUN_LIST_NTFS_NONRESIDENT);  // whatever kind it was built as
        EXPECT_EQ(Runs(back.get()), runs);
    }
}

TEST(DataRunListTest, ResidentStoreGivesAResidentList) {
    CResidentNTFSDataRunList list;
    list.SetResidentRun(123456, 1, 0x98);
    EXPECT_EQ(list.IsResident(), 1);
    std::unique_ptr<CDataRunStore> store(CDataRunStore::FromList(&list));
    ASSERT_TRUE(store);
    EXPECT_EQ(store->GetResidentOffset(), 0x98);
    std::unique_ptr<IDataRunList> back(store->CreateList());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetKind(), RUN_LIST_NTFS_RESIDENT);
    EXPECT_EQ(back->GetResidentOffset(), 0x98);
    EXPECT_EQ(Runs(back.get()), (std::vector<Ext>{{123456, 1}}));

    EXPECT_EQ(CDataRunStore::FromList(nullptr), nullptr);
    CFATDataRun empty;
    EXPECT_EQ(CDataRunStore::FromList(&empty), nullptr);
}

TEST(DataRunListTest, ParseMappingPairsStopsAtDamage) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<Ext> runs;
    };
    const Case cases[] = {
        {"sparse and negative", {0x11, 0x08, 0x64, 0x01, 0x10, 0x11, 0x04, 0xF6, 0x00}, {{100, 8}, {-1, 16}, {90, 4}}},
        {"a nibble above 8", {0x11, 0x08, 0x64, 0x19, 0x01, 0x00}, {{100, 8}}},
        {"a pair past the total length", {0x11, 0x08, 0x64, 0x22, 0x01}, {{100, 8}}},
        {"no terminator", {0x11, 0x08, 0x64}, {{100, 8}}},
        {"terminator only", {0x00}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNoneResidentNTFSDataRunList list;
        list.ParseMappingPairs(c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(Runs(&list), c.runs);
    }
    CNoneResidentNTFSDataRunList list;
    list.ParseMappingPairs(nullptr, 4);
    list.ParseMappingPairs(reinterpret_cast<const uint8_t*>("\x11\x01\x01"), 0);
    EXPECT_EQ(list.GetCount(), 0u);
}

TEST(DataRunListTest, SavedForms) {
    CMemoryRSData store;
    store.OpenSection(&RS_SECTION_NODE_TREE);
    auto list = Make<CFATDataRun>({{2, 3}, {-1, 1}});
    list->Save(&store);
    CResidentNTFSDataRunList resident;
    resident.SetResidentRun(7, 1, 0x150);
    resident.Save(&store);
    std::unique_ptr<CDataRunStore> runs(CDataRunStore::FromList(list.get()));
    runs->Save(&store);
    const std::vector<uint8_t> expected = {
        // list: u32 count, then i64 start, i64 length per run
        2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0,
        // resident list: one run, then the offset as u32
        1, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x50, 0x01, 0, 0,
        // run store: u32 N, the pairs with their terminator, u16 resident offset
        6, 0, 0, 0, 0x11, 0x03, 0x02, 0x01, 0x01, 0x00, 0, 0,
    };
    EXPECT_EQ(store.SectionBytes(RS_SECTION_NODE_TREE), expected);

    store.StartReading();
    store.OpenSection(&RS_SECTION_NODE_TREE);
    CFATDataRun list2;
    list2.Load(&store);
    EXPECT_EQ(Runs(&list2), (std::vector<Ext>{{2, 3}, {-1, 1}}));
    CResidentNTFSDataRunList resident2;
    resident2.Load(&store);
    EXPECT_EQ(resident2.GetResidentOffset(), 0x150);
    std::unique_ptr<CDataRunStore> runs2(CDataRunStore::Load(&store));
    ASSERT_TRUE(runs2);
    EXPECT_EQ(runs2->GetSize(), 6u);
    std::unique_ptr<IDataRunList> decoded(runs2->CreateList());
    EXPECT_EQ(Runs(decoded.get()), (std::vector<Ext>{{2, 3}, {-1, 1}}));
}

TEST(DataRunListTest, RunStoreLoadOfDamagedData) {
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
        bool loads;
    };
    const Case cases[] = {
        {"valid", {2, 0, 0, 0, 0x01, 0x00, 0, 0}, true},
        {"no pairs", {0, 0, 0, 0, 0, 0}, false},
        {"N past the data", {0x10, 0, 0, 0, 0x01, 0x00, 0, 0}, false},
        {"N above the cap", {0x01, 0, 0, 0x01, 0x01, 0x00, 0, 0}, false},
        {"N of all ones", {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00}, false},
        {"offset missing", {2, 0, 0, 0, 0x01, 0x00, 0}, false},
        {"count cut", {2, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryRSData store(RS_MODE_READ);
        store.AddSection(RS_SECTION_NODE_TREE, c.payload);
        store.OpenSection(&RS_SECTION_NODE_TREE);
        std::unique_ptr<CDataRunStore> runs;
        EXPECT_NO_THROW(runs.reset(CDataRunStore::Load(&store)));
        EXPECT_EQ(runs != nullptr, c.loads);
    }
}

TEST(DataRunListTest, ListLoadOfAHostileCountEndsInShortRead) {
    CMemoryRSData store(RS_MODE_READ);
    store.AddSection(RS_SECTION_NODE_TREE, {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0});
    store.OpenSection(&RS_SECTION_NODE_TREE);
    CFATDataRun list;
    try {
        list.Load(&store);
        ADD_FAILURE() << "no exception";
    } catch (const CRSException& e) {
        EXPECT_EQ(e.GetCode(), RS_ERR_SHORT_READ);
    }
    EXPECT_EQ(Runs(&list), (std::vector<Ext>{{1, 2}}));
}

}  // namespace
