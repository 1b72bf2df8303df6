// Pictures of every page and dialog in the states they draw, for a person to
// look at: the main window at 830 x 600 (the file-found page once more at
// 1920 x 1080), driven the way a user drives it over
// an injected test disk, and the dialogs over the window they belong to.
// scripts/screenshots.sh writes them to docs/screenshots/ (RESCUE_SCREENSHOTS_DIR);
// the normal run writes them to a temporary folder. They are never compared
// with earlier pictures, since fonts differ between machines; each one only
// has to be the size asked for and show more than a blank window.
//
// A further state is one more Shoot line at the point of the road where the
// window shows it, or one more row of a table below.
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QProgressBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "app/devicelistpage.h"
#include "app/filefoundpage.h"
#include "app/mainframe.h"
#include "app/messageboxplus.h"
#include "app/page.h"
#include "app/recoverdlg.h"
#include "app/saveresultdlg.h"
#include "app/scanmodeselectpage.h"
#include "app/searchdlg.h"
#include "app/searchingdevicedlg.h"
#include "device/basicdevice.h"
#include "device/database.h"
#include "device/idevice.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rootnode.h"
#include "gui/support/guitest.h"
#include "gui/support/listrows.h"
#include "gui/support/messageboxresponder.h"
#include "gui/support/pagehostharness.h"
#include "gui/support/savedscanfolder.h"
#include "gui/support/statewait.h"
#include "platform/disks.h"
#include "platform/mountinfo.h"
#include "platform/outputdir.h"
#include "recovery/backgroundsave.h"
#include "recovery/resultfile.h"
#include "recovery/rsdata.h"
#include "support/mbrdiskimage.h"
#include "support/testfiles.h"
#include "tools/buttonex/buttonex.h"
#include "tools/editplus/editplus.h"
#include "tools/fileselectctrl/fileselectctrl.h"
#include "tools/fileselectctrl/filenodelist.h"
#include "tools/fileselectctrl/filetreectrl.h"
#include "tools/fileselectctrl/thumbnailsctrl.h"
#include "tools/fileselectctrl/treectrlplus.h"
#include "tools/previewsystem/filepreviewdlg.h"
#include "tools/tab/tabctrlplus.h"
#include "ui/devicedisplayctrl.h"
#include "ui/devicelistctrl.h"

namespace {

// The test disk of the page tests (a FAT32 volume with carved pictures in its
// free space, a gap, an NTFS volume) as "disk1", its FAT32 volume mounted at
// /media/data, and a blank USB stick beside it.
class InjectedDisks {
public:
    InjectedDisks() {
        platform::DiskInfo disk;
        disk.path = m_dir.File("disk1");
        disk.bytesPerSector = 512;
        disk.busType = platform::kBusSata;
        disk.vendor = "Acme";
        disk.product = "TestDisk";
        if (!WriteTestDiskImage(disk.path)) qFatal("the test disk could not be written");
        platform::DiskInfo stick;
        stick.path = m_dir.File("stick");
        stick.bytesPerSector = 512;
        stick.busType = platform::kBusUsb;
        stick.vendor = "Acme";
        stick.product = "Stick";
        std::ofstream(stick.path, std::ios::binary);
        std::filesystem::resize_file(stick.path, 4096 * 512);
        const std::filesystem::path sys = std::filesystem::path(m_dir.path()) / "sys";
        WriteTestDiskSysfs(sys.string());
        platform::SetInjectedMountTable("30 1 259:1 / /media/data rw - vfat /dev/disk1p1 rw\n", sys.string());
        platform::SetInjectedDisks({disk, stick});
    }
    ~InjectedDisks() {
        platform::ClearInjectedDisks();
        platform::ClearInjectedMountTable();
    }
    InjectedDisks(const InjectedDisks&) = delete;
    InjectedDisks& operator=(const InjectedDisks&) = delete;

    [[nodiscard]] std::string Folder(const std::string& name) const {
        std::filesystem::create_directories(m_dir.File(name));
        return m_dir.File(name);
    }

private:
    TempDir m_dir;
};

// A scan pane that, once the scan has got to block m_at, brings its texts up
// to date, runs m_action (on the scan thread) and pauses when asked to.
class ScriptedScanPane : public CSearchDlg {
public:
    using CSearchDlg::CSearchDlg;

    void SetProgress(uint64_t position, int force) override {
        CSearchDlg::SetProgress(position, force);
        if (m_at >= 0 && force == 0 && position >= static_cast<uint64_t>(m_at)) {
            m_at = -1;
            CSearchDlg::SetProgress(position, 1);
            if (m_action) m_action();
            if (m_pause) SetPaused(true);
        }
    }

    std::atomic<int> m_at{-1};
    bool m_pause = false;
    std::function<void()> m_action;
};

// The scanned device, read through, that runs an action (on the reading
// thread) at its n-th read.
class PhotographingDevice : public CBasicDevice {
public:
    // A window over the whole of inner, so that the disks under it are still
    // the source's.
    PhotographingDevice(iDevice* inner, int at, std::function<void()> action)
        : CBasicDevice(inner, 0, inner->GetSectorCount()), m_at(at), m_action(std::move(action)) {}
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        if (++m_reads == m_at && m_action) m_action();
        return CBasicDevice::Read(buffer, first, count, bps);
    }

private:
    std::atomic<int> m_reads{0};
    int m_at;
    std::function<void()> m_action;
};

// Runs work on the UI thread from another thread and waits for it.
void OnUiThread(QObject* context, const std::function<void()>& work) {
    std::atomic<bool> done{false};
    QMetaObject::invokeMethod(
        context,
        [&] {
            work();
            done = true;
        },
        Qt::QueuedConnection);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStateWaitMs);
    while (!done && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

QString NameOf(const CFileNodeList* list, unsigned row) {
    const CNode* node = list->GetNodeAt(row);
    return node && node->GetProfile() && node->GetProfile()->GetName() ? QString(node->GetProfile()->GetName())
                                                                       : QString();
}

// The first row whose name starts with the text; -1 when none.
int RowStartingWith(const CFileNodeList* list, const QString& start) {
    for (unsigned i = 0; i < list->GetItemCount(); ++i)
        if (NameOf(list, i).startsWith(start)) return static_cast<int>(i);
    return -1;
}

// The largest file below 1 MiB whose name ends in the suffix (a carved file
// cut short runs on far beyond its end); -1 when none.
int LargestEndingIn(const CFileNodeList* list, const QString& suffix) {
    int best = -1;
    int64_t size = -1;
    for (unsigned i = 0; i < list->GetItemCount(); ++i) {
        if (!NameOf(list, i).endsWith(suffix, Qt::CaseInsensitive)) continue;
        const int64_t s = list->GetNodeAt(i)->GetProfile()->GetSize();
        if (s > size && s < (1 << 20)) {
            size = s;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// Runs work on the modal dialog of class T once it is open: the preview
// opens only after its file was copied out, in a wait of its own. Gives up
// after kStateWaitMs.
template <class T>
void WhenOpen(std::function<void(T*)> work) {
    auto* timer = new QTimer;
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, ticks, work] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dialog && ++*ticks < kStateWaitMs / 10) return;
        timer->stop();
        timer->deleteLater();
        if (dialog) work(dialog);
    });
    timer->start(10);
}

// Whether every cell the thumbnail view of the shown list has on screen has
// its picture made, or found none to make.
bool ThumbnailsDrawn() {
    auto* list = dynamic_cast<CFileNodeList*>(GetFileListPane());
    if (!list) return false;
    int first = -1, last = -1;
    if (!list->GetThumbnailView()->GetVisibleRange(&first, &last)) return list->GetItemCount() == 0;
    for (int i = first; i <= last && i < static_cast<int>(list->GetItemCount()); ++i)
        if (list->GetNodeAt(static_cast<unsigned>(i)) && !list->HasThumbnail(static_cast<unsigned>(i))) return false;
    return true;
}

// The dialog over the window, placed as it opens: centred on it.
QImage Over(const QImage& window, QWidget* dialog) {
    QImage out = window.convertToFormat(QImage::Format_RGB32);
    const QImage box = Grab(dialog);
    QPainter painter(&out);
    const QPoint at((out.width() - box.width()) / 2, (out.height() - box.height()) / 2);
    painter.drawImage(at, box);
    painter.setPen(QColor(120, 120, 120));
    painter.drawRect(QRect(at, box.size()).adjusted(-1, -1, 0, 0));
    return out;
}

// How many colours a picture shows, counted up to a limit.
int Colours(const QImage& image, int limit) {
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            seen.insert(image.pixel(x, y));
            if (seen.size() >= limit) return limit;
        }
    return static_cast<int>(seen.size());
}

}  // namespace

class ScreenshotsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void scanModePage();
    void deviceListPage_data();
    void deviceListPage();
    void lostFileRoad();
    void lostPartitionRoad();
    void loadingPane();
    void messageBoxes_data();
    void messageBoxes();

private:
    // Saves the picture as <name>.png; empty, or why it is no good (a size
    // other than the window's smallest, or than `size` when given).
    QString Save(const QString& name, const QImage& image, QSize size = QSize());
    // The main window once the events waiting now (layouts, scroll bars,
    // repaints) have been handled.
    QImage Window();
    QString Shoot(const QString& name) { return Save(name, Window()); }
    void Lists(CButtonEx* mode);
    ScriptedScanPane* InstallPane();
    [[nodiscard]] Cpage* Host() const { return m_harness->Host(); }

    QTemporaryDir m_temporary;
    QString m_folder;
    std::unique_ptr<InjectedDisks> m_disks;
    std::unique_ptr<PageHostHarness> m_harness;
};

#define SAVE(name, image)                              \
    do {                                               \
        const QString failure = Save(name, image);     \
        QVERIFY2(failure.isEmpty(), qPrintable(failure)); \
    } while (0)

void ScreenshotsTest::initTestCase() {
    m_folder = qEnvironmentVariable("RESCUE_SCREENSHOTS_DIR");
    if (m_folder.isEmpty()) m_folder = m_temporary.path();
    QVERIFY(QDir().mkpath(m_folder));
    CScanModeSelectPage::s_fullStripMs = 0;
    CScanModeSelectPage::s_fullStripLostFileMs = 0;
}

void ScreenshotsTest::cleanup() {
    CFileFoundPage::SetFolderChooser({});
    m_harness.reset();
    m_disks.reset();
}

QString ScreenshotsTest::Save(const QString& name, const QImage& image, QSize size) {
    const QSize expected = size.isValid() ? size : QSize(CMainFrame::kClientWidth, CMainFrame::kClientHeight);
    if (image.size() != expected)
        return QString("%1 is %2 x %3").arg(name).arg(image.width()).arg(image.height());
    // A window that drew only its background shows a colour or two.
    if (Colours(image, 8) < 8) return name + " is nearly blank";
    const QString path = QDir(m_folder).filePath(name + ".png");
    if (!image.save(path, "PNG")) return "cannot write " + path;
    return {};
}

QImage ScreenshotsTest::Window() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    return Grab(m_harness->Frame());
}

void ScreenshotsTest::Lists(CButtonEx* mode) {
    PageHostHarness::Click(mode);
    QCOMPARE(Host()->m_currentPage, PAGE_DEVICE_LIST);
}

ScriptedScanPane* ScreenshotsTest::InstallPane() {
    CDeviceListPage* page = Host()->m_deviceListPage;
    auto* pane = new ScriptedScanPane(page);
    pane->hide();
    page->m_searchPane = pane;
    return pane;
}

void ScreenshotsTest::scanModePage() {
    m_harness = std::make_unique<PageHostHarness>();
    SAVE("page0-scan-mode", Window());
    // The strip that moves while disks are listed.
    Host()->m_searchingStrip->show();
    Host()->m_searchingStrip->m_progress->setValue(40);
    SAVE("page0-searching-strip", Window());
    Host()->m_searchingStrip->hide();
}

void ScreenshotsTest::deviceListPage_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("name");
    QTest::newRow("lost file") << int(SCAN_MODE_LOST_FILE) << "page1-mode0-lost-file";
    QTest::newRow("lost partition") << int(SCAN_MODE_LOST_PARTITION) << "page1-mode1-lost-partition";
    QTest::newRow("scan result list") << int(SCAN_MODE_RESULT_LIST) << "page1-mode2-scan-results";
}

void ScreenshotsTest::deviceListPage() {
    QFETCH(int, mode);
    QFETCH(QString, name);
    m_disks = std::make_unique<InjectedDisks>();
    m_harness = std::make_unique<PageHostHarness>();
    CScanModeSelectPage* page0 = Host()->m_scanModePage;
    CButtonEx* buttons[] = {page0->m_btnLostFile, page0->m_btnLostPartition, page0->m_btnScanResultList};
    QTemporaryDir scans;
    if (mode == SCAN_MODE_RESULT_LIST) {
        // Two saved scans to list: a lost-file and a lost-partition scan of
        // the test disk, each saved in the background.
        SetSavedScanFolder(QDir(scans.path()).filePath("scans").toStdString());
        ForgetResultFileName();
        for (CButtonEx* scanMode : {page0->m_btnLostFile, page0->m_btnLostPartition}) {
            Lists(scanMode);
            Host()->m_deviceDisplay->GetList()->SelectRow(0);
            PageHostHarness::Click(Host()->m_btnScan);
            WaitForBackgroundSave();
            QCOMPARE(CBackgroundSave::GetInstance().GetResult(), 1);
            ScriptedMessageBoxResponder responder({MSGBOX_RESULT_YES});
            PageHostHarness::Click(Host()->m_btnHome);
            QCOMPARE(Host()->m_currentPage, PAGE_SCAN_MODE);
        }
    }
    Lists(buttons[mode]);
    if (Host()->m_deviceDisplay->GetList()->GetRowCount() > 0) Host()->m_deviceDisplay->GetList()->SelectRow(0);
    if (mode == SCAN_MODE_RESULT_LIST) {
        QCOMPARE(Host()->m_deviceDisplay->GetList()->GetRowCount(), 2);
        SetSavedScanFolder("");
        ForgetResultFileName();
    }
    SAVE(name, Window());
}

// Lost file recovery of the FAT32 volume: the full scan pane, the paused
// result with its strip, the whole result in each tab and list style, the
// preview, the recovery and its summary.
void ScreenshotsTest::lostFileRoad() {
    m_disks = std::make_unique<InjectedDisks>();
    m_harness = std::make_unique<PageHostHarness>();
    CDataBase* db = CDataBase::GetInstance();
    Lists(Host()->m_scanModePage->m_btnLostFile);
    Host()->m_deviceDisplay->GetList()->SelectRow(0);
    ScriptedScanPane* pane = InstallPane();
    QString failure;
    pane->m_at = 30;
    pane->m_pause = true;
    pane->m_action = [&] {
        OnUiThread(m_harness->Frame(), [&] {
            QCoreApplication::processEvents();
            failure = Shoot("scan-pane-full");
        });
    };
    PageHostHarness::Click(Host()->m_btnScan);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(db->m_scanPaused.load(), 1);
    QCOMPARE(Host()->m_currentPage, PAGE_FILE_FOUND);
    SAVE("page3-paused-strip", Window());

    // On to the end of the scan, from the strip's Continue.
    Host()->ContinueSearch();
    QCOMPARE(db->m_scanPaused.load(), 0);
    QCOMPARE(Host()->m_currentPage, PAGE_FILE_FOUND);
    CFileFoundPage* page = Host()->m_fileFoundPage;
    QVERIFY(page->GetRoot());

    // Into the carved JPEG pictures, one of them ticked.
    CFileNodeList* pathList = page->GetPathView()->GetListPane();
    for (const char* folder : {"All RAW Files", "JPG"}) {
        const int row = RowStartingWith(pathList, folder);
        QVERIFY2(row >= 0, folder);
        OpenRow(pathList, row);
    }
    QVERIFY(pathList->GetItemCount() > 0);
    pathList->OnItemCheckClicked(pathList->GetNodeAt(0));

    // Each tab in each list style; the Search tab comes with a search.
    struct Shot {
        int tab;
        bool thumbnails;
        const char* name;
    };
    const Shot shots[] = {
        {0, false, "page3-path-details"},   {0, true, "page3-path-thumbnails"},
        {1, false, "page3-type-details"},   {1, true, "page3-type-thumbnails"},
        {2, false, "page3-search-details"}, {2, true, "page3-search-thumbnails"},
    };
    for (const Shot& s : shots) {
        if (s.tab == 2 && page->GetTabs()->GetTabCount() < 3) {
            page->GetTabs()->GetSearchEdit()->setText("TXT");
            page->GetTabs()->OnSearch();
        }
        page->GetTabs()->SelectTab(s.tab);
        page->OnResultTabChanged();
        if (s.thumbnails) {
            page->GetTabs()->OnViewThumbnails();
            // The thumbnail worker makes the pictures a moment later.
            QTRY_VERIFY2_WITH_TIMEOUT(ThumbnailsDrawn(), s.name, kStateWaitMs);
        } else {
            page->GetTabs()->OnViewDetails();
        }
        SAVE(s.name, Window());
    }
    page->GetTabs()->SelectTab(0);
    page->OnResultTabChanged();
    page->GetTabs()->OnViewDetails();

    // Maximised on a 1920 x 1080 screen: the tree takes its share of the
    // width, and the root's name is not cut at 260 pixels.
    {
        const QSize wide(1920, 1080);
        m_harness->Frame()->resize(wide);
        CFileSelectCtrl* view = page->GetPathView();
        QTRY_COMPARE_WITH_TIMEOUT(m_harness->Frame()->size(), wide, kStateWaitMs);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        const double share = double(view->width()) / CFileSelectCtrl::kShareAboveWidth;
        QCOMPARE(view->GetTreePane()->width(), int(std::lround(CFileSelectCtrl::kTreeWidth * share)));
        const QString failure = Save("page3-path-details-1920x1080", Window(), wide);
        m_harness->Frame()->resize(CMainFrame::kClientWidth, CMainFrame::kClientHeight);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QTRY_COMPARE_WITH_TIMEOUT(view->GetTreePane()->width(), int(CFileSelectCtrl::kTreeWidth), kStateWaitMs);
    }

    // The preview: a carved JPEG, then a text file as text and in hex.
    struct Preview {
        const char* folder;  // opened from the result's root first; null: stay
        const char* suffix;
        bool hex;
        const char* name;
    };
    const Preview previews[] = {
        {nullptr, ".JPG", false, "preview-image"},
        {"Existing Partition", ".TXT", false, "preview-text"},
        {nullptr, ".TXT", true, "preview-hex"},
    };
    for (const Preview& p : previews) {
        if (p.folder) {
            pathList->ShowFolder(page->GetRoot());
            const int row = RowStartingWith(pathList, p.folder);
            QVERIFY(row >= 0);
            OpenRow(pathList, row);
        }
        const int row = LargestEndingIn(pathList, p.suffix);
        QVERIFY2(row >= 0, p.name);
        QString shotFailure = "the preview did not open";
        WhenOpen<CFilePreViewDlg>([&](CFilePreViewDlg* dialog) {
            if (p.hex) dialog->OnShowHex();
            QTest::qWait(100);
            shotFailure = Save(p.name, Over(Window(), dialog));
            dialog->reject();
        });
        OpenRow(pathList, row);
        QVERIFY2(shotFailure.isEmpty(), qPrintable(shotFailure));
    }

    // Recover with nothing ticked is refused; then everything, to a folder
    // off the scanned disk.
    page->GetPathView()->GetListPane()->ShowFolder(page->GetRoot());
    CFileTreeCtrl* tree = page->GetPathView()->GetTreePane();
    const QModelIndex top = tree->GetTreeCtrl()->model()->index(0, 0);
    for (int i = 0; i < 3 && page->m_selectedBytes != 0; ++i) tree->OnItemCheckClicked(top);
    QCOMPARE(page->m_selectedBytes, uint64_t(0));
    const std::string destination = m_disks->Folder("rescued");
    CFileFoundPage::SetFolderChooser([destination](QWidget*, const QString&) { return QString::fromStdString(destination); });
    {
        ScriptedMessageBoxResponder responder;
        PageHostHarness::Click(m_harness->Button("Recover"));
        QCOMPARE(responder.AskedBoxes().size(), 1);
        CMessageBoxPlus box(responder.AskedBoxes()[0].kind, responder.AskedBoxes()[0].text);
        box.show();
        SAVE("box-info-nothing-ticked", Over(Window(), &box));
    }
    tree->OnItemCheckClicked(top);
    {
        // A part of the way through the copy, the pane as the user sees it.
        iDevice* source = db->m_currentDevice;
        QString runningFailure = "the recovery read nothing";
        PhotographingDevice device(source, 20, [&] {
            OnUiThread(m_harness->Frame(), [&] {
                if (CRecoverDlg* running = page->GetRecoverDlg()) running->UpdateProgress();
                runningFailure = Shoot("recovery-pane");
            });
        });
        db->m_currentDevice = &device;
        ScriptedMessageBoxResponder responder({MSGBOX_RESULT_OK});
        QImage underSummary;
        responder.WhileOpen([&] { underSummary = Window(); });
        PageHostHarness::Click(m_harness->Button("Recover"));
        db->m_currentDevice = source;
        QVERIFY2(runningFailure.isEmpty(), qPrintable(runningFailure));
        QCOMPARE(responder.AskedBoxes().size(), 1);
        CMessageBoxPlus box(responder.AskedBoxes()[0].kind, responder.AskedBoxes()[0].text);
        box.show();
        SAVE("recovery-summary", Over(underSummary, &box));
    }
    {
        // Again, into a destination that fills on the way: the file it cut
        // is kept apart, the files not written are counted, and the report
        // beside the files lists them.
        platform::SetOutputSpaceLimitForTests(3 * 1024 * 1024);
        ScriptedMessageBoxResponder responder({MSGBOX_RESULT_OK});
        QImage underSummary;
        responder.WhileOpen([&] { underSummary = Window(); });
        PageHostHarness::Click(m_harness->Button("Recover"));
        platform::SetOutputSpaceLimitForTests(-1);
        QCOMPARE(responder.AskedBoxes().size(), 1);
        const QString text = responder.AskedBoxes()[0].text;
        QVERIFY2(text.startsWith("The recovery stopped: the destination is full.\n"), qPrintable(text));
        CMessageBoxPlus box(responder.AskedBoxes()[0].kind, text);
        box.show();
        SAVE("recovery-summary-full", Over(underSummary, &box));
    }
}

// Lost partition recovery of the whole test disk: the select-partition page
// of a paused search with its strip, then of the whole search.
void ScreenshotsTest::lostPartitionRoad() {
    m_disks = std::make_unique<InjectedDisks>();
    m_harness = std::make_unique<PageHostHarness>();
    CDataBase* db = CDataBase::GetInstance();
    Lists(Host()->m_scanModePage->m_btnLostPartition);
    Host()->m_deviceDisplay->GetList()->SelectRow(0);
    ScriptedScanPane* pane = InstallPane();
    pane->m_at = 60;
    pane->m_pause = true;
    PageHostHarness::Click(Host()->m_btnScan);
    QCOMPARE(db->m_scanPaused.load(), 1);
    QCOMPARE(Host()->m_currentPage, PAGE_SELECT_PARTITION);
    SAVE("page2-paused-strip", Window());
    Host()->ContinueSearch();
    QCOMPARE(db->m_scanPaused.load(), 0);
    QCOMPARE(Host()->m_currentPage, PAGE_SELECT_PARTITION);
    SAVE("page2-select-partition", Window());
}

// The pane that shows a saved scan loading, in the place the device-list page
// gives it while the user waits.
void ScreenshotsTest::loadingPane() {
    m_disks = std::make_unique<InjectedDisks>();
    m_harness = std::make_unique<PageHostHarness>();
    Lists(Host()->m_scanModePage->m_btnScanResultList);
    CDeviceListPage* page = Host()->m_deviceListPage;
    CDataBase::GetInstance()->m_workState = WORK_STATE_RESUMING;
    Host()->m_deviceDisplay->hide();
    for (const char* name : {"Resume", "Back", "Delete"}) m_harness->Button(name)->hide();
    auto* pane = new CSaveResultDlg(page);
    pane->setGeometry(0, 10, page->width(), page->height());
    pane->BeginProgress("", 100);
    pane->SetProgressPos(35, 1);
    pane->show();
    Host()->update();
    QCoreApplication::processEvents();
    SAVE("loading-pane", Window());
    delete pane;
}

void ScreenshotsTest::messageBoxes_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::newRow("question") << int(MSGBOX_QUESTION) << "Are you sure to quit the software?" << "box-question";
    QTest::newRow("information") << int(MSGBOX_INFO) << "Please select a partition first." << "box-info";
    QTest::newRow("warning") << int(MSGBOX_WARNING)
                             << "The recovery was cancelled.\n3 files recovered to /media/ann/usb/Recovered Files1."
                             << "box-warning";
    QTest::newRow("error") << int(MSGBOX_ERROR) << CFileFoundPage::kOnSourceError << "box-error";
}

void ScreenshotsTest::messageBoxes() {
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(QString, name);
    m_harness = std::make_unique<PageHostHarness>();
    CMessageBoxPlus box(static_cast<MessageBoxPlusType>(kind), text);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    SAVE(name, Over(Window(), &box));
}

GUI_TEST_MAIN(ScreenshotsTest)
#include "screenshots_test.moc"
