// The scan driver's bare block loop (no controller) over an image from page
// cache, against a plain sequential read of the same file. The loop must stay
// within 10% of the plain read: it hands the cached block on in place.
//   RESCUE_BENCH_MIB=1024 build/bench/rescue_bench --benchmark_filter=Scan
#include <benchmark/benchmark.h>

#include "benchimage.h"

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

// The plain sequential read to compare with is `PlainRead` (device_bench.cpp).
// CSearchMachine::Search over the whole image with no controller and no pane:
// worker thread, per-run cache, every block loaded and handed on.
void ScanBareBlockLoop(benchmark::State& state) {
    InjectBenchImage();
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
