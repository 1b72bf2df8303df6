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
        record.m_staleDisks = info->staleDisks;
        out->push_back(std::move(record));
    }
    FreeVolumeInfoList(volumes);
}

bool AddDynamicMembers(IDynamicDevice* device, DynamicVolumeRecord* record) {
    if (!device || !record) return false;
    ExtentList extents;
    device->GetExtents(&extents);  // borrowed records
    const tagVoulumePart* member = nullptr;
    for (const tagVoulumePart* e : extents) {
        if (!e || !e->disk) continue;
        if (!member) member = e;
        if (device->GetVolumeKind() != DVK_MIRROR || !e->stale) {
            member = e;
            break;
        }
    }
    if (!member) return false;
    record->m_disk = member->disk;
    record->m_firstSector = member->diskStart;
    record->m_sectorCount = device->GetSectorCount();
    return true;
}

namespace {
// A line of its own: the row grows to show it whole. Long names (as the
// disk rows show them) each get a line of their own below the title.
std::string NamesLine(const char* title, const std::vector<std::string>& names, bool linePerName) {
    if (names.empty()) return {};
    std::string text = std::string("\n") + title + ":";
    for (size_t i = 0; i < names.size(); ++i) text += (linePerName ? "\n" : i ? ", " : " ") + names[i];
    return text;
}
}  // namespace

std::string MemberDisksText(const DynamicVolumeRecord& record) {
    return NamesLine("Missing disks", record.m_missingDisks, false) +
           NamesLine("Disks with an older database", record.m_staleDisks, true);
}
