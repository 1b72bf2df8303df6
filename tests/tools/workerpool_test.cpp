#include "tools/api/workerpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

TEST(CWorkerPool, RunsEveryTaskOnTheWorkerItNames) {
    for (const size_t threads : {size_t{1}, size_t{3}, size_t{0}}) {
        SCOPED_TRACE(threads);
        std::vector<int> ran(500, 0);
        std::mutex lock;
        std::set<size_t> workers;
        size_t count = 0;
        {
            CWorkerPool pool(threads);
            count = pool.Threads();
            EXPECT_EQ(count, threads ? threads : std::min(CWorkerPool::Cores(), CWorkerPool::kMaxThreads));
            for (size_t i = 0; i < ran.size(); ++i) {
                pool.Post([&, i](size_t worker) {
                    ++ran[i];
                    std::lock_guard<std::mutex> hold(lock);
                    workers.insert(worker);
                });
            }
            pool.WaitIdle();
            EXPECT_EQ(pool.Pending(), 0u);
        }
        for (int r : ran) EXPECT_EQ(r, 1);
        for (size_t w : workers) EXPECT_LT(w, count);
    }
}

// Its end runs what was posted to its end: no task is dropped.
TEST(CWorkerPool, GoingAwayFinishesWhatWasPosted) {
    std::atomic<int> ran{0};
    {
        CWorkerPool pool(2);
        for (int i = 0; i < 20; ++i) {
            pool.Post([&](size_t) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++ran;
            });
        }
    }
    EXPECT_EQ(ran.load(), 20);
}

// A bounded queue for the poster: it waits until fewer than n are pending.
TEST(CWorkerPool, WaitBelowTellsWhenTheQueueHasRoom) {
    CWorkerPool pool(2);
    std::atomic<bool> release{false};
    for (int i = 0; i < 4; ++i)
        pool.Post([&](size_t) {
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    EXPECT_FALSE(pool.WaitBelow(4, 5));
    release = true;
    while (!pool.WaitBelow(1, 50)) {
    }
    EXPECT_EQ(pool.Pending(), 0u);
}
