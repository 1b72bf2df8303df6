#include "device/devicetext.h"

#include <gtest/gtest.h>

#include "device/database.h"
#include "device/partitionstruct.h"

TEST(FormatSectorSize, MultipliesByTheStoresSectorSize) {
    auto* db = CDataBase::GetInstance();
    const uint32_t saved = db->m_bytesPerSector;
    db->m_bytesPerSector = 4096;
    EXPECT_EQ(FormatSectorSize(1), "4.10 KB");
    db->m_bytesPerSector = 512;
    EXPECT_EQ(FormatSectorSize(2), "1024.00 B");
    // 2^32 sectors of 4096 bytes: the product is 64-bit
    db->m_bytesPerSector = 4096;
    EXPECT_EQ(FormatSectorSize(1ull << 32), "16777.22 GB");
    db->m_bytesPerSector = saved;
}

TEST(FormatPartitionName, BuildsFromCodeLabelNameAndLetter) {
    EXPECT_EQ(FormatPartitionName(nullptr), "");
    PartitionStruct p;
    EXPECT_EQ(FormatPartitionName(&p), "Partition");
    p.m_fileSystem = FS_NTFS;
    p.SetLabel("Data");
    p.m_driveLetter = 'D';
    EXPECT_EQ(FormatPartitionName(&p), "(NTFS)Data (D:) ");
    p.m_driveLetter = '*';
    EXPECT_EQ(FormatPartitionName(&p), "(NTFS)Data");
    p.SetLabel("");
    p.SetName(u"Basic data partition");
    EXPECT_EQ(FormatPartitionName(&p), "(NTFS)Basic data partition");
    p.m_fileSystem = FS_RAW;  // codes outside 1..6 add nothing
    EXPECT_EQ(FormatPartitionName(&p), "Basic data partition");
    p.SetName(u"");
    p.m_fileSystem = FS_HFSPLUS;
    EXPECT_EQ(FormatPartitionName(&p), "Partition");
}
