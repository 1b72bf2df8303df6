// The whole deep scan of a disk as the program runs it: the scan driver with
// the FAT, NTFS and RAW controllers (or one of them), block cache and worker
// thread included. Shared by the whole-scan benchmarks and the scan command
// that times one run as a fresh process (rescue_scan).
#pragma once

#include <cstddef>
#include <string>

#include "device/idevice.h"
#include "device/storagedevicewithcache.h"

struct ImageScanResult {
    bool ran = false;
    size_t partitions = 0;
    size_t files = 0;
};

enum class ScanControllers { kAll, kFat, kRaw, kNtfs };

// One scan of the disk; frees what it found. The store's sector size must be
// the disk's.
ImageScanResult ScanDisk(iDevice& disk, ScanControllers which,
                         ReadAheadMode readAhead = ReadAheadMode::kWhenReadsWait);

// The image file as disk 0 (512-byte sectors), for a CDevice(0).
void InjectImageAsDisk(const std::string& path);
