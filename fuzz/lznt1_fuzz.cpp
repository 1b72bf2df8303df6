// Compressed units from a disk may be garbage: the decoder stays inside its
// input and output, every chunk keeps its 4096-byte slot, and a unit never
// reports more bytes than its output holds. The same bytes also serve as a
// run list (possibly absurd, as from a corrupt saved scan) and as the disk
// the compressed file writer reads it from.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "device/idevice.h"
#include "filesystem/datarunlist.h"
#include "recovery/filedatawriter.h"
#include "recovery/lznt1.h"
#include "fuzz/fuzzsupport.h"

namespace {


// After the first byte (cluster size, file size), runs of three bytes: start
// (0xFF a hole), length, and a byte of flags that make the start huge or
// negative and the length huge or negative.
void WriteAsCompressedFile(const std::vector<uint8_t>& input) {
    static const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (sink < 0 || input.empty()) return;
    CNoneResidentNTFSDataRunList runs;
    for (size_t i = 1; i + 3 <= input.size() && runs.GetCount() < 24; i += 3) {
        const uint8_t a = input[i], b = input[i + 1], c = input[i + 2];
        int64_t start = a == 0xFF ? -1 : int64_t{a};
        if (c & 0x80) start = static_cast<int64_t>(uint64_t{a} << 56);
        if (c & 0x20) start = -static_cast<int64_t>(a) - 2;
        const int64_t length = int64_t{b} + ((c & 0x40) ? (int64_t{1} << 40) : 0) - ((c & 0x10) ? 300 : 0);
        runs.PushRun(DataRun{start, length});
    }
    // The input as a disk of 512-byte sectors, its last one padded with zeros.
    std::vector<uint8_t> disk(input);
    disk.resize((input.size() / 512 + 1) * 512, 0);
    CMemoryDevice device(std::move(disk), 512);
    device.RefuseReadsPastTheEnd();
    CFileDataWriter writer;
    writer.Init(nullptr, &device);
    writer.SetBytesPerSector(512);
    writer.m_sectorsPerCluster = 1 + (input[0] & 7);
    std::vector<tagCompressDataRun> pieces;
    if (!writer.BuildCompressUnits(&runs, &pieces)) __builtin_trap();
    for (const tagCompressDataRun& p : pieces)
        if (p.clusterCount <= 0) __builtin_trap();
    // At most 4 MiB due, so that a huge hole costs a seek and a huge run a
    // bounded walk.
    const uint64_t size = (uint64_t{input[0]} << 14) + input.size();
    (void)writer.WriteCompressUnits(sink, pieces, size);
    if (writer.m_bytesWritten > size) __builtin_trap();
}

}  // namespace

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
    WriteAsCompressedFile(input);
    return 0;
}
