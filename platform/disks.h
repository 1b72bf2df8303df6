// Whole disks as the operating system offers them: the sorted list from sysfs
// (or an injected list of image files in tests), one read-only handle per disk
// for the whole process, sizes and positioned reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Storage-bus numbers as the stored disk descriptor keeps them.
enum BusType : int {
    kBusUnknown = 0,
    kBusScsi = 1,
    kBusAtapi = 2,
    kBusAta = 3,
    kBus1394 = 4,
    kBusSsa = 5,
    kBusFibre = 6,
    kBusUsb = 7,
    kBusRaid = 8,
    kBusIscsi = 9,
    kBusSas = 10,
    kBusSata = 11,
    kBusSd = 12,
    kBusMmc = 13,
    kBusVirtual = 14,
    kBusFileBacked = 15,
    kBusNvme = 17,
};

constexpr size_t kMaxDisks = 20;

struct DiskInfo {
    std::string path;             // /dev/sda, or an image file in tests
    std::string name;             // sda
    uint32_t bytesPerSector = 0;  // 0: ask the device when it is opened
    int busType = kBusUnknown;
    std::string vendor;
    std::string product;
    std::string revision;
    std::string serial;
    // Test seam: byte ranges [first, second) whose reads fail with EIO, standing
    // for the unreadable sectors of a damaged disk.
    std::vector<std::pair<uint64_t, uint64_t>> failingBytes;
    // Test seam: opening fails with this errno (EACCES: a disk the user may
    // not read), whoever runs the test.
    int openError = 0;
};

// The disks in disk-number order, at most kMaxDisks: the injected list when one
// is set, else the whole disks of sysfs.
std::vector<DiskInfo> ListDisks();

// Whole disks under a sysfs block folder, sorted, at most kMaxDisks. RAM disks,
// zram, optical, floppy, dm-* and md* are left out; loop devices only with a
// non-zero size; mmcblk boot and rpmb areas are left out.
std::vector<DiskInfo> ListDisksFromSysfs(const std::string& sysBlock = "/sys/block");

// Whether a block-device name stands for a whole disk we list.
bool IsListedDiskName(const std::string& name);

// Tests: replace the sysfs list by image files.
void SetInjectedDisks(std::vector<DiskInfo> disks);
void ClearInjectedDisks();

// Test only: the start-up test under a virtual X server names disk images in
// RESCUE_TEST_DISK_IMAGES (paths separated by ':') and the program lists them
// in place of the real disks. Entries that are not regular files are left
// out; once the setting is present no real disk is listed, even when no entry
// is usable. Returns whether the setting was present. The program reads no
// other setting of its own from the environment.
extern const char* const kTestDiskImagesVariable;
bool InjectDisksFromEnvironment();
// The list the setting's text stands for; split out so it can be tested.
std::vector<DiskInfo> DisksFromImageList(const std::string& list);

// One read-only handle per path for the whole process: asking again for the
// same path gives the same descriptor.
struct DiskHandle {
    int fd = -1;
    int error = 0;  // errno of a failed open
    std::shared_ptr<const std::vector<std::pair<uint64_t, uint64_t>>> failingBytes;
    [[nodiscard]] bool valid() const { return fd >= 0; }
};
DiskHandle AcquireDiskHandle(const DiskInfo& disk);

// Size in bytes: BLKGETSIZE64 for a block device, fstat for a file.
bool QueryDeviceBytes(int fd, uint64_t* bytes);
// Logical sector size: BLKSSZGET for a block device; false for a file.
bool QuerySectorSize(int fd, uint32_t* bytes);

// Reads up to len bytes at offset, looping over EINTR and short reads. Returns
// the bytes read (fewer only at the end of the device), or -1 with *err set.
int64_t ReadAt(const DiskHandle& handle, void* buffer, size_t len, uint64_t offset, int* err);

bool IsPermissionError(int err);

}  // namespace platform
