#include "tools/uiapi/filesearchpage.h"

namespace {
IFileSearchPage* g_page = nullptr;
}  // namespace

void SetFileSearchPage(IFileSearchPage* page) { g_page = page; }

IFileSearchPage* GetFileSearchPage() { return g_page; }
