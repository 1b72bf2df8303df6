/*
 * Tests how a volume's start is worked out from two finds of a scan: an MFT record for $LogFile,
 * which tells how far into the volume the log's data lies, and a restart page, which tells where
 * that data is on the device. The finder keeps both, in whichever order they come, and subtracts
 * the record's data offset from the page's sector. As a page may be the log's first or second, a
 * lone page gives two starts one page apart, flagged 0x40 and 0x80, while a pair settles on one
 * start with 0xC0. Finder and flag updater share one candidate set, from which the tests read
 * starts and flags back.
 */
#include "deep_scan/logfilefinder.h"

#include <gtest/gtest.h>

#include <map>

#include "device/database.h"
#include "ntfsevidencesamples.h"

namespace {

using namespace ntfs_samples;

TEST(RestartPageTest, TestCases) {
    struct Case {
        const char* name;
        uint32_t available;
        size_t at;  // byte to change, or 0 for none
        uint8_t value;
        bool want;
    };
    // Offset 510 is the first of the two bytes that close the first 512-byte stride, and 4095 the
    // second of the two that close the eighth (8 x 512 = 4096). Offset 2000 lies inside the fourth
    // stride, away from its end, so changing it must not matter.
    const Case cases[] = {
        {"a whole page", 4096, 0, 0, true},
        {"more than a page left", 8192, 0, 0, true},
        {"only 2048 bytes left in the block", 2048, 0, 0, false},
        {"one byte short", 4095, 0, 0, false},
        {"signature", 4096, 3, 'X', false},
        {"client name", 4096, 146, 'X', false},
        {"first stride end differs", 4096, 510, 0x99, false},
        {"eighth stride end differs", 4096, 4095, 0x99, false},
        {"a byte the test does not read", 4096, 2000, 0x99, true},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        std::vector<uint8_t> page = MakeRestartPage(0x1234);
        if (t.at) page[t.at] = t.value;
        EXPECT_EQ(IsRestartPage(page.data(), t.available), t.want);
    }
    // A null page is refused even when the length given is a whole page.
    EXPECT_FALSE(IsRestartPage(nullptr, 4096));
}

// The fixture's $LogFile record with its data moved to another LCN (the
// mapping pairs hold a 2-byte length and a 2-byte LCN).
std::vector<uint8_t> RecordWithLcn(uint16_t lcn) {
    std::vector<uint8_t> record = VolumeRecord(2);
    const size_t data = FindRecordAttribute(record, 0x80);
    const size_t pairs = data + (record[data + 32] | record[data + 33] << 8);
    // 0x22 gives two bytes to the length and two to the LCN, so the LCN sits at pairs + 3 and
    // pairs + 4, low byte first. Run offsets are signed in NTFS: an lcn of 0x8000 or more would
    // read as negative.
    EXPECT_EQ(record[pairs], 0x22);
    record[pairs + 3] = static_cast<uint8_t>(lcn);
    record[pairs + 4] = static_cast<uint8_t>(lcn >> 8);
    return record;
}

// The fixture's $LogFile record: data at LCN 2048, 8 sectors per cluster.
constexpr uint64_t kLogLcn = 2048;
constexpr uint64_t kLogOffset = kLogLcn * 8;

class LogFileFinderTest : public ::testing::Test {
protected:
    void SetUp() override {
        CDataBase::GetInstance()->m_bytesPerSector = 512;
        m_updater.SetDeviceSectors(kDevice);
        m_finder.SetDeviceSectors(kDevice);
    }
    // The sector size lives in a singleton that outlasts the fixture, so a test that sets 4096
    // must not leave it to later tests.
    void TearDown() override { CDataBase::GetInstance()->m_bytesPerSector = 512; }
    // Frees what is still in the set. A candidate taken out of the set during a test is not
    // reached here.
    ~LogFileFinderTest() override {
        for (auto* k : m_candidates) delete k;
    }
    void AddRecord(uint64_t sector) {
        const std::vector<uint8_t> record = VolumeRecord(2);
        const size_t before = m_finder.GetRecords().size();
        m_finder.AddRecord(nullptr, sector, record.data(), 1024);
        // The count must rise even for a record whose data place is already known: such a record
        // is kept, though it brings no new candidate.
        ASSERT_EQ(m_finder.GetRecords().size(), before + 1);
    }
    // start -> flags, for spc 8.
    std::map<uint64_t, uint32_t> Flags() const {
        std::map<uint64_t, uint32_t> out;
        for (auto* k : m_candidates) {
            EXPECT_EQ(k->m_sectorsPerCluster, 8);
            // A second candidate with the same start would silently overwrite the first in the
            // map, so it is caught here.
            EXPECT_EQ(out.count(k->m_clusterBaseSector), 0u);
            out[k->m_clusterBaseSector] = k->GetFlags();
        }
        return out;
    }
    // The set takes over the new candidate, which the fixture's destructor frees if it is still
    // there at the end.
    void Insert(uint64_t start, uint32_t flags) {
        auto* k = new CSearchedNTFSPartitionInfo;
        k->m_clusterBaseSector = start;
        k->m_sectorsPerCluster = 8;
        k->SetFlags(flags);
        m_candidates.insert(k);
    }

    static constexpr uint64_t kDevice = 1'000'000;
    CNTFSCandidateSet m_candidates;
    CCandidateFlagUpdater m_updater{&m_candidates};
    CLogFileFinder m_finder{&m_candidates, &m_updater};
};

TEST_F(LogFileFinderTest, RecordReadsCopyOfItsBytes) {
    std::vector<uint8_t> record = VolumeRecord(2);
    const std::vector<uint8_t> before = record;
    CLogFileInfo info;
    ASSERT_TRUE(info.FillFromBytes(record.data(), 1024, 77));
    EXPECT_EQ(record, before);
    EXPECT_EQ(info.m_sectorsPerCluster, 8);
    EXPECT_EQ(info.GetFirstLcn(), kLogLcn);
    EXPECT_EQ(info.m_sector, 77u);
}

TEST_F(LogFileFinderTest, RecordFirstThenBothPages) {
    AddRecord(500);
    // Sector 17384 less the data offset 16384 gives start 1000 if this is the first page, and 992
    // if it is the second, 8 sectors (4096 bytes) further in.
    m_finder.OnRestartPage(kLogOffset + 1000);
    EXPECT_EQ(Flags(), (std::map<uint64_t, uint32_t>{{992, 0x80}, {1000, 0x40}}));
    Insert(1008, 0x41);  // a start the second page would give as a first page
    Insert(1016, 0x40);
    // Page 17392 read as the second page gives 1000 again, which now holds both flags. Its
    // first-page reading, 1008, is thereby disproved and loses 0x40 but keeps 0x01; 1016 is no
    // reading of this page and stays as it was.
    m_finder.OnRestartPage(kLogOffset + 1008);
    EXPECT_EQ(Flags(), (std::map<uint64_t, uint32_t>{{992, 0x80}, {1000, 0xC0}, {1008, 0x01}, {1016, 0x40}}));
}

TEST_F(LogFileFinderTest, SecondPageTakesAwayAFirstPageReadingThatWasItsOnlyFlag) {
    AddRecord(500);
    Insert(1008, 0x40);
    m_finder.OnRestartPage(kLogOffset + 1000);
    m_finder.OnRestartPage(kLogOffset + 1008);
    // With 0x40 gone, 1008 has no flag left and leaves the set altogether.
    EXPECT_EQ(Flags(), (std::map<uint64_t, uint32_t>{{992, 0x80}, {1000, 0xC0}}));
}

TEST_F(LogFileFinderTest, PagesFirstThenTheRecordProbesOnce) {
    m_finder.OnRestartPage(kLogOffset + 1000);
    m_finder.OnRestartPage(kLogOffset + 1008);
    EXPECT_TRUE(m_candidates.empty());
    // Both pages are already known when the record comes, so they are taken as a pair at once: the
    // lone-page readings 992 and 1008 never appear.
    AddRecord(500);
    EXPECT_EQ(Flags(), (std::map<uint64_t, uint32_t>{{1000, 0xC0}}));
    // A second record with the same data place adds nothing.
    AddRecord(600);
    EXPECT_EQ(Flags(), (std::map<uint64_t, uint32_t>{{1000, 0xC0}}));
}

TEST_F(LogFileFinderTest, LonePageProbesBothReadings) {
    m_finder.OnRestartPage(kLogOffset + 1000);
    AddRecord(500);
    EXPECT_EQ(Flags(), (std::map<uint64_t, uint32_t>{{992, 0x80}, {1000, 0x40}}));
}

TEST_F(LogFileFinderTest, ProbesThatPlaceNoVolume) {
    AddRecord(500);
    // Page 8 is below the data offset of 16384, and an unsigned subtraction would wrap to a huge
    // start.
    m_finder.OnRestartPage(8);               // the start would lie before sector 0
    m_finder.OnRestartPage(kLogOffset - 1);  // likewise, by one sector
    EXPECT_TRUE(m_candidates.empty());

    // Data at LCN 0: the start would be the page itself, not 8 sectors before.
    CNTFSCandidateSet others;
    CCandidateFlagUpdater updater(&others);
    CLogFileFinder finder(&others, &updater);
    finder.SetDeviceSectors(kDevice);
    const std::vector<uint8_t> record = RecordWithLcn(0);
    finder.AddRecord(nullptr, 500, record.data(), 1024);
    ASSERT_EQ(finder.GetRecords().size(), 1u);
    finder.OnRestartPage(5000);
    EXPECT_TRUE(others.empty());
}

TEST_F(LogFileFinderTest, EightSectorPageProbesOnlyAsFirstPage) {
    // Data 1 cluster in: a page at sector 8 gives start 0 with 0x40 and no
    // second-page reading (the page is not above 8).
    const std::vector<uint8_t> record = RecordWithLcn(1);
    m_finder.AddRecord(nullptr, 500, record.data(), 1024);
    ASSERT_EQ(m_finder.GetRecords().size(), 1u);
    ASSERT_EQ(m_finder.GetRecords()[0]->GetFirstLcn(), 1u);
    m_finder.OnRestartPage(8);
    EXPECT_EQ(Flags(), (std::map<uint64_t, uint32_t>{{0, 0x40}}));
}

TEST_F(LogFileFinderTest, FourKilobyteSectorsPairOneSectorApart) {
    CDataBase::GetInstance()->m_bytesPerSector = 4096;
    AddRecord(50);  // still 8 sectors per cluster as the record computes it from 512-byte units
    // The pages are placed by the record's own cluster size, so the expected starts 99 and 100
    // hold whatever that size is. A 4096-byte page fills one sector here, hence the step of 1
    // instead of 8.
    const uint64_t spcSectors = m_finder.GetRecords()[0]->m_sectorsPerCluster;
    m_finder.OnRestartPage(kLogLcn * spcSectors + 100);
    m_finder.OnRestartPage(kLogLcn * spcSectors + 101);
    std::map<uint64_t, uint32_t> flags;
    for (auto* k : m_candidates) flags[k->m_clusterBaseSector] = k->GetFlags();
    EXPECT_EQ(flags, (std::map<uint64_t, uint32_t>{{99, 0x80}, {100, 0xC0}}));
}

TEST_F(LogFileFinderTest, LinkUsesRecordTwoOfTheMftOrTheFirstInside) {
    AddRecord(5004);
    AddRecord(9000);
    CSearchedNTFSPartitionInfo k;
    k.m_clusterBaseSector = 4000;
    k.m_sectorsPerCluster = 8;
    k.m_sectorCount = 20'000;
    k.m_mftRecordSector = 5000;
    // Record 2 lies two 1024-byte records past the MFT's start, 4 sectors on: 5000 + 4 = 5004.
    m_finder.LinkCandidate(k);
    EXPECT_EQ(k.m_logFileRecordSector, 5004u);
    EXPECT_EQ(k.m_logFileMatchSectors, 0u);  // the scan fills no $LogFile ranges

    k.m_mftRecordSector = 8000;  // nothing 4 sectors on: the first inside
    // Cleared so that the 5004 left by the first link cannot pass for the result of the second.
    k.m_logFileRecordSector = CSearchedNTFSPartitionInfo::kUnknown;
    m_finder.LinkCandidate(&k);
    EXPECT_EQ(k.m_logFileRecordSector, 5004u);

    // Covers sectors 10000 to 10099, and both records lie before it, so the link must leave the
    // record sector unknown.
    CSearchedNTFSPartitionInfo outside;
    outside.m_clusterBaseSector = 10'000;
    outside.m_sectorsPerCluster = 8;
    outside.m_sectorCount = 100;
    m_finder.LinkCandidate(outside);
    EXPECT_EQ(outside.m_logFileMatchSectors, 0u);
    EXPECT_EQ(outside.m_logFileRecordSector, CSearchedNTFSPartitionInfo::kUnknown);
}

TEST_F(LogFileFinderTest, RestartPagesStopAtTheirCap) {
    // Pages are 16 sectors apart, so no two are neighbours that could pair, and the ten calls past
    // the cap must not make the list grow.
    for (uint64_t i = 0; i < CLogFileFinder::kMaxRestartPages + 10; ++i) m_finder.OnRestartPage(i * 16);
    EXPECT_EQ(m_finder.GetRestartPages().size(), CLogFileFinder::kMaxRestartPages);
}

}  // namespace
