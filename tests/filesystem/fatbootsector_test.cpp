#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "filesystem/fatbootsector.h"
#include "support/testfiles.h"

namespace {

// Sector 0 of a fixture image, unpacked once per image.
std::vector<uint8_t> BootSectorOf(const std::string& image) {
    static std::map<std::string, std::vector<uint8_t>> cache;
    auto it = cache.find(image);
    if (it == cache.end()) {
        std::vector<uint8_t> bytes = LoadFixture("fat/" + image + ".img.gz");
        bytes.resize(512);
        it = cache.emplace(image, std::move(bytes)).first;
    }
    return it->second;
}

struct Geometry {
    const char* image;
    int type;
    uint8_t spc;
    uint16_t reserved;
    uint8_t fats;
    uint16_t rootEntries;
    uint32_t fatSize;
    uint32_t rootCluster;
    uint32_t totalSectors;
};

class FatBootSectorFixtureTest : public ::testing::TestWithParam<Geometry> {};

TEST_P(FatBootSectorFixtureTest, ReadsTheBpbMkfsWrote) {
    const Geometry g = GetParam();
    const std::vector<uint8_t> sector = BootSectorOf(g.image);
    const CFATBootSector boot(sector);
    EXPECT_EQ(boot.GetFATType(), g.type);
    EXPECT_EQ(boot.GetSectorsPerCluster(), g.spc);
    EXPECT_EQ(boot.GetReservedSectors(), g.reserved);
    EXPECT_EQ(boot.GetNumberOfFATs(), g.fats);
    EXPECT_EQ(boot.GetRootEntryCount(), g.rootEntries);
    EXPECT_EQ(boot.GetFATSize(), g.fatSize);
    EXPECT_EQ(boot.GetRootCluster(), g.rootCluster);
    EXPECT_EQ(boot.GetTotalSectors(), g.totalSectors);
    EXPECT_TRUE(HasBootSignature(sector));
}

// The values the fixtures' listings give in their first lines.
INSTANTIATE_TEST_SUITE_P(Images, FatBootSectorFixtureTest,
                         ::testing::Values(Geometry{"fat12", 1, 1, 1, 2, 224, 9, 0, 2880},
                                           Geometry{"fat16", 2, 1, 1, 2, 512, 64, 0, 16384},
                                           Geometry{"fat32", 3, 1, 32, 2, 0, 523, 2, 68000}),
                         [](const auto& info) { return std::string(info.param.image); });

struct FieldChange {
    const char* what;
    const char* image;
    size_t offset;
    std::vector<uint8_t> bytes;
    int expectedType;
};

class FatBootSectorChangeTest : public ::testing::TestWithParam<FieldChange> {};

TEST_P(FatBootSectorChangeTest, OneFieldChangedGivesTheExpectedVerdict) {
    const FieldChange c = GetParam();
    std::vector<uint8_t> sector = BootSectorOf(c.image);
    std::copy(c.bytes.begin(), c.bytes.end(), sector.begin() + static_cast<long>(c.offset));
    const CFATBootSector boot(sector);
    EXPECT_EQ(boot.GetFATType(), c.expectedType) << c.what;
    if (c.expectedType == 0) {
        // A sector of no type answers 0 from every getter but the raw two.
        EXPECT_EQ(boot.GetSectorsPerCluster(), 0);
        EXPECT_EQ(boot.GetReservedSectors(), 0);
        EXPECT_EQ(boot.GetNumberOfFATs(), 0);
        EXPECT_EQ(boot.GetFATSize(), 0u);
        EXPECT_EQ(boot.GetRootCluster(), 0u);
        EXPECT_EQ(boot.GetTotalSectors(), 0u);
        EXPECT_EQ(boot.GetReservedSectorsRaw(), sector[14] | sector[15] << 8);
        EXPECT_EQ(boot.GetRootEntryCount(), sector[17] | sector[18] << 8);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, FatBootSectorChangeTest,
    ::testing::Values(
        // Bytes per sector is not read: sizes count in device sectors.
        FieldChange{"bytes per sector 0", "fat16", 11, {0, 0}, 2},
        FieldChange{"bytes per sector 4096", "fat32", 11, {0, 0x10}, 3},
        FieldChange{"sectors per cluster 0", "fat16", 13, {0}, 0},
        FieldChange{"sectors per cluster 3", "fat32", 13, {3}, 0},
        FieldChange{"sectors per cluster 6", "fat12", 13, {6}, 0},
        FieldChange{"sectors per cluster 128", "fat16", 13, {128}, 2},
        FieldChange{"sectors per cluster 255", "fat32", 13, {255}, 0},
        FieldChange{"reserved sectors 0", "fat16", 14, {0, 0}, 2},
        FieldChange{"one FAT", "fat12", 16, {1}, 0},
        FieldChange{"three FATs", "fat32", 16, {3}, 0},
        FieldChange{"signature 55 AB", "fat16", 510, {0x55, 0xAB}, 0},
        FieldChange{"signature missing", "fat32", 510, {0, 0}, 0},
        FieldChange{"FAT16 text in lower case", "fat16", 54, {'f', 'a', 't', '1', '6'}, 2},
        FieldChange{"FAT32 text in lower case", "fat32", 82, {'f', 'a', 't', '3', '2'}, 3},
        FieldChange{"FAT12 text without its blanks", "fat12", 59, {0, 0, 0}, 0},
        // 200 root entries fail FAT12; the text is not FAT16's and there is no FAT32 text.
        FieldChange{"FAT12 with 200 root entries", "fat12", 17, {200, 0}, 0},
        FieldChange{"root entries not a multiple of 16", "fat16", 17, {0x08, 0x02}, 0},
        FieldChange{"root entries 2064", "fat16", 17, {0x10, 0x08}, 0},
        FieldChange{"root entries 2048", "fat16", 17, {0x00, 0x08}, 2},
        FieldChange{"FAT12 table of 201 sectors", "fat12", 22, {201, 0}, 0},
        FieldChange{"FAT12 table of 200 sectors", "fat12", 22, {200, 0}, 1},
        FieldChange{"FAT12 table of 0 sectors", "fat12", 22, {0, 0}, 0},
        FieldChange{"FAT16 table of 0 sectors", "fat16", 22, {0, 0}, 0},
        FieldChange{"FAT32 table of 0 sectors", "fat32", 36, {0, 0, 0, 0}, 0},
        FieldChange{"FAT16 text on a FAT12 BPB", "fat12", 54, {'F', 'A', 'T', '1', '6'}, 2}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(FatBootSector, TotalSectorsFromTheRightField) {
    std::vector<uint8_t> fat16 = BootSectorOf("fat16");
    fat16[19] = fat16[20] = 0;  // 16-bit total 0: the 32-bit one counts
    fat16[32] = 0x40; fat16[33] = 0x42; fat16[34] = 0x0F; fat16[35] = 0;
    EXPECT_EQ(CFATBootSector(fat16).GetTotalSectors(), 0x0F4240u);

    std::vector<uint8_t> fat12 = BootSectorOf("fat12");
    fat12[19] = fat12[20] = 0;  // FAT12 reads the 16-bit total only
    fat12[32] = 0x40;
    EXPECT_EQ(CFATBootSector(fat12).GetFATType(), 1);
    EXPECT_EQ(CFATBootSector(fat12).GetTotalSectors(), 0u);
}

TEST(FatBootSector, ShortOrMissingBytesAreNoBootSector) {
    const std::vector<uint8_t> sector = BootSectorOf("fat32");
    EXPECT_EQ(CFATBootSector(std::span<const uint8_t>(sector.data(), 511)).GetFATType(), 0);
    EXPECT_EQ(CFATBootSector(nullptr, 512).GetFATType(), 0);
    EXPECT_FALSE(HasBootSignature(std::span<const uint8_t>(sector.data(), 511)));
    EXPECT_EQ(CFATBootSector(std::vector<uint8_t>(512, 0)).GetFATType(), 0);
}

}  // namespace
