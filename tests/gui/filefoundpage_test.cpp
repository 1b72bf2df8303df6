// The file-found page over the tree of the FAT32 fixture image: its tabs,
// the status line and ticks, the search, opening folders in the Path and
// Type views, the strip of a paused scan, Back and Home (every view cleared
// before the tree is freed), Recover with nothing ticked, the preview of a
// file, and a quit while a recovery runs.
#include <QApplication>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/devicelistpage.h"
#include "app/filefoundpage.h"
#include "app/mainframe.h"
#include "app/messageboxplus.h"
#include "app/page.h"
#include "app/recoverdlg.h"
#include "app/searchdlg.h"
#include "deep_scan/searchmachine.h"
#include "device/basicdevice.h"
#include "device/database.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rootnode.h"
#include "gui/support/fatfixtureresult.h"
#include "gui/support/guitest.h"
#include "gui/support/listrows.h"
#include "gui/support/messageboxresponder.h"
#include "gui/support/pagehostharness.h"
#include "gui/support/resulttreebuilder.h"
#include "session/previewcommand.h"
#include "support/imagefiledisk.h"
#include "support/memorydevice.h"
#include "support/testfiles.h"
#include "tools/api/api.h"
#include "tools/buttonex/buttonex.h"
#include "tools/editplus/editplus.h"
#include "tools/fileselectctrl/fileselectctrl.h"
#include "tools/fileselectctrl/filelistpane.h"
#include "tools/fileselectctrl/filenodelist.h"
#include "tools/fileselectctrl/filetreectrl.h"
#include "tools/fileselectctrl/listlplus.h"
#include "tools/fileselectctrl/treectrlplus.h"
#include "tools/previewsystem/filepreviewdlg.h"
#include "tools/tab/tabctrlplus.h"

namespace {

QStringList Captions(const CTabCtrlPlus* tabs) {
    QStringList captions;
    for (int i = 0; i < tabs->GetTabCount(); ++i) captions << tabs->GetTab(i)->GetCaption();
    return captions;
}

QStringList Names(const CFileNodeList* list) {
    QStringList names;
    for (unsigned i = 0; i < list->GetItemCount(); ++i) {
        const CNode* node = list->GetNodeAt(i);
        names << (node && node->GetProfile() ? QString(node->GetProfile()->GetName()) : QString());
    }
    return names;
}

// Opens the row as a double click does and, once the preview dialog is up,
// hands it to look (when given) and closes it.
void PreviewRow(CFileNodeList* list, int row, const std::function<void(CFilePreViewDlg*)>& look = {}) {
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<CFilePreViewDlg*>(QApplication::activeModalWidget());
        if (!dialog) return;
        poll.stop();
        if (look) look(dialog);
        dialog->reject();
    });
    poll.start();
    OpenRow(list, row);
}

// What every test here shows: page 3 over the FAT32 fixture of a lost-file
// scan.
class ShownResult {
public:
    explicit ShownResult(bool show = true) {
        CDataBase* db = CDataBase::GetInstance();
        db->m_currentDevice = m_fat.Device();
        db->m_scanMode = SCAN_MODE_LOST_FILE;
        m_page = m_harness.Host()->m_fileFoundPage;
        if (!show) return;
        m_page->SetRootNode(m_fat.Release());
        m_page->OnDataReady();
        m_harness.Host()->SwitchToPage(PAGE_FILE_FOUND);
    }
    ~ShownResult() { CDataBase::GetInstance()->m_currentDevice = nullptr; }

    [[nodiscard]] RootStatistics Statistics() const {
        RootStatistics statistics;
        m_page->GetRoot()->GetStatistics(&statistics);
        return statistics;
    }

    FatFixtureResult m_fat;
    PageHostHarness m_harness;
    CFileFoundPage* m_page = nullptr;
};

}  // namespace

class FileFoundPageTest : public QObject {
    Q_OBJECT

private slots:
    void showsTheResultWithItsTabsAndStatusLine();
    void ticksChangeTheStatusLine();
    void anEmptyResultShowsNothingInTotal();
    void aSearchOpensTheSearchTab();
    void enterAnywhereOnThePageSearches();
    void aCategoryFolderOfTheTypeViewListsItsGroups();
    void aFolderOpenedInThePathViewIsSelectedInTheTree();
    void aPausedScanShowsItsStripAboveTheTabs();
    void recoverWithNothingTickedAsksForTicks();
    void backAnsweredNoLeavesThePage();
    void backGoesToTheDeviceListWithTheScanFreed();
    void homeClearsEveryViewBeforeFreeingTheTree();
    void aFileOpenedFromTheListIsPreviewed();
    void aFileTooLargeToCopyShowsItsPicture();
    void aFileWhoseCopyFailsShowsTheErrorPicture();
    void nextAndPreviousStepThroughTheShownListsFiles();
    void aQuitDuringARecoveryCancelsItAndShowsNothingMore();
    void lookAtThePage();
};

void FileFoundPageTest::showsTheResultWithItsTabsAndStatusLine() {
    ShownResult shown;
    CFileFoundPage* page = shown.m_page;
    QCOMPARE(Captions(page->GetTabs()), QStringList({"Path", "Type"}));
    QCOMPARE(page->GetTabs()->GetSelectedTab(), 0);
    QCOMPARE(shown.m_harness.VisibleButtons(), QStringList({"Back", "Recover", "Home", "Support"}));
    const RootStatistics statistics = shown.Statistics();
    QVERIFY(statistics.fileCount >= shown.m_fat.Hashes().size());
    QCOMPARE(page->m_statusText, QString("Total %1 in %2 files,  Selected 0 in 0 files")
                                     .arg(QString::fromStdString(FormatByteSize(statistics.totalBytes)))
                                     .arg(statistics.fileCount));
    QCOMPARE(page->m_selectedBytes, 0u);
    // The Path view shows the root's folders and files; the Path list is the
    // one the header works on.
    CFileNodeList* list = page->GetPathView()->GetListPane();
    QVERIFY(RowNamed(list, "Docs") >= 0);
    QVERIFY(RowNamed(list, "readme.txt") >= 0);
    QCOMPARE(GetFileListPane(), static_cast<IFileListPane*>(list));
    QCOMPARE(CDataBase::GetInstance()->m_resultView.load(), RESULT_VIEW_PATH);
    QVERIFY(page->GetTypeView()->GetTreePane()->GetTypeRoot() != nullptr);
    // The tabs fill the page below a 5-pixel margin.
    QCOMPARE(page->GetTabs()->geometry(), QRect(3, 5, page->width() - 6, page->height() - 10));
}

void FileFoundPageTest::ticksChangeTheStatusLine() {
    ShownResult shown;
    CFileFoundPage* page = shown.m_page;
    CFileTreeCtrl* tree = page->GetPathView()->GetTreePane();
    tree->OnItemCheckClicked(tree->GetTreeCtrl()->model()->index(0, 0));
    const RootStatistics all = shown.Statistics();
    QCOMPARE(all.selectedCount, all.fileCount);
    QCOMPARE(page->m_selectedBytes, all.totalBytes);
    QVERIFY(page->m_statusText.endsWith(QString(",  Selected %1 in %2 files")
                                            .arg(QString::fromStdString(FormatByteSize(all.totalBytes)))
                                            .arg(all.fileCount)));
    // A box in the list takes one file off again.
    CFileNodeList* list = page->GetPathView()->GetListPane();
    const int row = RowNamed(list, "readme.txt");
    list->OnItemCheckClicked(list->GetNodeAt(static_cast<unsigned>(row)));
    QCOMPARE(page->m_selectedBytes, all.totalBytes - 700);
    QVERIFY(page->m_statusText.endsWith(QString(" in %1 files").arg(all.fileCount - 1)));
}

void FileFoundPageTest::anEmptyResultShowsNothingInTotal() {
    ShownResult shown(false);
    ResultTreeBuilder tree;
    tree.ComputeTotals();
    shown.m_page->SetRootNode(tree.Release());
    shown.m_page->OnDataReady();
    QCOMPARE(shown.m_page->m_statusText, QString("Total 0.00 B in 0 files,  Selected 0 in 0 files"));
}

void FileFoundPageTest::aSearchOpensTheSearchTab() {
    ShownResult shown;
    CFileFoundPage* page = shown.m_page;
    page->SearchFiles("");
    QVERIFY(page->GetSearchView()->GetTreePane()->GetSearchRoot() == nullptr);
    QCOMPARE(page->GetTabs()->GetTabCount(), 2);

    page->SearchFiles("txt");
    QCOMPARE(Captions(page->GetTabs()), QStringList({"Path", "Type", "Search"}));
    QCOMPARE(page->GetTabs()->GetSelectedTab(), 2);
    QCOMPARE(CDataBase::GetInstance()->m_resultView.load(), RESULT_VIEW_SEARCH);
    QCOMPARE(GetFileListPane(), static_cast<IFileListPane*>(page->GetSearchView()->GetListPane()));
    QVERIFY(page->GetSearchView()->isVisible());

    // A second search replaces the content and adds no tab.
    page->GetTabs()->SelectTab(0);
    const int txtMatches = page->GetSearchView()->GetTreePane()->GetMatchCount();
    QVERIFY(txtMatches > 0);
    page->SearchFiles("bin");
    QVERIFY(page->GetSearchView()->GetTreePane()->GetMatchCount() != txtMatches);
    QCOMPARE(page->GetTabs()->GetTabCount(), 3);
    QCOMPARE(page->GetTabs()->GetSelectedTab(), 2);

    // Coming to the page again drops the Search tab.
    page->OnEnter();
    QCOMPARE(Captions(page->GetTabs()), QStringList({"Path", "Type"}));
    QCOMPARE(page->GetTabs()->GetSelectedTab(), 0);
    QCOMPARE(CDataBase::GetInstance()->m_resultView.load(), RESULT_VIEW_PATH);
    QCOMPARE(GetFileListPane(), static_cast<IFileListPane*>(page->GetPathView()->GetListPane()));
}

void FileFoundPageTest::enterAnywhereOnThePageSearches() {
    ShownResult shown;
    CFileFoundPage* page = shown.m_page;
    page->GetTabs()->GetSearchEdit()->setText("readme  ");
    CTreeCtrlPlus* tree = page->GetPathView()->GetTreePane()->GetTreeCtrl();
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Return);
    QCOMPARE(page->GetTabs()->GetSelectedTab(), 2);
    QVERIFY(page->GetSearchView()->GetTreePane()->GetSearchRoot() != nullptr);
}

void FileFoundPageTest::aCategoryFolderOfTheTypeViewListsItsGroups() {
    ShownResult shown;
    CFileFoundPage* page = shown.m_page;
    page->GetTabs()->SelectTab(1);
    page->OnResultTabChanged();
    QCOMPARE(CDataBase::GetInstance()->m_resultView.load(), RESULT_VIEW_TYPE);
    CFileNodeList* list = page->GetTypeView()->GetListPane();
    QCOMPARE(GetFileListPane(), static_cast<IFileListPane*>(list));
    // The list shows the categories of "All files"; the first is opened.
    QVERIFY(list->GetItemCount() > 0);
    CNode* category = list->GetNodeAt(0);
    const int code = category->GetProfile()->GetOrdinal();
    QVERIFY(code >= GROUP_FOLDER_PICTURE && code <= GROUP_FOLDER_OTHER);
    QStringList groups;
    for (CNode* g = category->GetFirstChild(); g; g = g->GetNextSibling()) groups << g->GetProfile()->GetName();
    OpenRow(list, 0);
    QStringList shownGroups = Names(list);
    std::sort(groups.begin(), groups.end());
    std::sort(shownGroups.begin(), shownGroups.end());
    QCOMPARE(shownGroups, groups);
    // The tree has the category selected.
    CFileTreeCtrl* tree = page->GetTypeView()->GetTreePane();
    QCOMPARE(tree->GetItemNode(tree->GetTreeCtrl()->currentIndex()), category);
    QCOMPARE(CDataBase::GetInstance()->m_locateDone.load(), 1);
}

void FileFoundPageTest::aFolderOpenedInThePathViewIsSelectedInTheTree() {
    ShownResult shown;
    CFileFoundPage* page = shown.m_page;
    CFileNodeList* list = page->GetPathView()->GetListPane();
    const int docs = RowNamed(list, "Docs");
    QVERIFY(docs >= 0);
    CNode* folder = list->GetNodeAt(static_cast<unsigned>(docs));
    OpenRow(list, docs);
    QVERIFY(RowNamed(list, "Nested Folder") >= 0);
    QCOMPARE(RowNamed(list, "readme.txt"), -1);
    CFileTreeCtrl* tree = page->GetPathView()->GetTreePane();
    QCOMPARE(tree->GetItemNode(tree->GetTreeCtrl()->currentIndex()), folder);
    QCOMPARE(CDataBase::GetInstance()->m_locateDone.load(), 1);

    // One level further down: the tree opens the folders on the way.
    OpenRow(list, RowNamed(list, "Nested Folder"));
    OpenRow(list, RowNamed(list, "Deep"));
    QVERIFY(RowNamed(list, "deep file with a long name.txt") >= 0);
    CNode* deep = tree->GetItemNode(tree->GetTreeCtrl()->currentIndex());
    QCOMPARE(QString(deep->GetProfile()->GetName()), QString("Deep"));
    QVERIFY(tree->GetTreeCtrl()->isExpanded(tree->GetNodeItem(folder)));
}

void FileFoundPageTest::aPausedScanShowsItsStripAboveTheTabs() {
    ShownResult shown;
    CFileFoundPage* page = shown.m_page;
    CDataBase* db = CDataBase::GetInstance();
    const uint64_t savedBlock = db->m_resumeBlock;
    db->m_scanPaused = 1;
    db->m_progressMax = 200;
    db->m_resumeBlock = 50;
    shown.m_harness.Host()->SwitchToPage(PAGE_FILE_FOUND);
    CSearchDlg* strip = page->GetScanStrip();
    QVERIFY(strip && strip->isVisible());
    QCOMPARE(strip->geometry(), QRect(0, 0, page->width(), 30));
    QVERIFY(strip->m_btnContinue->isVisible());
    QVERIFY(!strip->m_btnPause->isVisible());
    QVERIFY(!strip->m_btnStop->isVisible());
    QCOMPARE(page->GetTabs()->geometry(), QRect(3, 35, page->width() - 6, page->height() - 40));
    QCOMPARE_COLOUR(Grab(page).pixelColor(page->width() / 2, 30), QColor(171, 183, 211));

    // Not paused any more: the strip goes, the tabs move up.
    db->m_scanPaused = 0;
    page->OnEnter();
    QVERIFY(!strip->isVisible());
    QCOMPARE(page->GetTabs()->geometry().top(), 5);
    db->m_resumeBlock = savedBlock;
}

void FileFoundPageTest::recoverWithNothingTickedAsksForTicks() {
    ShownResult shown;
    int chooserCalls = 0;
    CFileFoundPage::SetFolderChooser([&chooserCalls](QWidget*, const QString&) {
        ++chooserCalls;
        return QString("/tmp");
    });
    ScriptedMessageBoxResponder responder;
    PageHostHarness::Click(shown.m_harness.Button("Recover"));
    CFileFoundPage::SetFolderChooser({});
    QCOMPARE(responder.AskedBoxes().size(), 1);
    QCOMPARE(responder.AskedBoxes()[0].kind, MSGBOX_INFO);
    QCOMPARE(responder.AskedBoxes()[0].text, QString("Please select files you want to recover."));
    QCOMPARE(chooserCalls, 0);
}

void FileFoundPageTest::backAnsweredNoLeavesThePage() {
    ShownResult shown;
    ScriptedMessageBoxResponder responder({MSGBOX_RESULT_NO});
    CRootNode* root = shown.m_page->GetRoot();
    PageHostHarness::Click(shown.m_harness.Button("Back"));
    QCOMPARE(responder.AskedBoxes()[0].text, CFileFoundPage::kBackQuestion);
    QCOMPARE(shown.m_harness.Host()->m_currentPage, PAGE_FILE_FOUND);
    QCOMPARE(shown.m_page->GetRoot(), root);
    QVERIFY(shown.m_page->GetPathView()->GetListPane()->GetItemCount() > 0);
}

void FileFoundPageTest::backGoesToTheDeviceListWithTheScanFreed() {
    ShownResult shown;
    Cpage* host = shown.m_harness.Host();
    host->m_deviceListPage->Session().PrepareScan();
    QVERIFY(host->m_deviceListPage->Session().GetSearchMachine() != nullptr);
    CDataBase::GetInstance()->m_scanPaused = 1;
    // Anything but No goes back: here the close box of the question.
    ScriptedMessageBoxResponder responder({MSGBOX_RESULT_OK});
    PageHostHarness::Click(shown.m_harness.Button("Back"));
    QCOMPARE(host->m_currentPage, PAGE_DEVICE_LIST);
    QCOMPARE(shown.m_page->GetRoot(), nullptr);
    QCOMPARE(host->m_deviceListPage->Session().GetSearchMachine(), nullptr);
    QCOMPARE(CDataBase::GetInstance()->m_scanPaused.load(), 0);
    QCOMPARE(CDataBase::GetInstance()->m_resumeBlock.load(), 0u);
}

void FileFoundPageTest::homeClearsEveryViewBeforeFreeingTheTree() {
    ShownResult shown;
    CFileFoundPage* page = shown.m_page;
    page->SearchFiles("txt");
    page->GetTabs()->SelectTab(1);
    page->OnResultTabChanged();
    QVERIFY(page->GetTypeView()->GetListPane()->GetItemCount() > 0);
    ScriptedMessageBoxResponder responder({MSGBOX_RESULT_YES});
    PageHostHarness::Click(shown.m_harness.Button("Home"));
    QCOMPARE(shown.m_harness.Host()->m_currentPage, PAGE_SCAN_MODE);
    QCOMPARE(page->GetRoot(), nullptr);
    for (CFileSelectCtrl* view : {page->GetPathView(), page->GetTypeView(), page->GetSearchView()}) {
        QCOMPARE(view->GetListPane()->GetItemCount(), 0u);
        QCOMPARE(view->GetListPane()->GetRoot(), nullptr);
        QCOMPARE(view->GetTreePane()->GetTreeCtrl()->model()->rowCount(), 0);
        QCOMPARE(view->GetTreePane()->GetRoot(), nullptr);
    }
    QCOMPARE(CDataBase::GetInstance()->m_displayRoot, nullptr);
    QVERIFY(!page->GetTabs()->GetDetailsButton()->isEnabled());
    QVERIFY(page->GetTabs()->GetThumbnailsButton()->isEnabled());
    QVERIFY(page->GetTabs()->GetSearchEdit()->text().isEmpty());
    QCOMPARE(page->m_selectedBytes, 0u);
    // Drawing the emptied views touches nothing freed.
    page->GetPathView()->show();
    Grab(page->GetPathView());
}

void FileFoundPageTest::aFileOpenedFromTheListIsPreviewed() {
    ShownResult shown;
    CFileFoundPage* page = shown.m_page;
    CFileNodeList* list = page->GetPathView()->GetListPane();
    const int row = RowNamed(list, "readme.txt");
    QVERIFY(row >= 0);
    PreviewView view = PREVIEW_VIEW_NONE;
    QString path;
    // The copy is made first; the dialog comes up after it.
    PreviewRow(list, row, [&](CFilePreViewDlg* dialog) { view = dialog->GetCurrentView(); });
    QCOMPARE(view, PREVIEW_VIEW_TEXT);
    QCOMPARE(page->m_preview.m_currentNode, list->GetNodeAt(static_cast<unsigned>(row)));
    // The copy lies in the private preview folder and holds the file.
    const std::string copy = page->m_preview.m_previewPath;
    QVERIFY(copy.rfind(CPreviewCommand::GetCopyFolder(), 0) == 0);
    QCOMPARE(ReadFileBytes(copy).size(), 700u);
    // A reset removes every copy.
    page->Reset();
    QVERIFY(!std::filesystem::exists(copy));
}

void FileFoundPageTest::aFileTooLargeToCopyShowsItsPicture() {
    ShownResult shown(false);
    ResultTreeBuilder tree;
    tree.File(tree.Root(), "small.txt", 10);
    tree.File(tree.Root(), "disk.iso", CPreviewCommand::kMaxPreviewBytes + 1);
    tree.ComputeTotals();
    CFileFoundPage* page = shown.m_page;
    page->SetRootNode(tree.Release());
    page->OnDataReady();
    shown.m_harness.Host()->SwitchToPage(PAGE_FILE_FOUND);
    CFileNodeList* list = page->GetPathView()->GetListPane();
    const int row = RowNamed(list, "disk.iso");
    QVERIFY(row >= 0);
    bool imageShown = false;
    PreviewRow(list, row, [&](CFilePreViewDlg* dialog) { imageShown = dialog->GetCurrentView() == PREVIEW_VIEW_IMAGE; });
    QCOMPARE(page->m_preview.m_previewPath, std::string(kPreviewFailureTooLarge));
    QVERIFY(imageShown);
    // Its neighbour lies before it in the list: Prev may step there.
    QCOMPARE(page->m_preview.m_hasPrevious, RowNamed(list, "small.txt") < row ? 1 : 0);
}

void FileFoundPageTest::aFileWhoseCopyFailsShowsTheErrorPicture() {
    ShownResult shown;
    CFileFoundPage* page = shown.m_page;
    CFileNodeList* list = page->GetPathView()->GetListPane();
    const int row = RowNamed(list, "readme.txt");
    QVERIFY(row >= 0);
    // The disk stops answering once the result is shown.
    CMemoryDevice dead(shown.m_fat.Device()->GetSectorCount(), 512);
    for (uint64_t s = 0; s < dead.GetSectorCount(); ++s) dead.FailSector(s);
    CDataBase::GetInstance()->m_currentDevice = &dead;
    bool imageShown = false;
    bool windowUsable = false;
    PreviewRow(list, row, [&](CFilePreViewDlg* dialog) {
        imageShown = dialog->GetCurrentView() == PREVIEW_VIEW_IMAGE;
        windowUsable = page->window()->isEnabled();
    });
    QCOMPARE(page->m_preview.m_currentNode, list->GetNodeAt(static_cast<unsigned>(row)));
    QCOMPARE(page->m_preview.m_previewPath, std::string(kPreviewFailureError));
    QVERIFY(imageShown);
    // The window held off during the copy is usable again.
    QVERIFY(windowUsable);
    QVERIFY(page->window()->isEnabled());
}

void FileFoundPageTest::nextAndPreviousStepThroughTheShownListsFiles() {
    ShownResult shown;
    CFileFoundPage* page = shown.m_page;
    CFileNodeList* list = page->GetPathView()->GetListPane();
    // The files of the shown folder in the list's order; folders are passed over.
    std::vector<CNode*> files;
    int firstFileRow = -1;
    for (unsigned i = 0; i < list->GetItemCount(); ++i) {
        CNode* node = list->GetNodeAt(i);
        if (!node || !node->GetProfile() || (node->GetProfile()->GetAttributes() & FILE_ATTRIBUTE_FOLDER)) continue;
        if (firstFileRow < 0) firstFileRow = static_cast<int>(i);
        files.push_back(node);
    }
    QVERIFY(files.size() >= 2);
    PreviewRow(list, firstFileRow);
    QCOMPARE(page->m_preview.m_currentNode, files.front());
    QCOMPARE(page->m_preview.m_hasPrevious, 0);
    // Next walks to the last file, each one copied; then it stays there.
    for (size_t i = 1; i < files.size(); ++i) {
        page->PreviewFile(1);
        QCOMPARE(page->m_preview.m_currentNode, files[i]);
        QCOMPARE(page->m_preview.m_hasPrevious, 1);
        QCOMPARE(page->m_preview.m_hasNext, i + 1 < files.size() ? 1 : 0);
        QVERIFY(std::filesystem::exists(page->m_preview.m_previewPath));
    }
    page->PreviewFile(1);
    QCOMPARE(page->m_preview.m_currentNode, files.back());
    page->PreviewFile(0);
    QCOMPARE(page->m_preview.m_currentNode, files[files.size() - 2]);
    QCOMPARE(page->m_preview.m_hasNext, 1);
}

void FileFoundPageTest::aQuitDuringARecoveryCancelsItAndShowsNothingMore() {
    ShownResult shown;
    CFileFoundPage* page = shown.m_page;
    CFileTreeCtrl* tree = page->GetPathView()->GetTreePane();
    tree->OnItemCheckClicked(tree->GetTreeCtrl()->model()->index(0, 0));

    // A window over the volume read as a disk, whose first read asks the
    // main window to close and waits until the quit has been confirmed.
    ImageFileDisk disk(shown.m_fat.Device()->Bytes());
    class QuittingDevice : public CBasicDevice {
    public:
        explicit QuittingDevice(CDevice* disk) : CBasicDevice(disk, 0, disk->GetSectorCount()) {}
        bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
            if (!m_first.exchange(true)) {
                QMetaObject::invokeMethod(CMainFrame::GetExisting(), "close", Qt::QueuedConnection);
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!m_open && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return CBasicDevice::Read(buffer, first, count, bps);
        }
        std::atomic<bool> m_open{false};
        std::atomic<bool> m_first{false};
    } device(disk.Device());
    CDataBase::GetInstance()->m_currentDevice = &device;

    TempDir dir;
    CFileFoundPage::SetFolderChooser([&dir](QWidget*, const QString&) { return QString::fromStdString(dir.path()); });
    ScriptedMessageBoxResponder responder({MSGBOX_RESULT_YES});
    responder.WhileOpen([&device] { QTimer::singleShot(0, [&device] { device.m_open = true; }); });
    page->OnNext();
    CFileFoundPage::SetFolderChooser({});
    QCOMPARE(responder.AskedBoxes().size(), 1);
    QCOMPARE(responder.AskedBoxes()[0].text, QString("Are you sure to quit the software?"));
    QVERIFY(!shown.m_harness.Frame()->isVisible());
    QCOMPARE(CDataBase::GetInstance()->m_recovering.load(), 0);
    QCOMPARE(CDataBase::GetInstance()->m_workState.load(), WORK_STATE_READY);
}

void FileFoundPageTest::lookAtThePage() {
    const QString folder = qEnvironmentVariable("RESCUE_SAVE_GRABS");
    if (folder.isEmpty()) QSKIP("set RESCUE_SAVE_GRABS to a folder to save pictures of the page");
    ShownResult shown;
    CFileFoundPage* page = shown.m_page;
    CFileTreeCtrl* tree = page->GetPathView()->GetTreePane();
    tree->OnItemCheckClicked(tree->GetTreeCtrl()->model()->index(0, 0));
    CFileNodeList* list = page->GetPathView()->GetListPane();
    list->OnItemCheckClicked(list->GetNodeAt(static_cast<unsigned>(RowNamed(list, "readme.txt"))));
    QVERIFY(Grab(shown.m_harness.Frame()).save(folder + "/page3-path.png"));
    page->GetTabs()->SelectTab(1);
    page->OnResultTabChanged();
    QVERIFY(Grab(shown.m_harness.Frame()).save(folder + "/page3-type.png"));
    page->SearchFiles("txt");
    QVERIFY(Grab(shown.m_harness.Frame()).save(folder + "/page3-search.png"));
    CDataBase* db = CDataBase::GetInstance();
    db->m_scanPaused = 1;
    db->m_progressMax = 200;
    db->m_resumeBlock = 50;
    shown.m_harness.Host()->SwitchToPage(PAGE_FILE_FOUND);
    QVERIFY(Grab(shown.m_harness.Frame()).save(folder + "/page3-paused.png"));
    db->m_resumeBlock = 0;
}

GUI_TEST_MAIN(FileFoundPageTest)
#include "filefoundpage_test.moc"
