#include "filesystem/datarun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "filesystem/datarunlist.h"
#include "filesystem/ntfsattribute.h"
#include "support/memoryrsdata.h"

namespace {

struct Ext {
    uint64_t lcn, vcn, length;
    bool operator==(const Ext&) const = default;
};

std::vector<Ext> Decode(const std::vector<uint8_t>& bytes, int size = -1) {
    CDataRunList list;
    DecodeDataRuns(bytes.data(), size < 0 ? static_cast<int>(bytes.size()) : size, list);
    std::vector<Ext> out;
    for (const CDataRun* r : list) out.push_back({r->m_lcn, r->m_vcn, r->m_length});
    DeleteDataRunList(list);
    return out;
}

// The run-list parser's reading of the same pairs, in the decoder's terms.
std::vector<Ext> Parse(const std::vector<uint8_t>& bytes) {
    CNoneResidentNTFSDataRunList list;
    list.ParseMappingPairs(bytes.data(), static_cast<int>(bytes.size()));
    std::vector<Ext> out;
    uint64_t vcn = 0;
    for (size_t i = 0; i < list.GetCount(); ++i) {
        const DataRun& r = list.At(i);
        out.push_back({static_cast<uint64_t>(r.m_start), vcn, static_cast<uint64_t>(r.m_length)});
        vcn += static_cast<uint64_t>(r.m_length);
    }
    return out;
}

// The attribute check over the pairs behind a non-resident $DATA header.
bool DataAttributeValid(const std::vector<uint8_t>& pairs) {
    std::vector<uint8_t> attr(kNonResidentHeaderBytes + pairs.size(), 0);
    ByteWriter w(attr.data(), attr.size());
    w.Le32(0, kAttrData);
    w.Le32(4, static_cast<uint32_t>(attr.size()));
    w.U8(8, 1);
    w.Le16(32, static_cast<uint16_t>(kNonResidentHeaderBytes));
    std::copy(pairs.begin(), pairs.end(), attr.begin() + kNonResidentHeaderBytes);
    return IsAttributeHeaderValid(attr.data(), static_cast<uint32_t>(attr.size()));
}

constexpr uint64_t kSparse = ~0ull;
constexpr uint64_t Neg(int64_t v) { return static_cast<uint64_t>(v); }

TEST(DataRunTest, DecodeTable) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<Ext> runs;
        bool valid;
    };
    const Case cases[] = {
        {"one run", {0x21, 0x18, 0x34, 0x56, 0x00}, {{0x5634, 0, 0x18}}, true},
        {"3-byte delta 0x800000 is negative", {0x31, 0x10, 0x00, 0x00, 0x80, 0x00}, {{Neg(-8388608), 0, 0x10}}, true},
        {"3-byte delta 0x7F0000 is positive", {0x31, 0x10, 0x00, 0x00, 0x7F, 0x00}, {{8323072, 0, 0x10}}, true},
        {"sparse run keeps the running LCN",
         {0x11, 0x08, 0x64, 0x01, 0x10, 0x11, 0x04, 0xF6, 0x00},
         {{100, 0, 8}, {kSparse, 8, 16}, {90, 24, 4}},
         true},
        {"negative deltas of width 1, 2 and 4",
         {0x41, 0x01, 0x00, 0x00, 0x00, 0x10, 0x11, 0x01, 0xFF, 0x21, 0x01, 0xFE, 0xFF, 0x41, 0x01, 0xFF, 0xFF, 0xFF,
          0xFF, 0x00},
         {{0x10000000, 0, 1}, {0x0FFFFFFF, 1, 1}, {0x0FFFFFFD, 2, 1}, {0x0FFFFFFC, 3, 1}},
         true},
        {"8-byte fields decode but do not validate",
         {0x88, 1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00},
         {{kSparse, 0, 1}},  // delta -1 from 0: all ones, read the same as sparse
         false},
        {"a nibble above 8 stops decoding", {0x11, 0x02, 0x05, 0x91, 0x01, 0x01, 0x00}, {{5, 0, 2}}, false},
        {"a length nibble above 8 stops decoding", {0x19, 0x01, 0x00}, {}, false},
        {"a pair past the buffer stops decoding", {0x11, 0x02, 0x05, 0x44, 0x01, 0x02}, {{5, 0, 2}}, false},
        {"no terminator inside the buffer", {0x11, 0x02, 0x05}, {{5, 0, 2}}, false},
        {"offset size 5 is refused by validation", {0x51, 0x10, 0, 0, 0, 0, 0, 0, 0}, {{0, 0, 0x10}}, false},
        {"empty pairs", {0x00}, {}, true},
    };
    // Every user of the pair walk reads the table alike: the decoder and the
    // run-list parser give the same runs, the two checks the same answer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Decode(c.bytes), c.runs);
        EXPECT_EQ(Parse(c.bytes), c.runs);
        EXPECT_EQ(ValidateMappingPairs(c.bytes.data(), static_cast<int>(c.bytes.size())), c.valid);
        EXPECT_EQ(DataAttributeValid(c.bytes), c.valid);
    }
}

TEST(DataRunTest, SizeBoundsEveryRead) {
    const std::vector<uint8_t> bytes = {0x51, 0x10, 0, 0, 0, 0, 0, 0, 0};
    // Cut before the zero header: invalid.
    EXPECT_FALSE(ValidateMappingPairs(bytes.data(), 8));
    const std::vector<uint8_t> ok = {0x21, 0x18, 0x34, 0x56, 0x00};
    EXPECT_FALSE(ValidateMappingPairs(ok.data(), 4));
    EXPECT_FALSE(ValidateMappingPairs(ok.data(), 0));
    EXPECT_FALSE(ValidateMappingPairs(nullptr, 5));
    EXPECT_TRUE(Decode(ok, 3).empty());  // the pair's fields pass the size
    EXPECT_TRUE(Decode(ok, 0).empty());
    CDataRunList none;
    DecodeDataRuns(ok.data(), -4, none);
    DecodeDataRuns(nullptr, 5, none);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(SumMappingPairsLengths(ok.data(), 4), 0x18);
    EXPECT_EQ(SumMappingPairsLengths(ok.data(), 3), 0);
    const std::vector<uint8_t> two = {0x21, 0x18, 0x34, 0x56, 0x01, 0x20, 0x00};
    EXPECT_EQ(SumMappingPairsLengths(two.data(), 7), 0x38);
    const std::vector<uint8_t> wrap = {0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};  // 4-byte length 0xFFFFFFFF
    EXPECT_EQ(SumMappingPairsLengths(wrap.data(), 6), -1);                   // signed 32-bit sum, widened
}

TEST(DataRunTest, AppendDecodedAddsTheFirstVcnAndRefusesInvalidPairs) {
    CDataRunList list;
    const std::vector<uint8_t> a = {0x11, 0x04, 0x10, 0x00};
    AppendDecodedDataRuns(list, a.data(), 4, 0);
    const std::vector<uint8_t> b = {0x11, 0x02, 0x30, 0x01, 0x03, 0x00};
    AppendDecodedDataRuns(list, b.data(), 6, 4);
    const std::vector<uint8_t> bad = {0x51, 0x02, 0, 0, 0, 0, 0, 0x00};
    AppendDecodedDataRuns(list, bad.data(), 8, 9);
    std::vector<Ext> got;
    for (const CDataRun* r : list) got.push_back({r->m_lcn, r->m_vcn, r->m_length});
    const std::vector<Ext> want = {{0x10, 0, 4}, {0x30, 4, 2}, {kSparse, 6, 3}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(SumDataRunLengths(list), 9u);
    DeleteDataRunList(list);
}

TEST(DataRunTest, Lookups) {
    CDataRunList list;
    list.push_back(new CDataRun{100, 0, 8});
    list.push_back(new CDataRun{kSparse, 8, 16});
    list.push_back(new CDataRun{90, 24, 4});
    list.push_back(new CDataRun{0x7FFFFFFFFFFFFFF0ULL, 28, 0x7FFFFFFFFFFFFFFFULL});  // end overflows int64
    struct Case {
        uint64_t vcn, lcn;
    };
    const Case vcnToLcn[] = {
        {0, 100}, {7, 107}, {8, kSparse}, {23, kSparse}, {24, 90}, {27, 93}, {28, 0x7FFFFFFFFFFFFFF0ULL},
        {29, 0x7FFFFFFFFFFFFFF1ULL}, {kSparse, kSparse}, {Neg(-5), kSparse},
    };
    for (const Case& c : vcnToLcn) EXPECT_EQ(DataRunsVcnToLcn(list, c.vcn), c.lcn) << c.vcn;

    struct LcnCase {
        uint64_t lcn;
        bool contained;
        uint64_t vcn;
    };
    const LcnCase lcnToVcn[] = {
        {100, true, 0}, {107, true, 7}, {108, false, kSparse}, {90, true, 24}, {93, true, 27}, {94, false, kSparse},
        {kSparse, false, kSparse}, {0x7FFFFFFFFFFFFFFFULL, true, 28 + 15},
    };
    for (const LcnCase& c : lcnToVcn) {
        EXPECT_EQ(DataRunsContainLcn(list, c.lcn), c.contained) << c.lcn;
        EXPECT_EQ(DataRunsLcnToVcn(list, c.lcn), c.vcn) << c.lcn;
    }
    CDataRunList empty;
    EXPECT_EQ(DataRunsVcnToLcn(empty, 0), kSparse);
    DeleteDataRunList(list);
}

TEST(DataRunTest, LastVcnPlusLengthIsOutside) {
    CDataRunList list;
    const std::vector<uint8_t> bytes = {0x21, 0x18, 0x34, 0x56, 0x00};
    DecodeDataRuns(bytes.data(), 5, list);
    EXPECT_EQ(DataRunsVcnToLcn(list, 0x17), 0x5634u + 0x17);
    EXPECT_EQ(DataRunsVcnToLcn(list, 0x18), kSparse);
    FreeDataRunList(NewDataRunList());
    DeleteDataRunList(list);
}

TEST(DataRunTest, SortIsStableByVcn) {
    CDataRunList list;
    list.push_back(new CDataRun{1, 10, 1});
    list.push_back(new CDataRun{2, 0, 1});
    list.push_back(new CDataRun{3, 10, 1});
    list.push_back(new CDataRun{4, 5, 1});
    SortDataRunList(list);
    std::vector<uint64_t> lcns;
    for (const CDataRun* r : list) lcns.push_back(r->m_lcn);
    EXPECT_EQ(lcns, (std::vector<uint64_t>{2, 4, 1, 3}));
    DeleteDataRunList(list);
}

TEST(DataRunTest, RunFitsVolume) {
    struct Case {
        CDataRun run;
        uint64_t clusters;
        bool fits;
    };
    const Case cases[] = {
        {{0, 0, 100}, 100, true},  {{1, 0, 100}, 100, false},      {{kSparse, 0, 9}, 5, true},
        {{99, 0, 1}, 100, true},   {{Neg(-2), 0, 4}, 100, false},  {{50, 0, ~0ull}, 100, false},
    };
    for (const Case& c : cases) EXPECT_EQ(DataRunFitsVolume(c.run, c.clusters), c.fits) << c.run.m_lcn;
}

TEST(DataRunTest, SavedListIsCountThenLcnLengthVcn) {
    CDataRunList list;
    list.push_back(new CDataRun{0x1122, 0, 0x10});
    list.push_back(new CDataRun{kSparse, 0x10, 0x20});
    CMemoryRSData store;
    store.OpenSection(&RS_SECTION_CONTROLLERS);
    SaveDataRunList(list, &store);
    const std::vector<uint8_t> bytes = store.SectionBytes(RS_SECTION_CONTROLLERS);
    ASSERT_EQ(bytes.size(), 56u);
    const std::vector<uint8_t> expected = {
        2,    0,    0, 0, 0, 0, 0, 0,                                    // count
        0x22, 0x11, 0, 0, 0, 0, 0, 0,    0x10, 0, 0, 0, 0, 0, 0, 0,      // LCN, length
        0,    0,    0, 0, 0, 0, 0, 0,                                    // VCN
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x20, 0, 0, 0, 0, 0, 0, 0,
        0x10, 0,    0, 0, 0, 0, 0, 0,
    };
    EXPECT_EQ(bytes, expected);

    store.StartReading();
    store.OpenSection(&RS_SECTION_CONTROLLERS);
    CDataRunList back;
    LoadDataRunList(back, &store);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back.front()->m_lcn, 0x1122u);
    EXPECT_EQ(back.back()->m_vcn, 0x10u);
    EXPECT_TRUE(back.back()->IsSparse());
    DeleteDataRunList(back);
    DeleteDataRunList(list);
}

TEST(DataRunTest, LoadEdgeCases) {
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
        size_t runs;
        bool throws;
    };
    std::vector<uint8_t> oneAndCut = {2, 0, 0, 0, 0, 0, 0, 0};
    oneAndCut.resize(8 + 24 + 10, 0x01);
    const Case cases[] = {
        {"count 0", {0, 0, 0, 0, 0, 0, 0, 0}, 0, false},
        {"count with its top bit set", {1, 0, 0, 0, 0, 0, 0, 0x80}, 0, false},
        {"second run cut short keeps the first", oneAndCut, 1, true},
        {"huge count without runs", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryRSData store(RS_MODE_READ);
        store.AddSection(RS_SECTION_CONTROLLERS, c.payload);
        store.OpenSection(&RS_SECTION_CONTROLLERS);
        CDataRunList list;
        bool threw = false;
        try {
            LoadDataRunList(list, &store);
        } catch (const CRSException& e) {
            threw = true;
            EXPECT_EQ(e.GetCode(), RS_ERR_SHORT_READ);
        }
        EXPECT_EQ(threw, c.throws);
        EXPECT_EQ(list.size(), c.runs);
        DeleteDataRunList(list);
    }
}

}  // namespace
