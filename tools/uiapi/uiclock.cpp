#include "tools/uiapi/uiclock.h"

#include <atomic>
#include <chrono>

namespace {

std::atomic<UiClock*> g_clock{nullptr};

}  // namespace

uint64_t UiClock::GetTickCount() {
    if (const UiClock* clock = g_clock.load(std::memory_order_acquire)) return clock->NowMs();
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

UiClock* UiClock::Install(UiClock* clock) { return g_clock.exchange(clock, std::memory_order_acq_rel); }
