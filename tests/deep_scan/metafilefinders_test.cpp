// The $AttrDef and $UpCase finders: built-in tables, per-unit tests, record
// lookups and the end-of-scan link of a candidate.
#include <gtest/gtest.h>

#include <cstring>

#include "deep_scan/attrdeffinder.h"
#include "deep_scan/upcasefinder.h"
#include "device/database.h"
#include "ntfsevidencesamples.h"

namespace {

using namespace ntfs_samples;

// Where mkntfs put the two files on the fixture volume (their $DATA runs).
constexpr uint64_t kAttrDefLcn = 0x206;
constexpr uint64_t kUpCaseLcn = 0x249;

class MetafileFindersTest : public ::testing::Test {
protected:
    void SetUp() override { CDataBase::GetInstance()->m_bytesPerSector = 512; }
    void TearDown() override { CDataBase::GetInstance()->m_bytesPerSector = 512; }
};

TEST_F(MetafileFindersTest, BuiltInTablesEqualTheMkntfsVolume) {
    const std::vector<uint8_t> attrDef = VolumeBytes(kAttrDefLcn * 4096, kAttrDefTableBytes);
    EXPECT_TRUE(std::memcmp(attrDef.data(), GetAttrDefTable().data(), kAttrDefTableBytes) == 0);
    const std::vector<uint8_t> upCase = VolumeBytes(kUpCaseLcn * 4096, kUpCaseTableBytes);
    for (size_t slice = 0; slice < 256; ++slice) {
        SCOPED_TRACE(slice);
        EXPECT_TRUE(std::memcmp(upCase.data() + slice * 512, GetUpCaseTable().data() + slice * 512, 512) == 0);
    }
}

TEST_F(MetafileFindersTest, UpCaseRuleSpotChecks) {
    struct Case {
        char16_t in, out;
    };
    const Case cases[] = {
        {u'a', u'A'},         {u'z', u'Z'},         {u'A', u'A'},       {u'{', u'{'},
        {u'\u00E9', u'\u00C9'}, {u'\u00FF', u'\u0178'}, {u'\u00DF', u'\u00DF'},  // no single upper-case form
        {u'\u00B5', u'\u00B5'},  // micro sign: one-way mapping, left out
        {u'\u0131', u'\u0131'},  // dotless i: one-way
        {u'\u01C6', u'\u01C4'}, {u'\u01C5', u'\u01C5'},  // title-case digraph stays
        {u'\u03C2', u'\u03C2'},  // final sigma stays
        {u'\u03C3', u'\u03A3'}, {u'\u0434', u'\u0414'}, {u'\u1F80', u'\u1F88'},
        {u'\u2C30', u'\u2C00'},  // Glagolitic (Unicode 4.1)
        {u'\uA641', u'\uA640'},  // Cyrillic Extended-B (5.1)
        {u'\u0525', u'\u0525'},  // added in 5.2: not in the table
        {u'\uFF41', u'\uFF21'},  // fullwidth a
        {char16_t{0xD800}, char16_t{0xD800}}, {u'\uFFFF', u'\uFFFF'},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << static_cast<int>(t.in));
        EXPECT_EQ(UpCaseCodeUnit(t.in), t.out);
    }
}

TEST_F(MetafileFindersTest, AttrDefUnitMatchesAnySliceAndJoinsTheRangeBeforeIt) {
    CAttrDefFinder finder;
    const auto table = GetAttrDefTable();
    EXPECT_TRUE(finder.MatchSector(100, table.data() + 0));
    EXPECT_TRUE(finder.MatchSector(101, table.data() + 512));
    EXPECT_TRUE(finder.MatchSector(102, table.data() + 1024));  // third slice
    EXPECT_EQ(finder.GetMatched().GetRanges(), (std::vector<CSectorRangeStruct>{{100, 3}}));
    std::vector<uint8_t> unit(table.begin() + 2048, table.begin() + 2560);
    EXPECT_TRUE(finder.MatchSector(500, unit.data()));
    unit[511] ^= 1;
    EXPECT_FALSE(finder.MatchSector(501, unit.data()));
    std::vector<uint8_t> zeros(512, 0);  // the all-zero end entry is only part of the last slice
    EXPECT_FALSE(finder.MatchSector(502, zeros.data()));
    EXPECT_EQ(finder.GetMatched().Count(0, 1000), 4u);
}

TEST_F(MetafileFindersTest, UpCaseUnitIsComparedWithTheSliceItsSecondByteNames) {
    CUpCaseFinder finder;
    const auto table = GetUpCaseTable();
    std::vector<uint8_t> unit(table.begin() + 0x30 * 512, table.begin() + 0x31 * 512);
    ASSERT_EQ(unit[1], 0x30);
    EXPECT_TRUE(finder.MatchSector(7, unit.data()));
    unit[1] = 0x31;  // names another slice
    EXPECT_FALSE(finder.MatchSector(8, unit.data()));
    unit[1] = 0x30;
    unit[300] ^= 0xFF;
    EXPECT_FALSE(finder.MatchSector(9, unit.data()));
    // Every slice, 0x2D too: its first value is U+10A0, so its second byte
    // does not name it.
    for (int k = 0; k < 256; ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(finder.MatchSector(1000 + k, table.data() + k * 512));
    }
    EXPECT_EQ(table[0x2D * 512 + 1], 0x10);
    EXPECT_EQ(finder.GetMatched().Count(0, 5000), 257u);
}

TEST(MetafileRecordSectorTest, RecordPlacesBySectorSize) {
    struct Case {
        uint64_t mft;
        uint32_t record, bytesPerSector;
        uint64_t want;
    };
    const Case cases[] = {
        {1000, 4, 512, 1008}, {1000, 10, 512, 1020}, {1000, 2, 512, 1004},   {1000, 4, 4096, 1001},
        {1000, 10, 4096, 1002}, {1000, 2, 4096, 1000}, {1000, 4, 2048, 1002}, {1000, 4, 0, ~0ull},
        {~0ull - 3, 4, 512, ~0ull},
    };
    for (const Case& t : cases) EXPECT_EQ(MetafileRecordSector(t.mft, t.record, t.bytesPerSector), t.want);
}

// The fixture volume placed at kStart of a disk: every one of its sectors
// handed to both finders, and its $AttrDef and $UpCase records to their
// finders, as the scan does.
class MetafileLinkTest : public MetafileFindersTest {
protected:
    static constexpr uint64_t kStart = 4096;
    void SetUp() override {
        MetafileFindersTest::SetUp();
        const std::vector<uint8_t>& image = VolumeImage();
        for (uint64_t s = 0; s < kVolumeSectors; ++s) {
            m_attrDef.MatchSector(kStart + s, image.data() + s * 512);
            m_upCase.MatchSector(kStart + s, image.data() + s * 512);
        }
    }
    void AddRecords(uint64_t attrDefAt, uint64_t upCaseAt) {
        const std::vector<uint8_t> a = VolumeRecord(4), u = VolumeRecord(10);
        ASSERT_TRUE(m_attrDef.AddRecord(attrDefAt, a.data(), 1024));
        ASSERT_TRUE(m_upCase.AddRecord(upCaseAt, u.data(), 1024));
    }
    CSearchedNTFSPartitionInfo Candidate(uint64_t start, uint64_t mftRecordSector) const {
        CSearchedNTFSPartitionInfo k;
        k.m_clusterBaseSector = start;
        k.m_sectorsPerCluster = kSectorsPerCluster;
        k.m_sectorCount = kVolumeSectors;
        k.m_mftRecordSector = mftRecordSector;
        return k;
    }
    CAttrDefFinder m_attrDef;
    CUpCaseFinder m_upCase;
};

TEST_F(MetafileLinkTest, RecordsAtTheirMftPlacesCountEveryTableSector) {
    AddRecords(kStart + kMftSector + 8, kStart + kMftSector + 20);
    CSearchedNTFSPartitionInfo k = Candidate(kStart, kStart + kMftSector);
    m_attrDef.LinkCandidate(k);
    m_upCase.LinkCandidate(&k);
    EXPECT_EQ(k.m_attrDefRecordSector, kStart + kMftSector + 8);
    EXPECT_EQ(k.m_attrDefMatchSectors, 5u);
    EXPECT_EQ(k.m_upCaseRecordSector, kStart + kMftSector + 20);
    EXPECT_EQ(k.m_upCaseMatchSectors, 256u);

    // The same record read for a volume 200 clusters earlier finds nothing
    // where that volume would keep its data.
    CSearchedNTFSPartitionInfo shifted = Candidate(kStart - 1600, ~0ull);
    shifted.m_sectorCount += 1600;
    m_upCase.LinkCandidate(shifted);
    EXPECT_EQ(shifted.m_upCaseRecordSector, kStart + kMftSector + 20);
    EXPECT_EQ(shifted.m_upCaseMatchSectors, 0u);
}

TEST_F(MetafileLinkTest, RecordNotAtItsMftPlaceIsTakenFromInsideTheCandidate) {
    AddRecords(kStart + 100, kStart + 200);
    CSearchedNTFSPartitionInfo k = Candidate(kStart, kStart + kMftSector);  // nothing at +8 / +20
    m_attrDef.LinkCandidate(k);
    m_upCase.LinkCandidate(k);
    EXPECT_EQ(k.m_attrDefRecordSector, kStart + 100);
    EXPECT_EQ(k.m_attrDefMatchSectors, 5u);
    EXPECT_EQ(k.m_upCaseRecordSector, kStart + 200);
    EXPECT_EQ(k.m_upCaseMatchSectors, 256u);
}

TEST_F(MetafileLinkTest, NoRecordInsideGivesZeroAndKeepsTheSectorUnknown) {
    AddRecords(kStart + kVolumeSectors + 50, kStart + kVolumeSectors + 60);  // past the candidate
    CSearchedNTFSPartitionInfo k = Candidate(kStart, ~0ull);
    k.m_sectorCount = kVolumeSectors + 50;  // the record at +50 lies just past the volume
    m_attrDef.LinkCandidate(k);
    m_upCase.LinkCandidate(k);
    EXPECT_EQ(k.m_attrDefMatchSectors, 0u);
    EXPECT_EQ(k.m_attrDefRecordSector, CSearchedNTFSPartitionInfo::kUnknown);
    EXPECT_EQ(k.m_upCaseMatchSectors, 0u);
    EXPECT_EQ(k.m_upCaseRecordSector, CSearchedNTFSPartitionInfo::kUnknown);
}

TEST_F(MetafileFindersTest, RecordLookupsOverAscendingRecords) {
    CAttrDefFinder finder;
    const std::vector<uint8_t> record = VolumeRecord(4);
    for (uint64_t s : {100, 200, 200, 300}) EXPECT_TRUE(finder.AddRecord(s, record.data(), 1024));
    // A record before the last one is refused, so a lookup gives up before
    // it as a walk from the start would.
    EXPECT_FALSE(finder.AddRecord(150, record.data(), 1024));
    std::vector<uint8_t> broken = record;
    broken[0] = 'X';
    EXPECT_FALSE(finder.AddRecord(400, broken.data(), 1024));
    ASSERT_EQ(finder.GetRecords().size(), 4u);

    EXPECT_EQ(finder.FindRecordAtSector(200), finder.GetRecords()[1]);  // the first of two
    EXPECT_EQ(finder.FindRecordAtSector(150), nullptr);
    EXPECT_EQ(finder.FindRecordAtSector(301), nullptr);
    struct Case {
        uint64_t first, count;
        int want;  // index, -1 for none
    };
    const Case cases[] = {
        {0, 100, -1}, {0, 101, 0}, {101, 99, -1}, {101, 100, 1}, {150, ~0ull, 1}, {301, ~0ull, -1}, {300, 0, -1},
        {~0ull, ~0ull, -1},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << t.first << "+" << t.count);
        CAttrDefFileInfo* want = t.want < 0 ? nullptr : finder.GetRecords()[t.want];
        EXPECT_EQ(finder.FindRecordInRange(t.first, t.count), want);
    }
}

}  // namespace
