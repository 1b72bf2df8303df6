// The test disk unplugged and plugged in again while the program runs, from
// the user's side: Refresh lists it once each time, wherever it is now, and
// not at all while it is out; a saved scan of it resumes once it is back, at
// the same path or another, without listing the saved scans again, and does
// not resume while it is out or another disk has taken its path.
#include <QTest>

#include <filesystem>
#include <fstream>

#include "app/devicelistpage.h"
#include "app/filefoundpage.h"
#include "app/messageboxplus.h"
#include "app/page.h"
#include "app/scanmodeselectpage.h"
#include "device/database.h"
#include "device/device.h"
#include "device/devicestruct.h"
#include "device/partitionstruct.h"
#include "filesystem/rootnode.h"
#include "gui/support/guitest.h"
#include "gui/support/messageboxresponder.h"
#include "gui/support/pagehostharness.h"
#include "gui/support/savedscanfolder.h"
#include "gui/support/treelisting.h"
#include "recovery/backgroundsave.h"
#include "support/injecteddiskset.h"
#include "support/mbrdiskimage.h"
#include "tools/buttonex/buttonex.h"
#include "ui/devicedisplayctrl.h"
#include "ui/devicelistctrl.h"

namespace fs = std::filesystem;

namespace {

// The test disk as "disk1".
void AddTestDisk(InjectedDiskSet& disks) {
    if (!WriteTestDiskImage(disks.Path("disk1"))) qFatal("the test disk could not be written");
    disks.Add("disk1", "TestDisk");
    disks.Inject();
}

// Another disk of the same model at the same size: blank.
std::string WriteBlankDisk(InjectedDiskSet& disks, const std::string& name) {
    const std::string path = disks.Path(name);
    std::ofstream(path, std::ios::binary);
    fs::resize_file(path, kTestDiskSectors * 512);
    return path;
}

// Where the disks of the host's records are, in order.
QStringList RecordPaths(Cpage* host) {
    QStringList paths;
    for (const DeviceStruct& d : host->m_disks) paths << QString::fromStdString(d.m_disk->GetPath());
    return paths;
}

}  // namespace

class ReplugFlowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void refreshListsTheDiskOnceWhereverItIs();
    void theSavedScanResumesOnceTheDiskIsBack();

private:
    // Resume of row 0: true when it loaded (page 3), false when it gave the
    // resume error alone and left the list usable.
    static bool Resume(PageHostHarness& h);

    std::unique_ptr<SavedScanFolder> m_scans;
};

void ReplugFlowTest::initTestCase() {
    CScanModeSelectPage::s_fullStripMs = 0;
    CScanModeSelectPage::s_fullStripLostFileMs = 0;
}

void ReplugFlowTest::init() {
    m_scans = std::make_unique<SavedScanFolder>();
}

void ReplugFlowTest::cleanup() {
    m_scans.reset();
}

bool ReplugFlowTest::Resume(PageHostHarness& h) {
    Cpage* host = h.Host();
    host->m_deviceDisplay->GetList()->SelectRow(0);
    ScriptedMessageBoxResponder responder({MSGBOX_RESULT_OK});
    PageHostHarness::Click(host->m_btnResume);
    if (host->m_currentPage == PAGE_FILE_FOUND) {
        [&] { QCOMPARE(responder.AskedBoxes().size(), 0); }();
        return true;
    }
    [&] {
        QCOMPARE(responder.AskedBoxes().size(), 1);
        QCOMPARE(responder.AskedBoxes()[0].text,
                 QString("Resume fail, please check the device which you want to recover"));
        QCOMPARE(host->m_currentPage, PAGE_DEVICE_LIST);
        QVERIFY(host->m_deviceDisplay->isVisible());
        QCOMPARE(DisplayRows(host->m_deviceDisplay).size(), 1);
        QCOMPARE(CDataBase::GetInstance()->m_currentDevice, nullptr);
    }();
    return false;
}

void ReplugFlowTest::refreshListsTheDiskOnceWhereverItIs() {
    InjectedDiskSet disks;
    AddTestDisk(disks);
    PageHostHarness harness;
    Cpage* host = harness.Host();
    CDeviceDisplayCtrl* display = host->m_deviceDisplay;
    PageHostHarness::Click(host->m_scanModePage->m_btnLostPartition);
    QCOMPARE(host->m_currentPage, PAGE_DEVICE_LIST);
    QCOMPARE(DisplayRows(display).size(), 1);
    QCOMPARE(RecordPaths(host), QStringList{QString::fromStdString(disks.Path("disk1"))});
    CDevice* first = host->m_disks.front().m_disk;

    struct Step {
        const char* what;
        std::function<void()> change;
        QString listedAt;  // empty: not listed
        bool sameDevice;
    };
    const Step steps[] = {
        {"unplugged", [&] { disks.Unplug("disk1"); }, QString(), false},
        {"plugged in again", [&] { disks.Plug("disk1"); }, QString::fromStdString(disks.Path("disk1")), true},
        {"plugged in elsewhere",
         [&] {
             disks.Unplug("disk1");
             disks.Plug("disk1", "disk1-elsewhere");
         },
         QString::fromStdString(disks.Path("disk1-elsewhere")), false},
        {"another disk in its place",
         [&] { QVERIFY(disks.Replace("disk1", WriteBlankDisk(disks, "blank"))); },
         QString::fromStdString(disks.Path("disk1-elsewhere")), false},
    };
    for (const Step& step : steps) {
        step.change();
        disks.Inject();
        PageHostHarness::Click(host->m_btnRefresh);
        QCOMPARE(host->m_currentPage, PAGE_DEVICE_LIST);
        const QStringList expected = step.listedAt.isEmpty() ? QStringList() : QStringList{step.listedAt};
        QVERIFY2(RecordPaths(host) == expected, step.what);
        QVERIFY2(DisplayRows(display).size() == expected.size(), step.what);
        if (!expected.isEmpty()) QVERIFY2((host->m_disks.front().m_disk == first) == step.sameDevice, step.what);
    }
    QVERIFY(!first->IsOpen());
    // Back on page 0 nothing uses a disk: none is held open.
    CDevice* listed = host->m_disks.front().m_disk;
    QVERIFY(listed->IsOpen());
    PageHostHarness::Click(host->m_btnBack);
    QCOMPARE(host->m_currentPage, PAGE_SCAN_MODE);
    QVERIFY(!listed->IsOpen());
}

void ReplugFlowTest::theSavedScanResumesOnceTheDiskIsBack() {
    InjectedDiskSet disks;
    AddTestDisk(disks);
    PageHostHarness harness;
    Cpage* host = harness.Host();
    CDataBase* db = CDataBase::GetInstance();

    // A lost-file scan of the FAT32 partition, saved in the background.
    PageHostHarness::Click(host->m_scanModePage->m_btnLostFile);
    host->m_deviceDisplay->GetList()->SelectRow(0);
    PageHostHarness::Click(host->m_btnScan);
    QCOMPARE(host->m_currentPage, PAGE_FILE_FOUND);
    WaitForBackgroundSave();
    QCOMPARE(CBackgroundSave::GetInstance().GetResult(), 1);
    const QStringList golden = TreeListing(host->m_fileFoundPage->GetRoot());
    QVERIFY(golden.size() > 3);
    ClickAnswering({MSGBOX_RESULT_YES}, host->m_btnBack);
    ClickAnswering({MSGBOX_RESULT_YES}, host->m_btnHome);

    // Unplugged: the saved scan is listed, and does not resume.
    disks.Unplug("disk1");
    disks.Inject();
    PageHostHarness::Click(host->m_scanModePage->m_btnScanResultList);
    QCOMPARE(DisplayRows(host->m_deviceDisplay).size(), 1);
    QVERIFY(!Resume(harness));
    QVERIFY(host->m_disks.empty());

    // Plugged in at another path while the list is shown: Resume finds it
    // there, once, and shows the saved tree.
    disks.Plug("disk1", "disk1-elsewhere");
    disks.Inject();
    QVERIFY(Resume(harness));
    QCOMPARE(RecordPaths(host), QStringList{QString::fromStdString(disks.Path("disk1-elsewhere"))});
    QCOMPARE(db->m_selectedPartition->m_members[0].m_disk, host->m_disks.front().m_disk);
    QCOMPARE(TreeListing(host->m_fileFoundPage->GetRoot()), golden);
    ClickAnswering({MSGBOX_RESULT_YES}, host->m_btnBack);
    QCOMPARE(host->m_currentPage, PAGE_DEVICE_LIST);

    // Another disk in its place: no resume.
    QVERIFY(disks.Replace("disk1", WriteBlankDisk(disks, "blank")));
    disks.Inject();
    QVERIFY(!Resume(harness));
    QCOMPARE(RecordPaths(host), QStringList{QString::fromStdString(disks.Path("disk1-elsewhere"))});

    // The disk again, a new node with its own bytes, back at its first
    // path: it resumes.
    QVERIFY(WriteTestDiskImage(disks.Path("copy")));
    disks.Unplug("disk1");
    disks.Plug("disk1", "disk1");
    QVERIFY(disks.Replace("disk1", disks.Path("copy")));
    disks.Inject();
    QVERIFY(Resume(harness));
    QCOMPARE(RecordPaths(host), QStringList{QString::fromStdString(disks.Path("disk1"))});
    QCOMPARE(TreeListing(host->m_fileFoundPage->GetRoot()), golden);
}

GUI_TEST_MAIN(ReplugFlowTest)
#include "replugflow_test.moc"
