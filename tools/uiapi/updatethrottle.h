// "Redraw at most once every so many milliseconds" for a kind of progress
// pane. One throttle serves every pane of its kind, so two panes of the same
// kind share one rhythm. Accept may be called from any thread: the panes ask
// it on the worker that reports.
#pragma once

#include <atomic>
#include <cstdint>

class CUpdateThrottle {
public:
    explicit CUpdateThrottle(uint64_t intervalMs) : m_intervalMs(intervalMs) {}
    CUpdateThrottle(const CUpdateThrottle&) = delete;
    CUpdateThrottle& operator=(const CUpdateThrottle&) = delete;

    // True when an update may be drawn now, and then now becomes the last
    // update. A forced call is always accepted. The last-update time starts
    // as the time of the first call, and a call in the same millisecond as
    // the last update is accepted too.
    bool Accept(bool force);
    // Forgets the last update: the next call starts afresh.
    void Reset();

private:
    const uint64_t m_intervalMs;
    std::atomic<uint64_t> m_last{0};
    std::atomic<bool> m_started{false};
};
