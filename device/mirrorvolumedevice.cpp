#include "device/mirrorvolumedevice.h"

#include <cstring>
#include <vector>

#include "device/device.h"
#include "device/driveletters.h"

namespace {

bool HasStaleExtent(const IDynamicDevice* plex) {
    ExtentList extents;
    plex->GetExtents(&extents);  // borrowed records
    for (const tagVoulumePart* e : extents)
        if (e && e->stale) return true;
    return false;
}

}  // namespace

CMirrorVolumeDevice* CMirrorVolumeDevice::Create(int kind, const DynamicVolumeDescriptor* descriptor,
                                                 IDynamicDevice* plex1, IDynamicDevice* plex2) {
    if (!plex1 && !plex2) return nullptr;
    auto* mirror = new CMirrorVolumeDevice(kind, descriptor);
    if (plex1) mirror->m_plexes.push_back(plex1);
    if (plex2) mirror->m_plexes.push_back(plex2);
    // A plex on a stale member may lack the last writes: the others first.
    for (IDynamicDevice* plex : mirror->m_plexes)
        if (!HasStaleExtent(plex)) mirror->m_readOrder.push_back(plex);
    mirror->m_currentPlexes = mirror->m_readOrder.size();
    for (IDynamicDevice* plex : mirror->m_plexes)
        if (HasStaleExtent(plex)) {
            mirror->m_readOrder.push_back(plex);
            if (!mirror->m_stalePlex) mirror->m_stalePlex = plex;
        }
    return mirror;
}

CMirrorVolumeDevice::CMirrorVolumeDevice(int kind, const DynamicVolumeDescriptor* descriptor) : m_kind(kind) {
    if (descriptor) m_descriptor = *descriptor;
}

CMirrorVolumeDevice::~CMirrorVolumeDevice() {
    for (IDynamicDevice* plex : m_plexes) delete plex;
    m_plexes.clear();
}

CMirrorVolumeDevice::PlexRead CMirrorVolumeDevice::ReadFromPlexes(void* dst, uint64_t sector, uint64_t count) {
    IDynamicDevice* doubtful = nullptr;
    for (size_t i = 0; i < m_readOrder.size(); ++i) {
        IDynamicDevice* plex = m_readOrder[i];
        if (!plex) continue;
        bool readable = false;
        bool counted = false;
        {
            // What a plex counts doubtful is taken back: only what is handed
            // on is counted, below.
            const DoubtfulSectorsScope scope;
            const uint64_t before = GetThreadUnreadableSectors();
            readable = plex->Read(dst, sector, count, kDynamicSectorSize) && GetThreadUnreadableSectors() == before;
            counted = scope.Counted();
        }
        if (readable && !counted) return PlexRead::kWhole;
        // A plex on current members whose extents are disputed reads what
        // its disks hold; a stale plex's sectors are not taken so.
        if (readable && !doubtful && i < m_currentPlexes) doubtful = plex;
    }
    if (!doubtful) return PlexRead::kLost;
    const uint64_t before = GetThreadUnreadableSectors();
    if (doubtful->Read(dst, sector, count, kDynamicSectorSize) && GetThreadUnreadableSectors() == before)
        return PlexRead::kDoubtful;
    return PlexRead::kLost;
}

bool CMirrorVolumeDevice::Read(void* buffer, uint64_t first, uint64_t count, uint32_t /*bytesPerSector*/) {
    uint64_t n = 0;
    const VolumeRange range = ApplyVolumeRange(buffer, first, count, m_descriptor.sectorCount, &n);
    if (range != VolumeRange::kRead) return range == VolumeRange::kDone;
    auto* p = static_cast<uint8_t*>(buffer);
    uint64_t at = first;
    uint64_t left = n;
    uint64_t lost = 0;
    std::vector<uint8_t> stale;
    while (left) {
        const uint64_t chunk = left < m_chunkSectors ? left : m_chunkSectors;
        if (ReadFromPlexes(p, at, chunk) == PlexRead::kLost) {
            bool staleRead = false;
            for (uint64_t i = 0; i < chunk; ++i) {
                uint8_t* one = p + i * kDynamicSectorSize;
                if (ReadFromPlexes(one, at + i, 1) != PlexRead::kLost) continue;
                // No plex gives it whole: what a stale plex holds is still
                // the best guess, but it is counted like a lost sector.
                if (m_stalePlex) {
                    if (!staleRead) {
                        const DoubtfulSectorsScope counted;  // counted unreadable instead
                        stale.resize(static_cast<size_t>(chunk * kDynamicSectorSize));
                        (void)m_stalePlex->Read(stale.data(), at, chunk, kDynamicSectorSize);
                        staleRead = true;
                    }
                    std::memcpy(one, stale.data() + i * kDynamicSectorSize, kDynamicSectorSize);
                } else {
                    std::memset(one, 0, kDynamicSectorSize);
                }
                ++lost;
            }
        }
        p += chunk * kDynamicSectorSize;
        at += chunk;
        left -= chunk;
    }
    if (lost) AddUnreadableSectors(lost);
    return !(count == 1 && lost != 0);
}

bool CMirrorVolumeDevice::IsSameVolume(IDynamicDevice* other) { return IsSameDynamicVolume(this, other); }

void CMirrorVolumeDevice::GetExtents(ExtentList* out) const {
    for (const IDynamicDevice* plex : m_plexes)
        if (plex) plex->GetExtents(out);
}

char CMirrorVolumeDevice::GetDriveLetter() const {
    return GetDriveLetterFromDmVolume(m_descriptor.volumeName, m_descriptor.diskGroupName);
}
