#include "deep_scan/logfilefinder.h"

#include <cstring>

#include "device/database.h"
#include "filesystem/ntfsattributeruns.h"

namespace {
constexpr size_t kClientNameOffset = 144;
constexpr uint8_t kNtfsName[8] = {'N', 0, 'T', 0, 'F', 0, 'S', 0};
constexpr size_t kUsnOffset = 30;
}  // namespace

bool IsRestartPage(const uint8_t* unit, uint32_t available) {
    if (!unit || available < kRestartPageBytes) return false;
    if (std::memcmp(unit, "RSTR", 4) != 0) return false;
    if (std::memcmp(unit + kClientNameOffset, kNtfsName, sizeof kNtfsName) != 0) return false;
    for (size_t end = 510; end < kRestartPageBytes; end += 512)
        if (unit[end] != unit[kUsnOffset] || unit[end + 1] != unit[kUsnOffset + 1]) return false;
    return true;
}

bool CLogFileInfo::FillFromBytes(const uint8_t* bytes, int count, uint64_t sector) {
    if (!bytes || count <= 0) return false;
    // The cluster-size reader applies the fix-ups in place: give it a copy so
    // the scan's block stays as it was.
    std::vector<uint8_t> copy(bytes, bytes + count);
    if (!CalcSectorsPerClusterFromBytes(copy.data(), count, &m_sectorsPerCluster)) return false;
    return CMetafileRecordInfo::FillFromBytes(bytes, count, sector);
}

uint64_t CLogFileFinder::PageStep() {
    const uint32_t bytesPerSector = CDataBase::GetInstance()->m_bytesPerSector.load();
    if (bytesPerSector < 512 || bytesPerSector > kRestartPageBytes) return kRestartPageBytes / 512;
    return kRestartPageBytes / bytesPerSector;
}

void CLogFileFinder::Probe(uint64_t sector, uint64_t lcn, uint8_t spc, uint32_t flag) {
    CSearchedNTFSPartitionInfo probe;
    if (!FillNTFSPartitionCandidate(probe, sector, lcn, spc, flag, m_deviceSectors)) return;
    if (!m_flagUpdater->Update(probe, flag, 0)) m_candidates->insert(new CSearchedNTFSPartitionInfo(probe));
}

void CLogFileFinder::Update(uint64_t sector, uint64_t lcn, uint8_t spc, uint32_t flag, uint32_t add,
                            uint32_t remove) {
    CSearchedNTFSPartitionInfo probe;
    if (FillNTFSPartitionCandidate(probe, sector, lcn, spc, flag, m_deviceSectors))
        m_flagUpdater->Update(probe, add, remove);
}

void CLogFileFinder::OnRestartPage(uint64_t sector) {
    if (m_restartPages.size() >= kMaxRestartPages) return;
    const uint64_t step = PageStep();
    const bool paired = !m_restartPages.empty() && sector >= step && m_restartPages.back().m_sector == sector - step;
    for (const auto& [lcn, spc] : m_recordKeys) {
        if (paired) {
            // Read as the second page: its first page, already probed, gains
            // 0x80; the first-page reading of this one is withdrawn.
            Update(sector - step, lcn, spc, NTFS_EVIDENCE_LOGFILE_RESTART2, NTFS_EVIDENCE_LOGFILE_RESTART2, 0);
            Update(sector, lcn, spc, NTFS_EVIDENCE_LOGFILE_RESTART1, 0, NTFS_EVIDENCE_LOGFILE_RESTART1);
        } else {
            Probe(sector, lcn, spc, NTFS_EVIDENCE_LOGFILE_RESTART1);
            if (sector > step) Probe(sector - step, lcn, spc, NTFS_EVIDENCE_LOGFILE_RESTART2);
        }
    }
    m_restartPages.push_back({sector});
}

void CLogFileFinder::AddRecord(iDevice* device, uint64_t sector, const uint8_t* bytes, int count) {
    (void)device;
    if (IsListFull()) return;
    if (!CMetafileRecordFinder<CLogFileInfo>::AddRecord(sector, bytes, count)) return;
    const CLogFileInfo* record = m_records.back();
    const uint8_t spc = record->m_sectorsPerCluster;
    const uint64_t lcn = record->GetFirstLcn();
    if (spc == 0 || lcn == DATA_RUN_SPARSE_LCN) return;
    if (!m_recordKeySet.insert({lcn, spc}).second) return;  // probed already
    m_recordKeys.emplace_back(lcn, spc);

    const uint64_t step = PageStep();
    constexpr uint32_t kBoth = NTFS_EVIDENCE_LOGFILE_RESTART1 | NTFS_EVIDENCE_LOGFILE_RESTART2;
    for (size_t i = 0; i < m_restartPages.size(); ++i) {
        const uint64_t page = m_restartPages[i].m_sector;
        if (i + 1 < m_restartPages.size() && m_restartPages[i + 1].m_sector - page == step) {
            Probe(page, lcn, spc, kBoth);
            ++i;  // the second page of the pair
        } else {
            Probe(page, lcn, spc, NTFS_EVIDENCE_LOGFILE_RESTART1);
            if (page > step) Probe(page - step, lcn, spc, NTFS_EVIDENCE_LOGFILE_RESTART2);
        }
    }
}

void CLogFileFinder::LinkCandidate(CSearchedNTFSPartitionInfo& candidate) const {
    LinkRecord(candidate, kRecordNumber, CDataBase::GetInstance()->m_bytesPerSector.load(),
               candidate.m_logFileMatchSectors, candidate.m_logFileRecordSector);
}
