// The main window: its size, place and caption, the quit question, and a
// quit asked while a handler waits for work on a worker.
#include <QCloseEvent>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>

#include <chrono>
#include <functional>
#include <thread>

#include "app/childview.h"
#include "app/mainframe.h"
#include "app/messageboxplus.h"
#include "app/page.h"
#include "app/searchdlg.h"
#include "app/workscope.h"
#include "gui/support/guitest.h"
#include "gui/support/messageboxresponder.h"
#include "gui/support/pagehostharness.h"
#include "tools/api/workerwait.h"
#include "tools/buttonex/buttonex.h"

namespace {

const QString kQuitQuestion = QStringLiteral("Are you sure to quit the software?");

// A close request as the window manager sends it, once the wait has begun.
void CloseSoon(CMainFrame* frame) {
    QTimer::singleShot(0, frame, [frame] { frame->close(); });
}

}  // namespace

class MainFrameTest : public QObject {
    Q_OBJECT

private slots:
    void clientAreaIsFixedCentredAndWithoutMenu();
    void cannotBeMadeSmaller();
    void captionNamesTheProductAndVersion();
    void quitQuestionDecides_data();
    void quitQuestionDecides();
    void secondCloseWhileAskingOpensNothing();
    void navigationIsDisabledDuringAWait();
    void quitDuringAWaitStopsJoinsAndCloses();
    void quitAnsweredNoLetsTheWorkGoOn();
    void quitDuringAWaitForWorkWithoutAStopWaitsForIt();
    void quitDuringAScanStopsTheScan();
    void pumpDoesNothingOffTheGuiThread();
};

void MainFrameTest::clientAreaIsFixedCentredAndWithoutMenu() {
    PageHostHarness harness;
    CMainFrame* frame = harness.Frame();
    QCOMPARE(frame->centralWidget()->size(), QSize(830, 600));
    QCOMPARE(harness.Host()->size(), QSize(830, 600));
    QCOMPARE(harness.Host()->parentWidget(), frame->GetView());
    QVERIFY(!frame->findChild<QMenuBar*>());
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // Within the frame's margins, which the window system adds after the move.
    QVERIFY2((frame->frameGeometry().center() - screenCentre).manhattanLength() <= 8,
             qPrintable(QString("window at %1,%2 %3x%4, screen centre %5,%6")
                            .arg(frame->geometry().x()).arg(frame->geometry().y())
                            .arg(frame->geometry().width()).arg(frame->geometry().height())
                            .arg(screenCentre.x()).arg(screenCentre.y())));
}

void MainFrameTest::cannotBeMadeSmaller() {
    PageHostHarness harness;
    CMainFrame* frame = harness.Frame();
    frame->resize(400, 300);
    QCoreApplication::processEvents();
    QCOMPARE(frame->centralWidget()->size(), QSize(830, 600));
    frame->resize(1000, 700);
    QCoreApplication::processEvents();
    QCOMPARE(frame->centralWidget()->size(), QSize(1000, 700));
    QCOMPARE(harness.Host()->size(), QSize(1000, 700));
}

void MainFrameTest::captionNamesTheProductAndVersion() {
    PageHostHarness harness;
    QCOMPARE(harness.Frame()->windowTitle(), QString("Drevik Data Recovery Software " RESCUE_VERSION));
    QVERIFY(!harness.Frame()->windowIcon().isNull());
}

void MainFrameTest::quitQuestionDecides_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Yes") << int(MSGBOX_RESULT_YES) << true;
    QTest::newRow("Enter (OK)") << int(MSGBOX_RESULT_OK) << true;
    QTest::newRow("No, Esc or the close box") << int(MSGBOX_RESULT_NO) << false;
}

void MainFrameTest::quitQuestionDecides() {
    QFETCH(int, answer);
    QFETCH(bool, closes);
    PageHostHarness harness;
    ScriptedMessageBoxResponder responder{answer};
    QCOMPARE(harness.Frame()->close(), closes);
    QCOMPARE(harness.Frame()->isVisible(), !closes);
    QCOMPARE(responder.AskedBoxes().size(), 1);
    QCOMPARE(responder.AskedBoxes()[0].kind, MSGBOX_QUESTION);
    QCOMPARE(responder.AskedBoxes()[0].text, kQuitQuestion);
    // A window kept open still shows the first page.
    if (!closes) QCOMPARE(harness.Host()->m_currentPage, PAGE_SCAN_MODE);
}

void MainFrameTest::secondCloseWhileAskingOpensNothing() {
    PageHostHarness harness;
    ScriptedMessageBoxResponder responder{MSGBOX_RESULT_NO};
    // The window system's second request, delivered while the box is open.
    bool secondAccepted = true;
    responder.WhileOpen([&] {
        QCloseEvent again;
        QApplication::sendEvent(harness.Frame(), &again);
        secondAccepted = again.isAccepted();
    });
    QVERIFY(!harness.Frame()->close());
    QVERIFY(!secondAccepted);
    QCOMPARE(responder.AskedBoxes().size(), 1);
    QVERIFY(harness.Frame()->isVisible());
}

void MainFrameTest::navigationIsDisabledDuringAWait() {
    PageHostHarness harness;
    CDataBase::GetInstance()->m_scanMode = SCAN_MODE_LOST_FILE;
    harness.Host()->SwitchToPage(PAGE_DEVICE_LIST);
    const QStringList guarded = {"Scan", "Back", "Refresh", "Recover", "Home", "Delete", "Resume"};

    QStringList enabledDuring;
    WorkState stateDuring = WORK_STATE_READY;
    bool supportDuring = false;
    FakeWork work;
    {
        CWorkScope scope(WORK_STATE_SEARCHING, [&] { work.Stop(); });
        QTimer::singleShot(0, [&] {
            for (const QString& name : guarded)
                if (harness.Button(name)->isEnabled()) enabledDuring << name;
            supportDuring = harness.Button("Support")->isEnabled();
            stateDuring = CDataBase::GetInstance()->m_workState;
            work.Release();
        });
        QVERIFY(TryRunWorkerAndWait(std::ref(work), 1));
        QVERIFY(!scope.QuitRequested());
    }
    QVERIFY2(enabledDuring.isEmpty(), qPrintable(enabledDuring.join(", ")));
    QVERIFY(supportDuring);
    QCOMPARE(stateDuring, WORK_STATE_SEARCHING);
    QCOMPARE(CDataBase::GetInstance()->m_workState.load(), WORK_STATE_READY);
    for (const QString& name : guarded) QVERIFY2(harness.Button(name)->isEnabled(), qPrintable(name));
    QVERIFY(harness.Frame()->isVisible());
}

void MainFrameTest::quitDuringAWaitStopsJoinsAndCloses() {
    PageHostHarness harness;
    ScriptedMessageBoxResponder responder{MSGBOX_RESULT_YES};
    FakeWork work;
    // A second request while the question is open asks nothing more.
    bool secondAccepted = true;
    responder.WhileOpen([&] {
        QCloseEvent again;
        QApplication::sendEvent(harness.Frame(), &again);
        secondAccepted = again.isAccepted();
    });
    bool seenAfterWait = false;
    bool openAfterWait = false;
    {
        CWorkScope scope(WORK_STATE_SEARCHING, [&] { work.Stop(); });
        CloseSoon(harness.Frame());
        QVERIFY(TryRunWorkerAndWait(std::ref(work), 1));
        // The worker is joined; the window is still there until the handler lets go.
        QVERIFY(work.m_finished);
        QVERIFY(work.m_stopped);
        seenAfterWait = scope.QuitRequested() && IsQuitRequested();
        openAfterWait = harness.Frame()->isVisible();
    }
    QVERIFY(seenAfterWait);
    QVERIFY(openAfterWait);
    QVERIFY(!IsQuitRequested());
    QVERIFY(!harness.Frame()->isVisible());
    QCOMPARE(responder.AskedBoxes().size(), 1);
    QVERIFY(!secondAccepted);
    QVERIFY(!CWorkScope::IsWorking());
}

void MainFrameTest::quitAnsweredNoLetsTheWorkGoOn() {
    PageHostHarness harness;
    ScriptedMessageBoxResponder responder{MSGBOX_RESULT_NO};
    FakeWork work;
    responder.WhileOpen([&] { QTimer::singleShot(20, [&] { work.Release(); }); });
    {
        CWorkScope scope(WORK_STATE_SEARCHING, [&] { work.Stop(); });
        CloseSoon(harness.Frame());
        QVERIFY(TryRunWorkerAndWait(std::ref(work), 1));
        QVERIFY(!scope.QuitRequested());
    }
    QVERIFY(work.m_finished);
    QVERIFY(!work.m_stopped);
    QVERIFY(!IsQuitRequested());
    QVERIFY(harness.Frame()->isVisible());
    QCOMPARE(responder.AskedBoxes().size(), 1);
}

// A tree build or a load has no stop: the quit waits for it to end.
void MainFrameTest::quitDuringAWaitForWorkWithoutAStopWaitsForIt() {
    PageHostHarness harness;
    ScriptedMessageBoxResponder responder{MSGBOX_RESULT_YES};
    FakeWork work;
    responder.WhileOpen([&] { QTimer::singleShot(30, [&] { work.Release(); }); });
    {
        CWorkScope scope(WORK_STATE_LOADING);
        CloseSoon(harness.Frame());
        QVERIFY(TryRunWorkerAndWait(std::ref(work), 1));
        QVERIFY(work.m_finished);
        QVERIFY(!work.m_stopped);
        QVERIFY(scope.QuitRequested());
        QVERIFY(harness.Frame()->isVisible());
    }
    QVERIFY(!harness.Frame()->isVisible());
    QVERIFY(!IsQuitRequested());
}

// The scan's stop for a quit stops the pane and raises the store's flag, so
// a long carving walk ends too.
void MainFrameTest::quitDuringAScanStopsTheScan() {
    PageHostHarness harness;
    ScriptedMessageBoxResponder responder{MSGBOX_RESULT_YES};
    CDataBase* db = CDataBase::GetInstance();
    db->m_scanStopped = 0;
    CSearchDlg pane(harness.Page(PAGE_DEVICE_LIST));
    pane.SetRange(0, 1000);
    {
        CWorkScope scope(WORK_STATE_SEARCHING, [&] { pane.StopForQuit(); });
        CloseSoon(harness.Frame());
        QVERIFY(TryRunWorkerAndWait(
            [&] {
                while (!pane.IsStopped()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            },
            1));
        QVERIFY(scope.QuitRequested());
    }
    QCOMPARE(db->m_scanStopped.load(), 1);
    QVERIFY(!pane.findChild<CButtonEx*>(QString::number(IDC_SEARCH_STOP))->isEnabled());
    QVERIFY(!harness.Frame()->isVisible());
}

void MainFrameTest::pumpDoesNothingOffTheGuiThread() {
    PageHostHarness harness;
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    bool answer = false;
    std::thread worker([&] { answer = PumpPendingMessages(); });
    worker.join();
    QVERIFY(answer);
    QVERIFY(!ran);
    QVERIFY(PumpPendingMessages());
    QVERIFY(ran);
}

GUI_TEST_MAIN(MainFrameTest)
#include "mainframe_test.moc"
