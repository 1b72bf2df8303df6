// The left pane of a result browser: the folders of a result tree with
// tri-state boxes. Selecting a folder fills the list pane of the same
// browser; a tick goes through the result root, which spreads it up and down
// the tree, into the Type view's groups and the Search view's pages; the
// pane then refreshes the boxes of the trees and says checkStateChanged.
//
// The Path tree shows the result's folders (ShowTree). The Type and Search
// trees show synthetic folders built over the result; their builders make
// the nodes and show them with ShowTypeNodes and ShowSearchNodes, and
// everything else here works on them alike, by the result view in force
// (CDataBase::m_resultView).
//
// The check state lives in the records, never in the tree. A tree never
// owns a node: the page clears every browser (Clear) before it frees a
// result tree, and every rebuild forgets the items the state store recorded
// from the rows it drops.
#pragma once

#include <QWidget>

#include <vector>

#include "device/database.h"
#include "filesystem/viewcallbacks.h"
#include "tools/fileselectctrl/nodetreemodel.h"
#include "tools/uiapi/shellfileinfo.h"

class CFileNodeList;
class CNode;
class CRootNode;
class CTreeCtrlPlus;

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
    // Shows synthetic folders over a result: the Type view's "All files"
    // node or the Search view's root, as the single top item, selected and
    // expanded. The builders of those views call these after making the
    // nodes (the Type view shows a category's groups in chain order).
    void ShowTypeNodes(CRootNode* root, CRootNode* typeRoot);
    void ShowSearchNodes(CRootNode* root, CRootNode* searchRoot);
    // No items and no result: before the result tree is freed.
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
    [[nodiscard]] CFileNodeList* GetFileList() const { return m_fileList; }
    [[nodiscard]] CTreeCtrlPlus* GetTreeCtrl() const { return m_tree; }

signals:
    // Ticks changed (WM_CHECKSTATE_CHANGED).
    void checkStateChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Drops every item (and what was recorded of them), then shows tops.
    void Rebuild(CRootNode* root, std::vector<CNode*> tops, CNodeTreeModel::RowCollector collect);
    void ForgetRecordedItems();
    void SelectTopItem();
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
    CRootNode* m_searchRoot = nullptr;
};
