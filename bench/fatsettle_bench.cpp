// The settle step of a FAT32 tree build on a card reader: a 64 GB card of
// 32 KiB clusters (1,950,000 clusters, so about 30 clusters share each low
// half of a first cluster), three quarters in use, with 300 deleted photos
// whose entries lost their high halves. Every photo's candidates are looked
// at before the tree shows. The card is a sparse image behind a device that
// costs 1 ms for every read that does not start where the last one ended,
// as a USB card reader's command does; reads that follow on cost nothing
// more. Counters: reads, the non-sequential ones, photos laid out exact.
//   build/bench/rescue_bench --benchmark_filter=Fat32CardSettle
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "device/database.h"
#include "device/idevice.h"
#include "filesystem/datarunlist.h"
#include "filesystem/fatfoldersectorcheck.h"
#include "filesystem/fatsearchedpartitioninfo.h"
#include "filesystem/fattreebuildjob.h"
#include "filesystem/filecontentchecker.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rootnode.h"
#include "support/sparsedevice.h"
#include "fat32boot.h"

namespace {

// A device that waits 1 ms before every read that does not continue the last.
class CSeekCostDevice : public iDevice {
public:
    explicit CSeekCostDevice(iDevice* inner) : m_inner(inner) {}
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        ++m_reads;
        if (first != m_next) {
            ++m_seeks;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_next = first + count;
        return m_inner->Read(buffer, first, count, bps);
    }
    uint64_t GetSectorCount() override { return m_inner->GetSectorCount(); }
    bool Open() override { return true; }
    bool Close() override { return true; }
    uint64_t m_reads = 0;
    uint64_t m_seeks = 0;

private:
    iDevice* m_inner;
    uint64_t m_next = ~0ull;
};

// JPEG by markers: a head starts FF D8 FF, an end is FF D9 at the file's
// last two bytes through its layout. Reads as a real check does: the first
// sector, and the sector of the end.
class CMarkerChecker : public IFileContentChecker {
public:
    explicit CMarkerChecker(iDevice* device) : m_device(device) {}
    ContentVerdict CheckFileContent(iProfile* profile, uint64_t base, uint8_t spc, const std::string& e) override {
        if (e != "JPG") return ContentVerdict::Unchecked;
        const int head = ByteAt(profile, base, spc, 0);
        return head == 0xFF ? ContentVerdict::Matches : ContentVerdict::Differs;
    }
    bool CanCheck(const std::string& e) override { return e == "JPG"; }
    ContentVerdict CheckHeadBytes(const uint8_t* unit, size_t bytes, const std::string& e) override {
        if (e != "JPG") return ContentVerdict::Unchecked;
        return bytes >= 3 && unit[0] == 0xFF && unit[1] == 0xD8 && unit[2] == 0xFF ? ContentVerdict::Matches
                                                                                   : ContentVerdict::Differs;
    }
    FileConfirmation ConfirmFileContent(iProfile* profile, uint64_t base, uint8_t spc, const std::string& e) override {
        if (e != "JPG") return {};
        const bool head = ByteAt(profile, base, spc, 0) == 0xFF;
        const int64_t size = profile->GetSize();
        const bool end = ByteAt(profile, base, spc, size - 1) == 0xD9;
        // Stands in for a walk that checks the bytes: both markers prove it.
        if (head && end) return {ContentPart::Confirmed, ContentPart::Confirmed, EndGrade::Exact, true, false};
        return {head ? ContentPart::Confirmed : ContentPart::Failed, end ? ContentPart::Confirmed : ContentPart::Failed};
    }

private:
    int ByteAt(iProfile* profile, uint64_t base, uint8_t spc, int64_t offset) {
        std::unique_ptr<IDataRunList> runs(profile->CreateDataRunList());
        const int64_t clusterBytes = int64_t{spc} * 512;
        for (size_t i = 0; runs && i < runs->GetCount(); ++i) {
            const DataRun& r = runs->At(i);
            if (offset >= r.m_length * clusterBytes) {
                offset -= r.m_length * clusterBytes;
                continue;
            }
            uint8_t sector[512];
            if (!m_device->Read(sector, base + static_cast<uint64_t>(r.m_start) * spc + offset / 512, 1, 512))
                return -1;
            return sector[offset % 512];
        }
        return -1;
    }
    iDevice* m_device;
};

struct Card {
    static constexpr uint32_t kSpc = 64;
    static constexpr uint32_t kClusters = 1950000;
    static constexpr uint32_t kReserved = 32;
    static constexpr uint32_t kFatSectors = (kClusters + 2) * 4 / 512 + 1;
    static constexpr uint64_t kBase = kReserved + 2ull * kFatSectors;
    static constexpr uint32_t kTotal = static_cast<uint32_t>(kBase + uint64_t{kClusters} * kSpc);
    static constexpr uint32_t kPhotos = 300;
    static constexpr uint32_t kPhotoClusters = 4;
    CSparseDevice device{kTotal, 512};
    FolderSectorSet folders;
};

// In use: three blocks of 1000 clusters in every four.
bool InUse(uint32_t cluster) { return cluster == 2 || (cluster >= 3 && (cluster / 1000) % 4 != 0); }

const Card& SixtyFourGigabytes() {
    static const Card& card = *[] {
        auto* c = new Card;
        const std::vector<uint8_t> boot = Fat32BootSector(Card::kSpc, Card::kReserved, Card::kTotal, Card::kFatSectors);
        c->device.Put(0, boot);
        std::vector<uint8_t> fat(size_t{Card::kFatSectors} * 512, 0);
        PutLe32(&fat[0], 0x0FFFFFF8);
        PutLe32(&fat[4], 0x0FFFFFFF);
        for (uint32_t cl = 2; cl < Card::kClusters + 2; ++cl)
            if (InUse(cl)) PutLe32(&fat[cl * 4ull], 0x0FFFFFFF);
        for (uint64_t copy = 0; copy < 2; ++copy) c->device.Put((Card::kReserved + copy * Card::kFatSectors) * 512, fat);
        // The root (cluster 2): the deleted photos, high halves cleared.
        std::vector<uint8_t> root(Card::kSpc * 512ull, 0);
        const uint32_t size = Card::kPhotoClusters * Card::kSpc * 512;
        std::vector<uint8_t> head{0xFF, 0xD8, 0xFF, 0xE0};
        std::vector<uint8_t> tail{0xFF, 0xD9};
        for (uint32_t i = 0; i < Card::kPhotos; ++i) {
            // In a free block, each a photo of four clusters.
            const uint32_t cluster = 4000 * (i + 1) + 100 + (i % 8) * 100;
            char name[12];
            std::snprintf(name, sizeof name, "P%07uJPG", i);
            uint8_t* e = &root[i * 32ull];
            std::memcpy(e, name, 11);
            e[0] = 0xE5;
            e[11] = 0x20;
            PutLe16(e + 26, cluster & 0xFFFF);
            PutLe32(e + 28, size);
            const uint64_t at = (Card::kBase + (cluster - 2ull) * Card::kSpc) * 512;
            c->device.Put(at, head);
            c->device.Put(at + size - 2, tail);
        }
        c->device.Put(Card::kBase * 512, root);
        return c;
    }();
    return card;
}

void Fat32CardSettle(benchmark::State& state) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = 512;
    db->m_fullTreeBuild = 1;
    db->m_displayRoot = nullptr;
    const Card& card = SixtyFourGigabytes();
    CFATSearchedPartitionInfo info =
        Fat32Found(Card::kSpc, Card::kReserved, Card::kTotal, Card::kFatSectors, Card::kClusters);
    uint64_t reads = 0;
    uint64_t seeks = 0;
    size_t exact = 0;
    for (auto _ : state) {
        CSeekCostDevice device(&const_cast<CSparseDevice&>(card.device));
        CMarkerChecker checker(&device);
        CFATTreeBuildJob job;
        job.Reset();
        CRootNode* root = job.Run(nullptr, &card.folders, &info, &device, 300, &checker);
        if (!root) {
            state.SkipWithError("no tree");
            break;
        }
        exact = 0;
        WalkPreOrder(root, [&](CNode* n) {
            const iProfile* p = n->GetProfile();
            if (p && !p->IsFolder() && p->GetStatus() == PROFILE_STATUS_DELETED) ++exact;
            return true;
        });
        reads = device.m_reads;
        seeks = device.m_seeks;
        state.PauseTiming();
        DeleteNodeTree(root);
        state.ResumeTiming();
    }
    state.counters["reads"] = static_cast<double>(reads);
    state.counters["nonsequential_reads"] = static_cast<double>(seeks);
    state.counters["photos_exact"] = static_cast<double>(exact);
}
BENCHMARK(Fat32CardSettle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
