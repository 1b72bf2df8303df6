#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "device/database.h"
#include "filesystem/fatbootsector.h"
#include "filesystem/fatlengthcheck.h"
#include "support/memorydevice.h"
#include "support/sizeonlydevice.h"
#include "support/testfiles.h"
#include "tools/api/byteview.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The FAT length field of a FAT12/16 boot sector (offset 22) or a FAT32 one (36).
void SetFatLength(Bytes& image, uint32_t length) {
    ByteWriter w(image.data(), image.size());
    if (ByteView(image.data(), image.size()).Le16(22) != 0)
        w.Le16(22, static_cast<uint16_t>(length));
    else
        w.Le32(36, length);
}

// Zeros over one sector of the image.
void Wipe(Bytes& image, uint64_t sector) { std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(sector * 512), 512, 0); }

// From fat/lengths16.txt, fat/lengths12.txt and fat/fat32.txt: copy 1 at
// sector 4 (FAT16, 64 sectors), 1 (FAT12, 9 sectors) and 32 (FAT32, 523
// sectors); copy 2 and the root where those lengths put them.
struct LengthCase {
    const char* what;
    const char* image;
    uint32_t written;  // the length written into the boot sector; 0 leaves it
    std::function<void(Bytes&)> damage;
    CFATLengthCheck::Verdict verdict;
    uint32_t length;  // the length the data area is placed by
};

class FatLengthCheckTest : public ::testing::TestWithParam<LengthCase> {
protected:
    void SetUp() override { CDataBase::GetInstance()->m_bytesPerSector = 512; }
};

TEST_P(FatLengthCheckTest, TheLengthIsTheOneCopy2AndTheFoldersAgreeWith) {
    const LengthCase& c = GetParam();
    Bytes image = LoadFixture(std::string("fat/") + c.image + ".img.gz");
    ASSERT_FALSE(image.empty());
    if (c.written) SetFatLength(image, c.written);
    if (c.damage) c.damage(image);
    CMemoryDevice device(image);
    const CFATBootSector boot(device.SectorData(0), 512);
    ASSERT_NE(boot.GetFATType(), 0);
    CFATLengthCheck check(&device, 0, boot);
    EXPECT_EQ(check.Run(), c.verdict);
    EXPECT_EQ(check.GetLength(), c.length);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, FatLengthCheckTest,
    ::testing::Values(
        LengthCase{"FAT16 as made", "lengths16", 0, {}, CFATLengthCheck::FAT_LENGTH_CONFIRMED, 64},
        LengthCase{"FAT16 65", "lengths16", 65, {}, CFATLengthCheck::FAT_LENGTH_CORRECTED, 64},
        LengthCase{"FAT16 66", "lengths16", 66, {}, CFATLengthCheck::FAT_LENGTH_CORRECTED, 64},
        LengthCase{"FAT16 72", "lengths16", 72, {}, CFATLengthCheck::FAT_LENGTH_CORRECTED, 64},
        LengthCase{"FAT12 as made", "lengths12", 0, {}, CFATLengthCheck::FAT_LENGTH_CONFIRMED, 9},
        LengthCase{"FAT12 10", "lengths12", 10, {}, CFATLengthCheck::FAT_LENGTH_CORRECTED, 9},
        LengthCase{"FAT12 12", "lengths12", 12, {}, CFATLengthCheck::FAT_LENGTH_CORRECTED, 9},
        LengthCase{"FAT32 as made", "fat32", 0, {}, CFATLengthCheck::FAT_LENGTH_CONFIRMED, 523},
        LengthCase{"FAT32 524", "fat32", 524, {}, CFATLengthCheck::FAT_LENGTH_CORRECTED, 523},
        // Copy 2's first sector lost: the root's first folder lies at its own
        // cluster ("/sub", cluster 2) where the length puts the data area.
        LengthCase{"FAT16 as made, copy 2 wiped", "lengths16", 0, [](Bytes& i) { Wipe(i, 4 + 64); },
                   CFATLengthCheck::FAT_LENGTH_CONFIRMED, 64},
        // Length 20 puts the root in the data area (inner.txt's text) and no
        // copy 2 is left to place it by.
        LengthCase{"FAT12 20, copy 2 wiped", "lengths12", 20, [](Bytes& i) { Wipe(i, 1 + 9); },
                   CFATLengthCheck::FAT_LENGTH_CONTRADICTED, 0},
        // Both copies and the root's first sector lost: nothing tells.
        LengthCase{"FAT16 65, tables and root wiped", "lengths16", 65,
                   [](Bytes& i) {
                       for (uint64_t s : {4, 4 + 64, 4 + 65, 4 + 128, 4 + 130}) Wipe(i, s);
                   },
                   CFATLengthCheck::FAT_LENGTH_UNCHECKED, 65}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(FatLengthCheck, ADeviceThatCannotBeReadLeavesTheLength) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    Bytes image = LoadFixture("fat/lengths16.img.gz");
    SetFatLength(image, 72);
    const CFATBootSector boot(image.data(), 512);
    CSizeOnlyDevice unreadable(image.size() / 512);
    CFATLengthCheck check(&unreadable, 0, boot);
    EXPECT_EQ(check.Run(), CFATLengthCheck::FAT_LENGTH_UNCHECKED);
    EXPECT_EQ(check.GetLength(), 72u);
    CFATLengthCheck none(nullptr, 0, boot);
    EXPECT_EQ(none.Run(), CFATLengthCheck::FAT_LENGTH_UNCHECKED);
}

}  // namespace
