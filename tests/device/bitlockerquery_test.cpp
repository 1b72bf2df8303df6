#include "device/bitlockerquery.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/memorydevice.h"

TEST(CBitLockerQuery, KnowsAnEncryptedVolumeByItsBootSectorOemId) {
    struct {
        const char* what;
        size_t offset;
        const char* bytes;
        uint32_t bps;
        bool fails;
        bool protectedVolume;
    } cases[] = {
        {"BitLocker boot sector", 3, "-FVE-FS-", 512, false, true},
        {"on a 4096-byte-sector disk", 3, "-FVE-FS-", 4096, false, true},
        {"NTFS", 3, "NTFS    ", 512, false, false},
        {"signature one byte late", 4, "-FVE-FS-", 512, false, false},
        {"cut short", 3, "-FVE-FS", 512, false, false},
        {"lower case", 3, "-fve-fs-", 512, false, false},
        {"unreadable first sector", 3, "-FVE-FS-", 512, true, false},
    };
    for (const auto& c : cases) {
        CMemoryDevice volume(4, c.bps);
        std::memcpy(volume.SectorData(0) + c.offset, c.bytes, std::strlen(c.bytes));
        if (c.fails) volume.FailSector(0);
        CBitLockerQuery query;
        EXPECT_EQ(query.IsProtected(&volume, c.bps), c.protectedVolume) << c.what;
        query.Release();
    }
    CBitLockerQuery query;
    EXPECT_FALSE(query.IsProtected(nullptr, 512));
    CMemoryDevice volume(4, 512);
    std::memcpy(volume.SectorData(0) + 3, "-FVE-FS-", 8);
    EXPECT_FALSE(query.IsProtected(&volume, 0));
    EXPECT_FALSE(query.IsProtected(&volume, 8192));
    EXPECT_FALSE(HasBitLockerSignature({}));
}
