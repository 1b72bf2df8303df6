// One dynamic volume found in the dynamic-disk databases, ready for the
// volume list, and the operations over an extent list that its assembly uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "device/dynamicdevice.h"

class IDynamicDevice;

struct CDynamicVolumeInfo {
    static constexpr size_t kLabelSize = 100;
    uint64_t sectorCount = 0;      // the device's sector count
    int fileSystemCode = 0;        // found by the volume probe; 0 when none
    char label[kLabelSize] = {};   // from the probe; empty when none
    char driveLetter = 0;          // always 0 on Linux
    IDynamicDevice* device = nullptr;  // not owned by the record
    // The member disks it lacks beyond what its layout tolerates, by their
    // names in the database: where they lie the volume reads zeros, counted
    // unreadable. Empty when it reads whole.
    std::vector<std::string> missingDisks;
    // The member disks here whose database is older than the group's, by
    // their names in the database.
    std::vector<std::string> staleDisks;
};

using VolumeInfoList = std::list<CDynamicVolumeInfo*>;

// Deletes every record (not the devices they point to) and empties the list.
void FreeVolumeInfoList(VolumeInfoList* list);

// The sum of the extents' sizes (saturating).
[[nodiscard]] uint64_t SumExtentSizes(const ExtentList* list);
// Sector 0 of the first extent (512 bytes) when its disk is present.
[[nodiscard]] bool ReadFirstSector(uint8_t* buffer, const ExtentList* list);
// Every extent has its disk, and the disk is at least as large as the
// extent. An empty list fits.
[[nodiscard]] bool AllMembersFit(const ExtentList* list);
