#include "app/filefoundpage.h"

#include "app/page.h"
#include "device/database.h"
#include "filesystem/node.h"
#include "filesystem/rootnode.h"

CFileFoundPage::CFileFoundPage(QWidget* parent) : CPagePlus(PAGE_FILE_FOUND, parent) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(16);
    setFont(font);
}

CFileFoundPage::~CFileFoundPage() { Reset(); }

void CFileFoundPage::OnNext() {}

void CFileFoundPage::OnBack() {}

void CFileFoundPage::OnEnter() {}

void CFileFoundPage::Reset() {
    CDataBase* db = CDataBase::GetInstance();
    if (db->m_displayRoot == m_root) db->m_displayRoot = nullptr;
    DeleteNodeTree(m_root);
    m_root = nullptr;
}

void CFileFoundPage::SetRootNode(CRootNode* root) { m_root = root; }

int CFileFoundPage::SaveState(IRSData*, iCallback*) { return 1; }

int CFileFoundPage::LoadState(IRSData*, iCallback*) { return 1; }

void CFileFoundPage::ShowPage() { Cpage::GetInstance()->SwitchToPage(PAGE_FILE_FOUND); }
