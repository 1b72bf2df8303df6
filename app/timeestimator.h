// The time a scan has left, from the share done so far and the time it took:
// remaining = (total - done) * elapsed / done, in steps of 100 ms. Ticks come
// from the windows' clock, so tests move it by hand.
#pragma once

#include <cstdint>

class CTimeEstimator {
public:
    // Everything 0.
    void Reset();
    // The total units of the work; the clock starts now.
    void Init(uint32_t total);
    // The clock starts again now.
    void Restart();
    // The estimate for done units of the total; nothing below 1. Done values
    // above the total give no useful estimate.
    void Update(int32_t done);

    [[nodiscard]] uint32_t GetRemainingMs() const { return m_remainingMs; }
    [[nodiscard]] uint32_t GetElapsedMs() const { return m_elapsedMs; }
    [[nodiscard]] uint32_t GetTotal() const { return m_total; }

private:
    uint32_t m_total = 0;
    uint32_t m_startTick = 0;
    uint32_t m_elapsedMs = 0;
    uint32_t m_remainingMs = 0;
};
