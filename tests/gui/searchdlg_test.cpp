// The scan pane: what it draws for the progress it is told, its throttle,
// the pause and stop questions, its three layouts, calls from the scan
// thread, and a stop that ends a scan in the middle of a long carving walk.
#include <QLabel>
#include <QProgressBar>
#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/messageboxplus.h"
#include "app/page.h"
#include "app/searchdlg.h"
#include "app/workscope.h"
#include "deep_scan/carvingsamples.h"
#include "filesystem/rawfileinfolist.h"
#include "deep_scan/rawsearchcontroller.h"
#include "deep_scan/searchmachine.h"
#include "gui/support/guitest.h"
#include "gui/support/manualuiclock.h"
#include "gui/support/messageboxresponder.h"
#include "gui/support/pagehostharness.h"
#include "support/memorydevice.h"
#include "tools/buttonex/buttonex.h"
#include "tools/uiapi/updatethrottle.h"

namespace {

const QString kPauseQuestion = QStringLiteral("Do you want to pause the searching?");
const QString kStopQuestion =
    QStringLiteral("Are you sure you want to stop the searching? I suggest you choose \u2018pause\u2019.");

QString Text(CSearchDlg& pane, int id) { return pane.findChild<QLabel*>(QString::number(id))->text(); }
QProgressBar* Bar(CSearchDlg& pane) { return pane.findChild<QProgressBar*>("1000"); }
CButtonEx* PaneButton(CSearchDlg& pane, int id) { return pane.findChild<CButtonEx*>(QString::number(id)); }

// A pane over the page area, in a state, with a fresh throttle.
struct PaneFixture {
    explicit PaneFixture(WorkState state) {
        CDataBase::GetInstance()->m_workState = state;
        CSearchDlg::GetUpdateThrottle().Reset();
        pane.setGeometry(0, 0, 830, 480);
        pane.OnSize();
    }
    DatabaseStateGuard guard;
    ManualUiClock clock;
    CSearchDlg pane;
};

// Calls the stop question on the GUI thread once the walk has read so far,
// and waits there until the user's answer raised the store's flag.
class StoppingDevice : public CMemoryDevice {
public:
    StoppingDevice(std::vector<uint8_t> bytes, CSearchDlg* pane, uint64_t stopAtRead)
        : CMemoryDevice(std::move(bytes), 512), m_pane(pane), m_stopAtRead(stopAtRead) {}
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        const uint64_t n = ++m_count;
        if (n == m_stopAtRead) {
            QMetaObject::invokeMethod(m_pane, &CSearchDlg::OnCancel, Qt::QueuedConnection);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!CDataBase::GetInstance()->m_scanStopped && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else if (n > m_stopAtRead) {
            ++m_readsAfterStop;
        }
        return CMemoryDevice::Read(buffer, first, count, bps);
    }
    std::atomic<uint64_t> m_count{0};
    std::atomic<uint64_t> m_readsAfterStop{0};

private:
    CSearchDlg* m_pane;
    uint64_t m_stopAtRead;
};

}  // namespace

class SearchDlgTest : public QObject {
    Q_OBJECT

private slots:
    void rangeSetsTheScale_data();
    void rangeSetsTheScale();
    void progressShowsSectorsPercentAndTime();
    void percentStopsAtHundredAndDropsTheTime();
    void noMaximumShowsZeroPercent();
    void tenCallsInASecondRedrawOnce();
    void pausedKeepsSectorsPercentAndTime();
    void questions_data();
    void questions();
    void layouts_data();
    void layouts();
    void hidingTheCategoriesLeavesBarAndButtons();
    void callsFromAWorkerTouchNoWidget();
    void statisticsAreKeptNotShown();
    void stopEndsAScanWithinOneWalkStep();
    void lookAtThePane();
};

void SearchDlgTest::rangeSetsTheScale_data() {
    QTest::addColumn<quint64>("span");
    QTest::addColumn<quint64>("scale");
    QTest::addColumn<int>("bar");
    QTest::newRow("1000") << quint64(1000) << quint64(1) << 1000;
    QTest::newRow("1001") << quint64(1001) << quint64(10) << 100;
    QTest::newRow("123456789") << quint64(123456789) << quint64(1000000) << 123;
}

void SearchDlgTest::rangeSetsTheScale() {
    QFETCH(quint64, span);
    QFETCH(quint64, scale);
    QFETCH(int, bar);
    PaneFixture f(WORK_STATE_SEARCHING);
    f.pane.SetPaused(true);
    f.pane.SetRange(5, 5 + span);
    QCOMPARE(f.pane.GetScale(), scale);
    QCOMPARE(Bar(f.pane)->maximum(), bar);
    QVERIFY(!f.pane.IsPaused());
}

void SearchDlgTest::progressShowsSectorsPercentAndTime() {
    PaneFixture f(WORK_STATE_SEARCHING);
    CDataBase* db = CDataBase::GetInstance();
    db->m_progressMax = 1400;
    f.pane.SetTotalSectors(1000000);
    f.pane.SetRange(0, 1400);
    f.pane.SetProgress(0, 1);  // starts the estimate
    f.clock.Advance(60000);
    f.pane.SetProgress(140, 0);
    QCOMPARE(Bar(f.pane)->value(), 14);
    QCOMPARE(Text(f.pane, 1023), QString("10%"));
    QCOMPARE(Text(f.pane, 1002), QString("139860 / 1000000"));
    QCOMPARE(Text(f.pane, 1001), QString("1000000"));
    QCOMPARE(Text(f.pane, 1026), QString("Remaining time: about  9  minutes"));
}

void SearchDlgTest::percentStopsAtHundredAndDropsTheTime() {
    PaneFixture f(WORK_STATE_SEARCHING);
    CDataBase::GetInstance()->m_progressMax = 100;
    f.pane.SetTotalSectors(90000);
    f.pane.SetRange(0, 100);
    f.pane.SetProgress(50, 1);
    f.clock.Advance(5000);
    f.pane.SetProgress(150, 1);
    QCOMPARE(Text(f.pane, 1023), QString("100%"));
    QCOMPARE(Text(f.pane, 1026), QString());
    QCOMPARE(Text(f.pane, 1002), QString("90000 / 90000"));
}

void SearchDlgTest::noMaximumShowsZeroPercent() {
    PaneFixture f(WORK_STATE_SEARCHING);
    CDataBase::GetInstance()->m_progressMax = 0;
    f.pane.SetRange(0, 100);
    f.pane.SetProgress(50, 1);
    QCOMPARE(Text(f.pane, 1023), QString("0%"));
    QCOMPARE(Text(f.pane, 1026), QString("Remaining time:  calculating..."));
}

void SearchDlgTest::tenCallsInASecondRedrawOnce() {
    PaneFixture f(WORK_STATE_SEARCHING);
    CDataBase::GetInstance()->m_progressMax = 1000;
    f.pane.SetRange(0, 1000);
    const int before = f.pane.GetRedrawCount();
    for (int i = 1; i <= 10; ++i) {
        f.pane.SetProgress(i, 0);
        f.clock.Advance(90);
    }
    QCOMPARE(f.pane.GetRedrawCount() - before, 1);
    QCOMPARE(Bar(f.pane)->value(), 1);
    f.pane.SetProgress(11, 1);  // forced
    QCOMPARE(f.pane.GetRedrawCount() - before, 2);
    QCOMPARE(Bar(f.pane)->value(), 11);
    f.clock.Advance(1000);
    f.pane.SetProgress(12, 0);
    QCOMPARE(f.pane.GetRedrawCount() - before, 3);
}

void SearchDlgTest::pausedKeepsSectorsPercentAndTime() {
    PaneFixture f(WORK_STATE_SEARCHING);
    CDataBase* db = CDataBase::GetInstance();
    db->m_progressMax = 1000;
    const uint64_t pictures = db->m_pictureCount;
    f.pane.SetTotalSectors(1000000);
    f.pane.SetRange(0, 1000);
    f.pane.SetProgress(100, 1);
    const QString sectors = Text(f.pane, 1002), percent = Text(f.pane, 1023), time = Text(f.pane, 1026);
    f.pane.SetPaused(true);
    db->m_pictureCount = 77;
    f.pane.SetInfoText("Disk 1  USB Stick");
    f.clock.Advance(2000);
    f.pane.SetProgress(500, 1);
    QCOMPARE(Text(f.pane, 1002), sectors);
    QCOMPARE(Text(f.pane, 1023), percent);
    QCOMPARE(Text(f.pane, 1026), time);
    QCOMPARE(Text(f.pane, 1013), QString("77"));
    QCOMPARE(Text(f.pane, 1022), QString("Disk 1  USB Stick"));
    QCOMPARE(Bar(f.pane)->value(), 500);
    db->m_pictureCount = pictures;
}

void SearchDlgTest::questions_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("stopped");
    QTest::newRow("Pause, Yes") << IDC_SEARCH_PAUSE << int(MSGBOX_RESULT_YES) << true << false;
    QTest::newRow("Pause, No") << IDC_SEARCH_PAUSE << int(MSGBOX_RESULT_NO) << false << false;
    QTest::newRow("Pause, Enter") << IDC_SEARCH_PAUSE << int(MSGBOX_RESULT_OK) << false << false;
    QTest::newRow("Stop, Yes") << IDC_SEARCH_STOP << int(MSGBOX_RESULT_YES) << false << true;
    QTest::newRow("Stop, No") << IDC_SEARCH_STOP << int(MSGBOX_RESULT_NO) << false << false;
}

void SearchDlgTest::questions() {
    QFETCH(int, button);
    QFETCH(int, answer);
    QFETCH(bool, paused);
    QFETCH(bool, stopped);
    PaneFixture f(WORK_STATE_SEARCHING);
    CDataBase::GetInstance()->m_scanStopped = 0;
    f.pane.SetRange(0, 1000);
    f.pane.SetProgress(1, 1);
    f.pane.show();
    QVERIFY(PaneButton(f.pane, button)->isEnabled());
    ScriptedMessageBoxResponder responder{answer};
    PageHostHarness::Click(PaneButton(f.pane, button));
    QCOMPARE(responder.AskedBoxes().size(), 1);
    QCOMPARE(responder.AskedBoxes()[0].text, button == IDC_SEARCH_PAUSE ? kPauseQuestion : kStopQuestion);
    QCOMPARE(f.pane.IsPaused(), paused);
    QCOMPARE(f.pane.IsStopped(), stopped);
    QCOMPARE(CDataBase::GetInstance()->m_scanStopped.load(), stopped ? 1 : 0);
    QCOMPARE(PaneButton(f.pane, IDC_SEARCH_STOP)->isEnabled(), !stopped);
    QCOMPARE(PaneButton(f.pane, IDC_SEARCH_PAUSE)->isEnabled(), !stopped);
    // The scan thread's next report does not wake a stopped pane's buttons.
    f.pane.SetProgress(2, 1);
    QCOMPARE(PaneButton(f.pane, IDC_SEARCH_STOP)->isEnabled(), !stopped);
    // Neither question closes the pane.
    QVERIFY(f.pane.isVisible());
}

void SearchDlgTest::layouts_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QRect>("bar");
    QTest::addColumn<QStringList>("buttons");
    QTest::newRow("searching") << int(WORK_STATE_SEARCHING) << QRect(20, 92, 830 - 135, 20)
                               << QStringList({"stop", "pause"});
    QTest::newRow("loading") << int(WORK_STATE_LOADING) << QRect(20, 92, 830 - 40, 20) << QStringList();
    QTest::newRow("paused strip") << int(WORK_STATE_READY) << QRect(60, 8, 830 - 135, 15)
                                  << QStringList({"continue"});
}

void SearchDlgTest::layouts() {
    QFETCH(int, state);
    QFETCH(QRect, bar);
    QFETCH(QStringList, buttons);
    PaneFixture f{WorkState(state)};
    if (state == WORK_STATE_LOADING) f.pane.ShowCategoryControls(0);
    f.pane.show();
    QCOMPARE(Bar(f.pane)->geometry(), bar);
    QStringList shown;
    const std::pair<int, const char*> named[] = {
        {IDC_SEARCH_STOP, "stop"}, {IDC_SEARCH_PAUSE, "pause"}, {IDC_SEARCH_CONTINUE, "continue"}};
    // A button that was never laid out has an empty rectangle: not on screen.
    for (const auto& [id, name] : named)
        if (PaneButton(f.pane, id)->isVisible() && !PaneButton(f.pane, id)->geometry().isEmpty()) shown << name;
    QCOMPARE(shown, buttons);
    const QImage image = Grab(&f.pane);
    const QColor line(191, 191, 191);
    const int r = 830;
    if (state == WORK_STATE_SEARCHING) {
        QCOMPARE(PaneButton(f.pane, IDC_SEARCH_STOP)->geometry(), QRect(r - 95, 92, 20, 20));
        QCOMPARE(PaneButton(f.pane, IDC_SEARCH_PAUSE)->geometry(), QRect(r - 60, 92, 20, 20));
        QCOMPARE(f.pane.findChild<QLabel*>("1023")->geometry(), QRect(r - 220, 120, 60, 20));
        QCOMPARE(f.pane.findChild<QLabel*>("1026")->geometry(), QRect(r / 2 - 120, 120, 260, 20));
        QCOMPARE(f.pane.findChild<QLabel*>("1022")->geometry(), QRect(20, 70, 500, 20));
        QCOMPARE_COLOUR(image.pixelColor(300, 112), line);
        QCOMPARE_COLOUR(image.pixelColor(r - 115, 100), line);
    } else if (state == WORK_STATE_LOADING) {
        QCOMPARE_COLOUR(image.pixelColor(r - 20, 100), line);
        QVERIFY(!f.pane.findChild<QLabel*>("1023")->isVisible());
    } else {
        QCOMPARE(PaneButton(f.pane, IDC_SEARCH_CONTINUE)->geometry(), QRect(r - 60, 5, 20, 20));
        QCOMPARE(f.pane.findChild<QLabel*>("1023")->geometry(), QRect(20, 6, 40, 20));
        QVERIFY(f.pane.findChild<QLabel*>("1023")->isVisible());
        QCOMPARE_COLOUR(image.pixelColor(300, 23), line);
        QCOMPARE_COLOUR(image.pixelColor(r - 75, 15), line);
    }
    // The category pictures stay where they are in every layout.
    QCOMPARE(f.pane.findChild<QLabel*>("1020")->geometry(), QRect(180, 200, 64, 64));
    QCOMPARE(f.pane.findChild<QLabel*>("1059")->geometry(), QRect(604, 398, 80, 20));
}

void SearchDlgTest::hidingTheCategoriesLeavesBarAndButtons() {
    PaneFixture f(WORK_STATE_SEARCHING);
    f.pane.show();
    f.pane.ShowCategoryControls(0);
    for (int id : {1002, 1012, 1013, 1020, 1021, 1022, 1023, 1026, 1058, 1059})
        QVERIFY2(!f.pane.findChild<QLabel*>(QString::number(id))->isVisible(), qPrintable(QString::number(id)));
    QVERIFY(Bar(f.pane)->isVisible());
    QVERIFY(PaneButton(f.pane, IDC_SEARCH_PAUSE)->isVisible());
    f.pane.ShowCategoryControls(1);
    QVERIFY(f.pane.findChild<QLabel*>("1021")->isVisible());
}

// The scan thread's calls store values and post one update; only the GUI
// thread draws it.
void SearchDlgTest::callsFromAWorkerTouchNoWidget() {
    PaneFixture f(WORK_STATE_SEARCHING);
    CDataBase::GetInstance()->m_progressMax = 1000;
    f.pane.SetRange(0, 1000);
    f.pane.SetProgress(0, 1);
    const int before = f.pane.GetRedrawCount();
    std::atomic<int> pumped{0};
    QThread* worker = QThread::create([&] {
        f.pane.SetRange(0, 1000);
        for (int i = 1; i <= 20; ++i) {
            f.pane.SetProgress(i * 10, 1);
            f.pane.SetInfoText("Partition " + std::to_string(i));
            f.pane.SetStatistics(CSearchStatistics{});
            (void)f.pane.IsPaused();
            (void)f.pane.IsStopped();
            pumped += f.pane.PumpMessages() == 0;
        }
    });
    worker->start();
    QVERIFY(worker->wait(10000));
    delete worker;
    // Nothing drawn yet: the widgets still show what they showed.
    QCOMPARE(pumped.load(), 20);
    QCOMPARE(f.pane.GetRedrawCount(), before);
    QCOMPARE(Bar(f.pane)->value(), 0);
    QCoreApplication::processEvents();
    // One coalesced update drew the last values.
    QCOMPARE(f.pane.GetRedrawCount(), before + 1);
    QCOMPARE(Bar(f.pane)->value(), 200);
    QCOMPARE(Text(f.pane, 1022), QString("Partition 20"));
    QCOMPARE(Text(f.pane, 1023), QString("20%"));
}

void SearchDlgTest::statisticsAreKeptNotShown() {
    PaneFixture f(WORK_STATE_SEARCHING);
    CSearchStatistics in;
    in.m_fatBootSectors = 3;
    in.m_fileRecordsSeen = 99;
    f.pane.SetStatistics(in);
    CSearchStatistics out;
    f.pane.GetStatistics(&out);
    QCOMPARE(out.m_fatBootSectors, 3u);
    QCOMPARE(out.m_fileRecordsSeen, 99u);
    f.pane.GetStatistics(nullptr);
}

// Stop answered Yes raises the store's flag at once, so a long carving walk
// gives up at its next step, and the scan ends at the next block.
void SearchDlgTest::stopEndsAScanWithinOneWalkStep() {
    PageHostHarness harness;
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBps = db->m_bytesPerSector;
    db->m_bytesPerSector = 512;
    db->m_resumeBlock = 0;
    db->m_scanPaused = 0;
    db->m_scanStopped = 0;
    db->m_manyNtfsCandidates = 0;

    // An MP3 of 30000 frames, about 12 MB: its walk reads window after window.
    carving::Bytes image = carving::Mp3(30000);
    image.resize((image.size() + 511) / 512 * 512 + 512 * 1000, 0);
    CSearchDlg pane(harness.Page(PAGE_DEVICE_LIST));
    pane.SetTotalSectors(image.size() / 512);
    // Read 1 loads the first block, 2 and on are the walk's windows.
    StoppingDevice device(image, &pane, 3);
    CRawFileInfoList files;
    CRAWSearchController raw;
    raw.SetRawFileList(&files);
    CSearchMachine machine;
    machine.SetDevice(&device);
    machine.AddController(&raw);
    machine.m_rawFileList = &files;

    ScriptedMessageBoxResponder responder{MSGBOX_RESULT_YES};
    int searched = 0;
    {
        CWorkScope work(WORK_STATE_SEARCHING, [&] { pane.StopForQuit(); });
        searched = machine.Search(&pane, SCAN_RANGE{0, 0, 0});
        QVERIFY(!work.QuitRequested());
    }
    QCOMPARE(searched, 1);
    QCOMPARE(responder.AskedBoxes().size(), 1);
    QCOMPARE(responder.AskedBoxes()[0].text, kStopQuestion);
    QVERIFY(pane.IsStopped());
    QCOMPARE(db->m_scanStopped.load(), 1);
    QVERIFY2(device.m_readsAfterStop <= 1, qPrintable(QString::number(device.m_readsAfterStop)));
    QCOMPARE(files.GetCount(), 0u);
    db->m_scanStopped = 0;
    db->m_bytesPerSector = savedBps;
}

// With RESCUE_SAVE_GRABS set to a folder, saves a picture of each layout there.
void SearchDlgTest::lookAtThePane() {
    const QString folder = qEnvironmentVariable("RESCUE_SAVE_GRABS");
    if (folder.isEmpty()) QSKIP("set RESCUE_SAVE_GRABS to a folder to save pictures of the pane");
    CDataBase* db = CDataBase::GetInstance();
    const struct {
        WorkState state;
        int height;
        const char* file;
    } shots[] = {{WORK_STATE_SEARCHING, 480, "pane-searching.png"},
                 {WORK_STATE_LOADING, 480, "pane-loading.png"},
                 {WORK_STATE_READY, 30, "pane-strip.png"}};
    for (const auto& s : shots) {
        PaneFixture f(s.state);
        f.pane.resize(830, s.height);
        db->m_progressMax = 1400;
        db->m_fileCount = 1204;
        db->m_pictureCount = 310;
        f.pane.SetTotalSectors(62521344);
        f.pane.SetInfoText("Disk 1  WDC WD5000  SATA");
        f.pane.SetRange(0, 1400);
        f.pane.SetProgress(0, 1);
        f.clock.Advance(200000);
        f.pane.SetProgress(420, 1);
        // The pages hide the texts and pictures for the bare bar and the strip.
        if (s.state != WORK_STATE_SEARCHING) f.pane.ShowCategoryControls(0);
        f.pane.OnSize();
        f.pane.show();
        QVERIFY(Grab(&f.pane).save(folder + "/" + s.file));
        db->m_fileCount = 0;
        db->m_pictureCount = 0;
    }
}

GUI_TEST_MAIN(SearchDlgTest)
#include "searchdlg_test.moc"
