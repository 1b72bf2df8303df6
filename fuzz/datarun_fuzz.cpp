// Mapping pairs from a disk may be garbage. Every user of the one pair walk
// runs here (the check, the sum and the decoder of the run code, the run-list
// parser, the attribute header check): none reads past the buffer, they agree
// with one another, and what they decode survives the run store unchanged.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "filesystem/datarun.h"
#include "filesystem/datarunlist.h"
#include "filesystem/datarunstore.h"
#include "filesystem/ntfsattribute.h"
#include "tools/api/byteview.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const int n = static_cast<int>(size);

    CDataRunList runs;
    DecodeDataRuns(data, n, runs);
    const bool valid = ValidateMappingPairs(data, n);
    // Valid pairs have no field above 4 bytes, so the sum sees every decoded run.
    if (valid && SumMappingPairsLengths(data, n) != static_cast<int32_t>(static_cast<uint32_t>(SumDataRunLengths(runs))))
        __builtin_trap();

    // The run-list parser reads the pairs as the run code's decoder does.
    CNoneResidentNTFSDataRunList parsed;
    parsed.ParseMappingPairs(data, n);
    if (parsed.GetCount() != runs.size()) __builtin_trap();
    size_t at = 0;
    for (const CDataRun* run : runs) {
        const DataRun& other = parsed.At(at++);
        if (other.m_start != static_cast<int64_t>(run->m_lcn) || other.m_length != static_cast<int64_t>(run->m_length))
            __builtin_trap();
    }

    // The same pairs behind a non-resident $DATA header: the attribute check
    // gives the pair check's answer.
    std::vector<uint8_t> attr(kNonResidentHeaderBytes + size, 0);
    ByteWriter head(attr.data(), attr.size());
    head.Le32(0, kAttrData);
    head.Le32(4, static_cast<uint32_t>(attr.size()));
    head.U8(8, 1);
    head.Le16(32, static_cast<uint16_t>(kNonResidentHeaderBytes));
    for (size_t i = 0; i < size; ++i) attr[kNonResidentHeaderBytes + i] = data[i];
    if (IsAttributeHeaderValid(attr.data(), static_cast<uint32_t>(attr.size())) != valid) __builtin_trap();

    AppendDecodedDataRuns(runs, data, n, 1000);
    for (const CDataRun* run : runs) {
        (void)DataRunsVcnToLcn(runs, run->m_vcn);
        (void)DataRunsVcnToLcn(runs, run->m_vcn + run->m_length);
        (void)DataRunsLcnToVcn(runs, run->m_lcn);
        (void)DataRunFitsVolume(*run, 1u << 20);
    }
    SortDataRunList(runs);
    DeleteDataRunList(runs);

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
