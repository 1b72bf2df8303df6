/*
 * Checks how mount table text becomes entries and how entries and sysfs folders lead from a device
 * number to mount points, partitions and holding devices. The table lookups work on entries that
 * ParseMountInfo makes from text in the test, so their results don't depend on the machine's own
 * mounts. The sysfs test builds a folder tree with Put and injects it together with kTable,
 * because the functions it calls take only names. That injection is state outside the test, so it
 * is cleared at the end.
 */
#include "platform/mountinfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/testfiles.h"

namespace fs = std::filesystem;
using platform::MakeDeviceNumber;

namespace {
// A table as the kernel writes it: optional fields, an escaped space, a tab
// and a backslash, a bind mount of a folder, one device mounted twice, and
// a line cut short.
const char* kTable =
    "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
    "29 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "41 29 8:17 / /media/usb\\040stick rw,nosuid shared:20 master:3 - vfat /dev/sdb1 rw,fmask=0022\n"
    "42 29 8:17 / /mnt/second rw - vfat /dev/sdb1 rw\n"
    "43 29 8:17 /photos /srv/photos rw - vfat /dev/sdb1 rw\n"
    "44 29 8:18 / /mnt/tab\\011and\\134slash rw - ntfs3 /dev/sdb2 rw\n"
    "45 29 8:19 / /mnt/cut rw shared:4\n"
    "46 29 8:20\n"
    "garbage line without fields\n"
    "47 29 x:y / /mnt/bad rw - ext4 /dev/sdb9 rw\n"
    "48 29 259:3 / /mnt/nvme rw - ext4 /dev/nvme0n1p3";  // no final newline

// Missing parent folders are made first, so a test can name a deep attribute directly. A newline
// follows the text, so the readers under test have to take "8:16\n" as 8:16, and an empty text
// still leaves a file whose name counts.
void Put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text << "\n";
}
}  // namespace

TEST(UnescapeMountField, DecodesOctalEscapesOnly) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/media/usb\\040stick", "/media/usb stick"},
        {"a\\011b\\012c\\134d", "a\tb\nc\\d"},
        {"\\040", " "},
        {"trail\\04", "trail\\04"},  // cut short: kept as it stands
        {"\\08x", "\\08x"},          // 8 is not octal
        {"\\", "\\"},
        {"plain", "plain"},
    };
    // An escape is a backslash with three octal digits: \040 is 4 * 8 = 32, a space. With fewer
    // digits, or an 8 among them, the backslash and what follows stay as written, so no text is
    // lost.
    for (const auto& c : cases) EXPECT_EQ(platform::UnescapeMountField(c.in), c.out) << c.in;
}

TEST(ParseMountInfo, ReadsFieldsAroundOptionalOnesAndSkipsBadLines) {
    const auto table = platform::ParseMountInfo(kTable);
    ASSERT_EQ(table.size(), 7u);
    EXPECT_EQ(table[1].device, MakeDeviceNumber(8, 1));
    EXPECT_EQ(table[1].mountPoint, "/");
    EXPECT_EQ(table[1].fsType, "ext4");
    EXPECT_EQ(table[1].source, "/dev/sda1");
    EXPECT_EQ(table[2].mountPoint, "/media/usb stick");
    EXPECT_EQ(table[2].fsType, "vfat");
    EXPECT_EQ(table[4].root, "/photos");
    EXPECT_EQ(table[5].mountPoint, "/mnt/tab\tand\\slash");
    EXPECT_EQ(table[6].device, MakeDeviceNumber(259, 3));
    EXPECT_EQ(table[6].source, "/dev/nvme0n1p3");
}

TEST(MountPointsOf, WholeMountsFirstThenBindMountsEachOnce) {
    const auto table = platform::ParseMountInfo(std::string(kTable) + "\n49 29 8:17 / /mnt/second rw - vfat /dev/sdb1 rw\n");
    struct {
        platform::DeviceNumber device;
        std::vector<std::string> points;
    } cases[] = {
        {MakeDeviceNumber(8, 17), {"/media/usb stick", "/mnt/second", "/srv/photos"}},
        {MakeDeviceNumber(8, 1), {"/"}},
        {MakeDeviceNumber(8, 99), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::MountPointsOf(table, c.device), c.points);
}

// An overlay's folders from its options as the kernel writes them: the
// folder list a user gave (escaped by the kernel on top), or one folder an
// option in newer kernels.
TEST(OverlayLayerFolders, NamesEveryFolderOfTheOptions) {
    using V = std::vector<std::string>;
    struct {
        const char* what;
        const char* options;
        V folders;
    } cases[] = {
        {"a live system's root",
         "rw,lowerdir=/run/live/rootfs/filesystem.squashfs/,upperdir=/run/live/overlay/rw,"
         "workdir=/run/live/overlay/work",
         {"/run/live/overlay/rw", "/run/live/overlay/work", "/run/live/rootfs/filesystem.squashfs/"}},
        {"several lower folders, data-only ones after '::'",
         "rw,lowerdir=/l/a:/l/b::/data,upperdir=/u,workdir=/w,index=off,xino=off",
         {"/u", "/w", "/l/a", "/l/b", "/data"}},
        {"read-only, lower folders only", "ro,lowerdir=/a:/b", {"/a", "/b"}},
        {"one folder an option", "rw,lowerdir+=/a,lowerdir+=/b:c,datadir+=/d,upperdir=/u,workdir=/w",
         {"/u", "/w", "/a", "/b:c", "/d"}},
        {"escaped comma, space and backslash", "rw,upperdir=/media/my\\054disk/up\\040per,workdir=/w\\134x",
         {"/media/my,disk/up per", "/w\\x"}},
        {"a colon within a lower folder's name", "rw,lowerdir=/a\\134:b:/c", {"/a:b", "/c"}},
        {"the same folder twice", "rw,lowerdir=/a:/a,upperdir=/a/u,workdir=/a/w", {"/a/u", "/a/w", "/a"}},
        {"no folders", "rw,relatime", {}},
        {"empty", "", {}},
        {"empty values", "lowerdir=,upperdir=,lowerdir=::", {}},
    };
    // The result has a fixed order, upper folder, work folder, then lower ones, even where
    // lowerdir is written first. Options must be split at commas before the kernel's escapes are
    // decoded, or \054 in /media/my\054disk would cut the name in two. In a lower folder list
    // \134: decodes to a backslash and colon, which stands for a colon in the name, so /a\134:b:/c
    // gives /a:b and /c. The lowerdir+ form holds one folder, and its colon splits nothing.
    for (const auto& c : cases) EXPECT_EQ(platform::OverlayLayerFolders(c.options), c.folders) << c.what;

    const auto table = platform::ParseMountInfo(
        "60 29 0:61 / /merged rw,relatime - overlay overlay rw,lowerdir=/l,upperdir=/u\\054x,workdir=/w\n"
        "61 29 8:1 / /x rw - ext4 /dev/sda1\n");
    ASSERT_EQ(table.size(), 2u);
    // The options are kept with their escapes, unlike the mount point, because OverlayLayerFolders
    // still has to tell a separating comma from one in a name. A line that ends after the source
    // is kept with empty options.
    EXPECT_EQ(table[0].superOptions, "rw,lowerdir=/l,upperdir=/u\\054x,workdir=/w");
    EXPECT_EQ(table[1].superOptions, "");
}

TEST(ParseMountInfo, SurvivesHostileText) {
    const std::string texts[] = {"", "\n\n\n", " - - - - - - - -", "1 2 3:4 / / - -", std::string(10000, '\\'),
                                 "1 2 4294967296:1 / /x rw - ext4 s o", "1 2 99999999999999999999:1 / /x rw - e s o"};
    // How many entries each text gives is left open. What is required is that parsing returns, and
    // that an entry it does return has a file system type.
    for (const auto& t : texts) {
        const auto table = platform::ParseMountInfo(t);
        for (const auto& e : table) EXPECT_FALSE(e.fsType.empty());
    }
    // 4294967296 is 2^32, one more than 32 bits can hold. Cut to 32 bits it would turn into 0 and
    // the line would pass as device 0:1, so the whole line has to be dropped.
    EXPECT_TRUE(platform::ParseMountInfo("1 2 4294967296:1 / /x rw - ext4 s o").empty());
}

TEST(SysfsPartitions, ListsPartitionsDevicesAndHolders) {
    TempDir dir;
    const fs::path root = dir.path();
    Put(root / "sdb" / "dev", "8:16");
    Put(root / "sdb" / "size", "2000000");
    Put(root / "sdb" / "sdb2" / "start", "4096");
    Put(root / "sdb" / "sdb2" / "size", "1000");
    Put(root / "sdb" / "sdb2" / "dev", "8:18");
    Put(root / "sdb" / "sdb1" / "start", "2048");
    Put(root / "sdb" / "sdb1" / "size", "1000");
    Put(root / "sdb" / "sdb1" / "dev", "8:17");
    Put(root / "sdb" / "sdb3" / "start", "oops");  // unreadable: left out
    Put(root / "sdb" / "queue" / "logical_block_size", "512");
    // sdb1 carries dm-0, which carries dm-1, which points back at dm-0.
    Put(root / "sdb" / "sdb1" / "holders" / "dm-0", "");
    Put(root / "dm-0" / "dev", "254:0");
    Put(root / "dm-0" / "holders" / "dm-1", "");
    Put(root / "dm-1" / "dev", "254:1");
    Put(root / "dm-1" / "holders" / "dm-0", "");
    // From here on the functions that take no table or root read this text and this folder, so the
    // tree must be complete before they are called.
    platform::SetInjectedMountTable(kTable, root.string());

    const auto nodes = platform::ListPartitionNodes("sdb");
    // sdb3 drops out for its start "oops", and queue is a folder without a start, so it is no
    // partition. sdb1 comes first although sdb2 was written first.
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].name, "sdb1");
    EXPECT_EQ(nodes[0].start512, 2048u);
    EXPECT_EQ(nodes[0].device, MakeDeviceNumber(8, 17));
    EXPECT_EQ(nodes[1].name, "sdb2");
    EXPECT_EQ(platform::DiskDeviceNumber("sdb"), MakeDeviceNumber(8, 16));
    // The walk is transitive: sdb1 leads to dm-0, and dm-0 to dm-1. Since dm-1 leads back to dm-0,
    // devices already seen must be remembered or the walk would not end. The numbers come from the
    // dev file of the folder with the holder's name, not from the entry under holders.
    EXPECT_EQ(platform::HolderDeviceNumbers("sdb", "sdb1"),
              (std::vector<platform::DeviceNumber>{MakeDeviceNumber(254, 0), MakeDeviceNumber(254, 1)}));
    EXPECT_TRUE(platform::HolderDeviceNumbers("sdb", "sdb2").empty());
    // Names never reach outside the sysfs folder.
    EXPECT_TRUE(platform::ListPartitionNodes("../sdb").empty());
    EXPECT_EQ(platform::DiskDeviceNumber("nope"), 0u);
    EXPECT_EQ(platform::ReadMountTable().size(), 7u);
    platform::ClearInjectedMountTable();
}

TEST(DeviceNumbers, StatOfAFileAndOfANonNode) {
    TempDir dir;
    const std::string file = dir.File("f");
    Put(file, "x");
    platform::DeviceNumber d = 0;
    // An ordinary file has no device number of its own, so the number here is that of the file
    // system it lies on. DeviceNumberOfNode asks about the node itself and therefore refuses the
    // same file.
    EXPECT_TRUE(platform::DeviceNumberOfPath(file, &d));
    EXPECT_NE(d, 0u);
    EXPECT_FALSE(platform::DeviceNumberOfNode(file, &d));  // not a block device
    EXPECT_FALSE(platform::DeviceNumberOfPath(dir.File("missing"), &d));
}

TEST(ContainingMount, TheLongestMountPointAboveThePathLastOfEqualOnes) {
    const auto table = platform::ParseMountInfo(
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "2 1 8:2 / /mnt/a rw - ext4 /dev/sda2 rw\n"
        "3 1 8:3 / /mnt/a/b rw - ext4 /dev/sda3 rw\n"
        "4 1 8:4 / /mnt/a rw - ext4 /dev/sda4 rw\n");  // mounted over /mnt/a later
    struct {
        const char* path;
        const char* source;
    } cases[] = {
        {"/", "/dev/sda1"},          {"/home/u", "/dev/sda1"},   {"/mnt/a", "/dev/sda4"},
        {"/mnt/a/x", "/dev/sda4"},   {"/mnt/ab", "/dev/sda1"},   {"/mnt/a/b", "/dev/sda3"},
        {"/mnt/a/b/c", "/dev/sda3"}, {"/mnt/a/bc", "/dev/sda4"},
    };
    // A mount point matches only at the end of a path component: /mnt/a begins the text /mnt/ab
    // but doesn't contain it, so that path falls back to /. /mnt/a/b wins over /mnt/a by length,
    // and of the two mounts at /mnt/a the later one, sda4, hides sda2.
    for (const auto& c : cases) {
        const platform::MountEntry* mount = platform::ContainingMount(table, c.path);
        ASSERT_NE(mount, nullptr) << c.path;
        EXPECT_EQ(mount->source, c.source) << c.path;
    }
    EXPECT_EQ(platform::ContainingMount({}, "/x"), nullptr);
}
