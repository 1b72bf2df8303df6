#include "imagescan.h"

#include <vector>

#include "deep_scan/fatsearchcontroller.h"
#include "deep_scan/ntfssearchcontroller.h"
#include "deep_scan/rawsearchcontroller.h"
#include "deep_scan/searchmachine.h"
#include "device/database.h"
#include "filesystem/rawfileinfolist.h"
#include "filesystem/searchedpartitioninfo.h"
#include "platform/disks.h"

ImageScanResult ScanDisk(iDevice& disk, ScanControllers which, ReadAheadMode readAhead) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_resumeBlock = 0;
    db->m_scanPaused = 0;
    db->m_scanStopped = 0;
    CRawFileInfoList list;
    CFATSearchController fat;
    CNTFSSearchController ntfs;
    CRAWSearchController raw;
    std::vector<iFilesystemController*> controllers;
    const bool all = which == ScanControllers::kAll;
    if (all || which == ScanControllers::kFat) controllers.push_back(&fat);
    if (all || which == ScanControllers::kNtfs) controllers.push_back(&ntfs);
    if (all || which == ScanControllers::kRaw) controllers.push_back(&raw);
    CSearchMachine machine;
    machine.SetDevice(&disk);
    machine.SetReadAhead(readAhead);
    machine.m_rawFileList = &list;
    for (iFilesystemController* c : controllers) {
        c->SetRawFileList(&list);
        machine.AddController(c);
    }
    ImageScanResult r;
    if (!machine.Search(nullptr, SCAN_RANGE{})) return r;
    r.ran = true;
    r.partitions = db->m_foundPartitions.size();
    r.files = list.GetCount();
    for (CSearchedPartitionInfo* p : db->m_foundPartitions) delete p;
    db->m_foundPartitions.clear();
    return r;
}

void InjectImageAsDisk(const std::string& path) {
    platform::DiskInfo info;
    info.path = path;
    info.bytesPerSector = 512;
    platform::SetInjectedDisks({info});
    CDataBase::GetInstance()->m_bytesPerSector = 512;
}
