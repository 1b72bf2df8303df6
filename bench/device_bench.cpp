// Reading an image through the disk device and the scan's block cache,
// against a plain sequential read of the same file. The image lives in the
// temporary folder and is read from page cache.
//   RESCUE_BENCH_MIB=1024 build/bench/rescue_bench --benchmark_filter=Read
#include <benchmark/benchmark.h>

#include "benchimage.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "device/database.h"
#include "device/device.h"
#include "device/storagedevicewithcache.h"
#include "platform/disks.h"
#include "platform/readbuffer.h"

namespace {

constexpr uint32_t kBlockSectors = 1000;

// Into a buffer on a page boundary, as `cat` reads (offset:0), and 16 bytes
// past one (offset:16), where malloc puts large blocks: the kernel's copy out
// of the page cache into the latter is slower, by how much depends on the
// processor. The CPU time is almost all that copy.
void PlainRead(benchmark::State& state) {
    const std::string& path = BenchImagePath();
    const auto offset = static_cast<size_t>(state.range(0));
    platform::ReadBuffer buf(kBlockSectors * 512 + offset);
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_RDONLY);
        uint64_t total = 0;
        for (;;) {
            ssize_t n = ::read(fd, buf.data() + offset, kBlockSectors * 512);
            if (n <= 0) break;
            total += static_cast<uint64_t>(n);
        }
        ::close(fd);
        benchmark::DoNotOptimize(total);
        state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(total));
    }
}
BENCHMARK(PlainRead)->ArgName("offset")->Arg(0)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

void DeviceCachedBlocks(benchmark::State& state) {
    InjectBenchImage();
    CDevice disk(0);
    CStorageDeviceWithCache cache;
    cache.SetInner(&disk);
    cache.SetBlockSectors(kBlockSectors);
    std::vector<uint8_t> buf(kBlockSectors * 512);
    const uint64_t sectors = disk.GetSectorCount();
    for (auto _ : state) {
        uint64_t total = 0;
        for (uint64_t k = 0; k * kBlockSectors < sectors; ++k) {
            cache.LoadBlock(k);
            const uint64_t first = k * kBlockSectors;
            const uint64_t n = sectors - first < kBlockSectors ? sectors - first : kBlockSectors;
            if (cache.Read(buf.data(), first, n, 512)) total += n * 512;
        }
        benchmark::DoNotOptimize(total);
        state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(total));
    }
    platform::ClearInjectedDisks();
}
BENCHMARK(DeviceCachedBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the scan does: load each block once and hand the cached bytes on.
void DeviceScanBlocks(benchmark::State& state) {
    InjectBenchImage();
    CDevice disk(0);
    CStorageDeviceWithCache cache;
    cache.SetInner(&disk);
    cache.SetBlockSectors(kBlockSectors);
    const uint64_t sectors = disk.GetSectorCount();
    for (auto _ : state) {
        uint64_t total = 0;
        for (uint64_t k = 0; k * kBlockSectors < sectors; ++k) {
            cache.LoadBlock(k);
            uint64_t n = 0;
            const uint8_t* data = cache.GetBlockData(&n);
            benchmark::DoNotOptimize(data);
            total += n * 512;
        }
        benchmark::DoNotOptimize(total);
        state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(total));
    }
    platform::ClearInjectedDisks();
}
BENCHMARK(DeviceScanBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();

// The check of a disk put back under a new sequence, with the digests a
// lost-file result of a FAT32 card keeps: its first FAT copy (4 MiB for a
// 32 GB card of 32 KiB clusters, 8 MiB for 64 GB, 32 MiB the most kept
// whole), the first clusters of 64 folders and the first sectors of 256
// files spread over the disk. Read from page cache: the digest's cost; on a
// card add what reading those bytes takes. With bad sectors spread over the
// table (a failing card), each one's MiB is read again a piece at a time.
void TakeBackCheck(benchmark::State& state) {
    const uint64_t tableSectors = static_cast<uint64_t>(state.range(0)) << 11;
    const auto bad = static_cast<uint64_t>(state.range(1));
    InjectBenchImage();
    if (bad != 0) {
        platform::DiskInfo info;
        info.path = BenchImagePath();
        info.bytesPerSector = 512;
        for (uint64_t i = 0; i < bad; ++i) {
            const uint64_t sector = 2048 + (2 * i + 1) * tableSectors / (2 * bad);
            info.failingBytes.emplace_back(sector * 512, sector * 512 + 512);
        }
        platform::SetInjectedDisks({info});
    }
    CDevice disk(0);
    const uint64_t sectors = disk.GetSectorCount();
    std::vector<WitnessExtent> folders;
    std::vector<WitnessExtent> heads;
    for (uint64_t i = 0; i < 64; ++i) folders.push_back({sectors / 2 + i * 4096, 64});
    for (uint64_t i = 0; i < 256; ++i) heads.push_back({(i + 1) * (sectors / 300), 1});
    bool kept = disk.KeepDigestWitness({{2048, tableSectors}}, {{0, 0, 8}});
    kept = disk.KeepDigestWitness(folders, {{32, 18, 2}}) && kept;
    kept = disk.KeepDigestWitness(heads, {}) && kept;
    if (!kept) state.SkipWithError("the digests were not kept");
    static int seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ec;
        std::filesystem::last_write_time(
            BenchImagePath(), std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++seconds), ec);
        state.ResumeTiming();
        if (!disk.ConfirmMedium()) state.SkipWithError("not taken back");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>((tableSectors + 64 * 64 + 256) * 512));
    platform::ClearInjectedDisks();
}
BENCHMARK(TakeBackCheck)
    ->ArgNames({"tableMiB", "bad"})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({32, 0})
    ->Args({8, 8})
    ->Args({32, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
