#include "filesystem/searchedpartitioninfo.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "support/memoryrsdata.h"

namespace {

void PutLe(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

TEST(CSearchedPartitionInfoTest, ConstructedValues) {
    const CSearchedPartitionInfo p;
    EXPECT_EQ(p.GetKind(), 3);
    EXPECT_EQ(p.m_fsType, 0);
    EXPECT_EQ(p.m_evidenceScore, 1u);
    EXPECT_EQ(p.m_score, 0.0);
    EXPECT_EQ(p.m_sectorCount, 0u);
    EXPECT_EQ(p.GetName(), "");
}

TEST(CSearchedPartitionInfoTest, BasePayloadIs77BytesInTableOrder) {
    CSearchedPartitionInfo p;
    p.m_fsType = 4;
    p.m_sectorsPerCluster = 8;
    p.m_clusterBaseSector = 0x0102030405060708ULL;
    p.m_bootSector = 2048;
    p.m_carvedMatchCount = 3;
    p.m_folderEvidenceCount = 4;
    p.m_reserved1 = 5;
    p.m_reserved2 = 6;
    p.m_id = 0xA1B2C3D4;
    p.m_sectorCount = (1ULL << 32) + 16;
    p.m_evidenceScore = 77;
    p.m_score = 0.75;
    p.m_isExisting = 1;
    p.m_checkState = 2;
    p.SetName("NTFS");

    CMemoryRSData store;
    store.OpenSection(&RS_SECTION_FOUND_PARTITIONS);
    p.Save(&store);
    store.CloseSection();

    std::vector<uint8_t> expected;
    PutLe(expected, 4, 4);
    PutLe(expected, 8, 1);
    PutLe(expected, 0x0102030405060708ULL, 8);
    PutLe(expected, 2048, 8);
    PutLe(expected, 3, 8);
    PutLe(expected, 4, 8);
    PutLe(expected, 5, 8);
    PutLe(expected, 6, 8);
    PutLe(expected, 0xA1B2C3D4, 4);
    PutLe(expected, 16, 4);  // low 32 bits of the length only
    PutLe(expected, 77, 8);
    PutLe(expected, std::bit_cast<uint64_t>(0.75), 8);
    ASSERT_EQ(expected.size(), SEARCHED_PARTITION_BASE_SAVED_SIZE);
    EXPECT_EQ(store.SectionBytes(RS_SECTION_FOUND_PARTITIONS), expected);

    store.StartReading();
    store.OpenSection(&RS_SECTION_FOUND_PARTITIONS);
    CSearchedPartitionInfo back;
    back.Load(&store);
    EXPECT_EQ(back.m_fsType, 4);
    EXPECT_EQ(back.m_sectorsPerCluster, 8);
    EXPECT_EQ(back.m_clusterBaseSector, 0x0102030405060708ULL);
    EXPECT_EQ(back.m_bootSector, 2048u);
    EXPECT_EQ(back.m_carvedMatchCount, 3u);
    EXPECT_EQ(back.m_folderEvidenceCount, 4u);
    EXPECT_EQ(back.m_reserved1, 5u);
    EXPECT_EQ(back.m_reserved2, 6u);
    EXPECT_EQ(back.m_id, 0xA1B2C3D4u);
    EXPECT_EQ(back.m_sectorCount, 16u);
    EXPECT_EQ(back.m_evidenceScore, 77u);
    EXPECT_EQ(back.m_score, 0.75);
    // Not saved: back as a fresh record has them.
    EXPECT_EQ(back.m_isExisting, 0);
    EXPECT_EQ(back.m_checkState, 0);
    EXPECT_EQ(back.GetName(), "");
}

TEST(CSearchedPartitionInfoTest, ShortPayloadThrowsShortRead) {
    CMemoryRSData store(RS_MODE_READ);
    store.AddSection(RS_SECTION_FOUND_PARTITIONS, std::vector<uint8_t>(76, 0));
    store.OpenSection(&RS_SECTION_FOUND_PARTITIONS);
    CSearchedPartitionInfo p;
    try {
        p.Load(&store);
        ADD_FAILURE() << "no exception";
    } catch (const CRSException& e) {
        EXPECT_EQ(e.GetCode(), RS_ERR_SHORT_READ);
    }
}

TEST(CSearchedPartitionInfoTest, NameStaysInsideItsThirtyBytes) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"FAT32 Partition", "FAT32 Partition"},
        {std::string(29, 'a'), std::string(29, 'a')},
        {std::string(40, 'b'), std::string(29, 'b')},
        // 28 ASCII bytes then a 2-byte character: it does not fit, so it goes whole.
        {std::string(28, 'c') + "\xC3\xA9", std::string(28, 'c')},
    };
    for (const Case& c : cases) {
        CSearchedPartitionInfo p;
        std::memset(p.m_name, 'x', sizeof(p.m_name));
        p.SetName(c.in);
        EXPECT_EQ(p.GetName(), c.out);
        EXPECT_EQ(p.m_name[sizeof(p.m_name) - 1], '\0');
    }
    CSearchedPartitionInfo unterminated;
    std::memset(unterminated.m_name, 'y', sizeof(unterminated.m_name));
    EXPECT_EQ(unterminated.GetName(), std::string(30, 'y'));  // never reads past the field
}

}  // namespace
