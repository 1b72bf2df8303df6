// The scan driver's bare block loop (no controller) over an image from page
// cache, against a plain sequential read of the same file. The loop must stay
// within 10% of the plain read: it hands the cached block on in place.
//   RESCUE_BENCH_MIB=1024 build/bench/rescue_bench --benchmark_filter=Scan
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "deep_scan/searchmachine.h"
#include "device/database.h"
#include "device/device.h"
#include "platform/disks.h"

namespace {

uint64_t ScanImageBytes() {
    const char* mib = std::getenv("RESCUE_BENCH_MIB");
    const uint64_t m = mib ? std::strtoull(mib, nullptr, 10) : 1024;
    return (m ? m : 1024) << 20;
}

// The same image file as the device benchmarks, made once.
const std::string& ScanImagePath() {
    static const std::string path = [] {
        const std::string p = (std::filesystem::temp_directory_path() / "rescue-bench.img").string();
        const uint64_t bytes = ScanImageBytes();
        std::error_code ec;
        if (std::filesystem::file_size(p, ec) != bytes) {
            std::ofstream out(p, std::ios::binary | std::ios::trunc);
            std::vector<char> chunk(1 << 20);
            for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31 + 7);
            for (uint64_t done = 0; done < bytes; done += chunk.size()) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
        return p;
    }();
    return path;
}

void ScanPlainRead(benchmark::State& state) {
    const std::string& path = ScanImagePath();
    std::vector<uint8_t> buf(CSearchMachine::kBlockSectors * 512);
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_RDONLY);
        uint64_t total = 0;
        for (;;) {
            ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n <= 0) break;
            total += static_cast<uint64_t>(n);
        }
        ::close(fd);
        benchmark::DoNotOptimize(total);
        state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(total));
    }
}
BENCHMARK(ScanPlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// CSearchMachine::Search over the whole image with no controller and no pane:
// worker thread, per-run cache, every block loaded and handed on.
void ScanBareBlockLoop(benchmark::State& state) {
    platform::DiskInfo info;
    info.path = ScanImagePath();
    info.bytesPerSector = 512;
    platform::SetInjectedDisks({info});
    CDevice disk(0);
    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = 512;
    const uint64_t bytes = disk.GetSectorCount() * 512;
    for (auto _ : state) {
        db->m_resumeBlock = 0;
        db->m_scanPaused = 0;
        CSearchMachine machine;
        machine.SetDevice(&disk);
        if (!machine.Search(nullptr, SCAN_RANGE{})) state.SkipWithError("scan refused");
        state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(bytes));
    }
    db->m_foundPartitions.clear();
    platform::ClearInjectedDisks();
}
BENCHMARK(ScanBareBlockLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
