#include "device/volumeprobe.h"

#include <gtest/gtest.h>

#include <cstring>

#include "device/database.h"
#include "support/memorydevice.h"
#include "support/testfiles.h"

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
        {"fat/fat12.img.gz", 512, FS_FAT12, 2880, ""},
        {"disks/bare.img.gz", 512, FS_FAT12, 4096, ""},
        {"fat/fat16.img.gz", 512, FS_FAT16, 16384, ""},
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
