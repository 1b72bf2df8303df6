// The scan driver: reads a device, or a sector range of it, in blocks of 1000
// sectors on a worker thread, hands every block to each registered controller,
// reports progress to the pane, honours pause and stop between blocks, then
// collects and ranks the found partitions. It also opens a found partition by
// asking the controller of its file system for the tree.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "deep_scan/scanrange.h"
#include "device/storagedevicewithcache.h"
#include "platform/readbuffer.h"
#include "tools/api/searchstatistics.h"

class CNode;
class CRawFileInfoList;
class CSearchedPartitionInfo;
class iDevice;
class iFilesystemController;
class iSearch;

class IContainerofFileSystemSearchController {
public:
    virtual ~IContainerofFileSystemSearchController() = default;
    virtual void AddController(iFilesystemController* controller) = 0;
};

class CSearchMachine : public IContainerofFileSystemSearchController {
public:
    static constexpr uint32_t kBlockSectors = 1000;

    CSearchMachine();
    // Frees the statistics and the block buffer; the controllers, the device,
    // the carved-file list and the trees built belong to others.
    ~CSearchMachine() override;
    CSearchMachine(const CSearchMachine&) = delete;
    CSearchMachine& operator=(const CSearchMachine&) = delete;

    // Appends to the controller list (not owned).
    void AddController(iFilesystemController* controller) override;
    void SetDevice(iDevice* device) { m_device = device; }

    // Runs one scan run on a worker thread while this thread pumps messages,
    // then collects, scores and sorts CDataBase::m_foundPartitions. Returns 1;
    // 0 when the run could not start (no device, an unusable sector size,
    // another scan or tree build running, no thread).
    int Search(iSearch* progress, SCAN_RANGE range);
    // The file tree of one found partition (Part of the ranking module).
    CNode* BuildTree(CSearchedPartitionInfo* partition, iSearch* progress, uint64_t progressUnits);
    // Gives sectors [firstSector, firstSector + sectorCount) of the cached
    // block to every controller; the range lies inside the loaded block.
    void ProcessBlock(uint64_t firstSector, uint64_t sectorCount, CSearchStatistics* stats);

    void SetDeviceAll(iDevice* device);
    void SetBlockSizeAll(int sectors);
    void BeginScanAll();
    void EndScanAll();

    [[nodiscard]] const std::vector<iFilesystemController*>& GetControllers() const { return m_controllers; }
    [[nodiscard]] const CSearchStatistics& GetStatistics() const { return *m_statistics; }
    [[nodiscard]] iDevice* GetDevice() const { return m_device; }
    // Sectors that could not be read in any run and were handed on as zeros.
    [[nodiscard]] uint64_t GetUnreadableSectors() const { return m_unreadableSectors; }
    [[nodiscard]] bool IsScanDone() const { return m_scanDone != 0; }
    // Whether the next block is read while the controllers work on this one:
    // by default while block reads wait on the device. The results are the
    // same either way.
    void SetReadAhead(ReadAheadMode mode) { m_readAhead = mode; }

    // Set directly by the page that creates the scan; not owned.
    CRawFileInfoList* m_rawFileList = nullptr;

private:
    void ScanThread();
    // Reads the block's sectors one by one into the cache's idle buffer (or
    // m_blockBuffer), zero-filling and counting those that fail; for a block
    // the cache could not load.
    const uint8_t* ReadBlockBySector(uint64_t firstSector, uint64_t sectorCount, uint32_t bytesPerSector);

    std::vector<iFilesystemController*> m_controllers;
    SCAN_RANGE m_range;
    iDevice* m_device = nullptr;
    std::unique_ptr<CSearchStatistics> m_statistics;
    iSearch* m_progress = nullptr;
    std::atomic<int> m_scanDone{0};
    uint64_t m_progressUnits = 0;
    platform::ReadBlock m_blockBuffer;
    uint32_t m_blockBufferBytesPerSector = 0;  // unit m_blockBuffer was sized for
    std::unique_ptr<CStorageDeviceWithCache> m_cacheDevice;
    uint64_t m_unreadableSectors = 0;
    ReadAheadMode m_readAhead = ReadAheadMode::kWhenReadsWait;
    // Range of the current run, clipped to the device.
    uint64_t m_runFirst = 0;
    uint64_t m_runEnd = 0;
};
