// The partition list: its cell texts, check-box clicks that leave the
// selection alone, Reset, the last column's width, the stripes, and the
// rows emptied before the records they point at are freed.
#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "device/database.h"
#include "gui/support/guitest.h"
#include "gui/support/shownpageoverride.h"
#include "tools/fileselectctrl/disklistctrl.h"
#include "tools/fileselectctrl/disklistctrlplus.h"
#include "tools/fileselectctrl/disklistmodel.h"
#include "tools/uiapi/resourceimages.h"
#include "ui/listheader.h"

namespace {

const QColor kWhite(255, 255, 255);
const QColor kGrey(243, 243, 243);
const QColor kSelected(209, 232, 255);
const QColor kUnfocused(206, 206, 206);

CSearchedPartitionInfo Partition(const char* name, int fsType, uint64_t sectors, uint64_t start, uint8_t check = 0) {
    CSearchedPartitionInfo partition;
    partition.SetName(name);
    partition.m_fsType = fsType;
    partition.m_sectorCount = sectors;
    partition.m_clusterBaseSector = start;
    partition.m_checkState = check;
    return partition;
}

// The select-partition page's panel with three rows.
struct Panel {
    Panel() {
        window.resize(830, 300);
        panel = new CDiskListCtrl(&window);
        panel->setGeometry(0, 0, 830, 260);
        other = new QWidget(&window);
        other->setFocusPolicy(Qt::StrongFocus);
        other->setGeometry(0, 270, 10, 10);
        tester = std::make_unique<QAbstractItemModelTester>(List()->GetModel(),
                                                             QAbstractItemModelTester::FailureReportingMode::QtTest);
        panel->Reset();
        List()->SetImageList(CDiskListCtrlPlus::kHeaderBitmap);
        for (CSearchedPartitionInfo& p : rows) List()->AddRow(&p);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    ~Panel() { List()->RemoveAllRows(); }
    [[nodiscard]] CDiskListCtrlPlus* List() const { return panel->GetList(); }
    void Select(int row) {
        List()->selectionModel()->select(List()->GetModel()->index(row, 0),
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    [[nodiscard]] QColor Pixel(const QPoint& at) const { return Grab(List()->viewport()).pixelColor(at); }

    ShownPageOverride page{PAGE_SELECT_PARTITION};
    CSearchedPartitionInfo rows[3] = {Partition("Raw Partition", 8, 1000, 0),
                                      Partition("Partition1", 3, 409600, 2048),
                                      Partition("Partition2", 4, 8000000, 0x100000005ULL)};
    QWidget window;
    CDiskListCtrl* panel;
    QWidget* other;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

}  // namespace

class DiskListCtrlTest : public QObject {
    Q_OBJECT

private slots:
    void cellTexts_data();
    void cellTexts();
    void headerTitles();
    void boxClicksFlipAndKeepTheSelection_data();
    void boxClicksFlipAndKeepTheSelection();
    void doubleClickOnABoxFlipsTwice();
    void clickElsewhereSelects();
    void doubleClickOpensTheSelectedRow();
    void resetEmptiesAndMarksTheNameColumn();
    void lastColumnFillsTheWidth_data();
    void lastColumnFillsTheWidth();
    void emptyListShowsStripes();
    void selectedRowByFocus();
    void rowsGoBeforeTheirRecords();
};

void DiskListCtrlTest::cellTexts_data() {
    QTest::addColumn<int>("fsType");
    QTest::addColumn<quint64>("sectors");
    QTest::addColumn<quint32>("bytesPerSector");
    QTest::addColumn<quint64>("start");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("expected");
    QTest::newRow("name") << 3 << quint64(1) << 512u << quint64(0) << 1 << "Partition1";
    QTest::newRow("image column") << 3 << quint64(1) << 512u << quint64(0) << 0 << "";
    QTest::newRow("FAT32") << 3 << quint64(1) << 512u << quint64(0) << 2 << "FAT32";
    QTest::newRow("NTFS") << 4 << quint64(1) << 512u << quint64(0) << 2 << "NTFS";
    QTest::newRow("raw files") << 8 << quint64(1) << 512u << quint64(0) << 2 << "RAW";
    QTest::newRow("size at 512") << 3 << quint64(4096) << 512u << quint64(0) << 3 << "2.05 MB";
    QTest::newRow("size at 4096") << 3 << quint64(4096) << 4096u << quint64(0) << 3 << "16.38 MB";
    QTest::newRow("start") << 3 << quint64(1) << 512u << quint64(2048) << 4 << "2048";
    QTest::newRow("start past 32 bits") << 3 << quint64(1) << 512u << quint64(0x100000005ULL) << 4 << "5";
    QTest::newRow("start at the 32-bit top") << 3 << quint64(1) << 512u << quint64(0xFFFFFFFFULL) << 4
                                             << "4294967295";
}

void DiskListCtrlTest::cellTexts() {
    QFETCH(int, fsType);
    QFETCH(quint64, sectors);
    QFETCH(quint32, bytesPerSector);
    QFETCH(quint64, start);
    QFETCH(int, column);
    QFETCH(QString, expected);
    CDataBase::GetInstance()->m_bytesPerSector = bytesPerSector;
    const CSearchedPartitionInfo partition = Partition("Partition1", fsType, sectors, start);
    QCOMPARE(QString::fromStdString(CDiskListModel::GetCellText(partition, column)), expected);
    CDataBase::GetInstance()->m_bytesPerSector = 512;
}

void DiskListCtrlTest::headerTitles() {
    CDiskListModel model;
    const QStringList titles{"", "Partiton", "System Type", "Partition Size", "Start LBA"};
    for (int column = 0; column < titles.size(); ++column) {
        QCOMPARE(model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(), titles[column]);
    }
}

void DiskListCtrlTest::boxClicksFlipAndKeepTheSelection_data() {
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::newRow("unchecked") << 0 << 2;
    QTest::newRow("checked") << 2 << 0;
    QTest::newRow("partly checked") << 1 << 2;
}

void DiskListCtrlTest::boxClicksFlipAndKeepTheSelection() {
    QFETCH(int, before);
    QFETCH(int, after);
    Panel panel;
    panel.rows[1].m_checkState = static_cast<uint8_t>(before);
    panel.Select(0);
    QTest::mouseClick(panel.List()->viewport(), Qt::LeftButton, {}, panel.List()->GetRowGlyphs(1).checkBox.center());
    QCOMPARE(int(panel.rows[1].m_checkState), after);
    QCOMPARE(panel.List()->SelectedRow(), 0);
    QCOMPARE(int(panel.rows[0].m_checkState), 0);
}

void DiskListCtrlTest::doubleClickOnABoxFlipsTwice() {
    Panel panel;
    QSignalSpy opens(panel.List(), &CStripedListView::openItem);
    DoubleClick(panel.List()->viewport(), panel.List()->GetRowGlyphs(2).checkBox.center());
    QCOMPARE(int(panel.rows[2].m_checkState), 0);
    QCOMPARE(opens.size(), 0);
    QCOMPARE(panel.List()->SelectedRow(), -1);
}

void DiskListCtrlTest::clickElsewhereSelects() {
    Panel panel;
    QTest::mouseClick(panel.List()->viewport(), Qt::LeftButton, {}, panel.List()->CellRect(2, 2).center());
    QCOMPARE(panel.List()->SelectedRow(), 2);
    QCOMPARE(int(panel.rows[2].m_checkState), 0);
}

void DiskListCtrlTest::doubleClickOpensTheSelectedRow() {
    Panel panel;
    QSignalSpy opens(panel.List(), &CStripedListView::openItem);
    DoubleClick(panel.List()->viewport(), panel.List()->CellRect(1, 1).center());
    QCOMPARE(opens.size(), 1);
}

void DiskListCtrlTest::resetEmptiesAndMarksTheNameColumn() {
    CDiskListCtrl panel;
    QVERIFY(!panel.GetList()->IsSortAscending(0));
    panel.Reset();
    QCOMPARE(panel.GetList()->GetRowCount(), 0);
    QVERIFY(panel.GetList()->IsSortAscending(0));
    QCOMPARE(panel.GetList()->GetArrowColumn(), 0);
    QCOMPARE(panel.GetList()->GetArrowImage(), 1);
    QVERIFY(panel.GetList()->GetHeader()->HasCheckImages());
    CSearchedPartitionInfo partition = Partition("Partition1", 3, 1, 0);
    panel.GetList()->AddRow(&partition);
    QCOMPARE(panel.GetList()->GetRowCount(), 1);
    panel.Reset();
    QCOMPARE(panel.GetList()->GetRowCount(), 0);
    QCOMPARE(panel.GetList()->GetArrowImage(), 2);
}

void DiskListCtrlTest::lastColumnFillsTheWidth_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("last");
    QTest::newRow("wide") << 830 << 330;
    QTest::newRow("exactly the fixed columns") << 500 << 0;
    QTest::newRow("narrower than the fixed columns") << 300 << 0;
}

void DiskListCtrlTest::lastColumnFillsTheWidth() {
    QFETCH(int, width);
    QFETCH(int, last);
    CDiskListCtrl panel;
    panel.resize(width, 200);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QCOMPARE(panel.GetList()->GetHeader()->GetItemWidth(4), last);
    QCOMPARE(panel.GetList()->GetHeader()->GetItemWidth(1), 150);
    QCOMPARE(panel.GetList()->geometry(), panel.rect());
}

void DiskListCtrlTest::emptyListShowsStripes() {
    Panel panel;
    panel.List()->RemoveAllRows();
    for (int stripe = 0; stripe < 6; ++stripe) {
        QCOMPARE_COLOUR(panel.Pixel(QPoint(300, stripe * 20 + 10)), stripe % 2 ? kGrey : kWhite);
    }
}

void DiskListCtrlTest::selectedRowByFocus() {
    Panel panel;
    panel.Select(1);
    const QPoint middle = panel.List()->CellRect(1, 4).center() + QPoint(100, 0);
    panel.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&panel.window));
    panel.other->setFocus();
    QCOMPARE_COLOUR(panel.Pixel(middle), kUnfocused);
    panel.List()->setFocus();
    QCOMPARE_COLOUR(panel.Pixel(middle), kSelected);
    QCOMPARE_COLOUR(panel.Pixel(panel.List()->CellRect(0, 4).center() + QPoint(100, 0)), kWhite);
    QCOMPARE_COLOUR(panel.Pixel(panel.List()->CellRect(2, 4).center() + QPoint(100, 0)), kWhite);
}

// A page empties the rows when the user goes back, then frees the records;
// nothing paints or reads through a freed one.
void DiskListCtrlTest::rowsGoBeforeTheirRecords() {
    ShownPageOverride page(PAGE_SELECT_PARTITION);
    CDiskListCtrl panel;
    panel.resize(830, 200);
    QAbstractItemModelTester tester(panel.GetList()->GetModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    std::vector<CSearchedPartitionInfo*> found;
    for (int i = 0; i < 10; ++i) {
        found.push_back(new CSearchedPartitionInfo(Partition("Partition", 4, 1000, i)));
        panel.GetList()->AddRow(found.back());
    }
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    Grab(&panel);
    panel.GetList()->RemoveAllRows();
    for (CSearchedPartitionInfo* p : found) delete p;
    found.clear();
    Grab(&panel);
    QTest::mouseClick(panel.GetList()->viewport(), Qt::LeftButton, {}, QPoint(8, 10));
    QCOMPARE(panel.GetList()->GetRowCount(), 0);
}

GUI_TEST_MAIN(DiskListCtrlTest)
#include "disklistctrl_test.moc"
