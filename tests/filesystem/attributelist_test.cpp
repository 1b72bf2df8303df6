/*
 * Exercises the reading of $ATTRIBUTE_LIST: parsing it into distinct record numbers, turning those
 * into device sectors through the $MFT runs, and finding attributes across a base record and its
 * extension records. Synthetic tests build a base record in memory, place extension records on a
 * CMemoryDevice, load the list and pass both to CFileRecordEx; fixture tests take the same path
 * with records from a prepared volume image. The sector size is shared state in the CDataBase
 * singleton, so it must suit the device before records are read. Run lists and record lists are
 * heap objects that each test deletes itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "filesystem/attributelist.h"
#include "filesystem/filerecord.h"
#include "filesystem/filerecordex.h"
#include "filesystem/ntfs_fixture.h"
#include "filesystem/ntfsattribute.h"
#include "filesystem/ntfsattributeruns.h"

namespace {

// A small synthetic volume on 512-byte sectors: 2 sectors per cluster (one
// 1024-byte record per cluster), $MFT records 0 to 15 at LCN 4, so record n
// lies at sector 8 + 2n.
constexpr uint8_t kSpc = 2;
constexpr uint8_t kSectorsPerRecord = 2;
constexpr uint64_t kMftLcn = 4;
// Record n starts 2n sectors after the first $MFT sector, 4 * 2 = 8. Record 3 is therefore at
// sector 14, record 7 at 22 and record 9 at 26.
uint64_t SectorOf(uint64_t n) { return kMftLcn * kSpc + n * kSectorsPerRecord; }

// Returns a single run: LCN 4, first VCN 0, 16 clusters. With one record per cluster, the VCN
// equals the record number, so records above 15 cannot be located. The run is allocated here, and
// the caller must release it with DeleteDataRunList.
CDataRunList MftRuns() {
    CDataRunList runs;
    runs.push_back(new CDataRun{kMftLcn, 0, 16});
    return runs;
}

// One list entry reduced to what the tests vary: the attribute type and the number of the record
// that holds the attribute.
struct Entry {
    uint32_t type;
    uint64_t record;
};

// Builds the list value as consecutive unnamed entries of 32 bytes each. Bytes that are not set
// stay zero, including the starting VCN and the sequence number, so three entries give a value of
// 96 bytes.
std::vector<uint8_t> ListValue(const std::vector<Entry>& entries) {
    std::vector<uint8_t> value;
    for (const Entry& e : entries) {
        std::vector<uint8_t> entry(32, 0);
        ByteWriter w(entry.data(), entry.size());
        w.Le32(0, e.type);
        w.Le16(4, 32);
        // The record number is 48 bits wide: the low 32 bits go to offset 16 and the high 16 bits
        // to offset 20. The two bytes after them, the sequence number of the reference, stay zero.
        w.Le32(16, static_cast<uint32_t>(e.record));
        w.Le16(20, static_cast<uint16_t>(e.record >> 32));
        value.insert(value.end(), entry.begin(), entry.end());
    }
    return value;
}

// Base record 3 with a resident list, one $DATA of its own.
std::vector<uint8_t> BaseRecord(const std::vector<Entry>& entries) {
    RecordBuilder b(3);
    b.AddStandardInformation(0);
    b.AddResident(kAttrAttributeList, ListValue(entries));
    b.AddFileName(5, u"big.bin");
    // The pair means 4 clusters from LCN 100, covering VCN 0 to 3. This unnamed stream is $DATA
    // number 0 in the lookups below, so attributes from extension records start at number 1.
    b.AddNonResident(kAttrData, Pairs({{4, 100}}), 0, 3, 16384);
    return b.Finish();
}

// An extension record of `base` holding `count` named resident $DATA.
std::vector<uint8_t> ExtensionRecord(uint32_t number, uint64_t base, int count, uint16_t firstByte) {
    // The base reference carries the record number in its low 48 bits and sequence number 1 above
    // them. The `base` argument decides which file the record claims to belong to, and tests pass
    // a foreign number to get it skipped.
    RecordBuilder b(number, 1, base | (1ull << 48));
    // Names run "sa", "sb" and so on, and the one-byte values count up from firstByte. With
    // firstByte 0x70 and count 2 the values are 0x70 and 0x71, so a value identifies both the
    // record and the position in it.
    for (int i = 0; i < count; ++i)
        b.AddResident(kAttrData, {static_cast<uint8_t>(firstByte + i)}, u"s" + std::u16string(1, u'a' + i));
    return b.Finish();
}

TEST(AttributeList, ParsesLocatesAndDropsAsItShould) {
    // The singleton outlives a single test, and another test here sets 4096, so the value is set
    // again instead of being taken as left behind.
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    CMemoryDevice device(64, 512);
    CDataRunList runs = MftRuns();
    // Six entries name four different records. The repeated 7 tests that duplicates are merged,
    // the entries for 3 point back at the base, and 200 is beyond the 16 records of the $MFT.
    std::vector<uint8_t> base = BaseRecord({{0x10, 3}, {0x30, 3}, {0x80, 7}, {0x80, 7}, {0x80, 9}, {0x80, 200}});
    const std::vector<uint8_t> before = base;

    // Parsing alone keeps each distinct record number in order of first appearance, including the
    // base record and numbers that cannot be located. Only the loading step below drops those.
    AttributeListRecords* parsed = ParseAttributeList(base.data(), 1024, 0, kSpc, &device);
    ASSERT_NE(parsed, nullptr);
    std::vector<uint64_t> numbers;
    for (auto* e : *parsed) numbers.push_back(e->GetRecordNumber());
    EXPECT_EQ(numbers, (std::vector<uint64_t>{3, 7, 9, 200}));
    EXPECT_TRUE(HasRecordReference(*parsed, 7, 0));
    EXPECT_FALSE(HasRecordReference(*parsed, 8, 0));
    DeleteAttributeList(parsed);
    // Neither parsing nor loading may leave a change in the caller's buffer, so it is compared
    // with the copy after each of them.
    EXPECT_EQ(base, before);

    // No record was placed on the device, so the expected sectors can only come from the run
    // arithmetic: 22 for record 7 and 26 for record 9. Whether a record is usable is decided
    // later, when CFileRecordEx reads it.
    AttributeListRecords* list = LoadAttributeListRecords(base.data(), 1024, SectorOf(3), kSpc, 0, &device, &runs,
                                                          kSectorsPerRecord);
    ASSERT_NE(list, nullptr);
    std::vector<int64_t> sectors;
    for (auto* e : *list) sectors.push_back(e->m_sector);
    // Record 3 is the base itself; record 200 lies past the $MFT runs.
    EXPECT_EQ(sectors, (std::vector<int64_t>{static_cast<int64_t>(SectorOf(7)), static_cast<int64_t>(SectorOf(9))}));
    DeleteAttributeList(list);
    EXPECT_EQ(base, before);

    // Every entry names the base record: an empty list, not null.
    std::vector<uint8_t> self = BaseRecord({{0x10, 3}, {0x80, 3}});
    list = LoadAttributeListRecords(self.data(), 1024, SectorOf(3), kSpc, 0, &device, &runs, kSectorsPerRecord);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->empty());
    DeleteAttributeList(list);

    // No list at all.
    RecordBuilder plain(3);
    plain.AddFileName(5, u"x");
    std::vector<uint8_t> noList = plain.Finish();
    // Null means that the record has no list, which callers must tell apart from the empty list
    // above, where a list exists but names no other record.
    EXPECT_EQ(ParseAttributeList(noList.data(), 1024, 0, kSpc, &device), nullptr);
    DeleteDataRunList(runs);
}

// Calls the locating step directly with a hand-made entry per case. The result is the start sector
// 1000, plus LCN times sectors per cluster, plus the sector offset within the cluster; -1 marks an
// entry that cannot be located.
TEST(AttributeList, LocatesRecordsThroughTheMftRuns) {
    struct Case {
        uint64_t record;
        uint8_t spc;
        uint8_t spr;
        int64_t sector;
    } cases[] = {
        // 8 sectors per cluster, 2 per record, record 13: s 26, VCN 3 (LCN 103), k 2.
        {13, 8, 2, 1000 + 103 * 8 + 2},
        {0, 8, 2, 1000 + 100 * 8},
        {40, 8, 2, -1},   // VCN 10 is past the runs
        {13, 0, 2, -1},   // no division by a zero cluster size
        {13, 8, 0, -1},
        {1ull << 40, 8, 2, -1},
    };
    for (const Case& c : cases) {
        CDataRunList runs;
        runs.push_back(new CDataRun{100, 0, 10});
        AttributeListRecords list;
        auto* e = new CAttributeListExtendFileRecordInfo;
        e->m_recordLow = static_cast<uint32_t>(c.record);
        // The high part matters for record 2^40: its low 32 bits are 0 and its high part is 256.
        // If the high part were ignored, the entry would look like record 0 and get sector 1800
        // instead of -1.
        e->m_recordHigh = static_cast<uint16_t>(c.record >> 32);
        list.push_back(e);
        LocateExtensionRecords(list, 1000, c.spc, runs, c.spr);
        EXPECT_EQ(list.front()->m_sector, c.sector) << c.record << " " << int(c.spc) << " " << int(c.spr);
        // The list object is a local here, so its entries are released through FreeAttributeList,
        // not through DeleteAttributeList, which takes the pointer that the parser returns.
        FreeAttributeList(list);
        DeleteDataRunList(runs);
    }
}

// Varies only the sizes in the attribute header while the 96 bytes of list data on the device stay
// the same. A size that is zero, inconsistent or too large must make the parser return null.
TEST(AttributeList, NonResidentListsAreReadOrRefused) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    const std::vector<uint8_t> value = ListValue({{0x10, 3}, {0x80, 7}, {0x80, 9}});
    struct Case {
        const char* what;
        uint64_t initialized;
        uint64_t allocated;
        bool ok;
    } cases[] = {
        {"one cluster", value.size(), 1024, true},
        {"initialized above allocated", 2048, 1024, false},
        {"initialized 0", 0, 1024, false},
        {"allocated above 256 KiB", value.size(), 256 * 1024 + 1024, false},
        {"allocated 4 GiB - 1", value.size(), 0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        CMemoryDevice device(64, 512);
        // The list's data at LCN 20 (sector 40).
        std::copy(value.begin(), value.end(), device.SectorData(40));
        RecordBuilder b(3);
        b.AddStandardInformation(0);
        const uint32_t at = b.AddNonResident(kAttrAttributeList, Pairs({{1, 20}}), 0, 0, c.initialized);
        b.AddFileName(5, u"big.bin");
        std::vector<uint8_t> record = b.Finish();
        // In a non-resident attribute header the allocated size is at offset 40 and the
        // initialized size at offset 56, each 8 bytes. `at` is the attribute's offset in the
        // record, so both edits land in this header.
        Poke(record, at + 40, c.allocated, 8);
        Poke(record, at + 56, c.initialized, 8);
        // Re-protect the stride that holds the edit is not needed: both lie in stride 0.
        const std::vector<uint8_t> before = record;
        AttributeListRecords* list = ParseAttributeList(record.data(), 1024, 0, kSpc, &device);
        EXPECT_EQ(list != nullptr, c.ok) << c.what;
        if (list) {
            // The three entries name records 3, 7 and 9. The base record counts too, because
            // nothing is filtered out at this stage.
            EXPECT_EQ(list->size(), 3u) << c.what;
        }
        DeleteAttributeList(list);
        EXPECT_EQ(record, before) << c.what;
    }
}

// Puts a record on the synthetic device at its MFT position.
void Place(CMemoryDevice& device, uint64_t number, const std::vector<uint8_t>& record) {
    // Copies all 1024 bytes in one go, across two 512-byte sectors, so it relies on the device
    // keeping neighbouring sectors contiguous in memory.
    std::copy(record.begin(), record.end(), device.SectorData(SectorOf(number)));
}

// Checks the numbering that FindAttribute gives to attributes of one type: it counts those in the
// base record first and goes on through the extension records in list order, without restarting at
// a record boundary.
TEST(CFileRecordEx, NumbersAttributesThroughBaseThenExtensions) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    CMemoryDevice device(64, 512);
    CDataRunList runs = MftRuns();
    Place(device, 7, ExtensionRecord(7, 3, 2, 0x70));
    Place(device, 9, ExtensionRecord(9, 3, 1, 0x90));
    std::vector<uint8_t> base = BaseRecord({{0x10, 3}, {0x80, 3}, {0x80, 7}, {0x80, 7}, {0x80, 9}});
    AttributeListRecords* list =
        LoadAttributeListRecords(base.data(), 1024, SectorOf(3), kSpc, 0, &device, &runs, kSectorsPerRecord);
    ASSERT_NE(list, nullptr);
    // The entries for record 3 are dropped because they name the base, and the two for record 7
    // become one, which leaves records 7 and 9.
    ASSERT_EQ(list->size(), 2u);
    const std::vector<uint8_t> before = base;
    {
        // The block ends the object's lifetime before `base` is compared below, so the check
        // covers the buffer as it is after destruction.
        CFileRecordEx ex(base.data(), 1024, SectorOf(3), &device, list);
        ASSERT_TRUE(ex.IsValid());
        EXPECT_TRUE(ex.IsInUse());
        struct Want {
            int n;
            uint64_t sector;
            int value;  // first value byte of a named stream, -1 for the base's own $DATA
        } wants[] = {{0, SectorOf(3), -1}, {1, SectorOf(7), 0x70}, {2, SectorOf(7), 0x71}, {3, SectorOf(9), 0x90}};
        // The reported sector is that of the record holding the attribute: numbers 1 and 2 both
        // give sector 22, and number 3 gives sector 26.
        for (const Want& w : wants) {
            uint32_t offset = 0;
            uint64_t sector = 0;
            const uint8_t* attr = ex.FindAttribute(kAttrData, w.n, &offset, &sector);
            ASSERT_NE(attr, nullptr) << w.n;
            EXPECT_EQ(sector, w.sector) << w.n;
            // The offset is relative to the start of the record. A 48-byte header and a 6-byte
            // update sequence array, rounded up to a multiple of 8, put the first attribute at 56.
            EXPECT_GE(offset, 56u);
            if (w.value >= 0) {
                EXPECT_EQ(attr[GetResidentValueOffset(attr)], w.value) << w.n;
            }
        }
        EXPECT_EQ(ex.FindAttribute(kAttrData, 4), nullptr);
        EXPECT_NE(ex.FindAttribute(kAttrFileName, 0), nullptr);
    }
    EXPECT_EQ(base, before);
    DeleteAttributeList(list);
    DeleteDataRunList(runs);
}

// Record 9 is valid in each case, so the value of $DATA number 1 shows what happened to record 7:
// 0x70 if it was used, 0x90 if it was skipped and the numbering moved on to record 9. A bad
// extension record must not end the search or make the base invalid.
TEST(CFileRecordEx, SkipsExtensionsThatAreMissingOrBelongToAnotherFile) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    struct Case {
        const char* what;
        std::vector<uint8_t> ext7;
        bool baseHasNumber;
        int firstExtensionValue;  // value byte of $DATA n = 1, -1 for none
    } cases[] = {
        {"record 7 belongs to the base", ExtensionRecord(7, 3, 1, 0x70), true, 0x70},
        {"record 7 now belongs to record 12", ExtensionRecord(7, 12, 1, 0x70), true, 0x90},
        {"record 7 is zeros", std::vector<uint8_t>(1024, 0), true, 0x90},
        {"record 7 is garbage", std::vector<uint8_t>(1024, 0x46), true, 0x90},
        // Without its own number the base cannot tell: the extension is used.
        {"base without a number", ExtensionRecord(7, 12, 1, 0x70), false, 0x70},
    };
    for (const Case& c : cases) {
        CMemoryDevice device(64, 512);
        CDataRunList runs = MftRuns();
        Place(device, 7, c.ext7);
        Place(device, 9, ExtensionRecord(9, 3, 1, 0x90));
        std::vector<uint8_t> base = BaseRecord({{0x80, 3}, {0x80, 7}, {0x80, 9}});
        if (!c.baseHasNumber) Poke(base, 42, 1, 2);  // the older layout without the number
        AttributeListRecords* list =
            LoadAttributeListRecords(base.data(), 1024, SectorOf(3), kSpc, 0, &device, &runs, kSectorsPerRecord);
        ASSERT_NE(list, nullptr) << c.what;
        CFileRecordEx ex(base.data(), 1024, SectorOf(3), &device, list);
        ASSERT_TRUE(ex.IsValid()) << c.what;
        const uint8_t* attr = ex.FindAttribute(kAttrData, 1);
        if (c.firstExtensionValue < 0) {
            EXPECT_EQ(attr, nullptr) << c.what;
        } else {
            ASSERT_NE(attr, nullptr) << c.what;
            EXPECT_EQ(attr[GetResidentValueOffset(attr)], c.firstExtensionValue) << c.what;
        }
        DeleteAttributeList(list);
        DeleteDataRunList(runs);
    }
}

// The fixture's streams.txt keeps its $ATTRIBUTE_LIST out of the record
// (non-resident) and most of its 25 $DATA attributes in extension records.
TEST(CFileRecordEx, ReadsAFixtureFileSpreadOverExtensionRecords) {
    // This test runs on real geometry: 8 sectors per cluster and 2 per record, so a 4096-byte
    // cluster holds four $MFT records.
    const NtfsFixture f = NtfsFixture::Load("volume", 512);
    ASSERT_TRUE(f.Loaded());
    CMemoryDevice device = f.Device();
    std::vector<uint8_t> mft = f.Record(0);
    const CFileRecordBuffer mftRecord(mft.data(), 1024, 1);
    ASSERT_TRUE(mftRecord.IsValid());
    CDataRunList mftRuns;
    ASSERT_TRUE(CollectDataAttributeRuns(&mftRecord, mftRuns, 1, nullptr));
    ASSERT_GE(mftRuns.size(), 2u);  // the fixture's $MFT is fragmented

    uint64_t offset = 0;
    std::vector<uint8_t> base = f.RecordByNumber(3076, &offset);
    ASSERT_TRUE(HasAttributeList(base.data()));
    const uint64_t sector = offset / 512;
    AttributeListRecords* list = LoadAttributeListRecords(base.data(), 1024, sector, 8, 0, &device, &mftRuns, 2);
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->empty());
    // Compares two independent ways of finding a record: the sector computed from the $MFT runs
    // and the byte offset the fixture reports. Only the offset is wanted, so the returned record
    // is discarded.
    for (auto* e : *list) {
        uint64_t at = 0;
        (void)f.RecordByNumber(static_cast<uint32_t>(e->GetRecordNumber()), &at);
        EXPECT_EQ(static_cast<uint64_t>(e->m_sector), at / 512) << e->GetRecordNumber();
    }
    CFileRecordEx ex(base.data(), 1024, sector, &device, list);
    ASSERT_TRUE(ex.IsValid());
    std::set<std::string> names;
    int inExtensions = 0;
    int unnamed = 0;
    // Numbers are consecutive across records, so the first null marks the end of the attributes.
    for (int n = 0;; ++n) {
        uint64_t where = 0;
        const uint8_t* attr = ex.FindAttribute(kAttrData, n, nullptr, &where);
        if (!attr) break;
        if (where != sector) ++inExtensions;
        if (!IsAttributeNamed(attr)) {
            ++unnamed;
            continue;
        }
        // The name length counts UTF-16 units, hence the factor 2 and the steps of two bytes
        // below. Narrowing each unit to a char is enough because the expected names are ASCII.
        const ByteView name(attr + GetAttributeNameOffset(attr), 2u * GetAttributeNameLength(attr));
        std::string ascii;
        for (size_t i = 0; i < name.size(); i += 2) ascii += static_cast<char>(name.Le16(i));
        names.insert(ascii);
    }
    EXPECT_EQ(unnamed, 1);
    EXPECT_EQ(names.size(), 24u);
    EXPECT_TRUE(names.count("stream1") && names.count("stream24"));
    EXPECT_GT(inExtensions, 0);
    uint64_t where = 0;
    const uint8_t* fileName = ex.FindAttribute(kAttrFileName, 0, nullptr, &where);
    ASSERT_NE(fileName, nullptr);
    EXPECT_EQ(GetFileNameUtf8(fileName), "streams.txt");
    DeleteAttributeList(list);
    DeleteDataRunList(mftRuns);
}

}  // namespace

namespace {

// holes.bin in the fixture: 300 one-cluster pieces between holes. Its unnamed
// $DATA has a second extent, from VCN 255, in an extension record.
TEST(CFileRecordEx, ReadsTheUnnamedDataOfAFixtureFileFromTwoRecords) {
    const NtfsFixture f = NtfsFixture::Load("volume", 512);
    ASSERT_TRUE(f.Loaded());
    CMemoryDevice device = f.Device();
    std::vector<uint8_t> mft = f.Record(0);
    const CFileRecordBuffer mftRecord(mft.data(), 1024, 1);
    CDataRunList mftRuns;
    ASSERT_TRUE(CollectDataAttributeRuns(&mftRecord, mftRuns, 1, nullptr));

    uint64_t offset = 0;
    std::vector<uint8_t> base = f.RecordByNumber(3095, &offset);
    const uint64_t sector = offset / 512;
    AttributeListRecords* list = LoadAttributeListRecords(base.data(), 1024, sector, 8, 0, &device, &mftRuns, 2);
    ASSERT_NE(list, nullptr);
    CFileRecordEx ex(base.data(), 1024, sector, &device, list);
    ASSERT_TRUE(ex.IsValid());

    CDataRunList runs;
    uint64_t realSize = 0;
    std::vector<uint64_t> firstVcns;
    std::set<uint64_t> sectors;
    for (int n = 0;; ++n) {
        uint64_t where = 0;
        const uint8_t* attr = ex.FindAttribute(kAttrData, n, nullptr, &where);
        if (!attr) break;
        // All-ones start values keep an output that was not filled in from passing for VCN 0 or
        // for a plausible size.
        uint64_t firstVcn = ~0ull;
        uint64_t size = ~0ull;
        // Each call adds the extent's runs to the same list, so after the loop `runs` describes
        // the whole stream. Extents must arrive in VCN order, which the checks on firstVcns
        // confirm.
        FindDataRunsOfAttribute(attr, &size, &firstVcn, runs);
        // NTFS keeps the stream's size in the extent that starts at VCN 0, so the size from a
        // later extent is not used.
        if (firstVcn == 0) realSize = size;
        firstVcns.push_back(firstVcn);
        sectors.insert(where);
    }
    ASSERT_EQ(firstVcns.size(), 2u);
    EXPECT_EQ(firstVcns[0], 0u);
    EXPECT_EQ(firstVcns[1], 255u);
    EXPECT_EQ(sectors.size(), 2u);  // the base record and one extension record
    EXPECT_EQ(realSize, 600u * 4096);
    EXPECT_EQ(SumDataRunLengths(runs), 600u);
    // Every odd cluster holds data, every even one is a hole, across both extents.
    for (uint64_t vcn : {0ull, 254ull, 256ull, 598ull})
        EXPECT_EQ(DataRunsVcnToLcn(runs, vcn), DATA_RUN_SPARSE_LCN) << vcn;
    // VCNs 254 and 255 lie on either side of the seam between the extents. Piece i sits at VCN 2i
    // + 1, so VCN 255 must start with "hole127: " and VCN 599 with "hole299: ".
    for (uint64_t vcn : {1ull, 255ull, 257ull, 599ull}) {
        const uint64_t lcn = DataRunsVcnToLcn(runs, vcn);
        ASSERT_NE(lcn, DATA_RUN_SPARSE_LCN) << vcn;
        const std::string expected = "hole" + std::to_string((vcn - 1) / 2) + ": ";
        EXPECT_EQ(std::string(f.image.begin() + lcn * 4096, f.image.begin() + lcn * 4096 + expected.size()), expected)
            << vcn;
    }
    // Without its list the same record shows only the first extent.
    CFileRecordEx alone(base.data(), 1024, sector, &device, nullptr);
    EXPECT_EQ(alone.FindAttribute(kAttrData, 1), nullptr);
    DeleteDataRunList(runs);
    DeleteAttributeList(list);
    DeleteDataRunList(mftRuns);
}

}  // namespace

namespace {

// streams.txt with its (non-resident) $ATTRIBUTE_LIST edited on the disk:
// every entry naming its first extension record is pointed elsewhere. The
// attributes of that record are then no longer found; nothing else changes.
TEST(CFileRecordEx, AFixtureListPointingAtAMissingOrForeignRecord) {
    const NtfsFixture f = NtfsFixture::Load("volume", 512);
    ASSERT_TRUE(f.Loaded());
    std::vector<uint8_t> mft = f.Record(0);
    const CFileRecordBuffer mftRecord(mft.data(), 1024, 1);
    CDataRunList mftRuns;
    ASSERT_TRUE(CollectDataAttributeRuns(&mftRecord, mftRuns, 1, nullptr));

    uint64_t offset = 0;
    std::vector<uint8_t> base = f.RecordByNumber(3076, &offset);
    const uint64_t sector = offset / 512;
    // Where the list lies, and the first extension record it names.
    CDataRunList listRuns;
    {
        // The wrapper gets a copy so that `base` stays as read from the volume; each case below
        // starts from it again.
        std::vector<uint8_t> copy = base;
        const CFileRecordBuffer fixed(copy.data(), 1024, 1);
        const uint8_t* attr = fixed.FindAttribute(kAttrAttributeList, 0);
        ASSERT_NE(attr, nullptr);
        ASSERT_FALSE(IsAttributeResident(attr));
        ASSERT_TRUE(DecodeAttributeDataRuns(attr, static_cast<int>(GetAttributeLength(attr)), listRuns));
    }
    // A single run means the list is contiguous in the image, so entry positions are plain offsets
    // from listAt, both for reading and for patching.
    ASSERT_EQ(listRuns.size(), 1u);
    const uint64_t listAt = listRuns.front()->m_lcn * 4096;
    DeleteDataRunList(listRuns);
    const ByteView list(f.image.data() + listAt, 4096);
    uint32_t extension = 0;
    // Entries vary in length, so each step uses the length at offset 4. The loop also stops at a
    // zero length, without which it would never advance.
    for (size_t at = 0; list.Le32(at) != 0 && list.Le16(at + 4) != 0; at += list.Le16(at + 4))
        if (list.Le32(at + 16) != 3076) {
            extension = list.Le32(at + 16);
            break;
        }
    ASSERT_NE(extension, 0u);
    std::vector<uint8_t> extRecord = f.RecordByNumber(extension);
    const CFileRecordBuffer extWrapper(extRecord.data(), 1024, 1);
    // The number of $DATA attributes in this record is what must disappear from the total of 25
    // once the list no longer leads to it.
    const int inExtension = CountAttributes(extWrapper.GetRecord(), kAttrData);
    ASSERT_GT(inExtension, 0);

    struct Case {
        const char* what;
        uint32_t pointTo;  // 0: no edit
        int dataAttributes;
    } cases[] = {
        {"as made", 0, 25},
        {"a record past the $MFT runs", 999999, 25 - inExtension},
        {"a record of another file (fragmented.bin)", 3073, 25 - inExtension},
        {"the record of a deleted file (deleted3.txt)", 3102, 25 - inExtension},
    };
    for (const Case& c : cases) {
        // Each case edits its own copy of the image, while `list` keeps viewing the original. The
        // comparison with `extension` therefore sees unedited entries during patching.
        std::vector<uint8_t> image = f.image;
        if (c.pointTo) {
            for (size_t at = 0; list.Le32(at) != 0 && list.Le16(at + 4) != 0; at += list.Le16(at + 4))
                if (list.Le32(at + 16) == extension) Poke(image, listAt + at + 16, c.pointTo, 4);
        }
        CMemoryDevice device(std::move(image), 512);
        std::vector<uint8_t> record = base;
        AttributeListRecords* records =
            LoadAttributeListRecords(record.data(), 1024, sector, 8, 0, &device, &mftRuns, 2);
        // A bad target does not make loading fail as a whole: the list is still returned, and the
        // other extension records stay reachable.
        ASSERT_NE(records, nullptr) << c.what;
        CFileRecordEx ex(record.data(), 1024, sector, &device, records);
        int found = 0;
        while (ex.FindAttribute(kAttrData, found)) ++found;
        EXPECT_EQ(found, c.dataAttributes) << c.what;
        DeleteAttributeList(records);
    }
    DeleteDataRunList(mftRuns);
}

// On a 4096-byte-sector device an extension record is read as two device
// sectors and located in device sectors.
TEST(CFileRecordEx, ReadsExtensionsOnA4kSectorDevice) {
    CMemoryDevice device(64, 4096);
    // With one sector per cluster and one per record, record n occupies the start of sector 4 + n,
    // so record 7 is at sector 11.
    auto place = [&](uint64_t n, const std::vector<uint8_t>& r) {
        std::copy(r.begin(), r.end(), device.SectorData(4 + n));
    };
    place(7, ExtensionRecord(7, 3, 2, 0x70));
    std::vector<uint8_t> base = BaseRecord({{0x80, 3}, {0x80, 7}});
    CDataBase::GetInstance()->m_bytesPerSector = 4096;
    CDataRunList runs;
    runs.push_back(new CDataRun{4, 0, 16});
    // The base sector 4 + 3 = 7 is what the entry for record 3 resolves to, so that entry is
    // dropped and only record 7 remains.
    AttributeListRecords* list = LoadAttributeListRecords(base.data(), 1024, 4 + 3, 1, 0, &device, &runs, 1);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front()->m_sector, 4 + 7);
    CFileRecordEx ex(base.data(), 1024, 4 + 3, &device, list);
    ASSERT_TRUE(ex.IsValid());
    uint64_t where = 0;
    // Number 0 is the base's own $DATA, so number 2 is the second stream of record 7, with value
    // 0x70 + 1 = 0x71.
    const uint8_t* attr = ex.FindAttribute(kAttrData, 2, nullptr, &where);
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(where, 4u + 7u);
    EXPECT_EQ(attr[GetResidentValueOffset(attr)], 0x71);
    DeleteAttributeList(list);
    DeleteDataRunList(runs);
}

}  // namespace
