// Volume-start evidence from the first records of an MFT. The NTFS search
// hands the collector every 512-byte unit it examines as the start of a FILE
// record; the collector recognises $MFT, $MFTMirr … $BadClus (records 0 to 8,
// 1024 bytes, so record n lies 2n sectors after record 0) as one chain, and
// when the chain ends turns it into candidates: an $MFT record at sector S
// whose data starts at LCN L means a volume starting at S - L x c. It keeps
// every accepted $MFT record for the tree builder.
#pragma once

#include <cstdint>
#include <list>
#include <unordered_set>

#include "deep_scan/ntfscandidates.h"
#include "filesystem/mftinfo.h"

class CFileRecordBuffer;
class iDevice;

// An $MFT record and the $MFTMirr record that followed it in one chain; the
// controller's lists own both records.
struct CMFTFilesPair {
    CMFTInfo* m_mft = nullptr;
    CMFTMirrInfo* m_mftMirr = nullptr;
};

// Destroy every element and empty the list (the pairs do not own their records).
void DeleteMFTFilesPairList(std::list<CMFTFilesPair*>& list);
void DeleteMFTMirrInfoList(std::list<CMFTMirrInfo*>& list);

// The data size of a $Bitmap record: one bit per cluster of its volume.
class CBitmapRecordInfo {
public:
    // Valid record, unnamed non-resident $DATA whose runs pass the length
    // check, real size above 0 and runs covering at least one cluster.
    bool FillFromRecord(const CFileRecordBuffer* record, uint64_t sector);

    uint64_t m_sector = ~0ull;
    uint64_t m_dataSize = ~0ull;
};

class CMFTRecordCollector {
public:
    // Each of the controller's lists stops taking records above this many.
    static constexpr size_t kMaxListRecords = 500'000;

    // The collector owns nothing it is given.
    CMFTRecordCollector(std::list<CMFTInfo*>* mftList, std::list<CMFTMirrInfo*>* mftMirrList,
                        CNTFSCandidateSet* candidates, CCandidateFlagUpdater* flagUpdater,
                        std::list<CMFTFilesPair*>* pairs);
    CMFTRecordCollector(const CMFTRecordCollector&) = delete;
    CMFTRecordCollector& operator=(const CMFTRecordCollector&) = delete;

    void SetDeviceSectors(uint64_t sectors) { m_deviceSectors = sectors; }
    // Every unit examined as a FILE record start, valid or not. Records must
    // come in ascending sector order; a second record of the same sector is
    // not looked at.
    void OnFileRecord(iDevice* device, uint64_t sector, const CFileRecordBuffer* record);
    void OnFileRecord(iDevice* device, uint64_t sector, const CFileRecordBuffer& record) {
        OnFileRecord(device, sector, &record);
    }
    // An $MFT or $MFTMirr record whose list is full.
    [[nodiscard]] bool IsListFull(const CFileRecordBuffer* record) const;
    // Evaluates the open chain and closes it.
    void EndChain();

    [[nodiscard]] bool IsChainOpen() const { return m_mft != nullptr; }
    [[nodiscard]] int64_t GetBitmapClusters() const { return m_bitmapClusters; }

private:
    void EvaluateChain();
    void AddMftCandidates(CMFTInfo* mft);
    void ApplyChain(CSearchedNTFSPartitionInfo& candidate) const;
    void ApplyChainToEqual(const CSearchedNTFSPartitionInfo& probe) const;
    [[nodiscard]] bool FindPairByMftSector(uint64_t sector) const;
    // The candidates equal to the probe: the primary and the copy agree, so
    // they trade the lone-record flag for the confirmed-pair one.
    void MarkMirrorAgreement(const CSearchedNTFSPartitionInfo& probe) const;

    CMFTInfo* m_mft = nullptr;
    CMFTMirrInfo* m_mftMirr = nullptr;
    uint64_t m_lastMftSector = ~0ull;
    int64_t m_bitmapClusters = -1;
    iDevice* m_device = nullptr;
    // All ones, not a sector number: the first record of a scan is looked at
    // wherever it lies.
    uint64_t m_lastSector = ~0ull;
    std::list<CMFTInfo*>* m_mftList;
    std::list<CMFTMirrInfo*>* m_mftMirrList;
    CNTFSCandidateSet* m_candidates;
    CCandidateFlagUpdater* m_flagUpdater;
    std::list<CMFTFilesPair*>* m_pairs;
    uint64_t m_deviceSectors = 0;
    // $MFT sectors of the pairs this collector appended: the pair lookup
    // without a walk of the pair list.
    std::unordered_set<uint64_t> m_pairMftSectors;
};
