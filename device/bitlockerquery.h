// Whether a volume is BitLocker-encrypted. Linux has no encryption service to
// ask: an encrypted volume is known by the "-FVE-FS-" OEM id that BitLocker
// writes in place of the file system's own at byte 3 of the boot sector.
#pragma once

#include <cstdint>
#include <span>

class iDevice;

// Byte 3 of the boot sector holds "-FVE-FS-".
[[nodiscard]] bool HasBitLockerSignature(std::span<const uint8_t> bootSector);

class CBitLockerQuery {
public:
    // Reads the first sector of the volume (bytesPerSector: 512 to 4096);
    // false when it cannot be read or carries no signature.
    [[nodiscard]] bool IsProtected(iDevice* volume, uint32_t bytesPerSector);
    // End of an enumeration. Nothing is kept between queries here; the call
    // stays so that the enumeration keeps one shape.
    void Release() {}
};
