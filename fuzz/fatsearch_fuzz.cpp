// A whole FAT search over any disk bytes: evidence from every block, the
// candidates, and the tree of each one that is found.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "deep_scan/fatsearchcontroller.h"
#include "deep_scan/searchedpartitioninfo.h"
#include "deep_scan/searchstatistics.h"
#include "device/database.h"
#include "device/idevice.h"
#include "filesystem/node.h"

namespace {

class BytesDevice : public iDevice {
public:
    explicit BytesDevice(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        if (!buffer || count == 0 || bps == 0 || !IsReadSizeSane(count, bps)) return false;
        const uint64_t total = m_bytes.size() / bps;
        if (first >= total) return false;
        const uint64_t n = count < total - first ? count : total - first;
        std::memcpy(buffer, m_bytes.data() + first * bps, n * bps);
        std::memset(static_cast<uint8_t*>(buffer) + n * bps, 0, (count - n) * bps);
        return true;
    }
    uint64_t GetSectorCount() override { return m_bytes.size() / 512; }
    bool Open() override { return true; }
    bool Close() override { return true; }

private:
    std::vector<uint8_t> m_bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    // Small inputs stand for the start of a disk; the rest of a block is zeros.
    std::vector<uint8_t> bytes(data, data + size);
    bytes.resize((size + 511) / 512 * 512 + 8 * 512, 0);
    BytesDevice dev(std::move(bytes));
    CDataBase::GetInstance()->m_bytesPerSector = 512;

    CFATSearchController controller;
    CSearchStatistics stats;
    controller.SetDevice(&dev);
    controller.SetBlockSize(1000);
    controller.BeginScan();
    const uint64_t total = dev.GetSectorCount();
    std::vector<uint8_t> block(1000 * 512);
    for (uint64_t first = 0; first < total; first += 1000) {
        const uint64_t count = total - first < 1000 ? total - first : 1000;
        dev.Read(block.data(), first, count, 512);
        controller.ProcessSectors(block.data(), first, count, &stats);
    }
    controller.EndScan(nullptr);
    controller.SetDevice(nullptr);
    std::vector<CSearchedPartitionInfo*> found;
    controller.CollectFoundPartitions(found, &dev);
    size_t built = 0;
    for (CSearchedPartitionInfo* p : found) {
        if (built++ < 3) {
            CNode* root = controller.BuildFileTree(p, &dev, nullptr);
            if (root) DeleteNodeTree(root);
        }
    }
    for (CSearchedPartitionInfo* p : found) delete p;
    return 0;
}
