// Saving and loading the node-tree section of a result of one million files
// in 10,000 folders (FAT records with names, sizes, times and first
// clusters) through the saved-scan file store, compression included.
// Reported: time, the file's size, and for the load the peak resident
// memory it adds and the heap the loaded tree holds. Targets: the load
// under 10 s and 1 GiB on one core.
//   taskset -c 5 build/bench/rescue_bench --benchmark_filter=SavedTree --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "filesystem/fatprofile.h"
#include "filesystem/node.h"
#include "filesystem/rootnode.h"
#include "recovery/resulttree.h"
#include "recovery/rsdata.h"

namespace {

constexpr int kFolders = 10000;
constexpr int kFilesPerFolder = 100;
// Widening kFolders first makes the product 64-bit: 10,000 * 100 = 1,000,000. Folders and the root
// are not in this count, so the items per second reported by both benchmarks are files alone,
// though 1,010,001 nodes are stored.
constexpr int64_t kFiles = int64_t{kFolders} * kFilesPerFolder;
const char* const kExtensions[] = {".jpg", ".png", ".doc", ".pdf", ".zip", ".mp3", ".avi", ".txt", ".xls", ".ppt"};

// Everything but the name, size and kind is derived from n, so each run builds the same records.
// 0x10 is the FAT directory attribute and 0x20 the archive one.
CFATProfile* Profile(const std::string& name, int64_t size, bool folder, uint32_t n) {
    CFATProfile* profile = CFATProfile::Create();
    profile->SetName(name.c_str());
    profile->SetSize(size);
    profile->SetAttributes(folder ? 0x10 : 0x20);
    // Packed FAT date: years since 1980 from bit 9, month from bit 5, day in the low five bits. n
    // = 0 gives 44, 1, 1, which is 1 January 2024 (0x5821). Stopping at day 28 keeps the date
    // valid in every month.
    const uint16_t date = static_cast<uint16_t>(((44 + n % 10) << 9) | ((1 + n % 12) << 5) | (1 + n % 28));
    const uint16_t time = static_cast<uint16_t>(n * 37);
    profile->SetCreationTime(&date, &time);
    profile->SetWriteTime(&date, &time);
    profile->SetAccessTime(&date);
    profile->SetFirstCluster(2 + n * 3);
    return profile;
}

CRootNode* BuildResult() {
    CRootNode* root = CRootNode::Create();
    root->SetProfile(Profile("Result", 0, true, 0));
    uint32_t n = 0;
    for (int f = 0; f < kFolders; ++f) {
        CNode* folder = CNode::Create();
        folder->SetProfile(Profile("Folder" + std::to_string(f), 0, true, n++));
        root->AddChild(folder);
        for (int i = 0; i < kFilesPerFolder; ++i) {
            // The unsigned product wraps at 32 bits and scatters consecutive n without a random
            // generator. Folder0 takes n = 0, so its first file has n = 1 and mixed = 2654435761:
            // IMG_4435761.png, 4435761 bytes. The extension index is the last digit of that
            // number.
            const uint32_t mixed = n++ * 2654435761u;
            CNode* file = CNode::Create();
            file->SetProfile(Profile("IMG_" + std::to_string(mixed % 10000000) + kExtensions[mixed % 10],
                                     mixed % 10000000, false, mixed));
            folder->AddChild(file);
        }
    }
    return root;
}

// Built on the first call, then shared by both benchmarks and kept until the process ends. The
// save benchmark calls it ahead of its loop to keep the building out of the time.
CRootNode* Result() {
    static CRootNode* root = BuildResult();
    return root;
}

// An unset or empty TMPDIR falls back to /tmp. The process id keeps concurrent runs apart; both
// benchmarks of one process use the same path, and each removes the file when done.
std::string FilePath() {
    const char* base = std::getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp") + "/rescue-savedtree-" + std::to_string(getpid()) + ".rs";
}

bool Save(const std::string& path) {
    CRSDataEx writer(RS_MODE_WRITE);
    if (!writer.Open(path.c_str(), true)) return false;
    writer.SetVersion(2);
    const bool saved = SaveResultTree(Result(), &writer, nullptr) == 1;
    writer.Close();
    return saved;
}

// Kilobytes of a /proc/self/status field.
long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    // rfind from position 0 tests for a prefix. atol then skips the blanks after the field name
    // and stops before the unit, so "VmRSS:  1234 kB" gives 1234.
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::char_traits<char>::length(field));
    return -1;
}

// Starts the peak resident size afresh from the current one.
void ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    // Writing 5 sets VmHWM back to the current resident size. The stream is buffered, so the write
    // is certain to reach the kernel only when the destructor closes the file on return.
    clear << "5";
}

void BM_SavedTreeSave(benchmark::State& state) {
    const std::string path = FilePath();
    (void)Result();
    for (auto _ : state)
        if (!Save(path)) state.SkipWithError("save failed");
    struct stat st {};
    stat(path.c_str(), &st);
    state.counters["file_MiB"] = static_cast<double>(st.st_size) / (1 << 20);
    state.SetItemsProcessed(state.iterations() * kFiles);
    std::remove(path.c_str());
}

void BM_SavedTreeLoad(benchmark::State& state) {
    const std::string path = FilePath();
    if (!Save(path)) state.SkipWithError("save failed");
    double peakMiB = 0;
    double heapMiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Hands free heap pages back to the kernel. Otherwise the load could fill pages left
        // resident by the save, and the peak would rise by less than the load needs.
        malloc_trim(0);
        const long before = StatusKb("VmRSS:");
        const size_t heapBefore = mallinfo2().uordblks;
        ResetPeak();
        state.ResumeTiming();
        CRSDataEx reader(RS_MODE_READ);
        CRootNode* root = reader.Open(path.c_str(), false) ? LoadResultTree(&reader, nullptr) : nullptr;
        reader.Close();
        state.PauseTiming();
        if (!root) state.SkipWithError("load failed");
        // Read before the tree is deleted. The peak covers working memory during the load, while
        // the heap difference covers what is still allocated after it; the tree from Result() is
        // in both baselines and cancels out.
        peakMiB = static_cast<double>(StatusKb("VmHWM:") - before) / 1024;
        heapMiB = static_cast<double>(mallinfo2().uordblks - heapBefore) / (1 << 20);
        DeleteResultTree(root);
        // Deleting the tree stays untimed, but the timer has to be running again when the
        // iteration ends.
        state.ResumeTiming();
    }
    state.counters["peak_added_MiB"] = peakMiB;
    state.counters["tree_heap_MiB"] = heapMiB;
    state.SetItemsProcessed(state.iterations() * kFiles);
    std::remove(path.c_str());
}

}  // namespace

BENCHMARK(BM_SavedTreeSave)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SavedTreeLoad)->Unit(benchmark::kMillisecond)->Iterations(1);
