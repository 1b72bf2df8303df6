// The select-partition page after a lost-partition scan of the test disk: a
// ticked partition whose build finds nothing or runs out of memory, the
// strip of a paused scan
// above the list and its Continue, Home freeing the scan with the rows
// emptied first, and a picture of the page with rows ticked.
#include <QProgressBar>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/devicelistpage.h"
#include "app/filefoundpage.h"
#include "app/mainframe.h"
#include "app/messageboxplus.h"
#include "app/page.h"
#include "app/scanmodeselectpage.h"
#include "app/searchdlg.h"
#include "app/selectpartitionpage.h"
#include "device/database.h"
#include "filesystem/searchedpartitioninfo.h"
#include "gui/support/guitest.h"
#include "gui/support/messageboxresponder.h"
#include "gui/support/pagehostharness.h"
#include "gui/support/statewait.h"
#include "platform/disks.h"
#include "platform/mountinfo.h"
#include "session/scantreebuilder.h"
#include "support/mbrdiskimage.h"
#include "support/testfiles.h"
#include "tools/buttonex/buttonex.h"
#include "tools/fileselectctrl/disklistctrl.h"
#include "tools/fileselectctrl/disklistctrlplus.h"
#include "tools/fileselectctrl/disklistmodel.h"
#include "ui/devicedisplayctrl.h"
#include "ui/devicelistctrl.h"

namespace {

// A scan pane that pauses the scan once it has got to a chosen block, and
// records where each run of the scan began.
class PausingPane : public CSearchDlg {
public:
    using CSearchDlg::CSearchDlg;

    void SetProgress(uint64_t position, int force) override {
        if (force == 0) {
            if (m_firstOfRun == UINT64_MAX) m_firstOfRun = position;
            if (m_at >= 0 && position >= static_cast<uint64_t>(m_at)) {
                m_at = -1;
                SetPaused(true);
            }
        }
        CSearchDlg::SetProgress(position, force);
    }
    void SetRange(uint64_t low, uint64_t high) override {
        if (CDataBase::GetInstance()->m_workState == WORK_STATE_SEARCHING) m_firstOfRun = UINT64_MAX;
        CSearchDlg::SetRange(low, high);
    }

    std::atomic<int> m_at{-1};
    std::atomic<uint64_t> m_firstOfRun{UINT64_MAX};
};

// Builds nothing at all.
class NothingBuilder : public IScanTreeBuilder {
public:
    CNode* BuildTree(CSearchedPartitionInfo*, iSearch*, uint64_t) override {
        ++m_builds;
        return nullptr;
    }
    int m_builds = 0;
};

// Builds nothing for want of memory, as a tree-build worker reports it.
class OutOfMemoryBuilder : public IScanTreeBuilder {
public:
    CNode* BuildTree(CSearchedPartitionInfo*, iSearch*, uint64_t) override {
        CDataBase::GetInstance()->m_treeBuildOutOfMemory = 1;
        return nullptr;
    }
};

// The test disk injected as "disk1".
struct TestDisk {
    TempDir dir;
    TestDisk() {
        platform::DiskInfo info = TestDiskInfo(dir.File("disk1"));
        if (!WriteTestDiskImage(info.path)) qFatal("the test disk could not be written");
        platform::SetInjectedDisks({info});
        platform::SetInjectedMountTable("", dir.File("no-sysfs"));
    }
    ~TestDisk() {
        platform::ClearInjectedDisks();
        platform::ClearInjectedMountTable();
    }
};

}  // namespace

class SelectPartitionPageTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void tickedPartitionWithoutFilesOffersTheListAgain();
    void tickedPartitionOutOfMemoryIsNamed();
    void pausedScanShowsTheStripAndContinues();
    void homeFreesTheScanAfterTheRows();
    void lookAtThePage();

private:
    // Lost partition recovery of the test disk up to page 2; a pane of the
    // test's own when given.
    static void ScanToPage2(PageHostHarness& h, CSearchDlg* pane = nullptr);
    static std::vector<CSearchedPartitionInfo*> Rows(PageHostHarness& h) {
        return h.Host()->m_selectPartitionPage->GetPartitionList()->GetList()->GetModel()->GetRows();
    }
};

void SelectPartitionPageTest::initTestCase() {
    CScanModeSelectPage::s_fullStripMs = 0;
    CScanModeSelectPage::s_fullStripLostFileMs = 0;
}

void SelectPartitionPageTest::ScanToPage2(PageHostHarness& h, CSearchDlg* pane) {
    Cpage* host = h.Host();
    PageHostHarness::Click(host->m_scanModePage->m_btnLostPartition);
    host->m_deviceDisplay->GetList()->SelectRow(0);
    if (pane) host->m_deviceListPage->m_searchPane = pane;
    PageHostHarness::Click(host->m_btnScan);
    QCOMPARE(host->m_currentPage, PAGE_SELECT_PARTITION);
}

void SelectPartitionPageTest::tickedPartitionWithoutFilesOffersTheListAgain() {
    TestDisk disk;
    PageHostHarness harness;
    ScanToPage2(harness);
    Cpage* host = harness.Host();
    CSelectPartitionPage* page = host->m_selectPartitionPage;
    const std::vector<CSearchedPartitionInfo*> rows = Rows(harness);
    QCOMPARE(rows.size(), size_t(3));
    NothingBuilder builder;
    host->m_deviceListPage->Session().SetTreeBuilder(&builder);
    page->GetPartitionList()->ToggleItemCheck(rows[0]);
    page->GetPartitionList()->ToggleItemCheck(rows[2]);
    {
        ScriptedMessageBoxResponder responder;
        PageHostHarness::Click(harness.Button("Scan"));
        QCOMPARE(responder.AskedBoxes().size(), 1);
        QCOMPARE(responder.AskedBoxes()[0].kind, MSGBOX_INFO);
        QCOMPARE(responder.AskedBoxes()[0].text, CSelectPartitionPage::kNoFilesFound);
    }
    QCOMPARE(builder.m_builds, 2);
    QCOMPARE(host->m_currentPage, PAGE_SELECT_PARTITION);
    QCOMPARE(host->m_fileFoundPage->GetRoot(), nullptr);
    QCOMPARE(CDataBase::GetInstance()->m_workState.load(), WORK_STATE_READY);
    // The list again, nothing ticked, to choose others.
    QCOMPARE(Rows(harness), rows);
    for (const CSearchedPartitionInfo* p : rows) QCOMPARE(int(p->m_checkState), 0);
    QCOMPARE(page->GetHintText(), CSelectPartitionPage::kHint);
    QVERIFY(page->GetPartitionList()->isVisible());
    QVERIFY(!page->GetSearchPane()->isVisible());
    QCOMPARE(harness.VisibleButtons(), QStringList({"Scan", "Back", "Home", "Support"}));
    host->m_deviceListPage->Session().SetTreeBuilder(nullptr);
}

void SelectPartitionPageTest::tickedPartitionOutOfMemoryIsNamed() {
    TestDisk disk;
    PageHostHarness harness;
    ScanToPage2(harness);
    Cpage* host = harness.Host();
    const std::vector<CSearchedPartitionInfo*> rows = Rows(harness);
    QCOMPARE(rows.size(), size_t(3));
    OutOfMemoryBuilder builder;
    host->m_deviceListPage->Session().SetTreeBuilder(&builder);
    host->m_selectPartitionPage->GetPartitionList()->ToggleItemCheck(rows[1]);
    {
        ScriptedMessageBoxResponder responder;
        PageHostHarness::Click(harness.Button("Scan"));
        QCOMPARE(responder.AskedBoxes().size(), 1);
        QCOMPARE(responder.AskedBoxes()[0].kind, MSGBOX_ERROR);
        const QString named = "Out of memory: the files of " + QString::fromStdString(rows[1]->GetName()) + " (";
        QVERIFY2(responder.AskedBoxes()[0].text.startsWith(named), qPrintable(responder.AskedBoxes()[0].text));
    }
    // The list again, to choose others.
    QCOMPARE(host->m_currentPage, PAGE_SELECT_PARTITION);
    QCOMPARE(host->m_fileFoundPage->GetRoot(), nullptr);
    QCOMPARE(Rows(harness), rows);
    QCOMPARE(CDataBase::GetInstance()->m_workState.load(), WORK_STATE_READY);
    host->m_deviceListPage->Session().SetTreeBuilder(nullptr);
}

void SelectPartitionPageTest::pausedScanShowsTheStripAndContinues() {
    TestDisk disk;
    PageHostHarness harness;
    Cpage* host = harness.Host();
    CDataBase* db = CDataBase::GetInstance();
    auto* pane = new PausingPane(host->m_deviceListPage);
    pane->hide();
    pane->m_at = 100;
    ScanToPage2(harness, pane);
    QCOMPARE(db->m_scanPaused.load(), 1);
    const uint64_t pausedAt = db->m_resumeBlock;
    QVERIFY2(pausedAt > 0u && pausedAt < 256u, QByteArray::number(qulonglong(pausedAt)));
    CScanSession& session = host->m_deviceListPage->Session();
    CSearchMachine* machine = session.GetSearchMachine();
    QVERIFY(machine);

    // The strip of the paused scan over the list; the carved files offered
    // up to where the scan stopped.
    CSelectPartitionPage* page = host->m_selectPartitionPage;
    const int w = page->width();
    const int h = page->height();
    CSearchDlg* strip = page->GetSearchPane();
    QVERIFY(strip);
    QVERIFY(strip->isVisible());
    QCOMPARE(strip->geometry(), QRect(0, 0, w, 30));
    QVERIFY(strip->m_btnContinue->isVisible());
    QVERIFY(!strip->m_btnPause->isVisible());
    QCOMPARE(page->GetPartitionList()->geometry(), QRect(0, 60, w, h - 61));
    QCOMPARE(strip->findChild<QProgressBar*>()->value(),
             int(pausedAt / strip->GetScale()));
    const std::vector<CSearchedPartitionInfo*> rows = Rows(harness);
    QVERIFY(!rows.empty());
    QCOMPARE(rows[0]->m_sectorCount, db->m_pausedAtSector.load());
    QVERIFY(rows[0]->m_sectorCount < kTestDiskSectors);
    if (const QString folder = qEnvironmentVariable("RESCUE_SAVE_GRABS"); !folder.isEmpty())
        QVERIFY(Grab(harness.Frame()).save(folder + "/page2-paused.png"));

    // Continue goes on from the paused block with the same objects.
    PageHostHarness::Click(strip->m_btnContinue);
    QTRY_COMPARE_WITH_TIMEOUT(db->m_scanPaused.load(), 0, kStateWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(host->m_currentPage, PAGE_SELECT_PARTITION, kStateWaitMs);
    QCOMPARE(session.GetSearchMachine(), machine);
    // The continued run reports no block before the paused one.
    QVERIFY(pane->m_firstOfRun.load() >= pausedAt);
    QVERIFY(pane->m_firstOfRun.load() != UINT64_MAX);
    QVERIFY(!strip->isVisible());
    QCOMPARE(page->GetPartitionList()->geometry(), QRect(0, 30, w, h - 31));
    QCOMPARE(Rows(harness).size(), size_t(3));
    QCOMPARE(Rows(harness)[0]->m_sectorCount, kTestDiskSectors);
}

void SelectPartitionPageTest::homeFreesTheScanAfterTheRows() {
    TestDisk disk;
    PageHostHarness harness;
    ScanToPage2(harness);
    Cpage* host = harness.Host();
    {
        ScriptedMessageBoxResponder responder({MSGBOX_RESULT_YES});
        PageHostHarness::Click(harness.Button("Home"));
    }
    QCOMPARE(host->m_currentPage, PAGE_SCAN_MODE);
    QVERIFY(Rows(harness).empty());
    QVERIFY(host->m_selectPartitionPage->GetShownPartitions().empty());
    CScanSession& session = host->m_deviceListPage->Session();
    QCOMPARE(session.GetSearchMachine(), nullptr);
    QVERIFY(session.GetLostPartitionList().empty());
    QVERIFY(CDataBase::GetInstance()->m_foundPartitions.empty());
}

void SelectPartitionPageTest::lookAtThePage() {
    const QString folder = qEnvironmentVariable("RESCUE_SAVE_GRABS");
    if (folder.isEmpty()) QSKIP("set RESCUE_SAVE_GRABS to a folder to save pictures of the page");
    TestDisk disk;
    PageHostHarness harness;
    ScanToPage2(harness);
    CSelectPartitionPage* page = harness.Host()->m_selectPartitionPage;
    const std::vector<CSearchedPartitionInfo*> rows = Rows(harness);
    page->GetPartitionList()->ToggleItemCheck(rows[1]);
    page->GetPartitionList()->ToggleItemCheck(rows[2]);
    QTest::qWait(50);
    QVERIFY(Grab(harness.Frame()).save(folder + "/page2-ticked.png"));
}

GUI_TEST_MAIN(SelectPartitionPageTest)
#include "selectpartitionpage_test.moc"
