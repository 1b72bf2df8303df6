#include "device/stripedvolumedevice.h"

#include <cstring>
#include "device/device.h"

CStripedVolumeDevice* CStripedVolumeDevice::Create(int kind, const DynamicVolumeDescriptor* descriptor,
                                                   const ExtentList* extents) {
    if (CountPresent(extents) == 0) return nullptr;
    return new CStripedVolumeDevice(kind, descriptor, extents);
}

CStripedVolumeDevice::CStripedVolumeDevice(int kind, const DynamicVolumeDescriptor* descriptor,
                                           const ExtentList* extents)
    : CExtentVolumeDevice(kind, descriptor, extents), m_columns(m_extents.begin(), m_extents.end()) {}

bool CStripedVolumeDevice::Read(void* buffer, uint64_t first, uint64_t count, uint32_t /*bytesPerSector*/) {
    uint64_t n = 0;
    const VolumeRange range = ApplyVolumeRange(buffer, first, count, m_descriptor.sectorCount, &n);
    if (range != VolumeRange::kRead) return range == VolumeRange::kDone;
    if (m_columns.empty()) return false;
    const uint64_t s = m_stripeSectors;
    const uint64_t columnCount = m_columns.size();
    auto* p = static_cast<uint8_t*>(buffer);
    uint64_t at = first;
    uint64_t left = n;
    uint64_t lost = 0;
    uint64_t doubtful = 0;
    while (left) {
        const uint64_t row = at / (s * columnCount);
        const uint64_t column = (at / s) % columnCount;
        const uint64_t offset = at % s;
        const uint64_t chunk = s - offset < left ? s - offset : left;
        const tagVoulumePart* e = m_columns[column];
        const uint64_t m = row * s + offset;
        const uint64_t end = e->sectorCount > UINT64_MAX - e->volumeOffset ? UINT64_MAX : e->volumeOffset + e->sectorCount;
        if (m < e->volumeOffset || m > end || chunk > end - m) {
            if (lost) AddUnreadableSectors(lost);
            if (doubtful) AddDoubtfulSectors(doubtful);
            return false;
        }
        const uint64_t inExtent = m - e->volumeOffset;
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
    }
    if (lost) AddUnreadableSectors(lost);
    if (doubtful) AddDoubtfulSectors(doubtful);
    return !(count == 1 && lost != 0);
}
