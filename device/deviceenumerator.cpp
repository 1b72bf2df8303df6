#include "device/deviceenumerator.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "device/basicdevice.h"
#include "device/database.h"
#include "device/device.h"
#include "device/dynamicvolumerecord.h"
#include "device/partitionstruct.h"
#include "device/storagedescriptor.h"
#include "device/volumeprobe.h"
#include "device/volumemounts.h"
#include "platform/disks.h"
#include "platform/readbuffer.h"
#include "tools/api/text.h"

namespace {

// GPT: the entry array is taken to start at sector 2 and to fill 32 sectors.
constexpr uint64_t kGptEntriesSector = 2;
constexpr uint64_t kGptEntrySectors = 32;
constexpr size_t kDiskTextMaxBytes = 49;

// One device sector at `sector`, of which a table reader looks at the first
// 512 bytes. Reading whole device sectors keeps extended boot records on a
// 4096-byte-sector disk where they are (sector R, not byte R x 512).
bool ReadTableSector(iDevice* disk, uint64_t sector, uint32_t bps, std::vector<uint8_t>* out) {
    if (bps < MbrRaw::kSize) return false;
    out->assign(bps, 0);
    return disk->Read(out->data(), sector, 1, bps);
}

// The present members of a volume whose database is older than the
// group's, each once, as the disk rows name them.
std::vector<std::string> NameStaleMembers(IDynamicDevice* device, const std::vector<CDevice*>& listed) {
    std::vector<std::string> names;
    if (!device) return names;
    ExtentList extents;
    device->GetExtents(&extents);  // borrowed records
    std::vector<CDevice*> seen;
    for (const tagVoulumePart* e : extents) {
        if (!e || !e->disk || !e->stale || std::find(seen.begin(), seen.end(), e->disk) != seen.end()) continue;
        seen.push_back(e->disk);
        names.push_back(CDeviceEnumerator::NameListedDisk(e->disk, listed));
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

CDeviceEnumerator::CDeviceEnumerator() : m_probe(ProbeVolumeAt) {}

CDeviceEnumerator::~CDeviceEnumerator() {
    auto& mounts = CVolumeMounts::GetInstance();
    for (const auto& r : m_records) mounts.Forget(r.get());
    for (const auto& [path, disk] : m_disks) mounts.ForgetDisk(disk.get());
    for (const auto& disk : m_retiredDisks) mounts.ForgetDisk(disk.get());
}

std::vector<CDevice*>* CDeviceEnumerator::GetDeviceList() { return &CDataBase::GetInstance()->m_devices; }

std::vector<PartitionStruct*>* CDeviceEnumerator::GetPartitionList() {
    return &CDataBase::GetInstance()->m_partitions;
}

void CDeviceEnumerator::ClearLists() {
    CDataBase* db = CDataBase::GetInstance();
    db->m_partitions.clear();
    db->m_devices.clear();
}

void CDeviceEnumerator::ReleaseDisks() {
    for (const auto& [path, disk] : m_disks) disk->Close();
}

void CDeviceEnumerator::GetFileSystemName(int code, char* out, size_t size) {
    if (!out || size == 0) return;
    const char* name = "Unidentified";
    switch (code) {
        case FS_FAT12: name = "FAT12"; break;
        case FS_FAT16: name = "FAT16"; break;
        case FS_FAT32: name = "FAT32"; break;
        case FS_NTFS: name = "NTFS"; break;
        case FS_EXT2: name = "EXT2"; break;
        case FS_EXT3: name = "EXT3"; break;
        case FS_HFSPLUS: name = "HFS+"; break;
        default: break;
    }
    const size_t n = std::min(std::strlen(name), size - 1);
    std::memcpy(out, name, n);
    out[n] = 0;
}

std::string CDeviceEnumerator::MakeDiskName(const std::string& vendor, const std::string& product,
                                            const std::string& bus) {
    // A vendor in parentheses is the mark of an absent one.
    return (vendor.empty() || vendor[0] == '(') ? Format("%s  %s", product.c_str(), bus.c_str())
                                                : Format("%s  %s  %s", vendor.c_str(), product.c_str(), bus.c_str());
}

std::string CDeviceEnumerator::MakeDiskText(const std::string& vendor, const std::string& product,
                                            const std::string& bus) {
    return CutUtf8(MakeDiskName(vendor, product, bus), kDiskTextMaxBytes);
}

std::string CDeviceEnumerator::NameListedDisk(CDevice* disk, const std::vector<CDevice*>& listed) {
    if (!disk) return {};
    auto textOf = [](CDevice* d) {
        StorageDescriptor descriptor;
        d->GetDescriptor(&descriptor);
        return MakeDiskText(descriptor.vendor, descriptor.product, descriptor.busName);
    };
    const std::string own = textOf(disk);
    const bool alike = std::any_of(listed.begin(), listed.end(),
                                   [&](CDevice* other) { return other && other != disk && textOf(other) == own; });
    // Without a bus name the text ends in blanks.
    std::string name = own.substr(0, own.find_last_not_of(' ') + 1);
    if (alike || name.empty()) name += (name.empty() ? "(" : " (") + disk->GetPath() + ")";
    return name;
}

CDevice* CDeviceEnumerator::DeviceFor(int diskNumber, const platform::DiskInfo& info) {
    const CDevice* refused = nullptr;
    auto it = m_disks.find(info.path);
    if (it != m_disks.end()) {
        // The same disk keeps its device (and the sizes it cached), whatever
        // its number now: a result or a saved scan's match may point at it.
        if (it->second->Reopen(diskNumber, info)) return it->second.get();
        // Another disk at the same path (a card swapped in a reader, a loop
        // device attached to another image) gets a fresh device; the old one
        // stays, closed, for whatever still points at it.
        refused = it->second.get();
        m_retiredDisks.push_back(std::move(it->second));
        m_disks.erase(it);
    }
    // A disk put back where another stood meanwhile (the scanned card back
    // in its reader) is its first device again, one device per disk.
    for (auto retired = m_retiredDisks.begin(); retired != m_retiredDisks.end(); ++retired) {
        if (retired->get() == refused || (*retired)->GetPath() != info.path || !(*retired)->Reopen(diskNumber, info))
            continue;
        CDevice* raw = retired->get();
        m_disks[info.path] = std::move(*retired);
        m_retiredDisks.erase(retired);
        return raw;
    }
    auto device = std::make_unique<CDevice>(diskNumber, info);
    CDevice* raw = device.get();
    m_disks[info.path] = std::move(device);
    return raw;
}

void CDeviceEnumerator::EnumDevices() {
    CDataBase* db = CDataBase::GetInstance();
    m_accessDenied = false;
    m_mountTable = platform::ReadMountTable();
    // Every disk held lets go of its descriptor first: a disk detached while
    // it was open here (a loop device waits for its last user) goes now, and
    // each one still listed is opened again below, checked to be the same.
    ReleaseDisks();
    const auto disks = platform::ListDisks();
    const size_t count = std::min(disks.size(), static_cast<size_t>(CDevice::kMaxDiskNumber + 1));
    size_t denied = 0;
    for (size_t n = 0; n < count; ++n) {
        CDevice* disk = DeviceFor(static_cast<int>(n), disks[n]);
        if (!disk->IsOpen()) {
            if (platform::IsPermissionError(disk->GetOpenError())) ++denied;
            continue;
        }
        db->m_devices.push_back(disk);
    }
    m_accessDenied = count != 0 && denied == count;
    ProcessDevices();
    m_bitLocker.Release();
}

void CDeviceEnumerator::ProcessDevices() {
    CDataBase* db = CDataBase::GetInstance();
    if (db->m_devices.empty()) return;
    const std::vector<CDevice*> devices = db->m_devices;
    for (CDevice* disk : devices) {
        PartitionInfoList list;
        ParseDisk(disk, &list);
        // Its table and its volumes' boot sectors tell this disk from
        // another put at its path later (a card swapped in a reader).
        disk->KeepWitness(0);
        for (const auto& info : list) disk->KeepWitness(info->m_firstSector);
        AssignMountPoints(disk, disk->m_bytesPerSector, list);
        if (!list.empty()) MakePartitionStructs(disk, list);
    }
    AddDynamicVolumes();
}

void CDeviceEnumerator::AddDynamicVolumes() {
    CDataBase* db = CDataBase::GetInstance();
    std::vector<DynamicVolumeRecord> found;
    ScanDynamicDisks(db->m_devices, &found);
    for (DynamicVolumeRecord& r : found) {
        auto record = std::make_unique<PartitionStruct>();
        PartitionStruct* p = record.get();
        p->m_volumeDevice = r.m_device.get();
        p->m_dynamic = 1;
        p->m_fileSystem = r.m_fileSystem;
        p->m_driveLetter = r.m_driveLetter;
        p->SetLabel(std::string(r.m_label, strnlen(r.m_label, sizeof r.m_label)));
        p->m_members[0] = PartitionMember{r.m_firstSector, r.m_sectorCount, r.m_disk};
        StorageDescriptor descriptor;
        r.m_disk->GetDescriptor(&descriptor);
        p->m_usb = descriptor.busType == platform::kBusUsb ? 1 : 0;
        // A volume that lacks member disks, or has some of an older
        // database, says which. Those here are named as their own rows name
        // them: a name inside the database maps to nothing a person sees.
        r.m_staleDisks = NameStaleMembers(r.m_device.get(), db->m_devices);
        p->SetDiskText(MakeDiskText(descriptor.vendor, descriptor.product, descriptor.busName) +
                       MemberDisksText(r));
        p->m_bitLocker = 0;  // dynamic volumes are not asked
        // A volume built on the member disks (device mapper) is a holder of
        // them: a destination on any of their devices is on the source.
        VolumeMountRecord mounts;
        ExtentList extents;
        r.m_device->GetExtents(&extents);  // borrowed records
        for (const tagVoulumePart* e : extents) {
            if (!e->disk) continue;
            const DiskMountRecord disk = CVolumeMounts::GetInstance().GetDisk(e->disk);
            if (disk.m_device != 0) mounts.m_stacked.push_back(disk.m_device);
            mounts.m_stacked.insert(mounts.m_stacked.end(), disk.m_all.begin(), disk.m_all.end());
        }
        CVolumeMounts::GetInstance().SetVolume(p, std::move(mounts));
        m_dynamicVolumes.push_back(std::move(r.m_device));
        db->m_partitions.push_back(p);
        m_records.push_back(std::move(record));
    }
}

size_t CDeviceEnumerator::ParseDisk(CDevice* disk, PartitionInfoList* list) {
    DiskGeometry geometry;
    if (!disk->GetGeometry(&geometry)) return list->size();
    return ParsePartitionTable(disk, geometry.bytesPerSector, list);
}

size_t CDeviceEnumerator::ParsePartitionTable(iDevice* disk, uint32_t bytesPerSector, PartitionInfoList* list) {
    if (!disk || !list) return 0;
    CDataBase::GetInstance()->m_bytesPerSector = bytesPerSector;
    const uint64_t diskCount = disk->GetSectorCount();
    // Sector sizes a disk can have; anything else is refused before a buffer is sized by it.
    if (diskCount == 0 || (bytesPerSector != 512 && bytesPerSector != 1024 && bytesPerSector != 2048 &&
                           bytesPerSector != 4096))
        return list->size();

    std::vector<uint8_t> sector;
    if (bytesPerSector == 512 || bytesPerSector == 4096) {
        if (ReadTableSector(disk, 0, bytesPerSector, &sector) && IsGptProtectiveMbr(sector)) {
            ParseGpt(disk, bytesPerSector, diskCount, list);
            return list->size();
        }
    }

    ProbeWholeDisk(disk, diskCount, list);

    if (!ReadTableSector(disk, 0, bytesPerSector, &sector) || !IsMbrSector(sector)) return list->size();
    std::set<uint64_t> visited;
    for (size_t i = 0; i < MbrRaw::kEntryCount; ++i) {
        const MbrEntry e = ReadMbrEntry(sector, i);
        if (!e.used || e.type == kMbrTypeDynamic) continue;
        if (IsExtendedType(e.type)) {
            WalkExtended(disk, bytesPerSector, diskCount, e.start, e.start, list, &visited, 0);
        } else {
            AddPartition(disk, diskCount, e, 0, list);
        }
    }
    return list->size();
}

void CDeviceEnumerator::WalkExtended(iDevice* disk, uint32_t bps, uint64_t diskCount, uint64_t extendedBase,
                                     uint64_t recordSector, PartitionInfoList* list, std::set<uint64_t>* visited,
                                     int depth) {
    // A record met twice is a loop; a chain deeper than the cap is corrupt.
    // Either way the chain ends here and what was found before it stays.
    if (depth > kMaxExtendedDepth || recordSector >= diskCount || !visited->insert(recordSector).second) return;
    std::vector<uint8_t> sector;
    if (!ReadTableSector(disk, recordSector, bps, &sector) || !IsMbrSector(sector)) return;
    for (size_t i = 0; i < MbrRaw::kEntryCount; ++i) {
        const MbrEntry e = ReadMbrEntry(sector, i);
        if (!e.used) continue;
        const uint64_t target = recordSector + e.start;
        const bool known = std::any_of(list->begin(), list->end(),
                                       [&](const auto& p) { return p->m_firstSector == target; });
        if (known) return;
        if (e.type == kMbrTypeDynamic) continue;
        if (IsExtendedType(e.type)) {
            WalkExtended(disk, bps, diskCount, extendedBase, extendedBase + e.start, list, visited, depth + 1);
        } else {
            AddPartition(disk, diskCount, e, recordSector, list);
        }
    }
}

void CDeviceEnumerator::AddPartition(iDevice* disk, uint64_t diskCount, const MbrEntry& entry, uint64_t base,
                                     PartitionInfoList* list) {
    auto info = std::make_unique<CPartitionInfo>();
    info->m_firstSector = base + entry.start;
    // A partition that starts at or past the end of the disk is dropped; one
    // that runs past it (or has no length) is clipped to the end.
    if (info->m_firstSector >= diskCount) return;
    const uint64_t room = diskCount - info->m_firstSector;
    info->m_sectorCount = (entry.count == 0 || entry.count > room) ? room : entry.count;
    ApplyProbe(disk, diskCount, info.get());
    AddWindow(disk, std::move(info), list);
}

void CDeviceEnumerator::ProbeWholeDisk(iDevice* disk, uint64_t diskCount, PartitionInfoList* list) {
    if (!m_probe) return;
    const VolumeProbeResult r = m_probe(disk, 0);
    if (r.m_fileSystem == FS_UNKNOWN) return;
    auto info = std::make_unique<CPartitionInfo>();
    info->m_sectorCount = (r.m_size == 0 || r.m_size > diskCount) ? diskCount : r.m_size;
    info->m_fileSystem = r.m_fileSystem;
    std::memcpy(info->m_label, r.m_label, sizeof info->m_label);
    info->m_label[sizeof info->m_label - 1] = 0;
    AddWindow(disk, std::move(info), list);
}

void CDeviceEnumerator::ParseGpt(iDevice* disk, uint32_t bps, uint64_t diskCount, PartitionInfoList* list) {
    platform::ReadBuffer entries(static_cast<size_t>(bps) * kGptEntrySectors);
    if (!disk->Read(entries.data(), kGptEntriesSector, kGptEntrySectors, bps)) return;
    const size_t n = entries.size() / GptEntryRaw::kSize;
    for (size_t i = 0; i < n; ++i) {
        const GptEntry e = ReadGptEntry(std::span<const uint8_t>(entries).subspan(i * GptEntryRaw::kSize, GptEntryRaw::kSize));
        if (IsAcceptedGptType(e.typeGuid)) AddGptPartition(disk, diskCount, e, list);
    }
}

void CDeviceEnumerator::AddGptPartition(iDevice* disk, uint64_t diskCount, const GptEntry& entry,
                                        PartitionInfoList* list) {
    auto info = std::make_unique<CPartitionInfo>();
    info->m_firstSector = entry.firstLba;
    if (info->m_firstSector >= diskCount) return;
    const uint64_t room = diskCount - info->m_firstSector;
    // One less than the inclusive range: saved scans of GPT volumes are
    // matched by this count. A last LBA before the first one is clipped to
    // the end like any entry that runs past it, never wrapped.
    const uint64_t count = entry.lastLba >= entry.firstLba ? entry.lastLba - entry.firstLba : room;
    info->m_sectorCount = (count == 0 || count > room) ? room : count;
    ApplyProbe(disk, diskCount, info.get());
    info->m_name = entry.name;
    AddWindow(disk, std::move(info), list);
}

void CDeviceEnumerator::ApplyProbe(iDevice* disk, uint64_t diskCount, CPartitionInfo* info) {
    if (!m_probe) return;
    const VolumeProbeResult r = m_probe(disk, info->m_firstSector);
    if (r.m_fileSystem == FS_UNKNOWN) return;
    // The boot sector's own size wins when it fits inside the disk.
    if (r.m_size != 0 && r.m_size < diskCount - info->m_firstSector) info->m_sectorCount = r.m_size;
    info->m_fileSystem = r.m_fileSystem;
    std::memcpy(info->m_label, r.m_label, sizeof info->m_label);
    info->m_label[sizeof info->m_label - 1] = 0;
}

void CDeviceEnumerator::AddWindow(iDevice* disk, std::unique_ptr<CPartitionInfo> info, PartitionInfoList* list) {
    if (info->m_sectorCount == 0) return;
    m_windows.push_back(std::make_unique<CBasicDevice>(disk, info->m_firstSector, info->m_sectorCount));
    info->m_device = m_windows.back().get();
    list->push_back(std::move(info));
}

void CDeviceEnumerator::AssignMountPoints(CDevice* disk, uint32_t bps, const PartitionInfoList& list) {
    const std::string name = std::filesystem::path(disk->GetPath()).filename().string();
    DiskMountRecord diskRecord;
    diskRecord.m_device = platform::DiskDeviceNumber(name);
    if (diskRecord.m_device == 0) platform::DeviceNumberOfNode(disk->GetPath(), &diskRecord.m_device);
    const auto nodes = platform::ListPartitionNodes(name);
    for (const auto& node : nodes) {
        diskRecord.m_all.push_back(node.device);
        for (auto d : platform::HolderDeviceNumbers(name, node.name)) diskRecord.m_all.push_back(d);
    }
    for (auto d : platform::HolderDeviceNumbers(name, "")) diskRecord.m_all.push_back(d);
    CVolumeMounts::GetInstance().SetDisk(disk, diskRecord);

    if (bps < 512 || bps % 512 != 0) return;
    const uint64_t units = bps / 512;  // sysfs counts partitions in 512-byte units
    for (const auto& info : list) {
        VolumeMountRecord& r = info->m_mounts;
        r = VolumeMountRecord{};
        if (info->m_firstSector == 0) {
            // A file system on the whole disk, without a table.
            r.m_device = diskRecord.m_device;
            r.m_stacked = platform::HolderDeviceNumbers(name, "");
        } else {
            for (const auto& node : nodes) {
                if (node.start512 / units == info->m_firstSector && node.start512 % units == 0) {
                    r.m_device = node.device;
                    r.m_stacked = platform::HolderDeviceNumbers(name, node.name);
                    break;
                }
            }
        }
        if (r.m_device != 0) r.m_mountPoints = platform::MountPointsOf(m_mountTable, r.m_device);
    }
}

void CDeviceEnumerator::MakePartitionStructs(CDevice* disk, const PartitionInfoList& list) {
    CDataBase* db = CDataBase::GetInstance();
    StorageDescriptor descriptor;
    disk->GetDescriptor(&descriptor);
    const std::string diskText = MakeDiskText(descriptor.vendor, descriptor.product, descriptor.busName);
    for (const auto& info : list) {
        if (!info->m_device) continue;
        auto record = std::make_unique<PartitionStruct>();
        PartitionStruct* p = record.get();
        p->m_volumeDevice = info->m_device;
        p->m_dynamic = 0;
        p->m_members[0] = PartitionMember{info->m_firstSector, info->m_sectorCount, disk};
        p->m_driveLetter = info->m_driveLetter;
        p->m_fileSystem = info->m_fileSystem;
        p->SetLabel(std::string(info->m_label, strnlen(info->m_label, sizeof info->m_label)));
        p->SetName(info->m_name);
        p->m_usb = descriptor.busType == platform::kBusUsb ? 1 : 0;
        p->SetDiskText(diskText);
        // Without letters every volume is asked, by its boot sector.
        p->m_bitLocker = m_bitLocker.IsProtected(info->m_device, disk->m_bytesPerSector) ? 1 : 0;
        CVolumeMounts::GetInstance().SetVolume(p, info->m_mounts);
        db->m_partitions.push_back(p);
        m_records.push_back(std::move(record));
    }
}

std::vector<UnallocatedArea> CDeviceEnumerator::FindUnallocatedAreas(std::vector<UnallocatedArea> volumes,
                                                                     uint64_t diskSectors) {
    std::stable_sort(volumes.begin(), volumes.end(), [](const UnallocatedArea& a, const UnallocatedArea& b) {
        return a.m_firstSector < b.m_firstSector;
    });
    std::vector<UnallocatedArea> areas;
    uint64_t previousEnd = 0;
    for (const auto& v : volumes) {
        const uint64_t s = v.m_firstSector;
        if (previousEnd == 0) {
            // Sector 0 holds the table; a leading gap starts after it.
            if (s > kMinUnallocatedSectors) areas.push_back({1, s - 1});
        } else if (s > previousEnd && s - previousEnd > kMinUnallocatedSectors) {
            areas.push_back({previousEnd, s - previousEnd});
        }
        // Saturating: counts were clipped to the disk, but a record from
        // elsewhere must not wrap the end around. A volume inside an earlier
        // one (overlapping entries) does not pull the end back, or space of
        // the earlier volume would be offered as unallocated.
        const uint64_t end = v.m_sectorCount > UINT64_MAX - s ? UINT64_MAX : s + v.m_sectorCount;
        previousEnd = std::max(previousEnd, end);
    }
    if (previousEnd < diskSectors && diskSectors - previousEnd > kMinUnallocatedSectors)
        areas.push_back({previousEnd, diskSectors - previousEnd});
    return areas;
}

std::vector<UnallocatedArea> CDeviceEnumerator::GetUnallocatedAreas(CDevice* disk) const {
    std::vector<UnallocatedArea> volumes;
    for (const PartitionStruct* p : CDataBase::GetInstance()->m_partitions) {
        if (p && p->m_members[0].m_disk == disk) volumes.push_back({p->m_members[0].m_firstSector, p->m_members[0].m_sectorCount});
    }
    return FindUnallocatedAreas(std::move(volumes), disk ? disk->GetSectorCount() : 0);
}
