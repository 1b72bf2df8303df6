// Compressed units from a disk may be garbage: the decoder stays inside its
// input and output, every chunk keeps its 4096-byte slot, and a unit never
// reports more bytes than its output holds.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "recovery/lznt1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 17)) return 0;
    // An exact copy, so that a read past the input is caught.
    const std::vector<uint8_t> input(data, data + size);

    std::vector<uint8_t> chunk(kLznt1ChunkBytes);
    const Lznt1ChunkResult c =
        Lznt1DecodeChunk(input, std::span<uint8_t, kLznt1ChunkBytes>(chunk.data(), kLznt1ChunkBytes));
    if (c.m_consumed > input.size() || c.m_produced > kLznt1ChunkBytes) __builtin_trap();
    if (c.m_end && (c.m_consumed || c.m_produced)) __builtin_trap();
    if (!c.m_end && c.m_consumed < 3 && c.m_consumed != input.size()) __builtin_trap();

    // Output sizes of a whole unit, of a unit cut by the file's end, and of
    // one that ends inside a chunk.
    for (size_t outBytes : {size_t{65536}, size_t{4096}, size_t{5000}, size_t{1}}) {
        std::vector<uint8_t> out(outBytes, 0xEE);
        const Lznt1UnitResult u = Lznt1DecodeUnit(input, out);
        if (u.m_produced > outBytes || u.m_malformedChunks > u.m_chunks) __builtin_trap();
        if (u.m_chunks && u.m_produced < std::min(outBytes, (u.m_chunks - 1) * kLznt1ChunkBytes)) __builtin_trap();
        for (size_t i = u.m_produced; i < outBytes; ++i)
            if (out[i] != 0xEE) __builtin_trap();
    }
    return 0;
}
