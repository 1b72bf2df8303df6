// The NTFS tree builder, record-reading half: picks the $MFT copies that fit a
// found partition, plans reads over the FILE record areas the scan met, and
// turns every usable FILE record into a CFileInfo holding a CNTFSProfile.
// Record slots are 1024 bytes: one per 512-byte sector pair, four per
// 4096-byte sector.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "filesystem/datarun.h"
#include "filesystem/mftinfo.h"
#include "platform/readbuffer.h"

class CFileRecordEx;
class CNode;
class CNTFSProfile;
class CNoneResidentNTFSDataRunList;
class CSearchedPartitionInfo;
class iDevice;
class IFileContentChecker;
class iSearch;
struct NTFS_FILE_SUMMARY;

struct CTreeBuildSource {
    const std::list<CMFTInfo*>* m_mftList = nullptr;        // not owned
    const std::list<CFileRecordPos>* m_recordAreas = nullptr;  // not owned
};

void InitTreeBuildSource(CTreeBuildSource* source, const std::list<CMFTInfo*>* mftList,
                         const std::list<CFileRecordPos>* recordAreas);

class CFileInfo {
public:
    CFileInfo() { Init(); }
    ~CFileInfo() { Release(); }
    CFileInfo(const CFileInfo&) = delete;
    CFileInfo& operator=(const CFileInfo&) = delete;

    void Init();
    void SetParent(int64_t parent) { m_parentRecord = parent; }
    // Deletes the profile while the record still owns it.
    void Release();
    // 1 when the bytes pass the FILE record test; fills the directory flag,
    // the header's record number (when it has one), parent and sector. The
    // parent is that of the $FILE_NAME the entry is listed by, -1 below 5.
    int Parse(uint8_t* record, int bytes, uint64_t sector);

    int m_directory = 0;
    uint64_t m_recordSector = 0;
    int64_t m_parentRecord = -1;
    CNTFSProfile* m_profile = nullptr;  // owned until the assembly takes it
    int64_t m_recordNumber = -1;
    // 1024-byte slot of the record inside a 4096-byte sector (0 otherwise):
    // the record sector alone does not tell four records apart.
    int m_slot = 0;
};

// Orders by parent record as signed numbers (-1 first).
struct CLessThanbyParentMFTNumber {
    using is_transparent = void;  // lookups by a parent number need no probe record
    bool operator()(const CFileInfo* a, const CFileInfo* b) const { return a->m_parentRecord < b->m_parentRecord; }
    bool operator()(const CFileInfo* a, int64_t b) const { return a->m_parentRecord < b; }
    bool operator()(int64_t a, const CFileInfo* b) const { return a < b->m_parentRecord; }
};

struct MFT_INFO {
    CMFTInfo* m_mft = nullptr;      // not owned
    std::list<CFileInfo*> m_files;  // owned
    CNode* m_root = nullptr;        // owned until the assembly hands it on
};

void FreeFileInfoList(std::list<CFileInfo*>& list);
void FreeMftInfoList(std::list<MFT_INFO*>& list);

// Record number of the record in `slot` of `sector`, from its byte position
// in the MFT's runs; -1 when the runs do not map it, the position is not the
// start of a record of recordBytes (1024, 2048 or 4096), or the sector size
// is neither 512 nor 4096.
[[nodiscard]] int64_t ComputeRecordNumber(uint64_t sector, CMFTInfo* mft, uint64_t partitionStart,
                                          uint8_t sectorsPerCluster, int slot, uint32_t recordBytes = 1024);
// (Largest LCN + length - 1 over the non-sparse runs) x sectors per cluster
// lies below the partition length, computed without overflow.
[[nodiscard]] bool RunsFitPartition(uint64_t partitionLength, const CDataRunList& runs, uint8_t sectorsPerCluster);
// A new list with each run's LCN and length in list order; null when empty.
[[nodiscard]] CNoneResidentNTFSDataRunList* ToNonResidentRunList(const CDataRunList& runs);
// Name, parent, directory and encrypted/compressed marks, modification time
// and size from the $FILE_NAME in use; false when there is none or its name is
// empty. parentOut gets that $FILE_NAME's parent record, or -1 on failure.
bool ReadFileNameInfo(CFileRecordEx* record, NTFS_FILE_SUMMARY* summary, int64_t* parentOut);
// The unnamed $DATA: resident value or the sorted runs of all its extents.
// `slot` is added to the resident offset as slot x 1024 bytes.
void ReadDataRuns(CFileRecordEx* record, NTFS_FILE_SUMMARY* summary, int slot);
// Null for an invalid record, one without a usable name, or an empty file.
[[nodiscard]] CNTFSProfile* MakeNTFSProfile(uint64_t partitionStart, uint8_t sectorsPerCluster, uint64_t recordSector,
                                            CFileRecordEx* record, int64_t* parentOut, int slot);

class CNTFSTreeBuilder {
public:
    static constexpr uint32_t kMaxChunkSectors = 128;
    // A record test looks at no more than 16 sectors from the record's start.
    static constexpr uint32_t kMaxRecordSectors = 16;

    CNTFSTreeBuilder() = default;
    ~CNTFSTreeBuilder();
    CNTFSTreeBuilder(const CNTFSTreeBuilder&) = delete;
    CNTFSTreeBuilder& operator=(const CNTFSTreeBuilder&) = delete;

    // Builds on a worker thread while this thread pumps messages; the worker
    // is joined before returning. The tree (the caller owns it), or null: a
    // trial build, nothing usable, or no thread could be started. A trial
    // checks the content of files of a known type with `checker`; null
    // counts every such check as failed.
    CNode* Run(CTreeBuildSource* source, CSearchedPartitionInfo* partition, iDevice* device, iSearch* progress,
               uint64_t progressUnits, IFileContentChecker* checker = nullptr);
    // The worker's body; callable directly. Sets the root (full build).
    void Build();
    [[nodiscard]] CNode* GetRoot() const { return m_root; }
    // Records the scan met inside the partition (and on the device) that the
    // last full build could not read, so could not place in the tree: their
    // chunk was not delivered, the device gave back a sector of the record as
    // zeros, or, on 512-byte sectors, the record starts in a chunk's last
    // sector. 0 when every record was read.
    [[nodiscard]] uint64_t GetUnreadRecords() const { return m_unreadRecords; }
    [[nodiscard]] int IsDone() const { return m_done.load(); }

    // Selects the MFTs, plans and reads every record chunk (a trial stops at
    // its own limits). False when the partition is not an NTFS one.
    bool ReadRecords(CTreeBuildSource* source, CSearchedPartitionInfo* partition, iDevice* device,
                     iSearch* progress, uint64_t progressUnits);

    // Selects the $MFT records that describe this partition's MFT: the one at
    // the MFT's first cluster, or, when that record cannot be read or is no
    // $MFT record, its copy in $MFTMirr (IsTrustedMirrorCopy).
    void CollectMftInfos(CSearchedPartitionInfo* partition, const std::list<CMFTInfo*>& mftList);
    // The record is the copy of record 0 that $MFTMirr keeps, and the MFT's
    // own record 0 is lost: the copy is a valid $MFT record followed by a
    // valid $MFTMirr record whose data starts at the copy's own cluster, and
    // the sectors at the MFT's first cluster hold no valid $MFT record.
    [[nodiscard]] bool IsTrustedMirrorCopy(const CMFTInfo& mft);
    // pass 0 plans the chunks, pass 1 reads them. The length is 64-bit so
    // that partitions of 2^32 sectors and more are read whole. The areas may
    // come in any order (the $MFT's own order, a saved scan's list): the plan
    // takes them by first sector, so every record of them is read whatever
    // the order. A full build's pass 1 counts what it could not read
    // (GetUnreadRecords).
    void ReadRecordAreas(uint64_t partitionStart, uint64_t partitionLength, const std::list<CFileRecordPos>& areas,
                         iDevice* device, iSearch* progress, int pass);
    // False when the device did not deliver the chunk (or nothing could be read).
    bool ReadRecordChunk(uint64_t firstSector, uint32_t sectorCount, iDevice* device);
    [[nodiscard]] MFT_INFO* FindMftInfo(uint64_t partitionStart, uint8_t sectorsPerCluster, uint64_t sector);
    [[nodiscard]] CFileInfo* MakeFileInfo(uint8_t* record, int bytes, uint64_t sector, iDevice* device,
                                          uint8_t sectorsPerCluster, uint64_t partitionStart, MFT_INFO* mft, int slot);
    [[nodiscard]] uint64_t CountFileInfos() const;

    // Assembly of a full build: every MFT's tree, merged under one partition
    // root, empty folders pruned, the records freed. Null when nothing is left.
    CNode* AssembleTree(CSearchedPartitionInfo* partition, iSearch* progress);
    void AssembleMftTrees(iSearch* progress);
    void MergeMftTrees(CNode* partitionRoot);

    [[nodiscard]] std::list<MFT_INFO*>& GetMftInfos() { return m_mftInfos; }
    [[nodiscard]] const std::vector<int64_t>& GetChunkStarts() const { return m_chunkStarts; }
    [[nodiscard]] const std::vector<int>& GetChunkLengths() const { return m_chunkLengths; }

private:
    // A position among the record areas: record m_index of *m_range.
    struct RecordCursor {
        std::vector<CFileRecordPos>::const_iterator m_range;
        std::vector<CFileRecordPos>::const_iterator m_end;
        uint64_t m_index = 0;
    };
    // The sector of record `index` of the range; false past 2^64.
    static bool RecordSector(const CFileRecordPos& range, uint64_t index, uint64_t* sector);
    // Puts the cursor on the first record position with start <= s <= end
    // (past the last range when there is none).
    static void FindFirstRecordPos(RecordCursor& cursor, uint64_t start, uint64_t end);
    // Moves the cursor past every position below chunkStart + 128 and below
    // end.
    static void NextRecordChunk(RecordCursor& cursor, uint64_t chunkStart, uint64_t end);
    // The worker: builds, then sets done.
    static void NTFSTreeBuildThread(CNTFSTreeBuilder* builder);

    // Trial handling of one made record; true when reading should stop.
    bool TakeTrialFile(CFileInfo* file);
    // The sectors of the chunk just read into m_buffer that the device gave
    // back as zeros (it counted `unreadable` sectors meanwhile), noted in
    // m_lostSectors too.
    std::vector<bool> FindLostSectors(uint64_t firstSector, uint32_t sectorCount, uint64_t unreadable,
                                      iDevice* device);
    // The record positions of the planned areas inside [start, end) that no
    // delivered chunk holds whole.
    [[nodiscard]] uint64_t CountUnreadRecords(uint64_t start, uint64_t end, const std::vector<bool>& delivered) const;

    std::list<MFT_INFO*> m_mftInfos;
    iDevice* m_device = nullptr;
    uint64_t m_partitionStart = ~0ull;
    uint8_t m_sectorsPerCluster = 0;
    uint64_t m_progressUnits = 0;
    CTreeBuildSource* m_source = nullptr;
    CSearchedPartitionInfo* m_partition = nullptr;
    // The record areas by first sector; like the chunks, kept between the
    // two passes only.
    std::vector<CFileRecordPos> m_areas;
    std::vector<int64_t> m_chunkStarts;
    std::vector<int> m_chunkLengths;
    uint32_t m_chunkCount = 0;
    // Sectors of delivered chunks the device gave back as zeros, ascending
    // as the chunks are read.
    std::vector<uint64_t> m_lostSectors;
    uint64_t m_unreadRecords = 0;
    iSearch* m_progress = nullptr;
    // Per builder, so that two builds never share a read buffer.
    platform::ReadBuffer m_buffer;
    IFileContentChecker* m_checker = nullptr;
    CNode* m_root = nullptr;
    // Set by the worker as its last access to the builder.
    std::atomic<int> m_done{0};
};
