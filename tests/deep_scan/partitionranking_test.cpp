#include "deep_scan/partitionranking.h"

#include <gtest/gtest.h>

#include <memory>

#include "deep_scan/scanslot.h"
#include "deep_scan/searchmachine.h"
#include "filesystem/fatprofile.h"
#include "filesystem/knownfiletypes.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rawtreebuilder.h"
#include "filesystem/searchedpartitioninfo.h"
#include "scanfakes.h"
#include "scanhelpers.h"
#include "support/memorydevice.h"

namespace {

struct Evidence {
    uint64_t folders;
    uint64_t points;
    uint64_t carved;
};

std::vector<std::unique_ptr<CSearchedPartitionInfo>> MakeRecords(const std::vector<Evidence>& evidence) {
    std::vector<std::unique_ptr<CSearchedPartitionInfo>> out;
    for (const Evidence& e : evidence) {
        auto p = std::make_unique<CSearchedPartitionInfo>();
        p->m_folderEvidenceCount = e.folders;
        p->m_evidenceScore = e.points;
        p->m_carvedMatchCount = e.carved;
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<CSearchedPartitionInfo*> Pointers(const std::vector<std::unique_ptr<CSearchedPartitionInfo>>& records) {
    std::vector<CSearchedPartitionInfo*> out;
    for (const auto& r : records) out.push_back(r.get());
    return out;
}

TEST(PartitionRankingTest, ScoresOnALogScaleOfTheBestEvidence) {
    struct Case {
        const char* name;
        std::vector<Evidence> evidence;
        std::vector<double> scores;
    };
    const Case cases[] = {
        {"100, 10, 1", {{0, 100, 0}, {0, 10, 0}, {0, 1, 0}}, {1.0, 0.5, 0.2171}},
        // kept as designed: evidence 1 counts as 1, not ln 1, and outranks evidence 2
        {"2 and 1", {{0, 2, 0}, {0, 1, 0}}, {1.0, 1.4427}},
        {"all 1 or 0", {{0, 1, 0}, {0, 0, 0}, {0, 1, 0}}, {1.0, 0.0, 1.0}},
        {"a directory sector is worth 50", {{2, 0, 0}, {0, 10, 0}}, {1.0, 0.5}},
        {"carved matches add", {{0, 5, 5}, {1, 50, 0}}, {0.5, 1.0}},
        {"an unknown count reads as -1", {{0, ~0ull, 0}, {0, 100, 0}}, {-0.2171, 1.0}},
        {"empty list", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto records = MakeRecords(c.evidence);
        auto list = Pointers(records);
        ScoreFoundPartitions(list);
        ASSERT_EQ(list.size(), c.scores.size());
        for (size_t i = 0; i < list.size(); ++i) EXPECT_NEAR(list[i]->m_score, c.scores[i], 1e-4) << i;
    }
}

TEST(PartitionRankingTest, SortIsByScoreHighestFirstAndStableOnTies) {
    struct Case {
        const char* name;
        std::vector<double> scores;
        std::vector<int> order;  // indices into scores
    };
    const Case cases[] = {
        {"distinct", {0.2, 1.0, 0.5}, {1, 2, 0}},
        {"ties keep collection order", {0.5, 1.0, 0.5, 1.0, 0.5}, {1, 3, 0, 2, 4}},
        {"all equal", {0.3, 0.3, 0.3}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<CSearchedPartitionInfo>> records;
        for (double s : c.scores) {
            records.push_back(std::make_unique<CSearchedPartitionInfo>());
            records.back()->m_score = s;
        }
        auto list = Pointers(records);
        SortPartitionsByScore(list);
        for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i], records[c.order[i]].get()) << i;
    }
}

class RankingMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        CDataBase* db = CDataBase::GetInstance();
        db->m_bytesPerSector = 512;
        db->m_resumeBlock = 0;
        db->m_scanPaused = 0;
        db->m_scanStopped = 0;
        db->m_manyNtfsCandidates = 0;
        db->m_foundPartitions.clear();
    }
    void TearDown() override { CDataBase::GetInstance()->m_foundPartitions.clear(); }
};

TEST_F(RankingMachineTest, AStoppedScanStillCollectsAndRanksItsCandidates) {
    CDataBase* db = CDataBase::GetInstance();
    auto fatRecords = MakeRecords({{0, 10, 0}, {0, 100, 0}});
    auto ntfsRecords = MakeRecords({{0, 10, 0}, {0, 1, 0}});
    CMemoryDevice disk(10000, 512);
    CRecordingController fat(CONTROLLER_FAT), ntfs(CONTROLLER_NTFS);
    fat.m_found = Pointers(fatRecords);
    ntfs.m_found = Pointers(ntfsRecords);
    CRecordingPane pane;
    pane.NewRun(-1, 2);
    CSearchMachine machine;
    machine.SetDevice(&disk);
    machine.AddController(&fat);
    machine.AddController(&ntfs);
    ASSERT_EQ(machine.Search(&pane, {}), 1);
    EXPECT_EQ(db->m_scanStopped, 1);
    EXPECT_EQ(fat.m_blocks.size(), 2u);
    // best first; FAT's evidence 10 stays before NTFS's evidence 10
    const std::vector<CSearchedPartitionInfo*> want = {fatRecords[1].get(), fatRecords[0].get(), ntfsRecords[0].get(),
                                                       ntfsRecords[1].get()};
    EXPECT_EQ(db->m_foundPartitions, want);
    EXPECT_DOUBLE_EQ(db->m_foundPartitions[0]->m_score, 1.0);

    // a second run lists the same records again, not twice
    pane.NewRun(-1, -1);
    ASSERT_EQ(machine.Search(&pane, {}), 1);
    EXPECT_EQ(db->m_foundPartitions.size(), 4u);
}

TEST_F(RankingMachineTest, AttachRawFileListReachesEveryController) {
    CRecordingController fat, ntfs, raw;
    auto* list = reinterpret_cast<CRawFileInfoList*>(0x1000);  // only passed on, never used
    AttachRawFileList({&fat, &ntfs, &raw}, list);
    for (auto* c : {&fat, &ntfs, &raw}) EXPECT_EQ(c->m_rawList, list);
}

TEST_F(RankingMachineTest, TreeGoesToTheFirstControllerThatHandlesTheType) {
    CMemoryDevice disk(100, 512);
    CRecordingController fat(CONTROLLER_FAT), ntfs(CONTROLLER_NTFS), raw(CONTROLLER_RAW);
    fat.m_handled = {1, 2, 3};
    ntfs.m_handled = {4, 2};  // a second handler of type 2 is never asked
    CNode* fatTree = CNode::Create();
    CNode* ntfsTree = CNode::Create();
    fat.m_tree = fatTree;
    ntfs.m_tree = ntfsTree;
    CSearchMachine machine;
    machine.SetDevice(&disk);
    for (auto* c : {&fat, &ntfs, &raw}) machine.AddController(c);

    struct Case {
        int fsType;
        CNode* tree;
        CRecordingController* builder;
    };
    const Case cases[] = {{1, fatTree, &fat}, {2, fatTree, &fat}, {3, fatTree, &fat},
                          {4, ntfsTree, &ntfs}, {0, nullptr, nullptr}, {5, nullptr, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fsType);
        for (auto* ctl : {&fat, &ntfs, &raw}) {
            ctl->m_calls.clear();
            ctl->m_units = 0;
        }
        CSearchedPartitionInfo partition;
        partition.m_fsType = c.fsType;
        EXPECT_EQ(machine.BuildTree(&partition, nullptr, 4242), c.tree);
        for (auto* ctl : {&fat, &ntfs, &raw}) {
            if (ctl == c.builder) {
                EXPECT_EQ(ctl->m_calls, std::vector<std::string>{"BuildFileTree"});
                EXPECT_EQ(ctl->m_units, 4242u);
                EXPECT_EQ(ctl->m_builtPartition, &partition);
                EXPECT_EQ(ctl->m_buildDevice, &disk);
            } else {
                EXPECT_TRUE(ctl->m_calls.empty());
            }
        }
    }
    {
        CScanSlot busy;  // no tree build while a scan runs
        CSearchedPartitionInfo partition;
        partition.m_fsType = 4;
        EXPECT_EQ(machine.BuildTree(&partition, nullptr, 1), nullptr);
    }
    CNode::Release(fatTree);
    CNode::Release(ntfsTree);
}

// Tree text: a node per line, indented, folders marked with '/'.
CNode* AddEntry(CNode* parent, const char* name, bool folder) {
    CNode* node = CNode::Create();
    CFATProfile* profile = CFATProfile::Create();
    profile->SetName(name);
    if (folder) profile->SetAttributes(0x10);
    node->SetProfile(profile);
    if (parent) parent->AddChild(node);
    return node;
}

void Dump(const CNode* node, int depth, std::string& out) {
    out += std::string(depth * 2, ' ') + node->GetProfile()->GetName() + (node->GetProfile()->IsFolder() ? "/" : "") + "\n";
    for (const CNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) Dump(c, depth + 1, out);
}

TEST(UnlinkEmptyFoldersTest, RemovesEveryFolderWithoutFilesBelowIt) {
    CNode* root = AddEntry(nullptr, "root", true);
    CNode* jpg = AddEntry(root, "JPG", true);
    AddEntry(AddEntry(jpg, "1", true), "a.jpg", false);
    AddEntry(jpg, "2", true);  // empty
    CNode* gif = AddEntry(root, "GIF", true);  // only empty sub-folders
    AddEntry(AddEntry(gif, "1", true), "x", true);
    AddEntry(gif, "2", true);
    AddEntry(root, "note.txt", false);
    AddEntry(root, "EMPTY", true);

    UnlinkEmptyFolders(root);
    std::string tree;
    Dump(root, 0, tree);
    EXPECT_EQ(tree, "root/\n  note.txt\n  JPG/\n    1/\n      a.jpg\n");
    DeleteNodeTree(root);

    CNode* lone = AddEntry(nullptr, "root", true);  // the root stays even when empty
    AddEntry(AddEntry(lone, "MP3", true), "1", true);
    UnlinkEmptyFolders(lone);
    EXPECT_EQ(lone->GetFirstChild(), nullptr);
    DeleteNodeTree(lone);
    UnlinkEmptyFolders(nullptr);
}

struct RawBuildCall {
    iDevice* device = nullptr;
    CRawFileInfoList* list = nullptr;
    iSearch* progress = nullptr;
    uint64_t scannedEnd = 0;
};
RawBuildCall g_rawCall;

CNode* FakeRawTree(iDevice* device, CRawFileInfoList* list, iSearch* progress, uint64_t scannedEnd) {
    g_rawCall = {device, list, progress, scannedEnd};
    CNode* root = AddEntry(nullptr, "Raw", true);
    AddEntry(AddEntry(root, "JPG", true), "1", true);
    AddEntry(AddEntry(root, "PNG", true), "a.png", false);
    return root;
}

TEST_F(RankingMachineTest, TheCarvedFilePseudoPartitionGetsItsTreeWithoutEmptyFolders) {
    CMemoryDevice disk(100, 512);
    CRecordingController fat(CONTROLLER_FAT);
    fat.m_handled = {1, 2, 3, 8};  // never asked for the carved files
    CRecordingPane pane;
    auto* list = reinterpret_cast<CRawFileInfoList*>(0x2000);  // only passed on
    CSearchMachine machine;
    machine.SetDevice(&disk);
    machine.AddController(&fat);
    CSearchedPartitionInfo raw;
    raw.m_fsType = 8;

    SetRawTreeBuildFunction(nullptr);
    machine.m_rawFileList = list;
    EXPECT_EQ(machine.BuildTree(&raw, &pane, 7), nullptr);  // no carved-file tree module

    SetRawTreeBuildFunction(&FakeRawTree);
    machine.m_rawFileList = nullptr;
    EXPECT_EQ(machine.BuildTree(&raw, &pane, 7), nullptr);  // no carved-file list

    machine.m_rawFileList = list;
    CNode* root = machine.BuildTree(&raw, &pane, 300);
    ASSERT_NE(root, nullptr);
    std::string tree;
    Dump(root, 0, tree);
    EXPECT_EQ(tree, "Raw/\n  PNG/\n    a.png\n");
    EXPECT_EQ(g_rawCall.device, &disk);
    EXPECT_EQ(g_rawCall.list, list);
    EXPECT_EQ(g_rawCall.progress, &pane);
    EXPECT_EQ(g_rawCall.scannedEnd, 0u);  // no run yet: not known
    EXPECT_EQ(CDataBase::GetInstance()->m_treeProgressScale.load(), 300.0f);
    EXPECT_TRUE(fat.m_calls.empty());
    DeleteNodeTree(root);
    SetRawTreeBuildFunction(&BuildRawFileTree);
}

TEST(BuildTreeTest, CarvedFilesGetTheirTreeByDefault) {
    CMemoryDevice disk(100, 512);
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    CRawFileInfoList list;
    auto jpg = std::make_unique<CRawFileInfo>();
    jpg->m_startSector = 10;
    jpg->m_size = 4096;
    jpg->m_type = RAW_FILE_TYPE_JPG;
    list.Add(std::move(jpg));
    CSearchMachine machine;
    machine.SetDevice(&disk);
    machine.m_rawFileList = &list;
    CSearchedPartitionInfo raw;
    raw.m_fsType = 8;
    CNode* root = machine.BuildTree(&raw, nullptr, 1);
    ASSERT_NE(root, nullptr);
    std::string tree;
    Dump(root, 0, tree);
    EXPECT_NE(tree.find("All RAW Files"), std::string::npos) << tree;
    DeleteNodeTree(root);
}

// A carved file whose end no walk found stops where the scanned area ends:
// after a scan of an area, the bytes past it belong to what lies beyond
// (a partition in use), whose files were never looked for.
TEST(BuildTreeTest, AFileOfUnknownSizeStopsAtTheScannedAreasEnd) {
    CMemoryDevice disk(3000, 512);
    scantest::ResetScanState(512);
    CRawFileInfoList list;
    auto jpg = std::make_unique<CRawFileInfo>();
    jpg->m_startSector = 1090;
    jpg->m_type = RAW_FILE_TYPE_JPG;  // size 0: not found
    list.Add(std::move(jpg));
    CRecordingController none(CONTROLLER_RAW);
    CSearchMachine machine;
    machine.SetDevice(&disk);
    machine.AddController(&none);
    machine.m_rawFileList = &list;
    CSearchedPartitionInfo raw;
    raw.m_fsType = 8;
    const struct {
        const char* what;
        bool run;
        SCAN_RANGE range;
        int64_t size;
    } cases[] = {
        {"no run: the device's end", false, {}, (3000 - 1090) * 512},
        {"an area scanned", true, {1, 1000, 100}, (1100 - 1090) * 512},
        {"the whole device scanned", true, {}, (3000 - 1090) * 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.run) {
            scantest::ResetScanState(512);
            ASSERT_EQ(machine.Search(nullptr, c.range), 1);
        }
        CNode* root = machine.BuildTree(&raw, nullptr, 1);
        ASSERT_NE(root, nullptr);
        CNode* file = root->GetFirstChild() ? root->GetFirstChild()->GetFirstChild() : nullptr;
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->GetProfile()->GetSize(), c.size);
        EXPECT_EQ(file->GetProfile()->GetStatus(), PROFILE_STATUS_SIZE_UNKNOWN);
        DeleteNodeTree(root);
    }
    scantest::ResetScanState(512);
}

}  // namespace
