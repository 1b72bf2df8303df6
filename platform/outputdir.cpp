#include "platform/outputdir.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <linux/fs.h>  // RENAME_NOREPLACE
#include <sys/syscall.h>

#include "platform/files.h"
#include "platform/mountinfo.h"

namespace platform {

namespace {

std::atomic<int64_t> g_spaceLimit{-1};
std::mutex g_spaceMutex;

bool IsOneComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

int OpenDirectoryPath(const std::string& path) {
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int OpenChildDirectory(int dirFd, const std::string& name) {
    if (!IsOneComponent(name)) {
        errno = EINVAL;
        return -1;
    }
    int fd;
    do {
        fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int MakeDirectoryPath(const std::string& path) {
    if (path.empty()) return ENOENT;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return ec.value() ? ec.value() : EIO;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int MakeChildDirectory(int dirFd, const std::string& name) {
    if (!IsOneComponent(name)) return EINVAL;
    // mkdirat never follows a symbolic link at the last component: a link of
    // that name is EEXIST, like any other entry.
    if (::mkdirat(dirFd, name.c_str(), 0777) == 0) return 0;
    return errno;
}

int CreateFileExclusive(int dirFd, const std::string& name) {
    if (!IsOneComponent(name)) return -EINVAL;
    int fd;
    do {
        fd = ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd >= 0 ? fd : -errno;
}

int OpenFileAt(int dirFd, const std::string& name) {
    if (!IsOneComponent(name)) return -1;
    return OpenRegularFileAt(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

int CreateTempFileIn(int dirFd, const std::string& prefix, std::string* nameOut) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof(kLetters) - 1)];
        int fd = CreateFileExclusive(dirFd, name);
        if (fd >= 0) {
            if (nameOut) *nameOut = name;
            return fd;
        }
        if (fd != -EEXIST) return fd;
    }
    return -EEXIST;
}

int RenameNoReplace(int dirFd, const std::string& from, const std::string& to) {
    if (!IsOneComponent(from) || !IsOneComponent(to)) return EINVAL;
    if (::syscall(SYS_renameat2, dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int err = errno;
    if (err != EINVAL && err != ENOSYS) return err;
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing
    // name just the same, then the old name goes.
    if (::linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) != 0) return errno;
    ::unlinkat(dirFd, from.c_str(), 0);
    return 0;
}

int RemoveFileAt(int dirFd, const std::string& name) {
    if (!IsOneComponent(name)) return EINVAL;
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    return ::unlinkat(dirFd, name.c_str(), 0) == 0 ? 0 : errno;
}

int RemoveEmptyFolderAt(int dirFd, const std::string& name) {
    if (!IsOneComponent(name)) return EINVAL;
    return ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

bool GetNodeIdentity(int fd, NodeIdentity* identity) {
    struct stat st {};
    if (fd < 0 || !identity || ::fstat(fd, &st) != 0) return false;
    identity->device = static_cast<uint64_t>(st.st_dev);
    identity->inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

int SetTimes(int fd, const int64_t* accessNs, const int64_t* writeNs) {
    struct timespec times[2];
    auto fill = [](struct timespec& ts, const int64_t* ns) {
        if (!ns) {
            ts.tv_sec = 0;
            ts.tv_nsec = UTIME_OMIT;
            return;
        }
        int64_t sec = *ns / 1000000000;
        int64_t rest = *ns % 1000000000;
        if (rest < 0) {
            rest += 1000000000;
            --sec;
        }
        ts.tv_sec = static_cast<time_t>(sec);
        ts.tv_nsec = static_cast<long>(rest);
    };
    fill(times[0], accessNs);
    fill(times[1], writeNs);
    return ::futimens(fd, times) == 0 ? 0 : errno;
}

int GiveOwnerOfFolder(int fd, int ownerDirFd) {
    if (::geteuid() != 0) return 0;
    struct stat st {};
    if (::fstat(ownerDirFd, &st) != 0) return errno;
    return ::fchown(fd, st.st_uid, st.st_gid) == 0 ? 0 : errno;
}

int64_t FileLength(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

int ClearWriteBits(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    mode_t mode = st.st_mode & 07777 & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

int SkipForward(int fd, uint64_t count) {
    off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (position < 0) return errno;
    if (count > static_cast<uint64_t>(std::numeric_limits<off_t>::max() - position)) return EFBIG;
    return ::lseek(fd, static_cast<off_t>(count), SEEK_CUR) < 0 ? errno : 0;
}

int ExtendToPosition(int fd) {
    off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (position < 0) return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    if (st.st_size >= position) return 0;
    return ::ftruncate(fd, position) == 0 ? 0 : errno;
}

int CutFileAt(int fd, uint64_t length) {
    if (length > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return EFBIG;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    if (static_cast<uint64_t>(st.st_size) > length && ::ftruncate(fd, static_cast<off_t>(length)) != 0) return errno;
    return ::lseek(fd, static_cast<off_t>(length), SEEK_SET) < 0 ? errno : 0;
}

int WriteAllBytes(int fd, const void* data, size_t length) {
    if (fd < 0) return EBADF;
    const auto* in = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < length) {
        size_t chunk = length - done;
        if (g_spaceLimit.load() >= 0) {
            std::lock_guard<std::mutex> lock(g_spaceMutex);
            int64_t left = g_spaceLimit.load();
            if (left >= 0) {
                if (left == 0) return ENOSPC;
                if (static_cast<uint64_t>(left) < chunk) chunk = static_cast<size_t>(left);
                g_spaceLimit.store(left - static_cast<int64_t>(chunk));
            }
        }
        ssize_t put = ::write(fd, in + done, chunk);
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (put == 0) return ENOSPC;  // no progress: the device takes nothing more
        done += static_cast<size_t>(put);
    }
    return 0;
}

void SetOutputSpaceLimitForTests(int64_t bytes) {
    std::lock_guard<std::mutex> lock(g_spaceMutex);
    g_spaceLimit.store(bytes < 0 ? -1 : bytes);
}

namespace {

namespace fs = std::filesystem;

// Stacked devices (dm on md on partitions, a loop over a file on them) are
// rarely deeper than a few levels.
constexpr int kMaxStackDepth = 16;

// What a walk down from a device met: every device number read on the way
// and the whole disks at the bottom.
struct Below {
    std::vector<DeviceNumber> devices;
    std::vector<FileIdentity> loopFiles;
    std::vector<std::string> disks;
    std::set<std::string> visited;
    std::string sysRoot;
    // The mount table, read once for the whole walk.
    std::optional<std::vector<MountEntry>> mounts;
};

void AddDevice(Below& below, DeviceNumber dev) {
    if (std::find(below.devices.begin(), below.devices.end(), dev) == below.devices.end()) below.devices.push_back(dev);
}

std::string ReadFirstLine(const fs::path& file) {
    FILE* f = std::fopen(file.c_str(), "re");
    if (!f) return {};
    char line[4096];
    std::string out;
    if (std::fgets(line, sizeof line, f)) out = line;
    std::fclose(f);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

void WalkDevice(Below& below, DeviceNumber dev, int depth);
void WalkPath(Below& below, const std::string& path, int depth);

// One sysfs block folder: its own number, then what it rests on.
void WalkDir(Below& below, const fs::path& dir, int depth) {
    if (depth > kMaxStackDepth) return;
    std::error_code ec;
    fs::path real = fs::canonical(dir, ec);
    if (ec) return;
    if (!below.visited.insert(real.string()).second) return;
    DeviceNumber dev = 0;
    if (ReadDevFile(real, &dev)) AddDevice(below, dev);

    bool hadSlaves = false;
    fs::path slaves = real / "slaves";
    if (fs::is_directory(slaves, ec)) {
        for (const auto& entry : fs::directory_iterator(slaves, ec)) {
            hadSlaves = true;
            WalkDir(below, entry.path(), depth + 1);
        }
    }
    // A loop device rests on the file (or device) behind it; the kernel
    // marks a backing file removed since with " (deleted)".
    std::string backing = ReadFirstLine(real / "loop" / "backing_file");
    const std::string deleted = " (deleted)";
    const bool gone =
        backing.size() > deleted.size() && backing.compare(backing.size() - deleted.size(), deleted.size(), deleted) == 0;
    if (gone) backing.resize(backing.size() - deleted.size());
    // A file still at its path is the one the loop reads; what stands at a
    // deleted file's path now is another.
    FileIdentity file;
    if (!gone && !backing.empty() && IdentityOfFile(backing, &file) &&
        std::find(below.loopFiles.begin(), below.loopFiles.end(), file) == below.loopFiles.end())
        below.loopFiles.push_back(file);
    if (!backing.empty() && backing[0] == '/') WalkPath(below, backing, depth + 1);
    if (hadSlaves) return;

    // A partition rests on its disk, which the walk of the disk's folder names.
    if (fs::exists(real / "partition", ec)) {
        WalkDir(below, real.parent_path(), depth + 1);
        return;
    }
    const std::string disk = real.filename().string();
    if (!disk.empty() && std::find(below.disks.begin(), below.disks.end(), disk) == below.disks.end())
        below.disks.push_back(disk);
}

void WalkDevice(Below& below, DeviceNumber dev, int depth) {
    AddDevice(below, dev);
    char node[64];
    std::snprintf(node, sizeof(node), "%u:%u", static_cast<unsigned>(major(dev)), static_cast<unsigned>(minor(dev)));
    fs::path link = fs::path(below.sysRoot) / "dev" / "block" / node;
    std::error_code ec;
    if (!fs::exists(link, ec)) return;
    WalkDir(below, link, depth);
}

// The device a mount names as its source ("/dev/sdb2"): the node's number,
// or, where the node is not there to examine (a container's /dev), the
// number of the sysfs block device of that name.
bool SourceDevice(const Below& below, const std::string& source, DeviceNumber* dev) {
    if (source.rfind("/dev/", 0) != 0) return false;
    if (DeviceNumberOfNode(source, dev)) return true;
    const std::string name = fs::path(source).filename().string();
    if (name.empty() || name == "." || name == "..") return false;
    for (const char* folder : {"class/block", "block"})
        if (ReadDevFile(fs::path(below.sysRoot) / folder / name, dev)) return true;
    return false;
}

// Every device of the btrfs that member belongs to: sysfs lists each btrfs
// file system's devices under fs/btrfs/<fsid>/devices/.
void WalkBtrfsDevices(Below& below, DeviceNumber member, int depth) {
    constexpr int kMaxFileSystems = 1024;
    constexpr int kMaxDevices = 1024;
    std::error_code ec;
    int fileSystems = 0;
    for (fs::directory_iterator it(fs::path(below.sysRoot) / "fs" / "btrfs", ec), end;
         !ec && it != end && fileSystems < kMaxFileSystems; it.increment(ec), ++fileSystems) {
        std::vector<fs::path> devices;
        bool holdsMember = false;
        std::error_code inner;
        int count = 0;
        for (fs::directory_iterator d(it->path() / "devices", inner), last;
             !inner && d != last && count < kMaxDevices; d.increment(inner), ++count) {
            DeviceNumber dev = 0;
            if (!ReadDevFile(d->path(), &dev)) continue;
            devices.push_back(d->path());
            holdsMember = holdsMember || dev == member;
        }
        if (!holdsMember) continue;
        for (const fs::path& device : devices) WalkDir(below, device, depth + 1);
    }
}

// The file system holding path (or the device a block-device node names).
void WalkPath(Below& below, const std::string& path, int depth) {
    if (depth > kMaxStackDepth) return;
    std::string real;
    if (!ResolveRealPath(path, &real)) return;
    DeviceNumber node = 0;
    if (DeviceNumberOfNode(real, &node)) {
        WalkDevice(below, node, depth);
        return;
    }
    // A file gone since (a loop's deleted backing file) lay on the file
    // system of the nearest folder that is still there.
    DeviceNumber dev = 0;
    fs::path at = real;
    while (!DeviceNumberOfPath(at.string(), &dev)) {
        if (!at.has_parent_path() || at.parent_path() == at) return;
        at = at.parent_path();
    }
    WalkDevice(below, dev, depth);
    if (!below.mounts) below.mounts = ReadMountTable();
    const MountEntry* mount = ContainingMount(*below.mounts, real);
    if (!mount) return;
    // Some file systems (btrfs) give their files a number that names no
    // block device; the device their mount names as its source does, and a
    // btrfs rests on every device it spans, not only the one it names.
    if (SourceDevice(below, mount->source, &node)) {
        if (node != dev) WalkDevice(below, node, depth);
        if (mount->fsType == "btrfs") WalkBtrfsDevices(below, node, depth);
    }
    // An overlay's number names no device either: its files lie in the
    // folders its options name (a live system's changes kept on a stick),
    // each on a file system of its own, which may be another overlay.
    if (mount->fsType == "overlay" && below.visited.insert("overlay " + std::to_string(mount->device)).second) {
        const std::vector<std::string> folders = OverlayLayerFolders(mount->superOptions);
        for (const std::string& folder : folders)
            if (folder[0] == '/') WalkPath(below, folder, depth + 1);
    }
}

}  // namespace

std::vector<std::string> DisksHoldingDevice(dev_t dev, const std::string& sysRoot) {
    Below below;
    below.sysRoot = sysRoot;
    WalkDevice(below, dev, 0);
    return below.disks;
}

std::vector<DeviceNumber> DevicesUnderPath(const std::string& path) { return FoundationOfPath(path).devices; }

bool IdentityOfFile(const std::string& path, FileIdentity* identity) {
    struct stat st {};
    if (!identity || path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    identity->device = st.st_dev;
    identity->inode = st.st_ino;
    return true;
}

PathFoundation FoundationOfPath(const std::string& path) {
    Below below;
    below.sysRoot = SysfsRoot();
    WalkPath(below, path, 0);
    return {std::move(below.devices), std::move(below.loopFiles)};
}

int IsPathOnDisk(const std::string& path, const std::string& diskName, const std::string& sysRoot) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return -1;
    Below below;
    below.sysRoot = sysRoot;
    WalkPath(below, path, 0);
    for (const auto& disk : below.disks)
        if (disk == diskName) return 1;
    return 0;
}

}  // namespace platform
