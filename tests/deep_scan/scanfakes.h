// A progress pane and a controller that record what the scan driver does, for
// the driver's tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "deep_scan/filesystemcontroller.h"
#include "device/database.h"
#include "device/storagedevicewithcache.h"
#include "tools/api/isearch.h"
#include "tools/api/searchstatistics.h"

struct ProgressCall {
    uint64_t position;
    int force;
};

class CRecordingPane : public iSearch {
public:
    void SetProgress(uint64_t position, int force) override { m_progress.push_back({position, force}); }
    void SetRange(uint64_t low, uint64_t high) override {
        m_ranges.push_back({low, high});
        m_stop = false;
    }
    bool IsStopped() override {
        ++m_stopPolls;
        if (m_stopBefore >= 0 && m_stopPolls == m_stopBefore + 1) m_stop = true;
        return m_stop;
    }
    int PumpMessages() override { return 0; }
    void SetInfoText(const std::string& text) override { m_info = text; }
    bool IsPaused() override {
        ++m_pausePolls;
        if (m_pauseBefore >= 0 && m_pausePolls == m_pauseBefore + 1) m_paused = true;
        return m_paused;
    }
    void SetPaused(bool paused) override { m_paused = paused; }
    void GetStatistics(CSearchStatistics* out) override { *out = m_statistics; }
    void SetStatistics(const CSearchStatistics& statistics) override {
        m_statistics = statistics;
        ++m_statisticsCalls;
    }

    // Polls are counted per run: the n-th IsPaused of a run is asked before block n - 1.
    void NewRun(int pauseBefore, int stopBefore) {
        m_pauseBefore = pauseBefore;
        m_stopBefore = stopBefore;
        m_pausePolls = 0;
        m_stopPolls = 0;
        m_progress.clear();
        m_ranges.clear();
        m_statisticsCalls = 0;
    }

    int m_pauseBefore = -1;
    int m_stopBefore = -1;
    int m_pausePolls = 0;
    int m_stopPolls = 0;
    bool m_paused = false;
    bool m_stop = false;
    std::vector<ProgressCall> m_progress;
    std::vector<std::pair<uint64_t, uint64_t>> m_ranges;
    CSearchStatistics m_statistics;
    int m_statisticsCalls = 0;
    std::string m_info;
};

struct SeenBlock {
    uint64_t first;
    uint64_t count;
    bool fromCache;   // the bytes were the cache device's own block
    bool contentOk;   // every sector held its own number (or zeros where expected)
};

// Checks the bytes of every block against a device filled with sector numbers;
// sectors listed in m_zeroSectors must come as zeros.
class CRecordingController : public iFilesystemController {
public:
    explicit CRecordingController(int type = CONTROLLER_RAW) : m_type(type) {}

    void SetDevice(iDevice* device) override {
        m_device = device;
        m_devices.push_back(device);
        m_deviceIsCache.push_back(dynamic_cast<CStorageDeviceWithCache*>(device) != nullptr);
    }
    void SetBlockSize(int sectors) override { m_blockSize = sectors; }
    void BeginScan() override {
        m_calls.push_back("BeginScan");
        m_pausedAtBegin.push_back(CDataBase::GetInstance()->m_scanPaused.load());
        if (!CDataBase::GetInstance()->m_scanPaused) m_blocks.clear();
    }
    void EndScan(iSearch* progress) override {
        m_calls.push_back("EndScan");
        m_endPane = progress;
    }
    int ProcessSectors(const uint8_t* buffer, uint64_t firstSector, uint64_t sectorCount,
                       CSearchStatistics* stats) override {
        const uint32_t bps = CDataBase::GetInstance()->m_bytesPerSector;
        bool fromCache = false;
        if (auto* cache = dynamic_cast<CStorageDeviceWithCache*>(m_device)) {
            uint64_t n = 0;
            const uint8_t* block = cache->GetBlockData(&n);
            const uint64_t start = cache->GetCachedBlock() * 1000;
            fromCache = block && buffer == block + (firstSector - start) * bps;
        }
        bool ok = true;
        for (uint64_t j = 0; j < sectorCount; ++j) {
            const uint64_t s = firstSector + j;
            uint64_t got = 0;
            std::memcpy(&got, buffer + j * bps, 8);
            const uint64_t last8 = [&] {
                uint64_t v = 0;
                std::memcpy(&v, buffer + (j + 1) * bps - 8, 8);
                return v;
            }();
            const uint64_t want = m_zeroSectors.count(s) ? 0 : s;
            if (got != want || last8 != want) ok = false;
        }
        m_blocks.push_back({firstSector, sectorCount, fromCache, ok});
        stats->m_filesFound += sectorCount;
        return 1;
    }
    int GetControllerType() const override { return m_type; }
    void CollectFoundPartitions(std::vector<CSearchedPartitionInfo*>& found, iDevice*) override {
        m_calls.push_back("Collect");
        found.insert(found.end(), m_found.begin(), m_found.end());
    }
    void SetRawFileList(CRawFileInfoList* list) override { m_rawList = list; }
    void SetProgressUnits(uint64_t units) override { m_units = units; }
    void Save(IRSData*) override {}
    void Load(IRSData*) override {}
    CNode* BuildFileTree(CSearchedPartitionInfo* partition, iDevice* device, iSearch*) override {
        m_calls.push_back("BuildFileTree");
        m_builtPartition = partition;
        m_buildDevice = device;
        return m_tree;
    }
    bool IsFileSystemTypeHandled(int fsType) const override {
        for (int t : m_handled)
            if (t == fsType) return true;
        return false;
    }

    int m_type;
    iDevice* m_device = nullptr;
    std::vector<iDevice*> m_devices;
    std::vector<bool> m_deviceIsCache;
    int m_blockSize = 0;
    std::vector<std::string> m_calls;
    std::vector<int> m_pausedAtBegin;
    iSearch* m_endPane = nullptr;
    std::vector<SeenBlock> m_blocks;
    std::set<uint64_t> m_zeroSectors;
    std::vector<CSearchedPartitionInfo*> m_found;
    CRawFileInfoList* m_rawList = nullptr;
    uint64_t m_units = 0;
    std::vector<int> m_handled;
    CNode* m_tree = nullptr;
    CSearchedPartitionInfo* m_builtPartition = nullptr;
    iDevice* m_buildDevice = nullptr;
};
