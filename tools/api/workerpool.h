// A few worker threads that run posted tasks, one per core, for work that is
// CPU-bound and independent per item: the content checks of many files. The
// poster keeps its own results (each task writes its own slot) and waits for
// what it needs; the pool only runs tasks, in the order they were posted.
//
// Each task is told which worker runs it (0 .. Threads() - 1), so that a
// caller can keep one private object per worker (a checker with its own
// buffers) without a lock. A pool that could start no thread runs every task
// on the poster's thread, inside Post.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CWorkerPool {
public:
    using Task = std::function<void(size_t worker)>;

    // threads 0: one per core the machine has, at most kMaxThreads.
    explicit CWorkerPool(size_t threads = 0);
    // Runs what was posted to its end, then joins.
    ~CWorkerPool();
    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;

    static constexpr size_t kMaxThreads = 16;
    // The cores the machine has (at least 1).
    [[nodiscard]] static size_t Cores();

    [[nodiscard]] size_t Threads() const { return m_threads.empty() ? 1 : m_threads.size(); }
    void Post(Task task);
    // Tasks posted and not finished yet.
    [[nodiscard]] size_t Pending() const;
    // Waits until every task posted so far has finished.
    void WaitIdle();
    // Waits at most `ms` for the pending count to fall below `below`; true
    // when it has.
    bool WaitBelow(size_t below, int ms);

private:
    void Run(size_t worker);

    std::vector<std::thread> m_threads;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;      // a task or the end for the workers
    std::condition_variable m_finished;  // a task ended, for the poster
    std::deque<Task> m_tasks;
    size_t m_pending = 0;
    bool m_stop = false;
};
