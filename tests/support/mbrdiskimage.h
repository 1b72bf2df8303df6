// A disk image file with an MBR and volumes laid out in it, for tests that
// enumerate, list and scan a disk as the program does. The file is sparse:
// only the table and the volumes' bytes are written, so a disk with large
// gaps costs no space.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/disks.h"

struct MbrDiskVolume {
    uint8_t type = 0;        // partition type byte (0x0C FAT32 LBA, 0x07 NTFS ...)
    uint64_t start = 0;      // first sector
    uint64_t sectors = 0;    // sectors the table gives it
    std::vector<uint8_t> bytes;  // written from its first sector, cut at its end
};

// Writes the image (512-byte sectors, at most four primary entries); false
// when the file could not be written or a volume does not fit.
bool WriteMbrDiskImage(const std::string& path, uint64_t diskSectors, const std::vector<MbrDiskVolume>& volumes);

// The disk the page and session tests scan: the FAT32 fixture volume at 2048
// with the carving fixture's bytes in its free space (from its sector
// kTestDiskCarvedAt), an unallocated gap of more than 100000 sectors, the
// NTFS fixture volume at kTestDiskNtfsStart, and a short unused end.
inline constexpr uint64_t kTestDiskFatStart = 2048;
inline constexpr uint64_t kTestDiskFatSectors = 68000;
inline constexpr uint64_t kTestDiskCarvedAt = 40000;
inline constexpr uint64_t kTestDiskNtfsStart = 221184;
inline constexpr uint64_t kTestDiskNtfsSectors = 32768;
inline constexpr uint64_t kTestDiskSectors = 256000;
bool WriteTestDiskImage(const std::string& path);
// How the flows' tests inject a disk image: 512-byte sectors on an ATA bus,
// made by "Acme", model "TestDisk".
platform::DiskInfo TestDiskInfo(const std::string& path);
// The sysfs nodes of the test disk as "disk1" under the folder sys: the
// disk's device number 7:0 and its volumes disk1p1 (FAT32, 259:1) and
// disk1p2 (NTFS, 259:2) with their start and size.
void WriteTestDiskSysfs(const std::string& sys);
