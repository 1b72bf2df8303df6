/*
 * Lists whole disks from sysfs, or from an injected list in tests, and opens, identifies and reads
 * them through read-only descriptors. ListDisks picks the source, each DiskInfo it returns can go
 * to AcquireDiskHandle, and the resulting handle goes to ReadAt. One mutex guards the test
 * settings and the table of open descriptors, but it is held neither while sysfs is walked nor
 * during reads. The table keeps weak references, so the handles alone decide how long a descriptor
 * stays open.
 */
#include "platform/disks.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/readbuffer.h"

namespace platform {
namespace {

// Guards the four test settings below and the map in OpenHandles. It is not recursive, so nothing
// that holds it may call a function here that takes it again.
std::mutex g_lock;
bool g_injected = false;
std::vector<DiskInfo> g_injectedDisks;
// Tests: only the loop disks of these images are listed from sysfs.
bool g_loopsOnly = false;
std::set<std::string> g_loopImages;

// The descriptors someone holds, by path; an entry no handle holds any more
// is dropped the next time one is asked for.
std::map<std::string, std::weak_ptr<const OpenDescriptor>>& OpenHandles() {
    // Call with g_lock held. The weak pointers let a descriptor close as soon as its last handle
    // goes, even while its entry is still in the map.
    static auto* handles = new std::map<std::string, std::weak_ptr<const OpenDescriptor>>();  // lives until exit
    return *handles;
}

// A missing or unreadable attribute gives an empty string, which callers take as "not there" and
// answer with a fallback. Both ends are trimmed because sysfs pads some vendor and model texts
// with blanks.
std::string ReadLine(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::string line;
    if (in) std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    size_t start = 0;
    while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start]))) ++start;
    return line.substr(start);
}

// rfind with position 0 can match only at the start, so the rest of the string is not searched.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
// An empty run is false, which is what makes IsListedDiskName refuse a bare "loop" or "mmcblk".
bool AllDigits(const std::string& s, size_t from) {
    if (from >= s.size()) return false;
    return std::all_of(s.begin() + static_cast<long>(from), s.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}
bool AllLower(const std::string& s, size_t from) {
    if (from >= s.size()) return false;
    return std::all_of(s.begin() + static_cast<long>(from), s.end(),
                       [](char c) { return c >= 'a' && c <= 'z'; });
}

// Natural order: digit runs compare by value, so loop2 < loop10.
bool NaturalLess(const std::string& a, const std::string& b) {
    // i and j advance separately because equal numbers may differ in length: "loop02" and "loop2"
    // compare as equal.
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
            std::string na = a.substr(i, ie - i), nb = b.substr(j, je - j);
            // Without leading zeros the longer run is the larger number, so no conversion is
            // needed and no run can overflow. For loop2 and loop10 the runs are "2" and "10", and
            // 1 digit < 2 digits decides. A run of zeros alone finds no other digit, and min then
            // erases it whole.
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // One name is used up here and all before matched, so the one with less left comes first:
    // "sda" before "sdaa".
    return a.size() - i < b.size() - j;
}

// The name decides where the driver's prefix tells enough. For sd disks, which several buses
// share, the resolved sysfs path decides.
int BusTypeOf(const std::string& name, const std::filesystem::path& entry) {
    if (StartsWith(name, "nvme")) return kBusNvme;
    if (StartsWith(name, "loop")) return kBusFileBacked;
    if (StartsWith(name, "vd") || StartsWith(name, "xvd")) return kBusVirtual;
    if (StartsWith(name, "hd")) return kBusAta;
    if (StartsWith(name, "mmcblk")) {
        return ReadLine(entry / "device" / "type") == "SD" ? kBusSd : kBusMmc;
    }
    std::error_code ec;
    // The entry in /sys/block is a link into the device tree, and its target names the USB or ATA
    // port on the way. If it can't be resolved the string is empty, neither search matches and the
    // disk counts as SCSI.
    const std::string real = std::filesystem::canonical(entry, ec).string();
    if (real.find("/usb") != std::string::npos) return kBusUsb;
    if (real.find("/ata") != std::string::npos) return kBusSata;
    return kBusScsi;
}

// Whether an open descriptor still refers to what the path names now.
bool SameNode(int fd, const std::string& path) {
    // Block devices compare by device number, since a node made anew for the same disk may have
    // another inode. The mode counts too, so a node whose permissions changed is opened again.
    // Other files compare by file system and inode, which notices an image replaced by another
    // file of the same name. If either stat fails the answer is false.
    struct stat open {}, now {};
    if (::fstat(fd, &open) != 0 || ::stat(path.c_str(), &now) != 0) return false;
    if (S_ISBLK(open.st_mode) || S_ISBLK(now.st_mode)) return open.st_rdev == now.st_rdev && open.st_mode == now.st_mode;
    return open.st_dev == now.st_dev && open.st_ino == now.st_ino;
}

}  // namespace

// Partitions fail on the characters after the prefix: "sda1" has a digit where only letters may
// stand, and "mmcblk0p1" a letter among digits.
bool IsListedDiskName(const std::string& name) {
    if (StartsWith(name, "sd") || StartsWith(name, "vd") || StartsWith(name, "hd")) return AllLower(name, 2);
    if (StartsWith(name, "xvd")) return AllLower(name, 3);
    if (StartsWith(name, "nvme")) {
        // nvme<ctrl>n<ns>, not a partition (p) or a path of a multipath controller (c)
        size_t n = name.find('n', 4);
        // In "nvme0n1p2" the n is at 5 and "1p2" after it is not all digits. In "nvme0c1n1" the n
        // is at 7 and "0c1" before it is not. Only names such as "nvme0n1" pass both tests.
        return n != std::string::npos && AllDigits(name.substr(0, n), 4) && AllDigits(name, n + 1);
    }
    if (StartsWith(name, "mmcblk")) {
        return AllDigits(name, 6);  // mmcblk0boot0 and mmcblk0rpmb are left out
    }
    if (StartsWith(name, "loop")) return AllDigits(name, 4);
    return false;
}

std::vector<DiskInfo> ListDisksFromSysfs(const std::string& sysBlock) {
    bool loopsOnly = false;
    std::set<std::string> loopImages;
    {
        // The settings are copied so that the slow walk through sysfs runs without the lock.
        std::lock_guard<std::mutex> lock(g_lock);
        loopsOnly = g_loopsOnly;
        loopImages = g_loopImages;
    }
    std::vector<DiskInfo> disks;
    std::error_code ec;
    // With ec, a folder that can't be opened gives an iterator already at its end, and so an empty
    // list.
    for (const auto& entry : std::filesystem::directory_iterator(sysBlock, ec)) {
        const std::string name = entry.path().filename().string();
        if (!IsListedDiskName(name)) continue;
        const std::string size = ReadLine(entry.path() / "size");
        // A loop device with no image attached still has its entry in sysfs, with size 0.
        if (StartsWith(name, "loop") && (size.empty() || size == "0")) continue;
        DiskInfo d;
        d.name = name;
        d.path = "/dev/" + name;
        d.busType = BusTypeOf(name, entry.path());
        const auto dev = entry.path() / "device";
        d.vendor = ReadLine(dev / "vendor");
        d.product = ReadLine(dev / "model");
        d.revision = ReadLine(dev / "rev");
        // NVMe controllers give their revision as firmware_rev instead of rev.
        if (d.revision.empty()) d.revision = ReadLine(dev / "firmware_rev");
        d.serial = ReadLine(dev / "serial");
        // Some drivers, virtio among them, put the serial number on the block entry itself and not
        // on its device folder.
        if (d.serial.empty()) d.serial = ReadLine(entry.path() / "serial");
        if (StartsWith(name, "mmcblk")) d.product = ReadLine(dev / "name");
        if (StartsWith(name, "loop")) {
            d.backingFile = ReadLine(entry.path() / "loop" / "backing_file");
            // An image at /tmp/a.img shows as "a.img"; without a backing file the device's own
            // name stands in.
            d.product = d.backingFile.empty() ? name : std::filesystem::path(d.backingFile).filename().string();
            d.vendor = "Loop";
        }
        const std::string lbs = ReadLine(entry.path() / "queue" / "logical_block_size");
        // At most six digits are accepted, so stoul can neither throw nor exceed 32 bits.
        // Otherwise the field stays 0, which means the device is asked later.
        if (!lbs.empty() && AllDigits(lbs, 0) && lbs.size() < 7) d.bytesPerSector = static_cast<uint32_t>(std::stoul(lbs));
        // This test has to come after the backing file is read, because it compares that path with
        // the wanted images.
        if (loopsOnly && (!StartsWith(name, "loop") || !loopImages.count(d.backingFile))) continue;
        disks.push_back(std::move(d));
    }
    std::sort(disks.begin(), disks.end(), [](const DiskInfo& a, const DiskInfo& b) { return NaturalLess(a.name, b.name); });
    // Cut only after sorting: the directory comes in no fixed order, so an earlier cut would drop
    // arbitrary disks.
    if (disks.size() > kMaxDisks) disks.resize(kMaxDisks);
    return disks;
}

std::vector<DiskInfo> ListDisks() {
    {
        // The lock's block ends before ListDisksFromSysfs is called, which takes the same mutex;
        // holding it across the call would deadlock.
        std::lock_guard<std::mutex> lock(g_lock);
        if (g_injected) {
            auto copy = g_injectedDisks;
            if (copy.size() > kMaxDisks) copy.resize(kMaxDisks);
            return copy;
        }
    }
    return ListDisksFromSysfs();
}

void SetInjectedDisks(std::vector<DiskInfo> disks) {
    std::lock_guard<std::mutex> lock(g_lock);
    for (auto& d : disks) {
        if (d.name.empty()) d.name = std::filesystem::path(d.path).filename().string();
    }
    // The flag is separate from the list, so an injected empty list means no disks and not a
    // return to sysfs.
    g_injected = true;
    g_injectedDisks = std::move(disks);
}

void ClearInjectedDisks() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_injected = false;
    g_injectedDisks.clear();
}

const char* const kTestDiskImagesVariable = "RESCUE_TEST_DISK_IMAGES";

namespace {

// The entries of a test setting's list, separated by ':', empty ones kept.
std::vector<std::string> SplitPathList(const std::string& list) {
    std::vector<std::string> paths;
    size_t start = 0;
    // With <= a trailing ':' still yields its last empty entry, and an empty text yields one empty
    // entry: "a::b" gives "a", "", "b". After the last piece start is size + 1, which ends the
    // loop.
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        paths.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

}  // namespace

std::vector<DiskInfo> DisksFromImageList(const std::string& list) {
    std::vector<DiskInfo> disks;
    for (const std::string& path : SplitPathList(list)) {
        std::error_code ec;
        if (path.empty() || !std::filesystem::is_regular_file(path, ec)) continue;
        DiskInfo d;
        d.path = path;
        d.name = std::filesystem::path(path).filename().string();
        d.bytesPerSector = 512;
        d.busType = kBusFileBacked;
        d.vendor = "Image";
        d.product = d.name;
        disks.push_back(std::move(d));
        // Only usable entries count towards the limit; skipped paths take no place.
        if (disks.size() == kMaxDisks) break;
    }
    return disks;
}

const char* const kTestLoopImagesVariable = "RESCUE_TEST_LOOP_IMAGES";

void SetListedLoopImages(const std::vector<std::string>& images) {
    std::set<std::string> kept;
    for (const std::string& image : images) {
        if (image.empty()) continue;
        // The kernel names a loop device's image by its absolute path.
        std::error_code ec;
        // If the path can't be resolved it is kept as given, so it matches only when the kernel
        // reports that same text.
        const std::filesystem::path full = std::filesystem::weakly_canonical(image, ec);
        kept.insert(ec ? image : full.string());
    }
    std::lock_guard<std::mutex> lock(g_lock);
    // Decided by the list as passed, not by what was kept: a list of empty entries alone still
    // turns the restriction on, and then no disk matches.
    g_loopsOnly = !images.empty();
    g_loopImages = std::move(kept);
}

bool InjectDisksFromEnvironment() {
    // This setting wins when both are present; the loop setting is then not read.
    if (const char* list = std::getenv(kTestDiskImagesVariable)) {
        SetInjectedDisks(DisksFromImageList(list));
        return true;
    }
    const char* loops = std::getenv(kTestLoopImagesVariable);
    if (!loops) return false;
    // A setting that names no usable image still keeps the real disks out.
    SetListedLoopImages(SplitPathList(loops));
    return true;
}

OpenDescriptor::~OpenDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
}

// Parts that can't be found out stay 0, so a descriptor that fails fstat gives an identity of
// zeros.
DiskIdentity QueryIdentity(int fd) {
    DiskIdentity id;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return id;
    if (S_ISBLK(st.st_mode)) {
        id.device = st.st_rdev;
#ifdef BLKGETDISKSEQ
        uint64_t sequence = 0;
        if (::ioctl(fd, BLKGETDISKSEQ, &sequence) == 0) id.sequence = sequence;
#endif
    } else {
        id.device = st.st_dev;
        id.inode = st.st_ino;
        // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
        id.sequence = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull + static_cast<uint64_t>(st.st_mtim.tv_nsec);
    }
    QueryDeviceBytes(fd, &id.bytes);
    return id;
}

// Finds or opens the descriptor under the lock, then fills the handle outside it. On failure the
// handle keeps fd -1 and carries the errno.
DiskHandle AcquireDiskHandle(const DiskInfo& disk) {
    DiskHandle handle;
    if (disk.openError != 0) {
        handle.error = disk.openError;
        return handle;
    }
    std::shared_ptr<const OpenDescriptor> held;
    {
        // Held across both the search and the open, so that two threads asking for the same path
        // can't each open it and replace the other's entry.
        std::lock_guard<std::mutex> lock(g_lock);
        auto& handles = OpenHandles();
        std::erase_if(handles, [](const auto& entry) { return entry.second.expired(); });
        auto it = handles.find(disk.path);
        // Handles are let go without the lock, so the last one may vanish even after the sweep
        // above. lock() then gives null and the path is opened again.
        if (it != handles.end()) held = it->second.lock();
        // Another disk now at this path (unplugged and replaced) is opened
        // afresh; the older descriptor stays with whoever still reads it.
        if (held && !SameNode(held->fd(), disk.path)) held.reset();
        if (!held) {
            // Read-only, always: nothing this program does may write to a source disk.
            int fd;
            do {
                fd = ::open(disk.path.c_str(), O_RDONLY | O_CLOEXEC);
            } while (fd < 0 && errno == EINTR);
            if (fd < 0) {
                handle.error = errno;
                return handle;
            }
            // From here the shared object owns fd and closes it.
            held = std::make_shared<const OpenDescriptor>(fd);
            handles[disk.path] = held;
        }
    }
    handle.fd = held->fd();
    handle.descriptor = std::move(held);
    // Asked anew for each handle, even when the descriptor is shared, so a card swapped under an
    // open descriptor shows in the next handle.
    handle.identity = QueryIdentity(handle.fd);
    // A test may inject the same image again with other failing ranges.
    if (!disk.failingBytes.empty())
        handle.failingBytes = std::make_shared<const std::vector<std::pair<uint64_t, uint64_t>>>(disk.failingBytes);
    return handle;
}

// On false *bytes is left untouched; QueryIdentity relies on this to keep its 0.
bool QueryDeviceBytes(int fd, uint64_t* bytes) {
    struct stat st {};
    if (fd < 0 || !bytes || ::fstat(fd, &st) != 0) return false;
    if (S_ISBLK(st.st_mode)) {
        uint64_t size = 0;
        if (::ioctl(fd, BLKGETSIZE64, &size) != 0) return false;
        *bytes = size;
        return true;
    }
    if (S_ISREG(st.st_mode)) {
        *bytes = static_cast<uint64_t>(st.st_size);
        return true;
    }
    return false;
}

bool QuerySectorSize(int fd, uint32_t* bytes) {
    struct stat st {};
    if (fd < 0 || !bytes || ::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    int size = 0;
    if (::ioctl(fd, BLKSSZGET, &size) != 0 || size <= 0) return false;
    *bytes = static_cast<uint32_t>(size);
    return true;
}

int64_t ReadAt(const DiskHandle& handle, void* buffer, size_t len, uint64_t offset, int* err) {
    if (err) *err = 0;
    if (handle.fd < 0 || (!buffer && len)) {
        if (err) *err = EBADF;
        return -1;
    }
    // The offset is tested first so that the subtraction can't wrap. Past this point offset + len
    // fits the signed off_t of pread, and the count fits the return type.
    if (offset > static_cast<uint64_t>(LLONG_MAX) || len > static_cast<uint64_t>(LLONG_MAX) - offset) {
        if (err) *err = EINVAL;
        return -1;
    }
    if (handle.failingBytes) {
        for (const auto& [from, to] : *handle.failingBytes) {
            // Both ranges are half-open, so touching is not overlapping: with [512, 1024) failing,
            // a read of 512 bytes at 0 passes and one of 513 fails.
            if (offset < to && offset + len > from) {
                if (err) *err = EIO;
                return -1;
            }
        }
    }
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < len) {
        NoteRead(out + done, len - done);
        ssize_t got = ::pread(handle.fd, out + done, len - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            if (err) *err = errno;
            // Bytes read before the error are not reported; the whole call counts as failed.
            return -1;
        }
        if (got == 0) break;  // end of the device
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

bool IsPermissionError(int err) { return err == EACCES || err == EPERM; }

}  // namespace platform
