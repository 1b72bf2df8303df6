/*
 * Checks the arithmetic that turns a hit sector and the cluster it should lie at into an NTFS
 * volume candidate, and the updater that later changes candidates' flags. The start is sector -
 * cluster * sectors per cluster, and the length is what the device leaves after it, in whole
 * clusters. One function makes a single candidate, one fills an existing record and one tries a
 * range of cluster sizes. The updater then works on a set of such candidates, choosing them by
 * start and cluster size.
 */
#include "deep_scan/ntfscandidates.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

TEST(NTFSCandidatesTest, NewCandidateCases) {
    struct Case {
        const char* name;
        uint64_t sector, cluster;
        uint32_t c;
        uint64_t device;
        bool made;
        uint64_t start, clusters, sectors;
    };
    // For the LCN 0xC0000 row, 786,432 * 8 = 6,291,456, so the start is 64 and the length
    // (100,000,000 - 64) / 8 = 12,499,992 clusters. The first wrapping row has cluster 2^61 + 1:
    // times 8 that wraps to 8 and would pass as a start of 999,992, so the product has to be
    // checked for overflow before it is subtracted.
    const Case cases[] = {
        {"offset above the sector", 1'000'000, 786'432, 8, 100'000'000, false, 0, 0, 0},
        {"MFT at LCN 0xC0000", 6'291'520, 786'432, 8, 100'000'000, true, 64, 12'499'992, 99'999'936},
        {"cluster 0", 5000, 0, 8, 100'000, false, 0, 0, 0},
        {"start 7 sectors before the hit", 5000, 7, 1, 100'000, false, 0, 0, 0},
        {"start exactly 8 sectors before", 5000, 1, 8, 100'000, true, 4992, 11'876, 95'008},
        {"start at sector 0", 800, 100, 8, 1000, true, 0, 125, 1000},
        {"length rounded down to clusters", 800, 100, 8, 1005, true, 0, 125, 1000},
        {"forged cluster wraps cluster x c", 1'000'000, (kMax / 8) + 2, 8, 100'000'000, false, 0, 0, 0},
        {"forged cluster near 2^64 / 128", 1'000'000, 1ull << 57, 128, 100'000'000, false, 0, 0, 0},
        {"sectors per cluster 0", 5000, 4, 0, 100'000, false, 0, 0, 0},
        {"sectors per cluster above a byte", 50'000, 4, 256, 100'000, false, 0, 0, 0},
        {"device ends before the start", 5000, 1, 8, 4000, false, 0, 0, 0},
        {"device ends at the start", 5000, 1, 8, 4992, true, 4992, 0, 0},
        {"largest sector", kMax, 1, 8, kMax, true, kMax - 8, 1, 8},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        auto k = NewNTFSPartitionCandidate(t.sector, t.cluster, t.c, 0x08, t.device);
        // ASSERT, so a wrong refusal stops here; rows that expect a refusal have no fields to
        // compare and are skipped next.
        ASSERT_EQ(k != nullptr, t.made);
        if (!k) continue;
        EXPECT_EQ(k->m_fsType, 4);
        EXPECT_EQ(k->m_sectorsPerCluster, t.c);
        EXPECT_EQ(k->m_clusterBaseSector, t.start);
        EXPECT_EQ(k->m_clusterCount, t.clusters);
        EXPECT_EQ(k->m_sectorCount, t.sectors);
        EXPECT_EQ(k->GetFlags(), 0x08u);
        EXPECT_EQ(k->m_folderEvidenceCount, 0u);
        EXPECT_EQ(k->m_reserved2, 0u);
        EXPECT_EQ(k->GetName(), "");
        // What the record's constructor gives stays.
        EXPECT_EQ(k->m_bootSector, 0u);
        EXPECT_EQ(k->m_carvedMatchCount, 0u);
        EXPECT_EQ(k->m_id, 0u);
        EXPECT_EQ(k->GetVolumeSerial(), 0u);
        EXPECT_EQ(k->m_mftRecordSector, CSearchedNTFSPartitionInfo::kUnknown);
    }
}

TEST(NTFSCandidatesTest, FlagsAreSetNotAdded) {
    CSearchedNTFSPartitionInfo record;
    record.SetFlags(0x01);
    ASSERT_TRUE(FillNTFSPartitionCandidate(record, 100, 4, 8, 0x40, 1000));
    EXPECT_EQ(record.GetFlags(), 0x40u);
    // A marker value no calculation here gives, to show that the refused call for cluster 0 wrote
    // nothing.
    record.m_clusterBaseSector = 7;
    EXPECT_FALSE(FillNTFSPartitionCandidate(record, 100, 0, 8, 0x80, 1000));
    EXPECT_EQ(record.m_clusterBaseSector, 7u);  // a refusal leaves the record as it was
    EXPECT_EQ(record.GetFlags(), 0x40u);
}

TEST(NTFSCandidatesTest, EveryClusterSizeThatFits) {
    std::list<CSearchedNTFSPartitionInfo*> out;
    // Cluster 4 lies 4 * c sectors into the volume. c = 1 gives 4, under the minimum of 8; 2, 4
    // and 8 give starts 32, 24 and 8; 16 gives 64, past sector 40.
    AddNTFSPartitionCandidates(40, 4, 0x20, 1000, out);
    std::vector<std::pair<uint64_t, int>> got;
    for (CSearchedNTFSPartitionInfo* k : out) {
        got.emplace_back(k->m_clusterBaseSector, k->m_sectorsPerCluster);
        EXPECT_EQ(k->GetFlags(), 0x20u);
        // The list holds plain pointers that the caller frees, so the values are copied into `got`
        // first.
        delete k;
    }
    const std::vector<std::pair<uint64_t, int>> want{{32, 2}, {24, 4}, {8, 8}};
    EXPECT_EQ(got, want);

    // Its pointers are already deleted; without this the second loop would meet them again.
    out.clear();
    AddNTFSPartitionCandidates(1 << 20, 1 << 10, 0x20, 1 << 21, out);
    // Cluster sizes 1 to 128 in powers of two: even 128 * 1024 = 131,072 lies below sector 2^20,
    // so none is refused, and 256 is not tried.
    ASSERT_EQ(out.size(), 8u);
    uint32_t c = 1;
    for (CSearchedNTFSPartitionInfo* k : out) {
        EXPECT_EQ(k->m_sectorsPerCluster, c);
        c *= 2;
        delete k;
    }
}

class FlagUpdaterTest : public ::testing::Test {
protected:
    ~FlagUpdaterTest() override {
        for (auto* k : m_set) delete k;
    }
    CSearchedNTFSPartitionInfo* Add(uint64_t start, uint8_t c, uint32_t flags) {
        auto* k = new CSearchedNTFSPartitionInfo;
        k->m_clusterBaseSector = start;
        k->m_sectorsPerCluster = c;
        k->SetFlags(flags);
        // The set keeps equal candidates side by side, so two with the same start and cluster size
        // can both be in it.
        m_set.insert(k);
        return k;
    }
    CNTFSCandidateSet m_set;
};

TEST_F(FlagUpdaterTest, ChangesOnlyEqualCandidatesAndDropsEmptyOnes) {
    Add(1000, 8, 0x01);
    Add(1000, 8, 0x02);
    Add(1000, 4, 0x02);
    Add(1008, 8, 0x02);
    CCandidateFlagUpdater updater(&m_set);
    CSearchedNTFSPartitionInfo probe;
    probe.m_clusterBaseSector = 1000;
    probe.m_sectorsPerCluster = 8;
    probe.SetFlags(0x10);

    // The second argument is the flags to add, the third the flags to remove. The probe's own 0x10
    // plays no part in the match.
    EXPECT_TRUE(updater.Update(probe, 0x80, 0x02));
    EXPECT_EQ(probe.GetFlags(), 0x10u);  // the probe is not touched
    std::vector<uint32_t> flags;
    for (auto* k : m_set) flags.push_back(k->GetFlags());
    // The set runs by start, then cluster size: 1000/4 keeps 0x02, the two 1000/8 entries go from
    // 0x01 to 0x81 and from 0x02 to 0x80, and 1008/8 keeps 0x02.
    EXPECT_EQ(flags, (std::vector<uint32_t>{0x02, 0x81, 0x80, 0x02}));

    // Removing the only flag takes the candidate out.
    EXPECT_TRUE(updater.Update(probe, 0, 0x01));
    // 0x81 becomes 0x80, so both matching candidates still have a flag and stay.
    EXPECT_EQ(m_set.size(), 4u);
    EXPECT_TRUE(updater.Update(probe, 0, 0x80));
    EXPECT_EQ(m_set.size(), 2u);
    // Both 1000/8 candidates are gone, so nothing matches; the updater adds no candidate of its
    // own.
    EXPECT_FALSE(updater.Update(probe, 0x01, 0));

    probe.m_clusterBaseSector = 5;
    EXPECT_FALSE(updater.Update(probe, 0x01, 0));
    EXPECT_EQ(m_set.size(), 2u);

    // An updater built without a set has nothing to search and reports no change.
    CCandidateFlagUpdater none;
    EXPECT_FALSE(none.Update(probe, 0x01, 0));
}

}  // namespace
