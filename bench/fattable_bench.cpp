// Validating a whole FAT32 table of 128000 sectors (16,384,000 entries at
// 512 bytes per sector, a volume of 500 GiB at 32 KiB clusters). The chains
// are laid out so that a walk from each unreached cluster would start
// mid-chain: the case a quadratic check never finishes. Target: well under a
// second.
// Then a FAT32 volume of 100,000 files (100 folders of 1000): its table
// validated, and its whole tree built as the FAT search opens a found
// volume, with the heap the tree keeps and the peak heap of the build; once
// more with FAT copy 2 differing, so that every chain is judged in both,
// and with copy 1 never written, so that every folder's chain is read
// from copy 2 after its clusters show themselves. The trial a
// lost-partition list makes of that volume: by its root, and with its root
// garbage by its lost folders (their files, or its bound of 64 folders).
// Last, the tree of a sparse 2 TiB FAT32 volume of 64 M clusters, its table
// of 256 MiB read whole (run it alone for its peak memory:
// --benchmark_filter=Fat32TwoTebibyteTree).
//   build/bench/rescue_bench --benchmark_filter=Fat32
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <span>
#include <vector>

#include "fat32boot.h"
#include "heappeak.h"
#include "firstrun.h"

#include "device/database.h"
#include "device/idevice.h"
#include "filesystem/fatchains.h"
#include "filesystem/fatfoldersectorcheck.h"
#include "filesystem/fatsearchedpartitioninfo.h"
#include "filesystem/fattable.h"
#include "filesystem/fattreebuildjob.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rootnode.h"
#include "recovery/filedatawriter.h"
#include "support/sparsedevice.h"

namespace {

constexpr uint32_t kSectors = 128000;
constexpr uint32_t kEntries = kSectors * 512 / 4;

// A device over bytes in memory.
class MemoryDevice : public iDevice {
public:
    explicit MemoryDevice(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        if (first * bps + count * bps > m_bytes.size()) return false;
        std::memcpy(buffer, m_bytes.data() + first * bps, count * bps);
        return true;
    }
    uint64_t GetSectorCount() override { return m_bytes.size() / 512; }
    bool Open() override { return true; }
    bool Close() override { return true; }

private:
    std::vector<uint8_t> m_bytes;
};

// Chains of 1000 clusters each, every link pointing backwards in the table
// (cluster c -> c - 1), so that ascending starts meet each chain at its end
// first and everything else mid-chain.
std::vector<uint8_t> LongChainTable() {
    std::vector<uint8_t> bytes(size_t{kEntries} * 4, 0);
    auto put = [&](uint32_t i, uint32_t v) { std::memcpy(&bytes[size_t{i} * 4], &v, 4); };
    put(0, 0x0FFFFFF8);
    put(1, 0x0FFFFFFF);
    for (uint32_t c = 2; c < kEntries; ++c) put(c, (c - 2) % 1000 == 0 ? 0x0FFFFFFF : c - 1);
    return bytes;
}

void Fat32ValidateFullTable(benchmark::State& state) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    MemoryDevice device(LongChainTable());
    CFAT32Table table(&device, 0, kSectors);
    for (auto _ : state) benchmark::DoNotOptimize(table.Validate());
    state.SetItemsProcessed(int64_t{state.iterations()} * kEntries);
}
BENCHMARK(Fat32ValidateFullTable)->Unit(benchmark::kMillisecond);

void Fat32ChainRuleOneChain(benchmark::State& state) {
    // One chain through every cluster, entered from the middle.
    std::vector<uint32_t> e(kEntries);
    for (uint32_t c = 2; c + 1 < kEntries; ++c) e[c] = c + 1;
    e[kEntries - 1] = 0x0FFFFFFF;
    std::swap(e[2], e[kEntries / 2]);
    for (auto _ : state)
        benchmark::DoNotOptimize(AreFatChainsSound(kEntries, 0x0FFFFFF6, [&e](uint32_t i) { return e[i]; }));
    state.SetItemsProcessed(int64_t{state.iterations()} * kEntries);
}
BENCHMARK(Fat32ChainRuleOneChain)->Unit(benchmark::kMillisecond);

// A FAT32 volume of 512-byte sectors and one-sector clusters: the root
// (cluster 2 on) holds 100 folders, each folder 1000 files of 100 bytes
// with a cluster each, all chains intact; both FAT copies written.
struct Fat32Volume {
    static constexpr uint32_t kFolders = 100;
    static constexpr uint32_t kFilesPerFolder = 1000;
    static constexpr uint32_t kReserved = 32;
    static constexpr uint32_t kEntriesPerSector = 16;
    std::vector<uint8_t> bytes;
    uint32_t fatSectors = 0;
    uint32_t clusters = 0;
    uint64_t clusterBase = 0;
    [[nodiscard]] uint32_t totalSectors() const { return static_cast<uint32_t>(clusterBase + clusters); }
};

const Fat32Volume& HundredThousandFiles() {
    static const Fat32Volume volume = [] {
        Fat32Volume v;
        const uint32_t rootClusters = (v.kFolders + 1 + v.kEntriesPerSector - 1) / v.kEntriesPerSector;
        const uint32_t folderClusters = (v.kFilesPerFolder + 2 + v.kEntriesPerSector - 1) / v.kEntriesPerSector;
        v.clusters = rootClusters + v.kFolders * (folderClusters + v.kFilesPerFolder);
        v.fatSectors = ((v.clusters + 2) * 4 + 511) / 512;
        v.clusterBase = v.kReserved + 2ull * v.fatSectors;
        v.bytes.assign((v.clusterBase + v.clusters) * 512, 0);
        uint8_t* b = v.bytes.data();
        const std::vector<uint8_t> boot = Fat32BootSector(1, v.kReserved, v.totalSectors(), v.fatSectors);
        std::memcpy(b, boot.data(), boot.size());
        auto fat = [&](uint32_t c, uint32_t next) {
            for (int copy = 0; copy < 2; ++copy)
                PutLe32(b + (v.kReserved + copy * v.fatSectors) * 512ull + c * 4ull, next);
        };
        fat(0, 0x0FFFFFF8);
        fat(1, 0x0FFFFFFF);
        auto chain = [&](uint32_t first, uint32_t n) {
            for (uint32_t i = 0; i < n; ++i) fat(first + i, i + 1 < n ? first + i + 1 : 0x0FFFFFFF);
        };
        auto entry = [&](uint32_t dirCluster, uint32_t index, const char* name11, uint8_t attr, uint32_t cluster,
                         uint32_t size) {
            uint8_t* e = b + (v.clusterBase + dirCluster - 2) * 512 + index * 32ull;
            std::memcpy(e, name11, 11);
            e[11] = attr;
            PutLe16(e + 20, cluster >> 16);
            PutLe16(e + 26, cluster & 0xFFFF);
            PutLe32(e + 28, size);
        };
        chain(2, rootClusters);
        uint32_t next = 2 + rootClusters;
        char name[12];
        for (uint32_t d = 0; d < v.kFolders; ++d) {
            const uint32_t dir = next;
            chain(dir, folderClusters);
            next += folderClusters;
            std::snprintf(name, sizeof name, "DIR%05u   ", d);
            entry(2, d, name, 0x10, dir, 0);
            entry(dir, 0, ".          ", 0x10, dir, 0);
            entry(dir, 1, "..         ", 0x10, 0, 0);
            for (uint32_t f = 0; f < v.kFilesPerFolder; ++f) {
                chain(next, 1);
                std::snprintf(name, sizeof name, "F%07uTXT", f);
                entry(dir, f + 2, name, 0x20, next, 100);
                std::memset(b + (v.clusterBase + next - 2) * 512, 'a' + f % 26, 100);
                ++next;
            }
        }
        return v;
    }();
    return volume;
}

size_t HeapInUse() { return mallinfo2().uordblks; }

double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Counts the sectors read through it.
class CReadCountDevice : public iDevice {
public:
    explicit CReadCountDevice(iDevice* inner) : m_inner(inner) {}
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        m_sectors += count;
        return m_inner->Read(buffer, first, count, bps);
    }
    uint64_t GetSectorCount() override { return m_inner->GetSectorCount(); }
    bool Open() override { return true; }
    bool Close() override { return true; }
    uint64_t m_sectors = 0;

private:
    iDevice* m_inner;
};

// Peak resident size of the process so far, in KiB.
long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void Fat32HundredThousandFilesValidate(benchmark::State& state) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    const Fat32Volume& v = HundredThousandFiles();
    MemoryDevice device(v.bytes);
    CFAT32Table table(&device, Fat32Volume::kReserved, v.fatSectors);
    int valid = 0;
    for (auto _ : state) benchmark::DoNotOptimize(valid = table.Validate());
    if (!valid) state.SkipWithError("table did not validate");
    state.SetItemsProcessed(int64_t{state.iterations()} * (v.clusters + 2));
}
BENCHMARK(Fat32HundredThousandFilesValidate)->Unit(benchmark::kMillisecond);

// The tree of the whole volume as the found volume is opened (table read,
// root and every folder walked, each file's extents made). Counters: entries
// in the tree, heap kept by the tree, and the process's peak resident size
// (the 55 MB image and its device copy included; run it alone, with
// --benchmark_filter=Fat32HundredThousandFilesTree). The build runs on a
// worker thread: wall time is the figure.
void BuildWholeTree(benchmark::State& state, const std::vector<uint8_t>& bytes, const char* name,
                    bool checkContent = false) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = 512;
    db->m_fullTreeBuild = 1;
    db->m_displayRoot = nullptr;
    const Fat32Volume& v = HundredThousandFiles();
    MemoryDevice device(bytes);
    CFileDataWriter checker;
    checker.Init(nullptr, &device);
    CFATSearchedPartitionInfo info = Fat32Found(1, Fat32Volume::kReserved, v.totalSectors(), v.fatSectors, v.clusters);
    // The folders' first sectors, as the scan records them.
    FolderSectorSet folders;
    for (uint64_t sector = v.clusterBase; sector < bytes.size() / 512; ++sector) {
        CFATFolderSectorCheck check;
        if (!check.Check(std::span<const uint8_t>(bytes.data() + sector * 512, 512)) ||
            check.m_kind != CFATFolderSectorCheck::KIND_FIRST_SECTOR)
            continue;
        folders.insert(FIRST_FOLDER_SECTOR{sector, check.m_dotCluster, check.m_dotDotCluster});
    }
    FirstRun firstRun(name);
    size_t entries = 0;
    size_t kept = 0;
    size_t peak = 0;
    std::vector<double> cpu;
    for (auto _ : state) {
        firstRun.Start();
        const size_t before = HeapInUse();
        const double cpuBefore = ProcessCpuMs();
        CFATTreeBuildJob job;
        job.Reset();
        CRootNode* root = job.Run(nullptr, &folders, &info, &device, 300, checkContent ? &checker : nullptr);
        if (!root) {
            state.SkipWithError("no tree");
            break;
        }
        cpu.push_back(ProcessCpuMs() - cpuBefore);
        kept = HeapInUse() - before;
        entries = 0;
        WalkPreOrder(root, [&](CNode*) {
            ++entries;
            return true;
        });
        firstRun.Stop();
        state.PauseTiming();
        DeleteNodeTree(root);
        state.ResumeTiming();
    }
    // The heap's high mark, counted in one build more, untimed: counting
    // costs every allocation a few nanoseconds.
    {
        const HeapPeak heap;
        CFATTreeBuildJob job;
        job.Reset();
        CRootNode* root = job.Run(nullptr, &folders, &info, &device, 300, checkContent ? &checker : nullptr);
        peak = heap.Peak();
        if (root) DeleteNodeTree(root);
    }
    state.counters["folders"] = static_cast<double>(folders.size());
    state.counters["process_peak_MiB"] = static_cast<double>(PeakRssKiB()) / 1024;
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["heap_MiB"] = static_cast<double>(kept) / (1 << 20);
    state.counters["heap_peak_MiB"] = static_cast<double>(peak) / (1 << 20);
    // CPU of the build (its worker; the waiting thread sleeps): the first
    // iteration of the process, and the median of all.
    if (!cpu.empty()) {
        state.counters["first_cpu_ms"] = cpu.front();
        std::sort(cpu.begin(), cpu.end());
        state.counters["cpu_ms"] = cpu[cpu.size() / 2];
    }
    state.counters["bytes_per_entry"] = entries ? static_cast<double>(kept) / static_cast<double>(entries) : 0;
    firstRun.Report(state);
}

void Fat32HundredThousandFilesTree(benchmark::State& state) { BuildWholeTree(state, HundredThousandFiles().bytes, "Fat32HundredThousandFilesTree"); }
BENCHMARK(Fat32HundredThousandFilesTree)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same volume with one file's entry changed in FAT copy 2: every live
// file's chain is then judged in both copies.
void Fat32HundredThousandFilesTreeCopiesDiffer(benchmark::State& state) {
    const Fat32Volume& v = HundredThousandFiles();
    std::vector<uint8_t> bytes = v.bytes;
    // The last file's cluster is the volume's last; free it in copy 2.
    const uint64_t lastCluster = v.clusters + 1;
    const uint64_t at = (Fat32Volume::kReserved + v.fatSectors) * 512ull + lastCluster * 4;
    std::memset(bytes.data() + at, 0, 4);
    BuildWholeTree(state, bytes, "Fat32HundredThousandFilesTreeCopiesDiffer");
}
BENCHMARK(Fat32HundredThousandFilesTreeCopiesDiffer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same volume with FAT copy 1 never written (its first two entries
// only): copy 2 answers every chain, each folder's (63 clusters) after its
// clusters are read as directory entries, and every file's.
void Fat32HundredThousandFilesTreeCopy1Blank(benchmark::State& state) {
    const Fat32Volume& v = HundredThousandFiles();
    std::vector<uint8_t> bytes = v.bytes;
    std::memset(bytes.data() + Fat32Volume::kReserved * 512ull + 8, 0, v.fatSectors * 512ull - 8);
    BuildWholeTree(state, bytes, "Fat32HundredThousandFilesTreeCopy1Blank");
}
BENCHMARK(Fat32HundredThousandFilesTreeCopy1Blank)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same volume with every folder's chain skipping its third cluster in
// FAT copy 2 (the skipped cluster's own link kept): both walks of every
// folder look whole and part, every known folder's chain is indexed in both
// copies, and each folder's stretch is weighed by copy 2's links.
void Fat32HundredThousandFilesTreeFolderSkips(benchmark::State& state) {
    const Fat32Volume& v = HundredThousandFiles();
    std::vector<uint8_t> bytes = v.bytes;
    const uint32_t rootClusters = (v.kFolders + 1 + v.kEntriesPerSector - 1) / v.kEntriesPerSector;
    const uint32_t folderClusters = (v.kFilesPerFolder + 2 + v.kEntriesPerSector - 1) / v.kEntriesPerSector;
    for (uint32_t d = 0; d < v.kFolders; ++d) {
        const uint32_t dir = 2 + rootClusters + d * (folderClusters + v.kFilesPerFolder);
        PutLe32(bytes.data() + (Fat32Volume::kReserved + v.fatSectors) * 512ull + (dir + 1) * 4ull, dir + 3);
    }
    BuildWholeTree(state, bytes, "Fat32HundredThousandFilesTreeFolderSkips");
}
BENCHMARK(Fat32HundredThousandFilesTreeFolderSkips)->Unit(benchmark::kMillisecond)->UseRealTime();

// Trial builds of a found volume, timed; counters: the sectors one reads,
// whether the volume would be offered, the files the trial counted.
void RunTrials(benchmark::State& state, CReadCountDevice& device, const FolderSectorSet& folders,
               CFATSearchedPartitionInfo& info) {
    CDataBase* db = CDataBase::GetInstance();
    for (auto _ : state) {
        db->m_fullTreeBuild = 0;
        db->m_trialFatDirFound = 0;
        db->m_trialFileCount = 0;
        device.m_sectors = 0;
        CFATTreeBuildJob job;
        job.Reset();
        benchmark::DoNotOptimize(job.Run(nullptr, &folders, &info, &device, 0));
    }
    db->m_fullTreeBuild = 1;
    state.counters["sectors_read"] = static_cast<double>(device.m_sectors);
    state.counters["offered"] = db->m_trialFatDirFound.load();
    state.counters["files_counted"] = static_cast<double>(db->m_trialFileCount.load());
}

// The trial a lost-partition list makes of the volume before offering it:
// the table read and validated, then the root; with the root garbage, the
// lost-folder search up to 400 files (the first folder's 1000); with every
// folder emptied too, its bound of 64 folders.
// Counters: sectors read, and whether the volume would be offered.
void Fat32Trial(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = 512;
    db->m_displayRoot = nullptr;
    const Fat32Volume& v = HundredThousandFiles();
    MemoryDevice memory(bytes);
    CReadCountDevice device(&memory);
    CFATSearchedPartitionInfo info = Fat32Found(1, Fat32Volume::kReserved, v.totalSectors(), v.fatSectors, v.clusters);
    FolderSectorSet folders;
    for (uint64_t sector = v.clusterBase; sector < bytes.size() / 512; ++sector) {
        CFATFolderSectorCheck check;
        if (!check.Check(std::span<const uint8_t>(bytes.data() + sector * 512, 512))) continue;
        FIRST_FOLDER_SECTOR r{sector, 0xFFFFFFFF, 0xFFFFFFFF};
        if (check.m_kind == CFATFolderSectorCheck::KIND_FIRST_SECTOR) r = {sector, check.m_dotCluster, check.m_dotDotCluster};
        folders.insert(r);
    }
    RunTrials(state, device, folders, info);
    state.counters["table_sectors"] = v.fatSectors;
}

// The root's clusters (2 to 8, read as one) garbage.
std::vector<uint8_t> WithGarbageRoot(std::vector<uint8_t> bytes, const Fat32Volume& v) {
    uint32_t x = 0x2545F491;
    for (size_t i = 0; i < 7 * 512; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[v.clusterBase * 512 + i] = static_cast<uint8_t>(x);
    }
    return bytes;
}

void Fat32HundredThousandFilesTrial(benchmark::State& state) { Fat32Trial(state, HundredThousandFiles().bytes); }
BENCHMARK(Fat32HundredThousandFilesTrial)->Unit(benchmark::kMillisecond)->UseRealTime();

void Fat32HundredThousandFilesTrialGarbageRoot(benchmark::State& state) {
    const Fat32Volume& v = HundredThousandFiles();
    Fat32Trial(state, WithGarbageRoot(v.bytes, v));
}
BENCHMARK(Fat32HundredThousandFilesTrialGarbageRoot)->Unit(benchmark::kMillisecond)->UseRealTime();

void Fat32HundredThousandFilesTrialGarbageRootEmptyFolders(benchmark::State& state) {
    const Fat32Volume& v = HundredThousandFiles();
    std::vector<uint8_t> bytes = WithGarbageRoot(v.bytes, v);
    // Every entry after "." and ".." of every folder cleared.
    for (uint64_t sector = v.clusterBase + 1; sector < bytes.size() / 512; ++sector) {
        uint8_t* s = bytes.data() + sector * 512;
        const bool first = std::memcmp(s, ".          ", 11) == 0;
        const bool files = std::memcmp(s, "F", 1) == 0 && s[11] == 0x20;
        if (first) std::memset(s + 64, 0, 448);
        else if (files) std::memset(s, 0, 512);
    }
    Fat32Trial(state, bytes);
}
BENCHMARK(Fat32HundredThousandFilesTrialGarbageRootEmptyFolders)->Unit(benchmark::kMillisecond)->UseRealTime();

// A FAT32 volume of 2 TiB (0xFFFFFFFF sectors of 512 bytes) with 32 KiB
// clusters, as formatters make one: 67,092,479 clusters, tables of 524,288
// sectors (256 MiB each, copy 2 alike). 100 folders of 1000 one-cluster
// files spread over the whole volume, every tenth file deleted. Held sparse:
// only the written bytes are in memory.
struct Fat32Sparse {
    static constexpr uint32_t kReserved = 32;
    static constexpr uint32_t kSpc = 64;
    static constexpr uint32_t kFatSectors = 524288;
    static constexpr uint32_t kTotal = 0xFFFFFFFF;
    static constexpr uint32_t kClusters = (kTotal - kReserved - 2 * kFatSectors) / kSpc;
    static constexpr uint64_t kClusterBase = kReserved + 2ull * kFatSectors;
    static constexpr uint32_t kFolders = 100;
    static constexpr uint32_t kFilesPerFolder = 1000;
    CSparseDevice device{kTotal, 512};
    FolderSectorSet folders;
};

const Fat32Sparse& TwoTebibytes() {
    static const Fat32Sparse& volume = *[] {
        auto* v = new Fat32Sparse;
        const std::vector<uint8_t> boot = Fat32BootSector(Fat32Sparse::kSpc, Fat32Sparse::kReserved,
                                                          Fat32Sparse::kTotal, Fat32Sparse::kFatSectors);
        v->device.Put(0, boot);
        // Table entries, written into both copies a run at a time.
        auto fat = [&](uint32_t first, const std::vector<uint32_t>& entries) {
            std::vector<uint8_t> bytes(entries.size() * 4);
            for (size_t i = 0; i < entries.size(); ++i) PutLe32(&bytes[i * 4], entries[i]);
            for (uint64_t copy = 0; copy < 2; ++copy)
                v->device.Put((Fat32Sparse::kReserved + copy * Fat32Sparse::kFatSectors) * 512ull + first * 4ull, bytes);
        };
        auto sector = [](uint32_t cluster) { return Fat32Sparse::kClusterBase + (cluster - 2ull) * Fat32Sparse::kSpc; };
        const uint32_t clusterBytes = Fat32Sparse::kSpc * 512;
        auto entry = [](uint8_t* e, const char* name11, uint8_t attr, uint32_t cluster, uint32_t size) {
            std::memcpy(e, name11, 11);
            e[11] = attr;
            e[20] = uint8_t(cluster >> 16), e[21] = uint8_t(cluster >> 24);
            e[26] = uint8_t(cluster), e[27] = uint8_t(cluster >> 8);
            for (int k = 0; k < 4; ++k) e[28 + k] = uint8_t(size >> (8 * k));
        };
        fat(0, {0x0FFFFFF8, 0x0FFFFFFF, 0x0FFFFFFF});  // the root: cluster 2
        std::vector<uint8_t> root(clusterBytes, 0);
        const uint32_t stride = (Fat32Sparse::kClusters - 3) / Fat32Sparse::kFolders;
        char name[12];
        std::vector<uint8_t> data(100);
        for (uint32_t d = 0; d < Fat32Sparse::kFolders; ++d) {
            // A folder of one cluster (1024 entries) and its files after it.
            const uint32_t dir = 3 + d * stride;
            std::snprintf(name, sizeof name, "DIR%05u   ", d);
            entry(&root[d * 32ull], name, 0x10, dir, 0);
            std::vector<uint8_t> listing(clusterBytes, 0);
            entry(&listing[0], ".          ", 0x10, dir, 0);
            entry(&listing[32], "..         ", 0x10, 0, 0);
            std::vector<uint32_t> links{0x0FFFFFFF};
            for (uint32_t f = 0; f < Fat32Sparse::kFilesPerFolder; ++f) {
                const uint32_t cluster = dir + 1 + f;
                std::snprintf(name, sizeof name, "F%07uTXT", f);
                uint8_t* e = &listing[(f + 2) * 32ull];
                entry(e, name, 0x20, cluster, 100);
                const bool deleted = f % 10 == 9;
                if (deleted) e[0] = 0xE5;
                links.push_back(deleted ? 0 : 0x0FFFFFFF);
                std::memset(data.data(), 'a' + f % 26, data.size());
                v->device.Put(sector(cluster) * 512, data);
            }
            fat(dir, links);
            v->device.Put(sector(dir) * 512, listing);
            v->folders.insert(FIRST_FOLDER_SECTOR{sector(dir), dir, 0});
        }
        v->device.Put(sector(2) * 512, root);
        return v;
    }();
    return volume;
}

void Fat32TwoTebibyteTree(benchmark::State& state) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = 512;
    db->m_fullTreeBuild = 1;
    db->m_displayRoot = nullptr;
    const Fat32Sparse& v = TwoTebibytes();
    auto& device = const_cast<CSparseDevice&>(v.device);
    CFATSearchedPartitionInfo info = Fat32Found(Fat32Sparse::kSpc, Fat32Sparse::kReserved, Fat32Sparse::kTotal,
                                                Fat32Sparse::kFatSectors, Fat32Sparse::kClusters);
    const size_t heapBefore = HeapInUse();
    size_t files = 0;
    size_t deleted = 0;
    for (auto _ : state) {
        CFATTreeBuildJob job;
        job.Reset();
        CRootNode* root = job.Run(nullptr, &v.folders, &info, &device, 300);
        if (!root) {
            state.SkipWithError("no tree");
            break;
        }
        files = deleted = 0;
        WalkPreOrder(root, [&](CNode* n) {
            const iProfile* p = n->GetProfile();
            if (p && !p->IsFolder()) {
                ++files;
                deleted += (p->GetStatus() & PROFILE_STATUS_DELETED) ? 1 : 0;
                if (p->GetStatus() & (PROFILE_STATUS_CHAIN_DAMAGED | PROFILE_STATUS_OVERWRITTEN))
                    state.SkipWithError("a file flagged");
            }
            return true;
        });
        state.PauseTiming();
        DeleteNodeTree(root);
        state.ResumeTiming();
    }
    state.counters["clusters"] = Fat32Sparse::kClusters;
    state.counters["files"] = static_cast<double>(files);
    state.counters["deleted"] = static_cast<double>(deleted);
    state.counters["heap_before_MiB"] = static_cast<double>(heapBefore) / (1 << 20);
    state.counters["process_peak_MiB"] = static_cast<double>(PeakRssKiB()) / 1024;
}
BENCHMARK(Fat32TwoTebibyteTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The trial of the 2 TiB volume: copy 1 (256 MiB) read and validated, then
// its root; with the root's cluster all 0xFF (arg 1), the lost-folder
// search up to 400 files, here the first folder's 900 live and 100 deleted.
void Fat32TwoTebibyteTrial(benchmark::State& state) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = 512;
    db->m_displayRoot = nullptr;
    const Fat32Sparse& v = TwoTebibytes();
    auto& sparse = const_cast<CSparseDevice&>(v.device);
    const uint64_t root = Fat32Sparse::kClusterBase * 512;
    std::vector<uint8_t> kept(Fat32Sparse::kSpc * 512);
    sparse.Read(kept.data(), Fat32Sparse::kClusterBase, Fat32Sparse::kSpc, 512);
    // Random bytes over 1024 entries would pass for an entry now and then.
    if (state.range(0)) sparse.Put(root, std::vector<uint8_t>(kept.size(), 0xFF));
    CReadCountDevice device(&sparse);
    CFATSearchedPartitionInfo info = Fat32Found(Fat32Sparse::kSpc, Fat32Sparse::kReserved, Fat32Sparse::kTotal,
                                                Fat32Sparse::kFatSectors, Fat32Sparse::kClusters);
    RunTrials(state, device, v.folders, info);
    sparse.Put(root, kept);
}
BENCHMARK(Fat32TwoTebibyteTrial)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Deletes every file of the volume's copy `bytes` (chains freed in both
// copies), handing each entry and its first cluster's bytes to `change`.
template <class Change>
uint32_t DeleteEveryFile(std::vector<uint8_t>& bytes, Change change) {
    const Fat32Volume& v = HundredThousandFiles();
    auto at = [&](uint32_t cluster) { return bytes.data() + (v.clusterBase + cluster - 2) * 512; };
    uint32_t deleted = 0;
    for (uint32_t d = 0; d < Fat32Volume::kFolders; ++d) {
        const uint8_t* folder = at(2) + d * 32ull;
        const uint32_t dir = static_cast<uint32_t>(folder[20] | folder[21] << 8) << 16 | (folder[26] | folder[27] << 8);
        for (uint32_t f = 0; f < v.kFilesPerFolder; ++f) {
            uint8_t* e = at(dir) + (f + 2) * 32ull;
            const uint32_t cluster = static_cast<uint32_t>(e[20] | e[21] << 8) << 16 | (e[26] | e[27] << 8);
            e[0] = 0xE5;
            change(e, at(cluster));
            for (uint32_t copy = 0; copy < 2; ++copy)
                std::memset(bytes.data() + (Fat32Volume::kReserved + copy * v.fatSectors) * 512ull + cluster * 4ull, 0, 4);
            ++deleted;
        }
    }
    return deleted;
}

// The same volume after every file was deleted by a system that clears the
// high half of a first cluster, each file a JPEG by name and first bytes:
// every file's first cluster is uncertain, its candidates (the volume's
// 101,103 clusters give most low halves two) read through the content
// check, which finds two JPEGs on most.
void Fat32HundredThousandFilesDeletedWithoutHighHalves(benchmark::State& state) {
    std::vector<uint8_t> bytes = HundredThousandFiles().bytes;
    const uint32_t deleted = DeleteEveryFile(bytes, [](uint8_t* e, uint8_t* first) {
        std::memcpy(e + 8, "JPG", 3);
        e[20] = e[21] = 0;
        const uint8_t jpeg[4] = {0xFF, 0xD8, 0xFF, 0xE0};
        std::memcpy(first, jpeg, sizeof jpeg);
    });
    state.counters["deleted_files"] = static_cast<double>(deleted);
    BuildWholeTree(state, bytes, "Fat32HundredThousandFilesDeletedWithoutHighHalves", true);
}
BENCHMARK(Fat32HundredThousandFilesDeletedWithoutHighHalves)->Unit(benchmark::kMillisecond)->UseRealTime();


// A whole picture of 306 bytes (ImageMagick: a 16 x 16 gradient, quality 75).
const uint8_t kSmallJpeg[] = {
    0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01,
    0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xff, 0xdb, 0x00, 0x43,
    0x00, 0x08, 0x06, 0x06, 0x07, 0x06, 0x05, 0x08, 0x07, 0x07, 0x07, 0x09,
    0x09, 0x08, 0x0a, 0x0c, 0x14, 0x0d, 0x0c, 0x0b, 0x0b, 0x0c, 0x19, 0x12,
    0x13, 0x0f, 0x14, 0x1d, 0x1a, 0x1f, 0x1e, 0x1d, 0x1a, 0x1c, 0x1c, 0x20,
    0x24, 0x2e, 0x27, 0x20, 0x22, 0x2c, 0x23, 0x1c, 0x1c, 0x28, 0x37, 0x29,
    0x2c, 0x30, 0x31, 0x34, 0x34, 0x34, 0x1f, 0x27, 0x39, 0x3d, 0x38, 0x32,
    0x3c, 0x2e, 0x33, 0x34, 0x32, 0xff, 0xdb, 0x00, 0x43, 0x01, 0x09, 0x09,
    0x09, 0x0c, 0x0b, 0x0c, 0x18, 0x0d, 0x0d, 0x18, 0x32, 0x21, 0x1c, 0x21,
    0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32,
    0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32,
    0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32,
    0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32,
    0x32, 0x32, 0xff, 0xc0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10, 0x03,
    0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xff, 0xc4, 0x00,
    0x15, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0xff, 0xc4, 0x00, 0x17,
    0x10, 0x00, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x16, 0x62, 0xa1, 0xff, 0xc4, 0x00,
    0x15, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x05, 0xff, 0xc4, 0x00, 0x18,
    0x11, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x15, 0x16, 0x61, 0x62, 0xff, 0xda,
    0x00, 0x0c, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3f, 0x00,
    0x99, 0xaf, 0xc6, 0x05, 0xf8, 0xc2, 0xa8, 0xbf, 0x01, 0x7e, 0x00, 0x4a,
    0xf4, 0x55, 0x5b, 0x47, 0xff, 0xd9
};

// The same volume after every file was deleted as Linux and mtools delete:
// each entry keeps the high half of its first cluster, the chains are
// freed. A file whose cluster lies below 65,536 has high half 0 and so a
// second candidate on most low halves (the volume keeps halves: the low
// half's own stands); every other start is known. `pictures`: every file
// is named .JPG and holds a whole small JPEG; else they are text.
std::vector<uint8_t> DeletedAsLinuxDeletes(bool pictures) {
    std::vector<uint8_t> bytes = HundredThousandFiles().bytes;
    DeleteEveryFile(bytes, [pictures](uint8_t* e, uint8_t* first) {
        if (!pictures) return;
        std::memcpy(e + 8, "JPG", 3);
        PutLe32(e + 28, sizeof kSmallJpeg);
        std::memcpy(first, kSmallJpeg, sizeof kSmallJpeg);
    });
    return bytes;
}

// Compare with Fat32HundredThousandFilesTree: the settle step of files
// whose starts are known reads nothing unless two layouts share clusters
// or one passes over live clusters.
void Fat32HundredThousandFilesDeletedKnownStarts(benchmark::State& state) {
    static const std::vector<uint8_t> bytes = DeletedAsLinuxDeletes(false);
    BuildWholeTree(state, bytes, "Fat32HundredThousandFilesDeletedKnownStarts", true);
}
BENCHMARK(Fat32HundredThousandFilesDeletedKnownStarts)->Unit(benchmark::kMillisecond)->UseRealTime();

void Fat32HundredThousandFilesDeletedKnownStartsPictures(benchmark::State& state) {
    static const std::vector<uint8_t> bytes = DeletedAsLinuxDeletes(true);
    BuildWholeTree(state, bytes, "Fat32HundredThousandFilesDeletedKnownStartsPictures", true);
}
BENCHMARK(Fat32HundredThousandFilesDeletedKnownStartsPictures)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
