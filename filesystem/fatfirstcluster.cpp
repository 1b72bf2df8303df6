#include "filesystem/fatfirstcluster.h"

#include <algorithm>
#include <initializer_list>

namespace {

// The file's head is here and nothing shows that its end is not.
bool Passes(const FATCandidate& c) {
    return !c.inUse && c.head == ContentPart::Confirmed && c.end != ContentPart::Failed;
}

bool Proven(const FATCandidate& c) {
    return !c.inUse && c.head == ContentPart::Confirmed && c.end == ContentPart::Confirmed;
}

// A head of the type whose end is not where the file's size puts it.
bool TailTaken(const FATCandidate& c) {
    return !c.inUse && c.head == ContentPart::Confirmed && c.end == ContentPart::Failed;
}

bool MayBeOwnStartTaken(const FATCandidate& c) { return c.inUse || c.otherStart; }

// Among the candidates `pick` accepts: the guess, else the low half's own,
// else the first; candidates.size() when it accepts none.
template <class Accept>
size_t Preferred(std::span<const FATCandidate> candidates, size_t lowIndex, size_t guessIndex, Accept pick) {
    if (guessIndex < candidates.size() && pick(candidates[guessIndex])) return guessIndex;
    if (lowIndex < candidates.size() && pick(candidates[lowIndex])) return lowIndex;
    for (size_t i = 0; i < candidates.size(); ++i)
        if (pick(candidates[i])) return i;
    return candidates.size();
}

using Pick = bool (*)(const FATCandidate&);

bool Any(const FATCandidate&) { return true; }
bool IsFree(const FATCandidate& c) { return !c.inUse; }
bool Written(const FATCandidate& c) { return !c.inUse && !c.neverWritten; }

// Flagged "first cluster guessed": the best bytes there are, the first pick
// that accepts a candidate deciding.
FATFirstClusterChoice Guess(std::span<const FATCandidate> candidates, size_t lowIndex, size_t guessIndex,
                            std::initializer_list<Pick> picks) {
    FATFirstClusterChoice choice;
    choice.verdict = FATLayoutVerdict::Guessed;
    for (Pick pick : picks) {
        choice.index = Preferred(candidates, lowIndex, guessIndex, pick);
        if (choice.index < candidates.size()) return choice;
    }
    choice.index = Preferred(candidates, lowIndex, guessIndex, Any);
    return choice;
}

}  // namespace

std::vector<uint32_t> CFATFirstCluster::Candidates(uint16_t low, uint64_t lastCluster, size_t cap) {
    std::vector<uint32_t> out;
    for (uint64_t c = low; c <= lastCluster && out.size() < cap; c += kFatHalfStep)
        if (c >= 2) out.push_back(static_cast<uint32_t>(c));
    return out;
}

FATFirstClusterChoice CFATFirstCluster::Decide(std::span<const FATCandidate> candidates, bool checkable,
                                               FATHighHalfSign sign, size_t lowIndex, size_t guessIndex) {
    const size_t n = candidates.size();
    const bool hasLow = lowIndex < n;
    auto count = [&](auto pick) { return static_cast<size_t>(std::count_if(candidates.begin(), candidates.end(), pick)); };
    auto first = [&](auto pick) { return Preferred(candidates, n, n, pick); };

    if (checkable) {
        // The sign and the file's own check agree.
        if (sign == FATHighHalfSign::Kept && hasLow && Passes(candidates[lowIndex]))
            return {lowIndex, FATLayoutVerdict::Own, false};
        const size_t passing = count(Passes);
        if (passing == 1) {
            const size_t i = first(Passes);
            // Its head alone is this file only where no candidate may be its
            // own start under another file.
            // Head and end, on a cluster no other entry names as its start.
            if (Proven(candidates[i]) && !candidates[i].otherStart) return {i, FATLayoutVerdict::Own, i != lowIndex};
            // Where the volume keeps high halves, the low half's own cluster,
            // failing, is such a start.
            const bool lowTaken = sign == FATHighHalfSign::Kept && hasLow;
            if (count(MayBeOwnStartTaken) == 0 && !lowTaken) return {i, FATLayoutVerdict::Own, false};
            return {i, FATLayoutVerdict::Guessed, false};
        }
        if (passing > 1) return Guess(candidates, lowIndex, guessIndex, {Passes});
        // Its bytes are on no free candidate.
        if (sign == FATHighHalfSign::Kept && hasLow) return {lowIndex, FATLayoutVerdict::OtherBytes, false};
        if (count(TailTaken) == 1 && count(MayBeOwnStartTaken) == 0)
            return {first(TailTaken), FATLayoutVerdict::OtherBytes, false};
        if (count(TailTaken) == 0 && count(MayBeOwnStartTaken) == 1)
            return {first(MayBeOwnStartTaken), FATLayoutVerdict::OtherBytes, false};
        return Guess(candidates, lowIndex, guessIndex, {TailTaken, IsFree});
    }

    // A layout never written holds a file only if that file is all zeros:
    // where the low half's own is such, the sign does not hold for this file.
    if (sign == FATHighHalfSign::Kept && hasLow && !(IsFree(candidates[lowIndex]) && candidates[lowIndex].neverWritten))
        return {lowIndex, FATLayoutVerdict::Own, false};
    auto possible = [](const FATCandidate& c) { return c.inUse || !c.neverWritten; };
    if (count(possible) == 1) {
        const size_t i = first(possible);
        return {i, candidates[i].inUse ? FATLayoutVerdict::OtherBytes : FATLayoutVerdict::Own, false};
    }
    return Guess(candidates, lowIndex, guessIndex, {Written, IsFree});
}

FATLayoutVerdict CFATFirstCluster::Judge(const FATCandidate& start) {
    if (start.inUse || start.head == ContentPart::Failed || start.end == ContentPart::Failed)
        return FATLayoutVerdict::OtherBytes;
    return FATLayoutVerdict::Own;
}
