/*
 * Feeds file records one at a time to a CMFTRecordCollector and checks the NTFS volume candidates
 * that come out. An $MFT record opens a chain, the records after it add to it, and an invalid unit
 * far enough on, a record too far on or EndChain closes it. The fixture, the updater and the
 * collector share the same lists and candidate set by pointer, so the tests read the results
 * straight from the fixture's members. A test whose units do not close the chain has to call
 * EndChain before it looks at the candidates.
 */
#include "deep_scan/mftrecordcollector.h"

#include <gtest/gtest.h>

#include "device/database.h"
#include "filesystem/filerecord.h"
#include "ntfsevidencesamples.h"

namespace {

using namespace ntfs_samples;

class MftRecordCollectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The database object is one instance for the whole process, so a sector size left by
        // another test would carry over without this.
        CDataBase::GetInstance()->m_bytesPerSector = 512;
        m_updater.SetDeviceSectors(kDevice);
        m_collector.SetDeviceSectors(kDevice);
    }
    ~MftRecordCollectorTest() override {
        // The containers hold plain pointers and free nothing themselves. A pair points at the
        // same objects as m_mfts and m_mirrs, so those are freed through their own lists and not
        // through the pair.
        for (auto* k : m_candidates) delete k;
        DeleteMFTFilesPairList(m_pairs);
        DeleteMFTMirrInfoList(m_mirrs);
        for (auto* m : m_mfts) delete m;
    }

    void Feed(uint64_t sector, std::vector<uint8_t> bytes) {
        // Brings every input to one 1024-byte record; an empty vector becomes all zeros, which is
        // how FeedInvalid gets a unit that is no record.
        bytes.resize(1024);
        const CFileRecordBuffer record(bytes.data(), 1024, 1);
        m_collector.OnFileRecord(nullptr, sector, record);
    }
    void FeedInvalid(uint64_t sector) { Feed(sector, {}); }
    // Records first..last of the MFT (or its mirror copy) placed for a volume
    // at `start`, each with the second half of the record as an invalid unit.
    void FeedRecords(uint64_t start, int first, int last, bool mirror = false) {
        const uint64_t at = start + (mirror ? kMirrSector : kMftSector);
        for (int n = first; n <= last; ++n) {
            // A record takes two 512-byte sectors, so record n stands 2 * n sectors after record
            // 0: record 9 at +18. The odd sectors between are fed too, as a scan that steps by one
            // sector would meet them.
            Feed(at + 2 * n, VolumeRecord(n, mirror));
            FeedInvalid(at + 2 * n + 1);
        }
    }
    CSearchedNTFSPartitionInfo* Only() {
        // EXPECT and not ASSERT, because a fatal assertion cannot stand in a function that returns
        // a value. Callers check for null before they use the result.
        EXPECT_EQ(m_candidates.size(), 1u);
        return m_candidates.empty() ? nullptr : *m_candidates.begin();
    }
    CSearchedNTFSPartitionInfo* AddCandidate(uint64_t start, uint8_t spc, uint32_t flags) {
        auto* k = new CSearchedNTFSPartitionInfo;
        k->m_clusterBaseSector = start;
        k->m_sectorsPerCluster = spc;
        k->SetFlags(flags);
        k->m_clusterCount = 1'000'000;
        k->m_sectorCount = 8'000'000;
        // Inserted only once start and cluster size are filled in: the set is ordered by them, so
        // they must not change while the candidate is inside.
        m_candidates.insert(k);
        return k;
    }

    static constexpr uint64_t kDevice = 100'000;
    std::list<CMFTInfo*> m_mfts;
    std::list<CMFTMirrInfo*> m_mirrs;
    std::list<CMFTFilesPair*> m_pairs;
    CNTFSCandidateSet m_candidates;
    // Declared after the containers because the updater and the collector are built from their
    // addresses.
    CCandidateFlagUpdater m_updater{&m_candidates};
    CMFTRecordCollector m_collector{&m_mfts, &m_mirrs, &m_candidates, &m_updater, &m_pairs};
};

TEST_F(MftRecordCollectorTest, CleanVolumeGivesItsStartFromTheMftRecord) {
    FeedRecords(2048, 0, 11);  // record 9 ($Secure, 18 sectors on) ends the chain
    EXPECT_FALSE(m_collector.IsChainOpen());
    ASSERT_EQ(m_mfts.size(), 1u);
    EXPECT_EQ(m_mfts.front()->GetSector(), 2048 + kMftSector);
    ASSERT_EQ(m_mirrs.size(), 1u);
    ASSERT_EQ(m_pairs.size(), 1u);
    EXPECT_EQ(m_pairs.front()->m_mft, m_mfts.front());
    EXPECT_EQ(m_pairs.front()->m_mftMirr, m_mirrs.front());

    CSearchedNTFSPartitionInfo* k = Only();
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->m_clusterBaseSector, 2048u);
    EXPECT_EQ(k->m_sectorsPerCluster, 8);
    EXPECT_EQ(k->GetFlags(), 0x08u);
    EXPECT_EQ(k->m_mftRecordSector, 2048 + kMftSector);
    // $Bitmap holds 512 bytes: 4096 clusters, below what the device leaves.
    EXPECT_EQ(k->m_clusterCount, 4096u);
    // The device would leave (100,000 - 2048) / 8 = 12,244 clusters, so the smaller $Bitmap count
    // decides: 4096 clusters, 32,768 sectors.
    EXPECT_EQ(k->m_sectorCount, 4096u * 8);
    EXPECT_EQ(k->m_bitmapSectors, 4096u * 8);
}

TEST_F(MftRecordCollectorTest, MirrorCopyAfterThePrimaryPairConfirmsTheVolume) {
    FeedRecords(2048, 0, 11);
    FeedRecords(2048, 0, 3, true);  // $MFTMirr's copy of records 0 to 3
    FeedInvalid(2048 + kMirrSector + 8);
    FeedInvalid(2048 + kMirrSector + 9);
    FeedInvalid(2048 + kMirrSector + 10);  // 10 sectors on: ends the chain
    // One pair from the MFT and one from its mirror copy. Both chains were closed by the units
    // fed, so no EndChain is needed here.
    EXPECT_EQ(m_pairs.size(), 2u);
    CSearchedNTFSPartitionInfo* k = Only();
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->m_clusterBaseSector, 2048u);
    EXPECT_EQ(k->GetFlags(), 0x04u);  // 0x08 replaced by the pair agreement
}

TEST_F(MftRecordCollectorTest, MirrorCopyAddsItsFlagToAnExistingCandidate) {
    // Same start and cluster size as the volume the copy belongs to, so the chain finds this
    // candidate and adds 0x10 to its 0x01 instead of making a second one.
    CSearchedNTFSPartitionInfo* boot = AddCandidate(2048, 8, 0x01);
    FeedRecords(2048, 0, 3, true);
    m_collector.EndChain();
    EXPECT_EQ(m_candidates.size(), 1u);
    EXPECT_EQ(boot->GetFlags(), 0x11u);
    EXPECT_EQ(boot->m_mftRecordSector, 2048 + kMirrSector);
    // A boot sector fixes the length: the $Bitmap does not lower it (and no
    // $Bitmap record is part of the copy anyway).
    EXPECT_EQ(boot->m_clusterCount, 1'000'000u);
}

TEST_F(MftRecordCollectorTest, MirrorCopyAloneGivesTheStartItsOwnMftRecordImplies) {
    FeedRecords(2048, 0, 3, true);
    m_collector.EndChain();
    CSearchedNTFSPartitionInfo* k = Only();
    ASSERT_NE(k, nullptr);
    // Read as a primary MFT at LCN 4, 32 sectors before the copy.
    EXPECT_EQ(k->m_clusterBaseSector, 2048 + kMirrSector - kMftSector);
    EXPECT_EQ(k->GetFlags(), 0x08u);
    EXPECT_EQ(k->m_bitmapSectors, ~0ull * 8);  // no $Bitmap seen: all ones times 8
}

TEST_F(MftRecordCollectorTest, InvalidUnitsInsideAndOutsideTheChain) {
    struct Case {
        const char* name;
        uint64_t invalidAt;  // sectors after the $MFT record
        bool open;
    };
    const Case cases[] = {
        {"second half of record 0 does not end the chain", 1, true},
        {"an odd unit within 16 sectors does not end it", 3, true},
        {"an invalid unit 4 sectors on ends it", 4, false},
        {"an odd unit 17 sectors on ends it", 17, false},
    };
    uint64_t base = 10'000;
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        // Chains 1000 sectors apart imply different starts, so the candidates of the four cases
        // stay separate in the set.
        base += 1000;
        Feed(base, VolumeRecord(0));
        ASSERT_TRUE(m_collector.IsChainOpen());
        FeedInvalid(base + t.invalidAt);
        EXPECT_EQ(m_collector.IsChainOpen(), t.open);
        // For the two cases already closed by the invalid unit this second end adds nothing, or
        // the count below would pass four.
        m_collector.EndChain();
    }
    // Each chain ended with its $MFT record alone: one candidate each.
    EXPECT_EQ(m_candidates.size(), 4u);
    EXPECT_TRUE(m_pairs.empty());
}

TEST_F(MftRecordCollectorTest, FirstRecordAtSector1000IsLookedAt) {
    Feed(1000, VolumeRecord(0));
    Feed(1002, VolumeRecord(1));
    m_collector.EndChain();
    CSearchedNTFSPartitionInfo* k = Only();
    ASSERT_NE(k, nullptr);
    // The record puts the MFT 32 sectors into the volume, so the start is 1000 - 32 = 968.
    EXPECT_EQ(k->m_clusterBaseSector, 1000 - kMftSector);
}

TEST_F(MftRecordCollectorTest, SecondRecordOfTheSameSectorIsNotLookedAt) {
    Feed(5000, VolumeRecord(0));
    Feed(5000, VolumeRecord(0));
    EXPECT_EQ(m_mfts.size(), 1u);
    m_collector.EndChain();
    EXPECT_EQ(m_candidates.size(), 1u);
}

TEST_F(MftRecordCollectorTest, BitmapSizeGivesClustersOnlyWhenItFits) {
    struct Case {
        const char* name;
        uint64_t size;
        int64_t clusters;
    };
    // A $Bitmap holds one bit per cluster, so clusters are bytes * 8. (2^60 - 1) * 8 = 2^63 - 8
    // still fits a signed 64-bit count; one byte more gives 2^63, which does not, and the answer
    // is -1.
    const Case cases[] = {
        {"the volume's own", 512, 4096},
        {"largest that fits", (1ull << 60) - 1, static_cast<int64_t>(((1ull << 60) - 1) * 8)},
        {"bit count passes 2^63", 1ull << 60, -1},
        {"negative as signed", 1ull << 63, -1},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        std::vector<uint8_t> bitmap = VolumeRecord(6);
        const size_t data = FindRecordAttribute(bitmap, 0x80);
        ASSERT_NE(data, 0u);
        PutLe64(bitmap, data + 48, t.size);  // real size of a non-resident attribute
        Feed(20'000 + kMftSector, VolumeRecord(0));
        // Record 6 belongs 6 * 2 = 12 sectors after record 0, inside the chain that record 0 has
        // just opened.
        Feed(20'000 + kMftSector + 12, bitmap);
        EXPECT_EQ(m_collector.GetBitmapClusters(), t.clusters);
        m_collector.EndChain();
        // Ending the chain forgets the count, so one volume's $Bitmap cannot set the length of the
        // next.
        EXPECT_EQ(m_collector.GetBitmapClusters(), -1);
    }
}

TEST_F(MftRecordCollectorTest, FullListsTakeNoMoreRecords) {
    std::vector<uint8_t> mft = VolumeRecord(0);
    const CFileRecordBuffer record(mft.data(), 1024, 1);
    EXPECT_FALSE(m_collector.IsListFull(&record));
    // Null entries are enough to reach the limit and leave nothing to free. The mirror list stays
    // empty, so for an $MFT record the $MFT list alone decides.
    std::list<CMFTInfo*> full(CMFTRecordCollector::kMaxListRecords, nullptr);
    CMFTRecordCollector collector(&full, &m_mirrs, &m_candidates, &m_updater, &m_pairs);
    collector.SetDeviceSectors(kDevice);
    EXPECT_TRUE(collector.IsListFull(&record));
    collector.OnFileRecord(nullptr, 7000, record);
    collector.EndChain();
    EXPECT_EQ(full.size(), CMFTRecordCollector::kMaxListRecords);
    // The refused record opened no chain either, so EndChain had nothing to make a candidate from.
    EXPECT_TRUE(m_candidates.empty());
}

}  // namespace
