// The whole deep scan as a user runs it: the scan driver with the FAT, NTFS
// and RAW controllers over a 1 GiB image file from page cache: random filler,
// three committed fixture volumes (FAT32, FAT16, NTFS) and 300 planted files.
// Target: at least 1.5 GB/s on one core. The image is made once, from a fixed
// seed, in the temporary folder; its path is printed so that other tools can
// be timed on the same bytes.
//
// Each run is a fresh process (rescue_scan), which is what a user's scan
// costs: its start, first allocations and page faults included, where a scan
// repeated in one process would reuse the memory of the run before. Beside
// it, on the same image: the scan with every allocation of 64 KiB or more
// forced onto a 64-byte boundary from outside (LD_PRELOAD of libalignshim;
// the scan as built should do as well), a plain read (`cat IMAGE >
// /dev/null`, which reads into a page-aligned buffer), and PhotoRec carving
// every file type where it is installed (the testdisk package). Wall time is
// the benchmark's time; cpu_ms (user + system), sys_ms and peak_MiB are the
// kernel's accounting of the child. Interleaved repetitions pair them:
//   taskset -c 6 build/bench/rescue_bench --benchmark_filter=WholeScan/ --benchmark_repetitions=9
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// WholeScanPaired runs the scan and one of the others in turn and reports the
// ratios of their costs.
//
// The same scan, in this process, over the image as a disk of a given speed
// (500 MB/s, 3 GB/s), without reading ahead (readAhead:0), reading ahead
// while reads wait as the scan does (1) and always (2), beside the plain
// sequential read of that disk: reading ahead, a scan should take about the
// longer of the read and the analysis, not their sum. A disk of 100 GB/s
// stands for no disk at all: its scan is the analysis alone (with the copy
// out of memory).
//   build/bench/rescue_bench --benchmark_filter=Throttled
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "deep_scan/searchmachine.h"
#include "device/database.h"
#include "imagescan.h"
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

void InjectWholeScanImage() { InjectImageAsDisk(WholeScanImagePath()); }

// One scan with the controllers which selects: 0 every controller, 1 FAT
// alone, 2 RAW alone, 3 NTFS alone.
ImageScanResult ScanWith(iDevice& disk, int which, ReadAheadMode readAhead) {
    static constexpr ScanControllers kWhich[] = {ScanControllers::kAll, ScanControllers::kFat, ScanControllers::kRaw,
                                                 ScanControllers::kNtfs};
    return ScanDisk(disk, kWhich[which], readAhead);
}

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
    ImageScanResult r;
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

// What one finished child process cost, as the kernel accounted it.
struct ProcessCost {
    bool ran = false;
    double wallSeconds = 0;
    double userSeconds = 0;
    double systemSeconds = 0;
    double peakMiB = 0;
};

// Runs argv as a child with its standard output to outputPath (made anew),
// its errors to /dev/null and environment entries added, and waits for it.
ProcessCost RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& addedEnvironment,
                       const std::string& outputPath) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> environment(addedEnvironment);
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    std::vector<char*> env;
    for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ProcessCost cost;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return cost;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return cost;
    cost.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    cost.userSeconds = static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
    cost.systemSeconds = static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
    cost.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return cost;
}

// The folder of this benchmark program, where rescue_scan and the shim are built.
std::string BenchFolder() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
}

bool OnPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    for (size_t at = 0; at <= folders.size();) {
        const size_t end = std::min(folders.find(':', at), folders.size());
        if (::access((folders.substr(at, end - at) + "/" + program).c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

// What a fresh process is given to run.
enum class WholeRun { kScan, kScanForcedAlignment, kScanAlwaysReadAhead, kPlainRead, kPhotoRec };

// One whole command over the whole-scan image, run afresh each time in a
// temporary folder of its own.
class WholeCommand {
public:
    WholeCommand(WholeRun run, const char* controllers) : m_run(run), m_image(WholeScanImagePath()) {
        const std::string folder = BenchFolder();
        m_argv = {folder + "/rescue_scan", m_image, controllers};
        if (run == WholeRun::kScanForcedAlignment) m_env = {"LD_PRELOAD=" + folder + "/libalignshim.so"};
        if (run == WholeRun::kScanAlwaysReadAhead) m_argv.emplace_back("always");
        if (run == WholeRun::kPlainRead) m_argv = {"cat", m_image};  // reads into a page-aligned buffer
        if (run == WholeRun::kPhotoRec)
            m_argv = {"photorec", "/d", m_dir.File("recup/f"), "/cmd", m_image,
                      "partition_none,fileopt,everything,enable,search"};
    }

    // Why it cannot run here, or empty.
    [[nodiscard]] std::string Missing() const {
        if (m_run == WholeRun::kPhotoRec && !OnPath("photorec"))
            return "photorec is not installed (the testdisk package: scripts/deps.sh fixtures)";
        return {};
    }
    [[nodiscard]] const std::string& Program() const { return m_argv[0]; }

    ProcessCost Run() const {
        if (m_run == WholeRun::kPhotoRec) {
            std::filesystem::remove_all(m_dir.File("recup"));  // what it carved last time
            std::filesystem::create_directory(m_dir.File("recup"));
        }
        const bool scan = m_run != WholeRun::kPlainRead && m_run != WholeRun::kPhotoRec;
        return RunProcess(m_argv, m_env, scan ? Report() : "/dev/null");
    }

    // What the last scan found, as counters.
    void CountFound(benchmark::State& state) const {
        FILE* f = std::fopen(Report().c_str(), "r");
        if (!f) return;
        unsigned partitions = 0;
        unsigned files = 0;
        if (std::fscanf(f, "%u partitions, %u carved files", &partitions, &files) == 2) {
            state.counters["partitions"] = partitions;
            state.counters["files"] = files;
        }
        std::fclose(f);
    }

private:
    [[nodiscard]] std::string Report() const { return m_dir.File("report.txt"); }

    WholeRun m_run;
    std::string m_image;
    TempDir m_dir;
    std::vector<std::string> m_argv;
    std::vector<std::string> m_env;
};

void WholeScan(benchmark::State& state, WholeRun run, const char* controllers) {
    const WholeCommand command(run, controllers);
    if (const std::string missing = command.Missing(); !missing.empty()) {
        state.SkipWithError(missing.c_str());
        return;
    }
    ProcessCost total;
    for (auto _ : state) {
        const ProcessCost c = command.Run();
        if (!c.ran) {
            state.SkipWithError(("failed: " + command.Program()).c_str());
            break;
        }
        state.SetIterationTime(c.wallSeconds);
        total.userSeconds += c.userSeconds;
        total.systemSeconds += c.systemSeconds;
        total.peakMiB = std::max(total.peakMiB, c.peakMiB);
        state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(kImageBytes));
    }
    command.CountFound(state);
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["cpu_ms"] = (total.userSeconds + total.systemSeconds) * 1e3 / n;
    state.counters["sys_ms"] = total.systemSeconds * 1e3 / n;
    state.counters["peak_MiB"] = total.peakMiB;
}
#define WHOLE_SCAN(name, ...) \
    BENCHMARK_CAPTURE(WholeScan, name, __VA_ARGS__)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)
WHOLE_SCAN(AllControllers, WholeRun::kScan, "all");
WHOLE_SCAN(AllControllersForcedAlignment, WholeRun::kScanForcedAlignment, "all");
// Reading ahead from the page cache, as the scan itself would not.
WHOLE_SCAN(AllControllersAlwaysReadAhead, WholeRun::kScanAlwaysReadAhead, "all");
WHOLE_SCAN(FatAlone, WholeRun::kScan, "fat");
WHOLE_SCAN(RawAlone, WholeRun::kScan, "raw");
WHOLE_SCAN(NtfsAlone, WholeRun::kScan, "ntfs");
WHOLE_SCAN(PlainRead, WholeRun::kPlainRead, "");
WHOLE_SCAN(PhotoRec, WholeRun::kPhotoRec, "");

// The scan as a user runs it and another whole command on the same image,
// one pair per iteration, which of the two goes first alternating. cpu_ratio
// and wall_ratio are the scan's cost over the other's; with one iteration per
// repetition the median of the repetitions is the median of the pairs'
// ratios, which the machine's load moves far less than either time alone.
//   taskset -c 6 build/bench/rescue_bench --benchmark_filter=WholeScanPaired
//       --benchmark_repetitions=15 --benchmark_report_aggregates_only=true
void WholeScanPaired(benchmark::State& state, WholeRun other) {
    const WholeCommand scan(WholeRun::kScan, "all");
    const WholeCommand against(other, "all");
    if (const std::string missing = against.Missing(); !missing.empty()) {
        state.SkipWithError(missing.c_str());
        return;
    }
    static unsigned pairs = 0;
    ProcessCost ours;
    ProcessCost theirs;
    for (auto _ : state) {
        const bool scanFirst = pairs++ % 2 == 0;
        const ProcessCost first = scanFirst ? scan.Run() : against.Run();
        const ProcessCost second = scanFirst ? against.Run() : scan.Run();
        const ProcessCost& a = scanFirst ? first : second;
        const ProcessCost& b = scanFirst ? second : first;
        if (!a.ran || !b.ran) {
            state.SkipWithError(("failed: " + (a.ran ? against.Program() : scan.Program())).c_str());
            break;
        }
        state.SetIterationTime(a.wallSeconds);
        ours.wallSeconds += a.wallSeconds;
        ours.userSeconds += a.userSeconds;
        ours.systemSeconds += a.systemSeconds;
        theirs.wallSeconds += b.wallSeconds;
        theirs.userSeconds += b.userSeconds;
        theirs.systemSeconds += b.systemSeconds;
    }
    scan.CountFound(state);
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    const double ourCpu = ours.userSeconds + ours.systemSeconds;
    const double theirCpu = theirs.userSeconds + theirs.systemSeconds;
    state.counters["cpu_ms"] = ourCpu * 1e3 / n;
    state.counters["other_cpu_ms"] = theirCpu * 1e3 / n;
    if (theirCpu > 0) state.counters["cpu_ratio"] = ourCpu / theirCpu;
    if (theirs.wallSeconds > 0) state.counters["wall_ratio"] = ours.wallSeconds / theirs.wallSeconds;
}
#define WHOLE_SCAN_PAIRED(name, other) \
    BENCHMARK_CAPTURE(WholeScanPaired, name, other)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)
// Forced alignment from outside: the scan as built should cost no more
// (cpu_ratio at most 1/0.9).
WHOLE_SCAN_PAIRED(ForcedAlignment, WholeRun::kScanForcedAlignment);
WHOLE_SCAN_PAIRED(PlainRead, WholeRun::kPlainRead);
WHOLE_SCAN_PAIRED(PhotoRec, WholeRun::kPhotoRec);

}  // namespace
