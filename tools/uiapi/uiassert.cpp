#include "tools/uiapi/uiassert.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex g_mutex;
UiAssertHandler g_handler;

void DefaultHandler(const UiAssertFailure& failure) {
#ifndef NDEBUG
    std::fprintf(stderr, "%s:%d: check failed: %s\n", failure.file, failure.line, failure.condition);
    std::abort();
#else
    (void)failure;
#endif
}

}  // namespace

UiAssertHandler SetUiAssertHandler(UiAssertHandler handler) {
    std::lock_guard lock(g_mutex);
    UiAssertHandler previous = std::move(g_handler);
    g_handler = std::move(handler);
    return previous;
}

void UiAssertFailed(const char* condition, const char* file, int line) {
    UiAssertHandler handler;
    {
        std::lock_guard lock(g_mutex);
        handler = g_handler;
    }
    const UiAssertFailure failure{condition, file, line};
    if (handler) {
        handler(failure);
    } else {
        DefaultHandler(failure);
    }
}
