#include <gtest/gtest.h>

#include "filesystem/datarun.h"
#include "filesystem/filerecord.h"
#include "filesystem/knownfiletypes.h"
#include "filesystem/ntfs_fixture.h"
#include "filesystem/ntfsattribute.h"
#include "filesystem/ntfsattributeruns.h"

namespace {

// FILETIME of 2024-03-01 12:00:00 UTC, the fixtures' frozen clock.
constexpr uint64_t kFixtureTime = 133537680000000000ull;

TEST(NtfsAttributes, FileNameFieldsOfAFixtureFile) {
    const NtfsFixture f = NtfsFixture::Load("volume", 512);
    ASSERT_TRUE(f.Loaded());
    struct Case {
        uint32_t record;
        const char* name;
        uint64_t parent;
        bool directory;
    } cases[] = {
        {69, "notes.txt", 64, false},
        {67, "Reports", 66, true},
        {3091, "ads.txt", 5, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> record = f.RecordByNumber(c.record);
        const CFileRecordBuffer wrapper(record.data(), 1024, 1);
        ASSERT_TRUE(wrapper.IsValid()) << c.name;
        const uint8_t* fn = wrapper.FindAttribute(kAttrFileName, 0);
        ASSERT_NE(fn, nullptr);
        EXPECT_EQ(GetFileNameUtf8(fn), c.name);
        EXPECT_EQ(GetFileNameParent(fn), c.parent) << c.name;
        EXPECT_EQ(GetFileNameCreationTime(fn), kFixtureTime) << c.name;
        EXPECT_EQ(IsFileNameDirectory(fn), c.directory) << c.name;
        EXPECT_EQ(wrapper.IsDirectory(), c.directory) << c.name;
        EXPECT_LE(GetFileNameNamespace(fn), 3);
        EXPECT_TRUE(IsFileNameEqual(fn, Utf16Of(c.name)));
        EXPECT_FALSE(IsFileNameEqual(fn, Utf16Of(std::string(c.name) + "x")));
        const uint8_t* si = wrapper.FindAttribute(kAttrStandardInformation, 0);
        ASSERT_NE(si, nullptr);
        EXPECT_TRUE(IsOffsetInAttributeHeader(si, static_cast<uint16_t>(GetAttributeLength(si))));
        EXPECT_EQ(GetStandardInformationFlags(si) & 0x6, 0u);
    }
}

TEST(NtfsAttributes, WalkAndCountStopWhereTheyShould) {
    RecordBuilder b(40);
    b.AddStandardInformation(0);
    b.AddFileName(5, u"a.txt");
    b.AddNonResident(kAttrData, Pairs({{4, 100}}), 0, 3, 16384);
    b.AddResident(kAttrData, {1, 2, 3}, u"one");
    std::vector<uint8_t> record = b.Finish();
    ASSERT_TRUE(ValidateFileRecord(record.data(), 1024));
    const uint8_t* second = FindAttribute(record.data(), kAttrData, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(IsAttributeNamed(second));
    EXPECT_EQ(GetNamedResidentLength(second), 3u);
    EXPECT_EQ(FindAttribute(record.data(), kAttrData, 2), nullptr);
    EXPECT_EQ(CountAttributes(record.data(), kAttrData), 2);
    EXPECT_TRUE(HasAttributeList(record.data()) == false);

    // Behind the end marker: a following u32 above 1000 stops the count at
    // the marker; 24 lets it walk on over a stale $DATA.
    const uint32_t end = b.Next();
    std::vector<uint8_t> stale = record;
    Poke(stale, end + 4, 24, 4);
    Poke(stale, end + 24, kAttrData, 4);
    Poke(stale, end + 28, 1001, 4);
    EXPECT_EQ(CountAttributes(stale.data(), kAttrData), 3);
    Poke(stale, end + 4, 1001, 4);
    EXPECT_EQ(CountAttributes(stale.data(), kAttrData), 2);

    for (uint32_t first : {1016u, 1017u, 0xFFFFu}) {
        std::vector<uint8_t> r = record;
        Poke(r, 20, first, 2);
        EXPECT_EQ(FindAttribute(r.data(), kAttrData, 0), nullptr) << first;
        EXPECT_EQ(CountAttributes(r.data(), kAttrData), 0) << first;
    }
}

TEST(NtfsAttributes, HeaderValidityTable) {
    struct Case {
        const char* what;
        uint32_t type;
        bool nonResident;
        uint32_t field;  // header offset to change (0: none)
        uint64_t value;
        size_t len;
        uint32_t remaining;  // 0: the attribute's length
        bool valid;
    } cases[] = {
        {"resident as built", kAttrData, false, 0, 0, 0, 0, true},
        {"remaining 15", kAttrData, false, 0, 0, 0, 15, false},
        {"resident value past the length", kAttrData, false, 16, 200, 4, 0, false},
        {"non-resident as built", kAttrData, true, 0, 0, 0, 0, true},
        {"$DATA pairs with a 5-byte offset", kAttrData, true, 64, 0x51, 1, 0, false},
        {"$INDEX_ALLOCATION pairs with a 5-byte offset", kAttrIndexAllocation, true, 64, 0x51, 1, 0, true},
        {"$DATA pairs without their end", kAttrData, true, 0x48, 0x11, 1, 0, false},
        {"length above remaining", kAttrData, true, 4, 0x60, 4, 0x58, false},
    };
    for (const Case& c : cases) {
        RecordBuilder b(40);
        const uint32_t at = c.nonResident ? b.AddNonResident(c.type, Pairs({{4, 100}}), 0, 3, 16384)
                                          : b.AddResident(c.type, {1, 2, 3, 4});
        std::vector<uint8_t> record = b.Finish();
        if (c.len) Poke(record, at + c.field, c.value, c.len);
        // Pairs end: fill what follows the pairs so that no zero header is in range.
        if (c.field == 0x48) std::fill(record.begin() + at + 64, record.begin() + at + GetAttributeLength(record.data() + at), 0x11);
        const uint8_t* attr = record.data() + at;
        const uint32_t remaining = c.remaining ? c.remaining : GetAttributeLength(attr);
        EXPECT_EQ(IsAttributeHeaderValid(attr, remaining), c.valid) << c.what;
    }
}

TEST(NtfsAttributes, FileNameValidityTable) {
    struct Case {
        std::u16string name;
        bool valid;
    } cases[] = {
        {u"plain.txt", true}, {u"", true}, {u"a/b", false}, {u"/", false},
        // Windows refuses these; NTFS, ntfs-3g and macOS write them.
        {u"Locale::gettext.3pm.gz", true}, {u"a*b", true}, {u"What?.txt", true}, {u"a\"b", true},
        {u"a<b>", true}, {u"a|b", true}, {u"a\\b", true},
        // The check stops after a character followed by 0.
        {std::u16string(u"a\0/", 3), true},
        {std::u16string(u"\0/", 2), true},
    };
    for (const Case& c : cases) {
        RecordBuilder b(40);
        const uint32_t at = b.AddFileName(5, c.name);
        std::vector<uint8_t> record = b.Finish();
        EXPECT_EQ(IsFileNameAttributeValid(record.data() + at, 1024 - at), c.valid)
            << std::string(c.name.begin(), c.name.end());
    }
}

TEST(NtfsAttributeRuns, CollectsTheUnnamedDataOverItsExtents) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    struct Case {
        const char* what;
        std::function<void(RecordBuilder&)> build;
        int checkLength;
        bool ok;
        size_t runs;
        uint64_t size;
    } cases[] = {
        {"one extent", [](RecordBuilder& b) { b.AddNonResident(kAttrData, Pairs({{4, 100}, {6, 50}}), 0, 9, 40000); },
         1, true, 2, 40000},
        {"a named stream first is passed over",
         [](RecordBuilder& b) {
             b.AddNonResident(kAttrData, Pairs({{2, 300}}), 0, 1, 8192, u"s");
             b.AddNonResident(kAttrData, Pairs({{4, 100}}), 0, 3, 16000);
         },
         1, true, 1, 16000},
        {"two extents: the size comes from VCN 0",
         [](RecordBuilder& b) {
             b.AddNonResident(kAttrData, Pairs({{4, 100}}), 0, 3, 30000);
             b.AddNonResident(kAttrData, Pairs({{3, 200}}), 4, 6, 0);
         },
         1, true, 2, 30000},
        {"resident unnamed data", [](RecordBuilder& b) { b.AddResident(kAttrData, {1, 2, 3}); }, 1, false, 0, 0},
        {"pairs sum 9 for VCNs 0 to 9",
         [](RecordBuilder& b) { b.AddNonResident(kAttrData, Pairs({{4, 100}, {5, 50}}), 0, 9, 40000); }, 1, false, 0, 0},
        {"the same, not checked",
         [](RecordBuilder& b) { b.AddNonResident(kAttrData, Pairs({{4, 100}, {5, 50}}), 0, 9, 40000); }, 0, true, 2,
         40000},
        {"the same, compressed",
         [](RecordBuilder& b) { b.AddNonResident(kAttrData, Pairs({{4, 100}, {5, 50}}), 0, 9, 40000, u"", 1); }, 1,
         true, 2, 40000},
        {"no data at all", [](RecordBuilder&) {}, 1, true, 0, 0},
    };
    for (const Case& c : cases) {
        RecordBuilder b(40);
        b.AddStandardInformation(0);
        b.AddFileName(5, u"file.bin");
        c.build(b);
        std::vector<uint8_t> record = b.Finish();
        const CFileRecordBuffer wrapper(record.data(), 1024, 1);
        ASSERT_TRUE(wrapper.IsValid()) << c.what;
        CDataRunList list;
        uint64_t size = 0;
        EXPECT_EQ(CollectDataAttributeRuns(&wrapper, list, c.checkLength, &size), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(list.size(), c.runs) << c.what;
            EXPECT_EQ(size, c.size) << c.what;
        }
        DeleteDataRunList(list);
    }
    CDataRunList list;
    EXPECT_FALSE(CollectDataAttributeRuns(nullptr, list, 1, nullptr));
}

TEST(NtfsAttributeRuns, SectorsPerClusterFromSizeAndClusters) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    struct Case {
        uint64_t size;
        uint8_t clusters;
        uint8_t expected;
    } cases[] = {
        {409600, 100, 8}, {409601, 100, 16}, {0, 100, 0}, {512, 1, 1}, {65536 * 2, 1, 0}, {65536, 1, 128},
    };
    for (const Case& c : cases) {
        RecordBuilder b(40);
        b.AddFileName(5, u"f");
        b.AddNonResident(kAttrData, Pairs({{c.clusters, 100}}), 0, c.clusters - 1u, c.size);
        std::vector<uint8_t> record = b.Finish();
        uint8_t spc = 99;
        EXPECT_TRUE(CalcSectorsPerClusterFromBytes(record.data(), 1024, &spc)) << c.size;
        EXPECT_EQ(spc, c.expected) << c.size;
        const uint8_t* data = FindAttribute(record.data(), kAttrData, 0);
        // From the attribute alone: its initialized size (= the size here).
        EXPECT_EQ(CalcSectorsPerClusterFromAttribute(data, static_cast<int>(GetAttributeLength(data))), c.expected);
    }
    uint8_t spc = 99;
    std::vector<uint8_t> garbage(1024, 0xAB);
    EXPECT_FALSE(CalcSectorsPerClusterFromBytes(garbage.data(), 1024, &spc));
    EXPECT_EQ(spc, 0);
}

TEST(NtfsAttributeRuns, FixtureFilesGiveTheirRunsAndClusterSize) {
    const NtfsFixture f = NtfsFixture::Load("volume", 512);
    ASSERT_TRUE(f.Loaded());
    struct Case {
        uint32_t record;
        const char* name;
        uint64_t size;
        bool sparseStart;
    } cases[] = {
        {3073, "fragmented.bin", 163840, false},
        {3074, "interleaved.bin", 1638400, false},
        {3090, "sparse.bin", 1048576, true},
        {68, "summary.txt", 12000, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> record = f.RecordByNumber(c.record);
        const CFileRecordBuffer wrapper(record.data(), 1024, 1);
        ASSERT_TRUE(wrapper.IsValid()) << c.name;
        CDataRunList list;
        uint64_t size = 0;
        ASSERT_TRUE(CollectDataAttributeRuns(&wrapper, list, 1, &size)) << c.name;
        EXPECT_EQ(size, c.size) << c.name;
        EXPECT_EQ(SumDataRunLengths(list), (c.size + 4095) / 4096) << c.name;
        EXPECT_EQ(DataRunsVcnToLcn(list, 0) == DATA_RUN_SPARSE_LCN, c.sparseStart) << c.name;
        DeleteDataRunList(list);
        uint8_t spc = 0;
        ASSERT_TRUE(CalcSectorsPerClusterFromRecord(&wrapper, &spc));
        EXPECT_EQ(spc, c.sparseStart ? 8 : 8) << c.name;
    }
}

TEST(NtfsAttributeRuns, RecordsAKnownTypeFileByNameAndFirstCluster) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    struct Case {
        std::u16string name;
        std::vector<uint8_t> pairs;
        bool ok;
    } cases[] = {
        {u"photo.jpg", Pairs({{4, 100}}), true},
        {u"photo.jpg", Pairs({{4, 0}}), false},  // starts sparse: no first cluster
        {u"notes.zzq", Pairs({{4, 100}}), false},
    };
    for (const Case& c : cases) {
        RecordBuilder b(40);
        b.AddFileName(5, c.name);
        b.AddNonResident(kAttrData, c.pairs, 0, 3, 16384);
        std::vector<uint8_t> record = b.Finish();
        const CFileRecordBuffer wrapper(record.data(), 1024, 1);
        CKnownTypeFileInfo info;
        EXPECT_EQ(AddKnownTypeFileFromRecord(&wrapper, 777, &info), c.ok);
        if (c.ok) {
            EXPECT_EQ(info.GetFirstCluster(), 100u);
            EXPECT_EQ(info.GetEntrySector(), 777u);
        }
    }
}

}  // namespace
