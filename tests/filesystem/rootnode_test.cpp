/*
 * Exercises a file tree topped by a CRootNode: counting files and bytes, filing them into
 * extension groups, spreading check marks, and saving and loading the root record. Trees are built
 * with AddFile and AddFolder, which put each new child in front, so a walk meets siblings in the
 * reverse of the order they were added. ComputeTotals must run before the groups, ordinals and
 * totals can be read. The groups land in the shared CDataBase list, which a new count replaces, so
 * the tests read it right after counting. The check methods then change file states and selection
 * totals together, while folders, pages and groups show 0 for none, 1 for partial and 2 for all.
 */
#include "filesystem/rootnode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <map>

#include "filesystem/callback.h"
#include "filesystem/treebuilder.h"
#include "filesystem/typegroups.h"
#include "recovery/rsdata.h"
#include "support/memoryrsdata.h"
#include "support/testfiles.h"

namespace {

// root
//  |- docs/ a.txt (100), b.txt (200)
//  |- pics/ sub/ c.jpg (300)
//  `- d.bin (400)
struct SampleTree {
    // Added in the order d.bin, pics, docs, the root's children chain as docs, pics, d.bin. In
    // docs, b.txt is added first so that the walk meets a.txt before it.
    CRootNode* root = MakeRoot();
    // Nodes by name, so that the tables of cases can refer to them as text. The map only borrows
    // the nodes; DeleteNodeTree frees them through root.
    std::map<std::string, CNode*> n;

    SampleTree() {
        n["root"] = root;
        n["d.bin"] = AddFile(root, "d.bin", 400);
        n["pics"] = AddFolder(root, "pics");
        n["sub"] = AddFolder(n["pics"], "sub");
        n["c.jpg"] = AddFile(n["sub"], "c.jpg", 300);
        n["docs"] = AddFolder(root, "docs");
        n["b.txt"] = AddFile(n["docs"], "b.txt", 200);
        n["a.txt"] = AddFile(n["docs"], "a.txt", 100);
        // Comes last because it counts the tree as it stands: the sizes 100 + 200 + 300 + 400 give
        // the 1000 bytes the tests expect, and the files get the group and ordinal the later
        // checks rely on.
        root->ComputeTotals(nullptr);
    }
    ~SampleTree() { DeleteNodeTree(root); }
    [[nodiscard]] RootStatistics Stats() const {
        RootStatistics s;
        root->GetStatistics(&s);
        return s;
    }
};

TEST(CRootNode, TotalsCountFilesAndBytesAndFileThemIntoGroups) {
    SampleTree t;
    const RootStatistics s = t.Stats();
    EXPECT_EQ(s.fileCount, 4u);
    EXPECT_EQ(s.totalBytes, 1000u);
    EXPECT_EQ(s.selectedCount, 0u);

    auto& groups = CDataBase::GetInstance()->m_extensionGroups;
    // Walk order: children in chain order, the last added first.
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_STREQ(groups[0]->GetProfile()->GetName(), ".TXT");
    EXPECT_STREQ(groups[1]->GetProfile()->GetName(), ".JPG");
    EXPECT_STREQ(groups[2]->GetProfile()->GetName(), ".BIN");
    EXPECT_EQ(groups[0]->GetProfile()->GetChildCount(), 2);
    EXPECT_TRUE(groups[0]->GetProfile()->IsFolder());
    EXPECT_EQ(groups[0]->GetProfile()->GetCategory(), FILE_CATEGORY_OFFICE);
    EXPECT_EQ(groups[2]->GetProfile()->GetCategory(), FILE_CATEGORY_OTHER);
    EXPECT_EQ(groups[1]->GetProfile()->GetCategory(), FILE_CATEGORY_PICTURE);
    // The group number is the place in m_extensionGroups counted from 1, so the third group, .BIN,
    // has 3 and files under .TXT have 1.
    EXPECT_EQ(groups[2]->GetProfile()->GetGroup(), 3);
    const iProfile* b = t.n["b.txt"]->GetProfile();
    EXPECT_STREQ(b->GetName(), "b.txt");  // filed under ".TXT", its name left alone
    EXPECT_EQ(b->GetGroup(), 1);
    EXPECT_EQ(b->GetGroupNode(), groups[0]);
    // Ordinals count from 1 within a group, in walk order: a.txt is met first and gets 1, b.txt
    // gets 2.
    EXPECT_EQ(b->GetOrdinal(), 2);
    EXPECT_EQ(t.n["a.txt"]->GetProfile()->GetOrdinal(), 1);
}

TEST(CRootNode, TotalsSkipBelowNodesWithoutRecordAndRootsWithoutOne) {
    // Unlike the roots from MakeRoot, this one is given no profile, so the count stops at the root
    // and x.txt beneath it stays uncounted.
    CRootNode* root = CRootNode::Create();
    AddFile(root, "x.txt", 5);
    root->ComputeTotals(nullptr);
    RootStatistics s;
    root->GetStatistics(&s);
    EXPECT_EQ(s.fileCount, 0u);
    DeleteNodeTree(root);
}

class CRecordingCallback : public iCallback {
public:
    void Begin(const std::string&, int) override {}
    void Step(int) override {}
    // Keeps each report as position and force flag, in order, so that a test can examine the whole
    // sequence afterwards.
    void SetPos(int position, int force) override { calls.emplace_back(position, force); }
    void End() override {}
    int Poll() override { return 0; }
    std::vector<std::pair<int, int>> calls;
};

TEST(CRootNode, TotalsReportProgressUpToAHundred) {
    CRootNode* root = MakeRoot();
    TreeGuard guard{root};
    for (int i = 0; i < 7; ++i) AddFile(root, "f" + std::to_string(i) + ".dat", i);
    CRecordingCallback progress;
    root->ComputeTotals(&progress);
    // Seven files give eight reports: seven unforced ones that may not go backwards or pass 100,
    // then a forced 100 that closes the count.
    ASSERT_EQ(progress.calls.size(), 8u);
    int last = 0;
    for (size_t i = 0; i + 1 < progress.calls.size(); ++i) {
        EXPECT_GE(progress.calls[i].first, last);
        EXPECT_LE(progress.calls[i].first, 100);
        EXPECT_EQ(progress.calls[i].second, 0);
        last = progress.calls[i].first;
    }
    EXPECT_EQ(progress.calls.back(), std::make_pair(100, 1));
    RootStatistics s;
    root->GetStatistics(&s);
    EXPECT_EQ(s.fileCount, 7u);  // counted once, not twice
}

TEST(CRootNode, NameWithoutDotGoesToNullGroup) {
    CRootNode* root = MakeRoot();
    TreeGuard guard{root};
    CNode* plain = AddFile(root, "README", 1);
    // A hex escape in a literal takes in every hex digit that follows it, so these bytes come out
    // right only because "t", "." and the closing quote end each escape. Adding a letter from a to
    // f straight after one would change the byte.
    CNode* utf8 = AddFile(root, "\xC3\xA9t\xC3\xA9.jp\xC3\xA9", 1);  // "été.jpé"
    root->ComputeTotals(nullptr);
    EXPECT_STREQ(plain->GetProfile()->GetGroupNode()->GetProfile()->GetName(), ".NULL");
    // Only ASCII letters are folded for the group; the UTF-8 bytes survive.
    EXPECT_STREQ(utf8->GetProfile()->GetGroupNode()->GetProfile()->GetName(), ".JP\xC3\xA9");
    EXPECT_STREQ(utf8->GetProfile()->GetName(), "\xC3\xA9t\xC3\xA9.jp\xC3\xA9");
}

// Counting, with or without progress and as often as the pages do it, files
// each name under its upper-cased extension and leaves the name as spelt.
TEST(CRootNode, TotalsLeaveEveryNameAsSpelt) {
    struct Case {
        // The name as added, the group it must be filed under and its place in that group.
        // Ordinals follow the table's order: photo.jpg, Holiday.Jpg and PIC.JPG all go to .JPG and
        // get 1, 2 and 3.
        const char* name;
        const char* group;
        int ordinal;
    };
    // In walk order, which is the reverse of adding.
    const Case cases[] = {
        {"changelog.gz", ".GZ", 1}, {"photo.jpg", ".JPG", 1}, {"Holiday.Jpg", ".JPG", 2},
        {"PIC.JPG", ".JPG", 3},     {"notes.Txt", ".TXT", 1}, {"archive.TaR.gZ", ".GZ", 2},
        {"Report.PDF", ".PDF", 1},  {"README", ".NULL", 1},   {"trailing.", ".", 1},
    };
    CRootNode* root = MakeRoot();
    TreeGuard guard{root};
    std::vector<CNode*> files(std::size(cases));
    // Adds from the last case to the first, because new children go in front. The walk then meets
    // files[0] first, and files[i] lines up with cases[i].
    for (size_t i = files.size(); i-- > 0;) files[i] = AddFile(root, cases[i].name, 1);
    CRecordingCallback progress;
    // Counts the same tree three times, with a progress callback in the middle, to show that
    // neither repetition nor progress alters names, groups or ordinals.
    const std::vector<iCallback*> counts = {nullptr, &progress, nullptr};
    for (iCallback* with : counts) {
        root->ComputeTotals(with);
        // The nine names make six groups: .GZ, .JPG, .TXT, .PDF, .NULL and a bare dot. Still six
        // after the third count, the list is rebuilt by each count and not appended to.
        ASSERT_EQ(CDataBase::GetInstance()->m_extensionGroups.size(), 6u);
        for (size_t i = 0; i < files.size(); ++i) {
            const iProfile* p = files[i]->GetProfile();
            EXPECT_STREQ(p->GetName(), cases[i].name);
            EXPECT_STREQ(p->GetGroupNode()->GetProfile()->GetName(), cases[i].group) << cases[i].name;
            EXPECT_EQ(p->GetOrdinal(), cases[i].ordinal) << cases[i].name;
        }
    }
}

// Path view: tick and untick, then the states up the tree and the totals.
TEST(CRootNode, CheckPropagationTable) {
    struct Step {
        const char* node;
        uint8_t value;
    };
    struct Case {
        // The steps run in order on one tree. Count and bytes are the selection totals afterwards,
        // and states lists just the nodes worth checking, not the whole tree.
        std::vector<Step> steps;
        uint32_t count;
        uint64_t bytes;
        std::map<std::string, uint8_t> states;
    };
    // In the row that ticks root and then unticks b.txt, the selection goes from 4 files and 1000
    // bytes to 3 files and 800 bytes. With only a.txt left ticked, docs falls from 2 to 1, and
    // root follows.
    const Case cases[] = {
        {{{"a.txt", 2}}, 1, 100, {{"docs", 1}, {"root", 1}, {"pics", 0}}},
        {{{"a.txt", 2}, {"b.txt", 2}}, 2, 300, {{"docs", 2}, {"root", 1}}},
        {{{"docs", 2}}, 2, 300, {{"docs", 2}, {"a.txt", 2}, {"root", 1}}},
        {{{"c.jpg", 2}}, 1, 300, {{"sub", 2}, {"pics", 2}, {"root", 1}, {"docs", 0}}},
        {{{"root", 2}}, 4, 1000, {{"docs", 2}, {"pics", 2}, {"sub", 2}, {"root", 2}}},
        {{{"root", 2}, {"b.txt", 0}}, 3, 800, {{"docs", 1}, {"root", 1}, {"a.txt", 2}}},
        {{{"root", 2}, {"root", 0}}, 0, 0, {{"docs", 0}, {"root", 0}, {"c.jpg", 0}}},
        // Checking twice counts once; unchecking an unchecked file does nothing.
        {{{"a.txt", 2}, {"a.txt", 2}}, 1, 100, {{"a.txt", 2}}},
        {{{"a.txt", 0}}, 0, 0, {{"a.txt", 0}, {"docs", 0}}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // A new tree for each case, since ticks and totals left by one row would shift the numbers
        // of the next.
        SampleTree t;
        for (const Step& s : cases[i].steps) {
            t.root->CheckSubtree(t.n[s.node], nullptr, t.root, nullptr, nullptr, s.value);
        }
        EXPECT_EQ(t.Stats().selectedCount, cases[i].count);
        EXPECT_EQ(t.Stats().selectedBytes, cases[i].bytes);
        for (const auto& [name, state] : cases[i].states) EXPECT_EQ(State(t.n[name]), state) << name;
    }
}

TEST(CRootNode, HeaderCheckBoxAppliesToEveryListItem) {
    SampleTree t;
    // The list names the files directly, as a list view would show them, yet docs and root must
    // still be updated: both files of docs make it fully checked, while the unticked pics and
    // d.bin keep root partial.
    CVectorNodeList list({t.n["a.txt"], t.n["b.txt"]});
    t.root->CheckAllListItems(&list, t.root, nullptr, nullptr, CHECK_ALL);
    EXPECT_EQ(t.Stats().selectedCount, 2u);
    EXPECT_EQ(State(t.n["docs"]), CHECK_ALL);
    EXPECT_EQ(State(t.n["root"]), CHECK_PARTIAL);
    // The groups follow their files.
    const iProfile* txt = t.n["a.txt"]->GetProfile()->GetGroupNode()->GetProfile();
    // Both .TXT files are ticked, so the group's own count reaches its child count of 2 and its
    // state becomes fully checked.
    EXPECT_EQ(txt->GetCheckedCount(), 2);
    EXPECT_EQ(txt->GetCheckState(), CHECK_ALL);
}

TEST(CRootNode, StateRulesFromChildren) {
    struct Case {
        std::vector<uint8_t> children;
        uint8_t recomputed;  // RecomputeCheckState
        uint8_t merged;      // MergeChildCheckStates, starting from 1
    };
    // The two methods differ only for a folder without children: recomputing gives 0, while
    // merging keeps the state the folder had. A child that is itself partial makes the folder
    // partial, even when all its siblings are partial too.
    const Case cases[] = {
        {{}, 0, 1},  // no children: 0, and unchanged
        {{0, 0}, 0, 0},
        {{2, 2}, 2, 2},
        {{2, 0}, 1, 1},
        {{1, 0}, 1, 1},
        {{1, 1}, 1, 1},
    };
    for (const Case& c : cases) {
        CRootNode* root = MakeRoot();
        TreeGuard guard{root};
        CNode* folder = AddFolder(root, "f");
        for (uint8_t s : c.children) AddFile(folder, "x", 1)->GetProfile()->SetCheckState(s);
        // Starts from partial so that the empty case can tell "left unchanged" (still 1) from "set
        // to 0".
        folder->GetProfile()->SetCheckState(CHECK_PARTIAL);
        CRootNode::RecomputeCheckState(folder);
        EXPECT_EQ(State(folder), c.recomputed);
        // Set again because RecomputeCheckState has just overwritten it, and the merge must start
        // from the same state in every case.
        folder->GetProfile()->SetCheckState(CHECK_PARTIAL);
        CRootNode::MergeChildCheckStates(folder);
        EXPECT_EQ(State(folder), c.merged);
    }
}

TEST(CRootNode, ResetStatisticsClearsSelectionWithoutWrapping) {
    SampleTree t;
    t.root->CheckSubtree(t.n["docs"], nullptr, t.root, nullptr, nullptr, CHECK_ALL);
    // Two files and 300 bytes are selected at this point. The reset clears the file count as well
    // as the selection, so all three figures read 0 below.
    t.root->ResetStatistics();
    RootStatistics s = t.Stats();
    EXPECT_EQ(s.selectedCount, 0u);
    EXPECT_EQ(s.selectedBytes, 0u);
    EXPECT_EQ(s.fileCount, 0u);
    // Node states have to be cleared along with the totals. Had a.txt kept its tick, checking it
    // again below would change nothing, as a second tick isn't counted, and the selected count
    // would stay at 0.
    for (const auto& [name, node] : t.n) EXPECT_EQ(State(node), CHECK_NONE) << name;
    EXPECT_EQ(t.n["a.txt"]->GetProfile()->GetGroupNode()->GetProfile()->GetCheckedCount(), 0);
    // A file checked afterwards is counted.
    t.root->CheckSubtree(t.n["a.txt"], nullptr, t.root, nullptr, nullptr, CHECK_ALL);
    s = t.Stats();
    EXPECT_EQ(s.selectedCount, 1u);
    EXPECT_EQ(s.selectedBytes, 100u);
}

// A folder of listed files shown in pages of 400.
struct PagedTree {
    // The files hang under folder in the root's tree, while holder and its pages form a separate
    // tree. Nothing links the two but the list positions stored in the records.
    CRootNode* root = MakeRoot();
    CNode* folder = nullptr;
    CNode* holder = nullptr;
    CNode* page1 = nullptr;
    CNode* page2 = nullptr;
    std::vector<CNode*> files;  // in walk order

    explicit PagedTree(int count) {
        folder = AddFolder(root, "big");
        files.resize(static_cast<size_t>(count));
        // Runs backwards so that f0 ends up at the front of the chain. Walk order, index in files
        // and list position are then the same number.
        for (int i = count - 1; i >= 0; --i) {
            CNode* f = AddFile(folder, "f" + std::to_string(i), 10);
            f->GetProfile()->SetListed(1);
            // File positions count from 0 and page positions from 1, so the file at position p
            // belongs to page p / 400 + 1: 399 is the last on page 1, and 400 is the first on page
            // 2.
            f->GetProfile()->SetListPosition(i);
            files[static_cast<size_t>(i)] = f;
        }
        // Made without a parent, so it isn't counted in the root's totals and the destructor has
        // to free it separately.
        holder = AddFolder(nullptr, "Search Results in ");
        page1 = AddFolder(holder, "1");
        page1->GetProfile()->SetListPosition(1);
        page2 = AddFolder(holder, "2");
        page2->GetProfile()->SetListPosition(2);
        root->ComputeTotals(nullptr);
    }
    ~PagedTree() {
        DeleteNodeTree(holder);
        DeleteNodeTree(root);
    }
};

TEST(CRootNode, PageFoldersFollowTheirListedFiles) {
    struct Case {
        int first, last;  // files checked, [first, last)
        uint8_t page1, page2, holder;
    };
    // The pair {399, 800} crosses the page boundary: one ticked file leaves page 1 partial, page 2
    // is full, and the holder, with one page of each kind, is partial.
    const Case cases[] = {
        {0, 800, 2, 2, 2},
        {0, 0, 0, 0, 0},
        {0, 400, 2, 0, 1},  // list positions 0 to 399 make page 1
        {400, 800, 0, 2, 1},
        {399, 800, 1, 2, 1},
        {10, 20, 1, 0, 1},
    };
    for (const Case& c : cases) {
        PagedTree t(800);
        // Ticks go straight into the records without any of the check methods, so the page and
        // holder states below can come only from RefreshFolderCheckState reading the files.
        for (int i = c.first; i < c.last; ++i) t.files[static_cast<size_t>(i)]->GetProfile()->SetCheckState(CHECK_ALL);
        t.root->RefreshFolderCheckState(t.folder, t.holder);
        EXPECT_EQ(State(t.page1), c.page1) << c.first << ".." << c.last;
        EXPECT_EQ(State(t.page2), c.page2) << c.first << ".." << c.last;
        EXPECT_EQ(State(t.holder), c.holder) << c.first << ".." << c.last;
    }
}

TEST(CRootNode, CheckingAPageChecksItsListedFiles) {
    PagedTree t(800);
    // Page 2 starts unchecked, so its files at positions 400 to 799 are ticked: 400 files of 10
    // bytes each, hence 4000. The neighbours 399 and 400 are checked to pin down the page
    // boundary.
    t.root->CheckPage(nullptr, t.folder, t.page2, nullptr, t.holder, 0);
    RootStatistics s;
    t.root->GetStatistics(&s);
    EXPECT_EQ(s.selectedCount, 400u);
    EXPECT_EQ(s.selectedBytes, 4000u);
    EXPECT_EQ(State(t.files[400]), CHECK_ALL);
    EXPECT_EQ(State(t.files[399]), CHECK_NONE);
    EXPECT_EQ(State(t.page2), CHECK_ALL);
    EXPECT_EQ(State(t.holder), CHECK_PARTIAL);
    // Once more: the page flips back.
    t.root->CheckPage(nullptr, t.folder, t.page2, nullptr, t.holder, 0);
    t.root->GetStatistics(&s);
    EXPECT_EQ(s.selectedCount, 0u);
    EXPECT_EQ(State(t.page2), CHECK_NONE);

    // One file from the list: its page becomes checked.
    t.root->CheckPageItem(nullptr, t.files[5], nullptr, t.holder, CHECK_ALL);
    t.root->GetStatistics(&s);
    EXPECT_EQ(s.selectedCount, 1u);
    EXPECT_EQ(State(t.page1), CHECK_ALL);
    // CheckPageItem marks the page as fully checked although just one file is ticked. The refresh
    // looks at the files, finds 1 of the page's 400 and lowers the page to partial.
    t.root->RefreshFolderCheckState(t.folder, t.holder);
    EXPECT_EQ(State(t.page1), CHECK_PARTIAL);
    EXPECT_EQ(State(t.folder), CHECK_PARTIAL);
}

TEST(CRootNode, SearchRootChecksEveryListedFile) {
    // With 450 files the second page holds only 50, so the counts also cover a page that isn't
    // full.
    PagedTree t(450);
    struct Marks : ICheckMarksView {
        void ResetChecks() override { ++resets; }
        int resets = 0;
    } view;
    // The owner view counts how often it is told to reset its marks. Ticking the search root must
    // tell it once, however many files change.
    t.root->SetOwnerView(&view);
    t.root->OnItemChecked(t.holder, t.folder, nullptr, 0);  // named as the Search root
    EXPECT_EQ(view.resets, 1);
    RootStatistics s;
    t.root->GetStatistics(&s);
    EXPECT_EQ(s.selectedCount, 450u);
    EXPECT_EQ(State(t.page1), CHECK_ALL);
    EXPECT_EQ(State(t.page2), CHECK_ALL);
    t.root->OnItemChecked(t.page1, t.folder, nullptr, 0);  // a page: flips its files
    t.root->GetStatistics(&s);
    // Page 1 was fully checked, so choosing it unticks its 400 files and leaves the 50 of page 2.
    // The holder then sees one empty and one full page and turns partial.
    EXPECT_EQ(s.selectedCount, 50u);
    EXPECT_EQ(State(t.page1), CHECK_NONE);
    EXPECT_EQ(State(t.holder), CHECK_PARTIAL);
}

// Type view: category folder > extension group > files.
TEST(CRootNode, TypeViewGroupChecks) {
    CRootNode* root = MakeRoot();
    TreeGuard guard{root};
    CNode* a = AddFile(root, "a.jpg", 10);
    CNode* b = AddFile(root, "b.jpg", 20);
    CNode* c = AddFile(root, "c.pdf", 40);
    root->ComputeTotals(nullptr);
    auto& groups = CDataBase::GetInstance()->m_extensionGroups;
    ASSERT_EQ(groups.size(), 2u);
    // c.pdf was added last and is therefore walked first, which puts .PDF ahead of .JPG in the
    // group list.
    CNode* pdf = groups[0];
    CNode* jpg = groups[1];

    CRootNode* typeRoot = MakeRoot();
    TreeGuard typeGuard{typeRoot};
    CNode* pictures = AddFolder(typeRoot, "Picture");
    // The category folder carries its GROUP_FOLDER_ value in the ordinal field, which in files and
    // groups' pages holds a running number instead.
    pictures->GetProfile()->SetOrdinal(GROUP_FOLDER_PICTURE);
    CNode* office = AddFolder(typeRoot, "Office");
    office->GetProfile()->SetOrdinal(GROUP_FOLDER_OFFICE);
    // The group nodes made by the count are hung directly under the category folders, so a state
    // can travel from a file to its group, then to the category and to the type root. The files
    // themselves stay children of root.
    pictures->AddChild(jpg);
    office->AddChild(pdf);

    // A file: its group's count and state, the category above.
    EXPECT_EQ(root->OnNodeChecked(a, root), 1);
    RootStatistics s;
    root->GetStatistics(&s);
    EXPECT_EQ(s.selectedCount, 1u);
    EXPECT_EQ(s.selectedBytes, 10u);
    EXPECT_EQ(jpg->GetProfile()->GetCheckedCount(), 1);
    EXPECT_EQ(State(jpg), CHECK_PARTIAL);
    EXPECT_EQ(State(pictures), CHECK_PARTIAL);
    EXPECT_EQ(State(typeRoot), CHECK_PARTIAL);

    // The group: all its files.
    root->OnNodeChecked(jpg, root);
    root->GetStatistics(&s);
    EXPECT_EQ(s.selectedCount, 2u);
    EXPECT_EQ(s.selectedBytes, 30u);
    EXPECT_EQ(State(b), CHECK_ALL);
    EXPECT_EQ(State(c), CHECK_NONE);
    EXPECT_EQ(State(jpg), CHECK_ALL);

    // The category: every group below it, and back off again.
    root->OnNodeChecked(office, root);
    root->GetStatistics(&s);
    EXPECT_EQ(s.selectedCount, 3u);
    EXPECT_EQ(State(c), CHECK_ALL);
    // The file is already ticked through its category, so this unticks it, and the empty count
    // must reach both the .PDF group and Office.
    root->OnNodeChecked(c, root);
    root->GetStatistics(&s);
    EXPECT_EQ(s.selectedCount, 2u);
    EXPECT_EQ(pdf->GetProfile()->GetCheckedCount(), 0);
    EXPECT_EQ(State(pdf), CHECK_NONE);
    EXPECT_EQ(State(office), CHECK_NONE);

    EXPECT_EQ(root->OnNodeChecked(nullptr, root), 0);
    // The groups belong to the totalled tree: freeing the view's tree unlinks
    // them and leaves them to it.
    DeleteNodeTree(typeRoot);
    // The tree is gone already, so the guard must not keep its address, or it would free the same
    // tree again when the test ends.
    typeGuard.root = nullptr;
    EXPECT_EQ(jpg->GetParent(), nullptr);
    EXPECT_STREQ(jpg->GetProfile()->GetName(), ".JPG");
}

TEST(CRootNode, SavedFormGoldenBytesAndRoundTrip) {
    CRootNode* root = MakeRoot();
    TreeGuard guard{root};
    AddFile(root, "a.txt", 0x1234);
    root->ComputeTotals(nullptr);
    // Ticks everything so that the zeros in the selected fields below show that the selection
    // isn't stored, and not merely that nothing was selected.
    root->CheckSubtree(root, nullptr, root, nullptr, nullptr, CHECK_ALL);
    root->SetPartitionGeometry(0x0102030405060708ull, 8);
    root->SetFileSystemType(3);
    root->SetVolumeLabel("DATA");

    // The override is private but is reached through the IPageInfoSource interface, so Save can
    // still obtain the text from it.
    class Info : public IPageInfoSource {
        [[nodiscard]] std::string GetInfoText() const override { return "Info"; }
    } info;
    SetPageInfoSource(&info);
    CMemoryRSData store;
    store.OpenSection(&RS_SECTION_NODE_TREE);
    EXPECT_EQ(root->Save(&store), 1);
    // The source is a local object, so it is unhooked before it goes out of scope. With no source
    // set, the "Info" read back after loading must come from the stored bytes.
    SetPageInfoSource(nullptr);
    // Numbers are little-endian. The label's length is stored before the info text's length, but
    // the texts follow the other way round, info first. The part ahead of the two lengths is 56
    // bytes, a size that the length test below relies on.
    const std::vector<uint8_t> expected = {
        1, 0, 0, 0,  0, 0, 0, 0,                          // files, selected (not stored)
        0x34, 0x12, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0,  // bytes, selected bytes
        0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  // reserved
        8, 7, 6, 5, 4, 3, 2, 1,                           // base LBA
        8, 0, 0, 0,  3, 0, 0, 0,                          // sectors per cluster, FAT32
        4, 0, 0, 0,  4, 0, 0, 0,                          // label and info lengths
        'I', 'n', 'f', 'o', 'D', 'A', 'T', 'A',
    };
    EXPECT_EQ(store.SectionBytes(RS_SECTION_NODE_TREE), expected);

    store.StartReading();
    store.OpenSection(&RS_SECTION_NODE_TREE);
    CRootNode* loaded = CRootNode::Create();
    EXPECT_EQ(loaded->Load(&store), 1);
    RootStatistics s;
    loaded->GetStatistics(&s);
    EXPECT_EQ(s.fileCount, 1u);
    EXPECT_EQ(s.totalBytes, 0x1234u);
    EXPECT_EQ(s.selectedCount, 0u);
    EXPECT_EQ(s.selectedBytes, 0u);
    uint64_t lba = 0;
    int spc = 0;
    loaded->GetGeometry(&lba, &spc);
    EXPECT_EQ(lba, 0x0102030405060708ull);
    EXPECT_EQ(spc, 8);
    EXPECT_EQ(loaded->GetFileSystemType(), 3);
    EXPECT_STREQ(loaded->GetVolumeLabel(), "DATA");
    EXPECT_STREQ(loaded->GetInfoText(), "Info");
    CNode::Release(loaded);
}

TEST(CRootNode, LoadRefusesTextLengthsNoSaveWrites) {
    struct Case {
        uint32_t label, info;
        bool ok;
    };
    // The limits are 40 bytes for the label and 100 for the info text, each tried exactly at the
    // limit and one above. The largest 32-bit value would turn into -1 if a length were read as
    // signed.
    const Case cases[] = {
        {0, 0, true}, {40, 100, true}, {41, 0, false}, {0, 101, false}, {0xFFFFFFFF, 0, false}, {0, 0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        // Zeros stand for the fields ahead of the two text lengths; the loops then append each
        // length, lowest byte first, as Save writes them.
        std::vector<uint8_t> bytes(56, 0);
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<uint8_t>(c.label >> (8 * i)));
        }
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(c.info >> (8 * i)));
        // Text is added only for lengths that are accepted, which also keeps the 0xFFFFFFFF cases
        // from growing the vector by 4 GB. As every byte is an "x", the order of the two texts
        // doesn't matter here.
        if (c.ok) bytes.resize(bytes.size() + c.label + c.info, 'x');
        CMemoryRSData store(RS_MODE_READ);
        store.AddSection(RS_SECTION_NODE_TREE, bytes);
        store.OpenSection(&RS_SECTION_NODE_TREE);
        CRootNode* root = CRootNode::Create();
        if (c.ok) {
            EXPECT_EQ(root->Load(&store), 1);
            EXPECT_EQ(root->GetVolumeLabel() ? strlen(root->GetVolumeLabel()) : 0u, c.label);
        } else {
            try {
                root->Load(&store);
                // Reached only when Load returns without throwing, so a refused length that gets
                // through is reported instead of passing silently.
                ADD_FAILURE() << c.label << " " << c.info;
            } catch (const CRSException& e) {
                EXPECT_EQ(e.GetCode(), RS_ERR_CORRUPT);
            }
        }
        CNode::Release(root);
    }
}

TEST(CRootNode, LabelIsCutToFortyBytesAtACharacterBoundary) {
    struct Case {
        std::string label;
        std::string kept;
    };
    // The "é" takes two bytes: after 39 letters it would end at byte 41 and is dropped whole,
    // leaving 39, while after 38 letters it ends exactly at byte 40 and is kept.
    const Case cases[] = {
        {std::string(50, 'L'), std::string(40, 'L')},
        {std::string(39, 'L') + "\xC3\xA9", std::string(39, 'L')},  // é would cross byte 40
        {std::string(38, 'L') + "\xC3\xA9", std::string(38, 'L') + "\xC3\xA9"},
        {"", ""},
    };
    // One root serves all the cases, so each label must also fully replace the one before it, down
    // to the empty string.
    CRootNode* root = CRootNode::Create();
    for (const Case& c : cases) {
        root->SetVolumeLabel(c.label.c_str());
        ASSERT_NE(root->GetVolumeLabel(), nullptr);
        EXPECT_EQ(std::string(root->GetVolumeLabel()), c.kept);
    }
    // An empty label and no label are different states: "" above leaves a non-null empty string,
    // while null removes the label altogether.
    root->SetVolumeLabel(nullptr);
    EXPECT_EQ(root->GetVolumeLabel(), nullptr);
    CNode::Release(root);
}

TEST(CRootNode, PartitionRecordAndMarks) {
    CRootNode* root = MakeRoot();
    TreeGuard guard{root};
    uint8_t record[kPartitionRecordSize];
    // The array is left uninitialised on purpose of the check below: a root that was never given a
    // record must still write every byte, as zero.
    root->GetPartitionRecord(record);
    for (uint8_t b : record) ASSERT_EQ(b, 0);
    // Each byte gets a different neighbour value, so a shifted or shortened copy would show up in
    // the comparison.
    for (size_t i = 0; i < sizeof record; ++i) record[i] = static_cast<uint8_t>(i);
    root->SetPartitionRecord(record);
    uint8_t back[kPartitionRecordSize] = {};
    root->GetPartitionRecord(back);
    EXPECT_EQ(0, memcmp(record, back, sizeof record));
    EXPECT_EQ(root->SetNodeMark(nullptr, 3), 0);
    EXPECT_EQ(root->SetNodeMark(root, 3), 1);  // a FAT record answers 1
    EXPECT_EQ(root->GetProfile()->GetMark(), 3);
}

}  // namespace

namespace {

// Build, total, check, save, load into a new tree, check again, free both:
// the sanitizer build sees every record and node freed exactly once.
// Builds, checks, saves through `writer`, reloads through the reader that
// `reopen` gives, and checks again.
void RunLifecycle(IRSData& writer, const std::function<IRSData&()>& reopen) {
    // Totals expected later: five files of 100 to 104 bytes make 510, and photo.jpg adds 5000,
    // giving 6 files and 5510 bytes.
    CRootNode* root = MakeRoot();
    root->SetVolumeLabel("VOL");
    CNode* folder = AddFolder(root, "docs");
    // Extensions in both cases: a name saved with an upper-cased extension,
    // as older scans hold them, loads with it; a lower-case one stays so.
    for (int i = 0; i < 5; ++i) AddFile(folder, "f" + std::to_string(i) + (i % 2 ? ".TXT" : ".txt"), 100 + i);
    AddFile(root, "photo.jpg", 5000);
    root->ComputeTotals(nullptr);
    root->CheckSubtree(folder, nullptr, root, nullptr, nullptr, CHECK_ALL);

    // The node-tree section's shape: the root record, then breadth-first
    // each child's kind and record.
    IRSData* out = &writer;
    out->OpenSection(&RS_SECTION_NODE_TREE);
    root->Save(out);
    // Only nodes with children enter the queue, and the lists are written in queue order. Here the
    // root's list is photo.jpg with flag 0, docs with flag 1, then -1; the five files of docs and
    // another -1 follow.
    std::vector<CNode*> queue{root};
    for (size_t q = 0; q < queue.size(); ++q) {
        for (CNode* c = queue[q]->GetFirstChild(); c; c = c->GetNextSibling()) {
            RSWriteValue<int32_t>(out, c->GetProfile()->GetKind());
            c->GetProfile()->Save(out);
            // The flag tells the reader that this node's own list comes later in the section. Flag
            // and queue must agree, or the reader would attach the following lists to the wrong
            // folders.
            RSWriteValue<uint8_t>(out, c->GetFirstChild() ? 1 : 0);
            if (c->GetFirstChild()) queue.push_back(c);
        }
        RSWriteValue<int32_t>(out, -1);
    }

    IRSData& in = reopen();
    IRSData* store = &in;
    store->OpenSection(&RS_SECTION_NODE_TREE);
    CRootNode* loaded = MakeRoot();
    loaded->Load(store);
    // Mirrors the writer's queue: a node is appended when its flag is set, so the q-th list read
    // belongs to the same folder as the q-th list written.
    std::vector<CNode*> folders{loaded};
    for (size_t q = 0; q < folders.size(); ++q) {
        for (;;) {
            const int32_t kind = RSReadValue<int32_t>(store);
            // A negative kind is the end mark of one folder's list and not a node, so it is tested
            // before any record is read.
            if (kind < 0) break;
            ASSERT_EQ(kind, PROFILE_KIND_FAT);
            CFATProfile* p = CFATProfile::Create();
            p->Load(store);
            CNode* n = CNode::Create();
            n->SetProfile(p);
            folders[q]->AddChild(n);
            if (RSReadValue<uint8_t>(store)) folders.push_back(n);
        }
    }
    loaded->ComputeTotals(nullptr);
    // Saved and loaded as spelt, however often either tree was counted (in
    // any order: loading adds the children in reverse).
    const auto names = [](CNode* top) {
        std::vector<std::string> out;
        WalkPreOrder(top, [&](CNode* n) {
            // The top node is left out because only the names below it are compared.
            if (n != top) out.emplace_back(n->GetProfile()->GetName());
            return true;
        });
        std::sort(out.begin(), out.end());
        return out;
    };
    // In sorted order, with f1 and f3 in upper case from the odd numbers above. The plain
    // byte-wise sort still puts them between their neighbours, since the digit decides first.
    const std::vector<std::string> spelt = {"docs", "f0.txt", "f1.TXT", "f2.txt", "f3.TXT", "f4.txt", "photo.jpg"};
    EXPECT_EQ(names(loaded), spelt);
    EXPECT_EQ(names(loaded), names(root));
    RootStatistics s;
    loaded->GetStatistics(&s);
    EXPECT_EQ(s.fileCount, 6u);
    EXPECT_EQ(s.totalBytes, 5510u);
    EXPECT_EQ(s.selectedCount, 0u);  // nothing is checked after a load
    EXPECT_STREQ(loaded->GetVolumeLabel(), "VOL");
    loaded->CheckSubtree(loaded, nullptr, loaded, nullptr, nullptr, CHECK_ALL);
    loaded->GetStatistics(&s);
    EXPECT_EQ(s.selectedCount, 6u);
    // Both trees stay alive until here because the names of the one are compared with the other's.
    // The loaded tree was counted last, so the shared group list describes that one by now.
    DeleteNodeTree(root);
    DeleteNodeTree(loaded);
}

TEST(CRootNode, WholeLifecycleOfATreeThroughTheStore) {
    CMemoryRSData store;
    RunLifecycle(store, [&]() -> IRSData& {
        // The same store object serves both directions: it is switched to reading only when
        // RunLifecycle has written the whole tree and asks for the reader.
        store.StartReading();
        return store;
    });
}

TEST(CRootNode, WholeLifecycleOfATreeThroughASavedScanFile) {
    TempDir dir;
    const std::string path = dir.File("ts1.rs");
    CRSDataEx writer(RS_MODE_WRITE);
    ASSERT_TRUE(writer.Open(path.c_str(), true));
    ASSERT_TRUE(writer.SetVersion(2));
    CRSDataEx reader(RS_MODE_READ);
    RunLifecycle(writer, [&]() -> IRSData& {
        // The writer is closed before the reader opens the same path, so that the reader finds a
        // finished file.
        writer.Close();
        EXPECT_TRUE(reader.Open(path.c_str(), false));
        return reader;
    });
    reader.Close();
    // Both trees have been freed by now, so the shared list must not keep any of the groups they
    // built.
    EXPECT_TRUE(CDataBase::GetInstance()->m_extensionGroups.empty());
}

}  // namespace

namespace {

// A Type-view group of 450 files shown in two page nodes, under its
// category folder, beside the "Other Files" folder and the "All files" top.
struct PagedGroup {
    CRootNode* root = MakeRoot();
    CRootNode* typeRoot = MakeRoot();
    std::vector<CNode*> files;  // by ordinal - 1
    CNode* group = nullptr;
    CNode* page1 = nullptr;
    CNode* page2 = nullptr;
    CNode* pictures = nullptr;
    CNode* other = nullptr;
    CNode* otherGroup = nullptr;
    CNode* misc = nullptr;

    PagedGroup() {
        misc = AddFile(root, "notes.xyz", 7);
        // Added from p449 down to p0, after notes.xyz, so the walk runs p0 to p449 and then
        // notes.xyz. That makes .JPG the first group and .XYZ the second.
        for (int i = 449; i >= 0; --i) AddFile(root, "p" + std::to_string(i) + ".jpg", 1);
        root->ComputeTotals(nullptr);
        auto& groups = CDataBase::GetInstance()->m_extensionGroups;
        group = groups[0];
        otherGroup = groups[1];
        files.resize(450);
        WalkPreOrder(root, [&](CNode* n) {
            const iProfile* p = n->GetProfile();
            // Ordinals count from 1, so p0.jpg with ordinal 1 lands in files[0] and index 400
            // holds ordinal 401, the first file of page 2.
            if (p->GetGroupNode() == group) files[static_cast<size_t>(p->GetOrdinal() - 1)] = n;
            return true;
        });
        typeRoot->GetProfile()->SetOrdinal(GROUP_FOLDER_ALL);
        pictures = AddFolder(typeRoot, "Picture");
        pictures->GetProfile()->SetOrdinal(GROUP_FOLDER_PICTURE);
        other = AddFolder(typeRoot, "Other Files");
        other->GetProfile()->SetOrdinal(GROUP_FOLDER_OTHER);
        pictures->AddChild(group);
        other->AddChild(otherGroup);
        // A page node has no file nodes beneath it. Its page number in the ordinal, its group
        // number and its child count, 400 and 50 for the 450 files, are what tie it to its files.
        page1 = AddFolder(group, "1");
        page1->GetProfile()->SetOrdinal(1);
        page1->GetProfile()->SetGroup(group->GetProfile()->GetGroup());
        page1->GetProfile()->SetChildCount(400);
        page2 = AddFolder(group, "2");
        page2->GetProfile()->SetOrdinal(2);
        page2->GetProfile()->SetGroup(group->GetProfile()->GetGroup());
        page2->GetProfile()->SetChildCount(50);
    }
    ~PagedGroup() {
        // The view's page nodes are the view's to free; the groups go with
        // the tree that built them.
        group->RemoveChild(page1);
        group->RemoveChild(page2);
        DeleteNodeTree(page1);
        DeleteNodeTree(page2);
        // The type tree goes before root, because the groups hung in it must still exist when it
        // lets go of them.
        DeleteNodeTree(typeRoot);
        DeleteNodeTree(root);
    }
    [[nodiscard]] uint32_t Selected() const {
        RootStatistics s;
        root->GetStatistics(&s);
        return s.selectedCount;
    }
};

TEST(CRootNode, TypeViewPagesOfAGroup) {
    PagedGroup t;
    ASSERT_STREQ(t.group->GetProfile()->GetName(), ".JPG");
    ASSERT_EQ(t.group->GetProfile()->GetChildCount(), 450);

    // A file of the second page.
    EXPECT_EQ(t.root->OnNodeChecked(t.files[400], t.root), 1);
    EXPECT_EQ(t.Selected(), 1u);
    EXPECT_EQ(t.page2->GetProfile()->GetCheckedCount(), 1);
    EXPECT_EQ(State(t.page2), CHECK_PARTIAL);
    EXPECT_EQ(State(t.page1), CHECK_NONE);
    EXPECT_EQ(State(t.group), CHECK_PARTIAL);
    EXPECT_EQ(State(t.pictures), CHECK_PARTIAL);

    // The page node: the rest of its files.
    t.root->OnNodeChecked(t.page2, t.root);
    EXPECT_EQ(t.Selected(), 50u);
    EXPECT_EQ(t.page2->GetProfile()->GetCheckedCount(), 50);
    EXPECT_EQ(State(t.files[449]), CHECK_ALL);
    EXPECT_EQ(State(t.files[399]), CHECK_NONE);

    // The whole group (more than 400 files): the selection rule, so the
    // pages' counts follow.
    t.root->OnNodeChecked(t.group, t.root);
    EXPECT_EQ(t.Selected(), 450u);
    EXPECT_EQ(t.page1->GetProfile()->GetCheckedCount(), 400);
    EXPECT_EQ(State(t.page1), CHECK_ALL);
    // The group's own state is looked at only after this call, which brings the group states up to
    // date with the ticks.
    RefreshGroupCheckStates();
    EXPECT_EQ(State(t.group), CHECK_ALL);

    // "All files": everything off, then on.
    t.typeRoot->GetProfile()->SetCheckState(CHECK_ALL);
    t.root->OnNodeChecked(t.typeRoot, t.root);
    EXPECT_EQ(t.Selected(), 0u);
    EXPECT_EQ(State(t.misc), CHECK_NONE);
    EXPECT_EQ(State(t.pictures), CHECK_NONE);
    t.root->OnNodeChecked(t.typeRoot, t.root);
    EXPECT_EQ(t.Selected(), 451u);
    EXPECT_EQ(State(t.misc), CHECK_ALL);
}

TEST(CRootNode, OtherFilesFolderChecksFilesOfOtherGroups) {
    PagedGroup t;
    ASSERT_EQ(t.otherGroup->GetProfile()->GetCategory(), FILE_CATEGORY_OTHER);
    // Only notes.xyz belongs to a group in the "other" category, so one file is selected and the
    // .JPG files stay as they were. Choosing the folder again takes that tick back.
    t.root->OnNodeChecked(t.other, t.root);
    EXPECT_EQ(t.Selected(), 1u);
    EXPECT_EQ(State(t.misc), CHECK_ALL);
    EXPECT_EQ(State(t.otherGroup), CHECK_ALL);
    EXPECT_EQ(t.otherGroup->GetProfile()->GetCheckedCount(), 1);
    EXPECT_EQ(State(t.files[0]), CHECK_NONE);
    t.root->OnNodeChecked(t.other, t.root);
    EXPECT_EQ(t.Selected(), 0u);
    EXPECT_EQ(State(t.misc), CHECK_NONE);
}

TEST(CRootNode, SearchListHeaderChecksItsFileItems) {
    PagedTree t(450);
    // Two files come from page 1 and one, at position 420, from page 2, so the list spans both
    // pages.
    CVectorNodeList list({t.files[0], t.files[1], t.files[420]});
    EXPECT_EQ(t.root->CheckListItems(&list, nullptr, nullptr, CHECK_ALL), 0);  // a holder is required
    EXPECT_EQ(t.root->CheckListItems(&list, nullptr, t.holder, CHECK_ALL), 1);
    RootStatistics s;
    t.root->GetStatistics(&s);
    EXPECT_EQ(s.selectedCount, 3u);
    EXPECT_EQ(s.selectedBytes, 30u);
    EXPECT_EQ(State(t.page1), CHECK_ALL);  // only the first item's page is set here
    EXPECT_EQ(State(t.folder), CHECK_PARTIAL);
    // Recounting from the files gives 2 of 400 on page 1 and 1 of 50 on page 2, so both pages end
    // up partial.
    t.root->RefreshFolderCheckState(t.folder, t.holder);
    EXPECT_EQ(State(t.page1), CHECK_PARTIAL);
    EXPECT_EQ(State(t.page2), CHECK_PARTIAL);
}

}  // namespace
