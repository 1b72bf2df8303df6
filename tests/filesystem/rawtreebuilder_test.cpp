#include "filesystem/rawtreebuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "device/database.h"
#include "filesystem/datarunlist.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rawwalklimits.h"
#include "support/memorydevice.h"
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

// Every file of a tree: where its run starts, its name, size and status.
struct Listed {
    int64_t start;
    std::string name;
    int64_t size;
    uint8_t status;
};
std::vector<Listed> Files(CNode* root) {
    std::vector<Listed> out;
    WalkPreOrder(root, [&](CNode* n) {
        const iProfile* p = n->GetProfile();
        if (!p || p->IsFolder()) return true;
        std::unique_ptr<IDataRunList> runs(p->CreateDataRunList());
        if (runs && runs->GetCount() == 1) out.push_back({runs->At(0).m_start, p->GetName(), p->GetSize(), p->GetStatus()});
        return true;
    });
    return out;
}
// The file starting at start whose name ends with the text given; null when none.
const Listed* Find(const std::vector<Listed>& files, int64_t start, const std::string& extension) {
    for (const Listed& f : files)
        if (f.start == start && f.name.size() >= extension.size() &&
            f.name.compare(f.name.size() - extension.size(), extension.size(), extension) == 0)
            return &f;
    return nullptr;
}

// A file whose walk found no size never takes the size of a file before it,
// of its own type or another: it runs to the next start in sector order
// (whatever the order found and whatever that start's type) and is marked as
// a guess. Files with their own size are not marked.
TEST(CRawTreeBuilder, UnknownSizeRunsToTheNextStartMarkedAndNeverTakesAnothersSize) {
    auto list = MakeList({{10, 0, RAW_FILE_TYPE_JPG},       // up to the uncarvable item at 20
                          {20, 4096, RAW_FILE_TYPE_RAW},    // type 0: not listed, still a start
                          {30, 2048, RAW_FILE_TYPE_PNG},
                          {40, 0, RAW_FILE_TYPE_JPG},       // after a sized file: up to 45, not 2048
                          {45, 700, RAW_FILE_TYPE_JPG},
                          {48, 0, RAW_FILE_TYPE_JPG},       // after one of its own type: up to 50, not 700
                          {50, 100, 5000},                  // no such type: not listed, still a start
                          {60, 100, -3},
                          {35, 0, RAW_FILE_TYPE_OGG},       // found out of order: up to 40
                          {45, 0, RAW_FILE_TYPE_ZIP}});     // a second record at 45: up to 48
    TreeGuard tree{BuildRawFileTree(nullptr, list.get(), nullptr)};
    const std::vector<Listed> files = Files(tree.root);
    const struct {
        int64_t start;
        const char* name;
        int64_t size;
        uint8_t status;
    } want[] = {
        {10, "File001.JPG", 10 * 512, PROFILE_STATUS_SIZE_UNKNOWN},
        {30, "File001.PNG", 2048, 0},
        {35, "File001.OGG", 5 * 512, PROFILE_STATUS_SIZE_UNKNOWN},
        {40, "File002.JPG", 5 * 512, PROFILE_STATUS_SIZE_UNKNOWN},
        {45, "File003.JPG", 700, 0},
        {45, "File001.ZIP", 3 * 512, PROFILE_STATUS_SIZE_UNKNOWN},
        {48, "File004.JPG", 2 * 512, PROFILE_STATUS_SIZE_UNKNOWN},
    };
    EXPECT_EQ(files.size(), std::size(want));
    for (const auto& w : want) {
        SCOPED_TRACE(w.name);
        const Listed* f = Find(files, w.start, w.name);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->size, w.size);
        EXPECT_EQ(f->status, w.status);
    }
}

// Without a next start, or with one far off, a file of unknown size ends at
// its type's walk limit (the longest its walk would have looked), and never
// past the end of what was scanned. Distances count the scan's sectors.
TEST(CRawTreeBuilder, UnknownSizeIsCappedByItsTypesLimitAndTheScannedEnd) {
    constexpr uint64_t kNone = ~0ull;
    const struct {
        const char* what;
        int type;
        uint64_t start, next;  // next: the start of a second item, kNone for none
        uint64_t end;          // the scanned end, kNone when not known
        uint32_t bps;
        int64_t size;  // -1: not listed
    } cases[] = {
        {"JPEG, last", RAW_FILE_TYPE_JPG, 100, kNone, kNone, 512, static_cast<int64_t>(kJpegWalkLimit)},
        {"camera JPEG, next far off", RAW_FILE_TYPE_JPG_CAMERA, 100, 100 + 200000, kNone, 512,
         static_cast<int64_t>(kJpegWalkLimit)},
        {"JPEG, next one sector short of the limit", RAW_FILE_TYPE_JPG, 0, kJpegWalkLimit / 512 - 1, kNone, 512,
         static_cast<int64_t>(kJpegWalkLimit - 512)},
        {"PNG, last", RAW_FILE_TYPE_PNG, 0, kNone, kNone, 512, static_cast<int64_t>(kPngWalkLimit)},
        {"HTML, last", RAW_FILE_TYPE_HTML, 0, kNone, kNone, 512, static_cast<int64_t>(kHtmlWalkLimit)},
        {"PDF, last", RAW_FILE_TYPE_PDF, 0, kNone, kNone, 512, static_cast<int64_t>(kPdfWalkLimit)},
        {"TIFF, last", RAW_FILE_TYPE_TIF, 0, kNone, kNone, 512, static_cast<int64_t>(kTiffWalkLimit)},
        {"OLE (no walk), last", RAW_FILE_TYPE_OLE, 0, kNone, kNone, 512, static_cast<int64_t>(kWalkCap)},
        {"MP3, the scanned end before the next", RAW_FILE_TYPE_MP3, 90, 200, 100, 512, 10 * 512},
        {"MP3, the next before the scanned end", RAW_FILE_TYPE_MP3, 90, 95, 100, 512, 5 * 512},
        {"4096-byte sectors", RAW_FILE_TYPE_ZIP, 7, 10, kNone, 4096, 3 * 4096},
        {"starts at the scanned end", RAW_FILE_TYPE_ZIP, 100, kNone, 100, 512, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Item> items = {{c.start, 0, c.type}};
        if (c.next != kNone) items.push_back({c.next, 512, RAW_FILE_TYPE_BMP});
        auto list = MakeList(items);
        ListIterator it = list->CreateIterator();
        CRawTreeBuilder builder;
        builder.SetScannedEnd(c.end, c.bps);
        TreeGuard tree{builder.BuildTree(&it, nullptr)};
        const std::vector<Listed> files = Files(tree.root);
        const Listed* f = Find(files, static_cast<int64_t>(c.start), "");
        if (c.size < 0) {
            EXPECT_EQ(f, nullptr);
            continue;
        }
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->size, c.size);
        EXPECT_EQ(f->status, PROFILE_STATUS_SIZE_UNKNOWN);
    }
}

// The device's length bounds a file of unknown size: nothing past it.
TEST(CRawTreeBuilder, UnknownSizeStopsAtTheDevicesEnd) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    CMemoryDevice disk(1000, 512);
    auto list = MakeList({{990, 0, RAW_FILE_TYPE_MP3}, {10, 0, RAW_FILE_TYPE_MP3}});
    for (uint64_t scannedEnd : {0ull, 5000ull, 995ull}) {
        SCOPED_TRACE(scannedEnd);
        TreeGuard tree{BuildRawFileTree(&disk, list.get(), nullptr, scannedEnd)};
        const std::vector<Listed> files = Files(tree.root);
        const Listed* last = Find(files, 990, "");
        const Listed* first = Find(files, 10, "");
        ASSERT_TRUE(last && first);
        EXPECT_EQ(last->size, static_cast<int64_t>((std::min<uint64_t>(scannedEnd ? scannedEnd : 1000, 1000) - 990) * 512));
        EXPECT_EQ(first->size, 980 * 512);
    }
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
