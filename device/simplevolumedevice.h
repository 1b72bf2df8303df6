// A simple dynamic volume: one extent on one disk, read from its start.
#pragma once

#include "device/dynamicdevice.h"

class CSimpleVolumeDevice : public CExtentVolumeDevice {
public:
    // Made only when exactly one extent of the list has its disk; else null.
    static CSimpleVolumeDevice* Create(int kind, const DynamicVolumeDescriptor* descriptor, const ExtentList* extents);

    // n sectors from the disk at the extent's start + first; the disk's own
    // answer is the answer. Those of a stale or disputed extent are counted
    // doubtful. The extent's offset and size are not consulted.
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bytesPerSector) override;

private:
    using CExtentVolumeDevice::CExtentVolumeDevice;
};
