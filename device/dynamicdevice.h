// A volume of dynamic disks read as one sector device: sector 0 is the first
// sector of the volume and every volume sector is mapped onto its member
// disks. Five layouts implement it (simple, spanned, striped, mirror, RAID-5);
// all work in 512-byte sectors whatever bytes-per-sector a caller passes.
//
// Every read starts with the same range rule (ApplyVolumeRange). Sectors that
// no member can give come back as zeros and are added to the process-wide
// count of unreadable sectors (device/device.h); a read of one sector that no
// member can give fails, so that a caller retrying sector by sector learns
// which sectors are lost. Sectors read from a stale member (its database is
// older than its group's) or from a disputed extent (the members' databases
// describe it differently) keep their bytes and are counted doubtful
// (GetThreadDoubtfulSectors): what the disk holds there, not known to be the
// volume's. A mirror or RAID-5 volume takes them only where no current
// member gives the sectors, and counts what only a stale member gives
// unreadable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>

#include "device/idevice.h"

class CDevice;

// The layout of a volume, fixed when its device is made. The plexes of a
// mirror are simple, spanned or striped devices made with the mirror's kind.
enum DYNAMIC_VOLUME_KIND : int {
    DVK_SIMPLE = 2,
    DVK_MIRROR = 3,
    DVK_SPANNED = 4,
    DVK_STRIPED = 5,
    DVK_RAID5 = 6,
};

// Every dynamic volume device counts in sectors of this size.
constexpr uint32_t kDynamicSectorSize = 512;
// Stripe length of striped and RAID-5 volumes (64 KiB).
constexpr uint64_t kDynamicStripeSectors = 128;

// One extent: a run of contiguous sectors of a volume on one member disk.
struct tagVoulumePart {
    static constexpr size_t kDiskIdSize = 65;
    uint32_t columnIndex = 0;     // column of the partition record; used by no mapping
    char diskId[kDiskIdSize] = {};  // identity text of the member disk
    uint64_t diskStart = 0;       // absolute first sector on the disk; 0 when the disk is absent
    uint64_t volumeOffset = 0;    // sector of the volume (of the column when striped) where it begins
    uint64_t sectorCount = 0;
    CDevice* disk = nullptr;      // the opened disk holding it; null when absent
    // The disk's own database is older than its group's (or tells no age
    // beside ones that do): what it holds may be out of date.
    bool stale = false;
    // The group's databases that are not older describe this extent
    // differently (or could not be read): where it lies is in doubt.
    bool disputed = false;
};

// Whether what the extent holds is read as it is but counted doubtful.
[[nodiscard]] inline bool IsDoubtfulExtent(const tagVoulumePart* e) { return e && (e->stale || e->disputed); }

// The order of an extent list is the order of concatenation (spanned), of
// columns (striped, RAID-5) or of extents (simple). The lists own their records.
using ExtentList = std::list<tagVoulumePart*>;

// What a volume device keeps about itself.
struct DynamicVolumeDescriptor {
    static constexpr size_t kDiskGroupNameSize = 32;
    static constexpr size_t kVolumeNameSize = 128;
    char diskGroupName[kDiskGroupNameSize] = {};
    char volumeName[kVolumeNameSize] = {};
    int fileSystemCode = 0;  // FileSystemCode assumed for the volume
    uint64_t sectorCount = 0;
};

class IDynamicDevice : public iDevice {
public:
    ~IDynamicDevice() override = default;
    // Same kind, and every extent of this device has an equal one in other's.
    [[nodiscard]] virtual bool IsSameVolume(IDynamicDevice* other) = 0;
    [[nodiscard]] virtual int GetVolumeKind() const = 0;
    [[nodiscard]] virtual int GetFileSystemCode() const = 0;
    // Appends the device's own records (still owned by the device) to out;
    // a mirror gives its first plex's extents, then its second's.
    virtual void GetExtents(ExtentList* out) const = 0;
    // Linux has no drive letters: always 0.
    [[nodiscard]] virtual char GetDriveLetter() const = 0;
};

// What simple, spanned, striped and RAID-5 volumes share: their own copy of
// the extents, the descriptor and the kind, all fixed when they are made.
class CExtentVolumeDevice : public IDynamicDevice {
public:
    ~CExtentVolumeDevice() override;
    CExtentVolumeDevice(const CExtentVolumeDevice&) = delete;
    CExtentVolumeDevice& operator=(const CExtentVolumeDevice&) = delete;

    uint64_t GetSectorCount() override { return m_descriptor.sectorCount; }
    bool Open() override { return true; }
    bool Close() override { return true; }
    bool IsSameVolume(IDynamicDevice* other) override;
    int GetVolumeKind() const override { return m_kind; }
    int GetFileSystemCode() const override { return m_descriptor.fileSystemCode; }
    void GetExtents(ExtentList* out) const override;
    char GetDriveLetter() const override;
    [[nodiscard]] const DynamicVolumeDescriptor& GetDescriptor() const { return m_descriptor; }

protected:
    CExtentVolumeDevice(int kind, const DynamicVolumeDescriptor* descriptor, const ExtentList* extents);
    // The extents whose disk is set.
    static size_t CountPresent(const ExtentList* extents);

    ExtentList m_extents;
    DynamicVolumeDescriptor m_descriptor;
    int m_kind;
};

// Same kind, and CompareExtentLists of a's extents against b's.
[[nodiscard]] bool IsSameDynamicVolume(const IDynamicDevice* a, IDynamicDevice* b);

// Deletes every record, then empties the list.
void FreeExtentList(ExtentList* list);
// Frees dst when it is not empty, then appends a copy of every record of src.
void CopyExtentList(const ExtentList* src, ExtentList* dst);
// Whether every extent of a has an equal one in b (size, disk start, volume
// offset, disk and identity; the column is not compared). One-sided: an
// empty a matches any b.
[[nodiscard]] bool CompareExtentLists(const ExtentList* a, const ExtentList* b);

// The range rule of every dynamic volume read on a volume of sectorCount
// sectors. A request larger than any device accepts, or without a buffer,
// fails untouched. Otherwise the first count x 512 bytes are zeroed; the read
// fails when first > sectorCount or count > sectorCount; *n is count cut at
// the end of the volume, and a request with nothing left to read is done.
enum class VolumeRange { kFail, kDone, kRead };
[[nodiscard]] VolumeRange ApplyVolumeRange(void* buffer, uint64_t first, uint64_t count, uint64_t sectorCount,
                                           uint64_t* n);

// Sectors that volumes gave to reads on the calling thread with the bytes
// their members hold there, but from a stale member or a disputed extent.
// A caller compares the count before and after a read of its own, as with
// unreadable sectors; such a read is not the volume's own for certain.
[[nodiscard]] uint64_t GetThreadDoubtfulSectors();
void AddDoubtfulSectors(uint64_t count);

// While it lives, the doubtful sectors counted on this thread are taken back
// when it ends: a mirror tries its plexes and counts only what it hands on.
class DoubtfulSectorsScope {
public:
    DoubtfulSectorsScope();
    ~DoubtfulSectorsScope();
    DoubtfulSectorsScope(const DoubtfulSectorsScope&) = delete;
    DoubtfulSectorsScope& operator=(const DoubtfulSectorsScope&) = delete;
    // Whether reads inside it counted any.
    [[nodiscard]] bool Counted() const;

private:
    uint64_t m_before;
};

// Reads count 512-byte sectors of a member disk. True only when the disk
// answered true and this thread met no unreadable sector meanwhile: a disk
// gives zeros for the sectors it cannot read, which a redundant volume must
// take from elsewhere.
[[nodiscard]] bool ReadMemberSectors(CDevice* disk, void* buffer, uint64_t first, uint64_t count);
