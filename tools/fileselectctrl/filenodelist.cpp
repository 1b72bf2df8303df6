#include "tools/fileselectctrl/filenodelist.h"

#include <QFileInfo>
#include <QResizeEvent>

#include <algorithm>
#include <chrono>

#include "device/database.h"
#include "device/temppathname.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rootnode.h"
#include "platform/files.h"
#include "recovery/recoverjob.h"
#include "tools/api/api.h"
#include "tools/api/text.h"
#include "tools/fileselectctrl/filetreectrl.h"
#include "tools/fileselectctrl/listlplus.h"
#include "tools/fileselectctrl/notifywnd.h"
#include "tools/fileselectctrl/resultviewhandles.h"
#include "tools/uiapi/imagefilereader.h"
#include "tools/uiapi/uiassert.h"
#include "ui/listheader.h"

namespace {

const int kColumnWidths[CFileNodeListModel::COLUMN_COUNT] = {40, 180, 100, 50, 140, 120};
// Above this width the last column takes what the others leave.
constexpr int kWideList = 640;
constexpr int kFixedColumnsWidth = 520;

const iProfile* ProfileOf(const CNode* node) { return node ? node->GetProfile() : nullptr; }

bool IsFolderNode(const CNode* node) {
    const iProfile* profile = ProfileOf(node);
    return profile && profile->IsFolder();
}

// The page holding the nth file of an extension group, counted from 1.
int GroupPageOf(int ordinal) { return (ordinal - 1) / kEntriesPerPage + 1; }

// The worker looks at its queue at least this often.
constexpr std::chrono::milliseconds kWorkerIdleWait(100);

// The picture formats among the image extensions: WMF and EMF have no
// decoder here and keep their icon.
const QList<QByteArray>& ThumbnailFormats() {
    static const QList<QByteArray> formats = {"bmp", "gif", "ico", "jpeg", "png"};
    return formats;
}

bool IsThumbnailName(const char* name) {
    if (!name || !IsImageExtension(name)) return false;
    const std::string_view text(name);
    const std::string extension = ToUpperAscii(text.substr(text.rfind('.')));
    return extension != ".WMF" && extension != ".EMF";
}

// The panes' workers hand extracted files to entries under this lock: two
// panes may make a picture of the same entry.
std::mutex& TempPathLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

CFileNodeList::CFileNodeList(QWidget* parent)
    : QWidget(parent), m_report(new CListlPlus(this)), m_thumbnails(new CThumbnailsCtrl(this)) {
    m_items.reserve(kReservedItems);
    m_report->setObjectName(QString::number(kReportId));
    for (int column = 0; column < CFileNodeListModel::COLUMN_COUNT; ++column) {
        m_report->setColumnWidth(column, kColumnWidths[column]);
    }
    m_report->SetItems(&m_items, &m_queueLock);
    m_thumbnails->setModel(m_report->GetModel());
    m_thumbnails->setModelColumn(CFileNodeListModel::COLUMN_NAME);
    m_thumbnails->hide();

    connect(m_report, &CListlPlus::itemCheckClicked, this, &CFileNodeList::OnItemCheckClicked);
    connect(m_report, &CStripedListView::openItem, this, &CFileNodeList::OnOpenItem);
    connect(m_thumbnails, &CThumbnailsCtrl::openItem, this, &CFileNodeList::OnOpenItem);
    // The report header's select-all box follows every change of ticks.
    connect(this, &CFileNodeList::checkStateChanged, m_report->GetHeader(), &CListHeader::OnCheckStateChanged);
    m_thumbnails->SetCache(&m_thumbCache, &m_queueLock);
    // The report rows mark what the pictures found too.
    m_report->GetModel()->SetThumbnailCache(&m_thumbCache);
    connect(m_thumbnails, &CThumbnailsCtrl::itemCheckClicked, this, &CFileNodeList::OnItemCheckClicked);
    connect(m_thumbnails, &CThumbnailsCtrl::thumbnailRequest, this, &CFileNodeList::OnThumbnailRequest);
    // A sort moves entries to other indexes: pictures by index are stale.
    connect(m_report->GetModel(), &QAbstractItemModel::layoutChanged, this, &CFileNodeList::OnItemsReordered);

    m_worker = std::thread(&CFileNodeList::ThumbnailWorker, this);
}

CFileNodeList::~CFileNodeList() {
    // The worker ends after the picture in progress; it never waits for
    // this thread, so the join cannot deadlock. A redraw it posted dies
    // with the pane.
    m_pauseWorker = 1;
    m_quitWorker = 1;
    {
        std::lock_guard guard(m_queueLock);
        m_workerWake.notify_all();
    }
    if (m_worker.joinable()) m_worker.join();
    if (GetFileListPane() == this) SetFileListPane(nullptr);
}

void CFileNodeList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int cx = event->size().width();
    const int cy = event->size().height();
    if (cx > kWideList) m_report->setColumnWidth(CFileNodeListModel::COLUMN_MODIFIED, cx - kFixedColumnsWidth);
    m_report->setGeometry(0, 0, cx, cy);
    m_thumbnails->setGeometry(0, 0, cx, cy);
}

void CFileNodeList::Fill(std::vector<CNode*>& entries) {
    {
        std::lock_guard guard(m_queueLock);
        m_items.clear();
        m_items.insert(m_items.end(), entries.begin(), entries.end());
        ForgetThumbnailsLocked();
    }
    // Tells both views (they share the model) and the header's box, and
    // sorts before anything scrolls: a sort drops the pictures asked for.
    m_report->SetItems(&m_items, &m_queueLock);
    m_report->ResortByName();
    if (!entries.empty()) {
        const QModelIndex first = m_report->GetModel()->index(0, 0);
        m_report->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect |
                                                               QItemSelectionModel::Rows);
        m_report->scrollTo(first);
        const QModelIndex cell = m_report->GetModel()->index(0, m_thumbnails->modelColumn());
        m_thumbnails->selectionModel()->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect);
        m_thumbnails->scrollTo(cell);
    }
}

void CFileNodeList::ShowFolder(CNode* folder) {
    if (!IsFolderNode(folder)) return;
    std::vector<CNode*> entries;
    for (CNode* child = folder->GetFirstChild(); child; child = child->GetNextSibling()) entries.push_back(child);
    Fill(entries);
}

void CFileNodeList::ShowFolderWithRoot(CRootNode* root, CNode* folder) {
    m_root = root;
    ShowFolder(folder);
}

void CFileNodeList::SetRoot(CRootNode* root, CNode* node) {
    if (!UI_ASSERT(root != nullptr && node != nullptr)) return;
    m_root = root;
    const iProfile* page = ProfileOf(node);
    if (!page || page->GetOrdinal() != GROUP_FOLDER_PAGE) return;
    m_pageNumber = page->GetListPosition();
    const int first = (m_pageNumber - 1) * kEntriesPerPage;
    const int last = m_pageNumber * kEntriesPerPage - 1;
    std::vector<CNode*> entries;
    WalkPreOrder(root, [&](CNode* entry) {
        const iProfile* profile = entry->GetProfile();
        if (profile && !profile->IsFolder() && profile->IsListed()) {
            const int position = profile->GetListPosition();
            if (position >= first && position <= last) entries.push_back(entry);
        }
        return true;
    });
    Fill(entries);
}

void CFileNodeList::SetRootAndShow(CRootNode* root, CNode* node, int flag) {
    if (!UI_ASSERT(root != nullptr && node != nullptr)) return;
    m_root = root;
    std::vector<CNode*> entries;
    if (flag) {
        for (CNode* child = node->GetFirstChild(); child; child = child->GetNextSibling()) entries.push_back(child);
        Fill(entries);
        return;
    }
    const iProfile* group = ProfileOf(node);
    if (!group) return;
    const int groupIndex = group->GetGroup();
    const int page = group->GetOrdinal();
    WalkPreOrder(root, [&](CNode* entry) {
        const iProfile* profile = entry->GetProfile();
        if (profile && !profile->IsFolder() && profile->GetGroup() == groupIndex) {
            const int ordinal = profile->GetOrdinal();
            if (page == 0 || (ordinal >= 1 && GroupPageOf(ordinal) == page)) entries.push_back(entry);
        }
        return true;
    });
    Fill(entries);
}

void CFileNodeList::Clear() {
    {
        std::lock_guard guard(m_queueLock);
        m_items.clear();
        ForgetThumbnailsLocked();
    }
    // The tree may be freed next: the worker must be done with its entry.
    // With nothing listed it takes no other.
    WaitForThumbnailWorker();
    m_root = nullptr;
    m_report->SetItems(&m_items, &m_queueLock);
    if (CDataBase::GetInstance()->m_listStyle == LIST_STYLE_THUMBNAILS) {
        ShowThumbnailView();
    } else {
        ShowListView();
    }
}

QAbstractItemView* CFileNodeList::GetActiveView() const {
    if (m_activeView == kThumbnailView) return m_thumbnails;
    UI_ASSERT(m_activeView == kReportView);
    return m_report;
}

void CFileNodeList::InvalidateActiveView() { GetActiveView()->viewport()->update(); }

void CFileNodeList::ShowListView() {
    const int selected = m_thumbnails->GetSelectedIndex();
    if (selected >= 0) {
        if (CNode* node = GetNodeAt(static_cast<unsigned>(selected))) m_report->SelectNode(node);
    }
    m_thumbnails->hide();
    if (m_report->isHidden()) {
        m_report->show();
        m_activeView = kReportView;
    }
}

void CFileNodeList::ShowThumbnailView() {
    const int selected = m_report->SelectedRow();
    if (selected >= 0) {
        if (CNode* node = GetNodeAt(static_cast<unsigned>(selected))) m_thumbnails->SelectNode(node);
    }
    {
        // Every picture is asked for again.
        std::lock_guard guard(m_queueLock);
        m_thumbCache.Clear();
    }
    m_report->hide();
    if (m_thumbnails->isHidden()) {
        m_thumbnails->show();
        m_activeView = kThumbnailView;
    }
    m_thumbnails->setGeometry(rect());
}

void CFileNodeList::OnOpenItem() { emit openItem(); }

void CFileNodeList::SetDevice(iDevice* device) {
    std::lock_guard guard(m_queueLock);
    m_device = device;
}

iDevice* CFileNodeList::GetDevice() const {
    std::lock_guard guard(m_queueLock);
    return m_device;
}

void CFileNodeList::SetThumbnailExtractor(ThumbnailExtractor extractor) {
    std::lock_guard guard(m_queueLock);
    m_extractor = std::move(extractor);
}

void CFileNodeList::ForgetThumbnailsLocked() {
    ++m_fillGeneration;
    m_workerIndex = -1;
    m_thumbQueue.clear();
    m_thumbCache.Clear();
}

void CFileNodeList::OnItemsReordered() {
    std::lock_guard guard(m_queueLock);
    ForgetThumbnailsLocked();
}

bool CFileNodeList::HasThumbnail(unsigned index, QImage* picture, bool* caution) const {
    std::lock_guard guard(m_queueLock);
    const ITEM_INFO* entry = m_thumbCache.Peek(index);
    if (!entry) return false;
    if (picture) *picture = entry->picture;
    if (caution) *caution = entry->caution;
    return true;
}

std::vector<int> CFileNodeList::GetThumbnailQueue() const {
    std::lock_guard guard(m_queueLock);
    return {m_thumbQueue.begin(), m_thumbQueue.end()};
}

void CFileNodeList::AddThumbnailRequests(std::deque<int>& queue, const CThumbnailCache& cache, int first, int last,
                                         int busy) {
    for (int index = std::max(first, 0); index <= last; ++index) {
        if (index == busy || cache.Contains(static_cast<unsigned>(index))) continue;
        if (std::find(queue.begin(), queue.end(), index) != queue.end()) continue;
        queue.push_front(index);
        if (queue.size() > static_cast<size_t>(kMaxQueuedThumbnails)) queue.pop_back();
    }
}

void CFileNodeList::OnThumbnailRequest(int first, int last) {
    if (m_activeView != kThumbnailView || !m_thumbnails->isVisible()) return;
    std::lock_guard guard(m_queueLock);
    // Nothing beyond the list: a wild range costs no time.
    last = std::min(last, static_cast<int>(m_items.size()) - 1);
    if (first > last) return;
    m_pauseWorker = 1;
    AddThumbnailRequests(m_thumbQueue, m_thumbCache, first, last, m_workerIndex);
    m_pauseWorker = 0;
    m_workerWake.notify_one();
}

void CFileNodeList::ThumbnailWorker(CFileNodeList* pane) {
    std::unique_lock lock(pane->m_queueLock);
    while (!pane->m_quitWorker) {
        if (pane->m_pauseWorker || pane->m_thumbQueue.empty()) {
            pane->m_workerWake.wait_for(lock, kWorkerIdleWait);
            continue;
        }
        // The smallest index first: the top of the screen fills first.
        std::sort(pane->m_thumbQueue.begin(), pane->m_thumbQueue.end());
        const int index = pane->m_thumbQueue.front();
        pane->m_thumbQueue.pop_front();
        if (index < 0 || static_cast<size_t>(index) >= pane->m_items.size() || !pane->m_items[index]) continue;
        CNode* node = pane->m_items[index];
        const uint64_t generation = pane->m_fillGeneration;
        iDevice* device = pane->m_device;
        const ThumbnailExtractor extractor =
            pane->m_extractor ? pane->m_extractor : ThumbnailExtractor(&CFileNodeList::ExtractFromDisk);
        pane->m_workerNode = node;
        pane->m_workerIndex = index;
        lock.unlock();

        ITEM_INFO info = pane->BuildThumbnail(static_cast<unsigned>(index), node, device, extractor);

        lock.lock();
        pane->m_workerNode = nullptr;
        pane->m_workerIndex = -1;
        pane->m_workerIdle.notify_all();
        // A fill or a sort came meanwhile: the index means another entry.
        if (generation != pane->m_fillGeneration) continue;
        pane->m_thumbCache.Insert(static_cast<unsigned>(index), std::move(info));
        QMetaObject::invokeMethod(pane, [pane, index] { pane->OnThumbnailBuilt(index); }, Qt::QueuedConnection);
    }
    pane->m_workerDone = 1;
}

ITEM_INFO CFileNodeList::BuildThumbnail(unsigned /*index*/, CNode* node, iDevice* device,
                                        const ThumbnailExtractor& extractor) {
    ITEM_INFO info{node, QImage()};
    // This thread's own name: the preview and the other panes take theirs.
    const std::string path = CTempPathNameSignle::GetInstance()->GetTempPathName();
    if (path.empty()) return info;
    bool kept = false;
    try {
        DecodedPicture drawn;
        if (ExtractForThumbnail(node, device, path, extractor, &kept, &info.caution, &info.reason, &drawn))
            info.picture = LoadThumbnail(path, &drawn);
    } catch (...) {
        // A failing extraction or decoder leaves no picture, nothing more.
        info.picture = QImage();
    }
    if (!kept) platform::DeleteFile(path);
    return info;
}

ExtractOutcome CFileNodeList::ExtractFromDisk(iDevice* device, CNode* node, const std::string& path) {
    if (!device || !node) return {};
    CRecoverJob job;
    job.RecoverSingleFile(nullptr, device, node, path.c_str(), 0, kThumbnailPictureRequest);
    return job.TakeExtractOutcome();
}

bool CFileNodeList::ExtractForThumbnail(CNode* node, iDevice* device, const std::string& path,
                                        const ThumbnailExtractor& extractor, bool* kept, bool* caution,
                                        std::string* reason, DecodedPicture* drawn) {
    if (kept) *kept = false;
    if (caution) *caution = false;
    if (reason) reason->clear();
    if (drawn) *drawn = DecodedPicture{};
    iProfile* profile = node ? node->GetProfile() : nullptr;
    if (!profile) return false;
    const int fields = profile->GetValidFields();
    // A folder named like a picture has nothing to extract.
    if (profile->IsFolder()) return true;
    if ((fields & PROFILE_FIELD_SIZE) && profile->GetSize() > kMaxThumbnailFileBytes) return true;
    if (!(fields & PROFILE_FIELD_NAME) || !IsThumbnailName(profile->GetName())) return true;
    if ((fields & PROFILE_FIELD_ATTRIBUTES) && (profile->GetAttributes() & FILE_ATTRIBUTE_ENCRYPTED_MARK)) return true;
    if (!extractor) return false;
    // A file read from a layout the tree guessed, or from a disk that may
    // hold other bytes there, is pictured all the same: its picture is how a
    // person judges it, with the caution beside it.
    ExtractOutcome outcome = extractor(device, node, path);
    if (!outcome.whole && !outcome.bytesRead) return false;
    if (caution) *caution = !outcome.whole;
    if (reason && !outcome.whole) *reason = outcome.reason;
    if (drawn) *drawn = std::move(outcome.picture);
    if (QFileInfo(QString::fromStdString(path)).size() > kKeepExtractedBytes) {
        // Large files stay with their entry until the result tree is freed.
        // An entry already keeping one keeps that one.
        std::lock_guard guard(TempPathLock());
        if (profile->GetTempPath().empty()) {
            profile->SetTempPath(path);
            if (kept) *kept = true;
        }
    }
    return true;
}

QImage CFileNodeList::LoadThumbnail(const std::string& path, DecodedPicture* drawn) {
    QImage image = ReadImageFile(QString::fromStdString(path), ThumbnailFormats(), kThumbnailAllocationMb,
                                 ThumbnailSize, drawn);
    if (image.isNull()) return {};
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void CFileNodeList::OnThumbnailBuilt(int index) {
    if (m_activeView != kThumbnailView) return;
    const QAbstractItemModel* model = m_thumbnails->model();
    if (!model || index >= model->rowCount()) return;
    m_thumbnails->update(model->index(index, m_thumbnails->modelColumn()));
}

void CFileNodeList::WaitForThumbnailWorker() {
    std::unique_lock lock(m_queueLock);
    m_workerIdle.wait(lock, [this] { return m_workerNode == nullptr; });
}

void CFileNodeList::SetTree(CFileTreeCtrl* pathTree, CFileTreeCtrl* typeTree, CFileTreeCtrl* searchTree) {
    m_pathTreeView = pathTree;
    m_typeTreeView = typeTree;
    m_searchTreeView = searchTree;
}

void CFileNodeList::SetNotifyWnd(QObject* window) {
    if (!UI_ASSERT(window != nullptr)) return;
    m_notifyWnd = window;
    ConnectNotifyWnd(m_checkConnection, this, QMetaMethod::fromSignal(&CFileNodeList::checkStateChanged), window,
                     "OnCheckStateChanged()");
    ConnectNotifyWnd(m_openConnection, this, QMetaMethod::fromSignal(&CFileNodeList::openItem), window,
                     "OnOpenItem()");
}

void CFileNodeList::SetImageList(int bitmapId) { m_report->SetStateImages(bitmapId); }

CNode* CFileNodeList::TypeRoot() const { return m_typeTreeView ? m_typeTreeView->GetTypeRoot() : nullptr; }

CNode* CFileNodeList::SearchRoot() const { return m_searchTreeView ? m_searchTreeView->GetSearchRoot() : nullptr; }

void CFileNodeList::OnItemCheckClicked(CNode* node) {
    const iProfile* profile = ProfileOf(node);
    // A tick before any result is shown has nothing to spread through.
    if (!profile || !m_root) return;
    CNode* typeRoot = TypeRoot();
    CNode* searchRoot = SearchRoot();
    switch (CDataBase::GetInstance()->m_resultView.load()) {
        case RESULT_VIEW_TYPE:
            m_root->OnNodeChecked(node, m_root);
            if (searchRoot) {
                m_root->RefreshFolderCheckState(m_root, searchRoot);
                if (m_searchTreeView) m_searchTreeView->RefreshChecks();
            }
            m_root->UpdateFolderCheckStates();
            if (m_pathTreeView) m_pathTreeView->RefreshChecks();
            if (m_typeTreeView) m_typeTreeView->RefreshChecks();
            if (searchRoot && m_searchTreeView) m_searchTreeView->RefreshChecks();
            break;
        case RESULT_VIEW_SEARCH: {
            const uint8_t value = profile->GetCheckState() == CHECK_ALL ? CHECK_NONE : CHECK_ALL;
            if (profile->IsFolder()) {
                m_root->CheckPage(this, m_root, node, typeRoot, searchRoot, value);
            } else {
                m_root->CheckPageItem(this, node, typeRoot, searchRoot, value);
            }
            m_root->RefreshFolderCheckState(m_root, searchRoot);
            m_root->UpdateFolderCheckStates();
            if (m_pathTreeView) m_pathTreeView->RefreshChecks();
            if (m_searchTreeView) m_searchTreeView->RefreshChecks();
            break;
        }
        default: {
            const uint8_t value = profile->GetCheckState() == CHECK_ALL ? CHECK_NONE : CHECK_ALL;
            CNode* walkRoot = m_pathTreeView && m_pathTreeView->GetRoot() ? m_pathTreeView->GetRoot() : m_root;
            m_root->CheckSubtree(node, this, walkRoot, typeRoot, searchRoot, value);
            if (searchRoot && m_searchTreeView) m_searchTreeView->RefreshChecks();
            if (m_pathTreeView) m_pathTreeView->RefreshIfNested(node);
            break;
        }
    }
    // The header's box follows through its connection.
    emit checkStateChanged();
}

void CFileNodeList::CheckAllItems(int state) {
    if (!m_root) return;
    const uint8_t value = static_cast<uint8_t>(state);
    CNode* typeRoot = TypeRoot();
    CNode* searchRoot = SearchRoot();
    CNode* first = GetNodeAt(0);
    switch (CDataBase::GetInstance()->m_resultView.load()) {
        case RESULT_VIEW_TYPE: {
            if (!first || !first->GetProfile()) return;
            CNode* target = nullptr;
            if (first->GetProfile()->IsFolder()) {
                // The list shows a folder's contents: the folder is ticked.
                target = first->GetParent();
            } else {
                target = first->GetProfile()->GetGroupNode();
                const iProfile* group = ProfileOf(target);
                if (group && group->GetChildCount() > kEntriesPerPage) {
                    const int page = GroupPageOf(first->GetProfile()->GetOrdinal());
                    for (CNode* child = target->GetFirstChild(); child; child = child->GetNextSibling()) {
                        const iProfile* pageProfile = child->GetProfile();
                        if (pageProfile && pageProfile->GetOrdinal() == page) {
                            target = child;
                            break;
                        }
                    }
                }
            }
            m_root->OnNodeChecked(target, m_root);
            if (searchRoot) {
                m_root->RefreshFolderCheckState(m_root, searchRoot);
                if (m_searchTreeView) m_searchTreeView->RefreshChecks();
            }
            if (m_typeTreeView) m_typeTreeView->RefreshChecks();
            break;
        }
        case RESULT_VIEW_SEARCH:
            if (first && IsFolderNode(first)) {
                // The list shows the page folders: every match changes at once.
                m_root->SetOwnerView(GetPathTreeView());
                m_root->OnItemChecked(searchRoot, m_root, typeRoot, 1);
                m_root->UpdateFolderCheckStates();
            } else if (first) {
                m_root->CheckListItems(this, typeRoot, searchRoot, value);
            }
            if (m_searchTreeView) m_searchTreeView->RefreshChecks();
            break;
        default:
            m_root->CheckAllListItems(this, m_root, typeRoot, searchRoot, value);
            if (m_pathTreeView) m_pathTreeView->RefreshChecks();
            if (searchRoot && m_searchTreeView) m_searchTreeView->RefreshChecks();
            break;
    }
    InvalidateActiveView();
    emit checkStateChanged();
}

void CFileNodeList::RefreshFolderChecks() {
    if (!m_pathTreeView) return;
    if (CRootNode* root = m_pathTreeView->GetRoot()) root->UpdateFolderCheckStates();
    m_pathTreeView->RefreshChecks();
}

unsigned CFileNodeList::GetItemCount() const {
    std::lock_guard guard(m_queueLock);
    return static_cast<unsigned>(m_items.size());
}

CNode* CFileNodeList::GetNodeAt(unsigned index) const {
    std::lock_guard guard(m_queueLock);
    return index < m_items.size() ? m_items[index] : nullptr;
}

bool CFileNodeList::IsFile(unsigned index) const {
    const CNode* node = GetNodeAt(index);
    return node && !IsFolderNode(node);
}

int CFileNodeList::CountFiles() const {
    std::lock_guard guard(m_queueLock);
    int files = 0;
    for (const CNode* node : m_items) {
        if (node && !IsFolderNode(node)) ++files;
    }
    return files;
}

bool CFileNodeList::HasPreviousFile(int index) const {
    const int count = static_cast<int>(GetItemCount());
    if (!UI_ASSERT(index >= 0 && index < count)) return false;
    for (int i = index - 1; i >= 0; --i) {
        if (!GetNodeAt(static_cast<unsigned>(i))) return false;
        if (IsFile(static_cast<unsigned>(i))) return true;
    }
    return false;
}

bool CFileNodeList::HasNextFile(int index) const {
    const int count = static_cast<int>(GetItemCount());
    if (!UI_ASSERT(index >= 0 && index < count)) return false;
    for (int i = index + 1; i < count; ++i) {
        if (!GetNodeAt(static_cast<unsigned>(i))) return false;
        if (IsFile(static_cast<unsigned>(i))) return true;
    }
    return false;
}

CNode* CFileNodeList::GetNextFile(int index) {
    const int count = static_cast<int>(GetItemCount());
    if (!UI_ASSERT(index >= 0 && index < count)) return nullptr;
    for (int i = index + 1; i < count; ++i) {
        CNode* node = GetNodeAt(static_cast<unsigned>(i));
        if (!node) return nullptr;
        if (!IsFolderNode(node)) {
            m_currentIndex = i;
            return node;
        }
    }
    return nullptr;
}

CNode* CFileNodeList::GetPreviousFile(int index) {
    const int count = static_cast<int>(GetItemCount());
    if (!UI_ASSERT(index >= 0 && index < count)) return nullptr;
    for (int i = index - 1; i >= 0; --i) {
        CNode* node = GetNodeAt(static_cast<unsigned>(i));
        if (!node) return nullptr;
        if (!IsFolderNode(node)) {
            m_currentIndex = i;
            return node;
        }
    }
    return nullptr;
}
