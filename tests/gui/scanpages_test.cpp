// The scan-mode and device-list pages over injected disks: the rows each mode
// lists (partitions with their mount points, unallocated areas numbered
// across Refresh, disks by bus, dynamic volumes), disks refused for lack of
// rights, and scans run from the Scan button: the lost-file result handed to
// the file-found page, pause and continue with the same objects, stop, a
// second Scan during a scan, closing the window during a scan, and freeing
// everything after a paused scan.
#include <QProgressBar>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/devicelistpage.h"
#include "app/filefoundpage.h"
#include "app/mainframe.h"
#include "app/messageboxplus.h"
#include "app/page.h"
#include "app/scanmodeselectpage.h"
#include "app/searchdlg.h"
#include "app/searchingdevicedlg.h"
#include "app/selectpartitionpage.h"
#include "deep_scan/scanslot.h"
#include "deep_scan/searchmachine.h"
#include "device/database.h"
#include "device/deviceenumerator.h"
#include "device/devicestruct.h"
#include "device/dynamicdevice.h"
#include "device/partitionstruct.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rootnode.h"
#include "filesystem/searchedpartitioninfo.h"
#include "gui/support/guitest.h"
#include "gui/support/messageboxresponder.h"
#include "gui/support/pagehostharness.h"
#include "gui/support/statewait.h"
#include "platform/disks.h"
#include "platform/mountinfo.h"
#include "support/ldmimagebuilder.h"
#include "support/mbrdiskimage.h"
#include "support/testfiles.h"
#include "tools/api/api.h"
#include "tools/buttonex/buttonex.h"
#include "ui/devicedisplayctrl.h"
#include "ui/devicelistctrl.h"
#include "ui/row.h"

namespace {

// A scan pane that does what a user would at a chosen point of the scan:
// once the scan has got that far, on the scan thread, it pauses or stops the
// scan or runs an action (which may wait for the UI thread).
class ScriptedScanPane : public CSearchDlg {
public:
    using CSearchDlg::CSearchDlg;

    // Compares the reported position with m_at and acts on the first unforced report at or past
    // it, so the scan need not hit the number exactly: with m_at = 30, reports of 28 and 33 would
    // fire at 33. Forced reports never fire. The base class gets the report afterwards, once the
    // action has returned.
    void SetProgress(uint64_t position, int force) override {
        if (m_at >= 0 && force == 0 && position >= static_cast<uint64_t>(m_at)) {
            // Disarmed before acting, so the script fires once per setting of m_at. A paused scan
            // that is continued with the same pane would otherwise pause again at its next report,
            // because m_pause stays true.
            m_at = -1;
            if (m_pause) SetPaused(true);
            if (m_stop) m_stopNow = true;
            if (m_action) m_action();
        }
        CSearchDlg::SetProgress(position, force);
    }
    // Combines the scripted stop with the base class's own state, so a stop asked for in the usual
    // way still works while a script is installed.
    bool IsStopped() override { return m_stopNow || CSearchDlg::IsStopped(); }
    // A scripted stop lasts until the next range is set. Clearing it here keeps a stop from one
    // scan out of a later scan that uses the same pane.
    void SetRange(uint64_t low, uint64_t high) override {
        m_stopNow = false;
        CSearchDlg::SetRange(low, high);
    }

    // Trigger position, -1 for none. It is tested for being non-negative before the cast, since -1
    // turned into an unsigned 64-bit number would be the largest position there is.
    std::atomic<int> m_at{-1};
    // m_pause, m_stop and m_action are plain fields that the scan thread reads, so the tests fill
    // them in before they click Scan and leave them alone during the scan.
    bool m_pause = false;
    bool m_stop = false;
    std::function<void()> m_action;
    std::atomic<bool> m_stopNow{false};
};

// The test disk (FAT32 partition with carved files in it, a gap, NTFS
// partition), injected as "disk1" with its sysfs nodes; the FAT32 partition
// is mounted at /media/data, the NTFS one nowhere.
struct InjectedDisks {
    // Holds the image files. The tests declare this object before the harness, so it is destroyed
    // after the harness and the folder outlasts the pages that read the images.
    TempDir dir;
    // Entries may be changed up to the call of Inject(), as the refused-disk test does with
    // openError.
    std::vector<platform::DiskInfo> disks;

    // Returns the object itself so that calls can be chained up to Inject(). The file names are
    // fixed, so a second call on the same object would write the same image again and list it
    // twice.
    InjectedDisks& AddTestDisk() {
        platform::DiskInfo info = TestDiskInfo(dir.File("disk1"));
        // A check macro such as QVERIFY returns without a value and cannot be used in a function
        // that returns a reference, so a failed write ends the program here.
        if (!WriteTestDiskImage(info.path)) qFatal("the test disk could not be written");
        disks.push_back(info);
        const std::filesystem::path sys = std::filesystem::path(dir.path()) / "sys";
        WriteTestDiskSysfs(sys.string());
        // One line in the format of Linux's mountinfo: 259:1 is the device number, /media/data the
        // mount point, and the file system type and source follow the dash. The sysfs folder must
        // be written first, as it is what the table is read together with.
        platform::SetInjectedMountTable("30 1 259:1 / /media/data rw - vfat /dev/disk1p1 rw\n", sys.string());
        return *this;
    }
    // A disk of zeros on the given bus.
    InjectedDisks& AddBlankDisk(const std::string& name, int bus, const std::string& product) {
        platform::DiskInfo info;
        info.path = dir.File(name);
        info.bytesPerSector = 512;
        info.busType = bus;
        info.vendor = "Acme";
        info.product = product;
        // The temporary stream creates the file and closes it at the end of the statement.
        // resize_file needs an existing file, and the bytes it adds read as zeros.
        std::ofstream(info.path, std::ios::binary);
        // 4096 sectors of 512 bytes are 2097152 bytes, which the device list shows as 2.05 MB.
        std::filesystem::resize_file(info.path, 4096 * 512);
        disks.push_back(info);
        return *this;
    }
    void Inject() const { platform::SetInjectedDisks(disks); }
};


// The kind is read from the row's first cell. The row must exist, as nothing here checks the
// index.
int RowKind(CDeviceDisplayCtrl* display, int row) { return display->GetList()->GetRow(row)->m_items[0].m_kind; }

// Walks the direct children in sibling order and does not go deeper, so comparing the result with
// a list also checks the order. The root must not be null; a root without children gives an empty
// list.
QStringList ChildNames(const CNode* root) {
    QStringList out;
    for (const CNode* c = root->GetFirstChild(); c; c = c->GetNextSibling()) out << c->GetProfile()->GetName();
    return out;
}

// Waits on the scan thread, with the UI thread free, until done() holds.
bool WaitFor(const std::function<bool()>& done) {
    // A steady clock keeps the time limit right even if the system time is changed during the
    // wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStateWaitMs);
    // Sleeps without handling events. Called on the UI thread it would hold up the very queued
    // calls it waits for and run into the time limit.
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Asked once more, so a condition that came true during the last sleep still counts. False
    // means the time ran out; the tests here check their own flags after the scan instead of this
    // result.
    return done();
}

}  // namespace

// Qt Test runs the private slots as test functions, with cleanup() after each one and after each
// data row. Every test builds its own disks and harness, while the CDataBase object and the
// injected disks are shared by the whole process.
class ScanPagesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void lostFileModeListsPartitionsMountPointsAndAreas();
    void areasAreNumberedAcrossRefreshAndAgainFromPage0();
    void lostPartitionModeListsDisksByBus();
    void dynamicVolumesAreListedWithTheirSize();
    void noDisksGiveAnEmptyList();
    void refusedDisksAreReportedOncePerRun();
    void scanWithoutASelectedRowDoesNothing();
    void scanThatCannotStartSaysSoAndKeepsTheList();
    void lostFileScanHandsTheResultToTheFileFoundPage();
    void lostPartitionScanGoesToTheSelectPartitionPage();
    void pausedScanContinuesWithTheSameObjects();
    void stoppedScanShowsWhatWasRead();
    void secondScanDuringAScanIsIgnored();
    void closeDuringAScan_data();
    void closeDuringAScan();
    void homeOrBackAfterAPausedScanFreesEverything_data();
    void homeOrBackAfterAPausedScanFreesEverything();
    void lookAtThePages();

private:
    static CScanModeSelectPage* ScanModePage(PageHostHarness& h) { return h.Host()->m_scanModePage; }
    static CDeviceListPage* DeviceListPage(PageHostHarness& h) { return h.Host()->m_deviceListPage; }
    static CDeviceDisplayCtrl* Display(PageHostHarness& h) { return h.Host()->m_deviceDisplay; }
    // Lists lost-file rows of the injected disks and selects row `row`.
    static void ListLostFiles(PageHostHarness& h, int row = -1);
    // A scripted pane in place of the page's own.
    static ScriptedScanPane* InstallPane(PageHostHarness& h);
    // Lost-file mode with the first row selected and a scripted pane.
    static ScriptedScanPane* ReadyToScanFirstRow(PageHostHarness& h) {
        // Starts from the scan-mode page, where the lost-file button is. The pane goes in before
        // the click on Scan, because the page uses the pane that m_searchPane points to.
        ListLostFiles(h, 0);
        return InstallPane(h);
    }
    // Scans the first row until the pane pauses it at position at.
    static void ScanAndPauseAt(PageHostHarness& h, int at) {
        ScriptedScanPane* pane = ReadyToScanFirstRow(h);
        pane->m_at = at;
        pane->m_pause = true;
        // The tests look at the outcome right after this click, so they count on it returning only
        // when the scan has paused, stopped or ended, with UI events handled in the meantime.
        PageHostHarness::Click(h.Host()->m_btnScan);
        // On failure this returns from the helper alone. Callers therefore ask
        // QTest::currentTestFailed() before they go on.
        QCOMPARE(CDataBase::GetInstance()->m_scanPaused.load(), 1);
    }
};

void ScanPagesTest::initTestCase() {
    // Both values are static, so setting them once before the first test covers every harness made
    // later. At zero milliseconds the tests need not wait before the list appears.
    CScanModeSelectPage::s_fullStripMs = 0;
    CScanModeSelectPage::s_fullStripLostFileMs = 0;
}

// Runs after a failed test too, and after the test's local objects are gone, so injected disks and
// mounts never reach the next test.
void ScanPagesTest::cleanup() {
    platform::ClearInjectedDisks();
    platform::ClearInjectedMountTable();
}

void ScanPagesTest::ListLostFiles(PageHostHarness& h, int row) {
    PageHostHarness::Click(ScanModePage(h)->m_btnLostFile);
    // A failure here leaves the helper before the row is selected, and the calling test goes on
    // unless it checks for itself.
    QCOMPARE(h.Host()->m_currentPage, PAGE_DEVICE_LIST);
    // A negative row, the default, lists without selecting anything, which the test of Scan
    // without a selection needs.
    if (row >= 0) Display(h)->GetList()->SelectRow(row);
}

ScriptedScanPane* ScanPagesTest::InstallPane(PageHostHarness& h) {
    CDeviceListPage* page = DeviceListPage(h);
    auto* pane = new ScriptedScanPane(page);
    // Hidden explicitly, so that showing the page does not show the pane along with it before a
    // scan starts.
    pane->hide();
    // On a page that has not tried to scan yet this pointer is still null, as
    // scanWithoutASelectedRowDoesNothing checks, so no earlier pane is displaced.
    page->m_searchPane = pane;
    return pane;
}

void ScanPagesTest::lostFileModeListsPartitionsMountPointsAndAreas() {
    InjectedDisks disks;
    disks.AddTestDisk().Inject();
    PageHostHarness harness;
    ScriptedMessageBoxResponder responder;
    ListLostFiles(harness);
    QCOMPARE(responder.AskedBoxes().size(), 0);
    CDeviceDisplayCtrl* display = Display(harness);
    QVERIFY(display->isVisible());
    const QString details = "Acme  TestDisk  ATA Bus";
    // Partitions come first and the unallocated area last, although it lies between them on the
    // disk. The mounted volume's name carries its mount point and a trailing space; the unmounted
    // one has neither.
    QCOMPARE(DisplayRows(display), (QList<QStringList>{
                                {"(FAT32)FAT32VOL (/media/data) ", "34.00 MB", details},
                                {"(NTFS)RESCUE-NTFS", "16.38 MB", details},
                                {"(Unallocated1)", "75.57 MB", details},
                            }));
    QCOMPARE(RowKind(display, 0), int(DEVICE_ROW_PARTITION));
    QCOMPARE(RowKind(display, 2), int(DEVICE_ROW_UNALLOCATED));
    QCOMPARE(display->GetItemFileSystem(0), 3);
    QCOMPARE(display->GetItemFileSystem(1), 4);
    QCOMPARE(display->GetItemIsUnallocated(2), 1);
    // The area begins where the FAT32 partition ends and reaches to the start of the NTFS one.
    // With a FAT32 partition of 50 sectors at 100 and NTFS at 400, it would start at 150 and hold
    // 250 sectors.
    QCOMPARE(display->GetItemStartSector(2), kTestDiskFatStart + kTestDiskFatSectors);
    QCOMPARE(display->GetItemSectorCount(2), kTestDiskNtfsStart - kTestDiskFatStart - kTestDiskFatSectors);
    // The area's row points at the disk's record, a partition's at its volume.
    auto* record = static_cast<DeviceStruct*>(display->GetItemDevice(2));
    // Compares addresses: the row refers to the host's own element, not to a copy. The records
    // must therefore stay in place as long as rows point at them.
    QCOMPARE(record, &harness.Host()->m_disks.front());
    QCOMPARE(QString(record->m_text), details);
    QCOMPARE(static_cast<PartitionStruct*>(display->GetItemDevice(0))->m_fileSystem, 3);
    QCOMPARE(DeviceListPage(harness)->m_hintText,
             QString("Please select the partition you want to recover, and click scan."));
    QCOMPARE(harness.VisibleButtons(), QStringList({"Scan", "Back", "Refresh", "Home", "Support"}));
    QVERIFY(!harness.Host()->m_searchingStrip->isVisible());
    // The strip can be read while hidden. The full value together with the hidden strip shows that
    // listing has run to its end.
    QCOMPARE(harness.Host()->m_searchingStrip->m_progress->value(), 100);
}

// The disk has a single unallocated area, so the number in its name shows how often areas have
// been counted since page 0: 1 after the first listing, 2 after Refresh, and 1 again after going
// back.
void ScanPagesTest::areasAreNumberedAcrossRefreshAndAgainFromPage0() {
    InjectedDisks disks;
    disks.AddTestDisk().Inject();
    PageHostHarness harness;
    ListLostFiles(harness, 0);
    CDeviceDisplayCtrl* display = Display(harness);
    QCOMPARE(QString(display->GetItemText(2)), QString("(Unallocated1)"));
    // Refresh lists again and stays: the selection is gone with the old rows.
    PageHostHarness::Click(harness.Host()->m_btnRefresh);
    QCOMPARE(harness.Host()->m_currentPage, PAGE_DEVICE_LIST);
    QCOMPARE(display->GetList()->GetRowCount(), 3);
    QCOMPARE(display->GetSelectedIndex(), -1);
    QCOMPARE(QString(display->GetItemText(2)), QString("(Unallocated2)"));
    // Refresh replaces the disk record; a listing that appended would leave two here.
    QCOMPARE(harness.Host()->m_disks.size(), size_t(1));
    QCOMPARE(harness.VisibleButtons(), QStringList({"Scan", "Back", "Refresh", "Home", "Support"}));
    // Back empties the list; page 0 counts from 1 again.
    PageHostHarness::Click(harness.Host()->m_btnBack);
    QCOMPARE(harness.Host()->m_currentPage, PAGE_SCAN_MODE);
    QCOMPARE(display->GetList()->GetRowCount(), 0);
    // Going back must empty the partition list in the database as well as the visible rows.
    QVERIFY(CDataBase::GetInstance()->m_partitions.empty());
    ListLostFiles(harness);
    QCOMPARE(QString(display->GetItemText(2)), QString("(Unallocated1)"));
}

void ScanPagesTest::lostPartitionModeListsDisksByBus() {
    // 59 characters long, so that together with the vendor and bus text the name exceeds what a
    // record holds.
    const std::string longProduct = "A product name that is much longer than a disk record keeps";
    InjectedDisks disks;
    disks.AddBlankDisk("fixed", platform::kBusAta, "Fixed").AddBlankDisk("stick", platform::kBusUsb, longProduct).Inject();
    PageHostHarness harness;
    PageHostHarness::Click(ScanModePage(harness)->m_btnLostPartition);
    QCOMPARE(harness.Host()->m_currentPage, PAGE_DEVICE_LIST);
    QCOMPARE(CDataBase::GetInstance()->m_scanMode, SCAN_MODE_LOST_PARTITION);
    CDeviceDisplayCtrl* display = Display(harness);
    const QString longName = QString::fromStdString("Acme  " + longProduct + "  USB Device");
    // The rows follow the order in which the disks were injected. In this mode the last column
    // names the kind of device, and the bus is part of the name. The size is 2097152 / 1024 / 1000
    // = 2.048, rounded to 2.05.
    QCOMPARE(DisplayRows(display), (QList<QStringList>{{"Acme  Fixed  ATA Bus", "2.05 MB", "HARD DISK"},
                                                {longName, "2.05 MB", "USB DEVICE"}}));
    QCOMPARE(RowKind(display, 0), int(DEVICE_ROW_DISK));
    QCOMPARE(RowKind(display, 1), int(DEVICE_ROW_USB));
    // The row shows the whole name, the disk record keeps 49 bytes of it.
    auto* record = static_cast<DeviceStruct*>(display->GetItemDevice(1));
    // The text is plain ASCII, so 49 characters are 49 bytes. "Acme" and two spaces take 6,
    // leaving 43 for the product, and the text breaks off after the d of "disk".
    QCOMPARE(QString(record->m_text), longName.left(49));
    QCOMPARE(DeviceListPage(harness)->m_hintText,
             QString("Please select the device you want to recover, and click scan."));
    // Listing again keeps one record per disk.
    PageHostHarness::Click(harness.Host()->m_btnRefresh);
    QCOMPARE(harness.Host()->m_disks.size(), size_t(2));
}

// Builds a FAT32 volume striped over three disks, and checks that it is listed as one row with its
// full size and scanned through the volume's device rather than through a member disk.
void ScanPagesTest::dynamicVolumesAreListedWithTheirSize() {
    const std::vector<uint8_t> fat = LoadFixture("fat/fat32.img.gz");
    LdmImageBuilder builder;
    std::vector<int> members;
    for (int i = 0; i < 3; ++i) members.push_back(builder.AddDisk(40000));
    // Each member gives 178 * 128 = 22784 of its 40000 sectors, so the volume has 68352 sectors,
    // or 34996224 bytes, the size expected in the row below.
    const int striped = builder.AddStriped(members, 0, 178 * 128, 0x0C);
    builder.WriteVolume(striped, 0, fat.data(), fat.size() / 512);
    InjectedDisks disks;
    // The records are filled in by hand because the Add helpers make other kinds of image. No
    // vendor is set, so the disk text starts with the product name.
    for (int i : members) {
        platform::DiskInfo info;
        info.path = disks.dir.File("dynamic" + std::to_string(i));
        QVERIFY(builder.WriteImage(i, info.path));
        info.bytesPerSector = 512;
        info.busType = platform::kBusAta;
        info.product = "dynamic" + std::to_string(i);
        disks.disks.push_back(info);
    }
    disks.Inject();
    // The sysfs folder named here is never created. The volume's row is expected without a mount
    // point.
    platform::SetInjectedMountTable("", disks.dir.File("no-sysfs"));
    PageHostHarness harness;
    ListLostFiles(harness);
    CDeviceDisplayCtrl* display = Display(harness);
    // The volume is looked up by name because its position among the listed rows is not fixed by
    // this test. The -1 must be ruled out before the row is used as an index.
    int row = -1;
    for (int i = 0; i < display->GetList()->GetRowCount(); ++i)
        if (QString(display->GetItemText(i)).startsWith("(FAT32)")) row = i;
    QVERIFY(row >= 0);
    auto* volume = static_cast<PartitionStruct*>(display->GetItemDevice(row));
    QCOMPARE(volume->m_dynamic, 1);
    const QStringList cells = DisplayRows(display)[row];
    QCOMPARE(cells.size(), 3);
    QCOMPARE(cells[0], QString("(FAT32)FAT32VOL"));
    QCOMPARE(cells[1], QString::fromStdString(FormatByteSize(3 * 178 * 128 * 512ull)));
    QCOMPARE(cells[2], QString(volume->m_diskText));
    QVERIFY(cells[2].startsWith("dynamic"));
    // Chosen and scanned in 512-byte sectors through its own device.
    display->GetList()->SelectRow(row);
    // A deliberately different value: the check after the scan can then hold only if starting the
    // scan has set the sector size itself.
    CDataBase::GetInstance()->m_bytesPerSector = 4096;
    PageHostHarness::Click(harness.Host()->m_btnScan);
    QCOMPARE(harness.Host()->m_currentPage, PAGE_FILE_FOUND);
    QCOMPARE(CDataBase::GetInstance()->m_bytesPerSector.load(), kDynamicSectorSize);
    // The scan must read from the device that puts the stripes together; a single member holds
    // just a part of the volume's data.
    QCOMPARE(CDataBase::GetInstance()->m_currentDevice, volume->m_volumeDevice);
    QVERIFY(ChildNames(harness.Host()->m_fileFoundPage->GetRoot()).contains("Partition1(FAT32)"));
}

void ScanPagesTest::noDisksGiveAnEmptyList() {
    InjectedDisks disks;
    // Injecting an empty list is what makes the machine's own disks stay out of the test; leaving
    // the call out would not do the same.
    disks.Inject();
    PageHostHarness harness;
    ScriptedMessageBoxResponder responder;
    ListLostFiles(harness);
    QCOMPARE(Display(harness)->GetList()->GetRowCount(), 0);
    QCOMPARE(responder.AskedBoxes().size(), 0);
}

void ScanPagesTest::refusedDisksAreReportedOncePerRun() {
    InjectedDisks disks;
    disks.AddBlankDisk("locked", platform::kBusAta, "Locked");
    // Stands for a disk whose opening is refused with "permission denied". It is set before
    // Inject(), which passes the records on.
    disks.disks.back().openError = EACCES;
    disks.Inject();
    PageHostHarness harness;
    ScriptedMessageBoxResponder responder{MSGBOX_RESULT_OK};
    ListLostFiles(harness);
    // One warning for the first listing. The same count is checked again after Refresh, Back and a
    // listing in the other mode, each of which meets the refused disk anew.
    QCOMPARE(responder.AskedBoxes().size(), 1);
    QCOMPARE(responder.AskedBoxes()[0].kind, MSGBOX_WARNING);
    QCOMPARE(responder.AskedBoxes()[0].text, QString(CScanModeSelectPage::kAccessWarning));
    QCOMPARE(Display(harness)->GetList()->GetRowCount(), 0);
    // The list is what can be read; the program goes on, and says it once.
    PageHostHarness::Click(harness.Host()->m_btnRefresh);
    PageHostHarness::Click(harness.Host()->m_btnBack);
    PageHostHarness::Click(ScanModePage(harness)->m_btnLostPartition);
    QCOMPARE(harness.Host()->m_currentPage, PAGE_DEVICE_LIST);
    QCOMPARE(responder.AskedBoxes().size(), 1);
}

void ScanPagesTest::scanWithoutASelectedRowDoesNothing() {
    InjectedDisks disks;
    disks.AddTestDisk().Inject();
    PageHostHarness harness;
    ScriptedMessageBoxResponder responder;
    ListLostFiles(harness);
    PageHostHarness::Click(harness.Host()->m_btnScan);
    QCOMPARE(harness.Host()->m_currentPage, PAGE_DEVICE_LIST);
    // The click must end before anything is created: no search machine, no pane and no message.
    QCOMPARE(DeviceListPage(harness)->Session().GetSearchMachine(), nullptr);
    QCOMPARE(DeviceListPage(harness)->m_searchPane, nullptr);
    QCOMPARE(responder.AskedBoxes().size(), 0);
}

// The driver refuses to start (here: the one scan slot of the process is
// taken): no result is made, the list comes back and the user is told.
void ScanPagesTest::scanThatCannotStartSaysSoAndKeepsTheList() {
    InjectedDisks disks;
    disks.AddTestDisk().Inject();
    PageHostHarness harness;
    ListLostFiles(harness, 0);
    ScriptedMessageBoxResponder responder{MSGBOX_RESULT_OK};
    {
        // Takes the scan slot for the length of this block. Its release at the closing brace is
        // what lets the second click below succeed.
        CScanSlot busy;
        // If the slot were not held here, the scan would simply start and the test would prove
        // nothing.
        QVERIFY(busy.Held());
        PageHostHarness::Click(harness.Host()->m_btnScan);
    }
    QCOMPARE(responder.AskedBoxes().size(), 1);
    QCOMPARE(responder.AskedBoxes()[0].kind, MSGBOX_ERROR);
    QCOMPARE(harness.Host()->m_currentPage, PAGE_DEVICE_LIST);
    QVERIFY(Display(harness)->isVisible());
    // The pane exists by now, because the attempt got far enough to create it, but it must be
    // hidden again so that the list shows.
    QVERIFY(!DeviceListPage(harness)->m_searchPane->isVisible());
    QCOMPARE(harness.VisibleButtons(), QStringList({"Scan", "Back", "Refresh", "Home", "Support"}));
    QCOMPARE(harness.Host()->m_fileFoundPage->GetRoot(), nullptr);
    QCOMPARE(CDataBase::GetInstance()->m_workState.load(), WORK_STATE_READY);
    // The same row scans once the driver is free.
    PageHostHarness::Click(harness.Host()->m_btnScan);
    QCOMPARE(harness.Host()->m_currentPage, PAGE_FILE_FOUND);
}

// Follows one whole scan from the click to the file-found page, and checks that the page, the
// database and the root node agree on the name and on the tree.
void ScanPagesTest::lostFileScanHandsTheResultToTheFileFoundPage() {
    InjectedDisks disks;
    disks.AddTestDisk().Inject();
    PageHostHarness harness;
    ListLostFiles(harness, 0);
    CDataBase* db = CDataBase::GetInstance();
    PageHostHarness::Click(harness.Host()->m_btnScan);
    QCOMPARE(harness.Host()->m_currentPage, PAGE_FILE_FOUND);
    QCOMPARE(db->m_workState.load(), WORK_STATE_READY);
    QCOMPARE(db->m_fullTreeBuild.load(), 2);
    // Made of the row's name, including its trailing space, and the size in brackets, which is why
    // just one space stands before the size.
    const QString info = "(FAT32)FAT32VOL (/media/data) (34.00 MB)";
    QCOMPARE(QString::fromStdString(harness.Host()->GetInfoText()), info);
    QCOMPARE(QString::fromStdString(db->m_rootName), info);
    CFileFoundPage* found = harness.Host()->m_fileFoundPage;
    QCOMPARE(found->GetPrevPage(), static_cast<CPagePlus*>(DeviceListPage(harness)));
    CRootNode* root = found->GetRoot();
    QVERIFY(root);
    // The database points at the page's own root and not at a copy, so this pointer has to be
    // cleared whenever the page's result is freed.
    QCOMPARE(db->m_displayRoot, static_cast<CNode*>(root));
    QCOMPARE(QString(root->GetProfile()->GetName()), info);
    QCOMPARE(ChildNames(root), QStringList({"Existing Partition", "All RAW Files"}));
    QCOMPARE(root->GetFirstChild()->GetProfile()->GetExistingPartition(), 1);
    QVERIFY(!DeviceListPage(harness)->m_searchPane->isVisible());
    QCOMPARE(harness.VisibleButtons(), QStringList({"Back", "Recover", "Home", "Support"}));
}

void ScanPagesTest::lostPartitionScanGoesToTheSelectPartitionPage() {
    InjectedDisks disks;
    disks.AddTestDisk().Inject();
    PageHostHarness harness;
    PageHostHarness::Click(ScanModePage(harness)->m_btnLostPartition);
    Display(harness)->GetList()->SelectRow(0);
    CDataBase* db = CDataBase::GetInstance();
    PageHostHarness::Click(harness.Host()->m_btnScan);
    QCOMPARE(harness.Host()->m_currentPage, PAGE_SELECT_PARTITION);
    QCOMPARE(harness.Host()->m_selectPartitionPage->GetPrevPage(), static_cast<CPagePlus*>(DeviceListPage(harness)));
    // The chosen device is the host's record itself, so that record must outlive the choice.
    QCOMPARE(db->m_selectedDevice, &harness.Host()->m_disks.front());
    QCOMPARE(QString::fromStdString(harness.Host()->GetInfoText()), QString("Acme  TestDisk  ATA Bus"));
    QCOMPARE(db->m_partitionResultState, 2);
    QCOMPARE(db->m_startBackgroundSave, 1);
    // The partitions found inside the disk are ranked; the carved files are
    // offered first, then the two volumes, also as the page's rows.
    QVERIFY(db->m_foundPartitions.size() >= 2u);
    const auto& offered = DeviceListPage(harness)->Session().GetLostPartitionList();
    QCOMPARE(offered.size(), size_t(3));
    QCOMPARE(QString::fromStdString(offered[0]->GetName()), QString("Raw Partition"));
    // The raw entry covers the whole disk, since carved files may lie outside both volumes.
    QCOMPARE(offered[0]->m_sectorCount, kTestDiskSectors);
    // The page must show the same objects in the same order as the session's list.
    QCOMPARE(harness.Host()->m_selectPartitionPage->GetShownPartitions(), offered);
}

void ScanPagesTest::pausedScanContinuesWithTheSameObjects() {
    InjectedDisks disks;
    disks.AddTestDisk().Inject();
    PageHostHarness harness;
    ScanAndPauseAt(harness, 30);
    if (QTest::currentTestFailed()) return;
    CDataBase* db = CDataBase::GetInstance();
    // Zero is what the database holds once a paused scan has been given up, so a scan that can
    // continue needs a block above it and still inside the range.
    QVERIFY(db->m_resumeBlock > 0u && db->m_resumeBlock < 68u);
    QCOMPARE(harness.Host()->m_currentPage, PAGE_FILE_FOUND);
    QVERIFY(harness.Host()->m_fileFoundPage->GetRoot());
    CScanSession& session = DeviceListPage(harness)->Session();
    CSearchMachine* machine = session.GetSearchMachine();
    // Copied, not referenced: comparing the session's list with itself after continuing would
    // always succeed.
    const std::vector<iFilesystemController*> controllers = session.GetControllers();
    const uint64_t counted = db->m_fileCount;
    QVERIFY(machine);

    // Continue from the strip of page 3: the same objects go on.
    harness.Host()->ContinueSearch();
    QCOMPARE(db->m_scanPaused.load(), 0);
    QCOMPARE(session.GetSearchMachine(), machine);
    QCOMPARE(session.GetControllers(), controllers);
    // Continuing adds to the files already counted. A smaller number would mean that the counter
    // had been started again.
    QVERIFY(db->m_fileCount >= counted);
    QCOMPARE(harness.Host()->m_currentPage, PAGE_FILE_FOUND);
    QCOMPARE(ChildNames(harness.Host()->m_fileFoundPage->GetRoot()), QStringList({"Existing Partition", "All RAW Files"}));
    // The counts are those of a scan that was never paused.
    const uint64_t continued = db->m_fileCount;
    // The page lets go of its result before the scan objects are freed. Then the same row is
    // scanned from the beginning, for a count to compare with.
    harness.Host()->m_fileFoundPage->Reset();
    harness.Host()->SwitchToPage(PAGE_DEVICE_LIST);
    DeviceListPage(harness)->FreeScanObjects();
    Display(harness)->GetList()->SelectRow(0);
    // The scripted pane is still installed but has disarmed itself, so this scan runs through
    // without a pause. Equal counts mean that the paused scan neither missed files nor counted any
    // twice.
    PageHostHarness::Click(harness.Host()->m_btnScan);
    QCOMPARE(db->m_fileCount.load(), continued);
    QVERIFY(session.GetSearchMachine() != nullptr);
}

void ScanPagesTest::stoppedScanShowsWhatWasRead() {
    InjectedDisks disks;
    disks.AddTestDisk().Inject();
    PageHostHarness harness;
    CDataBase* db = CDataBase::GetInstance();
    ScriptedScanPane* pane = ReadyToScanFirstRow(harness);
    pane->m_at = 50;  // past the carved files at 40000
    pane->m_stop = true;
    PageHostHarness::Click(harness.Host()->m_btnScan);
    QCOMPARE(db->m_scanStopped.load(), 1);
    // A stop and a pause are kept apart: a stopped scan shows its partial result but does not
    // count as one to be continued.
    QCOMPARE(db->m_scanPaused.load(), 0);
    QCOMPARE(harness.Host()->m_currentPage, PAGE_FILE_FOUND);
    CRootNode* root = harness.Host()->m_fileFoundPage->GetRoot();
    QVERIFY(root);
    QVERIFY(ChildNames(root).contains("All RAW Files"));
}

void ScanPagesTest::secondScanDuringAScanIsIgnored() {
    InjectedDisks disks;
    disks.AddTestDisk().Inject();
    PageHostHarness harness;
    ScriptedScanPane* pane = ReadyToScanFirstRow(harness);
    CDeviceListPage* page = DeviceListPage(harness);
    std::atomic<bool> clicked{false};
    CSearchMachine* during = nullptr;
    pane->m_at = 10;
    // Runs on the scan thread, which it holds until the UI thread has made the second request.
    // That request therefore falls inside the running scan and does not depend on timing.
    pane->m_action = [&] {
        QMetaObject::invokeMethod(
            page,
            [&] {
                // Noted before the second request, so the check after the scan can tell whether
                // that request replaced the machine.
                during = page->Session().GetSearchMachine();
                page->OnNext();
                clicked = true;
            },
            Qt::QueuedConnection);
        WaitFor([&] { return clicked.load(); });
    };
    PageHostHarness::Click(harness.Host()->m_btnScan);
    // Also catches a wait that ran out of time, since the result of WaitFor is not looked at.
    QVERIFY(clicked);
    QVERIFY(during);
    QCOMPARE(page->Session().GetSearchMachine(), during);
    QCOMPARE(harness.Host()->m_currentPage, PAGE_FILE_FOUND);
    QCOMPARE(ChildNames(harness.Host()->m_fileFoundPage->GetRoot()), QStringList({"Existing Partition", "All RAW Files"}));
}

void ScanPagesTest::closeDuringAScan_data() {
    QTest::addColumn<int>("answer");
    QTest::newRow("Yes stops the scan and closes") << int(MSGBOX_RESULT_YES);
    QTest::newRow("No lets it run") << int(MSGBOX_RESULT_NO);
}

// The window is closed from the scan thread by a queued call, because widgets may be used on the
// UI thread alone. The scan is held until the question is open and then goes on while the answer
// is given.
void ScanPagesTest::closeDuringAScan() {
    QFETCH(int, answer);
    InjectedDisks disks;
    disks.AddTestDisk().Inject();
    PageHostHarness harness;
    CDataBase* db = CDataBase::GetInstance();
    ScriptedScanPane* pane = ReadyToScanFirstRow(harness);
    ScriptedMessageBoxResponder responder{answer};
    std::atomic<bool> asked{false};
    // Called while the message box is open, so the flag says that the question is showing, not
    // that it has been answered.
    responder.WhileOpen([&] { asked = true; });
    pane->m_at = 10;
    pane->m_action = [&] {
        QMetaObject::invokeMethod(harness.Frame(), &QWidget::close, Qt::QueuedConnection);
        WaitFor([&] { return asked.load(); });
    };
    PageHostHarness::Click(harness.Host()->m_btnScan);
    QVERIFY(asked);
    QCOMPARE(responder.AskedBoxes().size(), 1);
    QCOMPARE(responder.AskedBoxes()[0].text, QString("Are you sure to quit the software?"));
    if (answer == MSGBOX_RESULT_YES) {
        // Stopped, joined, and the window closed; no result was made.
        QCOMPARE(db->m_scanStopped.load(), 1);
        QVERIFY(!harness.Frame()->isVisible());
        QCOMPARE(harness.Host()->m_fileFoundPage->GetRoot(), nullptr);
        QCOMPARE(db->m_displayRoot, nullptr);
    } else {
        // With No the close request must leave no trace: the scan is not marked as stopped, and
        // its result arrives on the file-found page as usual.
        QCOMPARE(db->m_scanStopped.load(), 0);
        QVERIFY(harness.Frame()->isVisible());
        QCOMPARE(harness.Host()->m_currentPage, PAGE_FILE_FOUND);
        QVERIFY(harness.Host()->m_fileFoundPage->GetRoot());
    }
}

void ScanPagesTest::homeOrBackAfterAPausedScanFreesEverything_data() {
    QTest::addColumn<bool>("home");
    QTest::newRow("Home") << true;
    QTest::newRow("Back on the device list") << false;
}

// Every scan object goes exactly once (the sanitizer builds see a leak or a
// second free), and nothing points at them afterwards.
void ScanPagesTest::homeOrBackAfterAPausedScanFreesEverything() {
    QFETCH(bool, home);
    InjectedDisks disks;
    disks.AddTestDisk().Inject();
    PageHostHarness harness;
    ScanAndPauseAt(harness, 45);
    if (QTest::currentTestFailed()) return;
    CDataBase* db = CDataBase::GetInstance();
    // The pause must come late enough for something to have been found; otherwise the check below
    // that the list is empty would say nothing about freeing.
    QVERIFY(!db->m_foundPartitions.empty());
    ScriptedMessageBoxResponder responder{MSGBOX_RESULT_YES};
    if (home) {
        PageHostHarness::Click(harness.Host()->m_btnHome);
    } else {
        // What the file-found page's Back leaves: its result freed, the list shown.
        harness.Host()->m_fileFoundPage->Reset();
        harness.Host()->SwitchToPage(PAGE_DEVICE_LIST);
        PageHostHarness::Click(harness.Host()->m_btnBack);
    }
    QCOMPARE(harness.Host()->m_currentPage, PAGE_SCAN_MODE);
    CScanSession& session = DeviceListPage(harness)->Session();
    QCOMPARE(session.GetSearchMachine(), nullptr);
    QVERIFY(session.GetControllers().empty());
    QCOMPARE(session.GetRawFiles(), nullptr);
    QVERIFY(db->m_foundPartitions.empty());
    QCOMPARE(db->m_scanPaused.load(), 0);
    // Without this reset a later scan could take itself for the continuation of one whose objects
    // no longer exist.
    QCOMPARE(db->m_resumeBlock.load(), 0u);
    QCOMPARE(db->m_displayRoot, nullptr);
    // These are plain pointers to objects that may be gone, so null is the one value that can be
    // tested without touching freed memory.
    QCOMPARE(db->m_currentDevice, nullptr);
    QCOMPARE(db->m_selectedPartition, nullptr);
    QCOMPARE(harness.Host()->m_fileFoundPage->GetRoot(), nullptr);
}

void ScanPagesTest::lookAtThePages() {
    const QString folder = qEnvironmentVariable("RESCUE_SAVE_GRABS");
    // QSKIP leaves the function, so an ordinary run saves no pictures and reports the test as
    // skipped.
    if (folder.isEmpty()) QSKIP("set RESCUE_SAVE_GRABS to a folder to save pictures of the pages");
    InjectedDisks disks;
    // The extra USB disk gives the lost-partition picture both kinds of disk row.
    disks.AddTestDisk().AddBlankDisk("stick", platform::kBusUsb, "Stick").Inject();
    PageHostHarness harness;
    QVERIFY(Grab(harness.Frame()).save(folder + "/pages-0.png"));
    ListLostFiles(harness, 0);
    QVERIFY(Grab(harness.Frame()).save(folder + "/pages-1-lostfile.png"));
    PageHostHarness::Click(harness.Host()->m_btnBack);
    PageHostHarness::Click(ScanModePage(harness)->m_btnLostPartition);
    QVERIFY(Grab(harness.Frame()).save(folder + "/pages-1-lostpartition.png"));
    // The scan pane as it shows during a scan.
    PageHostHarness::Click(harness.Host()->m_btnBack);
    ScriptedScanPane* pane = ReadyToScanFirstRow(harness);
    pane->m_at = 30;
    pane->m_action = [&] {
        std::atomic<bool> saved{false};
        QMetaObject::invokeMethod(
            harness.Frame(),
            [&] {
                // Handles events for 50 milliseconds on the UI thread, so that the pane is laid
                // out and painted before the picture is taken.
                QTest::qWait(50);
                saved = Grab(harness.Frame()).save(folder + "/pages-scan.png");
            },
            Qt::QueuedConnection);
        // Holds the scan at this point until the picture is written, so the pane is still showing
        // progress when it is grabbed.
        WaitFor([&] { return saved.load(); });
    };
    PageHostHarness::Click(harness.Host()->m_btnScan);
}

GUI_TEST_MAIN(ScanPagesTest)
#include "scanpages_test.moc"
