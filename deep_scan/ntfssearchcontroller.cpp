#include "deep_scan/ntfssearchcontroller.h"

#include <algorithm>
#include <cstring>

#include "deep_scan/attrdeffinder.h"
#include "deep_scan/logfilefinder.h"
#include "deep_scan/mftrecordcollector.h"
#include "deep_scan/upcasefinder.h"
#include "device/database.h"
#include "device/idevice.h"
#include "filesystem/filerecord.h"
#include "filesystem/ntfsattributeruns.h"
#include "filesystem/ntfsbootsector.h"
#include "filesystem/ntfsindex.h"
#include "filesystem/ntfsmetafile.h"
#include "filesystem/ntfstreebuilder.h"
#include "tools/api/irsdata.h"
#include "tools/api/isearch.h"
#include "tools/api/searchstatistics.h"

namespace {

constexpr uint32_t kUnit = 512;
constexpr uint32_t kFileRecordSize = 1024;
constexpr uint32_t kIndexRecordSize = 4096;
constexpr uint32_t kRestartPageSize = 4096;
// What a unit test may look at from the unit on: 16 sectors of 512 bytes.
constexpr uint32_t kMaxAvailable = 8192;
// The root directory's MFT number: its INDX blocks say nothing about where
// the volume starts that other evidence does not say better.
constexpr uint64_t kRootDirectory = 5;
// A candidate at or below this many points is dropped at the end of a run.
constexpr uint64_t kKeepAbove = 10;
// With this many candidates left, folder-only ones without confirmation go.
constexpr size_t kManyCandidates = 50;

bool StartsWith(const uint8_t* unit, const char (&tag)[5]) { return std::memcmp(unit, tag, 4) == 0; }

// Bytes of the FILE record starting in this unit: its update sequence holds
// one value per 512-byte stride, so 3 values mean 1024 bytes and 9 mean 4096
// (volumes on 4096-byte sectors). Anything else is read as 1024 bytes.
uint32_t FileRecordBytes(const uint8_t* unit) {
    const uint32_t values = unit[6] | unit[7] << 8;
    const uint32_t bytes = values > 0 ? (values - 1) * kUnit : 0;
    return bytes == 2048 || bytes == 4096 ? bytes : kFileRecordSize;
}

// t(x, d) of the score: 10 points for each whole table's worth of matched
// 512-byte units (integer division, so a table with one slice that differs
// earns nothing and a neighbour reading a few sectors off cannot pass), at
// most 10; an unknown (all ones) or empty count earns nothing. The finders
// count device sectors: on 4096-byte sectors each stands for eight units.
uint64_t MetafilePoints(uint64_t count, uint64_t divisor, uint32_t unitsPerSector) {
    if (static_cast<int64_t>(count) <= 0) return 0;
    if (count >= divisor) return 10;
    const uint64_t units = count * unitsPerSector;
    return units >= divisor ? 10 : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Hold-over

void CUnitHoldOver::Hold(uint64_t position, uint64_t sector, const uint8_t* unit, uint32_t available,
                         uint32_t recordBytes) {
    const uint32_t capacity = static_cast<uint32_t>(m_buffer.size());
    m_recordBytes = recordBytes == 0 || recordBytes > capacity ? capacity : recordBytes;
    const uint32_t n = std::min<uint32_t>(available, m_recordBytes);
    std::memcpy(m_buffer.data(), unit, n);
    m_position = position;
    m_sector = sector;
    m_heldUnits = n / kUnit;
    m_pending = m_heldUnits > 0;
}

const uint8_t* CUnitHoldOver::Complete(uint64_t position, const uint8_t* unit, uint32_t available, uint64_t* sector) {
    if (!m_pending) return nullptr;
    m_pending = false;
    const uint32_t heldBytes = m_heldUnits * kUnit;
    if (position != m_position + m_heldUnits || heldBytes >= RecordBytes()) return nullptr;
    const uint32_t missing = RecordBytes() - heldBytes;
    if (available < missing) return nullptr;
    std::memcpy(m_buffer.data() + heldBytes, unit, missing);
    *sector = m_sector;
    return m_buffer.data();
}

// ---------------------------------------------------------------------------
// Life cycle

CNTFSSearchController::CNTFSSearchController() : m_flagUpdater(&m_candidates) {}

CNTFSSearchController::~CNTFSSearchController() {
    ReleaseScanState();
    DeleteCandidates();
    DeleteMftInfos();
    // The process-wide file-type registry is left alone: emptying it here
    // would reach into whatever else uses it (a controller is also destroyed
    // when a saved scan fails to load).
}

void CNTFSSearchController::ReleaseScanState() {
    m_collector.reset();
    m_attrDefFinder.reset();
    m_upCaseFinder.reset();
    m_logFileFinder.reset();
    DeleteMFTFilesPairList(m_mftPairs);
    DeleteMFTMirrInfoList(m_mftMirrInfos);
    m_folders.clear();
    m_indexRecords.clear();
    ClearKnownTypeFiles(m_knownTypeFiles);
}

void CNTFSSearchController::DeleteCandidates() {
    for (CSearchedNTFSPartitionInfo* c : m_candidates) delete c;
    m_candidates.clear();
    m_listed.clear();
}

void CNTFSSearchController::DeleteMftInfos() {
    for (CMFTInfo* m : m_mftInfos) delete m;
    m_mftInfos.clear();
    m_fileRecordRuns.clear();
}

void CNTFSSearchController::SetDevice(iDevice* device) {
    m_device = device;
    // The size stays for the evaluation after the run has dropped the device.
    if (device) m_flagUpdater.SetDeviceSectors(device->GetSectorCount());
}

void CNTFSSearchController::BeginScan() {
    CDataBase* db = CDataBase::GetInstance();
    const bool resuming = db->m_scanPaused != 0 && m_collector;
    if (resuming) return;  // the continued run adds to the evidence it holds
    ReleaseScanState();
    DeleteCandidates();
    m_fileHoldOver.Reset();
    m_indexHoldOver.Reset();
    m_restartHoldOver.Reset();
    db->m_manyNtfsCandidates = 0;
    const uint64_t deviceSectors = DeviceSectors();
    m_attrDefFinder = std::make_unique<CAttrDefFinder>();
    m_upCaseFinder = std::make_unique<CUpCaseFinder>();
    m_logFileFinder = std::make_unique<CLogFileFinder>(&m_candidates, &m_flagUpdater);
    m_logFileFinder->SetDeviceSectors(deviceSectors);
    m_collector = std::make_unique<CMFTRecordCollector>(&m_mftInfos, &m_mftMirrInfos, &m_candidates, &m_flagUpdater,
                                                        &m_mftPairs);
    m_collector->SetDeviceSectors(deviceSectors);
}

// ---------------------------------------------------------------------------
// The block walk

int CNTFSSearchController::ProcessSectors(const uint8_t* buffer, uint64_t firstSector, uint64_t sectorCount,
                                          CSearchStatistics* stats) {
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t bps = db->m_bytesPerSector;
    if (!buffer || sectorCount == 0 || !m_collector || bps < kUnit || bps > 4096 || bps % kUnit != 0) return 1;
    const uint32_t unitsPerSector = bps / kUnit;
    const uint64_t units = sectorCount * unitsPerSector;
    uint64_t bootSectors = 0;
    uint64_t fileRecords = 0;
    for (uint64_t i = 0; i < units; ++i) {
        const uint8_t* unit = buffer + i * kUnit;
        const uint64_t sector = firstSector + i / unitsPerSector;
        // Units are counted on the device, so that held bytes can be matched
        // with what the next block brings whatever the sector size.
        const uint64_t position = firstSector * unitsPerSector + i;
        const uint64_t left = (units - i) * kUnit;
        const uint32_t available = left < kMaxAvailable ? static_cast<uint32_t>(left) : kMaxAvailable;

        if (IsNTFSBootSector(unit)) {
            ++bootSectors;
            CNTFSBootSector bootSector;
            if (bootSector.CopyNTFSBootSector(unit)) OnBootSector(sector, bootSector);
        }
        OnRestartPageUnit(position, sector, unit, available);
        OnIndexRecordUnit(position, sector, unit, available);
        if (OnFileRecordUnit(position, sector, unit, available) == 0) ++fileRecords;
        m_attrDefFinder->MatchSector(sector, unit);
        m_upCaseFinder->MatchSector(sector, unit);
    }
    if (m_candidates.size() > 2) db->m_manyNtfsCandidates = 1;
    if (stats) {
        stats->m_ntfsCandidates = m_candidates.size();
        stats->m_ntfsBootSectors += bootSectors;
        stats->m_ntfsFileRecords += fileRecords;
        stats->m_filesFound += fileRecords;
        stats->m_fileRecordsSeen += fileRecords;
        stats->m_ntfsFileRecordsInBlock = fileRecords;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Boot sectors

std::unique_ptr<CSearchedNTFSPartitionInfo> CNTFSSearchController::NewCandidate(const CNTFSBootSector& bootSector,
                                                                              uint64_t start, uint32_t flags) {
    const uint64_t deviceSectors = DeviceSectors();
    const uint8_t spc = bootSector.GetSectorsPerCluster();
    if (spc == 0 || start >= deviceSectors) return nullptr;
    // A boot sector with fewer than 8 sectors of the device behind it is no
    // volume start. A volume that runs past the device end keeps its own
    // length: the end only limits what can be read.
    if (std::min(bootSector.GetTotalSectors(), deviceSectors - start) < 8) return nullptr;
    const uint64_t length = bootSector.GetTotalSectors();
    auto c = std::make_unique<CSearchedNTFSPartitionInfo>();
    c->m_evidenceFlags = flags;
    c->m_fsType = 4;
    c->m_reserved2 = 0;
    c->m_sectorsPerCluster = spc;
    c->m_clusterBaseSector = start;
    c->m_id = m_nextId++;
    c->m_volumeSerial = bootSector.GetVolumeSerial();
    c->m_sectorCount = length;
    c->m_clusterCount = length / spc;
    return c;
}

bool CNTFSSearchController::MarkBackupMatches(const CSearchedNTFSPartitionInfo& backup) {
    bool matched = false;
    auto range = m_candidates.equal_range(const_cast<CSearchedNTFSPartitionInfo*>(&backup));
    for (auto it = range.first; it != range.second; ++it) {
        CSearchedNTFSPartitionInfo* e = *it;
        if ((e->m_sectorCount == backup.m_sectorCount && e->m_volumeSerial == backup.m_volumeSerial) ||
            (e->m_evidenceFlags & NTFS_EVIDENCE_BOOT_SECTOR))
            matched = true;
        e->AddFlags(NTFS_EVIDENCE_BACKUP_BOOT_SECTOR);
    }
    return matched;
}

void CNTFSSearchController::FillMissingLength(const CSearchedNTFSPartitionInfo& backup) {
    auto range = m_candidates.equal_range(const_cast<CSearchedNTFSPartitionInfo*>(&backup));
    for (auto it = range.first; it != range.second; ++it) {
        if ((*it)->m_sectorCount != 0) continue;
        (*it)->m_sectorCount = backup.m_sectorCount;
        (*it)->m_clusterCount = backup.m_clusterCount;
    }
}

void CNTFSSearchController::OnBootSector(uint64_t sector, const CNTFSBootSector& bootSector) {
    const uint64_t total = bootSector.GetTotalSectors();
    if (sector > total) {
        // The unit may be the backup copy at the end of a volume that starts
        // total sectors earlier.
        std::unique_ptr<CSearchedNTFSPartitionInfo> backup =
            NewCandidate(bootSector, sector - total, NTFS_EVIDENCE_BACKUP_BOOT_SECTOR);
        if (backup) {
            if (MarkBackupMatches(*backup)) {
                // It is that volume's backup. The sector it pairs with was
                // read as a backup of a volume one length earlier; that
                // reading goes (skipped when it would lie before sector 0).
                if (sector - total >= total) {
                    backup->m_clusterBaseSector = sector - 2 * total;
                    m_flagUpdater.Update(*backup, 0, NTFS_EVIDENCE_BACKUP_BOOT_SECTOR);
                }
                return;
            }
            FillMissingLength(*backup);
            Insert(std::move(backup));
        }
    }
    Insert(NewCandidate(bootSector, sector, NTFS_EVIDENCE_BOOT_SECTOR));
}

void CNTFSSearchController::Insert(std::unique_ptr<CSearchedNTFSPartitionInfo> candidate) {
    if (!candidate || m_candidates.size() >= kMaxEvidence) return;
    m_candidates.insert(candidate.release());
}

// ---------------------------------------------------------------------------
// $LogFile restart pages

void CNTFSSearchController::OnRestartPageUnit(uint64_t position, uint64_t sector, const uint8_t* unit,
                                              uint32_t available) {
    if (m_restartHoldOver.Covers(position)) return;  // inside a held page
    if (m_restartHoldOver.IsPending()) {
        uint64_t pageSector = 0;
        if (const uint8_t* page = m_restartHoldOver.Complete(position, unit, available, &pageSector)) {
            if (IsRestartPage(page, kRestartPageSize)) m_logFileFinder->OnRestartPage(pageSector);
            return;
        }
    }
    if (available < kRestartPageSize) {
        // A page starting in the last sectors of a block ends in the next one.
        if (StartsWith(unit, "RSTR")) m_restartHoldOver.Hold(position, sector, unit, available);
        return;
    }
    if (IsRestartPage(unit, available)) m_logFileFinder->OnRestartPage(sector);
}

// ---------------------------------------------------------------------------
// INDX blocks

void CNTFSSearchController::OnIndexRecordUnit(uint64_t position, uint64_t sector, const uint8_t* unit,
                                              uint32_t available) {
    if (m_indexHoldOver.Covers(position)) return;  // inside a held block
    if (m_indexHoldOver.IsPending()) {
        uint64_t recordSector = 0;
        if (const uint8_t* whole = m_indexHoldOver.Complete(position, unit, available, &recordSector)) {
            std::memcpy(m_indexCopy.data(), whole, kIndexRecordSize);
            ExamineIndexRecord(recordSector, m_indexCopy.data(), kIndexRecordSize);
            return;
        }
    }
    if (!HasIndxSignature(unit, kUnit)) return;
    if (available < kIndexRecordSize) {
        m_indexHoldOver.Hold(position, sector, unit, available);
        return;
    }
    std::memcpy(m_indexCopy.data(), unit, available);
    ExamineIndexRecord(sector, m_indexCopy.data(), available);
}

void CNTFSSearchController::ExamineIndexRecord(uint64_t sector, uint8_t* record, uint32_t bytes) {
    const int n = static_cast<int>(bytes);
    if (!ValidateIndexRecord(record, n)) return;
    const uint64_t parent = GetIndexRecordParent(record, n);
    if (parent == kRootDirectory) return;
    CIndexRecordInfo info;
    info.m_sector = sector;
    info.m_vcn = GetIndexRecordVcn(record);
    info.m_lsn = GetIndexRecordLsn(record);
    info.m_parent = parent;
    auto folders = m_folders.equal_range(parent);
    for (auto it = folders.first; it != folders.second; ++it) {
        const uint64_t lcn = it->second->VcnToLcn(info.m_vcn);
        if (lcn != ~0ull) AddIndexEvidence(sector, lcn, it->second->GetSectorsPerCluster());
    }
    if (m_indexRecords.size() < kMaxEvidence) m_indexRecords.emplace(parent, info);
}

void CNTFSSearchController::AddIndexEvidence(uint64_t sector, uint64_t lcn, uint32_t sectorsPerCluster) {
    std::unique_ptr<CSearchedNTFSPartitionInfo> c =
        NewNTFSPartitionCandidate(sector, lcn, sectorsPerCluster, NTFS_EVIDENCE_INDX_RECORD, DeviceSectors());
    if (!c) return;
    if (AddFolderEvidence(*c)) return;
    Insert(std::move(c));
}

bool CNTFSSearchController::AddFolderEvidence(const CSearchedNTFSPartitionInfo& candidate) {
    bool found = false;
    auto range = m_candidates.equal_range(const_cast<CSearchedNTFSPartitionInfo*>(&candidate));
    for (auto it = range.first; it != range.second; ++it) {
        (*it)->AddFlags(NTFS_EVIDENCE_INDX_RECORD);
        ++(*it)->m_folderEvidenceCount;
        found = true;
    }
    return found;
}

void CNTFSSearchController::InferFromFolder(const CFolderIndexAllocationInfo& folder) {
    auto records = m_indexRecords.equal_range(folder.m_ownRecordNumber);
    for (auto it = records.first; it != records.second; ++it) {
        const uint64_t lcn = folder.VcnToLcn(it->second.m_vcn);
        if (lcn != ~0ull) AddIndexEvidence(it->second.m_sector, lcn, folder.GetSectorsPerCluster());
    }
}

// ---------------------------------------------------------------------------
// FILE records

int CNTFSSearchController::OnFileRecordUnit(uint64_t position, uint64_t sector, const uint8_t* unit,
                                            uint32_t available) {
    // A record of 2048 or 4096 bytes held from the end of a block covers
    // several of its last units: they wait with it for the next block and
    // are not examined on their own.
    if (m_fileHoldOver.Covers(position)) return 2;
    if (m_fileHoldOver.IsPending()) {
        uint64_t recordSector = 0;
        if (const uint8_t* whole = m_fileHoldOver.Complete(position, unit, available, &recordSector))
            return ExamineFileRecord(recordSector, whole, m_fileHoldOver.RecordBytes());
    }
    if (!StartsWith(unit, "FILE")) return ExamineFileRecord(sector, nullptr, 0);
    const uint32_t bytes = FileRecordBytes(unit);
    if (available < bytes) {
        // The header test is given the record's own size: it reads only the
        // header, and a record whose update sequence covers more strides
        // than this unit must still be held.
        std::memcpy(m_recordCopy.data(), unit, kUnit);
        std::memset(m_recordCopy.data() + kUnit, 0, bytes - kUnit);
        if (IsFileRecordHeaderValid(m_recordCopy.data(), static_cast<int>(bytes))) {
            m_fileHoldOver.Hold(position, sector, unit, available, bytes);
            return 1;
        }
        // Not a record that fits in what is left of the block.
        return ExamineFileRecord(sector, nullptr, 0);
    }
    return ExamineFileRecord(sector, unit, bytes);
}

int CNTFSSearchController::ExamineFileRecord(uint64_t sector, const uint8_t* record, uint32_t size) {
    uint8_t* bytes = nullptr;
    if (record && StartsWith(record, "FILE")) {
        std::memcpy(m_recordCopy.data(), record, size);
        bytes = m_recordCopy.data();
    }
    const int n = bytes ? static_cast<int>(size) : 0;
    // The wrapper applies the fix-ups to the working copy while it lives.
    CFileRecordBuffer wrapped(bytes, n, 0);
    m_collector->OnFileRecord(m_device, sector, &wrapped);
    if (!wrapped.IsValid()) return 2;

    if (IsIndexedDirectoryFileRecord(bytes, n)) {
        OnFolderRecord(sector, bytes, n);
    } else if (IsLogFileFileRecord(bytes, n)) {
        m_logFileFinder->AddRecord(m_device, sector, bytes, n);
    } else if (IsAttrDefFileRecord(bytes, n)) {
        m_attrDefFinder->AddRecord(sector, bytes, n);
    } else if (IsUpCaseFileRecord(bytes, n)) {
        m_upCaseFinder->AddRecord(sector, bytes, n);
    } else if (!wrapped.IsExtensionRecord()) {
        if (m_collector->IsListFull(&wrapped) || m_logFileFinder->IsListFull()) return 0;
        if (!ExtendFileRecordRuns(sector) && m_fileRecordRuns.size() < kMaxEvidence)
            m_fileRecordRuns.emplace_back(sector);
        CKnownTypeFileInfo info;
        if (m_knownTypeFiles.size() < kMaxEvidence && AddKnownTypeFileFromRecord(&wrapped, sector, &info))
            AppendKnownTypeFile(m_knownTypeFiles, info);
    }
    return 0;
}

bool CNTFSSearchController::ExtendFileRecordRuns(uint64_t sector) {
    if (m_fileRecordRuns.empty()) return false;
    CFileRecordPos& last = m_fileRecordRuns.back();
    // A run of n records spans 2n sectors. With 4096-byte sectors several
    // records share one sector, or lie one sector apart: those inside the
    // span are covered already.
    if (last.m_count > 0 && sector >= last.m_firstSector && sector - last.m_firstSector < 2 * last.m_count)
        return true;
    return last.Extend(sector);
}

void CNTFSSearchController::OnFolderRecord(uint64_t sector, const uint8_t* record, int bytes) {
    auto folder = std::make_unique<CFolderIndexAllocationInfo>();
    if (!folder->Parse(record, bytes, sector)) return;
    if (m_folders.size() < kMaxEvidence) {
        const CFolderIndexAllocationInfo& kept = *folder;
        m_folders.emplace(folder->m_ownRecordNumber, std::move(folder));
        InferFromFolder(kept);
    }
    // A directory record always starts a run of its own.
    if (m_fileRecordRuns.size() < kMaxEvidence) m_fileRecordRuns.emplace_back(sector);
}

// ---------------------------------------------------------------------------
// Evaluation

uint64_t CNTFSSearchController::ScoreCandidate(const CSearchedNTFSPartitionInfo& c, uint32_t bytesPerSector) {
    const uint32_t unitsPerSector = bytesPerSector >= kUnit && bytesPerSector <= 4096 ? bytesPerSector / kUnit : 1;
    const uint32_t flags = c.m_evidenceFlags;
    uint64_t score = 0;
    for (uint32_t bit : {NTFS_EVIDENCE_BOOT_SECTOR, NTFS_EVIDENCE_BACKUP_BOOT_SECTOR, NTFS_EVIDENCE_MFT_RECORD,
                         NTFS_EVIDENCE_MFT_MIRROR, NTFS_EVIDENCE_LOGFILE_RESTART1, NTFS_EVIDENCE_LOGFILE_RESTART2})
        if (flags & bit) score += 10;
    if (flags & NTFS_EVIDENCE_MFT_PAIR_CONFIRMED) score += 30;
    // A standard $UpCase is 256 units of 512 bytes, $AttrDef 5; $LogFile 10,000.
    score += MetafilePoints(c.m_upCaseMatchSectors, 256, unitsPerSector);
    score += MetafilePoints(c.m_logFileMatchSectors, 10000, unitsPerSector);
    score += MetafilePoints(c.m_attrDefMatchSectors, 5, unitsPerSector);
    return score;
}

void CNTFSSearchController::EndScan(iSearch* progress) {
    CDataBase* db = CDataBase::GetInstance();
    const bool paused = db->m_scanPaused != 0;
    const bool many = db->m_manyNtfsCandidates != 0;
    const uint64_t blocks = db->m_progressBlocks;
    const float step =
        many && !m_candidates.empty() ? static_cast<float>(blocks / 5) / static_cast<float>(m_candidates.size()) : 0.0f;
    m_listed.clear();
    uint64_t i = 0;
    for (auto it = m_candidates.begin(); it != m_candidates.end();) {
        CSearchedNTFSPartitionInfo* e = *it;
        ++i;
        if (m_attrDefFinder) m_attrDefFinder->LinkCandidate(e);
        if (m_upCaseFinder) m_upCaseFinder->LinkCandidate(e);
        if (m_logFileFinder) m_logFileFinder->LinkCandidate(e);
        e->m_evidenceScore = ScoreCandidate(*e, CDataBase::GetInstance()->m_bytesPerSector);
        if (e->m_evidenceScore > kKeepAbove) {
            if (many && progress)
                progress->SetProgress(static_cast<uint64_t>(static_cast<float>(blocks) + static_cast<float>(i) * step),
                                      1);
            e->m_bootSector = e->m_clusterBaseSector;
            // Counted afresh at every evaluation: a paused run is evaluated
            // again when it ends.
            e->m_carvedMatchCount = 0;
            CountCarvedKnownFiles(m_knownTypeFiles, m_rawFileList, e);
            m_listed.push_back(e);
            ++it;
        } else if (paused) {
            // Kept, not listed: evidence for it may still come in the rest
            // of the scan.
            ++it;
        } else {
            delete e;
            it = m_candidates.erase(it);
        }
    }
    if (m_listed.size() >= kManyCandidates) {
        auto unconfirmed = [](const CSearchedNTFSPartitionInfo* c) {
            return c->m_evidenceFlags == NTFS_EVIDENCE_INDX_RECORD && c->m_folderEvidenceCount == 0 &&
                   c->m_carvedMatchCount == 0;
        };
        m_listed.erase(std::remove_if(m_listed.begin(), m_listed.end(), unconfirmed), m_listed.end());
        if (!paused) {
            for (auto it = m_candidates.begin(); it != m_candidates.end();) {
                if (unconfirmed(*it)) {
                    delete *it;
                    it = m_candidates.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    if (!paused) {
        m_listed.clear();
        ReleaseScanState();
    }
}

void CNTFSSearchController::CollectFoundPartitions(std::vector<CSearchedPartitionInfo*>& found, iDevice*) {
    if (CDataBase::GetInstance()->m_scanPaused) {
        found.insert(found.end(), m_listed.begin(), m_listed.end());
        return;
    }
    // A completed run hands its candidates over.
    found.insert(found.end(), m_candidates.begin(), m_candidates.end());
    m_candidates.clear();
}

// ---------------------------------------------------------------------------
// Saved scans and trees

void CNTFSSearchController::Save(IRSData* store) {
    RSWriteValue<uint64_t>(store, m_mftInfos.size());
    for (const CMFTInfo* m : m_mftInfos) m->Save(store);
    RSWriteValue<uint64_t>(store, m_fileRecordRuns.size());
    for (const CFileRecordPos& run : m_fileRecordRuns) run.Save(store);
}

void CNTFSSearchController::Load(IRSData* store) {
    // Each element is made as its bytes arrive: a forged count ends in the
    // store's short-read failure, not in a large allocation.
    const auto mftCount = static_cast<int64_t>(RSReadValue<uint64_t>(store));
    for (int64_t i = 0; i < mftCount; ++i) {
        auto info = std::make_unique<CMFTInfo>();
        info->Load(store);
        m_mftInfos.push_back(info.release());
    }
    const auto runCount = static_cast<int64_t>(RSReadValue<uint64_t>(store));
    for (int64_t i = 0; i < runCount; ++i) {
        CFileRecordPos run;
        run.Load(store);
        m_fileRecordRuns.push_back(run);
    }
}

CNode* CNTFSSearchController::BuildFileTree(CSearchedPartitionInfo* partition, iDevice* device, iSearch* progress) {
    if (!partition || partition->GetKind() != SEARCHED_PARTITION_NTFS || !device) return nullptr;
    CTreeBuildSource source;
    InitTreeBuildSource(&source, &m_mftInfos, &m_fileRecordRuns);
    CNTFSTreeBuilder builder;
    return builder.Run(&source, partition, device, progress, m_progressUnits, m_contentChecker);
}
