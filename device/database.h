// The one application-wide store of state: the disks and volumes found, what
// the user chose, the sector size in force, a scan's counters and progress, the
// findings of a trial tree build and the result browser's view state.
//
// Fields are read and written directly. A field that a worker and the UI thread
// both touch is atomic, so the direct syntax stays and no read tears.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CDevice;
class CNode;
class CSearchedPartitionInfo;
class iDevice;
struct DeviceStruct;
struct PartitionStruct;

enum ScanMode : int32_t {
    SCAN_MODE_LOST_FILE = 0,
    SCAN_MODE_LOST_PARTITION = 1,
    SCAN_MODE_RESULT_LIST = 2,
};

enum ListStyle : int32_t {
    LIST_STYLE_DETAILS = 0,
    LIST_STYLE_THUMBNAILS = 1,
};

enum ResultView : int32_t {
    RESULT_VIEW_PATH = 0,
    RESULT_VIEW_TYPE = 1,
    RESULT_VIEW_SEARCH = 2,
};

enum WorkState : int32_t {
    WORK_STATE_LOADING = 1,
    WORK_STATE_READY = 2,
    WORK_STATE_SEARCHING = 3,
    WORK_STATE_RESUMING = 4,
    WORK_STATE_RECOVERING = 5,
};

// Windows and tree items belong to the GUI; the engine only keeps them opaque.
using WindowHandle = void*;
using TreeItemHandle = void*;

class CDataBase {
public:
    static CDataBase* GetInstance();

    // Element index of m_extensionGroups; null when the index is out of range.
    [[nodiscard]] CNode* GetExtensionGroup(int index) const;

    CDataBase(const CDataBase&) = delete;
    CDataBase& operator=(const CDataBase&) = delete;

    DeviceStruct* m_selectedDevice = nullptr;
    int m_previewHexMode = 0;
    iDevice* m_currentDevice = nullptr;
    std::vector<CDevice*> m_devices;            // does not own
    std::vector<PartitionStruct*> m_partitions;  // does not own
    WindowHandle m_pathTree = nullptr;
    WindowHandle m_typeTree = nullptr;
    WindowHandle m_fileList = nullptr;
    ListStyle m_listStyle = LIST_STYLE_DETAILS;
    ScanMode m_scanMode = SCAN_MODE_LOST_FILE;
    std::atomic<int> m_scanStopped{0};
    std::atomic<int> m_recovering{0};
    std::atomic<uint64_t> m_trialFileCount{0};
    std::atomic<uint64_t> m_mailCount{0};
    std::atomic<uint64_t> m_pictureCount{0};
    std::atomic<uint64_t> m_videoCount{0};
    std::atomic<uint64_t> m_documentCount{0};
    std::atomic<uint64_t> m_archiveCount{0};
    std::atomic<uint64_t> m_fileCount{0};
    std::atomic<uint64_t> m_scanSectorCount{0};
    std::atomic<uint64_t> m_pausedAtSector{0};
    std::atomic<float> m_treeProgressStep{0.0f};
    std::atomic<float> m_treeProgressScale{0.0f};
    std::atomic<uint64_t> m_treeProgressCount{0};
    std::atomic<int> m_trialKnownTypeFound{0};
    std::atomic<int> m_trialDone{0};
    std::atomic<int> m_trialFatDirFound{0};
    std::atomic<int> m_fullTreeBuild{2};
    // Set by a tree-build worker whose build could not get its memory (it
    // gave no tree); whoever reads it clears it before the next build.
    std::atomic<int> m_treeBuildOutOfMemory{0};
    int m_resumeUnallocated = 0;
    int m_showNewVersion = 0;
    std::string m_rootName = "Search Results in ";
    std::map<int, CNode*> m_nodeById;            // does not own
    std::atomic<int> m_zipTablesSeen{0};
    std::atomic<int> m_locateDone{0};
    std::vector<CSearchedPartitionInfo*> m_foundPartitions;  // does not own
    std::atomic<uint64_t> m_progressBlocks{0};
    int m_rootIcon = 0;
    int m_recycleBinIcon = 0;
    TreeItemHandle m_clickedTreeItem = nullptr;
    TreeItemHandle m_pathSelectedItem = nullptr;
    std::atomic<int> m_trialMftFound{0};
    int m_keyboardSelect = 0;
    int m_mouseSelect = 1;
    std::vector<CNode*> m_extensionGroups;       // does not own
    CNode* m_displayRoot = nullptr;
    std::atomic<ResultView> m_resultView{RESULT_VIEW_PATH};
    std::atomic<uint32_t> m_bytesPerSector{0};
    int m_mailIcon = 0;
    int m_otherIcon = 0;
    int m_documentIcon = 0;
    int m_videoIcon = 0;
    int m_archiveIcon = 0;
    int m_pictureIcon = 0;
    int m_extraIcon = 0;
    PartitionStruct* m_selectedPartition = nullptr;
    std::atomic<WorkState> m_workState{WORK_STATE_READY};
    std::atomic<uint64_t> m_resumeBlock{0};
    WindowHandle m_deviceListCtrl = nullptr;
    std::atomic<int> m_backgroundSaveStarted{0};
    int m_startBackgroundSave = 0;
    std::atomic<uint64_t> m_progressMax{0};
    std::atomic<int> m_trialContentOk{0};
    std::atomic<int> m_returningHome{0};
    std::atomic<int> m_scanPaused{0};
    int m_partitionResultState = 0;
    int m_partitionsLoaded = 0;
    std::atomic<int> m_manyNtfsCandidates{0};
    TreeItemHandle m_typeSelectedItem = nullptr;

private:
    CDataBase() = default;
    ~CDataBase() = default;
};
