#include <gtest/gtest.h>

#include "tools/api/api.h"
#include "tools/api/text.h"

struct SizeCase {
    uint64_t bytes;
    const char* text;
};

class FormatByteSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FormatByteSizeTest, PrintsWithStrictlyGreaterThresholds) {
    EXPECT_EQ(FormatByteSize(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Boundaries, FormatByteSizeTest,
                         ::testing::Values(SizeCase{0, "0.00 B"}, SizeCase{1, "1.00 B"}, SizeCase{1024, "1024.00 B"},
                                           SizeCase{1025, "1.02 KB"}, SizeCase{1048576, "1048.58 KB"},
                                           SizeCase{1048577, "1.02 MB"}, SizeCase{1073741823, "1048.58 MB"},
                                           SizeCase{1073741824, "1048.58 MB"}, SizeCase{1073741825, "1.02 GB"},
                                           SizeCase{4294967296ull, "4.10 GB"},
                                           SizeCase{500ull << 30, "512.00 GB"}));

TEST(FormatByteSize, IgnoresTheUsersLocale) {
    const char* old = setlocale(LC_NUMERIC, nullptr);
    std::string saved = old ? old : "C";
    if (setlocale(LC_NUMERIC, "de_DE.UTF-8") || setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        EXPECT_EQ(FormatByteSize(1025), "1.02 KB");
    }
    setlocale(LC_NUMERIC, saved.c_str());
}

TEST(FormatFileTime, KnownTimesWithoutLeadingZeros) {
    EXPECT_EQ(FormatFileTime(CivilToFileTime(2020, 3, 7, 9, 5, 0)), "2020-3-7 9:5:0");
    // The Unix epoch as a FILETIME
    EXPECT_EQ(FormatFileTime(FILETIME{116444736000000000ull}), "1970-1-1 0:0:0");
    EXPECT_EQ(FormatFileTime(FILETIME{0}), "1601-1-1 0:0:0");
    EXPECT_EQ(FormatFileTime(CivilToFileTime(2000, 2, 29, 23, 59, 59)), "2000-2-29 23:59:59");
    // A value no calendar holds gives empty text, not garbage.
    EXPECT_EQ(FormatFileTime(FILETIME{0x8000000000000000ull}), "");
    EXPECT_EQ(FormatFileTime(~FILETIME{0}), "");
    EXPECT_EQ(FormatFileTime(static_cast<const FILETIME*>(nullptr)), "");
}

TEST(FileTimeToCivil, RoundTripsAcrossCenturies) {
    for (int year : {1601, 1899, 1900, 1980, 2038, 2100, 2400, 9999}) {
        CivilTime c{};
        ASSERT_TRUE(FileTimeToCivil(CivilToFileTime(year, 12, 31, 1, 2, 3), &c));
        EXPECT_EQ(c.year, year);
        EXPECT_EQ(c.month, 12);
        EXPECT_EQ(c.day, 31);
        EXPECT_EQ(c.second, 3);
    }
}

TEST(GetFileSystemName, NamesEveryCode) {
    const char* names[] = {"Unknown", "FAT12", "FAT16", "FAT32", "NTFS", "EXT2", "EXT3", "", "RAW", ""};
    for (int code = 0; code < 10; ++code) EXPECT_EQ(GetFileSystemName(code), names[code]) << code;
    EXPECT_EQ(GetFileSystemName(-1), "");
}

TEST(GetExtensionCategory, EachListAndTheRest) {
    struct {
        const char* ext;
        FILE_CATEGORY cat;
    } cases[] = {
        {".JPG", FILE_CATEGORY_PICTURE}, {".3DS", FILE_CATEGORY_PICTURE}, {".HEIC", FILE_CATEGORY_PICTURE},
        {".ZIP", FILE_CATEGORY_ARCHIVE}, {".A", FILE_CATEGORY_ARCHIVE},   {".7Z", FILE_CATEGORY_ARCHIVE},
        {".MP3", FILE_CATEGORY_MULTIMEDIA}, {".WAV", FILE_CATEGORY_MULTIMEDIA}, {".3G2", FILE_CATEGORY_MULTIMEDIA},
        {".AI", FILE_CATEGORY_OFFICE},  {".PDF", FILE_CATEGORY_OFFICE},   {".DOCX", FILE_CATEGORY_OFFICE},
        {".PST", FILE_CATEGORY_EMAIL},  {".EML", FILE_CATEGORY_EMAIL},
        {".jpg", FILE_CATEGORY_OTHER},  {".NULL", FILE_CATEGORY_OTHER},   {"", FILE_CATEGORY_OTHER},
        {"JPG", FILE_CATEGORY_OTHER},   {".EXE", FILE_CATEGORY_OTHER},
    };
    for (const auto& c : cases) EXPECT_EQ(GetExtensionCategory(c.ext), c.cat) << c.ext;
}

TEST(IsImageExtension, AnswersForTheLastExtensionInAnyCase) {
    const struct {
        const char* name;
        bool image;
    } cases[] = {
        {"holiday.jpg", true}, {"holiday.JPG", true}, {"Holiday.Jpg", true}, {"a.bmp", true},  {"a.ico", true},
        {"a.png", true},       {"a.gif", true},       {"a.wmf", true},       {"a.Emf", true},  {"notes.txt", false},
        {"README", false},     {"archive.png.gz", false}, {"gz.archive.png", true}, {"jpg", false}, {"a.jpeg", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsImageExtension(c.name), c.image) << c.name;
}

TEST(GetModuleDirectory, EndsWithSlashAndRefusesBadBuffers) {
    char buf[520];
    ASSERT_TRUE(GetModuleDirectory(buf, sizeof buf));
    std::string dir = buf;
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_FALSE(GetModuleDirectory(nullptr, 520));
    EXPECT_FALSE(GetModuleDirectory(buf, 0));
    EXPECT_FALSE(GetModuleDirectory(buf, 2));  // too small for the path
}

TEST(Text, Utf16ConversionsMarkUnpairedSurrogates) {
    EXPECT_EQ(Utf16ToUtf8(u"Gr\u00fc\u00dfe"), "Gr\xc3\xbc\xc3\x9f" "e");
    const char16_t pair[] = {0xD83D, 0xDE00, 0};
    EXPECT_EQ(Utf16ToUtf8(pair, true), "\xF0\x9F\x98\x80");
    const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0};
    EXPECT_EQ(Utf16ToUtf8(lone, true), "a_b_");
    const uint8_t le[] = {'H', 0, 'i', 0, 0, 0, 'x', 0};
    EXPECT_EQ(Utf16LeBytesToUtf8(le, sizeof le, true), "Hi");
    EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), std::u16string(pair, 2));
}

TEST(Text, Cp437AndCutting) {
    EXPECT_EQ(Cp437ToUtf8("\x81" "ber"), "\xc3\xbc" "ber");
    EXPECT_EQ(Cp437ToUtf8("A\xE1"), "A\xc3\x9f");
    // Never cut inside a multibyte character.
    EXPECT_EQ(CutUtf8("ab\xc3\xbc", 3), "ab");
    EXPECT_EQ(CutUtf8("ab\xc3\xbc", 4), "ab\xc3\xbc");
    EXPECT_EQ(CutUtf8("\xF0\x9F\x98\x80", 3), "");
}

TEST(Text, ContainsNoCaseAsciiFoldsOnlyAsciiLetters) {
    struct Case {
        const char* text;
        const char* part;
        bool found;
    } cases[] = {
        {"PHOTO.JPG", "jpg", true},  {"photo.jpg", "JPG", true}, {"Photo.Jpg", "jPg", true},
        {"photo.jpeg", "jpg", false}, {"a.jp", "jpg", false},     {"x", "", true},
        // Other bytes stand for themselves: '@' (0x40) is not '`' (0x60),
        // and multibyte letters are compared as bytes.
        {"a@b", "A`B", false},        {"caf\xc3\xa9", "\xc3\xa9", true}, {"CAF\xc3\x89", "caf\xc3\xa9", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ContainsNoCaseAscii(c.text, c.part), c.found) << c.text << " / " << c.part;
}
