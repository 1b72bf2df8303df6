// The throttles' clock and the windows' checks, without a window.
#include <gtest/gtest.h>

#include <thread>

#include "gui/support/manualuiclock.h"
#include "gui/support/uiassertrecorder.h"
#include "tools/uiapi/uiassert.h"
#include "tools/uiapi/uiclock.h"

TEST(UiClock, TestClockReplacesTheRealOneWhileItLives) {
    const uint64_t before = UiClock::GetTickCount();
    {
        ManualUiClock clock(5000);
        EXPECT_EQ(UiClock::GetTickCount(), 5000u);
        clock.Advance(999);
        EXPECT_EQ(UiClock::GetTickCount(), 5999u);
        {
            ManualUiClock inner(1);
            EXPECT_EQ(UiClock::GetTickCount(), 1u);
        }
        EXPECT_EQ(UiClock::GetTickCount(), 5999u);
    }
    EXPECT_GE(UiClock::GetTickCount(), before);
}

TEST(UiClock, IsReadFromAnyThread) {
    ManualUiClock clock(42);
    uint64_t seen = 0;
    std::thread worker([&] { seen = UiClock::GetTickCount(); });
    worker.join();
    EXPECT_EQ(seen, 42u);
}

TEST(UiClock, RealClockNeverRunsBack) {
    uint64_t last = UiClock::GetTickCount();
    for (int i = 0; i < 1000; ++i) {
        const uint64_t now = UiClock::GetTickCount();
        EXPECT_GE(now, last);
        last = now;
    }
}

namespace {

int NeutralOnBadIndex(int index, int count) {
    if (!UI_ASSERT(index >= 0 && index < count)) return 2;
    return 0;
}

}  // namespace

TEST(UiAssert, BadArgumentGivesTheNeutralValueAndIsRecorded) {
    UiAssertRecorder checks;
    EXPECT_EQ(NeutralOnBadIndex(0, 3), 0);
    EXPECT_EQ(checks.Count(), 0);
    EXPECT_EQ(NeutralOnBadIndex(3, 3), 2);
    EXPECT_EQ(NeutralOnBadIndex(-1, 3), 2);
    ASSERT_EQ(checks.Count(), 2);
    EXPECT_EQ(checks.Failures()[0].toStdString(), "index >= 0 && index < count");
}

TEST(UiAssert, RecorderPutsThePreviousHandlerBack) {
    UiAssertRecorder outer;
    {
        UiAssertRecorder inner;
        UI_ASSERT(false);
        EXPECT_EQ(inner.Count(), 1);
    }
    UI_ASSERT(1 == 2);
    EXPECT_EQ(outer.Count(), 1);
}
