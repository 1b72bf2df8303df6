// The whole scan through the driver, with the next block read ahead, over a
// disk of two and a half blocks made from the input: a short header places
// the rest of the input on the disk (so structures fall across block edges),
// names up to three unreadable sectors and a block to pause before; the scan
// is then continued to its end. FAT, NTFS and carving controllers all run.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "deep_scan/fatsearchcontroller.h"
#include "deep_scan/ntfssearchcontroller.h"
#include "deep_scan/partitionlists.h"
#include "deep_scan/partitionranking.h"
#include "deep_scan/rawsearchcontroller.h"
#include "deep_scan/searchmachine.h"
#include "device/database.h"
#include "device/idevice.h"
#include "filesystem/rawfileinfolist.h"
#include "tools/api/isearch.h"

namespace {

constexpr uint64_t kSectors = 2500;

// The disk: reads that touch a failing sector fail, as on a damaged disk.
class DamagedDisk : public iDevice {
public:
    DamagedDisk(std::vector<uint8_t> bytes, std::vector<uint64_t> failing)
        : m_bytes(std::move(bytes)), m_failing(std::move(failing)) {}
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        if (!buffer || count == 0 || bps != 512 || first >= kSectors || !IsReadSizeSane(count, bps)) return false;
        for (uint64_t s : m_failing)
            if (s >= first && s - first < count) return false;
        const uint64_t n = count < kSectors - first ? count : kSectors - first;
        std::memcpy(buffer, m_bytes.data() + first * 512, n * 512);
        std::memset(static_cast<uint8_t*>(buffer) + n * 512, 0, (count - n) * 512);
        return true;
    }
    uint64_t GetSectorCount() override { return kSectors; }
    bool Open() override { return true; }
    bool Close() override { return true; }

private:
    std::vector<uint8_t> m_bytes;
    std::vector<uint64_t> m_failing;
};

// Pauses once, before the block named, then never again.
class PausingPane : public iSearch {
public:
    explicit PausingPane(int pauseBefore) : m_pauseBefore(pauseBefore) {}
    void SetProgress(uint64_t, int) override {}
    void SetRange(uint64_t, uint64_t) override {}
    bool IsStopped() override { return false; }
    int PumpMessages() override { return 0; }
    void SetInfoText(const std::string&) override {}
    bool IsPaused() override { return m_polls++ == m_pauseBefore; }
    void SetPaused(bool) override {}
    void GetStatistics(CSearchStatistics*) override {}
    void SetStatistics(const CSearchStatistics&) override {}

private:
    int m_pauseBefore;
    int m_polls = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Header: u16 first sector, u8 pause block, u8 count of unreadable
    // sectors (0 to 3) and a u16 for each.
    if (size < 4) return 0;
    const uint64_t at = (data[0] | data[1] << 8) % kSectors;
    const int pauseBefore = data[2] % 4;  // 3: no pause (three blocks)
    const size_t damaged = data[3] % 4;
    size_t pos = 4;
    std::vector<uint64_t> failing;
    for (size_t i = 0; i < damaged && pos + 2 <= size; ++i, pos += 2)
        failing.push_back((data[pos] | data[pos + 1] << 8) % kSectors);
    std::vector<uint8_t> bytes(kSectors * 512);
    const size_t room = bytes.size() - at * 512;
    std::memcpy(bytes.data() + at * 512, data + pos, size - pos < room ? size - pos : room);
    DamagedDisk disk(std::move(bytes), std::move(failing));

    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = 512;
    db->m_resumeBlock = 0;
    db->m_scanPaused = 0;
    db->m_scanStopped = 0;
    db->m_manyNtfsCandidates = 0;
    CRawFileInfoList carved;
    CFATSearchController fat;
    CNTFSSearchController ntfs;
    CRAWSearchController raw;
    CSearchMachine machine;
    machine.SetReadAhead(ReadAheadMode::kAlways);  // the disk answers from memory
    machine.SetDevice(&disk);
    machine.m_rawFileList = &carved;
    machine.AddController(&fat);
    machine.AddController(&ntfs);
    machine.AddController(&raw);
    AttachRawFileList(machine.GetControllers(), &carved);

    PausingPane pane(pauseBefore);
    machine.Search(&pane, SCAN_RANGE{});
    if (db->m_scanPaused) {
        db->m_foundPartitions.clear();  // borrowed after a pause
        PausingPane rest(-1);
        machine.Search(&rest, SCAN_RANGE{});
    }
    DeletePartitionList(db->m_foundPartitions);
    return 0;
}
