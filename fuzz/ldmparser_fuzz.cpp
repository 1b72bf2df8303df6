// The dynamic-disk database comes from the disk: the block scan, the joining
// of multi-block records, the record parsers, the linking and the volume
// assembly must end on any bytes, allocate within bounds, and the devices
// they make must read within their buffers.
// Input: 512 bytes of PRIVHEAD (sector 6 of the disk), then the database. The
// database is placed at sector 4096 whatever the PRIVHEAD says, so that
// mutations work on the records; the rest of the disk reads as zeros.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "device/device.h"
#include "device/dynamicvolumeinfo.h"
#include "device/ldmparser.h"

namespace {
constexpr uint64_t kDatabaseAt = 4096;

class FuzzDisk : public CDevice {
public:
    FuzzDisk(const uint8_t* privHead, const uint8_t* database, size_t databaseSize)
        : CDevice(-1), m_database(database), m_databaseSize(databaseSize) {
        std::memcpy(m_privHead, privHead, sizeof m_privHead);
        // Database start, big-endian at 0x12B.
        for (int i = 0; i < 8; ++i) m_privHead[0x12B + i] = static_cast<uint8_t>(kDatabaseAt >> (8 * (7 - i)));
        m_bytesPerSector = 512;
    }
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        if (!buffer || count == 0 || bps != 512 || !IsReadSizeSane(count, bps)) return false;
        if (first >= GetSectorCount()) return false;
        auto* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, count * 512);
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t at = first + i;
            if (at == 6) std::memcpy(out + i * 512, m_privHead, 512);
            if (at >= kDatabaseAt && (at - kDatabaseAt) * 512 < m_databaseSize) {
                const uint64_t off = (at - kDatabaseAt) * 512;
                const size_t n = m_databaseSize - off < 512 ? static_cast<size_t>(m_databaseSize - off) : 512;
                std::memcpy(out + i * 512, m_database + off, n);
            }
        }
        return true;
    }
    uint64_t GetSectorCount() override { return kDatabaseAt + 2050; }

private:
    uint8_t m_privHead[512];
    const uint8_t* m_database;
    size_t m_databaseSize;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 512) return 0;
    FuzzDisk disk(data, data + 512, size - 512);
    std::vector<CDevice*> disks = {&disk};
    VolumeInfoList volumes;
    CLdmParser parser;
    parser.Parse(&disks, &volumes);
    std::vector<uint8_t> buffer(64 * 512);
    for (CDynamicVolumeInfo* info : volumes) {
        IDynamicDevice* device = info->device;
        if (info->sectorCount != device->GetSectorCount()) __builtin_trap();
        if (std::memchr(info->label, 0, sizeof info->label) == nullptr) __builtin_trap();
        const uint64_t n = device->GetSectorCount();
        for (uint64_t first : {uint64_t{0}, n > 64 ? n - 64 : 0, n / 2}) (void)device->Read(buffer.data(), first, 64, 512);
        delete device;
    }
    FreeVolumeInfoList(&volumes);
    return 0;
}
