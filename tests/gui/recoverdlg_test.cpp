// The recovery pane: its layout, the counters it shows (total first, files
// done first), the bar's range and steps, the worker's calls, Enter and Esc,
// the cancel question answered either way during a real run, and the
// summary that ends the run.
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/messageboxplus.h"
#include "app/recoverdlg.h"
#include "app/workscope.h"
#include "device/database.h"
#include "filesystem/rootnode.h"
#include "gui/support/fatfixtureresult.h"
#include "gui/support/guitest.h"
#include "gui/support/messageboxresponder.h"
#include "support/memorydevice.h"
#include "support/sha256.h"
#include "support/testfiles.h"
#include "tools/buttonex/buttonex.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kGiB = 1024 * kMiB;

QString Text(const CRecoverDlg& pane, int id) {
    return pane.findChild<QLabel*>(QString::number(id))->text();
}

// A device whose first read waits until the test opens the gate, after it
// has clicked the pane's cancel button from the worker's side.
class GatedDevice : public CMemoryDevice {
public:
    explicit GatedDevice(std::vector<uint8_t> bytes) : CMemoryDevice(std::move(bytes), 512) {}
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        if (!m_first.exchange(true)) {
            QMetaObject::invokeMethod(m_button, "click", Qt::QueuedConnection);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!m_open && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return CMemoryDevice::Read(buffer, first, count, bps);
    }
    QAbstractButton* m_button = nullptr;
    std::atomic<bool> m_open{false};

private:
    std::atomic<bool> m_first{false};
};

// The FAT32 fixture, every file ticked, recovered through a pane whose Cancel
// is clicked while the first read waits; the question is answered as asked,
// then the summary with OK.
struct CancelledRecovery {
    explicit CancelledRecovery(int answer) : responder({answer, MSGBOX_RESULT_OK}) {
        fat.Root()->SetSubtreeCheckState(fat.Root(), CHECK_ALL);
        device.m_button = pane.findChild<CButtonEx*>(QString::number(IDC_RECOVER_CANCEL));
        // The pane as context: a gate opened after the run is not opened at all.
        responder.WhileOpen([this] { QTimer::singleShot(0, &pane, [this] { device.m_open = true; }); });
        pane.SetSource(fat.Root(), &device, dir.path());
    }

    FatFixtureResult fat;
    GatedDevice device{fat.Device()->Bytes()};
    TempDir dir;
    CRecoverDlg pane;
    ScriptedMessageBoxResponder responder;
};

int CountFiles(const std::string& folder) {
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        files += entry.is_regular_file() ? 1 : 0;
    return files;
}

}  // namespace

class RecoverDlgTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { CWorkScope::InstallMessagePump(); }
    void layoutFollowsTheWidth();
    void countersShowTotalFirstAndFilesDoneFirst();
    void nothingToWriteShowsAFullBar();
    void callbacksFromTheWorkerOnlyCount();
    void enterAndEscDoNothing();
    void cancelAnsweredNoGoesOn();
    void cancelAnsweredYesEndsTheRun();
    void lookAtThePane();
};

void RecoverDlgTest::layoutFollowsTheWidth() {
    CRecoverDlg pane;
    pane.resize(830, 400);
    pane.show();
    QCOMPARE(pane.GetBar()->geometry(), QRect(40, 28, 690, 20));
    QCOMPARE(pane.findChild<CButtonEx*>(QString::number(IDC_RECOVER_CANCEL))->geometry(), QRect(745, 28, 69, 22));
    QCOMPARE(pane.findChild<QLabel*>(QString::number(IDC_RECOVER_TOTAL))->geometry(), QRect(40, 50, 200, 22));
    QCOMPARE(pane.findChild<QLabel*>(QString::number(IDC_RECOVER_RECOVERED))->geometry(), QRect(630, 50, 200, 22));
    QCOMPARE(Text(pane, IDC_RECOVER_TOTAL), QString("Total"));
    QCOMPARE(Text(pane, IDC_RECOVER_RECOVERED), QString("Recovered"));
    // The lines beside the bar, in their grey.
    const QImage image = Grab(&pane);
    QCOMPARE_COLOUR(image.pixelColor(730, 38), QColor(188, 188, 188));
    QCOMPARE_COLOUR(image.pixelColor(100, 48), QColor(188, 188, 188));
}

void RecoverDlgTest::countersShowTotalFirstAndFilesDoneFirst() {
    CRecoverDlg pane;
    pane.SetTotals(7, kGiB + kGiB / 2);
    pane.UpdateProgress();
    QCOMPARE(pane.GetBar()->maximum(), 1536);
    QCOMPARE(pane.GetBar()->value(), 0);
    QCOMPARE(Text(pane, IDC_RECOVER_TOTAL), QString("1.50 GB / 0"));
    QCOMPARE(Text(pane, IDC_RECOVER_RECOVERED), QString("0 / 7"));

    pane.AddRecoveredBytes(3 * kMiB + 100);
    pane.FileDone(2);
    // Nothing is drawn from a count until the pane refreshes.
    QCOMPARE(pane.GetBar()->value(), 0);
    pane.OnTimer();
    QCOMPARE(pane.GetBar()->value(), 3);
    QCOMPARE(Text(pane, IDC_RECOVER_TOTAL), QString("1.50 GB / 3.00 MB"));
    QCOMPARE(Text(pane, IDC_RECOVER_RECOVERED), QString("2 / 7"));
}

void RecoverDlgTest::nothingToWriteShowsAFullBar() {
    CRecoverDlg pane;
    pane.SetTotals(0, 0);
    pane.UpdateProgress();
    QCOMPARE(pane.GetBar()->maximum(), 1);
    QCOMPARE(pane.GetBar()->value(), 1);
}

void RecoverDlgTest::callbacksFromTheWorkerOnlyCount() {
    CRecoverDlg pane;
    CRecoverCallback callback(&pane);
    std::atomic<int> answers{0};
    std::thread worker([&] {
        answers += callback.Begin(100, 100 * 1024);
        for (int i = 0; i < 100; ++i) {
            answers += callback.SetCurrentFile("a.txt");
            answers += callback.AddBytes(1100);
            answers += callback.SubtractBytes(76);
            answers += callback.FileDone(1);
            answers += callback.Pump();
        }
    });
    worker.join();
    QCOMPARE(answers.load(), 0);
    QCOMPARE(Text(pane, IDC_RECOVER_TOTAL), QString("Total"));  // no widget touched from the worker
    pane.UpdateProgress();
    QCOMPARE(Text(pane, IDC_RECOVER_TOTAL), QString("100.00 KB / 100.00 KB"));
    QCOMPARE(Text(pane, IDC_RECOVER_RECOVERED), QString("100 / 100"));

    // After a confirmed cancel every call answers it, from any thread.
    pane.CancelForQuit();
    int answer = 0;
    std::thread late([&] { answer = callback.AddBytes(1); });
    late.join();
    QCOMPARE(answer, RECOVER_CANCELLED);
}

void RecoverDlgTest::enterAndEscDoNothing() {
    ScriptedMessageBoxResponder responder;
    QWidget page;
    auto* pane = new CRecoverDlg(&page);
    page.show();
    pane->setFocus();
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) QTest::keyClick(pane, static_cast<Qt::Key>(key));
    QVERIFY(pane->isVisible());
    QCOMPARE(responder.AskedBoxes().size(), 0);
    QVERIFY(!pane->GetProgress().IsCancelled());
}

void RecoverDlgTest::cancelAnsweredNoGoesOn() {
    CancelledRecovery run(MSGBOX_RESULT_NO);
    auto& [fat, device, dir, pane, responder] = run;
    const int result = pane.DoRecover();
    QCOMPARE(result, 1);
    QCOMPARE(responder.AskedBoxes().size(), 2);
    QCOMPARE(responder.AskedBoxes()[0].kind, MSGBOX_QUESTION);
    QCOMPARE(responder.AskedBoxes()[0].text, CRecoverDlg::kCancelQuestion);
    QCOMPARE(responder.AskedBoxes()[1].kind, MSGBOX_INFO);
    const QString expected = QString("%1 files recovered to %2.")
                                 .arg(fat.Hashes().size())
                                 .arg(QString::fromStdString(dir.File("Recovered Files")));
    QCOMPARE(responder.AskedBoxes()[1].text, expected);
    QCOMPARE(CountFiles(dir.File("Recovered Files")), static_cast<int>(fat.Hashes().size()));
    // The pane shows the end of the run.
    QCOMPARE(pane.GetBar()->value(), pane.GetBar()->maximum());
}

// The summary says how many ticked files the cancel left unwritten and
// where every one is listed; no file is left under its own name with bytes
// other than its own (one the cancel cut is a ".partial").
void RecoverDlgTest::cancelAnsweredYesEndsTheRun() {
    CancelledRecovery run(MSGBOX_RESULT_YES);
    auto& [fat, device, dir, pane, responder] = run;
    QCOMPARE(pane.DoRecover(), 1);
    QCOMPARE(responder.AskedBoxes().size(), 2);
    QCOMPARE(responder.AskedBoxes()[1].kind, MSGBOX_WARNING);
    const QString summary = responder.AskedBoxes()[1].text;
    QVERIFY2(summary.startsWith("The recovery was cancelled.\n"), qPrintable(summary));
    QVERIFY2(summary.contains(QRegularExpression("\n[0-9]+ files? (was|were) not written: the recovery was cancelled\\.\n")),
             qPrintable(summary));
    const std::string output = dir.File("Recovered Files");
    QVERIFY2(summary.endsWith("Every file not written whole is listed in \"Recovery report.txt\" in that folder."),
             qPrintable(summary));
    QVERIFY(CountFiles(output) < static_cast<int>(fat.Hashes().size()));
    if (const QString grabs = qEnvironmentVariable("RESCUE_SAVE_GRABS"); !grabs.isEmpty()) {
        CMessageBoxPlus box(MSGBOX_WARNING, summary);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        Grab(&box).save(grabs + "/recovery-summary-cancelled.png");
    }
    int compared = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(output)) {
        if (!entry.is_regular_file()) continue;
        const std::string path = std::filesystem::relative(entry.path(), output).string();
        if (path.ends_with(".partial") || path == "Recovery report.txt") continue;
        for (const FatFixtureResult::Planted& planted : fat.Hashes()) {
            if (planted.path != path) continue;
            QCOMPARE(QString::fromStdString(Sha256Hex(ReadFileBytes(entry.path().string()))),
                     QString::fromStdString(planted.sha256));
            ++compared;
        }
    }
    QVERIFY(compared > 0);
}

void RecoverDlgTest::lookAtThePane() {
    QWidget page;
    page.resize(830, 480);
    auto* pane = new CRecoverDlg(&page);
    pane->setGeometry(0, 10, 830, 480);
    pane->SetTotals(12, 700 * kMiB);
    pane->AddRecoveredBytes(300 * kMiB);
    pane->FileDone(5);
    pane->UpdateProgress();
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    const QString folder = qEnvironmentVariable("RESCUE_SAVE_GRABS");
    if (!folder.isEmpty()) QVERIFY(Grab(&page).save(folder + "/recover-pane.png"));
    // The bar's colour where it is filled, white beyond.
    const QImage image = Grab(pane);
    QCOMPARE_COLOUR(image.pixelColor(60, 38), CRecoverDlg::kBarColour);
    QCOMPARE_COLOUR(image.pixelColor(700, 38), QColor(Qt::white));
}

GUI_TEST_MAIN(RecoverDlgTest)
#include "recoverdlg_test.moc"
