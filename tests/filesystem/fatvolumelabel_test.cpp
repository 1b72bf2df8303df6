/*
 * Checks how CVolumeLabelReader finds a FAT volume's label, using disks held in memory. Some tests
 * load gzipped images, while the others have SmallVolume lay out a boot sector and then place
 * directory entries and FAT links by byte offset. Each lookup needs the sector size set in the
 * CDataBase singleton first, because that setting is shared by all tests and outlives each one.
 * Labels start with a marker text, so a failed lookup that still writes to its output is noticed.
 * Read counters and failing sectors on the device show how much is read and what happens when a
 * read fails.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/database.h"
#include "filesystem/fatbootsector.h"
#include "filesystem/fatlengthcheck.h"
#include "filesystem/volumelabelreader.h"
#include "support/memorydevice.h"
#include "support/testfiles.h"

namespace {

struct LabelFixture {
    const char* image;
    const char* label;
    uint32_t bps;
};

class FatVolumeLabelFixtureTest : public ::testing::TestWithParam<LabelFixture> {};

TEST_P(FatVolumeLabelFixtureTest, FindsTheLabelEntryOfTheRootDirectory) {
    CMemoryDevice device(LoadFixture(std::string("fat/") + GetParam().image + ".img.gz"), GetParam().bps);
    // Stops here if the image gave no sectors, since the next line takes a pointer to sector 0.
    ASSERT_GT(device.GetSectorCount(), 0u);
    const CFATBootSector boot(device.SectorData(0), GetParam().bps);
    std::string label = "untouched";
    CDataBase::GetInstance()->m_bytesPerSector = GetParam().bps;
    CVolumeLabelReader reader(&device);
    ASSERT_TRUE(reader.FindFATVolumeLabel(0, boot, label));
    EXPECT_EQ(label, GetParam().label);
}

// Tests are named by index, such as case3 for fat16-4k, because gtest does not accept the dash in
// that image name.
INSTANTIATE_TEST_SUITE_P(Images, FatVolumeLabelFixtureTest,
                         ::testing::Values(LabelFixture{"fat12", "FAT12VOL", 512}, LabelFixture{"fat16", "FAT16VOL", 512},
                                           LabelFixture{"fat32", "FAT32VOL", 512},
                                           LabelFixture{"fat16-4k", "FOURKVOL", 4096}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// A boot sector whose FAT length is wrong: the root is read where copy 2
// shows the tables end (fat/lengths16.img: 64 sectors, fat/lengths12.img:
// 9), or with copy 2 gone where the root and its folder show it.
TEST(FatVolumeLabel, TheRootIsWhereTheTablesShowItIs) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    const struct {
        const char* image;
        uint16_t written;
        uint64_t wiped;  // a sector zeroed, 0 for none
        const char* label;  // null: none found
    } cases[] = {
        {"lengths16", 65, 0, "LENGTHS16"},
        {"lengths16", 72, 0, "LENGTHS16"},
        {"lengths12", 12, 0, "LENGTHS12"},
        {"lengths16", 60, 0, "LENGTHS16"},
        {"lengths12", 20, 1 + 9, "LENGTHS12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " " + std::to_string(c.written));
        CMemoryDevice device(LoadFixture(std::string("fat/") + c.image + ".img.gz"));
        // The pointer leads into the device's own memory, so the new length is seen both by the
        // boot sector object built below and by code that reads sector 0 from the device.
        uint8_t* boot = device.SectorData(0);
        // Bytes 22 and 23 hold the 16-bit FAT length, low byte first: 72 becomes 0x48, 0x00.
        boot[22] = static_cast<uint8_t>(c.written);
        boot[23] = static_cast<uint8_t>(c.written >> 8);
        // In the last case this is sector 10: one reserved sector plus 9 for the first FAT, so the
        // first sector of copy 2 is cleared.
        if (c.wiped) std::memset(device.SectorData(c.wiped), 0, 512);
        std::string label;
        CVolumeLabelReader reader(&device);
        EXPECT_EQ(reader.FindFATVolumeLabel(0, CFATBootSector(boot, 512), label), c.label != nullptr);
        if (c.label) EXPECT_EQ(label, c.label);
    }
}

// Builds a 32-byte short-name directory entry. The name must supply at least 11 bytes, padded with
// spaces and without a dot. The start cluster is split, so 0x12345 gives e[20] = 0x01, e[26] =
// 0x45 and e[27] = 0x23; bits 24 and up are dropped. The size is copied in host byte order, which
// matches the disk format on little-endian machines.
std::vector<uint8_t> Entry(const std::string& name11, uint8_t attr, uint32_t cluster = 0, uint32_t size = 0) {
    std::vector<uint8_t> e(32, 0);
    std::memcpy(e.data(), name11.data(), 11);
    e[11] = attr;
    e[20] = static_cast<uint8_t>(cluster >> 16);
    e[26] = static_cast<uint8_t>(cluster);
    e[27] = static_cast<uint8_t>(cluster >> 8);
    std::memcpy(e.data() + 28, &size, 4);
    return e;
}

// Nothing checks the range: the offset plus the data must lie within the device. Offsets count
// from the start of the device, not of the volume.
void Put(CMemoryDevice& d, uint64_t byteOffset, const std::vector<uint8_t>& bytes) {
    std::memcpy(d.Bytes().data() + byteOffset, bytes.data(), bytes.size());
}

void PutLe32(CMemoryDevice& d, uint64_t byteOffset, uint32_t v) {
    Put(d, byteOffset, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)});
}

// A small FAT volume at `start` on a device of `bps`-byte sectors: 1 reserved
// sector, two FATs of `fatSectors`, one sector per cluster.
struct SmallVolume {
    // A fatType of 3 writes the FAT32 layout and any other value the FAT16 one. The FAT16 branch
    // stores only the low byte of fatSectors and 16 bits of totalSectors, so those must stay below
    // 256 and 65536. Both FATs and the root are left zeroed for the test to fill.
    SmallVolume(int fatType, uint32_t bps, uint64_t start, uint32_t fatSectors, uint32_t totalSectors)
        : device(start + totalSectors, bps), bps(bps), start(start), fatSectors(fatSectors) {
        std::vector<uint8_t> b(512, 0);
        b[0] = 0xEB; b[1] = 0x3C; b[2] = 0x90;
        // Low byte first: 4096 is stored as 0x00, 0x10.
        b[11] = static_cast<uint8_t>(bps); b[12] = static_cast<uint8_t>(bps >> 8);
        b[13] = 1;  // sectors per cluster
        b[14] = 1;  // reserved
        b[16] = 2;  // FATs
        b[510] = 0x55; b[511] = 0xAA;
        if (fatType == 3) {
            std::memcpy(&b[32], &totalSectors, 4);
            std::memcpy(&b[36], &fatSectors, 4);
            b[44] = 2;  // root cluster
            std::memcpy(&b[82], "FAT32   ", 8);
        } else {
            b[17] = 0; b[18] = 2;  // 512 root entries
            b[19] = static_cast<uint8_t>(totalSectors); b[20] = static_cast<uint8_t>(totalSectors >> 8);
            b[22] = static_cast<uint8_t>(fatSectors);
            std::memcpy(&b[54], "FAT16   ", 8);
        }
        bootBytes = b;
        Put(device, start * bps, b);
    }
    // Byte position of a FAT32 entry in the first FAT copy. The factor 4 is the FAT32 entry width,
    // so this does not fit FAT16 volumes.
    uint64_t Fat1Byte(uint32_t cluster) const { return (start + 1) * bps + uint64_t{cluster} * 4; }
    // First sector behind both FATs. On FAT16 the fixed root begins here, on FAT32 cluster 2 does.
    // With start 63 and 16-sector FATs it is 63 + 1 + 32 = 96.
    uint64_t AfterFats() const { return start + 1 + 2ull * fatSectors; }
    // Cluster numbering begins at 2, hence the subtraction. It holds for FAT32 only, as a FAT16
    // volume has its root directory between the FATs and the first cluster.
    uint64_t ClusterByte(uint32_t cluster) const { return (AfterFats() + cluster - 2) * bps; }
    // Sets the shared sector size before creating the reader, runs one lookup and returns the
    // label. The checks are non-fatal, so the label comes back even when the result was not the
    // expected one.
    std::string Find(bool expectFound) {
        const CFATBootSector boot(bootBytes);
        std::string label = "untouched";
        CDataBase::GetInstance()->m_bytesPerSector = bps;
        CVolumeLabelReader reader(&device);
        EXPECT_EQ(reader.FindFATVolumeLabel(start, boot, label), expectFound);
        if (!expectFound) {
            EXPECT_EQ(label, "untouched");
        }
        return label;
    }

    CMemoryDevice device;
    uint32_t bps;
    uint64_t start;
    uint32_t fatSectors;
    // Kept so that tests can build a CFATBootSector without a device read, which would disturb the
    // m_reads counts.
    std::vector<uint8_t> bootBytes;
};

// Entries are written back to back from the root's first byte, and the zeroed space after them
// marks the directory's end. The cases fix these rules: a deleted entry (0xE5) is skipped, while
// an invalid name or a zero first byte ends the search even if a label follows. The 8-byte and
// 3-byte name parts are trimmed separately and joined, so "VOL 1   " and "X  " give "VOL 1X". Byte
// 0x9A in code page 437 is U with diaeresis, returned as UTF-8 C3 9C.
TEST(FatVolumeLabel, FixedRootEntryRule) {
    const struct {
        const char* what;
        std::vector<std::vector<uint8_t>> entries;
        const char* label;  // null: none found
    } cases[] = {
        {"first entry 'DATA'", {Entry("DATA       ", 0x08)}, "DATA"},
        {"deleted label, then a label", {Entry("\xE5" "LD        ", 0x08), Entry("NEW LABEL  ", 0x08)}, "NEW LABEL"},
        {"files before the label", {Entry("A       TXT", 0x20, 3, 10), Entry("DIR        ", 0x10, 4), Entry("VOL 1   X  ", 0x08)}, "VOL 1X"},
        {"code page 437 label", {Entry("M\x9A" "SIK      ", 0x08)}, "M\xC3\x9CSIK"},
        {"invalid entry first ends the search", {Entry("A*      TXT", 0x20, 3, 10), Entry("DATA       ", 0x08)}, nullptr},
        {"label entry that is an end marker", {Entry(std::string(11, '\0'), 0x08), Entry("DATA       ", 0x08)}, nullptr},
        {"no label", {Entry("A       TXT", 0x20, 3, 10)}, nullptr},
    };
    for (const auto& c : cases) {
        SmallVolume v(2, 512, 63, 16, 4000);
        uint64_t at = v.AfterFats() * 512;
        for (const auto& e : c.entries) {
            Put(v.device, at, e);
            at += 32;
        }
        const std::string label = v.Find(c.label != nullptr);
        if (c.label) {
            EXPECT_EQ(label, c.label) << c.what;
        }
    }
}

TEST(FatVolumeLabel, FixedRootPieceThatCannotBeReadIsPassedOver) {
    SmallVolume v(2, 512, 0, 16, 4000);
    // 512 entries = 32 sectors; the label sits in the third sector.
    Put(v.device, (v.AfterFats() + 2) * 512, Entry("DATA       ", 0x08));
    // Fills both sectors before the label, 16 entries each. A zero entry left in the second one
    // would end the directory before the label is reached.
    for (int i = 0; i < 16 * 2; ++i) Put(v.device, v.AfterFats() * 512 + 32 * i, Entry("F       TXT", 0x20, 3 + i, 1));
    // This is sector 33, the root's first. The label in sector 35 must still be found.
    v.device.FailSector(v.AfterFats());
    EXPECT_EQ(v.Find(true), "DATA");
}

// Entries 2, 3 and 4 lie at bytes 8 to 19 of the FAT, all in its first sector, so following the
// whole chain should cost a single FAT read.
TEST(FatVolumeLabel, Fat32ChainReadsTheFirstFatPieceOnce) {
    SmallVolume v(3, 512, 100, 8, 2000);
    // Root in clusters 2 -> 3 -> 4; 2 and 3 full of files, the label in 4.
    PutLe32(v.device, v.Fat1Byte(2), 3);
    PutLe32(v.device, v.Fat1Byte(3), 4);
    PutLe32(v.device, v.Fat1Byte(4), 0x0FFFFFFF);
    for (uint32_t c = 2; c <= 3; ++c)
        for (int i = 0; i < 16; ++i) Put(v.device, v.ClusterByte(c) + 32 * i, Entry("F       TXT", 0x20, 10 + i, 1));
    Put(v.device, v.ClusterByte(4), Entry("DEEP LABEL ", 0x08));
    // What the FAT length check reads comes first.
    uint64_t before = v.device.m_reads;
    // Find triggers the same length check, so its reads are measured alone here and subtracted
    // from the total below.
    CFATLengthCheck(&v.device, v.start, CFATBootSector(v.bootBytes)).Run();
    const uint64_t checkReads = v.device.m_reads - before;
    before = v.device.m_reads;
    EXPECT_EQ(v.Find(true), "DEEP LABEL");
    // Three clusters and one FAT piece.
    EXPECT_EQ(v.device.m_reads - before - checkReads, 4u);
}

// None of these chains leads to a label, and each must end after few reads. In 0xF0000003 only the
// low 28 bits count, giving cluster 3, whose own entry is zero. 0x0FFFFFF0 lies below the end
// marks, which begin at 0x0FFFFFF8, yet far above the 1983 clusters of this volume.
TEST(FatVolumeLabel, Fat32ChainsThatLoopOrEndEarlyStop) {
    const struct { const char* what; std::vector<std::pair<uint32_t, uint32_t>> links; } cases[] = {
        {"root points at itself", {{2, 2}}},
        {"loop of three", {{2, 3}, {3, 4}, {4, 2}}},
        {"tail into a loop", {{2, 3}, {3, 4}, {4, 5}, {5, 4}}},
        {"end mark with top bits", {{2, 0xF0000003}}},
        {"free entry", {{2, 0}}},
        {"pointer past every cluster number", {{2, 0x0FFFFFF0}}},
    };
    for (const auto& c : cases) {
        SmallVolume v(3, 512, 0, 8, 2000);
        for (auto [from, to] : c.links) PutLe32(v.device, v.Fat1Byte(from), to);
        // Clusters 2 to 7 are full of files, so no end marker in the directory can stop the walk;
        // only the chain itself can.
        for (uint32_t cl = 2; cl < 8; ++cl) Put(v.device, v.ClusterByte(cl), Entry("F       TXT", 0x20, 10 + cl, 1));
        const uint64_t before = v.device.m_reads;
        v.Find(false);
        // The limit includes the reads of the FAT length check.
        EXPECT_LT(v.device.m_reads - before, 40u) << c.what;
    }
}

// The label is in cluster 3, reachable only through entry 2 in the failing sector. Cluster 2 is
// full, so the reader has to ask the FAT for the next cluster.
TEST(FatVolumeLabel, Fat32FailedFatReadEndsTheLookup) {
    SmallVolume v(3, 512, 0, 8, 2000);
    PutLe32(v.device, v.Fat1Byte(2), 3);
    Put(v.device, v.ClusterByte(3), Entry("LATER      ", 0x08));
    for (int i = 0; i < 16; ++i) Put(v.device, v.ClusterByte(2) + 32 * i, Entry("F       TXT", 0x20, 10 + i, 1));
    v.device.FailSector(1);  // FAT copy 1's first sector
    v.Find(false);
}

TEST(FatVolumeLabel, FourKibSectorDevicesAreReadInTheirOwnSectors) {
    // On a 4096-byte-sector disk the BPB counts 4096-byte sectors: the root
    // directory lies at device sector start + 1 + 2 x FAT size.
    SmallVolume fat16(2, 4096, 8, 4, 1000);
    // Sector 8 + 1 + 2 x 4 = 17, at byte 69632. Counting in 512-byte sectors would look in the
    // wrong place.
    Put(fat16.device, fat16.AfterFats() * 4096, Entry("FOURK      ", 0x08));
    EXPECT_EQ(fat16.Find(true), "FOURK");

    SmallVolume fat32(3, 4096, 8, 2, 1000);
    PutLe32(fat32.device, fat32.Fat1Byte(2), 3);
    PutLe32(fat32.device, fat32.Fat1Byte(3), 0x0FFFFFFF);
    // A 4096-byte cluster holds 128 entries, so this fills the root's first cluster and forces a
    // step to cluster 3.
    for (int i = 0; i < 128; ++i) Put(fat32.device, fat32.ClusterByte(2) + 32 * i, Entry("F       TXT", 0x20, 10 + i, 1));
    Put(fat32.device, fat32.ClusterByte(3), Entry("FOURK32    ", 0x08));
    EXPECT_EQ(fat32.Find(true), "FOURK32");
}

TEST(FatVolumeLabel, NoFatTypeOrNoDeviceFindsNothing) {
    std::vector<uint8_t> zeros(512, 0);
    CMemoryDevice device(100, 512);
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    CVolumeLabelReader reader(&device);
    std::string label = "kept";
    EXPECT_FALSE(reader.FindFATVolumeLabel(0, CFATBootSector(zeros), label));
    EXPECT_EQ(label, "kept");
    // A boot sector without a FAT type is turned down before the device is read at all.
    EXPECT_EQ(device.m_reads, 0u);

    SmallVolume v(2, 512, 0, 16, 4000);
    CVolumeLabelReader noDevice(nullptr);
    EXPECT_FALSE(noDevice.FindFATVolumeLabel(0, CFATBootSector(v.bootBytes), label));
    // The boot sector and device are good here, so the sector size of 500 alone makes the lookup
    // fail.
    CDataBase::GetInstance()->m_bytesPerSector = 500;
    CVolumeLabelReader badSectorSize(&v.device);
    EXPECT_FALSE(badSectorSize.FindFATVolumeLabel(0, CFATBootSector(v.bootBytes), label));
    // Puts a usable size back, since the singleton keeps its value after this test.
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    EXPECT_EQ(label, "kept");
}

}  // namespace
