#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "device/database.h"
#include "filesystem/fatbootsector.h"
#include "filesystem/fatdirentry.h"
#include "filesystem/fatfoldersectorcheck.h"
#include "filesystem/fattable.h"
#include "support/memorydevice.h"
#include "support/testfiles.h"
#include "tools/api/text.h"

namespace {

// A 32-byte entry from an 11-byte name and a few fields.
std::vector<uint8_t> Entry(const std::string& name11, uint8_t attr, uint32_t cluster = 0, uint32_t size = 0,
                           uint16_t writeDate = 0x5861) {
    std::vector<uint8_t> e(32, 0);
    std::memcpy(e.data(), name11.data(), std::min<size_t>(11, name11.size()));
    e[11] = attr;
    e[20] = static_cast<uint8_t>(cluster >> 16);
    e[21] = static_cast<uint8_t>(cluster >> 24);
    e[26] = static_cast<uint8_t>(cluster);
    e[27] = static_cast<uint8_t>(cluster >> 8);
    for (int k = 0; k < 4; ++k) e[28 + k] = static_cast<uint8_t>(size >> (8 * k));
    e[24] = static_cast<uint8_t>(writeDate);
    e[25] = static_cast<uint8_t>(writeDate >> 8);
    return e;
}

struct ShortNameCase {
    std::string raw11;
    uint8_t attr;
    bool noDot;
    std::string expected;
    uint8_t caseFlags = 0;  // byte 12
};

class FatShortNameTest : public ::testing::TestWithParam<ShortNameCase> {};

TEST_P(FatShortNameTest, TrimsJoinsAndDecodesCodePage437) {
    const ShortNameCase c = GetParam();
    std::vector<uint8_t> e = Entry(c.raw11, c.attr, 5, 10);
    e[12] = c.caseFlags;
    EXPECT_EQ(CFATDirEntry(e).GetShortName(c.noDot), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FatShortNameTest,
    ::testing::Values(ShortNameCase{"README  TXT", 0x20, false, "README.TXT"},
                      ShortNameCase{"MAKEFILE   ", 0x20, false, "MAKEFILE"},
                      ShortNameCase{"\xE5" "EADME  TXT", 0x20, false, "?EADME.TXT"},
                      ShortNameCase{"MY DISK    ", 0x08, true, "MY DISK"},
                      ShortNameCase{"HELLOWORLD1", 0x08, true, "HELLOWORLD1"},
                      ShortNameCase{"CAF\x90    TXT", 0x20, false, "CAF\xC3\x89.TXT"},   // 0x90 is É
                      ShortNameCase{"\x9A" "BER    DOC", 0x20, false, "\xC3\x9C" "BER.DOC"},  // 0x9A is Ü
                      ShortNameCase{"A*B     TXT", 0x20, false, ""},     // invalid bytes: no name
                      ShortNameCase{" LEADING TX", 0x20, false, ""},
                      ShortNameCase{"A*B     TXT", 0x08, true, "A*BTXT"},  // the label form does not judge
                      // Byte 12: 0x08 lower-case base, 0x10 lower-case extension.
                      ShortNameCase{"README  TXT", 0x20, false, "readme.txt", 0x18},
                      ShortNameCase{"README  TXT", 0x20, false, "readme.TXT", 0x08},
                      ShortNameCase{"README  TXT", 0x20, false, "README.txt", 0x10},
                      ShortNameCase{"OLD        ", 0x10, false, "old", 0x08},
                      ShortNameCase{"\xE5" "EADME  TXT", 0x20, false, "?eadme.txt", 0x18},
                      ShortNameCase{"CAF\x90    TXT", 0x20, false, "caf\xC3\xA9.txt", 0x18},  // É -> é
                      ShortNameCase{"\xE2\xE4\xE8\xE9\xEA   A1 ", 0x20, false, "\xCE\xB3\xCF\x83\xCF\x86\xCE\xB8\xCF\x89.a1", 0x18},
                      ShortNameCase{"MY DISK    ", 0x08, true, "MY DISK", 0x18}));  // labels keep their case

struct ValidityCase {
    const char* what;
    std::vector<uint8_t> entry;
    bool strict;
    bool nonStrict;
};

std::vector<uint8_t> With(std::vector<uint8_t> e, size_t off, std::vector<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), e.begin() + static_cast<long>(off));
    return e;
}

class FatEntryValidityTest : public ::testing::TestWithParam<ValidityCase> {};

TEST_P(FatEntryValidityTest, StrictAndNonStrictVerdicts) {
    const ValidityCase c = GetParam();
    const CFATDirEntry e(c.entry);
    EXPECT_EQ(e.IsValid(true), c.strict) << c.what;
    EXPECT_EQ(e.IsValid(false), c.nonStrict) << c.what;
    CFATDirEntry checked;
    EXPECT_EQ(checked.CheckEntry(c.entry), c.nonStrict) << c.what;
}

const std::vector<uint8_t> kFile = Entry("FILE    TXT", 0x20, 5, 100);

INSTANTIATE_TEST_SUITE_P(
    Entries, FatEntryValidityTest,
    ::testing::Values(
        ValidityCase{"plain file", kFile, true, true},
        ValidityCase{"size 100, cluster 0", Entry("FILE    TXT", 0x20, 0, 100), false, true},
        ValidityCase{"size 0, cluster 0", Entry("FILE    TXT", 0x20, 0, 0), true, true},
        ValidityCase{"size 0, cluster 9", Entry("FILE    TXT", 0x20, 9, 0), false, true},
        ValidityCase{"folder of size 4096, high word 0", Entry("DIR        ", 0x10, 9, 4096), true, true},
        ValidityCase{"folder of size 4096, high word 1", Entry("DIR        ", 0x10, 0x10009, 4096), false, true},
        ValidityCase{"folder of size 0, high word 1", Entry("DIR        ", 0x10, 0x10009, 0), true, true},
        ValidityCase{"write date 0", Entry("FILE    TXT", 0x20, 5, 100, 0), true, true},
        ValidityCase{"write date month 13", Entry("FILE    TXT", 0x20, 5, 100, (44 << 9) | (13 << 5) | 1), false, false},
        ValidityCase{"write date day 0", Entry("FILE    TXT", 0x20, 5, 100, (44 << 9) | (3 << 5)), false, false},
        ValidityCase{"creation date month 0", With(kFile, 16, {0x01, 0x58}), false, false},
        ValidityCase{"access date month 12", With(kFile, 18, {0x81, 0x59}), true, true},
        ValidityCase{"attribute 0x40", Entry("FILE    TXT", 0x60, 5, 100), false, false},
        ValidityCase{"name with '*'", Entry("FI*E    TXT", 0x20, 5, 100), false, false},
        ValidityCase{"label with '*'", Entry("MY*DISK    ", 0x08), true, true},
        ValidityCase{"name with 0x1A", Entry("FI\x1A" "E    TXT", 0x20, 5, 100), true, true},
        ValidityCase{"name with 0xFF", Entry("FI\xFF" "E    TXT", 0x20, 5, 100), false, false},
        ValidityCase{"name with 0x19", Entry("FI\x19" "E    TXT", 0x20, 5, 100), false, false},
        ValidityCase{"leading blank", Entry(" ILE    TXT", 0x20, 5, 100), false, false},
        ValidityCase{"deleted 0xE5", Entry("\xE5" "ILE    TXT", 0x20, 5, 100), true, true},
        ValidityCase{"end marker", Entry(std::string(11, '\0'), 0x20), false, false},
        ValidityCase{"long-name entry with garbage", With(Entry("\x41\xFF*???\x01\x02", 0x0F), 16, {0xFF, 0xFF}), true, true}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// A folder read along its chain lists an entry whatever its dates; every
// other fault still makes it no entry. IsValid keeps the dates.
TEST(FatDirEntry, DatesDoNotDecideWhetherAnEntryIsWellFormed) {
    constexpr uint16_t kDay0 = (44 << 9) | (3 << 5), kMonth0 = (44 << 9) | 10;
    const struct {
        const char* what;
        std::vector<uint8_t> entry;
        bool wellFormed;
        bool valid;  // IsValid(false)
    } cases[] = {
        {"sound dates", kFile, true, true},
        {"write date day 0", Entry("FILE    TXT", 0x20, 5, 100, kDay0), true, false},
        {"write date month 13", Entry("FILE    TXT", 0x20, 5, 100, (44 << 9) | (13 << 5) | 1), true, false},
        {"creation date month 0", With(kFile, 16, {0x0A, 0x58}), true, false},
        {"access date day 0, folder", With(Entry("DIR        ", 0x10, 9, 0), 18, {0x60, 0x58}), true, false},
        {"every date odd, deleted",
         With(With(Entry("\xE5" "ILE    TXT", 0x20, 5, 100, kDay0), 16, {0x0A, 0x58}), 18, {0x1F, 0x5A}), true,
         false},
        {"day 0 and attribute 0x40", Entry("FILE    TXT", 0x60, 5, 100, kDay0), false, false},
        {"month 0 and a name with '*'", Entry("FI*E    TXT", 0x20, 5, 100, kMonth0), false, false},
        {"day 0 and a leading blank", Entry(" ILE    TXT", 0x20, 5, 100, kDay0), false, false},
        {"end marker", Entry(std::string(11, '\0'), 0x20, 0, 0, 0), false, false},
    };
    for (const auto& c : cases) {
        const CFATDirEntry e(c.entry);
        EXPECT_EQ(e.IsWellFormed(), c.wellFormed) << c.what;
        EXPECT_EQ(e.IsValid(false), c.valid) << c.what;
    }
    EXPECT_FALSE(CFATDirEntry(std::span<const uint8_t>(kFile.data(), 31)).IsWellFormed());
}

TEST(FatDirEntry, ShortViewsAreNoEntries) {
    const std::vector<uint8_t> e = kFile;
    const CFATDirEntry shortView(std::span<const uint8_t>(e.data(), 31));
    EXPECT_FALSE(shortView.IsValid(false));
    EXPECT_EQ(shortView.GetShortName(false), "");
    std::string part = "kept";
    EXPECT_FALSE(shortView.GetLongNamePart(part));
    EXPECT_EQ(part, "kept");
    EXPECT_EQ(shortView.GetLongNameUnits(), u"");
}

TEST(FatDirEntry, FieldAccessors) {
    const std::vector<uint8_t> e = Entry("DIR        ", 0x10, 0x00120034, 0);
    const CFATDirEntry d(e);
    EXPECT_EQ(d.GetFirstCluster(), 0x00120034u);
    EXPECT_TRUE(d.IsDirectory());
    EXPECT_FALSE(d.IsDeleted());
    EXPECT_FALSE(d.IsEnd());
    EXPECT_FALSE(d.IsLongNameEntry());
    EXPECT_FALSE(d.IsVolumeLabel());
    EXPECT_TRUE(d.IsNamed("DIR     ", "   "));
    EXPECT_FALSE(d.IsNamed("dir     ", "   "));  // case-sensitive
    EXPECT_FALSE(d.IsNamed("DIR", ""));          // no trimming
    EXPECT_TRUE(CFATDirEntry(Entry("LABEL      ", 0x08)).IsVolumeLabel());
    EXPECT_FALSE(CFATDirEntry(Entry("LABEL      ", 0x28)).IsVolumeLabel());  // exactly 0x08
}

struct FileNameCase {
    std::string name;
    bool valid;
};

class FatFileNameTest : public ::testing::TestWithParam<FileNameCase> {};

TEST_P(FatFileNameTest, UsableAsOneFileName) {
    EXPECT_EQ(IsValidFileName(GetParam().name), GetParam().valid) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, FatFileNameTest,
    ::testing::Values(FileNameCase{"report.txt", true}, FileNameCase{"Résumé été.txt", true},
                      FileNameCase{"...", true}, FileNameCase{".hidden", true}, FileNameCase{"", false},
                      FileNameCase{".", false}, FileNameCase{"..", false}, FileNameCase{"a:b", false},
                      FileNameCase{"a/b", false}, FileNameCase{"a\\b", false}, FileNameCase{"a?", false},
                      FileNameCase{"a*", false}, FileNameCase{"a|b", false}, FileNameCase{"\"q\"", false},
                      FileNameCase{"<x>", false}, FileNameCase{std::string("a\0b", 3), false}));

// A long-name entry holding the given 13 UTF-16 units (NUL and 0xFFFF fill after a short part).
std::vector<uint8_t> LongNameEntry(uint8_t sequence, std::u16string units) {
    std::vector<uint8_t> e(32, 0);
    e[0] = sequence;
    e[11] = 0x0F;
    if (units.size() < 13) units.push_back(0);
    while (units.size() < 13) units.push_back(0xFFFF);
    const size_t offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (size_t i = 0; i < 13; ++i) {
        e[offsets[i]] = static_cast<uint8_t>(units[i]);
        e[offsets[i] + 1] = static_cast<uint8_t>(units[i] >> 8);
    }
    return e;
}

TEST(FatDirEntry, LongNamePartsStopAtTheNulAndKeepSplitSurrogatePairs) {
    // "photo album 😀.jpg": the emoji's high surrogate is the 13th unit of the
    // first part, its low surrogate the first unit of the second.
    const std::u16string name = u"photo album \U0001F600.jpg";
    const auto first = LongNameEntry(0x01, name.substr(0, 13));
    const auto second = LongNameEntry(0x42, name.substr(13));
    const CFATDirEntry a(first), b(second);
    EXPECT_EQ(b.GetLongNameUnits(), u"\xDE00.jpg");
    EXPECT_EQ(Utf16ToUtf8(a.GetLongNameUnits() + b.GetLongNameUnits()), "photo album \xF0\x9F\x98\x80.jpg");
    // Converted part by part, each half is unpaired and becomes '_'.
    std::string partA, partB;
    ASSERT_TRUE(a.GetLongNamePart(partA));
    ASSERT_TRUE(b.GetLongNamePart(partB));
    EXPECT_EQ(partA + partB, "photo album __.jpg");
}

// ---- real directories from the fixture images ----

struct Volume {
    explicit Volume(const std::string& image, uint32_t sectorBytes = 512)
        : device(LoadFixture("fat/" + image + ".img.gz"), sectorBytes), bps(sectorBytes) {
        CDataBase::GetInstance()->m_bytesPerSector = bps;
        boot.assign(device.Bytes().begin(), device.Bytes().begin() + bps);
        const CFATBootSector b(boot);
        type = b.GetFATType();
        spc = b.GetSectorsPerCluster();
        const uint64_t fatStart = b.GetReservedSectors();
        rootStart = fatStart + uint64_t{b.GetNumberOfFATs()} * b.GetFATSize();
        rootSectors = b.GetRootEntryCount() * 32u / bps;
        firstData = rootStart + rootSectors;
        rootCluster = b.GetRootCluster();
        fat = CreateFATTables(&device, fatStart, type, b.GetFATSize(), 0, true, true);
    }
    std::vector<uint8_t> Sectors(uint64_t first, uint64_t count) {
        std::vector<uint8_t> out(count * bps);
        EXPECT_TRUE(device.Read(out.data(), first, count, bps));
        return out;
    }
    uint64_t ClusterSector(uint32_t c) const { return firstData + uint64_t{c - 2} * spc; }
    // A chain, bounded by the table's size and a visited set.
    std::vector<uint32_t> Chain(uint32_t c) const {
        std::vector<uint32_t> out;
        std::set<uint32_t> seen;
        while (c >= 2 && c < 0x0FFFFFF7 && out.size() <= fat->GetEntryCount() && seen.insert(c).second) {
            out.push_back(c);
            c = fat->GetEntry(c);
        }
        return out;
    }
    std::vector<uint8_t> Clusters(const std::vector<uint32_t>& cs) {
        std::vector<uint8_t> out;
        for (uint32_t c : cs) {
            auto s = Sectors(ClusterSector(c), spc);
            out.insert(out.end(), s.begin(), s.end());
        }
        return out;
    }
    std::vector<uint8_t> Root() { return type == 3 ? Clusters(Chain(rootCluster)) : Sectors(rootStart, rootSectors); }

    CMemoryDevice device;
    uint32_t bps;
    std::vector<uint8_t> boot;
    int type = 0;
    uint8_t spc = 0;
    uint64_t rootStart = 0, rootSectors = 0, firstData = 0;
    uint32_t rootCluster = 0;
    std::unique_ptr<CDoubleFATTable> fat;
};

uint8_t ShortNameChecksum(std::span<const uint8_t> entry) {
    uint8_t sum = 0;
    for (size_t i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + entry[i]);
    return sum;
}

std::string Runs(const std::vector<uint32_t>& cs) {
    std::string out;
    for (size_t i = 0; i < cs.size();) {
        size_t j = i;
        while (j + 1 < cs.size() && cs[j + 1] == cs[j] + 1) ++j;
        out += (out.empty() ? "" : ",") + std::to_string(cs[i]) + "-" + std::to_string(cs[j]);
        i = j + 1;
    }
    return out;
}

// The listing the fixture's listing.py gives, read through the program's own
// entry, name and table readers.
void ListDirectory(Volume& v, const std::vector<uint8_t>& raw, const std::string& prefix, int depth,
                   std::vector<std::string>& lines, int& checkedSums) {
    std::u16string longName;
    std::vector<std::span<const uint8_t>> longEntries;
    for (size_t off = 0; off + 32 <= raw.size(); off += 32) {
        const std::span<const uint8_t> bytes(raw.data() + off, 32);
        const CFATDirEntry e(bytes);
        if (e.IsEnd()) break;
        if (e.IsLongNameEntry()) {
            longName = e.GetLongNameUnits() + longName;  // stored last part first
            longEntries.push_back(bytes);
            continue;
        }
        std::string name = Utf16ToUtf8(longName);
        if (!e.IsDeleted())
            for (auto l : longEntries) {
                EXPECT_EQ(l[13], ShortNameChecksum(bytes)) << name;
                ++checkedSums;
            }
        longName.clear();
        longEntries.clear();
        if (CFATFolderSectorCheck::IsDotEntry(e) || CFATFolderSectorCheck::IsDotDotEntry(e)) continue;
        const char state = e.IsDeleted() ? 'D' : 'L';
        std::ostringstream line;
        line << state << '\t' << e.GetFirstCluster() << '\t' << e.GetSize() << '\t'
             << Format("0x%02X", e.GetAttributes()) << '\t';
        if (e.IsVolumeLabel()) {
            line << "<label>" << e.GetShortName(true);
            lines.push_back(line.str());
            continue;
        }
        if (name.empty() || !IsValidFileName(name)) name = e.GetShortName(false);
        const std::string path = prefix + "/" + name;
        line << path;
        if (!e.IsDeleted() && !e.IsDirectory() && e.GetFirstCluster()) line << '\t' << Runs(v.Chain(e.GetFirstCluster()));
        lines.push_back(line.str());
        if (e.IsDirectory() && e.GetFirstCluster() && depth < 16) {
            const std::vector<uint32_t> cs = e.IsDeleted() ? std::vector<uint32_t>{e.GetFirstCluster()}
                                                           : v.Chain(e.GetFirstCluster());
            ListDirectory(v, v.Clusters(cs), path, depth + 1, lines, checkedSums);
        }
    }
}

class FatFixtureListingTest : public ::testing::TestWithParam<std::pair<const char*, uint32_t>> {};

TEST_P(FatFixtureListingTest, MatchesTheGoldenListing) {
    const std::string image = GetParam().first;
    Volume v(image, GetParam().second);
    ASSERT_NE(v.type, 0);
    ASSERT_NE(v.fat->GetCopy1(), nullptr);
    std::vector<std::string> lines;
    int checkedSums = 0;
    ListDirectory(v, v.Root(), "", 0, lines, checkedSums);
    EXPECT_GT(checkedSums, 5);

    std::ifstream golden(FixturePath("fat/" + image + ".txt"));
    std::vector<std::string> expected;
    for (std::string l; std::getline(golden, l);)
        if (!l.empty() && l[0] != '#') expected.push_back(l);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(lines, expected);
}

// fat16-4k is a volume of 4096-byte sectors, read from a device of 4096-byte sectors.
INSTANTIATE_TEST_SUITE_P(Images, FatFixtureListingTest,
                         ::testing::Values(std::pair{"fat12", 512u}, std::pair{"fat16", 512u},
                                           std::pair{"fat32", 512u}, std::pair{"fat16-4k", 4096u}),
                         [](const auto& info) {
                             std::string name = info.param.first;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(FatDirEntry, RealEntriesOfTheFat16Root) {
    Volume v("fat16");
    const std::vector<uint8_t> root = v.Root();
    auto at = [&](size_t i) { return CFATDirEntry(std::span<const uint8_t>(root.data() + 32 * i, 32)); };
    EXPECT_TRUE(at(0).IsVolumeLabel());
    EXPECT_EQ(at(0).GetShortName(true), "FAT16VOL");
    EXPECT_TRUE(at(1).IsLongNameEntry());
    EXPECT_EQ(at(2).GetShortName(false), "DOCS");
    EXPECT_TRUE(at(2).IsDirectory());
    // OEM 0x90 read as code page 437 (É), shown in lower case as mtools marked it.
    EXPECT_EQ(at(7).GetShortName(false), "caf\xC3\xA9.txt");
    EXPECT_EQ(at(7).GetShortName(true), "CAF\xC3\x89TXT");
    // The deleted folder: its long-name entry and its 8.3 entry both start 0xE5.
    EXPECT_TRUE(at(8).IsLongNameEntry());
    EXPECT_TRUE(at(9).IsDeleted());
    EXPECT_EQ(at(9).GetShortName(false), "?RASHF~1");
    EXPECT_EQ(Utf16ToUtf8(at(8).GetLongNameUnits()), "Trash Folder");
    EXPECT_TRUE(at(10).IsEnd());
}

}  // namespace
