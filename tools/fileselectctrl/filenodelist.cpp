#include "tools/fileselectctrl/filenodelist.h"

#include <QResizeEvent>

#include "device/database.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rootnode.h"
#include "tools/fileselectctrl/filetreectrl.h"
#include "tools/fileselectctrl/listlplus.h"
#include "tools/fileselectctrl/notifywnd.h"
#include "tools/fileselectctrl/resultviewhandles.h"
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
    m_thumbnails->SetCache(&m_thumbCache);
    m_thumbnails->hide();

    connect(m_report, &CListlPlus::itemCheckClicked, this, &CFileNodeList::OnItemCheckClicked);
    connect(m_report, &CStripedListView::openItem, this, &CFileNodeList::OnOpenItem);
    connect(m_thumbnails, &CThumbnailsCtrl::openItem, this, &CFileNodeList::OnOpenItem);
    // The report header's select-all box follows every change of ticks.
    connect(this, &CFileNodeList::checkStateChanged, m_report->GetHeader(), &CListHeader::OnCheckStateChanged);
}

CFileNodeList::~CFileNodeList() {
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
        m_thumbQueue.clear();
        m_thumbCache.clear();
    }
    // Tells both views (they share the model) and the header's box.
    m_report->SetItems(&m_items, &m_queueLock);
    m_thumbnails->SetCache(&m_thumbCache);
    if (!entries.empty()) {
        const QModelIndex first = m_report->GetModel()->index(0, 0);
        m_report->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect |
                                                               QItemSelectionModel::Rows);
        m_report->scrollTo(first);
        const QModelIndex cell = m_report->GetModel()->index(0, m_thumbnails->modelColumn());
        m_thumbnails->selectionModel()->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect);
        m_thumbnails->scrollTo(cell);
    }
    m_report->ResortByName();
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
        m_thumbQueue.clear();
        m_thumbCache.clear();
    }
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
        m_thumbCache.clear();
    }
    m_report->hide();
    if (m_thumbnails->isHidden()) {
        m_thumbnails->show();
        m_activeView = kThumbnailView;
    }
    m_thumbnails->setGeometry(rect());
}

void CFileNodeList::OnOpenItem() { emit openItem(); }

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
