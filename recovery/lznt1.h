// LZNT1, the compression of NTFS compressed files (Microsoft's published
// format). A compression unit of up to 64 KiB is stored as a run of chunks,
// each decoding to at most 4096 bytes; a zero chunk header ends the unit.
//
// Chunk header (u16): bits 0-11 = chunk bytes - 3 (header included), bit 15
// set = compressed. A stored chunk holds (h & 0x0FFF) + 1 plain bytes. A
// compressed chunk is groups of one flag byte and eight items, low bit first:
// 0 = one literal byte, 1 = a u16 back-reference whose split between length
// and distance moves with the bytes decoded so far in the chunk.
//
// The decoder reads only inside its input and writes only inside its output.
// Data from a disk may be anything: a chunk that cannot be decoded (a token
// past 4096 bytes, a reference before the chunk start, a chunk cut off by the
// end of the input) keeps what it decoded before the fault, is zero-filled to
// its 4096 bytes so that later chunks stay at their offsets, and is reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr size_t kLznt1ChunkBytes = 4096;

struct Lznt1ChunkResult {
    size_t m_consumed = 0;     // input bytes of the chunk, header included
    size_t m_produced = 0;     // bytes of out filled (4096 for a malformed chunk)
    bool m_end = false;        // no chunk here: a zero header or under 2 bytes left
    bool m_malformed = false;  // the chunk could not be decoded whole
};

// Decodes the chunk at the start of input into out.
Lznt1ChunkResult Lznt1DecodeChunk(std::span<const uint8_t> input, std::span<uint8_t, kLznt1ChunkBytes> out);

struct Lznt1UnitResult {
    size_t m_produced = 0;  // bytes of output filled, from offset 0
    size_t m_chunks = 0;    // chunks decoded (malformed ones included)
    size_t m_malformedChunks = 0;
};

// Decodes the chunks of one compression unit into output: chunk k lands at
// k x 4096, so a chunk that decodes short and is followed by another is
// padded with zeros. Stops at a zero header, at the end of the input and when
// output is full; a chunk that overhangs the output is cut.
Lznt1UnitResult Lznt1DecodeUnit(std::span<const uint8_t> input, std::span<uint8_t> output);
