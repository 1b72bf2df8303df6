// Runs one analyser's size walk over a sample placed on a small device.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "carvingsamples.h"
#include "deep_scan/rawfileanalyser.h"
#include "device/idevice.h"
#include "filesystem/rawfileinfo.h"
#include "support/memorydevice.h"

namespace carving {

struct Walk {
    bool ok;
    uint64_t size;
    int type;
};

// The file at sector 2 of a device, then `tail` bytes of `fill`.
inline Walk Measure(IRawFileAnalyser& a, const Bytes& file, size_t tail = 8 * 512, uint8_t fill = 0x00,
                    int type = -1) {
    Bytes image(2 * 512, 0x77);
    image.insert(image.end(), file.begin(), file.end());
    image.resize(image.size() + tail, fill);
    image.resize((image.size() + 511) / 512 * 512, fill);
    CMemoryDevice dev(image, 512);
    CRawFileInfo info;
    info.m_startSector = 2;
    info.m_type = type >= 0 ? type : a.GetOwnType();
    const bool ok = a.ComputeSize(&info, &dev);
    return {ok, info.m_size, info.m_type};
}

// A large device held virtually: head bytes, then one fill value.
class HeadDevice : public iDevice {
public:
    HeadDevice(uint64_t sectors, Bytes head, uint8_t fill) : m_sectors(sectors), m_head(std::move(head)), m_fill(fill) {}
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        if (first >= m_sectors || count == 0) return false;
        m_maxSector = std::max(m_maxSector, first + count - 1);
        auto* out = static_cast<uint8_t*>(buffer);
        std::memset(out, m_fill, count * bps);
        const uint64_t begin = first * bps;
        if (begin < m_head.size())
            std::memcpy(out, m_head.data() + begin, std::min<uint64_t>(count * bps, m_head.size() - begin));
        return true;
    }
    uint64_t GetSectorCount() override { return m_sectors; }
    bool Open() override { return true; }
    bool Close() override { return true; }
    uint64_t m_maxSector = 0;

private:
    uint64_t m_sectors;
    Bytes m_head;
    uint8_t m_fill;
};

}  // namespace carving
