// The NTFS evidence lists at their caps: 500,000 sector ranges, 500,000
// $MFT records through the chain collector, 500,000 restart pages and
// 500,000 $LogFile / $AttrDef records with their lookups. Each list is
// indexed, so every benchmark is linear (or n log n) in its count; a list
// walk per item would take minutes at these sizes.
//   build/bench/rescue_bench --benchmark_filter=Ntfs
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "firstrun.h"

#include "deep_scan/attrdeffinder.h"
#include "deep_scan/logfilefinder.h"
#include "deep_scan/mftrecordcollector.h"
#include "deep_scan/sectorranges.h"
#include "device/database.h"
#include "filesystem/filerecord.h"
#include "support/testfiles.h"

namespace {

constexpr uint64_t kCap = 500'000;

// MFT record n of the mkntfs fixture volume (MFT at byte 16384).
std::vector<uint8_t> FixtureRecord(int n) {
    static const std::vector<uint8_t> image = LoadFixture("ntfs/volume.img.gz");
    const size_t at = 16384 + 1024ull * n;
    if (image.size() < at + 1024) return {};
    return {image.begin() + at, image.begin() + at + 1024};
}

void DeleteCandidates(CNTFSCandidateSet& set) {
    for (auto* k : set) delete k;
    set.clear();
}

// 500,000 one-sector ranges (every other sector), each unit handed in
// eight times as on 4096-byte sectors, then one count per range and one
// over everything.
void NtfsRangesAtCap(benchmark::State& state) {
    const uint64_t n = static_cast<uint64_t>(state.range(0));
    for (auto _ : state) {
        CSectorRangeList ranges;
        for (uint64_t i = 0; i < n; ++i)
            for (int unit = 0; unit < 8; ++unit) AddSectorToRanges(ranges, 2 * i);
        uint64_t sum = 0;
        for (uint64_t i = 0; i < n; ++i) sum += CountSectorsInRanges(ranges, 2 * i, 2 * i + 1);
        sum += CountSectorsInRanges(ranges, 0, ~0ull);
        if (ranges.GetRangeCount() != n || sum != 2 * n) state.SkipWithError("wrong ranges");
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(NtfsRangesAtCap)->Unit(benchmark::kMillisecond)->Arg(kCap / 2)->Arg(kCap);

// 500,000 $MFT records, each its own chain and its own volume start.
void NtfsCollectorMftRecordsAtCap(benchmark::State& state) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    std::vector<uint8_t> mft = FixtureRecord(0);
    if (mft.empty()) {
        state.SkipWithError("fixture missing");
        return;
    }
    const uint64_t n = static_cast<uint64_t>(state.range(0));
    FirstRun firstRun("NtfsCollectorMftRecordsAtCap/" + std::to_string(n));
    for (auto _ : state) {
        firstRun.Start();
        std::list<CMFTInfo*> mfts;
        std::list<CMFTMirrInfo*> mirrs;
        std::list<CMFTFilesPair*> pairs;
        CNTFSCandidateSet candidates;
        CCandidateFlagUpdater updater(&candidates);
        CMFTRecordCollector collector(&mfts, &mirrs, &candidates, &updater, &pairs);
        updater.SetDeviceSectors(~0ull >> 8);
        collector.SetDeviceSectors(~0ull >> 8);
        for (uint64_t i = 0; i <= n; ++i) {
            const CFileRecordBuffer record(mft.data(), 1024, 1);
            collector.OnFileRecord(nullptr, 100 + 40 * i, record);
        }
        collector.EndChain();
        // One record more than the cap: the list refuses it.
        const uint64_t want = std::min(n + 1, kCap);
        if (mfts.size() != want || candidates.size() != want) {
            state.SkipWithError("wrong counts");
            break;
        }
        firstRun.Stop();
        state.PauseTiming();
        DeleteCandidates(candidates);
        for (auto* m : mfts) delete m;
        state.ResumeTiming();
    }
    firstRun.Report(state);
}
BENCHMARK(NtfsCollectorMftRecordsAtCap)->Unit(benchmark::kMillisecond)->Iterations(2)->Arg(kCap / 2)->Arg(kCap);

// 500,000 restart pages in pairs, then one $LogFile record (one probe per
// pair); and 500,000 copies of the record after one pair of pages.
void NtfsLogFileAtCap(benchmark::State& state) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    const std::vector<uint8_t> logFile = FixtureRecord(2);
    const uint64_t n = static_cast<uint64_t>(state.range(0));
    for (auto _ : state) {
        CNTFSCandidateSet candidates;
        CCandidateFlagUpdater updater(&candidates);
        {
            CLogFileFinder finder(&candidates, &updater);
            finder.SetDeviceSectors(~0ull >> 8);
            for (uint64_t i = 0; i < n; ++i) finder.OnRestartPage(20'000 + 100 * (i / 2) + 8 * (i % 2));
            finder.AddRecord(nullptr, 10, logFile.data(), 1024);
            if (candidates.size() != n / 2) {
                state.SkipWithError("wrong candidates");
                break;
            }
        }
        {
            CLogFileFinder finder(&candidates, &updater);
            finder.SetDeviceSectors(~0ull >> 8);
            finder.OnRestartPage(20'000);
            finder.OnRestartPage(20'008);
            for (uint64_t i = 0; i < n; ++i) finder.AddRecord(nullptr, 10 + 2 * i, logFile.data(), 1024);
            if (finder.GetRecords().size() != n) {
                state.SkipWithError("wrong records");
                break;
            }
        }
        state.PauseTiming();
        DeleteCandidates(candidates);
        state.ResumeTiming();
    }
}
BENCHMARK(NtfsLogFileAtCap)->Unit(benchmark::kMillisecond)->Iterations(2)->Arg(kCap / 2)->Arg(kCap);

// 500,000 $AttrDef records, then a lookup of each and one inside a range.
void NtfsMetafileRecordLookupsAtCap(benchmark::State& state) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    const std::vector<uint8_t> attrDef = FixtureRecord(4);
    const uint64_t n = static_cast<uint64_t>(state.range(0));
    for (auto _ : state) {
        CAttrDefFinder finder;
        for (uint64_t i = 0; i < n + 10; ++i) finder.AddRecord(100 + 2 * i, attrDef.data(), 1024);
        uint64_t found = 0;
        for (uint64_t i = 0; i < n; ++i) {
            found += finder.FindRecordAtSector(100 + 2 * i) != nullptr;
            found += finder.FindRecordInRange(99 + 2 * i, 2) != nullptr;
        }
        if (finder.GetRecords().size() != std::min(n + 10, kCap) || found != 2 * n) state.SkipWithError("wrong lookups");
    }
}
BENCHMARK(NtfsMetafileRecordLookupsAtCap)->Unit(benchmark::kMillisecond)->Iterations(2)->Arg(kCap / 2)->Arg(kCap);

}  // namespace
