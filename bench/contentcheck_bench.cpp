// The content check. How often its MPEG audio head test takes a sector of
// machine code for an MP3 (every 512-byte sector of the machine's shared
// libraries in /usr/lib/x86_64-linux-gnu, each with the bytes after it as the
// check reads on), and what a confirmation costs on a card of photos: device
// reads per picture and time, for intact pictures (the end marker where the
// size puts it) and for pictures whose tail is padded (a walk from the head);
// the walk over a PDF of many streams whose lengths are objects of their own;
// the walk over a movie that checks each video sample against its tables.
// The JPEG decoding walk per MB of a camera photo, baseline and progressive,
// libjpeg's two ways of decoding it side by side, and a picture of 883 scans
// that asks for more work than its bytes allow: checked alone, and 30
// deleted copies of it recovered from a FAT16 volume.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "deep_scan/jpegentropycheck.h"
#include "device/database.h"
#include "filesystem/fattreebuildjob.h"
#include "filesystem/rootnode.h"
#include "recovery/recoverjob.h"
#include "tests/filesystem/fat_fixture.h"
#include "support/testfiles.h"
#include "platform/files.h"
#include "cameraphoto.h"
#include "recovery/filedatawriter.h"
#include "support/manyscanjpeg.h"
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

// One layout in memory, 32 KiB clusters, checked by the walk from the head
// (ProveFileContent) once an iteration: proven share and MB.
void ProveInMemory(benchmark::State& state, const std::vector<uint8_t>& file, const char* extension) {
    constexpr uint32_t kCluster = 32768;
    std::vector<uint8_t> image(kCluster, 0);
    image.insert(image.end(), file.begin(), file.end());
    image.resize((image.size() + kCluster - 1) / kCluster * kCluster, 0);
    CMemoryDevice device(std::move(image), 512);
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    CFileDataWriter writer;
    writer.Init(nullptr, &device);
    writer.SetBytesPerSector(512);
    CTestProfile profile("f", static_cast<int64_t>(file.size()));
    profile.m_runs = {{1, static_cast<int64_t>((file.size() + kCluster - 1) / kCluster)}};
    uint64_t proven = 0, checked = 0;
    for (auto _ : state) {
        const FileConfirmation c = writer.ProveFileContent(&profile, 0, kCluster / 512, extension);
        proven += c.Proven();
        checked += c.bytesChecked;
    }
    const double mb = static_cast<double>(file.size()) / 1e6;
    state.counters["MB"] = mb;
    state.counters["proven_share"] = static_cast<double>(proven) / static_cast<double>(state.iterations());
    state.counters["bytes_checked_share"] = static_cast<double>(checked) / static_cast<double>(state.iterations());
    state.counters["ms_per_MB"] = benchmark::Counter(static_cast<double>(state.iterations()) * mb,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The camera photo of RecoverPhotoWithCheckingWalk encoded progressive by
// libjpeg (its simple progression, ten scans), as cameras and editors may.
std::vector<uint8_t> ProgressivePhoto() {
    const std::vector<uint8_t> baseline = CameraPhoto();
    jpeg_decompress_struct d{};
    jpeg_error_mgr errors{};
    d.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, baseline.data(), baseline.size());
    jpeg_read_header(&d, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&d);
    jpeg_compress_struct c{};
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    jpeg_copy_critical_parameters(&d, &c);
    jpeg_simple_progression(&c);
    jpeg_write_coefficients(&c, coefficients);
    jpeg_finish_compress(&c);
    std::vector<uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&c);
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::free(out);
    return bytes;
}

// The decoding walk alone, per MB of a 4000 x 3000 camera photo in memory:
// range(0) 0 baseline, 1 progressive (the same coefficients). CPU of the
// checking thread.
void DecodingWalkOfAPhoto(benchmark::State& state) {
    static const std::vector<uint8_t> baseline = CameraPhoto();
    static const std::vector<uint8_t> progressive = ProgressivePhoto();
    ProveInMemory(state, state.range(0) ? progressive : baseline, "JPG");
}
BENCHMARK(DecodingWalkOfAPhoto)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The 883-scan grey picture of manyscanjpeg.h (8,192 x 8,192, 235 KiB)
// checked from the head: its scans ask for 926 million blocks. Wall time of
// one check; proven_share 0 (left to the marker walk).
void ProveManyScanPicture(benchmark::State& state) {
    static const std::vector<uint8_t> picture = manyscanjpeg::Make(8192, 8192, false, 883);
    ProveInMemory(state, picture, "JPG");
}
BENCHMARK(ProveManyScanPicture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// libjpeg alone over a camera photo in memory, CPU per MB: range(0) 0 the
// coefficient decode the check ran before (jpeg_read_coefficients: every
// block's coefficients kept, no transform), 1 the output path it runs now
// (jpeg_start_decompress at 1/8, DC-only transform, rows thrown away);
// range(1) 0 baseline, 1 progressive, 2 the 883-scan picture (which the
// check no longer decodes: the coefficient decode of it, as before).
void LibjpegDecodeOfAPhoto(benchmark::State& state) {
    static const std::vector<uint8_t> baseline = CameraPhoto();
    static const std::vector<uint8_t> progressive = ProgressivePhoto();
    static const std::vector<uint8_t> manyScans = manyscanjpeg::Make(8192, 8192, false, 883);
    const std::vector<uint8_t>& photo = state.range(1) == 2 ? manyScans : state.range(1) ? progressive : baseline;
    const bool output = state.range(0) != 0;
    std::vector<uint8_t> rows;
    for (auto _ : state) {
        jpeg_decompress_struct d{};
        jpeg_error_mgr errors{};
        d.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, photo.data(), photo.size());
        jpeg_read_header(&d, TRUE);
        if (!output) {
            benchmark::DoNotOptimize(jpeg_read_coefficients(&d));
        } else {
            d.scale_num = 1;
            d.scale_denom = 8;
            d.dct_method = JDCT_IFAST;
            d.do_fancy_upsampling = FALSE;
            d.do_block_smoothing = FALSE;
            jpeg_start_decompress(&d);
            const size_t stride = size_t{d.output_width} * static_cast<size_t>(d.output_components);
            rows.resize(stride * 16);
            while (d.output_scanline < d.output_height) {
                JSAMPROW pointers[16];
                for (int i = 0; i < 16; ++i) pointers[i] = rows.data() + size_t(i) * stride;
                jpeg_read_scanlines(&d, pointers, 16);
            }
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
    }
    const double mb = static_cast<double>(photo.size()) / 1e6;
    state.counters["MB"] = mb;
    state.counters["ms_per_MB"] = benchmark::Counter(static_cast<double>(state.iterations()) * mb,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(LibjpegDecodeOfAPhoto)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"output", "progressive"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(LibjpegDecodeOfAPhoto)->Args({0, 2})->ArgNames({"output", "progressive"})->Unit(benchmark::kMillisecond)->Iterations(1);

// A FAT16 volume of 39 MiB (2 KiB clusters) whose root holds 30 copies of
// the 883-scan picture, one after another, deleted (0xE5, chains freed).
std::vector<uint8_t> ManyScanCopiesOnFat16(const std::vector<uint8_t>& picture, int copies) {
    constexpr uint32_t kSectors = 79872, kSpc = 4, kReserved = 4, kFatSectors = 80, kRootEntries = 512;
    constexpr uint32_t kRootSectors = kRootEntries * 32 / 512;
    constexpr uint32_t kFirstData = kReserved + 2 * kFatSectors + kRootSectors;
    std::vector<uint8_t> image(size_t{kSectors} * 512, 0);
    uint8_t* b = image.data();
    const uint8_t jump[3] = {0xEB, 0x3C, 0x90};
    std::memcpy(b, jump, 3);
    std::memcpy(b + 3, "MSWIN4.1", 8);
    auto le16 = [](uint8_t* p, uint32_t v) {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    };
    auto le32 = [&](uint8_t* p, uint32_t v) {
        le16(p, v);
        le16(p + 2, v >> 16);
    };
    le16(b + 11, 512);
    b[13] = kSpc;
    le16(b + 14, kReserved);
    b[16] = 2;
    le16(b + 17, kRootEntries);
    b[21] = 0xF8;
    le16(b + 22, kFatSectors);
    le32(b + 32, kSectors);
    b[38] = 0x29;
    std::memcpy(b + 43, "MANYSCANS  ", 11);
    std::memcpy(b + 54, "FAT16   ", 8);
    b[510] = 0x55;
    b[511] = 0xAA;
    for (int copy = 0; copy < 2; ++copy) {
        uint8_t* fat = b + (kReserved + copy * kFatSectors) * 512;
        le16(fat, 0xFFF8);
        le16(fat + 2, 0xFFFF);
    }
    const uint32_t clusterBytes = kSpc * 512;
    const auto clusters = static_cast<uint32_t>((picture.size() + clusterBytes - 1) / clusterBytes);
    uint8_t* root = b + (kReserved + 2 * kFatSectors) * 512;
    for (int i = 0; i < copies; ++i) {
        const uint32_t first = 2 + static_cast<uint32_t>(i) * clusters;
        uint8_t* e = root + 32 * i;
        char name[12];
        std::snprintf(name, sizeof name, "SCAN%04dJPG", i);
        std::memcpy(e, name, 11);
        e[0] = 0xE5;
        e[11] = 0x20;
        le16(e + 26, first);
        le32(e + 28, static_cast<uint32_t>(picture.size()));
        std::memcpy(b + (size_t{kFirstData} + size_t{first - 2} * kSpc) * 512, picture.data(), picture.size());
    }
    return image;
}

// The 30 deleted copies: the tree built (as the scan session builds it, the
// recovery writer checking), every file ticked and recovered into a
// temporary folder. Wall time of one tree and recovery; decodes started,
// files counted whole and not.
void RecoverManyScanCopiesOnFat16(benchmark::State& state) {
    static const std::vector<uint8_t> picture = manyscanjpeg::Make(8192, 8192, false, 883);
    constexpr int kCopies = 30;
    const std::vector<uint8_t> image = ManyScanCopiesOnFat16(picture, kCopies);
    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = 512;
    db->m_fullTreeBuild = 1;
    db->m_displayRoot = nullptr;
    FoundVolume volume = Find(image, 512);
    CMemoryDevice device(image, 512);
    uint64_t decodes = 0, whole = 0, incomplete = 0;
    for (auto _ : state) {
        const uint64_t before = CJpegEntropyCheck::DecodesStarted();
        CFileDataWriter checker;
        checker.Init(nullptr, &device);
        CFATTreeBuildJob build;
        build.Reset();
        TreeGuard tree{build.Run(nullptr, &volume.sectors, &volume.info, &device, 300, &checker)};
        if (!tree.root) {
            state.SkipWithError("no tree");
            break;
        }
        WalkPreOrder(tree.root, [](CNode* node) {
            if (node->GetProfile()) node->GetProfile()->SetCheckState(CHECK_ALL);
            return true;
        });
        TempDir dir;
        CRecoverJob job;
        char output[520] = {};
        job.RecoverAll(nullptr, &device, tree.root, dir.path().c_str(), output, sizeof output);
        decodes = CJpegEntropyCheck::DecodesStarted() - before;
        whole = job.m_filesRecovered;
        incomplete = job.m_filesIncomplete;
    }
    state.counters["copies"] = kCopies;
    state.counters["decodes"] = static_cast<double>(decodes);
    state.counters["recovered_whole"] = static_cast<double>(whole);
    state.counters["recovered_incomplete"] = static_cast<double>(incomplete);
}
BENCHMARK(RecoverManyScanCopiesOnFat16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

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
