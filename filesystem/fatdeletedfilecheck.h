// The deleted files of a FAT volume, settled once every folder is read: the
// first cluster of each FAT32 file whose entry's high half may be lost, and
// what each deleted file's layout is known to hold.
//
// The tree builder hands in every deleted file it laid out and every one it
// could not place yet. Reads are spent only where a choice hangs on them:
//
// 1. The first sector of each free place a file whose start is uncertain
//    may start at is read, in disk order and batched where the sectors lie
//    near one another, for its type's head test (or, for a type without
//    one, to see whether the place was ever written).
// 2. Where candidates compete (two heads of the type, or one beside a
//    rival: a cluster in use, another entry's start, the low half where the
//    volume may keep high halves), their whole layouts are walked by the
//    type's check, again in disk order. CFATFirstCluster decides.
// 3. Where two deleted layouts share clusters, or a layout passes over
//    clusters live files hold (a newer file may have taken its middle),
//    those layouts are walked, the latter also through the clusters taken
//    one after another. Proof keeps a claim (CFATClusterClaims).
//
// Every other deleted file is not read here: its bytes are proven when they
// are read anyway, by its recovery, a preview or a thumbnail
// (CFileDataWriter), and flagged there when its check fails. Progress moves
// while the reads run, and the cancel button is looked at between them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "filesystem/fatclusterclaims.h"
#include "filesystem/fatprofile.h"
#include "filesystem/fatfirstcluster.h"
#include "filesystem/filecontentchecker.h"

class CFATDataRun;
class CNode;
class IDataRunList;
class iDevice;
class iProfile;
class iSearch;

// What the check needs of the volume and its builder.
struct FATVolumeLayout {
    iDevice* device = nullptr;
    uint64_t clusterBase = 0;  // sector of cluster 2
    uint32_t sectorsPerCluster = 0;
    uint32_t bytesPerSector = 0;
    uint64_t lastCluster = 0;  // the volume's clusters are 2 to lastCluster
    // In use in either FAT copy.
    std::function<bool(uint32_t cluster)> inUse;
    // A deleted file's runs from a first cluster, with its status marks; null when none.
    std::function<CFATDataRun*(uint32_t first, int64_t size, uint8_t* marks)> layOut;
};

class CFATDeletedFileCheck {
public:
    // Candidates of one file read at most. Beyond this (a volume of more than
    // 16 M clusters) only its window is read: the low half's own and those
    // within kGuessWindow high halves of the guess; the file is flagged
    // unless one of them is proven.
    static constexpr size_t kMaxCandidates = 256;
    static constexpr uint64_t kGuessWindow = 8;

    explicit CFATDeletedFileCheck(FATVolumeLayout volume);

    // The check of a file's bytes; null: no type has a check.
    void SetContentChecker(IFileContentChecker* checker) { m_checker = checker; }
    // Progress positions from `from` to `to` while Settle runs.
    void SetProgress(iSearch* progress, uint64_t from, uint64_t to);

    // A deleted file laid out from `first`, the cluster its entry names (its
    // record holds the runs): onePiece clusters from it, or 0 where its
    // layout is in pieces around clusters live files hold; firstInUse: a
    // live chain holds the first cluster.
    void AddLaidOut(CNode* node, uint32_t first, uint32_t onePiece, bool firstInUse);
    // A deleted FAT32 file whose entry's high half is 0 on a volume with
    // another cluster of the same low half; `guess` is what the order of
    // the folder's entries suggests, `before` the start the nearest file
    // before it in its folder names for itself (0: none). Its layout waits
    // for Settle. Returns its number, for SetNeighbourAfter.
    size_t AddUncertain(CNode* node, uint16_t low, uint32_t guess, uint32_t before = 0);
    // The start the nearest file after it names for itself.
    void SetNeighbourAfter(size_t file, uint32_t after);
    // A deleted file entry of a folder read along its chain kept a non-zero
    // high half naming a cluster of the volume.
    void NoteHighHalfKept() { m_highHalfKept = true; }

    // False when cancelled (the files stay in the tree, to be freed with it).
    // A file with no layout at all leaves the tree.
    bool Settle();
    // Drops every file handed in (their nodes are freed with the tree).
    void Forget();

    // Reads Settle made (one per batch), for the benchmarks.
    [[nodiscard]] uint64_t GetReadCount() const { return m_reads; }
    // Layouts Settle walked whole through the check.
    [[nodiscard]] uint64_t GetWalkCount() const { return m_walks; }

private:
    // A file laid out from its known first cluster: `count` clusters from
    // it, or 0 where its layout is in pieces (it passes over live clusters).
    struct Known {
        CNode* node;
        uint32_t first;
        uint32_t count : 31;
        uint32_t firstInUse : 1;
    };
    // A file whose start is uncertain; its candidates lie in m_candidates
    // from `firstCandidate` on while Settle runs.
    struct Pending {
        CNode* node = nullptr;
        uint32_t guess = 0;  // the cluster the order of the entries suggests
        // The starts the nearest files before and after it in its folder
        // name for themselves (0: none).
        uint32_t before = 0;
        uint32_t after = 0;
        uint32_t firstCandidate = 0;
        uint32_t extension = 0;  // into m_extensions
        uint16_t low = 0;
        uint16_t candidateCount = 0;
        uint16_t lowIndex = 0;
        uint16_t guessIndex = 0;
        uint16_t choiceIndex = 0;
        uint8_t choiceMarks = 0;
        bool showsCleared = false;
        bool checkable = false;
        bool unread = false;  // more candidates than are read: a window of them
        bool proven = false;  // the layout taken was proven by its walk
        bool walked = false;  // the layout taken was walked whole
        // Its low half, where the volume keeps halves, was never written:
        // one candidate among the others, whatever the sign.
        bool lowUntrusted = false;
        // A neighbour in its folder starts by the low half's high half.
        bool neighboursAgree = false;
        void Choose(const FATFirstClusterChoice& choice) {
            choiceIndex = static_cast<uint16_t>(choice.index);
            choiceMarks = choice.marks;
            showsCleared = choice.showsCleared;
        }
    };
    // A known file whose layout is at stake, and what its walks gave.
    struct Stake {
        uint32_t file = 0;  // into m_known
        uint32_t extension = 0;
        bool pieces = false;
        bool checkable = false;
        bool contiguousRead = false;
        FileConfirmation free;
        FileConfirmation contiguous;
    };
    // A place to read: a sector, the file (an uncertain one: index into
    // m_uncertain; a known one: into m_stakes) and which layout of it (an
    // uncertain file's candidate; a known file's own layout 0, its clusters
    // one after another 1).
    struct Place {
        uint64_t sector;
        uint32_t file;
        uint32_t which;
    };

    uint32_t ExtensionOf(const CNode* node);
    [[nodiscard]] const std::string& Extension(uint32_t id) const { return m_extensions[id]; }
    [[nodiscard]] bool Checkable(uint32_t id) const { return m_checkable[id] != 0; }
    void Prepare();
    // Whether a known layout starts at the cluster (m_spans sorted).
    [[nodiscard]] bool IsKnownStart(uint32_t cluster) const;
    // Candidates of files of types without a check: which lie in another
    // deleted file's known layout.
    void MarkClaimedCandidates();
    // Reads the first sectors of candidates not read yet: where halves may
    // be kept, only those that may compete with the low half.
    bool ReadHeads(bool halvesMayBeKept, uint64_t phaseFrom, uint64_t phaseTo);
    // Walks the layouts AtStake names, each once.
    bool WalkCandidates(bool halvesMayBeKept, uint64_t phaseFrom, uint64_t phaseTo);
    bool ReadWholeLayouts(uint64_t phaseFrom, uint64_t phaseTo);
    void DecideChecked(FATHighHalfSign sign);
    void DecideUnchecked(FATHighHalfSign sign);
    void ApplyUncertain();
    bool SettleKnown();
    // The spans of the known layouts from m_known[from] on, into m_spans,
    // which stays sorted by first cluster.
    void AddKnownSpans(size_t from);
    // One layout to walk whole: a record's own, or runs on a record of the
    // entry's size made for the walk.
    struct WalkJob {
        const iProfile* profile = nullptr;  // null: no layout, its head fails
        std::unique_ptr<CFATProfile> probe;
        uint32_t extension = 0;
        FileConfirmation result;
    };
    static WalkJob RecordJob(const iProfile* profile, uint32_t extension);
    static WalkJob LayoutJob(CFATDataRun* runs, int64_t size, uint32_t extension);
    FileConfirmation Walk(IFileContentChecker& checker, const WalkJob& job) const;
    // Walks each job's layout, on every core where the checker can be
    // shared; false when cancelled.
    bool RunWalks(std::vector<WalkJob>& jobs, uint64_t phaseFrom, uint64_t phaseTo);
    bool Step(uint64_t done, uint64_t total, uint64_t phaseFrom, uint64_t phaseTo);
    [[nodiscard]] uint64_t SectorOf(uint32_t cluster) const;
    [[nodiscard]] std::span<FATCandidate> CandidatesOf(const Pending& p) {
        return {m_candidates.data() + p.firstCandidate, p.candidateCount};
    }

    FATVolumeLayout m_volume;
    IFileContentChecker* m_checker = nullptr;
    iSearch* m_progress = nullptr;
    uint64_t m_from = 0;
    uint64_t m_to = 0;
    // What the tree builder handed in, kept in blocks that never move.
    std::deque<Known> m_known;
    std::deque<Pending> m_uncertain;
    // While Settle runs.
    std::vector<FATCandidate> m_candidates;
    std::vector<bool> m_firstSectorZero;  // by candidate
    std::vector<bool> m_walked;           // by candidate
    std::vector<bool> m_headRead;         // by candidate
    std::vector<Stake> m_stakes;
    std::vector<FATClaimSpan> m_spans;
    // The walks of the layouts uncertain files were given, by record: where
    // their claims are weighed, they are not walked again.
    std::unordered_map<const CNode*, FileConfirmation> m_takenWalks;
    // Each extension met, upper case, and whether its type has a check:
    // the checker is asked once per extension. Id 0: none.
    std::vector<std::string> m_extensions;
    std::vector<uint8_t> m_checkable;
    std::unordered_map<std::string, uint32_t> m_extensionIds;
    uint32_t m_lastExtension = 0;
    bool m_highHalfKept = false;
    uint64_t m_reads = 0;
    uint64_t m_walks = 0;
};
