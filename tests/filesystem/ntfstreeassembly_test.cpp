// Assembling the NTFS result tree from read records: folders from the root
// directory down, leftovers linked among themselves and grouped, the recycle
// bin, repeated top folders merged, progress; and the whole build on a
// worker with the trial's content check.
#include "filesystem/ntfstreeassembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "filesystem/fattreebuildjob.h"
#include "filesystem/node.h"
#include "filesystem/ntfs_fixture.h"
#include "filesystem/ntfsattribute.h"
#include "filesystem/ntfsprofile.h"
#include "filesystem/rootnode.h"
#include "filesystem/typegroups.h"
#include "tools/api/isearch.h"

namespace {

// Every node below top as "path" plus " d" (folder), " x" (deleted), " l"
// (lost), sorted.
std::vector<std::string> Dump(CNode* top) {
    std::vector<std::string> out;
    std::vector<std::pair<CNode*, std::string>> work;
    for (CNode* c = top->GetFirstChild(); c; c = c->GetNextSibling()) work.emplace_back(c, "");
    while (!work.empty()) {
        auto [node, prefix] = work.back();
        work.pop_back();
        const iProfile* p = node->GetProfile();
        std::string path = prefix + (p && p->GetName() ? p->GetName() : "?");
        std::string line = path;
        if (p && p->IsFolder()) line += " d";
        if (p && (p->GetStatus() & PROFILE_STATUS_DELETED)) line += " x";
        if (p && (p->GetStatus() & PROFILE_STATUS_LOST)) line += " l";
        out.push_back(line);
        for (CNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) work.emplace_back(c, path + "/");
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Records made by hand for one MFT: record n at sector 100 + 2n of an MFT
// whose runs cover sectors 100..(100 + 2 x 4096), one sector per cluster.
struct MadeMft {
    CMFTInfo mft;
    MFT_INFO info;

    MadeMft() {
        CDataBase::GetInstance()->m_bytesPerSector = 512;
        mft.m_sector = 100;
        mft.m_runs.push_back(new CDataRun{100, 0, 2 * 4096});
        info.m_mft = &mft;
        info.m_root = CNode::Create();
    }
    ~MadeMft() {
        std::list<MFT_INFO*> one{new MFT_INFO(info)};
        FreeMftInfoList(one);
    }
    MadeMft(const MadeMft&) = delete;
    MadeMft& operator=(const MadeMft&) = delete;

    CFileInfo* Add(int64_t number, int64_t parent, const char* name, bool folder = false, bool deleted = false) {
        auto* f = new CFileInfo;
        f->m_recordNumber = number;
        f->m_parentRecord = parent;
        f->m_directory = folder ? 1 : 0;
        f->m_recordSector = number >= 0 ? 100 + 2 * static_cast<uint64_t>(number) : 99;
        NTFS_FILE_SUMMARY s;
        s.name = name;
        s.nameLength = static_cast<uint16_t>(s.name.size());
        s.size = folder ? 0 : 10;
        s.attributes = folder ? FILE_ATTRIBUTE_FOLDER : 0;
        s.status = deleted ? PROFILE_STATUS_DELETED : 0;
        f->m_profile = CNTFSProfile::Create();
        f->m_profile->InitFromRecord(s);
        info.m_files.push_back(f);
        return f;
    }
};

// Assembles one or more made MFTs the way a full build does.
CNode* AssembleMade(std::initializer_list<MadeMft*> mfts, iSearch* progress = nullptr, const char* name = "Vol") {
    CRootNode* root = MakePartitionRoot(0, 1, name);
    CMftTreeAssembler assembler(0, 1);
    for (MadeMft* m : mfts) assembler.Assemble(&m->info, progress);
    for (MadeMft* m : mfts) MergeMftRoot(&m->info, root);
    PruneEmptyFolders(root);
    return root;
}

TEST(NtfsTreeAssembly, FoldersFromTheRootDirectoryDown) {
    MadeMft m;
    m.Add(30, 5, "Docs", true);
    m.Add(31, 30, "a.txt");
    m.Add(32, 30, "Sub", true);
    m.Add(33, 32, "b.txt");
    m.Add(34, 5, "top.txt");
    m.Add(35, 5, "Empty", true);
    m.Add(36, 5, "EmptyDeleted", true, true);
    m.Add(37, 32, "gone.txt", false, true);
    CNode* root = AssembleMade({&m});
    EXPECT_EQ(Dump(root), (std::vector<std::string>{"Docs d", "Docs/Sub d", "Docs/Sub/b.txt", "Docs/Sub/gone.txt x",
                                                    "Docs/a.txt", "top.txt"}));
    EXPECT_TRUE(root->IsRoot());
    EXPECT_EQ(root->GetFileSystemType(), 4);
    EXPECT_STREQ(root->GetProfile()->GetName(), "Vol");
    EXPECT_TRUE(m.info.m_root->GetFirstChild() == nullptr);
    DeleteNodeTree(root);
}

TEST(NtfsTreeAssembly, LeftoversAreLinkedAmongThemselvesAndGroupedUnderNoName) {
    MadeMft m;
    m.Add(40, 900, "Lost", true, true);  // deleted folder whose parent is gone
    m.Add(41, 40, "inside.txt", false, true);
    m.Add(42, 40, "Deeper", true, true);
    m.Add(43, 42, "deep.txt", false, true);
    m.Add(20, 901, "Low", true);  // record 24 or less adopts nothing
    m.Add(44, 20, "underlow.txt");
    m.Add(45, 902, "orphan.txt");
    CNode* root = AssembleMade({&m});
    EXPECT_EQ(Dump(root), (std::vector<std::string>{"NoName d l", "NoName/Folder(1) d l",
                                                    "NoName/Folder(1)/Lost d x", "NoName/Folder(1)/Lost/Deeper d x",
                                                    "NoName/Folder(1)/Lost/Deeper/deep.txt x",
                                                    "NoName/Folder(1)/Lost/inside.txt x",
                                                    "NoName/Folder(1)/orphan.txt", "NoName/Folder(1)/underlow.txt"}));
    DeleteNodeTree(root);
}

TEST(NtfsTreeAssembly, LeftoverGroupsHoldThreeHundredEach) {
    MadeMft m;
    for (int i = 0; i < 301; ++i) m.Add(100 + i, 50, ("f" + std::to_string(i)).c_str());
    CNode* root = AssembleMade({&m});
    CNode* noName = root->GetFirstChild();
    ASSERT_STREQ(noName->GetProfile()->GetName(), "NoName");
    std::map<std::string, int> counts;
    for (CNode* g = noName->GetFirstChild(); g; g = g->GetNextSibling())
        for (CNode* c = g->GetFirstChild(); c; c = c->GetNextSibling()) ++counts[g->GetProfile()->GetName()];
    EXPECT_EQ(counts, (std::map<std::string, int>{{"Folder(1)", 300}, {"Folder(2)", 1}}));
    DeleteNodeTree(root);
}

// A folder whose record number is unknown (-1, and its position gives none
// either) must not adopt the records whose parent is unknown (-1 too).
TEST(NtfsTreeAssembly, AFolderWithNoRecordNumberAdoptsNothing) {
    MadeMft m;
    m.Add(-1, 5, "Nameless", true);
    m.Add(60, -1, "stranger.txt");
    m.Add(61, -1, "other.txt");
    CNode* root = AssembleMade({&m});
    EXPECT_EQ(Dump(root), (std::vector<std::string>{"NoName d l", "NoName/Folder(1) d l",
                                                    "NoName/Folder(1)/other.txt", "NoName/Folder(1)/stranger.txt"}));
    DeleteNodeTree(root);
}

TEST(NtfsTreeAssembly, RecycleBinGetsAPlainNameAndItsUserFoldersAreFlattened) {
    MadeMft m;
    m.Add(30, 5, "$Recycle.Bin", true);
    m.Add(31, 30, "S-1-5-21", true);
    m.Add(32, 31, "$RABC.txt");
    m.Add(33, 31, "$RDEL", true, true);  // a deleted folder inside keeps its files
    m.Add(34, 33, "kept.txt", false, true);
    m.Add(35, 5, "$recycle.bin", true);  // names are compared byte for byte
    m.Add(36, 35, "x.txt");
    CNode* root = AssembleMade({&m});
    EXPECT_EQ(Dump(root),
              (std::vector<std::string>{"$recycle.bin d", "$recycle.bin/x.txt", "Recycle Bin d",
                                        "Recycle Bin/$RABC.txt", "Recycle Bin/$RDEL d x", "Recycle Bin/$RDEL/kept.txt x"}));
    DeleteNodeTree(root);
}

// A top folder deleted and made again, and the same folder in two MFTs: the
// repeated folder's entries join the kept one (sub-folders merged too),
// nothing is dropped; the second MFT's leftover groups follow the first's.
TEST(NtfsTreeAssembly, RepeatedTopFoldersAreMergedNotDropped) {
    MadeMft first;
    first.Add(30, 5, "Photos", true, true);
    first.Add(31, 30, "old.jpg", false, true);
    first.Add(32, 30, "Trip", true, true);
    first.Add(33, 32, "t1.jpg", false, true);
    first.Add(40, 5, "Photos", true);
    first.Add(41, 40, "new.jpg");
    first.Add(42, 40, "Trip", true);
    first.Add(43, 42, "t2.jpg");
    first.Add(44, 5, "same.txt");
    first.Add(45, 999, "orphan1.txt");
    MadeMft second;
    second.Add(30, 5, "Photos", true);
    second.Add(31, 30, "second.jpg");
    second.Add(32, 5, "same.txt");
    second.Add(33, 999, "orphan2.txt");
    // Deleted again under a higher number: the live folder's record is shown.
    MadeMft third;
    third.Add(30, 5, "Music", true);
    third.Add(31, 30, "live.mp3");
    third.Add(40, 5, "Music", true, true);
    third.Add(41, 40, "gone.mp3", false, true);
    CNode* root = AssembleMade({&first, &second, &third});
    EXPECT_EQ(Dump(root),
              (std::vector<std::string>{"Music d", "Music/gone.mp3 x", "Music/live.mp3", "NoName d l",
                                        "NoName/Folder(1) d l", "NoName/Folder(1)/orphan1.txt",
                                        "NoName/Folder(2) d l", "NoName/Folder(2)/orphan2.txt", "Photos d",
                                        "Photos/Trip d", "Photos/Trip/t1.jpg x", "Photos/Trip/t2.jpg",
                                        "Photos/new.jpg", "Photos/old.jpg x", "Photos/second.jpg", "same.txt",
                                        "same.txt"}));
    DeleteNodeTree(root);
}

class RecordingProgress : public iSearch {
public:
    void SetProgress(uint64_t position, int) override { positions.push_back(position); }
    void SetRange(uint64_t, uint64_t) override {}
    bool IsStopped() override { return false; }
    int PumpMessages() override {
        ++pumps;
        return pumpResult;
    }
    void SetInfoText(const std::string&) override {}
    bool IsPaused() override { return false; }
    void SetPaused(bool) override {}
    void GetStatistics(CSearchStatistics*) override {}
    void SetStatistics(const CSearchStatistics&) override {}

    std::vector<uint64_t> positions;
    int pumps = 0;
    int pumpResult = 0;
};

TEST(NtfsTreeAssembly, ProgressMovesFromNineToTenTenthsOncePerRecord) {
    CDataBase* db = CDataBase::GetInstance();
    MadeMft m;
    m.Add(30, 5, "Docs", true);
    for (int i = 0; i < 9; ++i) m.Add(31 + i, i < 5 ? 30 : 800, ("f" + std::to_string(i)).c_str());
    db->m_progressBlocks = 5000;
    db->m_treeProgressScale = 100.0f;
    db->m_treeProgressStep = 100.0f / 10.0f;
    db->m_treeProgressCount = 0;
    RecordingProgress progress;
    CNode* root = AssembleMade({&m}, &progress);
    EXPECT_EQ(progress.pumps, 1);
    ASSERT_EQ(progress.positions.size(), 10u);
    EXPECT_TRUE(std::is_sorted(progress.positions.begin(), progress.positions.end()));
    EXPECT_GT(progress.positions.front(), 5900u);
    EXPECT_EQ(progress.positions.back(), 6000u);
    DeleteNodeTree(root);
    db->m_progressBlocks = 0;

    // A pump answering -1 leaves that MFT unassembled; its records keep
    // their profiles and are freed with it.
    MadeMft stopped;
    stopped.Add(30, 5, "a.txt");
    progress.pumpResult = -1;
    CMftTreeAssembler assembler(0, 1);
    EXPECT_EQ(assembler.Assemble(&stopped.info, &progress), nullptr);
    EXPECT_NE(stopped.info.m_files.front()->m_profile, nullptr);
    EXPECT_EQ(stopped.info.m_root->GetFirstChild(), nullptr);
}

TEST(NtfsTreeAssembly, PartitionRootNameAndGeometry) {
    CRootNode* named = MakePartitionRoot(2048, 8, "Data");
    CRootNode* unnamed = MakePartitionRoot(2048, 8, "");
    EXPECT_STREQ(named->GetProfile()->GetName(), "Data");
    EXPECT_STREQ(unnamed->GetProfile()->GetName(), "Partition");
    uint64_t base = 0;
    int spc = 0;
    ASSERT_TRUE(unnamed->GetGeometry(&base, &spc));
    EXPECT_EQ(base, 2048u);
    EXPECT_EQ(spc, 8);
    EXPECT_TRUE(unnamed->GetProfile()->IsFolder());
    EXPECT_EQ(unnamed->GetProfile()->GetStatus(), 0);
    DeleteNodeTree(named);
    DeleteNodeTree(unnamed);
}

// --- The whole build on the worker ---------------------------------------

std::vector<uint8_t> FileRecord(const char* name, uint64_t parent, size_t size, uint16_t flags = 1) {
    RecordBuilder b(0, flags);
    b.AddStandardInformation(0);
    b.AddFileName(parent, Utf16Of(name), size);
    if (size) b.AddResident(kAttrData, std::vector<uint8_t>(size, 'x'));
    std::vector<uint8_t> record = b.Finish();
    if (flags & 2) {  // mark the name a directory's
        const uint32_t at = RawAttributeOffset(record, kAttrFileName);
        Poke(record, at + ByteView(record.data(), record.size()).Le16(at + 20) + 56, 0x10000000, 4);
    }
    return record;
}

TEST(NtfsTreeBuild, RunGivesTheTreeOfAMadeVolumeAndNullWhenNothingIsUsable) {
    MadeVolume volume(512, 40);
    volume.PutRecord(30, FileRecord("Folder", 5, 0, 3));
    volume.PutRecord(31, FileRecord("in.txt", 30, 20));
    volume.PutRecord(32, FileRecord("gone.txt", 5, 20, 0));
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    CDataBase::GetInstance()->m_fullTreeBuild = 1;
    volume.partition.SetName("Made");
    CNTFSTreeBuilder builder;
    CNode* root = builder.Run(&volume.source, &volume.partition, &volume.device, nullptr, 100);
    EXPECT_EQ(builder.IsDone(), 1);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->GetProfile()->GetName(), "Made");
    EXPECT_EQ(Dump(root), (std::vector<std::string>{"Folder d", "Folder/in.txt", "gone.txt x"}));
    EXPECT_TRUE(builder.GetMftInfos().empty());
    DeleteNodeTree(root);

    MadeVolume empty(512, 40);
    CNTFSTreeBuilder none;
    EXPECT_EQ(none.Run(&empty.source, &empty.partition, &empty.device, nullptr, 100), nullptr);
    EXPECT_EQ(none.IsDone(), 1);
}

class FakeChecker : public IFileContentChecker {
public:
    explicit FakeChecker(ContentVerdict answer) : m_answer(answer) {}
    ContentVerdict CheckFileContent(iProfile* profile, uint64_t, uint8_t, const std::string& extension) override {
        calls.push_back(extension + " " + profile->GetName());
        return m_answer;
    }
    std::vector<std::string> calls;

private:
    ContentVerdict m_answer;
};

// The trial counts files and checks the content of the first one whose
// extension names a known type: a pass ends the trial at once, a failure
// reads on; a file no check can judge counts as no known type; without a
// checker the check counts as failed.
TEST(NtfsTreeBuild, TrialChecksTheContentOfFilesOfAKnownType) {
    struct Case {
        const char* what;
        ContentVerdict answer;
        bool withChecker;
        uint64_t count;
        int known, ok;
        size_t calls;
    };
    const Case cases[] = {
        {"content matches: stop at once", ContentVerdict::Matches, true, 2, 1, 1, 1},
        {"content does not match: read on", ContentVerdict::Differs, true, 4, 1, 0, 2},
        {"content cannot be judged: no known type", ContentVerdict::Unchecked, true, 4, 0, 0, 2},
        {"no checker", ContentVerdict::Differs, false, 4, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MadeVolume volume(512, 40);
        volume.PutRecord(30, FileRecord("notes.c", 5, 20));      // one-letter extension: no type
        volume.PutRecord(31, FileRecord("photo.jpg", 5, 20));
        volume.PutRecord(32, FileRecord("Folder", 5, 0, 3));     // folders are not counted
        volume.PutRecord(33, FileRecord("doc.pdf", 5, 20));
        volume.PutRecord(34, FileRecord("plain", 5, 20));
        CDataBase* db = CDataBase::GetInstance();
        db->m_bytesPerSector = 512;
        db->m_fullTreeBuild = 0;
        db->m_trialFileCount = 0;
        db->m_trialMftFound = 0;
        db->m_trialKnownTypeFound = 0;
        db->m_trialContentOk = 0;
        db->m_trialDone = 0;
        FakeChecker checker(c.answer);
        CNTFSTreeBuilder builder;
        EXPECT_EQ(builder.Run(&volume.source, &volume.partition, &volume.device, nullptr, 100,
                              c.withChecker ? &checker : nullptr),
                  nullptr);
        EXPECT_EQ(db->m_trialFileCount.load(), c.count);
        EXPECT_EQ(db->m_trialMftFound.load(), 1);
        EXPECT_EQ(db->m_trialKnownTypeFound.load(), c.known);
        EXPECT_EQ(db->m_trialContentOk.load(), c.ok);
        EXPECT_EQ(db->m_trialDone.load(), c.ok);
        ASSERT_EQ(checker.calls.size(), c.calls);
        if (c.calls) {
            EXPECT_EQ(checker.calls[0], "JPG photo.jpg");  // the name as the record spells it
        }
        if (c.calls > 1) {
            EXPECT_EQ(checker.calls[1], "PDF doc.pdf");
        }
        EXPECT_TRUE(builder.GetMftInfos().empty());
    }
    CDataBase::GetInstance()->m_fullTreeBuild = 2;
}

}  // namespace
