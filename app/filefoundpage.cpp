#include "app/filefoundpage.h"

#include "app/page.h"

CFileFoundPage::CFileFoundPage(QWidget* parent) : CPagePlus(PAGE_FILE_FOUND, parent) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(16);
    setFont(font);
}

CFileFoundPage::~CFileFoundPage() = default;

void CFileFoundPage::OnNext() {}

void CFileFoundPage::OnBack() {}

void CFileFoundPage::OnEnter() {}

void CFileFoundPage::Reset() {}

int CFileFoundPage::SaveState(IRSData*, iCallback*) { return 1; }

int CFileFoundPage::LoadState(IRSData*, iCallback*) { return 1; }

void CFileFoundPage::ShowPage() { Cpage::GetInstance()->SwitchToPage(PAGE_FILE_FOUND); }
