// Where a deleted FAT file starts, and whether the clusters it is laid out
// through hold its own bytes, decided from what the volume shows.
//
// A FAT32 entry keeps its first cluster in two 16-bit halves; some deleting
// systems (Windows, cameras) set the high half to 0, others (Linux, mtools)
// keep it. A deleted file whose high half is 0 may therefore start at any
// cluster low + k x 65,536 of the volume: its candidates. Each candidate
// carries a verdict: free or in use (in either FAT copy), the file's head
// and end through the layout it gives (confirmed, failed or unchecked), and
// for a file whose type has no check, whether that layout was ever written.
// CFATFirstCluster turns the verdicts into one choice by a small table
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
    ContentPart head = ContentPart::Unchecked;  // free candidates of a checked type only
    ContentPart end = ContentPart::Unchecked;   // read where the head is confirmed
    // Every sector of the layout from it holds zeros: it cannot hold a file
    // that is not all zeros. Only looked at for types without a check.
    bool neverWritten = false;
};

// What the volume's deleted entries show of the high halves.
enum class FATHighHalfSign : uint8_t {
    None,  // nothing shows that a 0 is the entry's own
    Kept,  // a deleted entry kept a non-zero high half, and none was shown cleared
};

// What a file's layout holds.
enum class FATLayoutVerdict : uint8_t {
    Own,         // its own bytes, as far as anything the volume shows can tell
    OtherBytes,  // other bytes than its own (status 0x04)
    Guessed,     // which candidate it starts at is not known (status 0x20)
};

struct FATFirstClusterChoice {
    size_t index = 0;  // into the candidates
    FATLayoutVerdict verdict = FATLayoutVerdict::Guessed;
    // The low half's own cluster failed (or is none) and another candidate
    // is confirmed head and end: this volume clears high halves.
    bool showsCleared = false;
};

class CFATFirstCluster {
public:
    // The clusters of a volume whose last cluster is `lastCluster` that a
    // file whose entry holds `low` may start at, low half first; at most
    // `cap`. Empty when the volume has none.
    [[nodiscard]] static std::vector<uint32_t> Candidates(uint16_t low, uint64_t lastCluster, size_t cap);

    // The choice among candidates (not empty). checkable: the file's type
    // has a head test. lowIndex: the candidate that is the low half itself,
    // or candidates.size() when it is no cluster (0 or 1). guessIndex: the
    // candidate the order of the folder's entries suggests, used among equals.
    [[nodiscard]] static FATFirstClusterChoice Decide(std::span<const FATCandidate> candidates, bool checkable,
                                                      FATHighHalfSign sign, size_t lowIndex, size_t guessIndex);

    // A deleted file whose first cluster is known: Own unless its layout,
    // starting at a free cluster, fails its type's check at the head or end.
    [[nodiscard]] static FATLayoutVerdict Judge(const FATCandidate& start);
};
