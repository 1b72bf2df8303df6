#include "deep_scan/filezipanalyser.h"

#include <algorithm>

#include "deep_scan/rawheaderbytes.h"
#include "deep_scan/rawheaderrows.h"
#include "deep_scan/rawsectorwindow.h"
#include "filesystem/knownfiletypes.h"
#include "filesystem/rawfileinfo.h"

namespace {

constexpr uint8_t kLocal[4] = {'P', 'K', 0x03, 0x04};
constexpr uint8_t kCentral[4] = {'P', 'K', 0x01, 0x02};
constexpr uint8_t kEnd[4] = {'P', 'K', 0x05, 0x06};
constexpr uint8_t kDescriptor[4] = {'P', 'K', 0x07, 0x08};
constexpr size_t kLocalFixed = 30, kCentralFixed = 46, kEndFixed = 22;
constexpr uint64_t kDescriptorSearch = 50000000;
constexpr size_t kNameBytes = 25;  // the longest member name tested

bool NameIs(ByteView name, std::string_view text) { return name.Equals(0, text); }

constexpr uint8_t kZip64End[4] = {'P', 'K', 0x06, 0x06};
constexpr uint8_t kZip64Locator[4] = {'P', 'K', 0x06, 0x07};
constexpr size_t kZip64EndFixed = 56, kZip64EndRead = 12, kZip64LocatorFixed = 20;
constexpr uint32_t kZip64Marker = 0xFFFFFFFFu;  // "the size is in the Zip64 extra record"

// Finds the Zip64 extra record (id 1) in a local header's extra field: where
// its data starts and how long it is.
bool FindZip64Extra(CRawSectorWindow& w, uint64_t at, uint16_t length, uint64_t* dataAt, uint16_t* dataLength) {
    uint64_t p = at;
    const uint64_t end = at + length;
    while (p + 4 <= end) {
        const uint8_t* h = w.GetAt(p, 4);
        if (!h) return false;
        const ByteView v(h, 4);
        if (v.Le16(0) == 0x0001) {
            *dataAt = p + 4;
            *dataLength = v.Le16(2);
            return true;
        }
        p += 4 + v.Le16(2);
    }
    return false;
}

// Whether the local header's extra field holds a Zip64 record: its data
// descriptor then carries 8-byte sizes.
bool HasZip64Extra(CRawSectorWindow& w, uint64_t at, uint16_t length) {
    uint64_t dataAt = 0;
    uint16_t dataLength = 0;
    return FindZip64Extra(w, at, length, &dataAt, &dataLength);
}

// A Zip64 member's compressed size: the record holds the original size, then
// the compressed size, each only where the header's field reads 0xFFFFFFFF.
bool ReadZip64PackedSize(CRawSectorWindow& w, uint64_t at, uint16_t length, bool originalToo, uint64_t* packed) {
    uint64_t dataAt = 0;
    uint16_t dataLength = 0;
    if (!FindZip64Extra(w, at, length, &dataAt, &dataLength)) return false;
    const uint16_t skip = originalToo ? 8 : 0;
    if (dataLength < skip + 8) return false;
    const uint8_t* v = w.GetAt(dataAt + skip, 8);
    if (!v) return false;
    *packed = ByteView(v, 8).Le64(0);
    return true;
}

// The first data descriptor signature from `from` on, within the search limit.
bool FindDescriptor(CRawSectorWindow& w, uint64_t from, uint64_t* found) {
    uint64_t p = from;
    while (p <= kDescriptorSearch) {
        size_t available = 0;
        const uint8_t* s = w.GetSpan(p, &available);
        if (!s) return false;
        // Positions whose four bytes lie wholly in this span; a signature
        // across the span's end is met again from the next span's start.
        const size_t whole = available >= 4 ? available - 3 : 0;
        for (size_t i = 0; i < whole && p + i <= kDescriptorSearch; ++i)
            if (s[i] == 'P' && s[i + 1] == 'K' && s[i + 2] == 0x07 && s[i + 3] == 0x08) {
                *found = p + i;
                return true;
            }
        if (whole == 0) {
            const uint8_t* q = w.GetAt(p, 4);
            if (!q) return false;
            if (ByteView(q, 4).Equals(0, kDescriptor, 4)) {
                *found = p;
                return true;
            }
            ++p;
        } else {
            p += whole;
        }
    }
    return false;
}

}  // namespace

FileZIPAnalyser::FileZIPAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_ZIP) {}

bool FileZIPAnalyser::Match(ByteView u) {
    return BytesAt(u, 0, kLocal) || (u.Equals(0, "PK00") && BytesAt(u, 4, kLocal));
}

bool FileZIPAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return PlainRow<Match, RAW_FILE_TYPE_ZIP>(RawUnit(unit), info);
}

bool FileZIPAnalyser::IsZipRecord(ByteView r) {
    if (BytesAt(r, 0, kCentral)) return r.Has(0, kCentralFixed);
    if (BytesAt(r, 0, kEnd)) return r.Has(0, kEndFixed);
    if (BytesAt(r, 0, kLocal)) return r.Has(0, kLocalFixed) && r.Le16(8) <= 10 && r.Le16(26) <= 1040;
    // Archives with Zip64 fields put these two before the end record.
    if (BytesAt(r, 0, kZip64End)) return r.Has(0, kZip64EndRead);
    if (BytesAt(r, 0, kZip64Locator)) return r.Has(0, kZip64LocatorFixed);
    return false;
}

bool FileZIPAnalyser::ParseZipRecord(ByteView r, ByteView name, uint64_t off, ZIP_WALK_STATE* state,
                                     CRawSectorWindow* data, uint64_t* next) {
    *next = 0;
    if (BytesAt(r, 0, kCentral) && r.Has(0, kCentralFixed)) {
        *next = off + kCentralFixed + r.Le16(28) + r.Le16(30) + r.Le16(32);
        return true;
    }
    if (BytesAt(r, 0, kEnd) && r.Has(0, kEndFixed)) {
        *next = off + kEndFixed + r.Le16(20);
        return true;
    }
    if (BytesAt(r, 0, kZip64End) && r.Has(0, kZip64EndRead)) {
        // The size field counts what follows it (at least 44 bytes).
        const uint64_t rest = r.Le64(4);
        if (rest < kZip64EndFixed - 12 || rest > kWalkCap) return false;
        *next = off + 12 + rest;
        return true;
    }
    if (BytesAt(r, 0, kZip64Locator) && r.Has(0, kZip64LocatorFixed)) {
        *next = off + kZip64LocatorFixed;
        return true;
    }
    if (!BytesAt(r, 0, kLocal) || !r.Has(0, kLocalFixed)) return false;

    if (NameIs(name, "[Content_Types].xml")) {
        state->contentTypesSeen = true;
    } else if (NameIs(name, "word/")) {
        if (state->contentTypesSeen) state->subtype = RAW_FILE_TYPE_DOCX;
    } else if (NameIs(name, "xl/")) {
        if (state->contentTypesSeen) state->subtype = RAW_FILE_TYPE_XLSX;
    } else if (NameIs(name, "ppt/")) {
        if (state->contentTypesSeen) state->subtype = RAW_FILE_TYPE_PPTX;
    } else if (NameIs(name, "visio/")) {
        if (state->contentTypesSeen) state->subtype = RAW_FILE_TYPE_VSDX;
    } else if (NameIs(name, "Index/Tables/DataList.iwa")) {
        state->subtype = RAW_FILE_TYPE_NUMBERS;
        state->tablesSeen = true;
    } else if (NameIs(name, "Index/Slide.iwa")) {
        state->subtype = RAW_FILE_TYPE_KEY;
    } else if (NameIs(name, "Index/Document.iwa")) {
        if (!state->tablesSeen) state->subtype = RAW_FILE_TYPE_PAGES;
    }

    const uint16_t flags = r.Le16(6), method = r.Le16(8);
    const uint32_t packed = r.Le32(18), unpacked = r.Le32(22);
    const uint16_t nameLength = r.Le16(26), extraLength = r.Le16(28);
    const uint64_t extraAt = off + kLocalFixed + nameLength;
    // Bit 3: sizes follow the data in a descriptor. The UTF-8 name flag (bit
    // 11) and the method's own option bits (1, 2) may go with it. A streamed
    // Zip64 member marks its sizes 0xFFFFFFFF rather than 0.
    const bool deferred = (flags & ~0x0806u) == 0x0008u;
    if ((packed == 0 || packed == kZip64Marker) && (method == 8 || method == 9) && deferred) {
        if (!data) return true;
        uint64_t d = 0;
        if (!FindDescriptor(*data, off, &d)) return true;  // next stays 0
        // Signature, CRC and two sizes: 4-byte sizes, or 8-byte ones when the
        // header carries a Zip64 extra record.
        const bool zip64 = HasZip64Extra(*data, extraAt, extraLength);
        *next = d + (zip64 ? 24 : 16);
        return true;
    }
    uint64_t size = packed;
    if (packed == kZip64Marker && data)
        (void)ReadZip64PackedSize(*data, extraAt, extraLength, unpacked == kZip64Marker, &size);
    // At most 2^64 - 1 bytes of data: a forged Zip64 size must not wrap the offset.
    const uint64_t dataAt = extraAt + extraLength;
    if (size > UINT64_MAX - dataAt) return false;
    *next = dataAt + size;
    return true;
}

bool FileZIPAnalyser::ComputeSize(CRawFileInfo* info, iDevice* device) {
    ZIP_WALK_STATE state;
    CRawSectorWindow window(device, info->m_startSector);
    if (!window.GetAt(0)) return false;
    CRawSectorWindow search(device, info->m_startSector);
    uint64_t off = 0;
    while (off <= kWalkCap) {
        const uint8_t* p = window.GetAt(off, kCentralFixed);
        if (!p) break;
        const ByteView record(p, kCentralFixed);
        if (!IsZipRecord(record)) break;
        if (BytesAt(record, 0, kCentral)) state.centralSeen = true;
        if (BytesAt(record, 0, kEnd)) state.endSeen = true;
        // The record's bytes are copied before the name is read: a second
        // read on this thread may move the shared buffer.
        uint8_t fixed[kCentralFixed];
        record.Copy(0, fixed, kCentralFixed);
        uint8_t nameBytes[kNameBytes] = {};
        if (BytesAt(record, 0, kLocal)) {
            const uint8_t* n = window.GetAt(off + kLocalFixed, kNameBytes);
            if (n) std::copy(n, n + kNameBytes, nameBytes);
        }
        uint64_t next = 0;
        if (!ParseZipRecord(ByteView(fixed, kCentralFixed), ByteView(nameBytes, kNameBytes), off, &state, &search,
                            &next))
            break;
        if (next == 0) return false;
        off = next;
    }
    if (IsWalkStopped()) return false;
    if (off == 0 || !state.centralSeen || !state.endSeen) return false;
    info->m_size = off;
    if (state.subtype) info->m_type = state.subtype;
    return true;
}
