/*
 * Reads mount tables and sysfs block folders and reduces both to device numbers, so that a
 * partition and its mounts can be matched by plain comparison. Mount text flows from
 * ReadMountTable through ParseMountInfo into a table that the caller keeps and hands to
 * MountPointsOf or ContainingMount. The sysfs functions build paths under the folder SysBlock
 * returns and get their numbers through ReadDevFile. Injected text and the block folder are
 * process-wide state behind one mutex, which is held for short stretches and must not be taken
 * twice by one thread.
 */
#include "platform/mountinfo.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

namespace platform {
namespace {

std::mutex g_lock;
// A flag of its own, because an injected empty text still counts as injected and gives an empty
// table.
bool g_injected = false;
std::string g_injectedText;
std::string g_sysBlock = "/sys/block";

// Returns a copy, so callers walk sysfs without holding the lock.
std::string SysBlock() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_sysBlock;
}

// A sysfs attribute: its first line, without the newline.
bool ReadLine(const std::filesystem::path& file, std::string* out) {
    std::ifstream in(file);
    if (!in) return false;
    // The result of the read is not checked: an empty file gives true and an empty line, which the
    // number parsers then reject.
    std::getline(in, *out);
    return true;
}

// Accepts digits alone, with no sign or blank, and writes the value only on success.
bool ParseUnsigned(std::string_view text, uint64_t* value) {
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests for overflow before multiplying. With v at 1844674407370955161 a digit 5 still
        // fits and gives UINT64_MAX, while for a digit 6 the bound drops to 1844674407370955160
        // and the text is refused.
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

// "8:1" as found in mountinfo and in sysfs dev files.
bool ParseMajorMinor(std::string_view text, DeviceNumber* device) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    uint64_t major = 0;
    uint64_t minor = 0;
    // A second colon, as in "8:1:2", fails here because it is no digit.
    if (!ParseUnsigned(text.substr(0, colon), &major) || !ParseUnsigned(text.substr(colon + 1), &minor)) return false;
    if (major > UINT32_MAX || minor > UINT32_MAX) return false;
    *device = MakeDeviceNumber(static_cast<uint32_t>(major), static_cast<uint32_t>(minor));
    return true;
}

bool ReadNumberFile(const std::filesystem::path& file, uint64_t* value) {
    std::string line;
    return ReadLine(file, &line) && ParseUnsigned(line, value);
}

// The fields are views into the line, so its text must outlive them. Runs of spaces yield no empty
// fields.
std::vector<std::string_view> SplitBlanks(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

}  // namespace

bool ReadDevFile(const std::filesystem::path& folder, DeviceNumber* device) {
    std::string line;
    return ReadLine(folder / "dev", &line) && ParseMajorMinor(line, device);
}

// makedev packs the pair the way st_dev and st_rdev are packed, so numbers from text compare equal
// to those from stat.
DeviceNumber MakeDeviceNumber(uint32_t major, uint32_t minor) { return makedev(major, minor); }

std::string UnescapeMountField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) && IsOctal(field[i + 2]) &&
            IsOctal(field[i + 3])) {
            // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space.
            const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            // Three octal digits reach 511. A value such as "\400" (256) fits no byte, so its
            // backslash is copied as it stands.
            if (value <= 0xFF) {
                out.push_back(static_cast<char>(value));
                // Skips the digits, and the loop's own step moves past the last one. Decoded
                // output is not scanned again: "\134040" becomes a backslash followed by "040".
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> table;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const auto f = SplitBlanks(line);
        // Six fixed fields and the separator are the least a usable line can have.
        if (f.size() < 7) continue;
        MountEntry e;
        if (!ParseMajorMinor(f[2], &e.device)) continue;
        // The number of optional fields varies, so the type is found relative to the "-". In "25 1
        // 8:1 / / rw shared:1 - ext4 /dev/sda1 rw" sep becomes 7, the type is field 8 and the
        // source field 9.
        size_t sep = 6;
        while (sep < f.size() && f[sep] != "-") ++sep;
        if (sep + 1 >= f.size()) continue;  // no separator, or no type after it
        e.root = UnescapeMountField(f[3]);
        e.mountPoint = UnescapeMountField(f[4]);
        e.fsType = UnescapeMountField(f[sep + 1]);
        if (sep + 2 < f.size()) e.source = UnescapeMountField(f[sep + 2]);
        if (sep + 3 < f.size()) e.superOptions = std::string(f[sep + 3]);
        table.push_back(std::move(e));
    }
    return table;
}

std::vector<std::string> OverlayLayerFolders(std::string_view superOptions) {
    std::vector<std::string> folders;
    auto add = [&folders](std::string folder) {
        if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(std::move(folder));
    };
    // Collected apart so that upperdir and workdir come first in the result, wherever they stand
    // among the options.
    std::vector<std::string> upper;
    std::vector<std::string> lower;
    size_t pos = 0;
    // At pos equal to the size one empty option is read. It has no '=' and is skipped, and pos
    // then passes the end.
    while (pos <= superOptions.size()) {
        size_t comma = superOptions.find(',', pos);
        if (comma == std::string_view::npos) comma = superOptions.size();
        const std::string_view option = superOptions.substr(pos, comma - pos);
        pos = comma + 1;
        const size_t equals = option.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = option.substr(0, equals);
        // Unescaping after the split at commas keeps a value with an escaped comma ("\054") whole.
        const std::string value = UnescapeMountField(option.substr(equals + 1));
        if (name == "upperdir" || name == "workdir") {
            upper.push_back(value);
        } else if (name == "lowerdir+" || name == "datadir+") {
            lower.push_back(value);
        } else if (name == "lowerdir") {
            // Folders as the user gave them: split at each ':' ("::" before
            // data-only folders), "\:" a colon within a name, a backslash
            // keeping the character after it.
            std::string folder;
            // The value "/a\:b:/c::/d" gives "/a:b", "/c", an empty name and "/d"; add drops the
            // empty one later. A lone backslash at the end is kept.
            for (size_t i = 0; i < value.size(); ++i) {
                if (value[i] == '\\' && i + 1 < value.size()) {
                    folder.push_back(value[++i]);
                } else if (value[i] == ':') {
                    lower.push_back(std::move(folder));
                    // A moved-from string has unspecified content, so it is cleared before it
                    // collects the next name.
                    folder.clear();
                } else {
                    folder.push_back(value[i]);
                }
            }
            lower.push_back(std::move(folder));
        }
    }
    for (auto& folder : upper) add(std::move(folder));
    for (auto& folder : lower) add(std::move(folder));
    return folders;
}

std::vector<std::string> MountPointsOf(const std::vector<MountEntry>& table, DeviceNumber device) {
    std::vector<std::string> points;
    auto add = [&](const std::string& p) {
        if (std::find(points.begin(), points.end(), p) == points.end()) points.push_back(p);
    };
    for (const auto& e : table)
        if (e.device == device && e.root == "/") add(e.mountPoint);
    for (const auto& e : table)
        if (e.device == device && e.root != "/") add(e.mountPoint);
    return points;
}

std::vector<PartitionNode> ListPartitionNodes(const std::string& diskName) {
    namespace fs = std::filesystem;
    std::vector<PartitionNode> nodes;
    // A slash would reach a deeper folder, and a leading one would make the path operator discard
    // the sysfs folder altogether.
    if (diskName.empty() || diskName.find('/') != std::string::npos) return nodes;
    const fs::path disk = fs::path(SysBlock()) / diskName;
    std::error_code ec;
    // The error code overloads keep a missing disk from throwing; the loop then does not run and
    // the list is empty.
    for (fs::directory_iterator it(disk, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Keeps "sda1" under "sda" and passes over attribute folders such as "queue" and
        // "holders".
        if (name.compare(0, diskName.size(), diskName) != 0) continue;
        PartitionNode n;
        n.name = name;
        if (!ReadNumberFile(it->path() / "start", &n.start512)) continue;
        if (!ReadNumberFile(it->path() / "size", &n.size512)) continue;
        if (!ReadDevFile(it->path(), &n.device)) continue;
        nodes.push_back(std::move(n));
    }
    // Directory order is unspecified, so sorting by start sector puts the partitions in their
    // order on the disk.
    std::sort(nodes.begin(), nodes.end(),
              [](const PartitionNode& a, const PartitionNode& b) { return a.start512 < b.start512; });
    return nodes;
}

DeviceNumber DiskDeviceNumber(const std::string& diskName) {
    if (diskName.empty() || diskName.find('/') != std::string::npos) return 0;
    DeviceNumber d = 0;
    return ReadDevFile(std::filesystem::path(SysBlock()) / diskName, &d) ? d : 0;
}

std::vector<DeviceNumber> HolderDeviceNumbers(const std::string& diskName, const std::string& partitionName) {
    namespace fs = std::filesystem;
    // Stacks are shallow (dm on md on a partition); a cap keeps a strange
    // sysfs from walking forever.
    constexpr int kMaxLevels = 8;
    std::vector<DeviceNumber> out;
    if (diskName.empty() || diskName.find('/') != std::string::npos || partitionName.find('/') != std::string::npos)
        return out;
    const fs::path root = SysBlock();
    fs::path start = root / diskName;
    // Without a partition name the walk starts at the disk's own holders; those of its partitions
    // are not included.
    if (!partitionName.empty()) start /= partitionName;
    std::set<std::string> seen;
    std::vector<fs::path> level{start / "holders"};
    // Goes level by level, nearest holders first. With md0 on sda1 and dm-0 on md0, the first
    // round reads sda1's holders and finds md0, the second reads md0's and finds dm-0.
    for (int depth = 0; depth < kMaxLevels && !level.empty(); ++depth) {
        std::vector<fs::path> next;
        for (const auto& folder : level) {
            std::error_code ec;
            for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string name = it->path().filename().string();
                // A device reached by two ways is reported once, and a cycle ends here.
                if (!seen.insert(name).second) continue;
                DeviceNumber d = 0;
                if (ReadDevFile(root / name, &d)) out.push_back(d);
                // Holders are followed even when the device's own number could not be read.
                next.push_back(root / name / "holders");
            }
        }
        level = std::move(next);
    }
    return out;
}

std::vector<MountEntry> ReadMountTable() {
    {
        std::lock_guard<std::mutex> lock(g_lock);
        // Parsed under the lock because the parser reads the shared text in place. The entries own
        // their strings, so nothing refers to it afterwards.
        if (g_injected) return ParseMountInfo(g_injectedText);
    }
    std::ifstream in("/proc/self/mountinfo");
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return ParseMountInfo(text.str());
}

void SetInjectedMountTable(std::string mountInfoText, std::string sysBlockRoot) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_injected = true;
    g_injectedText = std::move(mountInfoText);
    g_sysBlock = std::move(sysBlockRoot);
}

void ClearInjectedMountTable() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_injected = false;
    g_injectedText.clear();
    g_sysBlock = "/sys/block";
}

bool ResolveRealPath(const std::string& path, std::string* out) {
    namespace fs = std::filesystem;
    if (!out || path.empty()) return false;
    std::error_code ec;
    // Made absolute first, since weakly_canonical can leave a relative path relative when none of
    // it exists.
    fs::path absolute = fs::absolute(fs::path(path), ec);
    if (ec) return false;
    // weakly_canonical resolves the existing part and appends the rest.
    fs::path real = fs::weakly_canonical(absolute, ec);
    if (ec) return false;
    std::string text = real.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    *out = text;
    return true;
}

// The result points into the table, so the table must outlive it and stay unchanged.
const MountEntry* ContainingMount(const std::vector<MountEntry>& table, const std::string& realPath) {
    const MountEntry* best = nullptr;
    for (const auto& e : table) {
        const std::string& point = e.mountPoint;
        if (point.empty() || point[0] != '/') continue;
        // The character after the prefix must be a slash: "/mnt/a" does not hold "/mnt/ab". The
        // root needs its own test, as its slash is already part of the prefix.
        const bool holds = point == "/" || realPath == point ||
                           (realPath.size() > point.size() && realPath.compare(0, point.size(), point) == 0 &&
                            realPath[point.size()] == '/');
        if (!holds) continue;
        if (!best || point.size() >= best->mountPoint.size()) best = &e;
    }
    return best;
}

std::string SysfsRoot() {
    const std::filesystem::path block = SysBlock();
    const std::filesystem::path parent = block.parent_path();
    // "/sys/block" gives "/sys"; a bare relative name has no parent and gives "/".
    return parent.empty() ? std::string("/") : parent.string();
}

bool DeviceNumberOfPath(const std::string& path, DeviceNumber* device) {
    if (!device || path.empty()) return false;
    // With a null buffer realpath allocates the result, which is copied and then freed. It fails
    // for a path that does not exist.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return false;
    const std::string resolved = real;
    std::free(real);
    bool injected = false;
    {
        // The lock is released before ReadMountTable takes it again; holding on to it would
        // deadlock, as std::mutex is not recursive.
        std::lock_guard<std::mutex> lock(g_lock);
        injected = g_injected;
    }
    if (injected) {
        const std::vector<MountEntry> table = ReadMountTable();
        // A path under none of the injected mounts falls through to stat.
        if (const MountEntry* mount = ContainingMount(table, resolved)) {
            *device = mount->device;
            return true;
        }
    }
    struct stat st {};
    if (::stat(resolved.c_str(), &st) != 0) return false;
    *device = st.st_dev;
    return true;
}

bool DeviceNumberOfNode(const std::string& node, DeviceNumber* device) {
    struct stat st {};
    // Only block devices pass, since st_rdev names no block device for other files. stat follows
    // links, so a link to a node works too.
    if (!device || ::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    *device = st.st_rdev;
    return true;
}

}  // namespace platform
