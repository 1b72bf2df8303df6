// Turns one found FAT partition into a result tree: the root directory, the
// directories whose first sectors the scan recorded, loose directory sectors
// as lost folders, and "Lost Files" for directories no listing holds.
//
// Every walk is bounded: a cluster is read once per build (the visited set),
// chains stop at a cluster outside the partition, and no directory is ever
// moved under its own subtree.
//
// A cluster of the volume is one from 2 to the cluster count + 1 (the data
// area's sectors over the cluster size): every rule that asks uses that one
// bound. Deleted files are settled once every folder is read
// (CFATDeletedFileCheck, docs/formats/resulttree.md): a FAT32 file whose
// entry's high half is 0 on a volume with another cluster of the same low
// half waits for it to be laid out, and deleted layouts that share clusters
// or pass over live ones are weighed by their checks; every other deleted
// file's bytes are checked when they are read for its recovery.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "filesystem/fatdeletedfilecheck.h"
#include "filesystem/fatfolderchain.h"
#include "filesystem/fatfoldersectorcheck.h"
#include "filesystem/filecontentchecker.h"

class CFATDataRun;
class CFATProfile;
class CNode;
class CRootNode;
class IFATTable;
class iDevice;
class iSearch;

using FolderSectorSet = std::set<FIRST_FOLDER_SECTOR, FIRST_FOLDER_SECTOR_LESS>;

// The number of the next loose-sector lost folder; counts across builds.
extern int g_lostFolderCounter;

class CFATTreeBuilder {
public:
    enum State : int { STATE_RUNNING = 0, STATE_CANCELLED = 2 };

    // sectorsPerCluster must be a power of two from 1 to 128 (the job checks).
    CFATTreeBuilder(iSearch* progress, iDevice* device, int fatType, uint64_t partitionStart,
                    uint32_t sectorsPerCluster, uint64_t rootDirSector, uint32_t rootEntryCount,
                    uint32_t rootCluster, int hasBootSector, uint64_t clusterBase, uint64_t length,
                    const IFATTable* fat);
    ~CFATTreeBuilder();
    CFATTreeBuilder(const CFATTreeBuilder&) = delete;
    CFATTreeBuilder& operator=(const CFATTreeBuilder&) = delete;

    // The check of a deleted file's bytes; may be null (then no type has one).
    void SetContentChecker(IFileContentChecker* checker) { m_deletedFiles.SetContentChecker(checker); }

    // The tree (caller owns it), or null for a trial build or a cancellation.
    CRootNode* BuildTree(const FolderSectorSet& records, uint64_t progressUnits);

    // Turns 32-byte entries into children of parent. -1: the directory must
    // not be read further; else the offset up to which the bytes were used.
    int ParseDirectoryBuffer(uint8_t* entries, uint32_t bytes, CNode* parent, int lostMode);
    // Reads a directory along its chain into its node: 1 done, 0 refused or
    // cancelled. The chain is the table's, or where the FAT copies read
    // give no one chain, the one JudgeFolderChain finds sound. Where that
    // skips a stretch in dispute, the bytes of a name cut at the cluster
    // before it are carried on only into entries that go on with them.
    int ParseDirectoryChain(CNode* directory, uint32_t firstCluster, int isRoot);
    // Settles the deleted files ParseDirectoryBuffer met, once every folder
    // is read; BuildTree calls it. A file with no layout leaves the tree.
    // False when cancelled.
    bool SettleDeletedFiles();
    // Runs {cluster - 2, count} of a file, or null. A live file follows its
    // chain; without a valid FAT copy, its own chain in a copy that failed
    // validation when that chain is sound. A deleted file starts at its first
    // cluster (free or not) and then takes free clusters only: one whose
    // entry is not 0 holds a live file's data or is marked bad. `marks` gets
    // PROFILE_STATUS_CHAIN_DAMAGED when a live file's layout had to be
    // guessed past its chain or, with no table read at all, for every
    // deleted file; PROFILE_STATUS_OVERWRITTEN when a deleted file's first
    // cluster is in use in either FAT copy.
    CFATDataRun* BuildDataRun(uint32_t firstCluster, int64_t size, int deleted, uint8_t* marks = nullptr);
    // Clears the keep flag when reference's subtree holds a file of the same name and size.
    void IsKnownFile(CNode* file, CNode* reference);

    // Loose directory sectors among the records, and the directory clusters
    // folder chains left (JudgeFolderChain), as lost folders in sector order.
    int ScanLostFolders(CNode* lostFiles, const FolderSectorSet& records);
    int ReattachLostFolders(CNode* directory);
    CRootNode* CreateRootNode();
    CNode* CreateSpecialFolder();
    void FreePartialTree(CNode* workingRoot);

    [[nodiscard]] int GetState() const { return m_state; }
    [[nodiscard]] int GetKeepFlag() const { return m_keep; }
    // Memory the build needed could not be had: its tree must not be used.
    [[nodiscard]] bool IsOutOfMemory() const { return m_outOfMemory; }
    // A cluster of this volume: 2 to the cluster count + 1.
    [[nodiscard]] bool IsVolumeCluster(uint64_t cluster) const { return cluster >= 2 && cluster <= m_lastCluster; }
    [[nodiscard]] uint64_t GetLastCluster() const { return m_lastCluster; }

    // A trial's lost-folder search reads at most this many folders and
    // bytes of them, and stops once it has counted more files than this.
    static constexpr uint32_t kTrialFolderReads = 64;
    static constexpr uint64_t kTrialFolderBytes = 4u << 20;
    static constexpr uint64_t kTrialEnoughFiles = 400;

private:
    // Free clusters of the partition as sorted runs [first, end).
    struct FreeRun {
        uint64_t first;
        uint64_t end;
    };
    const std::vector<FreeRun>& FreeRuns();

    void RepairHighWord(uint8_t* entry);
    // A run of directory clusters a folder's chain led to that no folder
    // read, in chain order, and the long-name entries that ended the read
    // cluster before them (their first name may begin there).
    struct LostRun {
        std::vector<uint32_t> clusters;
        std::vector<uint8_t> prefix;
    };
    // A folder's chain where the FAT copies read give no one chain for it.
    struct JudgedChain {
        std::vector<uint32_t> read;  // the clusters, the first first; empty where the table's answers are the chain
        std::vector<bool> breakBefore;  // per cluster of `read`: a stretch in dispute lies before it
        // Per position of `read`: the lost runs that begin right after that
        // cluster (m_lostRuns indices), and the open long-name runs that end
        // the lost runs lying right before it.
        std::map<size_t, std::vector<size_t>> runsAfter;
        std::map<size_t, std::vector<std::vector<uint8_t>>> tailsBefore;
    };
    // The clusters of a folder's directory (ChooseFolderChain). Clusters
    // holding entries that no chain taken holds go to m_lostRuns.
    JudgedChain JudgeFolderChain(uint32_t firstCluster);
    // Lists a lost run as one lost folder under lostFiles, names joined
    // across its clusters.
    void ListLostRun(const LostRun& run, CNode* lostFiles);
    // Where the two FAT copies differ: every live file of the tree whose
    // chain one copy alone holds sound is laid out from that copy; one whose
    // copies name different chains with no single sound one is marked
    // PROFILE_STATUS_CHAIN_DAMAGED.
    void SettleChainsTheCopiesDisagreeOn(CNode* root);
    std::vector<FIRST_FOLDER_SECTOR> Range(const FolderSectorSet& records) const;
    void ReportProgress(uint64_t position);
    // Not a trial, or a trial that may read another folder.
    [[nodiscard]] bool TrialBudgetLeft() const;
    static uint64_t CountFileChildren(const CNode* folder);

    iSearch* m_progress;
    iDevice* m_device;
    int m_fatType;
    uint64_t m_partitionStart;
    uint32_t m_sectorsPerCluster;
    uint64_t m_rootDirSector;
    uint32_t m_rootEntryCount;
    uint32_t m_rootCluster;
    int m_hasBootSector;
    uint64_t m_clusterBase;
    uint64_t m_length;
    uint64_t m_lastCluster;
    const IFATTable* m_fat;
    uint32_t m_bytesPerSector;
    int m_state = STATE_RUNNING;
    std::map<uint32_t, CNode*> m_directories;
    std::set<uint32_t> m_visited;
    CRootNode* m_workingRoot = nullptr;
    CRootNode* m_resultRoot = nullptr;
    int m_lostFolderCount = 0;
    uint64_t m_progressUnits = 0;
    float m_progressThird = 0.0f;
    int m_keep = 0;
    std::vector<FreeRun> m_freeRuns;  // made when the first deleted file is laid out
    bool m_freeRunsMade = false;
    bool m_outOfMemory = false;
    std::vector<LostRun> m_lostRuns;  // ChooseFolderChain's left clusters
    // First clusters of the folders the build reads (the FAT32 root and the
    // recorded first sectors), and whose chains hold which clusters.
    std::vector<uint32_t> m_knownFolders;
    CFolderChainOwners m_owners;
    bool m_trial = false;      // a trial build past an empty root: counting the lost folders' files
    uint32_t m_trialReads = 0;  // folder chains the trial read
    uint64_t m_trialFiles = 0;  // files it counted
    uint64_t m_trialBytes = 0;  // directory bytes it read
    CFATDeletedFileCheck m_deletedFiles;
    uint16_t m_high = 0;  // H
    uint16_t m_prevLow = 0;  // P
    int m_direction = 0;  // D: 0 undecided, 1 down, 2 up
};
