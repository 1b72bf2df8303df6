// Saved scans from the user's side: a lost-file scan and a lost-partition
// scan of the injected test disk are saved in the background; "Scan Result
// List" lists both, newest first; Resume of the lost-file save shows the same
// tree, whose files extract as they did after the scan; the disk taken out of
// the list makes the resume fail with the list still usable, as does a
// damaged saved file (one too short to describe itself is not listed);
// Delete asks for a row, then removes row and file. Also the background save against
// Back, Home and quitting: nothing it reads goes before it stops.
#include <QTest>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>

#include "app/devicelistpage.h"
#include "app/filefoundpage.h"
#include "app/mainframe.h"
#include "app/messageboxplus.h"
#include "app/page.h"
#include "app/saveresultdlg.h"
#include "app/scanmodeselectpage.h"
#include "app/selectpartitionpage.h"
#include "device/database.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rootnode.h"
#include "filesystem/searchedpartitioninfo.h"
#include "gui/support/flowreport.h"
#include "gui/support/guitest.h"
#include "gui/support/messageboxresponder.h"
#include "gui/support/pagehostharness.h"
#include "gui/support/savedscanfolder.h"
#include "gui/support/treelisting.h"
#include "platform/disks.h"
#include "platform/mountinfo.h"
#include "recovery/backgroundsave.h"
#include "recovery/recoverjob.h"
#include "recovery/resultfile.h"
#include "support/mbrdiskimage.h"
#include "support/sha256.h"
#include "support/nonregularfiles.h"
#include "support/testfiles.h"
#include "tools/buttonex/buttonex.h"
#include "tools/fileselectctrl/disklistctrl.h"
#include "tools/fileselectctrl/fileselectctrl.h"
#include "tools/fileselectctrl/filetreectrl.h"
#include "tools/fileselectctrl/treectrlplus.h"
#include "ui/devicedisplayctrl.h"
#include "ui/devicelistctrl.h"
#include "ui/row.h"

namespace fs = std::filesystem;

namespace {

// The test disk of the scan pages' tests (FAT32, a gap, NTFS), as "disk1".
struct InjectedDisk {
    TempDir dir;
    platform::DiskInfo info;

    InjectedDisk() {
        info = TestDiskInfo(dir.File("disk1"));
        info.serial = "T1";
        if (!WriteTestDiskImage(info.path)) qFatal("the test disk could not be written");
        const fs::path sys = fs::path(dir.path()) / "sys";
        WriteTestDiskSysfs(sys.string());
        platform::SetInjectedMountTable("", sys.string());
    }
    void Inject() const { platform::SetInjectedDisks({info}); }
    // Another disk in its place: the saved one is gone.
    void InjectStranger() const {
        platform::DiskInfo other = info;
        other.path = dir.File("stranger");
        other.serial = "T2";
        std::ofstream(other.path, std::ios::binary);
        fs::resize_file(other.path, 4096 * 512);
        platform::SetInjectedDisks({other});
    }
};

// The content of every file under root, extracted from the device, by path.
std::map<QString, std::string> Contents(CNode* root, iDevice* device, const std::string& folder) {
    std::map<QString, std::string> out;
    int n = 0;
    std::function<void(CNode*, const QString&)> walk = [&](CNode* node, const QString& prefix) {
        for (CNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
            const QString path = prefix + "/" + QString::fromUtf8(c->GetProfile()->GetName());
            if (c->GetProfile()->IsFolder()) {
                walk(c, path);
                continue;
            }
            const std::string target = folder + "/f" + std::to_string(++n);
            CRecoverJob job;
            if (job.RecoverSingleFile(nullptr, device, c, target.c_str(), 0) == 1) {
                out[path] = Sha256Hex(ReadFileBytes(target));
            } else {
                out[path] = "not written";
            }
        }
    };
    walk(root, QString());
    return out;
}

// The folders the Path tree shows, every level opened, in the order shown,
// each indented by its depth.
QStringList ShownFolders(CFileFoundPage* page) {
    const QAbstractItemModel* model = page->GetPathView()->GetTreePane()->GetTreeCtrl()->model();
    QStringList out;
    std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
        for (int r = 0; r < model->rowCount(parent); ++r) {
            const QModelIndex item = model->index(r, 0, parent);
            out << QString(depth * 2, ' ') + item.data().toString();
            walk(item, depth + 1);
        }
    };
    walk({}, 0);
    return out;
}

}  // namespace

class ResumeFlowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void savedScansAreListedResumedAndDeleted();
    void aDamagedSavedScanGivesTheResumeErrorAlone_data();
    void aDamagedSavedScanGivesTheResumeErrorAlone();
    void specialFilesNamedLikeSavedScansNeverHold();
    void saveRunningAgainstBackHomeAndQuit_data();
    void saveRunningAgainstBackHomeAndQuit();
    void lookAtTheList();

private:
    // A lost-file scan of the FAT32 partition, shown on page 3.
    static void ScanLostFiles(PageHostHarness& h);
    // That scan saved in the background as ts1.rs, and the user back on page
    // 0; false when the save did not end.
    static bool SaveLostFileScan(PageHostHarness& h);
    // Resume of the listed row fails with the resume error alone, and the
    // list stays, usable, with nothing loaded.
    static void ResumeFailsWithTheListUsable(PageHostHarness& h, int row);

    std::unique_ptr<SavedScanFolder> m_scans;
};

void ResumeFlowTest::initTestCase() {
    CScanModeSelectPage::s_fullStripMs = 0;
    CScanModeSelectPage::s_fullStripLostFileMs = 0;
}

void ResumeFlowTest::init() {
    m_scans = std::make_unique<SavedScanFolder>();
}

void ResumeFlowTest::cleanup() {
    m_scans.reset();
    platform::ClearInjectedDisks();
    platform::ClearInjectedMountTable();
}

void ResumeFlowTest::ScanLostFiles(PageHostHarness& h) {
    PageHostHarness::Click(h.Host()->m_scanModePage->m_btnLostFile);
    QCOMPARE(h.Host()->m_currentPage, PAGE_DEVICE_LIST);
    h.Host()->m_deviceDisplay->GetList()->SelectRow(0);
    PageHostHarness::Click(h.Host()->m_btnScan);
    QCOMPARE(h.Host()->m_currentPage, PAGE_FILE_FOUND);
}

bool ResumeFlowTest::SaveLostFileScan(PageHostHarness& h) {
    ScanLostFiles(h);
    if (!WaitForBackgroundSave()) return false;
    ClickAnswering({MSGBOX_RESULT_YES}, h.Host()->m_btnBack);
    ClickAnswering({MSGBOX_RESULT_YES}, h.Host()->m_btnHome);
    return true;
}

void ResumeFlowTest::ResumeFailsWithTheListUsable(PageHostHarness& h, int row) {
    Cpage* host = h.Host();
    host->m_deviceDisplay->GetList()->SelectRow(row);
    {
        ScriptedMessageBoxResponder responder({MSGBOX_RESULT_OK});
        PageHostHarness::Click(host->m_btnResume);
        QCOMPARE(responder.AskedBoxes().size(), 1);
        QCOMPARE(responder.AskedBoxes()[0].kind, MSGBOX_ERROR);
        QCOMPARE(responder.AskedBoxes()[0].text,
                 QString("Resume fail, please check the device which you want to recover"));
    }
    QCOMPARE(host->m_currentPage, PAGE_DEVICE_LIST);
    QVERIFY(host->m_deviceDisplay->isVisible());
    QCOMPARE(h.VisibleButtons(), QStringList({"Back", "Home", "Support", "Delete", "Resume"}));
    QCOMPARE(host->m_fileFoundPage->GetRoot(), nullptr);
    QCOMPARE(CDataBase::GetInstance()->m_currentDevice, nullptr);
    QCOMPARE(CDataBase::GetInstance()->m_workState.load(), WORK_STATE_READY);
}

void ResumeFlowTest::savedScansAreListedResumedAndDeleted() {
    InjectedDisk disk;
    disk.Inject();
    PageHostHarness harness;
    Cpage* host = harness.Host();
    CDataBase* db = CDataBase::GetInstance();
    TempDir extracted;

    // Flow A: the lost-file result is saved in the background as ts1.rs.
    ScanLostFiles(harness);
    QVERIFY(WaitForBackgroundSave());
    QCOMPARE(CBackgroundSave::GetInstance().GetResult(), 1);
    const std::string lostFileSave = m_scans->File("scans/ts1.rs");
    QVERIFY(fs::exists(lostFileSave));
    QCOMPARE(fs::status(m_scans->File("scans")).permissions() & fs::perms::all, fs::perms::owner_all);
    QCOMPARE(fs::status(lostFileSave).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const QStringList golden = TreeListing(host->m_fileFoundPage->GetRoot());
    QVERIFY(golden.size() > 3);
    const QStringList shownAfterScan = ShownFolders(host->m_fileFoundPage);
    QVERIFY(shownAfterScan.size() > 3);
    fs::create_directories(extracted.File("scan"));
    const auto scannedContents =
        Contents(host->m_fileFoundPage->GetRoot(), db->m_currentDevice, extracted.File("scan"));
    const QString info = QString::fromStdString(host->GetInfoText());
    ClickAnswering({MSGBOX_RESULT_YES}, host->m_btnBack);
    ClickAnswering({MSGBOX_RESULT_YES}, host->m_btnHome);
    QCOMPARE(host->m_currentPage, PAGE_SCAN_MODE);

    // Flow B: a lost-partition scan, saved on page 2 as ts2.rs.
    PageHostHarness::Click(host->m_scanModePage->m_btnLostPartition);
    host->m_deviceDisplay->GetList()->SelectRow(0);
    PageHostHarness::Click(host->m_btnScan);
    QCOMPARE(host->m_currentPage, PAGE_SELECT_PARTITION);
    const size_t offered = host->m_deviceListPage->Session().GetLostPartitionList().size();
    QVERIFY(offered >= 1);
    QStringList offeredNames;
    for (const CSearchedPartitionInfo* p : host->m_deviceListPage->Session().GetLostPartitionList())
        offeredNames << QString::fromStdString(p->GetName());
    QVERIFY(WaitForBackgroundSave());
    QCOMPARE(CBackgroundSave::GetInstance().GetResult(), 1);
    QVERIFY(fs::exists(m_scans->File("scans/ts2.rs")));
    ClickAnswering({MSGBOX_RESULT_YES}, host->m_btnHome);
    QCOMPARE(host->m_currentPage, PAGE_SCAN_MODE);
    // A stale claim of another run's writer is not a saved scan.
    std::ofstream(m_scans->File("scans/ts3.rs.tmp")) << "half";

    // The list: newest first, with info, date and mode.
    PageHostHarness::Click(host->m_scanModePage->m_btnScanResultList);
    QCOMPARE(host->m_currentPage, PAGE_DEVICE_LIST);
    QCOMPARE(db->m_scanMode, SCAN_MODE_RESULT_LIST);
    QCOMPARE(harness.VisibleButtons(), QStringList({"Back", "Home", "Support", "Delete", "Resume"}));
    CDeviceDisplayCtrl* display = host->m_deviceDisplay;
    const QList<QStringList> rows = DisplayRows(display);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(QString(display->GetItemPath(0)), QString::fromStdString(m_scans->File("scans/ts2.rs")));
    QCOMPARE(QString(display->GetItemPath(1)), QString::fromStdString(lostFileSave));
    QCOMPARE(display->GetItemType(0), 1);
    QCOMPARE(display->GetItemType(1), 0);
    QVERIFY(rows[0].contains("Acme  TestDisk  ATA Bus"));
    QVERIFY(rows[0].contains("Lost Partition Recovery"));
    QVERIFY(rows[1].contains(info));
    QVERIFY(rows[1].contains("Lost File Recovery"));
    const QRegularExpression date("^\\d{4}-\\d{1,2}-\\d{1,2}:\\d{1,2}:\\d{1,2}$");
    FlowReport report("resume");
    QStringList listed;
    for (const QStringList& r : rows) listed << QStringList(r.begin(), r.end() - 1).join(" | ");
    report.AddList("saved scans listed (newest first, time left out)", listed);
    QVERIFY(std::any_of(rows[1].begin(), rows[1].end(), [&](const QString& c) { return date.match(c).hasMatch(); }));

    // Resume the lost-file save: page 3 with the same tree; its files
    // extract as they did after the scan.
    display->GetList()->SelectRow(1);
    {
        ScriptedMessageBoxResponder responder;
        PageHostHarness::Click(host->m_btnResume);
        QCOMPARE(responder.AskedBoxes().size(), 0);
    }
    QCOMPARE(host->m_currentPage, PAGE_FILE_FOUND);
    QCOMPARE(db->m_workState.load(), WORK_STATE_READY);
    QVERIFY(!host->m_deviceListPage->m_loadPane->isVisible());
    CRootNode* root = host->m_fileFoundPage->GetRoot();
    QVERIFY(root);
    QCOMPARE(QString(root->GetProfile()->GetName()), info);
    QCOMPARE(TreeListing(root), golden);
    report.Add("lost-file resume: entries in the tree", static_cast<long long>(golden.size()));
    // The folders in the order the scan showed them (the volume's made
    // Docs, Ünïcödé Mappe, frag in this order).
    QCOMPARE(ShownFolders(host->m_fileFoundPage), shownAfterScan);
    report.AddList("lost-file scan and resume: folders shown", shownAfterScan);
    fs::create_directories(extracted.File("resumed"));
    QVERIFY(Contents(root, db->m_currentDevice, extracted.File("resumed")) == scannedContents);
    QVERIFY(host->m_fileFoundPage->m_statusText.startsWith("Total "));
    QCOMPARE(harness.VisibleButtons(), QStringList({"Back", "Recover", "Home", "Support"}));
    // A resumed scan is not saved again.
    QVERIFY(!CBackgroundSave::GetInstance().IsRunning());
    QVERIFY(!fs::exists(m_scans->File("scans/ts3.rs")));

    // Resume the lost-partition save: page 2 with the rows offered.
    ClickAnswering({MSGBOX_RESULT_YES}, host->m_btnBack);
    QCOMPARE(host->m_currentPage, PAGE_DEVICE_LIST);
    display->GetList()->SelectRow(0);
    {
        ScriptedMessageBoxResponder responder;
        PageHostHarness::Click(host->m_btnResume);
        QCOMPARE(responder.AskedBoxes().size(), 0);
    }
    QCOMPARE(host->m_currentPage, PAGE_SELECT_PARTITION);
    QCOMPARE(host->m_selectPartitionPage->SavedState().m_loadedRows.size(), offered);
    QCOMPARE(QString::fromStdString(host->m_selectPartitionPage->SavedState().m_loadedRows[0]->GetName()),
             QString("Raw Partition"));
    QCOMPARE(db->m_startBackgroundSave, 0);
    // The rows shown are the loaded ones, as the scan offered them.
    CSelectPartitionPage* page2 = host->m_selectPartitionPage;
    QStringList shownNames;
    for (const CSearchedPartitionInfo* p : page2->GetShownPartitions()) shownNames << QString::fromStdString(p->GetName());
    QCOMPARE(shownNames, offeredNames);
    report.AddList("lost-partition resume: rows", shownNames);
    // Scan builds the ticked row from the loaded controllers: page 3 with
    // its tree under the disk's root, the bar over the resumed range.
    CSearchedPartitionInfo* lastRow = page2->GetShownPartitions().back();
    page2->GetPartitionList()->ToggleItemCheck(lastRow);
    PageHostHarness::Click(host->m_btnScan);
    QCOMPARE(host->m_currentPage, PAGE_FILE_FOUND);
    QCOMPARE(db->m_progressMax.load(), uint64_t{20000});
    CRootNode* partitionRoot = host->m_fileFoundPage->GetRoot();
    QVERIFY(partitionRoot);
    QVERIFY(partitionRoot->GetFirstChild());
    QCOMPARE(QString(partitionRoot->GetFirstChild()->GetProfile()->GetName()), offeredNames.back());
    QStringList built;
    for (CNode* c = partitionRoot->GetFirstChild(); c; c = c->GetNextSibling()) built << c->GetProfile()->GetName();
    report.AddList("lost-partition resume: root children after Scan", built);
    QVERIFY(host->m_fileFoundPage->m_statusText.startsWith("Total "));
    // Back leads to the loaded rows again.
    ClickAnswering({MSGBOX_RESULT_YES}, host->m_btnBack);
    QCOMPARE(host->m_currentPage, PAGE_SELECT_PARTITION);
    QCOMPARE(int(page2->GetShownPartitions().size()), offeredNames.size());
    ClickAnswering({MSGBOX_RESULT_YES}, host->m_btnHome);

    // The disk out of the list: the resume fails and the list stays usable.
    disk.InjectStranger();
    PageHostHarness::Click(host->m_scanModePage->m_btnScanResultList);
    QCOMPARE(DisplayRows(display).size(), 2);
    ResumeFailsWithTheListUsable(harness, 1);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(db->m_currentDevice, nullptr);
    QCOMPARE(host->m_deviceListPage->m_hintText,
             QString("Please select the scan result you want to recover, and click scan. "));
    QVERIFY(harness.Button("Resume")->isEnabled());

    // Delete: first a row, then Yes removes row and file; No keeps both.
    // Listed again, nothing is selected.
    PageHostHarness::Click(host->m_btnBack);
    PageHostHarness::Click(host->m_scanModePage->m_btnScanResultList);
    QCOMPARE(display->GetSelectedIndex(), -1);
    {
        ScriptedMessageBoxResponder responder;
        PageHostHarness::Click(host->m_btnDelete);
        QCOMPARE(responder.AskedBoxes().size(), 1);
        QCOMPARE(responder.AskedBoxes()[0].kind, MSGBOX_INFO);
        QCOMPARE(responder.AskedBoxes()[0].text, QString("Please select one item first and then click Delete."));
    }
    QCOMPARE(DisplayRows(display).size(), 2);
    display->GetList()->SelectRow(0);
    {
        ScriptedMessageBoxResponder responder({MSGBOX_RESULT_NO});
        PageHostHarness::Click(host->m_btnDelete);
        QCOMPARE(responder.AskedBoxes()[0].text, QString("Are you sure you want to delete this record?"));
    }
    QCOMPARE(DisplayRows(display).size(), 2);
    QVERIFY(fs::exists(m_scans->File("scans/ts2.rs")));
    display->GetList()->SelectRow(0);
    ClickAnswering({MSGBOX_RESULT_YES}, host->m_btnDelete);
    QCOMPARE(DisplayRows(display).size(), 1);
    QVERIFY(!fs::exists(m_scans->File("scans/ts2.rs")));
    QVERIFY(fs::exists(lostFileSave));
    QVERIFY(fs::exists(m_scans->File("scans/ts3.rs.tmp")));
    QVERIFY2(report.MatchesGolden(), qPrintable(report.Difference()));
}

void ResumeFlowTest::aDamagedSavedScanGivesTheResumeErrorAlone_data() {
    QTest::addColumn<int>("damage");
    QTest::newRow("cut in half") << 0;
    QTest::newRow("second half zeroed") << 1;
    QTest::newRow("cut after its first bytes") << 2;
}

void ResumeFlowTest::aDamagedSavedScanGivesTheResumeErrorAlone() {
    QFETCH(int, damage);
    InjectedDisk disk;
    disk.Inject();
    PageHostHarness harness;
    Cpage* host = harness.Host();
    QVERIFY(SaveLostFileScan(harness));

    const std::string save = m_scans->File("scans/ts1.rs");
    std::vector<uint8_t> bytes = ReadFileBytes(save);
    QVERIFY(bytes.size() > 1000);
    if (damage == 0) bytes.resize(bytes.size() / 2);
    if (damage == 1) std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2), bytes.end(), 0);
    if (damage == 2) bytes.resize(40);
    QVERIFY(WriteFileBytes(save, bytes));

    PageHostHarness::Click(host->m_scanModePage->m_btnScanResultList);
    CDeviceDisplayCtrl* display = host->m_deviceDisplay;
    if (damage == 2) {
        // Too short to say what it holds: not listed.
        QCOMPARE(DisplayRows(display).size(), 0);
        QCOMPARE(harness.VisibleButtons(), QStringList({"Back", "Home", "Support", "Delete", "Resume"}));
        return;
    }
    QCOMPARE(DisplayRows(display).size(), 1);
    ResumeFailsWithTheListUsable(harness, 0);
    if (QTest::currentTestFailed()) return;
    // The damaged file stays for the user to delete.
    QVERIFY(fs::exists(save));
}

void ResumeFlowTest::specialFilesNamedLikeSavedScansNeverHold() {
    const SpecialFileKind kinds[] = {SpecialFileKind::Fifo, SpecialFileKind::Socket, SpecialFileKind::DeviceNode};
    InjectedDisk disk;
    disk.Inject();
    PageHostHarness harness;
    Cpage* host = harness.Host();
    QVERIFY(SaveLostFileScan(harness));
    const std::string save = m_scans->File("scans/ts1.rs");
    QVERIFY(fs::exists(save));

    // Beside the save, each kind under a saved scan's name: the list shows
    // the save at once.
    std::vector<std::string> fifos;
    int n = 2;
    for (SpecialFileKind kind : kinds) {
        const std::string path = m_scans->File("scans/ts" + std::to_string(n++) + ".rs");
        std::string why;
        if (!MakeSpecialFile(kind, path, &why)) {
            qInfo("no %s: %s", SpecialFileName(kind), why.c_str());
            continue;
        }
        if (kind == SpecialFileKind::Fifo) fifos.push_back(path);
    }
    {
        SpecialFileWatchdog dog(fifos);
        PageHostHarness::Click(host->m_scanModePage->m_btnScanResultList);
        QVERIFY2(!dog.Fired(), "the list waited on a special file");
    }
    CDeviceDisplayCtrl* display = host->m_deviceDisplay;
    QCOMPARE(DisplayRows(display).size(), 1);
    QCOMPARE(QString(display->GetItemPath(0)), QString::fromStdString(save));

    // The listed save replaced by each kind before Resume: the resume error,
    // at once, and the list stays usable.
    const std::string kept = m_scans->File("kept.rs");
    fs::rename(save, kept);
    for (SpecialFileKind kind : kinds) {
        std::string why;
        if (!MakeSpecialFile(kind, save, &why)) {
            qInfo("no %s: %s", SpecialFileName(kind), why.c_str());
            continue;
        }
        SpecialFileWatchdog dog(kind == SpecialFileKind::Fifo ? std::vector<std::string>{save}
                                                              : std::vector<std::string>{});
        ResumeFailsWithTheListUsable(harness, 0);
        QVERIFY2(!dog.Fired(), SpecialFileName(kind));
        if (QTest::currentTestFailed()) return;
        fs::remove(save);
    }
    fs::rename(kept, save);
}

void ResumeFlowTest::saveRunningAgainstBackHomeAndQuit_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("Back") << "Back";
    QTest::newRow("Home") << "Home";
    QTest::newRow("quit") << "quit";
}

void ResumeFlowTest::saveRunningAgainstBackHomeAndQuit() {
    QFETCH(QString, way);
    InjectedDisk disk;
    disk.Inject();
    auto harness = std::make_unique<PageHostHarness>();
    Cpage* host = harness->Host();
    ScanLostFiles(*harness);
    // Whether or not the save is still running, the way out stops and joins
    // it before the tree and the scan objects go (ASan sees any late read).
    if (way == "Back") {
        ClickAnswering({MSGBOX_RESULT_YES}, host->m_btnBack);
        QCOMPARE(host->m_currentPage, PAGE_DEVICE_LIST);
    } else if (way == "Home") {
        ClickAnswering({MSGBOX_RESULT_YES}, host->m_btnHome);
        QCOMPARE(host->m_currentPage, PAGE_SCAN_MODE);
    } else {
        harness.reset();
    }
    QVERIFY(!CBackgroundSave::GetInstance().IsRunning());
    if (host && harness) QCOMPARE(host->m_fileFoundPage->GetRoot(), nullptr);
    // A stopped save leaves no file; one that ended first left a whole one.
    for (const auto& entry : fs::directory_iterator(m_scans->File("scans"))) {
        QVERIFY(entry.path().extension() == ".rs");
        char description[260];
        QVERIFY(ReadResultDescription(description, entry.path().c_str(), sizeof description));
    }
}

void ResumeFlowTest::lookAtTheList() {
    const QString folder = qEnvironmentVariable("RESCUE_SAVE_GRABS");
    if (folder.isEmpty()) QSKIP("set RESCUE_SAVE_GRABS to a folder to save pictures of the list");
    InjectedDisk disk;
    disk.Inject();
    PageHostHarness harness;
    ScanLostFiles(harness);
    QVERIFY(WaitForBackgroundSave());
    ClickAnswering({MSGBOX_RESULT_YES}, harness.Host()->m_btnHome);
    ForgetResultFileName();
    ScanLostFiles(harness);
    QVERIFY(WaitForBackgroundSave());
    ClickAnswering({MSGBOX_RESULT_YES}, harness.Host()->m_btnHome);
    PageHostHarness::Click(harness.Host()->m_scanModePage->m_btnScanResultList);
    harness.Host()->m_deviceDisplay->GetList()->SelectRow(0);
    QTest::qWait(50);
    QVERIFY(Grab(harness.Frame()).save(folder + "/resume-list.png"));
}

GUI_TEST_MAIN(ResumeFlowTest)
#include "resumeflow_test.moc"
