// Lost file recovery from the result page on, as a user goes through it: the
// tree of the FAT32 fixture image shown with its tabs and status line, ticks,
// a search, Recover with nothing ticked, a destination on the scanned volume
// refused with nothing written, a destination elsewhere recovered through
// the pane to its summary with every file's content as the fixture script
// wrote it, then Back to the device list with the scan freed, and Home.
//
// Where folders lie is told by a mount table and a sysfs of our own: the
// scanned volume is mounted under mnt/scanned, another disk under mnt/other.
#include <QLabel>

#include <filesystem>
#include <fstream>
#include <set>

#include "app/devicelistpage.h"
#include "app/filefoundpage.h"
#include "app/mainframe.h"
#include "app/messageboxplus.h"
#include "app/page.h"
#include "app/recoverdlg.h"
#include "deep_scan/searchmachine.h"
#include "device/basicdevice.h"
#include "device/database.h"
#include "device/partitionstruct.h"
#include "device/volumemounts.h"
#include "filesystem/rootnode.h"
#include "gui/support/fatfixtureresult.h"
#include "gui/support/guitest.h"
#include "gui/support/messageboxresponder.h"
#include "gui/support/pagehostharness.h"
#include "platform/mountinfo.h"
#include "support/imagefiledisk.h"
#include "support/memorydevice.h"
#include "support/sha256.h"
#include "support/testfiles.h"
#include "tools/buttonex/buttonex.h"
#include "tools/fileselectctrl/fileselectctrl.h"
#include "tools/fileselectctrl/filetreectrl.h"
#include "tools/fileselectctrl/treectrlplus.h"
#include "tools/tab/tabctrlplus.h"

namespace fs = std::filesystem;

namespace {

// Device numbers no test machine gives its own disks.
const platform::DeviceNumber kScannedDisk = platform::MakeDeviceNumber(250, 0);
const platform::DeviceNumber kScanned = platform::MakeDeviceNumber(250, 1);
const platform::DeviceNumber kOther = platform::MakeDeviceNumber(250, 17);

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) out.push_back(entry.path().string());
    return out;
}

}  // namespace

class LostFileFlowTest : public QObject {
    Q_OBJECT

private slots:
    void fromTheResultPageToTheRecoveredFiles();
    void lookAtTheBoxes();
};

void LostFileFlowTest::fromTheResultPageToTheRecoveredFiles() {
    TempDir dir;
    const std::string scanned = dir.File("mnt/scanned");
    const std::string other = dir.File("mnt/other");
    fs::create_directories(scanned + "/out");
    fs::create_directories(other + "/out");
    fs::create_directories(dir.File("sys/block"));
    platform::SetInjectedMountTable("30 1 250:1 / " + scanned + " rw - vfat /dev/sdx1 rw\n" + "31 1 250:17 / " +
                                        other + " rw - ext4 /dev/sdy1 rw\n",
                                    dir.File("sys/block"));
    // The volume lies on a disk of its own, read from an image as the
    // listing reads a disk, which keeps the disk's and the volume's records.
    FatFixtureResult fat;
    ImageFileDisk disk(fat.Device()->Bytes());
    CBasicDevice window(disk.Device(), 0, disk.Device()->GetSectorCount());
    PartitionStruct volume;
    volume.m_volumeDevice = &window;
    volume.m_members[0] = {0, window.GetSectorCount(), disk.Device()};
    CVolumeMounts::GetInstance().SetDisk(disk.Device(), {kScannedDisk, {kScanned}});
    CVolumeMounts::GetInstance().SetVolume(&volume, {kScanned, {scanned}, {}});

    PageHostHarness harness;
    CDataBase* db = CDataBase::GetInstance();
    PartitionStruct* savedPartition = db->m_selectedPartition;
    db->m_selectedPartition = &volume;
    db->m_currentDevice = &window;
    db->m_scanMode = SCAN_MODE_LOST_FILE;
    Cpage* host = harness.Host();
    host->m_deviceListPage->Session().PrepareScan();
    QVERIFY(host->m_deviceListPage->Session().GetSearchMachine() != nullptr);
    CFileFoundPage* page = host->m_fileFoundPage;
    std::string chosen;
    CFileFoundPage::SetFolderChooser([&chosen](QWidget*, const QString& title) {
        return title == CFileFoundPage::kChooseFolderTitle ? QString::fromStdString(chosen) : QString();
    });

    // The scan's result on page 3.
    page->SetRootNode(fat.Release());
    page->OnDataReady();
    host->SwitchToPage(PAGE_FILE_FOUND);
    QCOMPARE(page->GetTabs()->GetTab(0)->GetCaption(), QString("Path"));
    QCOMPARE(page->GetTabs()->GetTab(1)->GetCaption(), QString("Type"));
    QVERIFY(page->m_statusText.endsWith(",  Selected 0 in 0 files"));

    {
        ScriptedMessageBoxResponder responder;
        PageHostHarness::Click(harness.Button("Recover"));
        QCOMPARE(responder.AskedBoxes().size(), 1);
        QCOMPARE(responder.AskedBoxes()[0].text, CFileFoundPage::kNothingTicked);
    }

    // Everything ticked, then a search.
    CFileTreeCtrl* tree = page->GetPathView()->GetTreePane();
    tree->OnItemCheckClicked(tree->GetTreeCtrl()->model()->index(0, 0));
    RootStatistics statistics;
    page->GetRoot()->GetStatistics(&statistics);
    QCOMPARE(statistics.selectedCount, statistics.fileCount);
    QVERIFY(!page->m_statusText.endsWith(",  Selected 0 in 0 files"));
    page->SearchFiles("a");
    QCOMPARE(page->GetTabs()->GetSelectedTab(), 2);

    // A folder on the scanned volume: refused, nothing written.
    chosen = scanned + "/out";
    {
        ScriptedMessageBoxResponder responder;
        PageHostHarness::Click(harness.Button("Recover"));
        QCOMPARE(responder.AskedBoxes().size(), 1);
        QCOMPARE(responder.AskedBoxes()[0].kind, MSGBOX_ERROR);
        QCOMPARE(responder.AskedBoxes()[0].text, CFileFoundPage::kOnSourceError);
        QVERIFY(Entries(scanned + "/out").empty());
        QCOMPARE(page->GetRecoverDlg(), nullptr);
    }

    // Another disk: the pane runs the recovery and ends with its summary.
    chosen = other + "/out";
    {
        ScriptedMessageBoxResponder responder({MSGBOX_RESULT_OK});
        bool paneShown = false;
        responder.WhileOpen([&] {
            CRecoverDlg* pane = page->GetRecoverDlg();
            paneShown = pane && pane->isVisible() && pane->geometry() == QRect(0, 10, page->width(), page->height()) &&
                        !page->GetTabs()->isVisible() && !harness.Button("Home")->isVisible() &&
                        db->m_recovering == 1;
            const QString folder = qEnvironmentVariable("RESCUE_SAVE_GRABS");
            if (!folder.isEmpty()) Grab(harness.Frame()).save(folder + "/page3-recovering.png");
        });
        PageHostHarness::Click(harness.Button("Recover"));
        QVERIFY(paneShown);
        QCOMPARE(responder.AskedBoxes().size(), 1);
        QCOMPARE(responder.AskedBoxes()[0].kind, MSGBOX_INFO);
        const std::string output = other + "/out/Recovered Files";
        QCOMPARE(responder.AskedBoxes()[0].text,
                 QString("%1 files recovered to %2.").arg(fat.Hashes().size()).arg(QString::fromStdString(output)));
        std::multiset<std::string> written;
        for (const std::string& path : Entries(output))
            if (fs::is_regular_file(path)) written.insert(Sha256Hex(ReadFileBytes(path)));
        std::multiset<std::string> planted;
        for (const auto& p : fat.Hashes()) planted.insert(p.sha256);
        QVERIFY(written == planted);
    }
    QCOMPARE(page->GetRecoverDlg(), nullptr);
    QVERIFY(page->GetTabs()->isVisible());
    QCOMPARE(harness.VisibleButtons(), QStringList({"Back", "Recover", "Home", "Support"}));
    QCOMPARE(db->m_recovering.load(), 0);
    QCOMPARE(db->m_workState.load(), WORK_STATE_READY);

    // Back to the device list: the scan is over and freed.
    {
        ScriptedMessageBoxResponder responder({MSGBOX_RESULT_YES});
        PageHostHarness::Click(harness.Button("Back"));
    }
    QCOMPARE(host->m_currentPage, PAGE_DEVICE_LIST);
    QCOMPARE(page->GetRoot(), nullptr);
    QCOMPARE(host->m_deviceListPage->Session().GetSearchMachine(), nullptr);
    {
        ScriptedMessageBoxResponder responder({MSGBOX_RESULT_YES});
        PageHostHarness::Click(harness.Button("Home"));
    }
    QCOMPARE(host->m_currentPage, PAGE_SCAN_MODE);

    CFileFoundPage::SetFolderChooser({});
    db->m_selectedPartition = savedPartition;
    db->m_currentDevice = nullptr;
    CVolumeMounts::GetInstance().Forget(&volume);
    CVolumeMounts::GetInstance().ForgetDisk(disk.Device());
    platform::ClearInjectedMountTable();
}

void LostFileFlowTest::lookAtTheBoxes() {
    const QString folder = qEnvironmentVariable("RESCUE_SAVE_GRABS");
    if (folder.isEmpty()) QSKIP("set RESCUE_SAVE_GRABS to a folder to save pictures of the boxes");
    const struct {
        MessageBoxPlusType kind;
        QString text;
        const char* file;
    } boxes[] = {
        {MSGBOX_ERROR, CFileFoundPage::kOnSourceError, "box-on-source.png"},
        {MSGBOX_INFO, "12 files recovered to /home/ann/rescued/Recovered Files.", "box-summary-whole.png"},
        {MSGBOX_WARNING,
         "The recovery was cancelled.\n3 files recovered to /media/ann/usb/Recovered Files1.\n1 file recovered in "
         "part.\nDocs/report.doc: cancelled",
         "box-summary-cancelled.png"},
    };
    for (const auto& b : boxes) {
        CMessageBoxPlus box(b.kind, b.text);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QVERIFY(Grab(&box).save(folder + "/" + b.file));
    }
}

GUI_TEST_MAIN(LostFileFlowTest)
#include "lostfileflow_test.moc"
