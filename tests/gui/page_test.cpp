// The page host: the buttons each page shows, the layout, the bands it
// paints, Home, Support, Continue, and the info text that the engine reads
// from other threads.
#include <QDesktopServices>
#include <QProgressBar>
#include <QUrl>

#include <atomic>
#include <thread>

#include "app/devicelistpage.h"
#include "app/filefoundpage.h"
#include "app/mainframe.h"
#include "app/messageboxplus.h"
#include "app/page.h"
#include "app/pageplus.h"
#include "app/searchdlg.h"
#include "app/searchingdevicedlg.h"
#include "app/workscope.h"
#include "deep_scan/searchmachine.h"
#include "filesystem/viewcallbacks.h"
#include "gui/support/guitest.h"
#include "gui/support/messageboxresponder.h"
#include "gui/support/pagehostharness.h"
#include "gui/support/statewait.h"
#include "tools/buttonex/buttonex.h"

Q_DECLARE_METATYPE(PageType)

namespace {

// Receives what QDesktopServices would open.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    QList<QUrl> m_opened;

public slots:
    void Open(const QUrl& url) { m_opened << url; }
};

}  // namespace

class PageTest : public QObject {
    Q_OBJECT

private slots:
    void startsOnTheScanModePageWithoutButtons();
    void buttonsFollowPageAndMode_data();
    void buttonsFollowPageAndMode();
    void onlyTheCurrentPageIsShown();
    void layoutFollowsTheClientArea();
    void bandsAreColouredByPageAndWork();
    void homeAnsweredOtherThanYesChangesNothing_data();
    void homeAnsweredOtherThanYesChangesNothing();
    void homeAnsweredYesGoesBackToTheStart();
    void supportOpensTheAddress();
    void continueRunsAfterTheClickReturned();
    void continueIsDroppedWhileWorkRuns();
    void infoTextIsReadFromAnotherThread();
    void lookAtTheHost();
};

void PageTest::startsOnTheScanModePageWithoutButtons() {
    PageHostHarness harness;
    QCOMPARE(harness.Host()->m_currentPage, PAGE_SCAN_MODE);
    QVERIFY(harness.Page(PAGE_SCAN_MODE)->isVisible());
    QCOMPARE(harness.VisibleButtons(), QStringList());
    QVERIFY(!harness.Host()->m_searchingStrip->isVisible());
    QCOMPARE(Cpage::GetInstance(), harness.Host());
}

void PageTest::buttonsFollowPageAndMode_data() {
    QTest::addColumn<PageType>("page");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("shown");
    const QStringList scan = {"Scan", "Back", "Refresh", "Home", "Support"};
    const QStringList resume = {"Back", "Home", "Support", "Delete", "Resume"};
    const QStringList found = {"Back", "Recover", "Home", "Support"};
    // The select-partition page shows its buttons itself when it is entered.
    const QStringList select = {"Scan", "Back", "Home", "Support"};
    for (int mode : {0, 1, 2}) {
        const QByteArray m = QByteArray::number(mode);
        QTest::newRow("scan mode page, mode " + m) << PAGE_SCAN_MODE << mode << QStringList();
        QTest::newRow("device list, mode " + m) << PAGE_DEVICE_LIST << mode << (mode == 2 ? resume : scan);
        QTest::newRow("select partition, mode " + m) << PAGE_SELECT_PARTITION << mode << select;
        QTest::newRow("file found, mode " + m) << PAGE_FILE_FOUND << mode << found;
    }
}

void PageTest::buttonsFollowPageAndMode() {
    QFETCH(PageType, page);
    QFETCH(int, mode);
    QFETCH(QStringList, shown);
    PageHostHarness harness;
    CDataBase::GetInstance()->m_scanMode = ScanMode(mode);
    // From another page, so every button had a chance to be shown before.
    harness.Host()->SwitchToPage(PAGE_FILE_FOUND);
    harness.Host()->SwitchToPage(PAGE_DEVICE_LIST);
    harness.Host()->SwitchToPage(page);
    QCOMPARE(harness.VisibleButtons(), shown);
    QCOMPARE(harness.Host()->m_currentPage, page);
    QCOMPARE(harness.Host()->m_previousPage, PAGE_DEVICE_LIST);
}

void PageTest::onlyTheCurrentPageIsShown() {
    PageHostHarness harness;
    for (PageType t : {PAGE_DEVICE_LIST, PAGE_SELECT_PARTITION, PAGE_FILE_FOUND, PAGE_SCAN_MODE}) {
        harness.Host()->SwitchToPage(t);
        for (int i = 0; i < kPageCount; ++i) QCOMPARE(harness.Page(PageType(i))->isVisible(), i == t);
        QCOMPARE(harness.Page(t)->GetPageType(), t);
        QCOMPARE(harness.Page(t)->objectName(), QString::number(PageChildId(t)));
    }
}

void PageTest::layoutFollowsTheClientArea() {
    PageHostHarness harness;
    harness.Frame()->resize(1000, 700);
    QCoreApplication::processEvents();
    Cpage* host = harness.Host();
    QCOMPARE(host->size(), QSize(1000, 700));
    const int r = 1000, b = 700;
    const QSize button(114, 28);
    QCOMPARE(host->m_btnBack->geometry(), QRect(QPoint(r - 288, b - 40), button));
    for (CButtonEx* right : {host->m_btnScan, host->m_btnResume, host->m_btnRecover})
        QCOMPARE(right->geometry(), QRect(QPoint(r - 144, b - 40), button));
    for (CButtonEx* left : {host->m_btnDelete, host->m_btnRefresh})
        QCOMPARE(left->geometry(), QRect(QPoint(30, b - 40), button));
    QCOMPARE(host->m_btnHome->geometry(), QRect(QPoint(r - 288, 16), button));
    QCOMPARE(host->m_btnSupport->geometry(), QRect(QPoint(r - 144, 16), button));
    QCOMPARE(host->m_searchingStrip->geometry(), QRect(0, b - 30, r, 30));
    for (PageType t : {PAGE_SCAN_MODE, PAGE_DEVICE_LIST, PAGE_FILE_FOUND}) {
        host->SwitchToPage(t);
        QCOMPARE(harness.Page(t)->geometry(), QRect(QPoint(0, 60), QPoint(r - 1, b - 61)));
    }
}

void PageTest::bandsAreColouredByPageAndWork() {
    PageHostHarness harness;
    Cpage* host = harness.Host();
    CDataBase* db = CDataBase::GetInstance();
    const QColor white(Qt::white);
    const QColor top(245, 245, 245), bottom(232, 235, 238), line(171, 183, 211);

    QImage image = Grab(host);
    QCOMPARE_COLOUR(image.pixelColor(300, 5), white);
    QCOMPARE_COLOUR(image.pixelColor(300, 595), white);
    QCOMPARE_COLOUR(image.pixelColor(300, 59), white);

    db->m_scanMode = SCAN_MODE_LOST_PARTITION;
    host->SwitchToPage(PAGE_DEVICE_LIST);
    image = Grab(host);
    QCOMPARE_COLOUR(image.pixelColor(300, 5), top);
    QCOMPARE_COLOUR(image.pixelColor(300, 595), bottom);
    QCOMPARE_COLOUR(image.pixelColor(300, 59), line);
    // The page's own line along its bottom edge.
    QCOMPARE_COLOUR(image.pixelColor(300, 600 - 61), line);
    QCOMPARE_COLOUR(image.pixelColor(300, 300), white);

    // While work runs the bottom band is white.
    for (WorkState state : {WORK_STATE_LOADING, WORK_STATE_SEARCHING, WORK_STATE_RESUMING, WORK_STATE_RECOVERING}) {
        db->m_workState = state;
        QCOMPARE_COLOUR(Grab(host).pixelColor(300, 595), white);
    }
    db->m_workState = WORK_STATE_READY;
    QCOMPARE_COLOUR(Grab(host).pixelColor(300, 595), bottom);
}

void PageTest::homeAnsweredOtherThanYesChangesNothing_data() {
    QTest::addColumn<int>("answer");
    QTest::newRow("No, Esc or the close box") << int(MSGBOX_RESULT_NO);
    QTest::newRow("Enter") << int(MSGBOX_RESULT_OK);
}

void PageTest::homeAnsweredOtherThanYesChangesNothing() {
    QFETCH(int, answer);
    PageHostHarness harness;
    CDataBase* db = CDataBase::GetInstance();
    db->m_scanMode = SCAN_MODE_LOST_FILE;
    harness.Host()->SwitchToPage(PAGE_DEVICE_LIST);
    CScanSession& session = static_cast<CDeviceListPage*>(harness.Page(PAGE_DEVICE_LIST))->Session();
    session.PrepareScan();
    CSearchMachine* machine = session.GetSearchMachine();
    db->m_progressMax = 500;
    db->m_scanPaused = 1;
    db->m_returningHome = 0;
    harness.Host()->SwitchToPage(PAGE_SELECT_PARTITION);

    ScriptedMessageBoxResponder responder{answer};
    // Page 2 shows no Home of the host's: the page's own runs the host's Home.
    harness.Host()->OnHome();
    QCOMPARE(responder.AskedBoxes().size(), 1);
    QCOMPARE(responder.AskedBoxes()[0].text, QString("Are you sure you want to return to the homepage?"));
    QCOMPARE(harness.Host()->m_currentPage, PAGE_SELECT_PARTITION);
    QCOMPARE(db->m_progressMax.load(), 500u);
    QCOMPARE(db->m_scanPaused.load(), 1);
    QCOMPARE(db->m_returningHome.load(), 0);
    QCOMPARE(session.GetSearchMachine(), machine);
}

void PageTest::homeAnsweredYesGoesBackToTheStart() {
    PageHostHarness harness;
    CDataBase* db = CDataBase::GetInstance();
    db->m_scanMode = SCAN_MODE_LOST_PARTITION;
    auto* deviceList = static_cast<CDeviceListPage*>(harness.Page(PAGE_DEVICE_LIST));
    deviceList->Session().PrepareScan();
    QVERIFY(deviceList->Session().GetSearchMachine());
    harness.Host()->SwitchToPage(PAGE_DEVICE_LIST);
    harness.Host()->SwitchToPage(PAGE_SELECT_PARTITION);
    harness.Host()->SwitchToPage(PAGE_FILE_FOUND);
    db->m_progressMax = 500;
    db->m_scanPaused = 1;

    ScriptedMessageBoxResponder responder{MSGBOX_RESULT_YES};
    harness.Click(harness.Host()->m_btnHome);
    QCOMPARE(responder.AskedBoxes().size(), 1);
    QCOMPARE(harness.Host()->m_currentPage, PAGE_SCAN_MODE);
    QCOMPARE(db->m_progressMax.load(), 0u);
    QCOMPARE(db->m_scanPaused.load(), 0);
    QCOMPARE(db->m_returningHome.load(), 1);
    // The scan objects of a lost-partition search are freed with the pages.
    QCOMPARE(deviceList->Session().GetSearchMachine(), nullptr);
    QVERIFY(deviceList->Session().GetControllers().empty());
    QCOMPARE(harness.VisibleButtons(), QStringList());
}

void PageTest::supportOpensTheAddress() {
    PageHostHarness harness;
    const QUrl address(Cpage::SupportAddress());
    QVERIFY(address.isValid() && !address.scheme().isEmpty());
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(address.scheme(), &recorder, "Open");
    CDataBase::GetInstance()->m_scanMode = SCAN_MODE_LOST_FILE;
    harness.Host()->SwitchToPage(PAGE_DEVICE_LIST);
    harness.Click(harness.Host()->m_btnSupport);
    QDesktopServices::unsetUrlHandler(address.scheme());
    QCOMPARE(recorder.m_opened, QList<QUrl>({address}));
}

// Continue resets the page that holds the pane whose button was clicked: the
// host continues only after the click has returned.
void PageTest::continueRunsAfterTheClickReturned() {
    PageHostHarness harness;
    CDataBase* db = CDataBase::GetInstance();
    db->m_scanMode = SCAN_MODE_LOST_FILE;
    db->m_scanStopped = 1;
    harness.Host()->SwitchToPage(PAGE_FILE_FOUND);
    auto* pane = new CSearchDlg(harness.Page(PAGE_FILE_FOUND));
    db->m_workState = WORK_STATE_READY;
    pane->setGeometry(0, 0, 830, 30);
    pane->show();
    auto* button = pane->findChild<CButtonEx*>(QString::number(IDC_SEARCH_CONTINUE));
    QVERIFY(button->isVisible());
    harness.Click(button);
    QCOMPARE(harness.Host()->m_currentPage, PAGE_FILE_FOUND);
    delete pane;  // what the file-found page's Reset does
    QTRY_COMPARE_WITH_TIMEOUT(harness.Host()->m_currentPage, PAGE_DEVICE_LIST, kStateWaitMs);
    QCOMPARE(db->m_scanStopped.load(), 0);
}

// A second click on Continue arrives while the continued scan runs: dropped.
void PageTest::continueIsDroppedWhileWorkRuns() {
    PageHostHarness harness;
    CDataBase::GetInstance()->m_scanMode = SCAN_MODE_LOST_FILE;
    harness.Host()->SwitchToPage(PAGE_FILE_FOUND);
    CSearchDlg pane(harness.Page(PAGE_FILE_FOUND));
    CDataBase::GetInstance()->m_workState = WORK_STATE_READY;
    pane.setGeometry(0, 0, 830, 30);
    pane.show();
    pane.OnContinue();
    {
        CWorkScope work(WORK_STATE_SEARCHING);
        QCoreApplication::processEvents();
        QCOMPARE(harness.Host()->m_currentPage, PAGE_FILE_FOUND);
    }
}

void PageTest::infoTextIsReadFromAnotherThread() {
    PageHostHarness harness;
    const std::string a(300, 'a');
    const std::string b = "Disk 2  Samsung SSD  SATA";
    harness.Host()->SetInfoText(a);
    QCOMPARE(GetPageInfoText(), a);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            const std::string text = GetPageInfoText();
            if (text != a && text != b) ++torn;
        }
    });
    for (int i = 0; i < 2000; ++i) harness.Host()->SetInfoText(i % 2 ? a : b);
    done = true;
    reader.join();
    QCOMPARE(torn.load(), 0);
}

// With RESCUE_SAVE_GRABS set to a folder, saves a picture of each page there.
void PageTest::lookAtTheHost() {
    const QString folder = qEnvironmentVariable("RESCUE_SAVE_GRABS");
    if (folder.isEmpty()) QSKIP("set RESCUE_SAVE_GRABS to a folder to save pictures of the page host");
    PageHostHarness harness;
    CDataBase* db = CDataBase::GetInstance();
    QVERIFY(Grab(harness.Frame()).save(folder + "/host-page0.png"));
    const struct {
        PageType page;
        ScanMode mode;
        const char* file;
    } shots[] = {
        {PAGE_DEVICE_LIST, SCAN_MODE_LOST_FILE, "host-page1-mode0.png"},
        {PAGE_DEVICE_LIST, SCAN_MODE_RESULT_LIST, "host-page1-mode2.png"},
        {PAGE_SELECT_PARTITION, SCAN_MODE_LOST_PARTITION, "host-page2.png"},
        {PAGE_FILE_FOUND, SCAN_MODE_LOST_FILE, "host-page3.png"},
    };
    for (const auto& s : shots) {
        db->m_scanMode = s.mode;
        harness.Host()->m_fileFoundPage->m_statusText = "Total: 1,204 files, 3.21 GB,  Selected: 12 files, 40.00 MB";
        harness.Host()->SwitchToPage(s.page);
        QVERIFY(Grab(harness.Frame()).save(folder + "/" + s.file));
    }
    harness.Host()->SwitchToPage(PAGE_SCAN_MODE);
    harness.Host()->m_searchingStrip->show();
    harness.Host()->m_searchingStrip->m_progress->setValue(40);
    QVERIFY(Grab(harness.Frame()).save(folder + "/host-strip.png"));
    harness.Host()->m_searchingStrip->hide();
    harness.Frame()->resize(1000, 700);
    db->m_scanMode = SCAN_MODE_LOST_FILE;
    harness.Host()->SwitchToPage(PAGE_DEVICE_LIST);
    QCoreApplication::processEvents();
    QVERIFY(Grab(harness.Frame()).save(folder + "/host-1000x700.png"));
}

GUI_TEST_MAIN(PageTest)
#include "page_test.moc"
