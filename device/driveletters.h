// Drive letters of dynamic volumes. Linux has no drive letters (a volume's
// mount points stand in their place), so both lookups answer 0: no letter.
#pragma once

#include <cstdint>

// The letter of the volume with this GUID (16 bytes as the dynamic-disk
// database stores them); 0 when it has none.
[[nodiscard]] char GetDriveLetterFromVolumeGuid(const uint8_t* volumeGuid);
// The letter whose device is the named volume of the named disk group; 0
// when there is none.
[[nodiscard]] char GetDriveLetterFromDmVolume(const char* volumeName, const char* diskGroupName);
