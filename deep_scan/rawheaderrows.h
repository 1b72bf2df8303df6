// The forms a carving header test takes, shared by the rows of the scan's
// combined header test (rawfileandlyser.cpp) and by the analysers' own
// Identify: each form tries one Match on a unit and, on a hit, sets the type
// and, where the form says so, the size. Every form answers whether it hit.
#pragma once

#include <cstdint>

#include "deep_scan/rawfileanalyser.h"
#include "filesystem/rawfileinfo.h"
#include "tools/api/byteview.h"

// The kRawUnitBytes bytes an Identify receives.
inline ByteView RawUnit(const uint8_t* unit) { return ByteView(unit, kRawUnitBytes); }

inline void SetRawType(CRawFileInfo* info, int type) { info->m_type = static_cast<decltype(info->m_type)>(type); }

inline void SetRawType(CRawFileInfo* info, int type, uint64_t size) {
    SetRawType(info, type);
    info->m_size = size;
}

// Match says yes or no; the size is left as it was.
template <bool (*Match)(ByteView), int Type>
bool PlainRow(ByteView u, CRawFileInfo* info) {
    if (!Match(u)) return false;
    SetRawType(info, Type);
    return true;
}

// Match says yes or no; the size is a fixed one (0: only the walk can tell).
template <bool (*Match)(ByteView), int Type, uint64_t Size>
bool FixedSizeRow(ByteView u, CRawFileInfo* info) {
    if (!Match(u)) return false;
    SetRawType(info, Type, Size);
    return true;
}

// Match reads the size from the header.
template <bool (*Match)(ByteView, uint64_t*), int Type>
bool SizedRow(ByteView u, CRawFileInfo* info) {
    uint64_t size = 0;
    if (!Match(u, &size)) return false;
    SetRawType(info, Type, size);
    return true;
}

// Match answers 1 for a hit (with the size), 0 for the signature with bad
// fields and -1 for no signature; with ClearSizeOnNearMiss a 0 clears the size.
template <int (*Match)(ByteView, uint64_t*), int Type, bool ClearSizeOnNearMiss>
bool GradedRow(ByteView u, CRawFileInfo* info) {
    uint64_t size = 0;
    const int m = Match(u, &size);
    if (ClearSizeOnNearMiss && m == 0) info->m_size = 0;
    if (m != 1) return false;
    SetRawType(info, Type, size);
    return true;
}

// Match names the type itself (0: none) and reads the size.
template <int (*Match)(ByteView, uint64_t*)>
bool TypedRow(ByteView u, CRawFileInfo* info) {
    uint64_t size = 0;
    const int type = Match(u, &size);
    if (type == 0) return false;
    SetRawType(info, type, size);
    return true;
}
