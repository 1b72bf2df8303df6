// Three result browsers wired as the file-found page wires them: each has
// its own panes; a tick in any tree or list of the Path, Type and Search
// views spreads through the result and tells the page once; the Type
// view's select-all box on a page of a large group; and clearing every
// browser before the result tree is freed leaves nothing pointing into it.
#include <QSignalSpy>

#include "device/database.h"
#include "filesystem/profile.h"
#include "filesystem/rootnode.h"
#include "gui/support/browserharness.h"
#include "gui/support/guitest.h"
#include "gui/support/resulttreebuilder.h"
#include "tools/exsplitterwnd/exsplitterwnd.h"
#include "tools/fileselectctrl/fileselectctrl.h"
#include "tools/fileselectctrl/filelistpane.h"
#include "tools/fileselectctrl/filenodelist.h"
#include "tools/fileselectctrl/filetreectrl.h"
#include "tools/fileselectctrl/listlplus.h"
#include "tools/fileselectctrl/resultviewhandles.h"
#include "tools/fileselectctrl/treectrlplus.h"
#include "ui/listheader.h"

namespace {

uint8_t StateOf(const CNode* node) { return node->GetProfile()->GetCheckState(); }

uint32_t Selected(const CRootNode* root) {
    RootStatistics statistics;
    root->GetStatistics(&statistics);
    return statistics.selectedCount;
}

// Root
//   Photos/  a.jpg, b.jpg, c.png
//   Docs/    r.pdf
//   Raw/     f1.jpg
struct Result {
    Result() {
        photos = tree.Folder(tree.Root(), "Photos");
        a = tree.File(photos, "a.jpg", 1000);
        b = tree.File(photos, "b.jpg", 2000);
        c = tree.File(photos, "c.png", 4000);
        docs = tree.Folder(tree.Root(), "Docs");
        r = tree.File(docs, "r.pdf", 8000);
        raw = tree.Folder(tree.Root(), "Raw");
        f1 = tree.File(raw, "f1.jpg", 16000);
        tree.ComputeTotals();
    }
    ResultTreeBuilder tree{"Root"};
    CNode *photos, *a, *b, *c, *docs, *r, *raw, *f1;
};

CTreeCtrlPlus* TreeOf(CFileSelectCtrl* view) { return view->GetTreePane()->GetTreeCtrl(); }

QModelIndex ItemOf(CFileSelectCtrl* view, CNode* node) { return view->GetTreePane()->GetNodeItem(node); }

// The row of a node in a browser's tree, made by opening the rows above.
QModelIndex MakeRow(CFileSelectCtrl* view, CNode* node) {
    CTreeCtrlPlus* ctrl = TreeOf(view);
    std::vector<CNode*> above;
    for (CNode* n = node->GetParent(); n; n = n->GetParent()) above.insert(above.begin(), n);
    for (CNode* n : above) {
        const QModelIndex item = ItemOf(view, n);
        if (item.isValid()) {
            ctrl->expand(item);
            ctrl->GetNodeModel()->rowCount(item);
        }
    }
    const QModelIndex item = ItemOf(view, node);
    ctrl->scrollTo(item);
    return item;
}

// A click on the box of a node's row in a browser's tree.
void ClickTreeBox(CFileSelectCtrl* view, CNode* node) {
    const QModelIndex item = MakeRow(view, node);
    QVERIFY(item.isValid());
    CTreeCtrlPlus* ctrl = TreeOf(view);
    QTest::mouseClick(ctrl->viewport(), Qt::LeftButton, {}, ctrl->GetItemGeometry(item).checkBox.center());
}

// Shows what a tree item stands for in its list, as a click on it does.
void SelectInTree(CFileSelectCtrl* view, CNode* node) {
    const QModelIndex item = MakeRow(view, node);
    QVERIFY(item.isValid());
    view->GetTreePane()->OnSelectItem(item);
}

CNode* ListEntry(CFileSelectCtrl* view, CNode* node) {
    CFileNodeList* list = view->GetListPane();
    for (unsigned i = 0; i < list->GetItemCount(); ++i) {
        if (list->GetNodeAt(i) == node) return node;
    }
    return nullptr;
}

void ClickListBox(CFileSelectCtrl* view, CNode* node) {
    QVERIFY(ListEntry(view, node));
    CListlPlus* report = view->GetListPane()->GetReportView();
    report->SelectNode(node);
    const int row = report->SelectedRow();
    QTest::mouseClick(report->viewport(), Qt::LeftButton, {}, report->GetRowGlyphs(row).checkBox.center());
}

}  // namespace

class FileSelectCtrlTest : public QObject {
    Q_OBJECT

private slots:
    void freshBrowserIsEmpty();
    void threeBrowsersHaveTheirOwnPanes();
    void pathTreeTickReachesListHeaderAndTotals();
    void ticksInEachView_data();
    void ticksInEachView();
    void typeListTickRefreshesEveryTree();
    void selectAllOnAPageOfALargeGroup();
    void selectAllInThePathView();
    void clearAllThenFreeTheTree();
};

void FileSelectCtrlTest::freshBrowserIsEmpty() {
    QWidget window;
    window.resize(800, 300);
    CFileSelectCtrl frame(&window);
    frame.setGeometry(window.rect());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(TreeOf(&frame)->GetNodeModel()->rowCount(), 0);
    QCOMPARE(frame.GetListPane()->GetItemCount(), 0u);
    QCOMPARE(frame.GetSplitter()->GetColumnWidth(0), CFileSelectCtrl::kTreeWidth);
    QCOMPARE(frame.GetListPane()->GetPathTree(), frame.GetTreePane());
    QCOMPARE(frame.GetListPane()->GetTypeTree(), nullptr);
    QCOMPARE(frame.GetTreePane()->GetFileList(), frame.GetListPane());
    QCOMPARE(frame.GetTreePane()->width(), CFileSelectCtrl::kTreeWidth);
}

void FileSelectCtrlTest::threeBrowsersHaveTheirOwnPanes() {
    BrowserHarness h;
    CFileSelectCtrl* views[] = {h.m_path, h.m_type, h.m_search};
    for (int i = 0; i < 3; ++i) {
        for (int j = i + 1; j < 3; ++j) {
            QVERIFY(views[i]->GetTreePane() != views[j]->GetTreePane());
            QVERIFY(views[i]->GetListPane() != views[j]->GetListPane());
        }
        QCOMPARE(views[i]->GetTreePane()->GetFileList(), views[i]->GetListPane());
        QCOMPARE(views[i]->GetListPane()->GetPathTree(), h.m_path->GetTreePane());
        QCOMPARE(views[i]->GetListPane()->GetTypeTree(), h.m_type->GetTreePane());
        QCOMPARE(views[i]->GetListPane()->GetSearchTree(), h.m_search->GetTreePane());
    }
    QCOMPARE(GetPathTreeView(), h.m_path->GetTreePane());
    QCOMPARE(GetTypeTreeView(), h.m_type->GetTreePane());
    QCOMPARE(GetFileListPane(), static_cast<IFileListPane*>(h.m_path->GetListPane()));
}

void FileSelectCtrlTest::pathTreeTickReachesListHeaderAndTotals() {
    Result result;
    BrowserHarness h;
    h.m_window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&h.m_window));
    h.Show(result.tree.Root());
    // The list shows the root's folders: Photos, Docs and Raw.
    QCOMPARE(h.m_path->GetListPane()->GetItemCount(), 3u);
    CListHeader* header = h.m_path->GetListPane()->GetReportView()->GetHeader();
    QCOMPARE(header->GetCheckState(), int(CHECK_NONE));
    ClickTreeBox(h.m_path, result.photos);
    for (CNode* file : {result.a, result.b, result.c}) QCOMPARE(StateOf(file), CHECK_ALL);
    QCOMPARE(StateOf(result.tree.Root()), CHECK_PARTIAL);
    QCOMPARE(Selected(result.tree.Root()), 3u);
    QCOMPARE(header->GetCheckState(), int(CHECK_PARTIAL));
    QCOMPARE(h.m_notify.m_checkStateChanged, 1);
    // The row of Photos in the list shows the tick.
    CListlPlus* report = h.m_path->GetListPane()->GetReportView();
    report->SelectNode(result.photos);
    QCOMPARE(report->GetModel()->index(report->SelectedRow(), 0).data(StripedListRole::Check).toInt(),
             int(CHECK_ALL));
}

void FileSelectCtrlTest::ticksInEachView_data() {
    QTest::addColumn<int>("view");
    QTest::addColumn<bool>("inList");
    QTest::addColumn<QStringList>("ticked");
    QTest::newRow("Path tree: a folder") << int(RESULT_VIEW_PATH) << false << QStringList{"a", "b", "c"};
    QTest::newRow("Path list: a folder") << int(RESULT_VIEW_PATH) << true << QStringList{"r"};
    QTest::newRow("Type tree: an extension group") << int(RESULT_VIEW_TYPE) << false << QStringList{"a", "b", "f1"};
    QTest::newRow("Type list: a file of a group") << int(RESULT_VIEW_TYPE) << true << QStringList{"a"};
    QTest::newRow("Search tree: the search root") << int(RESULT_VIEW_SEARCH) << false << QStringList{"a", "b", "f1"};
    QTest::newRow("Search list: a match") << int(RESULT_VIEW_SEARCH) << true << QStringList{"b"};
}

void FileSelectCtrlTest::ticksInEachView() {
    QFETCH(int, view);
    QFETCH(bool, inList);
    QFETCH(QStringList, ticked);
    Result result;
    BrowserHarness h;
    h.m_window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&h.m_window));
    h.Show(result.tree.Root());
    h.Search(".jpg");
    CNode* jpg = result.a->GetProfile()->GetGroupNode();
    CDataBase* db = CDataBase::GetInstance();
    db->m_resultView = static_cast<ResultView>(view);
    CFileSelectCtrl* browser = view == RESULT_VIEW_PATH ? h.m_path : view == RESULT_VIEW_TYPE ? h.m_type : h.m_search;
    browser->show();
    h.m_notify.m_checkStateChanged = 0;
    QSignalSpy fromTree(browser->GetTreePane(), &CFileTreeCtrl::checkStateChanged);
    QSignalSpy fromList(browser->GetListPane(), &CFileNodeList::checkStateChanged);

    if (view == RESULT_VIEW_PATH) {
        if (inList) {
            ClickListBox(h.m_path, result.docs);
        } else {
            ClickTreeBox(h.m_path, result.photos);
        }
    } else if (view == RESULT_VIEW_TYPE) {
        if (inList) {
            SelectInTree(h.m_type, jpg);
            ClickListBox(h.m_type, result.a);
        } else {
            ClickTreeBox(h.m_type, jpg);
        }
    } else {
        CNode* searchRoot = h.m_search->GetTreePane()->GetSearchRoot();
        if (inList) {
            SelectInTree(h.m_search, searchRoot->GetFirstChild());
            ClickListBox(h.m_search, result.b);
        } else {
            ClickTreeBox(h.m_search, searchRoot);
        }
    }

    const std::map<QString, CNode*> files = {{"a", result.a}, {"b", result.b}, {"c", result.c},
                                             {"r", result.r}, {"f1", result.f1}};
    for (const auto& [name, node] : files) {
        QVERIFY2(StateOf(node) == (ticked.contains(name) ? CHECK_ALL : CHECK_NONE), qPrintable(name));
    }
    QCOMPARE(Selected(result.tree.Root()), uint32_t(ticked.size()));
    QCOMPARE(h.m_notify.m_checkStateChanged, 1);
    QCOMPARE(fromTree.count(), inList ? 0 : 1);
    QCOMPARE(fromList.count(), inList ? 1 : 0);
    // The result's folders follow, whatever view the tick came from.
    const uint8_t photos = StateOf(result.photos);
    const int inPhotos = int(ticked.contains("a")) + int(ticked.contains("b")) + int(ticked.contains("c"));
    QCOMPARE(photos, inPhotos == 3 ? CHECK_ALL : inPhotos == 0 ? CHECK_NONE : CHECK_PARTIAL);
}

void FileSelectCtrlTest::typeListTickRefreshesEveryTree() {
    Result result;
    BrowserHarness h;
    h.m_window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&h.m_window));
    h.Show(result.tree.Root());
    h.Search(".jpg");
    CDataBase* db = CDataBase::GetInstance();
    db->m_resultView = RESULT_VIEW_TYPE;
    h.m_type->show();
    CNode* jpg = result.a->GetProfile()->GetGroupNode();
    SelectInTree(h.m_type, jpg);
    TreeOf(h.m_path)->expand(ItemOf(h.m_path, result.tree.Root()));
    TreeOf(h.m_type)->expand(ItemOf(h.m_type, jpg->GetParent()));
    CNode* searchRoot = h.m_search->GetTreePane()->GetSearchRoot();
    ClickListBox(h.m_type, result.a);
    const CNodeTreeModel* path = TreeOf(h.m_path)->GetNodeModel();
    const CNodeTreeModel* type = TreeOf(h.m_type)->GetNodeModel();
    const CNodeTreeModel* search = TreeOf(h.m_search)->GetNodeModel();
    QCOMPARE(path->GetStateImage(ItemOf(h.m_path, result.photos)), CHECK_PARTIAL + 1);
    QCOMPARE(type->GetStateImage(ItemOf(h.m_type, jpg)), CHECK_PARTIAL + 1);
    QCOMPARE(search->GetStateImage(ItemOf(h.m_search, searchRoot)), CHECK_PARTIAL + 1);
}

void FileSelectCtrlTest::selectAllOnAPageOfALargeGroup() {
    // 1000 files of one group in one folder; the 400th sorts first by name.
    ResultTreeBuilder tree("Root");
    CNode* folder = tree.Folder(tree.Root(), "Pictures");
    std::vector<CNode*> files;
    for (int i = 1; i <= 1000; ++i) {
        const std::string name = i == 400 ? "aaa.jpg" : "f" + std::to_string(1000 + i) + ".jpg";
        files.push_back(tree.File(folder, name.c_str(), 10));
    }
    tree.ComputeTotals();
    QCOMPARE(files[399]->GetProfile()->GetOrdinal(), 400);
    BrowserHarness h;
    h.m_window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&h.m_window));
    h.Show(tree.Root());
    CDataBase* db = CDataBase::GetInstance();
    db->m_resultView = RESULT_VIEW_TYPE;
    SetFileListPane(h.m_type->GetListPane());
    CNode* group = files[0]->GetProfile()->GetGroupNode();
    CNode* page1 = nullptr;
    for (CNode* page = group->GetFirstChild(); page; page = page->GetNextSibling()) {
        if (page->GetProfile()->GetOrdinal() == 1) page1 = page;
    }
    QVERIFY(page1);
    TreeOf(h.m_type)->expand(ItemOf(h.m_type, group->GetParent()));
    TreeOf(h.m_type)->expand(ItemOf(h.m_type, group));
    SelectInTree(h.m_type, page1);
    CFileNodeList* list = h.m_type->GetListPane();
    QCOMPARE(list->GetItemCount(), 400u);
    QCOMPARE(list->GetNodeAt(0), files[399]);
    h.m_notify.m_checkStateChanged = 0;
    list->CheckAllItems(CHECK_ALL);
    for (int i = 0; i < 400; ++i) QCOMPARE(StateOf(files[static_cast<size_t>(i)]), CHECK_ALL);
    QCOMPARE(StateOf(files[400]), CHECK_NONE);
    QCOMPARE(StateOf(page1), CHECK_ALL);
    QCOMPARE(StateOf(group), CHECK_PARTIAL);
    QCOMPARE(Selected(tree.Root()), 400u);
    QCOMPARE(h.m_notify.m_checkStateChanged, 1);
    QCOMPARE(TreeOf(h.m_type)->GetNodeModel()->GetStateImage(ItemOf(h.m_type, page1)), CHECK_ALL + 1);
}

void FileSelectCtrlTest::selectAllInThePathView() {
    Result result;
    BrowserHarness h;
    h.m_window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&h.m_window));
    h.Show(result.tree.Root());
    SelectInTree(h.m_path, result.photos);
    CFileNodeList* list = h.m_path->GetListPane();
    CListHeader* header = list->GetReportView()->GetHeader();
    // The header's box: a click applies the next state to every entry.
    list->GetReportView()->SortByName();  // attaches the box pictures
    header->repaint();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, header->GetCheckBoxRect().center());
    for (CNode* file : {result.a, result.b, result.c}) QCOMPARE(StateOf(file), CHECK_ALL);
    QCOMPARE(StateOf(result.photos), CHECK_ALL);
    QCOMPARE(header->GetCheckState(), int(CHECK_ALL));
    QCOMPARE(Selected(result.tree.Root()), 3u);
    QCOMPARE(TreeOf(h.m_path)->GetNodeModel()->GetStateImage(ItemOf(h.m_path, result.photos)), CHECK_ALL + 1);
    list->CheckAllItems(CHECK_NONE);
    QCOMPARE(Selected(result.tree.Root()), 0u);
    QCOMPARE(StateOf(result.tree.Root()), CHECK_NONE);
}

void FileSelectCtrlTest::clearAllThenFreeTheTree() {
    auto result = std::make_unique<Result>();
    BrowserHarness h;
    h.m_window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&h.m_window));
    h.Show(result->tree.Root());
    h.Search(".jpg");
    CDataBase* db = CDataBase::GetInstance();
    // Browse and tick in every view.
    db->m_resultView = RESULT_VIEW_PATH;
    SelectInTree(h.m_path, result->photos);
    ClickListBox(h.m_path, result->a);
    ClickTreeBox(h.m_path, result->docs);
    db->m_resultView = RESULT_VIEW_TYPE;
    h.m_type->show();
    SelectInTree(h.m_type, result->a->GetProfile()->GetGroupNode());
    ClickListBox(h.m_type, result->b);
    db->m_resultView = RESULT_VIEW_SEARCH;
    h.m_search->show();
    SelectInTree(h.m_search, h.m_search->GetTreePane()->GetSearchRoot()->GetFirstChild());
    ClickListBox(h.m_search, result->f1);
    QTest::mouseMove(TreeOf(h.m_search)->viewport(), QPoint(80, 10));
    for (CFileSelectCtrl* view : {h.m_path, h.m_type, h.m_search}) QVERIFY(!Grab(view).isNull());

    // The page's rule: every view is cleared, then the tree is freed.
    h.ClearAll();
    for (CFileSelectCtrl* view : {h.m_path, h.m_type, h.m_search}) {
        QCOMPARE(view->GetListPane()->GetItemCount(), 0u);
        QCOMPARE(view->GetListPane()->GetRoot(), nullptr);
        QCOMPARE(view->GetTreePane()->GetRoot(), nullptr);
        QCOMPARE(TreeOf(view)->GetNodeModel()->rowCount(), 0);
    }
    QCOMPARE(db->m_pathSelectedItem, nullptr);
    QCOMPARE(db->m_typeSelectedItem, nullptr);
    QCOMPARE(db->m_clickedTreeItem, nullptr);
    result.reset();
    // Painting, moving over and clicking the emptied browsers touches nothing freed.
    for (CFileSelectCtrl* view : {h.m_path, h.m_type, h.m_search}) {
        QVERIFY(!Grab(view).isNull());
        QTest::mouseMove(TreeOf(view)->viewport(), QPoint(60, 12));
        QTest::mouseClick(TreeOf(view)->viewport(), Qt::LeftButton, {}, QPoint(60, 12));
        view->GetListPane()->CheckAllItems(CHECK_ALL);
        view->GetListPane()->RefreshFolderChecks();
        view->GetTreePane()->ResetChecks();
    }
    db->m_resultView = RESULT_VIEW_PATH;
}

GUI_TEST_MAIN(FileSelectCtrlTest)
#include "fileselectctrl_test.moc"
