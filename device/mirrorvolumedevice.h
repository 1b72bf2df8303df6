// A mirrored dynamic volume: one or two plexes (simple, spanned or striped
// devices) holding the same sectors. A chunk is taken whole from the first
// plex that gives it, plexes on current members before a plex with a stale
// extent. One that no plex gives whole (read, nothing counted unreadable or
// doubtful) is taken as it is from a plex on current members that reads it
// (its extents disputed), counted doubtful; else sector by sector alike, and
// a sector no plex gives so is the stale plex's (or zeros), counted
// unreadable.
#pragma once

#include <list>
#include <vector>

#include "device/dynamicdevice.h"

class CMirrorVolumeDevice : public IDynamicDevice {
public:
    static constexpr uint64_t kChunkSectors = 63;

    // Null when both plexes are null; otherwise owns the plexes given.
    static CMirrorVolumeDevice* Create(int kind, const DynamicVolumeDescriptor* descriptor, IDynamicDevice* plex1,
                                       IDynamicDevice* plex2);
    ~CMirrorVolumeDevice() override;
    CMirrorVolumeDevice(const CMirrorVolumeDevice&) = delete;
    CMirrorVolumeDevice& operator=(const CMirrorVolumeDevice&) = delete;

    // Fails only by the range rule, or when its one sector no plex on
    // current members reads; such sectors are counted as unreadable.
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bytesPerSector) override;
    uint64_t GetSectorCount() override { return m_descriptor.sectorCount; }
    bool Open() override { return true; }
    bool Close() override { return true; }
    bool IsSameVolume(IDynamicDevice* other) override;
    int GetVolumeKind() const override { return m_kind; }
    int GetFileSystemCode() const override { return m_descriptor.fileSystemCode; }
    void GetExtents(ExtentList* out) const override;
    char GetDriveLetter() const override;

    enum class PlexRead { kWhole, kDoubtful, kLost };
    // The first plex, in read order, that reads the sectors whole (true, no
    // unreadable or doubtful sector counted meanwhile); without one, the
    // first plex on current members that reads them, its doubtful sectors
    // counted; else lost.
    PlexRead ReadFromPlexes(void* dst, uint64_t sector, uint64_t count);

private:
    CMirrorVolumeDevice(int kind, const DynamicVolumeDescriptor* descriptor);

    std::list<IDynamicDevice*> m_plexes;  // owned, the first plex first
    // The plexes as they are tried: those without a stale extent first.
    std::vector<IDynamicDevice*> m_readOrder;
    size_t m_currentPlexes = 0;  // the first of m_readOrder, without a stale extent
    IDynamicDevice* m_stalePlex = nullptr;  // the first with a stale extent
    uint64_t m_chunkSectors = kChunkSectors;
    DynamicVolumeDescriptor m_descriptor;
    int m_kind;
};
