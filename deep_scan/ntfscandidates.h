// NTFS volume starts inferred from metadata that names its own cluster: a hit
// at sector S holding cluster L of a volume with c sectors per cluster means
// the volume starts at S - L x c. Also the candidate set of the NTFS search
// and the one operation that merges new evidence into it.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <set>

#include "filesystem/ntfssearchedpartitioninfo.h"

// The NTFS candidates of a scan: ordered by start, then sectors per cluster;
// equal keys are kept. The holder owns the records.
using CNTFSCandidateSet = std::multiset<CSearchedNTFSPartitionInfo*, CSearchedNTFSPartitionInfoLess>;

// The volume start that cluster `cluster` at sector `sector` implies: false
// when c is 0, when cluster x c would pass the sector (checked before
// multiplying, so a forged cluster number cannot wrap to a plausible start)
// or when the start lies fewer than 8 sectors before the sector (the boot
// sector and the sectors after it come first).
[[nodiscard]] bool ComputeNTFSPartitionStart(uint64_t sector, uint64_t cluster, uint32_t sectorsPerCluster,
                                             uint64_t* start);

// Fills `out` as NewNTFSPartitionCandidate fills a new record; false (and
// `out` untouched) when that would give none. Lets a probe live on the stack.
bool FillNTFSPartitionCandidate(CSearchedNTFSPartitionInfo& out, uint64_t sector, uint64_t cluster,
                                uint32_t sectorsPerCluster, uint32_t flags, uint64_t deviceSectors);

// One candidate reaching from the implied start to the device end, rounded
// down to whole clusters; null when ComputeNTFSPartitionStart refuses, when
// the start lies past the device end, or when sectorsPerCluster does not fit
// the record's byte.
[[nodiscard]] std::unique_ptr<CSearchedNTFSPartitionInfo> NewNTFSPartitionCandidate(uint64_t sector, uint64_t cluster,
                                                                                    uint32_t sectorsPerCluster,
                                                                                    uint32_t flags,
                                                                                    uint64_t deviceSectors);

// One candidate for each cluster size NTFS allows (1, 2, 4 … 128 sectors), in
// that order, appended to `out`; the caller owns them.
void AddNTFSPartitionCandidates(uint64_t sector, uint64_t cluster, uint32_t flags, uint64_t deviceSectors,
                                std::list<CSearchedNTFSPartitionInfo*>& out);

// Merges evidence into the candidates equal to a probe (same start and
// sectors per cluster).
class CCandidateFlagUpdater {
public:
    explicit CCandidateFlagUpdater(CNTFSCandidateSet* candidates = nullptr) : m_candidates(candidates) {}

    void SetCandidates(CNTFSCandidateSet* candidates) { m_candidates = candidates; }
    [[nodiscard]] CNTFSCandidateSet* GetCandidates() const { return m_candidates; }
    void SetDeviceSectors(uint64_t sectors) { m_deviceSectors = sectors; }
    [[nodiscard]] uint64_t GetDeviceSectors() const { return m_deviceSectors; }

    // Every candidate equal to the probe gets flags = (flags & ~remove) | add;
    // one left with no flag is taken out of the set and destroyed. True when
    // there was at least one. The probe itself is not touched and need not be
    // in the set.
    bool Update(const CSearchedNTFSPartitionInfo& probe, uint32_t add, uint32_t remove);

    uint64_t m_deviceSectors = 0;

private:
    CNTFSCandidateSet* m_candidates = nullptr;  // not owned
};
