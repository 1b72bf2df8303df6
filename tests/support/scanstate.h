// Puts the state store's scan fields back as a run starts with them (no
// device, no partitions found, nothing paused or stopped, 512-byte sectors),
// in the given mode, so that session and save tests do not see each other's.
#pragma once

#include <string>

#include "device/database.h"

class CDevice;
class CScanSession;
struct DeviceStruct;

void ResetScanState(ScanMode mode = SCAN_MODE_LOST_FILE);

// A lost-partition scan of a whole disk as the pages run one: the disk's row
// (filled here, and kept by the caller while the scan's objects live) chosen
// under the row text, then scanned from its first block. StartSearch's answer.
int ScanDiskForLostPartitions(CScanSession& session, DeviceStruct* row, CDevice* disk, const std::string& text);
