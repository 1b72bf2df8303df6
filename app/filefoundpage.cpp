#include "app/filefoundpage.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QPainter>
#include <QShortcut>

#include <algorithm>
#include <vector>

#include "app/devicelistpage.h"
#include "app/loadfiledlg.h"
#include "app/mainframe.h"
#include "app/messageboxplus.h"
#include "app/page.h"
#include "app/recoverdlg.h"
#include "app/searchdlg.h"
#include "device/database.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rootnode.h"
#include "recovery/backgroundsave.h"
#include "session/recovercommand.h"
#include "session/savedpagestate.h"
#include "tools/api/api.h"
#include "tools/buttonex/buttonex.h"
#include "tools/editplus/editplus.h"
#include "tools/fileselectctrl/fileselectctrl.h"
#include "tools/fileselectctrl/filelistpane.h"
#include "tools/fileselectctrl/filenodelist.h"
#include "tools/fileselectctrl/filetreectrl.h"
#include "tools/fileselectctrl/resultviewhandles.h"
#include "tools/fileselectctrl/treectrlplus.h"
#include "tools/fileselectctrl/nodetreemodel.h"
#include "tools/previewsystem/filepreviewdlg.h"
#include "tools/previewsystem/previewcommandhost.h"
#include "tools/tab/tabctrlplus.h"

namespace {

const QColor kLineColour(171, 183, 211);

// The strip of a paused scan and the tab strip below it.
constexpr int kStripHeight = 30;

CFileFoundPage::FolderChooser g_folderChooser;

QString ChooseFolderWithDialog(QWidget* parent, const QString& title) {
    // Qt's own dialog: a platform dialog may fail when the program runs as root.
    return QFileDialog::getExistingDirectory(parent, title, QString(),
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
}

bool IsFolder(const CNode* node) {
    const iProfile* profile = node ? node->GetProfile() : nullptr;
    return profile && profile->IsFolder();
}

// The folders of the Type view whose lists show their groups.
bool IsCategoryFolder(const CNode* node) {
    const iProfile* profile = node ? node->GetProfile() : nullptr;
    return profile && profile->GetOrdinal() >= GROUP_FOLDER_PICTURE && profile->GetOrdinal() <= GROUP_FOLDER_OTHER;
}

// The preview's walk over the page's current list.
class CurrentListWalk : public IPreviewFileList {
public:
    explicit CurrentListWalk(CFileNodeList* const* list) : m_list(list) {}
    CNode* GetPreviousFile(int index) override { return *m_list ? (*m_list)->GetPreviousFile(index) : nullptr; }
    CNode* GetNextFile(int index) override { return *m_list ? (*m_list)->GetNextFile(index) : nullptr; }
    [[nodiscard]] int GetCurrentIndex() const override { return *m_list ? (*m_list)->GetCurrentIndex() : 0; }
    [[nodiscard]] bool HasPreviousFile(int index) const override {
        return *m_list && (*m_list)->HasPreviousFile(index);
    }
    [[nodiscard]] bool HasNextFile(int index) const override { return *m_list && (*m_list)->HasNextFile(index); }
    [[nodiscard]] int CountFiles() const override { return *m_list ? (*m_list)->CountFiles() : 0; }

private:
    CFileNodeList* const* m_list;
};

}  // namespace

const QString CFileFoundPage::kNothingTicked = QStringLiteral("Please select files you want to recover.");
const QString CFileFoundPage::kChooseFolderTitle = QStringLiteral("Select a folder to store the selected files");
const QString CFileFoundPage::kOnSourceError = QStringLiteral(
    "The destination path is on the disk being recovered. It's very dangerous for your data. please replace other "
    "hard drives for saving.");
const QString CFileFoundPage::kBackQuestion = QStringLiteral("Are you sure you want to return to the previous page?");

void CFileFoundPage::SetFolderChooser(FolderChooser chooser) { g_folderChooser = std::move(chooser); }

CFileFoundPage::CFileFoundPage(QWidget* parent)
    : CPagePlus(PAGE_FILE_FOUND, parent),
      m_preview([this](CNode* node, const std::string& path) {
          CLoadFileDlg extraction(CDataBase::GetInstance()->m_currentDevice, node, QString::fromStdString(path), this,
                                  kPreviewPictureRequest);
          extraction.DoModal();
          return extraction.TakeOutcome();
      }),
      m_previewList(std::make_unique<CurrentListWalk>(&m_currentList)) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(16);
    setFont(font);
    CreateViews();
}

CFileFoundPage::~CFileFoundPage() {
    FreeResult();
    if (GetFileSearchPage() == this) SetFileSearchPage(nullptr);
    if (GetFileListPane() == m_pathView->GetListPane() || GetFileListPane() == m_typeView->GetListPane() ||
        GetFileListPane() == m_searchView->GetListPane())
        SetFileListPane(nullptr);
    if (GetPathTreeView() == m_pathView->GetTreePane()) SetPathTreeView(nullptr);
    if (GetTypeTreeView() == m_typeView->GetTreePane()) SetTypeTreeView(nullptr);
}

void CFileFoundPage::CreateViews() {
    m_tabs = new CTabCtrlPlus(this);
    m_tabs->setGeometry(QRect());
    m_pathView = std::make_unique<CFileSelectCtrl>();
    m_typeView = std::make_unique<CFileSelectCtrl>();
    m_searchView = std::make_unique<CFileSelectCtrl>();
    for (CFileSelectCtrl* view : {m_pathView.get(), m_typeView.get(), m_searchView.get()}) {
        m_tabs->AddView(view);
        view->GetListPane()->SetImageList(142);
        view->GetTreePane()->SetButtonImages(313, 314, QColor(255, 0, 255));
        view->GetTreePane()->SetCheckImages(315, 316, 317);
        view->GetTreePane()->SetNotifyWnd(this);
        view->GetListPane()->SetNotifyWnd(this);
    }
    m_searchView->GetTreePane()->SetFileList(m_searchView->GetListPane());
    for (CFileSelectCtrl* view : {m_pathView.get(), m_typeView.get(), m_searchView.get()})
        view->GetListPane()->SetTree(m_pathView->GetTreePane(), m_typeView->GetTreePane(),
                                     m_searchView->GetTreePane());
    SetPathTreeView(m_pathView->GetTreePane());
    SetTypeTreeView(m_typeView->GetTreePane());
    SetFileListPane(m_pathView->GetListPane());
    m_tabs->AddTab(QStringLiteral("Path"), 0);
    m_tabs->SelectTab(0);
    connect(m_tabs, &CTabCtrlPlus::resultTabChanged, this, &CFileFoundPage::OnResultTabChanged);
    SetFileSearchPage(this);

    m_currentList = m_pathView->GetListPane();
    m_currentTree = m_pathView->GetTreePane();
    m_typeTree = m_typeView->GetTreePane();
    m_typeList = m_typeView->GetListPane();
    m_searchTree = m_searchView->GetTreePane();
    m_searchList = m_searchView->GetListPane();

    // Enter anywhere on the page searches; dialogs are windows of their own
    // and keep their Enter.
    const int keys[2] = {Qt::Key_Return, Qt::Key_Enter};
    for (int i = 0; i < 2; ++i) {
        m_enterKeys[i] = new QShortcut(QKeySequence(keys[i]), this);
        m_enterKeys[i]->setContext(Qt::WidgetWithChildrenShortcut);
        connect(m_enterKeys[i], &QShortcut::activated, this, &CFileFoundPage::OnEnterKey);
    }
}

void CFileFoundPage::OnEnterKey() {
    // While a recovery runs the keys do nothing.
    if (m_recoverDlg || CDataBase::GetInstance()->m_recovering) return;
    m_tabs->OnSearch();
}

void CFileFoundPage::ShowListPane(CFileNodeList* list) { SetFileListPane(list); }

void CFileFoundPage::ShowListStyle(CFileNodeList* list) {
    if (CDataBase::GetInstance()->m_listStyle == LIST_STYLE_THUMBNAILS) {
        list->ShowThumbnailView();
    } else {
        list->ShowListView();
    }
}

void CFileFoundPage::SetRootNode(CRootNode* root) { m_root = root; }

void CFileFoundPage::OnDataReady() {
    CDataBase* db = CDataBase::GetInstance();
    db->m_workState = WORK_STATE_READY;
    db->m_listStyle = LIST_STYLE_DETAILS;
    if (!m_root) return;
    // A fresh lost-file result is saved in the background; Back, Home,
    // Reset and quitting stop the save before anything it reads goes.
    if (db->m_scanMode == SCAN_MODE_LOST_FILE) SaveResultFileAsync(this);

    m_currentList = m_pathView->GetListPane();
    m_typeList = m_typeView->GetListPane();
    if (db->m_currentDevice) {
        m_currentList->SetDevice(db->m_currentDevice);
        m_typeList->SetDevice(db->m_currentDevice);
    }
    m_currentTree = m_pathView->GetTreePane();
    m_typeTree = m_typeView->GetTreePane();
    m_searchTree = m_searchView->GetTreePane();
    m_searchList = m_searchView->GetListPane();
    ShowListPane(m_currentList);

    db->m_resultView = RESULT_VIEW_PATH;
    m_currentTree->ShowTree(m_root);
    db->m_resultView = RESULT_VIEW_TYPE;
    m_typeTree->ShowTypeTree(m_root);

    UpdateStatus(true);
    if (m_tabs->GetTabCount() == 1) m_tabs->AddTab(QStringLiteral("Type"), 1);
    m_tabs->SelectTab(0);
    db->m_resultView = RESULT_VIEW_PATH;
}

void CFileFoundPage::UpdateStatus(bool fresh) {
    RootStatistics statistics;
    if (!m_root || !m_root->GetStatistics(&statistics)) return;
    m_statusText = QString::asprintf("Total %s in %d files", FormatByteSize(statistics.totalBytes).c_str(),
                                     static_cast<int>(statistics.fileCount));
    if (fresh) {
        m_selectedText = QString::asprintf("Selected %s in %s files", "0", "0");
        m_selectedBytes = 0;
    } else {
        m_selectedText = QString::asprintf("Selected %s in %d files", FormatByteSize(statistics.selectedBytes).c_str(),
                                           static_cast<int>(statistics.selectedCount));
        m_selectedBytes = statistics.selectedBytes;
    }
    m_statusText += QStringLiteral(",  ") + m_selectedText;
}

void CFileFoundPage::OnCheckStateChanged() {
    UpdateStatus(false);
    if (Cpage* host = Cpage::GetExisting()) host->update();
}

void CFileFoundPage::OnResultTabChanged() {
    CDataBase* db = CDataBase::GetInstance();
    switch (m_tabs->GetSelectedTab()) {
    case 0: {
        db->m_resultView = RESULT_VIEW_PATH;
        CFileNodeList* list = m_pathView->GetListPane();
        ShowListPane(list);
        m_currentTree = m_pathView->GetTreePane();
        const QModelIndex item = m_currentTree->GetNodeItem(NodeFromTreeItemHandle(db->m_pathSelectedItem));
        if (item.isValid()) m_currentTree->OnSelectItem(item);
        ShowListStyle(list);
        m_currentTree->RefreshChecks();
        break;
    }
    case 1: {
        db->m_resultView = RESULT_VIEW_TYPE;
        CFileNodeList* list = m_typeView->GetListPane();
        ShowListPane(list);
        m_currentTree = m_typeView->GetTreePane();
        const QModelIndex item = m_currentTree->GetNodeItem(NodeFromTreeItemHandle(db->m_typeSelectedItem));
        if (item.isValid()) {
            // Selecting another item fills the list; the same item is shown again.
            CTreeCtrlPlus* tree = m_currentTree->GetTreeCtrl();
            if (tree->currentIndex() != item) {
                tree->setCurrentIndex(item);
            } else {
                m_currentTree->OnSelectItem(item);
            }
        }
        ShowListStyle(list);
        m_currentTree->RefreshChecks();
        break;
    }
    default: {
        db->m_resultView = RESULT_VIEW_SEARCH;
        CFileNodeList* list = m_searchView->GetListPane();
        ShowListPane(list);
        ShowListStyle(list);
        break;
    }
    }
    OnCheckStateChanged();
}

void CFileFoundPage::SearchFiles(const std::string& pattern) {
    if (pattern.empty() || !m_root) return;
    CDataBase* db = CDataBase::GetInstance();
    db->m_resultView = RESULT_VIEW_SEARCH;
    m_searchTree->ShowSearchResult(m_root, pattern);
    // The shown list is the Search list from now on, also when its tab was
    // already there.
    ShowListPane(m_searchList);
    if (m_tabs->GetTabCount() == 2) {
        m_searchList->SetDevice(db->m_currentDevice);
        m_tabs->AddTab(QStringLiteral("Search"), 2);
        m_tabs->SelectTab(2);
    } else if (m_tabs->GetTabCount() == 3) {
        m_tabs->SelectTab(2);
    }
}

void CFileFoundPage::OnOpenItem() {
    CDataBase* db = CDataBase::GetInstance();
    const int tab = m_tabs->GetSelectedTab();
    CFileSelectCtrl* view = tab == 0 ? m_pathView.get() : tab == 1 ? m_typeView.get() : m_searchView.get();
    m_currentList = view->GetListPane();
    // The tree of the view opened from: locating a folder never disturbs a
    // hidden tree.
    m_currentTree = view->GetTreePane();
    ShowListPane(m_currentList);

    QAbstractItemView* active = m_currentList->GetActiveView();
    if (!active || !active->selectionModel()) return;
    int index = -1;
    for (const QModelIndex& selected : active->selectionModel()->selectedIndexes())
        if (index < 0 || selected.row() < index) index = selected.row();
    if (index < 0 || static_cast<unsigned>(index) >= m_currentList->GetItemCount()) return;
    CNode* node = m_currentList->GetNodeAt(static_cast<unsigned>(index));
    if (!node) return;
    m_preview.m_currentIndex = index;
    m_preview.m_hasPrevious = m_currentList->HasPreviousFile(index) ? 1 : 0;
    m_preview.m_hasNext = m_currentList->HasNextFile(index) ? 1 : 0;
    m_preview.m_currentNode = node;

    if (!IsFolder(node)) {
        OpenPreviewDialog();
        return;
    }
    db->m_locateDone = 0;
    if (tab == 1) CollapseAll();
    // Selecting the folder in the tree fills the list; a folder the tree
    // cannot select (or has selected already) is filled here. Filling it
    // both ways would walk a large result twice.
    if (ExpandToNode(node)) return;
    if (tab == 0) {
        m_currentList->ShowFolder(node);
    } else if (tab == 1) {
        if (m_root) m_currentList->SetRootAndShow(m_root, node, IsCategoryFolder(node) ? 1 : 0);
    } else if (m_root) {
        m_currentList->SetRoot(m_root, node);
    }
}

void CFileFoundPage::CollapseAll() {
    if (!m_currentTree) return;
    CTreeCtrlPlus* tree = m_currentTree->GetTreeCtrl();
    const QModelIndex top = tree->model()->index(0, 0);
    tree->collapseAll();
    if (top.isValid()) tree->expand(top);
}

bool CFileFoundPage::ExpandToNode(CNode* node) {
    if (!m_currentTree || !node) return false;
    CTreeCtrlPlus* tree = m_currentTree->GetTreeCtrl();
    CNodeTreeModel* model = tree->GetNodeModel();
    // The node and the folders above it, up to one that is a top item.
    std::vector<CNode*> chain;
    const std::vector<CNode*>& tops = model->TopNodes();
    for (CNode* at = node; at; at = at->GetParent()) {
        chain.push_back(at);
        if (std::find(tops.begin(), tops.end(), at) != tops.end()) break;
        if (!at->GetParent()) return false;  // not in this tree
    }
    // From the top down: each folder's rows are made as it is asked for them.
    QModelIndex item;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (item.isValid()) {
            model->rowCount(item);
            tree->expand(item);
        }
        item = model->IndexOf(*it);
        if (!item.isValid()) return false;
    }
    tree->expand(item);
    const bool moved = tree->currentIndex() != item;
    tree->setCurrentIndex(item);
    tree->scrollTo(item);
    CDataBase::GetInstance()->m_locateDone = 1;
    return moved;
}

void CFileFoundPage::GetPreviewFailureImage(CNode* node) { m_preview.GetPreviewFailureImage(node); }

void CFileFoundPage::PreviewFile(int direction) { m_preview.PreviewFile(direction, m_previewList.get()); }

void CFileFoundPage::OpenPreviewDialog() {
    m_preview.OpenFile(m_preview.m_currentNode, m_preview.m_currentIndex, m_preview.m_hasPrevious != 0,
                       m_preview.m_hasNext != 0);
    // A quit confirmed while the copy was made closes the window; nothing
    // more may come up after it.
    if (const CMainFrame* frame = CMainFrame::GetExisting(); frame && frame->IsQuitConfirmed()) return;
    CPreviewCommandHost host(&m_preview, m_previewList.get());
    CFilePreViewDlg dialog(&host, this);
    dialog.SetFilePath(QString::fromStdString(m_preview.m_previewPath));
    dialog.exec();
}

bool CFileFoundPage::IsOnSourcePartition(const std::string& path) const {
    return CRecoverCommand::IsOnSourcePartition(path);
}

void CFileFoundPage::OnNext() {
    if (m_recoverDlg) return;
    if (m_selectedBytes == 0 || !m_root) {
        CMessageBoxPlus box(MSGBOX_INFO, kNothingTicked);
        box.exec();
        return;
    }
    const QString chosen = g_folderChooser ? g_folderChooser(this, kChooseFolderTitle)
                                           : ChooseFolderWithDialog(this, kChooseFolderTitle);
    if (chosen.isEmpty()) return;
    const std::string destination = CRecoverCommand::ResolveDestination(chosen.toStdString());
    if (IsOnSourcePartition(destination)) {
        CMessageBoxPlus box(MSGBOX_ERROR, kOnSourceError);
        box.exec();
        return;
    }

    CDataBase* db = CDataBase::GetInstance();
    Cpage* host = Cpage::GetExisting();
    db->m_recovering = 1;
    m_recoverDlg = new CRecoverDlg(this);
    m_recoverDlg->setGeometry(0, 10, width(), height());
    m_recoverDlg->show();
    m_recoverDlg->SetSource(m_root, db->m_currentDevice, destination);
    m_tabs->hide();
    if (m_scanStrip) m_scanStrip->hide();
    if (host) {
        host->m_btnHome->hide();
        host->update();
    }
    update();

    m_recoverDlg->DoRecover();
    if (m_recoverDlg->QuitRequested()) {
        // The main window closes: nothing more is shown.
        delete m_recoverDlg;
        m_recoverDlg = nullptr;
        db->m_recovering = 0;
        return;
    }

    if (db->m_scanPaused && m_scanStrip) {
        m_scanStrip->show();
        m_scanStrip->update();
    }
    if (host) host->m_btnHome->show();
    m_tabs->show();
    db->m_recovering = 0;
    delete m_recoverDlg;
    m_recoverDlg = nullptr;
    update();
    if (host) host->update();
}

void CFileFoundPage::OnBack() {
    CMessageBoxPlus box(MSGBOX_QUESTION, kBackQuestion);
    if (box.exec() == MSGBOX_RESULT_NO) return;
    CDataBase* db = CDataBase::GetInstance();
    db->m_returningHome = 1;
    Reset();
    db->m_startBackgroundSave = 0;
    Cpage* host = Cpage::GetExisting();
    if (!host) return;
    switch (db->m_scanMode) {
    case SCAN_MODE_LOST_FILE:
        // The scan is over: its objects go.
        host->m_deviceListPage->FreeScanObjects();
        db->m_scanPaused = 0;
        db->m_resumeBlock = 0;
        host->SwitchToPage(PAGE_DEVICE_LIST);
        break;
    case SCAN_MODE_LOST_PARTITION:
        // The scan's partitions stay, so that others can be chosen.
        host->SwitchToPage(PAGE_SELECT_PARTITION);
        break;
    case SCAN_MODE_RESULT_LIST:
        if (db->m_partitionResultState == 1 && db->m_resumeUnallocated == 0) {
            host->SwitchToPage(PAGE_SELECT_PARTITION);
        } else {
            host->SwitchToPage(PAGE_DEVICE_LIST);
        }
        break;
    }
}

void CFileFoundPage::OnEnter() {
    CDataBase* db = CDataBase::GetInstance();
    if (db->m_scanPaused) {
        if (!m_scanStrip) m_scanStrip = new CSearchDlg(this);
        m_scanStrip->setGeometry(0, 0, width(), kStripHeight);
        m_scanStrip->ShowCategoryControls(0);
        m_scanStrip->SetRange(0, db->m_progressMax);
        m_scanStrip->SetProgress(db->m_resumeBlock, 1);
        m_scanStrip->SetTotalSectors(db->m_scanSectorCount);
        m_scanStrip->m_btnPause->hide();
        m_scanStrip->m_btnStop->hide();
        m_scanStrip->m_btnContinue->show();
        m_scanStrip->OnSize();
        m_scanStrip->show();
        m_scanStrip->update();
    } else if (m_scanStrip) {
        m_scanStrip->hide();
    }
    if (m_tabs->GetTabCount() == 3 && m_tabs->RemoveTab(2)) {
        // The strip shows the Path view again; the result view, the shown
        // list and the status follow it.
        OnResultTabChanged();
    }
    db->m_returningHome = 0;
    Layout();
}

void CFileFoundPage::Layout() {
    const bool paused = CDataBase::GetInstance()->m_scanPaused != 0;
    const int w = width();
    const int h = height();
    if (m_tabs) {
        if (paused) {
            m_tabs->setGeometry(3, kStripHeight + 5, std::max(0, w - 6), std::max(0, h - 40));
        } else {
            m_tabs->setGeometry(3, 5, std::max(0, w - 6), std::max(0, h - 10));
        }
        m_tabs->update();
    }
    if (paused && m_scanStrip) m_scanStrip->setGeometry(0, 0, w, kStripHeight);
    if (m_recoverDlg) m_recoverDlg->setGeometry(0, 10, w, h);
}

void CFileFoundPage::DrawPage(QPainter& dc) {
    const CDataBase* db = CDataBase::GetInstance();
    if (db->m_recovering) return;
    dc.setPen(kLineColour);
    if (db->m_scanPaused) dc.drawLine(0, kStripHeight, width() - 1, kStripHeight);
}

void CFileFoundPage::Reset() {
    m_tabs->GetDetailsButton()->setEnabled(false);
    m_tabs->GetThumbnailsButton()->setEnabled(true);
    m_tabs->GetSearchEdit()->clear();
    FreeResult();
    for (CFileSelectCtrl* view : {m_pathView.get(), m_typeView.get()}) view->GetListPane()->ShowListView();
    ShowListPane(m_pathView->GetListPane());
    m_currentList = m_pathView->GetListPane();
    m_statusText.clear();
    m_selectedText.clear();
    m_selectedBytes = 0;
}

void CFileFoundPage::FreeResult() {
    Cpage::StopBackgroundSave();
    // Clear all views, then free the tree: the lists, their picture queues
    // and caches, and the trees' rows let go of every node first.
    for (CFileSelectCtrl* view : {m_pathView.get(), m_typeView.get(), m_searchView.get()})
        if (view) view->Clear();
    CDataBase* db = CDataBase::GetInstance();
    db->m_nodeById.clear();
    db->m_pathSelectedItem = nullptr;
    db->m_typeSelectedItem = nullptr;
    m_preview.m_currentNode = nullptr;
    CPreviewCommand::RemoveCopies();
    FreeResultTree(m_root);
    m_root = nullptr;
    db->m_displayRoot = nullptr;
}

void CFileFoundPage::FreeResultTree(CRootNode* root) {
    if (root) DeleteNodeTree(root);
}

int CFileFoundPage::SaveState(IRSData* store, iCallback* progress) {
    return CFileFoundState::SaveState(m_root, store, progress);
}

int CFileFoundPage::LoadState(IRSData* store, iCallback* progress) {
    // Data only: the views take the tree in OnDataReady, on the UI thread.
    Cpage* host = Cpage::GetExisting();
    CRootNode* root = CFileFoundState::LoadState(store, progress, host ? host->GetInfoText() : "");
    if (!root) return 0;
    FreeResultTree(m_root);
    m_root = root;
    CDataBase::GetInstance()->m_displayRoot = root;
    return 1;
}

void CFileFoundPage::ShowPage() { Cpage::GetInstance()->SwitchToPage(PAGE_FILE_FOUND); }
