// The NTFS search controller's block walk: every 512-byte unit goes through
// the boot-sector, restart-page, INDX, FILE, $AttrDef and $UpCase tests.
// Over filler bytes this is the cost a scan pays per sector of a disk with
// no NTFS on it; over the lost-volume fixture disk it includes the evidence
// lists, the evaluation and the hand-over.
//   RESCUE_BENCH_MIB=1024 build/bench/rescue_bench --benchmark_filter=NtfsSearch
#include <benchmark/benchmark.h>

#include "benchimage.h"

#include <fstream>
#include <vector>

#include "deep_scan/ntfssearchcontroller.h"
#include "device/database.h"
#include "device/idevice.h"
#include "support/sizeonlydevice.h"
#include "support/testfiles.h"
#include "tools/api/searchstatistics.h"

namespace {

// ProcessSectors over the page-cached filler image, 1000 sectors a block
// (the read is part of the measure, as in a scan).
void NtfsSearchFillerImage(benchmark::State& state) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = 512;
    db->m_scanPaused = 0;
    std::ifstream in(BenchImagePath(), std::ios::binary);
    const uint64_t bytes = BenchImageBytes();
    std::vector<uint8_t> block(1000 * 512);
    CSizeOnlyDevice device(bytes / 512);
    for (auto _ : state) {
        in.clear();
        in.seekg(0);
        CNTFSSearchController c;
        CSearchStatistics stats;
        c.SetDevice(&device);
        c.BeginScan();
        for (uint64_t first = 0; first * 512 < bytes; first += 1000) {
            in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
            const uint64_t count = static_cast<uint64_t>(in.gcount()) / 512;
            if (count == 0) break;
            c.ProcessSectors(block.data(), first, count, &stats);
        }
        c.EndScan(nullptr);
        benchmark::DoNotOptimize(stats.m_ntfsCandidates);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(NtfsSearchFillerImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole search over the 24 MiB lost-volume disk (two NTFS volumes, about
// 600 FILE records, INDX blocks, restart pages), from memory.
void NtfsSearchFixtureDisk(benchmark::State& state) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = 512;
    db->m_scanPaused = 0;
    const std::vector<uint8_t> disk = LoadFixture("ntfslost/lost.img.gz");
    if (disk.empty()) {
        state.SkipWithError("fixture missing");
        return;
    }
    const uint64_t sectors = disk.size() / 512;
    CSizeOnlyDevice device(sectors);
    for (auto _ : state) {
        CNTFSSearchController c;
        CSearchStatistics stats;
        c.SetDevice(&device);
        c.BeginScan();
        for (uint64_t first = 0; first < sectors; first += 1000) {
            const uint64_t count = std::min<uint64_t>(1000, sectors - first);
            c.ProcessSectors(disk.data() + first * 512, first, count, &stats);
        }
        c.EndScan(nullptr);
        std::vector<CSearchedPartitionInfo*> found;
        c.CollectFoundPartitions(found, nullptr);
        // The disk's two volumes (tests/fixtures/ntfslost/lost.volumes.txt) and nothing else.
        const bool both = found.size() == 2 && found[0]->m_bootSector + found[1]->m_bootSector == 2048 + 20480 &&
                          found[0]->m_sectorCount + found[1]->m_sectorCount == 16383 + 24575;
        if (!both) state.SkipWithError("wrong candidates");
        for (CSearchedPartitionInfo* p : found) delete p;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * disk.size()));
}
BENCHMARK(NtfsSearchFixtureDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
