// The small dialogs: the strip that moves while disks are enumerated, the
// loading pane and its callback, and the extraction of one file for the
// preview, which shows nothing and holds the main window off while it runs.
#include <QProgressBar>
#include <QTimer>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "app/callback.h"
#include "app/loadfiledlg.h"
#include "app/mainframe.h"
#include "app/page.h"
#include "app/saveresultdlg.h"
#include "app/searchingdevicedlg.h"
#include "device/database.h"
#include "filesystem/fat_fixture.h"
#include "filesystem/fattreebuildjob.h"
#include "filesystem/profile.h"
#include "filesystem/rootnode.h"
#include "gui/support/guitest.h"
#include "gui/support/manualuiclock.h"
#include "gui/support/pagehostharness.h"
#include "support/memorydevice.h"
#include "support/sha256.h"
#include "support/testfiles.h"
#include "tools/uiapi/updatethrottle.h"

namespace {

// The first file of a tree whose name is given, depth first.
CNode* FindFile(CNode* node, const std::string& name) {
    for (CNode* child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
        iProfile* profile = child->GetProfile();
        if (profile && profile->GetName() && name == profile->GetName()) return child;
        if (CNode* found = FindFile(child, name)) return found;
    }
    return nullptr;
}

// A device whose every read fails.
class FailingDevice : public CMemoryDevice {
public:
    using CMemoryDevice::CMemoryDevice;
    bool Read(void*, uint64_t, uint64_t, uint32_t) override { return false; }
};

}  // namespace

class SmallDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void stripFillsOneStepATick();
    void stripStopsAtHundred();
    void stripIsGreyOffTheFirstPage();
    void loadingPaneThrottlesItsBar();
    void callbackFromTheLoadWorkerLandsOnTheGuiThread();
    void extractionWritesTheFileAndHoldsTheWindowOff();
    void extractionThatFailsGivesCancel();
    void lookAtTheDialogs();
};

void SmallDialogsTest::stripFillsOneStepATick() {
    CSearchingDeviceDlg strip;
    QCOMPARE(strip.m_progress->minimum(), 0);
    QCOMPARE(strip.m_progress->maximum(), 100);
    strip.OnTimer();
    QCOMPARE(strip.m_progress->value(), 0);  // not running: no step
    strip.m_running = 1;
    for (int i = 0; i < 10; ++i) strip.OnTimer();
    QCOMPARE(strip.m_progress->value(), 10);
    QCOMPARE(strip.m_running, 1);
}

void SmallDialogsTest::stripStopsAtHundred() {
    CSearchingDeviceDlg strip;
    strip.m_running = 1;
    strip.m_progress->setValue(99);
    strip.OnTimer();
    QCOMPARE(strip.m_progress->value(), 100);
    QCOMPARE(strip.m_running, 0);
    strip.OnTimer();
    QCOMPARE(strip.m_progress->value(), 100);
}

void SmallDialogsTest::stripIsGreyOffTheFirstPage() {
    PageHostHarness harness;
    CSearchingDeviceDlg* strip = harness.Host()->m_searchingStrip;
    strip->show();
    // Away from the bar, which starts at x = 10.
    QCOMPARE_COLOUR(Grab(strip).pixelColor(3, 3), QColor(Qt::white));
    CDataBase::GetInstance()->m_scanMode = SCAN_MODE_LOST_FILE;
    harness.Host()->SwitchToPage(PAGE_DEVICE_LIST);
    QCOMPARE_COLOUR(Grab(strip).pixelColor(3, 3), QColor(238, 238, 238));
}

void SmallDialogsTest::loadingPaneThrottlesItsBar() {
    ManualUiClock clock;
    CSaveResultDlg::GetUpdateThrottle().Reset();
    CSaveResultDlg pane;
    auto* bar = pane.findChild<QProgressBar*>("1000");
    pane.BeginProgress("ignored", 100);
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->value(), 0);
    pane.SetProgressPos(10, 0);
    QCOMPARE(bar->value(), 10);
    for (int i = 11; i < 20; ++i) {
        clock.Advance(150);
        pane.SetProgressPos(i, 0);
    }
    QCOMPARE(bar->value(), 10);
    pane.SetProgressPos(30, 1);
    QCOMPARE(bar->value(), 30);
    clock.Advance(1500);
    pane.SetProgressPos(40, 0);
    QCOMPARE(bar->value(), 40);
    pane.StepProgress(5);
    QCOMPARE(bar->value(), 45);
    pane.EndProgress();
    QCOMPARE(bar->value(), 100);
}

void SmallDialogsTest::callbackFromTheLoadWorkerLandsOnTheGuiThread() {
    ManualUiClock clock;
    CSaveResultDlg::GetUpdateThrottle().Reset();
    CSaveResultDlg pane;
    auto* bar = pane.findChild<QProgressBar*>("1000");
    CCallback callback(&pane);
    iCallback& progress = callback;
    std::atomic<int> polls{0};
    std::thread loader([&] {
        progress.Begin("", 100);
        progress.Step(7);
        progress.SetPos(20, 1);
        progress.SetPos(25, 0);  // same tick as the forced one
        clock.Advance(100);
        progress.SetPos(60, 0);  // thrown away: too soon
        polls += progress.Poll();
        progress.Step(5);
    });
    loader.join();
    QCOMPARE(bar->value(), 0);  // nothing drawn by the loader
    QCOMPARE(pane.GetStoredPos(), 30);
    QCoreApplication::processEvents();
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->value(), 30);
    QCOMPARE(polls.load(), 0);
    std::thread ender([&] { progress.End(); });
    ender.join();
    QCoreApplication::processEvents();
    QCOMPARE(bar->value(), 100);
}

namespace {

// Reads of the wrapped device wait until the gate is opened.
class GatedDevice : public iDevice {
public:
    explicit GatedDevice(iDevice& inner) : m_inner(inner) {}
    bool Read(void* buffer, uint64_t firstSector, uint64_t sectorCount, uint32_t bytesPerSector) override {
        std::unique_lock lock(m_mutex);
        // Bounded, so that a read on the window's own thread fails the test
        // instead of hanging it.
        m_opened.wait_for(lock, std::chrono::seconds(60), [this] { return m_open; });
        lock.unlock();
        return m_inner.Read(buffer, firstSector, sectorCount, bytesPerSector);
    }
    uint64_t GetSectorCount() override { return m_inner.GetSectorCount(); }
    bool Open() override { return m_inner.Open(); }
    bool Close() override { return m_inner.Close(); }
    void Release() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_opened.notify_all();
    }

private:
    iDevice& m_inner;
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

}  // namespace

void SmallDialogsTest::extractionWritesTheFileAndHoldsTheWindowOff() {
    PageHostHarness harness;
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBps = db->m_bytesPerSector;
    const std::vector<uint8_t> image = LoadFixture("fat/fat12.img.gz");
    QVERIFY(image.size() > 4096);
    db->m_bytesPerSector = 512;
    db->m_fullTreeBuild = 1;
    db->m_displayRoot = nullptr;
    FoundVolume volume = Find(image, 512);
    CMemoryDevice device(image, 512);
    CFATTreeBuildJob build;
    build.Reset();
    TreeGuard tree{build.Run(nullptr, &volume.sectors, &volume.info, &device, 300)};
    QVERIFY(tree.root);

    // The fixture's record of what it put in: sha256, size, path.
    std::string wanted, sha, name;
    uint64_t size = 0;
    {
        const std::vector<uint8_t> text = LoadFixture("fat/fat12.sha256.txt");
        const std::string all(text.begin(), text.end());
        const std::string first = all.substr(0, all.find('\n'));
        const size_t t1 = first.find('\t'), t2 = first.find('\t', t1 + 1);
        sha = first.substr(0, t1);
        size = std::stoull(first.substr(t1 + 1, t2 - t1 - 1));
        wanted = first.substr(t2 + 1);
        name = wanted.substr(wanted.rfind('/') + 1);
    }
    CNode* node = FindFile(tree.root, name);
    if (!node) {
        // FAT keeps short names in upper case.
        std::string upper = name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        node = FindFile(tree.root, upper);
    }
    QVERIFY2(node, wanted.c_str());

    TempDir dir;
    const QString target = QString::fromStdString(dir.File("preview"));
    bool disabledDuring = false;
    int topLevelsShownDuring = -1;
    // The copy's reads wait until the window has been looked at, so the look
    // always falls inside the wait, however fast the copy would be.
    GatedDevice gated(device);
    QTimer::singleShot(0, [&] {
        disabledDuring = !harness.Frame()->isEnabled();
        topLevelsShownDuring = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w != harness.Frame()) ++topLevelsShownDuring;
        gated.Release();
    });
    CLoadFileDlg dlg(&gated, node, target);
    QCOMPARE(dlg.DoModal(), IDOK);
    QCoreApplication::processEvents();
    QVERIFY(disabledDuring);
    QCOMPARE(topLevelsShownDuring, 0);
    QVERIFY(harness.Frame()->isEnabled());
    const std::vector<uint8_t> bytes = ReadFileBytes(target.toStdString());
    QCOMPARE(bytes.size(), size);
    QCOMPARE(Sha256Hex(bytes), sha);
    db->m_bytesPerSector = savedBps;
}

void SmallDialogsTest::extractionThatFailsGivesCancel() {
    PageHostHarness harness;
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBps = db->m_bytesPerSector;
    db->m_bytesPerSector = 512;
    const std::vector<uint8_t> image = LoadFixture("fat/fat12.img.gz");
    db->m_fullTreeBuild = 1;
    db->m_displayRoot = nullptr;
    FoundVolume volume = Find(image, 512);
    CMemoryDevice device(image, 512);
    CFATTreeBuildJob build;
    build.Reset();
    TreeGuard tree{build.Run(nullptr, &volume.sectors, &volume.info, &device, 300)};
    QVERIFY(tree.root);
    // The first file with content, read through a disk that answers nothing.
    CNode* node = nullptr;
    std::function<void(CNode*)> walk = [&](CNode* n) {
        for (CNode* c = n->GetFirstChild(); c && !node; c = c->GetNextSibling()) {
            if (c->GetProfile() && !(c->GetProfile()->GetAttributes() & FILE_ATTRIBUTE_FOLDER) &&
                c->GetProfile()->GetSize() > 0)
                node = c;
            else
                walk(c);
        }
    };
    walk(tree.root);
    QVERIFY(node);
    FailingDevice broken(image, 512);
    TempDir dir;
    CLoadFileDlg dlg(&broken, node, QString::fromStdString(dir.File("preview")));
    QCOMPARE(dlg.DoModal(), IDCANCEL);
    QVERIFY(harness.Frame()->isEnabled());
    int shown = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w != harness.Frame()) ++shown;
    QCOMPARE(shown, 0);
    // Nothing to extract at all.
    QCOMPARE(CLoadFileDlg(&device, nullptr, "x").DoModal(), IDCANCEL);
    db->m_bytesPerSector = savedBps;
}

// With RESCUE_SAVE_GRABS set to a folder, saves a picture of the loading pane.
void SmallDialogsTest::lookAtTheDialogs() {
    const QString folder = qEnvironmentVariable("RESCUE_SAVE_GRABS");
    if (folder.isEmpty()) QSKIP("set RESCUE_SAVE_GRABS to a folder to save pictures of the dialogs");
    CSaveResultDlg pane;
    pane.resize(657, 133);
    pane.BeginProgress("", 100);
    pane.SetProgressPos(35, 1);
    pane.show();
    QVERIFY(Grab(&pane).save(folder + "/loading-pane.png"));
}

GUI_TEST_MAIN(SmallDialogsTest)
#include "smalldialogs_test.moc"
