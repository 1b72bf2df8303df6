// Full NTFS tree build of a found partition over a synthetic MFT: FILE records
// written straight into a sparse image file in the temporary folder (one
// folder per 100 files, every file one cluster of data), then read, linked
// and merged by the tree builder on its worker. Reports the peak growth of
// the resident set during the build and what the finished tree keeps.
//   build/bench/rescue_bench --benchmark_filter=NtfsTreeBuild
//   RESCUE_NTFS_TREE_FILES=1000000 build/bench/rescue_bench --benchmark_filter=NtfsTreeBuild
// A real volume image (boot sector at byte 0, 512-byte sectors) instead; it
// reports the files and folders of the tree and the records it could not read:
//   RESCUE_NTFS_TREE_IMAGE=/tmp/ntfs.img build/bench/rescue_bench --benchmark_filter=NtfsTreeBuildImage
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "firstrun.h"

#include "device/database.h"
#include "device/idevice.h"
#include "filesystem/datarun.h"
#include "filesystem/filerecord.h"
#include "filesystem/mftinfo.h"
#include "filesystem/node.h"
#include "filesystem/ntfssearchedpartitioninfo.h"
#include "filesystem/profile.h"
#include "filesystem/ntfstreebuilder.h"
#include "tools/api/byteview.h"

namespace {

constexpr uint32_t kSector = 512;
constexpr uint32_t kClusterSectors = 8;
constexpr uint64_t kMftLcn = 16;
constexpr uint32_t kFirstRecord = 64;  // below: system and reserved records
constexpr uint32_t kFilesPerFolder = 100;

uint64_t FileCount() {
    const char* n = std::getenv("RESCUE_NTFS_TREE_FILES");
    const uint64_t v = n ? std::strtoull(n, nullptr, 10) : 0;
    return v ? v : 200000;
}

// One 1024-byte FILE record: $STANDARD_INFORMATION, $FILE_NAME and, for a
// file, a non-resident $DATA of one cluster; update sequence applied.
void WriteRecord(uint8_t* r, uint32_t number, uint64_t parent, const std::string& name, bool folder) {
    std::memset(r, 0, 1024);
    ByteWriter w(r, 1024);
    w.Bytes(0, "FILE", 4);
    w.Le16(4, 48);
    w.Le16(6, 3);
    w.Le16(16, 1);
    w.Le16(18, 1);
    w.Le16(20, 56);
    w.Le16(22, folder ? 3 : 1);
    w.Le32(28, 1024);
    w.Le32(44, number);
    uint32_t at = 56;
    w.Le32(at, 0x10);
    w.Le32(at + 4, 96);
    w.Le32(at + 16, 72);
    w.Le16(at + 20, 24);
    at += 96;
    const uint32_t valueBytes = 66 + 2 * static_cast<uint32_t>(name.size());
    const uint32_t fnLength = (24 + valueBytes + 7) & ~7u;
    w.Le32(at, 0x30);
    w.Le32(at + 4, fnLength);
    w.Le32(at + 16, valueBytes);
    w.Le16(at + 20, 24);
    const uint32_t v = at + 24;
    w.Le64(v, parent | (1ull << 48));
    w.Le64(v + 40, folder ? 0 : 4096);
    w.Le64(v + 48, folder ? 0 : 4096);
    w.Le32(v + 56, folder ? 0x10000000 : 0x20);
    w.U8(v + 64, static_cast<uint8_t>(name.size()));
    w.U8(v + 65, 3);
    for (size_t i = 0; i < name.size(); ++i) w.Le16(v + 66 + 2 * i, static_cast<uint16_t>(name[i]));
    at += fnLength;
    if (!folder) {
        w.Le32(at, 0x80);
        w.Le32(at + 4, 72);
        w.U8(at + 8, 1);
        w.Le16(at + 32, 64);
        w.Le64(at + 40, 4096);
        w.Le64(at + 48, 4096);
        w.Le64(at + 56, 4096);
        w.U8(at + 64, 0x21);  // one run: 1 cluster at LCN 1
        w.U8(at + 65, 1);
        w.Le16(at + 66, 1);
        at += 72;
    }
    w.Le32(at, 0xFFFFFFFF);
    w.Le32(24, at + 8);
    w.Le16(48, 1);
    for (int k = 0; k < 2; ++k) {
        w.Le16(50 + 2 * k, ByteView(r, 1024).Le16(k * 512 + 510));
        w.Le16(k * 512 + 510, 1);
    }
}

struct SyntheticVolume {
    std::string path;
    uint64_t records = 0;
    uint64_t mftClusters = 0;
    uint64_t sectors = 0;
};

// Made once per file count and kept in the temporary folder.
const SyntheticVolume& Volume(uint64_t files) {
    static SyntheticVolume v;
    if (v.records) return v;
    const uint64_t folders = (files + kFilesPerFolder - 1) / kFilesPerFolder;
    v.records = kFirstRecord + folders + files;
    v.mftClusters = (v.records * 1024 + 4095) / 4096;
    v.sectors = (kMftLcn + v.mftClusters + 16) * kClusterSectors;
    v.path = (std::filesystem::temp_directory_path() / ("rescue-ntfstree-" + std::to_string(files) + ".img")).string();
    std::error_code ec;
    if (std::filesystem::file_size(v.path, ec) == v.sectors * kSector) return v;
    std::filesystem::resize_file(v.path, 0, ec);
    {
        std::ofstream create(v.path, std::ios::binary | std::ios::trunc);
    }
    std::filesystem::resize_file(v.path, v.sectors * kSector);  // sparse outside the MFT
    std::fstream out(v.path, std::ios::binary | std::ios::in | std::ios::out);
    std::vector<uint8_t> chunk;
    chunk.reserve(1 << 20);
    out.seekp(static_cast<std::streamoff>(kMftLcn * kClusterSectors * kSector + kFirstRecord * 1024));
    uint8_t record[1024];
    for (uint64_t n = kFirstRecord; n < v.records; ++n) {
        const uint64_t i = n - kFirstRecord;
        if (i < folders) {
            WriteRecord(record, static_cast<uint32_t>(n), 5, "dir" + std::to_string(i), true);
        } else {
            const uint64_t f = i - folders;
            WriteRecord(record, static_cast<uint32_t>(n), kFirstRecord + f % folders,
                        "file" + std::to_string(f) + ".txt", false);
        }
        chunk.insert(chunk.end(), record, record + 1024);
        if (chunk.size() >= (1 << 20)) {
            out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
            chunk.clear();
        }
    }
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    return v;
}

class FileDevice : public iDevice {
public:
    FileDevice(const std::string& path, uint64_t sectors) : m_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)), m_sectors(sectors) {}
    ~FileDevice() override {
        if (m_fd >= 0) close(m_fd);
    }
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        const size_t bytes = static_cast<size_t>(count * bps);
        return pread(m_fd, buffer, bytes, static_cast<off_t>(first * bps)) == static_cast<ssize_t>(bytes);
    }
    uint64_t GetSectorCount() override { return m_sectors; }
    bool Open() override { return m_fd >= 0; }
    bool Close() override { return true; }

private:
    int m_fd;
    uint64_t m_sectors;
};

uint64_t StatusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::strtoull(line.c_str() + n, nullptr, 10);
    return 0;
}

// Files and folders of a finished tree, the root's own node left out.
void CountEntries(CNode* root, uint64_t* files, uint64_t* folders) {
    *files = *folders = 0;
    WalkPreOrder(root, [&](CNode* node) {
        if (node != root && node->GetProfile()) ++(node->GetProfile()->IsFolder() ? *folders : *files);
        return true;
    });
}

// Resets the peak resident set to the current one (Linux clear_refs 5).
void ResetPeakRss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void NtfsTreeBuild(benchmark::State& state) {
    const uint64_t files = FileCount();
    const SyntheticVolume& v = Volume(files);
    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = kSector;
    db->m_fullTreeBuild = 1;
    CMFTInfo mft;
    mft.m_sector = kMftLcn * kClusterSectors;
    mft.m_runs.push_back(new CDataRun{kMftLcn, 0, v.mftClusters});
    std::list<CMFTInfo*> mftList{&mft};
    std::list<CFileRecordPos> areas;
    CFileRecordPos pos;
    pos.m_firstSector = kMftLcn * kClusterSectors;
    pos.m_count = v.records;
    areas.push_back(pos);
    CSearchedNTFSPartitionInfo partition;
    partition.m_clusterBaseSector = 0;
    partition.m_sectorsPerCluster = kClusterSectors;
    partition.m_sectorCount = v.sectors;
    CTreeBuildSource source;
    InitTreeBuildSource(&source, &mftList, &areas);
    FileDevice device(v.path, v.sectors);

    FirstRun firstRun("NtfsTreeBuild");
    double peakMiB = 0;
    double keptMiB = 0;
    for (auto _ : state) {
        firstRun.Start();
        ResetPeakRss();
        const uint64_t before = StatusKiB("VmRSS:");
        CNTFSTreeBuilder builder;
        CNode* root = builder.Run(&source, &partition, &device, nullptr, 1000);
        const uint64_t after = StatusKiB("VmRSS:");
        const uint64_t peak = StatusKiB("VmHWM:");
        firstRun.Stop();
        state.PauseTiming();
        if (!root) state.SkipWithError("no tree");
        // The first build's growth counts: later ones reuse the heap the
        // first one freed.
        peakMiB = std::max(peakMiB, static_cast<double>(peak - before) / 1024.0);
        keptMiB = std::max(keptMiB, static_cast<double>(after > before ? after - before : 0) / 1024.0);
        DeleteNodeTree(root);
        state.ResumeTiming();
    }
    state.counters["files"] = static_cast<double>(files);
    state.counters["peak_rss_growth_MiB"] = peakMiB;
    state.counters["tree_rss_MiB"] = keptMiB;
    firstRun.Report(state);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files));
}

// Wall time: the build runs on its worker while this thread waits.
BENCHMARK(NtfsTreeBuild)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same build over a real volume: its $MFT found from the boot sector.
void NtfsTreeBuildImage(benchmark::State& state) {
    const char* path = std::getenv("RESCUE_NTFS_TREE_IMAGE");
    if (!path) {
        state.SkipWithError("RESCUE_NTFS_TREE_IMAGE names no image");
        return;
    }
    std::error_code ec;
    const uint64_t sectors = std::filesystem::file_size(path, ec) / kSector;
    FileDevice device(path, sectors);
    uint8_t boot[kSector];
    if (ec || !device.Read(boot, 0, 1, kSector)) {
        state.SkipWithError("cannot read the image");
        return;
    }
    const ByteView b(boot, kSector);
    const uint32_t spc = b.U8(13);
    const uint64_t mftSector = b.Le64(48) * spc;
    std::vector<uint8_t> record(1024);
    if (spc == 0 || !device.Read(record.data(), mftSector, 2, kSector)) {
        state.SkipWithError("no $MFT record");
        return;
    }
    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = kSector;
    db->m_fullTreeBuild = 1;
    CFileRecordBuffer buffer(record.data(), 1024, 1);
    std::unique_ptr<CMFTInfo> mft = CMFTInfo::FromRecord(&buffer, mftSector);
    if (!mft) {
        state.SkipWithError("the $MFT record does not read");
        return;
    }
    std::list<CMFTInfo*> mftList{mft.get()};
    // Every record slot of the $MFT's runs, in the $MFT's own (VCN) order:
    // a volume whose $MFT grew into holes has runs that go backwards on the
    // disk, where a scan would hand them over by sector.
    std::list<CFileRecordPos> areas;
    for (const CDataRun* run : mft->GetRuns()) {
        if (run->IsSparse()) continue;
        CFileRecordPos pos;
        pos.m_firstSector = run->m_lcn * spc;
        pos.m_count = run->m_length * spc * kSector / 1024;
        areas.push_back(pos);
    }
    CSearchedNTFSPartitionInfo partition;
    partition.m_clusterBaseSector = 0;
    partition.m_sectorsPerCluster = spc;
    partition.m_sectorCount = b.Le64(40);
    CTreeBuildSource source;
    InitTreeBuildSource(&source, &mftList, &areas);
    double peakMiB = 0;
    uint64_t files = 0;
    uint64_t folders = 0;
    uint64_t unread = 0;
    for (auto _ : state) {
        ResetPeakRss();
        const uint64_t before = StatusKiB("VmRSS:");
        CNTFSTreeBuilder builder;
        CNode* root = builder.Run(&source, &partition, &device, nullptr, 1000);
        const uint64_t peak = StatusKiB("VmHWM:");
        if (!root) {
            state.SkipWithError("no tree");
            break;
        }
        state.PauseTiming();
        peakMiB = std::max(peakMiB, static_cast<double>(peak - before) / 1024.0);
        CountEntries(root, &files, &folders);
        unread = builder.GetUnreadRecords();
        DeleteNodeTree(root);
        state.ResumeTiming();
    }
    state.counters["mft_runs"] = static_cast<double>(mft->GetRuns().size());
    state.counters["files"] = static_cast<double>(files);
    state.counters["folders"] = static_cast<double>(folders);
    state.counters["unread_records"] = static_cast<double>(unread);
    state.counters["peak_rss_growth_MiB"] = peakMiB;
}

// Registered only when an image is named, so a plain run lists no error.
const bool kImageBenchmark = [] {
    if (std::getenv("RESCUE_NTFS_TREE_IMAGE"))
        benchmark::RegisterBenchmark("NtfsTreeBuildImage", NtfsTreeBuildImage)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3)
            ->UseRealTime();
    return true;
}();

}  // namespace
