#include "filesystem/ntfssearchedpartitioninfo.h"

#include <gtest/gtest.h>

#include <set>

#include "support/memoryrsdata.h"

namespace {

std::vector<uint8_t> SaveRecord(CSearchedPartitionInfo& record) {
    CMemoryRSData store;
    store.OpenSection(&RS_SECTION_FOUND_PARTITIONS);
    record.Save(&store);
    return store.SectionBytes(RS_SECTION_FOUND_PARTITIONS);
}

void LoadRecord(const std::vector<uint8_t>& bytes, CSearchedPartitionInfo& record) {
    CMemoryRSData store(RS_MODE_READ);
    store.AddSection(RS_SECTION_FOUND_PARTITIONS, bytes);
    store.OpenSection(&RS_SECTION_FOUND_PARTITIONS);
    record.Load(&store);
}

TEST(CSearchedNTFSPartitionInfoTest, FreshRecordSavesItsUnknownsAsAllOnes) {
    CSearchedNTFSPartitionInfo record;
    EXPECT_EQ(record.GetKind(), 0);
    const std::vector<uint8_t> bytes = SaveRecord(record);
    ASSERT_EQ(bytes.size(), 77u + 96u);
    std::vector<uint8_t> tail(bytes.begin() + 77, bytes.end());
    std::vector<uint8_t> want(96, 0xFF);
    std::fill(want.begin(), want.begin() + 16, 0);  // serial 0, then reserved 2, flags 0
    want[8] = 2;
    std::fill(want.begin() + 88, want.end(), 0);  // the full length, 0
    EXPECT_EQ(tail, want);
}

TEST(CSearchedNTFSPartitionInfoTest, RoundTripKeepsEverySavedField) {
    CSearchedNTFSPartitionInfo a;
    a.m_fsType = 4;
    a.m_sectorsPerCluster = 8;
    a.m_clusterBaseSector = 2048;
    a.m_bootSector = 2048;
    a.m_carvedMatchCount = 3;
    a.m_folderEvidenceCount = 4;
    a.m_id = 0xCAFE;
    a.m_sectorCount = 1'000'000;
    a.m_evidenceScore = 77;
    a.m_score = 0.625;
    a.SetVolumeSerial(0x1122334455667788ull);
    a.m_reserved3 = 9;
    a.SetFlags(NTFS_EVIDENCE_BOOT_SECTOR | NTFS_EVIDENCE_MFT_RECORD);
    a.m_clusterCount = 125'000;
    a.m_logFileMatchSectors = 11;
    a.m_attrDefMatchSectors = 12;
    a.m_upCaseMatchSectors = 13;
    a.m_mftRecordSector = 14;
    a.m_logFileRecordSector = 15;
    a.m_attrDefRecordSector = 16;
    a.m_upCaseRecordSector = 17;
    a.m_bitmapSectors = 18;
    a.SetName("Partition 1");
    a.m_checkState = 2;

    CSearchedNTFSPartitionInfo b;
    LoadRecord(SaveRecord(a), b);
    EXPECT_EQ(SaveRecord(b), SaveRecord(a));
    EXPECT_EQ(b.m_sectorCount, 1'000'000u);
    EXPECT_EQ(b.GetVolumeSerial(), 0x1122334455667788ull);
    EXPECT_EQ(b.GetFlags(), 0x09u);
    EXPECT_EQ(b.m_bitmapSectors, 18u);
    EXPECT_EQ(b.GetName(), "");  // names and check states are not saved
    EXPECT_EQ(b.m_checkState, 0);
}

TEST(CSearchedNTFSPartitionInfoTest, LengthsOf2To32SectorsAndMoreComeBackWhole) {
    constexpr uint64_t k4G = 1ull << 32;
    struct Case {
        const char* name;
        uint64_t sectors;
        uint8_t spc;
        uint64_t clusters;
        uint64_t loaded;
    };
    const Case cases[] = {
        {"below 2^32", 1'000'000, 8, 125'000, 1'000'000},
        {"2^32 + 16", k4G + 16, 8, (k4G + 16) / 8, k4G + 16},
        {"length not a whole number of clusters", 2 * k4G + 5, 8, (2 * k4G + 5) / 8, 2 * k4G + 5},
        {"one sector per cluster", 3 * k4G + 1, 1, 3 * k4G + 1, 3 * k4G + 1},
        {"cluster count not known", k4G + 16, 8, ~0ull, k4G + 16},
        {"no sectors per cluster", k4G + 16, 0, (k4G + 16) / 8, k4G + 16},
        {"cluster count disagrees (lowered by a $Bitmap)", k4G + 16, 8, 12345, k4G + 16},
        {"cluster count that overflows", k4G + 16, 128, ~0ull / 64, k4G + 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSearchedNTFSPartitionInfo a;
        a.m_sectorsPerCluster = c.spc;
        a.m_sectorCount = c.sectors;
        a.m_clusterCount = c.clusters;
        const std::vector<uint8_t> bytes = SaveRecord(a);
        EXPECT_EQ(bytes[57] | bytes[58] << 8 | bytes[59] << 16 | static_cast<uint32_t>(bytes[60]) << 24,
                  static_cast<uint32_t>(c.sectors));  // the base payload keeps 32 bits
        uint64_t full = 0;
        for (int k = 7; k >= 0; --k) full = full << 8 | bytes[77 + 88 + k];
        EXPECT_EQ(full, c.sectors);  // the tail keeps all 64
        CSearchedNTFSPartitionInfo b;
        LoadRecord(bytes, b);
        EXPECT_EQ(b.m_sectorCount, c.loaded);
    }
    // the base record keeps the stored 32 bits only
    CSearchedPartitionInfo base;
    base.m_sectorCount = k4G + 16;
    CSearchedPartitionInfo loaded;
    LoadRecord(SaveRecord(base), loaded);
    EXPECT_EQ(loaded.m_sectorCount, 16u);
}

TEST(CSearchedNTFSPartitionInfoTest, ACutRecordRaisesTheStoreError) {
    CSearchedNTFSPartitionInfo a;
    std::vector<uint8_t> bytes = SaveRecord(a);
    for (size_t cut : {size_t{0}, size_t{76}, size_t{77}, size_t{164}, size_t{172}}) {
        bytes.resize(cut);
        CSearchedNTFSPartitionInfo b;
        try {
            LoadRecord(bytes, b);
            ADD_FAILURE() << "no error for " << cut << " bytes";
        } catch (const CRSException& e) {
            EXPECT_EQ(e.GetCode(), RS_ERR_SHORT_READ) << cut;
        }
    }
}

TEST(CSearchedNTFSPartitionInfoTest, FlagsAndCandidateIdentity) {
    CSearchedNTFSPartitionInfo r;
    r.AddFlags(NTFS_EVIDENCE_INDX_RECORD);
    r.AddFlags(NTFS_EVIDENCE_LOGFILE_RESTART1);
    EXPECT_EQ(r.GetFlags(), 0x60u);
    EXPECT_EQ(r.SetFlags(0x04), 0x04u);
    EXPECT_EQ(r.GetFlags(), 0x04u);

    // ordered by first sector, then sectors per cluster; equal keys are all kept
    struct Key {
        uint64_t start;
        uint8_t spc;
    };
    const Key keys[] = {{4096, 8}, {2048, 16}, {2048, 8}, {4096, 8}, {63, 128}};
    std::vector<CSearchedNTFSPartitionInfo> records(std::size(keys));
    std::multiset<CSearchedNTFSPartitionInfo*, CSearchedNTFSPartitionInfoLess> set;
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].m_clusterBaseSector = keys[i].start;
        records[i].m_sectorsPerCluster = keys[i].spc;
        set.insert(&records[i]);
    }
    std::vector<CSearchedNTFSPartitionInfo*> order(set.begin(), set.end());
    const std::vector<CSearchedNTFSPartitionInfo*> want = {&records[4], &records[2], &records[1], &records[0], &records[3]};
    EXPECT_EQ(order, want);
    EXPECT_TRUE(records[0].IsSameCandidate(records[3]));
    EXPECT_FALSE(records[1].IsSameCandidate(records[2]));
}

}  // namespace
