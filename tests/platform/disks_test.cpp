#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/disks.h"
#include "support/testfiles.h"

namespace fs = std::filesystem;

namespace {
void Put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text << "\n";
}
}  // namespace

TEST(IsListedDiskName, WholeDisksOnly) {
    struct {
        const char* name;
        bool listed;
    } cases[] = {
        {"sda", true},        {"sdab", true},     {"sda1", false},     {"nvme0n1", true},   {"nvme0n1p2", false},
        {"nvme0c0n1", false}, {"vda", true},      {"xvdb", true},      {"hda", true},       {"mmcblk0", true},
        {"mmcblk0p1", false}, {"mmcblk0boot0", false}, {"mmcblk0rpmb", false}, {"loop0", true}, {"loop12", true},
        {"ram0", false},      {"zram0", false},   {"sr0", false},      {"fd0", false},      {"dm-0", false},
        {"md127", false},     {"loop", false},    {"nvme", false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::IsListedDiskName(c.name), c.listed) << c.name;
}

TEST(ListDisksFromSysfs, SortsFiltersAndDescribes) {
    TempDir dir;
    const fs::path root = dir.path();
    Put(root / "sdb" / "size", "1000");
    Put(root / "sdb" / "device" / "vendor", "ATA     ");
    Put(root / "sdb" / "device" / "model", "Samsung SSD");
    Put(root / "sdb" / "device" / "rev", "1B6Q");
    Put(root / "sdb" / "queue" / "logical_block_size", "4096");
    Put(root / "sda" / "size", "2000");
    Put(root / "loop10" / "size", "64");
    Put(root / "loop10" / "loop" / "backing_file", "/home/u/disk.img");
    Put(root / "loop2" / "size", "8");
    Put(root / "loop3" / "size", "0");  // unused loop device
    Put(root / "nvme0n1" / "size", "1");
    Put(root / "nvme0n1" / "device" / "serial", "S4EW");
    Put(root / "zram0" / "size", "100");
    Put(root / "dm-0" / "size", "100");
    Put(root / "mmcblk0" / "size", "100");
    Put(root / "mmcblk0" / "device" / "type", "SD");
    Put(root / "mmcblk0" / "device" / "name", "SC64G");

    const auto disks = platform::ListDisksFromSysfs(root.string());
    std::vector<std::string> names;
    for (const auto& d : disks) names.push_back(d.name);
    EXPECT_EQ(names, (std::vector<std::string>{"loop2", "loop10", "mmcblk0", "nvme0n1", "sda", "sdb"}));
    EXPECT_EQ(disks[1].product, "disk.img");
    EXPECT_EQ(disks[1].backingFile, "/home/u/disk.img");
    EXPECT_EQ(disks[1].busType, platform::kBusFileBacked);
    EXPECT_EQ(disks[2].busType, platform::kBusSd);
    EXPECT_EQ(disks[2].product, "SC64G");
    EXPECT_EQ(disks[3].busType, platform::kBusNvme);
    EXPECT_EQ(disks[3].serial, "S4EW");
    EXPECT_EQ(disks[5].vendor, "ATA");
    EXPECT_EQ(disks[5].product, "Samsung SSD");
    EXPECT_EQ(disks[5].revision, "1B6Q");
    EXPECT_EQ(disks[5].bytesPerSector, 4096u);
    EXPECT_EQ(disks[5].path, "/dev/sdb");
}

TEST(ListDisksFromSysfs, KeepsAtMostTwentyDisks) {
    TempDir dir;
    for (int i = 0; i < 25; ++i) Put(fs::path(dir.path()) / ("loop" + std::to_string(i)) / "size", "8");
    const auto disks = platform::ListDisksFromSysfs(dir.path());
    ASSERT_EQ(disks.size(), 20u);
    EXPECT_EQ(disks.front().name, "loop0");
    EXPECT_EQ(disks.back().name, "loop19");
}

TEST(ReadAt, ReadsShortOnlyAtTheEnd) {
    TempDir dir;
    std::vector<uint8_t> bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    platform::DiskInfo d;
    d.path = dir.File("img");
    WriteFileBytes(d.path, bytes);
    const auto h = platform::AcquireDiskHandle(d);
    ASSERT_TRUE(h.valid());
    uint64_t size = 0;
    ASSERT_TRUE(platform::QueryDeviceBytes(h.fd, &size));
    EXPECT_EQ(size, 1000u);
    uint32_t sector = 0;
    EXPECT_FALSE(platform::QuerySectorSize(h.fd, &sector));  // a file has none
    std::vector<uint8_t> out(100);
    int err = 0;
    EXPECT_EQ(platform::ReadAt(h, out.data(), 100, 950, &err), 50);
    EXPECT_EQ(out[0], static_cast<uint8_t>(950));
    EXPECT_EQ(platform::ReadAt(h, out.data(), 100, 5000, &err), 0);
    EXPECT_EQ(platform::ReadAt(h, out.data(), 100, ~0ull, &err), -1);
    platform::DiskHandle none;
    EXPECT_EQ(platform::ReadAt(none, out.data(), 1, 0, &err), -1);
}

TEST(AcquireDiskHandle, OpensReadOnly) {
    TempDir dir;
    platform::DiskInfo d;
    d.path = dir.File("img");
    WriteFileBytes(d.path, std::vector<uint8_t>(512));
    const auto h = platform::AcquireDiskHandle(d);
    ASSERT_TRUE(h.valid());
    EXPECT_EQ(write(h.fd, "x", 1), -1);  // the descriptor cannot write
    platform::DiskInfo missing;
    missing.path = dir.File("nope");
    const auto m = platform::AcquireDiskHandle(missing);
    EXPECT_FALSE(m.valid());
    EXPECT_EQ(m.error, ENOENT);
}

TEST(AcquireDiskHandle, OpensAfreshWhenAnotherFileTakesThePath) {
    TempDir dir;
    platform::DiskInfo d;
    d.path = dir.File("img");
    WriteFileBytes(d.path, std::vector<uint8_t>(512, 1));
    const auto first = platform::AcquireDiskHandle(d);
    ASSERT_TRUE(first.valid());
    EXPECT_EQ(platform::AcquireDiskHandle(d).fd, first.fd);
    // The disk is unplugged and another one appears under the same name.
    ASSERT_EQ(unlink(d.path.c_str()), 0);
    WriteFileBytes(d.path, std::vector<uint8_t>(1024, 2));
    const auto second = platform::AcquireDiskHandle(d);
    ASSERT_TRUE(second.valid());
    EXPECT_NE(second.fd, first.fd);
    uint64_t bytes = 0;
    ASSERT_TRUE(platform::QueryDeviceBytes(second.fd, &bytes));
    EXPECT_EQ(bytes, 1024u);
}

// A descriptor lives as long as a handle holds it, and no longer: a disk let
// go by everyone is closed, so that a loop device detached meanwhile can go.
TEST(AcquireDiskHandle, TheDescriptorClosesWithTheLastHandle) {
    TempDir dir;
    platform::DiskInfo d;
    d.path = dir.File("img");
    WriteFileBytes(d.path, std::vector<uint8_t>(512, 1));
    auto first = platform::AcquireDiskHandle(d);
    ASSERT_TRUE(first.valid());
    const int fd = first.fd;
    auto second = platform::AcquireDiskHandle(d);
    EXPECT_EQ(second.fd, fd);
    first = platform::DiskHandle{};
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);  // the second still reads through it
    std::vector<uint8_t> out(4);
    int err = 0;
    EXPECT_EQ(platform::ReadAt(second, out.data(), 4, 0, &err), 4);
    second = platform::DiskHandle{};
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(platform::AcquireDiskHandle(d).valid());
}

// What a handle reads: the same file gives the same identity; the file
// written in place a new sequence (its modification time); another file
// renamed over the path, or the same file grown, another one.
TEST(AcquireDiskHandle, TellsWhichDiskItReads) {
    TempDir dir;
    platform::DiskInfo d;
    d.path = dir.File("img");
    WriteFileBytes(d.path, std::vector<uint8_t>(1024, 1));
    const platform::DiskIdentity first = platform::AcquireDiskHandle(d).identity;
    EXPECT_NE(first.inode, 0u);
    EXPECT_EQ(first.bytes, 1024u);
    EXPECT_EQ(platform::AcquireDiskHandle(d).identity, first);
    fs::last_write_time(d.path, fs::last_write_time(d.path) + std::chrono::seconds(1));
    const platform::DiskIdentity touched = platform::AcquireDiskHandle(d).identity;
    EXPECT_EQ(touched.inode, first.inode);
    EXPECT_EQ(touched.bytes, first.bytes);
    EXPECT_NE(touched.sequence, first.sequence);
    WriteFileBytes(dir.File("other"), std::vector<uint8_t>(1024, 1));
    fs::rename(dir.File("other"), d.path);
    const platform::DiskIdentity replaced = platform::AcquireDiskHandle(d).identity;
    EXPECT_NE(replaced, first);
    EXPECT_EQ(replaced.bytes, 1024u);
    fs::resize_file(d.path, 2048);
    const platform::DiskIdentity grown = platform::AcquireDiskHandle(d).identity;
    EXPECT_NE(grown, replaced);
    EXPECT_EQ(grown.inode, replaced.inode);
}

// The program test's seam: only the loop disks attached to the images named
// are listed, never a real disk nor another loop device.
TEST(ListDisksFromSysfs, OnlyTheLoopDisksOfTheImagesNamed) {
    TempDir dir;
    const fs::path root = dir.path();
    Put(root / "sda" / "size", "2000");
    Put(root / "loop0" / "size", "64");
    Put(root / "loop0" / "loop" / "backing_file", "/images/a.img");
    Put(root / "loop1" / "size", "64");
    Put(root / "loop1" / "loop" / "backing_file", "/images/b.img");
    Put(root / "loop2" / "size", "0");  // detached
    Put(root / "loop2" / "loop" / "backing_file", "/images/a.img");
    Put(root / "loop7" / "size", "64");
    Put(root / "loop7" / "loop" / "backing_file", "/images/a.img");
    struct {
        std::vector<std::string> images;
        std::vector<std::string> listed;
    } cases[] = {
        {{"/images/a.img"}, {"loop0", "loop7"}},
        {{"/images/./b.img", "/images/a.img"}, {"loop0", "loop1", "loop7"}},
        {{"/images/c.img"}, {}},
        {{""}, {}},
        {{}, {"loop0", "loop1", "loop7", "sda"}},
    };
    for (const auto& k : cases) {
        platform::SetListedLoopImages(k.images);
        std::vector<std::string> names;
        for (const auto& disk : platform::ListDisksFromSysfs(root.string())) names.push_back(disk.name);
        EXPECT_EQ(names, k.listed) << k.images.size();
    }
    platform::SetListedLoopImages({});
}

TEST(InjectDisksFromEnvironment, LoopImagesKeepTheRealDisksOut) {
    ASSERT_EQ(unsetenv(platform::kTestDiskImagesVariable), 0);
    ASSERT_EQ(setenv(platform::kTestLoopImagesVariable, "/nonexistent/disk.img", 1), 0);
    EXPECT_TRUE(platform::InjectDisksFromEnvironment());
    EXPECT_TRUE(platform::ListDisks().empty());
    unsetenv(platform::kTestLoopImagesVariable);
    platform::SetListedLoopImages({});
}

// The test-only image list of the start-up test: files only, in order, each
// a file-backed disk named after its file.
TEST(DisksFromImageList, KeepsRegularFilesInOrder) {
    TempDir dir;
    Put(dir.File("a.img"), "x");
    Put(dir.File("b.img"), "y");
    fs::create_directories(dir.File("folder"));
    const std::string list = dir.File("b.img") + "::" + dir.File("missing.img") + ":" + dir.File("folder") + ":" +
                             dir.File("a.img") + ":";
    const auto disks = platform::DisksFromImageList(list);
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0].path, dir.File("b.img"));
    EXPECT_EQ(disks[0].name, "b.img");
    EXPECT_EQ(disks[0].product, "b.img");
    EXPECT_EQ(disks[0].busType, platform::kBusFileBacked);
    EXPECT_EQ(disks[0].bytesPerSector, 512u);
    EXPECT_EQ(disks[1].path, dir.File("a.img"));
    EXPECT_TRUE(platform::DisksFromImageList("").empty());
}

// Once the setting is there, the real disks are never listed, even when none
// of its entries is usable; without it nothing is injected.
TEST(InjectDisksFromEnvironment, ReplacesTheRealDisks) {
    ASSERT_EQ(unsetenv(platform::kTestDiskImagesVariable), 0);
    EXPECT_FALSE(platform::InjectDisksFromEnvironment());
    ASSERT_EQ(setenv(platform::kTestDiskImagesVariable, "/nonexistent/disk.img", 1), 0);
    EXPECT_TRUE(platform::InjectDisksFromEnvironment());
    EXPECT_TRUE(platform::ListDisks().empty());
    unsetenv(platform::kTestDiskImagesVariable);
    platform::ClearInjectedDisks();
}
