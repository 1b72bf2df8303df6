// The whole scan of a damaged disk, paused three times and continued, with
// the next block read ahead and without: the same candidates, carved files,
// saved evidence, counts and progress, byte for byte. The disk is the lost
// partitions fixture with the two carving fixtures after it (from sector
// 129024, off the block grid, so walks run across block edges).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "deep_scan/fatsearchcontroller.h"
#include "deep_scan/ntfssearchcontroller.h"
#include "deep_scan/partitionlists.h"
#include "deep_scan/partitionranking.h"
#include "deep_scan/rawsearchcontroller.h"
#include "deep_scan/searchmachine.h"
#include "device/database.h"
#include "device/device.h"
#include "filesystem/rawfileinfolist.h"
#include "platform/disks.h"
#include "recovery/rsdata.h"
#include "scanfakes.h"
#include "scanhelpers.h"
#include "support/memoryrsdata.h"
#include "support/readalignmentwatch.h"
#include "support/testfiles.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Everything a scan leaves behind, as labelled bytes.
using Outcome = std::vector<std::pair<std::string, Bytes>>;

template <typename T>
void AddValue(Outcome& out, const std::string& what, const T& value) {
    Bytes b(sizeof value);
    std::memcpy(b.data(), &value, sizeof value);
    out.emplace_back(what, std::move(b));
}

template <typename Save>
void AddSaved(Outcome& out, const std::string& what, Save save) {
    CMemoryRSData store;
    const RSGuid guid{};
    store.OpenSection(&guid);
    save(&store);
    store.CloseSection();
    out.emplace_back(what, store.SectionBytes(guid));
}

// The ranked candidates as a saved scan keeps them, with their scores.
void AddFound(Outcome& out, const std::string& what, const std::vector<CSearchedPartitionInfo*>& found) {
    AddValue(out, what + " count", found.size());
    for (size_t i = 0; i < found.size(); ++i) {
        const std::string at = what + " " + std::to_string(i);
        AddValue(out, at + " kind", found[i]->GetKind());
        AddValue(out, at + " score", found[i]->m_score);
        AddSaved(out, at, [p = found[i]](IRSData* s) { p->Save(s); });
    }
}

// Byte ranges that fail with EIO: a whole block (read again sector by sector
// by the driver), a few sectors in the FAT32 volume, a run across a block
// edge in the NTFS volume, and sectors inside a carved file.
const std::vector<std::pair<uint64_t, uint64_t>> kDamaged = {{40000ull * 512, 41000ull * 512},
                                                             {5000ull * 512, 5003ull * 512},
                                                             {99998ull * 512, 100003ull * 512},
                                                             {(129024ull + 40) * 512, (129024ull + 42) * 512}};

// Runs of the scan: the blocks a run pauses before (-1: runs to the end).
const int kPauseAtBlock[] = {25, 40, 131, -1};

Outcome ScanDamagedDisk(const std::string& image, ReadAheadMode readAhead) {
    scantest::ResetScanState(512);
    platform::DiskInfo info;
    info.path = image;
    info.bytesPerSector = 512;
    info.failingBytes = kDamaged;
    platform::SetInjectedDisks({info});
    CDevice disk(0);
    CDataBase* db = CDataBase::GetInstance();

    CRawFileInfoList carved;
    CFATSearchController fat;
    CNTFSSearchController ntfs;
    CRAWSearchController raw;
    CSearchMachine machine;
    machine.SetReadAhead(readAhead);
    machine.SetDevice(&disk);
    machine.m_rawFileList = &carved;
    machine.AddController(&fat);
    machine.AddController(&ntfs);
    machine.AddController(&raw);
    AttachRawFileList(machine.GetControllers(), &carved);

    Outcome out;
    CRecordingPane pane;
    for (int pauseAt : kPauseAtBlock) {
        const std::string run = "run to " + std::to_string(pauseAt);
        const int resume = static_cast<int>(db->m_resumeBlock.load());
        pane.NewRun(pauseAt < 0 ? -1 : pauseAt - resume, -1);
        EXPECT_EQ(machine.Search(&pane, SCAN_RANGE{}), 1);
        AddValue(out, run + " paused", db->m_scanPaused.load());
        AddValue(out, run + " resume block", db->m_resumeBlock.load());
        AddValue(out, run + " paused at", db->m_pausedAtSector.load());
        AddValue(out, run + " progress blocks", db->m_progressBlocks.load());
        AddValue(out, run + " progress max", db->m_progressMax.load());
        for (const ProgressCall& p : pane.m_progress) {
            AddValue(out, run + " progress", p.position);
            AddValue(out, run + " forced", p.force);
        }
        AddValue(out, run + " statistics calls", pane.m_statisticsCalls);
        AddFound(out, run + " found", db->m_foundPartitions);
        if (pauseAt < 0) break;
        db->m_foundPartitions.clear();  // borrowed after a pause
    }
    AddSaved(out, "FAT evidence", [&fat](IRSData* s) { fat.Save(s); });
    AddSaved(out, "NTFS evidence", [&ntfs](IRSData* s) { ntfs.Save(s); });
    CMemoryRSData store;
    carved.Save(&store);
    out.emplace_back("carved files", store.SectionBytes(RS_SECTION_RAW_FILES));
    AddValue(out, "statistics", machine.GetStatistics());
    AddValue(out, "unreadable sectors", machine.GetUnreadableSectors());

    // Not a vacuous comparison: the scan found volumes and files and met the damage.
    EXPECT_GE(db->m_foundPartitions.size(), 3u);
    EXPECT_GT(carved.GetCount(), 10u);
    EXPECT_EQ(machine.GetUnreadableSectors(), 1000u);
    DeletePartitionList(db->m_foundPartitions);
    platform::ClearInjectedDisks();
    scantest::ResetScanState(512);
    return out;
}

// The lost partitions fixture with the two carving fixtures after it, in dir.
std::string WriteDiskImage(const TempDir& dir) {
    const std::string image = dir.File("disk.img");
    Bytes disk = LoadFixture("e2e/lostdisk.img.gz");
    EXPECT_EQ(disk.size(), 129024u * 512);
    for (const char* carving : {"carving/carving.img.gz", "carving/more.img.gz"}) {
        const Bytes part = LoadFixture(carving);
        EXPECT_FALSE(part.empty()) << carving;
        disk.insert(disk.end(), part.begin(), part.end());
    }
    EXPECT_TRUE(WriteFileBytes(image, disk));
    return image;
}

TEST(SearchMachineReadAhead, ADamagedDiskPausedThreeTimesScansTheSameEitherWay) {
    TempDir dir;
    const std::string image = WriteDiskImage(dir);
    ASSERT_FALSE(HasFailure());
    // Always: the image is read from memory, where the scan would not read ahead.
    const Outcome plain = ScanDamagedDisk(image, ReadAheadMode::kOff);
    const Outcome ahead = ScanDamagedDisk(image, ReadAheadMode::kAlways);
    ASSERT_EQ(ahead.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        SCOPED_TRACE(plain[i].first);
        EXPECT_EQ(ahead[i].first, plain[i].first);
        EXPECT_TRUE(ahead[i].second == plain[i].second);
    }
}

// The blocks, those read ahead on the reader thread too, land on a 64-byte
// boundary, where the kernel's copy out of the page cache is fast.
TEST(SearchMachineReadAhead, EveryReadOf64KiBOrMoreStartsOnA64ByteBoundary) {
    TempDir dir;
    const std::string image = WriteDiskImage(dir);
    ASSERT_FALSE(HasFailure());
    for (ReadAheadMode mode : {ReadAheadMode::kOff, ReadAheadMode::kAlways}) {
        SCOPED_TRACE(static_cast<int>(mode));
        CReadAlignmentWatch watch;
        ScanDamagedDisk(image, mode);
        EXPECT_GT(watch.LargeReads(), 100u);
        EXPECT_EQ(watch.MisalignedLargeReads(), 0u) << "of " << watch.LargeReads() << " reads of 64 KiB or more";
    }
}

}  // namespace
