#include "tools/fileselectctrl/resultviewhandles.h"

TreeItemHandle ToTreeItemHandle(CNode* node) { return static_cast<void*>(node); }

CNode* NodeFromTreeItemHandle(TreeItemHandle item) { return static_cast<CNode*>(item); }

void SetPathTreeView(CFileTreeCtrl* tree) { CDataBase::GetInstance()->m_pathTree = static_cast<void*>(tree); }

CFileTreeCtrl* GetPathTreeView() { return static_cast<CFileTreeCtrl*>(CDataBase::GetInstance()->m_pathTree); }

void SetTypeTreeView(CFileTreeCtrl* tree) { CDataBase::GetInstance()->m_typeTree = static_cast<void*>(tree); }

CFileTreeCtrl* GetTypeTreeView() { return static_cast<CFileTreeCtrl*>(CDataBase::GetInstance()->m_typeTree); }
