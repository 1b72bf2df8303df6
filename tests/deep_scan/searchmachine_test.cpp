#include "deep_scan/searchmachine.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "deep_scan/scanslot.h"
#include "scanfakes.h"
#include "scanhelpers.h"
#include "support/memorydevice.h"
#include "support/readlogdevice.h"

namespace {

class SearchMachineTest : public ::testing::Test {
protected:
    void SetUp() override { scantest::ResetScanState(512); }
    void TearDown() override { scantest::ResetScanState(512); }
};

struct Span {
    uint64_t first;
    uint64_t count;
    bool operator==(const Span&) const = default;
};

std::vector<Span> Spans(const CRecordingController& c) {
    std::vector<Span> out;
    for (const SeenBlock& b : c.m_blocks) out.push_back({b.first, b.count});
    return out;
}

struct GeometryCase {
    const char* name;
    uint64_t deviceSectors;
    SCAN_RANGE range;
    std::vector<Span> blocks;
    uint64_t progressMax;
    uint64_t blocksAfter;  // m_progressBlocks after the run
};

TEST_F(SearchMachineTest, BlocksCoverExactlyTheRangeAndStopAtTheDeviceEnd) {
    const GeometryCase cases[] = {
        {"whole 2500", 2500, {0, 0, 0}, {{0, 1000}, {1000, 1000}, {2000, 500}}, 3, 3},
        {"whole 10000", 10000, {0, 0, 0},
         {{0, 1000}, {1000, 1000}, {2000, 1000}, {3000, 1000}, {4000, 1000},
          {5000, 1000}, {6000, 1000}, {7000, 1000}, {8000, 1000}, {9000, 1000}}, 14, 12},
        {"range inside blocks", 10000, {1, 1500, 2000}, {{1500, 500}, {2000, 1000}, {3000, 500}}, 3, 3},
        {"range from the last sector of a block", 10000, {1, 999, 2}, {{999, 1}, {1000, 1}}, 2, 2},
        {"range on block edges", 10000, {1, 2000, 1000}, {{2000, 1000}}, 1, 1},
        {"range past the device end", 2500, {1, 1800, 5000}, {{1800, 200}, {2000, 500}}, 2, 2},
        {"range of huge count", 2500, {1, 2400, ~0ull}, {{2400, 100}}, 1, 1},
        {"range starting past the end", 2500, {1, 3000, 10}, {}, 0, 0},
        {"empty range", 2500, {1, 100, 0}, {}, 0, 0},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.name);
        scantest::ResetScanState(512);
        CMemoryDevice disk(c.deviceSectors, 512);
        disk.FillWithSectorNumbers();
        CRecordingController fat(CONTROLLER_FAT), raw(CONTROLLER_RAW);
        CRecordingPane pane;
        CSearchMachine machine;
        machine.SetDevice(&disk);
        machine.AddController(&fat);
        machine.AddController(&raw);
        ASSERT_EQ(machine.Search(&pane, c.range), 1);

        EXPECT_EQ(Spans(fat), c.blocks);
        EXPECT_EQ(Spans(raw), c.blocks);
        for (const SeenBlock& b : fat.m_blocks) {
            EXPECT_TRUE(b.contentOk) << b.first;
            EXPECT_TRUE(b.fromCache) << b.first;  // the cached block itself, not a copy
        }
        CDataBase* db = CDataBase::GetInstance();
        EXPECT_EQ(db->m_progressMax, c.progressMax);
        EXPECT_EQ(db->m_progressBlocks, c.blocksAfter);
        ASSERT_EQ(pane.m_ranges.size(), 1u);
        EXPECT_EQ(pane.m_ranges[0].second, c.progressMax);
        ASSERT_FALSE(pane.m_progress.empty());
        EXPECT_EQ(pane.m_progress.back().position, c.blocksAfter);
        EXPECT_EQ(pane.m_progress.back().force, 1);
        EXPECT_EQ(db->m_resumeBlock, 0u);
    }
}

TEST_F(SearchMachineTest, ControllersAreCalledInOrderAndLoseTheCacheDeviceAfterTheRun) {
    CMemoryDevice disk(2500, 512);
    disk.FillWithSectorNumbers();
    CRecordingController fat(CONTROLLER_FAT), ntfs(CONTROLLER_NTFS);
    CRecordingPane pane;
    CSearchMachine machine;
    machine.SetDevice(&disk);
    machine.AddController(&fat);
    machine.AddController(&ntfs);
    ASSERT_EQ(machine.Search(&pane, {}), 1);

    for (const CRecordingController* c : {&fat, &ntfs}) {
        EXPECT_EQ(c->m_calls, (std::vector<std::string>{"BeginScan", "EndScan", "Collect"}));
        EXPECT_EQ(c->m_blockSize, 1000);
        ASSERT_EQ(c->m_devices.size(), 2u);
        EXPECT_TRUE(c->m_deviceIsCache[0]);
        EXPECT_EQ(c->m_devices[1], nullptr);  // the cache device is gone with the run
        EXPECT_EQ(c->m_endPane, &pane);
    }
    EXPECT_TRUE(machine.IsScanDone());
    EXPECT_EQ(machine.GetStatistics().m_filesFound, 2u * 2500u);
}

TEST_F(SearchMachineTest, ProgressPositionsPerBlock) {
    struct Case {
        const char* name;
        SCAN_RANGE range;
        int manyNtfs;
        std::vector<uint64_t> positions;  // per block, then the final forced one
        int statisticsCalls;
    };
    const Case cases[] = {
        // x + x * (2 / 10) in single precision, truncated
        {"whole device", {0, 0, 0}, 0, {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 12}, 10},
        {"many NTFS candidates", {0, 0, 0}, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12}, 10},
        {"range scan", {1, 0, 10000}, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scantest::ResetScanState(512);
        CDataBase::GetInstance()->m_manyNtfsCandidates = c.manyNtfs;
        CMemoryDevice disk(10000, 512);
        CRecordingController raw;
        CRecordingPane pane;
        CSearchMachine machine;
        machine.SetDevice(&disk);
        machine.AddController(&raw);
        ASSERT_EQ(machine.Search(&pane, c.range), 1);
        std::vector<uint64_t> positions;
        for (const ProgressCall& p : pane.m_progress) positions.push_back(p.position);
        EXPECT_EQ(positions, c.positions);
        EXPECT_EQ(pane.m_statisticsCalls, c.statisticsCalls);
    }
}

TEST_F(SearchMachineTest, PauseBeforeBlockEightThenContinueFromThere) {
    CDataBase* db = CDataBase::GetInstance();
    CMemoryDevice disk(10000, 512);
    disk.FillWithSectorNumbers();
    CRecordingController fat(CONTROLLER_FAT), raw(CONTROLLER_RAW);
    CRecordingPane pane;
    CSearchMachine machine;
    machine.SetDevice(&disk);
    machine.AddController(&fat);
    machine.AddController(&raw);

    pane.NewRun(8, -1);  // the pause is seen before block 8: block 7 is processed
    ASSERT_EQ(machine.Search(&pane, {}), 1);
    EXPECT_EQ(fat.m_blocks.size(), 8u);
    EXPECT_EQ(fat.m_blocks.back().first, 7000u);
    EXPECT_EQ(db->m_scanPaused, 1);
    EXPECT_EQ(db->m_resumeBlock, 8u);
    EXPECT_EQ(db->m_pausedAtSector, 8000u);
    EXPECT_EQ(fat.m_calls, (std::vector<std::string>{"BeginScan", "EndScan", "Collect"}));
    // the pause forces the bar to the block count, the run's end to 1.2 x blocks
    ASSERT_GE(pane.m_progress.size(), 2u);
    EXPECT_EQ(pane.m_progress[pane.m_progress.size() - 2].position, 10u);
    EXPECT_EQ(pane.m_progress[pane.m_progress.size() - 2].force, 1);
    EXPECT_EQ(machine.GetStatistics().m_filesFound, 2u * 8000u);

    pane.NewRun(-1, -1);
    ASSERT_EQ(machine.Search(&pane, {}), 1);
    EXPECT_EQ(fat.m_pausedAtBegin, (std::vector<int>{0, 1}));  // the second run keeps the evidence
    EXPECT_EQ(fat.m_blocks.size(), 10u);
    EXPECT_EQ(fat.m_blocks[8].first, 8000u);
    EXPECT_EQ(fat.m_blocks[9].first, 9000u);
    EXPECT_FALSE(pane.m_paused);  // the run clears the pane's pause flag
    EXPECT_EQ(db->m_scanPaused, 0);
    EXPECT_EQ(db->m_resumeBlock, 0u);
    EXPECT_EQ(machine.GetStatistics().m_filesFound, 2u * 10000u);  // counts go on
}

TEST_F(SearchMachineTest, StopEndsTheRunAndResetsTheResumeBlock) {
    CDataBase* db = CDataBase::GetInstance();
    CMemoryDevice disk(10000, 512);
    CRecordingController raw;
    CRecordingPane pane;
    CSearchMachine machine;
    machine.SetDevice(&disk);
    machine.AddController(&raw);
    pane.NewRun(-1, 3);
    ASSERT_EQ(machine.Search(&pane, {}), 1);
    EXPECT_EQ(raw.m_blocks.size(), 3u);
    EXPECT_EQ(db->m_scanStopped, 1);
    EXPECT_EQ(db->m_scanPaused, 0);
    EXPECT_EQ(db->m_resumeBlock, 0u);
    EXPECT_EQ(raw.m_calls, (std::vector<std::string>{"BeginScan", "EndScan", "Collect"}));
}

TEST_F(SearchMachineTest, WithoutAPaneTheScanRunsToTheEnd) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_progressMax = 77;
    CMemoryDevice disk(2500, 512);
    CRecordingController raw;
    CSearchMachine machine;
    machine.SetDevice(&disk);
    machine.AddController(&raw);
    ASSERT_EQ(machine.Search(nullptr, {}), 1);
    EXPECT_EQ(raw.m_blocks.size(), 3u);
    EXPECT_EQ(raw.m_endPane, nullptr);
    EXPECT_EQ(db->m_progressMax, 77u);  // not written without a pane
}

TEST_F(SearchMachineTest, UnreadableSectorsAreZeroFilledAndCountedNeverStale) {
    struct Case {
        const char* name;
        uint32_t bps;
        std::set<uint64_t> failing;
    };
    const Case cases[] = {
        {"one bad sector", 512, {1500}},
        {"bad sectors in two blocks", 512, {1000, 1999, 2400}},
        {"4096-byte sectors", 4096, {1001}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scantest::ResetScanState(c.bps);
        CMemoryDevice disk(2500, c.bps);
        disk.FillWithSectorNumbers();
        for (uint64_t s : c.failing) disk.FailSector(s);
        CRecordingController raw;
        raw.m_zeroSectors = c.failing;
        CSearchMachine machine;
        machine.SetDevice(&disk);
        machine.AddController(&raw);
        ASSERT_EQ(machine.Search(nullptr, {}), 1);
        EXPECT_EQ(Spans(raw), (std::vector<Span>{{0, 1000}, {1000, 1000}, {2000, 500}}));
        for (const SeenBlock& b : raw.m_blocks) EXPECT_TRUE(b.contentOk) << b.first;
        EXPECT_EQ(machine.GetUnreadableSectors(), c.failing.size());
    }
}

TEST_F(SearchMachineTest, SecondScanAndBadSetupAreRefused) {
    CMemoryDevice disk(2500, 512);
    CRecordingController raw;
    CSearchMachine machine;
    machine.AddController(&raw);
    EXPECT_EQ(machine.Search(nullptr, {}), 0);  // no device
    machine.SetDevice(&disk);
    {
        CScanSlot other;  // another scan or tree build is running
        ASSERT_TRUE(other.Held());
        CSearchedPartitionInfo* theirs = reinterpret_cast<CSearchedPartitionInfo*>(0x10);  // never used
        CDataBase::GetInstance()->m_foundPartitions = {theirs};
        EXPECT_EQ(machine.Search(nullptr, {}), 0);
        EXPECT_EQ(CDataBase::GetInstance()->m_foundPartitions.size(), 1u);  // left to the running one
        CDataBase::GetInstance()->m_foundPartitions.clear();
    }
    for (uint32_t bps : {0u, 513u, 8192u}) {
        CDataBase::GetInstance()->m_bytesPerSector = bps;
        EXPECT_EQ(machine.Search(nullptr, {}), 0) << bps;
    }
    EXPECT_TRUE(raw.m_calls.empty());
    EXPECT_FALSE(CScanSlot::IsBusy());
}


TEST_F(SearchMachineTest, EachRunSizesItsBuffersForTheSectorSizeInForce) {
    CMemoryDevice small(1500, 512);
    CMemoryDevice large(1500, 4096);
    for (CMemoryDevice* d : {&small, &large}) {
        d->FillWithSectorNumbers();
        d->FailSector(1200);  // the block is read again sector by sector
    }
    CRecordingController raw;
    raw.m_zeroSectors = {1200};
    CSearchMachine machine;
    machine.AddController(&raw);
    struct Run {
        CMemoryDevice* device;
        uint32_t bps;
    };
    for (const Run& r : {Run{&small, 512}, Run{&large, 4096}, Run{&small, 512}}) {
        SCOPED_TRACE(r.bps);
        scantest::ResetScanState(r.bps);
        machine.SetDevice(r.device);
        ASSERT_EQ(machine.Search(nullptr, {}), 1);
        ASSERT_EQ(Spans(raw), (std::vector<Span>{{0, 1000}, {1000, 500}}));
        for (const SeenBlock& b : raw.m_blocks) EXPECT_TRUE(b.contentOk) << b.first;
    }
    EXPECT_EQ(machine.GetUnreadableSectors(), 3u);
}

TEST_F(SearchMachineTest, ReadingAheadReadsEachBlockOnceAndNothingPastTheRangeOrAStop) {
    constexpr uint64_t kNone = ~0ull;
    struct Case {
        const char* name;
        SCAN_RANGE range;
        int pauseBefore;  // pane poll counts of the first run; -1: never
        int stopBefore;
        ReadAheadMode readAhead;
        std::vector<uint64_t> loaded;  // first sectors of the blocks read, sorted
        uint64_t mayAlsoLoad;          // a block the run may have begun to read ahead
    };
    const Case cases[] = {
        {"whole device", {}, -1, -1, ReadAheadMode::kAlways, {0, 1000, 2000, 3000, 4000}, kNone},
        {"range of two blocks", {1, 1500, 1000}, -1, -1, ReadAheadMode::kAlways, {1000, 2000}, kNone},
        // the block after the last one processed, at most, and once
        {"stop before block 2", {}, -1, 2, ReadAheadMode::kAlways, {0, 1000}, 2000},
        {"pause before block 3", {}, 3, -1, ReadAheadMode::kAlways, {0, 1000, 2000}, 3000},
        {"stop before block 2, no read ahead", {}, -1, 2, ReadAheadMode::kOff, {0, 1000}, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scantest::ResetScanState(512);
        CMemoryDevice disk(5000, 512);
        disk.FillWithSectorNumbers();
        CReadLogDevice log(&disk);
        CRecordingController raw;
        CRecordingPane pane;
        pane.NewRun(c.pauseBefore, c.stopBefore);
        CSearchMachine machine;
        machine.SetReadAhead(c.readAhead);
        machine.SetDevice(&log);
        machine.AddController(&raw);
        ASSERT_EQ(machine.Search(&pane, c.range), 1);

        std::vector<uint64_t> processed;
        for (const SeenBlock& b : raw.m_blocks) {
            processed.push_back(b.first / 1000 * 1000);
            EXPECT_TRUE(b.contentOk) << b.first;
            EXPECT_TRUE(b.fromCache) << b.first;
        }
        EXPECT_EQ(processed, c.loaded);
        std::vector<uint64_t> loaded;
        for (const CReadLogDevice::Entry& e : log.Log()) loaded.push_back(e.first);
        std::sort(loaded.begin(), loaded.end());
        if (!loaded.empty() && loaded.back() == c.mayAlsoLoad) loaded.pop_back();
        EXPECT_EQ(loaded, c.loaded);
    }
}

}  // namespace
