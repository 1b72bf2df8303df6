#include "tools/uiapi/updatethrottle.h"

#include "tools/uiapi/uiclock.h"

bool CUpdateThrottle::Accept(bool force) {
    const uint64_t now = UiClock::GetTickCount();
    bool expected = false;
    if (m_started.compare_exchange_strong(expected, true)) m_last = now;
    if (!force) {
        const uint64_t last = m_last.load();
        // A clock that went back (only a test's can) counts as a new start.
        if (now > last && now - last < m_intervalMs) return false;
    }
    m_last = now;
    return true;
}

void CUpdateThrottle::Reset() {
    m_started = false;
    m_last = 0;
}
