/*
 * Builds 512-byte sectors by hand, passes them to CFATFolderSectorCheck, and compares its return
 * value and result members with a table of expected numbers. Entry makes one 32-byte directory
 * entry, Dated changes a date in a copy of one, and Sector joins entries and fills up with zeros.
 * In the table, kind 0 stands for no folder data, 1 for a sector of entries, and 2 for a folder's
 * first sector, which opens with "." and "..". Two further tests cover a full sector, a view that
 * is too short, and sectors of a real FAT16 image.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filesystem/fatfoldersectorcheck.h"
#include "support/testfiles.h"

namespace {

// name11 is the raw 8.3 field without a dot, padded with blanks. The cluster is split as on disk,
// high half at 20 and low half at 26, each low byte first: cluster 10 puts 10 into e[26] and
// leaves the other three bytes 0.
std::vector<uint8_t> Entry(const std::string& name11, uint8_t attr, uint32_t cluster, uint32_t size) {
    std::vector<uint8_t> e(32, 0);
    std::memcpy(e.data(), name11.data(), 11);
    e[11] = attr;
    e[20] = static_cast<uint8_t>(cluster >> 16);
    e[21] = static_cast<uint8_t>(cluster >> 24);
    e[26] = static_cast<uint8_t>(cluster);
    e[27] = static_cast<uint8_t>(cluster >> 8);
    for (int k = 0; k < 4; ++k) e[28 + k] = static_cast<uint8_t>(size >> (8 * k));
    return e;
}

std::vector<uint8_t> Sector(const std::vector<std::vector<uint8_t>>& entries) {
    std::vector<uint8_t> s;
    for (const auto& e : entries) s.insert(s.end(), e.begin(), e.end());
    // An empty list becomes a sector of zeros, which the "all zeros" case relies on. Sixteen
    // entries fill the 512 bytes exactly; a seventeenth would be cut off here.
    s.resize(512, 0);
    return s;
}

// The folder's own cluster 7 and its parent's 3 lie below the files' clusters 10 to 12, so
// m_largestCluster shows whether a file was reached: 7 with dots alone, 11 once kB is read.
const auto kDot = Entry(".          ", 0x10, 7, 0);
const auto kDotDot = Entry("..         ", 0x10, 3, 0);
const auto kA = Entry("A       TXT", 0x20, 10, 100);
const auto kB = Entry("B       TXT", 0x20, 11, 100);
const auto kC = Entry("C       TXT", 0x20, 12, 100);
const auto kEmpty1 = Entry("E1      TXT", 0x20, 0, 0);
const auto kEmpty2 = Entry("E2      TXT", 0x20, 0, 0);
const auto kLongName = [] {
    auto e = Entry("\x41" "a\0b\0c\0d\0e", 0x0F, 0, 0);
    return e;
}();
const auto kGarbage = std::vector<uint8_t>(32, 0x2A);  // '*' everywhere: invalid, not zero
// Sound entries but for a date no clock names: a folder read along its chain
// lists them, but they do not make a sector look like folder data.
std::vector<uint8_t> Dated(std::vector<uint8_t> e, size_t field, uint16_t date) {
    // field is the byte offset of a 16-bit date: 18 for the last access, 24 for the last write.
    // The entry came in by value, so constants such as kDot stay as they were.
    e[field] = static_cast<uint8_t>(date);
    e[field + 1] = static_cast<uint8_t>(date >> 8);
    return e;
}
// A FAT date packs the year since 1980 from bit 9, the month from bit 5 and the day below. (44 <<
// 9) | (3 << 5) is therefore March 2024 with day 0.
const auto kDay0 = Dated(Entry("D       TXT", 0x20, 13, 100), 24, (44 << 9) | (3 << 5));
const auto kMonth0 = Dated(Entry("M       TXT", 0x20, 14, 100), 18, (44 << 9) | 10);

// The cluster fields hold 0 where the check should report none: dot and dotDot are 0 in each row
// whose kind is not 2, and a row of kind 0 expects 0 throughout.
struct SectorCase {
    const char* what;
    std::vector<std::vector<uint8_t>> entries;
    int kind;
    uint32_t valid;
    uint32_t dot, dotDot, largest;
};

class FatFolderSectorTest : public ::testing::TestWithParam<SectorCase> {};

TEST_P(FatFolderSectorTest, KindCountsAndClusters) {
    const SectorCase c = GetParam();
    CFATFolderSectorCheck check;
    // Check returns 1 for kinds 1 and 2 alike, so only m_kind tells a first sector from a later
    // one.
    EXPECT_EQ(check.Check(Sector(c.entries)), c.kind ? 1 : 0) << c.what;
    EXPECT_EQ(check.m_kind, c.kind) << c.what;
    EXPECT_EQ(check.m_validEntries, c.valid) << c.what;
    EXPECT_EQ(check.m_dotCluster, c.dot) << c.what;
    EXPECT_EQ(check.m_dotDotCluster, c.dotDot) << c.what;
    EXPECT_EQ(check.m_largestCluster, c.largest) << c.what;
}

// The dots are left out of the valid count, but a deleted entry is counted: kA, a deleted entry
// and kB make 3, although the deleted one repeats cluster 10. A day-0 entry rejects a sector
// without dots, while after "." and ".." it merely ends the walk, leaving 1 valid entry and
// largest cluster 10.
INSTANTIATE_TEST_SUITE_P(
    Sectors, FatFolderSectorTest,
    ::testing::Values(
        SectorCase{"first sector of a folder", {kDot, kDotDot, kA, kB}, 2, 2, 7, 3, 11},
        SectorCase{"first sector even with a repeated cluster", {kDot, kDotDot, kA, kA}, 2, 1, 7, 3, 10},
        SectorCase{"dots only, then zeros", {kDot, kDotDot}, 2, 0, 7, 3, 7},
        SectorCase{"'.' not at place 0 is an ordinary entry", {kA, kDot, kB}, 1, 3, 0, 0, 11},
        SectorCase{"'.' alone is not a first sector", {kDot, kA}, 1, 1, 0, 0, 10},
        SectorCase{"three entries then zeros", {kA, kB, kC}, 1, 3, 0, 0, 12},
        SectorCase{"three entries then garbage", {kA, kB, kC, kGarbage}, 0, 0, 0, 0, 0},
        SectorCase{"two empty files in a row", {kEmpty1, kEmpty2}, 0, 0, 0, 0, 0},
        SectorCase{"long-name entries are not counted", {kLongName, kA, kLongName, kB}, 1, 2, 0, 0, 11},
        SectorCase{"deleted entries neither compare nor set", {kA, Entry("\xE5" "       TXT", 0x20, 10, 5), kB}, 1, 3, 0, 0, 11},
        SectorCase{"all zeros", {}, 0, 0, 0, 0, 0},
        SectorCase{"garbage first", {kGarbage, kA}, 0, 0, 0, 0, 0},
        SectorCase{"three entries then one dated day 0", {kA, kB, kC, kDay0}, 0, 0, 0, 0, 0},
        SectorCase{"an entry dated month 0 first", {kMonth0, kA, kB}, 0, 0, 0, 0, 0},
        SectorCase{"first sector: the walk stops at a day-0 entry", {kDot, kDotDot, kA, kDay0, kB}, 2, 1, 7, 3, 10},
        // The folder's own dots dated by a flat clock: still its first sector.
        SectorCase{"first sector whose '.' is dated day 0", {Dated(kDot, 18, (44 << 9) | (3 << 5)), kDotDot, kA}, 2, 1,
                   7, 3, 10},
        SectorCase{"first sector whose '..' is dated month 0", {kDot, Dated(kDotDot, 24, (44 << 9) | 10), kA}, 2, 1, 7,
                   3, 10},
        SectorCase{"'..' dated day 0 without '.' first: no folder data", {kA, Dated(kDotDot, 24, (44 << 9) | (3 << 5))},
                   0, 0, 0, 0, 0}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(FatFolderSector, FullSectorOfSixteenEntriesAndShortViews) {
    std::vector<std::vector<uint8_t>> entries;
    // Sixteen entries leave no zero entry to end the walk, so the check must stop at the sector's
    // end. Names and clusters (100 to 115) all differ, so no entry repeats its neighbour.
    for (uint32_t i = 0; i < 16; ++i) entries.push_back(Entry("F" + std::string(7, 'A' + static_cast<char>(i)) + "TXT", 0x20, 100 + i, 1));
    CFATFolderSectorCheck check;
    EXPECT_EQ(check.Check(Sector(entries)), 1);
    EXPECT_EQ(check.m_validEntries, 16u);
    const auto sector = Sector(entries);
    // One byte short of a sector is refused, and m_kind falls back to 0 instead of keeping the 1
    // from the call before.
    EXPECT_EQ(check.Check(std::span<const uint8_t>(sector.data(), 511)), 0);
    EXPECT_EQ(check.m_kind, 0);
}

TEST(FatFolderSector, RealDirectorySectors) {
    const std::vector<uint8_t> image = LoadFixture("fat/fat16.img.gz");
    // The highest sector read below is 166, so this size check keeps each span inside the image.
    ASSERT_GE(image.size(), 200u * 512);
    auto sector = [&](uint64_t s) { return std::span<const uint8_t>(image.data() + s * 512, 512); };
    CFATFolderSectorCheck check;
    // Root directory (sector 129): the label, folders, files, a deleted folder.
    EXPECT_EQ(check.Check(sector(129)), 1);
    EXPECT_EQ(check.m_kind, 1);
    // /Docs is cluster 2 (sector 161): "." is 2, ".." is 0 (the root).
    EXPECT_EQ(check.Check(sector(161)), 1);
    EXPECT_EQ(check.m_kind, 2);
    EXPECT_EQ(check.m_dotCluster, 2u);
    EXPECT_EQ(check.m_dotDotCluster, 0u);
    // A file's text is no directory.
    EXPECT_EQ(check.Check(sector(161 + 5)), 0);
}

}  // namespace
