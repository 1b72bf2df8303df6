// Recovering one contiguous file the size of the bench image (1 GiB by
// default) from the page-cached image, against a plain copy of the same bytes
// with read and write. Both write into a fresh file in the temporary folder,
// removed after each run. And a folder of camera photos recovered with and
// without their check (deleted files are checked when written, live ones
// not), from memory and at a card reader's pace.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "benchimage.h"
#include "device/database.h"
#include "device/device.h"
#include "filesystem/datarunlist.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "platform/disks.h"
#include "platform/readbuffer.h"
#include "platform/outputdir.h"
#include "recovery/filedatawriter.h"
#include "recovery/recoverjob.h"
#include "cameraphoto.h"
#include "support/memorydevice.h"
#include "tests/recovery/recoverytest.h"

namespace {

// A file entry whose one run covers the whole image.
class WholeImageProfile : public CProfileBase {
public:
    explicit WholeImageProfile(int64_t size) {
        StoreName("whole.bin");
        m_size = size;
        m_checkState = CHECK_ALL;
    }
    FILETIME* GetCreationTime(FILETIME* out) const override { return out; }
    FILETIME* GetWriteTime(FILETIME* out) const override { return out; }
    FILETIME* GetAccessTime(FILETIME* out) const override { return out; }
    [[nodiscard]] int64_t GetRecordSector() const override { return 0; }
    [[nodiscard]] IDataRunList* CreateDataRunList() const override {
        auto* list = new CRAWDataRunList;
        list->PushRun(DataRun{0, m_size / 512});
        return list;
    }
    [[nodiscard]] int GetValidFields() const override { return 0; }
    [[nodiscard]] int64_t GetBaseLBA() const override { return 0; }
    [[nodiscard]] uint8_t GetSectorsPerCluster() const override { return 1; }
    void SetName(const char* name) override { StoreName(name); }
    int Save(IRSData*) override { return 0; }
    [[nodiscard]] PROFILE_KIND GetKind() const override { return PROFILE_KIND_RAW; }
    int Load(IRSData*) override { return 0; }
};

std::string OutputFolder() {
    const std::string folder = (std::filesystem::temp_directory_path() / "rescue-bench-out").string();
    std::filesystem::create_directories(folder);
    return folder;
}

void PlainCopy(benchmark::State& state) {
    const std::string& path = BenchImagePath();
    const std::string target = OutputFolder() + "/plain.bin";
    platform::ReadBuffer buf(1 << 20);  // on a page boundary, as cp reads
    for (auto _ : state) {
        const int in = ::open(path.c_str(), O_RDONLY);
        const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        uint64_t total = 0;
        for (;;) {
            const ssize_t n = ::read(in, buf.data(), buf.size());
            if (n <= 0) break;
            if (::write(out, buf.data(), static_cast<size_t>(n)) != n) break;
            total += static_cast<uint64_t>(n);
        }
        ::close(in);
        ::close(out);
        state.PauseTiming();
        ::unlink(target.c_str());
        state.ResumeTiming();
        state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(total));
    }
}
BENCHMARK(PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

void RecoverContiguousFile(benchmark::State& state) {
    InjectBenchImage();
    CDevice disk(0);
    const auto bytes = static_cast<int64_t>(BenchImageBytes());
    WholeImageProfile profile(bytes);
    CNode* node = CNode::Create();
    node->SetProfile(&profile);
    node->SetGeometry(0, 1);
    const std::string folder = OutputFolder();
    const int dirFd = platform::OpenDirectoryPath(folder);
    for (auto _ : state) {
        RecoverTarget target;
        target.dirFd = dirFd;
        target.name = "recovered.bin";
        target.fd = platform::CreateFileExclusive(dirFd, target.name);
        CFileDataWriter writer;
        writer.Init(nullptr, &disk);
        const RecoverResult result = writer.RecoverFile(node, target);
        ::close(target.fd);
        state.PauseTiming();
        if (result != RECOVER_OK) state.SkipWithError("recovery failed");
        platform::RemoveFileAt(dirFd, target.name);
        state.ResumeTiming();
        state.SetBytesProcessed(state.bytes_processed() + bytes);
    }
    ::close(dirFd);
    node->SetProfile(nullptr);
    CNode::Release(node);
    platform::ClearInjectedDisks();
}
BENCHMARK(RecoverContiguousFile)->Unit(benchmark::kMillisecond)->UseRealTime();


// Reads at a card reader's pace: each read waits until its bytes would have
// come at `bytesPerSecond` (0: at once, from memory).
class CCardPaceDevice : public iDevice {
public:
    CCardPaceDevice(iDevice* inner, double bytesPerSecond) : m_inner(inner), m_rate(bytesPerSecond) {}
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = m_inner->Read(buffer, first, count, bps);
        if (m_rate > 0)
            std::this_thread::sleep_until(start + std::chrono::duration<double>(static_cast<double>(count * bps) / m_rate));
        return ok;
    }
    uint64_t GetSectorCount() override { return m_inner->GetSectorCount(); }
    bool Open() override { return true; }
    bool Close() override { return true; }

private:
    iDevice* m_inner;
    double m_rate;
};

double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Eight 4000 x 3000 photos (about 4.8 MB each) one after another on a
// memory device, as a card's folder of pictures.
struct PhotoCard {
    static constexpr int kPhotos = 8;
    CMemoryDevice device{1, 512};
    std::vector<std::pair<uint64_t, uint64_t>> photos;  // first sector, bytes
};

const PhotoCard& Photos() {
    static const PhotoCard& card = *[] {
        auto* c = new PhotoCard;
        std::vector<uint8_t> bytes;
        for (int i = 0; i < PhotoCard::kPhotos; ++i) {
            const std::vector<uint8_t> photo = CameraPhoto(static_cast<uint32_t>(7 + i));
            c->photos.emplace_back(bytes.size() / 512, photo.size());
            bytes.insert(bytes.end(), photo.begin(), photo.end());
            bytes.resize((bytes.size() + 511) / 512 * 512, 0);
        }
        c->device = CMemoryDevice(std::move(bytes), 512);
        return c;
    }();
    return card;
}

// range(0): 1 the photos are deleted FAT files (checked when written), 0
// live ones (not); range(1): the card's pace in MB/s, 0 from memory;
// range(2): 1 each check runs beside the next photo's copy (as recoveries
// run), 0 right after its own.
void RecoverCameraPhotos(benchmark::State& state) {
    const bool deleted = state.range(0) != 0;
    const PhotoCard& card = Photos();
    CCardPaceDevice device(const_cast<CMemoryDevice*>(&card.device), static_cast<double>(state.range(1)) * 1e6);
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    CNode* root = CNode::Create();
    std::vector<std::unique_ptr<CTestProfile>> profiles;
    profiles.emplace_back(CTestProfile::Folder("DCIM"));
    root->SetProfile(profiles.back().get());
    root->SetGeometry(0, 1);
    uint64_t bytes = 0;
    for (size_t i = 0; i < card.photos.size(); ++i) {
        const std::string name = "IMG_000" + std::to_string(i) + ".JPG";
        auto* photo = new CTestProfile(name.c_str(), static_cast<int64_t>(card.photos[i].second));
        profiles.emplace_back(photo);
        photo->m_runs = {{static_cast<int64_t>(card.photos[i].first),
                          static_cast<int64_t>((card.photos[i].second + 511) / 512)}};
        photo->SetStatusBits(deleted ? PROFILE_STATUS_DELETED : 0);
        CNode* node = CNode::Create();
        node->SetProfile(photo);
        node->SetGeometry(0, 1);
        root->AddChild(node);
        bytes += card.photos[i].second;
    }
    const std::string folder = OutputFolder() + "/photos";
    std::vector<double> cpu;
    uint64_t whole = 0;
    for (auto _ : state) {
        std::filesystem::create_directories(folder);
        CRecoverJob job;
        if (state.range(2) == 0) job.SetCheckBesideBytesForTests(UINT64_MAX);
        char output[520] = {};
        const double before = ProcessCpuMs();
        job.RecoverAll(nullptr, &device, root, folder.c_str(), output, sizeof(output));
        cpu.push_back(ProcessCpuMs() - before);
        whole = job.m_filesRecovered;
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
        state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(bytes));
    }
    std::sort(cpu.begin(), cpu.end());
    state.counters["cpu_ms"] = cpu.empty() ? 0 : cpu[cpu.size() / 2];
    state.counters["whole"] = static_cast<double>(whole);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    for (CNode* n = root->GetFirstChild(); n;) {
        CNode* next = n->GetNextSibling();
        root->RemoveChild(n);
        n->SetProfile(nullptr);
        CNode::Release(n);
        n = next;
    }
    root->SetProfile(nullptr);
    CNode::Release(root);
}
BENCHMARK(RecoverCameraPhotos)
    ->ArgsProduct({{0, 1}, {0, 40, 90}, {1}})
    ->Args({1, 0, 0})
    ->Args({1, 40, 0})
    ->Args({1, 90, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
