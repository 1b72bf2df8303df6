// Creating recovered files and folders under one output folder. Everything is
// made relative to an open folder descriptor with openat/mkdirat and
// O_NOFOLLOW: a name is always one component, and no symbolic link planted in
// the destination can redirect a create outside it. Nothing here ever
// truncates or replaces an existing entry.
//
// Functions return 0 or a positive errno value unless they say otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/mountinfo.h"

namespace platform {

// Opens a folder the user named (symbolic links in it are followed, as the
// user chose it); -1 on failure with errno set.
int OpenDirectoryPath(const std::string& path);
// Opens the child folder name of dirFd without following a symbolic link;
// -1 on failure with errno set (ENOTDIR/ELOOP for a link or a file).
int OpenChildDirectory(int dirFd, const std::string& name);
// Makes the folder path and its missing parents (like mkdir -p); 0 or errno.
int MakeDirectoryPath(const std::string& path);
// mkdirat: 0, EEXIST when anything has that name, or another errno.
int MakeChildDirectory(int dirFd, const std::string& name);
// Opens an existing regular file of dirFd read-only, not following a
// symbolic link; -1 on failure.
int OpenFileAt(int dirFd, const std::string& name);
// Creates a new regular file (O_CREAT | O_EXCL | O_NOFOLLOW, read-write,
// mode 0644 less umask). Returns the descriptor, or -errno (-EEXIST when the
// name is taken by anything, a dangling link included).
int CreateFileExclusive(int dirFd, const std::string& name);
// A new file with a fresh random name "<prefix>XXXXXX" in dirFd, created
// exclusively like mkstemp; descriptor or -errno, the name in *nameOut.
int CreateTempFileIn(int dirFd, const std::string& prefix, std::string* nameOut);
// Renames from to `to` within dirFd, failing with EEXIST instead of replacing.
int RenameNoReplace(int dirFd, const std::string& from, const std::string& to);
// Removes a regular file (never a folder; a symbolic link only as itself).
int RemoveFileAt(int dirFd, const std::string& name);
// Removes an empty folder (rmdir): ENOTEMPTY when anything is in it, and
// never anything else.
int RemoveEmptyFolderAt(int dirFd, const std::string& name);
// Which file or folder an open descriptor is, as its file system numbers it.
struct NodeIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    friend bool operator==(const NodeIdentity&, const NodeIdentity&) = default;
};
bool GetNodeIdentity(int fd, NodeIdentity* identity);
// Sets access and modification times (nanoseconds since 1970) of an open file
// or folder; a null pointer leaves that time as it is.
int SetTimes(int fd, const int64_t* accessNs, const int64_t* writeNs);
// When this process runs as root, gives fd the owner and group of the folder
// ownerDirFd; otherwise does nothing. 0 or errno.
int GiveOwnerOfFolder(int fd, int ownerDirFd);
// Length of an open file; -1 on failure.
int64_t FileLength(int fd);
// Clears the write bits of an open file (a read-only source file).
int ClearWriteBits(int fd);

// Moves the file position count bytes on, leaving a hole; 0 or errno.
int SkipForward(int fd, uint64_t count);
// Makes the file at least as long as its current position (after a trailing
// hole); 0 or errno (ENOSPC, EFBIG).
int ExtendToPosition(int fd);
// Cuts the file to length bytes (never longer) and puts its position there;
// 0 or errno.
int CutFileAt(int fd, uint64_t length);

// Writes every byte (short writes and EINTR looped); 0 or errno (ENOSPC when
// the disk is full).
int WriteAllBytes(int fd, const void* data, size_t length);
// Tests: after this many more bytes written through WriteAllBytes, writes
// fail with ENOSPC (the first may be short). A negative value lifts it.
void SetOutputSpaceLimitForTests(int64_t bytes);

// Whole-disk names (sda, nvme0n1, loop3) that hold the block device dev,
// found through sysRoot/dev/block/MAJ:MIN: a partition gives its disk, a
// device-mapper, md or other stacked device the disks under its slaves/, a
// loop device itself and what holds the file or device behind it
// (loop/backing_file), walked to a bounded depth. Empty when dev is no block
// device of sysfs (a tmpfs, a network file system).
std::vector<std::string> DisksHoldingDevice(dev_t dev, const std::string& sysRoot = "/sys");
// Every block device the file system holding path rests on, walked down the
// same way from the device of its real path, each device met once: the file
// system's own, a partition's disk, the slaves of stacked devices, and what
// lies behind a loop device. A file system whose own number names no block
// device adds the device its mount names as its source; a btrfs, every
// device sysfs lists for it (fs/btrfs/<fsid>/devices/); an overlay, the
// devices under each folder its mount options name (upper, work and lower
// folders), overlays over overlays followed. Empty for a tmpfs, a network
// file system, or a path that cannot be examined. Reads the sysfs of
// SysfsRoot (mountinfo.h) and the mount table (ReadMountTable).
std::vector<DeviceNumber> DevicesUnderPath(const std::string& path);

// A file by the file system it lies on and its inode: an image read as a
// disk, or the file behind a loop device.
struct FileIdentity {
    DeviceNumber device = 0;
    uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
// Of an existing file, its links followed; false when it cannot be examined.
bool IdentityOfFile(const std::string& path, FileIdentity* identity);
// The devices DevicesUnderPath gives, with the files behind the loop
// devices met on the way: a file system on one loop device of an image
// rests on every other loop device, or disk, that reads the same file.
struct PathFoundation {
    std::vector<DeviceNumber> devices;
    std::vector<FileIdentity> loopFiles;
};
PathFoundation FoundationOfPath(const std::string& path);
// Whether the file system holding path lies, wholly or partly, on the disk
// diskName (e.g. "sda"): recovering there would overwrite what is recovered.
// 1 yes, 0 no, -1 path cannot be examined.
int IsPathOnDisk(const std::string& path, const std::string& diskName, const std::string& sysRoot = "/sys");

}  // namespace platform
