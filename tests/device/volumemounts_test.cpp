#include "device/volumemounts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "device/partitionstruct.h"
#include "support/testfiles.h"

// "Is the destination on the source?" by device numbers, never by the first
// character of a path.
TEST(CVolumeMounts, PathIsOnAVolumeOrADiskByItsDeviceNumber) {
    TempDir dir;
    std::ofstream(dir.File("f")) << "x";
    platform::DeviceNumber here = 0;
    ASSERT_TRUE(platform::DeviceNumberOfPath(dir.path(), &here));
    const platform::DeviceNumber other = platform::MakeDeviceNumber(4095, 77);

    PartitionStruct same, stacked, elsewhere, unknown;
    auto& mounts = CVolumeMounts::GetInstance();
    mounts.SetVolume(&same, {here, {"/mnt/a"}, {}});
    mounts.SetVolume(&stacked, {other, {}, {here}});  // e.g. a dm device on the partition
    mounts.SetVolume(&elsewhere, {other, {"/mnt/b", "/srv/b"}, {}});
    const auto* disk = reinterpret_cast<const CDevice*>(&same);  // any distinct key
    const auto* otherDisk = reinterpret_cast<const CDevice*>(&stacked);
    mounts.SetDisk(disk, {other, {platform::MakeDeviceNumber(4095, 78), here}});
    mounts.SetDisk(otherDisk, {other, {}});

    struct {
        const char* what;
        const PartitionStruct* volume;
        bool on;
    } cases[] = {
        {"mounted volume", &same, true},
        {"device stacked on the volume", &stacked, true},
        {"another volume", &elsewhere, false},
        {"volume without a record", &unknown, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mounts.IsPathOnVolume(dir.File("f"), c.volume), c.on) << c.what;
        EXPECT_EQ(mounts.IsPathOnVolume(dir.path(), c.volume), c.on) << c.what;
    }
    // A folder not made yet lies where it will be made.
    EXPECT_TRUE(mounts.IsPathOnVolume(dir.File("missing/deeper"), &same));
    EXPECT_TRUE(mounts.IsPathOnDisk(dir.path(), disk));
    EXPECT_FALSE(mounts.IsPathOnDisk(dir.path(), otherDisk));
    EXPECT_EQ(mounts.GetMountPoint(&elsewhere), "/mnt/b");
    EXPECT_EQ(mounts.GetMountPoint(&unknown), "");
    mounts.Clear();
    EXPECT_FALSE(mounts.IsPathOnVolume(dir.path(), &same));
}
