// The scan session: the lost-file result assembled over a builder of made-up
// trees (which trees are built, named, dropped, in which order, with which
// share of the bar), and real scans of fixture images: who owns the found
// partitions after a completed and after a paused run, a paused scan going on
// with the same objects and ending with the same result as one that was
// never paused, a stop, a second start while one runs, and the rows chosen.
#include "session/scansession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "deep_scan/searchmachine.h"
#include "device/database.h"
#include "device/device.h"
#include "device/deviceenumerator.h"
#include "device/devicestruct.h"
#include "device/devicetext.h"
#include "device/dynamicdevice.h"
#include "device/partitionstruct.h"
#include "filesystem/fatprofile.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rootnode.h"
#include "filesystem/searchedpartitioninfo.h"
#include "platform/disks.h"
#include "platform/mountinfo.h"
#include "recovery/recoverjob.h"
#include "session/scantreebuilder.h"
#include "support/ldmimagebuilder.h"
#include "support/mbrdiskimage.h"
#include "support/memorydevice.h"
#include "support/sizeonlydevice.h"
#include "support/scanstate.h"
#include "support/sha256.h"
#include "support/testfiles.h"
#include "tools/api/filesystemcode.h"
#include "tools/api/isearch.h"
#include "tools/api/searchstatistics.h"
#include "tools/api/workerwait.h"

namespace {

// The state store's fields a session writes, put back after each test.
class ScanSessionTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }

    static void Reset() { ResetScanState(SCAN_MODE_LOST_FILE); }
};

// A pane that pauses or stops the scan before a chosen block and records
// what the session tells it.
class ScriptedPane : public iSearch {
public:
    explicit ScriptedPane(int pauseBefore = -1, int stopBefore = -1)
        : m_pauseBefore(pauseBefore), m_stopBefore(stopBefore) {}

    void SetProgress(uint64_t position, int force) override { m_progress.push_back({position, force}); }
    void SetRange(uint64_t, uint64_t) override {
        m_paused = false;
        m_polls = 0;
    }
    bool IsStopped() override { return m_stopBefore >= 0 && m_polls > m_stopBefore; }
    int PumpMessages() override { return 0; }
    void SetInfoText(const std::string& text) override { m_infoTexts.push_back(text); }
    // Asked once before each block: the n-th ask comes before block n - 1.
    bool IsPaused() override {
        ++m_polls;
        if (m_pauseBefore >= 0 && m_polls == m_pauseBefore + 1) m_paused = true;
        return m_paused;
    }
    void SetPaused(bool paused) override { m_paused = paused; }
    void GetStatistics(CSearchStatistics*) override {}
    void SetStatistics(const CSearchStatistics&) override {}

    int m_pauseBefore;
    int m_stopBefore;
    int m_polls = 0;
    bool m_paused = false;
    std::vector<std::pair<uint64_t, int>> m_progress;
    std::vector<std::string> m_infoTexts;
};

// What a made-up tree holds: no tree at all, a tree without entries, only
// "System Volume Information", or a folder of n files; or no tree because
// the build ran out of memory.
struct TreeShape {
    enum Kind { NONE, EMPTY, ONLY_SVI, FILES, OUT_OF_MEMORY } kind = NONE;
    int files = 0;
};
TreeShape NoTree() { return {}; }
TreeShape OutOfMemory() { return {TreeShape::OUT_OF_MEMORY, 0}; }
TreeShape EmptyTree() { return {TreeShape::EMPTY, 0}; }
TreeShape OnlySvi() { return {TreeShape::ONLY_SVI, 0}; }
TreeShape Files(int n) { return {TreeShape::FILES, n}; }

CFATProfile* NamedProfile(const std::string& name, bool folder) {
    CFATProfile* p = CFATProfile::Create();
    p->SetName(name.c_str());
    if (folder) p->SetAttributes(FILE_ATTRIBUTE_FOLDER);
    return p;
}

CNode* NewEntry(CNode* parent, const std::string& name, bool folder) {
    CNode* n = CNode::Create();
    n->SetProfile(NamedProfile(name, folder));
    if (parent) parent->AddChild(n);
    return n;
}

CNode* MakeTree(const TreeShape& shape, const std::string& name) {
    if (shape.kind == TreeShape::OUT_OF_MEMORY) CDataBase::GetInstance()->m_treeBuildOutOfMemory = 1;
    if (shape.kind == TreeShape::NONE || shape.kind == TreeShape::OUT_OF_MEMORY) return nullptr;
    CRootNode* root = CRootNode::Create();
    root->SetProfile(NamedProfile(name, true));
    if (shape.kind == TreeShape::ONLY_SVI) NewEntry(root, "System Volume Information", true);
    if (shape.kind == TreeShape::FILES) {
        // Folders are not counted: the files sit in one.
        CNode* folder = NewEntry(root, "docs", true);
        for (int i = 0; i < shape.files; ++i) NewEntry(folder, "f" + std::to_string(i), false);
    }
    return root;
}

// Builds made-up trees and records every build.
class FakeTreeBuilder : public IScanTreeBuilder {
public:
    struct Call {
        std::string partition;
        uint64_t units;
        int fullBuild;
        CNode* displayRoot;
    };

    CNode* BuildTree(CSearchedPartitionInfo* partition, iSearch*, uint64_t units) override {
        CDataBase* db = CDataBase::GetInstance();
        m_calls.push_back({partition->GetName(), units, db->m_fullTreeBuild, db->m_displayRoot});
        const auto it = m_trees.find(partition);
        const TreeShape shape = it != m_trees.end() ? it->second : m_carved;
        return MakeTree(shape, partition->GetName());
    }

    std::map<const CSearchedPartitionInfo*, TreeShape> m_trees;
    TreeShape m_carved = Files(1);
    std::vector<Call> m_calls;
};

// The names of a root's children, first to last.
std::vector<std::string> ChildNames(const CNode* root) {
    std::vector<std::string> out;
    for (const CNode* c = root->GetFirstChild(); c; c = c->GetNextSibling())
        out.push_back(c->GetProfile() && c->GetProfile()->GetName() ? c->GetProfile()->GetName() : "?");
    return out;
}

constexpr uint64_t kVolumeSectors = 1000;

struct Candidate {
    const char* name;
    int fsType;
    uint64_t bootSector;
    uint64_t sectors;
    uint64_t evidence;
    TreeShape tree;
};

struct ResultCase {
    const char* what;
    std::vector<Candidate> candidates;
    TreeShape carved;
    std::vector<std::string> builds;    // partitions built, in order
    std::vector<std::string> children;  // the root's children, first to last
};

// A found partition at the start of the scanned FAT32 volume, as long as it.
Candidate Existing(TreeShape tree, uint64_t evidence = 100) {
    return {"existing", FS_FAT32, 0, kVolumeSectors, evidence, tree};
}
Candidate Found(const char* name, int fsType, uint64_t evidence, TreeShape tree) {
    return {name, fsType, 100, 200, evidence, tree};
}

// Each candidate as the scan would have found it: a record kept in records,
// listed in the state store, with the tree the builder is to give it.
void AddFound(const std::vector<Candidate>& candidates, FakeTreeBuilder& builder,
              std::vector<std::unique_ptr<CSearchedPartitionInfo>>& records) {
    for (const Candidate& k : candidates) {
        auto p = CScanSession::NewSearchedPartition(k.fsType, k.name);
        p->m_bootSector = k.bootSector;
        p->m_sectorCount = k.sectors;
        p->m_evidenceScore = k.evidence;
        builder.m_trees[p.get()] = k.tree;
        CDataBase::GetInstance()->m_foundPartitions.push_back(p.get());
        records.push_back(std::move(p));
    }
}

TEST_F(ScanSessionTest, LostFileResultBuildsNamesAndDropsByTheRules) {
    const std::string raw = CScanSession::kRawFilesFolderName;
    const std::string existing = CScanSession::kExistingPartitionName;
    const ResultCase cases[] = {
        {"no evidence: the carved files only",
         {Existing(Files(5), 0), Found("a", FS_FAT16, 0, Files(3))},
         Files(2),
         {raw},
         {raw}},
        {"no evidence and no carved files: an empty root", {}, EmptyTree(), {raw}, {}},
        {"existing partition, then the found ones, last added first",
         {Existing(Files(5)), Found("a", FS_FAT16, 50, Files(3)), Found("b", FS_FAT12, 50, Files(4))},
         Files(2),
         {raw, "existing", "a", "b"},
         {"Partition2(FAT12)", "Partition1(FAT16)", existing, raw}},
        {"a tree of System Volume Information alone is dropped",
         {Existing(Files(5)), Found("svi", FS_NTFS, 21, OnlySvi()), Found("b", FS_FAT32, 50, Files(2))},
         Files(2),
         {raw, "existing", "svi", "b"},
         {"Partition1(FAT32)", existing, raw}},
        {"equal counts are dropped and the dropped tree is the next base",
         {Existing(Files(5)), Found("a", FS_FAT16, 9, Files(5)), Found("b", FS_FAT16, 9, Files(7)),
          Found("c", FS_FAT16, 9, Files(7)), Found("d", FS_FAT16, 9, Files(7)), Found("e", FS_FAT16, 9, Files(3))},
         Files(2),
         {raw, "existing", "a", "b", "c", "d", "e"},
         {"Partition2(FAT16)", "Partition1(FAT16)", existing, raw}},
        {"NTFS needs evidence above 20",
         {Found("n20", FS_NTFS, 20, Files(3)), Found("n21", FS_NTFS, 21, Files(4))},
         Files(2),
         {raw, "n21"},
         {"Partition1(NTFS)", raw}},
        {"failed and empty builds are not shown",
         {Existing(NoTree()), Found("none", FS_FAT16, 9, NoTree()), Found("empty", FS_FAT16, 9, EmptyTree()),
          Found("b", FS_FAT12, 9, Files(1))},
         NoTree(),
         {raw, "existing", "none", "empty", "b"},
         {"Partition1(FAT12)"}},
        {"an empty existing tree is not shown but is the base",
         {Existing(EmptyTree()), Found("a", FS_FAT16, 9, Files(0)), Found("b", FS_FAT16, 9, Files(2))},
         Files(1),
         {raw, "existing", "a", "b"},
         {"Partition1(FAT16)", raw}},
    };
    CSizeOnlyDevice volume(kVolumeSectors);
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        CDataBase* db = CDataBase::GetInstance();
        db->m_currentDevice = &volume;
        std::vector<std::unique_ptr<CSearchedPartitionInfo>> records;
        FakeTreeBuilder builder;
        builder.m_carved = c.carved;
        AddFound(c.candidates, builder, records);
        CScanSession session;
        session.SetTreeBuilder(&builder);
        session.m_scanFileSystem = FS_FAT32;
        CRootNode* root = session.BuildLostFileResult(nullptr, "(FAT32)DATA(34.00 MB)");
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(db->m_displayRoot, root);
        EXPECT_STREQ(root->GetProfile()->GetName(), "(FAT32)DATA(34.00 MB)");
        EXPECT_TRUE(root->GetProfile()->IsFolder());
        std::vector<std::string> built;
        for (const auto& call : builder.m_calls) {
            built.push_back(call.partition);
            // Every build sees the root in place.
            EXPECT_EQ(call.displayRoot, root) << call.partition;
        }
        EXPECT_EQ(built, c.builds);
        EXPECT_EQ(ChildNames(root), c.children);
        // Marked as the existing partition whenever the builds got that far.
        const bool existingBuilt = std::count(c.builds.begin(), c.builds.end(), "existing") != 0;
        for (const auto& r : records)
            EXPECT_EQ(r->m_isExisting, existingBuilt && r->GetName() == "existing" ? 1 : 0) << r->GetName();
        DeleteNodeTree(root);
        db->m_foundPartitions.clear();
    }
}

// Builds that ran out of memory are left out and named in one message, the
// existing partition by that name, a found one by its file system and start.
TEST_F(ScanSessionTest, LostFileResultNamesTheBuildsThatRanOutOfMemory) {
    CSizeOnlyDevice volume(kVolumeSectors);
    CDataBase* db = CDataBase::GetInstance();
    db->m_currentDevice = &volume;
    std::vector<std::unique_ptr<CSearchedPartitionInfo>> records;
    FakeTreeBuilder builder;
    AddFound({Existing(OutOfMemory()), Found("a", FS_FAT16, 50, OutOfMemory()), Found("b", FS_FAT12, 50, Files(4))},
             builder, records);
    records[1]->SetName("");  // as the search leaves found partitions
    CScanSession session;
    session.SetTreeBuilder(&builder);
    session.m_scanFileSystem = FS_FAT32;
    CRootNode* root = session.BuildLostFileResult(nullptr, "x");
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"Partition1(FAT12)", CScanSession::kRawFilesFolderName}));
    EXPECT_EQ(session.TakeOutOfMemoryText(),
              "Out of memory: the files of Existing Partition (FAT32), the FAT16 partition at sector 100 could not be "
              "listed. Please close other programs and try again.");
    EXPECT_EQ(session.TakeOutOfMemoryText(), "");
    DeleteNodeTree(root);
    db->m_foundPartitions.clear();
}

// Only the first ten found partitions are counted; as many found partitions
// as were counted are built, in list order, without looking at evidence again.
TEST_F(ScanSessionTest, LostFileResultBuildsAsManyAsTheFirstTenWithEvidence) {
    CSizeOnlyDevice volume(kVolumeSectors);
    CDataBase* db = CDataBase::GetInstance();
    db->m_currentDevice = &volume;
    std::vector<std::unique_ptr<CSearchedPartitionInfo>> records;
    FakeTreeBuilder builder;
    for (int i = 0; i < 12; ++i) {
        auto p = CScanSession::NewSearchedPartition(FS_FAT16, "p" + std::to_string(i));
        p->m_bootSector = 100 + i;
        p->m_evidenceScore = (i == 2 || i == 4) ? 0 : 30;
        builder.m_trees[p.get()] = Files(i + 1);
        db->m_foundPartitions.push_back(p.get());
        records.push_back(std::move(p));
    }
    CScanSession session;
    session.SetTreeBuilder(&builder);
    CRootNode* root = session.BuildLostFileResult(nullptr, "x");
    std::vector<std::string> built;
    for (const auto& call : builder.m_calls) built.push_back(call.partition);
    EXPECT_EQ(built, (std::vector<std::string>{"Raw Files Folder", "p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7"}));
    EXPECT_EQ(ChildNames(root).size(), 9u);
    EXPECT_EQ(ChildNames(root).front(), "Partition8(FAT16)");
    DeleteNodeTree(root);
}

// The builds' share of the bar: a fifth of the scan's blocks, or the whole
// scan again plus a fifth when it was paused, split evenly; the pane says
// why it waits while a paused scan's trees are built.
TEST_F(ScanSessionTest, LostFileResultSharesTheBarAndTellsThePane) {
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "finished");
        Reset();
        CSizeOnlyDevice volume(kVolumeSectors);
        CDataBase* db = CDataBase::GetInstance();
        db->m_currentDevice = &volume;
        db->m_scanPaused = paused ? 1 : 0;
        db->m_progressBlocks = 100;
        db->m_progressMax = 140;
        FakeTreeBuilder builder;
        std::vector<std::unique_ptr<CSearchedPartitionInfo>> records;
        AddFound({Existing(Files(5)), Found("a", FS_FAT16, 9, Files(3))}, builder, records);
        CScanSession session;
        session.SetTreeBuilder(&builder);
        session.m_scanFileSystem = FS_FAT32;
        ScriptedPane pane;
        CRootNode* root = session.BuildLostFileResult(&pane, "row(1 MB)");
        const uint64_t w = paused ? 60 : 10;  // (100 + 20) / 2 or 20 / 2
        ASSERT_EQ(builder.m_calls.size(), 3u);
        EXPECT_EQ(builder.m_calls[0].units, 0u);
        EXPECT_EQ(builder.m_calls[1].units, w);
        EXPECT_EQ(builder.m_calls[2].units, w);
        EXPECT_EQ(builder.m_calls[1].fullBuild, 1);
        EXPECT_EQ(db->m_progressBlocks.load(), 100 + 2 * w);
        EXPECT_EQ(pane.m_infoTexts,
                  (std::vector<std::string>{paused ? CScanSession::kPausedBuildText : "row(1 MB)", ""}));
        ASSERT_FALSE(pane.m_progress.empty());
        EXPECT_EQ(pane.m_progress.back(), (std::pair<uint64_t, int>{140, 1}));
        DeleteNodeTree(root);
        db->m_foundPartitions.clear();
    }
}

TEST_F(ScanSessionTest, CountFilesCountsEntriesThatAreNotFolders) {
    CNode* root = MakeTree(Files(4), "root");
    CNode* bare = CNode::Create();  // no record: not counted, nothing below it either
    NewEntry(bare, "hidden", false);
    root->AddChild(bare);
    CScanSession session;
    session.m_fileCounter = 0;
    session.CountFiles(root);
    EXPECT_EQ(session.m_fileCounter, 4u);
    CNode* one = NewEntry(nullptr, "one", false);
    session.CountFiles(one);  // adds to the counter
    EXPECT_EQ(session.m_fileCounter, 5u);
    DeleteNodeTree(one);
    DeleteNodeTree(root);
}

TEST_F(ScanSessionTest, NewSearchedPartitionHasNoEvidence) {
    const auto p = CScanSession::NewSearchedPartition(FS_RAW, "Raw Files Folder with a name too long to keep");
    EXPECT_EQ(p->m_fsType, FS_RAW);
    EXPECT_EQ(p->m_evidenceScore, 0u);
    EXPECT_EQ(p->m_checkState, 0);
    EXPECT_EQ(p->m_sectorCount, 0u);
    EXPECT_EQ(p->GetName(), "Raw Files Folder with a name ");  // 29 bytes
}

// ---------------------------------------------------------------------------
// Real scans of fixture images

// A text listing of a result: every entry by depth, name, size and status.
std::string Listing(CNode* root) {
    std::ostringstream out;
    std::map<const CNode*, int> depth;
    WalkPreOrder(root, [&](CNode* n) {
        const int d = n == root ? 0 : depth[n->GetParent()] + 1;
        depth[n] = d;
        const iProfile* p = n->GetProfile();
        out << std::string(2 * d, ' ') << (p && p->GetName() ? p->GetName() : "?") << " " << (p ? p->GetSize() : -1)
            << " " << (p ? int(p->GetStatus()) : -1) << "\n";
        return true;
    });
    return out.str();
}

struct Scanned {
    std::string listing;
    uint64_t files = 0;
    size_t found = 0;
};

// One image of a disk as the scanned device.
class ImageScan {
public:
    explicit ImageScan(const char* fixture) : m_device(LoadFixture(fixture), 512) {
        CDataBase* db = CDataBase::GetInstance();
        db->m_currentDevice = &m_device;
        db->m_bytesPerSector = 512;
    }
    CMemoryDevice m_device;
};

// The result of a lost-file scan that is never paused.
Scanned ScanWhole(CScanSession& session) {
    CDataBase* db = CDataBase::GetInstance();
    ScriptedPane pane;
    session.ZeroCountsUnlessPaused();
    EXPECT_EQ(session.StartSearch(&pane), 1);
    Scanned s;
    s.files = db->m_fileCount;
    s.found = db->m_foundPartitions.size();
    CRootNode* root = session.BuildLostFileResult(&pane, "disk(63.00 MB)");
    s.listing = Listing(root);
    DeleteNodeTree(root);
    db->m_displayRoot = nullptr;
    return s;
}

TEST_F(ScanSessionTest, CompletedRunOwnsItsFoundPartitionsUntilFreed) {
    ImageScan image("e2e/lostdisk.img.gz");
    CDataBase* db = CDataBase::GetInstance();
    CScanSession session;
    int forgotten = 0;
    session.SetOnFree([&] { ++forgotten; });
    session.ZeroCountsUnlessPaused();
    db->m_scanStopped = 1;  // left by a stopped scan: this one starts afresh
    ASSERT_EQ(session.StartSearch(nullptr), 1);
    // A fresh scan frees what an earlier one left, and says so first.
    EXPECT_EQ(forgotten, 1);
    EXPECT_EQ(db->m_scanStopped.load(), 0);
    EXPECT_EQ(db->m_scanPaused.load(), 0);
    EXPECT_EQ(db->m_foundPartitions.size(), 4u);
    EXPECT_EQ(db->m_scanSectorCount.load(), image.m_device.GetSectorCount());
    // FAT, NTFS, RAW, in scan order, all the driver's.
    const auto& controllers = session.GetControllers();
    ASSERT_EQ(controllers.size(), 3u);
    EXPECT_EQ(controllers, session.GetSearchMachine()->GetControllers());
    EXPECT_EQ(static_cast<void*>(controllers[0]), static_cast<void*>(session.GetFatController()));
    EXPECT_EQ(static_cast<void*>(controllers[1]), static_cast<void*>(session.GetNtfsController()));
    EXPECT_EQ(static_cast<void*>(controllers[2]), static_cast<void*>(session.GetRawController()));
    EXPECT_EQ(session.GetSearchMachine()->m_rawFileList, session.GetRawFiles());
    EXPECT_FALSE(session.CanContinue());

    // The records go with the session's objects (the sanitizer run sees a
    // leak or a second free).
    session.FreeScanObjects();
    EXPECT_EQ(forgotten, 2);
    EXPECT_TRUE(db->m_foundPartitions.empty());
    EXPECT_EQ(session.GetSearchMachine(), nullptr);
    EXPECT_TRUE(session.GetControllers().empty());
    EXPECT_EQ(session.GetRawFiles(), nullptr);
    session.FreeScanObjects();  // twice is harmless
    EXPECT_EQ(forgotten, 3);
}

TEST_F(ScanSessionTest, PausedRunLeavesItsFoundPartitionsWithTheControllers) {
    ImageScan image("e2e/lostdisk.img.gz");
    CDataBase* db = CDataBase::GetInstance();
    CScanSession session;
    ScriptedPane pane(100);
    ASSERT_EQ(session.StartSearch(&pane), 1);
    ASSERT_EQ(db->m_scanPaused.load(), 1);
    EXPECT_EQ(db->m_resumeBlock.load(), 100u);
    EXPECT_EQ(db->m_pausedAtSector.load(), 100000u);
    EXPECT_FALSE(db->m_foundPartitions.empty());
    EXPECT_TRUE(session.CanContinue());
    session.FreeScanObjects();
    EXPECT_TRUE(db->m_foundPartitions.empty());
    EXPECT_EQ(session.GetFatController(), nullptr);
    // Nothing is left to continue with.
    EXPECT_EQ(db->m_scanPaused.load(), 0);
    EXPECT_EQ(db->m_resumeBlock.load(), 0u);
    EXPECT_FALSE(session.CanContinue());
}

// Paused at a chosen block, the result of what was read is built; continued,
// the scan goes on with the same objects and counts and ends with the result
// of a scan that was never paused.
TEST_F(ScanSessionTest, PausedScanContinuesWithTheSameObjectsToTheSameResult) {
    const struct {
        const char* image;
        int pauseBefore;
        bool partitions;  // file systems are found, so their trees are built under the paused text
    } images[] = {{"e2e/lostdisk.img.gz", 80, true}, {"carving/carving.img.gz", 3, false}};
    for (const auto& c : images) {
        SCOPED_TRACE(c.image);
        Reset();
        ImageScan image(c.image);
        CDataBase* db = CDataBase::GetInstance();
        Scanned whole;
        {
            CScanSession session;
            whole = ScanWhole(session);
        }
        ASSERT_FALSE(whole.listing.empty());

        CScanSession session;
        ScriptedPane pausing(c.pauseBefore);
        session.ZeroCountsUnlessPaused();
        ASSERT_EQ(session.StartSearch(&pausing), 1);
        ASSERT_EQ(db->m_scanPaused.load(), 1);
        EXPECT_EQ(db->m_resumeBlock.load(), static_cast<uint64_t>(c.pauseBefore));
        CSearchMachine* machine = session.GetSearchMachine();
        const std::vector<iFilesystemController*> controllers = session.GetControllers();
        CRawFileInfoList* carved = session.GetRawFiles();
        const uint64_t countsAtPause = db->m_fileCount;
        CRootNode* partial = session.BuildLostFileResult(&pausing, "disk(63.00 MB)");
        ASSERT_NE(partial, nullptr);
        EXPECT_EQ(pausing.m_infoTexts.front(), c.partitions ? CScanSession::kPausedBuildText : "");
        DeleteNodeTree(partial);
        db->m_displayRoot = nullptr;
        db->m_foundPartitions.clear();  // what Continue does

        session.ZeroCountsUnlessPaused();
        EXPECT_EQ(db->m_fileCount.load(), countsAtPause);
        ScriptedPane plain;
        ASSERT_EQ(session.StartSearch(&plain), 1);
        EXPECT_EQ(db->m_scanPaused.load(), 0);
        EXPECT_EQ(session.GetSearchMachine(), machine);
        EXPECT_EQ(session.GetControllers(), controllers);
        EXPECT_EQ(session.GetRawFiles(), carved);
        EXPECT_EQ(db->m_fileCount.load(), whole.files);
        EXPECT_EQ(db->m_foundPartitions.size(), whole.found);
        CRootNode* root = session.BuildLostFileResult(&plain, "disk(63.00 MB)");
        EXPECT_EQ(Listing(root), whole.listing);
        DeleteNodeTree(root);
        db->m_displayRoot = nullptr;
    }
}

// A stopped scan is over: its result is built from what was read, and it
// cannot be continued.
TEST_F(ScanSessionTest, StoppedScanShowsWhatWasRead) {
    ImageScan image("e2e/lostdisk.img.gz");
    CDataBase* db = CDataBase::GetInstance();
    CScanSession session;
    ScriptedPane stopping(-1, 75);
    ASSERT_EQ(session.StartSearch(&stopping), 1);
    EXPECT_EQ(db->m_scanStopped.load(), 1);
    EXPECT_EQ(db->m_scanPaused.load(), 0);
    EXPECT_FALSE(session.CanContinue());
    EXPECT_GT(stopping.m_polls, 70);
    // The FAT32 volume at 2048 lies inside what was read, the NTFS one does not.
    CRootNode* root = session.BuildLostFileResult(&stopping, "disk");
    const std::vector<std::string> children = ChildNames(root);
    auto shown = [&](const std::string& fs) {
        return std::any_of(children.begin(), children.end(), [&](const std::string& name) {
            return name.rfind("Partition", 0) == 0 && name.size() > fs.size() &&
                   name.compare(name.size() - fs.size(), fs.size(), fs) == 0;
        });
    };
    EXPECT_TRUE(shown("(FAT32)"));
    EXPECT_FALSE(shown("(NTFS)"));
    DeleteNodeTree(root);
}

// A start that comes in while a scan runs (a click dispatched by the wait's
// pump) is ignored and changes nothing.
TEST_F(ScanSessionTest, SecondStartWhileOneRunsIsIgnored) {
    ImageScan image("e2e/lostdisk.img.gz");
    CScanSession session;
    ScriptedPane pane;
    int nested = -1;
    CSearchMachine* during = nullptr;
    SetMessagePump([&] {
        if (nested == -1) {
            during = session.GetSearchMachine();
            nested = session.StartSearch(&pane);
            session.FreeScanObjects();
            EXPECT_EQ(session.GetSearchMachine(), during);
        }
        return true;
    });
    EXPECT_EQ(session.StartSearch(&pane), 1);
    SetMessagePump(nullptr);
    EXPECT_EQ(nested, 0);
    EXPECT_EQ(session.GetSearchMachine(), during);
    EXPECT_FALSE(session.IsSearching());
}

// A result whose files spell their extensions in every case: counting it
// (which the lost-file result ends with, and the result page does again)
// files them into their groups and leaves every name as the volume spells
// it, and Recover writes those names.
TEST_F(ScanSessionTest, LostFileResultKeepsEveryNameAsTheVolumeSpellsIt) {
    ImageScan image("fat/extcase.img.gz");
    CScanSession session;
    ScriptedPane pane;
    session.ZeroCountsUnlessPaused();
    ASSERT_EQ(session.StartSearch(&pane), 1);
    CRootNode* root = session.BuildLostFileResult(&pane, "disk(1.44 MB)");
    ASSERT_NE(root, nullptr);
    root->ComputeTotals(nullptr);

    // The groups are those of the upper-cased extensions, the three carved
    // pictures among the JPEGs.
    std::map<std::string, int> groups;
    for (const CNode* g : CDataBase::GetInstance()->m_extensionGroups)
        groups[g->GetProfile()->GetName()] = g->GetProfile()->GetChildCount();
    const std::map<std::string, int> expected = {{".JPG", 6}, {".GZ", 2}, {".PDF", 1}, {".TXT", 1}, {".NULL", 1}};
    EXPECT_EQ(groups, expected);

    root->CheckSubtree(root, nullptr, root, nullptr, nullptr, CHECK_ALL);
    TempDir dir;
    char output[1024] = {};
    CRecoverJob job;
    ASSERT_EQ(job.RecoverAll(nullptr, &image.m_device, root, dir.path().c_str(), output, sizeof output), 1);
    DeleteNodeTree(root);
    session.FreeScanObjects();

    // Path below the volume's folder, sha256: exactly the fixture's listing.
    const std::string volume = std::string(output) + "/Partition1(FAT12)";
    std::map<std::string, std::string> written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(volume))
        if (entry.is_regular_file())
            written["/" + std::filesystem::relative(entry.path(), volume).string()] =
                Sha256Hex(ReadFileBytes(entry.path().string()));
    std::map<std::string, std::string> planted;
    std::ifstream in(FixturePath("fat/extcase.sha256.txt"));
    std::string sha, size, path;
    while (std::getline(in, sha, '\t') && std::getline(in, size, '\t') && std::getline(in, path)) planted[path] = sha;
    EXPECT_EQ(planted.size(), 8u);
    EXPECT_EQ(written, planted);
}

// ---------------------------------------------------------------------------
// The rows chosen

TEST_F(ScanSessionTest, LostFileTargetsSetTheDeviceRangeAndInfoText) {
    TempDir dir;
    const std::string diskPath = dir.File("disk.img");
    ASSERT_TRUE(WriteTestDiskImage(diskPath));
    // The FAT32 fixture laid out as a striped dynamic volume over three disks.
    const std::vector<uint8_t> fat = LoadFixture("fat/fat32.img.gz");
    LdmImageBuilder builder;
    std::vector<int> members;
    for (int i = 0; i < 3; ++i) members.push_back(builder.AddDisk(40000));
    const int striped = builder.AddStriped(members, 0, 178 * 128, 0x0C);
    builder.WriteVolume(striped, 0, fat.data(), fat.size() / 512);

    std::vector<platform::DiskInfo> disks;
    platform::DiskInfo info;
    info.path = diskPath;
    info.bytesPerSector = 512;
    info.product = "TestDisk";
    disks.push_back(info);
    for (int i : members) {
        info.path = dir.File("dynamic" + std::to_string(i) + ".img");
        ASSERT_TRUE(builder.WriteImage(i, info.path));
        info.product = "dynamic" + std::to_string(i);
        disks.push_back(info);
    }
    platform::SetInjectedDisks(disks);
    platform::SetInjectedMountTable("", dir.File("no-sysfs"));
    CDeviceEnumerator enumerator;
    enumerator.ClearLists();
    enumerator.EnumDevices();
    CDataBase* db = CDataBase::GetInstance();
    ASSERT_EQ(db->m_devices.size(), 4u);
    PartitionStruct* fatVolume = nullptr;
    PartitionStruct* dynamicVolume = nullptr;
    for (PartitionStruct* p : db->m_partitions) {
        if (p->m_dynamic) dynamicVolume = p;
        else if (p->m_fileSystem == FS_FAT32) fatVolume = p;
    }
    ASSERT_NE(fatVolume, nullptr);
    ASSERT_NE(dynamicVolume, nullptr);
    DeviceStruct disk;
    disk.m_device = db->m_devices[0];
    disk.m_disk = db->m_devices[0];
    disk.SetText("TestDisk  File");

    CScanSession session;
    // A partition: its volume device, its disk's sector size, the whole device.
    ScanTarget partition;
    partition.partition = fatVolume;
    partition.fileSystemCode = FS_FAT32;
    partition.text = FormatPartitionName(fatVolume);
    db->m_bytesPerSector = 4096;
    EXPECT_EQ(session.ChooseLostFileTarget(partition), partition.text + "(34.00 MB)");
    EXPECT_EQ(db->m_currentDevice, fatVolume->m_volumeDevice);
    EXPECT_EQ(db->m_selectedPartition, fatVolume);
    EXPECT_EQ(session.m_scanPartition, fatVolume);
    EXPECT_EQ(db->m_bytesPerSector.load(), 512u);
    EXPECT_EQ(session.m_range.rangeOnly, 0);
    EXPECT_EQ(db->m_rootName, session.m_infoText);
    EXPECT_EQ(session.GetScanSectorCount(), kTestDiskFatSectors);

    // An unallocated area: the whole disk, read in the area only.
    ScanTarget area;
    area.disk = &disk;
    area.isUnallocated = 1;
    area.areaStart = kTestDiskFatStart + kTestDiskFatSectors;
    area.areaLength = kTestDiskNtfsStart - area.areaStart;
    area.text = "(Unallocated1)";
    EXPECT_EQ(session.ChooseLostFileTarget(area), "(Unallocated1)(75.57 MB)");
    EXPECT_EQ(db->m_currentDevice, static_cast<iDevice*>(db->m_devices[0]));
    EXPECT_EQ(db->m_selectedDevice, &disk);
    EXPECT_EQ(session.m_range.rangeOnly, 1);
    EXPECT_EQ(session.m_range.firstSector, area.areaStart);
    EXPECT_EQ(session.m_range.sectorCount, area.areaLength);
    EXPECT_EQ(session.GetScanSectorCount(), area.areaLength);
    EXPECT_EQ(db->m_scanSectorCount.load(), area.areaLength);

    // A dynamic volume: its own device, in 512-byte sectors whatever was in force.
    ScanTarget volume;
    volume.partition = dynamicVolume;
    volume.fileSystemCode = dynamicVolume->m_fileSystem;
    volume.text = FormatPartitionName(dynamicVolume);
    db->m_bytesPerSector = 4096;
    session.ChooseLostFileTarget(volume);
    EXPECT_EQ(db->m_bytesPerSector.load(), kDynamicSectorSize);
    EXPECT_EQ(db->m_currentDevice, dynamicVolume->m_volumeDevice);
    EXPECT_EQ(session.GetScanSectorCount(), 3u * 178 * 128);
    // And it scans: the FAT32 volume is found at its start (shorter than the
    // striped volume, so not taken for the volume's own file system).
    ScriptedPane pane;
    ASSERT_EQ(session.StartSearch(&pane), 1);
    CRootNode* root = session.BuildLostFileResult(&pane, session.m_infoText);
    const std::vector<std::string> children = ChildNames(root);
    EXPECT_NE(std::find(children.begin(), children.end(), "Partition1(FAT32)"), children.end());
    DeleteNodeTree(root);
    session.FreeScanObjects();

    enumerator.ClearLists();
    platform::ClearInjectedMountTable();
    platform::ClearInjectedDisks();
}

TEST_F(ScanSessionTest, LostPartitionTargetAndTheRawPartitionOffered) {
    CMemoryDevice device(LoadFixture("fat/fat32.img.gz"), 512);
    DeviceStruct disk;
    disk.m_device = &device;
    disk.SetText("TestDisk  File");
    CDataBase* db = CDataBase::GetInstance();
    db->m_pausedAtSector = 77;

    CScanSession session;
    ScanTarget target;
    target.disk = &disk;
    target.text = "TestDisk  File";
    session.ChooseLostPartitionTarget(target);
    EXPECT_EQ(db->m_selectedDevice, &disk);
    EXPECT_EQ(db->m_currentDevice, &device);
    EXPECT_EQ(db->m_startBackgroundSave, 1);
    EXPECT_EQ(db->m_pausedAtSector.load(), 0u);
    EXPECT_EQ(db->m_rootName, "TestDisk  File");
    EXPECT_EQ(session.m_range.rangeOnly, 0);

    ASSERT_EQ(session.StartSearch(nullptr), 1);
    session.BuildLostPartitionList();
    // The carved files, then the volume the whole image holds.
    ASSERT_EQ(session.GetLostPartitionList().size(), 2u);
    const CSearchedPartitionInfo* raw = session.GetLostPartitionList()[0];
    EXPECT_EQ(raw->GetName(), "Raw Partition");
    EXPECT_EQ(raw->m_fsType, FS_RAW);
    EXPECT_EQ(raw->m_sectorCount, device.GetSectorCount());
    EXPECT_EQ(session.GetLostPartitionList()[1]->GetName(), "Partition1");
    EXPECT_EQ(session.GetLostPartitionList()[1]->m_fsType, FS_FAT32);
    EXPECT_EQ(session.GetLostPartitionList()[1]->m_bootSector, 0u);
    EXPECT_EQ(db->m_partitionResultState, 2);
    // Paused: only what was read.
    db->m_pausedAtSector = 40000;
    session.BuildLostPartitionList();
    EXPECT_EQ(session.GetLostPartitionList()[0]->m_sectorCount, 40000u);
    session.FreeScanObjects();
    EXPECT_TRUE(session.GetLostPartitionList().empty());

    // An unallocated area of the disk is scanned as a range.
    target.isUnallocated = 1;
    target.areaStart = 100;
    target.areaLength = 5000;
    session.ChooseLostPartitionTarget(target);
    EXPECT_EQ(session.m_range.rangeOnly, 1);
    EXPECT_EQ(session.m_range.firstSector, 100u);
    EXPECT_EQ(session.m_range.sectorCount, 5000u);
}

}  // namespace
