/*
 * Turns the mapping pairs of NTFS attributes into run lists and derives other facts from them.
 * MappingPairsOf bounds the pairs for the functions that decode or sum them, and
 * CollectDataAttributeRuns joins the extents of a record's unnamed $DATA. On top of that, cluster
 * size is estimated by dividing a byte size by a cluster count, and a known-type file is reported
 * by name and first cluster. Lists are filled by appending and belong to the caller, who frees
 * them even after a failure.
 */
#include "filesystem/ntfsattributeruns.h"

#include <cmath>
#include <string>

#include "device/database.h"
#include "filesystem/filerecord.h"
#include "filesystem/knownfiletypes.h"
#include "filesystem/ntfsattribute.h"
#include "tools/api/byteview.h"

namespace {

// Mapping pairs of an attribute, bounded by its length (and by `limit` when
// the caller knows fewer bytes are there).
bool MappingPairsOf(const uint8_t* attr, uint32_t limit, const uint8_t** pairs, int* size) {
    const uint32_t length = GetAttributeLength(attr) < limit ? GetAttributeLength(attr) : limit;
    const uint32_t offset = GetMappingPairsOffset(attr);
    // An offset equal to the length passes and gives a size of 0, so callers that need pairs test
    // the size themselves.
    if (offset > length) return false;
    *pairs = attr + offset;
    *size = static_cast<int>(length - offset);
    return true;
}

// size / clusters / bytes per sector, rounded up, as the smallest power of
// two from 1 to 128 that holds it; 0 otherwise.
uint8_t SectorsPerClusterFrom(double size, double clusters) {
    const uint32_t bps = CDataBase::GetInstance()->m_bytesPerSector.load();
    if (bps == 0 || clusters <= 0 || size <= 0) return 0;
    // The last cluster is usually part empty, so the quotient falls short of the true value and is
    // rounded up twice. 5000 bytes in 2 clusters with 512-byte sectors is 4.88, then 5, then 8
    // sectors.
    const double x = std::ceil(size / clusters / bps);
    // Written as a negated range so that a NaN is refused as well. The limit of 128 also keeps the
    // shift below within a byte.
    if (!(x >= 1 && x <= 128)) return 0;
    const int c = static_cast<int>(x);
    uint8_t p = 1;
    while (p < c) p = static_cast<uint8_t>(p << 1);
    return p;
}

}  // namespace

void FindDataRunsOfAttribute(const uint8_t* attr, uint64_t* realSizeOut, uint64_t* firstVcnOut,
                             CDataRunList& list) {
    if (!attr || IsAttributeNamed(attr) || !IsAttributeHeaderValid(attr, GetAttributeLength(attr))) return;
    const uint64_t firstVcn = GetAttributeFirstVcn(attr);
    // The first VCN is reported even when the extent turns out to have no pairs; the real size is
    // then set to 0.
    if (firstVcnOut) *firstVcnOut = firstVcn;
    const uint8_t* pairs = nullptr;
    int size = 0;
    if (MappingPairsOf(attr, GetAttributeLength(attr), &pairs, &size) && size > 0) {
        AppendDecodedDataRuns(list, pairs, size, firstVcn);
        if (realSizeOut) *realSizeOut = GetAttributeRealSize(attr);
    } else if (realSizeOut) {
        *realSizeOut = 0;
    }
}

bool CollectDataAttributeRuns(const CFileRecordBuffer* record, CDataRunList& list, int checkLength,
                              uint64_t* sizeOut) {
    if (!record || !record->IsValid()) return false;
    for (int i = 0;; ++i) {
        const uint8_t* attr = record->FindAttribute(kAttrData, i);
        // Running out of attributes is the successful end, also for a record without an unnamed
        // $DATA. The list may then be empty and sizeOut untouched, so callers preset the size or
        // test the list.
        if (!attr) return true;
        const uint32_t length = GetAttributeLength(attr);
        // The sign test keeps the length within what the int sizes used for the pairs can hold.
        if (length == 0 || static_cast<int32_t>(length) < 0) return false;
        if (IsAttributeNamed(attr)) continue;
        if (IsAttributeResident(attr)) return false;
        const uint64_t firstVcn = GetAttributeFirstVcn(attr);
        const uint8_t* pairs = nullptr;
        int size = 0;
        const bool havePairs = MappingPairsOf(attr, length, &pairs, &size);
        if (checkLength && !IsAttributeCompressed(attr)) {
            const int64_t sum = havePairs ? SumMappingPairsLengths(pairs, size) : 0;
            // First VCN 0 and last VCN 9 span 10 clusters. A last VCN of all ones with first VCN 0
            // wraps to a span of 0, which matches an extent without runs.
            const int64_t span = static_cast<int64_t>(GetAttributeLastVcn(attr) - firstVcn + 1);
            if (sum != span) return false;
        }
        const bool headerValid = IsAttributeHeaderValid(attr, length);
        uint64_t extentSize = 0;
        if (headerValid && havePairs && size > 0) {
            AppendDecodedDataRuns(list, pairs, size, firstVcn);
            extentSize = GetAttributeRealSize(attr);
        }
        // Later extents leave the size alone, as it is taken from the one at VCN 0. An extent with
        // an invalid header resets it to 0.
        if ((firstVcn == 0 || !headerValid) && sizeOut) *sizeOut = extentSize;
    }
}

bool DecodeAttributeDataRuns(const uint8_t* attr, int length, CDataRunList& list) {
    if (!attr || length <= 0) return false;
    const uint8_t* pairs = nullptr;
    int size = 0;
    if (!MappingPairsOf(attr, static_cast<uint32_t>(length), &pairs, &size)) return false;
    // The whole pair array is validated first, so a bad one adds nothing to the list.
    if (!ValidateMappingPairs(pairs, size)) return false;
    DecodeDataRuns(pairs, size, list);
    return true;
}

bool CalcSectorsPerClusterFromRecord(const CFileRecordBuffer* record, uint8_t* out) {
    if (!out) return false;
    CDataRunList list;
    uint64_t size = 0;
    if (!CollectDataAttributeRuns(record, list, 1, &size)) {
        // A collection that fails midway may already have appended runs from earlier extents.
        DeleteDataRunList(list);
        *out = 0;
        return false;
    }
    const int32_t clusters = static_cast<int32_t>(static_cast<uint32_t>(SumDataRunLengths(list)));
    DeleteDataRunList(list);
    *out = SectorsPerClusterFrom(static_cast<double>(size), clusters);
    // True tells that the runs were collected, not that the estimate worked: *out can still be 0,
    // for instance with an empty list.
    return true;
}

bool CalcSectorsPerClusterFromBytes(uint8_t* record, int bytes, uint8_t* out) {
    const CFileRecordBuffer wrapper(record, bytes, 0);
    return CalcSectorsPerClusterFromRecord(&wrapper, out);
}

int CalcSectorsPerClusterFromAttribute(const uint8_t* attr, int length) {
    if (!attr || length <= 0) return 0;
    // This variant divides the initialised size, not the real size, and counts the clusters of the
    // one attribute it is given. It reports failure as 0.
    const int64_t initialized = static_cast<int64_t>(GetAttributeInitializedSize(attr));
    if (initialized <= 0) return 0;
    const uint8_t* pairs = nullptr;
    int size = 0;
    if (!MappingPairsOf(attr, static_cast<uint32_t>(length), &pairs, &size) || !ValidateMappingPairs(pairs, size))
        return 0;
    const int64_t clusters = SumMappingPairsLengths(pairs, size);
    if (clusters <= 0) return 0;
    return SectorsPerClusterFrom(static_cast<double>(initialized), static_cast<double>(clusters));
}

bool AddKnownTypeFileFromRecord(const CFileRecordBuffer* record, uint64_t recordSector, CKnownTypeFileInfo* info) {
    if (!record || !record->IsValid() || !info) return false;
    const uint8_t* fileName = record->FindAttribute(kAttrFileName, 0);
    if (!fileName || GetFileNameLength(fileName) == 0) return false;
    CDataRunList list;
    bool result = false;
    // The length check is on, so a record whose extents do not add up is not reported. An empty
    // list has no first cluster to give.
    if (CollectDataAttributeRuns(record, list, 1, nullptr) && !list.empty()) {
        const uint64_t lcn = DataRunsVcnToLcn(list, 0);
        // Data that begins with a sparse run has no place on disk to record.
        if (lcn != DATA_RUN_SPARSE_LCN) {
            // The name is UTF-16LE in the record; copy it out rather than cast.
            const ByteView name(GetFileNameName(fileName), 2u * GetFileNameLength(fileName));
            std::u16string wide(GetFileNameLength(fileName), u'\0');
            for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<char16_t>(name.Le16(2 * i));
            result = info->SetWideName(wide.data(), static_cast<int>(wide.size()), lcn, recordSector);
        }
    }
    DeleteDataRunList(list);
    return result;
}
