/*
 * Lays out raw FAT directory entries in memory, turns them into CFATProfile records, and checks
 * the names, dates, sizes and status that come out. Entries are joined in disk order, long-name
 * parts first with the highest number leading, and the short entry last. The later tests save a
 * record into a memory store, compare the exact bytes and load them into a fresh record. The store
 * needs its section opened before Save, then StartReading and the section opened again before
 * Load.
 */
#include "filesystem/fatprofile.h"

#include <gtest/gtest.h>

#include <memory>

#include "filesystem/datarunlist.h"
#include "support/memoryrsdata.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A long-name entry holding up to 13 UTF-16 units (NUL then 0xFFFF padding).
Bytes LongEntry(uint8_t ordinal, const std::u16string& part) {
    Bytes e(32, 0);
    // The low bits number the part, and 0x40 marks the one that ends the name: 0x42 is part 2 of
    // 2, 0x41 a name of a single part.
    e[0] = ordinal;
    e[11] = 0x0F;
    // The 13 units sit in three groups, at 1 to 10, 14 to 25 and 28 to 31. The gaps belong to the
    // attribute, type, checksum and cluster bytes; apart from the attribute they stay 0 here.
    static constexpr size_t kSlots[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (size_t i = 0; i < 13; ++i) {
        // "a.txt" fills slots 0 to 4, gets its NUL in slot 5 and 0xFFFF in the other seven. A part
        // of exactly 13 units has no NUL at all.
        const char16_t u = i < part.size() ? part[i] : (i == part.size() ? u'\0' : u'\xFFFF');
        e[kSlots[i]] = static_cast<uint8_t>(u);
        e[kSlots[i] + 1] = static_cast<uint8_t>(u >> 8);
    }
    return e;
}

// The array reference of 12 makes the compiler insist on 11 characters plus the NUL, so a name
// with the wrong padding does not build. The NUL itself is not copied.
Bytes ShortEntry(const char (&name11)[12], uint8_t attributes, uint32_t size) {
    Bytes e(32, 0);
    for (int i = 0; i < 11; ++i) e[i] = static_cast<uint8_t>(name11[i]);
    e[11] = attributes;
    e[14] = 0x00; e[15] = 0x60;  // creation 12:00:00
    e[16] = 0x61; e[17] = 0x58;  // creation 2024-03-01
    e[18] = 0x5D; e[19] = 0x58;  // access 2024-02-29
    // The word is 0xBF7D, low byte first: hour 23 from bit 11, minute 59 from bit 5, and 29 in the
    // low bits, which count steps of two seconds and so give 58.
    e[22] = 0x7D; e[23] = 0xBF;  // write 23:59:58
    e[24] = 0x5D; e[25] = 0x58;  // write 2024-02-29
    for (int i = 0; i < 4; ++i) e[28 + i] = static_cast<uint8_t>(size >> (8 * i));
    return e;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// 2048 is the base LBA and 8 the sectors per cluster; later checks expect these numbers back. The
// caller owns the record, and the pointer is null when the entries make none.
std::unique_ptr<CFATProfile> FromEntries(const Bytes& bytes) {
    return std::unique_ptr<CFATProfile>(CFATProfile::CreateFromDirEntry(bytes, 2048, 8));
}

TEST(CFATProfile, DosDateAndTimeTable) {
    struct Case {
        uint16_t date, time;
        FILETIME want;
    };
    // Results count 100-nanosecond steps from 1601. One field out of range makes the whole result
    // 0 instead of rolling over into the next day or month: 0x01A1 holds month 13 and day 1 and
    // does not become January 1981. A bad time also voids a good date, as in the 25:30 row.
    const Case cases[] = {
        {0x0021, 0x0000, 119600064000000000ull},  // 1980-01-01
        {0x5861, 0x6000, 133537680000000000ull},  // 2024-03-01 12:00:00
        {0x585D, 0xBF7D, 133537247980000000ull},  // 2024-02-29 23:59:58, a leap day
        {0x565D, 0x0000, 0},                      // 2023-02-29
        {0x0000, 0x0000, 0},                      // date 0
        {0x0020, 0x0000, 0},                      // day 0
        {0x01A1, 0x0000, 0},                      // month 13
        {0x580A, 0x6000, 0},                      // month 0
        {0x5861, 0xCBC0, 0},                      // 25:30:00
        {0x0021, 0xC000, 0},                      // hour 24
        {0x0021, 0x0780, 0},                      // minute 60
        {0x0021, 0x001E, 0},                      // 60 seconds
    };
    for (const Case& c : cases) EXPECT_EQ(DosDateTimeToFileTime(c.date, c.time), c.want) << c.date << " " << c.time;
}

TEST(CFATProfile, FromDirectoryEntries) {
    const Bytes shortFile = ShortEntry("LONGFI~1TXT", 0x20, 1234);
    const Bytes deleted = [] {
        Bytes e = ShortEntry("XONGFI~1TXT", 0x20, 5);
        // 0xE5 overwrites the first letter on disk, so that letter is lost; the name is expected
        // to show "?" in its place.
        e[0] = 0xE5;
        return e;
    }();
    struct Case {
        const char* what;
        Bytes bytes;
        const char* name;
        uint8_t status;
    };
    // A long name with a colon, or one that is just "..", is dropped for the 8.3 name, which gains
    // its dot before the extension. The UTF-16 parts must be joined before conversion to UTF-8,
    // since neither half of the split pair is a character alone. The length 13 given to u16string
    // is needed because the text would otherwise end at its inner NUL.
    const Case cases[] = {
        // On disk the last part comes first.
        {"two parts", Join({LongEntry(0x42, u"first.txt"), LongEntry(0x01, u"a long name, "), shortFile}),
         "a long name, first.txt", 0},
        {"no long name", shortFile, "LONGFI~1.TXT", 0},
        {"colon in long name", Join({LongEntry(0x41, u"a:b.txt"), shortFile}), "LONGFI~1.TXT", 0},
        {"dot-dot long name", Join({LongEntry(0x41, u".."), shortFile}), "LONGFI~1.TXT", 0},
        {"deleted", deleted, "?ONGFI~1.TXT", PROFILE_STATUS_DELETED},
        // A surrogate pair split across two entries survives the join.
        {"split pair", Join({LongEntry(0x42, u"\xDE00.txt"), LongEntry(0x01, u"abcdefghijkl\xD83D"), shortFile}),
         "abcdefghijkl\xF0\x9F\x98\x80.txt", 0},
        // The name ends at its first NUL; what later parts hold is not part of it.
        {"NUL inside the name",
         Join({LongEntry(0x42, u"ter-nul.txt"), LongEntry(0x01, std::u16string(u"nul\0/../../af", 13)), shortFile}),
         "nul", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = FromEntries(c.bytes);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->GetName(), c.name);
        EXPECT_EQ(p->GetStatus(), c.status);
    }

    auto p = FromEntries(shortFile);
    EXPECT_EQ(p->GetSize(), 1234);
    EXPECT_EQ(p->GetAttributes(), 0x20);
    EXPECT_EQ(p->GetBaseLBA(), 2048);
    EXPECT_EQ(p->GetSectorsPerCluster(), 8);
    FILETIME t = 0;
    EXPECT_EQ(*p->GetCreationTime(&t), 133537680000000000ull);
    EXPECT_EQ(*p->GetWriteTime(&t), 133537247980000000ull);
    // FAT keeps no time of day for the last access, so midnight is expected: the write time of the
    // same day less its 23:59:58, which is 86398 seconds.
    EXPECT_EQ(*p->GetAccessTime(&t), 133537247980000000ull - (23 * 3600 + 59 * 60 + 58) * 10000000ull);
    EXPECT_EQ(p->GetCheckState(), CHECK_NONE);
    EXPECT_EQ(p->GetValidFields(), 0xFF);
    EXPECT_EQ(p->GetKind(), PROFILE_KIND_FAT);
}

TEST(CFATProfile, BadEntryRunsGiveNoRecordOrTheShortName) {
    // Only long-name entries, or a cut-off last entry: no record.
    EXPECT_EQ(FromEntries(LongEntry(0x41, u"a.txt")), nullptr);
    Bytes cut = Join({LongEntry(0x41, u"a.txt"), ShortEntry("A       TXT", 0x20, 1)});
    // This leaves 63 bytes, so the short entry has 31 of its 32 and the long-name part before it
    // has nothing to belong to.
    cut.resize(cut.size() - 1);
    EXPECT_EQ(FromEntries(cut), nullptr);
    EXPECT_EQ(FromEntries({}), nullptr);

    // A chain longer than the 255 units a FAT name may have: the 8.3 name.
    Bytes many;
    // 21 parts of 13 units make 273, over the limit. Counting down puts the highest part first, as
    // on disk.
    for (int i = 21; i >= 1; --i) {
        const Bytes e = LongEntry(static_cast<uint8_t>(i), u"abcdefghijklm");
        many.insert(many.end(), e.begin(), e.end());
    }
    // The extension is all blanks, so the expected name has no dot at its end.
    const Bytes s = ShortEntry("ABCDEF~1   ", 0x20, 1);
    many.insert(many.end(), s.begin(), s.end());
    auto p = FromEntries(many);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->GetName(), "ABCDEF~1");

    // 19 entries (247 units) still make a long name.
    Bytes fits;
    // 247 units is the longest name made of full parts that still fits; a twentieth part would
    // bring it to 260.
    for (int i = 19; i >= 1; --i) {
        const Bytes e = LongEntry(static_cast<uint8_t>(i), u"abcdefghijklm");
        fits.insert(fits.end(), e.begin(), e.end());
    }
    fits.insert(fits.end(), s.begin(), s.end());
    p = FromEntries(fits);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p->GetName()).size(), 19u * 13u);
}

TEST(CFATProfile, ControlCharactersAreKeptButFlagged) {
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows:
    // "\x01b" would be the single character 0x1B.
    auto p = FromEntries(Join({LongEntry(0x41, u"a\x01" u"b"), ShortEntry("AB      TXT", 0x20, 1)}));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->GetName(), "a\x01" "b");
    EXPECT_TRUE(p->HasUnsafeName());
    EXPECT_FALSE(FromEntries(ShortEntry("AB      TXT", 0x20, 1))->HasUnsafeName());
}

TEST(CFATProfile, SavedFormGoldenBytesAndRoundTrip) {
    // The size has four different bytes, so a swapped byte order shows up in the saved form. The
    // two cluster numbers below are chosen the same way.
    auto p = FromEntries(ShortEntry("AB      TXT", 0x20, 0x01020304));
    p->SetFirstCluster(0x11223344);
    p->SetParentCluster(0x55667788);
    p->SetExistingPartition(1);
    // The check state and the mark are set to values other than their defaults, yet nothing in the
    // expected bytes stands for them. Saving either one would make the comparison fail.
    p->SetCheckState(CHECK_ALL);
    p->SetMark(7);
    CMemoryRSData store;
    store.OpenSection(&RS_SECTION_NODE_TREE);
    EXPECT_EQ(p->Save(&store), 1);
    // Numbers are stored low byte first, and the name follows its two-byte length without a NUL.
    // Comparing with fixed bytes catches a changed field order or width even when Save and Load
    // still agree with each other.
    const Bytes want = {
        6, 0, 'A', 'B', '.', 'T', 'X', 'T',            // name length, name
        0, 0,                                          // category
        4, 3, 2, 1, 0, 0, 0, 0,                        // size
        0x20, 0,                                       // attributes
        0x00, 0xA0, 0x87, 0xFC, 0xCF, 0x6B, 0xDA, 0x01,  // creation 2024-03-01 12:00
        0x00, 0x93, 0x21, 0x66, 0x6B, 0x6B, 0xDA, 0x01,  // write 2024-02-29 23:59:58
        0x00, 0x00, 0xE9, 0x3C, 0xA2, 0x6A, 0xDA, 0x01,  // access 2024-02-29
        0,                                             // status
        0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55,  // first and parent cluster
        8,                                             // sectors per cluster
        0, 8, 0, 0, 0, 0, 0, 0,                        // base LBA 2048
        1, 0, 0, 0,                                    // existing partition
        0, 0, 0, 0,                                    // no run store
    };
    EXPECT_EQ(store.SectionBytes(RS_SECTION_NODE_TREE), want);

    store.StartReading();
    store.OpenSection(&RS_SECTION_NODE_TREE);
    std::unique_ptr<CFATProfile> back(CFATProfile::Create());
    // Set before loading so that the CHECK_NONE expected below proves Load resets the state; a
    // fresh record might have had it anyway.
    back->SetCheckState(CHECK_ALL);
    EXPECT_EQ(back->Load(&store), 1);
    EXPECT_STREQ(back->GetName(), "AB.TXT");
    EXPECT_EQ(back->GetSize(), 0x01020304);
    EXPECT_EQ(back->GetFirstCluster(), 0x11223344u);
    EXPECT_EQ(back->GetParentCluster(), 0x55667788u);
    EXPECT_EQ(back->GetExistingPartition(), 1);
    EXPECT_EQ(back->GetBaseLBA(), 2048);
    FILETIME t = 0;
    EXPECT_EQ(*back->GetWriteTime(&t), 133537247980000000ull);
    EXPECT_EQ(back->GetCheckState(), CHECK_NONE);  // never saved
    EXPECT_EQ(back->GetMark(), 0);
    EXPECT_FALSE(back->HasRuns());
    EXPECT_EQ(back->CreateDataRunList(), nullptr);
}

TEST(CFATProfile, RunsComeBackUnchangedThroughTheSavedForm) {
    auto p = FromEntries(ShortEntry("AB      TXT", 0x20, 9000));
    auto* runs = new CFATDataRun();
    runs->AddRun(DataRun{10, 5});
    runs->AddRun(DataRun{15, 3});  // merges into {10, 8}
    runs->AddRun(DataRun{4, 2});   // backwards: a negative delta
    // The record must have taken what it needs by now, since runs points to a deleted object after
    // this call and may not be used again.
    p->SetDataRunList(runs);       // deletes the list
    ASSERT_TRUE(p->HasRuns());
    CMemoryRSData store;
    store.OpenSection(&RS_SECTION_NODE_TREE);
    p->Save(&store);
    const Bytes saved = store.SectionBytes(RS_SECTION_NODE_TREE);
    // After the flag 1 and the size 7, both four bytes wide, come the runs in NTFS form. 0x11
    // announces one byte of length and one of offset: 8 clusters at 10, then 2 clusters at 0xFA,
    // which is -6 from the previous start, so 10 - 6 = 4. The 0x00 ends the list.
    const Bytes flagAndStore = {1, 0, 0, 0, 7, 0, 0, 0, 0x11, 0x08, 0x0A, 0x11, 0x02, 0xFA, 0x00, 0, 0};
    // Without this check, a saved form that is too short would make the iterator below point
    // before the start of the vector.
    ASSERT_GE(saved.size(), flagAndStore.size());
    EXPECT_EQ(Bytes(saved.end() - static_cast<long>(flagAndStore.size()), saved.end()), flagAndStore);

    store.StartReading();
    store.OpenSection(&RS_SECTION_NODE_TREE);
    std::unique_ptr<CFATProfile> back(CFATProfile::Create());
    back->Load(&store);
    // The list is a new object that belongs to the caller, hence the unique_ptr.
    std::unique_ptr<IDataRunList> list(back->CreateDataRunList());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetKind(), RUN_LIST_NTFS_NONRESIDENT);  // every record hands out kind 1 or 2
    ASSERT_EQ(list->GetCount(), 2u);
    EXPECT_EQ(list->At(0).m_start, 10);
    EXPECT_EQ(list->At(0).m_length, 8);
    // Starts come back as absolute clusters, 4 here, not as the stored difference of -6.
    EXPECT_EQ(list->At(1).m_start, 4);
    EXPECT_EQ(list->At(1).m_length, 2);
}

TEST(CFATProfile, ShortSavedFormRaisesTheStoreError) {
    CMemoryRSData store(RS_MODE_READ);
    // Two bytes of length are followed by only two of the 200 promised, so reading the name must
    // run out of data.
    store.AddSection(RS_SECTION_NODE_TREE, {200, 0, 'a', 'b'});  // name says 200 bytes
    store.OpenSection(&RS_SECTION_NODE_TREE);
    std::unique_ptr<CFATProfile> p(CFATProfile::Create());
    try {
        p->Load(&store);
        // Reached only if Load returns normally, which would mean that the short section went
        // unnoticed.
        ADD_FAILURE();
    } catch (const CRSException& e) {
        EXPECT_EQ(e.GetCode(), RS_ERR_SHORT_READ);
    }
}

TEST(CFATProfile, SettersAndSlots) {
    std::unique_ptr<CFATProfile> p(CFATProfile::Create());
    EXPECT_EQ(p->GetName(), nullptr);
    p->SetName("x");
    p->SetName(nullptr);  // ignored
    EXPECT_STREQ(p->GetName(), "x");
    EXPECT_EQ(p->SetMark(9), 1);
    p->SetCategory(FILE_CATEGORY_PICTURE);
    EXPECT_EQ(p->GetCategory(), FILE_CATEGORY_PICTURE);
    p->MarkDirectory();
    // MarkDirectory leaves the attribute word alone; code that looks for a folder through
    // GetAttributes would not see this mark.
    EXPECT_EQ(p->GetAttributes(), 0);
    const uint16_t date = 0x0021;
    const uint16_t time = 0;
    // The setter takes the raw DOS words by pointer and converts them: 0x0021 is 1980-01-01, the
    // same value as in the first row of the date table.
    p->SetCreationTime(&date, &time);
    FILETIME t = 0;
    EXPECT_EQ(*p->GetCreationTime(&t), 119600064000000000ull);
    p->ClearCreationTime();
    EXPECT_EQ(*p->GetCreationTime(&t), 0u);
    // A null list is accepted and leaves the record without runs.
    p->SetDataRunList(nullptr);
    EXPECT_FALSE(p->HasRuns());
}

}  // namespace
