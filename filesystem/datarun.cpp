#include "filesystem/datarun.h"

#include "tools/api/irsdata.h"

CDataRunList* NewDataRunList() { return new CDataRunList(); }

void DeleteDataRunList(CDataRunList& list) {
    for (CDataRun* run : list) delete run;
    list.clear();
}

void FreeDataRunList(CDataRunList* list) {
    if (!list) return;
    DeleteDataRunList(*list);
    delete list;
}

bool ValidateMappingPairs(const uint8_t* bytes, int size) {
    return WalkMappingPairs(bytes, size, 4, [](const MappingPair&) {}) == MappingPairsEnd::EndMarker;
}

void DecodeDataRuns(const uint8_t* bytes, int size, CDataRunList& list) {
    uint64_t lcn = 0;
    uint64_t vcn = 0;
    WalkMappingPairs(bytes, size, 8, [&](const MappingPair& pair) {
        auto* run = new CDataRun;
        run->m_vcn = vcn;
        run->m_length = pair.length;
        if (pair.sparse) {
            run->m_lcn = DATA_RUN_SPARSE_LCN;
        } else {
            // Unsigned (wrapping) arithmetic: garbage deltas never overflow a signed type.
            lcn += static_cast<uint64_t>(pair.lcnDelta);
            run->m_lcn = lcn;
        }
        list.push_back(run);
        vcn += pair.length;
    });
}

void AppendDecodedDataRuns(CDataRunList& list, const uint8_t* bytes, int size, uint64_t firstVcn) {
    if (!ValidateMappingPairs(bytes, size)) return;
    CDataRunList decoded;
    DecodeDataRuns(bytes, size, decoded);
    for (CDataRun* run : decoded) run->m_vcn += firstVcn;
    list.splice(list.end(), decoded);
}

int64_t SumMappingPairsLengths(const uint8_t* bytes, int size) {
    uint32_t sum = 0;  // a signed 32-bit sum in the format's tools; wrap explicitly
    WalkMappingPairs(bytes, size, 4, [&](const MappingPair& pair) { sum += static_cast<uint32_t>(pair.length); });
    return static_cast<int32_t>(sum);
}

namespace {

// [start, start + length) as signed 64-bit numbers, computed without overflow.
bool InSignedRange(uint64_t start, uint64_t length, uint64_t value) {
    const __int128 s = static_cast<int64_t>(start);
    const __int128 v = static_cast<int64_t>(value);
    const __int128 end = s + static_cast<int64_t>(length);
    return s <= v && v < end;
}

}  // namespace

uint64_t DataRunsVcnToLcn(const CDataRunList& list, uint64_t vcn) {
    for (const CDataRun* run : list) {
        if (!InSignedRange(run->m_vcn, run->m_length, vcn)) continue;
        if (run->IsSparse()) return DATA_RUN_SPARSE_LCN;
        return run->m_lcn + (vcn - run->m_vcn);
    }
    return ~0ull;
}

bool DataRunsContainLcn(const CDataRunList& list, uint64_t lcn) {
    for (const CDataRun* run : list)
        if (!run->IsSparse() && InSignedRange(run->m_lcn, run->m_length, lcn)) return true;
    return false;
}

uint64_t DataRunsLcnToVcn(const CDataRunList& list, uint64_t lcn) {
    for (const CDataRun* run : list)
        if (!run->IsSparse() && InSignedRange(run->m_lcn, run->m_length, lcn)) return run->m_vcn + (lcn - run->m_lcn);
    return ~0ull;
}

uint64_t SumDataRunLengths(const CDataRunList& list) {
    uint64_t sum = 0;
    for (const CDataRun* run : list) sum += run->m_length;
    return sum;
}

void SortDataRunList(CDataRunList& list) {
    list.sort([](const CDataRun* a, const CDataRun* b) { return a->m_vcn < b->m_vcn; });
}

bool DataRunFitsVolume(const CDataRun& run, uint64_t clusterCount) {
    if (run.IsSparse()) return true;
    return run.m_lcn <= clusterCount && run.m_length <= clusterCount - run.m_lcn;
}

void SaveDataRunList(const CDataRunList& list, IRSData* store) {
    RSWriteValue<uint64_t>(store, list.size());
    for (const CDataRun* run : list) {
        RSWriteValue<uint64_t>(store, run->m_lcn);
        RSWriteValue<uint64_t>(store, run->m_length);
        RSWriteValue<uint64_t>(store, run->m_vcn);
    }
}

void LoadDataRunList(CDataRunList& list, IRSData* store) {
    const uint64_t count = RSReadValue<uint64_t>(store);
    if (count == 0 || (count >> 63)) return;
    // Runs are made as their bytes arrive: a hostile count ends in a short read.
    for (uint64_t i = 0; i < count; ++i) {
        auto* run = new CDataRun;
        try {
            run->m_lcn = RSReadValue<uint64_t>(store);
            run->m_length = RSReadValue<uint64_t>(store);
            run->m_vcn = RSReadValue<uint64_t>(store);
        } catch (...) {
            delete run;
            throw;
        }
        list.push_back(run);
    }
}
