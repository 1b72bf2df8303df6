#include "device/driveletters.h"

char GetDriveLetterFromVolumeGuid(const uint8_t* /*volumeGuid*/) { return 0; }

char GetDriveLetterFromDmVolume(const char* /*volumeName*/, const char* /*diskGroupName*/) { return 0; }
