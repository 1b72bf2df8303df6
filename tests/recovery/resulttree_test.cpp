#include "recovery/resulttree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/attributelist.h"
#include "filesystem/callback.h"
#include "filesystem/datarunlist.h"
#include "filesystem/datarunstore.h"
#include "filesystem/fatprofile.h"
#include "filesystem/node.h"
#include "filesystem/ntfsprofile.h"
#include "filesystem/rawfileinfo.h"
#include "filesystem/rawprofile.h"
#include "filesystem/rootnode.h"
#include "filesystem/rootprofile.h"
#include "filesystem/viewcallbacks.h"
#include "recovery/rsdata.h"
#include "support/fixedinfo.h"
#include "support/memoryrsdata.h"
#include "support/testfiles.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct TreeGuard {
    CNode* root = nullptr;
    ~TreeGuard() { DeleteResultTree(root); }
};

// Counts polls; answers stopAfter's poll and later with 1 (0 never stops).
class PollCounter : public iCallback {
public:
    explicit PollCounter(int stopAfter = 0) : m_stopAfter(stopAfter) {}
    void Begin(const std::string&, int) override {}
    void Step(int) override {}
    void SetPos(int, int) override {}
    void End() override {}
    int Poll() override { return ++polls, (m_stopAfter && polls >= m_stopAfter) ? 1 : 0; }
    int polls = 0;

private:
    int m_stopAfter;
};

enum class Kind { Fat, Ntfs, Raw };

// A record of each kind with runs, the NTFS one with a sparse run and two
// extension records.
iProfile* MakeProfile(Kind kind, const std::string& name, bool folder, int64_t size) {
    switch (kind) {
        case Kind::Fat: {
            CFATProfile* p = CFATProfile::Create();
            p->SetName(name.c_str());
            p->SetSize(size);
            p->SetAttributes(folder ? FILE_ATTRIBUTE_FOLDER : 0x20);
            p->SetGeometry(2048, 8);
            p->SetFirstCluster(7);
            auto* runs = new CFATDataRun();
            runs->PushRun(DataRun{7, 3});
            runs->PushRun(DataRun{20, 1});
            p->SetDataRunList(runs);
            return p;
        }
        case Kind::Ntfs: {
            CNTFSProfile* p = CNTFSProfile::Create();
            CNoneResidentNTFSDataRunList runs;
            runs.PushRun(DataRun{100, 8});
            runs.PushRun(DataRun{-1, 16});
            runs.PushRun(DataRun{90, 4});
            NTFS_FILE_SUMMARY s;
            s.name = name;
            s.nameLength = static_cast<uint16_t>(name.size());
            s.size = static_cast<uint64_t>(size);
            s.attributes = folder ? FILE_ATTRIBUTE_FOLDER : 0x20;
            s.sectorsPerCluster = 8;
            s.partitionStart = 63;
            s.recordSector = 0x4000;
            s.runs = CDataRunStore::FromList(&runs);
            p->InitFromRecord(s);
            auto* list = new AttributeListRecords();
            list->push_back(new CAttributeListExtendFileRecordInfo{0x5000, 41, 0});
            list->push_back(new CAttributeListExtendFileRecordInfo{0x5008, 42, 0});
            p->SetAttributeList(list);
            return p;
        }
        case Kind::Raw: {
            CRawProfile* p = CRawProfile::Create();
            CRawFileInfo file;
            file.m_startSector = folder ? ~0ull : 5000;
            file.m_size = static_cast<uint64_t>(size);
            p->SetFoundFile(&file);
            p->SetFileName(name.c_str());
            if (folder) p->SetAttributes(FILE_ATTRIBUTE_FOLDER);
            return p;
        }
    }
    return nullptr;
}

CNode* Add(CNode* parent, iProfile* profile) {
    CNode* node = CNode::Create();
    node->SetProfile(profile);
    parent->AddChild(node);
    return node;
}

CRootNode* MakeRoot() {
    CRootNode* root = CRootNode::Create();
    root->SetPartitionGeometry(2048, 8);
    root->SetFileSystemType(4);
    root->SetVolumeLabel("DATA");
    CRootProfile* profile = CRootProfile::Create();
    ROOT_PROFILE_PROPERTIES props;
    std::snprintf(props.name, sizeof props.name, "%s", "sda1");
    props.attributes = FILE_ATTRIBUTE_FOLDER;
    profile->SetProperties(&props);
    root->SetProfile(profile);
    return root;
}

// root -> {A -> B, C}: added so that the sibling order is A, C.
CRootNode* MakeTree(Kind kind) {
    CRootNode* root = MakeRoot();
    Add(root, MakeProfile(kind, "C.txt", false, 1000));
    CNode* a = Add(root, MakeProfile(kind, "A", true, 0));
    Add(a, MakeProfile(kind, "B.jpg", false, 5000));
    return root;
}

Bytes SaveTree(CRootNode* root) {
    CMemoryRSData store;
    EXPECT_EQ(SaveResultTree(root, &store, nullptr), 1);
    EXPECT_FALSE(store.HasSectionOpen());
    return store.SectionBytes(RS_SECTION_NODE_TREE);
}

CRootNode* LoadTree(const Bytes& payload, iCallback* callback = nullptr) {
    CMemoryRSData store(RS_MODE_READ);
    store.AddSection(RS_SECTION_NODE_TREE, payload);
    return LoadResultTree(&store, callback);
}

std::string RunsOf(const iProfile* profile) {
    std::unique_ptr<IDataRunList> runs(profile->CreateDataRunList());
    std::string text;
    for (size_t i = 0; runs && i < runs->GetCount(); ++i)
        text += std::to_string(runs->At(i).m_start) + "+" + std::to_string(runs->At(i).m_length) + " ";
    return text;
}

void Le32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(ResultTreeTest, GoldenBytesOfARootAlone) {
    FixedInfo info("sda1");
    CRootNode* root = MakeRoot();
    TreeGuard guard{root};
    Bytes want = {1, 0, 0, 0};           // RS_NODE_ROOT
    want.insert(want.end(), 40, 0);      // statistics: nothing counted, no selection
    want.insert(want.end(), {0x00, 0x08, 0, 0, 0, 0, 0, 0});  // base LBA 2048
    want.insert(want.end(), {8, 0, 0, 0});                    // sectors per cluster
    want.insert(want.end(), {4, 0, 0, 0});                    // NTFS
    want.insert(want.end(), {4, 0, 0, 0});                    // label length
    want.insert(want.end(), {4, 0, 0, 0});                    // info length
    want.insert(want.end(), {'s', 'd', 'a', '1', 'D', 'A', 'T', 'A'});
    want.insert(want.end(), {4, 0, 0, 0});              // root profile: kind only
    want.insert(want.end(), {0xFF, 0xFF, 0xFF, 0xFF});  // the root's empty list
    EXPECT_EQ(SaveTree(root), want);

    TreeGuard back{LoadTree(want)};
    ASSERT_NE(back.root, nullptr);
    auto* loaded = static_cast<CRootNode*>(back.root);
    EXPECT_EQ(loaded->GetProfile(), nullptr);  // the page gives it a display record
    EXPECT_STREQ(loaded->GetInfoText(), "sda1");
    EXPECT_STREQ(loaded->GetVolumeLabel(), "DATA");
    EXPECT_EQ(loaded->GetFileSystemType(), 4);
    EXPECT_EQ(loaded->GetFirstChild(), nullptr);
}

TEST(ResultTreeTest, WithoutInfoTextTheLengthIsZeroAndTheLabelSurvives) {
    CRootNode* root = MakeRoot();
    TreeGuard guard{root};
    const Bytes bytes = SaveTree(root);
    ASSERT_GE(bytes.size(), 68u);
    EXPECT_EQ(bytes[64], 0);  // info length
    TreeGuard back{LoadTree(bytes)};
    ASSERT_NE(back.root, nullptr);
    EXPECT_STREQ(static_cast<CRootNode*>(back.root)->GetVolumeLabel(), "DATA");
}

TEST(ResultTreeTest, RoundTripOfEachKindKeepsTheChildOrder) {
    for (Kind kind : {Kind::Fat, Kind::Ntfs, Kind::Raw}) {
        SCOPED_TRACE(static_cast<int>(kind));
        CRootNode* root = MakeTree(kind);
        TreeGuard guard{root};
        ASSERT_STREQ(root->GetFirstChild()->GetProfile()->GetName(), "A");  // saved order: A, C
        TreeGuard back{LoadTree(SaveTree(root))};
        ASSERT_NE(back.root, nullptr);

        // The saved order: A, then C.
        CNode* a = back.root->GetFirstChild();
        ASSERT_NE(a, nullptr);
        CNode* c = a->GetNextSibling();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->GetNextSibling(), nullptr);
        EXPECT_STREQ(c->GetProfile()->GetName(), "C.txt");
        EXPECT_STREQ(a->GetProfile()->GetName(), "A");
        EXPECT_TRUE(a->GetProfile()->IsFolder());
        CNode* b = a->GetFirstChild();
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->GetNextSibling(), nullptr);
        EXPECT_STREQ(b->GetProfile()->GetName(), "B.jpg");
        EXPECT_EQ(b->GetProfile()->GetSize(), 5000);
        EXPECT_EQ(b->GetProfile()->GetKind(), root->GetFirstChild()->GetProfile()->GetKind());

        const iProfile* original = root->GetFirstChild()->GetFirstChild()->GetProfile();
        EXPECT_EQ(RunsOf(b->GetProfile()), RunsOf(original));
        EXPECT_FALSE(RunsOf(original).empty());
        // The node's geometry comes from its record; a carved file has none
        // and takes its root's.
        uint64_t lba = 0;
        int spc = 0;
        b->GetGeometry(&lba, &spc);
        const bool own = original->GetBaseLBA() != 0 || original->GetSectorsPerCluster() != 0;
        EXPECT_EQ(lba, own ? static_cast<uint64_t>(original->GetBaseLBA()) : 2048u);
        EXPECT_EQ(spc, own ? original->GetSectorsPerCluster() : 8);
        if (kind == Kind::Ntfs) {
            auto* ntfs = static_cast<CNTFSProfile*>(b->GetProfile());
            ASSERT_NE(ntfs->GetAttributeList(), nullptr);
            EXPECT_EQ(ntfs->GetAttributeList()->size(), 2u);
            EXPECT_EQ(ntfs->GetAttributeList()->back()->m_recordLow, 42u);
            EXPECT_EQ(RunsOf(ntfs), "100+8 -1+16 90+4 ");
        }
        // Saved again, the loaded tree gives the same bytes as the first save.
        EXPECT_EQ(SaveTree(static_cast<CRootNode*>(back.root)), SaveTree(root));
    }
}

// Every folder as its path and its children's names in chain order.
void ChainOrder(const CNode* folder, const std::string& path, std::vector<std::string>& out) {
    std::string line = path + ":";
    for (const CNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling()) line += " " + std::string(c->GetProfile()->GetName());
    out.push_back(line);
    for (const CNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling())
        if (c->GetProfile()->IsFolder()) ChainOrder(c, path + "/" + c->GetProfile()->GetName(), out);
}

// Folders made A, B, C, each with files made x, y (as a tree builder adds
// them, each in front): a saved scan loads with every folder in the order
// the scan's tree had, so a resumed scan lists them as the scan did.
TEST(ResultTreeTest, FoldersMadeABCKeepTheirOrderThroughASavedScan) {
    CRootNode* root = MakeRoot();
    TreeGuard guard{root};
    for (const char* name : {"FolderA", "FolderB", "FolderC"}) {
        CNode* folder = Add(root, MakeProfile(Kind::Fat, name, true, 0));
        Add(folder, MakeProfile(Kind::Fat, "x.txt", false, 10));
        Add(Add(folder, MakeProfile(Kind::Fat, "Inner", true, 0)), MakeProfile(Kind::Fat, "y.txt", false, 20));
    }
    std::vector<std::string> scanned;
    ChainOrder(root, "", scanned);
    ASSERT_EQ(scanned.front(), ": FolderC FolderB FolderA");

    TreeGuard back{LoadTree(SaveTree(root))};
    ASSERT_NE(back.root, nullptr);
    std::vector<std::string> resumed;
    ChainOrder(back.root, "", resumed);
    EXPECT_EQ(resumed, scanned);
}

TEST(ResultTreeTest, PartitionRootsKeepTheirRecordAndUnnamedRecordsAreDropped) {
    CRootNode* root = MakeRoot();
    TreeGuard guard{root};
    CRootNode* partition = CRootNode::Create();
    partition->SetFileSystemType(3);
    partition->SetPartitionGeometry(63, 4);
    partition->SetVolumeLabel("USB");
    partition->SetProfile(MakeProfile(Kind::Fat, "Partition1", true, 0));
    root->AddChild(partition);
    Add(partition, MakeProfile(Kind::Fat, "photo.jpg", false, 42));
    // A record that loads as none (a display record) is written as its kind
    // alone and its node is not added back.
    Add(root, CRootProfile::Create());
    // A node without a record is not written at all.
    CNode* bare = CNode::Create();
    root->AddChild(bare);

    TreeGuard back{LoadTree(SaveTree(root))};
    ASSERT_NE(back.root, nullptr);
    CNode* child = back.root->GetFirstChild();
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetNextSibling(), nullptr);
    ASSERT_EQ(child->IsRoot(), 1);
    auto* loaded = static_cast<CRootNode*>(child);
    EXPECT_EQ(loaded->GetFileSystemType(), 3);
    EXPECT_STREQ(loaded->GetVolumeLabel(), "USB");
    EXPECT_STREQ(loaded->GetProfile()->GetName(), "Partition1");
    ASSERT_NE(loaded->GetFirstChild(), nullptr);
    EXPECT_STREQ(loaded->GetFirstChild()->GetProfile()->GetName(), "photo.jpg");
}

TEST(ResultTreeTest, NoTreeCasesAndMissingSection) {
    EXPECT_EQ(SaveResultTree(nullptr, nullptr, nullptr), 0);
    CMemoryRSData empty;
    EXPECT_EQ(SaveResultTree(nullptr, &empty, nullptr), 0);
    EXPECT_EQ(empty.SectionCount(), 0u);

    // A first tag other than 1 is no tree, without an exception.
    EXPECT_EQ(LoadTree({0, 0, 0, 0}), nullptr);
    CMemoryRSData none(RS_MODE_READ);
    try {
        (void)LoadResultTree(&none, nullptr);
        FAIL() << "a missing section is the store's failure";
    } catch (const CRSException& e) {
        EXPECT_EQ(e.GetCode(), RS_ERR_SECTION_NOT_FOUND);
    }
}

TEST(ResultTreeTest, UnknownTagsStandForNothing) {
    CRootNode* root = MakeRoot();
    TreeGuard guard{root};
    Add(root, MakeProfile(Kind::Fat, "only", false, 1));
    Bytes bytes = SaveTree(root);
    // After the tag, the 64-byte root record with its label, and the root's kind.
    constexpr size_t kFirstChildTag = 4 + 64 + 4 + 4;
    ASSERT_EQ(bytes[kFirstChildTag], RS_NODE_PLAIN);
    bytes.insert(bytes.begin() + kFirstChildTag, {7, 0, 0, 0});
    TreeGuard back{LoadTree(bytes)};
    ASSERT_NE(back.root, nullptr);
    ASSERT_NE(back.root->GetFirstChild(), nullptr);
    EXPECT_STREQ(back.root->GetFirstChild()->GetProfile()->GetName(), "only");
}

TEST(ResultTreeTest, CallbackIsPolledPerChildAndStopsTheSave) {
    CRootNode* root = MakeTree(Kind::Fat);
    TreeGuard guard{root};
    PollCounter loadPolls;
    TreeGuard back{LoadTree(SaveTree(root), &loadPolls)};
    EXPECT_EQ(loadPolls.polls, 3);

    PollCounter stop(2);
    CMemoryRSData store;
    EXPECT_EQ(SaveResultTree(root, &store, &stop), 0);
    EXPECT_EQ(stop.polls, 2);

    // The loader ignores the answer.
    PollCounter always(1);
    TreeGuard loaded{LoadTree(SaveTree(root), &always)};
    ASSERT_NE(loaded.root, nullptr);
    EXPECT_EQ(always.polls, 3);
}

// A damaged payload loads whole or not at all: every strict prefix fails
// with the store's error, and flipped bits give a tree, null or the error,
// never a crash or a leak (checked under LeakSanitizer).
TEST(ResultTreeTest, TruncationAndBitFlipsGiveNullOrTheStoreError) {
    CRootNode* root = MakeRoot();
    TreeGuard guard{root};
    for (Kind kind : {Kind::Fat, Kind::Ntfs, Kind::Raw}) {
        CNode* folder = Add(root, MakeProfile(kind, "dir", true, 0));
        Add(folder, MakeProfile(kind, "file.bin", false, 777));
    }
    const Bytes good = SaveTree(root);
    for (size_t cut = 0; cut < good.size(); ++cut) {
        const Bytes part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        try {
            TreeGuard back{LoadTree(part)};
            EXPECT_EQ(back.root, nullptr) << "cut at " << cut;
        } catch (const CRSException& e) {
            EXPECT_NE(e.GetCode(), RS_ERR_NONE);
        }
    }
    for (size_t at = 0; at < good.size(); ++at) {
        for (int bit : {0, 3, 7}) {
            Bytes flipped = good;
            flipped[at] ^= static_cast<uint8_t>(1u << bit);
            try {
                TreeGuard back{LoadTree(flipped)};
            } catch (const CRSException& e) {
                EXPECT_NE(e.GetCode(), RS_ERR_NONE);
            }
        }
    }
}

TEST(ResultTreeTest, HugeLengthsEndCleanlyAndQuickly) {
    FixedInfo info("sda1");
    CRootNode* root = MakeRoot();
    TreeGuard guard{root};
    Add(root, MakeProfile(Kind::Fat, "f", false, 1));
    const Bytes good = SaveTree(root);
    // Offsets in the golden layout: the root record's label and info lengths,
    // then (after the root's kind and its list's first tag and kind) the FAT
    // child's u16 name length and its run-store byte count.
    constexpr size_t kLabel = 4 + 40 + 16;
    constexpr size_t kInfo = kLabel + 4;
    constexpr size_t kChildName = 4 + 64 + 8 + 4 + 4 + 4;  // ... root kind, tag, kind
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
        size_t width;
        bool mustFail;
    };
    const Case cases[] = {
        {"label length", kLabel, 0xFFFFFFFF, 4, true},
        {"info length", kInfo, 0xFFFFFFFF, 4, true},
        {"label just over the cap", kLabel, 41, 4, true},
        {"info just over the cap", kInfo, 101, 4, true},
        {"name length", kChildName, 0xFFFF, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = good;
        for (size_t i = 0; i < c.width; ++i) bytes[c.at + i] = static_cast<uint8_t>(c.value >> (8 * i));
        const auto start = std::chrono::steady_clock::now();
        bool failed = false;
        try {
            TreeGuard back{LoadTree(bytes)};
            failed = back.root == nullptr;
        } catch (const CRSException& e) {
            failed = true;
            if (c.at < kChildName) {
                EXPECT_EQ(e.GetCode(), RS_ERR_CORRUPT);
            }
        }
        EXPECT_EQ(failed, c.mustFail);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }

    // All ones over every length and count field in turn (and everything
    // else): each load ends, without a large allocation.
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at + 4 <= good.size(); ++at) {
        Bytes bytes = good;
        Le32(bytes, at, 0xFFFFFFFF);
        try {
            TreeGuard back{LoadTree(bytes)};
        } catch (const CRSException& e) {
            EXPECT_NE(e.GetCode(), RS_ERR_NONE);
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(ResultTreeTest, ProfileRecordsAndInts) {
    CMemoryRSData store;
    store.OpenSection(&RS_SECTION_NODE_TREE);
    EXPECT_EQ(SaveProfile(nullptr, &store), 0);
    RSWriteInt(-2, &store);
    std::unique_ptr<iProfile> fat(MakeProfile(Kind::Fat, "x", false, 3));
    EXPECT_EQ(SaveProfile(fat.get(), &store), 1);
    RSWriteInt(PROFILE_KIND_ROOT, &store);
    RSWriteInt(2, &store);  // there is no kind 2
    const Bytes bytes = store.SectionBytes(RS_SECTION_NODE_TREE);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}));

    store.StartReading();
    store.OpenSection(&RS_SECTION_NODE_TREE);
    EXPECT_EQ(RSReadInt(&store), -2);
    std::unique_ptr<iProfile> back(LoadProfile(&store));
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->GetName(), "x");
    EXPECT_EQ(LoadProfile(&store), nullptr);  // root kind: none, nothing more read
    EXPECT_EQ(LoadProfile(&store), nullptr);  // kind 2
    EXPECT_THROW((void)LoadProfile(&store), CRSException);
}

// The section through the real store, compressed and read back.
TEST(ResultTreeTest, RoundTripThroughTheFileStore) {
    TempDir dir;
    const std::string path = dir.File("ts1.rs");
    CRootNode* root = MakeTree(Kind::Ntfs);
    TreeGuard guard{root};
    for (int i = 0; i < 3000; ++i) Add(root, MakeProfile(Kind::Raw, "FILE" + std::to_string(i) + ".jpg", false, i));
    {
        CRSDataEx writer(RS_MODE_WRITE);
        ASSERT_TRUE(writer.Open(path.c_str(), true));
        writer.SetVersion(2);
        EXPECT_EQ(SaveResultTree(root, &writer, nullptr), 1);
        writer.Close();
    }
    CRSDataEx reader(RS_MODE_READ);
    ASSERT_TRUE(reader.Open(path.c_str(), false));
    TreeGuard back{LoadResultTree(&reader, nullptr)};
    ASSERT_NE(back.root, nullptr);
    int count = 0;
    for (CNode* n = back.root->GetFirstChild(); n; n = n->GetNextSibling()) ++count;
    EXPECT_EQ(count, 3002);
    // The first saved child (the last added) comes back first.
    EXPECT_STREQ(back.root->GetFirstChild()->GetProfile()->GetName(), "FILE2999.jpg");
}

}  // namespace
