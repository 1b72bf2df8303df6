// Every carving analyser's header test and size walk, and the scan's
// combined test and size dispatch, over arbitrary bytes on an in-memory
// device: nothing may read out of bounds, wrap, or run without end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "deep_scan/rawfileanalyser.h"
#include "deep_scan/rawfileandlyser.h"
#include "deep_scan/rawfileinfo.h"
#include "device/database.h"
#include "device/idevice.h"

namespace {

class BytesDevice : public iDevice {
public:
    BytesDevice(const uint8_t* data, size_t size, uint32_t bps) : m_bytes(data, data + size), m_bps(bps) {
        m_bytes.resize((size + bps - 1) / bps * bps, 0);
    }
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        if (bps != m_bps || count == 0 || first >= GetSectorCount() || !IsReadSizeSane(count, bps)) return false;
        const uint64_t have = std::min<uint64_t>(count, GetSectorCount() - first);
        std::memcpy(buffer, m_bytes.data() + first * bps, have * bps);
        std::memset(static_cast<uint8_t*>(buffer) + have * bps, 0, (count - have) * bps);
        return true;
    }
    uint64_t GetSectorCount() override { return m_bytes.size() / m_bps; }
    bool Open() override { return true; }
    bool Close() override { return true; }

private:
    std::vector<uint8_t> m_bytes;
    uint32_t m_bps;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint32_t bps = (data[0] & 1) ? 4096 : 512;
    CDataBase::GetInstance()->m_bytesPerSector = bps;
    BytesDevice device(data + 1, size - 1, bps);
    uint8_t unit[512] = {};
    std::memcpy(unit, data + 1, std::min<size_t>(size - 1, sizeof unit));

    for (IRawFileAnalyser* a : GetRawFileAnalysers()) {
        CRawFileInfo info;
        (void)a->Identify(unit, &info);
        CRawFileInfo walk;
        walk.m_type = a->GetOwnType();
        (void)a->ComputeSize(&walk, &device);
    }
    static RawFileAndlyser composite;
    CRawFileInfo hit;
    if (composite.Identify(unit, &hit) && hit.m_size == 0) (void)composite.ComputeSize(&hit, &device);
    return 0;
}
