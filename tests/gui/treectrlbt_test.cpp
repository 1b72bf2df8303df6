// The owner-drawn tree: where an item's parts sit, which item gets the
// highlight band, the Type view's count texts, the band, hover, check and
// button pictures by pixel, and that nothing is painted off the file-found
// page.
#include <QAbstractItemModelTester>

#include "device/database.h"
#include "filesystem/profile.h"
#include "gui/support/guitest.h"
#include "gui/support/resulttreebuilder.h"
#include "gui/support/shownpageoverride.h"
#include "tools/fileselectctrl/nodetreemodel.h"
#include "tools/fileselectctrl/resultviewhandles.h"
#include "tools/uiapi/resourceimages.h"
#include "ui/treectrlbt.h"

namespace {

const QColor kWhite(255, 255, 255);
const QColor kHighlight(196, 213, 255);
const QColor kHover(230, 231, 239);
const QColor kMagenta(255, 0, 255);

// Puts the state store's selection fields back as a test found them.
struct SelectionState {
    SelectionState() {
        CDataBase* db = CDataBase::GetInstance();
        saved = {db->m_keyboardSelect, db->m_mouseSelect};
        items = {db->m_clickedTreeItem, db->m_pathSelectedItem, db->m_typeSelectedItem};
        view = db->m_resultView;
    }
    ~SelectionState() {
        CDataBase* db = CDataBase::GetInstance();
        db->m_keyboardSelect = saved.first;
        db->m_mouseSelect = saved.second;
        db->m_clickedTreeItem = items[0];
        db->m_pathSelectedItem = items[1];
        db->m_typeSelectedItem = items[2];
        db->m_resultView = view;
    }
    std::pair<int, int> saved;
    std::array<TreeItemHandle, 3> items;
    ResultView view;
};

// A tree over a small result: root, then A (with a folder inside), B and C
// (the rows read C, B, A: the reverse of the chain).
struct Tree {
    Tree() {
        a = tree.Folder(tree.Root(), "A");
        a1 = tree.Folder(a, "A1");
        tree.File(a1, "x.txt", 10);
        b = tree.Folder(tree.Root(), "B", PROFILE_STATUS_DELETED);
        c = tree.Folder(tree.Root(), "C");
        tree.File(c, "c.txt", 10);
        window.resize(320, 200);
        ctrl = new CTreeCtrlBT(&window);
        ctrl->setGeometry(window.rect());
        other = new QWidget(&window);
        other->setFocusPolicy(Qt::StrongFocus);
        other->setGeometry(0, 190, 5, 5);
        tester = std::make_unique<QAbstractItemModelTester>(ctrl->GetNodeModel(),
                                                             QAbstractItemModelTester::FailureReportingMode::QtTest);
        ctrl->GetNodeModel()->ShowNodes({tree.Root()});
        ctrl->SetCheckImages(315, 316, 317);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ctrl->expand(Item(tree.Root()));
    }
    [[nodiscard]] QModelIndex Item(CNode* node) const { return ctrl->GetNodeModel()->IndexOf(node); }
    [[nodiscard]] QColor Pixel(const QPoint& at) const { return Grab(ctrl->viewport()).pixelColor(at); }
    // A point of the band no picture or text covers: the far right.
    [[nodiscard]] QColor BandPixel(CNode* node) const {
        return Pixel(QPoint(ctrl->viewport()->width() - 3, ctrl->GetLabelRect(Item(node)).top() + 3));
    }

    SelectionState selection;
    ShownPageOverride page{PAGE_FILE_FOUND};
    ResultTreeBuilder tree;
    CNode* a;
    CNode* a1;
    CNode* b;
    CNode* c;
    QWidget window;
    CTreeCtrlBT* ctrl;
    QWidget* other;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

// A point of an image of the given size where the picture is opaque and
// not white.
QPoint InkOf(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            if (colour.alpha() == 255 && !Near(colour, kWhite, 40) && !Near(colour, kMagenta, 0)) return QPoint(x, y);
        }
    }
    return QPoint(-1, -1);
}

}  // namespace

class TreeCtrlBTTest : public QObject {
    Q_OBJECT

private slots:
    void geometry_data();
    void geometry();
    void geometryOfRowsFollowsDepth();
    void buttonImagesOnlyInMatchingPairs();
    void highlightRule_data();
    void highlightRule();
    void countTexts_data();
    void countTexts();
    void bandAndHoverByPixel();
    void hoverStaysOverEmptySpace();
    void checkAndButtonPictures();
    void deletedMarkOverTheIcon();
    void nothingPaintedOffTheFileFoundPage();
};

void TreeCtrlBTTest::geometry_data() {
    QTest::addColumn<int>("buttonSize");
    QTest::addColumn<QRect>("check");
    QTest::addColumn<QRect>("button");
    // Label rectangle (51, 0, 100, 25) at depth 0: x 51 is our own choice,
    // the least that keeps an 11-pixel button at x >= 0.
    QTest::newRow("with 11-pixel buttons") << 11 << QRect(15, 5, 14, 14) << QRect(0, 7, 11, 11);
    QTest::newRow("without button images") << 0 << QRect(15, 10, 14, 14) << QRect(11, 12, 0, 0);
}

void TreeCtrlBTTest::geometry() {
    QFETCH(int, buttonSize);
    QFETCH(QRect, check);
    QFETCH(QRect, button);
    const QRect label(51, 0, 100, 25);
    const TreeItemGeometry g = ItemGeometry(label, buttonSize, buttonSize, 17);
    QCOMPARE(g.checkBox, check);
    QCOMPARE(g.button.topLeft(), button.topLeft());
    QCOMPARE(g.button.size(), button.size());
    QCOMPARE(g.icon, QRect(33, 0, 16, 16));
    QCOMPARE(g.deletedMark, QPoint(43, 5));
    // Text 6 right of the label, centred on a 17-pixel line: (25 - 17 - 2) / 2 + 1.
    QCOMPARE(g.text.topLeft(), QPoint(57, 4));
    QCOMPARE(g.text.bottom(), 23);
}

void TreeCtrlBTTest::geometryOfRowsFollowsDepth() {
    Tree t;
    t.ctrl->SetButtonImages(313, 314, kMagenta);
    const QRect root = t.ctrl->GetLabelRect(t.Item(t.tree.Root()));
    const QRect c = t.ctrl->GetLabelRect(t.Item(t.c));
    QCOMPARE(root.left(), CTreeCtrlBT::kLabelOffset);
    QCOMPARE(c.left(), CTreeCtrlBT::kLabelOffset + CTreeCtrlBT::kIndent);
    QCOMPARE(root.height(), 25);
    QCOMPARE(c.top(), 25);
    QCOMPARE(t.ctrl->GetItemGeometry(t.Item(t.tree.Root())).button.left(), 0);
}

void TreeCtrlBTTest::buttonImagesOnlyInMatchingPairs() {
    Tree t;
    t.ctrl->SetButtonImages(313, 142, kMagenta);  // 11 x 11 and 64 x 16
    QCOMPARE(t.ctrl->GetButtonWidth(), 0);
    t.ctrl->SetButtonImages(313, 999999, kMagenta);  // no such bitmap
    QCOMPARE(t.ctrl->GetButtonWidth(), 0);
    t.ctrl->SetButtonImages(313, 314, kMagenta);
    QCOMPARE(t.ctrl->GetButtonWidth(), 11);
    QCOMPARE(t.ctrl->GetButtonHeight(), 11);
}

void TreeCtrlBTTest::highlightRule_data() {
    QTest::addColumn<int>("keyboard");
    QTest::addColumn<int>("mouse");
    QTest::addColumn<bool>("clicked");
    QTest::addColumn<int>("view");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<QString>("expected");
    // The selection is C; the Path view recorded B, the Type view A, the
    // last click (the Search view's record) B.
    QTest::newRow("keyboard, focused: the selection") << 1 << 0 << true << int(RESULT_VIEW_PATH) << true << "C";
    QTest::newRow("keyboard, not focused: none") << 1 << 0 << true << int(RESULT_VIEW_PATH) << false << "";
    QTest::newRow("mouse, Path view: its record") << 0 << 1 << true << int(RESULT_VIEW_PATH) << true << "B";
    QTest::newRow("mouse, Type view: its record") << 0 << 1 << true << int(RESULT_VIEW_TYPE) << true << "A";
    QTest::newRow("mouse, Search view: the last click") << 0 << 1 << true << int(RESULT_VIEW_SEARCH) << true << "B";
    QTest::newRow("mouse without a click: none") << 0 << 1 << false << int(RESULT_VIEW_PATH) << true << "";
    QTest::newRow("neither: none") << 0 << 0 << true << int(RESULT_VIEW_PATH) << true << "";
}

void TreeCtrlBTTest::highlightRule() {
    QFETCH(int, keyboard);
    QFETCH(int, mouse);
    QFETCH(bool, clicked);
    QFETCH(int, view);
    QFETCH(bool, focused);
    QFETCH(QString, expected);
    Tree t;
    t.ctrl->selectionModel()->setCurrentIndex(t.Item(t.c), QItemSelectionModel::ClearAndSelect);
    t.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&t.window));
    (focused ? static_cast<QWidget*>(t.ctrl) : t.other)->setFocus();
    CDataBase* db = CDataBase::GetInstance();
    db->m_keyboardSelect = keyboard;
    db->m_mouseSelect = mouse;
    db->m_resultView = static_cast<ResultView>(view);
    db->m_pathSelectedItem = ToTreeItemHandle(t.b);
    db->m_typeSelectedItem = ToTreeItemHandle(t.a);
    db->m_clickedTreeItem = clicked ? ToTreeItemHandle(t.b) : nullptr;

    const std::pair<const char*, CNode*> rows[] = {{"A", t.a}, {"B", t.b}, {"C", t.c}};
    for (const auto& [name, node] : rows) {
        const bool lit = expected == QLatin1String(name);
        QCOMPARE(t.ctrl->IsItemHighlighted(t.Item(node)), lit);
        if (lit) {
            QCOMPARE_COLOUR(t.BandPixel(node), kHighlight);
        } else {
            QCOMPARE_COLOUR(t.BandPixel(node), kWhite);
        }
    }
}

void TreeCtrlBTTest::countTexts_data() {
    QTest::addColumn<int>("view");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Type view: an extension group") << int(RESULT_VIEW_TYPE) << "jpg" << "JPG (7)";
    QTest::newRow("Path view: the dot and no count") << int(RESULT_VIEW_PATH) << "jpg" << ".JPG";
    QTest::newRow("Type view: a category sums its groups") << int(RESULT_VIEW_TYPE) << "picture" << "Picture (12)";
    QTest::newRow("Type view: All files, categories and groups")
        << int(RESULT_VIEW_TYPE) << "all" << "All files (13)";
    QTest::newRow("Type view: a folder without children") << int(RESULT_VIEW_TYPE) << "empty" << "Empty (0)";
    QTest::newRow("Type view: a page keeps its own count") << int(RESULT_VIEW_TYPE) << "page" << "1 (1 - 400) (400 ) (400)";
}

void TreeCtrlBTTest::countTexts() {
    QFETCH(int, view);
    QFETCH(QString, item);
    QFETCH(QString, expected);
    SelectionState restore;
    ResultTreeBuilder tree("Types");
    CNode* all = tree.GroupFolder(tree.Root(), "All files", GROUP_FOLDER_ALL);
    all->GetProfile()->SetChildCount(1);  // the category's own count, added to its groups'
    CNode* picture = tree.GroupFolder(all, "Picture", GROUP_FOLDER_PICTURE);
    CNode* jpg = tree.GroupFolder(picture, ".JPG", 0);
    jpg->GetProfile()->SetChildCount(7);
    CNode* png = tree.GroupFolder(picture, ".PNG", 0);
    png->GetProfile()->SetChildCount(5);
    picture->GetProfile()->SetChildCount(1);
    CNode* page = tree.GroupFolder(jpg, "1 (1 - 400) (400 )", 1);
    page->GetProfile()->SetChildCount(400);
    CNode* empty = tree.GroupFolder(tree.Root(), "Empty", 0);
    const std::map<QString, CNode*> nodes = {{"jpg", jpg}, {"picture", picture}, {"all", all}, {"empty", empty},
                                             {"page", page}};
    CTreeCtrlBT ctrl;
    ctrl.GetNodeModel()->ShowNodes({nodes.at(item)});
    CDataBase::GetInstance()->m_resultView = static_cast<ResultView>(view);
    QCOMPARE(ctrl.GetItemDisplayText(ctrl.GetNodeModel()->index(0, 0)), expected);
}

void TreeCtrlBTTest::bandAndHoverByPixel() {
    Tree t;
    CDataBase* db = CDataBase::GetInstance();
    db->m_keyboardSelect = 0;
    db->m_mouseSelect = 1;
    db->m_resultView = RESULT_VIEW_PATH;
    db->m_clickedTreeItem = ToTreeItemHandle(t.c);
    db->m_pathSelectedItem = ToTreeItemHandle(t.c);
    QTest::mouseMove(t.ctrl->viewport(), t.ctrl->GetLabelRect(t.Item(t.b)).center());
    QCOMPARE(t.ctrl->GetHoverItem(), t.Item(t.b));
    QCOMPARE_COLOUR(t.BandPixel(t.c), kHighlight);
    QCOMPARE_COLOUR(t.BandPixel(t.b), kHover);
    QCOMPARE_COLOUR(t.BandPixel(t.a), kWhite);
    // The band spans the row from the left edge, less its last line.
    const QRect label = t.ctrl->GetLabelRect(t.Item(t.b));
    QCOMPARE_COLOUR(t.Pixel(QPoint(1, label.top() + 3)), kHover);
    QCOMPARE_COLOUR(t.Pixel(QPoint(t.ctrl->viewport()->width() - 3, label.bottom())), kWhite);
    // Hovering the highlighted row keeps the highlight.
    QTest::mouseMove(t.ctrl->viewport(), t.ctrl->GetLabelRect(t.Item(t.c)).center());
    QCOMPARE_COLOUR(t.BandPixel(t.c), kHighlight);
    QCOMPARE_COLOUR(t.BandPixel(t.b), kWhite);
}

void TreeCtrlBTTest::hoverStaysOverEmptySpace() {
    Tree t;
    QTest::mouseMove(t.ctrl->viewport(), t.ctrl->GetLabelRect(t.Item(t.a)).center());
    QTest::mouseMove(t.ctrl->viewport(), QPoint(10, t.ctrl->viewport()->height() - 5));
    QCOMPARE(t.ctrl->GetHoverItem(), t.Item(t.a));
    QCOMPARE_COLOUR(t.BandPixel(t.a), kHover);
}

void TreeCtrlBTTest::checkAndButtonPictures() {
    Tree t;
    t.ctrl->SetButtonImages(313, 314, kMagenta);
    t.c->GetProfile()->SetCheckState(CHECK_PARTIAL);
    t.b->GetProfile()->SetCheckState(CHECK_ALL);
    const std::pair<CNode*, int> boxes[] = {{t.a, 315}, {t.c, 316}, {t.b, 317}};
    for (const auto& [node, bitmap] : boxes) {
        const QImage picture = CResourceImages::Image(bitmap);
        const QPoint ink = InkOf(picture);
        QVERIFY(ink.x() >= 0);
        const QPoint at = t.ctrl->GetItemGeometry(t.Item(node)).checkBox.topLeft() + ink;
        QCOMPARE_COLOUR(t.Pixel(at), picture.pixelColor(ink));
    }
    // The root is expanded, A (with a folder inside) collapsed; C has files
    // only, so no button.
    const QImage expanded = CResourceImages::Image(314), collapsed = CResourceImages::Image(313);
    QPoint ink(-1, -1);
    for (int y = 0; y < expanded.height() && ink.x() < 0; ++y) {
        for (int x = 0; x < expanded.width() && ink.x() < 0; ++x) {
            const QColor e = expanded.pixelColor(x, y), c = collapsed.pixelColor(x, y);
            if (e.alpha() == 255 && c.alpha() == 255 && !Near(e, c, 60)) ink = QPoint(x, y);
        }
    }
    QVERIFY(ink.x() >= 0);
    const QPoint rootButton = t.ctrl->GetItemGeometry(t.Item(t.tree.Root())).button.topLeft();
    QCOMPARE_COLOUR(t.Pixel(rootButton + ink), expanded.pixelColor(ink));
    const QPoint aButton = t.ctrl->GetItemGeometry(t.Item(t.a)).button.topLeft();
    QCOMPARE_COLOUR(t.Pixel(aButton + ink), collapsed.pixelColor(ink));
    const QPoint cButton = t.ctrl->GetItemGeometry(t.Item(t.c)).button.topLeft();
    QCOMPARE_COLOUR(t.Pixel(cButton + ink), kWhite);
    QCOMPARE_COLOUR(t.Pixel(cButton + QPoint(5, 5)), kWhite);
}

void TreeCtrlBTTest::deletedMarkOverTheIcon() {
    Tree t;
    const QImage mark = CResourceImages::Image(CTreeCtrlBT::kDeletedMarkBitmap);
    const QPoint ink = InkOf(mark);
    QVERIFY(ink.x() >= 0);
    const QPoint onB = t.ctrl->GetItemGeometry(t.Item(t.b)).deletedMark + ink;
    const QPoint onC = t.ctrl->GetItemGeometry(t.Item(t.c)).deletedMark + ink;
    QCOMPARE_COLOUR(t.Pixel(onB), mark.pixelColor(ink));
    QVERIFY(!Near(t.Pixel(onC), mark.pixelColor(ink), 30));
}

void TreeCtrlBTTest::nothingPaintedOffTheFileFoundPage() {
    Tree t;
    CDataBase* db = CDataBase::GetInstance();
    db->m_keyboardSelect = 0;
    db->m_mouseSelect = 1;
    db->m_resultView = RESULT_VIEW_PATH;
    db->m_clickedTreeItem = ToTreeItemHandle(t.c);
    db->m_pathSelectedItem = ToTreeItemHandle(t.c);
    QTest::mouseMove(t.ctrl->viewport(), t.ctrl->GetLabelRect(t.Item(t.b)).center());
    for (PageType page : {PAGE_SCAN_MODE, PAGE_DEVICE_LIST, PAGE_SELECT_PARTITION}) {
        t.page.SetPage(page);
        const QImage image = Grab(t.ctrl->viewport());
        for (int y = 0; y < image.height(); y += 3) {
            for (int x = 0; x < image.width(); x += 3) QCOMPARE_COLOUR(image.pixelColor(x, y), kWhite);
        }
    }
    t.page.SetPage(PAGE_FILE_FOUND);
    QCOMPARE_COLOUR(t.BandPixel(t.c), kHighlight);
}

GUI_TEST_MAIN(TreeCtrlBTTest)
#include "treectrlbt_test.moc"
