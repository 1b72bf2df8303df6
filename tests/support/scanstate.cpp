#include "support/scanstate.h"

#include "device/device.h"
#include "device/devicestruct.h"
#include "session/scansession.h"

void ResetScanState(ScanMode mode) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_currentDevice = nullptr;
    db->m_selectedDevice = nullptr;
    db->m_selectedPartition = nullptr;
    db->m_displayRoot = nullptr;
    db->m_foundPartitions.clear();
    db->m_bytesPerSector = 512;
    db->m_scanPaused = 0;
    db->m_scanStopped = 0;
    db->m_resumeBlock = 0;
    db->m_pausedAtSector = 0;
    db->m_progressBlocks = 0;
    db->m_progressMax = 0;
    db->m_fullTreeBuild = 2;
    db->m_treeBuildOutOfMemory = 0;
    db->m_startBackgroundSave = 0;
    db->m_partitionResultState = 0;
    db->m_rootName = "Search Results in ";
    db->m_scanMode = mode;
}

int ScanDiskForLostPartitions(CScanSession& session, DeviceStruct* row, CDevice* disk, const std::string& text) {
    CDataBase* db = CDataBase::GetInstance();
    row->m_device = disk;
    row->m_disk = disk;
    ScanTarget target;
    target.disk = row;
    target.text = text;
    db->m_scanPaused = 0;
    db->m_resumeBlock = 0;
    session.ChooseLostPartitionTarget(target);
    session.ZeroCountsUnlessPaused();
    return session.StartSearch(nullptr);
}
