// The device display: rows in the three column modes, selection by mouse
// and keyboard with the signals the pages hear, the header following a
// divider drag and a sideways scroll, the picture of each device kind, the
// neutral answers for a bad index, and rows that go before their records.
#include <QScrollBar>
#include <QSignalSpy>

#include "device/database.h"
#include "device/deviceenumerator.h"
#include "device/devicestruct.h"
#include "device/partitionstruct.h"
#include "gui/support/guitest.h"
#include "gui/support/shownpageoverride.h"
#include "gui/support/uiassertrecorder.h"
#include "tools/uiapi/resourceimages.h"
#include "ui/devicedisplayctrl.h"
#include "ui/devicelistctrl.h"
#include "ui/listheader.h"

namespace {

const QColor kSelectedFill(204, 232, 255);
const QColor kSelectedFrame(153, 209, 255);
const QColor kWhite(255, 255, 255);

// Counts the paints a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++m_paints;
        return false;
    }
    int m_paints = 0;
};

CDeviceRowInfo Info(int kind, const char* name) {
    CDeviceRowInfo info;
    info.m_kind = kind;
    info.m_name = name;
    info.m_sizeText = "465.76 GB";
    info.m_fileSystem = "2024-5-21 10:3:4";
    info.m_details = "ATA  Samsung SSD  SATA";
    info.m_path = "/data/ts3.rs";
    info.m_resultKind = 1;
    info.m_fileSystemCode = 4;
    return info;
}

// A display on the device-list page in a scan mode, with n rows.
struct ShownDevices {
    explicit ShownDevices(int mode, int rows = 3) {
        CDataBase::GetInstance()->m_scanMode = static_cast<ScanMode>(mode);
        display.resize(830, 360);
        if (mode >= 0 && mode <= 2) display.SetColumnMode(mode);
        static const char* const kNames[] = {"Disk A", "Disk B", "Disk C", "Disk D", "Disk E", "Disk F", "Disk G"};
        for (int i = 0; i < rows; ++i) display.AddDevice(Info(i % 2 ? DEVICE_ROW_USB : DEVICE_ROW_DISK, kNames[i % 7]));
        display.show();
        QVERIFY(QTest::qWaitForWindowExposed(&display));
    }
    ~ShownDevices() { CDataBase::GetInstance()->m_scanMode = SCAN_MODE_LOST_FILE; }
    [[nodiscard]] CDeviceListCtrl* List() const { return display.GetList(); }
    [[nodiscard]] const CRow& Row(int i) const { return *List()->GetRow(i); }
    // A point in a row, in the list's viewport.
    [[nodiscard]] QPoint In(int row, int x = 200) const {
        return QPoint(x, Row(row).m_top + Row(row).m_height / 2) - List()->GetScrollPosition();
    }
    void Click(const QPoint& at) { QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, at); }
    void Key(Qt::Key key) { QTest::keyClick(List(), key); }

    ShownPageOverride page{PAGE_DEVICE_LIST};
    CDeviceDisplayCtrl display;
};

}  // namespace

class DeviceDisplayCtrlTest : public QObject {
    Q_OBJECT

private slots:
    void rowsInEachMode_data();
    void rowsInEachMode();
    void columnTitlesByMode();
    void rowsAreAtLeast60High();
    void multiLineTextIsMeasuredInItsDrawingFont();
    void clickSelectsAndTellsOnce();
    void clickOnTheSelectedRowDoesNothing();
    void clickBelowTheRowsKeepsTheSelection();
    void arrowKeys();
    void doubleClick();
    void selectedRowIsFramed();
    void dividerDragMovesEveryRowAndTheHeader();
    void pictureByKind_data();
    void pictureByKind();
    void pictureIsDrawnBesideTheText();
    void deleteItemStacksTheRestAgain();
    void badIndexGivesNeutralValues();
    void rowsGoBeforeTheirRecords();
};

void DeviceDisplayCtrlTest::rowsInEachMode_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("disk");  // cells of a disk row
    QTest::addColumn<QStringList>("usb");   // cells of a USB row
    QTest::addColumn<int>("resultKind");
    QTest::newRow("lost file") << 0 << QStringList{"Disk A", "465.76 GB", "ATA  Samsung SSD  SATA"}
                               << QStringList{"Disk B", "465.76 GB", "ATA  Samsung SSD  SATA"} << 2;
    QTest::newRow("lost partition") << 1 << QStringList{"Disk A", "465.76 GB", "HARD DISK"}
                                    << QStringList{"Disk B", "465.76 GB", "USB DEVICE"} << 2;
    QTest::newRow("saved scans") << 2 << QStringList{"Disk A", "465.76 GB", "2024-5-21 10:3:4"}
                                 << QStringList{"Disk B", "465.76 GB", "2024-5-21 10:3:4"} << 1;
    QTest::newRow("no mode") << 7 << QStringList{"Disk A", "465.76 GB"} << QStringList{"Disk B", "465.76 GB"} << 2;
}

void DeviceDisplayCtrlTest::rowsInEachMode() {
    QFETCH(int, mode);
    QFETCH(QStringList, disk);
    QFETCH(QStringList, usb);
    QFETCH(int, resultKind);
    ShownDevices d(mode);
    QCOMPARE(d.List()->GetRowCount(), 3);
    const int widths[] = {300, 150, 376};
    for (int row = 0; row < 2; ++row) {
        const QStringList& cells = row == 0 ? disk : usb;
        QCOMPARE(int(d.Row(row).m_items.size()), cells.size());
        for (int c = 0; c < cells.size(); ++c) {
            QCOMPARE(QString::fromStdString(d.Row(row).m_items[c].m_text), cells[c]);
            QCOMPARE(d.Row(row).m_items[c].m_width, widths[c]);
            QCOMPARE(d.Row(row).m_items[c].m_showPicture, c == 0 ? 1 : 0);
        }
        QCOMPARE(d.display.GetItemType(row), resultKind);
        QCOMPARE(QString(d.display.GetItemText(row)), cells[0]);
        QCOMPARE(QString(d.display.GetItemPath(row)), QString("/data/ts3.rs"));
        QCOMPARE(d.display.GetItemFileSystem(row), 4);
    }
    // Stacked: each row starts where the one before it ends.
    int top = 0;
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(d.Row(row).m_top, top);
        top += d.Row(row).m_height;
    }
    QCOMPARE(d.List()->GetContentHeight(), top);
    QCOMPARE(d.List()->GetScrollSize(), QSize(d.Row(0).GetWidth(), top));
}

void DeviceDisplayCtrlTest::columnTitlesByMode() {
    UiAssertRecorder checks;
    CDeviceDisplayCtrl display;
    const auto titles = [&] {
        QStringList t;
        for (int c = 0; c < 3; ++c) t << display.GetHeader()->model()->headerData(c, Qt::Horizontal).toString();
        return t;
    };
    QCOMPARE(titles(), (QStringList{" Device", " Size", " Information"}));
    display.SetColumnMode(0);
    QCOMPARE(titles(), (QStringList{" Name", " Size", "Details"}));
    display.SetColumnMode(1);
    QCOMPARE(titles(), (QStringList{" Name", " Size", " Type"}));
    display.SetColumnMode(2);
    QCOMPARE(titles(), (QStringList{" Name", " Recovery Mode", " Resume Time"}));
    display.SetColumnMode(3);
    QCOMPARE(checks.Count(), 1);
    QCOMPARE(titles(), (QStringList{" Name", " Recovery Mode", " Resume Time"}));
    QCOMPARE(display.GetHeader()->GetItemWidth(0), 300);
    QCOMPARE(display.GetHeader()->GetItemWidth(2), 376);
}

void DeviceDisplayCtrlTest::rowsAreAtLeast60High() {
    ShownDevices d(0);
    for (int row = 0; row < 3; ++row) QVERIFY(d.Row(row).m_height >= CRow::kMinHeight);
    CDeviceRowInfo empty;
    d.display.AddDevice(empty);
    QCOMPARE(d.Row(3).m_height, CRow::kMinHeight);
}

void DeviceDisplayCtrlTest::multiLineTextIsMeasuredInItsDrawingFont() {
    ShownDevices d(0, 0);
    CDeviceRowInfo info = Info(DEVICE_ROW_PARTITION, "Data");
    info.m_details = "one\ntwo\nthree\nfour\nfive";
    d.display.AddDevice(info);
    const QFontMetrics drawn(CRow::TextFont());
    const int textHeight = drawn.boundingRect(QRect(0, 0, 1000, 0), Qt::AlignLeft, QString(info.m_details)).height();
    QVERIFY(textHeight > CRow::kMinHeight);
    QCOMPARE(d.Row(0).m_height, textHeight);
}

void DeviceDisplayCtrlTest::clickSelectsAndTellsOnce() {
    ShownDevices d(1);
    QSignalSpy changes(&d.display, &CDeviceDisplayCtrl::selChanged);
    QCOMPARE(d.display.GetSelectedIndex(), -1);
    d.Click(d.In(1));
    QCOMPARE(d.display.GetSelectedIndex(), 1);
    QCOMPARE(changes.size(), 1);
    d.Click(d.In(2));
    QCOMPARE(d.display.GetSelectedIndex(), 2);
    QCOMPARE(d.Row(1).m_selected, 0);
    QCOMPARE(changes.size(), 2);
}

void DeviceDisplayCtrlTest::clickOnTheSelectedRowDoesNothing() {
    ShownDevices d(1);
    d.Click(d.In(1));
    QCoreApplication::processEvents();
    QSignalSpy changes(&d.display, &CDeviceDisplayCtrl::selChanged);
    PaintCounter paints(d.List()->viewport());
    d.Click(d.In(1));
    QCoreApplication::processEvents();
    QTest::qWait(20);
    QCOMPARE(changes.size(), 0);
    QCOMPARE(paints.m_paints, 0);
    QCOMPARE(d.display.GetSelectedIndex(), 1);
}

void DeviceDisplayCtrlTest::clickBelowTheRowsKeepsTheSelection() {
    ShownDevices d(1);
    d.Click(d.In(0));
    QSignalSpy changes(&d.display, &CDeviceDisplayCtrl::selChanged);
    d.Click(QPoint(200, d.List()->GetContentHeight() + 20));
    QCOMPARE(d.display.GetSelectedIndex(), 0);
    QCOMPARE(changes.size(), 0);
    // Right of the cells is empty space too.
    d.Click(QPoint(828, d.In(2).y()));
    QCOMPARE(d.display.GetSelectedIndex(), 0);
    QCOMPARE(changes.size(), 0);
}

void DeviceDisplayCtrlTest::arrowKeys() {
    ShownDevices d(0, 7);  // taller than the list: moving down must scroll
    QSignalSpy changes(&d.display, &CDeviceDisplayCtrl::selChanged);
    d.Key(Qt::Key_Down);  // no selection: nothing
    QCOMPARE(d.display.GetSelectedIndex(), -1);
    d.Click(d.In(0));
    changes.clear();
    d.Key(Qt::Key_Up);
    QCOMPARE(d.display.GetSelectedIndex(), 0);
    for (int row = 1; row < 7; ++row) {
        d.Key(Qt::Key_Down);
        QCOMPARE(d.display.GetSelectedIndex(), row);
    }
    const QPoint scrolled = d.List()->GetScrollPosition();
    QVERIFY(scrolled.y() > 0);
    // The selected row is in sight: its bottom is the view's bottom.
    QCOMPARE(d.Row(6).m_top + d.Row(6).m_height - scrolled.y(), d.List()->viewport()->height());
    d.Key(Qt::Key_Down);
    QCOMPARE(d.display.GetSelectedIndex(), 6);
    QCOMPARE(d.List()->GetScrollPosition(), scrolled);
    d.Key(Qt::Key_Up);
    QCOMPARE(d.display.GetSelectedIndex(), 5);
    QCOMPARE(changes.size(), 0);
    int selected = 0;
    for (int row = 0; row < 7; ++row) selected += d.Row(row).m_selected;
    QCOMPARE(selected, 1);
}

void DeviceDisplayCtrlTest::doubleClick() {
    ShownDevices d(0);
    QSignalSpy opens(&d.display, &CDeviceDisplayCtrl::dblClick);
    DoubleClick(d.List()->viewport(), QPoint(200, d.List()->GetContentHeight() + 20));
    QCOMPARE(opens.size(), 0);
    DoubleClick(d.List()->viewport(), d.In(1));
    QCOMPARE(opens.size(), 1);
    // On empty space while a row is selected it still counts.
    DoubleClick(d.List()->viewport(), QPoint(200, d.List()->GetContentHeight() + 20));
    QCOMPARE(opens.size(), 2);
    QCOMPARE(d.display.GetSelectedIndex(), 1);
}

void DeviceDisplayCtrlTest::selectedRowIsFramed() {
    ShownDevices d(0);
    d.Click(d.In(1));
    const QImage image = Grab(d.List()->viewport());
    const CRow& row = d.Row(1);
    const int top = row.m_top, bottom = row.m_top + row.m_height;
    QCOMPARE_COLOUR(image.pixelColor(800, top + row.m_height / 2), kSelectedFill);
    QCOMPARE_COLOUR(image.pixelColor(1, top + row.m_height / 2), kSelectedFrame);    // left end
    QCOMPARE_COLOUR(image.pixelColor(0, top + row.m_height / 2), kSelectedFill);
    QCOMPARE_COLOUR(image.pixelColor(825, top + row.m_height / 2), kSelectedFrame);  // right end
    QCOMPARE_COLOUR(image.pixelColor(400, top), kSelectedFrame);
    QCOMPARE_COLOUR(image.pixelColor(400, bottom - 1), kSelectedFrame);
    QCOMPARE_COLOUR(image.pixelColor(800, bottom - 1), kSelectedFrame);
    QCOMPARE_COLOUR(image.pixelColor(800, top + row.m_height / 2 - row.m_height), kWhite);
    QCOMPARE_COLOUR(image.pixelColor(828, top + row.m_height / 2), kWhite);  // past the cells
}

void DeviceDisplayCtrlTest::dividerDragMovesEveryRowAndTheHeader() {
    ShownDevices d(0);
    d.display.resize(700, 360);
    QCoreApplication::processEvents();
    CListHeader* header = d.display.GetHeader();
    QWidget* handle = header->viewport();
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(450, 15));
    QTest::mouseMove(handle, QPoint(500, 15));
    QTest::mouseMove(handle, QPoint(550, 15));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(550, 15));
    QCOMPARE(header->GetItemWidth(1), 250);
    for (int row = 0; row < 3; ++row) QCOMPARE(d.Row(row).m_items[1].m_width, 250);
    QCOMPARE(d.List()->GetScrollSize().width(), 300 + 250 + 376);
    // Sideways scrolling takes the header along, all of it in sight.
    d.List()->horizontalScrollBar()->setValue(120);
    QCOMPARE(d.List()->GetScrollPosition().x(), 120);
    QCOMPARE(header->x(), -120);
    QVERIFY(header->x() + header->width() >= d.display.width());
    d.List()->horizontalScrollBar()->setValue(0);
    QCOMPARE(header->x(), 0);
}

void DeviceDisplayCtrlTest::pictureByKind_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("picture");
    QTest::newRow("disk") << 1 << "res/disk.png";
    QTest::newRow("2") << 2 << "res/disk.png";
    QTest::newRow("partition") << 3 << "res/disk.png";
    QTest::newRow("unallocated") << 4 << "res/lostDisk.png";
    QTest::newRow("saved scan") << 5 << "res/RDisk.png";
    QTest::newRow("USB") << 6 << "res/Udisk.png";
    QTest::newRow("BitLocker") << 7 << "res/bdisk.png";
    QTest::newRow("0") << 0 << "";
    QTest::newRow("8") << 8 << "";
    QTest::newRow("negative") << -1 << "";
}

void DeviceDisplayCtrlTest::pictureByKind() {
    QFETCH(int, kind);
    QFETCH(QString, picture);
    QCOMPARE(CRow::PictureName(kind), picture);
    if (!picture.isEmpty()) QVERIFY(!CResourceImages::ResImage(picture).isNull());
}

void DeviceDisplayCtrlTest::pictureIsDrawnBesideTheText() {
    ShownDevices d(0, 0);
    d.display.AddDevice(Info(DEVICE_ROW_UNALLOCATED, ""));
    d.display.AddDevice(Info(9, ""));
    const QImage picture = CResourceImages::ResImage("lostDisk.png").convertToFormat(QImage::Format_ARGB32);
    // An opaque point of the picture that is not white.
    QPoint sample(-1, -1);
    for (int y = 0; y < picture.height() && sample.x() < 0; ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            if (c.alpha() == 255 && !Near(c, kWhite, 40)) {
                sample = QPoint(x, y);
                break;
            }
        }
    }
    QVERIFY(sample.x() >= 0);
    const QImage shown = Grab(d.List()->viewport());
    for (int row = 0; row < 2; ++row) {
        const QPoint at(5 + sample.x(), d.Row(row).m_top + (d.Row(row).m_height - 40) / 2 + sample.y());
        if (row == 0) {
            QCOMPARE_COLOUR(shown.pixelColor(at), picture.pixelColor(sample));
        } else {
            QCOMPARE_COLOUR(shown.pixelColor(at), kWhite);
        }
    }
}

void DeviceDisplayCtrlTest::deleteItemStacksTheRestAgain() {
    ShownDevices d(0);
    const int firstHeight = d.Row(0).m_height;
    d.display.DeleteItem(0);
    QCOMPARE(d.List()->GetRowCount(), 2);
    QCOMPARE(QString(d.display.GetItemText(0)), QString("Disk B"));
    QCOMPARE(d.Row(0).m_top, 0);
    QCOMPARE(d.Row(1).m_top, d.Row(0).m_height);
    QCOMPARE(d.List()->GetScrollSize().height(), d.List()->GetContentHeight());
    const QSize before = d.List()->GetScrollSize();
    d.display.RemoveAll();
    QCOMPARE(d.List()->GetRowCount(), 0);
    QCOMPARE(d.display.GetSelectedIndex(), -1);
    QCOMPARE(d.List()->GetScrollSize(), before);  // left as it was
    Q_UNUSED(firstHeight);
}

void DeviceDisplayCtrlTest::badIndexGivesNeutralValues() {
    ShownDevices d(0, 1);
    UiAssertRecorder checks;
    for (int bad : {-1, 1}) {
        QVERIFY(d.display.GetItemText(bad) == nullptr);
        QVERIFY(d.display.GetItemPath(bad) == nullptr);
        QVERIFY(d.display.GetItemDevice(bad) == nullptr);
        QCOMPARE(d.display.GetItemFileSystem(bad), 0);
        QCOMPARE(d.display.GetItemIsUnallocated(bad), 0);
        QCOMPARE(d.display.GetItemStartSector(bad), 0u);
        QCOMPARE(d.display.GetItemSectorCount(bad), 0u);
    }
    QCOMPARE(checks.Count(), 14);
    QCOMPARE(d.display.GetItemType(5), 2);
    QCOMPARE(checks.Count(), 14);
    d.display.DeleteItem(3);
    QCOMPARE(checks.Count(), 15);
    QCOMPARE(d.List()->GetRowCount(), 1);
}

// The rows point into the page host's disk records and the enumerator's
// volume records. The page removes the rows, then the lists are emptied
// and the records go; what is painted and read afterwards touches none.
void DeviceDisplayCtrlTest::rowsGoBeforeTheirRecords() {
    ShownDevices d(0, 0);
    auto disks = std::make_unique<std::vector<DeviceStruct>>(2);
    CDeviceEnumerator enumerator;
    CDataBase* db = CDataBase::GetInstance();
    std::vector<std::unique_ptr<PartitionStruct>> volumes;
    for (int i = 0; i < 2; ++i) {
        volumes.push_back(std::make_unique<PartitionStruct>());
        db->m_partitions.push_back(volumes.back().get());
        CDeviceRowInfo info = Info(DEVICE_ROW_PARTITION, "Volume");
        info.m_device = volumes.back().get();
        d.display.AddDevice(info);
        CDeviceRowInfo area = Info(DEVICE_ROW_UNALLOCATED, "(Unallocated1)");
        area.m_device = &(*disks)[static_cast<size_t>(i)];
        area.m_isUnallocated = 1;
        area.m_areaStart = 2048;
        area.m_areaLength = 400000;
        d.display.AddDevice(area);
    }
    QCOMPARE(d.display.GetItemDevice(1), static_cast<void*>(&(*disks)[0]));
    QCOMPARE(d.display.GetItemIsUnallocated(1), 1);
    QCOMPARE(d.display.GetItemStartSector(1), 2048u);
    QCOMPARE(d.display.GetItemSectorCount(1), 400000u);
    d.Click(d.In(1));

    d.display.RemoveAll();
    enumerator.ClearLists();
    disks.reset();
    volumes.clear();
    Grab(&d.display);
    QCOMPARE(d.display.GetSelectedIndex(), -1);
    d.Click(QPoint(100, 30));
    QCOMPARE(d.List()->GetRowCount(), 0);
}

GUI_TEST_MAIN(DeviceDisplayCtrlTest)
#include "devicedisplayctrl_test.moc"
