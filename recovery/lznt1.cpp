#include "recovery/lznt1.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace {

constexpr uint16_t kSizeMask = 0x0FFF;
constexpr uint16_t kCompressedFlag = 0x8000;

// Bits of a back-reference that hold the length, at output position pos
// (pos >= 1): 12, less one for every halving of pos - 1 needed to bring it
// under 16. Positions 1-16 give 12, 17-32 give 11, ... 2049-4096 give 4.
inline unsigned LengthBits(size_t pos) {
    const unsigned width = static_cast<unsigned>(std::bit_width(pos - 1));
    return width > 4 ? 16 - width : 12;
}

// Decodes the items of a compressed chunk body [in, end) into out; returns
// false at the first fault, leaving *produced at the bytes decoded before it.
bool DecodeCompressedBody(const uint8_t* in, const uint8_t* end, uint8_t* out, size_t* produced) {
    size_t pos = 0;
    while (in < end) {
        const unsigned flags = *in++;
        for (unsigned bit = 0; bit < 8 && in < end; ++bit) {
            if ((flags & (1u << bit)) == 0) {
                if (pos >= kLznt1ChunkBytes) break;  // a literal past 4096
                out[pos++] = *in++;
                continue;
            }
            if (end - in < 2 || pos == 0) {
                *produced = pos;
                return false;  // a token cut off, or a reference with nothing before it
            }
            const unsigned token = static_cast<unsigned>(in[0]) | (static_cast<unsigned>(in[1]) << 8);
            in += 2;
            const unsigned lengthBits = LengthBits(pos);
            const size_t length = (token & ((1u << lengthBits) - 1)) + 3;
            const size_t distance = (token >> lengthBits) + 1;
            if (distance > pos || length > kLznt1ChunkBytes - pos) {
                *produced = pos;
                return false;  // before the chunk start, or past 4096 bytes
            }
            uint8_t* dst = out + pos;
            const uint8_t* src = dst - distance;
            if (distance >= length) {
                std::memcpy(dst, src, length);
            } else {
                // Overlapping: byte by byte so the last `distance` bytes repeat.
                for (size_t i = 0; i < length; ++i) dst[i] = src[i];
            }
            pos += length;
        }
        if (pos >= kLznt1ChunkBytes && in < end) {
            // Items left after a full chunk: only padding bits may remain.
            *produced = pos;
            return false;
        }
    }
    *produced = pos;
    return true;
}

}  // namespace

Lznt1ChunkResult Lznt1DecodeChunk(std::span<const uint8_t> input, std::span<uint8_t, kLznt1ChunkBytes> out) {
    Lznt1ChunkResult r;
    if (input.size() < 2) {
        r.m_end = true;
        return r;
    }
    const uint16_t header = static_cast<uint16_t>(input[0] | (input[1] << 8));
    if (header == 0) {
        r.m_end = true;
        return r;
    }
    const size_t chunkBytes = static_cast<size_t>(header & kSizeMask) + 3;
    const bool cut = chunkBytes > input.size();
    r.m_consumed = cut ? input.size() : chunkBytes;
    const uint8_t* body = input.data() + 2;
    const size_t bodyBytes = r.m_consumed - 2;

    bool ok = !cut;
    size_t produced = 0;
    if ((header & kCompressedFlag) == 0) {
        // Stored: (h & 0x0FFF) + 1 = chunkBytes - 2 plain bytes, at most 4096.
        produced = bodyBytes;
        if (produced) std::memcpy(out.data(), body, produced);
    } else {
        ok = DecodeCompressedBody(body, body + bodyBytes, out.data(), &produced) && ok;
    }
    if (!ok) {
        std::memset(out.data() + produced, 0, kLznt1ChunkBytes - produced);
        produced = kLznt1ChunkBytes;
        r.m_malformed = true;
    }
    r.m_produced = produced;
    return r;
}

Lznt1UnitResult Lznt1DecodeUnit(std::span<const uint8_t> input, std::span<uint8_t> output) {
    Lznt1UnitResult r;
    std::array<uint8_t, kLznt1ChunkBytes> spare;
    size_t in = 0;
    for (size_t at = 0; at < output.size(); at += kLznt1ChunkBytes) {
        const size_t room = output.size() - at;
        const bool direct = room >= kLznt1ChunkBytes;
        const std::span<uint8_t, kLznt1ChunkBytes> into =
            direct ? std::span<uint8_t, kLznt1ChunkBytes>(output.data() + at, kLznt1ChunkBytes)
                   : std::span<uint8_t, kLznt1ChunkBytes>(spare);
        const Lznt1ChunkResult c = Lznt1DecodeChunk(input.subspan(in), into);
        if (c.m_end) break;
        ++r.m_chunks;
        if (c.m_malformed) ++r.m_malformedChunks;
        // A short chunk before this one is padded with zeros up to `at`.
        if (r.m_produced < at) std::memset(output.data() + r.m_produced, 0, at - r.m_produced);
        const size_t kept = std::min(c.m_produced, room);
        if (!direct && kept) std::memcpy(output.data() + at, spare.data(), kept);
        r.m_produced = at + kept;
        in += c.m_consumed;
    }
    return r;
}
