// Reading the next block ahead on the cache's own thread: the block comes out
// the same as loaded directly, damaged blocks stay uncached, nothing is read
// that was not asked for, and the caller's own reads go on meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "device/database.h"
#include "device/storagedevicewithcache.h"
#include "support/memorydevice.h"
#include "support/readlogdevice.h"

namespace {

constexpr uint64_t kNone = CStorageDeviceWithCache::kNoBlock;
using Entry = CReadLogDevice::Entry;

uint64_t SectorValue(const uint8_t* sector) {
    uint64_t v;
    std::memcpy(&v, sector, 8);
    return v;
}

std::vector<Entry> Sorted(std::vector<Entry> log) {
    std::sort(log.begin(), log.end());
    return log;
}

// The cached block holds sectors k * 1000 .. k * 1000 + sectors - 1, each its
// own number throughout.
void ExpectBlock(CStorageDeviceWithCache& cache, uint64_t k, uint64_t sectors) {
    uint64_t n = 0;
    const uint8_t* data = cache.GetBlockData(&n);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(n, sectors);
    EXPECT_EQ(cache.GetCachedBlock(), k);
    for (uint64_t s = 0; s < sectors; ++s) {
        ASSERT_EQ(SectorValue(data + s * 512), k * 1000 + s) << s;
        ASSERT_EQ(SectorValue(data + s * 512 + 504), k * 1000 + s) << s;
    }
}

class ReadAheadTest : public ::testing::Test {
protected:
    void SetUp() override { CDataBase::GetInstance()->m_bytesPerSector = 512; }
};

TEST_F(ReadAheadTest, BlocksComeOutAsLoadedDirectlyAndOnlyNamedBlocksAreRead) {
    struct Step {
        uint64_t k;
        uint64_t next;
        uint64_t sectors;  // 0: the load fails
    };
    struct Case {
        const char* name;
        std::set<uint64_t> failing;
        std::vector<Step> steps;
        std::vector<Entry> reads;  // sorted
    };
    const Case cases[] = {
        {"each load names the next", {}, {{0, 1, 1000}, {1, 2, 1000}, {2, kNone, 500}},
         {{0, 1000, true}, {1000, 1000, false}, {2000, 500, false}}},
        {"a load of another block drops the one read ahead", {}, {{0, 1, 1000}, {2, kNone, 500}},
         {{0, 1000, true}, {1000, 1000, false}, {2000, 500, true}}},
        {"a next past the device's end reads nothing more", {}, {{2, 3, 500}}, {{2000, 500, true}}},
        {"without a next nothing is read ahead", {}, {{0, kNone, 1000}, {1, kNone, 1000}},
         {{0, 1000, true}, {1000, 1000, true}}},
        {"a damaged block read ahead is not cached", {1500}, {{0, 1, 1000}, {1, 2, 0}, {2, kNone, 500}},
         {{0, 1000, true}, {1000, 1000, false}, {2000, 500, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryDevice disk(2500, 512);
        disk.FillWithSectorNumbers();
        for (uint64_t s : c.failing) disk.FailSector(s);
        CReadLogDevice log(&disk);
        CStorageDeviceWithCache cache;
        cache.SetReadAheadMode(ReadAheadMode::kAlways);
        cache.SetInner(&log);
        ASSERT_TRUE(cache.SetBlockSectors(1000));
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.k);
            ASSERT_EQ(cache.LoadBlock(step.k, step.next), step.sectors != 0);
            // Once the reader has begun the next block, the next load takes
            // it (a block the reader has not begun, the caller reads itself).
            if (step.next < 3) {
                ASSERT_TRUE(log.WaitUntilRead(step.next * 1000));
            }
            if (step.sectors) {
                ExpectBlock(cache, step.k, step.sectors);
                continue;
            }
            // Nothing cached: no bytes of an earlier block are served, and the
            // idle buffer a caller may read the block into is clean.
            EXPECT_EQ(cache.GetBlockData(nullptr), nullptr);
            const uint8_t* idle = cache.GetIdleBuffer(512);
            ASSERT_NE(idle, nullptr);
            EXPECT_TRUE(std::all_of(idle, idle + 1000 * 512, [](uint8_t b) { return b == 0; }));
            std::vector<uint8_t> sector(512);
            ASSERT_TRUE(cache.Read(sector.data(), step.k * 1000 + 1, 1, 512));
            EXPECT_EQ(SectorValue(sector.data()), step.k * 1000 + 1);
        }
        cache.StopReadAhead();
        std::vector<Entry> reads = log.Log();
        // Reads the test made itself for an uncached block are not block loads.
        std::erase_if(reads, [](const Entry& e) { return e.count == 1; });
        EXPECT_EQ(Sorted(reads), c.reads);
    }
}

TEST_F(ReadAheadTest, EveryBlockIsReadOnceByWhicheverThreadComesToItFirst) {
    for (int round = 0; round < 5; ++round) {
        CMemoryDevice disk(30000, 512);
        disk.FillWithSectorNumbers();
        CReadLogDevice log(&disk);
        CStorageDeviceWithCache cache;
        cache.SetReadAheadMode(ReadAheadMode::kAlways);
        cache.SetInner(&log);
        ASSERT_TRUE(cache.SetBlockSectors(1000));
        for (uint64_t k = 0; k < 30; ++k) {
            ASSERT_TRUE(cache.LoadBlock(k, k + 1));  // block 30 is past the end: nothing more
            ExpectBlock(cache, k, 1000);
        }
        cache.StopReadAhead();
        std::vector<uint64_t> firsts;
        for (const Entry& e : log.Log()) firsts.push_back(e.first);
        std::sort(firsts.begin(), firsts.end());
        std::vector<uint64_t> each;
        for (uint64_t k = 0; k < 30; ++k) each.push_back(k * 1000);
        EXPECT_EQ(firsts, each);
    }
}

TEST_F(ReadAheadTest, OnlyWhileReadsWaitOnTheDeviceAreBlocksReadAhead) {
    CMemoryDevice disk(30000, 512);
    disk.FillWithSectorNumbers();
    CReadLogDevice log(&disk);  // answers from memory at first
    CStorageDeviceWithCache cache;  // reads ahead while reads wait, by default
    cache.SetInner(&log);
    ASSERT_TRUE(cache.SetBlockSectors(1000));
    for (uint64_t k = 0; k < 5; ++k) ASSERT_TRUE(cache.LoadBlock(k, k + 1));
    log.SetWaits(true);  // from here as a disk
    ASSERT_TRUE(cache.LoadBlock(5, 6));
    ASSERT_TRUE(log.WaitUntilRead(6000));
    log.SetWaits(false);  // the disk's contents now in memory
    for (uint64_t k = 6; k < 20; ++k) {
        ASSERT_TRUE(cache.LoadBlock(k, k + 1));
        ExpectBlock(cache, k, 1000);
    }
    cache.StopReadAhead();
    std::vector<Entry> reads = log.Log();
    ASSERT_EQ(reads.size(), 20u);  // each block once
    std::sort(reads.begin(), reads.end());
    for (uint64_t k = 0; k < 20; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(reads[k].first, k * 1000);
        // Read ahead only after a read that waited, and a few reads after it.
        if (k < 6 || k > 16) {
            EXPECT_TRUE(reads[k].fromOwner);
        }
    }
    EXPECT_FALSE(reads[6].fromOwner);
}

TEST_F(ReadAheadTest, TheCallerReadsOnWhileTheNextBlockIsReadOnAnotherThread) {
    CMemoryDevice disk(3000, 512);
    disk.FillWithSectorNumbers();
    CReadLogDevice log(&disk);
    log.Hold(1000, 2000);
    CStorageDeviceWithCache cache;
    cache.SetReadAheadMode(ReadAheadMode::kAlways);
    cache.SetInner(&log);
    ASSERT_TRUE(cache.SetBlockSectors(1000));
    ASSERT_TRUE(cache.LoadBlock(0, 1));
    ASSERT_TRUE(log.WaitUntilHeld());  // block 1 is being read, not by this thread

    // Reads into the block in flight are served by the disk meanwhile, and
    // the cached block is still block 0.
    std::vector<uint8_t> buf(20 * 512);
    ASSERT_TRUE(cache.Read(buf.data(), 990, 20, 512));
    for (uint64_t j = 0; j < 20; ++j) EXPECT_EQ(SectorValue(buf.data() + j * 512), 990 + j);
    ASSERT_TRUE(cache.Read(buf.data(), 1500, 1, 512));
    EXPECT_EQ(SectorValue(buf.data()), 1500u);
    ExpectBlock(cache, 0, 1000);

    log.Release();
    ASSERT_TRUE(cache.LoadBlock(1, 2));
    ExpectBlock(cache, 1, 1000);
    ASSERT_TRUE(log.WaitUntilRead(2000));
    ASSERT_TRUE(cache.LoadBlock(2));
    ExpectBlock(cache, 2, 1000);
    const std::vector<Entry> reads = log.Log();
    EXPECT_EQ(std::count(reads.begin(), reads.end(), Entry{1000, 1000, false}), 1);
    EXPECT_EQ(std::count(reads.begin(), reads.end(), Entry{2000, 1000, false}), 1);
}

TEST_F(ReadAheadTest, ABlockReadAheadIsDroppedByStopAndByAnotherDeviceOrBlockSize) {
    CMemoryDevice first(3000, 512);
    first.FillWithSectorNumbers();
    CMemoryDevice second(3000, 512);  // zeros
    struct Case {
        const char* name;
        void (*change)(CStorageDeviceWithCache&, iDevice*);
        bool zeros;  // block 1 then comes from the second device
    };
    const Case cases[] = {
        {"stop", [](CStorageDeviceWithCache& c, iDevice*) { c.StopReadAhead(); }, false},
        {"another device", [](CStorageDeviceWithCache& c, iDevice* d) { c.SetInner(d); }, true},
        {"another block size", [](CStorageDeviceWithCache& c, iDevice*) { c.SetBlockSectors(1000); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CReadLogDevice log(&first);
        CStorageDeviceWithCache cache;
        cache.SetReadAheadMode(ReadAheadMode::kAlways);
        cache.SetInner(&log);
        ASSERT_TRUE(cache.SetBlockSectors(1000));
        ASSERT_TRUE(cache.LoadBlock(0, 1));
        c.change(cache, &second);
        ASSERT_TRUE(cache.LoadBlock(1));
        if (c.zeros) {
            uint64_t n = 0;
            const uint8_t* data = cache.GetBlockData(&n);
            ASSERT_NE(data, nullptr);
            EXPECT_TRUE(std::all_of(data, data + n * 512, [](uint8_t b) { return b == 0; }));
        } else {
            ExpectBlock(cache, 1, 1000);
            // Read again by the caller: the dropped read was not taken.
            const std::vector<Entry> reads = log.Log();
            EXPECT_EQ(reads.back(), (Entry{1000, 1000, true}));
        }
    }
}

}  // namespace
