// What the $AttrDef, $UpCase and $LogFile finders share: the positions of
// the metafile's FILE records met by the scan (ascending sectors), the range
// set of sectors that matched the metafile's expected contents, and the link
// of a candidate volume to its record at the end of the scan.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "deep_scan/sectorranges.h"
#include "filesystem/mftinfo.h"
#include "filesystem/ntfssearchedpartitioninfo.h"

// The sector of MFT record `recordNumber` when MFT record 0 lies at
// mftSector: records of 1024 bytes one after another, on sectors of
// bytesPerSector bytes (record 4 is 8 sectors on with 512-byte sectors, 1
// with 4096-byte ones). All ones when it would pass 2^64 or the sector size
// is 0.
[[nodiscard]] inline uint64_t MetafileRecordSector(uint64_t mftSector, uint32_t recordNumber,
                                                   uint32_t bytesPerSector) {
    if (bytesPerSector == 0) return ~0ull;
    const uint64_t offset = static_cast<uint64_t>(recordNumber) * 1024 / bytesPerSector;
    if (mftSector > std::numeric_limits<uint64_t>::max() - offset) return ~0ull;
    return mftSector + offset;
}

template <class TInfo>
class CMetafileRecordFinder {
public:
    static constexpr size_t kMaxRecords = 500'000;

    CMetafileRecordFinder() = default;
    ~CMetafileRecordFinder() { DeleteRecords(); }
    CMetafileRecordFinder(const CMetafileRecordFinder&) = delete;
    CMetafileRecordFinder& operator=(const CMetafileRecordFinder&) = delete;

    // A full list ignores the record; so does a record that lies before the
    // last one kept (the scan hands records in ascending order, and the
    // lookups rely on it).
    [[nodiscard]] bool IsListFull() const { return m_records.size() >= kMaxRecords; }
    bool AddRecord(uint64_t sector, const uint8_t* bytes, int count) {
        if (IsListFull()) return false;
        if (!m_records.empty() && sector < m_records.back()->m_sector) return false;
        auto info = std::make_unique<TInfo>();
        if (!info->FillFromBytes(bytes, count, sector)) return false;
        m_records.push_back(info.release());
        return true;
    }

    // The first record at exactly this sector.
    [[nodiscard]] TInfo* FindRecordAtSector(uint64_t sector) const {
        auto it = LowerBound(sector);
        return it != m_records.end() && (*it)->m_sector == sector ? *it : nullptr;
    }
    // The first record in first .. first + count - 1.
    [[nodiscard]] TInfo* FindRecordInRange(uint64_t first, uint64_t count) const {
        if (count == 0) return nullptr;
        const uint64_t last = first + std::min(count - 1, std::numeric_limits<uint64_t>::max() - first);
        auto it = LowerBound(first);
        return it != m_records.end() && (*it)->m_sector <= last ? *it : nullptr;
    }

    [[nodiscard]] const std::vector<TInfo*>& GetRecords() const { return m_records; }
    [[nodiscard]] const CSectorRangeList& GetMatched() const { return m_matched; }
    [[nodiscard]] CSectorRangeList& GetMatched() { return m_matched; }

protected:
    // The record of a candidate: MFT record `recordNumber` of the candidate's
    // own MFT when one was seen there, else the first record inside the
    // candidate. Sets the record sector and the count of its data sectors
    // that matched; 0 and nothing else without a record.
    TInfo* LinkRecord(CSearchedNTFSPartitionInfo& candidate, uint32_t recordNumber, uint32_t bytesPerSector,
                      uint64_t& matchSectors, uint64_t& recordSector) const {
        TInfo* record = nullptr;
        if (candidate.m_mftRecordSector != CSearchedNTFSPartitionInfo::kUnknown) {
            const uint64_t at = MetafileRecordSector(candidate.m_mftRecordSector, recordNumber, bytesPerSector);
            if (at != ~0ull) record = FindRecordAtSector(at);
        }
        if (!record) record = FindRecordInRange(candidate.m_clusterBaseSector, candidate.m_sectorCount);
        if (!record) {
            matchSectors = 0;
            return nullptr;
        }
        recordSector = record->m_sector;
        matchSectors = CountRunSectorsInRanges(m_matched, record->GetRuns(), candidate.m_clusterBaseSector,
                                               candidate.m_sectorsPerCluster);
        return record;
    }

    void DeleteRecords() {
        for (TInfo* record : m_records) delete record;
        m_records.clear();
    }

    std::vector<TInfo*> m_records;  // owned, ascending sectors
    CSectorRangeList m_matched;

private:
    typename std::vector<TInfo*>::const_iterator LowerBound(uint64_t sector) const {
        return std::lower_bound(m_records.begin(), m_records.end(), sector,
                                [](const TInfo* r, uint64_t s) { return r->m_sector < s; });
    }
};
