// The dynamic volumes of all open disks, on their way into the volume list:
// the disks' databases are read, each volume that has a device and an
// extent on an open disk becomes one record here, and the enumerator turns
// each record into a listed volume whose device is the volume device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/dynamicdevice.h"
#include "device/dynamicvolumeinfo.h"

class CDevice;

struct DynamicVolumeRecord {
    std::unique_ptr<IDynamicDevice> m_device;  // handed on to the enumerator
    int32_t m_fileSystem = 0;
    char m_driveLetter = 0;
    char m_label[CDynamicVolumeInfo::kLabelSize] = {};
    // Member 0: the first extent, in the device's order, that lies on an
    // open disk (for a mirror, on one whose database is current, when one
    // is); its count is the whole volume's.
    CDevice* m_disk = nullptr;
    uint64_t m_firstSector = 0;
    uint64_t m_sectorCount = 0;
    // Member disks the volume lacks (CDynamicVolumeInfo::missingDisks).
    std::vector<std::string> m_missingDisks;
    // Member disks of an older database: their names in the database
    // (CDynamicVolumeInfo::staleDisks), which the enumerator replaces with
    // the names their disk rows show (CDeviceEnumerator::NameListedDisk).
    std::vector<std::string> m_staleDisks;
};

// What the listed volume's disk text gains when members are missing or carry
// an older database: a line "Missing disks: Disk2, Disk3" (absent disks have
// no other name than the database's), a line "Disks with an older database:"
// with each of those disks on a line of its own below it ("Loop  b.img", as
// its disk row names it); empty when neither is.
[[nodiscard]] std::string MemberDisksText(const DynamicVolumeRecord& record);

// The whole step over the open disks; only disks of 512-byte sectors are
// read (dynamic disks have no other size). Appends one record per volume.
void ScanDynamicDisks(const std::vector<CDevice*>& disks, std::vector<DynamicVolumeRecord>* out);
// One record per volume of the list that has a device and a member on an
// open disk; takes the devices over (those not listed are deleted) and
// frees the list.
void BuildDynamicVolumeRecords(VolumeInfoList* volumes, std::vector<DynamicVolumeRecord>* out);
// Member 0 of a record from its device's extents; false when no extent lies
// on an open disk. A mirror's is on a current member when one is present:
// either plex holds the volume from its start.
bool AddDynamicMembers(IDynamicDevice* device, DynamicVolumeRecord* record);
