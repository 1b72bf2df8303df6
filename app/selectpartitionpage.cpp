#include "app/selectpartitionpage.h"

#include "app/page.h"

CSelectPartitionPage::CSelectPartitionPage(QWidget* parent) : CPagePlus(PAGE_SELECT_PARTITION, parent) {}

CSelectPartitionPage::~CSelectPartitionPage() = default;

void CSelectPartitionPage::OnNext() {}

void CSelectPartitionPage::OnBack() {}

void CSelectPartitionPage::OnEnter() {}

void CSelectPartitionPage::Reset() {}

int CSelectPartitionPage::SaveState(IRSData*, iCallback*) { return 1; }

int CSelectPartitionPage::LoadState(IRSData*, iCallback*) { return 1; }

void CSelectPartitionPage::ShowPage() { Cpage::GetInstance()->SwitchToPage(PAGE_SELECT_PARTITION); }

void CSelectPartitionPage::ClearCandidates() {}
