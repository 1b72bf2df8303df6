#include "filesystem/fatfirstcluster.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "filesystem/profile.h"

namespace {

constexpr uint8_t kOther = PROFILE_STATUS_OVERWRITTEN;
constexpr uint8_t kGuessed = PROFILE_STATUS_FIRST_CLUSTER_GUESSED;
constexpr uint8_t kUnconfirmed = PROFILE_STATUS_NOT_CONFIRMED;
constexpr uint8_t kUnproven = PROFILE_STATUS_START_UNPROVEN;

// The head is the file's type, and nothing read says the end is not there.
bool HeadFits(const FileConfirmation& c) {
    return c.head == ContentPart::Confirmed && c.end != ContentPart::Failed;
}

bool Fails(const FileConfirmation& c) { return c.head == ContentPart::Failed || c.end == ContentPart::Failed; }

// Only the first sector's head test was read of the layout: no walk.
bool HeadOnly(const FileConfirmation& c) { return c.end == ContentPart::Unchecked && c.grade == EndGrade::None; }

// A walk that checks the bytes ended before the size: a smaller file of the
// type and then zeros, or only the tail looked at. Not this file's proof.
bool EndedShort(const FileConfirmation& c) { return c.bytesChecked && c.grade != EndGrade::Exact; }

// Bytes that stand as the file's where nothing else may hold it: proven, or
// passing where no walk that checks bytes ended short.
bool Stands(const FileConfirmation& c) { return c.Proven() || (HeadFits(c) && !EndedShort(c)); }

bool Passes(const FATCandidate& c) { return !c.inUse && HeadFits(c.check); }
bool Proven(const FATCandidate& c) { return !c.inUse && c.check.Proven(); }
bool ExactlyEnds(const FATCandidate& c) {
    return Passes(c) && c.check.end == ContentPart::Confirmed && c.check.grade == EndGrade::Exact;
}
bool StandsFree(const FATCandidate& c) { return !c.inUse && Stands(c.check); }
bool HeadHere(const FATCandidate& c) { return !c.inUse && c.check.head == ContentPart::Confirmed; }
bool MayBeHead(const FATCandidate& c) { return !c.inUse && c.check.head != ContentPart::Failed; }
bool IsFree(const FATCandidate& c) { return !c.inUse; }
// Free, and nothing read of it.
bool Unread(const FATCandidate& c) {
    return !c.inUse && c.check.head == ContentPart::Unchecked && c.check.end == ContentPart::Unchecked;
}
bool FreeNotOther(const FATCandidate& c) { return !c.inUse && !c.check.otherBytes; }
bool Any(const FATCandidate&) { return true; }
bool Claimed(const FATCandidate& c) { return c.otherStart || c.inOtherLayout; }
bool WrittenUnclaimed(const FATCandidate& c) { return !c.inUse && !c.neverWritten && !Claimed(c); }
bool FreeUnclaimed(const FATCandidate& c) { return !c.inUse && !Claimed(c); }

using Pick = bool (*)(const FATCandidate&);

// Among the candidates `pick` accepts: the first of `order` it accepts,
// else the first; candidates.size() when it accepts none.
size_t Preferred(std::span<const FATCandidate> candidates, std::span<const size_t> order, Pick pick) {
    for (size_t i : order)
        if (i < candidates.size() && pick(candidates[i])) return i;
    for (size_t i = 0; i < candidates.size(); ++i)
        if (pick(candidates[i])) return i;
    return candidates.size();
}

// The likeliest candidate where nothing decides: the first pick that
// accepts one. Where the volume keeps high halves the low half's own comes
// first, elsewhere the suggestion of the order of the folder's entries.
size_t Likeliest(std::span<const FATCandidate> candidates, bool kept, size_t lowIndex, size_t guessIndex,
                 std::initializer_list<Pick> picks) {
    const std::array<size_t, 2> pair =
        kept ? std::array<size_t, 2>{lowIndex, guessIndex} : std::array<size_t, 2>{lowIndex, lowIndex};
    std::vector<size_t> nearest;
    std::span<const size_t> order = pair;
    if (!kept && guessIndex < candidates.size()) {
        // The suggestion misses by a high half or a few where files filled
        // holes: the nearest to it next, the low half's own at its distance.
        nearest.resize(candidates.size());
        for (size_t i = 0; i < nearest.size(); ++i) nearest[i] = i;
        const uint32_t guess = candidates[guessIndex].cluster;
        const auto distance = [&](size_t i) {
            const uint32_t c = candidates[i].cluster;
            return c > guess ? c - guess : guess - c;
        };
        std::stable_sort(nearest.begin(), nearest.end(), [&](size_t a, size_t b) {
            if ((a == guessIndex) != (b == guessIndex)) return a == guessIndex;
            return distance(a) < distance(b);
        });
        order = nearest;
    }
    for (Pick pick : picks) {
        const size_t i = Preferred(candidates, order, pick);
        if (i < candidates.size()) return i;
    }
    return Preferred(candidates, order, Any);
}

// A guessed start: flagged so, and overwritten too where the bytes there
// are recognisably another file's.
FATFirstClusterChoice GuessedAt(std::span<const FATCandidate> candidates, size_t i) {
    const FATCandidate& c = candidates[i];
    return {i, static_cast<uint8_t>(kGuessed | (c.inUse || c.check.otherBytes ? kOther : 0)), false};
}

template <class Pred>
size_t Count(std::span<const FATCandidate> candidates, Pred pred) {
    return static_cast<size_t>(std::count_if(candidates.begin(), candidates.end(), pred));
}

// Whether any candidate but `self` is accepted by pred.
template <class Pred>
bool AnyOther(std::span<const FATCandidate> candidates, size_t self, Pred pred) {
    for (size_t j = 0; j < candidates.size(); ++j)
        if (j != self && pred(candidates[j], j)) return true;
    return false;
}

FATFirstClusterChoice DecideChecked(std::span<const FATCandidate> c, bool kept, size_t lowIndex, size_t guessIndex) {
    const size_t n = c.size();
    const bool hasLow = lowIndex < n;
    // Proof decides; where the volume keeps high halves, the low half's
    // proof before any other.
    if (kept && hasLow && Proven(c[lowIndex])) return {lowIndex, 0, false};
    const size_t proven = Count(c, Proven);
    if (proven == 1) {
        const size_t i = Preferred(c, {}, Proven);
        const bool cleared = i != lowIndex && !(hasLow && Passes(c[lowIndex]));
        return {i, 0, cleared};
    }
    if (proven > 1) return {Likeliest(c, kept, lowIndex, guessIndex, {Proven}), kGuessed, false};
    // The low half where the volume keeps high halves: the one that passes
    // (or, free, was not read: nothing competed), beside none but other
    // entries' starts.
    if (kept && hasLow && (Passes(c[lowIndex]) || Unread(c[lowIndex])) &&
        !AnyOther(c, lowIndex, [](const FATCandidate& o, size_t) { return Passes(o) && !o.otherStart; }))
        return {lowIndex, CFATFirstCluster::MarksOf(c[lowIndex].check), false};
    // A rival of a candidate: one that may be the file's own start under
    // another file, or the low half where the volume keeps halves.
    auto rivalled = [&](size_t i) {
        return c[i].otherStart ||
               AnyOther(c, i, [&](const FATCandidate& o, size_t j) {
                   return o.inUse || o.otherStart || (kept && j == lowIndex);
               });
    };
    const size_t passing = Count(c, Passes);
    if (passing == 1) {
        const size_t i = Preferred(c, {}, Passes);
        if (!rivalled(i)) return {i, CFATFirstCluster::MarksOf(c[i].check), false};
        // The one head beside clusters now another file's, not walked: the
        // choice is made, its proof waits until the bytes are read anyway.
        if (!kept && HeadOnly(c[i].check) && !c[i].otherStart) return {i, kUnproven, false};
        return GuessedAt(c, i);
    }
    if (passing > 1) return GuessedAt(c, Likeliest(c, kept, lowIndex, guessIndex, {ExactlyEnds, StandsFree, Passes}));
    // None passes. Where halves are kept, the low half is the start: its
    // bytes are a live file's, another file's, or not known.
    if (kept && hasLow) {
        const FATCandidate& low = c[lowIndex];
        const uint8_t marks = low.inUse ? kOther : CFATFirstCluster::MarksOf(low.check);
        return {lowIndex, marks ? marks : kUnconfirmed, false};
    }
    // The one head of the type, its end not where the size puts it, with no
    // rival: its start, its bytes failing.
    if (Count(c, HeadHere) == 1) {
        const size_t i = Preferred(c, {}, HeadHere);
        if (!rivalled(i)) {
            const uint8_t marks = CFATFirstCluster::MarksOf(c[i].check);
            return {i, marks ? marks : kUnconfirmed, false};
        }
    }
    // Nothing decides: a free candidate, never one a live file holds.
    return GuessedAt(c, Likeliest(c, kept, lowIndex, guessIndex, {HeadHere, FreeNotOther, IsFree}));
}

FATFirstClusterChoice DecideUnchecked(std::span<const FATCandidate> c, bool kept, size_t lowIndex,
                                      size_t guessIndex) {
    // Where the volume keeps halves the low half is the start; never
    // written there is a file of zeros (a preallocated one), not another
    // file's place.
    if (kept && lowIndex < c.size()) return {lowIndex, c[lowIndex].inUse ? kOther : uint8_t{0}, false};
    // The one free candidate ever written, none in use and no other
    // deleted file's there: the file is there unless it is all zeros,
    // whose own layout would look never written (a preallocated file).
    if (Count(c, [](const FATCandidate& o) { return o.inUse; }) == 0 &&
        Count(c, [](const FATCandidate& o) { return !o.neverWritten; }) == 1) {
        const size_t w = Preferred(c, {}, [](const FATCandidate& o) { return !o.neverWritten; });
        if (!Claimed(c[w])) return {w, 0, false};
    }
    return GuessedAt(c, Likeliest(c, kept, lowIndex, guessIndex, {WrittenUnclaimed, FreeUnclaimed, IsFree}));
}

// The layout through free clusters does not reach the size (it fails, or a
// walk ends early into padding) while the clusters taken one after another,
// the live ones among them, end where the size puts the end: a newer file
// took the middle.
bool MiddleTaken(const FileConfirmation& free, const FileConfirmation& contiguous) {
    const bool contiguousEnds = contiguous.head == ContentPart::Confirmed &&
                                contiguous.end == ContentPart::Confirmed &&
                                (contiguous.grade == EndGrade::Exact || contiguous.grade == EndGrade::TailOnly);
    return contiguousEnds && !free.Proven() && (Fails(free) || free.grade == EndGrade::Padded);
}

}  // namespace

std::vector<uint32_t> CFATFirstCluster::Candidates(uint16_t low, uint64_t lastCluster, size_t cap) {
    std::vector<uint32_t> out;
    for (uint64_t c = low; c <= lastCluster && out.size() < cap; c += kFatHalfStep)
        if (c >= 2) out.push_back(static_cast<uint32_t>(c));
    return out;
}

bool CFATFirstCluster::AtStake(std::span<const FATCandidate> c, bool halvesMayBeKept, size_t lowIndex) {
    // A free candidate whose head did not fail may hold the file (a head one
    // sector could not tell among them).
    const size_t heads = Count(c, MayBeHead);
    if (heads == 0) return false;
    if (heads == 1) {
        const size_t i = Preferred(c, {}, MayBeHead);
        // The low half where halves may be kept stands beside other entries'
        // starts and clusters in use; it is proven when read anyway.
        if (halvesMayBeKept && i == lowIndex) return false;
        // Another deleted entry starts there: the claims weigh the two.
        if (c[i].otherStart) return true;
        // Beside the low half where halves may be kept, what the volume
        // shows (cleared or kept) hangs on its proof.
        if (halvesMayBeKept && lowIndex < c.size()) return true;
        // The others are another file's now, failing or never written: the
        // choice is made by the head; a walk would change only the mark,
        // which waits until the bytes are read anyway.
        return false;
    }
    // Two heads or more: where halves may be kept, the low half's beside
    // other entries' starts alone is not a contest.
    if (halvesMayBeKept && lowIndex < c.size() && MayBeHead(c[lowIndex]))
        return AnyOther(c, lowIndex, [](const FATCandidate& o, size_t) { return MayBeHead(o) && !o.otherStart; });
    return true;
}

FATFirstClusterChoice CFATFirstCluster::Decide(std::span<const FATCandidate> candidates, bool checkable,
                                               FATHighHalfSign sign, size_t lowIndex, size_t guessIndex) {
    const bool kept = sign == FATHighHalfSign::Kept;
    return checkable ? DecideChecked(candidates, kept, lowIndex, guessIndex)
                     : DecideUnchecked(candidates, kept, lowIndex, guessIndex);
}

uint8_t CFATFirstCluster::Judge(const FATCandidate& start, bool liveMiddle, const FileConfirmation* contiguous) {
    if (start.inUse) return kOther;
    const FileConfirmation& c = start.check;
    if (c.Proven()) return 0;
    if (liveMiddle && contiguous && MiddleTaken(c, *contiguous)) return kOther;
    // Its head here, yet neither the clusters around the live ones nor the
    // clusters in a row end as the file does: a walk that only ran out of
    // bytes cannot tell a file cut short from one whose rest a live file
    // took, but the live file inside its layout is newer than its deletion.
    if (liveMiddle && contiguous && c.head == ContentPart::Confirmed && c.end == ContentPart::Failed &&
        Fails(*contiguous))
        return kOther;
    const bool walked = c.head != ContentPart::Unchecked || c.end != ContentPart::Unchecked;
    // Laid out around clusters live files hold: right where it was written
    // around them, wrong where one of them took its middle.
    if (!walked) return liveMiddle ? kUnconfirmed : 0;
    if (const uint8_t marks = MarksOf(c)) return marks;
    // It stands without proof: around live clusters only where the layout
    // through them does not fit as well.
    if (liveMiddle && (!contiguous || HeadFits(*contiguous))) return kUnconfirmed;
    return 0;
}

uint8_t CFATFirstCluster::MarksOf(const FileConfirmation& check) {
    if (check.Proven()) return 0;
    if (Fails(check) || EndedShort(check)) return check.otherBytes ? kOther : kUnconfirmed;
    return 0;
}

uint8_t CFATFirstCluster::MarksOfUnprovenStart(const FileConfirmation& check) {
    if (check.Proven()) return 0;
    return static_cast<uint8_t>(kGuessed | (Fails(check) && check.otherBytes ? kOther : 0));
}

FATClaimStrength CFATFirstCluster::StrengthOf(const FileConfirmation& check) {
    if (check.Proven()) return FATClaimStrength::Proven;
    if (Fails(check)) return FATClaimStrength::Fails;
    if (check.head == ContentPart::Confirmed && check.end == ContentPart::Confirmed &&
        check.grade == EndGrade::Exact && !check.bytesChecked)
        return FATClaimStrength::Exact;
    return FATClaimStrength::Passes;
}
