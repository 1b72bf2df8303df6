// CLdmParser, second half: the linked records of one disk become volume
// devices and the records of the volume list.
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "device/device.h"
#include "device/driveletters.h"
#include "device/ldmparser.h"
#include "device/mirrorvolumedevice.h"
#include "device/raid5volume.h"
#include "device/simplevolumedevice.h"
#include "device/spannedvolumedevice.h"
#include "device/stripedvolumedevice.h"
#include "device/volumeprobe.h"
#include "filesystem/fatbootsector.h"
#include "filesystem/ntfsbootsector.h"
#include "tools/api/byteview.h"
#include "tools/api/filesystemcode.h"
#include "tools/api/text.h"

namespace {

// Chains are walked at most this far: a linked chain is no longer than the
// records of one database.
constexpr size_t kMaxChain = kLdmDatabaseBytes / VblkRaw::kSize;

void CopyText(char* out, size_t width, const char* text) {
    std::memset(out, 0, width);
    const std::string cut = CutUtf8(std::string(text, strnlen(text, width)), width - 1);
    std::memcpy(out, cut.data(), cut.size());
}

bool IsComplete(const tagVOLUMEINFO* v) {
    if (v->volumeType != kVolumePlain && v->volumeType != kVolumeRaid5) return false;
    if (!v->firstComponent) return false;
    size_t components = 0;
    for (const tagCOMPONENTINFO* c = v->firstComponent; c; c = c->next) {
        if (++components > kMaxChain) return false;
        if (c->componentType != kComponentStriped && c->componentType != kComponentConcatenated &&
            c->componentType != kComponentRaid5)
            return false;
        if (!c->firstPartition) return false;
        size_t partitions = 0;
        for (const tagPARTITIONINFO* p = c->firstPartition; p; p = p->next) {
            if (++partitions > kMaxChain) return false;
            if (!p->diskRecord) return false;
        }
    }
    return true;
}

}  // namespace

void CLdmParser::OrderExtents(ExtentList* list, bool byColumn) {
    // Stable: equal keys keep the chain's order.
    std::vector<tagVoulumePart*> v(list->begin(), list->end());
    std::stable_sort(v.begin(), v.end(), [byColumn](const tagVoulumePart* a, const tagVoulumePart* b) {
        if (byColumn && a->columnIndex != b->columnIndex) return a->columnIndex < b->columnIndex;
        return a->volumeOffset < b->volumeOffset;
    });
    list->assign(v.begin(), v.end());
}

void CLdmParser::AssembleVolumes(CDevice* disk, const VolumeList& volumes, VolumeInfoList* out) {
    if (!out) return;
    ExtentList first;
    ExtentList second;
    for (const tagVOLUMEINFO* v : volumes) {
        if (!v || !IsComplete(v)) continue;
        DynamicVolumeDescriptor descriptor;
        // The raw type byte; DescribeVolume turns it into a code.
        descriptor.fileSystemCode = v->partitionType;
        descriptor.sectorCount = v->size;
        CopyText(descriptor.volumeName, sizeof descriptor.volumeName, v->name);
        PrivHead head{};
        if (FindPrivHead(disk, head.data())) {
            char group[PrivHeadRaw::kDiskGroupNameSize + 1] = {};
            std::memcpy(group, head.data() + PrivHeadRaw::kDiskGroupName, PrivHeadRaw::kDiskGroupNameSize);
            CopyText(descriptor.diskGroupName, sizeof descriptor.diskGroupName, group);
        }

        const tagCOMPONENTINFO* c1 = v->firstComponent;
        FreeExtentList(&first);
        FreeExtentList(&second);
        BuildExtentList(c1, &first);
        // Columns for striped and RAID-5 layouts, volume offsets otherwise.
        OrderExtents(&first, c1->componentType != kComponentConcatenated || v->volumeType == kVolumeRaid5);
        if (c1->next) {
            BuildExtentList(c1->next, &second);
            OrderExtents(&second, c1->next->componentType != kComponentConcatenated);
        }

        IDynamicDevice* device = CreateVolumeDevice(v, &descriptor, &first, &second);
        if (!device) continue;
        if (IsDuplicateVolume(device, out)) {
            delete device;
            continue;
        }
        auto* info = new CDynamicVolumeInfo();
        info->device = device;
        info->sectorCount = device->GetSectorCount();
        FindDriveLetter(device, v, info);
        {
            CVolumeProbe probe(device, 0);
            if (const IVolume* found = probe.Detect()) {
                info->fileSystemCode = found->GetType();
                found->GetLabel(info->label, static_cast<int>(sizeof info->label));
                info->label[sizeof info->label - 1] = 0;
            }
        }
        out->push_back(info);
    }
    FreeExtentList(&first);
    FreeExtentList(&second);
}

void CLdmParser::BuildExtentList(const tagCOMPONENTINFO* component, ExtentList* out) {
    if (!component || !out) return;
    uint64_t taken = 0;
    for (const tagPARTITIONINFO* p = component->firstPartition; p && taken < component->partitionCount;
         p = p->next, ++taken) {
        if (taken >= kMaxChain) break;
        auto* e = new tagVoulumePart();
        e->columnIndex = static_cast<uint32_t>(p->columnIndex);
        if (p->diskRecord) CopyText(e->diskId, sizeof e->diskId, p->diskRecord->diskId);
        e->volumeOffset = p->volumeOffset;
        e->sectorCount = p->size;
        PrivHead head{};
        e->disk = FindDiskById(e->diskId, head.data());
        if (e->disk) {
            const uint64_t dataStart = ByteView(head.data(), head.size()).Be64(PrivHeadRaw::kDataStart);
            e->diskStart = p->start + dataStart;  // wraps only on a corrupt record; reads then fail
        }
        out->push_back(e);
    }
}

CDevice* CLdmParser::FindDiskById(const char* diskId, uint8_t* buffer) {
    if (!diskId || !buffer) return nullptr;
    for (CDevice* disk : m_disks) {
        if (!FindPrivHead(disk, buffer)) continue;
        char id[PrivHeadRaw::kDiskIdSize + 1] = {};
        std::memcpy(id, buffer + PrivHeadRaw::kDiskId, PrivHeadRaw::kDiskIdSize);
        // GUID text: the same identity in either case.
        if (strcasecmp(id, diskId) == 0) return disk;
    }
    return nullptr;
}

IDynamicDevice* CLdmParser::CreateVolumeDevice(const tagVOLUMEINFO* v, DynamicVolumeDescriptor* descriptor,
                                               const ExtentList* first, const ExtentList* second) {
    if (!v || !descriptor || !v->firstComponent) return nullptr;
    const tagCOMPONENTINFO* c1 = v->firstComponent;
    if (v->volumeType == kVolumePlain && v->componentCount > 1) {
        DescribeVolume(DVK_MIRROR, descriptor, first);
        IDynamicDevice* plex1 = MakePlexDevice(DVK_MIRROR, c1, descriptor, first);
        IDynamicDevice* plex2 = c1->next ? MakePlexDevice(DVK_MIRROR, c1->next, descriptor, second) : nullptr;
        return CMirrorVolumeDevice::Create(DVK_MIRROR, descriptor, plex1, plex2);
    }
    if (v->volumeType == kVolumePlain && c1->componentType == kComponentStriped) {
        DescribeVolume(DVK_STRIPED, descriptor, first);
        return CStripedVolumeDevice::Create(DVK_STRIPED, descriptor, first);
    }
    if (v->volumeType == kVolumePlain && c1->componentType == kComponentConcatenated) {
        if (c1->partitionCount > 1) {
            DescribeVolume(DVK_SPANNED, descriptor, first);
            return CSpannedVolumeDevice::Create(DVK_SPANNED, descriptor, first);
        }
        DescribeVolume(DVK_SIMPLE, descriptor, first);
        return CSimpleVolumeDevice::Create(DVK_SIMPLE, descriptor, first);
    }
    if ((v->volumeType == kVolumePlain && c1->componentType == kComponentRaid5) || v->volumeType == kVolumeRaid5) {
        DescribeVolume(DVK_RAID5, descriptor, first);
        return CRaid5Volume::Create(DVK_RAID5, descriptor, first);
    }
    return nullptr;
}

IDynamicDevice* CLdmParser::MakePlexDevice(int kind, const tagCOMPONENTINFO* component,
                                           const DynamicVolumeDescriptor* descriptor, const ExtentList* list) {
    if (!component) return nullptr;
    switch (component->componentType) {
        case kComponentStriped:
            return CStripedVolumeDevice::Create(kind, descriptor, list);
        case kComponentConcatenated:
            if (component->partitionCount > 1) return CSpannedVolumeDevice::Create(kind, descriptor, list);
            return CSimpleVolumeDevice::Create(kind, descriptor, list);
        default:
            return nullptr;
    }
}

void CLdmParser::DescribeVolume(int kind, DynamicVolumeDescriptor* descriptor, const ExtentList* list) {
    if (!descriptor) return;
    descriptor->fileSystemCode = FileSystemFromPartitionType(static_cast<uint8_t>(descriptor->fileSystemCode));
    uint8_t sector[512] = {};
    const bool haveSector = ReadFirstSector(sector, list);
    if (haveSector) {
        const int code = DetectBootSectorFileSystem(sector);
        if (code != FS_UNKNOWN) descriptor->fileSystemCode = code;
    }
    if (AllMembersFit(list)) {
        uint64_t size = SumExtentSizes(list);
        if (kind == DVK_RAID5 && list && !list->empty()) {
            const unsigned __int128 n = list->size();
            size = static_cast<uint64_t>(static_cast<unsigned __int128>(size) * (n - 1) / n);
        }
        descriptor->sectorCount = size;
        return;
    }
    // A member too small (or missing): the boot sector's size, when the
    // first sector passes a boot-sector test; otherwise the record's size.
    if (!haveSector) return;
    const CFATBootSector fat(sector, sizeof sector);
    if (fat.GetFATType() != FS_UNKNOWN) {
        descriptor->sectorCount = fat.GetTotalSectors();
        return;
    }
    CNTFSBootSector ntfs;
    if (ntfs.CopyNTFSBootSector(sector)) descriptor->sectorCount = ntfs.GetTotalSectors() + 1;
}

bool CLdmParser::IsDuplicateVolume(IDynamicDevice* device, const VolumeInfoList* out) {
    if (!device || !out) return false;
    for (const CDynamicVolumeInfo* r : *out) {
        if (!r || !r->device) continue;
        if (r->device == device || device->IsSameVolume(r->device)) return true;
    }
    return false;
}

bool CLdmParser::IsStillDynamicDisk(CDevice* disk) {
    if (!disk) return false;
    uint8_t sector[512] = {};
    if (!disk->Read(sector, 2, 1, kDynamicSectorSize)) return false;
    // The name field of the first GPT entry: "LDM metadata partition" in
    // UTF-16LE, zero to 64 bytes.
    uint8_t name[64] = {};
    const char* text = "LDM metadata partition";
    for (size_t i = 0; text[i]; ++i) name[2 * i] = static_cast<uint8_t>(text[i]);
    if (std::memcmp(sector + 56, name, sizeof name) == 0) return true;
    if (!disk->Read(sector, 0, 1, kDynamicSectorSize)) return false;
    for (size_t i = 0; i < 4; ++i)
        if (sector[450 + 16 * i] == 0x42) return true;
    return false;
}

void CLdmParser::FindDriveLetter(IDynamicDevice* device, const tagVOLUMEINFO* v, CDynamicVolumeInfo* info) {
    if (!info) return;
    info->driveLetter = 0;
    if (!device || !v) return;
    ExtentList extents;
    device->GetExtents(&extents);  // borrowed records
    for (const tagVoulumePart* e : extents) {
        if (!e->disk) continue;
        if (!IsStillDynamicDisk(e->disk)) return;
    }
    info->driveLetter = device->GetDriveLetter();
    if (info->driveLetter == 0) info->driveLetter = GetDriveLetterFromVolumeGuid(v->volumeGuid);
}
