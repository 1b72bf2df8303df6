// Builds the tree of one found FAT partition on a worker thread while the
// calling thread keeps pumping window messages, then removes empty folders
// and numbers the folders under "Lost Files".
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "filesystem/fattreebuilder.h"

class CDoubleFATTable;
class CFATSearchedPartitionInfo;
class CNode;
class CRootNode;
class IFileContentChecker;
class iDevice;
class iSearch;

class CFATTreeBuildJob {
public:
    void Reset();
    // The tree (caller owns it) or null: no tree, an unusable cluster size,
    // no memory for the build (CDataBase::m_treeBuildOutOfMemory is then
    // set), or no thread could be started. The checker (may be null) reads
    // the same device and is used on the worker only while the build runs.
    CRootNode* Run(iSearch* progress, const FolderSectorSet* folderSectors, CFATSearchedPartitionInfo* partition,
                   iDevice* device, uint64_t progressUnits, IFileContentChecker* checker = nullptr);
    // The worker's body; callable directly. Throws nothing.
    CRootNode* Build();

    iSearch* m_progress = nullptr;
    const FolderSectorSet* m_folderSectors = nullptr;
    CFATSearchedPartitionInfo* m_partition = nullptr;
    iDevice* m_device = nullptr;
    uint64_t m_progressUnits = 0;
    IFileContentChecker* m_checker = nullptr;
    CRootNode* m_result = nullptr;
    std::atomic<int> m_done{0};

private:
    // Build, but memory that cannot be had throws.
    CRootNode* BuildOrThrow();
};

// The table pair a build of the partition reads: its copies as the search
// saw them, holding the entries of the clusters whose first sector lies on
// the device. Throws std::bad_alloc when memory for it cannot be had.
[[nodiscard]] std::unique_ptr<CDoubleFATTable> ReadPartitionFATTables(iDevice* device,
                                                                      const CFATSearchedPartitionInfo& partition,
                                                                      bool fullBuild);

// Whether a cluster size in sectors is one a FAT volume can have (a power of
// two from 1 to 128).
[[nodiscard]] bool IsUsableSectorsPerCluster(uint32_t sectorsPerCluster);

// Removes and frees, below node, every folder that holds nothing (also one
// that only held empty folders). node itself stays. Iterative.
void PruneEmptyFolders(CNode* node);
