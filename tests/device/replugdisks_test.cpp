// Disks plugged in and out while the program runs: every listing finds each
// disk once, where it is now; the device of a disk that is still there is
// kept (whatever its number), one that went or was replaced at its path lets
// go of its descriptor and reads as unreadable sectors, never as another
// disk's bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "device/database.h"
#include "device/device.h"
#include "device/deviceenumerator.h"
#include "platform/disks.h"
#include "support/injecteddiskset.h"
#include "support/testfiles.h"

namespace {

constexpr uint64_t kSectors = 64;

// Every sector holds its number and the image's tag, so a read tells which
// disk and which sector it came from.
bool WriteStampedImage(const std::string& path, uint32_t tag, uint64_t sectors = kSectors) {
    std::vector<uint8_t> bytes(sectors * 512);
    for (uint64_t s = 0; s < sectors; ++s) {
        std::memcpy(bytes.data() + s * 512, &s, 8);
        std::memcpy(bytes.data() + s * 512 + 8, &tag, 4);
    }
    return WriteFileBytes(path, bytes);
}

// The tag of the disk a sector was read from; 0 for zeros.
uint32_t TagOf(const std::vector<uint8_t>& sector) {
    uint32_t tag = 0;
    std::memcpy(&tag, sector.data() + 8, 4);
    return tag;
}

// Disks a (stamped 0xA, a "Stick") and b (0xB, a "Card"), injected; false
// when an image could not be written.
bool InjectTwoDisks(InjectedDiskSet& disks) {
    if (!WriteStampedImage(disks.Path("a"), 0xA) || !WriteStampedImage(disks.Path("b"), 0xB)) return false;
    disks.Add("a", "Stick");
    disks.Add("b", "Card");
    disks.Inject();
    return true;
}

// The node of a file, to count the descriptors on it once it was renamed
// over or unlinked.
struct stat NodeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st;
}

// Descriptors of this process open on the node.
int DescriptorsOn(const struct stat& want) {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino) ++n;
    }
    return n;
}

// The paths of the disks the last run listed, in order.
std::vector<std::string> Listed() {
    std::vector<std::string> paths;
    for (CDevice* d : CDataBase::GetInstance()->m_devices) paths.push_back(d->GetPath());
    return paths;
}

CDevice* ListedAt(const std::string& path) {
    for (CDevice* d : CDataBase::GetInstance()->m_devices)
        if (d->GetPath() == path) return d;
    return nullptr;
}

void Enumerate(CDeviceEnumerator& e) {
    e.ClearLists();
    e.EnumDevices();
}

class ReplugDisksTest : public ::testing::Test {
protected:
    void TearDown() override {
        CDataBase::GetInstance()->m_devices.clear();
        CDataBase::GetInstance()->m_partitions.clear();
    }
};

}  // namespace

TEST_F(ReplugDisksTest, EachListingFindsEveryDiskOnceWhereItIsNow) {
    InjectedDiskSet disks;
    ASSERT_TRUE(InjectTwoDisks(disks));
    CDeviceEnumerator e;
    Enumerate(e);
    ASSERT_EQ(Listed(), (std::vector<std::string>{disks.Path("a"), disks.Path("b")}));
    CDevice* a = ListedAt(disks.Path("a"));
    CDevice* b = ListedAt(disks.Path("b"));
    std::vector<uint8_t> sector(512);

    // a is unplugged: b alone, as disk 0 now, through the same device; a's
    // descriptor goes, and what still points at a reads unreadable sectors.
    disks.Unplug("a");
    disks.Inject();
    Enumerate(e);
    EXPECT_EQ(Listed(), (std::vector<std::string>{disks.Path("b")}));
    EXPECT_EQ(ListedAt(disks.Path("b")), b);
    EXPECT_EQ(b->GetDiskNumber(), 0);
    EXPECT_FALSE(a->IsOpen());
    EXPECT_EQ(DescriptorsOn(NodeOf(disks.Path("a"))), 0);
    const uint64_t totalBefore = GetTotalUnreadableSectors();
    const uint64_t aBefore = a->GetUnreadableSectors();
    std::fill(sector.begin(), sector.end(), 0xEE);
    EXPECT_FALSE(a->Read(sector.data(), 5, 1, 512));
    EXPECT_EQ(sector, std::vector<uint8_t>(512, 0));
    EXPECT_EQ(a->GetUnreadableSectors() - aBefore, 1u);
    EXPECT_EQ(GetTotalUnreadableSectors() - totalBefore, 1u);
    EXPECT_EQ(a->GetSectorCount(), kSectors);  // its size is still known
    StorageDescriptor descriptor;
    EXPECT_FALSE(a->GetDescriptor(&descriptor));  // so no saved scan matches it
    ASSERT_TRUE(b->Read(sector.data(), 5, 1, 512));
    EXPECT_EQ(TagOf(sector), 0xBu);

    // a is plugged in again at its path, the same image: the same disk, so
    // the same device, listed once and readable again.
    disks.Plug("a");
    disks.Inject();
    Enumerate(e);
    EXPECT_EQ(Listed(), (std::vector<std::string>{disks.Path("b"), disks.Path("a")}));
    EXPECT_EQ(ListedAt(disks.Path("a")), a);
    EXPECT_EQ(a->GetDiskNumber(), 1);
    ASSERT_TRUE(a->Read(sector.data(), 7, 1, 512));
    EXPECT_EQ(TagOf(sector), 0xAu);

    // a comes back at another path: a device of its own there, listed once;
    // the old one is let go.
    disks.Unplug("a");
    disks.Plug("a", "a-again");
    disks.Inject();
    Enumerate(e);
    EXPECT_EQ(Listed(), (std::vector<std::string>{disks.Path("b"), disks.Path("a-again")}));
    CDevice* moved = ListedAt(disks.Path("a-again"));
    EXPECT_NE(moved, a);
    EXPECT_FALSE(a->IsOpen());
    EXPECT_EQ(DescriptorsOn(NodeOf(disks.Path("a-again"))), 1);
    ASSERT_TRUE(moved->Read(sector.data(), 7, 1, 512));
    EXPECT_EQ(TagOf(sector), 0xAu);

    // Another disk at b's path, with b's very descriptor and size: a fresh
    // device that reads the new disk; b's device never reads it.
    const struct stat oldB = NodeOf(disks.Path("b"));
    ASSERT_TRUE(WriteStampedImage(disks.Path("other"), 0xC));
    ASSERT_TRUE(disks.Replace("b", disks.Path("other")));
    disks.Inject();
    Enumerate(e);
    EXPECT_EQ(Listed(), (std::vector<std::string>{disks.Path("b"), disks.Path("a-again")}));
    CDevice* other = ListedAt(disks.Path("b"));
    EXPECT_NE(other, b);
    EXPECT_EQ(ListedAt(disks.Path("a-again")), moved);
    ASSERT_TRUE(other->Read(sector.data(), 3, 1, 512));
    EXPECT_EQ(TagOf(sector), 0xCu);
    EXPECT_FALSE(b->IsOpen());
    EXPECT_FALSE(b->Read(sector.data(), 3, 1, 512));
    EXPECT_EQ(TagOf(sector), 0u);
    EXPECT_EQ(DescriptorsOn(oldB), 0);
    EXPECT_EQ(DescriptorsOn(NodeOf(disks.Path("b"))), 1);

    // Listed again with nothing changed: the same devices.
    Enumerate(e);
    EXPECT_EQ(ListedAt(disks.Path("b")), other);
    EXPECT_EQ(ListedAt(disks.Path("a-again")), moved);
    e.ClearLists();
}

// What makes a listed disk another one than its device read, and what does
// not: the device is kept only for the same disk.
TEST_F(ReplugDisksTest, ADeviceOpensAgainOnlyOntoTheDiskItRead) {
    TempDir dir;
    const std::string path = dir.File("disk");
    ASSERT_TRUE(WriteStampedImage(path, 0xA));
    platform::DiskInfo info;
    info.path = path;
    info.bytesPerSector = 512;
    info.busType = platform::kBusUsb;
    info.vendor = "Acme";
    info.product = "Stick";
    info.serial = "S1";

    struct Case {
        const char* what;
        std::function<void(platform::DiskInfo&)> change;
        bool same;
        bool sameNode;  // what Open alone can check: it has no listing to compare
    };
    const Case cases[] = {
        {"nothing changed", [](platform::DiskInfo&) {}, true, true},
        {"another number", [](platform::DiskInfo&) {}, true, true},
        {"another serial", [](platform::DiskInfo& d) { d.serial = "S2"; }, false, true},
        {"another model", [](platform::DiskInfo& d) { d.product = "Card"; }, false, true},
        {"another bus", [](platform::DiskInfo& d) { d.busType = platform::kBusSata; }, false, true},
        {"a loop device on another image", [](platform::DiskInfo& d) { d.backingFile = "/images/other.img"; }, false,
         true},
        {"another size", [&](platform::DiskInfo&) { std::filesystem::resize_file(path, (kSectors + 8) * 512); },
         false, false},
        {"another file at the path",
         [&](platform::DiskInfo&) {
             ASSERT_TRUE(WriteStampedImage(dir.File("new"), 0xA));
             std::filesystem::rename(dir.File("new"), path);
         },
         false, false},
        {"gone", [&](platform::DiskInfo&) { std::filesystem::remove(path); }, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(WriteStampedImage(dir.File("fresh"), 0xA));
        std::filesystem::rename(dir.File("fresh"), path);
        CDevice device(0, info);
        ASSERT_TRUE(device.IsOpen());
        platform::DiskInfo now = info;
        k.change(now);
        const int number = std::string(k.what) == "another number" ? 3 : 0;
        EXPECT_EQ(device.Reopen(number, now), k.same);
        EXPECT_EQ(device.IsOpen(), k.same);
        EXPECT_EQ(device.GetDiskNumber(), k.same ? number : 0);
        std::vector<uint8_t> sector(512, 0xEE);
        EXPECT_EQ(device.Read(sector.data(), 9, 1, 512), k.same);
        EXPECT_EQ(TagOf(sector), k.same ? 0xAu : 0u);
        // Open never takes another node either.
        EXPECT_EQ(device.Open(), k.sameNode);
    }
}

// A device that never opened (no rights yet) holds nothing: it takes the disk
// listed at its path, whichever it is.
TEST_F(ReplugDisksTest, ADeviceThatNeverOpenedTakesTheDiskListed) {
    TempDir dir;
    platform::DiskInfo info;
    info.path = dir.File("disk");
    info.bytesPerSector = 512;
    info.openError = EACCES;
    ASSERT_TRUE(WriteStampedImage(info.path, 0xA));
    CDevice device(2, info);
    EXPECT_FALSE(device.IsOpen());
    EXPECT_EQ(device.GetOpenError(), EACCES);
    info.openError = 0;
    info.serial = "new";
    EXPECT_TRUE(device.Reopen(1, info));
    EXPECT_TRUE(device.IsOpen());
    EXPECT_EQ(device.GetDiskNumber(), 1);
    EXPECT_EQ(device.GetSectorCount(), kSectors);
}

// Reads on other threads while listings let go of the disks and open them
// again, and a disk goes and comes back: a read gives the disk's own bytes
// or fails with zeros, never another disk's bytes, never a freed descriptor.
TEST_F(ReplugDisksTest, ReadsOnOtherThreadsWhileListingsComeAndGo) {
    InjectedDiskSet disks;
    ASSERT_TRUE(InjectTwoDisks(disks));
    CDeviceEnumerator e;
    Enumerate(e);
    CDevice* a = ListedAt(disks.Path("a"));
    CDevice* b = ListedAt(disks.Path("b"));
    ASSERT_TRUE(a && b);

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<uint64_t> good{0};
    std::vector<std::thread> readers;
    for (CDevice* d : {a, b}) {
        readers.emplace_back([&, d] {
            const uint32_t tag = d == a ? 0xA : 0xB;
            std::vector<uint8_t> run(8 * 512);
            for (uint64_t i = 0; !stop; ++i) {
                const uint64_t first = i % (kSectors - 8);
                if (d->Read(run.data(), first, 8, 512)) {
                    uint64_t at = 0;
                    std::memcpy(&at, run.data(), 8);
                    if (TagOf(run) != tag || at != first) ++wrong;
                    ++good;
                } else if (run != std::vector<uint8_t>(run.size(), 0)) {
                    ++wrong;
                }
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        if (round % 2) disks.Plug("a"); else disks.Unplug("a");
        disks.Inject();
        Enumerate(e);
    }
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(good, 0u);
    e.ClearLists();
}
