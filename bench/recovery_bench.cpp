// Recovering one contiguous file the size of the bench image (1 GiB by
// default) from the page-cached image, against a plain copy of the same bytes
// with read and write. Both write into a fresh file in the temporary folder,
// removed after each run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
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

}  // namespace
