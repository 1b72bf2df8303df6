#include "filesystem/knownfiletypes.h"

#include <gtest/gtest.h>

#include <string>

#include "device/database.h"
#include "filesystem/rawfileinfolist.h"
#include "filesystem/searchedpartitioninfo.h"

namespace {

struct Counters {
    uint64_t files, pictures, archives, videos, documents, mail;
    bool operator==(const Counters&) const = default;
};

Counters Snapshot() {
    CDataBase* db = CDataBase::GetInstance();
    return {db->m_fileCount, db->m_pictureCount, db->m_archiveCount,
            db->m_videoCount, db->m_documentCount, db->m_mailCount};
}

Counters Diff(const Counters& a, const Counters& b) {
    return {b.files - a.files,   b.pictures - a.pictures, b.archives - a.archives,
            b.videos - a.videos, b.documents - a.documents, b.mail - a.mail};
}

TEST(KnownFileTypesTest, TablesFromTheTypeList) {
    struct Case {
        int type;
        const char* name;
        const char* description;
    };
    const Case cases[] = {
        {0, "Raw", "Raw"},
        {1, "3GP", "3GP (3GP Video File)"},
        {10, "CDR", "CDR (CorelDRAW File"},
        {17, "CUR", "CUR (Cursor FIle)"},
        {27, "HTML", "HTML (HyperText Mark-up Language File)"},
        {28, "HTML", "HTML (HyperText Mark-up Language File)"},
        {30, "JPG", "JPG (JPG picture)"},
        {31, "JPG", "JPG (JPG photo)"},
        {62, "WPD", "WPD (OpenCanvas\xEF\xBC\x89"},
        {66, "ZIP", "ZIP (zip archive )"},
        {69, "VSD", "VSD (Microsoft Office Visio)"},
        {71, "NUMBERS", "NUMBERS (Apple Office)"},
        {83, "DAT", "DAT (IE History, Glavna Knjiga account data)"},
        {85, "DOCX", "DOCX (Microsoft Office Document 2007)"},
        {86, "", ""},
        {-1, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(GetRawFileTypeName(c.type), c.name) << c.type;
        EXPECT_STREQ(GetRawFileTypeDescription(c.type), c.description) << c.type;
    }
    // The design's two names of the short-name table are one array.
    EXPECT_EQ(&g_fileTypeExtensions[0][0], &g_rawFileTypeNames[0][0]);
    for (int t = 0; t < RAW_FILE_TYPE_COUNT; ++t) {
        EXPECT_EQ(g_rawFileTypeNames[t][RAW_TYPE_NAME_SIZE - 1], '\0');
        EXPECT_EQ(g_rawTypeDescriptions[t][RAW_TYPE_DESCRIPTION_SIZE - 1], '\0');
    }
    EXPECT_EQ(RAW_FILE_TYPE_DOCX, 85);
    EXPECT_EQ(RAW_FILE_TYPE_MKV, 75);
}

TEST(KnownFileTypesTest, NamesToTypesAndCounters) {
    struct Case {
        std::string name;
        int type;
        Counters counted;  // files, pictures, archives, videos, documents, mail
    };
    const Case cases[] = {
        {"photo.jpg", RAW_FILE_TYPE_JPG, {1, 1, 0, 0, 0, 0}},
        {"report.html", RAW_FILE_TYPE_HTML, {1, 0, 0, 0, 0, 0}},
        {"drawing.vsd", RAW_FILE_TYPE_VSD, {1, 0, 0, 0, 1, 0}},
        {"IMG_1.DNG", RAW_FILE_TYPE_DNG_PENTAX, {1, 1, 0, 0, 0, 0}},
        {"archive.tar.gz", RAW_FILE_TYPE_GZ, {1, 0, 1, 0, 0, 0}},
        {".profile", 0, {0, 0, 0, 0, 0, 0}},
        {"README", 0, {0, 0, 0, 0, 0, 0}},
        {"file.jpeg", 0, {1, 0, 0, 0, 0, 0}},
        {"a.b", 0, {1, 0, 0, 0, 0, 0}},
        {"movie.MKV", RAW_FILE_TYPE_MKV, {1, 0, 0, 1, 0, 0}},
        {"movie.mkv", RAW_FILE_TYPE_MKV, {1, 0, 0, 1, 0, 0}},
        {"notes.pages", 0, {0, 0, 0, 0, 0, 0}},
        {"inbox.pst", RAW_FILE_TYPE_PST, {1, 0, 0, 0, 0, 1}},
        {"ends.", 0, {1, 0, 0, 0, 0, 0}},
        {"ab", 0, {0, 0, 0, 0, 0, 0}},
        // A long UTF-8 name: the extension comes from the real end of the name.
        {std::string(300, 'x') + ".png", RAW_FILE_TYPE_PNG, {1, 1, 0, 0, 0, 0}},
    };
    FillFileTypeSet();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Counters before = Snapshot();
        EXPECT_EQ(GetFileTypeByAnsiName(c.name.data(), c.name.size()), c.type);
        EXPECT_EQ(Diff(before, Snapshot()), c.counted);
        std::u16string wide(c.name.begin(), c.name.end());
        const Counters beforeWide = Snapshot();
        EXPECT_EQ(GetFileTypeByUnicodeName(wide.data(), wide.size()), c.type);
        EXPECT_EQ(Diff(beforeWide, Snapshot()), c.counted);
    }
}

TEST(KnownFileTypesTest, RegistryKeepsTheFirstOfSharedShortNames) {
    ClearFileTypeSet();
    EXPECT_EQ(g_fileTypeSetFilled, 0);
    FillFileTypeSet();
    EXPECT_EQ(g_fileTypeSetFilled, 1);
    struct Case {
        std::u16string ext;
        int type;
    };
    const Case cases[] = {
        {u"JPG", 30}, {u"jpg", 30}, {u"HTML", 27}, {u"VSD", 60}, {u"DNG", 80}, {u"NUMBE", 71}, {u"PAGES", 70},
        {u"RAW", 0},  {u"DOCX", 85}, {u"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetFileTypeByExtension(c.ext.data(), static_cast<uint8_t>(c.ext.size())), c.type);
    }
    EXPECT_EQ(GetFileTypeByExtension(nullptr, 3), 0);
    // Filling again changes nothing; a cleared registry can be filled again.
    const size_t size = g_fileTypeSet.size();
    FillFileTypeSet();
    EXPECT_EQ(g_fileTypeSet.size(), size);
    ClearFileTypeSet();
    EXPECT_EQ(GetFileTypeByExtension(u"JPG", 3), 0);
    FillFileTypeSet();
    EXPECT_EQ(g_fileTypeSet.size(), size);
}

TEST(KnownFileTypesTest, ExtensionSplitting) {
    char16_t ext[8] = {};
    uint8_t n = 0xEE;
    EXPECT_EQ(GetExtensionA("a.jpeg", 6, ext, &n), 1);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(std::u16string(ext, n), u"jpeg");
    EXPECT_EQ(GetExtensionA("x.\xE9z", 4, ext, &n), 1);  // OEM bytes widen unchanged
    EXPECT_EQ(ext[0], char16_t{0xE9});
    EXPECT_EQ(GetExtensionA("a.jpeg", 6, nullptr, &n), 0);
    EXPECT_EQ(GetExtensionA(nullptr, 6, ext, &n), 0);
    EXPECT_EQ(GetExtensionA("a.jpeg", 6, ext, nullptr), 0);
    EXPECT_EQ(GetExtensionW(u"a.abcde", 7, ext, &n), 0);
}

TEST(KnownFileTypesTest, KnownNameRecords) {
    const CKnownTypeFileInfo fresh;
    EXPECT_EQ(fresh.GetType(), 0);
    EXPECT_EQ(fresh.m_firstCluster, ~0ull);
    EXPECT_EQ(fresh.m_entrySector, ~0ull);

    CKnownTypeFileList list;
    AddKnownTypeFile(list, "PHOTO.JPG", 9, 10, 500);
    AddKnownTypeFile(list, "NOTES.XYZ", 9, 11, 501);        // unknown type still stored by the short-name form
    AddKnownTypeFile(list, "BAD.JPG", 7, 1ull << 63, 502);  // top bit: refused
    AddKnownTypeFile(list, "BAD.JPG", 7, 1, ~0ull);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].GetType(), RAW_FILE_TYPE_JPG);
    EXPECT_EQ(list[1].GetType(), 0);

    CKnownTypeFileInfo wide;
    EXPECT_FALSE(wide.SetWideName(u"notes.xyz", 9, 5, 6));  // the wide form refuses type 0
    EXPECT_EQ(wide.m_entrySector, ~0ull);
    EXPECT_FALSE(wide.SetWideName(u"a.png", 5, 1ull << 63, 6));
    EXPECT_TRUE(wide.SetWideName(u"a.png", 5, 7, 8));
    EXPECT_EQ(wide.GetType(), RAW_FILE_TYPE_PNG);
    AppendKnownTypeFile(list, wide);
    EXPECT_EQ(list.size(), 3u);
    ClearKnownTypeFiles(list);
    EXPECT_TRUE(list.empty());
}

TEST(KnownFileTypesTest, CountCarvedKnownFiles) {
    CRawFileInfoList carved;
    auto add = [&](uint64_t sector, int type) {
        auto* info = new CRawFileInfo;
        info->m_startSector = sector;
        info->m_type = type;
        carved.Add(info);
    };
    add(1000 + 5 * 8, RAW_FILE_TYPE_JPG);   // cluster 5
    add(1000 + 6 * 8, RAW_FILE_TYPE_PNG);   // cluster 6, another type
    add(1000 + 100 * 8, RAW_FILE_TYPE_JPG); // cluster 100: just past the partition

    CSearchedPartitionInfo p;
    p.m_clusterBaseSector = 1000;
    p.m_sectorCount = 800;  // data sectors 1000..1799, clusters 0..99
    p.m_sectorsPerCluster = 8;

    auto known = [](int type, uint64_t cluster, uint64_t sector) {
        CKnownTypeFileInfo k;
        k.m_type = static_cast<RAW_FILE_TYPE>(type);
        k.m_firstCluster = cluster;
        k.m_entrySector = sector;
        return k;
    };
    const CKnownTypeFileList list = {
        known(RAW_FILE_TYPE_JPG, 5, 999),   // entry sector before the partition: skipped
        known(RAW_FILE_TYPE_JPG, 5, 1001),  // match
        known(RAW_FILE_TYPE_JPG, 6, 1002),  // carved file has another type
        known(RAW_FILE_TYPE_JPG, 100, 1003), // data sector at the end
        // cluster x 8 wraps to 40 in 64 bits, the sector of cluster 5: must not match
        known(RAW_FILE_TYPE_JPG, 5 + (1ULL << 61), 1004),
        known(RAW_FILE_TYPE_JPG, 5, 1005),  // match again
        known(RAW_FILE_TYPE_JPG, 5, 1800),  // entry sector at the end: stops the walk
        known(RAW_FILE_TYPE_JPG, 5, 1006),
    };
    CountCarvedKnownFiles(list, &carved, &p);
    EXPECT_EQ(p.m_carvedMatchCount, 2u);
    CountCarvedKnownFiles(list, nullptr, &p);
    CountCarvedKnownFiles(list, &carved, nullptr);
    EXPECT_EQ(p.m_carvedMatchCount, 2u);
}

}  // namespace
