// NTFS data runs: the extents of a non-resident attribute, decoded from its
// mapping pairs into runs of {LCN, VCN, length} in clusters.
//
// Mapping pairs (NTFS on-disk format): a header byte whose low nibble L is the
// size of the length field and whose high nibble O is the size of the offset
// field; L bytes of unsigned little-endian length; O bytes of signed
// little-endian LCN delta from the previous run (O = 0: a sparse run, the
// running LCN stays); a 0 header ends the pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>

#include "tools/api/byteview.h"

class IRSData;

inline constexpr uint64_t DATA_RUN_SPARSE_LCN = ~0ull;  // -1: a run without clusters

struct CDataRun {
    uint64_t m_lcn = 0;     // first cluster from the partition start; all ones when sparse
    uint64_t m_vcn = 0;     // first cluster inside the attribute
    uint64_t m_length = 0;  // clusters

    [[nodiscard]] bool IsSparse() const { return m_lcn == DATA_RUN_SPARSE_LCN; }
};

// The holder of a list owns its runs.
using CDataRunList = std::list<CDataRun*>;

CDataRunList* NewDataRunList();
// Deletes every run and empties the list.
void DeleteDataRunList(CDataRunList& list);
// Deletes every run and the list itself (null is allowed).
void FreeDataRunList(CDataRunList* list);

// One mapping pair as the walk reads it.
struct MappingPair {
    uint64_t length = 0;   // the unsigned length field, in clusters
    int64_t lcnDelta = 0;  // the signed offset field, sign-extended; 0 when sparse
    bool sparse = false;   // no offset field: a run without clusters
};

// Where a walk of mapping pairs ended.
enum class MappingPairsEnd {
    EndMarker,     // a zero header inside the bytes
    FieldTooWide,  // a header with a field wider than the walk allows
    PastEnd,       // no zero header inside the bytes, or a pair whose fields pass them
};

// The one walk over mapping pairs that every decoder and check stands on: hands
// each pair to onPair in order, and stops at the zero header, at a header with
// a field wider than maxFieldBytes (4 for the checks, 8 for the decoders; a
// header with its top bit set has an offset field of 8 or more), or where the
// next header or a pair's fields would pass size.
template <class OnPair>
MappingPairsEnd WalkMappingPairs(const uint8_t* bytes, int size, size_t maxFieldBytes, OnPair&& onPair) {
    if (!bytes || size <= 0) return MappingPairsEnd::PastEnd;
    const ByteView v(bytes, static_cast<size_t>(size));
    size_t pos = 0;
    while (pos < v.size()) {
        const uint8_t header = v.U8(pos);
        if (header == 0) return MappingPairsEnd::EndMarker;
        const size_t lengthBytes = header & 0x0F;
        const size_t offsetBytes = header >> 4;
        if (lengthBytes > maxFieldBytes || offsetBytes > maxFieldBytes) return MappingPairsEnd::FieldTooWide;
        if (!v.Has(pos + 1, lengthBytes + offsetBytes)) return MappingPairsEnd::PastEnd;
        MappingPair pair;
        pair.length = v.Le(pos + 1, lengthBytes);
        pair.sparse = offsetBytes == 0;
        if (!pair.sparse) {
            // Little-endian two's complement over offsetBytes bytes.
            uint64_t raw = v.Le(pos + 1 + lengthBytes, offsetBytes);
            if (offsetBytes < 8 && (raw >> (8 * offsetBytes - 1)) & 1) raw |= ~0ull << (8 * offsetBytes);
            pair.lcnDelta = static_cast<int64_t>(raw);
        }
        onPair(pair);
        pos += 1 + lengthBytes + offsetBytes;
    }
    return MappingPairsEnd::PastEnd;
}

// True when a zero header lies inside size and no field is wider than 4 bytes.
[[nodiscard]] bool ValidateMappingPairs(const uint8_t* bytes, int size);
// Appends the decoded runs, VCNs counted from 0. Stops at a zero header, at a
// nibble above 8 and at a pair whose fields would pass size.
void DecodeDataRuns(const uint8_t* bytes, int size, CDataRunList& list);
// Validates, decodes and appends with firstVcn added to each VCN; nothing for
// invalid pairs.
void AppendDecodedDataRuns(CDataRunList& list, const uint8_t* bytes, int size, uint64_t firstVcn);
// Sum of the length fields (each up to 4 bytes) into a signed 32-bit sum,
// widened. Stops at the zero header, at a field wider than 4 bytes and at size.
[[nodiscard]] int64_t SumMappingPairsLengths(const uint8_t* bytes, int size);

// Lookups compare as signed 64-bit numbers, without overflow. -1 (all ones)
// when nothing maps.
[[nodiscard]] uint64_t DataRunsVcnToLcn(const CDataRunList& list, uint64_t vcn);
[[nodiscard]] uint64_t DataRunsLcnToVcn(const CDataRunList& list, uint64_t lcn);
[[nodiscard]] bool DataRunsContainLcn(const CDataRunList& list, uint64_t lcn);
[[nodiscard]] uint64_t SumDataRunLengths(const CDataRunList& list);
// Stable sort by VCN, ascending.
void SortDataRunList(CDataRunList& list);

// Whether a run's clusters lie inside a volume of clusterCount clusters (a
// sparse run has none and fits). Decoded LCNs come from the disk: a reader
// checks this before it turns a run into device reads.
[[nodiscard]] bool DataRunFitsVolume(const CDataRun& run, uint64_t clusterCount);

// Saved form: u64 count, then per run u64 LCN, u64 length, u64 VCN.
void SaveDataRunList(const CDataRunList& list, IRSData* store);
// A count of 0 or with its top bit set loads nothing. A store failure is thrown
// on; the runs appended before it stay in the list.
void LoadDataRunList(CDataRunList& list, IRSData* store);
