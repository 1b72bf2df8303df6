// Many deleted FAT entries that name one cluster: each layout shares its
// clusters with every other. The settle step weighs every shared claim;
// sorting the spans keeps it n log n in them (the rule it replaced met every
// pair: 16,000 entries took 3.9 s, 32,000 took 34.7 s). A FAT32 volume of
// 66,000 one-sector clusters whose root holds `entries` deleted entries,
// all of cluster 2002 (below 65,536, with no second candidate on the
// volume), built as the FAT search opens it, the recovery writer's check
// handed in.
//   build/bench/rescue_bench --benchmark_filter=Fat32DeletedEntriesOnOneCluster
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "fat32boot.h"

#include "device/database.h"
#include "filesystem/fatfoldersectorcheck.h"
#include "filesystem/fattreebuildjob.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rootnode.h"
#include "recovery/filedatawriter.h"
#include "support/sparsedevice.h"

namespace {

constexpr uint32_t kClusters = 66000;
constexpr uint16_t kReserved = 32;
constexpr uint32_t kFatSectors = (kClusters + 2) * 4 / 512 + 1;
constexpr uint64_t kBase = kReserved + 2ull * kFatSectors;
constexpr uint32_t kTotal = static_cast<uint32_t>(kBase + kClusters);
constexpr uint32_t kShared = 2002;

CSparseDevice OneClusterNamedBy(uint32_t entries, bool pictures) {
    CSparseDevice device(kTotal, 512);
    device.Put(0, Fat32BootSector(1, kReserved, kTotal, kFatSectors));
    // The root's chain: clusters 2 to 2 + rootClusters - 1.
    const uint32_t rootClusters = (entries * 32 + 511) / 512;
    std::vector<uint8_t> fat((2 + rootClusters) * 4ull, 0);
    PutLe32(&fat[0], 0x0FFFFFF8);
    PutLe32(&fat[4], 0x0FFFFFFF);
    for (uint32_t c = 2; c < 2 + rootClusters; ++c) PutLe32(&fat[c * 4ull], c + 1 < 2 + rootClusters ? c + 1 : 0x0FFFFFFF);
    for (uint64_t copy = 0; copy < 2; ++copy) device.Put((kReserved + copy * kFatSectors) * 512, fat);
    std::vector<uint8_t> root(rootClusters * 512ull, 0);
    char name[16];
    for (uint32_t i = 0; i < entries; ++i) {
        std::snprintf(name, sizeof name, "F%07u%s", i, pictures ? "JPG" : "TXT");
        uint8_t* e = &root[i * 32ull];
        std::memcpy(e, name, 11);
        e[0] = 0xE5;
        e[11] = 0x20;
        PutLe16(e + 26, kShared);
        PutLe32(e + 28, 300);
    }
    device.Put(kBase * 512, root);
    // What the cluster holds: the start of a picture.
    const std::vector<uint8_t> head{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0};
    device.Put((kBase + kShared - 2) * 512, head);
    return device;
}

void Fat32DeletedEntriesOnOneCluster(benchmark::State& state) {
    const auto entries = static_cast<uint32_t>(state.range(0));
    const bool pictures = state.range(1) != 0;
    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = 512;
    db->m_fullTreeBuild = 1;
    db->m_displayRoot = nullptr;
    CSparseDevice device = OneClusterNamedBy(entries, pictures);
    CFATSearchedPartitionInfo info = Fat32Found(1, kReserved, kTotal, kFatSectors, kClusters);
    CFileDataWriter checker;
    checker.Init(nullptr, &device);
    FolderSectorSet folders;
    size_t claimed = 0;
    size_t other = 0;
    for (auto _ : state) {
        CFATTreeBuildJob job;
        job.Reset();
        CRootNode* root = job.Run(nullptr, &folders, &info, &device, 300, &checker);
        if (!root) {
            state.SkipWithError("no tree");
            break;
        }
        claimed = 0;
        other = 0;
        WalkPreOrder(root, [&](CNode* n) {
            const iProfile* p = n->GetProfile();
            if (p && !p->IsFolder() && (p->GetStatus() & PROFILE_STATUS_CLUSTERS_CLAIMED)) ++claimed;
            if (p && !p->IsFolder() && (p->GetStatus() & PROFILE_STATUS_OVERWRITTEN)) ++other;
            return true;
        });
        state.PauseTiming();
        DeleteNodeTree(root);
        state.ResumeTiming();
    }
    state.counters["entries"] = entries;
    state.counters["claimed"] = static_cast<double>(claimed);
    state.counters["overwritten"] = static_cast<double>(other);
}
BENCHMARK(Fat32DeletedEntriesOnOneCluster)
    ->Args({16000, 0})
    ->Args({32000, 0})
    ->Args({32000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
