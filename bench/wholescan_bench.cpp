// The whole deep scan as a user runs it: the scan driver with the FAT, NTFS
// and RAW controllers over a 1 GiB image file
// from page cache: random filler, three committed fixture volumes (FAT32,
// FAT16, NTFS) and 300 planted files. Target: at least 1.5 GB/s on one core.
// The image is made once, from a fixed seed, in the temporary folder; its
// path is printed so that other tools can be timed on the same bytes.
//   build/bench/rescue_bench --benchmark_filter=WholeScan --benchmark_repetitions=5
//
// The same scan over the image as a disk of a given speed (500 MB/s, 3 GB/s),
// without reading ahead (readAhead:0), reading ahead while reads wait as the
// scan does (1) and always (2), beside the plain sequential read of that
// disk: reading ahead, a scan should take about the longer of the read and
// the analysis, not their sum. A disk of 100 GB/s stands for no disk at all:
// its scan is the analysis alone (with the copy out of memory).
//   build/bench/rescue_bench --benchmark_filter=Throttled
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "deep_scan/fatsearchcontroller.h"
#include "deep_scan/ntfssearchcontroller.h"
#include "deep_scan/rawsearchcontroller.h"
#include "deep_scan/searchmachine.h"
#include "device/database.h"
#include "device/device.h"
#include "filesystem/rawfileinfolist.h"
#include "filesystem/searchedpartitioninfo.h"
#include "platform/disks.h"
#include "support/memorydevice.h"
#include "support/testfiles.h"
#include "tests/deep_scan/carvingsamples.h"

namespace {

constexpr uint64_t kImageBytes = uint64_t{1} << 30;

struct Volume {
    const char* fixture;
    uint64_t offset;  // bytes, sector aligned
};
// Where the fixture volumes lie; carved samples keep out of these ranges.
const Volume kVolumes[] = {{"fat/fat32.img.gz", 100ull << 20},
                           {"fat/fat16.img.gz", 300ull << 20},
                           {"ntfs/volume.img.gz", 500ull << 20}};

const std::string& WholeScanImagePath() {
    static const std::string path = [] {
        const std::string p = (std::filesystem::temp_directory_path() / "rescue-wholescan-v1.img").string();
        std::error_code ec;
        if (std::filesystem::file_size(p, ec) == kImageBytes) return p;
        std::vector<uint8_t> bytes(kImageBytes);
        std::mt19937_64 rng(16);
        for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const uint64_t v = rng();
            std::memcpy(bytes.data() + i, &v, 8);
        }
        std::vector<std::pair<uint64_t, uint64_t>> taken;
        for (const Volume& v : kVolumes) {
            const std::vector<uint8_t> image = LoadFixture(v.fixture);
            if (image.empty() || v.offset + image.size() > bytes.size()) continue;
            std::memcpy(bytes.data() + v.offset, image.data(), image.size());
            taken.emplace_back(v.offset, v.offset + image.size());
        }
        const std::vector<carving::Bytes> files = {
            carving::Jpeg("JFIF", 100000), carving::Jpeg("JFIF", 1000000), carving::ExifJpeg("Canon"),
            carving::Gif(),       carving::Bmp(50000),  carving::Ico(), carving::Html(),
            carving::Matroska(),  carving::IsoMedia(),  carving::Dxf()};
        uint64_t at = 1 << 20;
        for (int planted = 0; planted < 300 && at < bytes.size();) {
            const carving::Bytes& f = files[planted % files.size()];
            bool clash = at + f.size() >= bytes.size();
            for (const auto& [lo, hi] : taken) clash = clash || (at < hi && at + f.size() > lo);
            if (!clash) {
                std::memcpy(bytes.data() + at, f.data(), f.size());
                ++planted;
            }
            at = (at + f.size() + 2 * 1048576 + 511) / 512 * 512;
        }
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }();
    return path;
}

// One scan of the image with the given controllers; frees what it found.
struct ScanResult {
    size_t partitions = 0;
    size_t files = 0;
};
ScanResult ScanOnce(iDevice& disk, const std::vector<iFilesystemController*>& controllers, CRawFileInfoList& list,
                    ReadAheadMode readAhead = ReadAheadMode::kWhenReadsWait) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_resumeBlock = 0;
    db->m_scanPaused = 0;
    db->m_scanStopped = 0;
    CSearchMachine machine;
    machine.SetDevice(&disk);
    machine.SetReadAhead(readAhead);
    machine.m_rawFileList = &list;
    for (iFilesystemController* c : controllers) {
        c->SetRawFileList(&list);
        machine.AddController(c);
    }
    ScanResult r;
    if (!machine.Search(nullptr, SCAN_RANGE{})) return r;
    r.partitions = db->m_foundPartitions.size();
    r.files = list.GetCount();
    for (CSearchedPartitionInfo* p : db->m_foundPartitions) delete p;
    db->m_foundPartitions.clear();
    return r;
}

void InjectWholeScanImage() {
    platform::DiskInfo info;
    info.path = WholeScanImagePath();
    info.bytesPerSector = 512;
    platform::SetInjectedDisks({info});
    CDataBase::GetInstance()->m_bytesPerSector = 512;
}

// One scan with the controllers which selects: 0 every controller, 1 FAT
// alone, 2 RAW alone, 3 NTFS alone.
ScanResult ScanWith(iDevice& disk, int which, ReadAheadMode readAhead) {
    CRawFileInfoList list;
    CFATSearchController fat;
    CNTFSSearchController ntfs;
    CRAWSearchController raw;
    std::vector<iFilesystemController*> controllers;
    if (which == 0 || which == 1) controllers.push_back(&fat);
    if (which == 0 || which == 3) controllers.push_back(&ntfs);
    if (which == 0 || which == 2) controllers.push_back(&raw);
    return ScanOnce(disk, controllers, list, readAhead);
}

void WholeScan(benchmark::State& state, int which, ReadAheadMode readAhead) {
    InjectWholeScanImage();
    CDevice disk(0);
    ScanResult r;
    for (auto _ : state) {
        r = ScanWith(disk, which, readAhead);
        state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(kImageBytes));
    }
    state.counters["partitions"] = static_cast<double>(r.partitions);
    state.counters["files"] = static_cast<double>(r.files);
    platform::ClearInjectedDisks();
}
constexpr ReadAheadMode kDefault = ReadAheadMode::kWhenReadsWait;
BENCHMARK_CAPTURE(WholeScan, AllControllers, 0, kDefault)->Unit(benchmark::kMillisecond)->UseRealTime();
// Reading ahead from the page cache, as the scan itself would not.
BENCHMARK_CAPTURE(WholeScan, AllControllersAlwaysReadAhead, 0, ReadAheadMode::kAlways)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(WholeScan, FatAlone, 1, kDefault)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(WholeScan, RawAlone, 2, kDefault)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(WholeScan, NtfsAlone, 3, kDefault)->Unit(benchmark::kMillisecond)->UseRealTime();

// A disk of a given speed over the image in memory: every read takes its
// bytes at that rate, and reads from two threads queue behind each other as
// on one disk. The copy out of memory is part of that budget. The time the
// disk stood idle between reads of one pass is counted: a scan that reads
// ahead keeps it nearly as busy as the plain read does.
class ThrottledDisk : public iDevice {
public:
    ThrottledDisk(iDevice* inner, double bytesPerSecond) : m_inner(inner), m_nsPerByte(1e9 / bytesPerSecond) {
        // The default 50 us of timer slack would slow a 3 GB/s disk by a
        // third; threads made after this (the scan's) inherit the setting.
        prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    }
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = m_inner->Read(buffer, first, count, bps);
        const auto cost = std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(count * bps) * m_nsPerByte));
        std::chrono::steady_clock::time_point done;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_busy && start > m_busyUntil) m_idle += start - m_busyUntil;
            m_busy = true;
            done = std::max(start, m_busyUntil) + cost;
            m_busyUntil = done;
            ++m_reads;
            m_bytes += count * bps;
        }
        std::this_thread::sleep_until(done);
        return ok;
    }
    uint64_t GetSectorCount() override { return m_inner->GetSectorCount(); }
    bool Open() override { return true; }
    bool Close() override { return true; }
    // A new pass: the pause before its first read is not idle time.
    void NewPass() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_busy = false;
    }

private:
    iDevice* m_inner;
    double m_nsPerByte;
    std::mutex m_lock;
    std::chrono::steady_clock::time_point m_busyUntil{};
    bool m_busy = false;

public:
    std::chrono::nanoseconds m_idle{0};
    uint64_t m_reads = 0;
    uint64_t m_bytes = 0;
};

// The image in memory, read at memory speed, so that the throttle alone sets
// the disk's speed: a disk hands its data over without the processor's help,
// while reading the image file from the page cache is a copy that on some
// machines is itself slower than 3 GB/s.
CMemoryDevice& WholeScanImageInMemory() {
    static CMemoryDevice image = [] {
        std::ifstream in(WholeScanImagePath(), std::ios::binary);
        std::vector<uint8_t> bytes(kImageBytes);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return CMemoryDevice(std::move(bytes), 512);
    }();
    return image;
}

// The plain sequential read of the throttled image in the scan's blocks.
void ThrottledRead(benchmark::State& state) {
    InjectWholeScanImage();
    CMemoryDevice& image = WholeScanImageInMemory();
    ThrottledDisk disk(&image, static_cast<double>(state.range(0)) * 1e6);
    std::vector<uint8_t> block(static_cast<size_t>(CSearchMachine::kBlockSectors) * 512);
    const uint64_t sectors = disk.GetSectorCount();
    for (auto _ : state) {
        disk.NewPass();
        for (uint64_t s = 0; s < sectors; s += CSearchMachine::kBlockSectors)
            benchmark::DoNotOptimize(disk.Read(block.data(), s, std::min<uint64_t>(CSearchMachine::kBlockSectors, sectors - s), 512));
        state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(kImageBytes));
    }
    state.counters["idle_ms"] = static_cast<double>(disk.m_idle.count()) / 1e6 / static_cast<double>(state.iterations());
    platform::ClearInjectedDisks();
}
BENCHMARK(ThrottledRead)->ArgName("MBps")->Arg(500)->Arg(3000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The whole scan, every controller, over the throttled image.
void ThrottledScan(benchmark::State& state) {
    InjectWholeScanImage();
    CMemoryDevice& image = WholeScanImageInMemory();
    ThrottledDisk disk(&image, static_cast<double>(state.range(0)) * 1e6);
    static constexpr ReadAheadMode kModes[] = {ReadAheadMode::kOff, ReadAheadMode::kWhenReadsWait,
                                               ReadAheadMode::kAlways};
    ScanResult r;
    for (auto _ : state) {
        disk.NewPass();
        r = ScanWith(disk, 0, kModes[state.range(1)]);
        state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(kImageBytes));
    }
    state.counters["reads"] = static_cast<double>(disk.m_reads) / static_cast<double>(state.iterations());
    state.counters["MiB"] = static_cast<double>(disk.m_bytes >> 20) / static_cast<double>(state.iterations());
    state.counters["partitions"] = static_cast<double>(r.partitions);
    state.counters["files"] = static_cast<double>(r.files);
    state.counters["idle_ms"] = static_cast<double>(disk.m_idle.count()) / 1e6 / static_cast<double>(state.iterations());
    platform::ClearInjectedDisks();
}
BENCHMARK(ThrottledScan)
    ->ArgNames({"MBps", "readAhead"})
    ->ArgsProduct({{500, 3000, 100000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The plain sequential read of the same file, for the ratio.
void WholeScanPlainRead(benchmark::State& state) {
    const std::string& path = WholeScanImagePath();
    std::vector<char> buf(512000);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) {
            state.SkipWithError("open failed");
            break;
        }
        while (::read(fd, buf.data(), buf.size()) > 0) {
        }
        ::close(fd);
        state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(kImageBytes));
    }
    state.SetLabel(path);
}
BENCHMARK(WholeScanPlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
