#include "deep_scan/mftrecordcollector.h"

#include <limits>

#include "filesystem/filerecord.h"
#include "filesystem/ntfsattributeruns.h"
#include "filesystem/ntfsmetafile.h"

namespace {
// Records 0 to 8 ($MFT … $BadClus) can continue a chain: 1024-byte records
// two sectors apart, so at most 16 sectors after record 0.
constexpr int64_t kMaxChainDistance = 16;
}  // namespace

void DeleteMFTFilesPairList(std::list<CMFTFilesPair*>& list) {
    for (CMFTFilesPair* pair : list) delete pair;
    list.clear();
}

void DeleteMFTMirrInfoList(std::list<CMFTMirrInfo*>& list) {
    for (CMFTMirrInfo* info : list) delete info;
    list.clear();
}

bool CBitmapRecordInfo::FillFromRecord(const CFileRecordBuffer* record, uint64_t sector) {
    if (!record || !record->IsValid()) return false;
    CDataRunList runs;
    uint64_t size = 0;
    CollectDataAttributeRuns(record, runs, 1, &size);
    const bool ok = static_cast<int64_t>(size) > 0 && SumDataRunLengths(runs) > 0;
    DeleteDataRunList(runs);
    if (!ok) return false;
    m_sector = sector;
    m_dataSize = size;
    return true;
}

CMFTRecordCollector::CMFTRecordCollector(std::list<CMFTInfo*>* mftList, std::list<CMFTMirrInfo*>* mftMirrList,
                                         CNTFSCandidateSet* candidates, CCandidateFlagUpdater* flagUpdater,
                                         std::list<CMFTFilesPair*>* pairs)
    : m_mftList(mftList),
      m_mftMirrList(mftMirrList),
      m_candidates(candidates),
      m_flagUpdater(flagUpdater),
      m_pairs(pairs) {}

bool CMFTRecordCollector::IsListFull(const CFileRecordBuffer* record) const {
    if (IsMFTRecord(record)) return m_mftList->size() >= kMaxListRecords;
    if (IsMFTMirrRecord(record)) return m_mftMirrList->size() >= kMaxListRecords;
    return false;
}

void CMFTRecordCollector::OnFileRecord(iDevice* device, uint64_t sector, const CFileRecordBuffer* record) {
    m_device = device;
    if (sector == m_lastSector) return;
    m_lastSector = sector;

    const bool valid = record && record->IsValid();
    const auto d = static_cast<int64_t>(sector - m_lastMftSector);
    // The second half of a record of the open chain does not end it.
    if (!valid && IsChainOpen() && d > 0 && d % 2 != 0 && d <= kMaxChainDistance) return;

    const int number = valid ? GetMetafileNumber(record) : -1;
    const bool isMft = valid && IsMFTRecord(record);
    // A new $MFT record always starts a new chain.
    if (!valid || number < 0 || !IsChainOpen() || d > kMaxChainDistance || d / 2 != number || isMft) EndChain();

    if (isMft) {
        m_lastMftSector = sector;
        if (m_mftList->size() >= kMaxListRecords) return;
        std::unique_ptr<CMFTInfo> info = CMFTInfo::FromRecord(record, sector);
        if (!info) {
            EndChain();
            return;
        }
        m_mft = info.get();
        m_mftList->push_back(info.release());
    } else if (valid && IsMFTMirrRecord(record)) {
        if (m_mftMirrList->size() >= kMaxListRecords) return;
        std::unique_ptr<CMFTMirrInfo> info = CMFTMirrInfo::FromRecord(record, sector);
        if (!info) {
            EndChain();
            return;
        }
        m_mftMirr = info.get();
        m_mftMirrList->push_back(info.release());
    } else if (valid && IsBitmapRecord(record)) {
        CBitmapRecordInfo bitmap;
        // One bit per cluster; a size whose bit count passes 2^63 is forged
        // and gives no cluster count.
        if (bitmap.FillFromRecord(record, sector) &&
            bitmap.m_dataSize <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / 8)
            m_bitmapClusters = static_cast<int64_t>(bitmap.m_dataSize * 8);
    }
}

void CMFTRecordCollector::EndChain() {
    EvaluateChain();
    m_mft = nullptr;
    m_mftMirr = nullptr;
    m_lastMftSector = ~0ull;
    m_bitmapClusters = -1;
}

void CMFTRecordCollector::EvaluateChain() {
    CMFTInfo* mft = m_mft;
    CMFTMirrInfo* mirr = m_mftMirr;
    if (!mft) return;
    if (!mirr) {
        AddMftCandidates(mft);
        return;
    }
    [&] {
        const uint64_t mirrLcn = mirr->GetFirstLcn();
        if (mirrLcn == DATA_RUN_SPARSE_LCN) {
            AddMftCandidates(mft);
            return;
        }
        // The volume start the pair implies when it is the copy kept at the
        // $MFTMirr position.
        CSearchedNTFSPartitionInfo probe;
        if (!FillNTFSPartitionCandidate(probe, mft->GetSector(), mirrLcn, mft->GetSectorsPerCluster(),
                                        NTFS_EVIDENCE_MFT_MIRROR, m_deviceSectors)) {
            AddMftCandidates(mft);
            return;
        }
        ApplyChain(probe);
        // The primary pair seen where this copy's $MFT LCN puts it: both
        // copies agree on the volume.
        const uint64_t mftLcn = mft->GetFirstLcn();
        const uint64_t spc = probe.m_sectorsPerCluster;
        if (mftLcn != DATA_RUN_SPARSE_LCN && mftLcn <= (~0ull - probe.m_clusterBaseSector) / spc &&
            FindPairByMftSector(probe.m_clusterBaseSector + mftLcn * spc)) {
            MarkMirrorAgreement(probe);
            return;
        }
        if (m_flagUpdater->Update(probe, NTFS_EVIDENCE_MFT_MIRROR, 0))
            ApplyChainToEqual(probe);
        else
            AddMftCandidates(mft);
    }();
    m_pairs->push_back(new CMFTFilesPair{mft, mirr});
    m_pairMftSectors.insert(mft->GetSector());
}

void CMFTRecordCollector::AddMftCandidates(CMFTInfo* mft) {
    auto candidate = NewNTFSPartitionCandidate(mft->GetSector(), mft->GetFirstLcn(), mft->GetSectorsPerCluster(),
                                               NTFS_EVIDENCE_MFT_RECORD, m_deviceSectors);
    if (!candidate) return;
    ApplyChain(*candidate);
    if (m_flagUpdater->Update(*candidate, NTFS_EVIDENCE_MFT_RECORD, 0))
        ApplyChainToEqual(*candidate);
    else
        m_candidates->insert(candidate.release());
}

void CMFTRecordCollector::ApplyChain(CSearchedNTFSPartitionInfo& candidate) const {
    if (candidate.m_mftRecordSector == CSearchedNTFSPartitionInfo::kUnknown) candidate.m_mftRecordSector = m_lastMftSector;
    const int64_t bitmapClusters = m_bitmapClusters;
    if (!(candidate.GetFlags() & NTFS_EVIDENCE_BOOT_SECTOR) && bitmapClusters > 0) {
        if (bitmapClusters < static_cast<int64_t>(candidate.m_clusterCount))
            candidate.m_clusterCount = static_cast<uint64_t>(bitmapClusters);
        candidate.m_sectorCount = candidate.m_sectorsPerCluster * candidate.m_clusterCount;
    }
    candidate.m_bitmapSectors = candidate.m_sectorsPerCluster * static_cast<uint64_t>(bitmapClusters);
}

void CMFTRecordCollector::ApplyChainToEqual(const CSearchedNTFSPartitionInfo& probe) const {
    auto* key = const_cast<CSearchedNTFSPartitionInfo*>(&probe);
    auto [it, end] = m_candidates->equal_range(key);
    for (; it != end; ++it) ApplyChain(**it);
}

void CMFTRecordCollector::MarkMirrorAgreement(const CSearchedNTFSPartitionInfo& probe) const {
    m_flagUpdater->Update(probe, NTFS_EVIDENCE_MFT_PAIR_CONFIRMED, NTFS_EVIDENCE_MFT_RECORD);
}

bool CMFTRecordCollector::FindPairByMftSector(uint64_t sector) const { return m_pairMftSectors.count(sector) != 0; }
