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
    // open disk; its count is the whole volume's.
    CDevice* m_disk = nullptr;
    uint64_t m_firstSector = 0;
    uint64_t m_sectorCount = 0;
    // Member disks the volume lacks (CDynamicVolumeInfo::missingDisks).
    std::vector<std::string> m_missingDisks;
};

// What the listed volume's disk text gains when members are missing:
// a line "Missing disks: Disk2, Disk3"; empty when none are.
[[nodiscard]] std::string MissingDisksText(const std::vector<std::string>& missing);

// The whole step over the open disks; only disks of 512-byte sectors are
// read (dynamic disks have no other size). Appends one record per volume.
void ScanDynamicDisks(const std::vector<CDevice*>& disks, std::vector<DynamicVolumeRecord>* out);
// One record per volume of the list that has a device and a member on an
// open disk; takes the devices over (those not listed are deleted) and
// frees the list.
void BuildDynamicVolumeRecords(VolumeInfoList* volumes, std::vector<DynamicVolumeRecord>* out);
// Member 0 of a record from its device's extents; false when no extent lies
// on an open disk.
bool AddDynamicMembers(IDynamicDevice* device, DynamicVolumeRecord* record);
