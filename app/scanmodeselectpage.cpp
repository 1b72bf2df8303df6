#include "app/scanmodeselectpage.h"

#include "app/devicelistpage.h"
#include "app/page.h"

CScanModeSelectPage::CScanModeSelectPage(QWidget* parent) : CPagePlus(PAGE_SCAN_MODE, parent) {}

CScanModeSelectPage::~CScanModeSelectPage() = default;

void CScanModeSelectPage::OnNext() {
    Cpage* host = Cpage::GetInstance();
    host->m_deviceListPage->SetPrevPage(this);
    host->SwitchToPage(PAGE_DEVICE_LIST);
}

void CScanModeSelectPage::OnBack() {}

void CScanModeSelectPage::OnEnter() {}

void CScanModeSelectPage::Reset() {}

int CScanModeSelectPage::SaveState(IRSData*, iCallback*) { return 1; }

int CScanModeSelectPage::LoadState(IRSData*, iCallback*) { return 1; }

void CScanModeSelectPage::RefreshList() {}

void CScanModeSelectPage::DrawExtra(QPainter&) {}
