// The scan pane's arithmetic, without a window: the bar's scale, the texts
// it shows, the time estimate and the redraw throttle, on a clock moved by
// hand.
#include <gtest/gtest.h>

#include "app/searchdlg.h"
#include "app/timeestimator.h"
#include "gui/support/manualuiclock.h"
#include "tools/uiapi/updatethrottle.h"

TEST(SearchScale, BarNeverHasMoreThan1001Steps) {
    struct Row {
        uint64_t span, scale, barMax;
    };
    const Row rows[] = {
        {0, 1, 0},           {1000, 1, 1000},        {1001, 10, 100},      {10000, 10, 1000},
        {10010, 100, 100},   {123456789, 1000000, 123}, {UINT64_MAX, 100000000000000000ull, 184},
    };
    for (const Row& r : rows) {
        const SearchScale s = ComputeSearchScale(r.span);
        EXPECT_EQ(s.scale, r.scale) << r.span;
        EXPECT_EQ(s.barMax, r.barMax) << r.span;
    }
}

TEST(SearchTexts, RemainingTimeInWords) {
    struct Row {
        uint32_t ms;
        const char* text;
    };
    const Row rows[] = {
        {0, "Remaining time:  calculating..."},
        {59000, "Remaining time:   less than 1 minute"},
        {60000, "Remaining time: about  1  minutes"},
        {5 * 60000 + 30000, "Remaining time: about  5  minutes"},
        {59 * 60000 + 59999, "Remaining time: about  59  minutes"},
        {90 * 60000, "Remaining time: more than 1 hour"},
        {2 * 3600000 + 1, "Remaining time: more than 2 hours"},
    };
    for (const Row& r : rows) EXPECT_EQ(FormatRemainingTime(r.ms).toStdString(), r.text) << r.ms;
}

TEST(SearchTexts, ScannedSectorsNeverPassTheTotal) {
    struct Row {
        uint64_t position, total;
        const char* text;
    };
    const Row rows[] = {
        {0, 5000, "0 / 5000"},
        {1, 5000, "999 / 5000"},
        {5, 5000, "4995 / 5000"},
        {6, 5000, "5000 / 5000"},
        {UINT64_MAX, 5000, "5000 / 5000"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(FormatScannedText(r.position, r.total, QString::number(r.total)).toStdString(), r.text);
}

TEST(SearchTexts, PercentIsCappedAndZeroWithoutMaximum) {
    struct Row {
        uint64_t position, max;
        int percent;
    };
    const Row rows[] = {{0, 100, 0}, {1, 3, 33}, {99, 100, 99}, {100, 100, 100}, {250, 100, 100}, {5, 0, 0}};
    for (const Row& r : rows) EXPECT_EQ(ComputePercent(r.position, r.max), r.percent) << r.position << "/" << r.max;
}

TEST(TimeEstimator, RemainingFollowsTheShareDone) {
    ManualUiClock clock(1000);
    struct Row {
        uint32_t total;
        uint64_t elapsedMs;
        int32_t done;
        uint32_t remainingMs;
    };
    const Row rows[] = {
        {1000, 60000, 100, 540000},  // a tenth in a minute: nine minutes left
        {1000, 60050, 100, 540000},  // elapsed counts in whole 100 ms steps
        {1000, 30000, 500, 30000},
        {1000, 99, 10, 0},           // under 100 ms gives no estimate yet
        {100, 3600000, 1, 356400000},
        {1000, 5000, 1000, 0},
    };
    for (const Row& r : rows) {
        CTimeEstimator estimator;
        estimator.Init(r.total);
        clock.Advance(r.elapsedMs);
        estimator.Update(r.done);
        EXPECT_EQ(estimator.GetRemainingMs(), r.remainingMs) << r.total << " " << r.elapsedMs << " " << r.done;
    }
}

TEST(TimeEstimator, NothingDoneChangesNothingAndRestartTakesTheClockAgain) {
    ManualUiClock clock(1000);
    CTimeEstimator estimator;
    estimator.Init(1000);
    clock.Advance(10000);
    estimator.Update(0);
    EXPECT_EQ(estimator.GetRemainingMs(), 0u);
    EXPECT_EQ(estimator.GetElapsedMs(), 0u);
    estimator.Restart();
    clock.Advance(1000);
    estimator.Update(500);
    EXPECT_EQ(estimator.GetElapsedMs(), 1000u);
    EXPECT_EQ(estimator.GetRemainingMs(), 1000u);
    estimator.Reset();
    EXPECT_EQ(estimator.GetTotal(), 0u);
    EXPECT_EQ(estimator.GetRemainingMs(), 0u);
}

TEST(UpdateThrottle, OnceAnIntervalUnlessForced) {
    ManualUiClock clock(50000);
    CUpdateThrottle throttle(1000);
    int accepted = 0;
    // Ten calls within a second: the first draws.
    for (int i = 0; i < 10; ++i) {
        accepted += throttle.Accept(false);
        clock.Advance(99);
    }
    EXPECT_EQ(accepted, 1);
    EXPECT_TRUE(throttle.Accept(true));
    EXPECT_TRUE(throttle.Accept(false));  // in the same millisecond as the last update: drawn too
    clock.Advance(999);
    EXPECT_FALSE(throttle.Accept(false));
    clock.Advance(1);
    EXPECT_TRUE(throttle.Accept(false));
}

TEST(UpdateThrottle, TheFirstCallStartsTheRhythm) {
    ManualUiClock clock(70000);
    CUpdateThrottle throttle(1500);
    EXPECT_TRUE(throttle.Accept(false));
    clock.Advance(1499);
    EXPECT_FALSE(throttle.Accept(false));
    clock.Advance(1);
    EXPECT_TRUE(throttle.Accept(false));
    throttle.Reset();
    clock.Advance(10);
    EXPECT_TRUE(throttle.Accept(false));
}
