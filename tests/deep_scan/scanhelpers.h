// What the search controller tests share: the scan state reset, blocks fed
// as the scan driver feeds them, a whole scan, the NTFS volumes found as
// rows, and a volume's tree as its set of paths.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "deep_scan/filesystemcontroller.h"
#include "device/database.h"
#include "device/idevice.h"
#include "filesystem/node.h"
#include "filesystem/ntfssearchedpartitioninfo.h"
#include "filesystem/profile.h"
#include "filesystem/searchedpartitioninfo.h"
#include "tools/api/searchstatistics.h"

namespace scantest {

// Every scan field of the shared store back to a fresh run's values.
inline void ResetScanState(uint32_t bps) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = bps;
    db->m_resumeBlock = 0;
    db->m_pausedAtSector = 0;
    db->m_scanPaused = 0;
    db->m_scanStopped = 0;
    db->m_progressBlocks = 0;
    db->m_progressMax = 0;
    db->m_manyNtfsCandidates = 0;
    db->m_partitionResultState = 0;
    db->m_foundPartitions.clear();
}

// Feeds blocks of 1000 sectors in the order given (a gap leaves the next
// block unjoined), as the scan driver does.
inline void FeedBlocks(iFilesystemController& c, iDevice& dev, const std::vector<uint64_t>& blocks,
                       CSearchStatistics* stats) {
    const uint32_t bps = CDataBase::GetInstance()->m_bytesPerSector;
    const uint64_t total = dev.GetSectorCount();
    std::vector<uint8_t> block(1000ull * bps);
    for (uint64_t b : blocks) {
        const uint64_t first = b * 1000;
        if (first >= total) break;
        const uint64_t count = std::min<uint64_t>(1000, total - first);
        ASSERT_TRUE(dev.Read(block.data(), first, count, bps));
        c.ProcessSectors(block.data(), first, count, stats);
    }
}

// Blocks firstBlock up to (not including) endBlock.
inline void FeedBlockRange(iFilesystemController& c, iDevice& dev, uint64_t firstBlock, uint64_t endBlock,
                           CSearchStatistics* stats) {
    std::vector<uint64_t> blocks;
    for (uint64_t b = firstBlock; b < endBlock; ++b) blocks.push_back(b);
    FeedBlocks(c, dev, blocks, stats);
}

// A whole scan of the device in blocks of 1000 sectors; what it found is
// appended to found.
inline void ScanWhole(iFilesystemController& c, iDevice& dev, std::vector<CSearchedPartitionInfo*>& found,
                      CSearchStatistics* stats = nullptr) {
    CSearchStatistics own;
    c.SetDevice(&dev);
    c.SetBlockSize(1000);
    c.BeginScan();
    FeedBlockRange(c, dev, 0, (dev.GetSectorCount() + 999) / 1000, stats ? stats : &own);
    c.EndScan(nullptr);
    c.SetDevice(nullptr);
    c.CollectFoundPartitions(found, nullptr);
}

// start, sectors per cluster, length, flags, points
using NtfsRow = std::tuple<uint64_t, int, uint64_t, uint32_t, uint64_t>;

// The NTFS volumes of a found list, sorted.
inline std::vector<NtfsRow> NtfsRows(const std::vector<CSearchedPartitionInfo*>& found) {
    std::vector<NtfsRow> out;
    for (const CSearchedPartitionInfo* p : found) {
        if (p->GetKind() != SEARCHED_PARTITION_NTFS) continue;
        const auto* n = static_cast<const CSearchedNTFSPartitionInfo*>(p);
        out.emplace_back(n->m_clusterBaseSector, n->m_sectorsPerCluster, n->m_sectorCount, n->m_evidenceFlags,
                         n->m_evidenceScore);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// "/path" of every node below the root.
inline std::set<std::string> Paths(CNode* root) {
    std::set<std::string> out;
    struct Item {
        CNode* node;
        std::string path;
    };
    std::vector<Item> stack{{root, ""}};
    while (!stack.empty()) {
        Item it = stack.back();
        stack.pop_back();
        for (CNode* ch = it.node->GetFirstChild(); ch; ch = ch->GetNextSibling()) {
            const char* name = ch->GetProfile() ? ch->GetProfile()->GetName() : nullptr;
            const std::string path = it.path + "/" + (name ? name : "?");
            out.insert(path);
            stack.push_back({ch, path});
        }
    }
    return out;
}

// The paths of the tree the controller builds for a found volume; empty
// when it builds none.
inline std::set<std::string> TreeOf(iFilesystemController& c, CSearchedPartitionInfo* p, iDevice* dev) {
    CNode* root = c.BuildFileTree(p, dev, nullptr);
    if (!root) return {};
    std::set<std::string> paths = Paths(root);
    DeleteNodeTree(root);
    return paths;
}

}  // namespace scantest
