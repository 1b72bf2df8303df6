#include "tools/fileselectctrl/filetreectrl.h"

#include <QResizeEvent>

#include <algorithm>

#include "filesystem/fatprofile.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rootnode.h"
#include "tools/api/api.h"
#include "tools/api/text.h"
#include "tools/fileselectctrl/filenodelist.h"
#include "tools/fileselectctrl/listlplus.h"
#include "tools/fileselectctrl/notifywnd.h"
#include "tools/fileselectctrl/resultviewhandles.h"
#include "tools/fileselectctrl/sorter.h"
#include "tools/fileselectctrl/treectrlplus.h"
#include "tools/uiapi/nodeicon.h"
#include "tools/uiapi/uiassert.h"
#include "ui/listheader.h"

namespace {

// The first category code (picture); the others follow in the order of the
// folders' codes, Other Files last.
constexpr int kFirstCategory = FILE_CATEGORY_PICTURE;
constexpr int kOtherCategory = FILE_CATEGORY_OTHER;
const char* const kCategoryNames[] = {"Picture", "Archive", "Multimedia", "Office", "Email", "Other Files"};

iProfile* ProfileOf(const CNode* node) { return node ? node->GetProfile() : nullptr; }

bool IsFolderNode(const CNode* node) {
    const iProfile* profile = ProfileOf(node);
    return profile && profile->IsFolder();
}

// Resets the folders reachable through folders to unticked; files keep
// their state. Without recursion, so any depth is fine.
void UntickFolders(CNode* top) {
    WalkPreOrder(top, [](CNode* node) {
        iProfile* profile = node->GetProfile();
        if (!profile || !profile->IsFolder()) return false;
        profile->SetCheckState(CHECK_NONE);
        return true;
    });
}

// Which ticks the files below a folder have: bit 0 a ticked file, bit 1 an
// unticked one. Stops as soon as both were seen.
int TicksOfFilesBelow(CNode* top) {
    int seen = 0;
    CNode* node = top->GetFirstChild();
    while (node) {
        const iProfile* profile = node->GetProfile();
        if (profile && !profile->IsFolder()) {
            seen |= profile->GetCheckState() == CHECK_ALL ? 1 : 2;
            if (seen == 3) return seen;
        }
        if (node->GetFirstChild()) {
            node = node->GetFirstChild();
            continue;
        }
        while (node != top && !node->GetNextSibling()) node = node->GetParent();
        if (node == top) break;
        node = node->GetNextSibling();
    }
    return seen;
}

// The Type view lists a category's groups in the order of their chain (the
// builder puts each first while it walks them in descending name order, so
// they read ascending); every other level in the reverse of the chain.
void CollectTypeRows(CNode* parent, std::vector<CNode*>& rows) {
    const iProfile* profile = ProfileOf(parent);
    const int code = profile ? profile->GetOrdinal() : 0;
    if (code >= GROUP_FOLDER_PICTURE && code <= GROUP_FOLDER_OTHER) {
        for (CNode* child = parent->GetFirstChild(); child; child = child->GetNextSibling()) {
            if (IsFolderNode(child)) rows.push_back(child);
        }
        return;
    }
    CNodeTreeModel::CollectFolderChildren(parent, rows);
}

}  // namespace

CFileTreeCtrl::CFileTreeCtrl(QWidget* parent) : QWidget(parent), m_tree(new CTreeCtrlPlus(this)) {
    m_tree->setObjectName(QString::number(kTreeCtrlId));
    // Every tree adds the result icons; the shared list keeps one of each.
    LoadResultTreeIcons();
}

CFileTreeCtrl::~CFileTreeCtrl() {
    // The state store keeps no handle to a tree that is gone, nor to its
    // rows; the list pane may already be gone and is left alone.
    if (GetPathTreeView() == this) SetPathTreeView(nullptr);
    if (GetTypeTreeView() == this) SetTypeTreeView(nullptr);
    ForgetRecordedItems();
    m_tree->GetNodeModel()->Clear();
    FreeSyntheticNodes();
}

void CFileTreeCtrl::NodeRelease::operator()(CNode* node) const { CNode::Release(node); }

void CFileTreeCtrl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_tree->setGeometry(rect());
}

void CFileTreeCtrl::ForgetRecordedItems() {
    const CNodeTreeModel* model = m_tree->GetNodeModel();
    CDataBase* db = CDataBase::GetInstance();
    for (TreeItemHandle* item : {&db->m_pathSelectedItem, &db->m_typeSelectedItem, &db->m_clickedTreeItem,
                                 &m_lastClickedItem}) {
        if (*item && model->HasRow(NodeFromTreeItemHandle(*item))) *item = nullptr;
    }
    if (m_lastClickedNode && model->HasRow(m_lastClickedNode)) m_lastClickedNode = nullptr;
}

void CFileTreeCtrl::DropItems() {
    // While the items go, nothing may fill the list from them.
    m_root = nullptr;
    ForgetRecordedItems();
    m_tree->GetNodeModel()->Clear();
    if (!m_madeNodes.empty()) {
        // The list of this browser may show folders made here.
        if (m_fileList) m_fileList->Clear();
        FreeSyntheticNodes();
    }
}

void CFileTreeCtrl::ShowItems(CRootNode* root, std::vector<CNode*> tops, CNodeTreeModel::RowCollector collect) {
    m_tree->GetNodeModel()->ShowNodes(std::move(tops), std::move(collect));
    m_root = root;
}

void CFileTreeCtrl::FreeSyntheticNodes() {
    m_typeRoot = nullptr;
    m_searchRoot = nullptr;
    for (CNode*& category : m_categoryNodes) category = nullptr;
    // Children first: pages come off the groups and groups off the
    // categories, so the groups are left as the result's totals made them.
    // A group the result freed first has unlinked itself already.
    for (auto it = m_madeNodes.rbegin(); it != m_madeNodes.rend(); ++it) {
        CNode* node = it->get();
        if (CNode* parent = node->GetParent()) parent->RemoveChild(node);
        while (CNode* child = node->GetFirstChild()) node->RemoveChild(child);
    }
    m_madeNodes.clear();
    m_madeProfiles.clear();
}

CNode* CFileTreeCtrl::MakeFolder(CNode* parent, const std::string& name, int ordinal, bool root) {
    CNode* node = root ? CRootNode::Create() : CNode::Create();
    m_madeNodes.emplace_back(node);
    CFATProfile* profile = CFATProfile::Create();
    m_madeProfiles.emplace_back(profile);
    profile->SetName(name.c_str());
    profile->SetAttributes(profile->GetAttributes() | FILE_ATTRIBUTE_FOLDER);
    profile->SetOrdinal(ordinal);
    node->SetProfile(profile);
    if (parent) parent->AddChild(node);
    return node;
}

void CFileTreeCtrl::SelectTopItem(const QModelIndex& top) {
    if (!top.isValid()) return;
    m_tree->selectionModel()->setCurrentIndex(top, QItemSelectionModel::ClearAndSelect);
    m_tree->setFocus();
    if (m_tree->GetNodeModel()->rowCount() == 1) m_tree->expand(top);
}

void CFileTreeCtrl::ShowTree(CRootNode* root) {
    if (!UI_ASSERT(root != nullptr)) return;
    DropItems();
    std::vector<CNode*> tops;
    if (IsFolderNode(root)) {
        tops.push_back(root);
        UntickFolders(root);
    } else {
        CNodeTreeModel::CollectFolderChildren(root, tops);
        for (CNode* top : tops) UntickFolders(top);
    }
    ShowItems(root, std::move(tops), {});
    SelectTopItem(m_tree->GetNodeModel()->index(0, 0));
}

void CFileTreeCtrl::ShowTypeTree(CRootNode* root) {
    if (!UI_ASSERT(root != nullptr)) return;
    DropItems();
    CDataBase* db = CDataBase::GetInstance();
    CSorter sorter;
    sorter.SetKey(SORT_KEY_NAME);
    sorter.SetDescending(1);
    sorter.Sort(db->m_extensionGroups);

    m_typeRoot = static_cast<CRootNode*>(MakeFolder(nullptr, "All files", GROUP_FOLDER_ALL, true));
    db->m_nodeById.clear();
    AddGroups(false);
    AddGroups(true);

    ShowItems(root, {m_typeRoot}, CollectTypeRows);
    m_typeRootItem = GetNodeItem(m_typeRoot);
    m_tree->GetNodeModel()->SetItemText(m_typeRoot, QStringLiteral("All Files"));
    SelectTopItem(m_typeRootItem);
}

void CFileTreeCtrl::AddGroups(bool otherFiles) {
    // Groups are walked in descending name order and each is put first in
    // its category's chain, which the view shows in chain order: they read
    // ascending. A category's folder is made when its first group comes,
    // as the last row of "All Files".
    const std::vector<CNode*> groups = CDataBase::GetInstance()->m_extensionGroups;
    for (CNode* group : groups) {
        iProfile* profile = ProfileOf(group);
        if (!profile) continue;
        const int category = profile->GetCategory();
        if (otherFiles) {
            if (category != kOtherCategory) continue;
        } else if (!profile->GetName() || category < kFirstCategory || category >= kOtherCategory) {
            continue;
        }
        const int slot = category - kFirstCategory;
        CNode*& folder = m_categoryNodes[slot];
        if (!folder) folder = MakeFolder(m_typeRoot, kCategoryNames[slot], GROUP_FOLDER_PICTURE + slot, false);
        folder->AddChild(group);
        if (!otherFiles && profile->GetChildCount() > kEntriesPerPage) AddGroupPages(group);
    }
}

void CFileTreeCtrl::AddGroupPages(CNode* group) {
    const iProfile* profile = group->GetProfile();
    const int files = profile->GetChildCount();
    int page = 1;
    for (int first = 1; first <= files; first += kEntriesPerPage, ++page) {
        const int count = std::min(kEntriesPerPage, files - first + 1);
        const int last = first + count - 1;
        // "1 (1 - 400) (400 )": page, its files' numbers, their count.
        const std::string name = std::to_string(page) + " (" + std::to_string(first) + " - " + std::to_string(last) +
                                 ") (" + std::to_string(count) + " )";
        iProfile* pageProfile = MakeFolder(group, name, page, false)->GetProfile();
        pageProfile->SetGroup(profile->GetGroup());
        pageProfile->SetChildCount(count);
    }
}

void CFileTreeCtrl::ShowSearchResult(CRootNode* root, const std::string& text) {
    if (!UI_ASSERT(root != nullptr)) return;
    DropItems();
    m_matchCount = 0;
    // One walk unlists every file and lists the matches, numbered in walk
    // order; the list pane fills a page by these numbers. Names keep the case
    // the disk gave them, so "jpg" must find PHOTO.JPG as well as photo.jpg.
    WalkPreOrder(root, [&](CNode* node) {
        iProfile* profile = node->GetProfile();
        if (!profile || profile->IsFolder()) return true;
        const char* name = profile->GetName();
        if (name && ContainsNoCaseAscii(name, text)) {
            profile->SetListed(1);
            profile->SetListPosition(m_matchCount++);
        } else {
            profile->SetListed(0);
        }
        return true;
    });

    m_searchRoot = static_cast<CRootNode*>(MakeFolder(nullptr, CDataBase::GetInstance()->m_rootName, 0, true));
    // Full pages while more than a page remains, then the rest; no match at
    // all still makes one (empty) page.
    int first = 0;
    int number = 1;
    for (; m_matchCount - first > kEntriesPerPage; first += kEntriesPerPage, ++number) {
        AddSearchPage(first, first + kEntriesPerPage, number);
    }
    AddSearchPage(first, m_matchCount, number);

    ShowItems(root, {m_searchRoot}, {});
    m_searchRootItem = GetNodeItem(m_searchRoot);
    SelectTopItem(m_searchRootItem);
    root->RefreshFolderCheckState(root, m_searchRoot);
    RefreshChecks();
}

void CFileTreeCtrl::AddSearchPage(int first, int last, int number) {
    const std::string name = first == 0 && last == 0 ? "0" : std::to_string(first + 1) + " - " + std::to_string(last);
    CNode* page = MakeFolder(m_searchRoot, name, GROUP_FOLDER_PAGE, true);
    page->GetProfile()->SetListPosition(number);
    if (m_pageIcon < 0) m_pageIcon = m_shellInfo.GetIconIndex(QString::fromStdString(name), 1);
}

void CFileTreeCtrl::Clear() { DropItems(); }

CNode* CFileTreeCtrl::GetItemNode(const QModelIndex& item) const { return m_tree->GetNodeModel()->NodeOf(item); }

QModelIndex CFileTreeCtrl::GetNodeItem(CNode* node) const { return m_tree->GetNodeModel()->IndexOf(node); }

void CFileTreeCtrl::SetFileList(CFileNodeList* list) {
    if (!UI_ASSERT(list != nullptr)) return;
    if (m_fileList) disconnect(this, &CFileTreeCtrl::checkStateChanged, m_fileList->GetListControl()->GetHeader(), nullptr);
    m_fileList = list;
    // The list's select-all box follows the ticks made here.
    connect(this, &CFileTreeCtrl::checkStateChanged, list->GetListControl()->GetHeader(),
            &CListHeader::OnCheckStateChanged);
}

void CFileTreeCtrl::SetNotifyWnd(QObject* window) {
    if (!UI_ASSERT(window != nullptr)) return;
    m_notifyWnd = window;
    ConnectNotifyWnd(m_notifyConnection, this, QMetaMethod::fromSignal(&CFileTreeCtrl::checkStateChanged), window,
                     "OnCheckStateChanged()");
}

void CFileTreeCtrl::SetCheckImages(int noneId, int partialId, int allId) {
    m_tree->SetCheckImages(noneId, partialId, allId);
}

void CFileTreeCtrl::SetButtonImages(int collapsedId, int expandedId, const QColor& mask) {
    m_tree->SetButtonImages(collapsedId, expandedId, mask);
}

CNode* CFileTreeCtrl::TypeRootOfBrowsers() const {
    const CFileTreeCtrl* tree = m_fileList ? m_fileList->GetTypeTree() : nullptr;
    return tree ? tree->GetTypeRoot() : nullptr;
}

CFileTreeCtrl* CFileTreeCtrl::SearchTreeOfBrowsers() const {
    return m_fileList ? m_fileList->GetSearchTree() : nullptr;
}

CNode* CFileTreeCtrl::SearchRootOfBrowsers() const {
    const CFileTreeCtrl* tree = SearchTreeOfBrowsers();
    return tree ? tree->GetSearchRoot() : nullptr;
}

void CFileTreeCtrl::OnSelectItem(const QModelIndex& item) {
    CNode* node = GetItemNode(item);
    const iProfile* profile = ProfileOf(node);
    if (!profile || !m_fileList) return;
    CDataBase* db = CDataBase::GetInstance();
    switch (db->m_resultView.load()) {
        case RESULT_VIEW_PATH:
            db->m_pathSelectedItem = ToTreeItemHandle(node);
            m_fileList->Clear();
            if (m_root) m_fileList->ShowFolderWithRoot(m_root, node);
            break;
        case RESULT_VIEW_TYPE: {
            db->m_typeSelectedItem = ToTreeItemHandle(node);
            m_fileList->Clear();
            if (!m_root) break;
            const int code = profile->GetOrdinal();
            const bool folderOfFolders = (code >= GROUP_FOLDER_PICTURE && code <= GROUP_FOLDER_EMAIL) ||
                                         code == GROUP_FOLDER_ALL || node->GetFirstChild() != nullptr;
            m_fileList->SetRootAndShow(m_root, node, folderOfFolders ? 1 : 0);
            break;
        }
        default: {
            m_fileList->Clear();
            if (!m_root) break;
            const char* name = profile->GetName();
            if (name && db->m_rootName == name) {
                m_fileList->ShowFolderWithRoot(m_root, node);
            } else {
                m_fileList->SetRoot(m_root, node);
            }
            break;
        }
    }
}

void CFileTreeCtrl::OnItemCheckClicked(const QModelIndex& item) {
    CNode* node = GetItemNode(item);
    const iProfile* profile = ProfileOf(node);
    if (!profile || !m_root) return;
    m_lastClickedNode = node;
    m_lastClickedItem = ToTreeItemHandle(node);
    CNode* typeRoot = TypeRootOfBrowsers();
    CNode* searchRoot = SearchRootOfBrowsers();
    CFileTreeCtrl* searchTree = SearchTreeOfBrowsers();

    switch (CDataBase::GetInstance()->m_resultView.load()) {
        case RESULT_VIEW_PATH: {
            const uint8_t value = profile->GetCheckState() == CHECK_ALL ? CHECK_NONE : CHECK_ALL;
            m_root->SetOwnerView(this);
            m_root->CheckSubtree(node, m_fileList, m_root, typeRoot, searchRoot, value);
            RefreshChecks();
            if (searchRoot && searchTree) searchTree->RefreshChecks();
            if (m_fileList) m_fileList->InvalidateActiveView();
            break;
        }
        case RESULT_VIEW_TYPE:
            m_root->SetOwnerView(GetPathTreeView());
            m_root->OnNodeChecked(node, m_root);
            if (searchRoot) {
                m_root->RefreshFolderCheckState(m_root, searchRoot);
                if (searchTree) searchTree->RefreshChecks();
            }
            m_root->UpdateFolderCheckStates();
            RefreshChecks();
            break;
        default:
            m_root->SetOwnerView(GetPathTreeView());
            m_root->OnItemChecked(node, m_root, typeRoot, 0);
            m_root->UpdateFolderCheckStates();
            RefreshChecks();
            break;
    }
    // The list's header box follows through the connection made by
    // SetFileList; its rows show the new ticks.
    emit checkStateChanged();
    if (m_fileList) m_fileList->GetListControl()->viewport()->update();
}

void CFileTreeCtrl::SetImageFromNode(const QModelIndex& item) {
    const iProfile* profile = ProfileOf(GetItemNode(item));
    if (profile) m_tree->GetNodeModel()->SetStateImage(item, profile->GetCheckState() + 1);
}

void CFileTreeCtrl::RefreshChecks() {
    CNodeTreeModel* model = m_tree->GetNodeModel();
    std::vector<QModelIndex> stack;
    for (int row = model->rowCount() - 1; row >= 0; --row) stack.push_back(model->index(row, 0));
    while (!stack.empty()) {
        const QModelIndex item = stack.back();
        stack.pop_back();
        SetImageFromNode(item);
        // Rows inside collapsed folders are left as they are.
        if (!m_tree->isExpanded(item) || !model->MadeRows(GetItemNode(item))) continue;
        for (int row = model->rowCount(item) - 1; row >= 0; --row) stack.push_back(model->index(row, 0, item));
    }
}

void CFileTreeCtrl::ResetChecks() {
    CNodeTreeModel* model = m_tree->GetNodeModel();
    m_tree->setUpdatesEnabled(false);
    for (int top = 0; top < model->rowCount(); ++top) {
        const QModelIndex start = model->index(top, 0);
        std::vector<QModelIndex> stack{start};
        while (!stack.empty()) {
            const QModelIndex item = stack.back();
            stack.pop_back();
            if (!m_tree->isExpanded(item)) continue;
            SetImageFromNode(item);
            CNode* node = GetItemNode(item);
            for (CNode* child = node ? node->GetFirstChild() : nullptr; child; child = child->GetNextSibling()) {
                iProfile* profile = child->GetProfile();
                if (!profile || !profile->IsFolder()) continue;
                const int seen = TicksOfFilesBelow(child);
                if (seen == 1) profile->SetCheckState(CHECK_ALL);
                if (seen == 2) profile->SetCheckState(CHECK_NONE);
                if (seen == 3) profile->SetCheckState(CHECK_PARTIAL);
            }
            const int rows = model->rowCount(item);
            for (int row = 0; row < rows; ++row) {
                const QModelIndex child = model->index(row, 0, item);
                if (!ProfileOf(GetItemNode(child))) break;
                SetImageFromNode(child);
            }
            for (int row = rows - 1; row >= 0; --row) stack.push_back(model->index(row, 0, item));
        }
        for (QModelIndex item = start; item.isValid(); item = item.parent()) SetImageFromNode(item);
    }
    m_tree->setUpdatesEnabled(true);
    m_tree->viewport()->update();
}

void CFileTreeCtrl::RefreshIfNested(CNode* node) {
    if (node && node->GetParent()) RefreshChecks();
}
