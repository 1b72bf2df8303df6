#include "filesystem/fatfirstcluster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr ContentPart C = ContentPart::Confirmed;
constexpr ContentPart F = ContentPart::Failed;
constexpr ContentPart U = ContentPart::Unchecked;
constexpr FATLayoutVerdict kOwn = FATLayoutVerdict::Own;
constexpr FATLayoutVerdict kOther = FATLayoutVerdict::OtherBytes;
constexpr FATLayoutVerdict kGuessed = FATLayoutVerdict::Guessed;
constexpr FATHighHalfSign kNone = FATHighHalfSign::None;
constexpr FATHighHalfSign kKept = FATHighHalfSign::Kept;

// A candidate written as: "free" or "used", then head and end, then
// "never" for a layout never written and "other" for another entry's start.
FATCandidate Free(ContentPart head = U, ContentPart end = U) { return {0, false, false, head, end, false}; }
FATCandidate Used() { return {0, true, false, U, U, false}; }
FATCandidate Never() { return {0, false, false, U, U, true}; }
FATCandidate OtherStart(ContentPart head, ContentPart end) { return {0, false, true, head, end, false}; }

}  // namespace

TEST(CFATFirstCluster, CandidatesAreTheVolumesClustersOfTheLowHalf) {
    using V = std::vector<uint32_t>;
    EXPECT_EQ(CFATFirstCluster::Candidates(0x0100, 0x30000, 256), (V{0x0100, 0x10100, 0x20100}));
    EXPECT_EQ(CFATFirstCluster::Candidates(0x0100, 0x20100, 256), (V{0x0100, 0x10100, 0x20100}));
    EXPECT_EQ(CFATFirstCluster::Candidates(0x0100, 0x200FF, 256), (V{0x0100, 0x10100}));
    EXPECT_EQ(CFATFirstCluster::Candidates(1, 0x20000, 256), (V{0x10001}));  // 1 is no cluster
    EXPECT_EQ(CFATFirstCluster::Candidates(0, 0x20000, 256), (V{0x10000, 0x20000}));
    EXPECT_EQ(CFATFirstCluster::Candidates(0x0100, 0x30000, 2), (V{0x0100, 0x10100}));
    EXPECT_EQ(CFATFirstCluster::Candidates(0x0200, 0x01FF, 256), V{});
}

// Candidate 0 is the low half's own cluster unless a row says otherwise;
// the order of the folder's entries suggests candidate 1.
TEST(CFATFirstCluster, TheDecisionTable) {
    const struct Row {
        const char* what;
        std::vector<FATCandidate> candidates;
        bool checkable;
        FATHighHalfSign sign;
        size_t index;
        FATLayoutVerdict verdict;
        bool showsCleared;
        size_t lowIndex = 0;
    } rows[] = {
        // Types with a check.
        {"the low half fails, another confirmed head and end: that one, and the volume clears",
         {Free(F), Free(C, C)}, true, kNone, 1, kOwn, true},
        {"the low half confirmed head and end", {Free(C, C), Free(F)}, true, kNone, 0, kOwn, false},
        {"the own start under a newer file, another JPEG's head on a candidate: guessed", {Used(), Free(C, U)}, true,
         kNone, 1, kGuessed, false},
        {"the own start under a newer file, head and end confirmed on another: that one", {Used(), Free(C, C)}, true,
         kNone, 1, kOwn, true},
        {"head alone where no candidate may be the own start taken", {Free(F), Free(C, U)}, true, kNone, 1, kOwn,
         false},
        {"head alone beside another entry's start: guessed", {OtherStart(F, U), Free(C, U)}, true, kNone, 1, kGuessed,
         false},
        {"head and end confirmed where another entry starts: guessed", {Used(), OtherStart(C, C)}, true, kNone, 1,
         kGuessed, false},
        {"head alone beside the low half on a volume that keeps halves: guessed", {Free(F), Free(C, U)}, true, kKept,
         1, kGuessed, false},
        {"two confirmed: guessed, the order's suggestion first", {Free(C, C), Free(C, C)}, true, kNone, 1, kGuessed,
         false},
        {"a head whose end another file took: there, other bytes", {Free(C, F), Free(F)}, true, kNone, 0, kOther,
         false},
        {"a head whose end another file took, one in use beside it: guessed", {Free(C, F), Used()}, true, kNone, 0,
         kGuessed, false},
        {"nothing passes, one in use: that one, overwritten", {Used(), Free(F)}, true, kNone, 0, kOther, false},
        {"nothing passes, nothing in use: guessed, the suggestion", {Free(F), Free(F)}, true, kNone, 1, kGuessed,
         false},
        {"halves kept, the low half passes on its head beside one in use", {Free(C, U), Used()}, true, kKept, 0, kOwn,
         false},
        {"halves kept, the low half fails, another confirmed head and end", {Free(F), Free(C, C)}, true, kKept, 1,
         kOwn, true},
        {"halves kept, nothing passes: the low half, other bytes", {Free(F), Free(F)}, true, kKept, 0, kOther, false},
        {"halves kept, the low half under a newer file, nothing passes: overwritten", {Used(), Free(F)}, true, kKept,
         0, kOther, false},
        {"the low half is no cluster: the one confirmed", {Free(F), Free(C, C)}, true, kNone, 1, kOwn, true, 5},
        {"a check that answers nothing: guessed", {Free(U), Free(U)}, true, kNone, 1, kGuessed, false},
        // Types without a check.
        {"halves kept: the low half", {Free(), Free()}, false, kKept, 0, kOwn, false},
        {"halves kept, the low half in use: the low half (flagged when laid out)", {Used(), Free()}, false, kKept, 0,
         kOwn, false},
        {"halves kept but the low half never written: the written one", {Never(), Free()}, false, kKept, 1, kOwn,
         false},
        {"one written, one never: the written one", {Never(), Free()}, false, kNone, 1, kOwn, false},
        {"the low half in use, the other never written: the low half, overwritten", {Used(), Never()}, false, kNone,
         0, kOther, false},
        {"two written: guessed, the suggestion", {Free(), Free()}, false, kNone, 1, kGuessed, false},
        {"none written: guessed, the suggestion", {Never(), Never()}, false, kNone, 1, kGuessed, false},
        {"one in use, one written: guessed, the written one", {Free(), Used()}, false, kNone, 0, kGuessed, false},
        {"three, one written among the never written", {Never(), Never(), Free()}, false, kNone, 2, kOwn, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const FATFirstClusterChoice choice =
            CFATFirstCluster::Decide(row.candidates, row.checkable, row.sign, row.lowIndex, 1);
        EXPECT_EQ(choice.index, row.index);
        EXPECT_EQ(choice.verdict, row.verdict);
        EXPECT_EQ(choice.showsCleared, row.showsCleared);
    }
}

TEST(CFATFirstCluster, AKnownStartIsJudgedByItsCheck) {
    const struct Row {
        const char* what;
        FATCandidate start;
        FATLayoutVerdict verdict;
    } rows[] = {
        {"head and end confirmed", Free(C, C), kOwn},
        {"head confirmed, no end test", Free(C, U), kOwn},
        {"no check for the type", Free(), kOwn},
        {"head fails: reused and freed", Free(F), kOther},
        {"end fails: the tail is another file's", Free(C, F), kOther},
        {"in use", Used(), kOther},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(CFATFirstCluster::Judge(row.start), row.verdict);
    }
}
