// Reading a disk that is not in the page cache, as the scan reads it: blocks
// of 1000 sectors, the next block read ahead and not, the kernel told that
// the disk is read sequentially (posix_fadvise) and not; and the whole scan
// the same four ways. The scan gives no such hint: it did not help here. RESCUE_COLD_DEVICE names the disk or image, whose cached pages are
// dropped before every run; without it these benchmarks are skipped. A real
// disk's kernel read-ahead is usually 128 KiB; a loop device over an image
// stands for one when it reads the image directly:
//   losetup --direct-io=on -r -f --show IMAGE        (prints /dev/loopN)
//   echo 128 > /sys/block/loopN/queue/read_ahead_kb
//   RESCUE_COLD_DEVICE=/dev/loopN build/bench/rescue_bench --benchmark_filter=Cold
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "deep_scan/fatsearchcontroller.h"
#include "deep_scan/ntfssearchcontroller.h"
#include "deep_scan/rawsearchcontroller.h"
#include "deep_scan/searchmachine.h"
#include "device/database.h"
#include "device/device.h"
#include "device/storagedevicewithcache.h"
#include "filesystem/rawfileinfolist.h"
#include "filesystem/searchedpartitioninfo.h"
#include "platform/disks.h"

namespace {

const char* ColdDevice() { return std::getenv("RESCUE_COLD_DEVICE"); }

// Drops the device's pages from the page cache, so the next run reads the disk.
void DropCache(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// The hint on the disk's one shared handle, as the platform layer would give it.
void AdviseSequential(bool on) {
    platform::DiskInfo info;
    info.path = ColdDevice();
    info.bytesPerSector = 512;
    const platform::DiskHandle handle = platform::AcquireDiskHandle(info);
    if (handle.valid()) ::posix_fadvise(handle.fd, 0, 0, on ? POSIX_FADV_SEQUENTIAL : POSIX_FADV_NORMAL);
}

bool InjectColdDevice(benchmark::State& state) {
    const char* path = ColdDevice();
    if (!path) {
        state.SkipWithError("RESCUE_COLD_DEVICE not set");
        return false;
    }
    platform::DiskInfo info;
    info.path = path;
    info.bytesPerSector = 512;
    platform::SetInjectedDisks({info});
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    return true;
}

void ColdRead(benchmark::State& state) {
    if (!InjectColdDevice(state)) return;
    CDevice disk(0);
    const uint64_t sectors = disk.GetSectorCount();
    const uint64_t blocks = (sectors + 999) / 1000;
    for (auto _ : state) {
        state.PauseTiming();
        DropCache(ColdDevice());
        state.ResumeTiming();
        AdviseSequential(state.range(0) != 0);
        CStorageDeviceWithCache cache;
        cache.SetReadAheadMode(ReadAheadMode::kAlways);
        cache.SetInner(&disk);
        cache.SetBlockSectors(1000);
        const bool ahead = state.range(1) != 0;
        for (uint64_t k = 0; k < blocks; ++k)
            cache.LoadBlock(k, ahead && k + 1 < blocks ? k + 1 : CStorageDeviceWithCache::kNoBlock);
        AdviseSequential(false);
        state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(sectors * 512));
    }
    platform::ClearInjectedDisks();
}
BENCHMARK(ColdRead)
    ->ArgNames({"hint", "readAhead"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void ColdScan(benchmark::State& state) {
    if (!InjectColdDevice(state)) return;
    CDevice disk(0);
    CDataBase* db = CDataBase::GetInstance();
    size_t files = 0;
    for (auto _ : state) {
        state.PauseTiming();
        DropCache(ColdDevice());
        db->m_resumeBlock = 0;
        db->m_scanPaused = 0;
        db->m_scanStopped = 0;
        state.ResumeTiming();
        CRawFileInfoList list;
        CFATSearchController fat;
        CNTFSSearchController ntfs;
        CRAWSearchController raw;
        AdviseSequential(state.range(0) != 0);
        CSearchMachine machine;
        machine.SetReadAhead(state.range(1) != 0 ? ReadAheadMode::kWhenReadsWait : ReadAheadMode::kOff);
        machine.SetDevice(&disk);
        machine.m_rawFileList = &list;
        for (iFilesystemController* c : std::vector<iFilesystemController*>{&fat, &ntfs, &raw}) {
            c->SetRawFileList(&list);
            machine.AddController(c);
        }
        if (!machine.Search(nullptr, SCAN_RANGE{})) state.SkipWithError("scan refused");
        AdviseSequential(false);
        files = list.GetCount();
        for (CSearchedPartitionInfo* p : db->m_foundPartitions) delete p;
        db->m_foundPartitions.clear();
        state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(disk.GetSectorCount() * 512));
    }
    state.counters["files"] = static_cast<double>(files);
    platform::ClearInjectedDisks();
}
BENCHMARK(ColdScan)
    ->ArgNames({"hint", "readAhead"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
