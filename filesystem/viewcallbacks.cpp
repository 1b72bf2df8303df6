#include "filesystem/viewcallbacks.h"

#include <atomic>

namespace {
// The background save reads it from its worker; registration happens once.
std::atomic<IPageInfoSource*> g_pageInfoSource{nullptr};
}  // namespace

void SetPageInfoSource(IPageInfoSource* source) { g_pageInfoSource.store(source); }

std::string GetPageInfoText() {
    IPageInfoSource* source = g_pageInfoSource.load();
    return source ? source->GetInfoText() : std::string();
}
