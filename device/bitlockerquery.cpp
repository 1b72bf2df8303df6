#include "device/bitlockerquery.h"

#include <vector>

#include "device/idevice.h"
#include "tools/api/byteview.h"

namespace {
constexpr size_t kOemIdOffset = 3;
constexpr char kBitLockerOemId[] = "-FVE-FS-";
}  // namespace

bool HasBitLockerSignature(std::span<const uint8_t> bootSector) {
    return ByteView(bootSector).Equals(kOemIdOffset, kBitLockerOemId, sizeof kBitLockerOemId - 1);
}

bool CBitLockerQuery::IsProtected(iDevice* volume, uint32_t bytesPerSector) {
    if (!volume || bytesPerSector < 512 || bytesPerSector > 4096) return false;
    std::vector<uint8_t> sector(bytesPerSector);
    if (!volume->Read(sector.data(), 0, 1, bytesPerSector)) return false;
    return HasBitLockerSignature(sector);
}
