// The folder tree pane: what ShowTree shows and resets, the keys and clicks
// and what each does, ResetChecks and RefreshChecks over the expanded part
// only, recorded items forgotten at a rebuild, and a chain of 10,000
// nested folders.
#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "device/database.h"
#include "filesystem/profile.h"
#include "gui/support/guitest.h"
#include "gui/support/resulttreebuilder.h"
#include "gui/support/shownpageoverride.h"
#include "tools/fileselectctrl/fileselectctrl.h"
#include "tools/fileselectctrl/filenodelist.h"
#include "tools/fileselectctrl/filetreectrl.h"
#include "tools/fileselectctrl/resultviewhandles.h"
#include "tools/fileselectctrl/treectrlplus.h"
#include "tools/uiapi/iconregistry.h"

namespace {

uint8_t StateOf(const CNode* node) { return node->GetProfile()->GetCheckState(); }

// One browser over a small result:
//   Root
//     A/  a.txt, A1/ (x.txt)
//     B/  b.txt
// The tree reads Root, B, A (the reverse of the chain).
struct Browser {
    Browser() {
        CDataBase* db = CDataBase::GetInstance();
        db->m_resultView = RESULT_VIEW_PATH;
        db->m_pathSelectedItem = db->m_typeSelectedItem = db->m_clickedTreeItem = nullptr;
        a = tree.Folder(tree.Root(), "A");
        aFile = tree.File(a, "a.txt", 100);
        a1 = tree.Folder(a, "A1");
        tree.File(a1, "x.txt", 10);
        b = tree.Folder(tree.Root(), "B");
        tree.File(b, "b.txt", 20);
        tree.ComputeTotals();
        window.resize(700, 300);
        frame = new CFileSelectCtrl(&window);
        frame->setGeometry(window.rect());
        pane = frame->GetTreePane();
        list = frame->GetListPane();
        ctrl = pane->GetTreeCtrl();
        pane->SetButtonImages(313, 314, QColor(255, 0, 255));
        pane->SetCheckImages(315, 316, 317);
        tester = std::make_unique<QAbstractItemModelTester>(ctrl->GetNodeModel(),
                                                             QAbstractItemModelTester::FailureReportingMode::QtTest);
        SetPathTreeView(pane);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        pane->ShowTree(tree.Root());
    }
    ~Browser() {
        frame->Clear();
        SetPathTreeView(nullptr);
    }
    [[nodiscard]] QModelIndex Item(CNode* node) const { return pane->GetNodeItem(node); }
    [[nodiscard]] std::vector<CNode*> Listed() const {
        std::vector<CNode*> nodes;
        for (unsigned i = 0; i < list->GetItemCount(); ++i) nodes.push_back(list->GetNodeAt(i));
        return nodes;
    }
    [[nodiscard]] bool ListShowsChildrenOf(CNode* folder) const {
        return list->GetItemCount() > 0 && list->GetNodeAt(0)->GetParent() == folder;
    }

    ShownPageOverride page{PAGE_FILE_FOUND};
    ResultTreeBuilder tree{"Root"};
    CNode* a;
    CNode* aFile;
    CNode* a1;
    CNode* b;
    QWidget window;
    CFileSelectCtrl* frame;
    CFileTreeCtrl* pane;
    CFileNodeList* list;
    CTreeCtrlPlus* ctrl;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

}  // namespace

class FileTreeCtrlTest : public QObject {
    Q_OBJECT

private slots:
    void iconsRegisteredInOrder();
    void showTreeHoldsFoldersInReverseChainOrder();
    void showTreeUnticksFoldersOnly();
    void singleTopItemSelectedAndExpanded();
    void severalTopItemsNothingExpanded();
    void nothingMadeUpFront();
    void clicks_data();
    void clicks();
    void clickOnNothingDoesNothing();
    void spaceTicksTheSelectedItem();
    void keyboardSelectionFillsTheList();
    void resetChecksRecomputesExpandedFoldersOnly();
    void refreshChecksLeavesCollapsedRows();
    void recordedItemsForgottenAtARebuild();
    void tickWithoutAResultDoesNothing();
    void deepChainOpens();
};

void FileTreeCtrlTest::iconsRegisteredInOrder() {
    CFileTreeCtrl first;
    CFileTreeCtrl second;  // every tree registers them; the list keeps one of each
    const CDataBase* db = CDataBase::GetInstance();
    const std::pair<int, int> icons[] = {{311, db->m_recycleBinIcon}, {202, db->m_otherIcon},
                                         {205, db->m_pictureIcon},    {206, db->m_videoIcon},
                                         {207, db->m_rootIcon},       {208, db->m_documentIcon},
                                         {292, db->m_mailIcon},       {209, db->m_archiveIcon}};
    int previous = CIconRegistry::kFolderIcon;
    for (const auto& [resource, index] : icons) {
        QCOMPARE(CIconRegistry::Instance().AddResourceIcon(resource), index);
        QVERIFY(index > previous);
        previous = index;
    }
}

void FileTreeCtrlTest::showTreeHoldsFoldersInReverseChainOrder() {
    Browser t;
    CNodeTreeModel* model = t.ctrl->GetNodeModel();
    QCOMPARE(model->rowCount(), 1);
    const QModelIndex root = model->index(0, 0);
    QCOMPARE(t.pane->GetItemNode(root), static_cast<CNode*>(t.tree.Root()));
    QCOMPARE(model->rowCount(root), 2);
    QCOMPARE(t.pane->GetItemNode(model->index(0, 0, root)), t.b);
    QCOMPARE(t.pane->GetItemNode(model->index(1, 0, root)), t.a);
    QVERIFY(!t.pane->GetItemNode(QModelIndex()));
    QCOMPARE(t.pane->GetRoot(), t.tree.Root());
}

void FileTreeCtrlTest::showTreeUnticksFoldersOnly() {
    Browser t;
    for (CNode* node : {static_cast<CNode*>(t.tree.Root()), t.a, t.a1, t.b}) node->GetProfile()->SetCheckState(CHECK_ALL);
    t.aFile->GetProfile()->SetCheckState(CHECK_ALL);
    t.pane->ShowTree(t.tree.Root());
    for (CNode* node : {static_cast<CNode*>(t.tree.Root()), t.a, t.a1, t.b}) QCOMPARE(StateOf(node), CHECK_NONE);
    QCOMPARE(StateOf(t.aFile), CHECK_ALL);
}

void FileTreeCtrlTest::singleTopItemSelectedAndExpanded() {
    Browser t;
    const QModelIndex root = t.Item(t.tree.Root());
    QCOMPARE(t.ctrl->currentIndex(), root);
    QVERIFY(t.ctrl->selectionModel()->isSelected(root));
    QVERIFY(t.ctrl->isExpanded(root));
    QVERIFY(t.ctrl->hasFocus());
    QVERIFY(t.ListShowsChildrenOf(t.tree.Root()));
    QCOMPARE(CDataBase::GetInstance()->m_pathSelectedItem, ToTreeItemHandle(t.tree.Root()));
}

void FileTreeCtrlTest::severalTopItemsNothingExpanded() {
    Browser t;
    // A root that is no folder has no item: its folders are the top items.
    ResultTreeBuilder other("Root");
    CNode* x = other.Folder(other.Root(), "X");
    other.Folder(x, "X1");
    CNode* y = other.Folder(other.Root(), "Y");
    other.Folder(y, "Y1");
    CRootNode* root = other.Root();
    CRootNode* bare = CRootNode::Create();
    root->RemoveChild(x);
    root->RemoveChild(y);
    bare->AddChild(x);
    bare->AddChild(y);
    t.pane->ShowTree(bare);
    CNodeTreeModel* model = t.ctrl->GetNodeModel();
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(t.pane->GetItemNode(model->index(0, 0)), x);
    QCOMPARE(t.ctrl->currentIndex(), model->index(0, 0));
    QVERIFY(!t.ctrl->isExpanded(model->index(0, 0)));
    QVERIFY(!t.ctrl->isExpanded(model->index(1, 0)));
    t.frame->Clear();
    bare->RemoveChild(x);
    bare->RemoveChild(y);
    root->AddChild(y);
    root->AddChild(x);
    CNode::Release(bare);
}

void FileTreeCtrlTest::nothingMadeUpFront() {
    Browser t;
    t.tester.reset();  // it visits every row
    t.pane->ShowTree(t.tree.Root());
    // The root is expanded: its rows are made; nothing below them is.
    const CNodeTreeModel* model = t.ctrl->GetNodeModel();
    QVERIFY(model->MadeRows(t.tree.Root()));
    QVERIFY(!model->MadeRows(t.a));
    QVERIFY(!model->HasRow(t.a1));
}

void FileTreeCtrlTest::clicks_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("twice");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<bool>("expanded");
    QTest::addColumn<bool>("listShowsA");
    QTest::addColumn<int>("notices");
    // Always on A (collapsed, with a folder inside) while Root is selected.
    QTest::newRow("click on the label") << "label" << false << false << false << true << 0;
    QTest::newRow("click on the box") << "box" << false << true << false << false << 1;
    QTest::newRow("click on the button") << "button" << false << false << true << false << 0;
    QTest::newRow("double click on the label") << "label" << true << false << true << true << 0;
    QTest::newRow("double click on the box") << "box" << true << true << false << false << 1;
    QTest::newRow("double click on the button") << "button" << true << false << false << false << 0;
}

void FileTreeCtrlTest::clicks() {
    QFETCH(QString, where);
    QFETCH(bool, twice);
    QFETCH(bool, ticked);
    QFETCH(bool, expanded);
    QFETCH(bool, listShowsA);
    QFETCH(int, notices);
    Browser t;
    QSignalSpy changed(t.pane, &CFileTreeCtrl::checkStateChanged);
    const QModelIndex a = t.Item(t.a);
    const TreeItemGeometry g = t.ctrl->GetItemGeometry(a);
    const QPoint at = where == "box" ? g.checkBox.center() : where == "button" ? g.button.center() : g.text.topLeft() + QPoint(5, 5);
    if (twice) {
        DoubleClick(t.ctrl->viewport(), at);
    } else {
        QTest::mouseClick(t.ctrl->viewport(), Qt::LeftButton, {}, at);
    }
    QCOMPARE(StateOf(t.a) == CHECK_ALL, ticked);
    QCOMPARE(StateOf(t.aFile) == CHECK_ALL, ticked);
    QCOMPARE(t.ctrl->isExpanded(a), expanded);
    QCOMPARE(t.ListShowsChildrenOf(t.a), listShowsA);
    QCOMPARE(changed.count(), notices);
    // A click never moves the tree's own selection.
    QCOMPARE(t.ctrl->currentIndex(), t.Item(t.tree.Root()));
    CDataBase* db = CDataBase::GetInstance();
    QCOMPARE(db->m_clickedTreeItem, ToTreeItemHandle(t.a));
    QCOMPARE(db->m_mouseSelect, 1);
    QCOMPARE(db->m_keyboardSelect, 0);
}

void FileTreeCtrlTest::clickOnNothingDoesNothing() {
    Browser t;
    CDataBase* db = CDataBase::GetInstance();
    db->m_clickedTreeItem = ToTreeItemHandle(t.b);
    db->m_keyboardSelect = 1;
    db->m_mouseSelect = 0;
    QTest::mouseClick(t.ctrl->viewport(), Qt::LeftButton, {}, QPoint(20, t.ctrl->viewport()->height() - 5));
    QCOMPARE(db->m_clickedTreeItem, ToTreeItemHandle(t.b));
    QCOMPARE(db->m_keyboardSelect, 1);
    QVERIFY(t.ListShowsChildrenOf(t.tree.Root()));
}

void FileTreeCtrlTest::spaceTicksTheSelectedItem() {
    Browser t;
    QSignalSpy changed(t.pane, &CFileTreeCtrl::checkStateChanged);
    t.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&t.window));
    t.ctrl->setFocus();
    QTest::keyClick(t.ctrl, Qt::Key_Down);  // to B
    QCOMPARE(t.ctrl->currentIndex(), t.Item(t.b));
    QTest::keyClick(t.ctrl, Qt::Key_Space);
    QCOMPARE(StateOf(t.b), CHECK_ALL);
    QCOMPARE(changed.count(), 1);
    // Space neither moves the selection nor searches.
    QCOMPARE(t.ctrl->currentIndex(), t.Item(t.b));
    // A held key repeats its press and release; it ticks once, when let go.
    QKeyEvent repeatPress(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true);
    QKeyEvent repeatRelease(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ", true);
    QApplication::sendEvent(t.ctrl, &repeatPress);
    QApplication::sendEvent(t.ctrl, &repeatRelease);
    QCOMPARE(changed.count(), 1);
    QTest::keyRelease(t.ctrl, Qt::Key_Space);
    QCOMPARE(StateOf(t.b), CHECK_NONE);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(CDataBase::GetInstance()->m_keyboardSelect, 1);
    QCOMPARE(CDataBase::GetInstance()->m_mouseSelect, 0);
}

void FileTreeCtrlTest::keyboardSelectionFillsTheList() {
    Browser t;
    t.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&t.window));
    t.ctrl->setFocus();
    QTest::keyClick(t.ctrl, Qt::Key_Down);
    QTest::keyClick(t.ctrl, Qt::Key_Down);
    QCOMPARE(t.ctrl->currentIndex(), t.Item(t.a));
    QVERIFY(t.ListShowsChildrenOf(t.a));
    QCOMPARE(CDataBase::GetInstance()->m_pathSelectedItem, ToTreeItemHandle(t.a));
    QTest::keyClick(t.ctrl, Qt::Key_Right);
    QVERIFY(t.ctrl->isExpanded(t.Item(t.a)));
}

void FileTreeCtrlTest::resetChecksRecomputesExpandedFoldersOnly() {
    // Root (expanded)
    //   A (expanded): A1 with one ticked and one unticked file
    //   B (collapsed): B1 with its one file ticked
    ResultTreeBuilder tree("Root");
    CNode* a = tree.Folder(tree.Root(), "A");
    CNode* a1 = tree.Folder(a, "A1");
    CNode* ticked = tree.File(a1, "t.txt");
    tree.File(a1, "u.txt");
    CNode* b = tree.Folder(tree.Root(), "B");
    CNode* b1 = tree.Folder(b, "B1");
    CNode* bFile = tree.File(b1, "b.txt");
    CNode* empty = tree.Folder(tree.Root(), "Empty");
    Browser t;
    t.pane->ShowTree(tree.Root());
    t.ctrl->expand(t.Item(a));
    ticked->GetProfile()->SetCheckState(CHECK_ALL);
    bFile->GetProfile()->SetCheckState(CHECK_ALL);
    empty->GetProfile()->SetCheckState(CHECK_PARTIAL);
    t.pane->ResetChecks();
    QCOMPARE(StateOf(a), CHECK_PARTIAL);
    QCOMPARE(StateOf(a1), CHECK_PARTIAL);
    QCOMPARE(StateOf(b), CHECK_ALL);
    QCOMPARE(StateOf(b1), CHECK_NONE);  // below a collapsed folder
    QCOMPARE(StateOf(empty), CHECK_PARTIAL);  // no file below: kept
    const CNodeTreeModel* model = t.ctrl->GetNodeModel();
    QCOMPARE(model->GetStateImage(t.Item(a1)), CHECK_PARTIAL + 1);
    QCOMPARE(model->GetStateImage(t.Item(b)), CHECK_ALL + 1);
    t.frame->Clear();
}

void FileTreeCtrlTest::refreshChecksLeavesCollapsedRows() {
    Browser t;
    const CNodeTreeModel* model = t.ctrl->GetNodeModel();
    t.ctrl->expand(t.Item(t.a));
    t.ctrl->collapse(t.Item(t.a));
    const QModelIndex a1 = t.Item(t.a1);
    QVERIFY(a1.isValid());
    t.a1->GetProfile()->SetCheckState(CHECK_ALL);
    t.b->GetProfile()->SetCheckState(CHECK_ALL);
    t.pane->RefreshChecks();
    QCOMPARE(model->GetStateImage(t.Item(t.b)), CHECK_ALL + 1);
    QCOMPARE(model->GetStateImage(a1), CHECK_NONE + 1);
    t.ctrl->expand(t.Item(t.a));
    t.pane->RefreshChecks();
    QCOMPARE(model->GetStateImage(a1), CHECK_ALL + 1);
}

void FileTreeCtrlTest::recordedItemsForgottenAtARebuild() {
    Browser t;
    CDataBase* db = CDataBase::GetInstance();
    QTest::mouseClick(t.ctrl->viewport(), Qt::LeftButton, {}, t.ctrl->GetItemGeometry(t.Item(t.a)).checkBox.center());
    QCOMPARE(db->m_clickedTreeItem, ToTreeItemHandle(t.a));
    ResultTreeBuilder other("Other");
    ResultTreeBuilder third("Third");
    CNode* elsewhere = third.Folder(third.Root(), "E");
    db->m_typeSelectedItem = ToTreeItemHandle(elsewhere);  // an item of another tree
    t.pane->ShowTree(other.Root());
    QCOMPARE(db->m_clickedTreeItem, nullptr);
    QCOMPARE(db->m_typeSelectedItem, ToTreeItemHandle(elsewhere));
    // The rebuild selected the new top item and recorded it.
    QCOMPARE(db->m_pathSelectedItem, ToTreeItemHandle(other.Root()));
    t.frame->Clear();
    QCOMPARE(db->m_pathSelectedItem, nullptr);
    QCOMPARE(db->m_typeSelectedItem, ToTreeItemHandle(elsewhere));
    db->m_typeSelectedItem = nullptr;
    QCOMPARE(t.ctrl->GetNodeModel()->rowCount(), 0);
    QCOMPARE(t.list->GetItemCount(), 0u);
    QVERIFY(!t.pane->GetRoot());
    QVERIFY(!t.list->GetRoot());
}

void FileTreeCtrlTest::tickWithoutAResultDoesNothing() {
    Browser t;
    const QModelIndex a = t.Item(t.a);
    t.frame->Clear();
    QSignalSpy changed(t.pane, &CFileTreeCtrl::checkStateChanged);
    t.pane->OnItemCheckClicked(a);
    t.pane->OnItemCheckClicked(QModelIndex());
    t.pane->OnSelectItem(QModelIndex());
    QCOMPARE(changed.count(), 0);
    QCOMPARE(StateOf(t.a), CHECK_NONE);
}

void FileTreeCtrlTest::deepChainOpens() {
    ResultTreeBuilder tree("Root");
    std::vector<CNode*> chain{tree.Root()};
    for (int i = 0; i < 10000; ++i) chain.push_back(tree.Folder(chain.back(), "nested"));
    CNode* file = tree.File(chain.back(), "deep.txt", 5);
    tree.ComputeTotals();
    Browser t;
    t.pane->ShowTree(tree.Root());
    // Open every level, the deepest first: the view then lays the whole
    // chain out at once.
    CNodeTreeModel* model = t.ctrl->GetNodeModel();
    std::vector<QModelIndex> items{model->index(0, 0)};
    while (model->rowCount(items.back()) > 0) items.push_back(model->index(0, 0, items.back()));
    QCOMPARE(items.size(), chain.size());
    for (auto it = items.rbegin(); it != items.rend(); ++it) t.ctrl->expand(*it);
    QVERIFY(t.ctrl->isExpanded(items.back()));
    t.ctrl->scrollTo(t.Item(chain.back()));
    QVERIFY(!Grab(t.ctrl->viewport()).isNull());
    // Ticking the deepest folder reaches the root; every refresh walks the
    // whole open chain.
    QTest::mouseClick(t.ctrl->viewport(), Qt::LeftButton, {},
                      t.ctrl->GetItemGeometry(t.Item(chain.back())).checkBox.center());
    QCOMPARE(StateOf(file), CHECK_ALL);
    QCOMPARE(StateOf(chain.front()), CHECK_ALL);
    t.pane->ResetChecks();
    QCOMPARE(t.ctrl->GetNodeModel()->GetStateImage(t.Item(chain[1])), CHECK_ALL + 1);
    t.pane->ShowTree(tree.Root());
    QCOMPARE(StateOf(chain[5000]), CHECK_NONE);
    t.frame->Clear();
}

GUI_TEST_MAIN(FileTreeCtrlTest)
#include "filetreectrl_test.moc"
