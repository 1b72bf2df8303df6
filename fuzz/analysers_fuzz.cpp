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
#include "device/database.h"
#include "device/idevice.h"
#include "filesystem/rawfileinfo.h"
#include "fuzz/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint32_t bps = (data[0] & 1) ? 4096 : 512;
    CDataBase::GetInstance()->m_bytesPerSector = bps;
    CMemoryDevice device(fuzzsupport::SectorBytes(data + 1, size - 1, bps), bps);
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
