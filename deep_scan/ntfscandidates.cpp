#include "deep_scan/ntfscandidates.h"

#include <limits>

namespace {
// The boot sector and the sectors after it precede any metadata that names
// its own cluster, so evidence lies at least this far into its volume.
constexpr uint64_t kMinEvidenceOffset = 8;
}  // namespace

bool ComputeNTFSPartitionStart(uint64_t sector, uint64_t cluster, uint32_t sectorsPerCluster, uint64_t* start) {
    if (sectorsPerCluster == 0) return false;
    if (cluster > sector / sectorsPerCluster) return false;  // cluster x c > sector, without overflow
    const uint64_t offset = cluster * sectorsPerCluster;
    if (offset < kMinEvidenceOffset) return false;  // start + 8 > sector
    *start = sector - offset;
    return true;
}

bool FillNTFSPartitionCandidate(CSearchedNTFSPartitionInfo& out, uint64_t sector, uint64_t cluster,
                                uint32_t sectorsPerCluster, uint32_t flags, uint64_t deviceSectors) {
    // The record keeps sectors per cluster in a byte.
    if (sectorsPerCluster > std::numeric_limits<uint8_t>::max()) return false;
    uint64_t start = 0;
    if (!ComputeNTFSPartitionStart(sector, cluster, sectorsPerCluster, &start)) return false;
    if (deviceSectors < start) return false;  // the volume would start past the device end
    out.m_fsType = 4;  // NTFS
    out.m_sectorsPerCluster = static_cast<uint8_t>(sectorsPerCluster);
    out.m_clusterBaseSector = start;
    out.m_folderEvidenceCount = 0;
    out.m_reserved2 = 0;
    out.SetName("");
    out.m_clusterCount = (deviceSectors - start) / sectorsPerCluster;
    out.m_sectorCount = out.m_clusterCount * sectorsPerCluster;
    out.SetFlags(flags);
    return true;
}

std::unique_ptr<CSearchedNTFSPartitionInfo> NewNTFSPartitionCandidate(uint64_t sector, uint64_t cluster,
                                                                      uint32_t sectorsPerCluster, uint32_t flags,
                                                                      uint64_t deviceSectors) {
    auto candidate = std::make_unique<CSearchedNTFSPartitionInfo>();
    if (!FillNTFSPartitionCandidate(*candidate, sector, cluster, sectorsPerCluster, flags, deviceSectors))
        return nullptr;
    return candidate;
}

void AddNTFSPartitionCandidates(uint64_t sector, uint64_t cluster, uint32_t flags, uint64_t deviceSectors,
                                std::list<CSearchedNTFSPartitionInfo*>& out) {
    for (uint32_t c = 1; c <= 128; c *= 2) {
        if (auto candidate = NewNTFSPartitionCandidate(sector, cluster, c, flags, deviceSectors))
            out.push_back(candidate.release());
    }
}

bool CCandidateFlagUpdater::Update(const CSearchedNTFSPartitionInfo& probe, uint32_t add, uint32_t remove) {
    if (!m_candidates) return false;
    // The set's order only reads the key fields, so the probe's address may
    // stand for a candidate.
    auto* key = const_cast<CSearchedNTFSPartitionInfo*>(&probe);
    auto [it, end] = m_candidates->equal_range(key);
    bool found = false;
    while (it != end) {
        found = true;
        CSearchedNTFSPartitionInfo* candidate = *it;
        candidate->SetFlags((candidate->GetFlags() & ~remove) | add);
        if (candidate->GetFlags() == 0) {
            it = m_candidates->erase(it);
            delete candidate;
        } else {
            ++it;
        }
    }
    return found;
}
