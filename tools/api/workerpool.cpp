#include "tools/api/workerpool.h"

#include <algorithm>
#include <chrono>
#include <system_error>

size_t CWorkerPool::Cores() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

CWorkerPool::CWorkerPool(size_t threads) {
    const size_t n = std::min(threads ? threads : Cores(), kMaxThreads);
    m_threads.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        try {
            m_threads.emplace_back([this, i] { Run(i); });
        } catch (const std::system_error&) {
            break;  // fewer workers, or none: Post runs the task itself
        }
    }
}

CWorkerPool::~CWorkerPool() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads) t.join();
}

void CWorkerPool::Post(Task task) {
    if (m_threads.empty()) {
        task(0);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_tasks.push_back(std::move(task));
        ++m_pending;
    }
    m_wake.notify_one();
}

size_t CWorkerPool::Pending() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_pending;
}

void CWorkerPool::WaitIdle() {
    std::unique_lock<std::mutex> hold(m_lock);
    m_finished.wait(hold, [this] { return m_pending == 0; });
}

bool CWorkerPool::WaitBelow(size_t below, int ms) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_finished.wait_for(hold, std::chrono::milliseconds(ms), [&] { return m_pending < below; });
}

void CWorkerPool::Run(size_t worker) {
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_wake.wait(hold, [this] { return m_stop || !m_tasks.empty(); });
        // What was posted runs to its end before the pool goes.
        if (m_tasks.empty()) return;
        Task task = std::move(m_tasks.front());
        m_tasks.pop_front();
        hold.unlock();
        task(worker);
        hold.lock();
        --m_pending;
        m_finished.notify_all();
    }
}
