#include "filesystem/mftinfo.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "device/database.h"
#include "filesystem/filerecord.h"
#include "support/memoryrsdata.h"
#include "support/testfiles.h"

namespace {

// Both fixture volumes keep their $MFT at LCN 4 (boot sector byte 0x30); the
// 4096-byte one has 4096-byte FILE records (byte 0x40 = 1 cluster).
struct Volume {
    const char* fixture;
    uint32_t bytesPerSector;
    uint8_t sectorsPerCluster;
    int recordBytes;
};
const Volume kVolume512{"ntfs/volume.img.gz", 512, 8, 1024};
const Volume kVolume4k{"ntfs/sector4k.img.gz", 4096, 1, 4096};

std::vector<uint8_t> MftRecord(const Volume& v, int index) {
    static std::map<std::string, std::vector<uint8_t>> images;  // each image unpacked once
    auto found = images.find(v.fixture);
    if (found == images.end()) found = images.emplace(v.fixture, LoadFixture(v.fixture)).first;
    const std::vector<uint8_t>& image = found->second;
    const size_t at = 4ull * v.sectorsPerCluster * v.bytesPerSector + static_cast<size_t>(v.recordBytes) * index;
    if (image.size() < at + v.recordBytes) return {};
    return {image.begin() + at, image.begin() + at + v.recordBytes};
}

// Offset of the first attribute of a type in a record (0 when none).
size_t FindAttribute(const std::vector<uint8_t>& r, uint32_t type) {
    size_t at = r[20] | r[21] << 8;
    while (at + 8 <= r.size()) {
        const uint32_t t = r[at] | r[at + 1] << 8 | r[at + 2] << 16 | static_cast<uint32_t>(r[at + 3]) << 24;
        const uint32_t len = r[at + 4] | r[at + 5] << 8 | r[at + 6] << 16 | static_cast<uint32_t>(r[at + 7]) << 24;
        if (t == 0xFFFFFFFF || len == 0) return 0;
        if (t == type) return at;
        at += len;
    }
    return 0;
}

void AddToLe64(std::vector<uint8_t>& r, size_t at, uint64_t delta) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | r[at + i];
    v += delta;
    for (int i = 0; i < 8; ++i) r[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

class MftInfoTest : public ::testing::Test {
protected:
    // Record validation reads the sector size in force.
    void SetUp() override { CDataBase::GetInstance()->m_bytesPerSector = 512; }
    void TearDown() override { CDataBase::GetInstance()->m_bytesPerSector = 512; }
};

TEST_F(MftInfoTest, FromRecordOfRealAndChangedRecords) {
    struct Case {
        const char* name;
        const Volume* volume;
        int index;
        std::function<void(std::vector<uint8_t>&)> change;
        bool accepted;
        uint64_t firstLcn;
    };
    const Case cases[] = {
        {"$MFT, 512-byte sectors", &kVolume512, 0, nullptr, true, 4},
        {"$MFTMirr record, 512-byte sectors", &kVolume512, 1, nullptr, true, 2047},
        {"$MFT, 4096-byte sectors", &kVolume4k, 0, nullptr, true, 4},
        {"signature broken", &kVolume512, 0, [](std::vector<uint8_t>& r) { r[0] = 'X'; }, false, 0},
        {"$DATA maps no VCN 0",
         &kVolume512, 0,
         [](std::vector<uint8_t>& r) {
             const size_t data = FindAttribute(r, 0x80);
             AddToLe64(r, data + 0x10, 5);  // first VCN
             AddToLe64(r, data + 0x18, 5);  // last VCN, so the length still checks out
         },
         false, 0},
        {"no $DATA", &kVolume512, 0,
         [](std::vector<uint8_t>& r) { r[FindAttribute(r, 0x80)] = 0x81; }, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDataBase::GetInstance()->m_bytesPerSector = c.volume->bytesPerSector;
        std::vector<uint8_t> bytes = MftRecord(*c.volume, c.index);
        ASSERT_EQ(bytes.size(), static_cast<size_t>(c.volume->recordBytes));
        if (c.change) c.change(bytes);
        CFileRecordBuffer record(bytes.data(), static_cast<int>(bytes.size()), 1);
        std::unique_ptr<CMFTInfo> mft = CMFTInfo::FromRecord(&record, 777);
        ASSERT_EQ(mft != nullptr, c.accepted);
        if (!mft) continue;
        EXPECT_EQ(mft->GetSector(), 777u);
        EXPECT_EQ(mft->GetSectorsPerCluster(), c.volume->sectorsPerCluster);
        EXPECT_EQ(mft->GetFirstLcn(), c.firstLcn);

        std::unique_ptr<CMFTMirrInfo> mirr = CMFTMirrInfo::FromRecord(&record, 778);
        ASSERT_NE(mirr, nullptr);
        EXPECT_EQ(mirr->m_sectorsPerCluster, c.volume->sectorsPerCluster);
        EXPECT_EQ(mirr->GetFirstLcn(), c.firstLcn);
        EXPECT_EQ(mirr->m_lsn, record.GetLsn());
        EXPECT_EQ(mirr->m_sector, 778u);
    }
}

TEST_F(MftInfoTest, FillFromBytesLeavesTheCallersBytesAlone) {
    std::vector<uint8_t> bytes = MftRecord(kVolume512, 1);
    ASSERT_EQ(bytes.size(), 1024u);
    const std::vector<uint8_t> before = bytes;
    CMetafileRecordInfo info;
    ASSERT_TRUE(info.FillFromBytes(bytes.data(), 1024, 4096));
    EXPECT_EQ(bytes, before);
    EXPECT_EQ(info.GetFirstLcn(), 2047u);
    EXPECT_EQ(info.m_sector, 4096u);
    CMetafileRecordInfo none;
    EXPECT_FALSE(none.FillFromBytes(bytes.data(), 100, 1));  // too short for a record
    EXPECT_FALSE(none.FillFromBytes(nullptr, 1024, 1));
}

std::unique_ptr<CMFTInfo> TwoRunMft() {
    auto mft = std::make_unique<CMFTInfo>();
    mft->m_sector = 0x1234;
    mft->m_sectorsPerCluster = 8;
    mft->m_recordStep = 2.0f;
    mft->m_runs.push_back(new CDataRun{4, 0, 64});
    mft->m_runs.push_back(new CDataRun{9000, 64, 16});
    return mft;
}

TEST_F(MftInfoTest, SavedFormRoundTripsAndForgedCountsAreRefused) {
    auto mft = TwoRunMft();
    CMemoryRSData out;
    out.OpenSection(&RS_SECTION_CONTROLLERS);
    mft->Save(&out);
    const std::vector<uint8_t> bytes = out.SectionBytes(RS_SECTION_CONTROLLERS);
    ASSERT_EQ(bytes.size(), 18u + 48u);
    EXPECT_EQ(bytes[8], 0);  // the record step is not kept
    EXPECT_EQ(bytes[9], 8);
    EXPECT_EQ(bytes[10], 2);
    EXPECT_EQ(bytes[18 + 8], 64);  // LCN, then length, then VCN

    CMemoryRSData in(RS_MODE_READ);
    in.AddSection(RS_SECTION_CONTROLLERS, bytes);
    in.OpenSection(&RS_SECTION_CONTROLLERS);
    CMFTInfo loaded;
    loaded.Load(&in);
    EXPECT_EQ(loaded.GetSector(), 0x1234u);
    EXPECT_EQ(loaded.GetSectorsPerCluster(), 8);
    EXPECT_EQ(loaded.m_recordStep, 0.0f);
    ASSERT_EQ(loaded.GetRuns().size(), 2u);
    EXPECT_EQ(loaded.GetRuns().back()->m_lcn, 9000u);
    EXPECT_EQ(loaded.GetRuns().back()->m_vcn, 64u);
    EXPECT_EQ(loaded.GetRuns().back()->m_length, 16u);

    struct Forged {
        const char* name;
        uint64_t count;
        size_t keep;  // run bytes kept after the count
        RSError error;
        size_t runsLoaded;
    };
    const Forged forged[] = {
        {"count far above any MFT", 1ull << 40, 48, RS_ERR_CORRUPT, 0},
        {"count with the top bit set", 1ull << 63, 48, RS_ERR_CORRUPT, 0},
        {"count larger than the data", 3, 48, RS_ERR_SHORT_READ, 2},
        {"run cut short", 2, 30, RS_ERR_SHORT_READ, 1},
    };
    for (const Forged& f : forged) {
        SCOPED_TRACE(f.name);
        std::vector<uint8_t> b(bytes.begin(), bytes.begin() + 10);
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(f.count >> (8 * i)));
        b.insert(b.end(), bytes.begin() + 18, bytes.begin() + 18 + f.keep);
        CMemoryRSData store(RS_MODE_READ);
        store.AddSection(RS_SECTION_CONTROLLERS, b);
        store.OpenSection(&RS_SECTION_CONTROLLERS);
        CMFTInfo victim;
        try {
            victim.Load(&store);
            ADD_FAILURE() << "loaded";
        } catch (const CRSException& e) {
            EXPECT_EQ(e.GetCode(), f.error);
        }
        EXPECT_EQ(victim.GetRuns().size(), f.runsLoaded);
    }
}

TEST_F(MftInfoTest, FileRecordUnitsFollowTheSectorSize) {
    struct Case {
        uint32_t bps;
        int units;
    };
    CMFTInfo mft;
    for (const Case& c : {Case{2048, 0}, Case{512, 2}, Case{2048, 2}, Case{4096, 4}, Case{1024, 4}}) {
        CDataBase::GetInstance()->m_bytesPerSector = c.bps;
        EXPECT_EQ(mft.GetFileRecordUnits(), c.units) << c.bps;
    }
}

TEST(CFileRecordPosTest, ExtendTakesOnlyTheNextRecordAndRoundTrips) {
    struct Case {
        uint64_t sector;
        bool taken;
        uint64_t count;
    };
    CFileRecordPos pos(1000);
    ASSERT_TRUE(pos.Extend(1002));
    ASSERT_TRUE(pos.Extend(1004));  // {1000, 3}
    for (const Case& c : {Case{1005, false, 3}, Case{1008, false, 3}, Case{1006, true, 4}, Case{1006, false, 4}}) {
        EXPECT_EQ(pos.Extend(c.sector), c.taken) << c.sector;
        EXPECT_EQ(pos.GetCount(), c.count) << c.sector;
    }
    CFileRecordPos unset;
    EXPECT_EQ(unset.GetStartSector(), ~0ull);
    EXPECT_EQ(unset.GetCount(), 0u);

    CMemoryRSData out;
    out.OpenSection(&RS_SECTION_CONTROLLERS);
    pos.Save(&out);
    const std::vector<uint8_t> bytes = out.SectionBytes(RS_SECTION_CONTROLLERS);
    ASSERT_EQ(bytes.size(), 16u);
    CMemoryRSData in(RS_MODE_READ);
    in.AddSection(RS_SECTION_CONTROLLERS, bytes);
    in.OpenSection(&RS_SECTION_CONTROLLERS);
    CFileRecordPos loaded;
    loaded.Load(&in);
    EXPECT_EQ(loaded.GetStartSector(), 1000u);
    EXPECT_EQ(loaded.GetCount(), 4u);
}

TEST(IsClusterAtSectorTest, Cases) {
    struct Case {
        uint64_t sector, cluster, base;
        uint32_t spc;
        bool expected;
    };
    const Case cases[] = {
        {2056, 256, 8, 8, true},
        {2057, 256, 8, 8, false},
        {2064, 256, 8, 8, false},
        {8, 0, 8, 8, true},
        {100, 92, 8, 1, true},
        {2056, 256, 8, 0, false},                        // no cluster size (a saved scan may hold 0)
        {8, (1ull << 61) - 1, 16, 8, false},             // below the base: no wrap-around match
        {~0ull, (~0ull - 7) / 8, 7, 8, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsClusterAtSector(c.sector, c.cluster, c.base, c.spc), c.expected) << c.sector << " " << c.spc;
}

TEST(CopyDataRunListTest, CopiesAreIndependentAndAppended) {
    auto mft = TwoRunMft();
    CDataRunList out;
    out.push_back(new CDataRun{1, 2, 3});
    CopyDataRunList(*mft, out);
    ASSERT_EQ(out.size(), 3u);
    auto it = std::next(out.begin());
    EXPECT_NE(*it, mft->m_runs.front());
    EXPECT_EQ((*it)->m_lcn, 4u);
    EXPECT_EQ((*std::next(it))->m_lcn, 9000u);
    DeleteDataRunList(out);
    EXPECT_EQ(mft->m_runs.size(), 2u);
}

}  // namespace
