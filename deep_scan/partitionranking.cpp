#include "deep_scan/partitionranking.h"

#include <algorithm>
#include <cmath>

#include "deep_scan/filesystemcontroller.h"
#include "deep_scan/searchedpartitioninfo.h"

namespace {

// A directory sector pointing at a candidate weighs as much as 50 evidence points.
constexpr uint64_t kFolderEvidenceWeight = 50;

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

