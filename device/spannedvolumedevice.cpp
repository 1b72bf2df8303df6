#include "device/spannedvolumedevice.h"

#include <cstring>

#include "device/device.h"

CSpannedVolumeDevice* CSpannedVolumeDevice::Create(int kind, const DynamicVolumeDescriptor* descriptor,
                                                   const ExtentList* extents) {
    if (CountPresent(extents) == 0) return nullptr;
    return new CSpannedVolumeDevice(kind, descriptor, extents);
}

bool CSpannedVolumeDevice::Read(void* buffer, uint64_t first, uint64_t count, uint32_t /*bytesPerSector*/) {
    uint64_t n = 0;
    const VolumeRange range = ApplyVolumeRange(buffer, first, count, m_descriptor.sectorCount, &n);
    if (range != VolumeRange::kRead) return range == VolumeRange::kDone;
    auto* p = static_cast<uint8_t*>(buffer);
    uint64_t at = first;
    uint64_t left = n;
    uint64_t lost = 0;
    uint64_t doubtful = 0;
    for (const tagVoulumePart* e : m_extents) {
        const uint64_t o = e->volumeOffset;
        // Saturating end: offsets come from the disk.
        const uint64_t end = e->sectorCount > UINT64_MAX - o ? UINT64_MAX : o + e->sectorCount;
        if (at < o || at >= end) continue;
        const uint64_t chunk = end - at < left ? end - at : left;
        const uint64_t inExtent = at - o;
        const bool read = e->disk && inExtent <= UINT64_MAX - e->diskStart &&
                          e->disk->Read(p, e->diskStart + inExtent, chunk, kDynamicSectorSize);
        if (!read) std::memset(p, 0, static_cast<size_t>(chunk * kDynamicSectorSize));
        if (!read)
            lost += chunk;
        else if (IsDoubtfulExtent(e))
            doubtful += chunk;
        p += chunk * kDynamicSectorSize;
        at += chunk;
        left -= chunk;
        if (left == 0) break;
    }
    if (lost) AddUnreadableSectors(lost);
    if (doubtful) AddDoubtfulSectors(doubtful);
    return left == 0 && !(count == 1 && lost != 0);
}
