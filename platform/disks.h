// Whole disks as the operating system offers them: the sorted list from sysfs
// (or an injected list of image files in tests), read-only handles shared per
// disk while someone holds them, what a handle reads, sizes and positioned
// reads.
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
    std::string backingFile;      // the image behind a loop device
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

// Test only: the start-up tests under a virtual X server name disk images in
// RESCUE_TEST_DISK_IMAGES (paths separated by ':') and the program lists them
// in place of the real disks. Entries that are not regular files are left
// out; once the setting is present no real disk is listed, even when no entry
// is usable. RESCUE_TEST_LOOP_IMAGES names images too, but the program then
// lists the loop devices of sysfs that those images are attached to, and no
// other disk, so that a test can detach and attach them while it runs.
// Returns whether either setting was present. The program reads no other
// setting of its own from the environment.
extern const char* const kTestDiskImagesVariable;
extern const char* const kTestLoopImagesVariable;
bool InjectDisksFromEnvironment();
// The list the setting's text stands for; split out so it can be tested.
std::vector<DiskInfo> DisksFromImageList(const std::string& list);
// Only the loop disks of sysfs whose images are among these are listed from
// here on; an empty list ends the restriction.
void SetListedLoopImages(const std::vector<std::string>& images);

// What an open descriptor reads, as the kernel tells it. A disk unplugged and
// plugged in again, another card put in a reader, or a loop device attached
// again, even to the same image, gets a new disk sequence number; so the
// sequence tells at the cost of one query that the medium may have changed,
// and what it holds (the device's kept sectors) tells whether it did.
struct DiskIdentity {
    uint64_t device = 0;    // a block device's number; an image file's file system
    uint64_t inode = 0;     // an image file's inode; 0 for a block device
    // The kernel's disk sequence number (0 where it has none); for an image
    // file its modification time in nanoseconds, which changes as a new
    // card's sequence does when the image is written in place.
    uint64_t sequence = 0;
    uint64_t bytes = 0;
    friend bool operator==(const DiskIdentity&, const DiskIdentity&) = default;
};

// One open descriptor, closed when the last handle that shares it goes: a
// read that took a handle keeps reading what it opened, whoever lets go of
// the disk meanwhile.
class OpenDescriptor {
public:
    explicit OpenDescriptor(int fd) : m_fd(fd) {}
    ~OpenDescriptor();
    OpenDescriptor(const OpenDescriptor&) = delete;
    OpenDescriptor& operator=(const OpenDescriptor&) = delete;
    [[nodiscard]] int fd() const { return m_fd; }

private:
    int m_fd;
};

// A read-only handle. Asking again for a path whose descriptor someone still
// holds, while the path names the same node, gives the same descriptor; the
// descriptor closes when no handle holds it any more, so that a disk detached
// meanwhile (a loop device waits for its last user) can go.
struct DiskHandle {
    int fd = -1;
    int error = 0;  // errno of a failed open
    std::shared_ptr<const std::vector<std::pair<uint64_t, uint64_t>>> failingBytes;
    std::shared_ptr<const OpenDescriptor> descriptor;  // keeps fd open
    DiskIdentity identity;                             // what fd reads, found when the handle was made
    [[nodiscard]] bool valid() const { return fd >= 0; }
};
DiskHandle AcquireDiskHandle(const DiskInfo& disk);
// What an open descriptor reads now: a card swapped in a reader keeps its
// node and its descriptors, but gets another disk sequence, and its size.
DiskIdentity QueryIdentity(int fd);

// Size in bytes: BLKGETSIZE64 for a block device, fstat for a file.
bool QueryDeviceBytes(int fd, uint64_t* bytes);
// Logical sector size: BLKSSZGET for a block device; false for a file.
bool QuerySectorSize(int fd, uint32_t* bytes);

// Reads up to len bytes at offset, looping over EINTR and short reads. Returns
// the bytes read (fewer only at the end of the device), or -1 with *err set.
int64_t ReadAt(const DiskHandle& handle, void* buffer, size_t len, uint64_t offset, int* err);

bool IsPermissionError(int err);

}  // namespace platform
