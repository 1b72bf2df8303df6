// Disks plugged in and out while the program runs: every listing finds each
// disk once, where it is now; the device of a disk that is still there is
// kept (whatever its number), one that went or was replaced at its path lets
// go of its descriptor and reads as unreadable sectors, never as another
// disk's bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "device/basicdevice.h"
#include "device/database.h"
#include "device/device.h"
#include "device/deviceenumerator.h"
#include "device/dynamicdevice.h"
#include "device/spannedvolumedevice.h"
#include "platform/disks.h"
#include "support/injecteddiskset.h"
#include "support/memorydevice.h"
#include "support/readalignmentwatch.h"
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

// Inverts bytes of the image in place: the node stays.
bool FlipBytesInPlace(const std::string& path, std::initializer_list<uint64_t> offsets) {
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    for (const uint64_t at : offsets) {
        if (at >= bytes.size()) return false;
        bytes[at] = static_cast<uint8_t>(~bytes[at]);
    }
    return WriteFileBytes(path, bytes);
}

// Another medium in place of an image's, as a card put in a reader is: the
// same node, the bytes written afresh and a new modification time (an image
// file's disk sequence), later than any before.
bool PutMedium(const std::string& path, const std::vector<uint8_t>& bytes) {
    static int seconds = 0;
    if (!WriteFileBytes(path, bytes)) return false;
    std::error_code ec;
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(3600 + ++seconds), ec);
    return !ec;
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

// The two disks of InjectTwoDisks, listed: their devices, null where missing.
std::pair<CDevice*, CDevice*> ListTwoDisks(InjectedDiskSet& disks, CDeviceEnumerator& e) {
    if (!InjectTwoDisks(disks)) return {nullptr, nullptr};
    Enumerate(e);
    return {ListedAt(disks.Path("a")), ListedAt(disks.Path("b"))};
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
    CDeviceEnumerator e;
    const auto [a, b] = ListTwoDisks(disks, e);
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

// A card swapped in a reader keeps the node, and a descriptor held on it
// reads the new card. The check made before a recovery's reads, and a
// listing, tell the card first read by its disk sequence, its size and the
// sectors the listing read; a card that is not it reads as unreadable
// sectors through the old device, and is listed with a device of its own.
TEST_F(ReplugDisksTest, AnotherMediumBehindTheSameNodeIsAnotherDisk) {
    struct Case {
        const char* what;
        std::function<bool(const std::string& path)> change;  // in place: the node stays
        bool same;
    };
    const Case cases[] = {
        {"nothing changed", [](const std::string&) { return true; }, true},
        {"the same bytes written again", [](const std::string& path) { return WriteStampedImage(path, 0xA); }, true},
        {"its volume mounted and unmounted: the FAT and exFAT state flags rewritten",
         [](const std::string& path) { return FlipBytesInPlace(path, {37, 65, 106, 107}); }, true},
        {"one other byte of its table rewritten",
         [](const std::string& path) { return FlipBytesInPlace(path, {300}); }, false},
        {"another card of the same size", [](const std::string& path) { return WriteStampedImage(path, 0xB); },
         false},
        {"another card of another size",
         [](const std::string& path) { return WriteStampedImage(path, 0xB, kSectors + 8); }, false},
        {"the same card cut short",
         [](const std::string& path) {
             std::error_code ec;
             std::filesystem::resize_file(path, (kSectors - 8) * 512, ec);
             return !ec;
         },
         false},
    };
    for (const Case& k : cases) {
        for (const bool listedFirst : {false, true}) {
            SCOPED_TRACE(std::string(k.what) + (listedFirst ? ", listed again" : ", checked"));
            InjectedDiskSet disks;
            const std::string path = disks.Path("a");
            ASSERT_TRUE(WriteStampedImage(path, 0xA));
            disks.Add("a", "Card", platform::kBusUsb);
            disks.Inject();
            CDeviceEnumerator e;
            Enumerate(e);
            CDevice* a = ListedAt(path);
            ASSERT_NE(a, nullptr);
            const struct stat node = NodeOf(path);
            ASSERT_TRUE(k.change(path));
            ASSERT_EQ(NodeOf(path).st_ino, node.st_ino);

            if (listedFirst) Enumerate(e);
            else EXPECT_EQ(ConfirmDisksUnder(a), k.same);
            EXPECT_EQ(a->IsOpen(), k.same);
            const uint64_t before = a->GetUnreadableSectors();
            std::vector<uint8_t> sector(512, 0xEE);
            EXPECT_EQ(a->Read(sector.data(), 9, 1, 512), k.same);
            EXPECT_EQ(TagOf(sector), k.same ? 0xAu : 0u);
            EXPECT_EQ(a->GetUnreadableSectors() - before, k.same ? 0u : 1u);
            // Once it is not the disk, it never is again, and the card in its
            // place is listed through a device of its own.
            Enumerate(e);
            CDevice* now = ListedAt(path);
            ASSERT_NE(now, nullptr);
            EXPECT_EQ(now == a, k.same);
            EXPECT_EQ(a->IsOpen(), k.same);
            ASSERT_TRUE(now->Read(sector.data(), 9, 1, 512));
            EXPECT_NE(TagOf(sector), 0u);
            e.ClearLists();
        }
    }
}

// Windows and dynamic volumes are checked through the disks under them; a
// device with no disk under it has nothing to check.
TEST_F(ReplugDisksTest, WindowsAndDynamicVolumesAreCheckedThroughTheirDisks) {
    InjectedDiskSet disks;
    CDeviceEnumerator e;
    const auto [a, b] = ListTwoDisks(disks, e);
    ASSERT_TRUE(a && b);
    CBasicDevice window(a, 8, 16);
    CBasicDevice inner(&window, 2, 4);
    ExtentList extents;
    for (CDevice* member : {a, b}) {
        auto* extent = new tagVoulumePart();
        extent->disk = member;
        extent->volumeOffset = member == a ? 0 : 16;
        extent->sectorCount = 16;
        extents.push_back(extent);
    }
    DynamicVolumeDescriptor descriptor;
    descriptor.sectorCount = 32;
    std::unique_ptr<CSpannedVolumeDevice> spanned(CSpannedVolumeDevice::Create(DVK_SPANNED, &descriptor, &extents));
    FreeExtentList(&extents);
    ASSERT_TRUE(spanned);
    EXPECT_TRUE(ConfirmDisksUnder(&inner));
    EXPECT_TRUE(ConfirmDisksUnder(spanned.get()));

    ASSERT_TRUE(WriteStampedImage(disks.Path("b"), 0xC));  // another card in b's reader
    EXPECT_TRUE(ConfirmDisksUnder(&inner));
    EXPECT_FALSE(ConfirmDisksUnder(spanned.get()));
    EXPECT_TRUE(a->IsOpen());
    EXPECT_FALSE(b->IsOpen());
    ASSERT_TRUE(WriteStampedImage(disks.Path("a"), 0xC));
    EXPECT_FALSE(ConfirmDisksUnder(&inner));
    EXPECT_FALSE(a->IsOpen());

    CMemoryDevice memory(8, 512);
    EXPECT_TRUE(ConfirmDisksUnder(&memory));
    EXPECT_TRUE(ConfirmDisksUnder(nullptr));
    e.ClearLists();
}

// The scanned card put back in its reader after another one: a device let
// go looks at its path again before the next recovery, preview or thumbnail
// reads, and reads from the disk again when it is the disk first read (a new
// disk sequence, its size and every kept sector as they were, one of them
// not blank). Reads of a disk that is not there are counted as such.
TEST_F(ReplugDisksTest, TheScannedDiskPutBackIsReadAgain) {
    struct Case {
        const char* what;
        std::function<bool(InjectedDiskSet&, CDeviceEnumerator&, const std::vector<uint8_t>& first)> putBack;
        bool takenBack;
    };
    const Case cases[] = {
        {"the card first read",
         [](InjectedDiskSet& d, CDeviceEnumerator&, const auto& first) { return PutMedium(d.Path("a"), first); },
         true},
        {"the card first read, after the other card was listed",
         [](InjectedDiskSet& d, CDeviceEnumerator& e, const auto& first) {
             Enumerate(e);  // the other card gets a device of its own
             return ListedAt(d.Path("a")) != nullptr && PutMedium(d.Path("a"), first);
         },
         true},
        {"the card first read, unplugged",
         [](InjectedDiskSet& d, CDeviceEnumerator&, const auto& first) {
             d.Unplug("a");
             d.Inject();
             return PutMedium(d.Path("a"), first);
         },
         false},
        {"the card first read, its table unreadable now",
         [](InjectedDiskSet& d, CDeviceEnumerator&, const auto& first) {
             d.SetFailingBytes("a", {{0, 512}});
             d.Inject();
             return PutMedium(d.Path("a"), first);
         },
         false},
        {"a third card",
         [](InjectedDiskSet& d, CDeviceEnumerator&, const auto&) { return WriteStampedImage(d.Path("a"), 0xC); },
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        InjectedDiskSet disks;
        ASSERT_TRUE(WriteStampedImage(disks.Path("a"), 0xA));
        disks.Add("a", "Card", platform::kBusUsb);
        disks.Inject();
        CDeviceEnumerator e;
        Enumerate(e);
        CDevice* a = ListedAt(disks.Path("a"));
        ASSERT_NE(a, nullptr);
        const std::vector<uint8_t> first = ReadFileBytes(disks.Path("a"));

        // Another card in the reader: let go, its reads counted as a disk not there.
        std::vector<uint8_t> other = first;
        for (size_t at = 8; at < other.size(); at += 512) other[at] = 0xB;
        ASSERT_TRUE(PutMedium(disks.Path("a"), other));
        EXPECT_FALSE(ConfirmDisksUnder(a));
        EXPECT_FALSE(a->IsOpen());
        std::vector<uint8_t> sector(512, 0xEE);
        const uint64_t absent = GetThreadAbsentSectors();
        EXPECT_FALSE(a->Read(sector.data(), 9, 1, 512));
        EXPECT_EQ(GetThreadAbsentSectors() - absent, 1u);

        ASSERT_TRUE(k.putBack(disks, e, first));
        EXPECT_EQ(ConfirmDisksUnder(a), k.takenBack);
        EXPECT_EQ(a->IsOpen(), k.takenBack);
        EXPECT_EQ(a->Read(sector.data(), 9, 1, 512), k.takenBack);
        EXPECT_EQ(TagOf(sector), k.takenBack ? 0xAu : 0u);
        // Taken back, the listing keeps it as the disk's one device.
        Enumerate(e);
        if (k.takenBack) {
            EXPECT_EQ(ListedAt(disks.Path("a")), a);
        }
        e.ClearLists();
    }
}

// A disk first read whose kept sectors hold nothing (a blank card) cannot be
// told from another blank card of its size: under a new sequence it is not
// taken back, while it is kept as long as its sequence stays.
TEST_F(ReplugDisksTest, ABlankDiskIsNotTakenBackUnderANewSequence) {
    InjectedDiskSet disks;
    const std::vector<uint8_t> blank(kSectors * 512, 0);
    ASSERT_TRUE(WriteFileBytes(disks.Path("a"), blank));
    disks.Add("a", "Card", platform::kBusUsb);
    disks.Inject();
    CDeviceEnumerator e;
    Enumerate(e);
    CDevice* a = ListedAt(disks.Path("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(ConfirmDisksUnder(a));
    ASSERT_TRUE(PutMedium(disks.Path("a"), blank));
    EXPECT_FALSE(ConfirmDisksUnder(a));
    EXPECT_FALSE(ConfirmDisksUnder(a));  // let go: looked at again, still not taken
    EXPECT_FALSE(a->IsOpen());
    e.ClearLists();
}

// Between the files of a recovery one query tells that the medium changed:
// the count of changes grows, whether the disk first read is back (kept) or
// not (let go), and whichever thread saw it first.
TEST_F(ReplugDisksTest, ACheckBetweenFilesSeesEveryChangeOfMedium) {
    InjectedDiskSet disks;
    CDeviceEnumerator e;
    const auto [a, b] = ListTwoDisks(disks, e);
    ASSERT_TRUE(a && b);
    CBasicDevice window(a, 8, 16);
    const std::vector<uint8_t> first = ReadFileBytes(disks.Path("a"));
    const uint64_t start = MediumChangesUnder(&window);
    EXPECT_EQ(RecheckDisksUnder(&window), start);  // nothing changed

    ASSERT_TRUE(PutMedium(disks.Path("a"), first));  // out and in again
    EXPECT_GT(RecheckDisksUnder(&window), start);
    EXPECT_TRUE(a->IsOpen());
    const uint64_t back = MediumChangesUnder(&window);

    std::vector<uint8_t> other = first;
    other[8] = 0xC;
    ASSERT_TRUE(PutMedium(disks.Path("a"), other));
    std::thread([&] { EXPECT_FALSE(ConfirmDisksUnder(&window)); }).join();  // another thread sees it first
    EXPECT_GT(RecheckDisksUnder(&window), back);
    EXPECT_FALSE(a->IsOpen());
    // Let go: nothing more to check until the disk is looked at again.
    const uint64_t away = MediumChangesUnder(&window);
    EXPECT_EQ(RecheckDisksUnder(&window), away);
    EXPECT_EQ(MediumChangesUnder(b), 0u);
    e.ClearLists();
}

// What a result was built from is kept as digests (a FAT, folders): a disk
// put back under a new sequence is taken back only when they read as they
// were, less the bytes a file system rewrites while it is only mounted and
// read; its table as it was is not enough. A disk whose one kept sector is
// blank is taken back by them. The
// digests are kept through the window the scan read, at its place on the
// disk.
TEST_F(ReplugDisksTest, ADiskPutBackIsTakenBackWhenWhatItsResultReadIsAsItWas) {
    // Through a window at sector 16: its sectors 4-7 (disk 20-23) with byte 5
    // of each 32 left out, and its sector 14 (disk 30) as a boot sector.
    constexpr uint64_t kWindow = 16;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        bool takenBack;
        bool blankTable = false;  // no table: the one sector the listing keeps is blank
    };
    const Case cases[] = {
        {"the same bytes", [](std::vector<uint8_t>&) {}, true},
        {"the same bytes, the kept sector blank", [](std::vector<uint8_t>&) {}, true, true},
        {"a byte of the kept sectors, the kept sector blank",
         [](std::vector<uint8_t>& b) { b[21 * 512 + 100] ^= 0xFF; }, false, true},
        {"a byte of the kept sectors", [](std::vector<uint8_t>& b) { b[21 * 512 + 100] ^= 0xFF; }, false},
        {"the last byte of the kept sectors", [](std::vector<uint8_t>& b) { b[24 * 512 - 1] ^= 0xFF; }, false},
        {"a left-out byte of them", [](std::vector<uint8_t>& b) { b[22 * 512 + 64 + 5] ^= 0xFF; }, true},
        {"the mounted-state bytes of the boot sector",
         [](std::vector<uint8_t>& b) {
             b[30 * 512 + 37] ^= 1;
             b[30 * 512 + 65] ^= 1;
             b[30 * 512 + 106] ^= 2;
         },
         true},
        {"another byte of the boot sector", [](std::vector<uint8_t>& b) { b[30 * 512 + 66] ^= 0xFF; }, false},
        {"a byte nothing kept", [](std::vector<uint8_t>& b) { b[40 * 512 + 100] ^= 0xFF; }, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        InjectedDiskSet disks;
        ASSERT_TRUE(WriteStampedImage(disks.Path("a"), 0xA));
        std::vector<uint8_t> first = ReadFileBytes(disks.Path("a"));
        if (k.blankTable) std::fill_n(first.begin(), 512, uint8_t{0});
        ASSERT_TRUE(WriteFileBytes(disks.Path("a"), first));
        disks.Add("a", "Card", platform::kBusUsb);
        disks.Inject();
        CDeviceEnumerator e;
        Enumerate(e);
        CDevice* a = ListedAt(disks.Path("a"));
        ASSERT_NE(a, nullptr);
        CBasicDevice window(a, kWindow, 32);
        EXPECT_TRUE(KeepDigestWitnessUnder(&window, 512, {{4, 4}}, {{32, 5, 1}}));
        EXPECT_TRUE(KeepDigestWitnessUnder(&window, 512, {{14, 1}},
                                           {std::begin(kMountedStateBytes), std::end(kMountedStateBytes)}));

        std::vector<uint8_t> back = first;
        k.change(back);
        ASSERT_TRUE(PutMedium(disks.Path("a"), back));
        EXPECT_EQ(ConfirmDisksUnder(&window), k.takenBack);
        std::vector<uint8_t> sector(512, 0xEE);
        EXPECT_EQ(window.Read(sector.data(), 9, 1, 512), k.takenBack);
        EXPECT_EQ(TagOf(sector), k.takenBack ? 0xAu : 0u);
        // Refused once, the same medium stays refused; the disk first read,
        // put back, is taken back.
        if (!k.takenBack) {
            EXPECT_FALSE(ConfirmDisksUnder(&window));
            ASSERT_TRUE(PutMedium(disks.Path("a"), first));
            EXPECT_TRUE(ConfirmDisksUnder(&window));
        }
        e.ClearLists();
    }
}

// A card put back with sectors gone bad while it was out (a failing card):
// a sector that cannot be read is unknown, never a difference. The card is
// taken back when nothing that reads differs and enough reads to tell: half
// at least (rounded down) of the kept sectors and of each digest's 4 KiB
// pieces, with a byte that is not zero among them. A piece that reads
// otherwise refuses it, whatever else is bad; so does a card of which too
// little reads. A piece that could not be read when it was kept is never
// compared.
TEST_F(ReplugDisksTest, ACardPutBackWithSectorsGoneBadIsToldByWhatReads) {
    // The listing keeps sector 0. The digests: sectors 8-39 (four pieces, as
    // a table), sectors 48, 50, 52 and 54 (a piece each, as files' first
    // sectors) and sector 60 (one piece, as a boot sector).
    constexpr uint64_t kCard = 128;
    using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;
    const auto bad = [](uint64_t first, uint64_t count = 1) { return std::pair{first * 512, (first + count) * 512}; };
    struct Case {
        const char* what;
        Ranges failing;                // when put back
        std::vector<uint64_t> changed;  // sectors written to meanwhile
        bool takenBack;
        Ranges failingWhenKept = {};
    };
    const Case cases[] = {
        {"nothing gone bad", {}, {}, true},
        {"a sector of the table", {bad(9)}, {}, true},
        {"two of the table's four pieces", {bad(8, 16)}, {}, true},
        {"three of them", {bad(8, 24)}, {}, false},
        {"one file's first sector", {bad(50)}, {}, true},
        {"three of the four files' first sectors", {bad(48), bad(50), bad(52)}, {}, false},
        {"the boot sector, a witness of one piece", {bad(60)}, {}, true},
        {"the kept sector 0", {bad(0)}, {}, true},
        {"a sector of the table changed beside a bad one", {bad(9)}, {17}, false},
        {"a file's first sector changed beside a bad one", {bad(50)}, {52}, false},
        {"the boot sector changed, a sector of the table bad", {bad(9)}, {60}, false},
        {"the kept sector 0 changed, the boot sector bad", {bad(60)}, {0}, false},
        {"every sector", {bad(0, kCard)}, {}, false},
        {"a sector of the table unreadable when kept, read now", {}, {}, true, {bad(9)}},
        {"a sector of the table unreadable when kept, another changed", {}, {30}, false, {bad(9)}},
        {"a sector of the table unreadable when kept, another bad now", {bad(30)}, {}, true, {bad(9)}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        InjectedDiskSet disks;
        const std::string path = disks.Path("a");
        ASSERT_TRUE(WriteStampedImage(path, 0xA, kCard));
        const std::vector<uint8_t> first = ReadFileBytes(path);
        disks.Add("a", "Card", platform::kBusUsb);
        disks.SetFailingBytes("a", k.failingWhenKept);
        disks.Inject();
        CDeviceEnumerator e;
        Enumerate(e);
        CDevice* a = ListedAt(path);
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(a->KeepDigestWitness({{8, 32}}, {}));
        EXPECT_TRUE(a->KeepDigestWitness({{48, 1}, {50, 1}, {52, 1}, {54, 1}}, {}));
        EXPECT_TRUE(
            a->KeepDigestWitness({{60, 1}}, {std::begin(kMountedStateBytes), std::end(kMountedStateBytes)}));

        // Out, and another card in: let go.
        std::vector<uint8_t> other = first;
        for (size_t at = 8; at < other.size(); at += 512) other[at] = 0xB;
        ASSERT_TRUE(PutMedium(path, other));
        EXPECT_FALSE(ConfirmDisksUnder(a));

        std::vector<uint8_t> back = first;
        for (const uint64_t s : k.changed) back[s * 512 + 100] ^= 0xFF;
        disks.SetFailingBytes("a", k.failing);
        disks.Inject();
        ASSERT_TRUE(PutMedium(path, back));
        EXPECT_EQ(ConfirmDisksUnder(a), k.takenBack);
        std::vector<uint8_t> sector(512, 0xEE);
        EXPECT_EQ(a->Read(sector.data(), 44, 1, 512), k.takenBack);
        EXPECT_EQ(TagOf(sector), k.takenBack ? 0xAu : 0u);
        if (k.takenBack) {
            // A bad sector of its own reads as zeros, counted.
            for (const auto& [from, to] : k.failing) {
                const uint64_t before = a->GetUnreadableSectors();
                EXPECT_FALSE(a->Read(sector.data(), from / 512, 1, 512));
                EXPECT_EQ(a->GetUnreadableSectors() - before, 1u);
            }
        } else {
            // Refused once, the same medium stays refused; taken out and put
            // in again whole and unchanged, it is taken back.
            EXPECT_FALSE(ConfirmDisksUnder(a));
            disks.SetFailingBytes("a", {});
            disks.Inject();
            ASSERT_TRUE(PutMedium(path, first));
            EXPECT_TRUE(ConfirmDisksUnder(a));
        }
        e.ClearLists();
    }
}

// A digest is kept only whole: not past the disk's end, not through a device
// that is no disk's window, not in sectors of another size.
TEST_F(ReplugDisksTest, ADigestWitnessIsKeptOnlyOfSectorsOfTheDisk) {
    InjectedDiskSet disks;
    ASSERT_TRUE(WriteStampedImage(disks.Path("a"), 0xA));
    disks.Add("a", "Card", platform::kBusUsb);
    disks.Inject();
    CDeviceEnumerator e;
    Enumerate(e);
    CDevice* a = ListedAt(disks.Path("a"));
    ASSERT_NE(a, nullptr);
    CBasicDevice window(a, 60, 4);
    EXPECT_TRUE(KeepDigestWitnessUnder(&window, 512, {{0, 4}}, {}));
    EXPECT_FALSE(KeepDigestWitnessUnder(&window, 512, {{2, 4}}, {}));  // past the disk's end
    EXPECT_FALSE(KeepDigestWitnessUnder(&window, 4096, {{0, 1}}, {}));
    EXPECT_FALSE(KeepDigestWitnessUnder(&window, 512, {}, {}));
    CMemoryDevice memory(std::vector<uint8_t>(4096, 1));
    EXPECT_FALSE(KeepDigestWitnessUnder(&memory, 512, {{0, 1}}, {}));
    EXPECT_FALSE(KeepDigestWitnessUnder(nullptr, 512, {{0, 1}}, {}));
    e.ClearLists();
}

// A digest witness of a FAT volume reads each table copy whole, once when it
// is kept and again when the disk comes back: large reads, into buffers on a
// 64-byte boundary like every other.
TEST_F(ReplugDisksTest, ADigestWitnessReadsIntoAlignedBuffers) {
    constexpr uint64_t kCopySectors = 523;  // 267,776 bytes a copy
    InjectedDiskSet disks;
    ASSERT_TRUE(WriteStampedImage(disks.Path("a"), 0xA, 2048));
    const std::vector<uint8_t> bytes = ReadFileBytes(disks.Path("a"));
    disks.Add("a", "Card", platform::kBusUsb);
    disks.Inject();
    CDeviceEnumerator e;
    Enumerate(e);
    CDevice* a = ListedAt(disks.Path("a"));
    ASSERT_NE(a, nullptr);
    CBasicDevice window(a, 32, 2000);
    CReadAlignmentWatch watch;
    EXPECT_TRUE(KeepDigestWitnessUnder(&window, 512, {{32, kCopySectors}}, {}));
    EXPECT_TRUE(KeepDigestWitnessUnder(&window, 512, {{32 + kCopySectors, kCopySectors}}, {}));
    ASSERT_TRUE(PutMedium(disks.Path("a"), bytes));
    EXPECT_TRUE(ConfirmDisksUnder(&window));
    EXPECT_GE(watch.LargeReads(), 4u);
    EXPECT_EQ(watch.MisalignedLargeReads(), 0u) << "of " << watch.LargeReads() << " reads of 64 KiB or more";
    e.ClearLists();
}
