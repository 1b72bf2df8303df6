// Reading FILE records into CFileInfos: the fixtures' listed entries come back
// with their names, sizes, parents and record numbers; record numbering,
// partition fit and the read plan are checked on made-up layouts.
#include "filesystem/ntfstreebuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "device/device.h"
#include "filesystem/datarunlist.h"
#include "filesystem/filerecord.h"
#include "filesystem/ntfs_fixture.h"
#include "filesystem/ntfsattribute.h"
#include "filesystem/ntfsprofile.h"
#include "filesystem/ntfssearchedpartitioninfo.h"
#include "platform/disks.h"
#include "support/sizeonlydevice.h"
#include "support/testfiles.h"

namespace {

// One image per case. The name picks both the fixture and its listing, bps is the sector size the
// scan works with, and listed pins the number of entries, so that a listing read short cannot let
// the per-entry loop pass on too little.
struct FixtureCase {
    const char* image;
    uint32_t bps;
    size_t listed;
};

class NtfsTreeBuilderFixture : public ::testing::TestWithParam<FixtureCase> {};

// Compares two independent views of one image: the listing stored with the fixture and the entries
// the builder read out of the FILE records. The two are matched by record number, since names
// repeat across folders while a record number is unique within an MFT.
TEST_P(NtfsTreeBuilderFixture, EveryListedEntryIsReadWithNameSizeAndParent) {
    const FixtureCase c = GetParam();
    ScanOf scan(c.image, c.bps);
    ASSERT_TRUE(scan.fixture.Loaded());
    ASSERT_TRUE(scan.mft);
    // The mode sits in a database object shared by the whole process, so it has to be set before
    // ReadRecords. Other tests leave it at 0 or 2 on their way.
    CDataBase::GetInstance()->m_fullTreeBuild = 1;
    CMemoryDevice device = scan.fixture.Device();
    CNTFSTreeBuilder builder;
    ASSERT_TRUE(builder.ReadRecords(&scan.source, &scan.partition, &device, nullptr, 1000));
    ASSERT_EQ(builder.GetMftInfos().size(), 1u);
    EXPECT_TRUE(builder.GetChunkStarts().empty());  // the plan lives between the two passes only

    const std::vector<Listed> listing = ReadListing(c.image);
    ASSERT_EQ(listing.size(), c.listed);
    // The root has record number 5 in NTFS and no line of its own in the map's source, so it is
    // seeded under the empty path. All folders are collected before any entry is checked, which
    // lets a child stand before its folder in the listing. A folder that is missing would come out
    // of operator[] as record 0 and fail the parent check.
    std::map<std::string, int64_t> folders{{"", 5}};
    for (const Listed& l : listing)
        if (l.directory) folders[l.path] = l.record;

    const auto files = ByRecordNumber(builder);
    for (const Listed& l : listing) {
        SCOPED_TRACE(std::string(c.image) + " " + l.path);
        // Has to be an ASSERT: at() on the next line throws for a record that was not read.
        ASSERT_TRUE(files.count(l.record));
        const CFileInfo* f = files.at(l.record);
        ASSERT_NE(f->m_profile, nullptr);
        EXPECT_STREQ(f->m_profile->GetName(), Basename(l.path).c_str());
        EXPECT_EQ(f->m_directory, l.directory ? 1 : 0);
        EXPECT_EQ(f->m_profile->IsFolder(), l.directory);
        EXPECT_EQ(f->m_parentRecord, folders[Dirname(l.path)]);
        EXPECT_EQ(f->m_profile->GetStatus(), 0);
        // The sector is held twice, in the entry and in its profile, and both have to name the
        // same place.
        EXPECT_EQ(f->m_profile->GetRecordSector(), static_cast<int64_t>(f->m_recordSector));
        // Only files are compared by size; the size of a folder is left unchecked.
        if (!l.directory) {
            EXPECT_EQ(static_cast<uint64_t>(f->m_profile->GetSize()), l.size);
        }
        if (Dirname(l.path) == "Compressed" && !l.directory) {
            EXPECT_TRUE(f->m_profile->GetAttributes() & FILE_ATTRIBUTE_COMPRESSED_FILE);
        }
    }
    // System files, the root's own record among them, stay out.
    for (const auto& [number, f] : files) {
        // NTFS keeps records 0 to 15 for its own metadata files, and the root is number 5, so the
        // lower bound of 16 covers them all. The check on '$' catches a metadata name that turns
        // up under a higher number.
        EXPECT_GE(number, 16) << f->m_profile->GetName();
        EXPECT_NE(f->m_profile->GetName()[0], '$');
    }
}

// The two images cover both ways a 1024-byte record meets a sector: with 512-byte sectors it spans
// two of them, with 4096-byte sectors four records share one.
INSTANTIATE_TEST_SUITE_P(Images, NtfsTreeBuilderFixture,
                         ::testing::Values(FixtureCase{"volume", 512, 3000 + 19}, FixtureCase{"sector4k", 4096, 3}));

// Deleted records come through the same read as live ones and differ in the status, 0x01 instead
// of 0. Name, folder flag and parent have to survive the deletion.
TEST(NtfsTreeBuilder, DeletedRecordsAreReadAsDeleted) {
    ScanOf scan("volume", 512);
    ASSERT_TRUE(scan.mft);
    CDataBase::GetInstance()->m_fullTreeBuild = 1;
    CMemoryDevice device = scan.fixture.Device();
    CNTFSTreeBuilder builder;
    ASSERT_TRUE(builder.ReadRecords(&scan.source, &scan.partition, &device, nullptr, 1000));
    const auto files = ByRecordNumber(builder);
    // The Sleuth Kit lists these as deleted: Trash, Trash/Inner and three files.
    const struct {
        int64_t record;
        const char* name;
        bool directory;
    } deleted[] = {{3098, "Trash", true},
                   {3099, "Inner", true},
                   {3100, "deleted1.txt", false},
                   {3101, "deleted2.txt", false},
                   {3102, "deleted3.txt", false}};
    for (const auto& d : deleted) {
        SCOPED_TRACE(d.name);
        ASSERT_TRUE(files.count(d.record));
        const CFileInfo* f = files.at(d.record);
        EXPECT_STREQ(f->m_profile->GetName(), d.name);
        EXPECT_EQ(f->m_profile->GetStatus(), 0x01);
        EXPECT_EQ(f->m_profile->IsFolder(), d.directory);
    }
    // The deleted branch stays linked: file 3100 lies in folder 3099, which lies in folder 3098,
    // so the tree can be rebuilt although none of the three is in use.
    EXPECT_EQ(files.at(3100)->m_parentRecord, 3099);
    EXPECT_EQ(files.at(3099)->m_parentRecord, 3098);
}

// On 4096-byte sectors four records share a sector: each keeps its slot, and
// the resident data offset points into its own slot, not slot 0's record.
TEST(NtfsTreeBuilder, ResidentDataOfEachSlotPointsIntoItsOwnRecord) {
    // Works out the position of the resident bytes from the raw record by hand and compares it
    // with what the run list reports.
    ScanOf scan("sector4k", 4096);
    ASSERT_TRUE(scan.mft);
    CDataBase::GetInstance()->m_fullTreeBuild = 1;
    CMemoryDevice device = scan.fixture.Device();
    CNTFSTreeBuilder builder;
    ASSERT_TRUE(builder.ReadRecords(&scan.source, &scan.partition, &device, nullptr, 1000));
    const auto files = ByRecordNumber(builder);
    ASSERT_TRUE(files.count(66));  // tiny.txt, 50 resident bytes
    const CFileInfo* f = files.at(66);
    uint64_t recordOffset = 0;
    const std::vector<uint8_t> raw = scan.fixture.RecordByNumber(66, &recordOffset);
    // The byte offset splits into a sector and a slot. A record at byte 4096 * 10 + 2048, for
    // instance, has sector 10 and slot 2048 / 1024 = 2.
    EXPECT_EQ(f->m_recordSector, recordOffset / 4096);
    EXPECT_EQ(f->m_slot, static_cast<int>(recordOffset % 4096 / 1024));
    // Offset of the $DATA attribute within the record; 0 means that none was found, as the record
    // header occupies that place.
    const uint32_t data = RawAttributeOffset(raw, kAttrData);
    ASSERT_NE(data, 0u);
    // A resident attribute header holds the 16-bit offset of its value at byte 20, counted from
    // the start of the attribute.
    const uint32_t valueOffset = ByteView(raw.data(), raw.size()).Le16(data + 20);
    // The caller owns the list that CreateDataRunList returns, hence the unique_ptr.
    std::unique_ptr<IDataRunList> runs(f->m_profile->CreateDataRunList());
    ASSERT_TRUE(runs);
    ASSERT_TRUE(runs->IsResident());
    ASSERT_EQ(runs->GetCount(), 1u);
    // For resident data m_start is a device sector and the resident offset counts bytes from the
    // start of that sector. Their sum must equal record + attribute + value offset. An offset
    // counted from the record instead would be right in slot 0 only.
    EXPECT_EQ(static_cast<uint64_t>(runs->At(0).m_start) * 4096 + static_cast<uint64_t>(runs->GetResidentOffset()),
              recordOffset + data + valueOffset);
}

// MFT: 10 clusters at LCN 100 (VCN 0..9), then 10 at LCN 500 (VCN 10..19);
// 8 sectors per cluster, cluster 0 at sector 2048.
struct RecordNumberCase {
    // One question to ComputeRecordNumber. The sector is counted from the start of the device,
    // partition base included, and slot tells apart the records that share a sector. An expected
    // -1 means that no record of this MFT starts there.
    uint32_t bps;
    uint64_t sector;
    int slot;
    uint32_t recordBytes;
    int64_t expected;
};

TEST(NtfsTreeBuilder, RecordNumbersFollowTheBytePositionInTheMft) {
    CMFTInfo mft;
    // The braces hold LCN, first VCN and length in clusters, in that order.
    mft.m_runs.push_back(new CDataRun{100, 0, 10});
    mft.m_runs.push_back(new CDataRun{500, 10, 10});
    const uint64_t base = 2048;
    // Worked through for base + 4010 at 512 bytes: 4010 / 8 is cluster 501 with 2 sectors over,
    // cluster 501 is VCN 11, so the position is 11 * 8 + 2 = 90 sectors into the MFT, and at two
    // sectors per record that is number 45. An odd position such as base + 801 falls into the
    // middle of a record and gives -1.
    const RecordNumberCase cases[] = {
        {512, base + 800, 0, 1024, 0},            // first sector of the MFT
        {512, base + 802, 0, 1024, 1},
        {512, base + 801, 0, 1024, -1},           // second half of record 0
        {512, base + 4000, 0, 1024, 40},          // VCN 10: 80 sectors in
        {512, base + 4010, 0, 1024, 45},
        {512, base + 808, 0, 4096, 1},            // 4096-byte records, 8 sectors each
        {512, base + 804, 0, 4096, -1},
        {512, base + 900, 0, 1024, -1},           // cluster 112 is not the MFT's
        {512, 100, 0, 1024, -1},                  // below the partition
        {4096, base + 800, 0, 1024, 0},
        {4096, base + 801, 3, 1024, 7},           // four records per sector: 4v + slot
        {4096, base + 4001, 2, 1024, 4 * 81 + 2},
        {4096, base + 801, 0, 4096, 1},           // one 4096-byte record per sector
        {4096, base + 801, 1, 4096, -1},
        {1024, base + 800, 0, 1024, -1},          // sector sizes other than 512 and 4096
    };
    for (const RecordNumberCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bps << " " << c.sector << " slot " << c.slot << " " << c.recordBytes);
        // The sector size is not a parameter of ComputeRecordNumber; it is taken from the shared
        // database, so it must be set before each call.
        CDataBase::GetInstance()->m_bytesPerSector = c.bps;
        EXPECT_EQ(ComputeRecordNumber(c.sector, &mft, base, 8, c.slot, c.recordBytes), c.expected);
    }
    // Puts the usual sector size back, for the two calls below and for the tests that run later in
    // the same process.
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    // Zero sectors per cluster must give -1 and not a division by zero; a null MFT gives -1 as
    // well. Both calls leave the record size to its default.
    EXPECT_EQ(ComputeRecordNumber(base + 800, &mft, base, 0, 0), -1);
    EXPECT_EQ(ComputeRecordNumber(base + 800, nullptr, base, 8, 0), -1);
}

// The value compared is the first sector of the last cluster: for 10 clusters of 8 sectors it is
// (0 + 10 - 1) * 8 = 72, below 80, while 11 clusters give 80 and no longer fit. The overflow cases
// matter because a wrapped value looks small: LCN 2^64 - 3 plus 10 wraps to 7, and 2^62 * 8 wraps
// to 0, both of which would seem to fit.
TEST(NtfsTreeBuilder, RunsFitPartitionComparesTheLastSector) {
    const struct {
        uint64_t lcn, length, partitionLength;
        uint8_t spc;
        bool fits;
    } cases[] = {
        {0, 10, 80, 8, true},                   // last sector 72 < 80 (the last cluster's first sector)
        {0, 11, 80, 8, false},
        {1ull << 30, 16, 1ull << 34, 8, true},  // past 2^32 sectors: no 32-bit cut
        {~0ull - 2, 10, ~0ull, 1, false},       // LCN + length overflows
        {1ull << 62, 1, ~0ull, 8, false},       // x sectors per cluster overflows
        {0, 10, 80, 0, false},
    };
    for (const auto& c : cases) {
        // The list holds plain pointers and does not free them itself, so each one is released
        // through DeleteDataRunList.
        CDataRunList runs{new CDataRun{c.lcn, 0, c.length}};
        EXPECT_EQ(RunsFitPartition(c.partitionLength, runs, c.spc), c.fits) << c.lcn << " " << c.length;
        DeleteDataRunList(runs);
    }
    // A sparse run takes no room on the disk. Its 5 clusters would be 40 sectors, far more than
    // the 8 of this partition, and it still fits.
    CDataRunList sparseOnly{new CDataRun{DATA_RUN_SPARSE_LCN, 0, 5}};
    EXPECT_TRUE(RunsFitPartition(8, sparseOnly, 8));
    DeleteDataRunList(sparseOnly);
}

// A partition given by start and length in sectors, a device size, the record areas to cover and
// the expected plan. Each chunk is a pair of first sector and length in sectors.
struct PlanCase {
    const char* what;
    uint64_t start, length, deviceSectors;
    std::vector<std::pair<uint64_t, uint64_t>> areas;  // first sector, record count
    std::vector<std::pair<int64_t, int>> chunks;
};

// In the first case 200 records of two sectors fill 1000 to 1399, so four chunks are needed; the
// last begins at 1384 and runs past the area, because a chunk is not shortened to its area. The
// partition end does shorten it: 1000 + 1100 = 2100 leaves 100 sectors from 2000. The device end
// only drops chunks that start behind it: the one at 500 keeps its 128 sectors on a device of 600.
TEST(NtfsTreeBuilder, ReadPlanCoversTheRecordAreasInChunksOf128) {
    const uint64_t big = (1ull << 32) + 5000;  // 2^32 sectors and more: the length is not cut to 32 bits
    // Each row isolates one boundary. An area that ends before the partition start is left out,
    // while one that straddles it is planned from the start on: 10 records at 990 reach sector
    // 1009, so the chunk begins at 1000.
    const PlanCase cases[] = {
        {"one area", 1000, 10000, 20000, {{1000, 200}}, {{1000, 128}, {1128, 128}, {1256, 128}, {1384, 128}}},
        {"area before the start skipped", 1000, 10000, 20000, {{10, 100}, {2000, 10}}, {{2000, 128}}},
        {"area partly before the start", 1000, 10000, 20000, {{990, 10}}, {{1000, 128}}},
        {"partition end cuts the chunk", 1000, 1100, 20000, {{2000, 60}}, {{2000, 100}}},
        {"areas out of order are planned by sector", 0, 10000, 20000, {{500, 10}, {100, 5}, {700, 1}},
         {{100, 128}, {500, 128}, {700, 128}}},
        {"chunks starting past the device are dropped", 0, 10000, 600, {{500, 10}, {700, 10}}, {{500, 128}}},
        {"beyond 2^32 sectors", 0, big, big, {{(1ull << 32) + 10, 2}}, {{(1ull << 32) + 10, 128}}},
        {"nothing inside", 1000, 100, 20000, {{5000, 10}}, {}},
        {"no areas", 0, 100, 20000, {}, {}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::list<CFileRecordPos> areas;
        for (const auto& [first, count] : c.areas) {
            CFileRecordPos p;
            p.m_firstSector = first;
            p.m_count = count;
            areas.push_back(p);
        }
        CSizeOnlyDevice device(c.deviceSectors);
        CNTFSTreeBuilder builder;
        // Pass 0 only lays out the chunks, which is why a device that has a size and no contents
        // will do. Pass 1 is not run here, so the plan is still in the builder afterwards.
        builder.ReadRecordAreas(c.start, c.length, areas, &device, nullptr, 0);
        std::vector<std::pair<int64_t, int>> planned;
        for (size_t i = 0; i < builder.GetChunkStarts().size(); ++i)
            planned.emplace_back(builder.GetChunkStarts()[i], builder.GetChunkLengths()[i]);
        EXPECT_EQ(planned, c.chunks);
    }
}

// Turns pairs of first sector and record count into the list ReadRecordAreas takes. The order of
// the pairs is kept, as the tests on ordering depend on it.
std::list<CFileRecordPos> Areas(const std::vector<std::pair<uint64_t, uint64_t>>& list) {
    std::list<CFileRecordPos> areas;
    for (const auto& [first, count] : list) {
        CFileRecordPos p;
        p.m_firstSector = first;
        p.m_count = count;
        areas.push_back(p);
    }
    return areas;
}

// Runs the planning pass alone over a partition that starts at sector 0 and fills the whole
// device, so that no chunk is cut by a partition boundary. The plan is copied out because the
// builder ends with this function.
std::vector<std::pair<int64_t, int>> Plan(const std::list<CFileRecordPos>& areas, uint64_t deviceSectors) {
    CSizeOnlyDevice device(deviceSectors);
    CNTFSTreeBuilder builder;
    builder.ReadRecordAreas(0, deviceSectors, areas, &device, nullptr, 0);
    std::vector<std::pair<int64_t, int>> planned;
    for (size_t i = 0; i < builder.GetChunkStarts().size(); ++i)
        planned.emplace_back(builder.GetChunkStarts()[i], builder.GetChunkLengths()[i]);
    return planned;
}

// An $MFT that grew into holes has runs that go backwards on the disk; its
// areas handed over in the $MFT's own order, reversed or rotated are planned
// as when they come by sector.
TEST(NtfsTreeBuilder, ReadPlanIsTheSameWhateverTheOrderOfTheAreas) {
    // Areas close together can share a chunk, and that is where the order could show. The first
    // one, 204 records from sector 32, ends at sector 440; its last chunk starts at 32 + 3 * 128 =
    // 416 and reaches 543, over the start of the areas at 472 and 536.
    const std::vector<std::pair<uint64_t, uint64_t>> vcnOrder = {
        {32, 204}, {656, 16}, {8096, 32}, {8168, 8}, {784, 8}, {808, 36}, {472, 28}, {536, 16}};
    std::vector<std::pair<uint64_t, uint64_t>> sorted = vcnOrder;
    std::sort(sorted.begin(), sorted.end());
    const auto expected = Plan(Areas(sorted), 20000);
    // Without this, a planner that returned nothing would pass all the comparisons below, empty
    // against empty.
    ASSERT_FALSE(expected.empty());
    std::vector<std::pair<uint64_t, uint64_t>> order = vcnOrder;
    EXPECT_EQ(Plan(Areas(order), 20000), expected) << "the $MFT's order";
    std::reverse(order.begin(), order.end());
    EXPECT_EQ(Plan(Areas(order), 20000), expected) << "reversed";
    // Starts from the reversed list and moves it on by one place per round. With 8 areas, 7 rounds
    // give each remaining rotation once; an eighth would only bring back the reversed order.
    for (size_t r = 1; r < order.size(); ++r) {
        std::rotate(order.begin(), order.begin() + 1, order.end());
        EXPECT_EQ(Plan(Areas(order), 20000), expected) << "rotated " << r;
    }
}

// The unread count is in records, though the device fails in sectors and chunks. The bad sector
// 1130 lies in the chunk 1128 to 1255, whose 128 sectors hold 64 records. A record that starts in
// sector 1127, the last of its chunk, lacks its second half. On the device of 1100 sectors the
// chunk from 1000 is refused, and only the (1100 - 1000) / 2 = 50 records that lie on the device
// count.
TEST(NtfsTreeBuilder, RecordsAFullBuildCouldNotReadAreCounted) {
    const struct {
        const char* what;
        uint32_t bps;
        uint64_t deviceSectors;
        std::vector<std::pair<uint64_t, uint64_t>> areas;
        // Sectors the device will fail on; one of them costs the whole read that includes it.
        std::vector<uint64_t> bad;
        uint64_t unread;
    } cases[] = {
        {"every record read", 512, 100000, {{1000, 200}}, {}, 0},
        {"areas in reverse order", 512, 100000, {{5000, 100}, {3000, 100}, {1000, 100}}, {}, 0},
        {"a chunk the device does not deliver: its 64 records", 512, 100000, {{1000, 200}}, {1130}, 64},
        {"a record starting in a chunk's last sector", 512, 100000, {{1000, 10}, {1127, 1}}, {}, 1},
        {"four records per sector: the last sector holds its own", 4096, 100000, {{1000, 10}, {1127, 1}}, {}, 0},
        {"a chunk cut by the device end: records on the device only", 512, 1100, {{1000, 100}}, {}, 50},
    };
    CDataBase* db = CDataBase::GetInstance();
    db->m_fullTreeBuild = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the passes, since it decides how many records a sector holds and so both the
        // plan and the count.
        db->m_bytesPerSector = c.bps;
        CMemoryDevice device(c.deviceSectors, c.bps);
        // Makes a read that crosses the end fail as a whole, which the last case relies on.
        device.RefuseReadsPastTheEnd();
        for (uint64_t b : c.bad) device.FailSector(b);
        CNTFSTreeBuilder builder;
        const std::list<CFileRecordPos> areas = Areas(c.areas);
        // Both passes run on the same builder with the same areas and in this order: pass 0 plans
        // the chunks, pass 1 reads them and counts what was missed.
        builder.ReadRecordAreas(0, 100000, areas, &device, nullptr, 0);
        builder.ReadRecordAreas(0, 100000, areas, &device, nullptr, 1);
        EXPECT_EQ(builder.GetUnreadRecords(), c.unread);
    }
    db->m_bytesPerSector = 512;
}

// A disk gives back a sector it cannot read as zeros, counted, and delivers
// the rest of the chunk: the record with a half in that sector is neither
// read nor counted as read, whichever half it is. Record 1000 lies among
// records in use; record 3100 shares its chunk with an unused slot of zeros,
// which was read and is not counted.
TEST(NtfsTreeBuilder, ARecordInASectorTheDiskGaveBackAsZerosIsUnread) {
    // Runs in two stages: a clean read finds out where the two records lie, then the image is
    // written to a file and read through CDevice once for each failing half. In contrast to the
    // memory device, which loses a whole chunk, CDevice loses just the sector.
    ScanOf scan("volume", 512);
    ASSERT_TRUE(scan.mft);
    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = 512;
    db->m_fullTreeBuild = 1;
    // Record number to device sector. The zeros are placeholders that the clean read below fills
    // in.
    std::map<int64_t, uint64_t> sectors{{1000, 0}, {3100, 0}};
    {
        CMemoryDevice whole = scan.fixture.Device();
        CNTFSTreeBuilder builder;
        ASSERT_TRUE(builder.ReadRecords(&scan.source, &scan.partition, &whole, nullptr, 1000));
        // The baseline: the undamaged image has no unread record, so the 1 expected later comes
        // from the failing sector alone.
        EXPECT_EQ(builder.GetUnreadRecords(), 0u);
        const auto files = ByRecordNumber(builder);
        // Bound by reference, so that the assignment in the loop lands in the map.
        for (auto& [record, sector] : sectors) {
            ASSERT_TRUE(files.count(record));
            sector = files.at(record)->m_recordSector;
        }
    }
    TempDir dir;
    platform::DiskInfo disk;
    disk.path = dir.File("volume.img");
    disk.bytesPerSector = 512;
    ASSERT_TRUE(WriteFileBytes(disk.path, scan.fixture.image));
    for (const auto& [record, sector] : sectors) {
        // A 1024-byte record covers two sectors of 512 bytes, and losing either one must cost the
        // record.
        for (const uint64_t bad : {sector, sector + 1}) {
            SCOPED_TRACE("record " + std::to_string(record) + (bad == sector ? ", first half" : ", second half"));
            // A byte range whose end is exclusive; it covers exactly one sector.
            disk.failingBytes = {{bad * 512, bad * 512 + 512}};
            CDevice device(0, disk);
            CNTFSTreeBuilder builder;
            ASSERT_TRUE(builder.ReadRecords(&scan.source, &scan.partition, &device, nullptr, 1000));
            // Shows that the failing range was really hit. If the disk had delivered the sector,
            // the checks below would say nothing.
            EXPECT_GT(device.GetUnreadableSectors(), 0u);
            EXPECT_EQ(builder.GetUnreadRecords(), 1u);
            const auto files = ByRecordNumber(builder);
            EXPECT_FALSE(files.count(record));
            // The neighbours lie directly beside the lost record, so finding both shows that the
            // damage is limited to that one record.
            EXPECT_TRUE(files.count(record - 1));
            EXPECT_TRUE(files.count(record + 1));
        }
    }
}

// Nothing to read: the progress steps stay 0 rather than dividing by zero.
TEST(NtfsTreeBuilder, NoChunksAndNoRecordsGiveZeroProgressSteps) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = 512;
    db->m_fullTreeBuild = 1;
    CMFTInfo mft;
    mft.m_sector = 800;
    mft.m_runs.push_back(new CDataRun{100, 0, 10});
    std::list<CMFTInfo*> mftList{&mft};
    std::list<CFileRecordPos> areas;
    CTreeBuildSource source;
    InitTreeBuildSource(&source, &mftList, &areas);
    CSearchedNTFSPartitionInfo partition;
    partition.m_clusterBaseSector = 0;
    partition.m_sectorsPerCluster = 8;
    partition.m_sectorCount = 100000;
    CSizeOnlyDevice device(100000);
    CNTFSTreeBuilder builder;
    ASSERT_TRUE(builder.ReadRecords(&source, &partition, &device, nullptr, 1000));
    EXPECT_EQ(builder.GetMftInfos().size(), 1u);
    EXPECT_EQ(builder.CountFileInfos(), 0u);
    EXPECT_EQ(db->m_treeProgressStep.load(), 0.0f);
    // A quotient of 0 / 0 would be NaN, and NaN passes unnoticed through later arithmetic; the
    // scale is therefore tested for that and not for a particular value.
    EXPECT_FALSE(std::isnan(db->m_treeProgressScale.load()));
}

// Of three candidates only one may remain. The good one comes last in the list, so taking the
// first candidate, or the first with a matching sector, would fail.
TEST(NtfsTreeBuilder, MftSelectionNeedsTheRecordAtVcnZeroAndRunsInsideThePartition) {
    CDataBase::GetInstance()->m_fullTreeBuild = 1;
    CMFTInfo atStart, elsewhere, tooLong;
    atStart.m_sector = 2048 + 800;  // LCN 100, 8 sectors per cluster
    atStart.m_runs.push_back(new CDataRun{100, 0, 10});
    // One sector behind the place where its own first run says VCN 0 lies, so this record cannot
    // be record 0 of the MFT it describes.
    elsewhere.m_sector = 2048 + 801;
    elsewhere.m_runs.push_back(new CDataRun{100, 0, 10});
    tooLong.m_sector = 2048 + 800;
    tooLong.m_runs.push_back(new CDataRun{100, 0, 10});
    // The partition has 8000 sectors, or 1000 clusters, so LCN 5000 is outside. One such run is
    // enough to reject the candidate although its first run fits.
    tooLong.m_runs.push_back(new CDataRun{5000, 10, 10});
    std::list<CMFTInfo*> mftList{&elsewhere, &tooLong, &atStart};
    std::list<CFileRecordPos> areas;
    CTreeBuildSource source;
    InitTreeBuildSource(&source, &mftList, &areas);
    CSearchedNTFSPartitionInfo partition;
    partition.m_clusterBaseSector = 2048;
    partition.m_sectorsPerCluster = 8;
    partition.m_sectorCount = 8 * 1000;
    CSizeOnlyDevice device(100000);
    CNTFSTreeBuilder builder;
    ASSERT_TRUE(builder.ReadRecords(&source, &partition, &device, nullptr, 10));
    ASSERT_EQ(builder.GetMftInfos().size(), 1u);
    EXPECT_EQ(builder.GetMftInfos().front()->m_mft, &atStart);
    // The root entry exists as soon as the MFT is accepted, even with no record areas to read.
    EXPECT_NE(builder.GetMftInfos().front()->m_root, nullptr);
    // The run covers clusters 100 to 109: cluster 105 belongs to this MFT, 110 is the first one
    // behind it, and sector 10 lies before the partition base of 2048.
    EXPECT_EQ(builder.FindMftInfo(2048, 8, 2048 + 8 * 105), builder.GetMftInfos().front());
    EXPECT_EQ(builder.FindMftInfo(2048, 8, 2048 + 8 * 110), nullptr);
    EXPECT_EQ(builder.FindMftInfo(2048, 8, 10), nullptr);
}

// Extents of the fixture's awkward files: the runs of every $DATA extent,
// extension records included, in VCN order, covering the whole size.
TEST(NtfsTreeBuilder, FragmentedSparseAndExtensionRecordFilesGetAllTheirRuns) {
    ScanOf scan("volume", 512);
    ASSERT_TRUE(scan.mft);
    CDataBase::GetInstance()->m_fullTreeBuild = 1;
    CMemoryDevice device = scan.fixture.Device();
    CNTFSTreeBuilder builder;
    ASSERT_TRUE(builder.ReadRecords(&scan.source, &scan.partition, &device, nullptr, 1000));
    const auto files = ByRecordNumber(builder);
    // Expected clusters with data and clusters in holes, plus a lower limit on the number of runs.
    // For holes.bin 600 runs over 600 clusters leave exactly one cluster per run, so no two of its
    // runs may be merged.
    const struct {
        const char* name;
        int64_t record;
        int64_t dataClusters;
        int64_t sparseClusters;
        size_t minRuns;
    } cases[] = {
        {"fragmented.bin", 3073, 40, 0, 2},
        {"interleaved.bin", 3074, 400, 0, 2},  // $DATA continues in an extension record
        {"sparse.bin", 3090, 2, 254, 2},
        {"holes.bin", 3095, 300, 300, 600},    // from VCN 255 in an extension record
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(files.count(c.record));
        const CFileInfo* f = files.at(c.record);
        EXPECT_STREQ(f->m_profile->GetName(), c.name);
        std::unique_ptr<IDataRunList> runs(f->m_profile->CreateDataRunList());
        ASSERT_TRUE(runs);
        EXPECT_FALSE(runs->IsResident());
        int64_t data = 0, sparse = 0;
        for (size_t i = 0; i < runs->GetCount(); ++i) {
            // A negative m_start marks a hole; such a run counts towards the size but has no place
            // on the disk to check against the partition.
            const DataRun& r = runs->At(i);
            (r.m_start < 0 ? sparse : data) += r.m_length;
            if (r.m_start >= 0) {
                EXPECT_LE((r.m_start + r.m_length) * 8, static_cast<int64_t>(scan.partition.m_sectorCount));
            }
        }
        EXPECT_EQ(data, c.dataClusters);
        EXPECT_EQ(sparse, c.sparseClusters);
        EXPECT_GE(runs->GetCount(), c.minRuns);
        // These files end on a cluster boundary, so the runs must add up to the size exactly:
        // sparse.bin has (2 + 254) * 4096 = 1048576 bytes. A run lost from an extension record, or
        // one taken twice, breaks the sum.
        EXPECT_EQ((data + sparse) * 4096, f->m_profile->GetSize());
    }
    // The alternate data stream (a named $DATA) is not the file's data:
    // ads.txt keeps its 2000 bytes in one cluster, not the stream's.
    ASSERT_TRUE(files.count(3091));
    std::unique_ptr<IDataRunList> ads(files.at(3091)->m_profile->CreateDataRunList());
    ASSERT_TRUE(ads);
    EXPECT_FALSE(ads->IsResident());
    ASSERT_EQ(ads->GetCount(), 1u);
    EXPECT_EQ(ads->At(0).m_length, 1);
    EXPECT_EQ(files.at(3091)->m_profile->GetSize(), 2000);
}

// A trial counts non-empty files only and stops on the 401st.
TEST(NtfsTreeBuilder, TrialStopsAtTheFourHundredAndFirstFileAndKeepsNothing) {
    ScanOf scan("volume", 512);
    ASSERT_TRUE(scan.mft);
    CDataBase* db = CDataBase::GetInstance();
    // 0 selects the trial, which judges a candidate partition by a sample and builds no tree.
    db->m_fullTreeBuild = 0;
    // The results live in the shared database and would otherwise still hold the values of an
    // earlier run.
    db->m_trialMftFound = 0;
    db->m_trialKnownTypeFound = 0;
    db->m_trialContentOk = 0;
    CMemoryDevice device = scan.fixture.Device();
    CNTFSTreeBuilder builder;
    // Stopping early is the normal end of a trial, so ReadRecords still returns true.
    ASSERT_TRUE(builder.ReadRecords(&scan.source, &scan.partition, &device, nullptr, 1000));
    EXPECT_EQ(db->m_trialFileCount.load(), 401u);
    EXPECT_EQ(db->m_trialDone.load(), 1);
    EXPECT_EQ(db->m_trialMftFound.load(), 1);
    EXPECT_TRUE(builder.GetMftInfos().empty());

    // No MFT fits: the trial ends at once with nothing found.
    std::list<CMFTInfo*> none;
    CTreeBuildSource empty;
    InitTreeBuildSource(&empty, &none, &scan.areas);
    // Both values are preset to the opposite of what is expected, so the second run has to write
    // them itself to pass.
    db->m_trialDone = 0;
    db->m_trialMftFound = 1;
    CNTFSTreeBuilder second;
    ASSERT_TRUE(second.ReadRecords(&empty, &scan.partition, &device, nullptr, 1000));
    EXPECT_EQ(db->m_trialMftFound.load(), 0);
    EXPECT_EQ(db->m_trialDone.load(), 1);
    // Takes the shared database out of trial mode; a 0 left here would carry over to what runs
    // next.
    db->m_fullTreeBuild = 2;
}

std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Four records in one 4096-byte sector: each gets its own number, slot and
// resident data, not the data of the record in slot 0.
TEST(NtfsTreeBuilder, FourRecordsOfA4096ByteSectorKeepTheirOwnSlots) {
    MadeVolume volume(4096);
    std::vector<std::string> contents;
    for (int j = 0; j < 4; ++j) {
        RecordBuilder b(0);
        b.AddStandardInformation(0);
        b.AddFileName(5, u"file" + std::u16string(1, static_cast<char16_t>('0' + j)));
        // The texts differ in length as well as in slot number, so data taken from the wrong slot
        // shows up in the size too.
        contents.push_back("contents of slot " + std::string(j + 1, '#'));
        b.AddResident(kAttrData, Text(contents.back()));
        // Byte offset on the device: all four go into device sector 3, one every 1024 bytes. The
        // MFT of this volume starts at sector 2, which makes this its sector 1 and the records 4
        // to 7.
        volume.Put(3 * 4096 + 1024 * j, b.Finish());
    }
    CNTFSTreeBuilder builder;
    const auto files = volume.Read(builder);
    ASSERT_EQ(files.size(), 4u);
    for (int j = 0; j < 4; ++j) {
        SCOPED_TRACE(j);
        ASSERT_TRUE(files.count(4 + j));  // sector 1 of the MFT: 4 x 1 + slot
        const CFileInfo* f = files.at(4 + j);
        EXPECT_EQ(f->m_slot, j);
        EXPECT_EQ(f->m_recordSector, 3u);
        EXPECT_EQ(f->m_profile->GetName(), "file" + std::to_string(j));
        EXPECT_EQ(f->m_profile->GetSize(), static_cast<int64_t>(contents[j].size()));
        std::unique_ptr<IDataRunList> runs(f->m_profile->CreateDataRunList());
        ASSERT_TRUE(runs && runs->IsResident() && runs->GetCount() == 1);
        const uint64_t at = static_cast<uint64_t>(runs->At(0).m_start) * 4096 + static_cast<uint64_t>(runs->GetResidentOffset());
        // Checked before the iterators are formed, because a range beyond the buffer would be
        // undefined behaviour and not a failed test.
        ASSERT_LE(at + contents[j].size(), volume.device.Bytes().size());
        EXPECT_EQ(std::string(volume.device.Bytes().begin() + static_cast<std::ptrdiff_t>(at),
                              volume.device.Bytes().begin() + static_cast<std::ptrdiff_t>(at + contents[j].size())),
                  contents[j]);
    }
}

// Which $FILE_NAME names the entry; its parent is always that name's own
// (a file with hard links in two folders has a name in each); empty files
// are left out, empty folders kept.
TEST(NtfsTreeBuilder, NameAndParentFollowTheFileNameAttributes) {
    // Each case becomes one record of a single volume, read in one go. The rule the table pins
    // down: the first name counts until a later one is in the Win32 namespace (1), and the parent
    // changes together with the name. In the first case the DOS name (2) under 40 gives way to the
    // Win32 name under 41.
    MadeVolume volume(512);
    struct Name {
        uint64_t parent;
        std::u16string name;
        uint8_t nameSpace;
    };
    const struct {
        const char* what;
        std::vector<Name> names;
        uint64_t size;
        uint16_t flags;  // record header: 1 in use, 2 directory
        bool kept;
        const char* name;
        int64_t parent;
    } cases[] = {
        {"DOS name then Win32 name", {{40, u"LONGNA~1.TXT", 2}, {41, u"Long name.txt", 1}}, 10, 1, true,
         "Long name.txt", 41},
        {"second name not Win32", {{40, u"first.txt", 1}, {42, u"second.txt", 0}}, 10, 1, true, "first.txt", 40},
        {"hard link in another folder", {{5, u"top.txt", 0}, {42, u"link.txt", 0}}, 10, 1, true, "top.txt", 5},
        {"Win32 link in another folder", {{5, u"top.txt", 0}, {42, u"Link name.txt", 1}}, 10, 1, true,
         "Link name.txt", 42},
        {"shown name under a system record", {{3, u"odd.txt", 0}, {42, u"link.txt", 0}}, 10, 1, true, "odd.txt", 3},
        {"system parent falls back to the name's own", {{3, u"odd.txt", 3}}, 10, 1, true, "odd.txt", 3},
        {"empty file left out", {{40, u"empty.txt", 3}}, 0, 1, false, "", -1},
        {"empty folder kept", {{40, u"folder", 3}}, 0, 3, true, "folder", 40},
        {"deleted file kept", {{40, u"gone.txt", 3}}, 10, 0, true, "gone.txt", 40},
    };
    int slot = 0;
    for (const auto& c : cases) {
        RecordBuilder b(0, c.flags);
        b.AddStandardInformation(0);
        for (const Name& n : c.names) {
            const uint32_t at = b.AddFileName(n.parent, n.name, c.size);
            (void)at;
        }
        // Size 0 adds no $DATA at all, which is how the empty file and the empty folder are made.
        if (c.size) b.AddResident(kAttrData, std::vector<uint8_t>(c.size, 'x'));
        std::vector<uint8_t> record = b.Finish();
        // Namespaces and the directory flag of each name, written after the fact.
        for (int k = 0; k < static_cast<int>(c.names.size()); ++k) {
            // Byte 20 of the FILE record header holds the offset of the first attribute; from
            // there each attribute gives its own length at byte 4, which leads to the next.
            uint32_t off = ByteView(record.data(), record.size()).Le16(20);
            // seen starts at -1, so the first $FILE_NAME raises it to 0 and matches k = 0. The
            // loop condition keeps the reads of type and length inside the record.
            for (int seen = -1; off + 8 < record.size();) {
                if (ByteView(record.data(), record.size()).Le32(off) == kAttrFileName && ++seen == k) break;
                off += ByteView(record.data(), record.size()).Le32(off + 4);
            }
            const uint32_t value = off + ByteView(record.data(), record.size()).Le16(off + 20);
            // In the value of a $FILE_NAME byte 65 is the namespace, right behind the name length,
            // and the flags start at byte 56; 0x10000000 is the bit there that marks a directory.
            record[value + 65] = c.names[k].nameSpace;
            if (c.flags & 2) Poke(record, value + 56, 0x10000000, 4);
        }
        // The MFT starts at sector 2 and a record takes two sectors, so slot 3 goes to sector 8.
        // The index of a case is thereby its record number, which the checks below use.
        volume.Put((2 + 2 * static_cast<uint64_t>(slot)) * 512, record);  // record numbers 0, 1, ...
        ++slot;
    }
    CNTFSTreeBuilder builder;
    const auto files = volume.Read(builder);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        const int64_t number = static_cast<int64_t>(i);
        ASSERT_EQ(files.count(number), c.kept ? 1u : 0u);
        // A record that was left out has no entry, and at() would throw.
        if (!c.kept) continue;
        const CFileInfo* f = files.at(number);
        EXPECT_STREQ(f->m_profile->GetName(), c.name);
        EXPECT_EQ(f->m_parentRecord, c.parent);
        EXPECT_EQ(f->m_profile->IsFolder(), (c.flags & 2) != 0);
        // The in-use bit of the header turns into the status the other way round: set gives 0,
        // clear gives 1 for deleted.
        EXPECT_EQ(f->m_profile->GetStatus(), (c.flags & 1) ? 0 : 1);
    }
}

// An entry keeps one time: the last modification time of the record's
// $STANDARD_INFORMATION, or of its $FILE_NAME when it has none; the creation
// times are never taken.
TEST(NtfsTreeBuilder, TheOneTimeIsTheModificationTime) {
    // All four values differ, so a wrong result tells which field it came from. The creation times
    // are the larger ones, so picking the latest time instead of the modification time fails as
    // well.
    constexpr uint64_t kSiCreated = 0x01D0000000000001, kSiModified = 0x01C0000000000002;
    constexpr uint64_t kFnCreated = 0x01D0000000000003, kFnModified = 0x01B0000000000004;
    const struct {
        const char* what;
        bool standardInformation;
        uint64_t time;
    } cases[] = {
        {"$STANDARD_INFORMATION", true, kSiModified},
        {"$FILE_NAME alone", false, kFnModified},
    };
    MadeVolume volume(512);
    for (size_t i = 0; i < std::size(cases); ++i) {
        RecordBuilder b(0, 1);
        // An offset of 0 stands for no $STANDARD_INFORMATION in this record, and the patching
        // below is then skipped.
        const uint32_t si = cases[i].standardInformation ? b.AddStandardInformation(0) : 0;
        const uint32_t fn = b.AddFileName(40, u"dated.txt", 10);
        b.AddResident(kAttrData, std::vector<uint8_t>(10, 'x'));
        std::vector<uint8_t> record = b.Finish();
        if (si) {
            Poke(record, si + 24, kSiCreated, 8);  // values at 24: resident, unnamed
            Poke(record, si + 24 + 8, kSiModified, 8);
        }
        // The value of a $FILE_NAME begins with the 8-byte parent reference, so its times sit 8
        // bytes further in than those of $STANDARD_INFORMATION: creation at 8, modification at 16.
        Poke(record, fn + 24 + 8, kFnCreated, 8);
        Poke(record, fn + 24 + 16, kFnModified, 8);
        volume.PutRecord(i, record);
    }
    CNTFSTreeBuilder builder;
    const auto files = volume.Read(builder);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        ASSERT_TRUE(files.count(static_cast<int64_t>(i)));
        const iProfile* p = files.at(static_cast<int64_t>(i))->m_profile;
        FILETIME created = 0, written = 0, accessed = 0;
        p->GetCreationTime(&created);
        p->GetWriteTime(&written);
        p->GetAccessTime(&accessed);
        // All three getters have to return the one time that is kept. The variables start at 0, so
        // a getter that writes nothing fails.
        EXPECT_EQ(written, cases[i].time);
        EXPECT_EQ(created, cases[i].time);
        EXPECT_EQ(accessed, cases[i].time);
    }
}

// A chunk the device does not deliver is skipped; the other chunks are read.
TEST(NtfsTreeBuilder, AnUnreadableChunkIsSkippedAndTheRestRead) {
    ScanOf scan("volume", 512);
    ASSERT_TRUE(scan.mft);
    uint64_t lostOffset = 0;
    (void)scan.fixture.RecordByNumber(3100, &lostOffset);
    CMemoryDevice device = scan.fixture.Device();
    // Here a failing sector makes the read of its whole chunk fail, so the neighbours of record
    // 3100 in that chunk are lost with it.
    device.FailSector(lostOffset / 512);
    CDataBase::GetInstance()->m_fullTreeBuild = 1;
    CNTFSTreeBuilder builder;
    ASSERT_TRUE(builder.ReadRecords(&scan.source, &scan.partition, &device, nullptr, 1000));
    const auto files = ByRecordNumber(builder);
    EXPECT_EQ(files.count(3100), 0u);
    EXPECT_EQ(files.count(64), 1u);    // Documents, in another chunk
    EXPECT_EQ(files.count(3001), 1u);  // a file of Many, in another chunk
    // The image yields at least 3019 listed and 5 deleted entries. A chunk of 128 sectors holds
    // about 64 records, so well over 2900 must remain when one is lost.
    EXPECT_GT(files.size(), 2900u);
}

// The MFT's record 0 lost: the copy $MFTMirr keeps (at the LCN the boot
// sector gives) stands in once the $MFTMirr record after it confirms where
// it lies. It never stands in for a record 0 that can be read.
TEST(NtfsTreeBuilder, MirrorCopyStandsInForALostRecordZero) {
    ScanOf scan("volume", 512);
    ASSERT_TRUE(scan.mft);
    // The boot sector holds the LCN of $MFTMirr at byte 56.
    const uint64_t mirrorOffset = scan.fixture.Boot().Le64(56) * scan.fixture.ClusterBytes();
    const uint64_t mftOffset = scan.fixture.RecordOffset(0);
    // The two places must differ, or wiping record 0 would wipe its copy too and the cases would
    // not be distinct.
    ASSERT_NE(mirrorOffset, mftOffset);
    std::vector<uint8_t> copy(scan.fixture.image.begin() + static_cast<std::ptrdiff_t>(mirrorOffset),
                              scan.fixture.image.begin() + static_cast<std::ptrdiff_t>(mirrorOffset + 1024));
    const CFileRecordBuffer buffer(copy.data(), 1024, 1);
    std::unique_ptr<CMFTInfo> mirrorCopy = CMFTInfo::FromRecord(&buffer, mirrorOffset / 512);
    ASSERT_TRUE(mirrorCopy);
    std::list<CMFTInfo*> mftList{mirrorCopy.get()};
    CTreeBuildSource source;
    InitTreeBuildSource(&source, &mftList, &scan.areas);
    const auto wipe = [](CMemoryDevice& d, uint64_t offset) {
        std::fill_n(d.Bytes().begin() + static_cast<std::ptrdiff_t>(offset), 1024, uint8_t{0});
    };
    const struct {
        const char* what;
        // Changes the device before the read. It gets a fresh device in each round, so the damage
        // of one case does not reach the next.
        std::function<void(CMemoryDevice&)> damage;
        bool used;
    } cases[] = {
        {"record 0 readable", [](CMemoryDevice&) {}, false},
        {"record 0 wiped", [&](CMemoryDevice& d) { wipe(d, mftOffset); }, true},
        {"record 0 unreadable", [&](CMemoryDevice& d) { d.FailSector(mftOffset / 512 + 1); }, true},
        {"record 0 wiped, the copy's $MFTMirr record too",
         [&](CMemoryDevice& d) {
             // The second wipe hits the record 1024 bytes behind the copy, the mirror's own entry
             // for $MFTMirr. Without it nothing confirms the location and the copy is refused,
             // although record 0 is gone.
             wipe(d, mftOffset);
             wipe(d, mirrorOffset + 1024);
         },
         false},
    };
    CDataBase::GetInstance()->m_fullTreeBuild = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CMemoryDevice device = scan.fixture.Device();
        c.damage(device);
        CNTFSTreeBuilder builder;
        ASSERT_TRUE(builder.ReadRecords(&source, &scan.partition, &device, nullptr, 1000));
        // Where the copy is not used, no MFT is left at all, and ReadRecords still returns true
        // with an empty result.
        ASSERT_EQ(builder.GetMftInfos().size(), c.used ? 1u : 0u);
        if (c.used) {
            // Accepting the copy is not enough: its runs must lead to the records of the real MFT,
            // so nearly the whole tree has to come back.
            EXPECT_GT(ByRecordNumber(builder).size(), 2900u);
        }
    }
}

}  // namespace
