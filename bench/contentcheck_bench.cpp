// The content check. How often its MPEG audio head test takes a sector of
// machine code for an MP3 (every 512-byte sector of the machine's shared
// libraries in /usr/lib/x86_64-linux-gnu, each with the bytes after it as the
// check reads on), and what a confirmation costs on a card of photos: device
// reads per picture and time, for intact pictures (the end marker where the
// size puts it) and for pictures whose tail is padded (a walk from the head);
// the walk over a PDF of many streams whose lengths are objects of their own;
// and the walk over a movie that checks each video sample against its tables.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device/database.h"
#include "platform/files.h"
#include "cameraphoto.h"
#include "recovery/filedatawriter.h"
#include "support/memorydevice.h"
#include "tests/recovery/recoverytest.h"
#include "tests/deep_scan/carvingsamples.h"
#include "tests/deep_scan/manystreampdf.h"
#include "tests/deep_scan/synthmovie.h"

namespace {

void Mp3HeadTestOverSharedLibraries(benchmark::State& state) {
    std::vector<std::vector<uint8_t>> libraries;
    const std::filesystem::path folder = "/usr/lib/x86_64-linux-gnu";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_symlink() || !entry.is_regular_file()) continue;
        if (entry.path().filename().string().find(".so") == std::string::npos) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        libraries.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    CFileDataWriter writer;
    uint64_t sectors = 0, accepted = 0, undecided = 0;
    for (auto _ : state) {
        sectors = accepted = undecided = 0;
        for (const auto& bytes : libraries) {
            for (size_t at = 0; at + 512 <= bytes.size(); at += 512) {
                ++sectors;
                // The check reads on where the first frame runs past the sector.
                const size_t given = std::min<size_t>(4096, bytes.size() - at);
                const ContentVerdict v = writer.CheckHeadBytes(bytes.data() + at, given, "MP3");
                accepted += v == ContentVerdict::Matches;
                undecided += v == ContentVerdict::Unchecked;
            }
        }
    }
    state.counters["files"] = static_cast<double>(libraries.size());
    state.counters["sectors"] = static_cast<double>(sectors);
    state.counters["accepted"] = static_cast<double>(accepted);
    state.counters["undecided"] = static_cast<double>(undecided);
    state.counters["sectors_per_accept"] = accepted ? static_cast<double>(sectors) / static_cast<double>(accepted) : 0;
}
BENCHMARK(Mp3HeadTestOverSharedLibraries)->Unit(benchmark::kMillisecond)->Iterations(1);

// 1000 pictures of 1 MiB scan data in 32 KiB clusters, one after another;
// range(0): bytes of zeros after each picture's end marker (0: none).
void ConfirmPicturesOnACard(benchmark::State& state) {
    constexpr int kPictures = 1000;
    constexpr uint32_t kCluster = 32768;
    const size_t padding = static_cast<size_t>(state.range(0));
    carving::Bytes picture = carving::Jpeg("JFIF", 1 << 20);
    picture.insert(picture.end(), padding, 0);
    const size_t clusters = (picture.size() + kCluster - 1) / kCluster;
    std::vector<uint8_t> image(kCluster, 0);
    for (int i = 0; i < kPictures; ++i) {
        image.insert(image.end(), picture.begin(), picture.end());
        image.resize((1 + (i + 1) * clusters) * kCluster, 0);
    }
    CMemoryDevice device(std::move(image), 512);
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    CFileDataWriter writer;
    writer.Init(nullptr, &device);
    writer.SetBytesPerSector(512);
    std::vector<std::unique_ptr<CTestProfile>> profiles;
    for (int i = 0; i < kPictures; ++i) {
        profiles.push_back(std::make_unique<CTestProfile>("p.jpg", static_cast<int64_t>(picture.size())));
        profiles.back()->m_runs = {{static_cast<int64_t>(1 + i * clusters), static_cast<int64_t>(clusters)}};
    }
    uint64_t confirmed = 0;
    device.m_reads = 0;
    for (auto _ : state) {
        for (auto& p : profiles) confirmed += writer.ConfirmFileContent(p.get(), 0, 64, "JPG").end == ContentPart::Confirmed;
    }
    const double files = static_cast<double>(state.iterations()) * kPictures;
    state.counters["reads_per_picture"] = static_cast<double>(device.m_reads) / files;
    state.counters["confirmed_share"] = static_cast<double>(confirmed) / files;
    state.counters["us_per_picture"] = benchmark::Counter(files, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(ConfirmPicturesOnACard)->Arg(0)->Arg(4096)->Unit(benchmark::kMillisecond);

// The lookup of an extension's analysers, as a tree build asks it for every
// deleted file and candidate: CanCheck, then the head test on a first
// sector, over a mix of extensions (checked, shared, unchecked).
void ExtensionLookup(benchmark::State& state) {
    static const char* const kExtensions[] = {"JPG", "DOCX", "MP3", "TXT", "PNG", "XLS", "MOV", "DAT", "NEF", "PDF"};
    carving::Bytes head = carving::Jpeg("JFIF", 4096);
    head.resize(512);
    CFileDataWriter writer;
    uint64_t calls = 0, matches = 0;
    for (auto _ : state) {
        for (const char* e : kExtensions) {
            const std::string extension = e;
            if (writer.CanCheck(extension))
                matches += writer.CheckHeadBytes(head.data(), head.size(), extension) == ContentVerdict::Matches;
            ++calls;
        }
    }
    benchmark::DoNotOptimize(matches);
    state.counters["s_per_extension"] =
        benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(ExtensionLookup);

// The checking walk over a recovered photo read back from its file, beside
// the copy that wrote it (read from a file in 1 MiB pieces, written to
// another): both page-cached, per MB. range(0): 1 runs the checking walk
// after the copy, 0 the copy alone.
void RecoverPhotoWithCheckingWalk(benchmark::State& state) {
    static const std::vector<uint8_t> photo = CameraPhoto();
    const std::string folder = platform::MakePrivateTempFolder("contentcheck-bench");
    const std::string source = folder + "/source.jpg", target = folder + "/target.jpg";
    {
        const int fd = platform::OpenFile(source.c_str(), platform::FileOpen::CreateAlways, 0600);
        platform::WriteFile(fd, photo.data(), photo.size());
        platform::CloseFile(fd);
    }
    const bool check = state.range(0) != 0;
    std::vector<uint8_t> buffer(1 << 20);
    CFileDataWriter writer;
    uint64_t proven = 0;
    for (auto _ : state) {
        const int in = platform::OpenFile(source.c_str(), platform::FileOpen::ReadExisting);
        const int out = platform::OpenFile(target.c_str(), platform::FileOpen::CreateAlways, 0600);
        uint64_t at = 0;
        while (at < photo.size()) {
            const int64_t got = platform::ReadFileAt(in, buffer.data(), buffer.size(), at);
            if (got <= 0) break;
            platform::WriteFile(out, buffer.data(), static_cast<size_t>(got));
            at += static_cast<uint64_t>(got);
        }
        if (check) proven += writer.ConfirmWrittenBytes(out, photo.size(), "JPG").Proven();
        platform::CloseFile(in);
        platform::CloseFile(out);
    }
    platform::RemoveTree(folder);
    const double mb = static_cast<double>(photo.size()) / 1e6;
    state.counters["photo_MB"] = mb;
    state.counters["proven_share"] = check ? static_cast<double>(proven) / static_cast<double>(state.iterations()) : 0;
    state.counters["ms_per_MB"] = benchmark::Counter(static_cast<double>(state.iterations()) * mb,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(RecoverPhotoWithCheckingWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The walk from the head over a generated PDF of range(0) Flate streams,
// each with its length in an object of its own after it (as Ghostscript
// writes them): every stream's length looked up among the objects, every
// stream inflated. In memory, 4 KiB clusters.
void ProveManyStreamPdf(benchmark::State& state) {
    constexpr uint32_t kCluster = 4096;
    const manystreampdf::Pdf pdf = manystreampdf::Make(static_cast<int>(state.range(0)));
    std::vector<uint8_t> image(kCluster, 0);
    image.insert(image.end(), pdf.bytes.begin(), pdf.bytes.end());
    image.resize((image.size() + kCluster - 1) / kCluster * kCluster, 0);
    CMemoryDevice device(std::move(image), 512);
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    CFileDataWriter writer;
    writer.Init(nullptr, &device);
    writer.SetBytesPerSector(512);
    CTestProfile profile("many.pdf", static_cast<int64_t>(pdf.bytes.size()));
    profile.m_runs = {{1, static_cast<int64_t>((pdf.bytes.size() + kCluster - 1) / kCluster)}};
    uint64_t proven = 0;
    for (auto _ : state) proven += writer.ProveFileContent(&profile, 0, kCluster / 512, "PDF").Proven();
    state.counters["MB"] = static_cast<double>(pdf.bytes.size()) / 1e6;
    state.counters["proven_share"] = static_cast<double>(proven) / static_cast<double>(state.iterations());
}
BENCHMARK(ProveManyStreamPdf)->Arg(20000)->Arg(160000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The walk from the head over a generated movie of about 300 MB (3000 H.264
// frames of some 100 KB, a chunk of sound after each), in memory, 32 KiB
// clusters: its tables read, every frame's units walked. range(0): 0 the
// movie box last, 1 first.
void ProveMovie(benchmark::State& state) {
    constexpr uint32_t kCluster = 32768;
    synthmovie::Options options;
    options.frames = 3000;
    options.frameBytes = 100000;
    options.sound = true;
    options.movieFirst = state.range(0) != 0;
    synthmovie::Movie movie = synthmovie::Make(options);
    const uint64_t size = movie.bytes.size();
    std::vector<uint8_t> image(kCluster, 0);
    image.insert(image.end(), movie.bytes.begin(), movie.bytes.end());
    movie.bytes = {};
    image.resize((image.size() + kCluster - 1) / kCluster * kCluster, 0);
    CMemoryDevice device(std::move(image), 512);
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    CFileDataWriter writer;
    writer.Init(nullptr, &device);
    writer.SetBytesPerSector(512);
    CTestProfile profile("clip.mp4", static_cast<int64_t>(size));
    profile.m_runs = {{1, static_cast<int64_t>((size + kCluster - 1) / kCluster)}};
    uint64_t proven = 0;
    device.m_reads = 0;
    for (auto _ : state) proven += writer.ProveFileContent(&profile, 0, kCluster / 512, "MP4").Proven();
    const double gb = static_cast<double>(size) / 1e9;
    state.counters["MB"] = static_cast<double>(size) / 1e6;
    state.counters["proven_share"] = static_cast<double>(proven) / static_cast<double>(state.iterations());
    state.counters["reads"] = static_cast<double>(device.m_reads) / static_cast<double>(state.iterations());
    state.counters["s_per_GB"] = benchmark::Counter(static_cast<double>(state.iterations()) * gb,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(ProveMovie)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
