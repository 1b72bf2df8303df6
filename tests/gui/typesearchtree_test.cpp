// The Type and Search views of the folder tree: the category folders and
// their order, the extension groups below them and the pages of large
// groups; the search's matches, their numbers and its pages; ticks that
// cross the three browsers; and the synthetic folders freed and unlinked
// at every rebuild and at Clear, whichever goes first, the pane or the
// result.
#include <QAbstractItemModelTester>

#include <memory>
#include <string>
#include <vector>

#include "device/database.h"
#include "filesystem/profile.h"
#include "filesystem/rootnode.h"
#include "filesystem/typegroups.h"
#include "gui/support/browserharness.h"
#include "gui/support/guitest.h"
#include "gui/support/resulttreebuilder.h"
#include "tools/fileselectctrl/fileselectctrl.h"
#include "tools/fileselectctrl/filenodelist.h"
#include "tools/fileselectctrl/filetreectrl.h"
#include "tools/fileselectctrl/treectrlplus.h"
#include "tools/uiapi/shellfileinfo.h"

namespace {

uint8_t StateOf(const CNode* node) { return node->GetProfile()->GetCheckState(); }

QString NameOf(const CNode* node) { return QString::fromUtf8(node->GetProfile()->GetName()); }

uint32_t Selected(const CRootNode* root) {
    RootStatistics statistics;
    root->GetStatistics(&statistics);
    return statistics.selectedCount;
}

CTreeCtrlPlus* TreeOf(CFileSelectCtrl* view) { return view->GetTreePane()->GetTreeCtrl(); }

// The row of a node, made by opening every row above it.
QModelIndex MakeRow(CFileSelectCtrl* view, CNode* node) {
    std::vector<CNode*> above;
    for (CNode* n = node->GetParent(); n; n = n->GetParent()) above.insert(above.begin(), n);
    for (CNode* n : above) {
        const QModelIndex item = view->GetTreePane()->GetNodeItem(n);
        if (item.isValid()) TreeOf(view)->expand(item);
    }
    return view->GetTreePane()->GetNodeItem(node);
}

// The nodes of a node's rows, in the order the tree shows them.
std::vector<CNode*> Rows(CFileSelectCtrl* view, CNode* node) {
    const QModelIndex item = MakeRow(view, node);
    CNodeTreeModel* model = TreeOf(view)->GetNodeModel();
    std::vector<CNode*> rows;
    for (int row = 0; row < model->rowCount(item); ++row) rows.push_back(model->NodeOf(model->index(row, 0, item)));
    return rows;
}

QStringList RowNames(CFileSelectCtrl* view, CNode* node) {
    QStringList names;
    for (CNode* row : Rows(view, node)) names << NameOf(row);
    return names;
}

// Everything below a synthetic top as text, one line per node, to compare
// one build with another.
QStringList Dump(CNode* top) {
    QStringList lines;
    std::vector<std::pair<CNode*, int>> stack{{top, 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        const iProfile* p = node->GetProfile();
        lines << QString(depth, ' ') + NameOf(node) + QString(" o%1 g%2 n%3").arg(p->GetOrdinal()).arg(p->GetGroup()).arg(p->GetChildCount());
        // Files are left out: the groups' files are the result's own.
        std::vector<CNode*> children;
        for (CNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
            if (c->GetProfile() && c->GetProfile()->IsFolder()) children.push_back(c);
        }
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(*it, depth + 1);
    }
    return lines;
}

CNode* ChildBy(CNode* parent, int (iProfile::*field)() const, int value) {
    for (CNode* child = parent->GetFirstChild(); child; child = child->GetNextSibling()) {
        if ((child->GetProfile()->*field)() == value) return child;
    }
    return nullptr;
}

// Files named prefix0.ext ... in one folder.
std::vector<CNode*> AddFiles(ResultTreeBuilder& tree, CNode* folder, const std::string& prefix, const std::string& ext,
                             int count) {
    std::vector<CNode*> files;
    for (int i = 0; i < count; ++i) files.push_back(tree.File(folder, (prefix + std::to_string(i) + ext).c_str(), 10));
    return files;
}

// Three wired browsers with a model tester on each synthetic tree.
struct Views {
    Views() {
        for (CFileSelectCtrl* view : {h.m_type, h.m_search}) {
            testers.push_back(std::make_unique<QAbstractItemModelTester>(
                TreeOf(view)->GetNodeModel(), QAbstractItemModelTester::FailureReportingMode::QtTest));
        }
        h.m_window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&h.m_window));
    }
    void Show(CRootNode* root) { h.Show(root); }
    void ShowType(CRootNode* root) {
        h.Show(root);
        CDataBase::GetInstance()->m_resultView = RESULT_VIEW_TYPE;
        h.m_type->show();
    }
    [[nodiscard]] CFileTreeCtrl* Type() const { return h.m_type->GetTreePane(); }
    [[nodiscard]] CFileTreeCtrl* Search() const { return h.m_search->GetTreePane(); }

    BrowserHarness h;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
};

}  // namespace

class TypeSearchTreeTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void groupPages_data();
    void groupPages();
    void categoriesInOrderOfTheirFirstGroup();
    void typeTreeTwiceThenClear();
    void resultFreedBeforeThePane();
    void pageTicksReachGroupAndCategory();
    void search_data();
    void search();
    void searchPages_data();
    void searchPages();
    void searchTwice();
    void searchPageTickReachesEveryBrowser();
    void searchTickReachesThePagesOfAGroup();
};

void TypeSearchTreeTest::init() {
    CDataBase* db = CDataBase::GetInstance();
    db->m_resultView = RESULT_VIEW_PATH;
    db->m_pathSelectedItem = db->m_typeSelectedItem = db->m_clickedTreeItem = nullptr;
}

void TypeSearchTreeTest::groupPages_data() {
    QTest::addColumn<QString>("ext");
    QTest::addColumn<int>("files");
    QTest::addColumn<QStringList>("pages");
    QTest::newRow("400 files: no page") << ".jpg" << 400 << QStringList{};
    QTest::newRow("401 files") << ".jpg" << 401 << QStringList{"1 (1 - 400) (400 )", "2 (401 - 401) (1 )"};
    QTest::newRow("800 files: two full pages")
        << ".jpg" << 800 << QStringList{"1 (1 - 400) (400 )", "2 (401 - 800) (400 )"};
    QTest::newRow("1000 files")
        << ".jpg" << 1000 << QStringList{"1 (1 - 400) (400 )", "2 (401 - 800) (400 )", "3 (801 - 1000) (200 )"};
    QTest::newRow("1000 Other Files: never paged") << ".xyz" << 1000 << QStringList{};
}

void TypeSearchTreeTest::groupPages() {
    QFETCH(QString, ext);
    QFETCH(int, files);
    QFETCH(QStringList, pages);
    ResultTreeBuilder tree("Root");
    CNode* folder = tree.Folder(tree.Root(), "F");
    const std::vector<CNode*> made = AddFiles(tree, folder, "f", ext.toStdString(), files);
    tree.File(folder, "other.png", 10);  // a second group beside
    tree.ComputeTotals();
    Views v;
    v.ShowType(tree.Root());
    CNode* group = made[0]->GetProfile()->GetGroupNode();
    const iProfile* gp = group->GetProfile();
    QCOMPARE(RowNames(v.h.m_type, group), pages);
    const std::vector<CNode*> rows = Rows(v.h.m_type, group);
    for (int k = 1; k <= pages.size(); ++k) {
        const iProfile* page = rows[static_cast<size_t>(k - 1)]->GetProfile();
        QCOMPARE(page->GetOrdinal(), k);
        QCOMPARE(page->GetGroup(), gp->GetGroup());
        QVERIFY(page->IsFolder());
        QCOMPARE(page->GetChildCount(), std::min(400, files - (k - 1) * 400));
        QCOMPARE(rows[static_cast<size_t>(k - 1)]->GetParent(), group);
    }
    // Selecting the group lists its pages, or all its files at once.
    v.Type()->OnSelectItem(MakeRow(v.h.m_type, group));
    CFileNodeList* list = v.h.m_type->GetListPane();
    QCOMPARE(list->GetItemCount(), unsigned(pages.isEmpty() ? files : pages.size()));
    // The last page lists the files numbered in its range.
    if (!pages.isEmpty()) {
        v.Type()->OnSelectItem(MakeRow(v.h.m_type, rows.back()));
        QCOMPARE(list->GetItemCount(), unsigned(rows.back()->GetProfile()->GetChildCount()));
        for (unsigned i = 0; i < list->GetItemCount(); ++i) {
            QVERIFY(list->GetNodeAt(i)->GetProfile()->GetOrdinal() > (int(pages.size()) - 1) * 400);
        }
    }
}

void TypeSearchTreeTest::categoriesInOrderOfTheirFirstGroup() {
    // Descending, the groups come .ZIP, .XYZ, .MP3, .JPG, .EML, .DOC, .BMP:
    // Archive, Multimedia, Picture, Email, Office, then Other Files.
    ResultTreeBuilder tree("Root");
    CNode* folder = tree.Folder(tree.Root(), "F");
    for (const char* name : {"a.doc", "b.jpg", "c.zip", "d.xyz", "e.mp3", "f.eml", "g.bmp", "h.jpg", "noext"}) {
        tree.File(folder, name, 10);
    }
    tree.ComputeTotals();
    Views v;
    v.ShowType(tree.Root());
    CFileTreeCtrl* type = v.Type();
    CRootNode* all = type->GetTypeRoot();
    QVERIFY(all);
    QCOMPARE(NameOf(all), QString("All files"));
    QCOMPARE(all->GetProfile()->GetOrdinal(), int(GROUP_FOLDER_ALL));
    QVERIFY(all->GetProfile()->IsFolder());
    CNodeTreeModel* model = TreeOf(v.h.m_type)->GetNodeModel();
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->ItemText(model->index(0, 0)), QString("All Files"));
    QCOMPARE(TreeOf(v.h.m_type)->currentIndex(), model->index(0, 0));
    QVERIFY(TreeOf(v.h.m_type)->isExpanded(model->index(0, 0)));
    QCOMPARE(RowNames(v.h.m_type, all),
             (QStringList{"Archive", "Multimedia", "Picture", "Email", "Office", "Other Files"}));
    const int codes[] = {GROUP_FOLDER_ARCHIVE, GROUP_FOLDER_MULTIMEDIA, GROUP_FOLDER_PICTURE,
                         GROUP_FOLDER_EMAIL,   GROUP_FOLDER_OFFICE,     GROUP_FOLDER_OTHER};
    const std::vector<CNode*> categories = Rows(v.h.m_type, all);
    for (size_t i = 0; i < categories.size(); ++i) QCOMPARE(categories[i]->GetProfile()->GetOrdinal(), codes[i]);
    // Groups read ascending inside a category.
    QCOMPARE(RowNames(v.h.m_type, categories[2]), (QStringList{".BMP", ".JPG"}));
    QCOMPARE(RowNames(v.h.m_type, categories[5]), (QStringList{".NULL", ".XYZ"}));
    // The state store's groups are left sorted by name, descending.
    QStringList sorted;
    for (CNode* group : CDataBase::GetInstance()->m_extensionGroups) sorted << NameOf(group);
    QCOMPARE(sorted, (QStringList{".ZIP", ".XYZ", ".NULL", ".MP3", ".JPG", ".EML", ".DOC", ".BMP"}));
    // "All Files" selected: the list shows the categories.
    QCOMPARE(v.h.m_type->GetListPane()->GetItemCount(), 6u);
    QCOMPARE(TreeOf(v.h.m_type)->GetItemDisplayText(model->index(0, 0)), QString("All Files (9)"));
}

void TypeSearchTreeTest::typeTreeTwiceThenClear() {
    ResultTreeBuilder tree("Root");
    CNode* folder = tree.Folder(tree.Root(), "F");
    const std::vector<CNode*> jpgs = AddFiles(tree, folder, "p", ".jpg", 1000);
    AddFiles(tree, folder, "d", ".doc", 3);
    tree.ComputeTotals();
    Views v;
    v.ShowType(tree.Root());
    const QStringList first = Dump(v.Type()->GetTypeRoot());
    CNode* group = jpgs[0]->GetProfile()->GetGroupNode();
    v.Type()->ShowTypeTree(tree.Root());
    QCOMPARE(Dump(v.Type()->GetTypeRoot()), first);
    // One set of pages, under a new category folder.
    int pages = 0;
    for (CNode* c = group->GetFirstChild(); c; c = c->GetNextSibling()) ++pages;
    QCOMPARE(pages, 3);
    QVERIFY(group->GetParent() != nullptr);
    QCOMPARE(group->GetParent()->GetParent(), static_cast<CNode*>(v.Type()->GetTypeRoot()));
    // A tick counts into the page that holds the file, once.
    UpdateParentCheckCount(jpgs[999], 1);
    QCOMPARE(ChildBy(group, &iProfile::GetOrdinal, 3)->GetProfile()->GetCheckedCount(), 1);
    UpdateParentCheckCount(jpgs[999], 0);

    // The page's reset: items, the Type root, pages and categories go; the
    // groups are the result's, as its totals made them.
    v.h.m_type->Clear();
    QCOMPARE(v.Type()->GetTypeRoot(), nullptr);
    QCOMPARE(TreeOf(v.h.m_type)->GetNodeModel()->rowCount(), 0);
    for (CNode* g : CDataBase::GetInstance()->m_extensionGroups) {
        QCOMPARE(g->GetParent(), nullptr);
        QCOMPARE(g->GetFirstChild(), nullptr);
    }
    // Building again after the reset gives the first tree again.
    v.Type()->ShowTypeTree(tree.Root());
    QCOMPARE(Dump(v.Type()->GetTypeRoot()), first);
}

void TypeSearchTreeTest::resultFreedBeforeThePane() {
    // The result goes first (its groups with it); the pane's folders then
    // go without touching a freed group.
    auto tree = std::make_unique<ResultTreeBuilder>("Root");
    CNode* folder = tree->Folder(tree->Root(), "F");
    AddFiles(*tree, folder, "p", ".jpg", 500);
    tree->ComputeTotals();
    auto pane = std::make_unique<CFileTreeCtrl>();
    CDataBase::GetInstance()->m_resultView = RESULT_VIEW_TYPE;
    pane->ShowTypeTree(tree->Root());
    CDataBase::GetInstance()->m_resultView = RESULT_VIEW_SEARCH;
    auto search = std::make_unique<CFileTreeCtrl>();
    search->ShowSearchResult(tree->Root(), "p1");
    tree.reset();
    pane->Clear();
    search.reset();
    pane.reset();
    CDataBase::GetInstance()->m_resultView = RESULT_VIEW_PATH;
}

void TypeSearchTreeTest::pageTicksReachGroupAndCategory() {
    ResultTreeBuilder tree("Root");
    CNode* folder = tree.Folder(tree.Root(), "F");
    const std::vector<CNode*> jpgs = AddFiles(tree, folder, "p", ".jpg", 1000);
    tree.File(folder, "x.png", 10);
    tree.ComputeTotals();
    Views v;
    v.ShowType(tree.Root());
    CNode* group = jpgs[0]->GetProfile()->GetGroupNode();
    CNode* page2 = ChildBy(group, &iProfile::GetOrdinal, 2);
    const QModelIndex item = MakeRow(v.h.m_type, page2);
    QVERIFY(item.isValid());
    TreeOf(v.h.m_type)->scrollTo(item);
    QTest::mouseClick(TreeOf(v.h.m_type)->viewport(), Qt::LeftButton, {},
                      TreeOf(v.h.m_type)->GetItemGeometry(item).checkBox.center());
    int ticked = 0;
    for (CNode* file : jpgs) {
        const int ordinal = file->GetProfile()->GetOrdinal();
        QCOMPARE(StateOf(file) == CHECK_ALL, ordinal > 400 && ordinal <= 800);
        ticked += StateOf(file) == CHECK_ALL;
    }
    QCOMPARE(ticked, 400);
    QCOMPARE(Selected(tree.Root()), 400u);
    QCOMPARE(page2->GetProfile()->GetCheckedCount(), 400);
    QCOMPARE(StateOf(page2), CHECK_ALL);
    QCOMPARE(StateOf(ChildBy(group, &iProfile::GetOrdinal, 1)), CHECK_NONE);
    QCOMPARE(StateOf(group), CHECK_PARTIAL);
    QCOMPARE(StateOf(group->GetParent()), CHECK_PARTIAL);
    QCOMPARE(StateOf(v.Type()->GetTypeRoot()), CHECK_PARTIAL);
    QCOMPARE(StateOf(folder), CHECK_PARTIAL);
    CNodeTreeModel* model = TreeOf(v.h.m_type)->GetNodeModel();
    QCOMPARE(model->GetStateImage(item), CHECK_ALL + 1);
    QCOMPARE(model->GetStateImage(v.Type()->GetNodeItem(group)), CHECK_PARTIAL + 1);
    // The counts follow a single file into its page; the states follow the
    // counts.
    CNode* first = nullptr;
    for (CNode* file : jpgs) {
        if (file->GetProfile()->GetOrdinal() == 1) first = file;
    }
    UpdateParentCheckCount(first, 1);
    RefreshGroupCheckStates();
    QCOMPARE(StateOf(ChildBy(group, &iProfile::GetOrdinal, 1)), CHECK_PARTIAL);
    QCOMPARE(StateOf(group), CHECK_PARTIAL);
    UpdateParentCheckCount(first, 0);
    RefreshGroupCheckStates();
    QCOMPARE(StateOf(ChildBy(group, &iProfile::GetOrdinal, 1)), CHECK_NONE);
}

void TypeSearchTreeTest::search_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("matches");  // in the order of their numbers
    // Names keep the case the disk gave them; a search by type finds them all.
    const QStringList jpegs{"PHOTO.JPG", "Doc.Jpg", "pic.jpg"};
    QTest::newRow("either case: jpg") << "jpg" << jpegs;
    QTest::newRow("either case: JPG") << "JPG" << jpegs;
    QTest::newRow("either case: Jpg") << "Jpg" << jpegs;
    QTest::newRow("no wildcard") << "a.*" << QStringList{"a.*"};
    QTest::newRow("depth first, node before children")
        << "a" << QStringList{"a.*", "ab.txt", "abc.txt", "a.b", "café.txt"};
    QTest::newRow("UTF-8 bytes") << "é" << QStringList{"café.txt"};
    QTest::newRow("either case: txt") << "txt" << QStringList{"ab.txt", "abc.txt", "café.txt"};
    QTest::newRow("either case: TXT") << "TXT" << QStringList{"ab.txt", "abc.txt", "café.txt"};
    QTest::newRow("a whole name") << "photo.jpg" << QStringList{"PHOTO.JPG"};
    QTest::newRow("no match") << "jpeg" << QStringList{};
}

void TypeSearchTreeTest::search() {
    QFETCH(QString, text);
    QFETCH(QStringList, matches);
    // Root
    //   A/  PHOTO.JPG, a.*, ab.txt, A1/ (abc.txt, Doc.Jpg)
    //   B/  a.b, café.txt, pic.jpg
    ResultTreeBuilder tree("Root");
    CNode* a = tree.Folder(tree.Root(), "A");
    tree.File(a, "PHOTO.JPG");
    tree.File(a, "a.*");
    tree.File(a, "ab.txt");
    CNode* a1 = tree.Folder(a, "A1");
    tree.File(a1, "abc.txt");
    tree.File(a1, "Doc.Jpg");
    CNode* b = tree.Folder(tree.Root(), "B");
    tree.File(b, "a.b");
    tree.File(b, "café.txt");
    tree.File(b, "pic.jpg");
    tree.ComputeTotals();  // files every name into its group, leaving it as spelt
    // Every file listed by an earlier search: each flag is set anew.
    std::vector<CNode*> files;
    WalkPreOrder(tree.Root(), [&](CNode* node) {
        if (!node->GetProfile()->IsFolder()) {
            node->GetProfile()->SetListed(1);
            node->GetProfile()->SetListPosition(99);
            files.push_back(node);
        }
        return true;
    });
    Views v;
    v.Show(tree.Root());
    v.h.Search(text.toStdString());
    CFileTreeCtrl* search = v.Search();
    QCOMPARE(search->GetMatchCount(), int(matches.size()));
    for (CNode* file : files) {
        const int at = matches.indexOf(NameOf(file));
        QCOMPARE(file->GetProfile()->IsListed() != 0, at >= 0);
        if (at >= 0) QCOMPARE(file->GetProfile()->GetListPosition(), at);
    }
    // The root, named as the state store says, selected and open, over its
    // one page; the page lists the matches.
    CRootNode* root = search->GetSearchRoot();
    QCOMPARE(NameOf(root), QString::fromStdString(CDataBase::GetInstance()->m_rootName));
    QCOMPARE(root->GetProfile()->GetOrdinal(), 0);
    const QModelIndex top = search->GetNodeItem(root);
    QCOMPARE(TreeOf(v.h.m_search)->currentIndex(), top);
    QVERIFY(TreeOf(v.h.m_search)->isExpanded(top));
    const QString page = matches.isEmpty() ? "0" : QString("1 - %1").arg(matches.size());
    QCOMPARE(RowNames(v.h.m_search, root), QStringList{page});
    QCOMPARE(v.h.m_search->GetListPane()->GetItemCount(), 1u);  // the root lists its page
    search->OnSelectItem(MakeRow(v.h.m_search, root->GetFirstChild()));
    QStringList listed;
    CFileNodeList* list = v.h.m_search->GetListPane();
    for (unsigned i = 0; i < list->GetItemCount(); ++i) listed << NameOf(list->GetNodeAt(i));
    listed.sort();
    matches.sort();
    QCOMPARE(listed, matches);
}

void TypeSearchTreeTest::searchPages_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("pages");
    QTest::newRow("none") << 0 << QStringList{"0"};
    QTest::newRow("one") << 1 << QStringList{"1 - 1"};
    QTest::newRow("400") << 400 << QStringList{"1 - 400"};
    QTest::newRow("401") << 401 << QStringList{"1 - 400", "401 - 401"};
    QTest::newRow("800") << 800 << QStringList{"1 - 400", "401 - 800"};
    QTest::newRow("1000") << 1000 << QStringList{"1 - 400", "401 - 800", "801 - 1000"};
}

void TypeSearchTreeTest::searchPages() {
    QFETCH(int, count);
    QFETCH(QStringList, pages);
    ResultTreeBuilder tree("Root");
    AddFiles(tree, tree.Folder(tree.Root(), "Hits"), "hit", ".txt", count);
    AddFiles(tree, tree.Folder(tree.Root(), "Misses"), "miss", ".txt", 5);
    tree.ComputeTotals();
    Views v;
    v.Show(tree.Root());
    v.h.Search("hit");
    CRootNode* root = v.Search()->GetSearchRoot();
    QCOMPARE(RowNames(v.h.m_search, root), pages);
    const std::vector<CNode*> rows = Rows(v.h.m_search, root);
    CFileNodeList* list = v.h.m_search->GetListPane();
    for (int p = 1; p <= pages.size(); ++p) {
        CNode* page = rows[static_cast<size_t>(p - 1)];
        QVERIFY(page->IsRoot());
        QVERIFY(page->GetProfile()->IsFolder());
        QCOMPARE(page->GetProfile()->GetOrdinal(), int(GROUP_FOLDER_PAGE));
        QCOMPARE(page->GetProfile()->GetListPosition(), p);
        v.Search()->OnSelectItem(MakeRow(v.h.m_search, page));
        QCOMPARE(list->GetItemCount(), unsigned(std::clamp(count - (p - 1) * 400, 0, 400)));
    }
}

void TypeSearchTreeTest::searchTwice() {
    ResultTreeBuilder tree("Root");
    AddFiles(tree, tree.Folder(tree.Root(), "F"), "x", ".txt", 450);
    tree.ComputeTotals();
    Views v;
    v.Show(tree.Root());
    QCOMPARE(v.Search()->GetPageIcon(), -1);
    v.h.Search("x");
    const QStringList first = Dump(v.Search()->GetSearchRoot());
    QCOMPARE(first.size(), 3);
    CUseShGetFileInfo shell;
    const int folderIcon = shell.GetIconIndex("x", 1);
    QCOMPARE(v.Search()->GetPageIcon(), folderIcon);
    v.h.Search("x");
    QCOMPARE(Dump(v.Search()->GetSearchRoot()), first);
    QCOMPARE(v.Search()->GetPageIcon(), folderIcon);
    v.h.Search("x1");
    QCOMPARE(v.Search()->GetMatchCount(), 111);  // x1, x10-x19, x100-x199
    QCOMPARE(RowNames(v.h.m_search, v.Search()->GetSearchRoot()), QStringList{"1 - 111"});
    v.h.m_search->Clear();
    QCOMPARE(v.Search()->GetSearchRoot(), nullptr);
    QCOMPARE(TreeOf(v.h.m_search)->GetNodeModel()->rowCount(), 0);
}

void TypeSearchTreeTest::searchPageTickReachesEveryBrowser() {
    // 400 matches in X (.TXT), then m.jpg in Y: the second page holds m.jpg
    // alone; n.jpg, beside it, matches nothing.
    ResultTreeBuilder tree("Root");
    CNode* x = tree.Folder(tree.Root(), "X");
    const std::vector<CNode*> texts = AddFiles(tree, x, "m", ".txt", 400);
    CNode* y = tree.Folder(tree.Root(), "Y");
    CNode* m = tree.File(y, "m.jpg", 10);
    CNode* n = tree.File(y, "n.jpg", 10);
    tree.ComputeTotals();
    Views v;
    v.Show(tree.Root());
    v.h.Search("m");
    CDataBase* db = CDataBase::GetInstance();
    db->m_resultView = RESULT_VIEW_SEARCH;
    v.h.m_search->show();
    CRootNode* root = v.Search()->GetSearchRoot();
    CNode* page1 = ChildBy(root, &iProfile::GetListPosition, 1);
    CNode* page2 = ChildBy(root, &iProfile::GetListPosition, 2);
    QVERIFY(page1 && page2);
    CNode* jpg = m->GetProfile()->GetGroupNode();
    CNode* txt = texts[0]->GetProfile()->GetGroupNode();
    // Rows open in the other trees, so their boxes are refreshed.
    TreeOf(v.h.m_path)->expand(v.h.m_path->GetTreePane()->GetNodeItem(tree.Root()));
    MakeRow(v.h.m_type, jpg);
    MakeRow(v.h.m_type, txt);

    auto clickBox = [&](CNode* page) {
        const QModelIndex item = MakeRow(v.h.m_search, page);
        QTest::mouseClick(TreeOf(v.h.m_search)->viewport(), Qt::LeftButton, {},
                          TreeOf(v.h.m_search)->GetItemGeometry(item).checkBox.center());
    };
    v.h.m_notify.m_checkStateChanged = 0;
    clickBox(page2);
    QCOMPARE(StateOf(m), CHECK_ALL);
    QCOMPARE(StateOf(n), CHECK_NONE);
    for (CNode* file : texts) QCOMPARE(StateOf(file), CHECK_NONE);
    QCOMPARE(Selected(tree.Root()), 1u);
    QCOMPARE(v.h.m_notify.m_checkStateChanged, 1);
    // Path: the folders above.
    QCOMPARE(StateOf(y), CHECK_PARTIAL);
    QCOMPARE(StateOf(x), CHECK_NONE);
    QCOMPARE(StateOf(tree.Root()), CHECK_PARTIAL);
    // Type: the group and its category.
    QCOMPARE(StateOf(jpg), CHECK_PARTIAL);
    QCOMPARE(StateOf(jpg->GetParent()), CHECK_PARTIAL);
    QCOMPARE(StateOf(txt), CHECK_NONE);
    // Search: the pages and the root.
    QCOMPARE(StateOf(page2), CHECK_ALL);
    QCOMPARE(StateOf(page1), CHECK_NONE);
    QCOMPARE(StateOf(root), CHECK_PARTIAL);
    const CNodeTreeModel* path = TreeOf(v.h.m_path)->GetNodeModel();
    const CNodeTreeModel* search = TreeOf(v.h.m_search)->GetNodeModel();
    QCOMPARE(path->GetStateImage(v.h.m_path->GetTreePane()->GetNodeItem(y)), CHECK_PARTIAL + 1);
    QCOMPARE(search->GetStateImage(v.Search()->GetNodeItem(page2)), CHECK_ALL + 1);
    QCOMPARE(search->GetStateImage(v.Search()->GetNodeItem(root)), CHECK_PARTIAL + 1);

    clickBox(page1);
    for (CNode* file : texts) QCOMPARE(StateOf(file), CHECK_ALL);
    QCOMPARE(Selected(tree.Root()), 401u);
    QCOMPARE(StateOf(x), CHECK_ALL);
    QCOMPARE(StateOf(txt), CHECK_ALL);
    QCOMPARE(StateOf(txt->GetParent()), CHECK_ALL);
    QCOMPARE(StateOf(root), CHECK_ALL);
    QCOMPARE(search->GetStateImage(v.Search()->GetNodeItem(root)), CHECK_ALL + 1);
    QCOMPARE(path->GetStateImage(v.h.m_path->GetTreePane()->GetNodeItem(x)), CHECK_ALL + 1);

    // And back: a tick in the Type tree reaches the search pages.
    db->m_resultView = RESULT_VIEW_TYPE;
    v.h.m_type->show();
    const QModelIndex txtItem = MakeRow(v.h.m_type, txt);
    TreeOf(v.h.m_type)->scrollTo(txtItem);
    QTest::mouseClick(TreeOf(v.h.m_type)->viewport(), Qt::LeftButton, {},
                      TreeOf(v.h.m_type)->GetItemGeometry(txtItem).checkBox.center());
    for (CNode* file : texts) QCOMPARE(StateOf(file), CHECK_NONE);
    QCOMPARE(StateOf(page1), CHECK_NONE);
    QCOMPARE(StateOf(page2), CHECK_ALL);
    QCOMPARE(search->GetStateImage(v.Search()->GetNodeItem(page1)), CHECK_NONE + 1);
    db->m_resultView = RESULT_VIEW_PATH;
}

void TypeSearchTreeTest::searchTickReachesThePagesOfAGroup() {
    // One group of 500 files, numbered in the order a search numbers them:
    // the second search page holds the group's second page.
    ResultTreeBuilder tree("Root");
    const std::vector<CNode*> files = AddFiles(tree, tree.Folder(tree.Root(), "F"), "p", ".jpg", 500);
    tree.ComputeTotals();
    Views v;
    v.Show(tree.Root());
    v.h.Search("p");
    CDataBase::GetInstance()->m_resultView = RESULT_VIEW_SEARCH;
    v.h.m_search->show();
    CNode* group = files[0]->GetProfile()->GetGroupNode();
    CNode* groupPage1 = ChildBy(group, &iProfile::GetOrdinal, 1);
    CNode* groupPage2 = ChildBy(group, &iProfile::GetOrdinal, 2);
    CRootNode* root = v.Search()->GetSearchRoot();
    auto clickBox = [&](CNode* node) {
        const QModelIndex item = MakeRow(v.h.m_search, node);
        QTest::mouseClick(TreeOf(v.h.m_search)->viewport(), Qt::LeftButton, {},
                          TreeOf(v.h.m_search)->GetItemGeometry(item).checkBox.center());
    };
    clickBox(ChildBy(root, &iProfile::GetListPosition, 2));
    QCOMPARE(Selected(tree.Root()), 100u);
    QCOMPARE(groupPage2->GetProfile()->GetCheckedCount(), 100);
    QCOMPARE(StateOf(groupPage2), CHECK_ALL);
    QCOMPARE(StateOf(groupPage1), CHECK_NONE);
    QCOMPARE(StateOf(group), CHECK_PARTIAL);
    QCOMPARE(StateOf(group->GetParent()), CHECK_PARTIAL);
    clickBox(root);
    QCOMPARE(Selected(tree.Root()), 500u);
    QCOMPARE(StateOf(groupPage1), CHECK_ALL);
    QCOMPARE(StateOf(group), CHECK_ALL);
    QCOMPARE(StateOf(group->GetParent()), CHECK_ALL);
    QCOMPARE(StateOf(v.Type()->GetTypeRoot()), CHECK_ALL);
    clickBox(root);
    QCOMPARE(StateOf(group), CHECK_NONE);
    QCOMPARE(StateOf(groupPage2), CHECK_NONE);
    CDataBase::GetInstance()->m_resultView = RESULT_VIEW_PATH;
}

GUI_TEST_MAIN(TypeSearchTreeTest)
#include "typesearchtree_test.moc"
