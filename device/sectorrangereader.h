// Reads any byte range of a partition in whole device sectors, whatever the
// device's sector size (512 or 4096). NTFS offsets are in bytes (clusters,
// records, 512-byte fix-up strides) while a device only reads whole sectors:
// every reader of on-disk structures goes through here instead of doing the
// sector arithmetic itself.
#pragma once

#include <cstddef>
#include <cstdint>

class iDevice;

// Whether a device sector size is one the readers accept (512, 1024, 2048, 4096).
[[nodiscard]] bool IsSupportedSectorSize(uint32_t bytesPerSector);

// Copies `length` bytes starting `byteOffset` bytes into the partition that
// begins at device sector `partitionFirstSector` into `out`. The sectors that
// cover the range are read whole; `out` receives exactly `length` bytes and
// nothing more. False (and `out` zero-filled) on a bad argument, an overflowing
// position, a request above kMaxReadBytes or a failed device read.
bool ReadPartitionBytes(iDevice* device, uint64_t partitionFirstSector, uint64_t byteOffset,
                        void* out, size_t length, uint32_t bytesPerSector);
