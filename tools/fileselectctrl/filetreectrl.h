// The left pane of a result browser: the folders of a result tree with
// tri-state boxes. Selecting a folder fills the list pane of the same
// browser; a tick goes through the result root, which spreads it up and down
// the tree, into the Type view's groups and the Search view's pages; the
// pane then refreshes the boxes of the trees and says checkStateChanged.
//
// Three views, one per browser, by the result view in force
// (CDataBase::m_resultView), which the caller sets before a build:
//   Path    ShowTree: the result's own folders.
//   Type    ShowTypeTree: "All Files", a folder per category met, the
//           result's extension groups below them and pages of 400 files
//           below every group of more (Other Files is never paged).
//   Search  ShowSearchResult: every file whose name holds the text (ASCII
//           letters in either case) is listed and numbered; the matches
//           are shown in pages of 400.
//
// The check state lives in the records, never in the tree. The pane owns
// the synthetic folders it makes (and their records); the extension groups
// belong to the result and are only linked in. Every rebuild and Clear
// first unlinks and frees what the last build made, so a second build gives
// the tree a first one gives. The page clears every browser (Clear) before
// it frees a result tree, and every rebuild forgets the items the state
// store recorded from the rows it drops.
#pragma once

#include <QPersistentModelIndex>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "device/database.h"
#include "filesystem/viewcallbacks.h"
#include "tools/fileselectctrl/nodetreemodel.h"
#include "tools/uiapi/shellfileinfo.h"

class CFileNodeList;
class CNode;
class CRootNode;
class CTreeCtrlPlus;
class iProfile;

class CFileTreeCtrl : public QWidget, public ICheckMarksView {
    Q_OBJECT

public:
    // Child id of the tree control.
    static constexpr int kTreeCtrlId = 1013;

    explicit CFileTreeCtrl(QWidget* parent = nullptr);
    ~CFileTreeCtrl() override;

    // Shows the folders of a result (root not null): every folder unticked,
    // files as they were; the top item selected, and expanded when alone.
    void ShowTree(CRootNode* root);
    // Rebuilds the tree as the Type view of a result (not null). Sorts the
    // state store's extension groups by name, descending.
    void ShowTypeTree(CRootNode* root);
    // Rebuilds the tree as the Search view of a result (not null): every
    // file is unlisted, then each whose name holds text (bytes compared,
    // ASCII letters in either case, nothing is a wildcard) is listed and
    // numbered in the order of a walk from the root, node before children.
    void ShowSearchResult(CRootNode* root, const std::string& text);
    // No items, no result and no synthetic folders: before the result tree
    // is freed, and when the page resets.
    void Clear();

    // Fills the list pane with what the item stands for.
    void OnSelectItem(const QModelIndex& item);
    // Flips the tick of the item's node and spreads it.
    void OnItemCheckClicked(const QModelIndex& item);
    // Sets the check images of the expanded part of the tree from the nodes.
    void RefreshChecks();
    // Recomputes the folders of the expanded part from their files, then
    // sets the images.
    void ResetChecks() override;
    // RefreshChecks when the node has a parent.
    void RefreshIfNested(CNode* node);
    // The node of an item; null for an invalid item.
    [[nodiscard]] CNode* GetItemNode(const QModelIndex& item) const;
    // The item of a node whose row has been made (a recorded item);
    // invalid otherwise.
    [[nodiscard]] QModelIndex GetNodeItem(CNode* node) const;

    void SetFileList(CFileNodeList* list);
    // The window told of every change of ticks: its OnCheckStateChanged
    // slot gets checkStateChanged.
    void SetNotifyWnd(QObject* window);
    void SetCheckImages(int noneId, int partialId, int allId);
    void SetButtonImages(int collapsedId, int expandedId, const QColor& mask);

    [[nodiscard]] CRootNode* GetRoot() const { return m_root; }
    [[nodiscard]] CRootNode* GetTypeRoot() const { return m_typeRoot; }
    [[nodiscard]] CRootNode* GetSearchRoot() const { return m_searchRoot; }
    // Matches counted by the last search.
    [[nodiscard]] int GetMatchCount() const { return m_matchCount; }
    // The folder icon of the search pages' items, looked up at the first
    // search; -1 before. The tree paints every row with its node's own icon
    // (GetNodeIconIndex), so this is the items' image, not what shows.
    [[nodiscard]] int GetPageIcon() const { return m_pageIcon; }
    [[nodiscard]] CFileNodeList* GetFileList() const { return m_fileList; }
    [[nodiscard]] CTreeCtrlPlus* GetTreeCtrl() const { return m_tree; }

signals:
    // Ticks changed (WM_CHECKSTATE_CHANGED).
    void checkStateChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Categories of the Type view, in the order of their codes.
    static constexpr int kCategoryCount = 6;

    struct NodeRelease {
        void operator()(CNode* node) const;
    };

    // No items, no result, nothing recorded of the rows, no synthetic
    // folders.
    void DropItems();
    // Shows tops (with collect giving every other node's rows) over root.
    void ShowItems(CRootNode* root, std::vector<CNode*> tops, CNodeTreeModel::RowCollector collect);
    // Unlinks every synthetic folder from the result's groups and frees it.
    void FreeSyntheticNodes();
    // A synthetic folder owned here, with its record, as the last child of
    // parent's rows (put first in its chain).
    CNode* MakeFolder(CNode* parent, const std::string& name, int ordinal, bool root);
    // One pass over the sorted groups: categories 1017 to 1021, or 1022.
    void AddGroups(bool otherFiles);
    void AddGroupPages(CNode* group);
    void AddSearchPage(int first, int last, int number);
    void ForgetRecordedItems();
    // Selects a top item, takes the focus, and opens the item when alone.
    void SelectTopItem(const QModelIndex& top);
    // Image of every item made in the expanded part, from its node.
    void SetImageFromNode(const QModelIndex& item);
    [[nodiscard]] CNode* TypeRootOfBrowsers() const;
    [[nodiscard]] CNode* SearchRootOfBrowsers() const;
    [[nodiscard]] CFileTreeCtrl* SearchTreeOfBrowsers() const;

    CTreeCtrlPlus* m_tree;
    CFileNodeList* m_fileList = nullptr;
    QObject* m_notifyWnd = nullptr;
    QMetaObject::Connection m_notifyConnection;
    CRootNode* m_root = nullptr;
    CNode* m_lastClickedNode = nullptr;
    TreeItemHandle m_lastClickedItem = nullptr;
    CUseShGetFileInfo m_shellInfo;
    CRootNode* m_typeRoot = nullptr;
    // The roots' items; invalid once their rows are gone.
    QPersistentModelIndex m_typeRootItem;
    QPersistentModelIndex m_searchRootItem;
    // Made on first use at each Type build; null until then.
    CNode* m_categoryNodes[kCategoryCount] = {};
    CRootNode* m_searchRoot = nullptr;
    int m_matchCount = 0;
    int m_pageIcon = -1;
    // What this pane made, parents first; the records apart, since a node
    // never frees its record.
    std::vector<std::unique_ptr<CNode, NodeRelease>> m_madeNodes;
    std::vector<std::unique_ptr<iProfile>> m_madeProfiles;
};
