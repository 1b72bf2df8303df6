#include "device/dynamicvolumerecord.h"

#include <cstring>

#include "device/device.h"
#include "device/ldmparser.h"

void ScanDynamicDisks(const std::vector<CDevice*>& disks, std::vector<DynamicVolumeRecord>* out) {
    if (!out) return;
    std::vector<CDevice*> dynamicCandidates;
    for (CDevice* disk : disks) {
        DiskGeometry geometry;
        if (disk && disk->GetGeometry(&geometry) && geometry.bytesPerSector == kDynamicSectorSize)
            dynamicCandidates.push_back(disk);
    }
    if (dynamicCandidates.empty()) return;
    VolumeInfoList volumes;
    CLdmParser parser;
    parser.Parse(&dynamicCandidates, &volumes);
    BuildDynamicVolumeRecords(&volumes, out);
}

void BuildDynamicVolumeRecords(VolumeInfoList* volumes, std::vector<DynamicVolumeRecord>* out) {
    if (!volumes) return;
    for (CDynamicVolumeInfo* info : *volumes) {
        if (!info || !info->device) continue;
        std::unique_ptr<IDynamicDevice> device(info->device);
        info->device = nullptr;
        DynamicVolumeRecord record;
        if (!out || !AddDynamicMembers(device.get(), &record)) continue;  // not listed: the device goes
        record.m_device = std::move(device);
        record.m_fileSystem = info->fileSystemCode;
        record.m_driveLetter = info->driveLetter;
        std::memcpy(record.m_label, info->label, sizeof record.m_label);
        record.m_label[sizeof record.m_label - 1] = 0;
        record.m_missingDisks = info->missingDisks;
        out->push_back(std::move(record));
    }
    FreeVolumeInfoList(volumes);
}

bool AddDynamicMembers(IDynamicDevice* device, DynamicVolumeRecord* record) {
    if (!device || !record) return false;
    ExtentList extents;
    device->GetExtents(&extents);  // borrowed records
    for (const tagVoulumePart* e : extents) {
        if (!e || !e->disk) continue;
        record->m_disk = e->disk;
        record->m_firstSector = e->diskStart;
        record->m_sectorCount = device->GetSectorCount();
        return true;
    }
    return false;
}

std::string MissingDisksText(const std::vector<std::string>& missing) {
    if (missing.empty()) return {};
    // A line of its own: the row grows to show it whole.
    std::string text = "\nMissing disks: ";
    for (size_t i = 0; i < missing.size(); ++i) text += (i ? ", " : "") + missing[i];
    return text;
}
