#include "deep_scan/partitionranking.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "deep_scan/filesystemcontroller.h"
#include "deep_scan/scanslot.h"
#include "deep_scan/searchmachine.h"
#include "device/database.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rawtreebuilder.h"
#include "filesystem/searchedpartitioninfo.h"

namespace {

// A directory sector pointing at a candidate weighs as much as 50 evidence points.
constexpr uint64_t kFolderEvidenceWeight = 50;
// The file-system code of the pseudo partition that holds the carved files.
constexpr int kRawFilesType = 8;

std::atomic<RawTreeBuildFunction> g_rawTreeBuild{&BuildRawFileTree};

}  // namespace

int64_t GetPartitionEvidence(const CSearchedPartitionInfo& p) {
    // Summed modulo 2^64 and read as signed: a counter still at all ones
    // ("not known") counts as -1, and nothing overflows.
    const uint64_t e = kFolderEvidenceWeight * p.m_folderEvidenceCount + p.m_evidenceScore + p.m_carvedMatchCount;
    return static_cast<int64_t>(e);
}

int64_t GetPartitionEvidenceMaxima(const std::vector<CSearchedPartitionInfo*>& partitions) {
    int64_t best = 0;
    for (const CSearchedPartitionInfo* p : partitions) best = std::max(best, static_cast<int64_t>(p->m_evidenceScore));
    return best;
}

void ScorePartitions(std::vector<CSearchedPartitionInfo*>& partitions) {
    int64_t emax = GetPartitionEvidenceMaxima(partitions);
    for (const CSearchedPartitionInfo* p : partitions) emax = std::max(emax, GetPartitionEvidence(*p));
    const double divisor = emax > 1 ? std::log(static_cast<double>(emax)) : 1.0;
    for (CSearchedPartitionInfo* p : partitions) {
        // E = 1 keeps the value 1 (not ln 1 = 0), so such a candidate scores
        // 1 / ln Emax; the pages' thresholds are tuned to this scale.
        const int64_t e = GetPartitionEvidence(*p);
        const double value = e > 1 ? std::log(static_cast<double>(e)) : static_cast<double>(e);
        p->m_score = value / divisor;
    }
}

void ScoreFoundPartitions(std::vector<CSearchedPartitionInfo*>& partitions) { ScorePartitions(partitions); }

void SortPartitionsByScore(std::vector<CSearchedPartitionInfo*>& partitions) {
    std::stable_sort(partitions.begin(), partitions.end(),
                     [](const CSearchedPartitionInfo* a, const CSearchedPartitionInfo* b) { return a->m_score > b->m_score; });
}

void AttachRawFileList(const std::vector<iFilesystemController*>& controllers, CRawFileInfoList* list) {
    for (iFilesystemController* c : controllers) c->SetRawFileList(list);
}

CNode* BuildPartitionTree(const std::vector<iFilesystemController*>& controllers, CSearchedPartitionInfo* partition,
                          iDevice* device, iSearch* progress, uint64_t progressUnits) {
    if (!partition) return nullptr;
    for (iFilesystemController* c : controllers) {
        if (!c->IsFileSystemTypeHandled(partition->m_fsType)) continue;
        c->SetProgressUnits(progressUnits);
        return c->BuildFileTree(partition, device, progress);
    }
    return nullptr;
}

void UnlinkEmptyFolders(CNode* node) {
    auto isFolder = [](const CNode* n) { return n->GetProfile() && n->GetProfile()->IsFolder(); };
    if (!node || !isFolder(node)) return;
    // Gather first, then remove: no chain is walked while it is being unlinked.
    // Only folders are descended into, as files hold nothing to prune.
    std::vector<CNode*> order;
    WalkPreOrder(node, [&](CNode* n) {
        order.push_back(n);
        return isFolder(n);
    });
    // Reverse pre-order visits every node after all of its descendants, so a
    // folder whose sub-folders were all empty is empty by the time it comes up.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        CNode* n = *it;
        if (n == node || !isFolder(n) || n->GetFirstChild()) continue;
        n->GetParent()->RemoveChild(n);
        DeleteNodeTree(n);
    }
}

void SetRawTreeBuildFunction(RawTreeBuildFunction build) { g_rawTreeBuild = build; }

CNode* CSearchMachine::BuildTree(CSearchedPartitionInfo* partition, iSearch* progress, uint64_t progressUnits) {
    m_progress = progress;
    m_progressUnits = progressUnits;
    if (!partition) return nullptr;
    CScanSlot slot;
    if (!slot.Held()) return nullptr;  // a scan or another tree build is running
    if (partition->m_fsType != kRawFilesType)
        return BuildPartitionTree(m_controllers, partition, m_device, progress, progressUnits);

    CDataBase::GetInstance()->m_treeProgressScale = static_cast<float>(progressUnits);
    const RawTreeBuildFunction build = g_rawTreeBuild;
    if (!build || !m_rawFileList) return nullptr;
    // Files of unknown size stop at the scanned area's end (known once a run
    // went through this machine).
    CNode* root = build(m_device, m_rawFileList, progress, m_runEnd);
    UnlinkEmptyFolders(root);
    return root;
}
