// Small byte tests shared by the carving header tests: exact and ASCII
// case-insensitive comparisons at an offset of a unit, bounds-checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/api/byteview.h"

inline uint8_t LowerAscii(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

// Whether text stands at off, ignoring the case of ASCII letters.
inline bool EqualsNoCaseAt(ByteView v, size_t off, std::string_view text) {
    if (!v.Has(off, text.size())) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (LowerAscii(v.data()[off + i]) != LowerAscii(static_cast<uint8_t>(text[i]))) return false;
    return true;
}

// Whether the bytes at off equal the given ones exactly.
template <size_t N>
inline bool BytesAt(ByteView v, size_t off, const uint8_t (&bytes)[N]) {
    return v.Equals(off, bytes, N);
}
