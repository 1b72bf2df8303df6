// The recovery pane's counters: the size text in powers of two, the bar's
// range and position, and the two texts.
#include "session/recoverprogress.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kGiB = 1024 * kMiB;

TEST(CRecoverProgress, SizeTextInPowersOfTwo) {
    struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 Byte"},           {1023, "1023 Byte"},         {1024, "1.00 KB"},
        {kMiB - 1, "1024.00 KB"}, {kMiB, "1.00 MB"},          {kGiB + kGiB / 2, "1.50 GB"},
        {5 * 1000 * kGiB, "5000.00 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(CRecoverProgress::FormatSize(c.bytes), c.text) << c.bytes;
}

TEST(CRecoverProgress, BarRangeAndPosition) {
    struct {
        uint64_t total, done, range, position;
    } cases[] = {
        {0, 0, 1, 1},                                  // nothing to write: a full bar
        {0, 500, 1, 1},
        {1000, 250, 1000, 250},                        // bytes below 1 GiB
        {kGiB - 1, kGiB - 1, kGiB - 1, kGiB - 1},
        {kGiB + kGiB / 2, 0, 1536, 0},                 // MiB from 1 GiB on
        {kGiB + kGiB / 2, 3 * kMiB + 5, 1536, 3},
        {kGiB + kGiB / 2, 2 * kGiB, 1536, 1536},       // written past the ticked total: held at the end
        {1000, 4000, 1000, 1000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CRecoverProgress::RangeFor(c.total), c.range) << c.total;
        EXPECT_EQ(CRecoverProgress::PositionFor(c.done, c.total), c.position) << c.total << " " << c.done;
    }
}

TEST(CRecoverProgress, TextsShowTheTotalFirstAndTheFilesDoneFirst) {
    CRecoverProgress progress;
    progress.SetTotals(12, 3 * kMiB);
    EXPECT_EQ(progress.TotalText(), "3.00 MB / 0");  // nothing reported yet
    EXPECT_EQ(progress.RecoveredText(), "0 / 12");
    progress.AddBytes(1536);
    progress.AddFiles(2);
    EXPECT_EQ(progress.TotalText(), "3.00 MB / 1.50 KB");
    EXPECT_EQ(progress.RecoveredText(), "2 / 12");
    progress.SubtractBytes(4000);  // never below nothing
    EXPECT_EQ(progress.BytesDone(), 0u);
    EXPECT_EQ(progress.TotalText(), "3.00 MB / 0 Byte");
}

TEST(CRecoverProgress, CountsFromAWorkerAndCancelFromTheGui) {
    CRecoverProgress progress;
    progress.SetTotals(1000, 1000 * 512);
    std::thread worker([&progress] {
        for (int i = 0; i < 1000; ++i) {
            progress.AddBytes(512);
            progress.AddFiles(1);
        }
    });
    progress.Cancel();
    worker.join();
    EXPECT_TRUE(progress.IsCancelled());
    EXPECT_EQ(progress.FilesDone(), 1000u);
    EXPECT_EQ(progress.BytesDone(), 1000u * 512);
    // New totals keep the counts and the cancel.
    progress.SetTotals(5, 10);
    EXPECT_TRUE(progress.IsCancelled());
    EXPECT_EQ(progress.FilesDone(), 1000u);
}

}  // namespace
