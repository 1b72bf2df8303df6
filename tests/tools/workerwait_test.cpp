#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tools/api/workerwait.h"

TEST(RunWorkerAndWait, PumpsUntilTheWorkIsDoneAndPassesAQuitOn) {
    std::atomic<int> pumped{0};
    std::atomic<bool> release{false};
    SetMessagePump([&] {
        if (++pumped == 3) {
            release = true;
            return false;  // the user closed the window meanwhile
        }
        return true;
    });
    ClearQuitRequest();
    int result = 0;
    RunWorkerAndWait(
        [&] {
            while (!release) std::this_thread::yield();
            result = 42;
        },
        1);
    EXPECT_EQ(result, 42);
    EXPECT_GE(pumped, 3);
    EXPECT_TRUE(IsQuitRequested());
    ClearQuitRequest();
    SetMessagePump(nullptr);
    EXPECT_TRUE(PumpPendingMessages());
    EXPECT_FALSE(IsQuitRequested());
}

TEST(RunWorkerAndWait, TheTryingFormRunsTheWorkAndSaysSo) {
    int result = 0;
    EXPECT_TRUE(TryRunWorkerAndWait([&] { result = 7; }, 0));
    EXPECT_EQ(result, 7);
}
