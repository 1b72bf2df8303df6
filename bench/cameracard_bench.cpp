// A camera's card as a person brings it: what they wait for while the tree
// is built, while the deleted photos are recovered, and while one photo is
// shown.
//
// The card: a 32 GiB FAT32 volume of 32 KiB clusters (1,048,319 clusters,
// so each low half of a first cluster names 16 clusters), DCIM/100CANON
// written by a camera one file after another: 246 photos in bursts with a
// video after each but the last, then 210 of the photos deleted, then four
// more photos taken into the first free clusters (first fit, as a camera
// allocates), over five of the deleted ones. 80% of the clusters are in use.
// The 250 photos are 4.3-7.1 MB, 12 to 18 megapixels, encoded by libjpeg
// with an Exif header holding a thumbnail, each different. Deleted as
// Windows deletes (0xE5, high half of the first cluster cleared, chains
// freed in both FATs) or as Linux does (high halves kept).
//
// Encoding the photos takes a while: they are kept in
// $TMPDIR/rescue-cameracard-<version>.bin and read from there by later runs.
// The card is held in memory, about 1.5 GB.
//
// Two devices over the same bytes, one object as a scan session has one:
// "cache" reads at once (an image in the page cache), "card" waits as a USB
// card reader does, 60 MB/s and 1 ms for every read that does not start
// where the last ended. It sleeps, so work on other threads goes on, and
// reads one command at a time.
//
// Counters: MB and reads from the device (and those not sequential), the
// process's CPU seconds over the timed work, libjpeg decodes started
// (jpeg_read_coefficients and jpeg_start_decompress calls), and photos laid
// out exact and unflagged (of the deleted ones whose clusters are intact).
// One run of each benchmark a process:
//   build/bench/rescue_bench --benchmark_filter='^CameraCardTree/cache/'
// bench/compare-commits.sh measures them at several commits.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <jpeglib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "device/database.h"
#include "device/idevice.h"
#include "filesystem/datarunlist.h"
#include "filesystem/fatfoldersectorcheck.h"
#include "filesystem/fatsearchedpartitioninfo.h"
#include "filesystem/fattreebuildjob.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rootnode.h"
#include "recovery/filedatawriter.h"
#include "recovery/recoverjob.h"
#include "support/encodedjpeg.h"
#include "support/sparsedevice.h"
#include "fat32boot.h"

// Every decode libjpeg starts in this process, counted on the way through:
// the engine calls libjpeg by these names, and the executable's definitions
// come first.
namespace {
std::atomic<uint64_t> g_jpegDecodes{0};

template <typename F>
F NextDefinition(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" jvirt_barray_ptr* jpeg_read_coefficients(j_decompress_ptr cinfo) {
    using Fn = jvirt_barray_ptr* (*)(j_decompress_ptr);
    static const Fn next = NextDefinition<Fn>("jpeg_read_coefficients");
    g_jpegDecodes.fetch_add(1, std::memory_order_relaxed);
    return next(cinfo);
}

extern "C" boolean jpeg_start_decompress(j_decompress_ptr cinfo) {
    using Fn = boolean (*)(j_decompress_ptr);
    static const Fn next = NextDefinition<Fn>("jpeg_start_decompress");
    // Called again to go on after a suspension; only the first call starts.
    if (cinfo->global_state == 202 /* DSTATE_READY */) g_jpegDecodes.fetch_add(1, std::memory_order_relaxed);
    return next(cinfo);
}

namespace {

// Bump when the photos or their encoding change: the cached file is then
// made again.
constexpr const char* kCacheVersion = "v1";

constexpr uint32_t kSpc = 64;  // 32 KiB clusters
constexpr uint32_t kClusterBytes = kSpc * 512;
constexpr uint16_t kReserved = 32;
constexpr uint32_t kTotalSectors = 67108864;  // 32 GiB
constexpr uint32_t kFatSectors = 8192;
constexpr uint32_t kClusters = (kTotalSectors - kReserved - 2 * kFatSectors) / kSpc;
constexpr uint64_t kClusterBase = kReserved + 2ull * kFatSectors;
constexpr uint32_t kRootCluster = 2, kDcimCluster = 3, kCameraCluster = 4, kFirstFileCluster = 5;

constexpr int kPhotos = 250;
constexpr int kFirstPass = 246;  // taken before the deletion; the rest after it
constexpr int kKeptOfFirstPass = 36;
constexpr double kInUse = 0.80;
// Photos per burst; a video follows each burst but the last.
constexpr int kBursts[] = {12, 25, 9, 21, 17, 30, 14, 8, 19, 23, 16, 11, 27, 14};
constexpr int kVideoWeights[] = {7, 3, 9, 5, 6, 2, 8, 4, 7, 5, 3, 6, 4};
// The marks of a deleted entry whose bytes may not be its own: chain
// damaged, overwritten, first cluster guessed, not confirmed, clusters
// claimed (by number: older engines name only some of them).
constexpr uint8_t kDoubtMarks = 0x02 | 0x04 | 0x20 | 0x40 | 0x80;

uint32_t Mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// ---- the photos -------------------------------------------------------

struct PhotoLook {
    int width, height, quality, grain;
    uint32_t seed;
};

PhotoLook LookOf(int index) {
    const uint32_t h = Mix(static_cast<uint32_t>(index) + 0x5eed);
    static constexpr PhotoLook kKinds[] = {{4000, 3000, 95, 0, 0}, {4608, 3456, 92, 0, 0}, {5184, 3456, 92, 0, 0}};
    PhotoLook look = kKinds[h % 3];
    look.grain = 16 + static_cast<int>((h >> 8) % 17);
    look.seed = 1000u + static_cast<uint32_t>(index);
    return look;
}

// Smooth colour with grain; `grain` its amplitude.
void FillRow(uint8_t* row, int width, int height, int y, int grain, uint32_t& x) {
    for (int i = 0; i < width; ++i) {
        int g = 0;
        if (grain > 0) {
            x = x * 1103515245u + 12345u;
            g = static_cast<int>((x >> 16) % static_cast<uint32_t>(grain)) - grain / 2;
        }
        row[i * 3] = static_cast<uint8_t>(std::clamp(i * 255 / width + g, 0, 255));
        row[i * 3 + 1] = static_cast<uint8_t>(std::clamp(y * 255 / height + g, 0, 255));
        row[i * 3 + 2] = static_cast<uint8_t>(std::clamp(((i + y) % 512) / 2 + g, 0, 255));
    }
}

std::vector<uint8_t> Encode(int width, int height, int quality, int grain, uint32_t seed,
                            const std::vector<uint8_t>* app1) {
    uint32_t x = seed;
    return EncodedJpeg(
        width, height, quality, [&](int y, uint8_t* row) { FillRow(row, width, height, y, grain, x); }, app1);
}

// Exif as a camera writes it: make, model, and a 160 x 120 thumbnail.
std::vector<uint8_t> ExifSegment(uint32_t seed) {
    const std::vector<uint8_t> thumb = Encode(160, 120, 80, 0, seed, nullptr);
    std::vector<uint8_t> t(100, 0);  // TIFF header, IFD0, strings, IFD1
    auto u16 = [&](size_t at, uint32_t v) { PutLe16(&t[at], v); };
    auto u32 = [&](size_t at, uint32_t v) { PutLe32(&t[at], v); };
    auto entry = [&](size_t at, uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
        u16(at, tag);
        u16(at + 2, type);
        u32(at + 4, count);
        u32(at + 8, value);
    };
    t[0] = 'I';
    t[1] = 'I';
    u16(2, 42);
    u32(4, 8);
    u16(8, 2);
    entry(10, 0x010F, 2, 6, 38);   // Make
    entry(22, 0x0110, 2, 14, 44);  // Model
    u32(34, 58);                   // IFD1
    std::memcpy(&t[38], "Canon\0", 6);
    std::memcpy(&t[44], "Canon EOS 80D\0", 14);
    u16(58, 3);
    entry(60, 0x0103, 3, 1, 6);  // JPEG compression
    entry(72, 0x0201, 4, 1, 100);
    entry(84, 0x0202, 4, 1, static_cast<uint32_t>(thumb.size()));
    u32(96, 0);
    std::vector<uint8_t> segment{'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), t.begin(), t.end());
    segment.insert(segment.end(), thumb.begin(), thumb.end());
    return segment;
}

std::vector<uint8_t> Photo(int index) {
    const PhotoLook look = LookOf(index);
    const std::vector<uint8_t> exif = ExifSegment(look.seed);
    return Encode(look.width, look.height, look.quality, look.grain, look.seed, &exif);
}

std::string CachePath() {
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path dir = tmp && *tmp ? std::filesystem::path(tmp) : std::filesystem::temp_directory_path();
    return (dir / (std::string("rescue-cameracard-") + kCacheVersion + ".bin")).string();
}

constexpr char kCacheMagic[8] = {'C', 'A', 'M', 'C', 'A', 'R', 'D', '1'};

// The photos' sizes from the cache file, or empty when it is not there whole.
std::vector<uint64_t> CachedSizes(std::ifstream& in) {
    char magic[8] = {};
    uint32_t count = 0;
    in.read(magic, 8);
    in.read(reinterpret_cast<char*>(&count), 4);
    if (!in || std::memcmp(magic, kCacheMagic, 8) != 0 || count != kPhotos) return {};
    std::vector<uint64_t> sizes(kPhotos);
    in.read(reinterpret_cast<char*>(sizes.data()), kPhotos * 8);
    if (!in) return {};
    uint64_t total = 0;
    for (const uint64_t s : sizes) total += s;
    const std::streampos here = in.tellg();
    in.seekg(0, std::ios::end);
    const bool whole = static_cast<uint64_t>(in.tellg() - here) == total;
    in.seekg(here);
    return whole ? sizes : std::vector<uint64_t>{};
}

// Encodes the photos on four threads and writes the cache file.
void MakeCache(const std::string& path) {
    std::fprintf(stderr, "cameracard: encoding %d photos into %s\n", kPhotos, path.c_str());
    std::vector<std::vector<uint8_t>> photos(kPhotos);
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = next++; i < kPhotos; i = next++) photos[i] = Photo(i);
        });
    for (std::thread& t : threads) t.join();
    const std::string part = path + ".part" + std::to_string(::getpid());
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        const uint32_t count = kPhotos;
        out.write(kCacheMagic, 8);
        out.write(reinterpret_cast<const char*>(&count), 4);
        for (const auto& p : photos) {
            const uint64_t size = p.size();
            out.write(reinterpret_cast<const char*>(&size), 8);
        }
        for (const auto& p : photos) out.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
    }
    std::filesystem::rename(part, path);
}

// ---- the card's layout ------------------------------------------------

struct Run {
    uint32_t first;  // cluster
    uint32_t count;
};

struct CardFile {
    std::string name83;  // 11 bytes, as in the entry
    int photo = -1;      // index into the photos, -1 for a video
    uint64_t size = 0;
    std::vector<Run> runs;
    bool deleted = false;
    bool reused = false;  // deleted, and some of its clusters since taken
    uint16_t date = 0, time = 0;
};

struct Layout {
    std::vector<CardFile> files;  // in the folder's order
    std::vector<uint32_t> fat;    // entries 0 .. kClusters + 1
    uint32_t inUse = 0;
};

uint32_t ClustersFor(uint64_t bytes) { return static_cast<uint32_t>((bytes + kClusterBytes - 1) / kClusterBytes); }

std::string Name83(const char* stem, int number, const char* ext) {
    char digits[12];
    std::snprintf(digits, sizeof digits, "%04d", number % 10000);
    return std::string(stem) + digits + ext;
}

// A DOS date and time `seconds` after 2026-06-06 09:12:00 (days kept within
// the month: the card's story is a few weeks long).
void DosStamp(uint32_t seconds, uint16_t* date, uint16_t* time) {
    const uint32_t s = 9 * 3600 + 12 * 60 + seconds;
    const uint32_t day = 6 + s / 86400;
    const uint32_t inDay = s % 86400;
    *date = static_cast<uint16_t>(((2026 - 1980) << 9) | (6 << 5) | std::min<uint32_t>(day, 30));
    *time = static_cast<uint16_t>(((inDay / 3600) << 11) | (((inDay / 60) % 60) << 5) | ((inDay % 60) / 2));
}

Layout PlanCard(const std::vector<uint64_t>& photoSizes) {
    Layout l;
    l.fat.assign(kClusters + 2, 0);
    l.fat[0] = 0x0FFFFFF8;
    l.fat[1] = 0x0FFFFFFF;
    for (uint32_t folder : {kRootCluster, kDcimCluster, kCameraCluster}) l.fat[folder] = 0x0FFFFFFF;

    // Which photos of the first pass are kept: a fixed draw.
    std::vector<int> order(kFirstPass);
    for (int i = 0; i < kFirstPass; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [](int a, int b) { return Mix(a * 7 + 1) < Mix(b * 7 + 1); });
    std::vector<bool> kept(kFirstPass, false);
    for (int i = 0; i < kKeptOfFirstPass; ++i) kept[order[i]] = true;

    uint64_t livePhotoClusters = 0;
    for (int i = 0; i < kPhotos; ++i)
        if (i >= kFirstPass || kept[i]) livePhotoClusters += ClustersFor(photoSizes[i]);
    const uint64_t videoClusters = static_cast<uint64_t>(kInUse * kClusters) - 3 - livePhotoClusters;
    uint32_t weights = 0;
    for (const int w : kVideoWeights) weights += static_cast<uint32_t>(w);

    // The first pass: bursts of photos, a video after each but the last.
    uint32_t cursor = kFirstFileCluster;
    uint32_t clock = 0;
    int photo = 0;
    int video = 0;
    int number = 1;  // the camera's file counter
    for (size_t b = 0; b < std::size(kBursts); ++b) {
        for (int k = 0; k < kBursts[b]; ++k, ++photo) {
            CardFile f;
            f.name83 = Name83("IMG_", number++, "JPG");
            f.photo = photo;
            f.size = photoSizes[photo];
            f.runs = {{cursor, ClustersFor(f.size)}};
            cursor += f.runs[0].count;
            clock += 7 + Mix(photo) % 50;
            DosStamp(clock, &f.date, &f.time);
            l.files.push_back(std::move(f));
        }
        if (b + 1 == std::size(kBursts)) break;
        CardFile v;
        v.name83 = Name83("MVI_", number++, "MOV");
        const uint64_t clusters = videoClusters * static_cast<uint64_t>(kVideoWeights[video]) / weights;
        v.size = clusters * kClusterBytes - (Mix(1000 + video) % 30000) - 1;
        v.runs = {{cursor, static_cast<uint32_t>(clusters)}};
        cursor += static_cast<uint32_t>(clusters);
        clock += 60 + static_cast<uint32_t>(v.size / 12000000);
        DosStamp(clock, &v.date, &v.time);
        l.files.push_back(std::move(v));
        ++video;
    }
    auto link = [&](const CardFile& f) {
        uint32_t prev = 0;
        for (const Run& r : f.runs)
            for (uint32_t c = r.first; c < r.first + r.count; ++c) {
                if (prev) l.fat[prev] = c;
                prev = c;
            }
        if (prev) l.fat[prev] = 0x0FFFFFFF;
    };
    // The deleted photos' chains are freed: they are never linked.
    for (CardFile& f : l.files) {
        f.deleted = f.photo >= 0 && !kept[f.photo];
        if (!f.deleted) link(f);
    }

    // Weeks later: four photos into the first free clusters.
    clock = 15 * 86400;
    uint32_t scan = kFirstFileCluster;
    for (int p = kFirstPass; p < kPhotos; ++p) {
        CardFile f;
        f.name83 = Name83("IMG_", number++, "JPG");
        f.photo = p;
        f.size = photoSizes[p];
        uint32_t need = ClustersFor(f.size);
        while (need > 0 && scan < kClusters + 2) {
            if (l.fat[scan] != 0) {
                ++scan;
                continue;
            }
            if (!f.runs.empty() && f.runs.back().first + f.runs.back().count == scan)
                ++f.runs.back().count;
            else
                f.runs.push_back({scan, 1});
            l.fat[scan] = 0x0FFFFFFF;  // taken; linked below
            ++scan;
            --need;
        }
        clock += 31 + Mix(p) % 40;
        DosStamp(clock, &f.date, &f.time);
        link(f);
        l.files.push_back(std::move(f));
    }
    for (CardFile& f : l.files) {
        if (!f.deleted) continue;
        for (const Run& r : f.runs)
            for (uint32_t c = r.first; c < r.first + r.count; ++c) f.reused = f.reused || l.fat[c] != 0;
    }
    for (uint32_t c = 2; c < kClusters + 2; ++c) l.inUse += l.fat[c] != 0;
    return l;
}

void PutEntry(uint8_t* e, const std::string& name83, uint8_t attributes, uint32_t cluster, uint32_t size,
              uint16_t date, uint16_t time) {
    std::memcpy(e, name83.data(), 11);
    e[11] = attributes;
    PutLe16(e + 14, time);
    PutLe16(e + 16, date);
    PutLe16(e + 18, date);
    PutLe16(e + 20, cluster >> 16);
    PutLe16(e + 22, time);
    PutLe16(e + 24, date);
    PutLe16(e + 26, cluster & 0xFFFF);
    PutLe32(e + 28, size);
}

// The camera's folder: ".", "..", then every file in the order written.
std::vector<uint8_t> CameraFolder(const Layout& l, bool highHalvesKept) {
    std::vector<uint8_t> dir(kClusterBytes, 0);
    uint16_t date = 0, time = 0;
    DosStamp(0, &date, &time);
    PutEntry(&dir[0], ".          ", 0x10, kCameraCluster, 0, date, time);
    PutEntry(&dir[32], "..         ", 0x10, kDcimCluster, 0, date, time);
    size_t at = 64;
    for (const CardFile& f : l.files) {
        uint8_t* e = &dir[at];
        PutEntry(e, f.name83, 0x20, f.runs.empty() ? 0 : f.runs[0].first, static_cast<uint32_t>(f.size), f.date,
                 f.time);
        if (f.deleted) {
            e[0] = 0xE5;
            if (!highHalvesKept) PutLe16(e + 20, 0);
        }
        at += 32;
    }
    return dir;
}

struct CameraCard {
    CSparseDevice device{kTotalSectors, 512};
    Layout layout;
    std::vector<uint8_t> folderWindows, folderLinux;
    FolderSectorSet folders;
    std::vector<uint64_t> photoSizes;

    static uint64_t ClusterOffset(uint32_t cluster) { return (kClusterBase + (cluster - 2ull) * kSpc) * 512; }
    void UseDeletion(bool windows) { device.Put(ClusterOffset(kCameraCluster), windows ? folderWindows : folderLinux); }
    // A file's bytes as the card holds them along its clusters.
    std::vector<uint8_t> BytesOf(const CardFile& f) {
        std::vector<uint8_t> bytes(static_cast<size_t>(ClustersFor(f.size)) * kClusterBytes);
        size_t at = 0;
        for (const Run& r : f.runs) {
            device.Read(&bytes[at], ClusterOffset(r.first) / 512, uint64_t{r.count} * kSpc, 512);
            at += size_t{r.count} * kClusterBytes;
        }
        bytes.resize(f.size);
        return bytes;
    }
};

CameraCard& Card() {
    static CameraCard& card = *[] {
        const std::string path = CachePath();
        std::ifstream in(path, std::ios::binary);
        std::vector<uint64_t> sizes = CachedSizes(in);
        if (sizes.empty()) {
            in.close();
            MakeCache(path);
            in.open(path, std::ios::binary);
            sizes = CachedSizes(in);
            if (sizes.empty()) std::abort();
        }
        auto* c = new CameraCard;
        c->photoSizes = sizes;
        c->layout = PlanCard(sizes);
        const Layout& l = c->layout;

        c->device.Put(0, Fat32BootSector(kSpc, kReserved, kTotalSectors, kFatSectors));
        std::vector<uint8_t> fat(size_t{kFatSectors} * 512, 0);
        for (uint32_t i = 0; i < l.fat.size(); ++i) PutLe32(&fat[i * 4ull], l.fat[i]);
        for (uint64_t copy = 0; copy < 2; ++copy) c->device.Put((kReserved + copy * kFatSectors) * 512, fat);

        uint16_t date = 0, time = 0;
        DosStamp(0, &date, &time);
        std::vector<uint8_t> root(kClusterBytes, 0);
        PutEntry(&root[0], "EOS_DIGITAL", 0x08, 0, 0, date, time);
        PutEntry(&root[32], "DCIM       ", 0x10, kDcimCluster, 0, date, time);
        c->device.Put(CameraCard::ClusterOffset(kRootCluster), root);
        std::vector<uint8_t> dcim(kClusterBytes, 0);
        PutEntry(&dcim[0], ".          ", 0x10, kDcimCluster, 0, date, time);
        PutEntry(&dcim[32], "..         ", 0x10, 0, 0, date, time);
        PutEntry(&dcim[64], "100CANON   ", 0x10, kCameraCluster, 0, date, time);
        c->device.Put(CameraCard::ClusterOffset(kDcimCluster), dcim);
        c->folderWindows = CameraFolder(l, false);
        c->folderLinux = CameraFolder(l, true);
        c->UseDeletion(true);
        c->folders.insert(FIRST_FOLDER_SECTOR{CameraCard::ClusterOffset(kDcimCluster) / 512, kDcimCluster, 0});
        c->folders.insert(
            FIRST_FOLDER_SECTOR{CameraCard::ClusterOffset(kCameraCluster) / 512, kCameraCluster, kDcimCluster});

        // A video's first bytes: a QuickTime file type box; the rest left
        // as zeros (nothing reads it).
        static constexpr uint8_t kFtyp[20] = {0, 0, 0, 20, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0x20, 0x05, 0x03, 0, 'q', 't', ' ', ' '};
        // The photos in the order written: a later one lies over the
        // clusters it took.
        std::vector<uint64_t> offsets(kPhotos, 0);
        uint64_t at = 12 + 8ull * kPhotos;
        for (int i = 0; i < kPhotos; ++i) {
            offsets[i] = at;
            at += sizes[i];
        }
        std::vector<uint8_t> bytes;
        for (const CardFile& f : l.files) {
            if (f.photo < 0) {
                c->device.Put(CameraCard::ClusterOffset(f.runs[0].first), kFtyp);
                continue;
            }
            bytes.resize(f.size);
            in.seekg(static_cast<std::streamoff>(offsets[f.photo]));
            in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(f.size));
            if (!in) std::abort();
            uint64_t done = 0;
            for (const Run& r : f.runs) {
                const uint64_t n = std::min<uint64_t>(f.size - done, uint64_t{r.count} * kClusterBytes);
                c->device.Put(CameraCard::ClusterOffset(r.first), std::span<const uint8_t>(bytes.data() + done, n));
                done += n;
            }
        }
        return c;
    }();
    return card;
}

// ---- the devices ------------------------------------------------------

// Reads the card's bytes at once (`paced` false) or as a card reader gives
// them: one command at a time, 1 ms before a read that does not continue
// the last, 60 MB/s. Waits by sleeping; a wait too short to sleep for is
// carried to the next read.
class CCardReader : public iDevice {
public:
    static constexpr double kBytesPerSecond = 60e6;
    static constexpr std::chrono::microseconds kSeek{1000};

    explicit CCardReader(iDevice* inner) : m_inner(inner) {}
    void SetPaced(bool paced) { m_paced = paced; }
    [[nodiscard]] bool Paced() const { return m_paced; }

    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        if (!m_paced) {
            Count(first, count, bps);
            return m_inner->Read(buffer, first, count, bps);
        }
        std::unique_lock<std::mutex> lock(m_command);
        const bool seek = Count(first, count, bps);
        // The command starts when the last one is done, or when asked; the
        // time the last wait overslept is not the caller's.
        const Clock::time_point from = std::max(m_busyUntil, Clock::now() - m_overslept);
        const auto transfer = std::chrono::duration<double>(static_cast<double>(count * bps) / kBytesPerSecond);
        m_busyUntil = from + std::chrono::duration_cast<Clock::duration>(transfer) + (seek ? kSeek : Clock::duration{});
        const bool ok = m_inner->Read(buffer, first, count, bps);
        m_overslept = Clock::duration{};
        if (m_busyUntil - Clock::now() > std::chrono::microseconds(200)) {
            std::this_thread::sleep_until(m_busyUntil);
            m_overslept = std::max(Clock::now() - m_busyUntil, Clock::duration{});
        }
        return ok;
    }
    uint64_t GetSectorCount() override { return m_inner->GetSectorCount(); }
    bool Open() override { return true; }
    bool Close() override { return true; }

    void ResetCounts() {
        m_reads = 0;
        m_seeks = 0;
        m_bytes = 0;
    }
    std::atomic<uint64_t> m_reads{0}, m_seeks{0}, m_bytes{0};

private:
    using Clock = std::chrono::steady_clock;
    bool Count(uint64_t first, uint64_t count, uint32_t bps) {
        ++m_reads;
        m_bytes += count * bps;
        const bool seek = m_next.exchange(first + count) != first;
        if (seek) ++m_seeks;
        return seek;
    }
    iDevice* m_inner;
    bool m_paced = false;
    std::mutex m_command;
    std::atomic<uint64_t> m_next{~0ull};
    Clock::time_point m_busyUntil{};
    Clock::duration m_overslept{};
};

CCardReader& Reader() {
    static CCardReader reader(&Card().device);
    return reader;
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// What a stretch of work cost: wall, CPU, reads and decodes.
struct Cost {
    double wall = 0, cpu = 0;
    uint64_t bytes = 0, reads = 0, seeks = 0, decodes = 0;
};

class CostMeter {
public:
    CostMeter() : m_wall(Now()), m_cpu(ProcessCpuSeconds()) {
        CCardReader& r = Reader();
        m_bytes = r.m_bytes;
        m_reads = r.m_reads;
        m_seeks = r.m_seeks;
        m_decodes = g_jpegDecodes;
    }
    [[nodiscard]] Cost Stop() const {
        CCardReader& r = Reader();
        return {Now() - m_wall, ProcessCpuSeconds() - m_cpu, r.m_bytes - m_bytes, r.m_reads - m_reads,
                r.m_seeks - m_seeks, g_jpegDecodes - m_decodes};
    }

private:
    double m_wall, m_cpu;
    uint64_t m_bytes, m_reads, m_seeks, m_decodes;
};

void Report(benchmark::State& state, const std::string& prefix, const Cost& c) {
    state.counters[prefix + "s"] = c.wall;
    state.counters[prefix + "cpu_s"] = c.cpu;
    state.counters[prefix + "MB"] = static_cast<double>(c.bytes) / 1e6;
    state.counters[prefix + "reads"] = static_cast<double>(c.reads);
    state.counters[prefix + "nonseq_reads"] = static_cast<double>(c.seeks);
    state.counters[prefix + "decodes"] = static_cast<double>(c.decodes);
}

// ---- the tree ---------------------------------------------------------

CRootNode* BuildTree(CFileDataWriter& checker) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = 512;
    db->m_fullTreeBuild = 2;
    db->m_displayRoot = nullptr;
    CFATSearchedPartitionInfo info = Fat32Found(kSpc, kReserved, kTotalSectors, kFatSectors, kClusters);
    // The recovery writer over the scanned device checks deleted files'
    // bytes, as the scan session lends it.
    checker.Init(nullptr, &Reader());
    CFATTreeBuildJob job;
    job.Reset();
    return job.Run(nullptr, &Card().folders, &info, &Reader(), 300, &checker);
}

// The card's file an entry of the tree stands for: its name but the first
// character, which a deleted entry lost.
const CardFile* FileOf(const iProfile* p) {
    static const std::unordered_map<std::string, const CardFile*> byName = [] {
        std::unordered_map<std::string, const CardFile*> m;
        for (const CardFile& f : Card().layout.files)
            m[f.name83.substr(1, 7) + "." + f.name83.substr(8, 3)] = &f;
        return m;
    }();
    std::string name = p && p->GetName() ? p->GetName() : "";
    if (name.size() < 2) return nullptr;
    const auto it = byName.find(name.substr(1));
    return it == byName.end() ? nullptr : it->second;
}

std::vector<Run> RunsOf(const iProfile* p) {
    std::vector<Run> runs;
    std::unique_ptr<IDataRunList> list(p->CreateDataRunList());
    for (size_t i = 0; list && i < list->GetCount(); ++i) {
        const DataRun& r = list->At(i);
        const auto first = static_cast<uint32_t>(r.m_start + 2);
        const auto count = static_cast<uint32_t>(r.m_length);
        if (!runs.empty() && runs.back().first + runs.back().count == first)
            runs.back().count += count;
        else
            runs.push_back({first, count});
    }
    return runs;
}

bool SameRuns(const std::vector<Run>& a, const std::vector<Run>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const Run& x, const Run& y) {
               return x.first == y.first && x.count == y.count;
           });
}

struct TreeOutcome {
    int deletedSeen = 0;      // deleted photos' entries in the tree
    int exact = 0;            // intact, laid out right and unflagged
    int flagged = 0;          // any doubt mark
    int wrongUnflagged = 0;   // laid out wrong with no doubt mark
    int liveWhole = 0;        // live photos laid out right, unflagged
};

TreeOutcome Judge(CNode* root) {
    TreeOutcome o;
    WalkPreOrder(root, [&](CNode* n) {
        const iProfile* p = n->GetProfile();
        if (!p || p->IsFolder()) return true;
        const CardFile* f = FileOf(p);
        if (!f || f->photo < 0) return true;
        const bool deleted = (p->GetStatus() & PROFILE_STATUS_DELETED) != 0;
        const bool doubt = (p->GetStatus() & kDoubtMarks) != 0;
        const bool right = SameRuns(RunsOf(p), f->runs);
        if (!deleted) {
            o.liveWhole += !f->deleted && right && !doubt;
            return true;
        }
        if (!f->deleted) return true;
        ++o.deletedSeen;
        o.flagged += doubt;
        o.exact += !f->reused && right && !doubt;
        o.wrongUnflagged += (f->reused || !right) && !doubt;
        return true;
    });
    return o;
}

void Report(benchmark::State& state, const TreeOutcome& o) {
    const Layout& l = Card().layout;
    int intact = 0;
    uint64_t deletedBytes = 0;
    uint32_t candidates = 0, freeCandidates = 0;
    for (const CardFile& f : l.files) {
        if (!f.deleted) continue;
        intact += !f.reused;
        deletedBytes += f.size;
        for (uint32_t c = f.runs[0].first & 0xFFFF; c < kClusters + 2; c += 0x10000) {
            if (c < 2) continue;
            ++candidates;
            freeCandidates += l.fat[c] == 0;
        }
    }
    const int deleted = static_cast<int>(std::count_if(l.files.begin(), l.files.end(), [](const CardFile& f) { return f.deleted; }));
    state.counters["card_in_use_pct"] = 100.0 * l.inUse / kClusters;
    state.counters["deleted_MB"] = static_cast<double>(deletedBytes) / 1e6;
    state.counters["candidates_per_photo"] = static_cast<double>(candidates) / deleted;
    state.counters["free_candidates_per_photo"] = static_cast<double>(freeCandidates) / deleted;
    state.counters["deleted_intact"] = intact;
    state.counters["deleted_in_tree"] = o.deletedSeen;
    state.counters["photos_exact"] = o.exact;
    state.counters["photos_flagged"] = o.flagged;
    state.counters["wrong_unflagged"] = o.wrongUnflagged;
    state.counters["live_photos_whole"] = o.liveWhole;
}

// Ticks the deleted photos and the folders above them.
int TickDeletedPhotos(CNode* root) {
    int ticked = 0;
    WalkPreOrder(root, [&](CNode* n) {
        iProfile* p = n->GetProfile();
        if (!p) return true;
        p->SetCheckState(CHECK_NONE);
        return true;
    });
    WalkPreOrder(root, [&](CNode* n) {
        iProfile* p = n->GetProfile();
        if (!p || p->IsFolder() || !(p->GetStatus() & PROFILE_STATUS_DELETED)) return true;
        const CardFile* f = FileOf(p);
        if (!f || !f->deleted) return true;
        p->SetCheckState(CHECK_ALL);
        ++ticked;
        for (CNode* up = n->GetParent(); up; up = up->GetParent())
            if (iProfile* q = up->GetProfile()) q->SetCheckState(CHECK_PARTIAL);
        return true;
    });
    return ticked;
}

std::string OutputFolder() {
    const std::string folder = (std::filesystem::temp_directory_path() / "rescue-cameracard-out").string();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Recovered photos whose bytes are the card's photo's, byte for byte.
int RecoveredIdentical(const std::string& folder) {
    std::map<std::string, const CardFile*> byName;
    for (const CardFile& f : Card().layout.files)
        if (f.deleted) byName[f.name83.substr(1, 7) + "." + f.name83.substr(8, 3)] = &f;
    int same = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().filename().string();
        const auto it = name.size() > 1 ? byName.find(name.substr(1)) : byName.end();
        if (it == byName.end() || it->second->reused) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        same += got == Card().BytesOf(*it->second);
    }
    return same;
}

struct RecoveryOutcome {
    Cost cost;
    uint64_t whole = 0, incomplete = 0, identical = 0;
    int ticked = 0;
};

// The ticked photos recovered into `folder`; the caller looks at them and
// removes them.
RecoveryOutcome RecoverTicked(CNode* root, const std::string& folder) {
    RecoveryOutcome r;
    r.ticked = TickDeletedPhotos(root);
    char output[1024] = {};
    const CostMeter meter;
    CRecoverJob job;
    job.RecoverAll(nullptr, &Reader(), root, folder.c_str(), output, sizeof output);
    r.cost = meter.Stop();
    r.whole = job.m_filesRecovered;
    r.incomplete = job.m_filesIncomplete;
    return r;
}

void Report(benchmark::State& state, const RecoveryOutcome& r) {
    Report(state, "recover_", r.cost);
    state.counters["ticked"] = r.ticked;
    state.counters["recovered_whole"] = static_cast<double>(r.whole);
    state.counters["recovered_incomplete"] = static_cast<double>(r.incomplete);
    state.counters["recovered_identical"] = static_cast<double>(r.identical);
}

void SetDevice(bool card) {
    Card();
    Reader().SetPaced(card);
    Reader().ResetCounts();
}

// ---- the benchmarks ---------------------------------------------------

// The tree as the program builds it: the FAT read, the folders walked, each
// deleted photo's first cluster chosen among its candidates and its bytes
// checked as far as the build checks them.
void CameraCardTree(benchmark::State& state, bool card) {
    SetDevice(card);
    Card().UseDeletion(true);
    Cost cost;
    TreeOutcome outcome;
    for (auto _ : state) {
        const CostMeter meter;
        CFileDataWriter checker;
        CRootNode* root = BuildTree(checker);
        cost = meter.Stop();
        state.PauseTiming();
        if (!root) {
            state.SkipWithError("no tree");
            break;
        }
        outcome = Judge(root);
        DeleteNodeTree(root);
        state.ResumeTiming();
    }
    Report(state, "", cost);
    Report(state, outcome);
}

// The tree, then the 210 deleted photos ticked and recovered: what a person
// waits for from the card in the reader to the photos in a folder.
void CameraCardRecoverDeleted(benchmark::State& state, bool card) {
    SetDevice(card);
    Card().UseDeletion(true);
    const std::string folder = OutputFolder();
    Cost tree;
    TreeOutcome outcome;
    RecoveryOutcome recovery;
    for (auto _ : state) {
        const CostMeter meter;
        CFileDataWriter checker;
        CRootNode* root = BuildTree(checker);
        tree = meter.Stop();
        if (!root) {
            state.SkipWithError("no tree");
            break;
        }
        recovery = RecoverTicked(root, folder);
        const Cost whole = meter.Stop();
        state.PauseTiming();
        recovery.identical = static_cast<uint64_t>(RecoveredIdentical(folder));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        outcome = Judge(root);
        Report(state, "", whole);
        DeleteNodeTree(root);
        state.ResumeTiming();
    }
    std::filesystem::remove_all(folder);
    Report(state, "tree_", tree);
    Report(state, recovery);
    Report(state, outcome);
}

// The same photos deleted as Linux deletes them (high halves kept): their
// first clusters are known, and the recovery alone is timed.
void CameraCardRecoverKnownStarts(benchmark::State& state, bool card) {
    SetDevice(card);
    Card().UseDeletion(false);
    const std::string folder = OutputFolder();
    Cost tree;
    TreeOutcome outcome;
    RecoveryOutcome recovery;
    for (auto _ : state) {
        state.PauseTiming();
        const CostMeter meter;
        CFileDataWriter checker;
        CRootNode* root = BuildTree(checker);
        tree = meter.Stop();
        if (!root) {
            state.SkipWithError("no tree");
            break;
        }
        state.ResumeTiming();
        recovery = RecoverTicked(root, folder);
        state.PauseTiming();
        recovery.identical = static_cast<uint64_t>(RecoveredIdentical(folder));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        outcome = Judge(root);
        DeleteNodeTree(root);
        state.ResumeTiming();
    }
    Card().UseDeletion(true);
    std::filesystem::remove_all(folder);
    Report(state, "tree_", tree);
    Report(state, "", recovery.cost);
    Report(state, recovery);
    Report(state, outcome);
}

// One photo extracted from the built tree as the preview and the thumbnail
// extract it, a live one and a deleted one of about the same size, each
// iteration another photo seen for the first time. The tree is built once
// a process, from the page cache.
constexpr int kExtractions = 5;

struct ExtractTree {
    CRootNode* root = nullptr;
    // Pairs of a live and a deleted photo of about the same size.
    std::vector<std::pair<CNode*, CNode*>> pairs;
};

ExtractTree& TreeForExtraction() {
    static ExtractTree& t = *[] {
        auto* x = new ExtractTree;
        const bool paced = Reader().Paced();
        Reader().SetPaced(false);
        Card().UseDeletion(true);
        static CFileDataWriter checker;
        x->root = BuildTree(checker);
        Reader().SetPaced(paced);
        if (!x->root) return x;
        std::vector<std::pair<const CardFile*, CNode*>> live, deleted;
        WalkPreOrder(x->root, [&](CNode* n) {
            const iProfile* p = n->GetProfile();
            if (!p || p->IsFolder()) return true;
            const CardFile* f = FileOf(p);
            if (!f || f->photo < 0 || f->runs.size() != 1) return true;
            const bool isDeleted = (p->GetStatus() & PROFILE_STATUS_DELETED) != 0;
            if (isDeleted != f->deleted || (isDeleted && f->reused)) return true;
            (isDeleted ? deleted : live).emplace_back(f, n);
            return true;
        });
        for (const auto& [f, node] : live) {
            if (x->pairs.size() == 2 * kExtractions) break;
            auto best = deleted.end();
            for (auto it = deleted.begin(); it != deleted.end(); ++it) {
                const auto gap = [&](auto i) {
                    return std::abs(static_cast<double>(i->first->size) - static_cast<double>(f->size));
                };
                if (best == deleted.end() || gap(it) < gap(best)) best = it;
            }
            if (best == deleted.end()) break;
            x->pairs.emplace_back(node, best->second);
            deleted.erase(best);
        }
        return x;
    }();
    return t;
}

void CameraCardExtractOne(benchmark::State& state, bool card, bool deleted) {
    SetDevice(card);
    ExtractTree& t = TreeForExtraction();
    if (t.pairs.size() < 2 * kExtractions) {
        state.SkipWithError("no photos to extract");
        return;
    }
    const size_t from = card ? kExtractions : 0;
    const std::string folder = OutputFolder();
    const std::string target = folder + "/photo.jpg";
    Reader().ResetCounts();
    const CostMeter meter;
    size_t i = from;
    int whole = 0;
    double megabytes = 0;
    for (auto _ : state) {
        CNode* node = deleted ? t.pairs[i].second : t.pairs[i].first;
        CRecoverJob job;
        whole += job.RecoverSingleFile(nullptr, &Reader(), node, target.c_str(), 1);
        state.PauseTiming();
        megabytes += static_cast<double>(node->GetProfile()->GetSize()) / 1e6;
        std::filesystem::remove(target);
        i = i + 1 < from + kExtractions ? i + 1 : from;
        state.ResumeTiming();
    }
    const Cost c = meter.Stop();
    const double n = static_cast<double>(state.iterations());
    state.counters["per_photo_cpu_s"] = c.cpu / n;
    state.counters["per_photo_MB_read"] = static_cast<double>(c.bytes) / 1e6 / n;
    state.counters["per_photo_reads"] = static_cast<double>(c.reads) / n;
    state.counters["per_photo_nonseq_reads"] = static_cast<double>(c.seeks) / n;
    state.counters["per_photo_decodes"] = static_cast<double>(c.decodes) / n;
    state.counters["photo_MB"] = megabytes / n;
    state.counters["whole"] = whole;
    std::filesystem::remove_all(folder);
}

// A photo's picture drawn from its written copy, as a viewer draws a live
// one: libjpeg at the least scale whose longest side reaches `side`.
bool DrawWritten(const std::string& path, int side) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    jpeg_decompress_struct d{};
    jpeg_error_mgr errors{};
    d.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    const unsigned longest = std::max(d.image_width, d.image_height);
    d.scale_num = 1;
    d.scale_denom = 1;
    for (const unsigned denominator : {8u, 4u, 2u}) {
        if ((longest + denominator - 1) / denominator >= static_cast<unsigned>(side)) {
            d.scale_denom = denominator;
            break;
        }
    }
    d.out_color_space = JCS_EXT_RGB;
    jpeg_start_decompress(&d);
    std::vector<uint8_t> picture(size_t{d.output_width} * d.output_height * 3);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = picture.data() + size_t{d.output_scanline} * d.output_width * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    return !picture.empty();
}

// A thumbnail of one photo (longest side 256): its extraction, then its
// picture. A live photo is copied and drawn from the copy; a deleted one
// whose proof was owed asks the extraction for the picture (ExtractRequest),
// so that the decode that proves it draws it; one proven before is drawn
// from its copy as a live one.
void CameraCardThumbnailOne(benchmark::State& state, bool card, bool deleted) {
    constexpr int kSide = 256;
    SetDevice(card);
    ExtractTree& t = TreeForExtraction();
    if (t.pairs.size() < 2 * kExtractions) {
        state.SkipWithError("no photos to extract");
        return;
    }
    const size_t from = card ? kExtractions : 0;
    const std::string folder = OutputFolder();
    const std::string target = folder + "/photo.jpg";
    Reader().ResetCounts();
    const CostMeter meter;
    size_t i = from;
    int drawn = 0;
    double megabytes = 0;
    for (auto _ : state) {
        CNode* node = deleted ? t.pairs[i].second : t.pairs[i].first;
        CRecoverJob job;
#if __has_include("deep_scan/decodedpicture.h")
        ExtractRequest request;
        request.pictureSide = deleted ? kSide : 0;
        job.RecoverSingleFile(nullptr, &Reader(), node, target.c_str(), 1, request);
        drawn += !job.GetExtractOutcome().picture.Empty() || DrawWritten(target, kSide);
#else
        // An engine that cannot hand out the picture it proves (older commits).
        job.RecoverSingleFile(nullptr, &Reader(), node, target.c_str(), 1);
        drawn += DrawWritten(target, kSide);
#endif
        state.PauseTiming();
        megabytes += static_cast<double>(node->GetProfile()->GetSize()) / 1e6;
        std::filesystem::remove(target);
        i = i + 1 < from + kExtractions ? i + 1 : from;
        state.ResumeTiming();
    }
    const Cost c = meter.Stop();
    const double n = static_cast<double>(state.iterations());
    state.counters["per_photo_cpu_s"] = c.cpu / n;
    state.counters["per_photo_MB_read"] = static_cast<double>(c.bytes) / 1e6 / n;
    state.counters["per_photo_decodes"] = static_cast<double>(c.decodes) / n;
    state.counters["photo_MB"] = megabytes / n;
    state.counters["drawn"] = drawn;
    std::filesystem::remove_all(folder);
}

const bool kRegistered = [] {
    for (const bool card : {false, true}) {
        const std::string device = card ? "card" : "cache";
        for (auto* b : {benchmark::RegisterBenchmark(("CameraCardTree/" + device).c_str(), CameraCardTree, card),
                        benchmark::RegisterBenchmark(("CameraCardRecoverDeleted/" + device).c_str(),
                                                     CameraCardRecoverDeleted, card),
                        benchmark::RegisterBenchmark(("CameraCardRecoverKnownStarts/" + device).c_str(),
                                                     CameraCardRecoverKnownStarts, card)})
            b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    for (const bool deleted : {false, true})
        for (const bool card : {false, true})
            benchmark::RegisterBenchmark(
                (std::string("CameraCardExtractOne/") + (deleted ? "deleted/" : "live/") + (card ? "card" : "cache"))
                    .c_str(),
                CameraCardExtractOne, card, deleted)
                ->Iterations(kExtractions)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    for (const bool deleted : {false, true})
        for (const bool card : {false, true})
            benchmark::RegisterBenchmark((std::string("CameraCardThumbnailOne/") + (deleted ? "deleted/" : "live/") +
                                          (card ? "card" : "cache"))
                                             .c_str(),
                                         CameraCardThumbnailOne, card, deleted)
                ->Iterations(kExtractions)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    return true;
}();

}  // namespace
