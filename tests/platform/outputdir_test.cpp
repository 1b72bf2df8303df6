/*
 * Checks the file operations an output folder is built on: creating, renaming and removing by name
 * relative to an open folder descriptor, then writing, skipping and setting times through a file
 * descriptor. Calls that hand out a descriptor report failure as a negative value, while the
 * others return 0 or a positive errno, so the two must not be tested alike. A second part resolves
 * device numbers to whole disks in a sysfs tree built by a fixture. The space limit is state
 * outside the tests and has to be taken off again.
 */
#include "platform/outputdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "support/testfiles.h"

namespace fs = std::filesystem;

namespace {

// Owns the folder descriptor for the length of a test. Declared after TempDir, it is destroyed
// first, so the descriptor is closed before the folder's own cleanup. After a failed open fd is
// negative and nothing is closed, which is why tests check it before use.
struct DirFd {
    explicit DirFd(const std::string& path) : fd(platform::OpenDirectoryPath(path)) {}
    ~DirFd() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

TEST(OutputDir, NamesTakenByAnythingAreNeverReplacedOrFollowed) {
    TempDir dir;
    DirFd root(dir.path());
    ASSERT_GE(root.fd, 0);
    const std::string outside = dir.File("outside");
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    ASSERT_TRUE(WriteFileBytes(dir.File("existing"), {1, 2, 3}));
    ASSERT_EQ(::symlink(outside.c_str(), dir.File("link-to-dir").c_str()), 0);
    ASSERT_EQ(::symlink(dir.File("missing").c_str(), dir.File("dangling").c_str()), 0);

    // A name counts as taken whatever holds it: a file, a link to a folder, a link to nothing, or
    // a folder. Creating through the dangling link would make the file "missing" elsewhere, so the
    // link itself has to count.
    for (const char* name : {"existing", "link-to-dir", "dangling", "outside"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(platform::CreateFileExclusive(root.fd, name), -EEXIST);
        EXPECT_EQ(platform::MakeChildDirectory(root.fd, name), EEXIST);
    }
    EXPECT_FALSE(fs::exists(dir.File("missing")));  // the dangling link was not followed
    EXPECT_EQ(ReadFileBytes(dir.File("existing")), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_LT(platform::OpenChildDirectory(root.fd, "link-to-dir"), 0);
    // The same folder opens under its own name, which shows that the refusal above is due to the
    // link and not to its target.
    const int real = platform::OpenChildDirectory(root.fd, "outside");
    EXPECT_GE(real, 0);
    if (real >= 0) ::close(real);

    // A name has to be a single component. An empty name, a dot name or one with a slash could
    // lead to the folder itself or out of it, so it is refused with EINVAL.
    for (const char* name : {"", ".", "..", "a/b", "../x"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(platform::CreateFileExclusive(root.fd, name), -EINVAL);
        EXPECT_EQ(platform::MakeChildDirectory(root.fd, name), EINVAL);
        EXPECT_LT(platform::OpenChildDirectory(root.fd, name), 0);
    }
}

TEST(OutputDir, RenameRemoveAndTempFiles) {
    TempDir dir;
    DirFd root(dir.path());
    std::string temp;
    const int fd = platform::CreateTempFileIn(root.fd, ".efs", &temp);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(temp.rfind(".efs", 0), 0u);
    // Four characters of prefix and six added ones make ten.
    EXPECT_EQ(temp.size(), 10u);
    EXPECT_EQ(platform::WriteAllBytes(fd, "abc", 3), 0);
    ::close(fd);
    ASSERT_TRUE(WriteFileBytes(dir.File("taken"), {9}));
    // A refused rename must leave both files as they were. The temporary file keeps its name, so
    // the rename to "free" below can still use it.
    EXPECT_EQ(platform::RenameNoReplace(root.fd, temp, "taken"), EEXIST);
    EXPECT_EQ(ReadFileBytes(dir.File("taken")), (std::vector<uint8_t>{9}));
    EXPECT_EQ(platform::RenameNoReplace(root.fd, temp, "free"), 0);
    EXPECT_EQ(ReadFileBytes(dir.File("free")), (std::vector<uint8_t>{'a', 'b', 'c'}));

    ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0700), 0);
    EXPECT_EQ(platform::RemoveFileAt(root.fd, "sub"), EISDIR);
    EXPECT_TRUE(fs::is_directory(dir.File("sub")));
    EXPECT_EQ(platform::RemoveFileAt(root.fd, "free"), 0);
    EXPECT_FALSE(fs::exists(dir.File("free")));
}

TEST(OutputDir, SpaceLimitGivesEnospcAfterAShortWrite) {
    TempDir dir;
    DirFd root(dir.path());
    const int fd = platform::CreateFileExclusive(root.fd, "f");
    ASSERT_GE(fd, 0);
    platform::SetOutputSpaceLimitForTests(10);
    const char bytes[16] = "0123456789abcde";
    EXPECT_EQ(platform::WriteAllBytes(fd, bytes, 6), 0);
    // With a limit of 10 the first write takes 6 and leaves 4. This one puts down those 4 bytes
    // and then fails, so an error doesn't mean that nothing was written.
    EXPECT_EQ(platform::WriteAllBytes(fd, bytes, 6), ENOSPC);
    // A negative limit means none. Without this the limit would also hit the tests that run later.
    platform::SetOutputSpaceLimitForTests(-1);
    EXPECT_EQ(platform::WriteAllBytes(fd, bytes, 6), 0);
    ::close(fd);
    // 6 bytes, 4 from the short write and 6 after the limit was lifted make 16.
    EXPECT_EQ(ReadFileBytes(dir.File("f")).size(), 16u);
}

TEST(OutputDir, TimesAndHoles) {
    TempDir dir;
    DirFd root(dir.path());
    const int fd = platform::CreateFileExclusive(root.fd, "f");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::WriteAllBytes(fd, "x", 1), 0);
    EXPECT_EQ(platform::SkipForward(fd, 1 << 20), 0);
    // Skipping only moves the position. With no write after it the file would still be 1 byte
    // long, so the size has to be set explicitly, here to 1 + 1048576.
    EXPECT_EQ(platform::ExtendToPosition(fd), 0);
    const int64_t access = -1500000000;  // before 1970 as well
    const int64_t write = 1000000000123456789;
    // Times are nanoseconds since 1970, set after the last write because writing would change the
    // modification time again. The nanosecond part can't be negative, so seconds round down: -1.5
    // s becomes -2 s plus 500000000 ns, where plain division would give -1 and a negative rest.
    EXPECT_EQ(platform::SetTimes(fd, &access, &write), 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, (1 << 20) + 1);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(st.st_atim.tv_sec, -2);
    EXPECT_EQ(st.st_atim.tv_nsec, 500000000);
    ::close(fd);
}

// A fake sysfs: sda (partitions sda1, sda2), sdb, sdc, nvme0n1; dm-0 over
// sda2 and sdb; md0 over dm-0 and sdc; dm-1 and dm-2 naming each other.
class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override {
        root = m_dir.path();
        Dir("devices/pci/block/sda/sda1", true);
        Dir("devices/pci/block/sda/sda2", true);
        Dir("devices/pci/block/sdb", false);
        Dir("devices/pci/block/sdc", false);
        Dir("devices/pci/block/nvme0n1/nvme0n1p1", true);
        Dir("devices/virtual/block/dm-0/slaves", false);
        Dir("devices/virtual/block/md0/slaves", false);
        Dir("devices/virtual/block/dm-1/slaves", false);
        Dir("devices/virtual/block/dm-2/slaves", false);
        Dir("devices/virtual/block/loop0", false);
        Link("devices/virtual/block/dm-0/slaves/sda2", "../../../../pci/block/sda/sda2");
        Link("devices/virtual/block/dm-0/slaves/sdb", "../../../../pci/block/sdb");
        Link("devices/virtual/block/md0/slaves/dm-0", "../../dm-0");
        Link("devices/virtual/block/md0/slaves/sdc", "../../../../pci/block/sdc");
        Link("devices/virtual/block/dm-1/slaves/dm-2", "../../dm-2");
        Link("devices/virtual/block/dm-2/slaves/dm-1", "../../dm-1");
        fs::create_directories(root + "/dev/block");
        Link("dev/block/8:1", "../../devices/pci/block/sda/sda1");
        Link("dev/block/8:0", "../../devices/pci/block/sda");
        Link("dev/block/259:1", "../../devices/pci/block/nvme0n1/nvme0n1p1");
        Link("dev/block/253:0", "../../devices/virtual/block/dm-0");
        Link("dev/block/9:0", "../../devices/virtual/block/md0");
        Link("dev/block/253:1", "../../devices/virtual/block/dm-1");
        Link("dev/block/7:0", "../../devices/virtual/block/loop0");
    }
    // As in the real sysfs, a partition's folder holds a file named partition and a whole disk's
    // does not. That tells sda1 from sda and sends the search up to the parent folder.
    void Dir(const std::string& path, bool partition) {
        fs::create_directories(root + "/" + path);
        if (partition) std::ofstream(root + "/" + path + "/partition") << "1\n";
    }
    // The target is stored as given and is read relative to the folder the link lies in, not to
    // root. From dm-0/slaves four steps up reach devices, while from dev/block two steps reach
    // root.
    void Link(const std::string& at, const std::string& to) { fs::create_symlink(to, root + "/" + at); }
    // Sorted because the order of the disks is not part of what is tested.
    std::vector<std::string> Disks(unsigned major, unsigned minor) {
        auto disks = platform::DisksHoldingDevice(makedev(major, minor), root);
        std::sort(disks.begin(), disks.end());
        return disks;
    }
    TempDir m_dir;
    std::string root;
};

TEST_F(FakeSysfs, DevicesResolveToTheirWholeDisks) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Disks(8, 1), V{"sda"});
    EXPECT_EQ(Disks(8, 0), V{"sda"});
    EXPECT_EQ(Disks(259, 1), V{"nvme0n1"});
    EXPECT_EQ(Disks(253, 0), (V{"sda", "sdb"}));
    // md0 leads to dm-0 and sdc, and dm-0 to sda2 and sdb. The partition sda2 counts as its disk
    // sda, and the devices in between are not named.
    EXPECT_EQ(Disks(9, 0), (V{"sda", "sdb", "sdc"}));
    EXPECT_EQ(Disks(7, 0), V{"loop0"});
    EXPECT_TRUE(Disks(253, 1).empty());  // a loop of slaves ends, naming no disk
    EXPECT_TRUE(Disks(0, 45).empty());   // no block device (tmpfs)
}

TEST(OutputDir, ATemporaryFolderIsOnNoneOfTheFakeDisks) {
    TempDir dir;
    // The empty folder also serves as the sysfs root, so no device can be resolved in it and the
    // answer is a plain no. The -1 below is a different answer: the path can't be examined, so
    // nothing is known about its disk.
    EXPECT_EQ(platform::IsPathOnDisk(dir.path(), "sdz", dir.path()), 0);
    EXPECT_EQ(platform::IsPathOnDisk(dir.File("missing"), "sda"), -1);
}

}  // namespace
