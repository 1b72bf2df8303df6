// The NTFS scan tests every sector of each 1000-sector block as a boot sector
// and as a FILE record header, and validates each FILE record it meets: these
// run per sector and must not allocate.
//   build/bench/rescue_bench --benchmark_filter=Ntfs
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "device/database.h"
#include "filesystem/filerecord.h"
#include "filesystem/ntfsattribute.h"
#include "filesystem/ntfsbootsector.h"
#include "tools/api/byteview.h"

namespace {

constexpr size_t kBlockSectors = 1000;

// A FILE record with $STANDARD_INFORMATION, $FILE_NAME and a non-resident
// $DATA, protected by its update sequence.
std::vector<uint8_t> MakeRecord() {
    std::vector<uint8_t> r(1024, 0);
    ByteWriter w(r.data(), r.size());
    w.Bytes(0, "FILE", 4);
    w.Le16(4, 48);
    w.Le16(6, 3);
    w.Le16(20, 56);
    w.Le16(22, 1);
    uint32_t at = 56;
    w.Le32(at, 0x10);  // $STANDARD_INFORMATION, 72-byte value
    w.Le32(at + 4, 96);
    w.Le32(at + 16, 72);
    w.Le16(at + 20, 24);
    at += 96;
    w.Le32(at, 0x30);  // $FILE_NAME "file.txt"
    w.Le32(at + 4, 104);
    w.Le32(at + 16, 82);
    w.Le16(at + 20, 24);
    w.U8(at + 88, 8);
    for (int i = 0; i < 8; ++i) w.Le16(at + 90 + 2 * i, "file.txt"[i]);
    at += 104;
    w.Le32(at, 0x80);  // $DATA, one run
    w.Le32(at + 4, 72);
    w.U8(at + 8, 1);
    w.Le64(at + 24, 3);
    w.Le16(at + 32, 64);
    w.U8(at + 64, 0x21);
    w.U8(at + 65, 4);
    w.Le16(at + 66, 100);
    at += 72;
    w.Le32(at, 0xFFFFFFFF);
    w.Le16(48, 1);
    for (int k = 0; k < 2; ++k) {
        w.Le16(50 + 2 * k, ByteView(r.data(), r.size()).Le16(k * 512 + 510));
        w.Le16(k * 512 + 510, 1);
    }
    return r;
}

// A block whose every fourth pair of sectors is a FILE record, the rest text.
std::vector<uint8_t> MakeBlock() {
    std::vector<uint8_t> block(kBlockSectors * 512);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>('a' + i % 26);
    const std::vector<uint8_t> record = MakeRecord();
    for (size_t s = 0; s + 2 <= kBlockSectors; s += 8) std::memcpy(block.data() + s * 512, record.data(), 1024);
    return block;
}

void NtfsSectorTestsPerBlock(benchmark::State& state) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    std::vector<uint8_t> block = MakeBlock();
    for (auto _ : state) {
        int found = 0;
        for (size_t s = 0; s < kBlockSectors; ++s) {
            uint8_t* sector = block.data() + s * 512;
            found += IsNTFSBootSector(sector);
            const int bytes = static_cast<int>((kBlockSectors - s) * 512);
            if (IsFileRecordHeaderValid(sector, bytes < 1024 ? bytes : 1024))
                found += ValidateFileRecord(sector, 1024);
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
}
BENCHMARK(NtfsSectorTestsPerBlock);

void NtfsFindAttribute(benchmark::State& state) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    std::vector<uint8_t> record = MakeRecord();
    const CFileRecordBuffer wrapper(record.data(), 1024, 0);
    for (auto _ : state) benchmark::DoNotOptimize(wrapper.FindAttribute(0x80, 0));
}
BENCHMARK(NtfsFindAttribute);

}  // namespace
