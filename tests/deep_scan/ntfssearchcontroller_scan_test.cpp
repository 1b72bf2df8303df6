// The NTFS search through the scan driver, beside the FAT and raw controllers:
// ranking, trees, pause and continue, saved scans, 4096-byte sectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "deep_scan/fatsearchcontroller.h"
#include "deep_scan/ntfssearchcontroller.h"
#include "deep_scan/partitionlists.h"
#include "deep_scan/partitionranking.h"
#include "deep_scan/rawsearchcontroller.h"
#include "deep_scan/searchmachine.h"
#include "device/database.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rawfileinfolist.h"
#include "recovery/rsdata.h"
#include "scanfakes.h"
#include "scanhelpers.h"
#include "support/memorydevice.h"
#include "support/testfiles.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Row = scantest::NtfsRow;
using scantest::NtfsRows;
using scantest::Paths;
using scantest::ResetScanState;
using scantest::TreeOf;

struct StateGuard {
    explicit StateGuard(uint32_t bps) { ResetScanState(bps); }
    ~StateGuard() { ResetScanState(512); }
};

// The found list of a completed run owns its records.
struct FoundList {
    std::vector<CSearchedPartitionInfo*> items;
    ~FoundList() { DeletePartitionList(items); }
};

// The three controllers of a lost-partition scan, in the pages' order.
struct Controllers {
    CFATSearchController fat;
    CNTFSSearchController ntfs;
    CRAWSearchController raw;
    CRawFileInfoList carved;
    CSearchMachine machine;

    explicit Controllers(iDevice* device) {
        machine.SetDevice(device);
        machine.AddController(&fat);
        machine.AddController(&ntfs);
        machine.AddController(&raw);
        AttachRawFileList(machine.GetControllers(), &carved);
    }
};

CSearchedPartitionInfo* At(const std::vector<CSearchedPartitionInfo*>& found, uint64_t start, int spc) {
    for (CSearchedPartitionInfo* p : found)
        if (p->GetKind() == SEARCHED_PARTITION_NTFS && p->m_clusterBaseSector == start && p->m_sectorsPerCluster == spc)
            return p;
    return nullptr;
}

// "/path" of every live file and folder the mount listed, from the fixture's
// NAME.files.txt ("ntfs/posixnames").
std::set<std::string> ListedPaths(const std::string& fixture) {
    std::ifstream in(FixturePath(fixture + ".files.txt"));
    std::set<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.rfind('\t');
        if (tab != std::string::npos) out.insert("/" + line.substr(tab + 1));
    }
    return out;
}

bool Contains(const std::set<std::string>& all, const std::set<std::string>& part) {
    return std::includes(all.begin(), all.end(), part.begin(), part.end());
}

// The tree of the volume at the start of a fixture image (eight sectors a
// cluster) as a scan of the whole image finds and opens it; false when the
// scan finds no such volume.
bool ScannedTreeAtStart(const std::string& fixture, std::set<std::string>* tree) {
    CMemoryDevice dev(LoadFixture(fixture));
    CNTFSSearchController ntfs;
    FoundList found;
    scantest::ScanWhole(ntfs, dev, found.items);
    CSearchedPartitionInfo* v = At(found.items, 0, 8);
    if (!v) return false;
    *tree = TreeOf(ntfs, v, &dev);
    return true;
}

// The tree a volume gives when scanned alone and intact.
std::set<std::string> IntactTree(const Bytes& volume, int spc) {
    CMemoryDevice dev(volume);
    CNTFSSearchController c;
    FoundList found;
    c.SetDevice(&dev);
    c.BeginScan();
    Bytes block(1000 * 512);
    for (uint64_t first = 0; first < dev.GetSectorCount(); first += 1000) {
        const uint64_t count = std::min<uint64_t>(1000, dev.GetSectorCount() - first);
        dev.Read(block.data(), first, count, 512);
        c.ProcessSectors(block.data(), first, count, nullptr);
    }
    c.EndScan(nullptr);
    c.SetDevice(nullptr);
    c.CollectFoundPartitions(found.items, nullptr);
    CSearchedPartitionInfo* p = At(found.items, 0, spc);
    return p ? TreeOf(c, p, &dev) : std::set<std::string>{};
}

TEST(NtfsLostPartitionScan, FindsRanksAndOpensTheVolumesOfAWipedTable) {
    StateGuard guard(512);
    const Bytes disk = LoadFixture("ntfslost/lost.img.gz");
    CMemoryDevice dev(disk);
    Controllers c(&dev);
    CRecordingPane pane;
    ASSERT_EQ(c.machine.Search(&pane, SCAN_RANGE{}), 1);
    FoundList found;
    found.items = CDataBase::GetInstance()->m_foundPartitions;
    CDataBase::GetInstance()->m_foundPartitions.clear();

    CSearchedPartitionInfo* one = At(found.items, 2048, 8);
    CSearchedPartitionInfo* two = At(found.items, 20480, 2);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(one->m_sectorCount, 16383u);
    EXPECT_EQ(two->m_sectorCount, 24575u);
    // Ranked: highest score first, each between 0 and 1.
    for (size_t i = 1; i < found.items.size(); ++i) EXPECT_GE(found.items[i - 1]->m_score, found.items[i]->m_score);
    EXPECT_GT(one->m_score, 0.0);
    EXPECT_LE(one->m_score, 1.0);
    // The FAT controller sees no FAT volume on this disk.
    for (const CSearchedPartitionInfo* p : found.items) EXPECT_EQ(p->m_fsType, 4);
    // More than two candidates: the evaluation reports each one it keeps in
    // the last fifth of the bar, forced, after the blocks' own share.
    const uint64_t blocks = (dev.GetSectorCount() + 999) / 1000;
    std::vector<uint64_t> evaluation;
    for (const ProgressCall& call : pane.m_progress)
        if (call.force && call.position > blocks && call.position < blocks + blocks / 5) evaluation.push_back(call.position);
    EXPECT_EQ(evaluation.size(), found.items.size());
    EXPECT_TRUE(std::is_sorted(evaluation.begin(), evaluation.end()));

    // Each volume opens to the tree the intact volume gives, which holds
    // every live file the mount listed.
    for (auto [p, start, sectors, name, spc] :
         {std::tuple{one, 2048ull, 16384ull, "LOSTONE", 8}, std::tuple{two, 20480ull, 24576ull, "LOSTTWO", 2}}) {
        SCOPED_TRACE(name);
        const Bytes volume(disk.begin() + static_cast<std::ptrdiff_t>(start * 512),
                           disk.begin() + static_cast<std::ptrdiff_t>((start + sectors) * 512));
        const std::set<std::string> intact = IntactTree(volume, spc);
        ASSERT_FALSE(intact.empty());
        CNode* root = c.machine.BuildTree(p, nullptr, 0);
        ASSERT_NE(root, nullptr);
        const std::set<std::string> tree = Paths(root);
        DeleteNodeTree(root);
        EXPECT_EQ(tree, intact);
        const std::set<std::string> listed = ListedPaths(std::string("ntfslost/") + name);
        EXPECT_TRUE(Contains(tree, listed));
    }
}

TEST(NtfsLostPartitionScan, VolumeWithBothBootSectorsWipedOpensToItsTree) {
    StateGuard guard(512);
    CMemoryDevice dev(LoadFixture("ntfslost/noboot.img.gz"));
    Controllers c(&dev);
    CRecordingPane pane;
    ASSERT_EQ(c.machine.Search(&pane, SCAN_RANGE{}), 1);
    FoundList found;
    found.items = CDataBase::GetInstance()->m_foundPartitions;
    CDataBase::GetInstance()->m_foundPartitions.clear();
    CSearchedPartitionInfo* v = At(found.items, 2048, 8);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(found.items.front(), v);  // ranked first
    EXPECT_EQ(v->m_sectorCount, 16384u);
    const std::set<std::string> tree = TreeOf(c.ntfs, v, &dev);
    EXPECT_TRUE(Contains(tree, ListedPaths("ntfslost/NOBOOT")));
}

// A pause before block 12 (inside LOSTTWO) and Continue find what one run finds.
TEST(NtfsLostPartitionScan, PauseAndContinueFindTheSameCandidates) {
    StateGuard guard(512);
    CMemoryDevice dev(LoadFixture("ntfslost/lost.img.gz"));
    CDataBase* db = CDataBase::GetInstance();
    std::vector<Row> whole;
    {
        Controllers c(&dev);
        CRecordingPane pane;
        ASSERT_EQ(c.machine.Search(&pane, SCAN_RANGE{}), 1);
        whole = NtfsRows(db->m_foundPartitions);
        DeletePartitionList(db->m_foundPartitions);
    }
    ASSERT_GE(whole.size(), 2u);
    for (int pauseBefore : {3, 12, 30}) {
        SCOPED_TRACE(pauseBefore);
        ResetScanState(512);
        Controllers c(&dev);
        CRecordingPane pane;
        pane.NewRun(pauseBefore, -1);
        ASSERT_EQ(c.machine.Search(&pane, SCAN_RANGE{}), 1);
        ASSERT_EQ(db->m_scanPaused.load(), 1);
        db->m_foundPartitions.clear();  // borrowed after a pause
        pane.m_paused = false;
        pane.NewRun(-1, -1);
        ASSERT_EQ(c.machine.Search(&pane, SCAN_RANGE{}), 1);
        EXPECT_EQ(db->m_scanPaused.load(), 0);
        EXPECT_EQ(NtfsRows(db->m_foundPartitions), whole);
        DeletePartitionList(db->m_foundPartitions);
    }
}

// Controllers and found partitions of a finished scan, saved to a real
// saved-scan file and loaded into fresh objects, give the same candidates
// and the same trees.
TEST(NtfsLostPartitionScan, SavedScanReloadsTheSameCandidatesAndTrees) {
    StateGuard guard(512);
    CMemoryDevice dev(LoadFixture("ntfslost/lost.img.gz"));
    FoundList found;
    std::vector<std::set<std::string>> trees;
    TempDir dir;
    const std::string path = dir.File("lost.rs");
    {
        Controllers c(&dev);
        CRecordingPane pane;
        ASSERT_EQ(c.machine.Search(&pane, SCAN_RANGE{}), 1);
        found.items = CDataBase::GetInstance()->m_foundPartitions;
        CDataBase::GetInstance()->m_foundPartitions.clear();
        for (CSearchedPartitionInfo* p : found.items) trees.push_back(TreeOf(c.ntfs, p, &dev));
        CRSDataEx writer(RS_MODE_WRITE);
        ASSERT_TRUE(writer.Open(path.c_str(), true));
        ASSERT_TRUE(writer.SetVersion(2));
        ASSERT_EQ(SaveControllerList(c.machine.GetControllers(), &writer), 1);
        ASSERT_EQ(SavePartitionList(found.items, &writer), 1);
        writer.Close();
    }
    CDataBase::GetInstance()->m_partitionResultState = 1;
    CRSDataEx reader(RS_MODE_READ);
    ASSERT_TRUE(reader.Open(path.c_str(), false));
    ControllerList controllers;
    ASSERT_EQ(LoadControllerList(controllers, &reader), 1);
    SearchedPartitionList empty;
    FoundList rows;
    ASSERT_EQ(LoadPartitionList(empty, &reader, rows.items), 1);
    reader.Close();
    ASSERT_EQ(controllers.size(), 3u);
    EXPECT_EQ(controllers[0]->GetControllerType(), CONTROLLER_FAT);
    EXPECT_EQ(controllers[1]->GetControllerType(), CONTROLLER_NTFS);
    EXPECT_EQ(controllers[2]->GetControllerType(), CONTROLLER_RAW);
    EXPECT_EQ(NtfsRows(rows.items), NtfsRows(found.items));
    ASSERT_EQ(rows.items.size(), found.items.size());
    for (size_t i = 0; i < rows.items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows.items[i]->GetName(), "Partition" + std::to_string(i + 1));
        EXPECT_EQ(rows.items[i]->m_score, found.items[i]->m_score);
        EXPECT_EQ(TreeOf(*controllers[1], rows.items[i], &dev), trees[i]);
    }
    DeleteControllerList(controllers);
}

// A disk of 4096-byte sectors: the volume is found at its start with its
// length and opens to the files it holds.
TEST(NtfsLostPartitionScan, DiskOf4096ByteSectors) {
    StateGuard guard(4096);
    const Bytes volume = LoadFixture("ntfs/sector4k.img.gz");
    ASSERT_EQ(volume.size(), 2048u * 4096);
    for (uint64_t start : {300ull, 998ull}) {
        SCOPED_TRACE(start);
        ResetScanState(4096);
        Bytes disk((start + 2048 + 700) * 4096, 0);
        std::copy(volume.begin(), volume.end(), disk.begin() + static_cast<std::ptrdiff_t>(start * 4096));
        CMemoryDevice dev(disk, 4096);
        Controllers c(&dev);
        CRecordingPane pane;
        ASSERT_EQ(c.machine.Search(&pane, SCAN_RANGE{}), 1);
        FoundList found;
        found.items = CDataBase::GetInstance()->m_foundPartitions;
        CDataBase::GetInstance()->m_foundPartitions.clear();
        CSearchedPartitionInfo* v = At(found.items, start, 1);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->m_sectorCount, 2047u);
        const auto* n = static_cast<const CSearchedNTFSPartitionInfo*>(v);
        EXPECT_EQ(n->m_evidenceFlags & 0x03u, 0x03u);
        const std::set<std::string> tree = TreeOf(c.ntfs, v, &dev);
        for (const char* path : {"/Folder", "/Folder/data.txt", "/tiny.txt"}) EXPECT_TRUE(tree.count(path)) << path;
    }
}

// Names with the characters Windows refuses (: ? * " < > \ |), as ntfs-3g
// writes them: the search takes their records like any other, and the tree
// it opens holds every one, live and deleted.
TEST(NtfsLostPartitionScan, NamesWindowsRefusesAreInTheTree) {
    StateGuard guard(512);
    std::set<std::string> tree;
    ASSERT_TRUE(ScannedTreeAtStart("ntfs/posixnames.img.gz", &tree));
    std::set<std::string> expected = ListedPaths("ntfs/posixnames");
    expected.insert({"/trash|bin", "/trash|bin/x<y>.txt", "/gone?.txt", "/gone:too.txt"});
    EXPECT_EQ(expected.size(), 13u);
    for (const std::string& path : expected) EXPECT_TRUE(tree.count(path)) << path;
}

// ntfs/mftruns.img: the $MFT grew into holes below its earlier runs twice.
// The scan meets the records by sector, the tree holds every file and folder
// the mount listed.
TEST(NtfsLostPartitionScan, VolumeWhoseMftGrewBackwardsOpensWhole) {
    StateGuard guard(512);
    std::set<std::string> tree;
    ASSERT_TRUE(ScannedTreeAtStart("ntfs/mftruns.img.gz", &tree));
    const std::set<std::string> expected = ListedPaths("ntfs/mftruns");
    EXPECT_EQ(expected.size(), 281u);
    EXPECT_EQ(tree, expected);
}

}  // namespace
