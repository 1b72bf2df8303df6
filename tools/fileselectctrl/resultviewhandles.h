// The one place that writes and reads what the state store keeps of the
// result browser as opaque handles: the Path and Type trees (m_pathTree,
// m_typeTree) and the recorded tree items (m_pathSelectedItem,
// m_typeSelectedItem, m_clickedTreeItem). A tree item is the CNode* of its
// row; no engine code reads any of them.
#pragma once

#include "device/database.h"

class CFileTreeCtrl;
class CNode;

[[nodiscard]] TreeItemHandle ToTreeItemHandle(CNode* node);
[[nodiscard]] CNode* NodeFromTreeItemHandle(TreeItemHandle item);

// The Path tree: the owner view of the root's check operations in the Type
// and Search views. Null for none.
void SetPathTreeView(CFileTreeCtrl* tree);
[[nodiscard]] CFileTreeCtrl* GetPathTreeView();
void SetTypeTreeView(CFileTreeCtrl* tree);
[[nodiscard]] CFileTreeCtrl* GetTypeTreeView();
