#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "device/database.h"
#include "filesystem/fatchains.h"
#include "filesystem/fattable.h"
#include "support/memorydevice.h"
#include "support/sparsedevice.h"
#include "support/testfiles.h"
#include "tools/api/byteview.h"

namespace {

class FatTableTest : public ::testing::Test {
protected:
    void SetUp() override { CDataBase::GetInstance()->m_bytesPerSector = 512; }
};

// A device whose first `sectors` sectors hold `table` (zero-padded).
CMemoryDevice TableDevice(const std::vector<uint8_t>& table, uint32_t sectors, uint32_t bps = 512) {
    CMemoryDevice device(sectors + 8, bps);
    std::memcpy(device.Bytes().data(), table.data(), std::min<size_t>(table.size(), device.Bytes().size()));
    return device;
}

std::vector<uint8_t> Fat16Bytes(const std::vector<uint16_t>& entries) {
    std::vector<uint8_t> b(entries.size() * 2);
    for (size_t i = 0; i < entries.size(); ++i) {
        b[2 * i] = static_cast<uint8_t>(entries[i]);
        b[2 * i + 1] = static_cast<uint8_t>(entries[i] >> 8);
    }
    return b;
}

std::vector<uint8_t> Fat32Bytes(const std::vector<uint32_t>& entries) {
    std::vector<uint8_t> b(entries.size() * 4);
    for (size_t i = 0; i < entries.size(); ++i)
        for (int k = 0; k < 4; ++k) b[4 * i + k] = static_cast<uint8_t>(entries[i] >> (8 * k));
    return b;
}

// The rule as first written: a walk from every cluster not yet reached, a
// predecessor per cluster, and "k >= n - 2" as the loop test. Quadratic on
// long chains; kept here only to compare verdicts with.
bool LiteralChainRule(const std::vector<uint32_t>& e, uint32_t top) {
    const uint32_t n = static_cast<uint32_t>(e.size());
    for (uint32_t i = 2; i < n; ++i)
        if ((e[i] >= n && e[i] <= top) || e[i] == 1 || e[i] == i) return false;
    std::vector<uint32_t> p(n, 0);
    for (uint32_t j = 2; j < n; ++j) {
        if (p[j] != 0) continue;
        uint32_t cur = j;
        uint32_t k = 0;
        while (k < n) {
            const uint32_t d = e[cur];
            if (d < 2 || d > top) break;
            if (p[d] == 0) p[d] = cur;
            else if (p[d] != cur) return false;
            ++k;
            cur = d;
        }
        if (n >= 2 && k >= n - 2) return false;
    }
    return true;
}

TEST_F(FatTableTest, Fat12EntriesAtBothParitiesAndTheirNormalisedForms) {
    // F0 FF FF 03 40 00: entry 0 = 0xFF0, 1 = 0xFFF, 2 = 0x003, 3 = 0x004.
    std::vector<uint8_t> t = {0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00};
    // Entries 4..7: 0xFF7 (bad), 0xFF8, 0xFFE, 0xFFF.
    t.insert(t.end(), {0xF7, 0x8F, 0xFF, 0xFE, 0xFF, 0xFF});
    CMemoryDevice device = TableDevice(t, 1);
    CFAT12Table table(&device, 0, 1);
    ASSERT_EQ(table.Validate(), 1);
    const struct { uint32_t cluster, expected; } cases[] = {
        {0, 0xFF0}, {1, 0xFFFFFFFF}, {2, 0x003}, {3, 0x004},
        {4, 0xFF7}, {5, 0x0FFFFFF8}, {6, 0x0FFFFFF8}, {7, 0xFFFFFFFF},
        {340, 0},  // last whole pair of a 512-byte table: 341 entries, zeros
        {341, 0}, {342, 0}, {0xFFFFFFFF, 0},  // outside the buffer
    };
    for (const auto& c : cases) EXPECT_EQ(table.GetEntry(c.cluster), c.expected) << c.cluster;
}

TEST_F(FatTableTest, Fat16AndFat32NormalisedAnswers) {
    CMemoryDevice d16 = TableDevice(Fat16Bytes({0xFFF8, 0xFFFF, 0xFFFF, 0xFFF8, 0xFFFE, 0xFFF7, 5, 0}), 12);
    CFAT16Table t16(&d16, 0, 12);
    EXPECT_EQ(t16.GetEntry(2), 0xFFFFFFFFu);
    EXPECT_EQ(t16.GetEntry(3), 0x0FFFFFF8u);
    EXPECT_EQ(t16.GetEntry(4), 0x0FFFFFF8u);
    EXPECT_EQ(t16.GetEntry(5), 0xFFF7u);
    EXPECT_EQ(t16.GetEntry(6), 5u);
    EXPECT_EQ(t16.GetEntry(12 * 256), 0u);  // first cluster past the table

    // FAT32 values come back whole: no masking to 28 bits.
    CMemoryDevice d32 = TableDevice(Fat32Bytes({0x0FFFFFF8, 0xFFFFFFFF, 0xFFFFFFFF, 0x0FFFFFFF, 0x10000005, 7}), 256);
    CFAT32Table t32(&d32, 0, 256);
    EXPECT_EQ(t32.GetEntry(2), 0xFFFFFFFFu);
    EXPECT_EQ(t32.GetEntry(3), 0x0FFFFFFFu);
    EXPECT_EQ(t32.GetEntry(4), 0x10000005u);
    EXPECT_EQ(t32.GetEntry(5), 7u);
    EXPECT_EQ(t32.GetEntry(256 * 128), 0u);
}

struct SizeCase {
    int fatType;
    uint32_t sectors;
    uint32_t clusters;     // 0: not known
    uint32_t entries;      // entries read; 0: no buffer
    const char* refusal;   // how the refusal begins, naming the field
    uint32_t bps = 512;
};

class FatTableSizeTest : public FatTableTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(FatTableSizeTest, ATableIsReadWhenItCoversTheClustersAndIsNoLongerThanItsWidthAllows) {
    const SizeCase c = GetParam();
    CDataBase::GetInstance()->m_bytesPerSector = c.bps;
    // Sparse: a refused table of a gigabyte takes no memory.
    CSparseDevice device(uint64_t{c.sectors} + 8, c.bps);
    std::unique_ptr<IRealFATTable> t = ReadFATTable(&device, c.fatType, 0, c.sectors, c.clusters);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->HasBuffer(), c.entries != 0);
    EXPECT_EQ(t->GetEntryCount(), c.entries);
    EXPECT_EQ(t->GetRefusal().rfind(c.refusal, 0), 0u) << t->GetRefusal();
    if (!c.entries) {
        EXPECT_EQ(t->Validate(), 0);
        EXPECT_EQ(t->GetEntry(2), 0u);
        EXPECT_EQ(device.m_reads, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, FatTableSizeTest,
    ::testing::Values(
        SizeCase{1, 0, 0, 0, "sectors per FAT is 0"},
        // Clusters not known: the table's own length, within the width's range.
        SizeCase{1, 1, 0, 341, ""}, SizeCase{1, 12, 0, 4096, ""},
        SizeCase{1, 13, 0, 4096, ""},  // a FAT12 table holds 4096 entries at most: 12 sectors are read
        SizeCase{2, 11, 0, 2816, ""}, SizeCase{2, 257, 0, 65536, ""},
        SizeCase{3, 255, 0, 32640, ""}, SizeCase{3, 128000, 0, 16384000, ""},
        SizeCase{3, 128001, 0, 16384128, ""},  // past what was once the most read
        SizeCase{3, 2097281, 0, 0, "sectors per FAT 2097281: longer than any FAT32 table"},
        // Padding to whole clusters: one largest cluster past the width's range.
        SizeCase{1, 140, 0, 4096, ""},
        SizeCase{1, 141, 0, 0, "sectors per FAT 141: longer than any FAT12 table"},
        SizeCase{2, 384, 0, 65536, ""},
        SizeCase{2, 385, 0, 0, "sectors per FAT 385: longer than any FAT16 table"},
        // Clusters known: the sectors their entries need are read.
        SizeCase{1, 16, 3991, 4096, ""},  // mkfs.fat pads this FAT12 table to 16 sectors
        SizeCase{1, 64, 4058, 4096, ""},
        SizeCase{1, 11, 3991, 0, "sectors per FAT 11: too few for the 3993 entries of 3991 clusters"},
        SizeCase{1, 16, 4095, 0, "clusters 4095: more than a FAT12 table can address"},
        SizeCase{2, 11, 2800, 2816, ""},  // fewer clusters than FAT16 is meant for, and a table to match
        SizeCase{2, 32, 8167, 8192, ""}, SizeCase{2, 248, 63471, 63488, ""},
        SizeCase{2, 31, 8167, 0, "sectors per FAT 31: too few"},
        SizeCase{2, 256, 65535, 0, "clusters 65535: more than a FAT16 table can address"},
        SizeCase{3, 523, 66922, 66944, ""},
        SizeCase{3, 20000, 70000, 70016, ""},  // a long table: only what the clusters need is read
        SizeCase{3, 522, 66922, 0, "sectors per FAT 522: too few"},
        SizeCase{3, 128500, 16384000, 16384128, ""},
        // FAT32 cluster numbers end at 0x0FFFFFF6, below the bad mark.
        SizeCase{3, 2097152, 0x0FFFFFF6, 0, "clusters 268435446: more than a FAT32 table can address"},
        // On 4096-byte sectors the same bounds in bytes.
        SizeCase{1, 1, 0, 2730, "", 4096}, SizeCase{1, 3, 0, 4096, "", 4096},
        SizeCase{1, 130, 0, 4096, "", 4096},
        SizeCase{1, 131, 0, 0, "sectors per FAT 131: longer than any FAT12 table", 4096},
        SizeCase{2, 3, 5000, 6144, "", 4096},
        SizeCase{3, 16000, 0, 16384000, "", 4096},
        SizeCase{3, 16001, 0, 16385024, "", 4096}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(FatTableTest, NoBufferForATableBeyondTheDeviceOrAnUnsupportedSectorSize) {
    CMemoryDevice small(100, 512);
    CFAT32Table pastEnd(&small, 0, 256);  // 256 sectors on a 100-sector device
    EXPECT_FALSE(pastEnd.HasBuffer());
    EXPECT_EQ(pastEnd.GetRefusal(), "FAT at sector 0: its 256 sectors run past the device end at 100");
    CFAT16Table straddling(&small, 90, 12);
    EXPECT_FALSE(straddling.HasBuffer());
    // Only the sectors the clusters need must lie on the device: a padded
    // table cut by the device end is still read.
    CFAT12Table paddedTail(&small, 90, 16, 600);
    EXPECT_TRUE(paddedTail.HasBuffer());
    EXPECT_TRUE(paddedTail.IsLoaded());
    CFAT12Table neededPart(&small, 99, 16, 600);
    EXPECT_FALSE(neededPart.HasBuffer());
    CFAT16Table hugeStart(&small, ~0ull - 4, 12);
    EXPECT_FALSE(hugeStart.HasBuffer());
    CFAT16Table noDevice(nullptr, 0, 12);
    EXPECT_FALSE(noDevice.HasBuffer());
    EXPECT_EQ(noDevice.Validate(), 0);

    CDataBase::GetInstance()->m_bytesPerSector = 0;
    CFAT16Table unknownSectorSize(&small, 0, 12);
    EXPECT_FALSE(unknownSectorSize.HasBuffer());
    EXPECT_EQ(unknownSectorSize.GetRefusal(), "sector size 0 is not supported");
}

TEST_F(FatTableTest, FourKibSectorsHoldEightTimesTheEntries) {
    CDataBase::GetInstance()->m_bytesPerSector = 4096;
    std::vector<uint32_t> e(256 * 1024, 0);
    e[0] = 0x0FFFFFF8;
    e[1] = 0x0FFFFFFF;
    e[200000] = 200001;
    e[200001] = 0x0FFFFFFF;
    CMemoryDevice device = TableDevice(Fat32Bytes(e), 256, 4096);
    CFAT32Table t(&device, 0, 256);
    EXPECT_EQ(t.GetEntryCount(), 256u * 1024);
    EXPECT_EQ(t.GetEntry(200000), 200001u);
    EXPECT_EQ(t.Validate(), 1);
}

struct FirstEntriesCase {
    int fatType;
    std::vector<uint8_t> start;
    int valid;
};

class FatTableStartTest : public FatTableTest, public ::testing::WithParamInterface<FirstEntriesCase> {};

TEST_P(FatTableStartTest, FirstEntriesDecideWhetherACopyCanBeValid) {
    const FirstEntriesCase c = GetParam();
    const uint32_t sectors = c.fatType == 1 ? 1 : c.fatType == 2 ? 12 : 256;
    CMemoryDevice device = TableDevice(c.start, sectors);
    EXPECT_EQ(CreateFATTable(&device, c.fatType, 0, sectors) != nullptr, c.valid == 1);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, FatTableStartTest,
    ::testing::Values(FirstEntriesCase{1, {0xF0, 0xFF, 0xFF}, 1},             // FAT12 accepts F0 FF FF
                      FirstEntriesCase{2, {0xF0, 0xFF, 0xFF, 0xFF}, 0},       // FAT16 needs F8 FF FF FF exactly
                      FirstEntriesCase{2, {0xF8, 0xFF, 0xFF, 0xFF}, 1},
                      FirstEntriesCase{1, {0xF8, 0x0F, 0xFF}, 0},
                      FirstEntriesCase{3, {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}, 1},
                      FirstEntriesCase{3, {0xF8, 0xFF, 0xFF, 0xFF, 0xF8, 0xFF, 0xFF, 0x0F}, 1},
                      FirstEntriesCase{3, {0xF8, 0xFF, 0xFF, 0x0F, 0xF7, 0xFF, 0xFF, 0x0F}, 0},
                      FirstEntriesCase{3, {0xF0, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}, 0},
                      FirstEntriesCase{4, {0xF8, 0xFF, 0xFF, 0xFF}, 0}));      // no such FAT type

struct ChainCase {
    const char* what;
    std::vector<uint32_t> entries;  // from cluster 2 on; 0xFFFF / 0x0FFFFFFF end a chain
    bool valid;
};

class FatChainRuleTest : public FatTableTest, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(FatChainRuleTest, Fat16AndFat32GiveTheRulesVerdict) {
    const ChainCase c = GetParam();
    std::vector<uint16_t> e16 = {0xFFF8, 0xFFFF};
    std::vector<uint32_t> e32 = {0x0FFFFFF8, 0x0FFFFFFF};
    for (uint32_t v : c.entries) {
        // Marks from 0x0FFFFFF7 up become their FAT16 forms 0xFFF7 to 0xFFFF.
        e16.push_back(static_cast<uint16_t>(v >= 0x0FFFFFF7 ? v & 0xFFFF : v));
        e32.push_back(v);
    }
    CMemoryDevice d16 = TableDevice(Fat16Bytes(e16), 12);
    CMemoryDevice d32 = TableDevice(Fat32Bytes(e32), 256);
    EXPECT_EQ(CFAT16Table(&d16, 0, 12).Validate(), c.valid ? 1 : 0) << c.what;
    EXPECT_EQ(CFAT32Table(&d32, 0, 256).Validate(), c.valid ? 1 : 0) << c.what;
}

constexpr uint32_t kEnd = 0x0FFFFFFF;

INSTANTIATE_TEST_SUITE_P(
    Chains, FatChainRuleTest,
    ::testing::Values(
        ChainCase{"empty table", {}, true},
        ChainCase{"chain 2-3-4", {3, 4, kEnd}, true},
        // clusters:        2  3     4  5  6  7
        ChainCase{"5->7 and 6->7: cross-link", {0, 0, 0, 7, 7, kEnd}, false},
        ChainCase{"3->4->3: loop", {0, 4, 3}, false},
        ChainCase{"7->3->4->end met as 3 first, then 7", {0, 4, kEnd, 0, 0, 3}, true},
        ChainCase{"self-pointer", {0, 3}, false},
        ChainCase{"pointer to cluster 1", {1}, false},
        ChainCase{"pointer past the table", {200000}, false},
        ChainCase{"bad-cluster mark", {0x0FFFFFF7}, true},
        ChainCase{"loop of three beside a good chain", {3, kEnd, 5, 6, 4}, false},
        ChainCase{"tail entering a loop", {3, 4, 5, 3}, false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(FatTableTest, Fat32MarksWithTopBitsSetEndAChain) {
    // 0xF0000003 is above the top of FAT32 cluster numbers: an end, not a pointer to 3.
    CMemoryDevice device = TableDevice(Fat32Bytes({0x0FFFFFF8, 0x0FFFFFFF, 0xF0000003, 0xF0000003}), 256);
    EXPECT_EQ(CFAT32Table(&device, 0, 256).Validate(), 1);
}

// Random small tables: sometimes clean chains, sometimes with cross-links,
// loops and wild pointers spliced in. The linear check must give the rule's
// verdict every time.
TEST(FatChainRule, LinearCheckAgreesWithTheLiteralRuleOnRandomTables) {
    std::mt19937 rng(20240301);
    int valid = 0, invalid = 0;
    for (int round = 0; round < 20000; ++round) {
        const uint32_t n = 3 + rng() % 40;
        const uint32_t top = 0x0FFFFFF6;
        std::vector<uint32_t> e(n, 0);
        e[0] = 0x0FFFFFF8;
        e[1] = 0x0FFFFFFF;
        // Lay out chains over a shuffled order of clusters.
        std::vector<uint32_t> order;
        for (uint32_t c = 2; c < n; ++c)
            if (rng() % 4) order.push_back(c);
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t i = 0; i < order.size(); ++i) {
            const bool endHere = i + 1 == order.size() || rng() % 5 == 0;
            e[order[i]] = endHere ? 0x0FFFFFF8 + rng() % 8 : order[i + 1];
        }
        const int damage = rng() % 3 == 0 ? 0 : 1 + rng() % 2;
        for (int k = 0; k < damage; ++k) {
            const uint32_t at = 2 + rng() % (n - 2);
            switch (rng() % 4) {
                case 0: e[at] = 2 + rng() % (n - 2); break;       // anywhere inside: loop or cross-link
                case 1: e[at] = rng() % 3 == 0 ? 1 : at; break;   // cluster 1 or itself
                case 2: e[at] = n + rng() % 4; break;             // just past the table
                default: e[at] = rng() % 2 ? 0 : 0xF0000000u | rng(); break;
            }
        }
        const bool literal = LiteralChainRule(e, top);
        const bool linear = AreFatChainsSound(n, top, [&e](uint32_t i) { return e[i]; });
        ASSERT_EQ(linear, literal) << "round " << round;
        (literal ? valid : invalid)++;
    }
    // Both verdicts must be common, or the comparison proves little.
    EXPECT_GT(valid, 2000);
    EXPECT_GT(invalid, 2000);
}

TEST_F(FatTableTest, ALongChainMetInTheMiddleIsCheckedInLinearSteps) {
    // One chain over every cluster, listed so that each cluster points back to
    // a smaller one: the first walk starts mid-chain. Counting the entry reads
    // shows the work stays linear.
    const uint32_t n = 200000;
    std::vector<uint32_t> e(n);
    e[0] = 0x0FFFFFF8;
    e[1] = 0x0FFFFFFF;
    for (uint32_t c = 2; c + 1 < n; ++c) e[c] = c + 1;
    e[n - 1] = 0x0FFFFFFF;
    std::swap(e[2], e[n / 2]);  // splice: 2 -> n/2+1 ..., n/2-1 -> n/2 -> 3 ...
    uint64_t reads = 0;
    const bool literal = LiteralChainRule(e, 0x0FFFFFF6);
    EXPECT_EQ(AreFatChainsSound(n, 0x0FFFFFF6, [&](uint32_t i) { ++reads; return e[i]; }), literal);
    EXPECT_LE(reads, 4ull * n);
}

TEST_F(FatTableTest, CreateFatTablesPicksCopiesByTheFlags) {
    // Copy 1 at sector 0 (invalid: zeros), copy 2 at sector 12 (valid).
    std::vector<uint8_t> bytes(24 * 512, 0);
    const auto good = Fat16Bytes({0xFFF8, 0xFFFF, 3, 0xFFFF});
    std::memcpy(bytes.data() + 12 * 512, good.data(), good.size());
    CMemoryDevice device(bytes, 512);

    auto none = CreateFATTables(&device, 0, 2, 12, 0, false, false);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->GetEntry(2), 0u);
    EXPECT_EQ(none->GetEntryCount(), 0u);
    EXPECT_FALSE(none->CopiesDiffer());

    auto secondOnly = CreateFATTables(&device, 0, 2, 12, 0, true, true);
    ASSERT_NE(secondOnly, nullptr);
    EXPECT_EQ(secondOnly->GetCopy1(), nullptr);
    ASSERT_NE(secondOnly->GetCopy2(), nullptr);
    EXPECT_EQ(secondOnly->GetEntry(2), 3u);
    EXPECT_TRUE(secondOnly->CopiesDiffer());

    auto copy2NotAllowed = CreateFATTables(&device, 0, 2, 12, 0, true, false);
    EXPECT_EQ(copy2NotAllowed->GetEntry(2), 0u);
    EXPECT_EQ(copy2NotAllowed->GetReadCopy(1), nullptr);

    // Copy 1 valid: it answers, also where copy 2 says otherwise; copy 2 is
    // read all the same, as a second opinion on chains.
    std::memcpy(device.Bytes().data(), good.data(), good.size());
    ByteWriter(device.Bytes().data() + 12 * 512, 512).Le16(4, 5);
    auto first = CreateFATTables(&device, 0, 2, 12, 0, true, true);
    EXPECT_NE(first->GetCopy1(), nullptr);
    EXPECT_EQ(first->GetCopy2(), nullptr);
    EXPECT_NE(first->GetReadCopy(1), nullptr);
    EXPECT_EQ(first->GetEntry(2), 3u);
    EXPECT_TRUE(first->CopiesDiffer());

    // A trial build asks no second opinion: beside a valid copy 1, copy 2
    // is not read.
    const uint64_t readsBefore = device.m_reads;
    auto trial = CreateFATTables(&device, 0, 2, 12, 0, true, true, false);
    EXPECT_NE(trial->GetCopy1(), nullptr);
    EXPECT_EQ(trial->GetReadCopy(1), nullptr);
    EXPECT_EQ(device.m_reads, readsBefore + 1);

    // Two copies alike: the second adds nothing and is not kept.
    ByteWriter(device.Bytes().data() + 12 * 512, 512).Le16(4, 3);
    auto alike = CreateFATTables(&device, 0, 2, 12, 0, true, true);
    EXPECT_EQ(alike->GetReadCopy(1), nullptr);
    EXPECT_FALSE(alike->CopiesDiffer());

    // A copy 2 that cannot be read is no opinion.
    for (uint64_t s = 12; s < 24; ++s) device.FailSector(s);
    auto unreadable = CreateFATTables(&device, 0, 2, 12, 0, true, true);
    EXPECT_NE(unreadable->GetCopy1(), nullptr);
    EXPECT_EQ(unreadable->GetReadCopy(1), nullptr);

    EXPECT_EQ(CreateFATTables(&device, 0, 7, 12, 0, true, true)->GetEntry(2), 0u);
}

// A cluster is in use for a deleted file's layout when either copy read
// holds it, whichever copy answers for the volume's chains.
TEST_F(FatTableTest, AClusterInUseInEitherCopyIsInUse) {
    std::vector<uint8_t> bytes(24 * 512, 0);
    // Copy 1: cluster 2 a one-cluster file; copy 2: cluster 3 one.
    const auto copy1 = Fat16Bytes({0xFFF8, 0xFFFF, 0xFFFF, 0, 0, 0});
    const auto copy2 = Fat16Bytes({0xFFF8, 0xFFFF, 0, 0xFFFF, 0, 0});
    std::memcpy(bytes.data(), copy1.data(), copy1.size());
    std::memcpy(bytes.data() + 12 * 512, copy2.data(), copy2.size());
    CMemoryDevice device(bytes, 512);
    auto pair = CreateFATTables(&device, 0, 2, 12, 0, true, true);
    ASSERT_TRUE(pair->CopiesDiffer());
    EXPECT_TRUE(pair->IsClusterInUse(2));
    EXPECT_TRUE(pair->IsClusterInUse(3));  // copy 2 alone
    EXPECT_EQ(pair->GetEntry(3), 0u);      // copy 1 answers for chains
    EXPECT_FALSE(pair->IsClusterInUse(4));
    // Free runs are those free in both: 4 on (the table's 3,072 entries).
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    pair->ForEachFreeRun(3072, [&runs](uint32_t first, uint32_t end) { runs.emplace_back(first, end); });
    EXPECT_EQ(runs, (std::vector<std::pair<uint32_t, uint32_t>>{{4, 3072}}));
    EXPECT_EQ(pair->CountFreeRuns(3072), 1u);
    auto firstOnly = CreateFATTables(&device, 0, 2, 12, 0, true, false);
    EXPECT_FALSE(firstOnly->IsClusterInUse(3));
    runs.clear();
    firstOnly->ForEachFreeRun(3072, [&runs](uint32_t first, uint32_t end) { runs.emplace_back(first, end); });
    EXPECT_EQ(runs, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 3072}}));
}

// A table of 5,000,000 entries (20 MB, read and compared in pieces): a copy
// 2 alike to copy 1 is not kept; one that differs only in its last entry is.
TEST_F(FatTableTest, ALargeCopy2IsComparedPieceByPiece) {
    constexpr uint32_t kClusters = 5'000'000;
    constexpr uint32_t kSectors = (kClusters + 2) * 4 / 512 + 1;
    CSparseDevice device(2ull * kSectors + 8, 512);
    const auto start = Fat32Bytes({0x0FFFFFF8, 0x0FFFFFFF, 0x0FFFFFFF});
    device.Put(0, start);
    device.Put(uint64_t{kSectors} * 512, start);
    auto alike = CreateFATTables(&device, 0, 3, kSectors, kClusters, true, true);
    ASSERT_NE(alike->GetCopy1(), nullptr);
    EXPECT_EQ(alike->GetReadCopy(1), nullptr);
    EXPECT_FALSE(alike->CopiesDiffer());
    EXPECT_EQ(alike->GetEntryCount(), kSectors * 128u);

    device.Put(uint64_t{kSectors} * 512 + (kClusters + 1ull) * 4, Fat32Bytes({0x0FFFFFFF}));
    auto differ = CreateFATTables(&device, 0, 3, kSectors, kClusters, true, true);
    ASSERT_NE(differ->GetReadCopy(1), nullptr);
    EXPECT_TRUE(differ->CopiesDiffer());
    EXPECT_EQ(differ->GetReadCopy(1)->GetEntry(kClusters + 1), 0x0FFFFFFFu);
    EXPECT_EQ(differ->GetEntry(kClusters + 1), 0u);
}

TEST_F(FatTableTest, AFailedReadLeavesTheCopyInvalid) {
    CMemoryDevice device = TableDevice(Fat16Bytes({0xFFF8, 0xFFFF}), 12);
    device.FailSector(5);
    EXPECT_EQ(CreateFATTable(&device, 2, 0, 12), nullptr);
}

// Both copies fail validation (a cross-link elsewhere in each): the pair
// answers 0 as without a table, and the verdict stays, but a file's own
// chain is still found where it is sound.
TEST_F(FatTableTest, ChainsOfCopiesThatFailValidation) {
    // 2 -> 3 -> 5 -> end, 4 -> end; 6 and 7 both point at 8 (cross-link);
    // 9 -> 10 -> 9 (loop); 11 -> 12 -> a bad mark.
    std::vector<uint16_t> entries(256, 0);
    const std::pair<uint32_t, uint16_t> links[] = {{0, 0xFFF8}, {1, 0xFFFF}, {2, 3}, {3, 5}, {4, 0xFFFF}, {5, 0xFFF8},
                                                   {6, 8}, {7, 8}, {8, 0xFFFF}, {9, 10}, {10, 9}, {11, 12}, {12, 0xFFF7}};
    for (const auto& [c, v] : links) entries[c] = v;
    std::vector<uint8_t> bytes(24 * 512, 0);
    const auto table = Fat16Bytes(entries);
    std::memcpy(bytes.data(), table.data(), table.size());
    std::memcpy(bytes.data() + 12 * 512, table.data(), table.size());
    CMemoryDevice device(bytes, 512);
    auto pair = CreateFATTables(&device, 0, 2, 12, 0, true, true);
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->GetCopy1(), nullptr);
    EXPECT_EQ(pair->GetCopy2(), nullptr);
    EXPECT_EQ(pair->GetEntry(2), 0u);
    EXPECT_EQ(pair->GetEntryCount(), 0u);
    // The copies hold the same bytes: the second is not kept.
    EXPECT_EQ(pair->GetUnverifiedCopyCount(), 1u);
    const struct {
        const char* what;
        uint32_t first;
        uint64_t clusters;
        std::vector<uint32_t> chain;  // empty: not sound
    } cases[] = {
        {"sound, fragmented", 2, 3, {2, 3, 5}},
        {"sound, one cluster", 4, 1, {4}},
        {"longer than the file", 2, 2, {}},
        {"shorter than the file", 2, 4, {}},
        {"one side of a cross-link", 6, 2, {6, 8}},  // its own chain alone is sound
        {"a loop", 9, 4, {}},
        {"a bad mark", 11, 3, {}},
        {"a free entry on the way", 13, 2, {}},
        {"first cluster outside the table", 300, 1, {}},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> chain;
        EXPECT_EQ(pair->FindSoundChain(c.first, c.clusters, &chain), !c.chain.empty()) << c.what;
        if (!c.chain.empty()) {
            EXPECT_EQ(chain, c.chain) << c.what;
        }
    }
    // With a valid copy, chains are the table's own business.
    CMemoryDevice sound = TableDevice(Fat16Bytes({0xFFF8, 0xFFFF, 3, 0xFFFF}), 12);
    auto withValid = CreateFATTables(&sound, 0, 2, 12, 0, true, true);
    ASSERT_NE(withValid->GetCopy1(), nullptr);
    EXPECT_EQ(withValid->GetUnverifiedCopyCount(), 0u);
    std::vector<uint32_t> chain;
    EXPECT_FALSE(withValid->FindSoundChain(2, 2, &chain));
}

// One copy's word on each file's chain: its own and whole, or not.
TEST_F(FatTableTest, ClaimChainsJudgesEveryFileAgainstTheOthers) {
    std::vector<uint16_t> e(256, 0);
    e[0] = 0xFFF8;
    e[1] = 0xFFFF;
    const std::pair<uint32_t, uint16_t> links[] = {
        {2, 3}, {3, 4}, {4, 0xFFFF},     // 2-3-4
        {5, 0xFFF8},                     // 5
        {6, 7}, {7, 0xFFFF},             // 6-7
        {8, 9}, {9, 10}, {10, 0xFFFF},   // 8-9-10
        {11, 12}, {12, 11},              // a loop
        {13, 14}, {14, 0xFFFF},          // 13-14, and a file that starts at 14
        {15, 16},                        // 16 is free
        {17, 0xFFF7},                    // a bad mark
        {18, 20}, {19, 20}, {20, 0xFFFF} // two chains that join
    };
    for (const auto& [c, v] : links) e[c] = v;
    CMemoryDevice device = TableDevice(Fat16Bytes(e), 12);
    CFAT16Table table(&device, 0, 12);
    ASSERT_TRUE(table.HasBuffer());
    const struct {
        const char* what;
        FATFileChain file;
        bool sound;
        uint64_t claimed;
    } cases[] = {
        {"three clusters, then the end", {2, 3}, true, 3},
        {"one cluster", {5, 1}, true, 1},
        {"chain shorter than the file", {6, 3}, false, 2},
        {"chain longer than the file", {8, 2}, false, 3},
        {"a loop", {11, 2}, false, 2},
        {"holds another file's first cluster", {13, 2}, false, 2},
        {"starts inside another file's chain", {14, 1}, false, 0},
        {"a free entry on the way", {15, 3}, false, 2},
        {"a bad mark for an end", {17, 1}, false, 1},
        {"first cluster outside the table", {5000, 1}, false, 0},
        {"joins the next file's chain", {18, 2}, false, 2},
        {"joined by the previous file's chain", {19, 2}, false, 1},
    };
    std::vector<FATFileChain> files;
    for (const auto& c : cases) files.push_back(c.file);
    const std::vector<FATChainClaim> claims = table.ClaimChains(files);
    ASSERT_EQ(claims.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(claims[i].sound, cases[i].sound) << cases[i].what;
        EXPECT_EQ(claims[i].claimed, cases[i].claimed) << cases[i].what;
    }
    // The verdicts do not hang on the order of the files.
    std::vector<FATFileChain> reversed(files.rbegin(), files.rend());
    const std::vector<FATChainClaim> back = table.ClaimChains(reversed);
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(back[files.size() - 1 - i].sound, cases[i].sound) << cases[i].what;
}

// Two FAT16 copies that differ: a live file whose chain one copy alone holds
// sound is laid out from it; where both or neither hold it sound and the
// chains differ, the file is a guess.
TEST_F(FatTableTest, JudgeLiveChainsTakesTheCopyWhoseChainIsTheFilesOwn) {
    // The files: A 2-3-4, B 5-6, C 7 (from the right table); a change in
    // one copy at a time.
    const std::vector<FATFileChain> files = {{2, 3}, {5, 2}, {7, 1}};
    const std::vector<std::pair<uint32_t, uint16_t>> right = {{2, 3}, {3, 4}, {4, 0xFFFF}, {5, 6}, {6, 0xFFFF},
                                                                {7, 0xFFFF}};
    using Edit = std::vector<std::pair<uint32_t, uint16_t>>;
    const struct {
        const char* what;
        Edit copy1, copy2;  // entries changed from the right table
        std::vector<FAT_CHAIN_VERDICT> verdicts;
        std::vector<uint32_t> chainOfA;  // when A is taken
    } cases[] = {
        {"copies alike but for an unused entry", {{100, 7}}, {}, {FAT_CHAIN_KEEP, FAT_CHAIN_KEEP, FAT_CHAIN_KEEP}, {}},
        // A runs on through B's first cluster in copy 1 (A 2-3-5, B then 5-6: too long for A, B shared).
        {"copy 1 leads A into B", {{3, 5}}, {}, {FAT_CHAIN_TAKE, FAT_CHAIN_TAKE, FAT_CHAIN_KEEP}, {2, 3, 4}},
        {"copy 2 leads A into B", {}, {{3, 5}}, {FAT_CHAIN_TAKE, FAT_CHAIN_TAKE, FAT_CHAIN_KEEP}, {2, 3, 4}},
        // A is 2-9-10 in copy 2: a chain as sound as copy 1's.
        {"both sound, different", {}, {{2, 9}, {9, 10}, {10, 0xFFFF}, {3, 0}, {4, 0}},
         {FAT_CHAIN_DAMAGED, FAT_CHAIN_KEEP, FAT_CHAIN_KEEP}, {}},
        // Copy 1 ends A early, copy 2 loops it.
        {"neither sound, different", {{3, 0xFFFF}}, {{4, 2}}, {FAT_CHAIN_DAMAGED, FAT_CHAIN_KEEP, FAT_CHAIN_KEEP}, {}},
        // Both end A early the same way; they differ elsewhere.
        {"neither sound, alike", {{3, 0xFFFF}, {100, 7}}, {{3, 0xFFFF}},
         {FAT_CHAIN_KEEP, FAT_CHAIN_KEEP, FAT_CHAIN_KEEP}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint16_t> t1(256, 0), t2(256, 0);
        for (auto* t : {&t1, &t2}) {
            (*t)[0] = 0xFFF8;
            (*t)[1] = 0xFFFF;
            for (const auto& [cl, v] : right) (*t)[cl] = v;
        }
        for (const auto& [cl, v] : c.copy1) t1[cl] = v;
        for (const auto& [cl, v] : c.copy2) t2[cl] = v;
        std::vector<uint8_t> bytes(32 * 512, 0);
        const auto b1 = Fat16Bytes(t1), b2 = Fat16Bytes(t2);
        std::memcpy(bytes.data(), b1.data(), b1.size());
        std::memcpy(bytes.data() + 12 * 512, b2.data(), b2.size());
        CMemoryDevice device(bytes, 512);
        auto pair = CreateFATTables(&device, 0, 2, 12, 100, true, true);
        ASSERT_TRUE(pair->CopiesDiffer());
        const std::vector<FATChainChoice> choices = pair->JudgeLiveChains(files);
        ASSERT_EQ(choices.size(), files.size());
        for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(choices[i].verdict, c.verdicts[i]) << i;
        if (c.verdicts[0] == FAT_CHAIN_TAKE) {
            EXPECT_EQ(choices[0].chain, c.chainOfA);
        }
    }
}

// A folder's chain in each copy: from the copy that answers first, and only
// where the copies read give no one answer (two that differ, or none valid).
TEST_F(FatTableTest, WalkChainFollowsOneCopyToWhereItEnds) {
    std::vector<uint16_t> t(256, 0);
    t[0] = 0xFFF8;
    t[1] = 0xFFFF;
    // 2-5-3 ends; 10-11 breaks off free; 20-21-20 loops; 30 is bad; 40 leads past the volume.
    const std::vector<std::pair<uint32_t, uint16_t>> links = {{2, 5},    {5, 3},   {3, 0xFFF8}, {10, 11},
                                                              {20, 21},  {21, 20}, {30, 0xFFF7}, {40, 200},
                                                              {50, 51}, {51, 52}, {52, 0xFFFF}};
    for (const auto& [c, v] : links) t[c] = v;
    CMemoryDevice device = TableDevice(Fat16Bytes(t), 12);
    auto table = ReadFATTable(&device, 2, 0, 12);  // a loop: the copy fails validation, its chains are walked all the same
    ASSERT_TRUE(table);
    const struct {
        uint32_t first;
        uint32_t most;
        std::vector<uint32_t> clusters;
        FAT_WALK_END end;
    } cases[] = {
        {2, 100, {2, 5, 3}, FAT_WALK_END_MARK}, {10, 100, {10, 11}, FAT_WALK_FREE},
        {20, 100, {20, 21}, FAT_WALK_LOOP},     {30, 100, {30}, FAT_WALK_BROKEN},
        {40, 100, {40}, FAT_WALK_BROKEN},       {150, 100, {}, FAT_WALK_BROKEN},
        {50, 2, {50, 51}, FAT_WALK_BROKEN},     {50, 3, {50, 51, 52}, FAT_WALK_END_MARK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const FATChainWalk walk = table->WalkChain(c.first, 120, c.most);
        EXPECT_EQ(walk.clusters, c.clusters);
        EXPECT_EQ(walk.end, c.end);
    }

    // Two valid copies that differ on folder 2's chain: both walks, copy 1's first.
    std::vector<uint16_t> t1(256, 0);
    t1[0] = 0xFFF8;
    t1[1] = 0xFFFF;
    t1[2] = 5;
    t1[5] = 3;
    t1[3] = 0xFFFF;
    std::vector<uint16_t> t2 = t1;
    t2[5] = 7;
    t2[7] = 0xFFFF;
    t2[3] = 0;
    const auto pairOf = [](const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
        std::vector<uint8_t> bytes(32 * 512, 0);
        const auto b1 = Fat16Bytes(a), b2 = Fat16Bytes(b);
        std::memcpy(bytes.data(), b1.data(), b1.size());
        std::memcpy(bytes.data() + 12 * 512, b2.data(), b2.size());
        return CMemoryDevice(bytes, 512);
    };
    CMemoryDevice both = pairOf(t1, t2);
    std::vector<FATChainWalk> walks = CreateFATTables(&both, 0, 2, 12, 100, true, true)->WalkChainInEachCopy(2, 100, 100);
    ASSERT_EQ(walks.size(), 2u);
    EXPECT_EQ(walks[0].clusters, (std::vector<uint32_t>{2, 5, 3}));
    EXPECT_EQ(walks[1].clusters, (std::vector<uint32_t>{2, 5, 7}));
    // Copy 2 not read (a trial), or alike: copy 1's entries are the one answer.
    EXPECT_TRUE(CreateFATTables(&both, 0, 2, 12, 100, true, true, false)->WalkChainInEachCopy(2, 100, 100).empty());
    CMemoryDevice alike = pairOf(t1, t1);
    EXPECT_TRUE(CreateFATTables(&alike, 0, 2, 12, 100, true, true)->WalkChainInEachCopy(2, 100, 100).empty());
    // Copy 1 fails validation (a cross-link) and copy 2 is not read: its walk alone.
    t1[60] = 3;
    CMemoryDevice crossed = pairOf(t1, t2);
    walks = CreateFATTables(&crossed, 0, 2, 12, 100, true, false)->WalkChainInEachCopy(2, 100, 100);
    ASSERT_EQ(walks.size(), 1u);
    EXPECT_EQ(walks[0].clusters, (std::vector<uint32_t>{2, 5, 3}));
    // Copy 2 read beside it and valid: copy 2 answers and is walked first.
    walks = CreateFATTables(&crossed, 0, 2, 12, 100, true, true)->WalkChainInEachCopy(2, 100, 100);
    ASSERT_EQ(walks.size(), 2u);
    EXPECT_EQ(walks[0].clusters, (std::vector<uint32_t>{2, 5, 7}));
}

struct FixtureTable {
    const char* image;
    int fatType;
    uint64_t fatSector;
    uint32_t fatSectors;
    uint32_t bigFirst;  // first cluster of /frag/big.bin (from the image's listing)
    uint32_t bps = 512;
};

class FatFixtureTableTest : public FatTableTest, public ::testing::WithParamInterface<FixtureTable> {};

TEST_P(FatFixtureTableTest, RealTablesValidateAndHoldTheFragmentedChain) {
    const FixtureTable c = GetParam();
    CDataBase::GetInstance()->m_bytesPerSector = c.bps;
    CMemoryDevice device(LoadFixture(std::string("fat/") + c.image + ".img.gz"), c.bps);
    ASSERT_GT(device.GetSectorCount(), 0u);
    auto pair = CreateFATTables(&device, c.fatSector, c.fatType, c.fatSectors, 0, true, true);
    ASSERT_NE(pair->GetCopy1(), nullptr);
    // /frag/big.bin: three clusters in the hole b.bin left, two skipped, three more.
    std::vector<uint32_t> chain;
    for (uint32_t cl = c.bigFirst; cl >= 2 && cl < 0x0FFFFFF7 && chain.size() < 100; cl = pair->GetEntry(cl)) chain.push_back(cl);
    const uint32_t f = c.bigFirst;
    EXPECT_EQ(chain, (std::vector<uint32_t>{f, f + 1, f + 2, f + 5, f + 6, f + 7}));
}

INSTANTIATE_TEST_SUITE_P(Images, FatFixtureTableTest,
                         ::testing::Values(FixtureTable{"fat12", 1, 1, 9, 23}, FixtureTable{"fat16", 2, 1, 64, 23},
                                           FixtureTable{"fat32", 3, 32, 523, 24},
                                           // 3 sectors of 4096 bytes: a FAT16 table of 12 KiB.
                                           FixtureTable{"fat16-4k", 2, 1, 3, 15, 4096}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
