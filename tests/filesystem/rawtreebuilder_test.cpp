#include "filesystem/rawtreebuilder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/database.h"
#include "filesystem/datarunlist.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "tools/api/isearch.h"

namespace {

struct Item {
    uint64_t start;
    uint64_t size;
    int type;
};

std::unique_ptr<CRawFileInfoList> MakeList(const std::vector<Item>& items) {
    auto list = std::make_unique<CRawFileInfoList>();
    for (const Item& i : items) {
        auto info = std::make_unique<CRawFileInfo>();
        info->m_startSector = i.start;
        info->m_size = i.size;
        info->m_type = i.type;
        list->Add(std::move(info));
    }
    return list;
}

std::string Name(const CNode* n) { return n->GetProfile()->GetName(); }

std::vector<CNode*> Children(const CNode* n) {
    std::vector<CNode*> out;
    for (CNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) out.push_back(c);
    return out;
}

CNode* Child(const CNode* n, const std::string& name) {
    for (CNode* c : Children(n))
        if (Name(c) == name) return c;
    return nullptr;
}

struct TreeGuard {
    CNode* root;
    ~TreeGuard() { DeleteNodeTree(root); }
};

class CCountingPane : public iSearch {
public:
    void SetProgress(uint64_t position, int force) override { m_calls.push_back({position, force}); }
    void SetRange(uint64_t, uint64_t) override {}
    bool IsStopped() override { return false; }
    int PumpMessages() override { return ++m_pumps, 0; }
    void SetInfoText(const std::string&) override {}
    bool IsPaused() override { return false; }
    void SetPaused(bool) override {}
    void GetStatistics(CSearchStatistics*) override {}
    void SetStatistics(const CSearchStatistics&) override {}
    std::vector<std::pair<uint64_t, int>> m_calls;
    int m_pumps = 0;
};

TEST(CRawTreeBuilder, RootAndTypeFoldersNameTheirFilesAfterTheShortText) {
    auto list = MakeList({{100, 2048, RAW_FILE_TYPE_JPG},
                                      {200, 1000, RAW_FILE_TYPE_JPG_CAMERA},
                                      {300, 513, RAW_FILE_TYPE_JPG}});
    TreeGuard tree{BuildRawFileTree(nullptr, list.get(), nullptr)};
    CNode* root = tree.root;
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Name(root), "All RAW Files");
    EXPECT_EQ(root->GetFileSystemType(), 8);
    EXPECT_EQ(root->GetProfile()->GetAttributes(), 0x10);
    EXPECT_EQ(root->GetProfile()->GetStatus(), 0x10);

    // Children go in front: the camera folder was made last.
    std::vector<CNode*> folders = Children(root);
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(Name(folders[0]), "JPG (JPG photo)");
    EXPECT_EQ(Name(folders[1]), "JPG (JPG picture)");

    std::vector<CNode*> pictures = Children(folders[1]);
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(Name(pictures[0]), "File002.JPG");
    EXPECT_EQ(Name(pictures[1]), "File001.JPG");
    EXPECT_EQ(pictures[0]->GetProfile()->GetAttributes(), 0x20);
    EXPECT_EQ(pictures[0]->GetProfile()->GetStatus(), 0);
    std::unique_ptr<IDataRunList> runs(pictures[0]->GetProfile()->CreateDataRunList());
    ASSERT_NE(runs, nullptr);
    ASSERT_EQ(runs->GetCount(), 1u);
    EXPECT_EQ(runs->At(0).m_start, 300);
    EXPECT_EQ(runs->At(0).m_length, 2);  // ceil(513 / 512)
    EXPECT_EQ(Name(Children(folders[0])[0]), "File001.JPG");
}

TEST(CRawTreeBuilder, RangeFoldersOf300) {
    struct Case {
        int files;
        std::vector<std::pair<std::string, int>> ranges;  // in chain order; empty: files in the type folder
    };
    const Case cases[] = {
        {299, {}},
        {300, {{"1-300", 300}}},  // no empty "301-600" is left behind
        {301, {{"301-301", 1}, {"1-300", 300}}},
        {450, {{"301-450", 150}, {"1-300", 300}}},
        {600, {{"301-600", 300}, {"1-300", 300}}},
        {601, {{"601-601", 1}, {"301-600", 300}, {"1-300", 300}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files);
        std::vector<Item> items;
        for (int i = 0; i < c.files; ++i) items.push_back({static_cast<uint64_t>(i) * 8, 4096, RAW_FILE_TYPE_JPG});
        auto list = MakeList(items);
        TreeGuard tree{BuildRawFileTree(nullptr, list.get(), nullptr)};
        std::vector<CNode*> folders = Children(tree.root);
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_EQ(Name(folders[0]), "JPG (JPG picture)");
        std::vector<CNode*> inside = Children(folders[0]);
        if (c.ranges.empty()) {
            EXPECT_EQ(inside.size(), static_cast<size_t>(c.files));
            EXPECT_EQ(Name(inside.front()), "File299.JPG");
            continue;
        }
        ASSERT_EQ(inside.size(), c.ranges.size());
        for (size_t i = 0; i < inside.size(); ++i) {
            EXPECT_EQ(Name(inside[i]), c.ranges[i].first);
            EXPECT_EQ(Children(inside[i]).size(), static_cast<size_t>(c.ranges[i].second));
        }
        EXPECT_EQ(Name(Children(inside.back()).front()), "File300.JPG");
    }
}

// A file whose walk found no size is not listed: it never takes the size of
// a file before it, of its own type or another.
TEST(CRawTreeBuilder, UnknownSizeIsNeverTakenFromAnotherFileAndUncarvableTypesAreSkipped) {
    auto list = MakeList({{10, 0, RAW_FILE_TYPE_JPG},       // no size: skipped
                                      {20, 4096, RAW_FILE_TYPE_RAW},    // type 0: skipped
                                      {30, 2048, RAW_FILE_TYPE_PNG},
                                      {40, 0, RAW_FILE_TYPE_JPG},       // no size after a sized file: skipped
                                      {45, 700, RAW_FILE_TYPE_JPG},
                                      {48, 0, RAW_FILE_TYPE_JPG},       // nor after one of its own type
                                      {50, 100, 5000},                  // no such type: skipped
                                      {60, 100, -3}});
    TreeGuard tree{BuildRawFileTree(nullptr, list.get(), nullptr)};
    std::vector<CNode*> folders = Children(tree.root);
    ASSERT_EQ(folders.size(), 2u);
    CNode* jpg = Child(tree.root, "JPG (JPG picture)");
    ASSERT_NE(jpg, nullptr);
    std::vector<CNode*> files = Children(jpg);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Name(files[0]), "File001.JPG");
    EXPECT_EQ(files[0]->GetProfile()->GetSize(), 700);
    std::unique_ptr<IDataRunList> runs(files[0]->GetProfile()->CreateDataRunList());
    ASSERT_NE(runs, nullptr);
    ASSERT_EQ(runs->GetCount(), 1u);
    EXPECT_EQ(runs->At(0).m_start, 45);
    EXPECT_EQ(runs->At(0).m_length, 2);
    ASSERT_NE(Child(tree.root, "PNG (Portable Multiple-Image Network Graphics)"), nullptr);
}

TEST(CRawTreeBuilder, ProgressPerItemAndNoStepForAnEmptyList) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_treeProgressScale = 100.0f;
    db->m_progressBlocks = 1000;

    CCountingPane pane;
    CRawFileInfoList empty;
    TreeGuard emptyTree{BuildRawFileTree(nullptr, &empty, &pane)};
    ASSERT_NE(emptyTree.root, nullptr);
    EXPECT_EQ(emptyTree.root->GetFirstChild(), nullptr);
    EXPECT_EQ(db->m_treeProgressStep.load(), 0.0f);
    EXPECT_TRUE(pane.m_calls.empty());

    auto list = MakeList({{1, 10, RAW_FILE_TYPE_JPG}, {2, 10, RAW_FILE_TYPE_RAW}, {3, 10, RAW_FILE_TYPE_PNG},
                                      {4, 10, RAW_FILE_TYPE_PNG}});
    TreeGuard tree{BuildRawFileTree(nullptr, list.get(), &pane)};
    EXPECT_EQ(pane.m_pumps, 4);
    ASSERT_EQ(pane.m_calls.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(pane.m_calls[i].first, 1000 + (i + 1) * 25);
        EXPECT_EQ(pane.m_calls[i].second, 0);
    }
    db->m_treeProgressScale = 0.0f;
    db->m_progressBlocks = 0;
}

}  // namespace
