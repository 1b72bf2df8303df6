// What the fuzz targets share: the fuzz input as a disk in memory, and a
// search over such a disk fed block by block as the scan driver feeds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "deep_scan/filesystemcontroller.h"
#include "device/idevice.h"
#include "filesystem/node.h"
#include "filesystem/searchedpartitioninfo.h"
#include "tools/api/searchstatistics.h"

namespace fuzzsupport {

// Bytes as a disk of bps-byte sectors (a trailing part sector is not on it).
// A read that starts on the disk and runs past its end gets zeros for the
// missing sectors, or fails when refuseTail is set.
class CBytesDevice : public iDevice {
public:
    CBytesDevice(std::vector<uint8_t> bytes, uint32_t bps, bool refuseTail = false)
        : m_bytes(std::move(bytes)), m_bps(bps), m_refuseTail(refuseTail) {}
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        if (!buffer || count == 0 || bps != m_bps || !IsReadSizeSane(count, bps)) return false;
        const uint64_t total = GetSectorCount();
        if (first >= total) return false;
        if (m_refuseTail && count > total - first) return false;
        const uint64_t n = count < total - first ? count : total - first;
        std::memcpy(buffer, m_bytes.data() + first * bps, n * bps);
        std::memset(static_cast<uint8_t*>(buffer) + n * bps, 0, (count - n) * bps);
        return true;
    }
    uint64_t GetSectorCount() override { return m_bytes.size() / m_bps; }
    bool Open() override { return true; }
    bool Close() override { return true; }

private:
    std::vector<uint8_t> m_bytes;
    uint32_t m_bps;
    bool m_refuseTail;
};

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
        device.Read(block.data(), first, count, bps);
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
