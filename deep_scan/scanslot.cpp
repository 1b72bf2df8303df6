/*
 * An atomic flag admits one holder; others fail without waiting.
 */
#include "deep_scan/scanslot.h"

#include <atomic>

namespace {
std::atomic<bool> g_busy{false};
}

CScanSlot::CScanSlot() {
    bool expected = false;
    m_held = g_busy.compare_exchange_strong(expected, true);
}

CScanSlot::~CScanSlot() {
    // A refused instance must not free the holder's slot.
    if (m_held) g_busy = false;
}

bool CScanSlot::IsBusy() { return g_busy; }
