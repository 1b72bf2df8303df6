// $LogFile evidence. An NTFS volume's $LogFile begins with two 4096-byte
// restart pages, the second right after the first. A restart page found at
// sector P together with a $LogFile FILE record (its data's first LCN L and
// its cluster size c) places a volume at P - L x c (or one page earlier when
// P is the second page). Pages and records meet in any order during a scan;
// each pairing probes the candidate set with flag 0x40 (first page) or 0x80
// (second page).
#pragma once

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "deep_scan/metafilerecordfinder.h"
#include "deep_scan/ntfscandidates.h"

class iDevice;

// Restart page (NTFS $LogFile), the fields the test reads:
// Offset | Size | Meaning
//      0 |    4 | "RSTR"
//      4 |    2 | update sequence offset (30)
//      6 |    2 | update sequence count (9: the number and one value per 512 bytes)
//     30 |    2 | update sequence number; the last u16 of each 512-byte stride holds it
//     48 |  ... | restart area; its client array at 112, the first client's
//                 name (UTF-16, "NTFS") at 144
inline constexpr uint32_t kRestartPageBytes = 4096;

// "RSTR", "NTFS" as the first client's name, and the update sequence number
// at the end of all eight 512-byte strides (compared, not applied); needs at
// least 4096 bytes available from the unit.
[[nodiscard]] bool IsRestartPage(const uint8_t* unit, uint32_t available);

// The first sector of a restart page found by the scan.
struct CRestartRecordInfo {
    uint64_t m_sector = 0;
};

class CLogFileInfo : public CMetafileRecordInfo {
public:
    // Sectors per cluster from the record (fails when that cannot be
    // computed), then the runs. The caller's bytes are not written.
    bool FillFromBytes(const uint8_t* bytes, int count, uint64_t sector);

    uint8_t m_sectorsPerCluster = 0;  // 0: no usable value
};

class CLogFileFinder : public CMetafileRecordFinder<CLogFileInfo> {
public:
    static constexpr size_t kMaxRestartPages = 500'000;
    // $LogFile is MFT record 2.
    static constexpr uint32_t kRecordNumber = 2;

    // Neither is owned.
    CLogFileFinder(CNTFSCandidateSet* candidates, CCandidateFlagUpdater* flagUpdater)
        : m_candidates(candidates), m_flagUpdater(flagUpdater) {}
    ~CLogFileFinder() {
        DeleteLogFileInfos();
        DeleteRestartRecordInfos();
    }
    CLogFileFinder(const CLogFileFinder&) = delete;
    CLogFileFinder& operator=(const CLogFileFinder&) = delete;

    // Destroys every record and empties the matched ranges.
    void DeleteLogFileInfos() {
        DeleteRecords();
        m_matched.Clear();
    }
    void DeleteRestartRecordInfos() {
        m_restartPages.clear();
        m_recordKeys.clear();
        m_recordKeySet.clear();
    }

    void SetDeviceSectors(uint64_t sectors) { m_deviceSectors = sectors; }
    // A restart page at sector P (pages come in ascending order).
    void OnRestartPage(uint64_t sector);
    // A $LogFile FILE record at sector M.
    void AddRecord(iDevice* device, uint64_t sector, const uint8_t* bytes, int count);
    // Links the candidate to its $LogFile record: record sector and the count
    // of its data sectors in the matched ranges (which the scan leaves empty).
    void LinkCandidate(CSearchedNTFSPartitionInfo& candidate) const;
    void LinkCandidate(CSearchedNTFSPartitionInfo* candidate) const { LinkCandidate(*candidate); }

    [[nodiscard]] const std::vector<CRestartRecordInfo>& GetRestartPages() const { return m_restartPages; }

private:
    // Sectors between the first and the second restart page.
    [[nodiscard]] static uint64_t PageStep();
    // One probe on the stack: the candidates equal to it gain the flag, or it
    // joins the set as a new candidate.
    void Probe(uint64_t sector, uint64_t lcn, uint8_t spc, uint32_t flag);
    // Applies add/remove to the candidates equal to the start the pair implies.
    void Update(uint64_t sector, uint64_t lcn, uint8_t spc, uint32_t flag, uint32_t add, uint32_t remove);

    CNTFSCandidateSet* m_candidates;
    CCandidateFlagUpdater* m_flagUpdater;
    uint64_t m_deviceSectors = 0;
    std::vector<CRestartRecordInfo> m_restartPages;  // ascending sectors
    // The distinct (first LCN, sectors per cluster) of the records, in the
    // order first met: records that share them give the same probes, so each
    // pair probes once.
    std::vector<std::pair<uint64_t, uint8_t>> m_recordKeys;
    std::set<std::pair<uint64_t, uint8_t>> m_recordKeySet;
};
