#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "device/database.h"
#include "filesystem/fatbootsector.h"
#include "filesystem/fatlengthcheck.h"
#include "support/garble.h"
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

// From the fixtures' listings: copy 1 at sector 4 (lengths16, lengthmarks16:
// FAT16, 64 sectors, root at 132, cluster 2 at 164, 4 sectors a cluster), 1
// (lengths12, lengthmarks12: FAT12, 9 sectors) and 32 (fat32: 523 sectors);
// copy 2 and the root where those lengths put them. lengthmarks16's copy 2
// has sectors starting F8 FF FF FF where 65 and 66 put copy 2;
// lengthmarks12's starts F0 FF FF where 11 puts it.
struct LengthCase {
    const char* what;
    const char* image;
    uint32_t written;  // the length written into the boot sector; 0 leaves it
    std::function<void(Bytes&)> damage;
    CFATLengthCheck::Verdict verdict;
    uint32_t length;  // the length the data area is placed by
    uint64_t bootSector = 0;  // where the boot sector is read, and taken to be
};

class FatLengthCheckTest : public ::testing::TestWithParam<LengthCase> {
protected:
    void SetUp() override { CDataBase::GetInstance()->m_bytesPerSector = 512; }
};

TEST_P(FatLengthCheckTest, TheLengthIsTheOneCopy2AndTheFoldersAgreeWith) {
    const LengthCase& c = GetParam();
    SCOPED_TRACE(c.what);
    Bytes image = LoadFixture(std::string("fat/") + c.image + ".img.gz");
    ASSERT_FALSE(image.empty());
    if (c.written) SetFatLength(image, c.written);
    if (c.damage) c.damage(image);
    CMemoryDevice device(image);
    const CFATBootSector boot(device.SectorData(c.bootSector), 512);
    ASSERT_NE(boot.GetFATType(), 0);
    CFATLengthCheck check(&device, c.bootSector, boot);
    EXPECT_EQ(check.Run(), c.verdict);
    EXPECT_EQ(check.GetLength(), c.length);
}

constexpr auto kConfirmed = CFATLengthCheck::FAT_LENGTH_CONFIRMED;
constexpr auto kCorrected = CFATLengthCheck::FAT_LENGTH_CORRECTED;
constexpr auto kGuessed = CFATLengthCheck::FAT_LENGTH_GUESSED;

// lengths16 (and lengthmarks16): copy 2's first sector and the root's first
// sector garbled; the root named every file and folder.
void Copy2AndRootGarbled(Bytes& i) {
    Garble(i, 4 + 64);
    Garble(i, 132);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, FatLengthCheckTest,
    ::testing::Values(
        LengthCase{"FAT16 as made", "lengths16", 0, {}, kConfirmed, 64},
        // Shorter: the data area too early, the root in copy 2's zeros.
        LengthCase{"FAT16 60", "lengths16", 60, {}, kCorrected, 64},
        LengthCase{"FAT16 62", "lengths16", 62, {}, kCorrected, 64},
        LengthCase{"FAT16 65", "lengths16", 65, {}, kCorrected, 64},
        LengthCase{"FAT16 66", "lengths16", 66, {}, kCorrected, 64},
        LengthCase{"FAT16 72", "lengths16", 72, {}, kCorrected, 64},
        // Where 65 and 66 put copy 2 a sector starts like a table; copy 2 as a
        // whole lies at 64 only.
        LengthCase{"FAT16 marks as made", "lengthmarks16", 0, {}, kConfirmed, 64},
        LengthCase{"FAT16 marks 65", "lengthmarks16", 65, {}, kCorrected, 64},
        LengthCase{"FAT16 marks 66", "lengthmarks16", 66, {}, kCorrected, 64},
        LengthCase{"FAT16 marks 62", "lengthmarks16", 62, {}, kCorrected, 64},
        LengthCase{"FAT12 as made", "lengths12", 0, {}, kConfirmed, 9},
        // 8 sectors cannot hold the entries of the clusters 8 leaves.
        LengthCase{"FAT12 8", "lengths12", 8, {}, kCorrected, 9},
        LengthCase{"FAT12 10", "lengths12", 10, {}, kCorrected, 9},
        LengthCase{"FAT12 12", "lengths12", 12, {}, kCorrected, 9},
        LengthCase{"FAT12 marks as made", "lengthmarks12", 0, {}, kConfirmed, 9},
        LengthCase{"FAT12 marks 11", "lengthmarks12", 11, {}, kCorrected, 9},
        LengthCase{"FAT12 marks 12", "lengthmarks12", 12, {}, kCorrected, 9},
        LengthCase{"FAT32 as made", "fat32", 0, {}, kConfirmed, 523},
        LengthCase{"FAT32 524", "fat32", 524, {}, kCorrected, 523},
        LengthCase{"FAT32 521", "fat32", 521, {}, kCorrected, 523},
        // The backup boot sector read as the volume's first: copy 1 does not
        // start where it puts it, so no other length is taken, though the
        // folders would place cluster 2 right by one.
        LengthCase{"FAT32 backup read as the first", "fat32", 0, {}, kGuessed, 523, 6},
        // Copy 2's first sector lost: the root's first folder lies at its own
        // cluster ("/sub", cluster 2) where the length puts the data area.
        LengthCase{"FAT16 as made, copy 2 wiped", "lengths16", 0, [](Bytes& i) { Wipe(i, 4 + 64); }, kConfirmed, 64},
        // Copy 2's and the root's first sectors garbled: "/sub" still lies at
        // cluster 2 where the length puts the data area.
        LengthCase{"FAT16 copy 2 and root garbled", "lengths16", 0, Copy2AndRootGarbled, kConfirmed, 64},
        // ... and where copy 2's other sectors still equal copy 1's.
        LengthCase{"FAT16 marks copy 2 and root garbled", "lengthmarks16", 0, Copy2AndRootGarbled, kConfirmed, 64},
        // ... and the folders' first sectors too: nothing decides.
        LengthCase{"FAT16 copy 2, root and folders garbled", "lengths16", 0,
                   [](Bytes& i) {
                       Copy2AndRootGarbled(i);
                       Garble(i, 164);
                       Garble(i, 168);
                   },
                   kGuessed, 64},
        // A longer length written as well: the same, never another length.
        LengthCase{"FAT16 65, copy 2, root and folders garbled", "lengths16", 65,
                   [](Bytes& i) {
                       Copy2AndRootGarbled(i);
                       Garble(i, 164);
                       Garble(i, 168);
                   },
                   kGuessed, 65},
        // Length 20 puts the root in the data area (inner.txt's text); copy 2
        // is gone, but the root and its folder lie where 9 puts them.
        LengthCase{"FAT12 20, copy 2 wiped", "lengths12", 20, [](Bytes& i) { Wipe(i, 1 + 9); }, kCorrected, 9},
        // Copy 1's start lost as well as copy 2 and the root: a folder shows
        // where cluster 2 lies, but nothing ties the tables to this boot
        // sector.
        LengthCase{"FAT16 65, tables and root wiped", "lengths16", 65,
                   [](Bytes& i) {
                       for (uint64_t s : {4, 4 + 64, 4 + 65, 4 + 128, 4 + 130}) Wipe(i, s);
                   },
                   kGuessed, 65}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(FatLengthCheck, ADeviceThatCannotBeReadLeavesTheLengthAsAGuess) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    Bytes image = LoadFixture("fat/lengths16.img.gz");
    SetFatLength(image, 72);
    const CFATBootSector boot(image.data(), 512);
    CSizeOnlyDevice unreadable(image.size() / 512);
    CFATLengthCheck check(&unreadable, 0, boot);
    EXPECT_EQ(check.Run(), CFATLengthCheck::FAT_LENGTH_GUESSED);
    EXPECT_EQ(check.GetLength(), 72u);
    CFATLengthCheck none(nullptr, 0, boot);
    EXPECT_EQ(none.Run(), CFATLengthCheck::FAT_LENGTH_UNCHECKED);
}

}  // namespace
