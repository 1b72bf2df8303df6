// The scan controller that finds lost NTFS volumes. Every 512-byte unit of
// every block is tested for six kinds of NTFS structure: boot sectors
// (primary and backup), $LogFile restart pages, INDX blocks, FILE records and
// sectors equal to the standard $AttrDef and $UpCase contents. Evidence that
// fixes a volume start (a sector and a cluster size) makes a candidate or
// adds a flag to the candidates with that start. After a run the candidates
// are scored from their flags and the metafile matches, weak ones dropped,
// and the rest handed on; the $MFT records and the runs of FILE records stay
// for the tree builder and the saved scan.
//
// Records that cross a block edge (a FILE record's two halves, an INDX block
// or a restart page in the last sectors of a block) are held over and
// examined whole at their first sector when the next block follows directly.
// The held bytes belong to the controller and are dropped when a new scan
// starts (not when a paused one continues).
//
// Ownership: the controller owns its candidates. A completed run hands the
// survivors to the found list, which then owns them; after a paused run the
// found list only borrows the ones that score, and all stay with the
// controller so that the continued run builds on them.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "deep_scan/filesystemcontroller.h"
#include "deep_scan/ntfscandidates.h"
#include "filesystem/knownfiletypes.h"
#include "filesystem/mftinfo.h"
#include "filesystem/ntfssearchedpartitioninfo.h"

class CAttrDefFinder;
class CFolderIndexAllocationInfo;
class CLogFileFinder;
class CMFTRecordCollector;
class CNTFSBootSector;
class CUpCaseFinder;
class IFileContentChecker;
struct CMFTFilesPair;

// One INDX block accepted by the scan.
struct CIndexRecordInfo {
    uint64_t m_sector = 0;  // where the block starts
    uint64_t m_vcn = 0;
    uint64_t m_lsn = 0;
    uint64_t m_parent = 0;  // MFT number of the directory it belongs to
};

// A structure of recordBytes that may start in the last units of one block
// and end in the first units of the next. Positions count 512-byte units of
// the device (sector x units per sector + unit in the sector), so 4096-byte
// sectors work like 512-byte ones.
class CUnitHoldOver {
public:
    // maxBytes: the largest record it may hold.
    explicit CUnitHoldOver(uint32_t maxBytes) : m_buffer(maxBytes), m_recordBytes(maxBytes) {}

    void Reset() { m_pending = false; }
    [[nodiscard]] bool IsPending() const { return m_pending; }
    // Keeps the `available` bytes from `unit` on, the start of a record of
    // recordBytes (0: the largest) at unit position `position` (sector `sector`).
    void Hold(uint64_t position, uint64_t sector, const uint8_t* unit, uint32_t available, uint32_t recordBytes = 0);
    // Whether the unit at `position` lies inside the held bytes.
    [[nodiscard]] bool Covers(uint64_t position) const {
        return m_pending && position >= m_position && position - m_position < m_heldUnits;
    }
    // The unit at `position` with `available` bytes from it: when it follows
    // the held bytes directly and completes the record, the whole record is
    // returned (its sector in *sector); null otherwise. Clears the pending
    // state either way.
    const uint8_t* Complete(uint64_t position, const uint8_t* unit, uint32_t available, uint64_t* sector);
    [[nodiscard]] uint32_t RecordBytes() const { return m_recordBytes; }

private:
    std::vector<uint8_t> m_buffer;
    uint32_t m_recordBytes;
    bool m_pending = false;
    uint64_t m_position = ~0ull;
    uint64_t m_sector = ~0ull;
    uint32_t m_heldUnits = 0;
};

class CNTFSSearchController : public iFilesystemController {
public:
    // Bound of every list that grows per sector: the same 500,000 that caps the
    // $MFT, $MFTMirr and $LogFile lists. Evidence past it is dropped.
    static constexpr size_t kMaxEvidence = 500000;

    CNTFSSearchController();
    ~CNTFSSearchController() override;
    CNTFSSearchController(const CNTFSSearchController&) = delete;
    CNTFSSearchController& operator=(const CNTFSSearchController&) = delete;

    void SetDevice(iDevice* device) override;
    void SetBlockSize(int sectors) override { m_blockSize = static_cast<uint32_t>(sectors); }
    void BeginScan() override;
    void EndScan(iSearch* progress) override;
    int ProcessSectors(const uint8_t* buffer, uint64_t firstSector, uint64_t sectorCount,
                       CSearchStatistics* stats) override;
    [[nodiscard]] int GetControllerType() const override { return CONTROLLER_NTFS; }
    void CollectFoundPartitions(std::vector<CSearchedPartitionInfo*>& found, iDevice* device) override;
    void SetRawFileList(CRawFileInfoList* list) override { m_rawFileList = list; }
    void SetProgressUnits(uint64_t units) override { m_progressUnits = units; }
    // What a trial build checks the content of files of a known type with:
    // a file writer the caller set up for the device (recovery/ lies below
    // this layer). Null counts every such check as failed.
    void SetContentChecker(IFileContentChecker* checker) { m_contentChecker = checker; }
    // u64 count of $MFT records, each in its saved form; u64 count of FILE
    // record runs, 16 bytes each.
    void Save(IRSData* store) override;
    // Reads what Save wrote, appending to the lists; store failures pass through.
    void Load(IRSData* store) override;
    CNode* BuildFileTree(CSearchedPartitionInfo* partition, iDevice* device, iSearch* progress) override;
    [[nodiscard]] bool IsFileSystemTypeHandled(int fsType) const override { return fsType == 4; }

    // Evidence handlers, one unit at a time (public for tests).
    void OnBootSector(uint64_t sector, const CNTFSBootSector& bootSector);
    // A new candidate for a volume whose boot sector says it starts at start;
    // null when fewer than 8 sectors of it lie on the device.
    [[nodiscard]] std::unique_ptr<CSearchedNTFSPartitionInfo> NewCandidate(const CNTFSBootSector& bootSector,
                                                                         uint64_t start, uint32_t flags);
    bool MarkBackupMatches(const CSearchedNTFSPartitionInfo& backup);
    void FillMissingLength(const CSearchedNTFSPartitionInfo& backup);
    bool AddFolderEvidence(const CSearchedNTFSPartitionInfo& candidate);
    void OnIndexRecordUnit(uint64_t position, uint64_t sector, const uint8_t* unit, uint32_t available);
    // 0: a valid FILE record; 1: held over to the next block; 2: otherwise.
    // A record is 1024 bytes unless its update sequence covers 2048 or 4096
    // (the FILE record size of volumes on 4096-byte sectors).
    int OnFileRecordUnit(uint64_t position, uint64_t sector, const uint8_t* unit, uint32_t available);
    void OnRestartPageUnit(uint64_t position, uint64_t sector, const uint8_t* unit, uint32_t available);
    void OnFolderRecord(uint64_t sector, const uint8_t* record, int bytes);
    void InferFromFolder(const CFolderIndexAllocationInfo& folder);
    bool ExtendFileRecordRuns(uint64_t sector);

    // Score points of a candidate from its flags and metafile matches.
    [[nodiscard]] static uint64_t ScoreCandidate(const CSearchedNTFSPartitionInfo& candidate,
                                                uint32_t bytesPerSector = 512);

    [[nodiscard]] const CNTFSCandidateSet& Candidates() const { return m_candidates; }
    [[nodiscard]] const std::list<CMFTInfo*>& MftInfos() const { return m_mftInfos; }
    [[nodiscard]] const std::list<CFileRecordPos>& FileRecordRuns() const { return m_fileRecordRuns; }
    [[nodiscard]] size_t IndexRecordCount() const { return m_indexRecords.size(); }
    [[nodiscard]] size_t FolderCount() const { return m_folders.size(); }
    [[nodiscard]] const CKnownTypeFileList& KnownTypeFiles() const { return m_knownTypeFiles; }

private:
    void Insert(std::unique_ptr<CSearchedNTFSPartitionInfo> candidate);
    void AddIndexEvidence(uint64_t sector, uint64_t lcn, uint32_t sectorsPerCluster);
    void ExamineIndexRecord(uint64_t sector, uint8_t* record, uint32_t bytes);
    int ExamineFileRecord(uint64_t sector, const uint8_t* record, uint32_t bytes);
    void ReleaseScanState();
    void DeleteCandidates();
    void DeleteMftInfos();
    [[nodiscard]] uint64_t DeviceSectors() const { return m_flagUpdater.m_deviceSectors; }

    uint64_t m_progressUnits = 0;
    IFileContentChecker* m_contentChecker = nullptr;
    uint32_t m_blockSize = 0;
    iDevice* m_device = nullptr;                // not owned
    CRawFileInfoList* m_rawFileList = nullptr;  // not owned
    std::multimap<uint64_t, CIndexRecordInfo> m_indexRecords;  // by parent
    CNTFSCandidateSet m_candidates;                            // owned
    std::multimap<uint64_t, std::unique_ptr<CFolderIndexAllocationInfo>> m_folders;  // by own MFT number
    std::list<CMFTMirrInfo*> m_mftMirrInfos;  // owned
    std::list<CMFTFilesPair*> m_mftPairs;     // owned
    std::list<CMFTInfo*> m_mftInfos;          // owned; saved
    std::list<CFileRecordPos> m_fileRecordRuns;  // saved
    std::unique_ptr<CMFTRecordCollector> m_collector;
    std::unique_ptr<CAttrDefFinder> m_attrDefFinder;
    std::unique_ptr<CUpCaseFinder> m_upCaseFinder;
    std::unique_ptr<CLogFileFinder> m_logFileFinder;
    CCandidateFlagUpdater m_flagUpdater;
    CKnownTypeFileList m_knownTypeFiles;
    // Candidates that scored after a paused run: the found list borrows them.
    std::vector<CSearchedNTFSPartitionInfo*> m_listed;
    uint32_t m_nextId = 1;

    CUnitHoldOver m_fileHoldOver{4096};
    CUnitHoldOver m_indexHoldOver{4096};
    CUnitHoldOver m_restartHoldOver{4096};
    // Working copies: the scan's block is read-only, the record readers apply
    // fix-ups in place.
    std::vector<uint8_t> m_recordCopy = std::vector<uint8_t>(4096);
    std::vector<uint8_t> m_indexCopy = std::vector<uint8_t>(8192);
};
