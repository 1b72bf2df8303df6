#include "app/timeestimator.h"

#include "tools/uiapi/uiclock.h"

namespace {

// The tick counter in 32 bits, as the estimator's fields keep it: elapsed
// times are differences, which stay right across a wrap.
uint32_t Tick() { return static_cast<uint32_t>(UiClock::GetTickCount()); }

}  // namespace

void CTimeEstimator::Reset() {
    m_total = 0;
    m_startTick = 0;
    m_elapsedMs = 0;
    m_remainingMs = 0;
}

void CTimeEstimator::Init(uint32_t total) {
    m_total = total;
    m_startTick = Tick();
}

void CTimeEstimator::Restart() { m_startTick = Tick(); }

void CTimeEstimator::Update(int32_t done) {
    if (done < 1) return;
    m_elapsedMs = Tick() - m_startTick;
    const uint64_t left = static_cast<uint32_t>(m_total - static_cast<uint32_t>(done));
    const uint64_t remaining = left * (m_elapsedMs / 100) / static_cast<uint64_t>(done) * 100;
    m_remainingMs = static_cast<uint32_t>(remaining);
}
