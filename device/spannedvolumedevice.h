// A spanned dynamic volume: extents joined end to end, in ascending volume
// offset (the assembly lists them so).
#pragma once

#include "device/dynamicdevice.h"

class CSpannedVolumeDevice : public CExtentVolumeDevice {
public:
    // Made when at least one extent has its disk; else null.
    static CSpannedVolumeDevice* Create(int kind, const DynamicVolumeDescriptor* descriptor, const ExtentList* extents);

    // One walk of the extents. Sectors of an absent or unreadable member are
    // zeros and counted as unreadable, those of a stale or disputed extent
    // are read and counted doubtful; the read fails when the extents do not
    // cover the request, or when its one sector could not be read.
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bytesPerSector) override;

private:
    using CExtentVolumeDevice::CExtentVolumeDevice;
};
