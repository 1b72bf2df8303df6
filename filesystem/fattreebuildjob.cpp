#include "filesystem/fattreebuildjob.h"

#include <new>
#include <stdexcept>
#include <vector>

#include "device/database.h"
#include "device/idevice.h"
#include "filesystem/fatprofile.h"
#include "filesystem/fatsearchedpartitioninfo.h"
#include "filesystem/fattable.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rootnode.h"
#include "tools/api/text.h"
#include "tools/api/workerwait.h"

namespace {

constexpr uint32_t kFatCopy1Seen = 0x80;
constexpr uint32_t kFatCopy2Seen = 0x200;
constexpr uint32_t kDirEntryBytes = 32;

bool IsFolderNode(const CNode* n) { return n->GetProfile() && n->GetProfile()->IsFolder(); }

}  // namespace

bool IsUsableSectorsPerCluster(uint32_t spc) { return spc >= 1 && spc <= 128 && (spc & (spc - 1)) == 0; }

void CFATTreeBuildJob::Reset() {
    m_progress = nullptr;
    m_folderSectors = nullptr;
    m_partition = nullptr;
    m_device = nullptr;
    m_progressUnits = 0;
    m_checker = nullptr;
    m_result = nullptr;
    m_done = 0;
}

CRootNode* CFATTreeBuildJob::Run(iSearch* progress, const FolderSectorSet* folderSectors,
                                 CFATSearchedPartitionInfo* partition, iDevice* device, uint64_t progressUnits,
                                 IFileContentChecker* checker) {
    m_progress = progress;
    m_folderSectors = folderSectors;
    m_partition = partition;
    m_device = device;
    m_progressUnits = progressUnits;
    m_checker = checker;
    m_result = nullptr;
    m_done = 0;
    const bool ran = TryRunWorkerAndWait(
        [this] {
            m_result = Build();
            m_done = 1;
        },
        1);
    if (!ran) return nullptr;
    return m_result;
}

std::unique_ptr<CDoubleFATTable> ReadPartitionFATTables(iDevice* device, const CFATSearchedPartitionInfo& p,
                                                        bool fullBuild) {
    // The cluster count is the boot sector's only when one was seen; a
    // volume rebuilt from its folders has an estimate, and its tables say
    // themselves what they hold.
    const uint32_t clusters = (p.m_flags & FAT_PARTITION_BOOT_SECTOR_SEEN) ? p.m_clusterCount : 0;
    // Only clusters whose first sector lies on the device can be read, and
    // only their entries are held: a forged boot sector on a small disk
    // claims a table of up to 1 GiB.
    uint64_t onDevice = 0;
    const uint64_t deviceSectors = device ? device->GetSectorCount() : 0;
    if (p.m_sectorsPerCluster && p.m_clusterBaseSector < deviceSectors)
        onDevice = (deviceSectors - p.m_clusterBaseSector + p.m_sectorsPerCluster - 1) / p.m_sectorsPerCluster;
    return CreateFATTables(device, p.m_bootSector + p.m_reservedSectors, p.m_fsType, p.m_sectorsPerFAT, clusters,
                           (p.m_flags & kFatCopy1Seen) != 0, (p.m_flags & kFatCopy2Seen) != 0, fullBuild, onDevice);
}

CRootNode* CFATTreeBuildJob::Build() {
    // An exception leaving a worker ends the process: a build that cannot
    // get its memory fails this volume alone. The builder and the table
    // pair free what they made on the way out.
    try {
        return BuildOrThrow();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    CDataBase::GetInstance()->m_treeBuildOutOfMemory = 1;
    return nullptr;
}

CRootNode* CFATTreeBuildJob::BuildOrThrow() {
    const CFATSearchedPartitionInfo* p = m_partition;
    if (!p || !m_device) return nullptr;
    // A cluster size outside the FAT range would make the chain reads and
    // the file layout divide by zero or overrun.
    if (!IsUsableSectorsPerCluster(p->m_sectorsPerCluster)) return nullptr;
    if (p->m_fsType < 1 || p->m_fsType > 3) return nullptr;

    const uint64_t fatSector = p->m_bootSector + p->m_reservedSectors;
    const bool fullBuild = CDataBase::GetInstance()->m_fullTreeBuild != 0;
    std::unique_ptr<CDoubleFATTable> fat = ReadPartitionFATTables(m_device, *p, fullBuild);
    int hasBootSector = 0;
    uint32_t rootCluster = 0;
    uint32_t rootEntries = 0;
    uint64_t rootSector = 0;
    if (p->m_flags & FAT_PARTITION_BOOT_SECTOR_SEEN) {
        hasBootSector = 1;
        if (p->m_fsType == 3) {
            rootCluster = p->m_rootClusterOrDirSectors;
        } else {
            rootSector = fatSector + 2ull * p->m_sectorsPerFAT;
            // The search keeps the fixed root's size in sectors; every entry
            // of those sectors is read.
            const uint64_t entries =
                static_cast<uint64_t>(p->m_rootClusterOrDirSectors) * CDataBase::GetInstance()->m_bytesPerSector /
                kDirEntryBytes;
            rootEntries = entries > 0xFFFFu ? 0xFFFFu : static_cast<uint32_t>(entries);
        }
    }
    static const FolderSectorSet kNone;
    CFATTreeBuilder builder(m_progress, m_device, p->m_fsType, p->m_bootSector, p->m_sectorsPerCluster, rootSector,
                            rootEntries, rootCluster, hasBootSector, p->m_clusterBaseSector, p->m_sectorCount,
                            fat.get());
    builder.SetContentChecker(m_checker);
    CRootNode* root = builder.BuildTree(m_folderSectors ? *m_folderSectors : kNone, m_progressUnits);
    if (builder.IsOutOfMemory() || (fat && fat->RanOutOfMemory())) {
        DeleteNodeTree(root);
        throw std::bad_alloc();
    }
    if (!root) return nullptr;
    try {
        // Nothing confirmed where the boot sector's FAT length puts the data
        // area: every file's bytes may be another's, and none counts whole.
        if (p->m_flags & FAT_PARTITION_LAYOUT_GUESSED) {
            WalkPreOrder(root, [](CNode* n) {
                iProfile* record = n->GetProfile();
                if (record && record->GetKind() == PROFILE_KIND_FAT && !record->IsFolder() && record->GetSize() > 0) {
                    auto* fat = static_cast<CFATProfile*>(record);
                    fat->SetStatus(static_cast<uint8_t>(fat->GetStatus() | PROFILE_STATUS_CHAIN_DAMAGED));
                }
                return true;
            });
        }
        PruneEmptyFolders(root);
        for (CNode* child = root->GetFirstChild(); child; child = child->GetNextSibling()) {
            iProfile* record = child->GetProfile();
            if (!record || !(record->GetStatus() & PROFILE_STATUS_LOST)) continue;
            int n = 0;
            for (CNode* g = child->GetFirstChild(); g; g = g->GetNextSibling()) ++n;
            for (CNode* g = child->GetFirstChild(); g; g = g->GetNextSibling(), --n)
                if (g->GetProfile()) g->GetProfile()->SetName(Format("Folder%d", n).c_str());
        }
    } catch (...) {
        DeleteNodeTree(root);
        throw;
    }
    return root;
}

void PruneEmptyFolders(CNode* node) {
    if (!node || !IsFolderNode(node)) return;
    std::vector<CNode*> order;
    WalkPreOrder(node, [&](CNode* n) {
        order.push_back(n);
        return IsFolderNode(n);
    });
    // Reverse pre-order meets every node after its descendants, so a folder
    // whose sub-folders were all removed is empty when its turn comes.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        CNode* n = *it;
        if (n == node || !IsFolderNode(n) || n->GetFirstChild()) continue;
        n->GetParent()->RemoveChild(n);
        DeleteNodeTree(n);
    }
}
