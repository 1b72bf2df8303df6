#include "app/devicelistpage.h"

#include "deep_scan/searchmachine.h"

CDeviceListPage::CDeviceListPage(QWidget* parent) : CPagePlus(PAGE_DEVICE_LIST, parent) {}

CDeviceListPage::~CDeviceListPage() { DeleteSearchMachine(); }

void CDeviceListPage::OnNext() {}

void CDeviceListPage::OnBack() {}

void CDeviceListPage::OnEnter() {}

void CDeviceListPage::Reset() {}

int CDeviceListPage::SaveState(IRSData*, iCallback*) { return 1; }

int CDeviceListPage::LoadState(IRSData*, iCallback*) { return 1; }

void CDeviceListPage::DeleteSearchMachine() {
    delete m_searchMachine;
    m_searchMachine = nullptr;
}
