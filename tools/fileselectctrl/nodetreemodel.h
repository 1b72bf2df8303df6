// The model of a folder tree: a node's folder children as rows, the CNode*
// as each row's internal pointer. Rows are made when a view first asks for
// a node's children and forgotten at the next ShowNodes or Clear, so a tree
// of a million folders costs nothing until the user opens it, and nothing
// ever walks the whole tree to build it.
//
// The rows of a node are, by default, its folder children in the reverse of
// the child chain: the order in which the builders added them, since adding
// a child puts it first. A view over synthetic folders may pass its own
// order (ShowNodes' collector).
//
// hasChildren answers whether a node has any child, not whether one is a
// folder, so laying out a folder's rows never looks at all their files.
//
// Each row keeps a state-image index (1 unchecked, 2 partly, 3 checked), as
// a tree item's state image is kept: the folder tree sets it from the node
// and a change repaints the row. What is painted is always the node's own
// state.
#pragma once

#include <QAbstractItemModel>
#include <QString>

#include <functional>
#include <unordered_map>
#include <vector>

#include "tools/fileselectctrl/filenodelistmodel.h"

class CNode;

class CNodeTreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Role : int {
        // The row's CNode*.
        NodeRole = CFileNodeListModel::NodeRole,
        // int state-image index of the row (1 to 3).
        StateImageRole = Qt::UserRole + 2,
    };
    // Appends the rows of a parent node, in the order they are shown.
    using RowCollector = std::function<void(CNode* parent, std::vector<CNode*>& rows)>;

    explicit CNodeTreeModel(QObject* parent = nullptr);

    // Forgets every row; tops become the top-level rows and collect (empty:
    // CollectFolderChildren) gives every other node's rows.
    void ShowNodes(std::vector<CNode*> tops, RowCollector collect = {});
    // No rows at all.
    void Clear();
    // A node's children that are folders, in the reverse of the child chain.
    static void CollectFolderChildren(CNode* parent, std::vector<CNode*>& rows);

    // The node of a row; null for an invalid index.
    [[nodiscard]] CNode* NodeOf(const QModelIndex& index) const;
    // The row of a node whose row has been made; invalid otherwise.
    [[nodiscard]] QModelIndex IndexOf(const CNode* node) const;
    // Whether the node has a row now.
    [[nodiscard]] bool HasRow(const CNode* node) const;
    // Levels above the row (0 at the top).
    [[nodiscard]] int Depth(const QModelIndex& index) const;
    // Whether the node has a child that is a folder (worked out once).
    [[nodiscard]] bool HasFolderChild(CNode* node) const;
    // The rows made below a node so far, or null when none were asked for.
    [[nodiscard]] const std::vector<CNode*>* MadeRows(const CNode* node) const;
    [[nodiscard]] const std::vector<CNode*>& TopNodes() const { return m_tops; }

    [[nodiscard]] int GetStateImage(const QModelIndex& index) const;
    // Sets the row's state image; a change tells the views.
    void SetStateImage(const QModelIndex& index, int image);
    // The row's text when it is not the node's name ("All Files").
    void SetItemText(const CNode* node, const QString& text);
    [[nodiscard]] QString ItemText(const QModelIndex& index) const;

    [[nodiscard]] QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QModelIndex parent(const QModelIndex& child) const override;
    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct RowInfo {
        CNode* parent = nullptr;  // the node above in the tree shown; null at the top
        int row = 0;
        int depth = 0;
        int stateImage = 1;
        int hasFolderChild = -1;  // -1 not yet known
        bool rowsMade = false;
        std::vector<CNode*> rows;
    };

    void AddRow(CNode* node, CNode* parent, int row, int depth) const;
    // The rows below a node, made on first use.
    const std::vector<CNode*>& RowsOf(CNode* node) const;

    std::vector<CNode*> m_tops;
    RowCollector m_collect;
    mutable std::unordered_map<const CNode*, RowInfo> m_rows;
    std::unordered_map<const CNode*, QString> m_texts;
};
