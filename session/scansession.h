// One scan as the device-list page runs it, without drawing: the row the
// user chose and the range it stands for, the objects that read it (the
// driver, the FAT, NTFS and raw controllers in that order, the carved-file
// list), pausing and continuing with the same objects, and what is made of
// it afterwards: the lost-file result under one display root, and the list
// of found partitions offered after a lost-partition scan.
//
// One owner. The session makes every scan object and FreeScanObjects is the
// only way they go; it also forgets every pointer to them (the state store's
// found list, the borrowers told through SetOnFree, the driver's). The found
// partitions of a completed run are handed over to the state store's list
// and owned here; after a paused run the controllers keep theirs and the
// list only borrows them, so that the continued run still sees them.
//
// Devices and volume records are the enumerator's and are never freed here.
// Everything runs on the UI thread; the scan itself runs on the driver's
// worker while RunSearch waits with the message pump.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "deep_scan/scanrange.h"

class CFATSearchController;
class CFileDataWriter;
class CNTFSSearchController;
class CNode;
class CRAWSearchController;
class CRawFileInfoList;
class CRootNode;
class CRootProfile;
class CSearchMachine;
class CSearchedPartitionInfo;
class IScanTreeBuilder;
class iFilesystemController;
class iSearch;
struct DeviceStruct;
struct PartitionStruct;

// The row the user chose, as the page reads it from the device display: a
// disk or an unallocated area of one (disk), or a partition or volume.
struct ScanTarget {
    DeviceStruct* disk = nullptr;
    PartitionStruct* partition = nullptr;
    int isUnallocated = 0;
    uint64_t areaStart = 0;
    uint64_t areaLength = 0;
    int fileSystemCode = 0;
    std::string text;  // the row's name
};

// A display root's record: a folder named name (cut to fit the record).
CRootProfile* NewFolderRootProfile(const std::string& name);

class CScanSession {
public:
    // Found partitions among the first this many (best first) count as
    // evidence that the range holds file systems worth building.
    static constexpr size_t kResultCandidates = 10;
    // An NTFS partition found inside the range needs more evidence than this.
    static constexpr uint64_t kMinNtfsEvidence = 20;
    // Longest name of a found partition's tree, in bytes.
    static constexpr size_t kTreeNameBytes = 49;

    static constexpr const char* kExistingPartitionName = "Existing Partition";
    static constexpr const char* kRawFilesFolderName = "Raw Files Folder";
    static constexpr const char* kRawPartitionName = "Raw Partition";
    static constexpr const char* kPausedBuildText = "It may take a few minutes to end the scanning, please wait...";
    static constexpr const char* kLoadingPartitionText = "Please wait for loading the partition information.";
    // A build that could not get its memory; %s names the partitions.
    static constexpr const char* kOutOfMemoryText =
        "Out of memory: the files of %s could not be listed. Please close other programs and try again.";

    // The candidates after a lost-partition scan: at most this many trial
    // builds, at most this many offered, and the lowest score worth a build.
    static constexpr size_t kMaxTrialBuilds = 20;
    static constexpr size_t kMaxOfferedPartitions = 10;
    static constexpr double kMinCandidateScore = 0.2;
    // The progress range of the builds of a resumed scan, which has no scan
    // blocks of its own to count.
    static constexpr uint64_t kResumedBuildRange = 20000;

    CScanSession();
    // Frees what the last scan left.
    ~CScanSession();
    CScanSession(const CScanSession&) = delete;
    CScanSession& operator=(const CScanSession&) = delete;

    // The row of a lost-file scan: the device, sector size and range to
    // read, the source the destination must not lie on, and the info text
    // (the row's name and its size in parentheses), which also names the
    // result root; returns that text.
    std::string ChooseLostFileTarget(const ScanTarget& target);
    // The row of a lost-partition scan: the disk, or an area of it.
    void ChooseLostPartitionTarget(const ScanTarget& target);
    // The disk, or the volume, the scan and its results read: the state
    // store's selection, its device and its sector size (a dynamic volume
    // is read in 512-byte sectors). Null selects nothing.
    static void SelectDisk(DeviceStruct* disk);
    void SelectVolume(PartitionStruct* volume);

    // A fresh scan counts its files from 0; a continued one keeps its counts.
    void ZeroCountsUnlessPaused();
    // A fresh scan gets new objects (the old ones are freed first); with a
    // paused scan the same objects go on from CDataBase::m_resumeBlock.
    void PrepareScan();
    // The sectors the scan covers (the range, or the whole device), also
    // kept in CDataBase::m_scanSectorCount.
    uint64_t GetScanSectorCount();
    // One run of the driver over the range; it returns when the run has
    // ended (finished, stopped or paused). 0 when it could not start, or a
    // run is already going on.
    int RunSearch(iSearch* progress);
    // PrepareScan, GetScanSectorCount and RunSearch in one.
    int StartSearch(iSearch* progress);
    [[nodiscard]] bool IsSearching() const { return m_searching; }

    // The result of a lost-file scan under a new display root named infoText
    // (also CDataBase::m_displayRoot): the carved files, the existing
    // partition's tree and the trees of the partitions found inside the
    // range. The caller owns the root.
    CRootNode* BuildLostFileResult(iSearch* progress, const std::string& infoText);
    // The partitions offered after a lost-partition scan: the carved files
    // as "Raw Partition" (until the paused sector when paused), then up to
    // ten found partitions, best first, that are no duplicate, have
    // evidence, score at least 0.2 and pass a trial build (at most twenty
    // run, each advancing progress by force). Offered ones are named
    // "Partition1" on; the rest keep an empty name. Sets
    // CDataBase::m_partitionResultState to 2.
    void BuildLostPartitionList(iSearch* progress = nullptr);
    [[nodiscard]] const std::vector<CSearchedPartitionInfo*>& GetLostPartitionList() const {
        return m_lostPartitionList;
    }
    // Whether an entry before candidate in found has the same folder
    // evidence, length and file system; the walk ends at candidate itself.
    [[nodiscard]] static bool IsDuplicatePartition(const CSearchedPartitionInfo* candidate,
                                                   const std::vector<CSearchedPartitionInfo*>& found);
    // Whether a trial build's findings (the state store's trial fields)
    // make a found partition of this file system worth offering.
    [[nodiscard]] static bool TrialPassed(int fsType);

    // The full trees of the ticked partitions (check state 2) under a new
    // display root named rootName, each named after its row; the last
    // ticked comes first. The bar of progress is shared evenly among them
    // from CDataBase::m_progressMax (kResumedBuildRange for a resumed scan,
    // whose controllers are attached first). Null when none gave a tree;
    // otherwise the caller owns the root.
    CRootNode* BuildSelectedPartitions(const std::vector<CSearchedPartitionInfo*>& rows, iSearch* progress,
                                       const std::string& rootName);

    // The tree of one found partition, by the builder in force; owned by
    // the caller. A build that ran out of memory gives none and is
    // remembered for TakeOutOfMemoryText.
    CNode* BuildTree(CSearchedPartitionInfo* partition, iSearch* progress, uint64_t progressUnits);
    // What the pages tell after the builds: kOutOfMemoryText naming every
    // partition whose build ran out of memory since the last call; empty
    // when none did.
    std::string TakeOutOfMemoryText();
    // Adds to m_fileCounter the entries of the subtree (node included) that
    // are not folders; an entry without a record ends the descent there.
    void CountFiles(CNode* node);
    // A base record of the type and name (cut at 29 bytes) with every other
    // field 0, its evidence score included.
    static std::unique_ptr<CSearchedPartitionInfo> NewSearchedPartition(int type, std::string_view name);

    // Frees the driver, the controllers, the carved files and the found
    // partitions the session owns, and every pointer to them; a paused scan
    // cannot be continued afterwards. A background save still reading them
    // is stopped first.
    void FreeScanObjects();

    // A resume starts from nothing: the last scan's objects go and an empty
    // driver waits for the saved pages to give it a device and controllers.
    void PrepareResume();
    // The controllers of a saved scan (load worker): one of each type is
    // kept, in the order read, any further one freed; the list is emptied.
    void AdoptLoadedControllers(std::vector<iFilesystemController*>& controllers);
    // The carved files of a saved scan (load worker); the driver reads them.
    void AdoptLoadedRawFiles(CRawFileInfoList* rawFiles);
    // Gives the driver of a resumed scan the current device, the carved files
    // and the controllers, once; before the first tree build.
    void AttachControllers();
    // Called first by FreeScanObjects: whoever borrows found partitions
    // (the offered list of the select-partition page) forgets them.
    void SetOnFree(std::function<void()> forget) { m_onFree = std::move(forget); }
    // Tests: build trees with this builder (not owned) instead of the driver.
    void SetTreeBuilder(IScanTreeBuilder* builder) { m_treeBuilder = builder; }

    [[nodiscard]] CSearchMachine* GetSearchMachine() const { return m_searchMachine.get(); }
    [[nodiscard]] const std::vector<iFilesystemController*>& GetControllers() const { return m_controllers; }
    [[nodiscard]] CRawFileInfoList* GetRawFiles() const { return m_rawFiles.get(); }
    [[nodiscard]] CFATSearchController* GetFatController() const { return m_fatController.get(); }
    [[nodiscard]] CNTFSSearchController* GetNtfsController() const { return m_ntfsController.get(); }
    [[nodiscard]] CRAWSearchController* GetRawController() const { return m_rawController.get(); }
    // Whether a paused scan can go on with the objects kept.
    [[nodiscard]] bool CanContinue() const;

    // The range scanned: rangeOnly 0 reads the whole device.
    SCAN_RANGE m_range;
    // The row scanned is an unallocated area.
    int m_isUnallocated = 0;
    // The row's text and size; the info text of the page host.
    std::string m_infoText;
    // The volume of a lost-file scan of a partition (the enumerator's).
    PartitionStruct* m_scanPartition = nullptr;
    // The file system the row named; the existing partition is the found
    // one of this type that covers the whole volume.
    int m_scanFileSystem = 0;
    // The counter of CountFiles; callers zero it first.
    uint64_t m_fileCounter = 0;

private:
    // Hands the NTFS and FAT controllers a content checker over the current
    // device, before trees are built.
    void LendContentChecker();
    // A tree added to a result: the scanned disk keeps what it was built
    // from, to tell itself from another disk later (CResultWitness).
    static void KeepWitnesses(const CSearchedPartitionInfo* partition, CNode* tree);

    std::unique_ptr<CSearchMachine> m_searchMachine;
    std::unique_ptr<CFATSearchController> m_fatController;
    std::unique_ptr<CNTFSSearchController> m_ntfsController;
    std::unique_ptr<CRAWSearchController> m_rawController;
    std::unique_ptr<CRawFileInfoList> m_rawFiles;
    // The NTFS trial builds check a known-type file's content with it, the
    // FAT builds the candidate first clusters of deleted files.
    std::unique_ptr<CFileDataWriter> m_contentChecker;
    // The controllers in scan order (FAT, NTFS, RAW); the pointers above own them.
    std::vector<iFilesystemController*> m_controllers;
    // Found partitions handed over by completed runs.
    std::vector<CSearchedPartitionInfo*> m_foundRecords;
    // The carved files offered as a partition, and the list offered.
    std::unique_ptr<CSearchedPartitionInfo> m_rawPartition;
    std::vector<CSearchedPartitionInfo*> m_lostPartitionList;

    // The driver of a resumed scan has its controllers.
    bool m_controllersAttached = false;

    IScanTreeBuilder* m_treeBuilder = nullptr;
    std::function<void()> m_onFree;
    // The partitions whose builds ran out of memory, as the message names them.
    std::vector<std::string> m_outOfMemory;
    bool m_searching = false;
};
