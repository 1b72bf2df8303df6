// CLdmParser, second half: the linked records of one disk become volume
// devices and the records of the volume list.
#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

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

// Chains are walked at most this far.
constexpr size_t kMaxChain = kLdmMaxRecords;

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

// On a present member whose database is current.
bool IsCurrent(const tagVoulumePart* e) { return e && e->disk && !e->stale; }

bool AllCurrent(const ExtentList& list) { return std::all_of(list.begin(), list.end(), IsCurrent); }

// A member disk by its name in the volume's database; its identity when the
// record has no name.
std::string DiskName(const tagVOLUMEINFO* v, const char* diskId) {
    for (const tagCOMPONENTINFO* c = v->firstComponent; c; c = c->next)
        for (const tagPARTITIONINFO* p = c->firstPartition; p; p = p->next) {
            const tagDISKINFO* d = p->diskRecord;
            if (!d || strcasecmp(d->diskId, diskId) != 0) continue;
            if (d->name[0]) return std::string(d->name, strnlen(d->name, sizeof d->name));
        }
    return std::string(diskId, strnlen(diskId, tagVoulumePart::kDiskIdSize));
}

// The names of the disks of the extents in lists that `keep` takes, each
// once, sorted.
std::vector<std::string> DiskNames(const tagVOLUMEINFO* v, const std::vector<const ExtentList*>& lists,
                                   bool (*keep)(const tagVoulumePart*)) {
    std::vector<std::string> names;
    for (const ExtentList* list : lists)
        for (const tagVoulumePart* e : *list) {
            if (!e || !keep(e)) continue;
            std::string name = DiskName(v, e->diskId);
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
        }
    std::sort(names.begin(), names.end());
    return names;
}

// The member disks a volume lacks beyond what its layout tolerates. RAID-5
// rebuilds one missing or stale column (and gets no device without two
// missing); a mirror reads whole while one plex has all its disks current;
// simple, spanned and striped volumes need every disk.
std::vector<std::string> MissingDisks(const tagVOLUMEINFO* v, int kind, const ExtentList& first,
                                      const ExtentList& second) {
    std::vector<const ExtentList*> lists;
    if (kind == DVK_RAID5) {
        if (std::count_if(first.begin(), first.end(), [](const tagVoulumePart* e) { return !IsCurrent(e); }) <= 1)
            return {};
        lists.push_back(&first);
    } else if (kind == DVK_MIRROR) {
        for (const ExtentList* plex : {&first, &second}) {
            if (plex->empty()) continue;  // no plex made of it
            if (AllCurrent(*plex)) return {};
            lists.push_back(plex);
        }
    } else {
        lists.push_back(&first);
    }
    return DiskNames(v, lists, [](const tagVoulumePart* e) { return !e->disk; });
}

// The present member disks whose database is older than the group's.
std::vector<std::string> StaleDisks(const tagVOLUMEINFO* v, const ExtentList& first, const ExtentList& second) {
    return DiskNames(v, {&first, &second}, [](const tagVoulumePart* e) { return e->disk && e->stale; });
}

// A text field of a PRIVHEAD, up to its first NUL.
std::string PrivHeadText(const uint8_t* head, size_t offset, size_t width) {
    const char* text = reinterpret_cast<const char*>(head + offset);
    return std::string(text, strnlen(text, width));
}

}  // namespace

bool CLdmParser::IsSameDiskGroup(const uint8_t* a, const uint8_t* b) {
    if (!a || !b) return false;
    // GUID text: the same group in either case.
    return strcasecmp(PrivHeadText(a, PrivHeadRaw::kDiskGroupId, PrivHeadRaw::kDiskGroupIdSize).c_str(),
                      PrivHeadText(b, PrivHeadRaw::kDiskGroupId, PrivHeadRaw::kDiskGroupIdSize).c_str()) == 0 &&
           PrivHeadText(a, PrivHeadRaw::kDiskGroupName, PrivHeadRaw::kDiskGroupNameSize) ==
               PrivHeadText(b, PrivHeadRaw::kDiskGroupName, PrivHeadRaw::kDiskGroupNameSize);
}

bool CLdmParser::IsDescribedWhole(const tagCOMPONENTINFO* c) {
    if (!c) return false;
    uint64_t records = 0;
    for (const tagPARTITIONINFO* p = c->firstPartition; p && records <= kMaxChain; p = p->next) ++records;
    // All ones: the count could not be read, and nothing tells what is missing.
    const uint64_t declared = c->partitionCount;
    if (declared != UINT64_MAX && records < declared) return false;
    // Columns are mapped by their number: a striped or RAID-5 layout over
    // other than its declared columns would read other sectors.
    const uint64_t taken = std::min(records, declared);
    const uint64_t columns = c->columnCount;
    if (c->componentType != kComponentConcatenated && columns != 0 && columns != UINT64_MAX && columns != taken)
        return false;
    return true;
}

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
        const bool haveHead = FindPrivHead(disk, head.data());
        if (haveHead) {
            const std::string group =
                PrivHeadText(head.data(), PrivHeadRaw::kDiskGroupName, PrivHeadRaw::kDiskGroupNameSize);
            CopyText(descriptor.diskGroupName, sizeof descriptor.diskGroupName, group.c_str());
        }
        // Members are looked for in the group of the disk whose database
        // this is; without its PRIVHEAD no disk is known to be one.
        const uint8_t* group = haveHead ? head.data() : nullptr;

        const tagCOMPONENTINFO* c1 = v->firstComponent;
        const bool mirror = v->volumeType == kVolumePlain && v->componentCount > 1;
        FreeExtentList(&first);
        FreeExtentList(&second);
        // Where the database lacks members the layout can't be mapped; a
        // mirror keeps the plexes it describes whole (an empty list makes no
        // plex).
        if (IsDescribedWhole(c1)) {
            BuildExtentList(v, c1, group, &first);
            // Columns for striped and RAID-5 layouts, volume offsets otherwise.
            OrderExtents(&first, c1->componentType != kComponentConcatenated || v->volumeType == kVolumeRaid5);
        } else if (!mirror) {
            continue;
        }
        if (c1->next && IsDescribedWhole(c1->next)) {
            BuildExtentList(v, c1->next, group, &second);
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
        info->missingDisks = MissingDisks(v, device->GetVolumeKind(), first, second);
        info->staleDisks = StaleDisks(v, first, second);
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

void CLdmParser::BuildExtentList(const tagVOLUMEINFO* volume, const tagCOMPONENTINFO* component,
                                 const uint8_t* groupHead, ExtentList* out) {
    if (!volume || !component || !out) return;
    const uint64_t columns = ColumnCount(volume, component);
    uint64_t taken = 0;
    for (const tagPARTITIONINFO* p = component->firstPartition; p && taken < component->partitionCount;
         p = p->next, ++taken) {
        if (taken >= kMaxChain) break;
        auto* e = new tagVoulumePart();
        e->columnIndex = static_cast<uint32_t>(p->columnIndex);
        if (p->diskRecord) CopyText(e->diskId, sizeof e->diskId, p->diskRecord->diskId);
        e->volumeOffset = p->volumeOffset;
        e->sectorCount = p->size;
        e->disputed = m_agreed && !m_agreed->count(KeyOf(volume, component, columns, p));
        PrivHead head{};
        e->disk = FindDiskById(e->diskId, groupHead, head.data());
        if (e->disk) {
            e->stale = m_staleDisks.count(e->disk) != 0;
            const uint64_t dataStart = ByteView(head.data(), head.size()).Be64(PrivHeadRaw::kDataStart);
            e->diskStart = p->start + dataStart;  // wraps only on a corrupt record; reads then fail
        }
        out->push_back(e);
    }
}

CDevice* CLdmParser::FindDiskById(const char* diskId, const uint8_t* groupHead, uint8_t* buffer) {
    if (!diskId || !groupHead || !buffer) return nullptr;
    for (CDevice* disk : m_disks) {
        if (!FindPrivHead(disk, buffer)) continue;
        // A disk moved to another group keeps its identity but is no member
        // of this one: what lies where this database says is another's.
        if (!IsSameDiskGroup(buffer, groupHead)) continue;
        // GUID text: the same identity in either case.
        if (strcasecmp(PrivHeadText(buffer, PrivHeadRaw::kDiskId, PrivHeadRaw::kDiskIdSize).c_str(), diskId) == 0)
            return disk;
    }
    return nullptr;
}

IDynamicDevice* CLdmParser::CreateVolumeDevice(const tagVOLUMEINFO* v, DynamicVolumeDescriptor* descriptor,
                                               const ExtentList* first, const ExtentList* second) {
    if (!v || !descriptor || !v->firstComponent) return nullptr;
    const tagCOMPONENTINFO* c1 = v->firstComponent;
    if (v->volumeType == kVolumePlain && v->componentCount > 1) {
        // Sized by the first plex the database describes whole.
        DescribeVolume(DVK_MIRROR, descriptor, first && first->empty() && second ? second : first);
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
