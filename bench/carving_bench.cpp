// The carving scan's speed: the per-sector header test alone over random
// data, and a whole scan with the raw controller over a 1 GiB image of random
// filler with a few hundred planted files (held in memory, as an image in
// the page cache would be). Also writes that image out for a side-by-side run
// of another carver when CARVING_BENCH_IMAGE names a path.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include "deep_scan/rawfileandlyser.h"
#include "deep_scan/rawsearchcontroller.h"
#include "device/database.h"
#include "device/storagedevicewithcache.h"
#include "filesystem/rawfileinfo.h"
#include "filesystem/rawfileinfolist.h"
#include "tests/deep_scan/carvingsamples.h"

namespace {

class MemoryImage : public iDevice {
public:
    explicit MemoryImage(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        if (bps != 512 || first >= GetSectorCount() || count == 0) return false;
        const uint64_t have = std::min(count, GetSectorCount() - first);
        std::memcpy(buffer, m_bytes.data() + first * 512, have * 512);
        std::memset(static_cast<uint8_t*>(buffer) + have * 512, 0, (count - have) * 512);
        return true;
    }
    uint64_t GetSectorCount() override { return m_bytes.size() / 512; }
    bool Open() override { return true; }
    bool Close() override { return true; }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

std::vector<uint8_t> RandomBytes(size_t n, uint64_t seed) {
    std::vector<uint8_t> out(n);
    std::mt19937_64 rng(seed);
    for (size_t i = 0; i + 8 <= n; i += 8) {
        const uint64_t v = rng();
        std::memcpy(out.data() + i, &v, 8);
    }
    return out;
}

// 1 GiB of random filler with 300 planted files: JPEGs of 100 KiB and 1 MiB,
// GIF, BMP, icons, HTML, Matroska, ISO media.
MemoryImage& BenchImage() {
    static std::unique_ptr<MemoryImage> image = [] {
        std::vector<uint8_t> bytes = RandomBytes(size_t{1} << 30, 42);
        const std::vector<carving::Bytes> files = {
            carving::Jpeg("JFIF", 100000), carving::Jpeg("JFIF", 1000000), carving::ExifJpeg("Canon"),
            carving::Gif(), carving::Bmp(50000), carving::Ico(), carving::Html(), carving::Matroska(),
            carving::IsoMedia(), carving::Dxf()};
        size_t at = 1 << 20;
        for (int i = 0; i < 300; ++i) {
            const carving::Bytes& f = files[i % files.size()];
            if (at + f.size() >= bytes.size()) break;
            std::memcpy(bytes.data() + at, f.data(), f.size());
            at = (at + f.size() + 3 * 1048576 + 511) / 512 * 512;
        }
        auto img = std::make_unique<MemoryImage>(std::move(bytes));
        if (const char* path = std::getenv("CARVING_BENCH_IMAGE")) {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(img->Bytes().data()), static_cast<std::streamsize>(img->Bytes().size()));
        }
        return img;
    }();
    return *image;
}

void HeaderTestRandom(benchmark::State& state) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    const std::vector<uint8_t> data = RandomBytes(64 << 20, 7);
    RawFileAndlyser analyser;
    size_t hits = 0;
    for (auto _ : state) {
        for (size_t off = 0; off < data.size(); off += 512) {
            CRawFileInfo info;
            hits += analyser.Identify(data.data() + off, &info);
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(HeaderTestRandom)->Unit(benchmark::kMillisecond);

void RawScanOneGiB(benchmark::State& state) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = 512;
    db->m_scanStopped = 0;
    MemoryImage& image = BenchImage();
    size_t found = 0;
    for (auto _ : state) {
        CStorageDeviceWithCache cache;
        cache.SetInner(&image);
        cache.SetBlockSectors(1000);
        CRawFileInfoList list;
        CRAWSearchController controller;
        controller.SetRawFileList(&list);
        controller.SetDevice(&cache);
        controller.SetBlockSize(1000);
        controller.BeginScan();
        const uint64_t sectors = image.GetSectorCount();
        for (uint64_t b = 0; b * 1000 < sectors; ++b) {
            cache.LoadBlock(b);
            uint64_t n = 0;
            const uint8_t* block = cache.GetBlockData(&n);
            controller.ProcessSectors(block, b * 1000, n, nullptr);
        }
        controller.EndScan(nullptr);
        found = list.GetCount();
    }
    state.counters["files"] = static_cast<double>(found);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.Bytes().size()));
}
BENCHMARK(RawScanOneGiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
