#include "tools/fileselectctrl/nodetreemodel.h"

#include <algorithm>

#include "filesystem/node.h"
#include "filesystem/profile.h"

namespace {

bool IsFolderNode(const CNode* node) {
    const iProfile* profile = node ? node->GetProfile() : nullptr;
    return profile && profile->IsFolder();
}

}  // namespace

CNodeTreeModel::CNodeTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

void CNodeTreeModel::ShowNodes(std::vector<CNode*> tops, RowCollector collect) {
    beginResetModel();
    m_rows.clear();
    m_texts.clear();
    m_tops = std::move(tops);
    m_collect = std::move(collect);
    for (size_t i = 0; i < m_tops.size(); ++i) AddRow(m_tops[i], nullptr, static_cast<int>(i), 0);
    endResetModel();
}

void CNodeTreeModel::Clear() { ShowNodes({}); }

void CNodeTreeModel::CollectFolderChildren(CNode* parent, std::vector<CNode*>& rows) {
    const size_t first = rows.size();
    for (CNode* child = parent ? parent->GetFirstChild() : nullptr; child; child = child->GetNextSibling()) {
        if (IsFolderNode(child)) rows.push_back(child);
    }
    std::reverse(rows.begin() + static_cast<std::ptrdiff_t>(first), rows.end());
}

void CNodeTreeModel::AddRow(CNode* node, CNode* parent, int row, int depth) const {
    RowInfo& info = m_rows[node];
    info.parent = parent;
    info.row = row;
    info.depth = depth;
    const iProfile* profile = node ? node->GetProfile() : nullptr;
    info.stateImage = profile ? profile->GetCheckState() + 1 : 1;
}

const std::vector<CNode*>& CNodeTreeModel::RowsOf(CNode* node) const {
    RowInfo& info = m_rows[node];
    if (!info.rowsMade) {
        info.rowsMade = true;
        std::vector<CNode*> rows;
        if (m_collect) {
            m_collect(node, rows);
        } else {
            CollectFolderChildren(node, rows);
        }
        const int depth = info.depth + 1;
        // AddRow may grow the map; the reference to info is not used after.
        for (size_t i = 0; i < rows.size(); ++i) AddRow(rows[i], node, static_cast<int>(i), depth);
        RowInfo& made = m_rows[node];
        made.rows = std::move(rows);
        made.hasFolderChild = made.rows.empty() ? 0 : 1;
        return made.rows;
    }
    return info.rows;
}

CNode* CNodeTreeModel::NodeOf(const QModelIndex& index) const {
    return index.isValid() && index.model() == this ? static_cast<CNode*>(index.internalPointer()) : nullptr;
}

QModelIndex CNodeTreeModel::IndexOf(const CNode* node) const {
    const auto it = node ? m_rows.find(node) : m_rows.end();
    if (it == m_rows.end()) return {};
    return createIndex(it->second.row, 0, const_cast<CNode*>(node));
}

bool CNodeTreeModel::HasRow(const CNode* node) const { return node && m_rows.count(node) != 0; }

int CNodeTreeModel::Depth(const QModelIndex& index) const {
    const auto it = m_rows.find(NodeOf(index));
    return it == m_rows.end() ? 0 : it->second.depth;
}

bool CNodeTreeModel::HasFolderChild(CNode* node) const {
    if (!node) return false;
    const auto it = m_rows.find(node);
    if (it != m_rows.end() && it->second.hasFolderChild >= 0) return it->second.hasFolderChild != 0;
    bool found = false;
    for (CNode* child = node->GetFirstChild(); child && !found; child = child->GetNextSibling()) {
        found = IsFolderNode(child);
    }
    if (it != m_rows.end()) it->second.hasFolderChild = found ? 1 : 0;
    return found;
}

const std::vector<CNode*>* CNodeTreeModel::MadeRows(const CNode* node) const {
    const auto it = m_rows.find(node);
    return it != m_rows.end() && it->second.rowsMade ? &it->second.rows : nullptr;
}

int CNodeTreeModel::GetStateImage(const QModelIndex& index) const {
    const auto it = m_rows.find(NodeOf(index));
    return it == m_rows.end() ? 0 : it->second.stateImage;
}

void CNodeTreeModel::SetStateImage(const QModelIndex& index, int image) {
    const auto it = m_rows.find(NodeOf(index));
    if (it == m_rows.end() || it->second.stateImage == image) return;
    it->second.stateImage = image;
    emit dataChanged(index, index, {StateImageRole});
}

void CNodeTreeModel::SetItemText(const CNode* node, const QString& text) {
    m_texts[node] = text;
    const QModelIndex index = IndexOf(node);
    if (index.isValid()) emit dataChanged(index, index, {Qt::DisplayRole});
}

QString CNodeTreeModel::ItemText(const QModelIndex& index) const {
    const CNode* node = NodeOf(index);
    if (!node) return {};
    const auto it = m_texts.find(node);
    if (it != m_texts.end()) return it->second;
    const iProfile* profile = node->GetProfile();
    const char* name = profile ? profile->GetName() : nullptr;
    return name ? QString::fromUtf8(name) : QString();
}

QModelIndex CNodeTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    if (parent.isValid() && parent.column() != 0) return {};
    const std::vector<CNode*>& rows = parent.isValid() ? RowsOf(NodeOf(parent)) : m_tops;
    if (static_cast<size_t>(row) >= rows.size()) return {};
    return createIndex(row, 0, rows[static_cast<size_t>(row)]);
}

QModelIndex CNodeTreeModel::parent(const QModelIndex& child) const {
    const auto it = m_rows.find(NodeOf(child));
    if (it == m_rows.end() || !it->second.parent) return {};
    return IndexOf(it->second.parent);
}

int CNodeTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return static_cast<int>(m_tops.size());
    if (parent.column() != 0) return 0;
    return static_cast<int>(RowsOf(NodeOf(parent)).size());
}

int CNodeTreeModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() && parent.column() != 0 ? 0 : 1;
}

bool CNodeTreeModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return !m_tops.empty();
    if (parent.column() != 0) return false;
    CNode* node = NodeOf(parent);
    if (const std::vector<CNode*>* made = MadeRows(node)) return !made->empty();
    // Whether any child is a folder would take a look at every child, and
    // the view asks this of every row it lays out: a node with children may
    // have rows. The tree paints its buttons from HasFolderChild, for the
    // rows it shows.
    return node && node->GetFirstChild() != nullptr;
}

QVariant CNodeTreeModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    switch (role) {
        case Qt::DisplayRole:
            return ItemText(index);
        case NodeRole:
            return QVariant::fromValue(NodeOf(index));
        case StateImageRole:
            return GetStateImage(index);
        default:
            return {};
    }
}

Qt::ItemFlags CNodeTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
