// Finds every disk, reads its partition table (GPT, MBR with its chain of
// extended boot records, or a file system at sector 0), probes each partition
// and fills the state store's disk and volume lists.
//
// Objects made here are kept for the enumerator's life: one CDevice per disk
// path, reused by every later run while the same disk is behind that path, and
// the windows, dynamic volume devices and volume records of every run, since
// rows, the selection, results and saved-scan matching keep pointers to them.
// A disk that is gone, or whose path now names another disk, is not listed;
// its device stays, closed, and reads as unreadable sectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device/bitlockerquery.h"
#include "device/partitioninfo.h"
#include "platform/disks.h"
#include "platform/mountinfo.h"

class CBasicDevice;
class CDevice;
class IDynamicDevice;
class iDevice;
struct PartitionStruct;

// The partitions of one disk while it is processed; the windows they point
// to belong to the enumerator.
using PartitionInfoList = std::vector<std::unique_ptr<CPartitionInfo>>;

// What a probe found at a volume start.
struct VolumeProbeResult {
    int32_t m_fileSystem = 0;  // FileSystemCode, 0 when none was recognised
    uint64_t m_size = 0;       // sectors, as the boot sector gives it
    char m_label[CPartitionInfo::kLabelSize] = {};
};

// A gap of a disk not covered by any volume, offered for scanning.
struct UnallocatedArea {
    uint64_t m_firstSector = 0;
    uint64_t m_sectorCount = 0;
};

class CDeviceEnumerator {
public:
    // Extended boot records are followed at most this deep; a real chain has
    // one record per logical partition.
    static constexpr int kMaxExtendedDepth = 256;
    // Areas no larger than this many sectors are not offered.
    static constexpr uint64_t kMinUnallocatedSectors = 100000;

    using ProbeFunction = std::function<VolumeProbeResult(iDevice* disk, uint64_t firstSector)>;

    CDeviceEnumerator();
    ~CDeviceEnumerator();
    CDeviceEnumerator(const CDeviceEnumerator&) = delete;
    CDeviceEnumerator& operator=(const CDeviceEnumerator&) = delete;

    // The whole enumeration (run on the enumeration worker): fills the state
    // store's m_devices and m_partitions and sets m_bytesPerSector per disk.
    void EnumDevices();
    // Empties m_partitions, then m_devices; deletes nothing.
    void ClearLists();
    // Every disk held lets go of its descriptor (each closes once no read
    // holds it); the next run opens again the disks still there.
    void ReleaseDisks();
    [[nodiscard]] std::vector<CDevice*>* GetDeviceList();
    [[nodiscard]] std::vector<PartitionStruct*>* GetPartitionList();
    // Name of a code for the device-list rows; "Unidentified" for 0, 8 and
    // anything unknown. Writes at most size bytes, always terminated.
    static void GetFileSystemName(int code, char* out, size_t size);

    // True after a run in which disks were listed and every one of them
    // failed to open for lack of rights, so the windows can say it once.
    [[nodiscard]] bool WasAccessDenied() const { return m_accessDenied; }

    // The table of one disk, read from its own sectors: what ParseDisk does
    // after the sector size is known (it also sets the store's sector size).
    // Appends to list; returns the list size.
    size_t ParsePartitionTable(iDevice* disk, uint32_t bytesPerSector, PartitionInfoList* list);

    // The display text of a disk: "vendor  product  bus", at most 49 bytes.
    static std::string MakeDiskText(const std::string& vendor, const std::string& product, const std::string& bus);
    // The same text whole, as a disk's row shows it.
    static std::string MakeDiskName(const std::string& vendor, const std::string& product, const std::string& bus);
    // A disk as its rows show it (MakeDiskText), with its device or image
    // path when another of the listed disks shows the same text.
    static std::string NameListedDisk(CDevice* disk, const std::vector<CDevice*>& listed);

    // The gaps of a disk of diskSectors sectors between the given volumes
    // (first sector and count on the disk), larger than kMinUnallocatedSectors.
    static std::vector<UnallocatedArea> FindUnallocatedAreas(std::vector<UnallocatedArea> volumes,
                                                             uint64_t diskSectors);
    // The same for a listed disk, from the volumes of m_partitions on it.
    [[nodiscard]] std::vector<UnallocatedArea> GetUnallocatedAreas(CDevice* disk) const;

    // Tests: replace the file-system probe.
    void SetProbe(ProbeFunction probe) { m_probe = std::move(probe); }

private:
    void ProcessDevices();
    size_t ParseDisk(CDevice* disk, PartitionInfoList* list);
    void ParseGpt(iDevice* disk, uint32_t bps, uint64_t diskCount, PartitionInfoList* list);
    void AddGptPartition(iDevice* disk, uint64_t diskCount, const GptEntry& entry, PartitionInfoList* list);
    void ProbeWholeDisk(iDevice* disk, uint64_t diskCount, PartitionInfoList* list);
    void AddPartition(iDevice* disk, uint64_t diskCount, const MbrEntry& entry, uint64_t base,
                      PartitionInfoList* list);
    void WalkExtended(iDevice* disk, uint32_t bps, uint64_t diskCount, uint64_t extendedBase, uint64_t recordSector,
                      PartitionInfoList* list, std::set<uint64_t>* visited, int depth);
    // The probe's size, code and label applied to a partition; count already clipped.
    void ApplyProbe(iDevice* disk, uint64_t diskCount, CPartitionInfo* info);
    void AddWindow(iDevice* disk, std::unique_ptr<CPartitionInfo> info, PartitionInfoList* list);
    // Linux in place of drive letters: device numbers and mount points.
    void AssignMountPoints(CDevice* disk, uint32_t bps, const PartitionInfoList& list);
    void MakePartitionStructs(CDevice* disk, const PartitionInfoList& list);
    // Dynamic-disk volumes join the list here, after all basic partitions;
    // a listed one is read through its volume device.
    void AddDynamicVolumes();
    // The CDevice of the disk listed at a path: the one held for it while
    // the same disk is there, else a fresh one.
    CDevice* DeviceFor(int diskNumber, const platform::DiskInfo& info);

    CBitLockerQuery m_bitLocker;
    ProbeFunction m_probe;
    bool m_accessDenied = false;
    std::vector<platform::MountEntry> m_mountTable;  // read once per run

    std::map<std::string, std::unique_ptr<CDevice>> m_disks;
    std::vector<std::unique_ptr<CDevice>> m_retiredDisks;  // replaced at their path; others may still point at them
    std::vector<std::unique_ptr<CBasicDevice>> m_windows;
    std::vector<std::unique_ptr<IDynamicDevice>> m_dynamicVolumes;
    std::vector<std::unique_ptr<PartitionStruct>> m_records;
};
