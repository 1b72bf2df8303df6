// Where volumes are mounted, and the device numbers that tie a partition of a
// listed disk to its mounts: /proc/self/mountinfo parsed from text (tests
// inject the text), the partitions and holders of a disk from sysfs, and
// st_dev / st_rdev from stat.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// dev_t as a plain 64-bit number (makedev of major and minor).
using DeviceNumber = uint64_t;

DeviceNumber MakeDeviceNumber(uint32_t major, uint32_t minor);

// One line of mountinfo (proc(5)): the fields this program uses, unescaped.
struct MountEntry {
    DeviceNumber device = 0;  // major:minor of the mounted file system
    std::string root;         // folder of that file system seen at the mount point ("/" unless a bind mount)
    std::string mountPoint;
    std::string fsType;
    std::string source;
    // The file system's own options as the kernel writes them, escapes kept:
    // a comma inside a value is escaped, so the list splits before unescaping.
    std::string superOptions;
};

// Parses mountinfo text; a line that does not have the fields is skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);
// Undoes the kernel's octal escapes (\040 space, \011 tab, \012 newline, \134 backslash).
std::string UnescapeMountField(std::string_view field);

// The folders an overlay's options name (upperdir, workdir, each folder of
// lowerdir, lowerdir+ and datadir+), unescaped, each once, in that order.
// Its files lie in them, on whatever devices hold them.
std::vector<std::string> OverlayLayerFolders(std::string_view superOptions);

// The mount points of one device, in table order: mounts of its whole file
// system first, then bind mounts of a folder of it. Each point once.
std::vector<std::string> MountPointsOf(const std::vector<MountEntry>& table, DeviceNumber device);

// One partition of a disk as sysfs describes it.
struct PartitionNode {
    std::string name;          // sda1, nvme0n1p2, loop0p1
    uint64_t start512 = 0;     // first sector in 512-byte units, whatever the disk's sector size
    uint64_t size512 = 0;
    DeviceNumber device = 0;
};

// The device number in a sysfs block folder's "dev" file ("8:1").
bool ReadDevFile(const std::filesystem::path& folder, DeviceNumber* device);

// The partitions the kernel knows on a disk, from <sysBlock>/<disk>/<disk>*/.
std::vector<PartitionNode> ListPartitionNodes(const std::string& diskName);
// The disk's own device number; 0 when unknown.
DeviceNumber DiskDeviceNumber(const std::string& diskName);
// Devices stacked on a block device (device mapper, md), followed through
// their own holders; each once, at most a bounded number of levels.
std::vector<DeviceNumber> HolderDeviceNumbers(const std::string& diskName, const std::string& partitionName);

// The mount table of this process: /proc/self/mountinfo, or the injected text.
std::vector<MountEntry> ReadMountTable();

// Tests: a mount table from text and a sysfs block folder of our own.
void SetInjectedMountTable(std::string mountInfoText, std::string sysBlockRoot);
void ClearInjectedMountTable();

// The real path: symbolic links, "." and ".." resolved. A path whose end
// does not exist yet resolves through its nearest existing folder, the
// missing names appended (a destination the recovery will make). False only
// when nothing of it can be resolved.
bool ResolveRealPath(const std::string& path, std::string* out);

// The mount that holds a real path: the longest mount point that is the path
// or a folder above it; of equal ones the last, which hides the others. Null
// when none does.
const MountEntry* ContainingMount(const std::vector<MountEntry>& table, const std::string& realPath);

// The sysfs folder (/sys); with an injected block folder, the folder above it.
std::string SysfsRoot();

// st_dev of the file system holding an existing path (where a destination
// folder lies), after its links are resolved. With a mount table injected for
// tests, a path under one of its mount points lies on that mount's device.
bool DeviceNumberOfPath(const std::string& path, DeviceNumber* device);
// st_rdev of a block-device node (/dev/sda1).
bool DeviceNumberOfNode(const std::string& node, DeviceNumber* device);

}  // namespace platform
