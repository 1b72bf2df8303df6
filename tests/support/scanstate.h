// Puts the state store's scan fields back as a run starts with them (no
// device, no partitions found, nothing paused or stopped, 512-byte sectors),
// in the given mode, so that session and save tests do not see each other's.
#pragma once

#include "device/database.h"

void ResetScanState(ScanMode mode = SCAN_MODE_LOST_FILE);
