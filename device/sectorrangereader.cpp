#include "device/sectorrangereader.h"

#include <cstring>

#include "device/idevice.h"
#include "platform/readbuffer.h"

bool IsSupportedSectorSize(uint32_t bytesPerSector) {
    return bytesPerSector == 512 || bytesPerSector == 1024 || bytesPerSector == 2048 ||
           bytesPerSector == 4096;
}

bool ReadPartitionBytes(iDevice* device, uint64_t partitionFirstSector, uint64_t byteOffset,
                        void* out, size_t length, uint32_t bytesPerSector) {
    if (!out) return false;
    if (length) std::memset(out, 0, length);
    if (!device || length == 0 || !IsSupportedSectorSize(bytesPerSector)) return false;
    if (length > kMaxReadBytes) return false;

    const uint64_t bps = bytesPerSector;
    const uint64_t firstSectorInPartition = byteOffset / bps;
    const uint64_t head = byteOffset % bps;
    // head < bps and length <= kMaxReadBytes, so this cannot overflow.
    const uint64_t sectorCount = (head + length + bps - 1) / bps;
    if (partitionFirstSector > ~0ull - firstSectorInPartition) return false;
    const uint64_t first = partitionFirstSector + firstSectorInPartition;
    if (sectorCount > ~0ull - first) return false;

    if (head == 0 && length % bps == 0) {
        if (device->Read(out, first, sectorCount, bytesPerSector)) return true;
        std::memset(out, 0, length);
        return false;
    }
    if (!IsReadSizeSane(sectorCount, bytesPerSector)) return false;
    platform::ReadBuffer scratch(static_cast<size_t>(sectorCount * bps));
    if (!device->Read(scratch.data(), first, sectorCount, bytesPerSector)) return false;
    std::memcpy(out, scratch.data() + head, length);
    return true;
}
