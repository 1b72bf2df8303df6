// Linux has no drive letters: the stored letter byte of a volume stays 0 and
// this side record keeps what a letter stood for, the volume's device number
// and its mount points. The screen shows the first mount point where a letter
// would stand; "is the destination on the source?" compares st_dev of the
// destination with the device numbers kept here.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mountinfo.h"

class CDevice;
struct PartitionStruct;

struct VolumeMountRecord {
    platform::DeviceNumber m_device = 0;          // 0 when the kernel has no node for it
    std::vector<std::string> m_mountPoints;       // whole mounts first, then bind mounts
    std::vector<platform::DeviceNumber> m_stacked;  // device mapper / md devices built on it
};

// The disk as a whole: its own device number and every device of its
// partitions and of what is stacked on them.
struct DiskMountRecord {
    platform::DeviceNumber m_device = 0;
    std::vector<platform::DeviceNumber> m_all;
};

class CVolumeMounts {
public:
    static CVolumeMounts& GetInstance();

    void SetVolume(const PartitionStruct* volume, VolumeMountRecord record);
    void SetDisk(const CDevice* disk, DiskMountRecord record);
    // A copy; an empty record when none was kept.
    [[nodiscard]] VolumeMountRecord GetVolume(const PartitionStruct* volume) const;
    [[nodiscard]] DiskMountRecord GetDisk(const CDevice* disk) const;
    // First mount point, or empty: what the screen shows in place of a letter.
    [[nodiscard]] std::string GetMountPoint(const PartitionStruct* volume) const;

    // Whether the file system holding a path rests on the volume, or on any
    // device of the disk: every device it is walked down to
    // (platform::DevicesUnderPath) is compared with the record's. A path not
    // made yet lies where its nearest existing folder lies; a path that rests
    // on no block device is not on it.
    [[nodiscard]] bool IsPathOnVolume(const std::string& path, const PartitionStruct* volume) const;
    [[nodiscard]] bool IsPathOnDisk(const std::string& path, const CDevice* disk) const;
    // The same for the devices a path was walked down to already.
    [[nodiscard]] bool IsOnVolume(const std::vector<platform::DeviceNumber>& devices,
                                  const PartitionStruct* volume) const;
    [[nodiscard]] bool IsOnDisk(const std::vector<platform::DeviceNumber>& devices, const CDevice* disk) const;

    // Drops the records of volumes and disks that are being freed, so that a
    // later object at the same address does not inherit them.
    void Forget(const PartitionStruct* volume);
    void ForgetDisk(const CDevice* disk);
    void Clear();

private:
    CVolumeMounts() = default;
    mutable std::mutex m_lock;
    std::map<const PartitionStruct*, VolumeMountRecord> m_volumes;
    std::map<const CDevice*, DiskMountRecord> m_disks;
};
