// The scan controller that carves files out of raw sectors: every sector of
// every block is tested against all signatures; a recognised file is sized
// from its header or by a walk over the device and added to the scan's
// carved-file list and the category counters.
#pragma once

#include <atomic>
#include <cstdint>

#include "deep_scan/filesystemcontroller.h"
#include "deep_scan/rawfileandlyser.h"

class CRAWSearchController : public iFilesystemController {
public:
    CRAWSearchController() = default;
    ~CRAWSearchController() override = default;

    void SetDevice(iDevice* device) override { m_device = device; }
    void SetBlockSize(int sectors) override { m_blockSize = sectors; }
    void BeginScan() override;
    void EndScan(iSearch*) override {}
    int ProcessSectors(const uint8_t* buffer, uint64_t firstSector, uint64_t sectorCount,
                       CSearchStatistics* stats) override;
    [[nodiscard]] int GetControllerType() const override { return CONTROLLER_RAW; }
    void CollectFoundPartitions(std::vector<CSearchedPartitionInfo*>&, iDevice*) override {}
    void SetRawFileList(CRawFileInfoList* list) override { m_rawFileList = list; }
    void SetProgressUnits(uint64_t) override {}
    // The carved files are saved by their list; the controller has no data of its own.
    void Save(IRSData*) override {}
    void Load(IRSData*) override {}
    CNode* BuildFileTree(CSearchedPartitionInfo*, iDevice*, iSearch*) override { return nullptr; }

    // The category counter of the state store that a carved file of this
    // type adds to; null for types counted in the total only.
    static std::atomic<uint64_t>* GetCategoryCounter(int type);

private:
    iDevice* m_device = nullptr;  // the scan's block cache; not owned
    int m_blockSize = 0;
    CRawFileInfoList* m_rawFileList = nullptr;  // not owned
    RawFileAndlyser m_analyser;
    // Whether walks may poll the stop flag: not when it was still set from
    // an earlier run as this one began.
    bool m_pollStop = true;
};
