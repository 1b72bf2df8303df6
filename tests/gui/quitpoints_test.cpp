// Closing the main window while a handler waits for work that has no stop of
// its own: the disks being listed for page 1, the result trees being built
// after a scan, and a file being copied for its preview. The quit question
// comes up during the wait; Yes waits for the work, then the window closes
// and nothing more is shown or kept; No lets the work finish as if nothing
// had been asked. The sanitizer builds see what is left or touched after.
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/devicelistpage.h"
#include "app/filefoundpage.h"
#include "app/mainframe.h"
#include "app/messageboxplus.h"
#include "app/page.h"
#include "app/scanmodeselectpage.h"
#include "app/searchingdevicedlg.h"
#include "app/workscope.h"
#include "deep_scan/searchmachine.h"
#include "device/database.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rootnode.h"
#include "filesystem/searchedpartitioninfo.h"
#include "gui/support/fatfixtureresult.h"
#include "gui/support/guitest.h"
#include "gui/support/listrows.h"
#include "gui/support/messageboxresponder.h"
#include "gui/support/pagehostharness.h"
#include "session/scansession.h"
#include "session/scantreebuilder.h"
#include "support/injecteddiskset.h"
#include "support/mbrdiskimage.h"
#include "support/memorydevice.h"
#include "support/testfiles.h"
#include "tools/api/filesystemcode.h"
#include "tools/api/workerwait.h"
#include "tools/buttonex/buttonex.h"
#include "tools/fileselectctrl/fileselectctrl.h"
#include "tools/fileselectctrl/filenodelist.h"
#include "tools/previewsystem/filepreviewdlg.h"
#include "ui/devicedisplayctrl.h"
#include "ui/devicelistctrl.h"

namespace {

const QString kQuitQuestion = QStringLiteral("Are you sure to quit the software?");

// Waits, on a worker, until released; long enough for any test.
void WaitUntil(const std::atomic<bool>& released) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!released && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The FAT32 fixture volume on a disk of its own at sector 2048, injected with
// a disk whose opening waits when blocking is asked for.
void InjectFatDisk(InjectedDiskSet& disks, bool blocking) {
    const std::vector<uint8_t> fat = LoadFixture("fat/fat32.img.gz");
    QVERIFY(WriteMbrDiskImage(disks.Path("disk1"), 2048 + 68000 + 2048, {{0x0C, 2048, 68000, fat}}));
    disks.Add("disk1", "TestDisk");
    if (blocking) QVERIFY(disks.AddBlocking("slow"));
    disks.Inject();
}

// Builds trees as the search machine does, on a worker of its own that
// first waits until released, with the main window asked to close as the
// first tree of a file system is begun: a tree build that takes a while.
class HeldTreeBuilder : public IScanTreeBuilder {
public:
    explicit HeldTreeBuilder(CScanSession* session) : m_session(session) {}

    CNode* BuildTree(CSearchedPartitionInfo* partition, iSearch* progress, uint64_t units) override {
        CSearchMachine* machine = m_session->GetSearchMachine();
        if (!machine) return nullptr;
        if (partition->m_fsType == FS_RAW || m_asked) return machine->BuildTree(partition, progress, units);
        m_asked = true;
        QMetaObject::invokeMethod(CMainFrame::GetExisting(), "close", Qt::QueuedConnection);
        CNode* tree = nullptr;
        m_building = true;
        const bool ran = TryRunWorkerAndWait(
            [&] {
                WaitUntil(m_release);
                tree = machine->BuildTree(partition, progress, units);
            },
            1);
        m_building = false;
        m_built = ran;
        return tree;
    }

    std::atomic<bool> m_release{false};
    std::atomic<bool> m_building{false};
    bool m_built = false;

private:
    CScanSession* m_session;
    bool m_asked = false;
};

// The fixture's bytes; the first read asks the main window to close and
// waits until released: a copy from a slow disk.
class HeldDevice : public CMemoryDevice {
public:
    explicit HeldDevice(std::vector<uint8_t> bytes) : CMemoryDevice(std::move(bytes), 512) {}
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        if (!m_first.exchange(true)) {
            QMetaObject::invokeMethod(CMainFrame::GetExisting(), "close", Qt::QueuedConnection);
            m_held = true;
            WaitUntil(m_release);
            m_held = false;
        }
        return CMemoryDevice::Read(buffer, first, count, bps);
    }
    std::atomic<bool> m_release{false};
    std::atomic<bool> m_held{false};

private:
    std::atomic<bool> m_first{false};
};

}  // namespace

class QuitPointsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void quitWhileTheDisksAreListed_data() { answers_data(); }
    void quitWhileTheDisksAreListed();
    void quitWhileTheTreesAreBuilt_data() { answers_data(); }
    void quitWhileTheTreesAreBuilt();
    void quitWhileAPreviewCopiesItsFile_data() { answers_data(); }
    void quitWhileAPreviewCopiesItsFile();

private:
    // Yes and No to the quit question.
    static void answers_data();
};

void QuitPointsTest::initTestCase() {
    CScanModeSelectPage::s_fullStripMs = 0;
    CScanModeSelectPage::s_fullStripLostFileMs = 0;
}

void QuitPointsTest::answers_data() {
    QTest::addColumn<int>("answer");
    QTest::newRow("Yes waits for the work and closes") << int(MSGBOX_RESULT_YES);
    QTest::newRow("No lets the work finish") << int(MSGBOX_RESULT_NO);
}

void QuitPointsTest::quitWhileTheDisksAreListed() {
    QFETCH(int, answer);
    InjectedDiskSet disks;
    InjectFatDisk(disks, true);
    PageHostHarness harness;
    Cpage* host = harness.Host();
    ScriptedMessageBoxResponder responder{answer};
    bool stripShownWhileAsked = false;
    PageType pageWhileAsked = PAGE_FILE_FOUND;
    responder.WhileOpen([&] {
        stripShownWhileAsked = host->m_searchingStrip->isVisible();
        pageWhileAsked = host->m_currentPage;
        // The slow disk answers once the question is gone.
        QTimer::singleShot(20, [&] { disks.Release(); });
    });
    QTimer::singleShot(0, harness.Frame(), [&] { harness.Frame()->close(); });
    PageHostHarness::Click(host->m_scanModePage->m_btnLostFile);

    QCOMPARE(responder.AskedBoxes().size(), 1);
    QCOMPARE(responder.AskedBoxes()[0].text, kQuitQuestion);
    QVERIFY(stripShownWhileAsked);
    QCOMPARE(pageWhileAsked, PAGE_SCAN_MODE);
    QVERIFY(!host->m_searchingStrip->isVisible());
    QVERIFY(!CWorkScope::IsWorking());
    QVERIFY(!IsQuitRequested());
    CDeviceDisplayCtrl* display = host->m_deviceDisplay;
    if (answer == MSGBOX_RESULT_YES) {
        // Nothing more is listed or shown.
        QVERIFY(!harness.Frame()->isVisible());
        QCOMPARE(host->m_currentPage, PAGE_SCAN_MODE);
        QCOMPARE(display->GetList()->GetRowCount(), 0);
        QVERIFY(host->m_disks.empty());
    } else {
        QVERIFY(harness.Frame()->isVisible());
        QCOMPARE(host->m_currentPage, PAGE_DEVICE_LIST);
        QVERIFY(display->GetList()->GetRowCount() >= 1);
        QCOMPARE(QString(display->GetItemText(0)), QString("(FAT32)FAT32VOL"));
    }
}

void QuitPointsTest::quitWhileTheTreesAreBuilt() {
    QFETCH(int, answer);
    InjectedDiskSet disks;
    InjectFatDisk(disks, false);
    PageHostHarness harness;
    Cpage* host = harness.Host();
    CDataBase* db = CDataBase::GetInstance();
    PageHostHarness::Click(host->m_scanModePage->m_btnLostFile);
    QCOMPARE(host->m_currentPage, PAGE_DEVICE_LIST);
    host->m_deviceDisplay->GetList()->SelectRow(0);
    CScanSession& session = host->m_deviceListPage->Session();
    HeldTreeBuilder builder(&session);
    session.SetTreeBuilder(&builder);

    ScriptedMessageBoxResponder responder{answer};
    bool buildingWhileAsked = false;
    responder.WhileOpen([&] {
        buildingWhileAsked = builder.m_building;
        QTimer::singleShot(20, [&] { builder.m_release = true; });
    });
    PageHostHarness::Click(harness.Button("Scan"));
    session.SetTreeBuilder(nullptr);

    QCOMPARE(responder.AskedBoxes().size(), 1);
    QCOMPARE(responder.AskedBoxes()[0].text, kQuitQuestion);
    QVERIFY(buildingWhileAsked);
    // The build was waited for, never cut off.
    QVERIFY(builder.m_built);
    QVERIFY(!CWorkScope::IsWorking());
    QCOMPARE(db->m_workState.load(), WORK_STATE_READY);
    CFileFoundPage* found = host->m_fileFoundPage;
    if (answer == MSGBOX_RESULT_YES) {
        // The result was freed, not shown.
        QVERIFY(!harness.Frame()->isVisible());
        QCOMPARE(host->m_currentPage, PAGE_DEVICE_LIST);
        QCOMPARE(found->GetRoot(), nullptr);
        QCOMPARE(db->m_displayRoot, nullptr);
    } else {
        QVERIFY(harness.Frame()->isVisible());
        QCOMPARE(host->m_currentPage, PAGE_FILE_FOUND);
        QVERIFY(found->GetRoot());
        QCOMPARE(QString(found->GetRoot()->GetFirstChild()->GetProfile()->GetName()), QString("Existing Partition"));
    }
}

void QuitPointsTest::quitWhileAPreviewCopiesItsFile() {
    QFETCH(int, answer);
    FatFixtureResult fat;
    HeldDevice device(fat.Device()->Bytes());
    PageHostHarness harness;
    CDataBase* db = CDataBase::GetInstance();
    db->m_currentDevice = &device;
    db->m_scanMode = SCAN_MODE_LOST_FILE;
    CFileFoundPage* page = harness.Host()->m_fileFoundPage;
    page->SetRootNode(fat.Release());
    page->OnDataReady();
    harness.Host()->SwitchToPage(PAGE_FILE_FOUND);
    CFileNodeList* list = page->GetPathView()->GetListPane();
    const int row = RowNamed(list, "readme.txt");
    QVERIFY(row >= 0);

    ScriptedMessageBoxResponder responder{answer};
    bool heldWhileAsked = false;
    responder.WhileOpen([&] {
        heldWhileAsked = device.m_held;
        QTimer::singleShot(20, [&] { device.m_release = true; });
    });
    // Whatever preview comes up is closed at once.
    QString shownPath;
    int dialogs = 0;
    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<CFilePreViewDlg*>(w);
            if (!dialog || !dialog->isVisible()) continue;
            ++dialogs;
            shownPath = QString::fromStdString(page->m_preview.m_previewPath);
            dialog->reject();
        }
    });
    poll.start();
    OpenRow(list, row);
    poll.stop();

    QCOMPARE(responder.AskedBoxes().size(), 1);
    QCOMPARE(responder.AskedBoxes()[0].text, kQuitQuestion);
    QVERIFY(heldWhileAsked);
    QVERIFY(!CWorkScope::IsWorking());
    if (answer == MSGBOX_RESULT_YES) {
        // The copy ended before the window went, and no preview follows it.
        QVERIFY(!harness.Frame()->isVisible());
        QCOMPARE(dialogs, 0);
    } else {
        QVERIFY(harness.Frame()->isVisible());
        QVERIFY(harness.Frame()->isEnabled());
        QCOMPARE(dialogs, 1);
        QVERIFY(shownPath.endsWith("/readme.txt"));
    }
    db->m_currentDevice = nullptr;
}

GUI_TEST_MAIN(QuitPointsTest)
#include "quitpoints_test.moc"
