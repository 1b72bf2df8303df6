#include "tools/uiapi/shownpage.h"

namespace {
IShownPageSource* g_source = nullptr;
}  // namespace

void SetShownPageSource(IShownPageSource* source) { g_source = source; }

IShownPageSource* GetShownPageSource() { return g_source; }

PageType GetShownPageType() { return g_source ? g_source->GetShownPageType() : PAGE_SCAN_MODE; }
