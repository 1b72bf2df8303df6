#include "device/simplevolumedevice.h"

#include "device/device.h"

CSimpleVolumeDevice* CSimpleVolumeDevice::Create(int kind, const DynamicVolumeDescriptor* descriptor,
                                                 const ExtentList* extents) {
    if (CountPresent(extents) != 1) return nullptr;
    return new CSimpleVolumeDevice(kind, descriptor, extents);
}

bool CSimpleVolumeDevice::Read(void* buffer, uint64_t first, uint64_t count, uint32_t /*bytesPerSector*/) {
    uint64_t n = 0;
    const VolumeRange range = ApplyVolumeRange(buffer, first, count, m_descriptor.sectorCount, &n);
    if (range != VolumeRange::kRead) return range == VolumeRange::kDone;
    const tagVoulumePart* extent = m_extents.empty() ? nullptr : m_extents.front();
    if (!extent || !extent->disk || first > UINT64_MAX - extent->diskStart) return false;
    const bool read = extent->disk->Read(buffer, extent->diskStart + first, n, kDynamicSectorSize);
    if (read && IsDoubtfulExtent(extent)) AddDoubtfulSectors(n);
    return read;
}
