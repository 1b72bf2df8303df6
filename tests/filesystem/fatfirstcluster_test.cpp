#include "filesystem/fatfirstcluster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filesystem/fatclusterclaims.h"
#include "filesystem/profile.h"

namespace {

constexpr ContentPart C = ContentPart::Confirmed;
constexpr ContentPart F = ContentPart::Failed;
constexpr ContentPart U = ContentPart::Unchecked;
constexpr FATHighHalfSign kNone = FATHighHalfSign::None;
constexpr FATHighHalfSign kKept = FATHighHalfSign::Kept;
constexpr uint8_t kOwn = 0;
constexpr uint8_t kOther = PROFILE_STATUS_OVERWRITTEN;
constexpr uint8_t kGuessed = PROFILE_STATUS_FIRST_CLUSTER_GUESSED;
constexpr uint8_t kGuessedOther = PROFILE_STATUS_FIRST_CLUSTER_GUESSED | PROFILE_STATUS_OVERWRITTEN;
constexpr uint8_t kUnconfirmed = PROFILE_STATUS_NOT_CONFIRMED;
constexpr uint8_t kUnproven = PROFILE_STATUS_START_UNPROVEN;

// What a check may say of a layout.
FileConfirmation Check(ContentPart head, ContentPart end = U, EndGrade grade = EndGrade::None, bool bytes = false,
                       bool other = false) {
    return {head, end, grade, bytes, other};
}
// A walk that checks the bytes (a JPEG decoded, CRCs) ending exactly at the size.
const FileConfirmation kProof = Check(C, C, EndGrade::Exact, true);
// A walk of a structure only (TIFF, MP4) ending exactly at the size.
const FileConfirmation kExact = Check(C, C, EndGrade::Exact);
// The first sector's head test alone: the layout was not walked.
const FileConfirmation kHead = Check(C);
// A smaller file of the type, then zeros: a checking walk ended early.
const FileConfirmation kSmallerThenZeros = Check(C, C, EndGrade::Padded, true);
const FileConfirmation kPadded = Check(C, C, EndGrade::Padded);
const FileConfirmation kTail = Check(C, C, EndGrade::TailOnly);
// A checking walk that broke on other bytes (another picture's head over the own tail).
const FileConfirmation kBroken = Check(C, F, EndGrade::Failed, true, true);
// The structure's walk failed, nothing showing the bytes another file's.
const FileConfirmation kUnknownEnd = Check(C, F, EndGrade::Failed);
const FileConfirmation kNotHead = Check(F);
// Another type's head.
const FileConfirmation kOtherHead = Check(F, U, EndGrade::None, false, true);

FATCandidate Free(FileConfirmation check = {}) {
    FATCandidate c;
    c.check = check;
    return c;
}
// A candidate at a cluster, for rows where distance counts.
FATCandidate At(FATCandidate c, uint32_t cluster) {
    c.cluster = cluster;
    return c;
}
FATCandidate Used() {
    FATCandidate c;
    c.inUse = true;
    return c;
}
FATCandidate OtherStart(FileConfirmation check = {}) {
    FATCandidate c = Free(check);
    c.otherStart = true;
    return c;
}
FATCandidate Never() {
    FATCandidate c;
    c.neverWritten = true;
    return c;
}
FATCandidate InOtherLayout() {
    FATCandidate c;
    c.inOtherLayout = true;
    return c;
}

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
        uint8_t marks;
        bool showsCleared = false;
        size_t lowIndex = 0;
    } rows[] = {
        // Types with a check. Proof decides.
        {"the low half not the type, another proven: that one, and the volume clears", {Free(kNotHead), Free(kProof)},
         true, kNone, 1, kOwn, true},
        {"the low half proven", {Free(kProof), Free(kNotHead)}, true, kNone, 0, kOwn},
        {"the own start under a newer file, another proven: that one", {Used(), Free(kProof)}, true, kNone, 1, kOwn,
         true},
        {"proven where another entry starts: that one, the claims weigh the two", {Used(), OtherStart(kProof)}, true,
         kNone, 1, kOwn, true},
        {"two proven: guessed, the suggestion", {Free(kProof), Free(kProof)}, true, kNone, 1, kGuessed},
        {"the low half is no cluster: the one proven", {Free(kNotHead), Free(kProof)}, true, kNone, 1, kOwn, true, 5},
        // Nothing may hold the file but the one that passes.
        {"a head alone, nothing else may hold the file: taken, proven when read", {Free(kNotHead), Free(kHead)}, true,
         kNone, 1, kOwn},
        {"a structure ending exactly, nothing else may hold the file", {Free(kNotHead), Free(kExact)}, true, kNone, 1,
         kOwn},
        {"a tail alone, nothing else may hold the file", {Free(kNotHead), Free(kTail)}, true, kNone, 1, kOwn},
        {"a zip then zeros, nothing else may hold it: could not be confirmed", {Free(kNotHead), Free(kSmallerThenZeros)},
         true, kNone, 1, kUnconfirmed},
        // Padding, a tail or a head alone never beat a rival.
        {"a smaller picture then zeros beside the own start under a newer file: guessed", {Used(), Free(kSmallerThenZeros)},
         true, kNone, 1, kGuessed},
        {"padding beside one in use: guessed", {Used(), Free(kPadded)}, true, kNone, 1, kGuessed},
        {"a tail beside another entry's start: guessed", {OtherStart(kNotHead), Free(kTail)}, true, kNone, 1, kGuessed},
        // The one head beside clusters now another file's (or another
        // entry's start that fails), not walked: taken, its proof waits for
        // the bytes to be read.
        {"a head alone beside another entry's start that fails: waits for its proof",
         {OtherStart(kNotHead), Free(kHead)}, true, kNone, 1, kUnproven},
        {"a head alone beside one in use: waits for its proof", {Used(), Free(kHead)}, true, kNone, 1, kUnproven},
        {"a head alone on another entry's start: guessed", {Free(kNotHead), OtherStart(kHead)}, true, kNone, 1,
         kGuessed},
        {"a structure ending exactly beside one in use (a .MOV): guessed", {Used(), Free(kExact)}, true, kNone, 1,
         kGuessed},
        {"the one passing is another entry's start: guessed", {Free(kNotHead), OtherStart(kExact)}, true, kNone, 1,
         kGuessed},
        {"two structures ending exactly: guessed, the suggestion", {Free(kExact), Free(kExact)}, true, kNone, 1,
         kGuessed},
        {"two pass, one exact: guessed, the exact one", {Free(kExact), Free(kPadded)}, true, kNone, 0, kGuessed},
        // The kept sign.
        {"kept: the low half proven beside another passing", {Free(kProof), Free(kExact)}, true, kKept, 0, kOwn},
        {"kept: the low half proven beside another proven", {Free(kProof), Free(kProof)}, true, kKept, 0, kOwn},
        {"kept: the low half the only one that passes", {Free(kHead), Free(kNotHead)}, true, kKept, 0, kOwn},
        {"kept: the low half passes beside one in use", {Free(kHead), Used()}, true, kKept, 0, kOwn},
        {"kept: the low half passes beside another entry's start passing", {Free(kHead), OtherStart(kHead)}, true,
         kKept, 0, kOwn},
        {"kept: the low half not read, nothing competing: taken, proven when read", {Free(), OtherStart()}, true,
         kKept, 0, kOwn},
        {"kept: the low half not read, a head elsewhere: guessed", {Free(), Free(kHead)}, true, kKept, 1, kGuessed},
        {"kept: two TIFF heads, the low half's among them: guessed, the low half first", {Free(kExact), Free(kExact)},
         true, kKept, 0, kGuessed},
        {"kept: padding on the low half beside another exact: guessed, the exact one", {Free(kPadded), Free(kExact)},
         true, kKept, 1, kGuessed},
        {"kept: the low half only a smaller picture then zeros: could not be confirmed",
         {Free(kSmallerThenZeros), Free(kNotHead)}, true, kKept, 0, kUnconfirmed},
        {"kept: the low half fails, another proven", {Free(kNotHead), Free(kProof)}, true, kKept, 1, kOwn, true},
        {"kept: a head beside the low half: guessed", {Free(kNotHead), Free(kHead)}, true, kKept, 1, kGuessed},
        {"kept: nothing passes, another type's head on the low half: overwritten", {Free(kOtherHead), Free(kNotHead)},
         true, kKept, 0, kOther},
        {"kept: nothing passes, nothing known of the low half: could not be confirmed", {Free(kNotHead), Free(kNotHead)},
         true, kKept, 0, kUnconfirmed},
        {"kept: the low half under a newer file: overwritten", {Used(), Free(kNotHead)}, true, kKept, 0, kOther},
        // None passes.
        {"another picture's head over the own tail, its entry reused: there, overwritten", {Free(kBroken),
         Free(kNotHead)}, true, kNone, 0, kOther},
        {"a head whose walk failed, nothing showing other bytes: could not be confirmed", {Free(kUnknownEnd),
         Free(kNotHead)}, true, kNone, 0, kUnconfirmed},
        {"another picture's head over the own tail, its entry still there: guessed and overwritten",
         {OtherStart(kBroken), Free(kNotHead)}, true, kNone, 0, kGuessedOther},
        {"a head whose walk broke beside one in use: guessed and overwritten", {Free(kBroken), Used()}, true, kNone, 0,
         kGuessedOther},
        {"nothing passes, one in use: a free one, guessed, never the live one", {Used(), Free(kNotHead)}, true, kNone,
         1, kGuessed},
        {"nothing passes, another type's head on the free one: guessed and overwritten", {Used(), Free(kOtherHead)},
         true, kNone, 1, kGuessedOther},
        {"nothing passes, nothing in use: guessed, the suggestion", {Free(kNotHead), Free(kNotHead)}, true, kNone, 1,
         kGuessed},
        {"nothing passes, the suggestion another type's head: the other free one", {Free(kNotHead), Free(kOtherHead)},
         true, kNone, 0, kGuessed},
        {"every candidate in use: guessed, another file's bytes", {Used(), Used()}, true, kNone, 1, kGuessedOther},
        {"a check that answers nothing: guessed", {Free(), Free()}, true, kNone, 1, kGuessed},
        // Types without a check.
        {"no check, kept: the low half", {Free(), Free()}, false, kKept, 0, kOwn},
        {"no check, kept, the low half in use: overwritten", {Used(), Free()}, false, kKept, 0, kOther},
        // (The settle step asks with the kept sign only where the low half
        // was written: one never written is a candidate among the others.)
        {"no check, kept, the low half never written: the low half", {Never(), Free()}, false, kKept, 0, kOwn},
        {"no check: one written, one never: the written one", {Never(), Free()}, false, kNone, 1, kOwn},
        {"no check: three, one written among the never written", {Never(), Never(), Free()}, false, kNone, 2, kOwn},
        {"no check: an all-zero file beside another deleted file's start: guessed, not that one",
         {Never(), OtherStart()}, false, kNone, 0, kGuessed},
        {"no check: an all-zero file beside another deleted file's layout: guessed, not that one",
         {Never(), InOtherLayout()}, false, kNone, 0, kGuessed},
        {"no check: the low half in use, the other never written: the free one, guessed", {Used(), Never()}, false,
         kNone, 1, kGuessed},
        {"no check: two written: guessed, the suggestion", {Free(), Free()}, false, kNone, 1, kGuessed},
        {"no check: none written: guessed, the suggestion", {Never(), Never()}, false, kNone, 1, kGuessed},
        {"no check: one in use, one written: guessed, the written one", {Free(), Used()}, false, kNone, 0, kGuessed},
        // The suggestion missed by a high half (a file filled a hole): the
        // written one nearest it, not the low half's own far below.
        {"no check: the suggestion never written: the written one nearest it",
         {At(Free(), 0x0100), At(Never(), 0x30100), At(Never(), 0x40100), At(Free(), 0x20100)}, false, kNone, 3,
         kGuessed},
        {"nothing passes, the suggestion another type's head: the free one nearest it",
         {At(Free(kNotHead), 0x0100), At(Free(kOtherHead), 0x30100), At(Free(kNotHead), 0x20100)}, true, kNone, 2,
         kGuessed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const FATFirstClusterChoice choice =
            CFATFirstCluster::Decide(row.candidates, row.checkable, row.sign, row.lowIndex, 1);
        EXPECT_EQ(choice.index, row.index);
        EXPECT_EQ(static_cast<int>(choice.marks), static_cast<int>(row.marks));
        EXPECT_EQ(choice.showsCleared, row.showsCleared);
    }
}

// Whose layouts the tree build walks whole: only where the choice hangs
// on more than the heads.
TEST(CFATFirstCluster, TheLayoutsAreWalkedOnlyWhereTheChoiceIsAtStake) {
    const struct Row {
        const char* what;
        std::vector<FATCandidate> candidates;
        bool mayBeKept;
        bool atStake;
    } rows[] = {
        {"one head, no rival", {Free(kNotHead), Free(kHead)}, false, false},
        {"no head", {Free(kNotHead), Free(kNotHead)}, false, false},
        // The others another file's now, or failing: the head decides, the
        // walk would change only the mark.
        {"one head beside one in use", {Used(), Free(kHead)}, false, false},
        {"one head beside another entry's start that fails", {OtherStart(kNotHead), Free(kHead)}, false, false},
        {"one head beside one in use and one never written", {Used(), Free(kHead), Free(kNotHead)}, false, false},
        {"one head on another entry's start", {Free(kNotHead), OtherStart(kHead)}, false, true},
        {"two heads", {Free(kHead), Free(kHead)}, false, true},
        {"a head one sector cannot tell beside a head", {Free(), Free(kHead)}, false, true},
        {"halves may be kept: the low half's head alone", {Free(kHead), Free(kNotHead)}, true, false},
        {"halves may be kept: the low half's head beside one in use", {Free(kHead), Used()}, true, false},
        {"halves may be kept: the low half's head beside another entry's start's", {Free(kHead), OtherStart(kHead)},
         true, false},
        {"halves may be kept: the low half's head beside another free head", {Free(kHead), Free(kHead)}, true, true},
        {"halves may be kept: a head away from the low half", {Free(kNotHead), Free(kHead)}, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(CFATFirstCluster::AtStake(row.candidates, row.mayBeKept, 0), row.atStake);
    }
}

// A start that waited for its proof: proven, it stands; anything less and
// the start is a guess, overwritten too where the bytes show another file's.
TEST(CFATFirstCluster, AStartThatWaitedForItsProofIsSettledByIt) {
    const struct Row {
        const char* what;
        FileConfirmation check;
        uint8_t marks;
    } rows[] = {
        {"proven", kProof, kOwn},
        {"a structure ending exactly, not byte-checked", kExact, kGuessed},
        {"a smaller picture then zeros", kSmallerThenZeros, kGuessed},
        {"padding", kPadded, kGuessed},
        {"a checking walk that broke on other bytes", kBroken, kGuessedOther},
        {"the check does not know this file's ending", kUnknownEnd, kGuessed},
        {"another type's head", kOtherHead, kGuessedOther},
        {"nothing the type can tell", {}, kGuessed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(static_cast<int>(CFATFirstCluster::MarksOfUnprovenStart(row.check)), static_cast<int>(row.marks));
    }
}

TEST(CFATFirstCluster, AKnownStartIsJudgedByItsWalks) {
    const struct Row {
        const char* what;
        FATCandidate start;
        bool liveMiddle;
        bool contiguousRead;
        FileConfirmation contiguous;
        uint8_t marks;
    } rows[] = {
        {"not walked: proven when read", Free(), false, false, {}, kOwn},
        {"in use", Used(), false, false, {}, kOther},
        {"proven", Free(kProof), false, false, {}, kOwn},
        {"a structure ending exactly", Free(kExact), false, false, {}, kOwn},
        {"another picture's head over the own tail, the entry reused", Free(kBroken), false, false, {}, kOther},
        {"the check does not know this file's ending", Free(kUnknownEnd), false, false, {}, kUnconfirmed},
        {"a smaller picture then zeros", Free(kSmallerThenZeros), false, false, {}, kUnconfirmed},
        {"another type's head", Free(kOtherHead), false, false, {}, kOther},
        // Laid out around clusters live files hold.
        {"around live clusters, no check: could not be confirmed", Free(), true, false, {}, kUnconfirmed},
        {"around live clusters, proven", Free(kProof), true, true, kNotHead, kOwn},
        {"a hole in the middle: ends early into zeros, the clusters in a row end at the size", Free(kPadded), true,
         true, kTail, kOther},
        {"a hole in the middle: the walk breaks, the clusters in a row end exactly", Free(kUnknownEnd), true, true,
         kExact, kOther},
        {"around live clusters, exact, the clusters in a row not the file", Free(kExact), true, true, kUnknownEnd,
         kOwn},
        {"around live clusters, both exact: could not be confirmed", Free(kExact), true, true, kExact, kUnconfirmed},
        {"around live clusters, no end either way: a live file took its rest", Free(kUnknownEnd), true, true,
         kUnknownEnd, kOther},
        {"around live clusters, no end, the clusters in a row not read", Free(kUnknownEnd), true, false, {},
         kUnconfirmed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(static_cast<int>(CFATFirstCluster::Judge(row.start, row.liveMiddle,
                                                           row.contiguousRead ? &row.contiguous : nullptr)),
                  static_cast<int>(row.marks));
    }
}

// The check of bytes read anyway (a recovery, a preview, a thumbnail).
TEST(CFATFirstCluster, BytesReadAnywayAreMarkedByTheirCheck) {
    const struct Row {
        const char* what;
        FileConfirmation check;
        uint8_t marks;
        FATClaimStrength strength;
    } rows[] = {
        {"proven", kProof, kOwn, FATClaimStrength::Proven},
        {"a structure ending exactly", kExact, kOwn, FATClaimStrength::Exact},
        {"a tail alone", kTail, kOwn, FATClaimStrength::Passes},
        {"padding after a structure", kPadded, kOwn, FATClaimStrength::Passes},
        {"a smaller file of the type, then zeros", kSmallerThenZeros, kUnconfirmed, FATClaimStrength::Passes},
        {"a checking walk broke on other bytes", kBroken, kOther, FATClaimStrength::Fails},
        {"the check does not know this file", kUnknownEnd, kUnconfirmed, FATClaimStrength::Fails},
        {"another type's head", kOtherHead, kOther, FATClaimStrength::Fails},
        {"no check for the type", {}, kOwn, FATClaimStrength::Passes},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(static_cast<int>(CFATFirstCluster::MarksOf(row.check)), static_cast<int>(row.marks));
        EXPECT_EQ(CFATFirstCluster::StrengthOf(row.check), row.strength);
    }
}

// Deleted layouts over the same clusters: one is wrong, the checks tell
// which where they can; dates are not asked.
TEST(CFATClusterClaims, ProofKeepsAClaimAndNothingElseDecides) {
    constexpr FATClaimStrength P = FATClaimStrength::Proven;
    constexpr FATClaimStrength E = FATClaimStrength::Exact;
    constexpr FATClaimStrength S = FATClaimStrength::Passes;
    constexpr FATClaimStrength X = FATClaimStrength::Fails;
    constexpr uint8_t kClaimed = PROFILE_STATUS_CLUSTERS_CLAIMED;
    const struct Row {
        const char* what;
        std::vector<FATClaimSpan> spans;
        std::vector<FATClaimStrength> strength;
        std::vector<uint8_t> marks;
        std::vector<bool> contested;
    } rows[] = {
        {"the fragmented newer file over the older, exact one", {{10, 20, 0}, {5, 8, 1}, {12, 15, 1}}, {P, X},
         {kOwn, kOther}, {true, true}},
        {"one proven beside one whose check merely passes", {{10, 20, 0}, {15, 25, 1}}, {P, S}, {kOwn, kOther},
         {true, true}},
        {"two of types without a check: nothing decides", {{10, 20, 0}, {10, 20, 1}}, {S, S}, {kClaimed, kClaimed},
         {true, true}},
        {"two proven: nothing decides", {{10, 20, 0}, {19, 30, 1}}, {P, P}, {kClaimed, kClaimed}, {true, true}},
        {"a structure ending exactly beside a failing check", {{10, 20, 0}, {10, 12, 1}}, {E, X}, {kOwn, kClaimed},
         {true, true}},
        {"two structures ending exactly", {{10, 20, 0}, {10, 12, 1}}, {E, E}, {kClaimed, kClaimed}, {true, true}},
        {"spans that touch share no cluster", {{10, 20, 0}, {20, 30, 1}}, {S, S}, {kOwn, kOwn}, {false, false}},
        // A start inside another's layout was allocated after that one was
        // deleted: it stands, and the other holds it from there on.
        {"a chain: the one meeting the proven one holds its bytes, the next starts inside it",
         {{10, 20, 0}, {15, 30, 1}, {25, 40, 2}}, {P, S, S}, {kOwn, kOther, kOwn}, {true, true, true}},
        {"one span inside another, a third inside it too", {{10, 100, 0}, {11, 12, 1}, {50, 60, 2}}, {S, P, S},
         {kOther, kOwn, kOwn}, {true, true, true}},
        {"a newer file inside an older layout, no checks", {{10, 20, 0}, {15, 18, 1}}, {S, S}, {kOther, kOwn},
         {true, true}},
        {"a newer file inside an older layout, the newer a structure ending exactly", {{10, 20, 0}, {15, 25, 1}},
         {S, E}, {kOther, kOwn}, {true, true}},
        {"a newer file inside an older layout, the older a structure ending exactly", {{10, 20, 0}, {15, 25, 1}},
         {E, S}, {kOther, kOwn}, {true, true}},
        {"a failing claim beside an unchecked exact one: it contests nothing", {{10, 20, 0}, {12, 30, 1}}, {S, X},
         {kOwn, kClaimed}, {true, true}},
        {"a failing claim whose start lies in another's layout takes nothing", {{10, 20, 0}, {15, 30, 1}}, {S, X},
         {kOwn, kClaimed}, {true, true}},
        {"a newer file inside a failing older layout", {{10, 20, 0}, {15, 18, 1}}, {X, S}, {kOther, kOwn},
         {true, true}},
        {"two starts on one cluster, no checks: nothing tells", {{10, 20, 0}, {10, 14, 1}}, {S, S},
         {kClaimed, kClaimed}, {true, true}},
        {"pieces that meet past both starts: nothing tells", {{10, 12, 0}, {20, 30, 0}, {15, 17, 1}, {25, 27, 1}},
         {S, S}, {kClaimed, kClaimed}, {true, true}},
        {"a file's own spans never meet it", {{10, 20, 0}, {20, 30, 0}, {40, 50, 1}}, {S, S}, {kOwn, kOwn},
         {false, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<FATClaimSpan> spans = row.spans;
        EXPECT_EQ(CFATClusterClaims::Settle(spans, row.strength), row.marks);
        spans = row.spans;
        EXPECT_EQ(CFATClusterClaims::Contested(spans, row.strength.size()), row.contested);
    }
}
