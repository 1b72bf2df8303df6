#include "session/resultwitness.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>

#include "filesystem/datarunlist.h"
#include "filesystem/fatprofile.h"
#include "filesystem/fatsearchedpartitioninfo.h"
#include "filesystem/node.h"
#include "filesystem/ntfsprofile.h"
#include "filesystem/profile.h"
#include "tools/api/filesystemcode.h"

namespace {

// A FAT folder entry's last-access date (bytes 18-19 of each 32): a volume
// mounted elsewhere sets it as its files are only read.
constexpr WitnessSkip kAccessDates[] = {{32, 18, 2}};
// An MFT record: the log sequence number (8-15), and from byte 40 on (the
// update sequence, which moves to 42 on older volumes, and the attributes),
// which a mounted volume rewrites with access times. The header left says
// which file the record holds: its sequence number, in-use and folder
// flags, sizes and base record.
constexpr uint32_t kRecordBytes = 1024;
constexpr WitnessSkip kRecordVolatile[] = {{kRecordBytes, 8, 8}, {kRecordBytes, 40, kRecordBytes - 40}};

using Extents = std::vector<WitnessExtent>;

// In disk order, each sector once, those that touch merged; cut to the
// device's sectors.
Extents Ordered(Extents extents, uint64_t deviceSectors) {
    Extents out;
    std::sort(extents.begin(), extents.end(),
              [](const WitnessExtent& a, const WitnessExtent& b) { return a.firstSector < b.firstSector; });
    for (WitnessExtent e : extents) {
        if (e.firstSector >= deviceSectors || e.sectorCount == 0) continue;
        e.sectorCount = std::min(e.sectorCount, deviceSectors - e.firstSector);
        if (!out.empty() && e.firstSector <= out.back().firstSector + out.back().sectorCount) {
            WitnessExtent& last = out.back();
            last.sectorCount = std::max(last.firstSector + last.sectorCount, e.firstSector + e.sectorCount) -
                               last.firstSector;
            continue;
        }
        out.push_back(e);
    }
    return out;
}

// At most max of n items, spread evenly: the indexes taken.
std::vector<size_t> Spread(size_t n, size_t max) {
    std::vector<size_t> picked;
    const size_t take = std::min(n, max);
    for (size_t i = 0; i < take; ++i) picked.push_back(n <= max ? i : i * n / take);
    return picked;
}

// The device sector of a cluster of a FAT data area whose cluster 2 starts
// at base; false when it does not fit.
bool FatClusterSector(uint64_t base, uint64_t spc, uint64_t cluster, uint64_t* sector) {
    if (cluster < 2 || spc == 0) return false;
    const uint64_t index = cluster - 2;
    if (index > (std::numeric_limits<uint64_t>::max() - base) / spc) return false;
    *sector = base + index * spc;
    return true;
}

// The device sector of the cluster lcn of a volume whose cluster 0 starts
// at base, as the writer reads runs.
bool RunSector(uint64_t base, uint64_t spc, int64_t lcn, uint64_t* sector) {
    if (lcn < 0 || spc == 0) return false;
    const auto index = static_cast<uint64_t>(lcn);
    if (index > (std::numeric_limits<uint64_t>::max() - base) / spc) return false;
    *sector = base + index * spc;
    return true;
}

// The listed entries of a tree, folders and files, without its root.
struct Listed {
    std::vector<CNode*> folders;
    std::vector<CNode*> files;  // with bytes
};

Listed ListEntries(CNode* tree) {
    Listed listed;
    WalkPreOrder(tree, [&](CNode* n) {
        const iProfile* p = n->GetProfile();
        if (n == tree || !p) return true;
        if (p->IsFolder())
            listed.folders.push_back(n);
        else if (p->GetSize() > 0)
            listed.files.push_back(n);
        return true;
    });
    return listed;
}

// Entries of a FAT, in bits.
uint32_t FatEntryBits(int fsType) { return fsType == FS_FAT12 ? 12 : fsType == FS_FAT16 ? 16 : 32; }

// The sectors of the table (from its first) that hold the entries of the
// listed files' clusters and the listed folders' first clusters, the
// table's first sector among them, at most maxSectors of them.
Extents ListedTableSectors(const Listed& listed, uint32_t entryBits, uint32_t bps, uint64_t maxSectors) {
    Extents sectors{{0, 1}};
    const auto add = [&](uint64_t firstCluster, uint64_t lastCluster) {
        const uint64_t from = firstCluster * entryBits / 8 / bps;
        const uint64_t to = (lastCluster * entryBits + entryBits - 1) / 8 / bps;
        sectors.push_back({from, to - from + 1});
    };
    for (CNode* n : listed.folders) {
        const iProfile* p = n->GetProfile();
        if (p->GetKind() == PROFILE_KIND_FAT) {
            const uint32_t c = static_cast<const CFATProfile*>(p)->GetFirstCluster();
            if (c >= 2) add(c, c);
        }
    }
    for (CNode* n : listed.files) {
        const std::unique_ptr<IDataRunList> runs(n->GetProfile()->CreateDataRunList());
        if (!runs || runs->IsResident()) continue;
        for (const DataRun* r = runs->First(); r; r = runs->Next()) {
            // Runs hold {cluster - 2, count}; a table holds at most 2^28 entries.
            if (r->m_start < 0 || r->m_length <= 0 || r->m_start > (1ll << 28) || r->m_length > (1ll << 28))
                continue;
            const auto first = static_cast<uint64_t>(r->m_start) + 2;
            add(first, first + static_cast<uint64_t>(r->m_length) - 1);
        }
    }
    Extents ordered = Ordered(std::move(sectors), std::numeric_limits<uint64_t>::max());
    Extents kept;
    uint64_t total = 0;
    for (WitnessExtent e : ordered) {
        if (total >= maxSectors) break;
        e.sectorCount = std::min(e.sectorCount, maxSectors - total);
        total += e.sectorCount;
        kept.push_back(e);
    }
    return kept;
}

// The boot sector and the first copy of the table of a FAT volume.
void PlanFatTable(const CFATSearchedPartitionInfo& fat, const Listed& listed, uint64_t deviceSectors, uint32_t bps,
                  std::vector<CResultWitness::Part>* parts) {
    parts->push_back({{{fat.m_bootSector, 1}}, {std::begin(kMountedStateBytes), std::end(kMountedStateBytes)}});
    // Less entries 0 and 1: the media byte, and the flags a driver sets
    // while the volume is mounted.
    const uint32_t entryBits = FatEntryBits(fat.m_fsType);
    const uint64_t tableFirst = fat.m_bootSector + fat.m_reservedSectors;
    if (fat.m_sectorsPerFAT == 0 || tableFirst >= deviceSectors) return;
    const uint64_t onDevice = std::min<uint64_t>(fat.m_sectorsPerFAT, deviceSectors - tableFirst);
    const uint64_t maxSectors = CResultWitness::kMaxTableBytes / bps;
    Extents table;
    if (onDevice <= maxSectors) {
        table.push_back({tableFirst, onDevice});
    } else {
        for (const WitnessExtent& e : ListedTableSectors(listed, entryBits, bps, maxSectors))
            if (e.firstSector < onDevice)
                table.push_back({tableFirst + e.firstSector, std::min(e.sectorCount, onDevice - e.firstSector)});
    }
    parts->push_back({std::move(table), {{0, 0, 2 * entryBits / 8}}});
}

// The root where the boot sector puts it (when one was seen), then the first
// cluster of the listed FAT folders, spread when they are many.
void PlanFatFolders(const CFATSearchedPartitionInfo* fat, const Listed& listed, uint64_t deviceSectors, uint32_t bps,
                    std::vector<CResultWitness::Part>* parts) {
    Extents folders;
    uint64_t sector = 0;
    if (fat && (fat->m_flags & FAT_PARTITION_BOOT_SECTOR_SEEN)) {
        const uint64_t tableFirst = fat->m_bootSector + fat->m_reservedSectors;
        if (fat->m_fsType == FS_FAT32) {
            if (FatClusterSector(fat->m_clusterBaseSector, fat->m_sectorsPerCluster, fat->m_rootClusterOrDirSectors,
                                 &sector))
                folders.push_back({sector, fat->m_sectorsPerCluster});
        } else if (fat->m_sectorsPerFAT != 0) {
            folders.push_back({tableFirst + 2ull * fat->m_sectorsPerFAT, fat->m_rootClusterOrDirSectors});
        }
    }
    std::vector<CNode*> fatFolders;
    for (CNode* n : listed.folders)
        if (n->GetProfile()->GetKind() == PROFILE_KIND_FAT) fatFolders.push_back(n);
    uint64_t base = 0;
    int spc = 0;
    size_t maxFolders = CResultWitness::kMaxFolders;
    if (!fatFolders.empty() && fatFolders.front()->GetGeometry(&base, &spc) && spc > 0)
        maxFolders = std::min<size_t>(
            maxFolders, std::max<uint64_t>(1, CResultWitness::kMaxFolderBytes / (uint64_t(spc) * bps)));
    for (const size_t i : Spread(fatFolders.size(), maxFolders)) {
        CNode* n = fatFolders[i];
        if (!n->GetGeometry(&base, &spc) || spc <= 0) continue;
        const uint32_t c = static_cast<const CFATProfile*>(n->GetProfile())->GetFirstCluster();
        if (FatClusterSector(base, static_cast<uint64_t>(spc), c, &sector)) folders.push_back({sector, uint64_t(spc)});
    }
    folders = Ordered(std::move(folders), deviceSectors);
    if (!folders.empty()) parts->push_back({std::move(folders), {std::begin(kAccessDates), std::end(kAccessDates)}});
}

void PlanRecords(const Listed& listed, uint64_t deviceSectors, uint32_t bps, std::vector<CResultWitness::Part>* parts) {
    std::vector<CNode*> entries;
    for (const auto* group : {&listed.folders, &listed.files})
        for (CNode* n : *group)
            if (n->GetProfile()->GetKind() == PROFILE_KIND_NTFS) entries.push_back(n);
    Extents records;
    const uint64_t recordSectorBytes = std::max(kRecordBytes, bps);
    const size_t maxRecords =
        std::min<size_t>(CResultWitness::kMaxRecords, CResultWitness::kMaxRecordBytes / recordSectorBytes);
    for (const size_t i : Spread(entries.size(), maxRecords)) {
        const auto* p = static_cast<const CNTFSProfile*>(entries[i]->GetProfile());
        const int64_t recordSector = p->GetRecordSector();
        if (recordSector < 0 || static_cast<uint64_t>(recordSector) >= deviceSectors) continue;
        // A record is 1024 bytes: two 512-byte sectors, or a slot of a larger one.
        const uint64_t at = static_cast<uint64_t>(recordSector) * bps + uint64_t{p->GetRecordSlot()} * kRecordBytes;
        const uint64_t first = at / bps;
        records.push_back({first, (at + kRecordBytes + bps - 1) / bps - first});
    }
    records = Ordered(std::move(records), deviceSectors);
    if (!records.empty())
        parts->push_back({std::move(records), {std::begin(kRecordVolatile), std::end(kRecordVolatile)}});
}

void PlanHeads(const Listed& listed, uint64_t deviceSectors, std::vector<CResultWitness::Part>* parts) {
    Extents heads;
    for (const size_t i : Spread(listed.files.size(), CResultWitness::kMaxHeads)) {
        CNode* n = listed.files[i];
        uint64_t base = 0;
        int spc = 0;
        if (!n->GetGeometry(&base, &spc) || spc <= 0) continue;
        const std::unique_ptr<IDataRunList> runs(n->GetProfile()->CreateDataRunList());
        if (!runs || runs->IsResident()) continue;
        const DataRun* first = runs->First();
        while (first && first->m_length <= 0) first = runs->Next();
        uint64_t sector = 0;
        if (first && RunSector(base, static_cast<uint64_t>(spc), first->m_start, &sector)) heads.push_back({sector, 1});
    }
    heads = Ordered(std::move(heads), deviceSectors);
    if (!heads.empty()) parts->push_back({std::move(heads), {}});
}

}  // namespace

std::vector<CResultWitness::Part> CResultWitness::Plan(const CSearchedPartitionInfo* partition, CNode* tree,
                                                       uint64_t deviceSectors, uint32_t bytesPerSector) {
    std::vector<Part> parts;
    if (!tree || bytesPerSector == 0 || deviceSectors == 0) return parts;
    const Listed listed = ListEntries(tree);
    const auto* fat = dynamic_cast<const CFATSearchedPartitionInfo*>(partition);
    if (fat && (fat->m_fsType < FS_FAT12 || fat->m_fsType > FS_FAT32)) fat = nullptr;
    if (fat) PlanFatTable(*fat, listed, deviceSectors, bytesPerSector, &parts);
    PlanFatFolders(fat, listed, deviceSectors, bytesPerSector, &parts);
    PlanRecords(listed, deviceSectors, bytesPerSector, &parts);
    PlanHeads(listed, deviceSectors, &parts);
    return parts;
}

size_t CResultWitness::Keep(iDevice* device, uint32_t bytesPerSector, const CSearchedPartitionInfo* partition,
                            CNode* tree) {
    if (!device) return 0;
    size_t kept = 0;
    for (Part& part : Plan(partition, tree, device->GetSectorCount(), bytesPerSector))
        if (KeepDigestWitnessUnder(device, bytesPerSector, std::move(part.extents), std::move(part.skips))) ++kept;
    return kept;
}
