// A file-system analyser of the deep scan. The scan driver hands every block
// of the scanned range to each controller in turn (FAT, NTFS, RAW); a
// controller keeps the evidence of its kind between blocks, turns it into
// found partitions at the end, builds the file tree of one of them on request
// and writes its evidence into a saved scan.
//
// Calling order, which every implementation may rely on:
//  1. SetRawFileList once after creation.
//  2. Scan thread, once per run: SetDevice (the driver's block cache over the
//     scanned device), SetBlockSize (1000), BeginScan; each step for all
//     controllers before the next.
//  3. Scan thread, per block in ascending order: ProcessSectors of every
//     controller with the same bytes and the same statistics record. The
//     bytes are valid during the call only: the driver may read the next
//     block meanwhile, on another thread and into another buffer, and reuses
//     this one after. Reads a controller makes through the device go on as usual.
//  4. Scan thread, after the last block (also after a pause or a stop):
//     EndScan, then SetDevice(nullptr): the cache device is deleted when the
//     run ends, so a controller must not keep or use it afterwards.
//  5. UI thread, after the scan thread ended: CollectFoundPartitions.
//  6. Opening a found partition: IsFileSystemTypeHandled, SetProgressUnits,
//     BuildFileTree, with a device that outlives the build.
//  7. Save / Load inside the saved scan's controllers section.
//
// Threads: one scan or one tree build runs at a time in the process (the
// driver holds the process-wide scan slot, see scanslot.h), because the
// controllers and their finders use process-wide buffers. Save runs on the
// background save thread and may overlap a tree build on the UI thread; both
// only read the evidence, and neither may change it.
#pragma once

#include <cstdint>
#include <vector>

class CNode;
class CRawFileInfoList;
class CSearchedPartitionInfo;
class IRSData;
class iDevice;
class iSearch;
struct CSearchStatistics;

// Values of GetControllerType, also written before each controller in a saved scan.
enum ControllerType : int {
    CONTROLLER_NTFS = 0,
    CONTROLLER_FAT = 1,
    CONTROLLER_RAW = 2,
};

class iFilesystemController {
public:
    virtual ~iFilesystemController() = default;

    // The device that reads during a run and its size limits refer to; null
    // after the run (step 4).
    virtual void SetDevice(iDevice* device) = 0;
    // Sectors per scan block; the driver always passes 1000.
    virtual void SetBlockSize(int sectors) = 0;
    // Starts empty, except when CDataBase::m_scanPaused is set: then the run
    // continues a paused scan and every piece of evidence is kept.
    virtual void BeginScan() = 0;
    // After the last block of a run; may report its own progress to the pane
    // (which may be null).
    virtual void EndScan(iSearch* progress) = 0;
    // One block: sectorCount sectors of CDataBase::m_bytesPerSector bytes,
    // the first of them firstSector of the scanned device. The bytes belong
    // to the driver and are valid during the call only. Returns 1; the
    // driver does not act on it.
    virtual int ProcessSectors(const uint8_t* buffer, uint64_t firstSector, uint64_t sectorCount,
                               CSearchStatistics* stats) = 0;
    [[nodiscard]] virtual int GetControllerType() const = 0;
    // Appends the controller's found partitions; the list does not own them.
    virtual void CollectFoundPartitions(std::vector<CSearchedPartitionInfo*>& found, iDevice* device) = 0;
    // The carved-file list of the scan (not owned).
    virtual void SetRawFileList(CRawFileInfoList* list) = 0;
    // Progress-bar units the next BuildFileTree may use.
    virtual void SetProgressUnits(uint64_t units) = 0;
    // Writes the evidence into the open section; store failures pass through.
    virtual void Save(IRSData* store) = 0;
    // Reads exactly what Save wrote; store failures pass through.
    virtual void Load(IRSData* store) = 0;
    // The folder tree of one found partition, owned by the caller; null when
    // none could be built.
    virtual CNode* BuildFileTree(CSearchedPartitionInfo* partition, iDevice* device, iSearch* progress) = 0;
    // Whether BuildFileTree serves partitions of that file-system code.
    [[nodiscard]] virtual bool IsFileSystemTypeHandled(int fsType) const {
        (void)fsType;
        return false;
    }
};
