// What each wizard page writes into a saved scan and reads back, without
// widgets. The pages' SaveState and LoadState forward here, so the save and
// load drivers, their tests and the fuzz target run the code the program
// runs, with page doubles in place of the windows.
//
// Threads: Save runs on the background save's thread and reads what the page
// holds (the scan session's row and objects, the result tree); nothing it
// reads changes or goes while it runs, since every path that frees or
// replaces them stops the save first. Load runs on the load worker and fills
// data only: the page shows it later on the UI thread.
//
// Everything loaded is as untrusted as the file: a store failure passes
// through as CRSException and leaves at most part of the state, which the
// page's Reset drops.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "deep_scan/partitionlists.h"
#include "device/database.h"

class CRawFileInfoList;
class CRootNode;
class CScanSession;
class IRSData;
class iCallback;
struct DeviceStruct;
struct PartitionStruct;

// The device-list page's share: the header's description and the identity of
// the disk or volume scanned; on a resume, the one live disk or volume that
// matches it becomes the scan's device.
class CDeviceListState {
public:
    explicit CDeviceListState(CScanSession& session) : m_session(session) {}

    // The description for a save in `mode` at local time `now` (the info text
    // is the scanned row's), then the disk record (an unallocated area, or a
    // lost-partition scan) or the volume record (a partition). 1.
    int SaveState(IRSData* store, ScanMode mode, const std::string& infoText, const std::tm& now);
    // By CDataBase::m_partitionResultState: 0 finds the volume among
    // `volumes`, 1 the disk among `disks`; the match becomes the selected
    // volume or disk and the current device, also the driver's. 1 when one
    // live volume or disk matched, else 0.
    int LoadState(IRSData* store, const std::vector<PartitionStruct*>& volumes,
                  const std::vector<DeviceStruct*>& disks);

    // What the last load matched; null when none.
    PartitionStruct* m_loadedPartition = nullptr;
    DeviceStruct* m_loadedDevice = nullptr;

private:
    CScanSession& m_session;
};

// The file-found page's share: the result tree.
class CFileFoundState {
public:
    // The node-tree section; the callback's nonzero Poll stops it with 0.
    static int SaveState(CRootNode* root, IRSData* store, iCallback* progress);
    // The tree back under a fresh display root named by its stored info
    // text (fallbackName when it has none), its totals counted; null when
    // the section holds no tree. The caller owns the root.
    [[nodiscard]] static CRootNode* LoadState(IRSData* store, iCallback* progress, const std::string& fallbackName);
};

// The select-partition page's share: the controllers with their evidence,
// the partitions offered and the carved files.
class CSelectPartitionState {
public:
    explicit CSelectPartitionState(CScanSession& session) : m_session(session) {}
    ~CSelectPartitionState();
    CSelectPartitionState(const CSelectPartitionState&) = delete;
    CSelectPartitionState& operator=(const CSelectPartitionState&) = delete;

    // The session's controllers, the offered partitions and, when there
    // are any, the carved files. 1.
    int SaveState(IRSData* store, const SearchedPartitionList& offered);
    // The controllers and carved files go to the session (its driver takes
    // the carved files; the controllers are attached before the first tree
    // build); the offered partitions come back as m_loadedRows, which own
    // them. Clears CDataBase::m_startBackgroundSave so showing the page
    // does not save the loaded scan again. 1.
    int LoadState(IRSData* store, iCallback* progress);

    // The rows of the last load, owned here until Reset.
    SearchedPartitionList m_loadedRows;
    // Frees the loaded rows.
    void Reset();

private:
    CScanSession& m_session;
};
