// Building, totalling and checking a result tree of one million entries
// (1000 folders of 1000 files, 20 extensions). Targets: under 1 KiB of heap
// per entry, and a whole-tree check under 1 s on one core.
//   build/bench/rescue_bench --benchmark_filter=Tree
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <string>

#include "firstrun.h"

#include "device/database.h"
#include "filesystem/fatprofile.h"
#include "filesystem/node.h"
#include "filesystem/rootnode.h"

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 1000;
// 1000 * 1001 = 1,001,000: each folder counts as an entry beside its files, the root does not.
constexpr int64_t kEntries = int64_t{kFolders} * (kFilesPerFolder + 1);

const char* const kExtensions[] = {".jpg", ".png", ".doc", ".pdf", ".zip", ".mp3", ".avi", ".txt", ".xls", ".ppt",
                                   ".gif", ".bmp", ".rar", ".eml", ".dat", ".bin", ".htm", ".mov", ".wav", ".log"};

// The profile is complete before the node joins its parent. The node is returned so that a folder
// can take the files that follow.
CNode* AddEntry(CNode* parent, const std::string& name, int64_t size, bool folder) {
    CNode* node = CNode::Create();
    CFATProfile* profile = CFATProfile::Create();
    profile->SetName(name.c_str());
    profile->SetSize(size);
    if (folder) profile->SetAttributes(FILE_ATTRIBUTE_FOLDER);
    node->SetProfile(profile);
    parent->AddChild(node);
    return node;
}

CRootNode* BuildTree() {
    CRootNode* root = CRootNode::Create();
    CFATProfile* rootProfile = CFATProfile::Create();
    rootProfile->SetName("root");
    rootProfile->SetAttributes(FILE_ATTRIBUTE_FOLDER);
    root->SetProfile(rootProfile);
    std::string name;
    for (int d = 0; d < kFolders; ++d) {
        CNode* folder = AddEntry(root, "Folder" + std::to_string(d), 0, true);
        for (int f = 0; f < kFilesPerFolder; ++f) {
            name = "file" + std::to_string(f);
            // The folder number shifts the cycle: file0 is .jpg in Folder0 and .png in Folder1. As
            // 1000 is a multiple of 20, every folder gets 50 files of each extension.
            name += kExtensions[(d + f) % std::size(kExtensions)];
            AddEntry(folder, name, 4096 + f, false);
        }
    }
    return root;
}

// Bytes in allocated blocks across the malloc arenas; blocks that glibc maps separately because of
// their size are not in this figure.
size_t HeapInUse() { return mallinfo2().uordblks; }

void BM_TreeBuild(benchmark::State& state) {
    FirstRun firstRun("BM_TreeBuild");
    double bytesPerEntry = 0;
    for (auto _ : state) {
        firstRun.Start();
        const size_t before = HeapInUse();
        CRootNode* root = BuildTree();
        // Taken while the tree is still alive. The root and its profile are in the bytes but not
        // in kEntries, which a million entries make negligible.
        bytesPerEntry = static_cast<double>(HeapInUse() - before) / static_cast<double>(kEntries);
        firstRun.Stop();
        state.PauseTiming();
        DeleteNodeTree(root);
        state.ResumeTiming();
    }
    state.counters["bytes_per_entry"] = bytesPerEntry;
    firstRun.Report(state);
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_TreeBuild)->Unit(benchmark::kMillisecond);

// One tree, built outside the timed loop, serves all iterations, so only the totalling is
// measured.
void BM_TreeTotals(benchmark::State& state) {
    CRootNode* root = BuildTree();
    for (auto _ : state) root->ComputeTotals(nullptr);
    state.SetItemsProcessed(state.iterations() * kEntries);
    DeleteNodeTree(root);
}
BENCHMARK(BM_TreeTotals)->Unit(benchmark::kMillisecond);

void BM_TreeCheckAll(benchmark::State& state) {
    CRootNode* root = BuildTree();
    root->ComputeTotals(nullptr);
    uint8_t value = CHECK_ALL;
    for (auto _ : state) {
        root->CheckSubtree(root, nullptr, root, nullptr, nullptr, value);
        root->UpdateFolderCheckStates();
        // Alternates between checking and clearing everything, so each pass has states to change
        // instead of setting again what the last one left. The folder states are brought up to
        // date within the timed pass, as part of the cost of a check.
        value = value == CHECK_ALL ? CHECK_NONE : CHECK_ALL;
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
    DeleteNodeTree(root);
}
BENCHMARK(BM_TreeCheckAll)->Unit(benchmark::kMillisecond);

}  // namespace
