// Milliseconds for the windows' throttles ("redraw at most once a second").
// The real clock is monotonic. Tests install their own, so a throttle is
// tested without waiting. Safe from any thread: progress panes read it on
// the scan thread.
#pragma once

#include <cstdint>

class UiClock {
public:
    virtual ~UiClock() = default;
    [[nodiscard]] virtual uint64_t NowMs() const = 0;

    // Milliseconds from the installed clock, else from a steady clock. 64
    // bits, so a throttle never sees the count wrap.
    [[nodiscard]] static uint64_t GetTickCount();
    // Installs a clock (null restores the steady one) and returns the one it
    // replaces. The clock must outlive its installation.
    static UiClock* Install(UiClock* clock);
};
