#include "deep_scan/fatsearchcontroller.h"

#include <memory>
#include <string>

#include "device/database.h"
#include "device/idevice.h"
#include "filesystem/fatbootsector.h"
#include "filesystem/fatdirentry.h"
#include "filesystem/fatevidence.h"
#include "filesystem/fatlengthcheck.h"
#include "filesystem/fattreebuildjob.h"
#include "filesystem/rootnode.h"
#include "tools/api/irsdata.h"
#include "tools/api/searchstatistics.h"

namespace {

constexpr size_t kUnit = 512;
// The FAT32 backup boot sector sits 6 sectors into the volume.
constexpr uint64_t kBackupBootOffset = 6;
constexpr uint32_t kDirEntryBytes = 32;

struct FatTypeRange {
    uint64_t m_minClusters;
    uint64_t m_maxClustersExclusive;
    uint32_t m_nibbles;  // half-bytes per FAT entry
    uint32_t m_bootFlag;
};

// Cluster-count ranges that decide the FAT type (Microsoft's published
// rules: below 4085 FAT12, below 65525 FAT16; FAT32 cluster numbers end
// below the bad mark 0x0FFFFFF7), indexed by type 1..3.
const FatTypeRange* RangeOf(int fatType) {
    static constexpr FatTypeRange kRanges[3] = {
        {1, 4085, 3, FAT_EVIDENCE_BOOT12},
        {4085, 65525, 4, FAT_EVIDENCE_BOOT16},
        {65525, 0x0FFFFFF6, 8, FAT_EVIDENCE_BOOT32},
    };
    if (fatType < 1 || fatType > 3) return nullptr;
    return &kRanges[fatType - 1];
}

bool InRange(const FatTypeRange& r, uint64_t clusters) {
    return clusters >= r.m_minClusters && clusters < r.m_maxClustersExclusive;
}

}  // namespace

CFATSearchController::~CFATSearchController() { ClearCandidates(true); }

uint32_t CFATSearchController::BytesPerSector() const {
    const uint32_t bps = CDataBase::GetInstance()->m_bytesPerSector;
    return bps >= kUnit ? bps : static_cast<uint32_t>(kUnit);
}

void CFATSearchController::SetDevice(iDevice* device) {
    m_device = device;
    // Kept past the run: the length cut needs it only while blocks arrive.
    if (device) m_deviceSectors = device->GetSectorCount();
}

void CFATSearchController::ClearCandidates(bool free) {
    if (free)
        for (CFATSearchedPartitionInfo* p : m_partitions) delete p;
    m_partitions.clear();
    m_fatTableInfos.clear();
    ClearKnownTypeFiles(m_knownTypeFiles);
}

void CFATSearchController::BeginScan() {
    if (!CDataBase::GetInstance()->m_scanPaused) ClearCandidates(true);
}

void CFATSearchController::AddCandidate(CFATSearchedPartitionInfo* p, bool withFatStarts) {
    m_partitions.insert(p);
    if (!withFatStarts) return;
    const uint64_t fat1 = p->m_bootSector + p->m_reservedSectors;
    m_fatTableInfos.insert({fat1, p});
    m_fatTableInfos.insert({fat1 + p->m_sectorsPerFAT, p});
}

int CFATSearchController::ProcessSectors(const uint8_t* buffer, uint64_t firstSector, uint64_t sectorCount,
                                         CSearchStatistics* stats) {
    const uint32_t bps = CDataBase::GetInstance()->m_bytesPerSector;
    if (!buffer || bps < kUnit) return 1;
    const uint32_t unitsPerSector = bps / kUnit;
    CSearchStatistics scratch;
    if (!stats) stats = &scratch;
    CFATFolderSectorCheck check;
    for (uint64_t s = 0; s < sectorCount; ++s) {
        const uint64_t sector = firstSector + s;
        for (uint32_t u = 0; u < unitsPerSector; ++u) {
            const std::span<const uint8_t> unit(buffer + s * bps + u * kUnit, kUnit);
            if (unit[0] == 0) continue;
            if (HasBootSignature(unit) && AddBootSector(sector, unit)) {
                ++stats->m_fatBootSectors;
                continue;
            }
            if (IsFATTableSector(unit)) {
                MarkFATTableSector(sector);
                continue;
            }
            if (!check.Check(unit)) continue;
            FIRST_FOLDER_SECTOR record;
            record.m_sector = sector;
            if (check.m_kind == CFATFolderSectorCheck::KIND_FIRST_SECTOR) {
                MatchFolderSector(sector, check.m_dotCluster);
                ++stats->m_fatFirstFolderSectors;
                record.m_dotCluster = check.m_dotCluster;
                record.m_dotDotCluster = check.m_dotDotCluster;
            } else {
                ++stats->m_fatFolderSectors;
            }
            m_folderSectors.insert(record);
            stats->m_filesFound += check.m_validEntries;
            for (size_t off = 0; off + kDirEntryBytes <= kUnit; off += kDirEntryBytes) {
                const CFATDirEntry entry(unit.subspan(off, kDirEntryBytes));
                if (!entry.IsValid(false)) break;
                if (entry.IsLongNameEntry() || entry.IsDirectory() || entry.IsVolumeLabel()) continue;
                const std::string name = entry.GetShortName(false);
                if (name.empty()) continue;
                AddKnownTypeFile(m_knownTypeFiles, name.c_str(), static_cast<int>(name.size()),
                                 static_cast<uint32_t>(entry.GetFirstCluster() - 2u), sector);
            }
        }
    }
    return 1;
}

bool CFATSearchController::AddBootSector(uint64_t sector, std::span<const uint8_t> unit) {
    const CFATBootSector bs(unit);
    const int type = bs.GetFATType();
    if (type < 1 || type > 3) return false;
    bool made = false;
    if (CFATSearchedPartitionInfo* p = NewPartitionFromBootSector(sector, bs, 0)) {
        AddCandidate(p, true);
        made = true;
    }
    // A backup copy below sector 6 would put its volume before the device.
    if (type == 3 && sector >= kBackupBootOffset) {
        if (CFATSearchedPartitionInfo* p = NewPartitionFromBootSector(sector - kBackupBootOffset, bs, 1)) {
            if (CFATSearchedPartitionInfo* same = FindSamePartition(p->m_clusterBaseSector, p->m_sectorsPerCluster)) {
                same->m_flags |= FAT_EVIDENCE_BOOT32_BACKUP;
                delete p;
            } else {
                AddCandidate(p, true);
            }
            made = true;
        }
    }
    return made;
}

CFATSearchedPartitionInfo* CFATSearchController::NewPartitionFromBootSector(uint64_t sector, const CFATBootSector& bs,
                                                                            int isBackup) {
    const int type = bs.GetFATType();
    const FatTypeRange* range = RangeOf(type);
    const uint32_t spc = bs.GetSectorsPerCluster();
    if (!range || spc == 0) return nullptr;
    const uint32_t bps = BytesPerSector();

    // The type and geometry come from the boot sector's own totals. A volume
    // that runs past the device end (a copy that stopped early, a disk that
    // died) keeps its length: the end only limits what can be read, and the
    // recovery reports what lies past it.
    const uint64_t length = bs.GetTotalSectors();
    if (m_deviceSectors && sector >= m_deviceSectors) return nullptr;
    // FAT32: the root's cluster; FAT12/16: the fixed root's sectors.
    const uint32_t rootValue = type == 3 ? bs.GetRootCluster() : 0;
    FATLayout layout;
    auto fits = [&](uint32_t fatLength) {
        // A forged BPB can put the data area past the volume's end.
        if (!bs.GetLayout(fatLength, bps, &layout) || !InRange(*range, layout.clusters)) return false;
        return layout.neededFATSectors <= fatLength && !(type == 3 && rootValue > layout.clusters);
    };
    uint32_t fatLength = bs.GetFATSize();
    // Where the device can be read, the length must agree with where copy 2
    // and the folders lie: a wrong one places every cluster too early or too
    // late. A length too short for its clusters may still be a wrong one.
    bool guessed = false;
    if (m_device) {
        CFATLengthCheck check(m_device, sector, bs);
        const CFATLengthCheck::Verdict verdict = check.Run();
        if (verdict == CFATLengthCheck::FAT_LENGTH_CORRECTED) fatLength = check.GetLength();
        guessed = verdict != CFATLengthCheck::FAT_LENGTH_CONFIRMED && verdict != CFATLengthCheck::FAT_LENGTH_CORRECTED;
    }
    if (!fits(fatLength)) return nullptr;

    std::unique_ptr<CFATSearchedPartitionInfo> p = NewFATSearchedPartitionInfo();
    p->m_fsType = type;
    p->m_sectorsPerCluster = static_cast<uint8_t>(spc);
    p->m_clusterBaseSector = sector + layout.dataOffset;
    p->m_bootSector = sector;
    p->m_sectorCount = length;
    p->m_folderEvidenceCount = 0;
    p->m_carvedMatchCount = 0;
    p->m_reserved2 = 0;
    p->m_reservedSectors = bs.GetReservedSectors();
    p->m_sectorsPerFAT = fatLength;
    p->m_clusterCount = static_cast<uint32_t>(layout.clusters);
    p->m_rootClusterOrDirSectors = type == 3 ? rootValue : static_cast<uint32_t>(layout.rootSectors);
    p->m_flags |= isBackup ? FAT_EVIDENCE_BOOT32_BACKUP : range->m_bootFlag;
    if (guessed) p->m_flags |= FAT_EVIDENCE_LAYOUT_GUESSED;
    return p.release();
}

void CFATSearchController::MarkFATTableSector(uint64_t sector) {
    auto [first, last] = m_fatTableInfos.equal_range(FATTableInfo{sector, nullptr});
    for (auto it = first; it != last; ++it) {
        CFATSearchedPartitionInfo* p = it->m_partition;
        const uint64_t fat1 = p->m_bootSector + p->m_reservedSectors;
        if (fat1 == sector)
            p->m_flags |= FAT_EVIDENCE_FAT1;
        else if (fat1 + p->m_sectorsPerFAT == sector)
            p->m_flags |= FAT_EVIDENCE_FAT2;
    }
    m_fatTableInfos.erase(first, last);
}

CFATSearchedPartitionInfo* CFATSearchController::FindSamePartition(uint64_t clusterBase,
                                                                   uint32_t sectorsPerCluster) const {
    auto [first, last] = m_partitions.equal_range(clusterBase);
    for (auto it = first; it != last; ++it)
        if ((*it)->m_sectorsPerCluster == sectorsPerCluster) return *it;
    return nullptr;
}

namespace {

// The sector of cluster 2 when the folder whose "." names dot starts at
// sector with c sectors per cluster; false when that lies before the device
// start or "." is no data cluster (0 and 1 are reserved FAT entries).
bool FolderBase(uint64_t sector, uint32_t dot, uint32_t c, uint64_t* base) {
    if (dot < 2) return false;
    const uint64_t offset = static_cast<uint64_t>(dot - 2) * c;
    if (offset > sector) return false;
    *base = sector - offset;
    return true;
}

constexpr uint32_t kClusterSizes[] = {1, 2, 4, 8, 16, 32, 64, 128};

}  // namespace

bool CFATSearchController::MatchFolderSector(uint64_t sector, uint32_t dotCluster) {
    for (uint32_t c : kClusterSizes) {
        uint64_t base = 0;
        if (!FolderBase(sector, dotCluster, c, &base)) continue;
        if (CFATSearchedPartitionInfo* p = FindSamePartition(base, c)) {
            p->m_flags |= FAT_EVIDENCE_FOLDER;
            ++p->m_folderEvidenceCount;
            return true;
        }
    }
    for (uint32_t c : kClusterSizes)
        if (CFATSearchedPartitionInfo* p = NewPartitionFromFolder(sector, dotCluster, c)) AddCandidate(p, false);
    return true;
}

bool CFATSearchController::EstimateGeometry(uint64_t dataStart, uint32_t sectorsPerCluster, int fatType,
                                            uint32_t* clusters, uint32_t* fatSectors) const {
    const FatTypeRange* range = RangeOf(fatType);
    if (!range || sectorsPerCluster == 0 || dataStart >= m_deviceSectors) return false;
    uint64_t n = (m_deviceSectors - dataStart) / sectorsPerCluster;
    if (!InRange(*range, n)) return false;
    const uint64_t fat = (n * range->m_nibbles + 1023) >> 10;
    // Two FATs must fit before the data area; otherwise as many clusters as
    // half the space before it can map.
    const uint64_t half = dataStart >> 1;
    if (half < fat) {
        n = (half * 1024) / range->m_nibbles;
        if (!InRange(*range, n)) return false;
    }
    *clusters = static_cast<uint32_t>(n);
    *fatSectors = static_cast<uint32_t>(fat);
    return true;
}

CFATSearchedPartitionInfo* CFATSearchController::NewPartitionFromFolder(uint64_t sector, uint32_t dotCluster,
                                                                        uint32_t c) {
    uint64_t base = 0;
    if (!FolderBase(sector, dotCluster, c, &base)) return nullptr;
    int type = 0;
    uint32_t clusters = 0;
    uint32_t fatSectors = 0;
    for (int t : {3, 2, 1}) {
        if (EstimateGeometry(base, c, t, &clusters, &fatSectors)) {
            type = t;
            break;
        }
    }
    if (!type) return nullptr;
    // Assumed layout: one boot sector, two FATs, a fixed root of up to 32
    // sectors for FAT12/16, then the data area at base.
    const uint64_t before = 2ull * fatSectors + 1;
    uint64_t boot = base >= before ? base - before : base;
    uint32_t rootSectors = 0;
    if (type != 3) {
        rootSectors = boot < 32 ? static_cast<uint32_t>(boot) : 32u;
        boot -= rootSectors;
    }
    std::unique_ptr<CFATSearchedPartitionInfo> p = NewFATSearchedPartitionInfo();
    p->m_fsType = type;
    p->m_sectorsPerCluster = static_cast<uint8_t>(c);
    p->m_clusterBaseSector = base;
    p->m_bootSector = boot;
    p->m_sectorCount = static_cast<uint64_t>(clusters) * c + 2ull * fatSectors + rootSectors + 1;
    p->m_folderEvidenceCount = 0;
    p->m_carvedMatchCount = 0;
    p->m_reserved2 = 0;
    p->m_reservedSectors = 1;
    p->m_sectorsPerFAT = fatSectors;
    p->m_clusterCount = clusters;
    p->m_rootClusterOrDirSectors = type == 3 ? 2u : rootSectors;
    p->m_flags = FAT_EVIDENCE_FOLDER;
    return p.release();
}

void CFATSearchController::CollectFoundPartitions(std::vector<CSearchedPartitionInfo*>& found, iDevice*) {
    const bool paused = CDataBase::GetInstance()->m_scanPaused != 0;
    for (auto it = m_partitions.begin(); it != m_partitions.end();) {
        CFATSearchedPartitionInfo* p = *it;
        const uint32_t flags = p->m_flags;
        const bool weak = p->m_folderEvidenceCount == 0 &&
                          (!(flags & FAT_EVIDENCE_ANY_BOOT) || !(flags & FAT_EVIDENCE_ANY_FAT));
        if (weak) {
            // After a pause a weak candidate stays held: its FAT start or a
            // matching folder may still come in the rest of the scan.
            if (paused) {
                ++it;
                continue;
            }
            // The FAT starts still naming it go with the rest below.
            delete p;
            it = m_partitions.erase(it);
            continue;
        }
        const uint32_t fatSeen = flags & FAT_EVIDENCE_ANY_FAT;
        const uint64_t fatPoints = fatSeen == FAT_EVIDENCE_ANY_FAT ? 50 : fatSeen ? 45 : 0;
        uint64_t bootPoints = 0;
        if (p->m_fsType == 3) {
            const uint32_t boot = flags & (FAT_EVIDENCE_BOOT32 | FAT_EVIDENCE_BOOT32_BACKUP);
            bootPoints = boot == (FAT_EVIDENCE_BOOT32 | FAT_EVIDENCE_BOOT32_BACKUP) ? 50 : boot ? 45 : 0;
        } else {
            bootPoints = (flags & (FAT_EVIDENCE_BOOT12 | FAT_EVIDENCE_BOOT16)) ? 50 : 0;
        }
        p->m_evidenceScore = fatPoints + bootPoints;
        // The known names are kept across a pause, so they are counted afresh
        // at each collection: every match counts once per scan.
        p->m_carvedMatchCount = 0;
        CountCarvedKnownFiles(m_knownTypeFiles, m_rawFileList, p);
        found.push_back(p);
        ++it;
    }
    // A completed run hands the candidates over to the found list.
    if (!paused) ClearCandidates(false);
}

void CFATSearchController::Save(IRSData* store) {
    RSWriteValue<uint32_t>(store, static_cast<uint32_t>(m_folderSectors.size()));
    for (const FIRST_FOLDER_SECTOR& r : m_folderSectors) {
        RSWriteValue<uint64_t>(store, r.m_sector);
        RSWriteValue<uint32_t>(store, r.m_dotCluster);
        RSWriteValue<uint32_t>(store, r.m_dotDotCluster);
    }
}

void CFATSearchController::Load(IRSData* store) {
    m_folderSectors.clear();
    // Records are inserted as their bytes arrive: a forged count ends in the
    // store's short-read error, not in a large allocation.
    const uint32_t count = RSReadValue<uint32_t>(store);
    for (uint32_t i = 0; i < count; ++i) {
        FIRST_FOLDER_SECTOR r;
        r.m_sector = RSReadValue<uint64_t>(store);
        r.m_dotCluster = RSReadValue<uint32_t>(store);
        r.m_dotDotCluster = RSReadValue<uint32_t>(store);
        m_folderSectors.insert(r);
    }
}

CNode* CFATSearchController::BuildFileTree(CSearchedPartitionInfo* partition, iDevice* device, iSearch* progress) {
    if (!partition || partition->GetKind() != SEARCHED_PARTITION_FAT || !device) return nullptr;
    auto* fat = static_cast<CFATSearchedPartitionInfo*>(partition);
    CFATTreeBuildJob job;
    return job.Run(progress, &m_folderSectors, fat, device, m_progressUnits, m_contentChecker);
}
