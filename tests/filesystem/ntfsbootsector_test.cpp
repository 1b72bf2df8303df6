/*
 * Checks the validation and decoding of an NTFS boot sector. A table of single-field edits is run
 * against the 512-byte-sector fixture, comparing the verdict, the record size and the result of
 * copying into a CNTFSBootSector. A second test reads the fields of both fixtures and then changes
 * the sector size in the CDataBase singleton, since the verdict depends on that shared value as
 * well as on the bytes.
 */
#include <gtest/gtest.h>

#include "filesystem/ntfs_fixture.h"
#include "filesystem/ntfsbootsector.h"

namespace {

struct BootEdit {
    const char* what;
    size_t offset;
    // Written little-endian: 0x7366746E at offset 3 becomes the bytes of "ntfs".
    uint64_t value;
    // 0 leaves the sector unedited.
    size_t length;
    bool valid;
    // Byte 64 is signed: a positive value counts clusters, so 1 gives 4096, and a negative one is
    // a power of two, so 0xF6 is -10 and gives 1024. A value of 0 also gives 1024. Sizes that are
    // refused, such as 2^9, 2^17 or 3 clusters, give 0. Edits to other fields leave 1024 here even
    // where the sector is invalid.
    int recordSize;  // GetMftRecordSize after the edit
};

// Single-field changes to the boot sector of the 512-byte-sector fixture
// (8 sectors per cluster, byte 64 = 0xF6).
const BootEdit kBootEdits[] = {
    {"as made", 0, 0, 0, true, 1024},
    {"OEM name in lower case", 3, 0x7366746E, 4, true, 1024},
    {"OEM name NTFZ", 3, 0x5A46544E, 4, false, 1024},
    {"bytes per sector 4096 on a 512 device", 11, 4096, 2, false, 1024},
    {"sectors per cluster 0", 13, 0, 1, false, 1024},
    {"sectors per cluster 3", 13, 3, 1, false, 1024},
    {"sectors per cluster 128", 13, 128, 1, true, 1024},
    {"reserved sectors 1", 14, 1, 2, false, 1024},
    {"number of FATs", 16, 2, 1, false, 1024},
    {"root entries", 17, 1, 2, false, 1024},
    {"16-bit sector count", 19, 1, 2, false, 1024},
    {"sectors per FAT", 22, 1, 2, false, 1024},
    {"32-bit sector count", 32, 1, 4, false, 1024},
    {"media descriptor 0", 21, 0, 1, true, 1024},
    {"geometry changed", 24, 0x1234, 2, true, 1024},
    {"no 0x55 at 510", 510, 0x00, 1, false, 1024},
    {"no 0xAA at 511", 511, 0x00, 1, false, 1024},
    {"record size byte 0", 64, 0, 1, true, 1024},
    {"record size 1 cluster", 64, 1, 1, true, 4096},
    {"record size 2^11", 64, 0xF5, 1, true, 2048},
    {"record size 2^16", 64, 0xF0, 1, true, 65536},
    {"record size 2^17", 64, 0xEF, 1, false, 0},
    {"record size 2^9", 64, 0xF7, 1, false, 0},
    {"record size byte -128", 64, 0x80, 1, false, 0},
    {"record size 3 clusters", 64, 3, 1, false, 0},
    {"record size 127 clusters", 64, 0x7F, 1, false, 0},
};

// GoogleTest finds this by argument type, so it must stay in the namespace of BootEdit; without it
// a failing case prints as raw bytes.
void PrintTo(const BootEdit& e, std::ostream* os) { *os << e.what; }

class NtfsBootSectorEdit : public ::testing::TestWithParam<BootEdit> {};

TEST_P(NtfsBootSectorEdit, GivesItsVerdict) {
    const BootEdit& e = GetParam();
    const NtfsFixture f = NtfsFixture::Load("volume", 512);
    ASSERT_TRUE(f.Loaded());
    std::vector<uint8_t> sector = f.BootSector();
    if (e.length) Poke(sector, e.offset, e.value, e.length);
    EXPECT_EQ(IsNTFSBootSector(sector.data()), e.valid);
    EXPECT_EQ(MftRecordSizeFromBootSector(sector.data()), e.recordSize);

    CNTFSBootSector boot;
    EXPECT_EQ(boot.CopyNTFSBootSector(sector.data()), e.valid);
    if (!e.valid) {
        // A failed copy leaves the object as it was: zeroed.
        for (int i = 0; i < 512; ++i) ASSERT_EQ(boot.GetBytes()[i], 0) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixture, NtfsBootSectorEdit, ::testing::ValuesIn(kBootEdits));

TEST(CNTFSBootSector, ReadsTheFieldsOfBothFixtures) {
    struct Case {
        const char* image;
        uint32_t bps;
        uint8_t spc;
        uint64_t mftLcn;
        int recordSize;
    } cases[] = {
        {"volume", 512, 8, 4, 1024},
        {"sector4k", 4096, 1, 4, 4096},
    };
    for (const Case& c : cases) {
        const NtfsFixture f = NtfsFixture::Load(c.image, c.bps);
        ASSERT_TRUE(f.Loaded()) << c.image;
        CNTFSBootSector boot;
        ASSERT_TRUE(boot.CopyNTFSBootSector(f.image.data())) << c.image;
        EXPECT_EQ(boot.GetSectorsPerCluster(), c.spc) << c.image;
        EXPECT_EQ(boot.GetBytesPerSector(), c.bps) << c.image;
        EXPECT_EQ(boot.GetMftLcn(), c.mftLcn) << c.image;
        EXPECT_EQ(boot.GetMftRecordSize(), c.recordSize) << c.image;
        // The NTFS sector count leaves out the last sector of the volume, which holds the backup
        // boot sector.
        EXPECT_EQ(boot.GetTotalSectors() + 1, f.image.size() / c.bps) << c.image;
        EXPECT_EQ(boot.GetVolumeSerial(), 0x7B532BE02B0E209Full) << c.image;
        EXPECT_TRUE(HasNTFSOemId(f.image.data()));
        // The same sector read as if from a device of the other sector size.
        CDataBase::GetInstance()->m_bytesPerSector = c.bps == 512 ? 4096 : 512;
        EXPECT_FALSE(IsNTFSBootSector(f.image.data())) << c.image;
        EXPECT_TRUE(HasNTFSOemId(f.image.data()));
    }
}

}  // namespace
