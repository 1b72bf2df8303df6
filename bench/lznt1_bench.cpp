// LZNT1 decoding of whole 64 KiB compression units (16 chunks of 4096 bytes),
// the work of recovering an NTFS-compressed file once its clusters are read.
// Units are made by a small greedy encoder here: patterned text like the
// NTFS fixture's compressed files, mixed text with short matches, and stored
// (incompressible) chunks. Target: decoding is not the bottleneck of a
// recovery, well above 500 MB/s of output on one core.
//   build/bench/rescue_bench --benchmark_filter=Lznt1
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "recovery/lznt1.h"

namespace {

constexpr size_t kUnitBytes = 65536;

unsigned LengthBitsAt(size_t pos) {
    unsigned bits = 12;
    for (size_t q = pos - 1; q >= 16; q >>= 1) --bits;
    return bits;
}

// One chunk, greedy matches found through the last position of each 3-byte
// hash; stored when compression does not pay.
void EncodeChunk(const uint8_t* src, size_t n, std::vector<uint8_t>& out) {
    std::vector<uint8_t> body;
    std::vector<int> last(1 << 12, -1);
    size_t pos = 0, flagAt = 0, items = 0;
    auto item = [&](bool ref) {
        if (items % 8 == 0) {
            flagAt = body.size();
            body.push_back(0);
        }
        if (ref) body[flagAt] |= static_cast<uint8_t>(1u << (items % 8));
        ++items;
    };
    auto hash = [&](size_t p) { return ((src[p] << 4) ^ (src[p + 1] << 2) ^ src[p + 2]) & 0xFFF; };
    while (pos < n) {
        size_t bestLen = 0, bestDist = 0;
        if (pos >= 1 && pos + 3 <= n) {
            const int cand = last[hash(pos)];
            const unsigned bits = LengthBitsAt(pos);
            const size_t maxDist = size_t{1} << (16 - bits), maxLen = (size_t{1} << bits) + 2;
            if (cand >= 0 && pos - cand <= maxDist) {
                size_t len = 0;
                while (len < maxLen && pos + len < n && src[cand + len] == src[pos + len]) ++len;
                if (len >= 3) bestLen = len, bestDist = pos - cand;
            }
        }
        if (pos + 3 <= n) last[hash(pos)] = static_cast<int>(pos);
        if (bestLen) {
            item(true);
            const unsigned bits = LengthBitsAt(pos);
            const unsigned token = static_cast<unsigned>(((bestDist - 1) << bits) | (bestLen - 3));
            body.push_back(static_cast<uint8_t>(token));
            body.push_back(static_cast<uint8_t>(token >> 8));
            pos += bestLen;
        } else {
            item(false);
            body.push_back(src[pos++]);
        }
    }
    if (body.size() >= n) {
        const size_t h = 0x3000 | (n - 1);
        out.push_back(static_cast<uint8_t>(h));
        out.push_back(static_cast<uint8_t>(h >> 8));
        out.insert(out.end(), src, src + n);
        return;
    }
    const size_t h = 0xB000 | (body.size() + 2 - 3);
    out.push_back(static_cast<uint8_t>(h));
    out.push_back(static_cast<uint8_t>(h >> 8));
    out.insert(out.end(), body.begin(), body.end());
}

std::vector<uint8_t> EncodeUnit(const std::vector<uint8_t>& plain) {
    std::vector<uint8_t> out;
    for (size_t at = 0; at < plain.size(); at += kLznt1ChunkBytes) EncodeChunk(plain.data() + at, kLznt1ChunkBytes, out);
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::vector<uint8_t> PlainUnit(int kind) {
    std::vector<uint8_t> p(kUnitBytes);
    uint32_t x = 12345;
    const std::string line = "packed: the quick brown fox jumps over the lazy dog 0123456789\n";
    static const char* const kWords[] = {"sector ", "cluster ", "record ", "index ", "volume ", "file ", "run ", "unit "};
    std::string text;
    for (size_t i = 0; i < kUnitBytes; ++i) {
        x = x * 1103515245 + 12345;
        switch (kind) {
            case 0: p[i] = static_cast<uint8_t>(line[i % line.size()]); break;
            case 1:
                if (text.size() <= i) text += std::string(kWords[(x >> 16) % 8]) + std::to_string((x >> 8) % 1000) + " ";
                p[i] = static_cast<uint8_t>(text[i]);
                break;
            default: p[i] = static_cast<uint8_t>(x >> 24); break;
        }
    }
    return p;
}

void Lznt1DecodeUnitBench(benchmark::State& state) {
    const std::vector<uint8_t> plain = PlainUnit(static_cast<int>(state.range(0)));
    const std::vector<uint8_t> packed = EncodeUnit(plain);
    std::vector<uint8_t> out(kUnitBytes);
    const Lznt1UnitResult check = Lznt1DecodeUnit(packed, out);
    if (check.m_produced != kUnitBytes || out != plain) {
        state.SkipWithError("the encoder and decoder disagree");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(Lznt1DecodeUnit(packed, out));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t{state.iterations()} * static_cast<int64_t>(kUnitBytes));
    state.counters["ratio"] = static_cast<double>(packed.size()) / kUnitBytes;
}
BENCHMARK(Lznt1DecodeUnitBench)->ArgName("text0_mixed1_stored2")->Arg(0)->Arg(1)->Arg(2);

}  // namespace
