// The partitions offered after a lost-partition scan, and the trees of the
// ticked ones: which candidates get a trial build (duplicates, evidence,
// score, the cap of twenty), which trials pass (FAT root directory, NTFS
// records, files and the content check), the names, the share of the bar;
// then real trial builds on fixture images through the real content checker
// and a disk cut short, and the full builds of the ticked rows under one root.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device/database.h"
#include "device/devicestruct.h"
#include "filesystem/fatprofile.h"
#include "filesystem/node.h"
#include "filesystem/ntfs_fixture.h"
#include "filesystem/ntfsattribute.h"
#include "filesystem/profile.h"
#include "filesystem/rootnode.h"
#include "filesystem/searchedpartitioninfo.h"
#include "session/scansession.h"
#include "session/scantreebuilder.h"
#include "support/memorydevice.h"
#include "support/readlogdevice.h"
#include "support/sizeonlydevice.h"
#include "support/scanstate.h"
#include "support/testfiles.h"
#include "tools/api/byteview.h"
#include "tools/api/filesystemcode.h"
#include "tools/api/isearch.h"
#include "tools/api/searchstatistics.h"

namespace {

class LostPartitionListTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }

    static void Reset() { ResetScanState(SCAN_MODE_LOST_PARTITION); }
};

// A pane that records what it is told.
class RecordingPane : public iSearch {
public:
    void SetProgress(uint64_t position, int force) override { m_progress.push_back({position, force}); }
    void SetRange(uint64_t low, uint64_t high) override { m_ranges.push_back({low, high}); }
    bool IsStopped() override { return false; }
    int PumpMessages() override { return 0; }
    void SetInfoText(const std::string& text) override { m_infoTexts.push_back(text); }
    bool IsPaused() override { return false; }
    void SetPaused(bool) override {}
    void GetStatistics(CSearchStatistics*) override {}
    void SetStatistics(const CSearchStatistics&) override {}

    std::vector<std::pair<uint64_t, int>> m_progress;
    std::vector<std::pair<uint64_t, uint64_t>> m_ranges;
    std::vector<std::string> m_infoTexts;
};

// What a trial of one candidate finds, as the tree builders report it.
struct Trial {
    int fatDir = 0;
    int mft = 0;
    uint64_t files = 0;
    int knownType = 0;
    int contentOk = 0;
};
Trial FatDir() { return {1, 0, 0, 0, 0}; }
Trial NoFatDir() { return {}; }
Trial Ntfs(uint64_t files, int knownType = 0, int contentOk = 0) { return {0, 1, files, knownType, contentOk}; }
Trial NoMft() { return {}; }

CNode* SmallTree(const std::string& name, int files) {
    CRootNode* root = CRootNode::Create();
    CFATProfile* p = CFATProfile::Create();
    p->SetName(name.c_str());
    p->SetAttributes(FILE_ATTRIBUTE_FOLDER);
    root->SetProfile(p);
    for (int i = 0; i < files; ++i) {
        CNode* n = CNode::Create();
        CFATProfile* f = CFATProfile::Create();
        f->SetName(("f" + std::to_string(i)).c_str());
        n->SetProfile(f);
        root->AddChild(n);
    }
    return root;
}

// Trial builds that report made-up findings; a full build gives a small
// tree (or none). Every build is recorded with the state it found.
class FakeTrialBuilder : public IScanTreeBuilder {
public:
    struct Call {
        const CSearchedPartitionInfo* partition;
        uint64_t units;
        int fullBuild;
        bool fieldsClear;  // every trial field 0 when the build began
    };

    CNode* BuildTree(CSearchedPartitionInfo* partition, iSearch* progress, uint64_t units) override {
        CNode* tree = Build(partition, progress, units);
        if (!m_outOfMemory.count(partition)) return tree;
        // Whatever it found on the way, the build could not end.
        DeleteNodeTree(tree);
        CDataBase::GetInstance()->m_treeBuildOutOfMemory = 1;
        return nullptr;
    }

    CNode* Build(CSearchedPartitionInfo* partition, iSearch*, uint64_t units) {
        CDataBase* db = CDataBase::GetInstance();
        const bool clear = db->m_trialFatDirFound == 0 && db->m_trialMftFound == 0 && db->m_trialFileCount == 0 &&
                           db->m_trialKnownTypeFound == 0 && db->m_trialContentOk == 0 && db->m_trialDone == 0;
        m_calls.push_back({partition, units, db->m_fullTreeBuild, clear});
        if (db->m_fullTreeBuild == 0) {
            const auto it = m_trials.find(partition);
            const Trial t = it != m_trials.end() ? it->second : Trial{};
            db->m_trialFatDirFound = t.fatDir;
            db->m_trialMftFound = t.mft;
            db->m_trialFileCount = t.files;
            db->m_trialKnownTypeFound = t.knownType;
            db->m_trialContentOk = t.contentOk;
            db->m_trialDone = 1;
            // A builder that gives a tree in a trial anyway: it must not leak.
            return m_treeInTrial ? SmallTree("trial", 1) : nullptr;
        }
        const auto it = m_fullFiles.find(partition);
        if (it == m_fullFiles.end()) return SmallTree("built", 2);
        return it->second < 0 ? nullptr : SmallTree("built", it->second);
    }

    std::map<const CSearchedPartitionInfo*, Trial> m_trials;
    std::map<const CSearchedPartitionInfo*, int> m_fullFiles;  // -1: no tree
    std::set<const CSearchedPartitionInfo*> m_outOfMemory;     // builds that run out of memory
    bool m_treeInTrial = false;
    std::vector<Call> m_calls;
};

struct Candidate {
    const char* name;  // the test's own label
    int fsType;
    uint64_t evidenceScore;
    double score;
    uint64_t folderEvidence;
    uint64_t sectors;
    Trial trial;
};

// A length of its own for every label, so that only equal labels are duplicates.
uint64_t LengthOf(const char* label) { return 1000 + std::hash<std::string>{}(label) % 1000000; }

Candidate Fat(const char* name, Trial t = FatDir(), double score = 0.5) {
    return {name, FS_FAT32, 10, score, 0, LengthOf(name), t};
}
Candidate NtfsCandidate(const char* name, Trial t) { return {name, FS_NTFS, 10, 0.9, 0, LengthOf(name), t}; }

struct Found {
    std::vector<std::unique_ptr<CSearchedPartitionInfo>> records;
    std::map<const CSearchedPartitionInfo*, std::string> labels;

    void Add(const Candidate& c, FakeTrialBuilder& builder) {
        auto p = CScanSession::NewSearchedPartition(c.fsType, "stale");
        p->m_evidenceScore = c.evidenceScore;
        p->m_score = c.score;
        p->m_folderEvidenceCount = c.folderEvidence;
        p->m_sectorCount = c.sectors;
        p->m_checkState = 2;
        builder.m_trials[p.get()] = c.trial;
        labels[p.get()] = c.name;
        CDataBase::GetInstance()->m_foundPartitions.push_back(p.get());
        records.push_back(std::move(p));
    }
    std::string Label(const CSearchedPartitionInfo* p) const {
        const auto it = labels.find(p);
        return it != labels.end() ? it->second : p->GetName();
    }
};

struct ListCase {
    const char* what;
    std::vector<Candidate> candidates;
    std::vector<std::string> built;    // trial builds, in order
    std::vector<std::string> offered;  // "label=name" after "Raw Partition"
};

std::vector<Candidate> Many(int n, Trial t = FatDir()) {
    static std::vector<std::string> names;
    if (names.size() < 30)
        for (int i = 0; i < 30; ++i) names.push_back("c" + std::to_string(i));
    std::vector<Candidate> out;
    for (int i = 0; i < n; ++i) out.push_back({names[i].c_str(), FS_FAT16, 5, 0.5, 0, 100u + i, t});
    return out;
}
// Many(n) found: the rows the database lists then, in the order found.
std::vector<CSearchedPartitionInfo*> FindMany(int n, Found& found, FakeTrialBuilder& builder) {
    for (const Candidate& k : Many(n)) found.Add(k, builder);
    const auto& rows = CDataBase::GetInstance()->m_foundPartitions;
    return {rows.begin(), rows.end()};
}
std::vector<std::string> Labels(int first, int end) {
    std::vector<std::string> out;
    for (int i = first; i < end; ++i) out.push_back("c" + std::to_string(i));
    return out;
}
std::vector<std::string> Named(int first, int end) {
    std::vector<std::string> out;
    for (int i = first; i < end; ++i) out.push_back("c" + std::to_string(i) + "=Partition" + std::to_string(i + 1));
    return out;
}

TEST_F(LostPartitionListTest, CandidatesAreFilteredBuiltOnTrialAndNamed) {
    Candidate dupA = Fat("a");
    Candidate dupB = Fat("a");  // same evidence, length and type
    dupB.name = "a-again";
    Candidate otherType = dupA;
    otherType.name = "a-as-fat16";
    otherType.fsType = FS_FAT16;
    Candidate otherLength = dupA;
    otherLength.name = "a-longer";
    otherLength.sectors += 1;
    Candidate noEvidence = Fat("noevidence");
    noEvidence.evidenceScore = 0;
    Candidate ext = {"ext", FS_EXT2, 3, 0.3, 0, 777, NoFatDir()};

    const ListCase cases[] = {
        {"nothing qualifies: the carved files alone, no build",
         {noEvidence, Fat("low", FatDir(), 0.19), Fat("zero", FatDir(), 0.0)},
         {},
         {}},
        {"a duplicate is built once; another type or length is no duplicate",
         {dupA, dupB, otherType, otherLength},
         {"a", "a-as-fat16", "a-longer"},
         {"a=Partition1", "a-as-fat16=Partition2", "a-longer=Partition3"}},
        {"a score of 0.19 is not built, 0.2 is",
         {Fat("p19", FatDir(), 0.19), Fat("p20", FatDir(), 0.2)},
         {"p20"},
         {"p20=Partition1"}},
        {"FAT needs its root directory",
         {Fat("nodir", NoFatDir()), Fat("dir", FatDir())},
         {"nodir", "dir"},
         {"dir=Partition1"}},
        {"NTFS: records and files, and a known-type file whose content matched",
         {NtfsCandidate("nomft", NoMft()), NtfsCandidate("nofiles", Ntfs(0)),
          NtfsCandidate("badcontent", Ntfs(5, 1, 0)), NtfsCandidate("goodcontent", Ntfs(5, 1, 1)),
          NtfsCandidate("unknowntypes", Ntfs(401))},
         {"nomft", "nofiles", "badcontent", "goodcontent", "unknowntypes"},
         {"goodcontent=Partition1", "unknowntypes=Partition2"}},
        {"another file system is offered without a test", {ext}, {"ext"}, {"ext=Partition1"}},
        {"twelve pass: ten are named and the eleventh ends the pass", Many(12), Labels(0, 11), Named(0, 10)},
        {"twenty-five qualify: twenty are built", Many(25, NoFatDir()), Labels(0, 20), {}},
    };
    CSizeOnlyDevice disk(100000);
    DeviceStruct diskRecord;
    diskRecord.m_device = &disk;
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        CDataBase* db = CDataBase::GetInstance();
        db->m_selectedDevice = &diskRecord;
        FakeTrialBuilder builder;
        builder.m_treeInTrial = true;
        Found found;
        for (const Candidate& k : c.candidates) found.Add(k, builder);
        CScanSession session;
        session.SetTreeBuilder(&builder);
        session.BuildLostPartitionList(nullptr);

        std::vector<std::string> built;
        for (const auto& call : builder.m_calls) {
            built.push_back(found.Label(call.partition));
            EXPECT_EQ(call.fullBuild, 0);
            EXPECT_EQ(call.units, 0u);
            EXPECT_TRUE(call.fieldsClear) << found.Label(call.partition);
        }
        EXPECT_EQ(built, c.built);
        const auto& list = session.GetLostPartitionList();
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list[0]->GetName(), "Raw Partition");
        EXPECT_EQ(list[0]->m_fsType, FS_RAW);
        EXPECT_EQ(list[0]->m_sectorCount, 100000u);
        std::vector<std::string> offered;
        for (size_t i = 1; i < list.size(); ++i) {
            offered.push_back(found.Label(list[i]) + "=" + list[i]->GetName());
            EXPECT_EQ(list[i]->m_checkState, 0);
        }
        EXPECT_EQ(offered, c.offered);
        // What is not offered keeps an empty name.
        for (const auto& r : found.records) {
            if (std::find(list.begin(), list.end(), r.get()) == list.end()) {
                EXPECT_EQ(r->GetName(), "");
            }
        }
        EXPECT_EQ(db->m_partitionResultState, 2);
        EXPECT_EQ(db->m_fullTreeBuild.load(), 2);
        db->m_foundPartitions.clear();
    }
}

TEST_F(LostPartitionListTest, DuplicateIsAnEqualEntryBeforeTheCandidate) {
    auto a = CScanSession::NewSearchedPartition(FS_NTFS, "a");
    auto b = CScanSession::NewSearchedPartition(FS_NTFS, "b");
    auto c = CScanSession::NewSearchedPartition(FS_NTFS, "c");
    for (auto* p : {a.get(), b.get(), c.get()}) {
        p->m_folderEvidenceCount = 7;
        p->m_sectorCount = 4096;
    }
    c->m_folderEvidenceCount = 8;
    const std::vector<CSearchedPartitionInfo*> found = {a.get(), b.get(), c.get()};
    EXPECT_FALSE(CScanSession::IsDuplicatePartition(a.get(), found));
    EXPECT_TRUE(CScanSession::IsDuplicatePartition(b.get(), found));
    EXPECT_FALSE(CScanSession::IsDuplicatePartition(c.get(), found));
    // The walk ends at the candidate: what follows it does not count.
    EXPECT_FALSE(CScanSession::IsDuplicatePartition(a.get(), {a.get(), b.get()}));
}

// The trials take a fifth of the scan's blocks, split over at most twenty.
TEST_F(LostPartitionListTest, TrialsAdvanceTheBarByForce) {
    const struct {
        int qualifying;
        uint64_t blocks;
        std::vector<uint64_t> first3;
        uint64_t last;
        size_t calls;
    } cases[] = {
        {25, 1000, {1010, 1020, 1030}, 1200, 20},  // (1000 / 5) / 20 = 10
        {3, 257, {274, 291, 308}, 308, 3},          // (257 / 5) / 3 = 17
        {1, 4, {4, 4, 4}, 4, 1},                    // (4 / 5) = 0
    };
    CSizeOnlyDevice disk(100000);
    DeviceStruct diskRecord;
    diskRecord.m_device = &disk;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.qualifying);
        Reset();
        CDataBase* db = CDataBase::GetInstance();
        db->m_selectedDevice = &diskRecord;
        db->m_progressBlocks = c.blocks;
        FakeTrialBuilder builder;
        Found found;
        // None passes, so every qualifying one up to twenty is tried.
        for (const Candidate& k : Many(c.qualifying, NoFatDir())) found.Add(k, builder);
        CScanSession session;
        session.SetTreeBuilder(&builder);
        RecordingPane pane;
        session.BuildLostPartitionList(&pane);
        ASSERT_EQ(pane.m_progress.size(), c.calls);
        for (size_t i = 0; i < std::min<size_t>(3, c.calls); ++i) {
            EXPECT_EQ(pane.m_progress[i].first, c.first3[i]) << i;
            EXPECT_EQ(pane.m_progress[i].second, 1);
        }
        EXPECT_EQ(pane.m_progress.back().first, c.last);
        // The blocks themselves do not move.
        EXPECT_EQ(db->m_progressBlocks.load(), c.blocks);
        db->m_foundPartitions.clear();
    }
}

TEST_F(LostPartitionListTest, PausedScanOffersTheCarvedFilesUpToThePause) {
    CSizeOnlyDevice disk(100000);
    DeviceStruct diskRecord;
    diskRecord.m_device = &disk;
    CDataBase* db = CDataBase::GetInstance();
    db->m_selectedDevice = &diskRecord;
    db->m_pausedAtSector = 31000;
    FakeTrialBuilder builder;
    CScanSession session;
    session.SetTreeBuilder(&builder);
    session.BuildLostPartitionList(nullptr);
    ASSERT_EQ(session.GetLostPartitionList().size(), 1u);
    EXPECT_EQ(session.GetLostPartitionList()[0]->GetName(), "Raw Partition");
    EXPECT_EQ(session.GetLostPartitionList()[0]->m_fsType, FS_RAW);
    EXPECT_EQ(session.GetLostPartitionList()[0]->m_sectorCount, 31000u);
    EXPECT_EQ(db->m_partitionResultState, 2);
    EXPECT_TRUE(builder.m_calls.empty());
}

// ---------------------------------------------------------------------------
// The ticked rows' full trees

TEST_F(LostPartitionListTest, TickedRowsAreBuiltUnderOneRootLastFirst) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_progressMax = 300;
    FakeTrialBuilder builder;
    Found found;
    std::vector<CSearchedPartitionInfo*> rows = FindMany(4, found, builder);
    const char* names[] = {"Raw Partition", "Partition1", "Partition2", "Partition3"};
    for (size_t i = 0; i < rows.size(); ++i) rows[i]->SetName(names[i]);
    rows[1]->m_checkState = 0;  // not ticked
    builder.m_fullFiles[rows[2]] = -1;  // its build gives nothing
    CScanSession session;
    session.SetTreeBuilder(&builder);
    RecordingPane pane;
    CRootNode* root = session.BuildSelectedPartitions(rows, &pane, "Acme  TestDisk  ATA Bus");
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->GetProfile()->GetName(), "Acme  TestDisk  ATA Bus");
    EXPECT_TRUE(root->GetProfile()->IsFolder());
    std::vector<std::string> children;
    for (CNode* c = root->GetFirstChild(); c; c = c->GetNextSibling()) children.push_back(c->GetProfile()->GetName());
    EXPECT_EQ(children, (std::vector<std::string>{"Partition3", "Raw Partition"}));
    // Three ticked share the 300 units.
    ASSERT_EQ(builder.m_calls.size(), 3u);
    for (const auto& call : builder.m_calls) {
        EXPECT_EQ(call.units, 100u);
        EXPECT_EQ(call.fullBuild, 2);
    }
    EXPECT_EQ(pane.m_ranges, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 300}}));
    EXPECT_EQ(pane.m_infoTexts, std::vector<std::string>(3, CScanSession::kLoadingPartitionText));
    EXPECT_EQ(pane.m_progress,
              (std::vector<std::pair<uint64_t, int>>{{100, 1}, {200, 1}, {300, 1}, {300, 1}}));
    EXPECT_EQ(db->m_progressBlocks.load(), 300u);
    DeleteNodeTree(root);
    db->m_foundPartitions.clear();
}

TEST_F(LostPartitionListTest, NoTreeFromAnyTickedRowGivesNoRoot) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_progressMax = 10;
    FakeTrialBuilder builder;
    Found found;
    std::vector<CSearchedPartitionInfo*> rows = FindMany(2, found, builder);
    for (CSearchedPartitionInfo* r : rows) builder.m_fullFiles[r] = -1;
    CScanSession session;
    session.SetTreeBuilder(&builder);
    EXPECT_EQ(session.BuildSelectedPartitions(rows, nullptr, "disk"), nullptr);
    EXPECT_EQ(builder.m_calls.size(), 2u);
    // Nothing ticked: nothing built.
    for (CSearchedPartitionInfo* r : rows) r->m_checkState = 0;
    EXPECT_EQ(session.BuildSelectedPartitions(rows, nullptr, "disk"), nullptr);
    EXPECT_EQ(builder.m_calls.size(), 2u);
    db->m_foundPartitions.clear();
}

// A build that runs out of memory gives no tree and is named once in the
// message the page shows next: a trial's partition is not offered, whatever
// the trial found before, and a ticked row is left out of the result.
TEST_F(LostPartitionListTest, BuildsThatRunOutOfMemoryAreNamedOnce) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_progressMax = 30;
    FakeTrialBuilder builder;
    Found found;
    const std::vector<CSearchedPartitionInfo*> rows = FindMany(3, found, builder);
    rows[1]->m_bootSector = 2048;
    builder.m_outOfMemory = {rows[1]};
    CScanSession session;
    session.SetTreeBuilder(&builder);
    session.BuildLostPartitionList(nullptr);
    std::vector<std::string> offered;
    for (const CSearchedPartitionInfo* p : session.GetLostPartitionList())
        offered.push_back(found.Label(p) + "=" + p->GetName());
    EXPECT_EQ(offered, (std::vector<std::string>{"Raw Partition=Raw Partition", "c0=Partition1", "c2=Partition2"}));
    EXPECT_EQ(session.TakeOutOfMemoryText(),
              "Out of memory: the files of the FAT16 partition at sector 2048 could not be listed. Please close other "
              "programs and try again.");
    EXPECT_EQ(session.TakeOutOfMemoryText(), "");

    const char* names[] = {"Partition1", "Partition2", "Partition3"};
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i]->SetName(names[i]);
        rows[i]->m_checkState = 2;
    }
    builder.m_outOfMemory = {rows[0], rows[2]};
    CRootNode* root = session.BuildSelectedPartitions(rows, nullptr, "disk");
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->GetFirstChild(), nullptr);
    EXPECT_STREQ(root->GetFirstChild()->GetProfile()->GetName(), "Partition2");
    EXPECT_EQ(root->GetFirstChild()->GetNextSibling(), nullptr);
    EXPECT_EQ(session.TakeOutOfMemoryText(),
              "Out of memory: the files of Partition1 (FAT16), Partition3 (FAT16) could not be listed. Please close "
              "other programs and try again.");
    DeleteNodeTree(root);
    // Builds that end normally say nothing.
    builder.m_outOfMemory.clear();
    DeleteNodeTree(session.BuildSelectedPartitions(rows, nullptr, "disk"));
    EXPECT_EQ(session.TakeOutOfMemoryText(), "");
    db->m_foundPartitions.clear();
}

// A resumed scan has no blocks of its own: the builds share 20000.
TEST_F(LostPartitionListTest, ResumedScanBuildsOverItsOwnRange) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_scanMode = SCAN_MODE_RESULT_LIST;
    db->m_progressMax = 0;
    FakeTrialBuilder builder;
    Found found;
    std::vector<CSearchedPartitionInfo*> rows = FindMany(2, found, builder);
    CScanSession session;
    session.SetTreeBuilder(&builder);
    RecordingPane pane;
    CRootNode* root = session.BuildSelectedPartitions(rows, &pane, "disk");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(db->m_progressMax.load(), 20000u);
    EXPECT_EQ(pane.m_ranges, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 20000}}));
    EXPECT_EQ(builder.m_calls[0].units, 10000u);
    EXPECT_NE(session.GetSearchMachine(), nullptr);
    DeleteNodeTree(root);
    db->m_foundPartitions.clear();
}

// ---------------------------------------------------------------------------
// Real trial builds

// The whole image scanned as the selected disk, then the list offered: the
// names, an NTFS volume at the image's start marked " NTFS at 0".
std::vector<std::string> OfferedAfterScan(CMemoryDevice& device) {
    DeviceStruct disk;
    disk.m_device = &device;
    CDataBase* db = CDataBase::GetInstance();
    db->m_selectedDevice = &disk;
    db->m_currentDevice = &device;
    CScanSession session;
    EXPECT_EQ(session.StartSearch(nullptr), 1);
    session.BuildLostPartitionList(nullptr);
    std::vector<std::string> offered;
    for (const CSearchedPartitionInfo* p : session.GetLostPartitionList())
        offered.push_back(p->GetName() + (p->m_fsType == FS_NTFS && p->m_bootSector == 0 ? " NTFS at 0" : ""));
    session.FreeScanObjects();
    db->m_selectedDevice = nullptr;
    db->m_currentDevice = nullptr;
    return offered;
}

// The NTFS fixture volume with "tiny.txt" renamed "tiny.tif": its resident
// value a TIFF header or left as text. Scanned whole, the volume is offered
// only when the content matches the name.
TEST_F(LostPartitionListTest, NtfsTrialChecksTheContentOfAKnownTypeFile) {
    const struct {
        const char* what;
        bool tiff;
        bool offered;
    } cases[] = {{"a TIFF header under .tif", true, true}, {"text under .tif", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        NtfsFixture fixture = NtfsFixture::Load("volume", 512);
        ASSERT_TRUE(fixture.Loaded());
        uint64_t at = 0;
        std::vector<uint8_t> record = fixture.RecordByNumber(70, &at);  // Documents/Projects/tiny.txt
        const ByteView v(record.data(), record.size());
        const uint32_t name = RawAttributeOffset(record, kAttrFileName);
        const uint32_t data = RawAttributeOffset(record, kAttrData);
        ASSERT_NE(name, 0u);
        ASSERT_NE(data, 0u);
        const uint32_t nameValue = name + v.Le16(name + 20);
        ASSERT_EQ(v.U8(nameValue + 64), 8u);
        ByteWriter(fixture.image.data() + at, record.size()).Le16(nameValue + 66 + 2 * 6, 'i');
        ByteWriter(fixture.image.data() + at, record.size()).Le16(nameValue + 66 + 2 * 7, 'f');
        if (c.tiff) {
            static const uint8_t kTiff[] = {0x49, 0x49, 0x2A, 0x00};
            std::copy(std::begin(kTiff), std::end(kTiff), fixture.image.begin() + at + data + v.Le16(data + 20));
        }
        CMemoryDevice device = fixture.Device();
        const std::vector<std::string> offered = OfferedAfterScan(device);
        EXPECT_EQ(std::count_if(offered.begin(), offered.end(),
                                [](const std::string& o) { return o.ends_with(" NTFS at 0"); }),
                  c.offered ? 1 : 0);
        CDataBase* db = CDataBase::GetInstance();
        EXPECT_EQ(db->m_trialKnownTypeFound.load(), 1);
        EXPECT_EQ(db->m_trialContentOk.load(), c.tiff ? 1 : 0);
    }
}

// A sound volume whose only file is a .gz (ntfs/gzonly.img). The gzip
// member's head confirms the file; renamed "a.au", a known type no check can
// confirm, it counts as no known type. The volume is offered beside the
// carved files either way.
TEST_F(LostPartitionListTest, NtfsTrialDoesNotCountAFileNoCheckCanConfirm) {
    const struct {
        const char* what;
        const char* extension;
        int knownType;
        int contentOk;
    } cases[] = {{"a.gz", nullptr, 1, 1}, {"renamed a.au", "au", 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        NtfsFixture fixture = NtfsFixture::Load("gzonly", 512);
        ASSERT_TRUE(fixture.Loaded());
        if (c.extension) {
            // The file's record: the first user record whose name is "a.gz".
            bool renamed = false;
            for (uint32_t n = 64; n < 80 && !renamed; ++n) {
                uint64_t at = 0;
                std::vector<uint8_t> record = fixture.RecordByNumber(n, &at);
                if (record.empty()) continue;
                const ByteView v(record.data(), record.size());
                const uint32_t name = RawAttributeOffset(record, kAttrFileName);
                if (name == 0) continue;
                const uint32_t nameValue = name + v.Le16(name + 20);
                if (v.U8(nameValue + 64) != 4 || v.Le16(nameValue + 66 + 2 * 2) != 'g') continue;
                ByteWriter(fixture.image.data() + at, record.size()).Le16(nameValue + 66 + 2 * 2, c.extension[0]);
                ByteWriter(fixture.image.data() + at, record.size()).Le16(nameValue + 66 + 2 * 3, c.extension[1]);
                renamed = true;
            }
            ASSERT_TRUE(renamed);
        }
        CMemoryDevice device = fixture.Device();
        EXPECT_EQ(OfferedAfterScan(device), (std::vector<std::string>{"Raw Partition", "Partition1 NTFS at 0"}));
        CDataBase* db = CDataBase::GetInstance();
        EXPECT_EQ(db->m_trialFileCount.load(), 1u);
        EXPECT_EQ(db->m_trialKnownTypeFound.load(), c.knownType);
        EXPECT_EQ(db->m_trialContentOk.load(), c.contentOk);
    }
}

// FAT volumes whose boot sector is right but whose root shows nothing: its
// first sector garbage (FAT12 and FAT16: every sector of the fixed root that
// held entries) and copy 2's first sector zeros (fat/fatcopyNN-rootgarbage.img).
// Their folders are whole: the trial counts the files of those whose "."
// names their own cluster, bounded, and the volume is offered. The whole volume is offered by its root, its trial
// reading no folder.
TEST_F(LostPartitionListTest, AFatVolumeWhoseRootShowsNothingIsOfferedByItsFoldersFiles) {
    const struct {
        const char* image;
        uint64_t counted;  // files the trial counted
    } cases[] = {
        // /Many's 150, /Other's 10, /Docs's two and /Docs/Inner/Deep's one.
        // The root's files are not counted: on FAT12 and FAT16 they went
        // with its sectors, on FAT32 its other clusters are loose
        // directory sectors, which nothing ties to this volume's layout.
        {"fatcopy12-rootgarbage", 163},
        {"fatcopy16-rootgarbage", 163},
        {"fatcopy32-rootgarbage", 163},
        {"fatcopy16", 0},
    };
    CDataBase* db = CDataBase::GetInstance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        Reset();
        CMemoryDevice device(LoadFixture(std::string("fat/") + c.image + ".img.gz"), 512);
        EXPECT_EQ(OfferedAfterScan(device), (std::vector<std::string>{"Raw Partition", "Partition1"}));
        EXPECT_EQ(db->m_trialFatDirFound.load(), 1);
        EXPECT_EQ(db->m_trialFileCount.load(), c.counted);
    }
}

// A copy of the FAT32 volume that stopped early: the candidate runs past the
// end of the disk, and its trial reads nothing outside it.
TEST_F(LostPartitionListTest, TrialOfACandidatePastTheEndReadsOnlyTheDisk) {
    std::vector<uint8_t> image = LoadFixture("fat/fat32.img.gz");
    image.resize(20000 * 512);
    CMemoryDevice memory(std::move(image), 512);
    memory.RefuseReadsPastTheEnd();
    CReadLogDevice device(&memory);
    DeviceStruct disk;
    disk.m_device = &device;
    CDataBase* db = CDataBase::GetInstance();
    db->m_selectedDevice = &disk;
    db->m_currentDevice = &device;
    CScanSession session;
    ASSERT_EQ(session.StartSearch(nullptr), 1);
    bool pastTheEnd = false;
    for (const CSearchedPartitionInfo* p : db->m_foundPartitions)
        pastTheEnd = pastTheEnd || p->m_bootSector + p->m_sectorCount > device.GetSectorCount();
    ASSERT_TRUE(pastTheEnd);
    device.ClearLog();
    session.BuildLostPartitionList(nullptr);
    EXPECT_FALSE(device.Log().empty());
    for (const auto& read : device.Log())
        EXPECT_LE(read.first + read.count, device.GetSectorCount()) << read.first << " + " << read.count;
    // Its root directory lies inside what is left: it is offered.
    ASSERT_GE(session.GetLostPartitionList().size(), 2u);
    EXPECT_EQ(session.GetLostPartitionList()[1]->m_fsType, FS_FAT32);
    session.FreeScanObjects();
}

}  // namespace
