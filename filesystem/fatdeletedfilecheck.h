// The deleted files of a FAT volume, settled once every folder is read: the
// first cluster of each FAT32 file whose entry's high half may be lost, and
// whether each deleted file's layout holds its own bytes.
//
// The tree builder hands in every deleted file it laid out and every one it
// could not place yet. Settle then reads, in disk order and batched where
// the sectors lie near one another, the first sector of each place a file
// may start, runs the type's head test on it, reads the end through the
// layout where the head passed (and the head on, where one sector could not
// tell it), and for files of a type without a check
// looks whether a candidate's layout was ever written. CFATFirstCluster
// decides; the files get their layouts and flags (0x04: its clusters hold
// other bytes, 0x20: first cluster guessed). Last, two deleted files laid
// out over the same clusters: the older one's are the newer one's bytes.
// Progress moves while the reads run, and the cancel button is looked at
// between batches.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "filesystem/fatfirstcluster.h"
#include "filesystem/filecontentchecker.h"

class CFATDataRun;
class CNode;
class iDevice;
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
    // Candidates of one file read at most: beyond this (a volume of more than
    // 16 M clusters) the file is flagged, from a free one, the guess first.
    static constexpr size_t kMaxCandidates = 256;

    explicit CFATDeletedFileCheck(FATVolumeLayout volume);

    // The check of a file's bytes; null: no type has a check.
    void SetContentChecker(IFileContentChecker* checker) { m_checker = checker; }
    // Progress positions from `from` to `to` while Settle runs.
    void SetProgress(iSearch* progress, uint64_t from, uint64_t to);

    // A deleted file laid out from the first cluster its entry names.
    void AddLaidOut(CNode* node);
    // A deleted FAT32 file whose entry's high half is 0 on a volume with
    // another cluster of the same low half; `guess` is what the order of
    // the folder's entries suggests. Its layout waits for Settle.
    void AddUncertain(CNode* node, uint16_t low, uint32_t guess);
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

private:
    struct File {
        CNode* node = nullptr;
        std::string extension;
        int64_t size = 0;
        bool checkable = false;
        bool uncertain = false;
        bool unread = false;  // more candidates than are read
        uint16_t low = 0;
        size_t lowIndex = 0;
        size_t guessIndex = 0;
        std::vector<FATCandidate> candidates;
        std::vector<bool> firstSectorZero;
        FATFirstClusterChoice choice;
    };
    struct Place {
        uint64_t sector;
        uint32_t file;
        uint32_t candidate;
    };

    void Prepare();
    bool ReadHeads();
    bool ReadEnds();
    bool ReadWholeLayouts();
    void DecideChecked(FATHighHalfSign sign);
    void DecideUnchecked(FATHighHalfSign sign);
    void Apply();
    void FlagOverlaps();
    bool Step(uint64_t done, uint64_t total, uint64_t phaseFrom, uint64_t phaseTo);
    [[nodiscard]] uint64_t SectorOf(uint32_t cluster) const;

    FATVolumeLayout m_volume;
    IFileContentChecker* m_checker = nullptr;
    iSearch* m_progress = nullptr;
    uint64_t m_from = 0;
    uint64_t m_to = 0;
    std::vector<File> m_files;
    // Read heads of a checked type that their first sector could not tell.
    std::vector<Place> m_headsUndecided;
    bool m_highHalfKept = false;
    uint64_t m_reads = 0;
};
