// What the fuzz targets share beyond the test support's disks in memory
// (support/memorydevice.h): the fuzz input padded to whole sectors, and a
// search over such a disk fed block by block as the scan driver feeds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "deep_scan/filesystemcontroller.h"
#include "device/idevice.h"
#include "filesystem/node.h"
#include "filesystem/searchedpartitioninfo.h"
#include "support/memorydevice.h"
#include "tools/api/searchstatistics.h"

namespace fuzzsupport {

// The bytes padded with zeros to whole sectors, then extraSectors more.
inline std::vector<uint8_t> SectorBytes(const uint8_t* data, size_t size, uint32_t bps, size_t extraSectors = 0) {
    std::vector<uint8_t> bytes(data, data + size);
    bytes.resize((size + bps - 1) / bps * bps + extraSectors * bps, 0);
    return bytes;
}

// One whole search of the device in blocks of 1000 sectors; the volumes it
// found are appended to found (the caller owns them).
inline void SearchInBlocks(iFilesystemController& controller, iDevice& device, uint32_t bps,
                           std::vector<CSearchedPartitionInfo*>& found) {
    CSearchStatistics stats;
    controller.SetDevice(&device);
    controller.SetBlockSize(1000);
    controller.BeginScan();
    const uint64_t total = device.GetSectorCount();
    std::vector<uint8_t> block(1000 * static_cast<size_t>(bps));
    for (uint64_t first = 0; first < total; first += 1000) {
        const uint64_t count = total - first < 1000 ? total - first : 1000;
        (void)device.Read(block.data(), first, count, bps);  // a failed read leaves the block as it was
        controller.ProcessSectors(block.data(), first, count, &stats);
    }
    controller.EndScan(nullptr);
    controller.SetDevice(nullptr);
    controller.CollectFoundPartitions(found, &device);
}

// Builds and frees the trees of the first three volumes, then frees them all.
inline void BuildTreesAndFree(iFilesystemController& controller, iDevice& device,
                              std::vector<CSearchedPartitionInfo*>& found) {
    size_t built = 0;
    for (CSearchedPartitionInfo* p : found) {
        if (built++ < 3) {
            CNode* root = controller.BuildFileTree(p, &device, nullptr);
            if (root) DeleteNodeTree(root);
        }
    }
    for (CSearchedPartitionInfo* p : found) delete p;
    found.clear();
}

}  // namespace fuzzsupport
