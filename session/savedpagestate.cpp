/*
 * Connects the live scan session with a saved scan's store, one class for each wizard page. The
 * device-list class records which disk or volume was scanned and, on load, selects the live match
 * in CDataBase and gives its device to the driver. The select-partition class hands the loaded
 * controllers and carved files to the session but keeps the offered rows itself. The file-found
 * class saves the finished tree and brings it back under a new folder root.
 */
#include "session/savedpagestate.h"

#include <algorithm>

#include "deep_scan/searchmachine.h"
#include "device/devicestruct.h"
#include "device/device.h"
#include "device/dynamicdevice.h"
#include "device/partitionstruct.h"
#include "filesystem/callback.h"
#include "filesystem/rawfileinfolist.h"
#include "filesystem/rootnode.h"
#include "filesystem/rootprofile.h"
#include "recovery/devicepointerconverter.h"
#include "recovery/resultdescription.h"
#include "recovery/resultfile.h"
#include "recovery/resulttree.h"
#include "session/resultwitness.h"
#include "session/scansession.h"
#include "tools/api/text.h"

namespace {

// The load's progress moves this far once the offered partitions are in.
constexpr int kPartitionsLoadedStep = 40;

}  // namespace

int CDeviceListState::SaveState(IRSData* store, ScanMode mode, const std::string& infoText, const std::tm& now) {
    CDataBase* db = CDataBase::GetInstance();
    const bool lostPartition = mode == SCAN_MODE_LOST_PARTITION;
    const bool unallocated = m_session.m_isUnallocated != 0;
    SetResultDescription(store, MakeResultDescription(lostPartition, unallocated, now, infoText).c_str());

    CDevicePointerConverter converter(store);
    // Both of these scans run on a disk, so the disk is what a resume has to match. The result is
    // 1 even when nothing was selected and no record was written.
    if (unallocated || lostPartition) {
        if (db->m_selectedDevice) converter.WriteDevice(db->m_selectedDevice);
    } else if (m_session.m_scanPartition) {
        converter.WritePartition(m_session.m_scanPartition);
    }
    return 1;
}

int CDeviceListState::LoadState(IRSData* store, const std::vector<PartitionStruct*>& volumes,
                                const std::vector<DeviceStruct*>& disks) {
    CDataBase* db = CDataBase::GetInstance();
    // Cleared before any of the returns below, so a load without a match does not leave an earlier
    // load's match behind.
    m_loadedPartition = nullptr;
    m_loadedDevice = nullptr;
    CDevicePointerConverter converter(store);
    CSearchMachine* machine = m_session.GetSearchMachine();
    switch (db->m_partitionResultState) {
    case 0: {
        const std::unique_ptr<CPartitionMatch> match = converter.ReadPartition(volumes);
        PartitionStruct* p = match ? match->m_partition : nullptr;
        if (!p || !p->m_volumeDevice) return 0;
        m_loadedPartition = p;
        m_session.SelectVolume(p);
        if (machine) machine->SetDevice(p->m_volumeDevice);
        return 1;
    }
    case 1: {
        DeviceStruct* d = converter.ReadDevice(disks);
        if (!d || !d->m_device) return 0;
        m_loadedDevice = d;
        CScanSession::SelectDisk(d);
        if (machine) machine->SetDevice(d->m_device);
        return 1;
    }
    default: return 0;
    }
}

int CFileFoundState::SaveState(CRootNode* root, IRSData* store, iCallback* progress) {
    return SaveResultTree(root, store, progress);
}

CRootNode* CFileFoundState::LoadState(IRSData* store, iCallback* progress, const std::string& fallbackName) {
    CRootNode* root = LoadResultTree(store, progress);
    if (!root) return nullptr;
    // The saved root's record names the scanned item; the display root
    // shows it as a folder.
    const char* stored = root->GetInfoText();
    // SetProfile does not free the profile it replaces, so the old one is held here and deleted
    // only after the new name is built and the root points at the new profile.
    iProfile* old = root->GetProfile();
    root->SetProfile(NewFolderRootProfile(stored && *stored ? std::string(stored) : fallbackName));
    delete old;
    root->ComputeTotals(progress);
    // The disk resumed keeps what this result is read from now: another card
    // put in its place later is not taken for it.
    const CDataBase* db = CDataBase::GetInstance();
    CResultWitness::Keep(db->m_currentDevice, db->m_bytesPerSector, nullptr, root);
    return root;
}

CSelectPartitionState::~CSelectPartitionState() { Reset(); }

// Runs in the destructor and at the start of each load, so pointers into m_loadedRows must be
// dropped before either.
void CSelectPartitionState::Reset() { DeletePartitionList(m_loadedRows); }

int CSelectPartitionState::SaveState(IRSData* store, const SearchedPartitionList& offered) {
    SaveControllerList(m_session.GetControllers(), store);
    SavePartitionList(offered, store);
    if (CRawFileInfoList* raw = m_session.GetRawFiles()) raw->Save(store);
    return 1;
}

int CSelectPartitionState::LoadState(IRSData* store, iCallback* progress) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_foundPartitions.clear();
    Reset();

    ControllerList controllers;
    LoadControllerList(controllers, store);
    // The controllers are the session's from here on, whatever follows.
    m_session.AdoptLoadedControllers(controllers);
    SearchedPartitionList found;
    // The store gives back two lists: the records the scan found, which are freed at once, and the
    // rows that were offered, which stay in m_loadedRows.
    LoadPartitionList(found, store, m_loadedRows);
    DeletePartitionList(found);
    // Comes after the controllers are adopted, because the session attaches the list to the
    // controllers it holds at this moment.
    m_session.AdoptLoadedRawFiles(CRawFileInfoList::Load(store));

    db->m_startBackgroundSave = 0;
    if (progress) progress->Step(kPartitionsLoadedStep);
    return 1;
}
