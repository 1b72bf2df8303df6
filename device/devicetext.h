// Display text that needs the device layer: a sector count in the state
// store's sector size, and the name of a volume record.
#pragma once

#include <cstdint>
#include <string>

struct PartitionStruct;

// sectors x the store's bytes per sector, printed as FormatByteSize does.
std::string FormatSectorSize(uint64_t sectors);
// "(NTFS)Data (/media/data) " style name of a volume, with its first mount
// point where a drive letter would stand; "Partition" when nothing names it.
std::string FormatPartitionName(const PartitionStruct* partition);
