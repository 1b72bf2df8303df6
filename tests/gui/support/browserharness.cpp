#include "gui/support/browserharness.h"

#include "device/database.h"
#include "filesystem/rootnode.h"
#include "tools/fileselectctrl/fileselectctrl.h"
#include "tools/fileselectctrl/filelistpane.h"
#include "tools/fileselectctrl/filenodelist.h"
#include "tools/fileselectctrl/filetreectrl.h"
#include "tools/fileselectctrl/resultviewhandles.h"

BrowserHarness::BrowserHarness() {
    m_window.resize(900, 400);
    m_path = new CFileSelectCtrl(&m_window);
    m_type = new CFileSelectCtrl(&m_window);
    m_search = new CFileSelectCtrl(&m_window);
    for (CFileSelectCtrl* view : {m_path, m_type, m_search}) {
        view->setGeometry(m_window.rect());
        view->GetListPane()->SetImageList(142);
        view->GetTreePane()->SetButtonImages(313, 314, QColor(255, 0, 255));
        view->GetTreePane()->SetCheckImages(315, 316, 317);
        view->GetTreePane()->SetNotifyWnd(&m_notify);
        view->GetListPane()->SetNotifyWnd(&m_notify);
    }
    m_search->GetTreePane()->SetFileList(m_search->GetListPane());
    for (CFileSelectCtrl* view : {m_path, m_type, m_search}) {
        view->GetListPane()->SetTree(m_path->GetTreePane(), m_type->GetTreePane(), m_search->GetTreePane());
    }
    SetPathTreeView(m_path->GetTreePane());
    SetTypeTreeView(m_type->GetTreePane());
    SetFileListPane(m_path->GetListPane());
    m_type->hide();
    m_search->hide();
}

BrowserHarness::~BrowserHarness() {
    ClearAll();
    SetFileListPane(nullptr);
    SetPathTreeView(nullptr);
    SetTypeTreeView(nullptr);
    CDataBase::GetInstance()->m_resultView = RESULT_VIEW_PATH;
}

void BrowserHarness::Show(CRootNode* root) {
    m_root = root;
    CDataBase* db = CDataBase::GetInstance();
    db->m_resultView = RESULT_VIEW_PATH;
    m_path->GetTreePane()->ShowTree(root);
    db->m_resultView = RESULT_VIEW_TYPE;
    m_type->GetTreePane()->ShowTypeTree(root);
    db->m_resultView = RESULT_VIEW_PATH;
}

void BrowserHarness::Search(const std::string& text) {
    CDataBase::GetInstance()->m_resultView = RESULT_VIEW_SEARCH;
    m_search->GetTreePane()->ShowSearchResult(m_root, text);
}

void BrowserHarness::ClearAll() {
    for (CFileSelectCtrl* view : {m_path, m_type, m_search}) view->Clear();
    m_root = nullptr;
}
