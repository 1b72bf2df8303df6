// The scan controller that finds lost FAT12, FAT16 and FAT32 volumes. It
// reads every block in 512-byte units and gathers four kinds of evidence:
// boot sectors (each a candidate volume; a FAT32 one also read as the backup
// copy 6 sectors into its volume), first sectors of FAT copies where a
// candidate's boot sector puts them, directory sectors (a folder's first
// sector confirms a candidate whose cluster geometry places it there, or
// gives rebuilt candidates), and the short names of files of a known type.
// After a run it prunes weak candidates, scores the rest and hands them on;
// the directory sectors stay for the tree builder and the saved scan.
//
// Ownership: the controller owns every candidate it holds and frees those
// it still holds when destroyed. A completed run hands the candidates over
// (the found list then owns them). After a paused run the found list only
// borrows them: they stay with the controller so that the continued run
// builds on them.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "deep_scan/filesystemcontroller.h"
#include "filesystem/fatfoldersectorcheck.h"
#include "filesystem/fatsearchedpartitioninfo.h"
#include "filesystem/fattreebuilder.h"
#include "filesystem/knownfiletypes.h"

class CFATBootSector;
class IFileContentChecker;

// Evidence flags of a found FAT volume (CFATSearchedPartitionInfo::m_flags).
enum FatEvidenceFlag : uint32_t {
    FAT_EVIDENCE_BOOT12 = 0x001,
    FAT_EVIDENCE_BOOT16 = 0x002,
    FAT_EVIDENCE_BOOT32 = 0x004,
    FAT_EVIDENCE_BOOT32_BACKUP = 0x008,  // a FAT32 boot sector 6 sectors into the volume
    FAT_EVIDENCE_FOLDER = 0x010,
    FAT_EVIDENCE_FAT1 = 0x0C0,  // first sector of FAT copy 1 seen where the boot sector puts it
    FAT_EVIDENCE_FAT2 = 0x300,  // same for copy 2
    // Nothing read confirmed the boot sector's FAT length: every file is laid
    // out by a guessed data area.
    FAT_EVIDENCE_LAYOUT_GUESSED = FAT_PARTITION_LAYOUT_GUESSED,
    FAT_EVIDENCE_ANY_BOOT = 0x00F,
    FAT_EVIDENCE_ANY_FAT = 0x140,  // one bit of each copy
};

struct CFatSearchedPartitionInfoLess {
    using is_transparent = void;
    bool operator()(const CFATSearchedPartitionInfo* a, const CFATSearchedPartitionInfo* b) const {
        return a->m_clusterBaseSector < b->m_clusterBaseSector;
    }
    bool operator()(const CFATSearchedPartitionInfo* a, uint64_t base) const { return a->m_clusterBaseSector < base; }
    bool operator()(uint64_t base, const CFATSearchedPartitionInfo* b) const { return base < b->m_clusterBaseSector; }
};

class CFATSearchController : public iFilesystemController {
public:
    struct FATTableInfo {
        uint64_t m_sector = 0;  // expected first sector of one FAT copy
        CFATSearchedPartitionInfo* m_partition = nullptr;
    };
    struct FATTableInfoLess {
        bool operator()(const FATTableInfo& a, const FATTableInfo& b) const { return a.m_sector < b.m_sector; }
    };
    // Ordered by the sector of cluster 2; equal keys keep insertion order.
    using PartitionSet = std::multiset<CFATSearchedPartitionInfo*, CFatSearchedPartitionInfoLess>;

    CFATSearchController() = default;
    ~CFATSearchController() override;
    CFATSearchController(const CFATSearchController&) = delete;
    CFATSearchController& operator=(const CFATSearchController&) = delete;

    void SetDevice(iDevice* device) override;
    void SetBlockSize(int sectors) override { m_blockSize = sectors; }
    void BeginScan() override;
    void EndScan(iSearch*) override {}
    int ProcessSectors(const uint8_t* buffer, uint64_t firstSector, uint64_t sectorCount,
                       CSearchStatistics* stats) override;
    [[nodiscard]] int GetControllerType() const override { return CONTROLLER_FAT; }
    void CollectFoundPartitions(std::vector<CSearchedPartitionInfo*>& found, iDevice* device) override;
    void SetRawFileList(CRawFileInfoList* list) override { m_rawFileList = list; }
    void SetProgressUnits(uint64_t units) override { m_progressUnits = units; }
    // u32 count, then per directory sector u64 sector, u32 "." cluster, u32 ".." cluster.
    void Save(IRSData* store) override;
    void Load(IRSData* store) override;
    CNode* BuildFileTree(CSearchedPartitionInfo* partition, iDevice* device, iSearch* progress) override;
    [[nodiscard]] bool IsFileSystemTypeHandled(int fsType) const override { return fsType >= 1 && fsType <= 3; }
    // The check that tells which candidate first cluster of a deleted FAT32
    // file holds its data; not owned, kept until replaced.
    void SetContentChecker(IFileContentChecker* checker) { m_contentChecker = checker; }

    // Candidates from one 512-byte unit at sector S; true when one was made.
    bool AddBootSector(uint64_t sector, std::span<const uint8_t> unit);
    // The candidate a boot sector describes when the volume starts at sector;
    // null when its geometry does not hold together.
    CFATSearchedPartitionInfo* NewPartitionFromBootSector(uint64_t sector, const CFATBootSector& bs, int isBackup);
    void MarkFATTableSector(uint64_t sector);
    bool MatchFolderSector(uint64_t sector, uint32_t dotCluster);
    CFATSearchedPartitionInfo* NewPartitionFromFolder(uint64_t sector, uint32_t dotCluster, uint32_t sectorsPerCluster);
    bool EstimateGeometry(uint64_t dataStart, uint32_t sectorsPerCluster, int fatType, uint32_t* clusters,
                          uint32_t* fatSectors) const;
    // The first held candidate with this sector of cluster 2 and cluster size.
    CFATSearchedPartitionInfo* FindSamePartition(uint64_t clusterBase, uint32_t sectorsPerCluster) const;

    [[nodiscard]] const PartitionSet& Partitions() const { return m_partitions; }
    [[nodiscard]] const FolderSectorSet& FolderSectors() const { return m_folderSectors; }
    [[nodiscard]] const CKnownTypeFileList& KnownTypeFiles() const { return m_knownTypeFiles; }
    [[nodiscard]] size_t PendingFATStarts() const { return m_fatTableInfos.size(); }

private:
    void AddCandidate(CFATSearchedPartitionInfo* partition, bool withFatStarts);
    void ClearCandidates(bool free);
    [[nodiscard]] uint32_t BytesPerSector() const;

    uint64_t m_progressUnits = 0;
    int m_blockSize = -1;
    iDevice* m_device = nullptr;        // the run's device; not owned
    uint64_t m_deviceSectors = 0;       // its size, 0 when unknown (no cut)
    CRawFileInfoList* m_rawFileList = nullptr;  // not owned
    IFileContentChecker* m_contentChecker = nullptr;  // not owned
    PartitionSet m_partitions;          // owned
    std::multiset<FATTableInfo, FATTableInfoLess> m_fatTableInfos;
    FolderSectorSet m_folderSectors;
    CKnownTypeFileList m_knownTypeFiles;
};
