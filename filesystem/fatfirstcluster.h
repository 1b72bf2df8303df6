// Where a deleted FAT file starts, and whether the clusters it is laid out
// through hold its own bytes, decided from what the volume shows.
//
// A FAT32 entry keeps its first cluster in two 16-bit halves; some deleting
// systems (Windows, cameras) set the high half to 0, others (Linux, mtools)
// keep it. A deleted file whose high half is 0 may therefore start at any
// cluster low + k x 65,536 of the volume: its candidates. Each candidate
// carries a verdict: free or in use (in either FAT copy), another deleted
// entry's start or not, what the file's check says of the layout it gives
// (its head from the first sector; where the layout was walked, its end and
// how the end was reached), and for a file whose type has no check, whether
// that layout was ever written.
//
// Only proof proves: a layout is the file's, unflagged, where a walk from
// its head that checks the bytes (a JPEG decoded, PNG and ZIP CRCs ...)
// ends exactly at its size, or, for a format without such a walk, where it
// passes and nothing else may hold the file. CFATFirstCluster turns the
// verdicts into one choice and its status marks by a small table
// (docs/formats/resulttree.md); the reading that fills them in is
// CFATDeletedFileCheck's. Nothing here reads the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "filesystem/filecontentchecker.h"

// FAT32 keeps a first cluster in two 16-bit halves: clusters with the same
// low half lie 65,536 apart.
constexpr uint64_t kFatHalfStep = 0x10000;

// One cluster where a deleted file may start.
struct FATCandidate {
    uint32_t cluster = 0;
    // A live chain, a bad mark or a lost chain holds it in either FAT copy:
    // its bytes are another file's now, yet it may be this file's own start.
    bool inUse = false;
    // The known first cluster of another deleted entry: it may be this
    // file's own start, taken by that one.
    bool otherStart = false;
    // The file's check through the layout from it (free candidates of a
    // checked type only): the head from the first sector, the rest where
    // the layout was walked.
    FileConfirmation check;
    // Every sector of the layout from it holds zeros: only a file that is
    // all zeros can be there. Looked at for types without a check.
    bool neverWritten = false;
    // Another deleted entry's known layout holds it (its start or on).
    bool inOtherLayout = false;
};

// What the volume's deleted entries show of the high halves.
enum class FATHighHalfSign : uint8_t {
    None,  // nothing shows that a 0 is the entry's own
    Kept,  // a deleted entry kept a non-zero high half, and none was shown cleared
};

struct FATFirstClusterChoice {
    size_t index = 0;  // into the candidates
    // Status marks of the file laid out from it: 0 (its own bytes),
    // PROFILE_STATUS_OVERWRITTEN, PROFILE_STATUS_FIRST_CLUSTER_GUESSED,
    // PROFILE_STATUS_NOT_CONFIRMED, a guessed start whose bytes are
    // recognisably another file's (both of the first two), or
    // PROFILE_STATUS_START_UNPROVEN (the one head beside rivals, not
    // walked: decided by the proof when the bytes are read).
    uint8_t marks = 0;
    // The low half's own cluster does not pass (or is none) and another
    // candidate is proven: this volume clears high halves.
    bool showsCleared = false;
};

// How strongly a deleted file's check holds its layout, for two layouts
// over the same clusters.
enum class FATClaimStrength : uint8_t {
    Fails,   // its check says these are not its bytes
    Passes,  // nothing says otherwise (no check, a head alone, padding, a tail)
    Exact,   // a walk of its structure from its head ends exactly at its size
    Proven,  // a walk that checks the bytes ends exactly at its size
};

class CFATFirstCluster {
public:
    // The clusters of a volume whose last cluster is `lastCluster` that a
    // file whose entry holds `low` may start at, low half first; at most
    // `cap`. Empty when the volume has none.
    [[nodiscard]] static std::vector<uint32_t> Candidates(uint16_t low, uint64_t lastCluster, size_t cap);

    // Whether the choice among candidates whose heads were read (a checked
    // type) hangs on more than their heads: two or more pass, the one that
    // passes is another entry's start (the claims weigh the two), or it
    // stands beside the low half where the volume may keep high halves
    // (what the volume shows hangs on it). Then the tree build walks the
    // whole layouts of those that pass; otherwise the one that passes is
    // taken, its bytes proven when they are read anyway, and where a
    // cluster now another file's may have been its start, it waits for
    // that proof (PROFILE_STATUS_START_UNPROVEN).
    [[nodiscard]] static bool AtStake(std::span<const FATCandidate> candidates, bool halvesMayBeKept,
                                      size_t lowIndex);

    // The choice among candidates (not empty). checkable: the file's type
    // has a head test. lowIndex: the candidate that is the low half itself,
    // or candidates.size() when it is no cluster (0 or 1). guessIndex: the
    // candidate the order of the folder's entries suggests, used among equals.
    [[nodiscard]] static FATFirstClusterChoice Decide(std::span<const FATCandidate> candidates, bool checkable,
                                                      FATHighHalfSign sign, size_t lowIndex, size_t guessIndex);

    // The marks of a deleted file whose first cluster is known. start.check
    // is what the walk of its layout gave, all Unchecked where it was not
    // walked (its bytes are then proven when they are read). liveMiddle:
    // its layout passes over clusters a live chain holds. contiguous: the
    // check through its clusters taken one after another, live ones
    // included (null where not read).
    [[nodiscard]] static uint8_t Judge(const FATCandidate& start, bool liveMiddle,
                                       const FileConfirmation* contiguous = nullptr);

    // The marks of a file from the check of bytes read anyway (its
    // recovery, a preview, a thumbnail): 0 where they stand as its own.
    [[nodiscard]] static uint8_t MarksOf(const FileConfirmation& check);
    // The same for a file whose start waited for its proof
    // (PROFILE_STATUS_START_UNPROVEN): 0 where proven, else its start is
    // guessed, and overwritten too where the bytes show another file's.
    [[nodiscard]] static uint8_t MarksOfUnprovenStart(const FileConfirmation& check);

    // How strongly the check holds a layout; a file whose type has no
    // check, or whose layout was not walked, merely passes.
    [[nodiscard]] static FATClaimStrength StrengthOf(const FileConfirmation& check);
};
