/*
 * Exercises the block-device layers from the smallest up: a window onto a parent device, a
 * one-block cache over an inner device, a ring buffer, disks opened from image files, and the
 * shared CDataBase object. Test data carries its own sector number in the first eight bytes of a
 * sector, so a value read back shows where it came from. Image-backed tests write a file, inject a
 * DiskInfo for it and then open CDevice by its index in the injected list. CDataBase and the
 * injected disks outlive a single test, so a test sets the values it relies on and clears whatever
 * would point at its own objects.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "deep_scan/bufferstoragedevice.h"
#include "device/basicdevice.h"
#include "device/database.h"
#include "device/device.h"
#include "device/storagedevicewithcache.h"
#include "platform/disks.h"
#include "support/memorydevice.h"
#include "support/testfiles.h"

namespace {

// Copies instead of casting, so the buffer needs no 8-byte alignment. The number comes out in host
// byte order, which is also how MakeImage writes it.
uint64_t SectorValue(const uint8_t* sector) {
    uint64_t v;
    std::memcpy(&v, sector, 8);
    return v;
}

// The window covers parent sectors 10 to 29, so its sector 20 is the first one beyond it and maps
// to parent sector 10 + 20 = 30. The read is bounded by the parent's end, not by the window's own
// count.
TEST(CBasicDevice, ReadsPastItsOwnEndInsideTheParent) {
    CMemoryDevice parent(100, 512);
    parent.FillWithSectorNumbers();
    CBasicDevice window(&parent, 10, 20);
    std::vector<uint8_t> buf(512);
    // A file system may keep its boot-sector copy just past the window.
    ASSERT_TRUE(window.Read(buf.data(), 20, 1, 512));
    EXPECT_EQ(SectorValue(buf.data()), 30u);
    EXPECT_EQ(window.GetFirstSector(), 10u);
    EXPECT_EQ(window.GetSectorCount(), 20u);
}

TEST(CBasicDevice, ZeroFillsWhatTheParentEndCuts) {
    CMemoryDevice parent(100, 512);
    parent.FillWithSectorNumbers();
    CBasicDevice window(&parent, 95, 5);
    // The 0xEE fill proves that the tail is really written with zeros: a buffer that started at
    // zero would pass even if Read left it alone.
    std::vector<uint8_t> buf(8 * 512, 0xEE);
    // Window sector 3 is parent sector 98. Of the eight sectors asked for only 98 and 99 exist, so
    // the other six have to be zero, and the read still succeeds because part of it was real.
    ASSERT_TRUE(window.Read(buf.data(), 3, 8, 512));
    EXPECT_EQ(SectorValue(buf.data()), 98u);
    EXPECT_EQ(SectorValue(buf.data() + 512), 99u);
    for (size_t i = 2 * 512; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0) << i;
    EXPECT_FALSE(window.Read(buf.data(), 5, 1, 512));  // parent sector 100: past the parent
    // A first sector that would wrap the parent position fails cleanly.
    EXPECT_FALSE(window.Read(buf.data(), ~0ull - 50, 1, 512));
}

TEST(CStorageDeviceWithCache, ServesTheBlockFromMemoryAfterOneLoad) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    CMemoryDevice inner(3000, 512);
    inner.FillWithSectorNumbers();
    CStorageDeviceWithCache cache;
    cache.SetInner(&inner);
    ASSERT_TRUE(cache.SetBlockSectors(1000));
    ASSERT_TRUE(cache.LoadBlock(1));
    // Taken after LoadBlock so that the reads of the load itself do not matter. From here on an
    // unchanged count means that the inner device was not touched.
    const uint64_t readsAfterLoad = inner.m_reads;
    std::vector<uint8_t> buf(1000 * 512);
    // Block 1 holds sectors 1000 to 1999: the first read takes exactly the block, the second
    // starts in its middle. The second overwrites the front of the buffer, hence 1500 there.
    ASSERT_TRUE(cache.Read(buf.data(), 1000, 1000, 512));
    ASSERT_TRUE(cache.Read(buf.data(), 1500, 3, 512));
    EXPECT_EQ(inner.m_reads, readsAfterLoad);
    EXPECT_EQ(SectorValue(buf.data()), 1500u);
}

TEST(CStorageDeviceWithCache, LoadsThePartialLastBlockAndRefusesIndexesPastIt) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    CMemoryDevice inner(2500, 512);
    inner.FillWithSectorNumbers();
    CStorageDeviceWithCache cache;
    cache.SetInner(&inner);
    cache.SetBlockSectors(1000);
    // 2500 sectors in blocks of 1000 leave block 2 with only sectors 2000 to 2499. The load has to
    // shorten itself to 500 sectors instead of failing at the end of the device.
    ASSERT_TRUE(cache.LoadBlock(2));
    EXPECT_EQ(cache.GetCachedBlock(), 2u);
    const uint64_t reads = inner.m_reads;
    std::vector<uint8_t> buf(500 * 512);
    ASSERT_TRUE(cache.Read(buf.data(), 2000, 500, 512));
    EXPECT_EQ(inner.m_reads, reads);
    EXPECT_EQ(SectorValue(buf.data() + 499 * 512), 2499u);
    // Block 3 would start at sector 3000, past the end. An index refused like this leaves the
    // loaded block in place, unlike a load that fails while reading, which drops it.
    EXPECT_FALSE(cache.LoadBlock(3));
    EXPECT_EQ(cache.GetCachedBlock(), 2u);
}

TEST(CStorageDeviceWithCache, AFailedLoadNeverServesTheEarlierBlock) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    CMemoryDevice inner(3000, 512);
    inner.FillWithSectorNumbers();
    CStorageDeviceWithCache cache;
    cache.SetInner(&inner);
    cache.SetBlockSectors(1000);
    ASSERT_TRUE(cache.LoadBlock(0));
    // Sector 1500 lies inside block 1, so the load fails on the data, after the index has been
    // accepted. The cache memory may be partly overwritten by then, so no block may count as
    // cached.
    inner.FailSector(1500);
    EXPECT_FALSE(cache.LoadBlock(1));
    EXPECT_EQ(cache.GetCachedBlock(), CStorageDeviceWithCache::kNoBlock);
    // Sectors of the failed block come from the disk, not from block 0's bytes.
    std::vector<uint8_t> buf(512);
    // Sector 1001 is the second sector of block 1. If block 0's bytes were served under the new
    // index, the value would be 1 and not 1001.
    ASSERT_TRUE(cache.Read(buf.data(), 1001, 1, 512));
    EXPECT_EQ(SectorValue(buf.data()), 1001u);
    EXPECT_FALSE(cache.Read(buf.data(), 1500, 1, 512));
}

// The setup has two separate conditions. An inner device alone is enough for Open, while LoadBlock
// also needs SetBlockSectors; without an inner device the sector count is 0 and nothing is
// dereferenced.
TEST(CStorageDeviceWithCache, NeedsAnInnerDeviceAndABlockSize) {
    CStorageDeviceWithCache cache;
    EXPECT_FALSE(cache.LoadBlock(0));
    EXPECT_FALSE(cache.Open());
    EXPECT_EQ(cache.GetSectorCount(), 0u);
    CMemoryDevice inner(10, 512);
    cache.SetInner(&inner);
    EXPECT_FALSE(cache.LoadBlock(0));  // no block size yet
    EXPECT_TRUE(cache.Open());
}

TEST(CStorageDeviceWithCache, ReadsInAnotherUnitBypassTheCache) {
    // The cache counts in the store's sector size, here 4096, while the read below asks in units
    // of 512. Taken for a cached sector index, 8 would fall inside block 0 and return the value 8;
    // the right answer is 1, since 8 * 512 = 4096 bytes is the start of sector 1.
    CDataBase::GetInstance()->m_bytesPerSector = 4096;
    CMemoryDevice inner(3000, 4096);
    inner.FillWithSectorNumbers();
    CStorageDeviceWithCache cache;
    cache.SetInner(&inner);
    cache.SetBlockSectors(1000);
    cache.LoadBlock(0);
    // 512-byte unit 8 is the first eighth of 4096-byte sector 1.
    std::vector<uint8_t> buf(512);
    ASSERT_TRUE(cache.Read(buf.data(), 8, 1, 512));
    EXPECT_EQ(SectorValue(buf.data()), 1u);
}

// Init multiplies its last two arguments to get the ring size in sectors: 1 * 1000 is refused, 30
// * 1000 is accepted and takes 30000 * 512 = 15360000 bytes.
TEST(CBufferStorageDevice, AllocatesTheRingOnceAndHoldsNothing) {
    CBufferStorageDevice ring;
    EXPECT_FALSE(ring.Init(0, 1, 1000));  // below 20000 sectors
    EXPECT_FALSE(ring.IsInitialised());
    ASSERT_TRUE(ring.Init(0, 30, 1000));
    EXPECT_EQ(ring.GetCapacityBytes(), 15360000u);
    const uint8_t* first = ring.GetRing();
    // A second Init without a Close keeps the same memory, so a pointer taken from GetRing before
    // it still names the ring. Only Close gives the memory up and sets the pointer to null.
    ASSERT_TRUE(ring.Init(5, 30, 1000));
    EXPECT_EQ(ring.GetRing(), first);
    EXPECT_EQ(ring.GetSectorCount(), 0u);
    std::vector<uint8_t> buf(512);
    // As a device the ring reports no sectors and refuses reads even while it is allocated; its
    // content is reached through GetRing.
    EXPECT_FALSE(ring.Read(buf.data(), 5, 1, 512));
    EXPECT_TRUE(ring.Close());
    EXPECT_EQ(ring.GetRing(), nullptr);
    EXPECT_FALSE(ring.Read(buf.data(), 0, 1, 512));
}

class CDeviceTest : public ::testing::Test {
protected:
    // The injected list is global, so it is cleared here even when an ASSERT ended the test early.
    // TearDown runs before the fixture's members are destroyed, so the list is gone before dir is.
    void TearDown() override { platform::ClearInjectedDisks(); }
    std::string MakeImage(const std::string& name, uint64_t bytes) {
        std::vector<uint8_t> data(bytes);
        // Stamps every 512 bytes whatever the disk's sector size, so on a 4096-byte disk sector n
        // starts with the value 8 * n. The i + 8 bound keeps the copy inside an image whose size
        // is no multiple of 512.
        for (uint64_t i = 0; i + 8 <= bytes; i += 512) {
            const uint64_t v = i / 512;
            std::memcpy(data.data() + i, &v, 8);
        }
        const std::string path = dir.File(name);
        WriteFileBytes(path, data);
        return path;
    }
    TempDir dir;
};

TEST_F(CDeviceTest, OpensInjectedImagesWithTheirShape) {
    platform::DiskInfo a;
    a.path = MakeImage("usb.img", 64 * 512);
    a.bytesPerSector = 512;
    a.busType = platform::kBusUsb;
    a.vendor = "Kingston";
    a.product = "DataTraveler";
    a.revision = "1.00";
    a.serial = "ABC123";
    platform::DiskInfo b;
    b.path = MakeImage("big.img", 16 * 4096 + 100);  // a trailing part sector is not counted
    b.bytesPerSector = 4096;
    b.busType = platform::kBusNvme;
    // The position in this list is the disk number: the USB image becomes disk 0 and the NVMe one
    // disk 1.
    platform::SetInjectedDisks({a, b});

    CDevice usb(0);
    ASSERT_TRUE(usb.IsOpen());
    EXPECT_EQ(usb.GetDiskNumber(), 0);
    EXPECT_EQ(usb.GetSectorCount(), 64u);
    EXPECT_EQ(usb.m_bytesPerSector, 512u);
    StorageDescriptor d;
    ASSERT_TRUE(usb.GetDescriptor(&d));
    EXPECT_EQ(d.busType, 7);
    EXPECT_STREQ(d.vendor, "Kingston");
    EXPECT_STREQ(d.product, "DataTraveler");
    EXPECT_STREQ(d.revision, "1.00");
    EXPECT_STREQ(d.serial, "ABC123");
    EXPECT_STREQ(d.busName, "USB Device");

    CDevice nvme(1);
    ASSERT_TRUE(nvme.IsOpen());
    EXPECT_EQ(nvme.GetSectorCount(), 16u);
    EXPECT_EQ(nvme.m_bytesPerSector, 4096u);
    DiskGeometry g;
    ASSERT_TRUE(nvme.GetGeometry(&g));
    EXPECT_EQ(g.bytesPerSector, 4096u);
    ASSERT_TRUE(nvme.GetDescriptor(&d));
    EXPECT_STREQ(d.busName, "");  // NVMe has no bus name in the table

    // Number 2 has no injected disk behind it. Such a device can still be constructed and asked,
    // and answers with no sectors and no descriptor.
    CDevice missing(2);
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(missing.GetSectorCount(), 0u);
    EXPECT_FALSE(missing.GetDescriptor(&d));
    // 25 is refused as a number altogether: the device keeps -1 instead of the value passed in,
    // and a later Open cannot succeed either.
    CDevice outOfRange(25);
    EXPECT_FALSE(outOfRange.IsOpen());
    EXPECT_FALSE(outOfRange.Open());
    EXPECT_EQ(outOfRange.GetDiskNumber(), -1);
}

TEST_F(CDeviceTest, OpeningAgainReusesTheOneHandle) {
    platform::DiskInfo a;
    a.path = MakeImage("disk.img", 16 * 512);
    a.bytesPerSector = 512;
    platform::SetInjectedDisks({a});
    // Acquired before any device is opened and compared with one acquired after both are open.
    // Equal descriptors show that the opens in between made no second handle.
    const auto first = platform::AcquireDiskHandle(a);
    CDevice one(0);
    CDevice two(0);
    ASSERT_TRUE(two.Open());
    const auto again = platform::AcquireDiskHandle(a);
    EXPECT_EQ(first.fd, again.fd);
    EXPECT_TRUE(one.Close());
    std::vector<uint8_t> buf(512);
    EXPECT_TRUE(two.Read(buf.data(), 3, 1, 512));  // closing one device leaves the handle to the other
}

// The image holds 4 * 4096 / 512 = 32 units. Unit 31 starts at byte 15872, which is 3584 bytes
// into disk sector 3, so the request is not aligned to the disk's own sectors.
TEST_F(CDeviceTest, ReadsHalfSectorUnitsOfA4096ByteDiskUpToItsEnd) {
    platform::DiskInfo a;
    a.path = MakeImage("4k.img", 4 * 4096);
    a.bytesPerSector = 4096;
    platform::SetInjectedDisks({a});
    CDevice disk(0);
    ASSERT_EQ(disk.GetSectorCount(), 4u);
    std::vector<uint8_t> buf(512 * 8, 0xEE);
    // 512-byte unit 31 is the last one of the disk; unit 32 lies past it.
    ASSERT_TRUE(disk.Read(buf.data(), 31, 1, 512));
    EXPECT_FALSE(disk.Read(buf.data(), 32, 1, 512));
    // Unit 8 starts at byte 4096, the beginning of disk sector 1. A mix-up of units would read
    // byte 8 * 4096, past the end of this image.
    ASSERT_TRUE(disk.Read(buf.data(), 8, 1, 512));
    EXPECT_EQ(SectorValue(buf.data()), 8u);  // image was stamped every 512 bytes
}

TEST_F(CDeviceTest, UnreadableSectorsBecomeZerosAndAreCounted) {
    platform::DiskInfo a;
    a.path = MakeImage("bad.img", 100 * 512);
    a.bytesPerSector = 512;
    // The range is in bytes and its end is exclusive: from 5120 up to, but not including, 6144.
    a.failingBytes = {{10 * 512, 12 * 512}};  // sectors 10 and 11
    platform::SetInjectedDisks({a});
    CDevice disk(0);
    // The total belongs to the whole process and may already hold sectors counted by other tests,
    // so only the difference is compared.
    const uint64_t totalBefore = GetTotalUnreadableSectors();
    std::vector<uint8_t> buf(20 * 512, 0xEE);
    ASSERT_TRUE(disk.Read(buf.data(), 0, 20, 512));
    EXPECT_EQ(SectorValue(buf.data() + 9 * 512), 9u);
    for (size_t i = 10 * 512; i < 12 * 512; ++i) ASSERT_EQ(buf[i], 0) << i;
    EXPECT_EQ(SectorValue(buf.data() + 12 * 512), 12u);
    EXPECT_EQ(disk.GetUnreadableSectors(), 2u);
    EXPECT_EQ(GetTotalUnreadableSectors() - totalBefore, 2u);
    // A run made only of bad sectors fails, and the buffer holds zeros.
    std::fill(buf.begin(), buf.end(), 0xEE);
    EXPECT_FALSE(disk.Read(buf.data(), 10, 2, 512));
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[512 * 2 - 1], 0);
    platform::ClearInjectedDisks();
    // Injecting the same image again without failures reads it all.
    a.failingBytes.clear();
    platform::SetInjectedDisks({a});
    CDevice healed(0);
    // The buffer still has zeros in front from the failed read, so the value 10 can only come from
    // a new, successful read.
    ASSERT_TRUE(healed.Read(buf.data(), 10, 1, 512));
    EXPECT_EQ(SectorValue(buf.data()), 10u);
}

// An image cut short in place after it was opened: the device still has its
// old size, and what lay past the new end is lost as a damaged sector is.
TEST_F(CDeviceTest, SectorsPastAnEndCutShortAreUnreadableAsDamagedOnesAre) {
    platform::DiskInfo a;
    a.path = MakeImage("cut.img", 100 * 512);
    a.bytesPerSector = 512;
    platform::SetInjectedDisks({a});
    CDevice disk(0);
    ASSERT_EQ(disk.GetSectorCount(), 100u);
    // 25700 bytes remain, so sector 50 keeps only its first 100 bytes. A sector that is not there
    // in full counts as lost altogether: its bytes must read as zero, including those 100.
    std::filesystem::resize_file(a.path, 50 * 512 + 100);  // sector 50 cut in two
    const uint64_t threadBefore = GetThreadUnreadableSectors();
    std::vector<uint8_t> buf(20 * 512, 0xEE);
    ASSERT_TRUE(disk.Read(buf.data(), 40, 20, 512));
    EXPECT_EQ(SectorValue(buf.data() + 9 * 512), 49u);
    for (size_t i = 10 * 512; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0) << i;
    // Sectors 40 to 49 are still there and 50 to 59 are lost, which makes ten. The device's own
    // counter and the counter of the calling thread rise together.
    EXPECT_EQ(disk.GetUnreadableSectors(), 10u);
    EXPECT_EQ(GetThreadUnreadableSectors() - threadBefore, 10u);
    // Nothing of the run left: it fails, as a run of bad sectors does.
    std::fill(buf.begin(), buf.end(), 0xEE);
    EXPECT_FALSE(disk.Read(buf.data(), 50, 2, 512));
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[2 * 512 - 1], 0);
    EXPECT_FALSE(disk.Read(buf.data(), 99, 1, 512));
    // Failed reads count as well: 10 from the first run, 2 for sectors 50 and 51, and 1 for sector
    // 99.
    EXPECT_EQ(disk.GetUnreadableSectors(), 13u);
}

TEST(CDataBase, OneInstanceWithItsStartingValues) {
    CDataBase* seen[8] = {};
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, and the slots are read after all joins, so the test
    // itself needs no lock.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = CDataBase::GetInstance(); });
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
    CDataBase* db = CDataBase::GetInstance();
    // These values are read from the shared object, not from a fresh one. A test that changes one
    // of these fields has to put it back, or this test depends on the order of the run.
    EXPECT_EQ(db->m_fullTreeBuild, 2);
    EXPECT_EQ(db->m_mouseSelect, 1);
    EXPECT_EQ(db->m_workState, WORK_STATE_READY);
    EXPECT_EQ(db->m_rootName, "Search Results in ");
    // The trailing space is part of the text and of the length of 18.
    EXPECT_EQ(db->m_rootName.size(), 18u);
    EXPECT_EQ(db->GetExtensionGroup(0), nullptr);
    EXPECT_EQ(db->GetExtensionGroup(-1), nullptr);
}

TEST(CDataBase, EmptyingAListLeavesItsObjectsAlive) {
    CDataBase* db = CDataBase::GetInstance();
    CMemoryDevice keepMe(4, 512);
    // The store only borrows this pointer, as the device lives on the stack. Clearing a list must
    // therefore not delete what the current device points to.
    db->m_currentDevice = &keepMe;
    db->m_partitions.clear();
    std::vector<uint8_t> buf(512);
    EXPECT_TRUE(db->m_currentDevice->Read(buf.data(), 0, 1, 512));
    // Has to be reset before keepMe goes out of scope, because the store lives on and would keep a
    // dangling pointer.
    db->m_currentDevice = nullptr;
}

TEST(CDataBase, CountersSurviveConcurrentIncrements) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_fileCount = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([db] {
            // Four threads of 10000 increments must give exactly 40000. If the counter were a
            // plain integer, two threads could read the same value and one increment would be
            // lost.
            for (int k = 0; k < 10000; ++k) db->m_fileCount++;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(db->m_fileCount, 40000u);
    db->m_fileCount = 0;
}

}  // namespace

namespace {
TEST(CStorageDeviceWithCache, HandsTheCachedBlockOnInPlace) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    CMemoryDevice inner(1500, 512);
    inner.FillWithSectorNumbers();
    CStorageDeviceWithCache cache;
    cache.SetInner(&inner);
    cache.SetBlockSectors(1000);
    // Starts at 99 to show that the call writes 0 when no block is loaded, so a caller that looks
    // at the count alone sees an empty block.
    uint64_t n = 99;
    EXPECT_EQ(cache.GetBlockData(&n), nullptr);
    EXPECT_EQ(n, 0u);
    ASSERT_TRUE(cache.LoadBlock(1));
    // The pointer leads to the loaded block without a copy. Block 1 of 1500 sectors is cut to
    // sectors 1000 to 1499, so the count is 500 and offset 499 holds sector 1499.
    const uint8_t* data = cache.GetBlockData(&n);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(n, 500u);
    EXPECT_EQ(SectorValue(data + 499 * 512), 1499u);
}
}  // namespace
