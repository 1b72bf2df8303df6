/*
 * Checks the text shown for sizes and partition names. Sizes depend on the sector size in the
 * shared CDataBase, and names on a PartitionStruct together with the mount record that
 * CVolumeMounts holds for its address, so tests undo what they change in either.
 */
#include "device/devicetext.h"

#include <gtest/gtest.h>

#include "device/database.h"
#include "device/partitionstruct.h"
#include "device/volumemounts.h"

TEST(FormatSectorSize, MultipliesByTheStoresSectorSize) {
    auto* db = CDataBase::GetInstance();
    // Restored at the end; the checks are EXPECTs, so a mismatch does not skip the restore.
    const uint32_t saved = db->m_bytesPerSector;
    db->m_bytesPerSector = 4096;
    // 4096 bytes print as 4.096 thousand, rounded to two decimals.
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
    // An asterisk stands for no letter, so the bracket and its trailing space vanish.
    p.m_driveLetter = '*';
    EXPECT_EQ(FormatPartitionName(&p), "(NTFS)Data");
    // The partition name is used only once the label is empty.
    p.SetLabel("");
    p.SetName(u"Basic data partition");
    EXPECT_EQ(FormatPartitionName(&p), "(NTFS)Basic data partition");
    p.m_fileSystem = FS_RAW;  // codes outside 1..6 add nothing
    EXPECT_EQ(FormatPartitionName(&p), "Basic data partition");
    p.SetName(u"");
    p.m_fileSystem = FS_HFSPLUS;
    EXPECT_EQ(FormatPartitionName(&p), "Partition");
}

// Linux has no drive letters: a mounted volume shows its first mount point
// where the letter stands, an unmounted one nothing.
TEST(FormatPartitionName, ShowsTheFirstMountPointInPlaceOfALetter) {
    PartitionStruct mounted;
    mounted.m_fileSystem = FS_NTFS;
    mounted.SetLabel("Data");
    // Equal in content, yet the two get different names below: records are found by address.
    PartitionStruct unmounted = mounted;
    VolumeMountRecord record;
    record.m_mountPoints = {"/media/data", "/srv/bind"};
    CVolumeMounts::GetInstance().SetVolume(&mounted, record);
    CVolumeMounts::GetInstance().SetVolume(&unmounted, VolumeMountRecord{});
    EXPECT_EQ(FormatPartitionName(&mounted), "(NTFS)Data (/media/data) ");
    EXPECT_EQ(FormatPartitionName(&unmounted), "(NTFS)Data");
    // A letter, where a record carries one, still wins.
    mounted.m_driveLetter = 'E';
    EXPECT_EQ(FormatPartitionName(&mounted), "(NTFS)Data (E:) ");
    // Stack addresses get reused, so a forgotten record could attach itself to a later struct.
    CVolumeMounts::GetInstance().Forget(&mounted);
    CVolumeMounts::GetInstance().Forget(&unmounted);
}
