#include "device/volumeprobe.h"

#include <gtest/gtest.h>

#include <cstring>

#include "device/database.h"
#include "support/memorydevice.h"
#include "support/testfiles.h"
#include "tools/api/byteview.h"

namespace {
// Puts an image at sector `at` of a bigger device, so that the probe reads
// at a volume start that is not sector 0.
CMemoryDevice Place(const std::vector<uint8_t>& image, uint32_t bps, uint64_t at) {
    CMemoryDevice d(at + image.size() / bps + 8, bps);
    std::memcpy(d.SectorData(at), image.data(), image.size());
    return d;
}
}  // namespace

TEST(VolumeProbe, RecognisesFatAndNtfsAtTheirSectorSize) {
    struct {
        const char* fixture;
        uint32_t bps;
        int type;
        uint64_t size;
        const char* label;
    } cases[] = {
        {"fat/fat12.img.gz", 512, FS_FAT12, 2880, "FAT12VOL"},
        {"disks/bare.img.gz", 512, FS_FAT12, 4096, "BAREFAT"},
        {"fat/fat16.img.gz", 512, FS_FAT16, 16384, "FAT16VOL"},
        {"ntfs/volume.img.gz", 512, FS_NTFS, 32767, "RESCUE-NTFS"},
        // The label is read in device sectors, at the volume start.
        {"ntfs/sector4k.img.gz", 4096, FS_NTFS, 2047, "FOURK"},
        // The NTFS boot sector says 4096 bytes per sector: not on a 512-byte device.
        {"ntfs/sector4k.img.gz", 512, FS_UNKNOWN, 0, ""},
        // Only 512- and 4096-byte sectors are probed.
        {"fat/fat12.img.gz", 2048, FS_UNKNOWN, 0, ""},
        {"fat/fat12.img.gz", 1024, FS_UNKNOWN, 0, ""},
    };
    for (const auto& c : cases) {
        const auto image = LoadFixture(c.fixture);
        ASSERT_GT(image.size(), 65536u) << c.fixture;
        CDataBase::GetInstance()->m_bytesPerSector = c.bps;
        CMemoryDevice disk = Place(image, c.bps, 100);
        CVolumeProbe probe(&disk, 100);
        const IVolume* v = probe.Detect();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->GetType(), c.type) << c.fixture << " " << c.bps;
        EXPECT_EQ(v->GetSize(), c.size) << c.fixture << " " << c.bps;
        const VolumeProbeResult r = ProbeVolumeAt(&disk, 100);
        EXPECT_EQ(r.m_fileSystem, c.type);
        EXPECT_EQ(r.m_size, c.size);
        EXPECT_STREQ(r.m_label, c.label) << c.fixture << " " << c.bps;
        // One sector early is nothing.
        EXPECT_EQ(ProbeVolumeAt(&disk, 99).m_fileSystem, FS_UNKNOWN);
    }
}

TEST(VolumeProbe, NothingRecognisedGivesTheFatAnalyserEmpty) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    CMemoryDevice zeros(64, 512);
    CMemoryDevice failing(64, 512);
    failing.FailSector(10);
    struct {
        CMemoryDevice* disk;
        uint64_t first;
    } cases[] = {{&zeros, 0}, {&zeros, 63}, {&zeros, 64}, {&zeros, ~0ull}, {&failing, 10}};
    for (const auto& c : cases) {
        CVolumeProbe probe(c.disk, c.first);
        const IVolume* v = probe.Detect();
        ASSERT_NE(v, nullptr);
        EXPECT_NE(dynamic_cast<const CFatVolumeAnalyze*>(v), nullptr);
        EXPECT_EQ(v->GetType(), FS_UNKNOWN);
        EXPECT_EQ(v->GetSize(), 0u);
        char label[100];
        std::memset(label, 'x', sizeof label);
        v->GetLabel(label, 100);
        EXPECT_EQ(label[0], 0);
    }
}

TEST(VolumeProbe, GetLabelCopiesAtMostTheLabelAndNothingForNoSize) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    CMemoryDevice zeros(8, 512);
    CFatVolumeAnalyze fat(&zeros, 0);
    struct {
        int size;
        size_t copied;
    } cases[] = {{20, 20}, {100, 100}, {200, 100}, {1, 1}, {0, 0}, {-1, 0}, {-2147483647 - 1, 0}};
    for (const auto& c : cases) {
        char buffer[256];
        std::memset(buffer, 'x', sizeof buffer);
        fat.GetLabel(buffer, c.size);
        size_t copied = 0;
        while (copied < sizeof buffer && buffer[copied] == 0) ++copied;
        EXPECT_EQ(copied, c.copied) << c.size;
    }
    fat.GetLabel(nullptr, 20);  // no buffer: nothing
}

TEST(VolumeProbe, FileSystemFromPartitionType) {
    struct {
        uint8_t type;
        int code;
    } cases[] = {{0x01, 1}, {0x11, 1}, {0x04, 2}, {0x06, 2}, {0x0E, 2}, {0x14, 2}, {0x16, 2}, {0x1E, 2},
                 {0x0B, 3}, {0x0C, 3}, {0x1B, 3}, {0x07, 4}, {0x17, 4}, {0x82, 5}, {0x83, 5}, {0x85, 5},
                 {0x8E, 5}, {0x92, 5}, {0x93, 5}, {0x05, 0}, {0x0F, 0}, {0x00, 0}, {0x42, 0}, {0xEE, 0}};
    for (const auto& c : cases) EXPECT_EQ(FileSystemFromPartitionType(c.type), c.code) << int(c.type);
}

TEST(VolumeProbe, DetectBootSectorFileSystem) {
    const auto fat = LoadFixture("fat/fat12.img.gz");
    const auto ntfs = LoadFixture("ntfs/volume.img.gz");
    ASSERT_GE(fat.size(), 512u);
    ASSERT_GE(ntfs.size(), 512u);
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    std::vector<uint8_t> oemOnly(512, 0);
    std::memcpy(oemOnly.data() + 3, "NTFS    ", 8);
    const std::vector<uint8_t> zeros(512, 0);
    EXPECT_EQ(DetectBootSectorFileSystem(fat.data()), FS_FAT12);
    EXPECT_EQ(DetectBootSectorFileSystem(ntfs.data()), FS_NTFS);
    EXPECT_EQ(DetectBootSectorFileSystem(oemOnly.data()), FS_NTFS);  // the OEM id alone decides
    EXPECT_EQ(DetectBootSectorFileSystem(zeros.data()), FS_UNKNOWN);
    EXPECT_EQ(DetectBootSectorFileSystem(nullptr), FS_UNKNOWN);
}

namespace {
// A small FAT32 volume in memory: 512-byte sectors, one sector per cluster,
// 32 reserved sectors, two FATs of 8 sectors, root directory at cluster 2.
// Every root cluster is full of ordinary file entries, so a label search has
// to follow the chain.
constexpr uint64_t kFatStart = 32;
constexpr uint64_t kDataStart = 32 + 2 * 8;
constexpr uint32_t kTotal = 1048;

CMemoryDevice MakeFat32(const std::vector<std::pair<uint32_t, uint32_t>>& links, uint32_t labelCluster) {
    CMemoryDevice d(kTotal, 512);
    ByteWriter boot(d.SectorData(0), 512);
    const uint8_t jump[3] = {0xEB, 0x58, 0x90};
    boot.Bytes(0, jump, 3);
    boot.Bytes(3, "MSWIN4.1", 8);
    boot.Le16(11, 512);
    boot.U8(13, 1);
    boot.Le16(14, 32);
    boot.U8(16, 2);
    boot.U8(21, 0xF8);
    boot.Le32(32, kTotal);
    boot.Le32(36, 8);
    boot.Le32(44, 2);
    boot.Bytes(82, "FAT32   ", 8);
    boot.U8(510, 0x55);
    boot.U8(511, 0xAA);
    for (uint32_t c = 2; c < kTotal - kDataStart + 2; ++c) {
        ByteWriter dir(d.SectorData(kDataStart + c - 2), 512);
        for (size_t e = 0; e < 16; ++e) {
            const std::string name = "FILE" + std::to_string(e % 10) + "   TXT";
            dir.Bytes(e * 32, name.data(), 11);
            dir.U8(e * 32 + 11, 0x20);
            dir.Le16(e * 32 + 24, 0x5821);  // 2024-01-01
            dir.Le16(e * 32 + 26, 50);
            dir.Le32(e * 32 + 28, 100);
        }
    }
    ByteWriter fat(d.SectorData(kFatStart), 8 * 512);
    fat.Le32(0, 0x0FFFFFF8);
    fat.Le32(4, 0x0FFFFFFF);
    for (const auto& [from, to] : links) fat.Le32(4 * from, to);
    if (labelCluster != 0) {
        ByteWriter dir(d.SectorData(kDataStart + labelCluster - 2), 512);
        dir.Bytes(5 * 32, "CHAINLABEL ", 11);
        dir.U8(5 * 32 + 11, 0x08);
    }
    return d;
}
}  // namespace

// The probe runs on every partition of every disk: a root-directory chain
// that loops or runs off the FAT must end the label lookup, not the program.
TEST(VolumeProbe, Fat32RootChainWalksAreBounded) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    struct {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> links;
        uint32_t labelCluster;
        const char* label;
    } cases[] = {
        {"label in the third cluster", {{2, 3}, {3, 4}, {4, 0x0FFFFFFF}}, 4, "CHAINLABEL"},
        {"no label entry", {{2, 3}, {3, 0x0FFFFFFF}}, 0, ""},
        {"root cluster points at itself", {{2, 2}}, 0, ""},
        {"loop of three clusters", {{2, 3}, {3, 4}, {4, 2}}, 0, ""},
        {"loop entered later", {{2, 3}, {3, 4}, {4, 5}, {5, 3}}, 0, ""},
        {"link past the end of the FAT", {{2, 0x0FFFFFF0}}, 0, ""},
        {"link to a free cluster", {{2, 0}}, 0, ""},
        {"label after the loop is never reached", {{2, 3}, {3, 2}, {4, 0x0FFFFFFF}}, 4, ""},
    };
    for (const auto& c : cases) {
        CMemoryDevice disk = MakeFat32(c.links, c.labelCluster);
        const VolumeProbeResult r = ProbeVolumeAt(&disk, 0);
        EXPECT_EQ(r.m_fileSystem, FS_FAT32) << c.what;
        EXPECT_EQ(r.m_size, kTotal) << c.what;
        EXPECT_STREQ(r.m_label, c.label) << c.what;
        EXPECT_LT(disk.m_reads, 5000u) << c.what;
    }
}
