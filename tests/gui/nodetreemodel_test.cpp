// The folder tree's model: folder children in the reverse of the chain,
// rows made only when asked for and forgotten at the next show, another
// order for synthetic folders, and a chain of 10,000 nested folders.
#include <QAbstractItemModelTester>

#include "filesystem/profile.h"
#include "gui/support/guitest.h"
#include "gui/support/resulttreebuilder.h"
#include "tools/fileselectctrl/nodetreemodel.h"

namespace {

QStringList RowNames(const CNodeTreeModel& model, const QModelIndex& parent) {
    QStringList names;
    for (int row = 0; row < model.rowCount(parent); ++row) names << model.index(row, 0, parent).data().toString();
    return names;
}

}  // namespace

class NodeTreeModelTest : public QObject {
    Q_OBJECT

private slots:
    void foldersInReverseChainOrder();
    void rowsMadeWhenAskedAndForgotten();
    void anotherOrderForSyntheticFolders();
    void stateImagesTellTheViews();
    void deepChain();
};

void NodeTreeModelTest::foldersInReverseChainOrder() {
    ResultTreeBuilder tree("Root");
    tree.Folder(tree.Root(), "first");
    tree.File(tree.Root(), "file.txt");
    CNode* second = tree.Folder(tree.Root(), "second");
    tree.Folder(tree.Root(), "third");
    tree.Bare(tree.Root(), false);
    tree.Folder(second, "inner");
    CNodeTreeModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.ShowNodes({tree.Root()});
    const QModelIndex root = model.index(0, 0);
    QCOMPARE(RowNames(model, root), QStringList({"third", "second", "first"}));
    QCOMPARE(model.NodeOf(model.index(1, 0, root)), second);
    QCOMPARE(model.IndexOf(second), model.index(1, 0, root));
    QVERIFY(model.hasChildren(model.index(1, 0, root)));
    QVERIFY(!model.hasChildren(model.index(0, 0, root)));
    QCOMPARE(model.Depth(model.index(0, 0, model.index(1, 0, root))), 2);
    QCOMPARE(model.parent(model.index(1, 0, root)), root);
    // A folder of files only may have rows until asked: then it has none.
    CNode* files = tree.Folder(tree.Root(), "files");
    tree.File(files, "f.txt");
    CNodeTreeModel untested;  // the tester asks every row for its rows
    untested.ShowNodes({tree.Root()});
    const QModelIndex filesRow = untested.index(0, 0, untested.index(0, 0));
    QCOMPARE(untested.NodeOf(filesRow), files);
    QVERIFY(untested.hasChildren(filesRow));
    QVERIFY(!untested.HasFolderChild(files));
    QCOMPARE(untested.rowCount(filesRow), 0);
    QVERIFY(!untested.hasChildren(filesRow));

}

void NodeTreeModelTest::rowsMadeWhenAskedAndForgotten() {
    ResultTreeBuilder tree("Root");
    CNode* a = tree.Folder(tree.Root(), "a");
    CNode* b = tree.Folder(a, "b");
    tree.Folder(b, "c");
    CNodeTreeModel model;
    model.ShowNodes({tree.Root()});
    QVERIFY(model.HasRow(tree.Root()));
    QVERIFY(!model.MadeRows(tree.Root()));
    QVERIFY(!model.HasRow(a));
    // Whether a node has folder children is answered without making rows.
    QVERIFY(model.hasChildren(model.index(0, 0)));
    QVERIFY(!model.MadeRows(tree.Root()));
    QCOMPARE(model.rowCount(model.index(0, 0)), 1);
    QVERIFY(model.HasRow(a));
    QVERIFY(!model.HasRow(b));
    model.ShowNodes({tree.Root()});
    QVERIFY(!model.HasRow(a));
    QVERIFY(!model.IndexOf(a).isValid());
    model.Clear();
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(!model.HasRow(tree.Root()));
}

void NodeTreeModelTest::anotherOrderForSyntheticFolders() {
    ResultTreeBuilder tree("All files");
    tree.Folder(tree.Root(), "x");
    tree.Folder(tree.Root(), "y");
    CNodeTreeModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.ShowNodes({tree.Root()}, [](CNode* parent, std::vector<CNode*>& rows) {
        for (CNode* child = parent->GetFirstChild(); child; child = child->GetNextSibling()) rows.push_back(child);
    });
    model.SetItemText(tree.Root(), QStringLiteral("All Files"));
    QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("All Files"));
    QCOMPARE(RowNames(model, model.index(0, 0)), QStringList({"x", "y"}));
}

void NodeTreeModelTest::stateImagesTellTheViews() {
    ResultTreeBuilder tree("Root");
    tree.Root()->GetProfile()->SetCheckState(CHECK_PARTIAL);
    CNodeTreeModel model;
    model.ShowNodes({tree.Root()});
    const QModelIndex root = model.index(0, 0);
    QCOMPARE(root.data(CNodeTreeModel::StateImageRole).toInt(), 2);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.SetStateImage(root, 2);
    QCOMPARE(changed.count(), 0);
    model.SetStateImage(root, 3);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(model.GetStateImage(root), 3);
}

void NodeTreeModelTest::deepChain() {
    ResultTreeBuilder tree("Root");
    CNode* node = tree.Root();
    for (int i = 0; i < 10000; ++i) node = tree.Folder(node, "d");
    CNodeTreeModel model;
    model.ShowNodes({tree.Root()});
    QModelIndex index = model.index(0, 0);
    for (int depth = 0; depth < 10000; ++depth) index = model.index(0, 0, index);
    QCOMPARE(model.NodeOf(index), node);
    QCOMPARE(model.Depth(index), 10000);
    int up = 0;
    for (QModelIndex at = index; at.isValid(); at = at.parent()) ++up;
    QCOMPARE(up, 10001);
}

GUI_TEST_MAIN(NodeTreeModelTest)
#include "nodetreemodel_test.moc"
