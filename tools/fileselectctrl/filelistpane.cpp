#include "tools/fileselectctrl/filelistpane.h"

#include "device/database.h"

void SetFileListPane(IFileListPane* pane) { CDataBase::GetInstance()->m_fileList = static_cast<void*>(pane); }

IFileListPane* GetFileListPane() { return static_cast<IFileListPane*>(CDataBase::GetInstance()->m_fileList); }
