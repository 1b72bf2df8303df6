// The list header: the select-all box's state from the entries and what a
// click on it applies, the sorts a click on a column asks for, the
// dividers of each page, and that only the file-found page acts on clicks.
#include <QStandardItemModel>

#include "device/database.h"
#include "gui/support/fakefilelistpane.h"
#include "gui/support/fakeprofile.h"
#include "gui/support/guitest.h"
#include "gui/support/shownpageoverride.h"
#include "gui/support/uiassertrecorder.h"
#include "tools/fileselectctrl/listlplus.h"
#include "tools/uiapi/resourceimages.h"
#include "ui/listheader.h"

namespace {

constexpr int kCheckBitmap = 142;
const QColor kDivider(222, 222, 222);
const int kFileColumnWidths[] = {40, 180, 100, 50, 140, 120};

// A report view on the file-found page with its pane and a few entries.
struct FileList {
    explicit FileList(std::vector<uint8_t> states = {CHECK_NONE, CHECK_ALL, CHECK_NONE}) {
        window.resize(700, 200);
        list = new CListlPlus(&window);
        list->setGeometry(window.rect());
        for (int i = 0; i < 6; ++i) list->setColumnWidth(i, kFileColumnWidths[i]);
        pane = std::make_unique<FakeFileListPane>(list);
        std::vector<CNode*> nodes;
        for (uint8_t state : states) nodes.push_back(entries.Add(&(new FakeProfile("f.txt"))->Check(state)));
        pane->Fill(nodes);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    [[nodiscard]] CListHeader* Header() const { return list->GetHeader(); }
    // The middle of a header item.
    [[nodiscard]] QPoint Item(int item) const {
        return QPoint(Header()->sectionViewportPosition(item) + Header()->sectionSize(item) / 2, 10);
    }
    void Click(const QPoint& at) { QTest::mouseClick(Header()->viewport(), Qt::LeftButton, {}, at); }

    ShownPageOverride page{PAGE_FILE_FOUND};
    FakeEntries entries;
    QWidget window;
    CListlPlus* list;
    std::unique_ptr<FakeFileListPane> pane;
};

// A point of the box pictures where "some" and "all" differ and neither is
// see-through: it tells the two states apart and a box from no box.
QPoint BoxSample() {
    const QImage strip = CResourceImages::Image(kCheckBitmap);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const QColor some = strip.pixelColor(32 + x, y), all = strip.pixelColor(48 + x, y);
            const QColor none = strip.pixelColor(16 + x, y);
            if (some.alpha() == 255 && all.alpha() == 255 && none.alpha() == 255 && !Near(some, all, 60) &&
                !Near(all, QColor(Qt::white), 60)) {
                return QPoint(x, y);
            }
        }
    }
    return QPoint(-1, -1);
}
QColor BoxPixel(int state) {
    return CResourceImages::Image(kCheckBitmap).pixelColor(16 * (state + 1) + BoxSample().x(), BoxSample().y());
}

}  // namespace

class ListHeaderTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(BoxSample().x() >= 0); }
    void boxStateFromTheEntries_data();
    void boxStateFromTheEntries();
    void boxClickAppliesTheNextState_data();
    void boxClickAppliesTheNextState();
    void columnClicksSort_data();
    void columnClicksSort();
    void otherPagesNeitherTickNorSort_data();
    void otherPagesNeitherTickNorSort();
    void dividersByPage_data();
    void dividersByPage();
    void boxIsDrawnFromItsState();
    void noBoxWhileReturningHome();
    void noBoxWithoutImagesButTheStateIsKept();
    void emptyListDrawsNoBoxButAClickStillApplies();
    void paintsDoNotWalkTheEntries();
    void noPaneIsHarmless();
    void itemWidthOfAMissingItemIsZero();
};

void ListHeaderTest::boxStateFromTheEntries_data() {
    QTest::addColumn<QString>("states");  // n none, p partial, a all, - no record
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("expected");
    QTest::newRow("none") << "nnn" << 2 << 0;
    QTest::newRow("all") << "aa" << 0 << 2;
    QTest::newRow("partial") << "p" << 0 << 1;
    QTest::newRow("all and none") << "an" << 0 << 1;
    QTest::newRow("none and all") << "nna" << 2 << 1;
    QTest::newRow("all and partial") << "ap" << 0 << 1;
    QTest::newRow("entries without records are skipped") << "-a-" << 0 << 2;
    QTest::newRow("no entry with a record keeps it") << "--" << 1 << 1;
    QTest::newRow("no entry at all keeps it") << "" << 2 << 2;
}

void ListHeaderTest::boxStateFromTheEntries() {
    QFETCH(QString, states);
    QFETCH(int, before);
    QFETCH(int, expected);
    FakeEntries entries;
    FakeFileListPane pane;
    for (QChar c : states) {
        if (c == '-') {
            pane.m_items.push_back(entries.Add(nullptr));
        } else {
            const uint8_t state = c == 'a' ? CHECK_ALL : (c == 'p' ? CHECK_PARTIAL : CHECK_NONE);
            pane.m_items.push_back(entries.Add(&(new FakeProfile("x"))->Check(state)));
        }
    }
    QCOMPARE(CListHeader::ComputeCheckState(pane, before), expected);
}

void ListHeaderTest::boxClickAppliesTheNextState_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("applied");
    QTest::newRow("some checked: uncheck all") << 1 << 0;
    QTest::newRow("all checked: uncheck all") << 2 << 0;
    QTest::newRow("none checked: check all") << 0 << 2;
}

void ListHeaderTest::boxClickAppliesTheNextState() {
    QFETCH(int, state);
    QFETCH(int, applied);
    FileList files;
    files.Header()->SetCheckState(state);
    Grab(files.Header());  // the box gets its place when it is painted
    files.Click(QPoint(8, 10));
    QCOMPARE(files.pane->m_checkAllCalls, std::vector<int>{applied});
    QCOMPARE(files.Header()->GetCheckState(), applied);
    QCOMPARE(files.pane->m_folderRefreshes, 1);
}

void ListHeaderTest::columnClicksSort_data() {
    QTest::addColumn<int>("item");
    QTest::addColumn<int>("key");  // -1: no sort
    QTest::newRow("image column") << 0 << -1;
    QTest::newRow("Name") << 1 << 0;
    QTest::newRow("Size") << 2 << 1;
    QTest::newRow("Type") << 3 << 2;
    QTest::newRow("Date Created") << 4 << 3;
    QTest::newRow("Date Modified") << 5 << 4;
}

void ListHeaderTest::columnClicksSort() {
    QFETCH(int, item);
    QFETCH(int, key);
    FileList files;
    files.Click(files.Item(item));
    for (int k = 0; k < kSortKeyCount; ++k) {
        // A sort by a key flips the direction kept for its next sort.
        QCOMPARE(files.list->GetSortDescending(k), k == key ? 1 : 0);
    }
    QVERIFY(files.pane->m_checkAllCalls.empty());
    QCOMPARE(files.pane->m_folderRefreshes, 1);
}

void ListHeaderTest::otherPagesNeitherTickNorSort_data() {
    QTest::addColumn<int>("page");
    QTest::newRow("scan mode") << int(PAGE_SCAN_MODE);
    QTest::newRow("device list") << int(PAGE_DEVICE_LIST);
    QTest::newRow("select partition") << int(PAGE_SELECT_PARTITION);
}

void ListHeaderTest::otherPagesNeitherTickNorSort() {
    QFETCH(int, page);
    FileList files;
    Grab(files.Header());
    files.page.SetPage(static_cast<PageType>(page));
    files.Click(QPoint(8, 10));
    for (int item = 1; item < 6; ++item) files.Click(files.Item(item));
    QVERIFY(files.pane->m_checkAllCalls.empty());
    QCOMPARE(files.pane->m_folderRefreshes, 0);
    for (int k = 0; k < kSortKeyCount; ++k) QCOMPARE(files.list->GetSortDescending(k), 0);
}

void ListHeaderTest::dividersByPage_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("dividers");  // after items 0, 1, 2
    QTest::newRow("scan mode") << int(PAGE_SCAN_MODE) << "---";
    QTest::newRow("device list") << int(PAGE_DEVICE_LIST) << "DD-";
    QTest::newRow("select partition") << int(PAGE_SELECT_PARTITION) << "-DD";
    QTest::newRow("file found") << int(PAGE_FILE_FOUND) << "-DD";
}

void ListHeaderTest::dividersByPage() {
    QFETCH(int, page);
    QFETCH(QString, dividers);
    ShownPageOverride shown(static_cast<PageType>(page));
    QStandardItemModel columns(0, 3);
    CListHeader header;
    header.setModel(&columns);
    for (int i = 0; i < 3; ++i) header.resizeSection(i, 100);
    header.resize(400, 30);
    const QImage image = Grab(&header);
    for (int item = 0; item < 3; ++item) {
        // The divider falls on the first column past the item.
        const QColor seen = image.pixelColor(100 * (item + 1), 15);
        if (dividers[item] == 'D') {
            QCOMPARE_COLOUR(seen, kDivider);
        } else {
            QVERIFY2(!Near(seen, kDivider, 3), Describe(seen).constData());
        }
    }
}

void ListHeaderTest::boxIsDrawnFromItsState() {
    FileList files;  // none, all, none: some checked
    files.Header()->OnCheckStateChanged();
    QCOMPARE(files.Header()->GetCheckState(), 1);
    QCOMPARE_COLOUR(Grab(files.Header()).pixelColor(BoxSample() + QPoint(0, 2)), BoxPixel(1));
    QCOMPARE(files.Header()->GetCheckBoxRect().topLeft(), QPoint(0, 2));
    files.Header()->SetCheckState(2);
    QCOMPARE_COLOUR(Grab(files.Header()).pixelColor(BoxSample() + QPoint(0, 2)), BoxPixel(2));
}

void ListHeaderTest::noBoxWhileReturningHome() {
    FileList files({CHECK_ALL});
    CDataBase::GetInstance()->m_returningHome = 1;
    const QColor seen = Grab(files.Header()).pixelColor(BoxSample() + QPoint(0, 2));
    CDataBase::GetInstance()->m_returningHome = 0;
    QVERIFY2(!Near(seen, BoxPixel(2), 20), Describe(seen).constData());
    QCOMPARE_COLOUR(Grab(files.Header()).pixelColor(BoxSample() + QPoint(0, 2)), BoxPixel(2));
}

void ListHeaderTest::noBoxWithoutImagesButTheStateIsKept() {
    ShownPageOverride page(PAGE_FILE_FOUND);
    FakeEntries entries;
    FakeFileListPane pane;
    pane.m_items = {entries.Add(&(new FakeProfile("a"))->Check(CHECK_ALL))};
    QStandardItemModel columns(0, 2);
    CListHeader header;
    header.setModel(&columns);
    header.resize(300, 24);
    QVERIFY(!header.HasCheckImages());
    const QColor seen = Grab(&header).pixelColor(BoxSample() + QPoint(0, 2));
    QVERIFY(!Near(seen, BoxPixel(2), 20));
    QCOMPARE(header.GetCheckState(), 2);
}

void ListHeaderTest::emptyListDrawsNoBoxButAClickStillApplies() {
    FileList files({CHECK_ALL});
    Grab(files.Header());
    files.pane->Fill({});
    QCOMPARE(files.Header()->GetCheckState(), 2);
    const QColor seen = Grab(files.Header()).pixelColor(BoxSample() + QPoint(0, 2));
    QVERIFY(!Near(seen, BoxPixel(2), 20));
    files.Click(QPoint(8, 10));
    QCOMPARE(files.pane->m_checkAllCalls, std::vector<int>{0});
    QCOMPARE(files.pane->m_folderRefreshes, 1);
}

void ListHeaderTest::paintsDoNotWalkTheEntries() {
    FileList files(std::vector<uint8_t>(1000, CHECK_NONE));
    Grab(files.Header());
    files.pane->m_nodeReads = 0;
    for (int i = 0; i < 5; ++i) Grab(files.Header());
    QCOMPARE(files.pane->m_nodeReads, 0);
    // A change of check states is what makes it look again.
    files.pane->m_items[500]->GetProfile()->SetCheckState(CHECK_ALL);
    files.Header()->OnCheckStateChanged();
    QVERIFY(files.pane->m_nodeReads > 0);
    QCOMPARE(files.Header()->GetCheckState(), 1);
}

void ListHeaderTest::noPaneIsHarmless() {
    ShownPageOverride page(PAGE_FILE_FOUND);
    QVERIFY(GetFileListPane() == nullptr);
    CListlPlus list;
    list.resize(500, 100);
    list.GetHeader()->SetImageListFromBitmap(kCheckBitmap);
    Grab(&list);
    list.GetHeader()->OnCheckStateChanged();
    QTest::mouseClick(list.GetHeader()->viewport(), Qt::LeftButton, {}, QPoint(8, 10));
    QTest::mouseClick(list.GetHeader()->viewport(), Qt::LeftButton, {}, QPoint(100, 10));
    QCOMPARE(list.GetSortDescending(0), 0);
}

void ListHeaderTest::itemWidthOfAMissingItemIsZero() {
    UiAssertRecorder checks;
    QStandardItemModel columns(0, 2);
    CListHeader header;
    header.setModel(&columns);
    header.resizeSection(1, 77);
    QCOMPARE(header.GetItemWidth(1), 77);
    QCOMPARE(header.GetItemWidth(2), 0);
    QCOMPARE(header.GetItemWidth(-1), 0);
    QCOMPARE(checks.Count(), 2);
}

GUI_TEST_MAIN(ListHeaderTest)
#include "listheader_test.moc"
