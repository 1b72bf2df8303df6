// A disk's table and the boot sectors it points at come from the disk: the
// table walk, the probes and their label lookups must end on any bytes.
// Input: byte 0 picks 512- or 4096-byte sectors, bytes 1-3 the disk's sector
// count (the sectors past the input read as zeros), the rest is the disk.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "device/deviceenumerator.h"
#include "device/idevice.h"

namespace {
class FuzzDisk : public iDevice {
public:
    FuzzDisk(const uint8_t* data, size_t size, uint64_t sectors, uint32_t bps)
        : m_data(data), m_size(size), m_sectors(sectors), m_bps(bps) {}
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        if (!buffer || count == 0 || !IsReadSizeSane(count, bps)) return false;
        if (first >= m_sectors * m_bps / bps) return false;
        auto* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, count * bps);
        const uint64_t offset = first * bps;
        if (offset < m_size) {
            const uint64_t n = count * bps < m_size - offset ? count * bps : m_size - offset;
            std::memcpy(out, m_data + offset, n);
        }
        return true;
    }
    uint64_t GetSectorCount() override { return m_sectors; }
    bool Open() override { return true; }
    bool Close() override { return true; }

private:
    const uint8_t* m_data;
    size_t m_size;
    uint64_t m_sectors;
    uint32_t m_bps;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint32_t bps = (data[0] & 1) ? 4096 : 512;
    const uint64_t sectors = 1 + (uint64_t{data[1]} | uint64_t{data[2]} << 8 | uint64_t{data[3]} << 16);
    FuzzDisk disk(data + 4, size - 4, sectors, bps);
    CDeviceEnumerator enumerator;
    PartitionInfoList list;
    enumerator.ParsePartitionTable(&disk, bps, &list);
    for (const auto& p : list) {
        if (p->m_sectorCount == 0 || p->m_firstSector >= sectors || p->m_sectorCount > sectors - p->m_firstSector)
            __builtin_trap();  // every listed window lies on the disk
        if (std::memchr(p->m_label, 0, sizeof p->m_label) == nullptr) __builtin_trap();
    }
    std::vector<UnallocatedArea> volumes;
    for (const auto& p : list) volumes.push_back({p->m_firstSector, p->m_sectorCount});
    for (const auto& a : CDeviceEnumerator::FindUnallocatedAreas(volumes, sectors))
        if (a.m_sectorCount == 0 || a.m_firstSector >= sectors || a.m_sectorCount > sectors - a.m_firstSector)
            __builtin_trap();
    return 0;
}
