// Mapping pairs from a disk may be garbage: both decoders stop at the
// buffer's end, and what they decode survives the run store unchanged.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "filesystem/datarun.h"
#include "filesystem/datarunlist.h"
#include "filesystem/datarunstore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const int n = static_cast<int>(size);

    CDataRunList runs;
    DecodeDataRuns(data, n, runs);
    AppendDecodedDataRuns(runs, data, n, 1000);
    (void)ValidateMappingPairs(data, n);
    (void)SumMappingPairsLengths(data, n);
    (void)SumDataRunLengths(runs);
    for (const CDataRun* run : runs) {
        (void)DataRunsVcnToLcn(runs, run->m_vcn);
        (void)DataRunsVcnToLcn(runs, run->m_vcn + run->m_length);
        (void)DataRunsLcnToVcn(runs, run->m_lcn);
        (void)DataRunFitsVolume(*run, 1u << 20);
    }
    SortDataRunList(runs);
    DeleteDataRunList(runs);

    CNoneResidentNTFSDataRunList parsed;
    parsed.ParseMappingPairs(data, n);
    std::unique_ptr<CDataRunStore> store(CDataRunStore::FromList(&parsed));
    if (store) {
        std::unique_ptr<IDataRunList> back(store->CreateList());
        if (!back || back->GetCount() != parsed.GetCount()) __builtin_trap();
        for (size_t i = 0; i < parsed.GetCount(); ++i) {
            if (back->At(i).m_start != parsed.At(i).m_start || back->At(i).m_length != parsed.At(i).m_length)
                __builtin_trap();
        }
    }
    return 0;
}
