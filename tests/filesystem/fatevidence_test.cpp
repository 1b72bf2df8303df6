#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filesystem/fatevidence.h"
#include "filesystem/fatsearchedpartitioninfo.h"
#include "support/memoryrsdata.h"
#include "support/testfiles.h"
#include "tools/api/rsexception.h"

namespace {

TEST(FatEvidence, Fat32ClusterRange) {
    const struct { uint64_t cluster; bool valid; } cases[] = {
        {0, false}, {1, false}, {2, true}, {0x0FFFFFEF, true}, {0x0FFFFFF0, false},
        {0x0FFFFFF7, false}, {0x0FFFFFFF, false}, {0x1000000002ull, false}, {~0ull, false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidFAT32Cluster(c.cluster), c.valid) << std::hex << c.cluster;
}

struct TableStartCase {
    std::vector<uint8_t> start;
    bool isTable;
};

class FatTableSectorTest : public ::testing::TestWithParam<TableStartCase> {};

TEST_P(FatTableSectorTest, StartsLikeAFat) {
    std::vector<uint8_t> sector = GetParam().start;
    sector.resize(512, 0);
    EXPECT_EQ(IsFATTableSector(sector), GetParam().isTable);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, FatTableSectorTest,
    ::testing::Values(TableStartCase{{0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}, true},  // FAT32
                      TableStartCase{{0xF8, 0xFF, 0xFF, 0xFF}, true},                          // FAT16 (and FAT12)
                      TableStartCase{{0xF0, 0xFF, 0xFF, 0x00}, true},                          // FAT12
                      TableStartCase{{0xF8, 0xFF, 0x7F, 0x00}, false},
                      TableStartCase{{0xEB, 0x3C, 0x90, 0x6D}, false},                         // a boot sector
                      TableStartCase{{}, false}));

TEST(FatEvidence, TableSectorsOfTheFixturesAndShortBuffers) {
    const struct { const char* image; uint64_t fat1, fat2; } images[] = {
        {"fat12", 1, 10}, {"fat16", 1, 65}, {"fat32", 32, 555}};
    for (const auto& i : images) {
        const std::vector<uint8_t> bytes = LoadFixture(std::string("fat/") + i.image + ".img.gz");
        ASSERT_GT(bytes.size(), (i.fat2 + 1) * 512);
        EXPECT_TRUE(IsFATTableSector(std::span<const uint8_t>(bytes.data() + i.fat1 * 512, 512))) << i.image;
        EXPECT_TRUE(IsFATTableSector(std::span<const uint8_t>(bytes.data() + i.fat2 * 512, 512))) << i.image;
        EXPECT_FALSE(IsFATTableSector(std::span<const uint8_t>(bytes.data(), 512))) << i.image;
    }
    const uint8_t three[] = {0xF8, 0xFF, 0xFF};
    EXPECT_FALSE(IsFATTableSector(three));
}

void PutLe(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

TEST(FatSearchedPartitionInfo, ConstructedValuesAndKind) {
    const auto p = NewFATSearchedPartitionInfo();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetKind(), 1);
    EXPECT_EQ(p->m_evidenceScore, 1u);
    EXPECT_EQ(p->m_reservedSectors, 0);
    EXPECT_EQ(p->m_sectorsPerFAT, 0u);
    EXPECT_EQ(p->m_clusterCount, 0u);
    EXPECT_EQ(p->m_rootClusterOrDirSectors, 0u);
    EXPECT_EQ(p->m_flags, 0u);
}

TEST(FatSearchedPartitionInfo, SavingAppendsEighteenBytesAndLoadsBack) {
    CFATSearchedPartitionInfo p;
    p.m_fsType = 3;
    p.m_sectorsPerCluster = 8;
    p.m_clusterBaseSector = 4096;
    p.m_bootSector = 2048;
    p.m_sectorCount = 1000000;
    p.m_evidenceScore = 12;
    p.m_reservedSectors = 0x1234;
    p.m_sectorsPerFAT = 0xA1B2C3D4;
    p.m_clusterCount = 0x01020304;
    p.m_rootClusterOrDirSectors = 2;
    p.m_flags = 0x280;

    CSearchedPartitionInfo base = p;  // the same base fields, saved alone
    CMemoryRSData baseStore;
    baseStore.OpenSection(&RS_SECTION_FOUND_PARTITIONS);
    base.CSearchedPartitionInfo::Save(&baseStore);
    const std::vector<uint8_t> baseBytes = baseStore.SectionBytes(RS_SECTION_FOUND_PARTITIONS);

    CMemoryRSData store;
    store.OpenSection(&RS_SECTION_FOUND_PARTITIONS);
    p.Save(&store);
    store.CloseSection();
    const std::vector<uint8_t> bytes = store.SectionBytes(RS_SECTION_FOUND_PARTITIONS);
    ASSERT_EQ(bytes.size(), baseBytes.size() + 18);
    EXPECT_TRUE(std::equal(baseBytes.begin(), baseBytes.end(), bytes.begin()));
    std::vector<uint8_t> tail;
    PutLe(tail, 0x1234, 2);
    PutLe(tail, 0xA1B2C3D4, 4);
    PutLe(tail, 0x01020304, 4);
    PutLe(tail, 2, 4);
    PutLe(tail, 0x280, 4);
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 18, bytes.end()), tail);

    store.StartReading();
    store.OpenSection(&RS_SECTION_FOUND_PARTITIONS);
    CFATSearchedPartitionInfo loaded;
    loaded.Load(&store);
    EXPECT_EQ(loaded.m_fsType, 3);
    EXPECT_EQ(loaded.m_bootSector, 2048u);
    EXPECT_EQ(loaded.m_evidenceScore, 12u);
    EXPECT_EQ(loaded.m_reservedSectors, 0x1234);
    EXPECT_EQ(loaded.m_sectorsPerFAT, 0xA1B2C3D4u);
    EXPECT_EQ(loaded.m_clusterCount, 0x01020304u);
    EXPECT_EQ(loaded.m_rootClusterOrDirSectors, 2u);
    EXPECT_EQ(loaded.m_flags, 0x280u);
}

TEST(FatSearchedPartitionInfo, AShortSavedRecordIsAShortRead) {
    CFATSearchedPartitionInfo p;
    CMemoryRSData store;
    store.OpenSection(&RS_SECTION_FOUND_PARTITIONS);
    p.Save(&store);
    std::vector<uint8_t> bytes = store.SectionBytes(RS_SECTION_FOUND_PARTITIONS);
    ASSERT_EQ(bytes.size(), SEARCHED_PARTITION_BASE_SAVED_SIZE + FAT_SEARCHED_PARTITION_TAIL_SIZE);
    bytes.pop_back();
    CMemoryRSData reader(RS_MODE_READ);
    reader.AddSection(RS_SECTION_FOUND_PARTITIONS, bytes);
    reader.OpenSection(&RS_SECTION_FOUND_PARTITIONS);
    CFATSearchedPartitionInfo loaded;
    try {
        loaded.Load(&reader);
        FAIL() << "a truncated record loaded";
    } catch (const CRSException& e) {
        EXPECT_EQ(e.GetCode(), RS_ERR_SHORT_READ);
    }
}

}  // namespace
