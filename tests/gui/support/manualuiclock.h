// A clock a test moves by hand, installed for the throttles while it lives.
#pragma once

#include <atomic>
#include <cstdint>

#include "tools/uiapi/uiclock.h"

class ManualUiClock : public UiClock {
public:
    explicit ManualUiClock(uint64_t start = 100000) : m_now(start) { m_previous = UiClock::Install(this); }
    ~ManualUiClock() override { UiClock::Install(m_previous); }
    ManualUiClock(const ManualUiClock&) = delete;
    ManualUiClock& operator=(const ManualUiClock&) = delete;

    [[nodiscard]] uint64_t NowMs() const override { return m_now.load(); }
    void Advance(uint64_t ms) { m_now += ms; }
    void Set(uint64_t ms) { m_now = ms; }

private:
    std::atomic<uint64_t> m_now;
    UiClock* m_previous = nullptr;
};
