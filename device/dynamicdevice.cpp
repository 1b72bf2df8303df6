#include "device/dynamicdevice.h"

#include <cstring>
#include <set>
#include <string>
#include <tuple>

#include "device/device.h"
#include "device/driveletters.h"

namespace {
thread_local uint64_t t_doubtfulSectors = 0;
}  // namespace

uint64_t GetThreadDoubtfulSectors() { return t_doubtfulSectors; }

void AddDoubtfulSectors(uint64_t count) { t_doubtfulSectors += count; }

DoubtfulSectorsScope::DoubtfulSectorsScope() : m_before(t_doubtfulSectors) {}

DoubtfulSectorsScope::~DoubtfulSectorsScope() { t_doubtfulSectors = m_before; }

bool DoubtfulSectorsScope::Counted() const { return t_doubtfulSectors != m_before; }

void FreeExtentList(ExtentList* list) {
    if (!list) return;
    for (tagVoulumePart* p : *list) delete p;
    list->clear();
}

void CopyExtentList(const ExtentList* src, ExtentList* dst) {
    if (!dst) return;
    if (!dst->empty()) FreeExtentList(dst);
    if (!src) return;
    for (const tagVoulumePart* p : *src)
        if (p) dst->push_back(new tagVoulumePart(*p));
}

namespace {
using ExtentKey = std::tuple<uint64_t, uint64_t, uint64_t, const CDevice*, std::string>;

ExtentKey KeyOf(const tagVoulumePart& p) {
    return {p.sectorCount, p.diskStart, p.volumeOffset, p.disk,
            std::string(p.diskId, strnlen(p.diskId, sizeof p.diskId))};
}
}  // namespace

bool CompareExtentLists(const ExtentList* a, const ExtentList* b) {
    if (!a || a->empty()) return true;
    if (!b) return false;
    // A set keeps the test linear in the lists: a database may hold thousands.
    std::set<ExtentKey> inB;
    for (const tagVoulumePart* p : *b)
        if (p) inB.insert(KeyOf(*p));
    for (const tagVoulumePart* p : *a)
        if (p && !inB.count(KeyOf(*p))) return false;
    return true;
}

VolumeRange ApplyVolumeRange(void* buffer, uint64_t first, uint64_t count, uint64_t sectorCount, uint64_t* n) {
    if (!buffer || !IsReadSizeSane(count, kDynamicSectorSize)) return VolumeRange::kFail;
    std::memset(buffer, 0, static_cast<size_t>(count * kDynamicSectorSize));
    // The count alone is compared with the size, whatever first is.
    if (first > sectorCount || count > sectorCount) return VolumeRange::kFail;
    *n = count < sectorCount - first ? count : sectorCount - first;
    return *n == 0 ? VolumeRange::kDone : VolumeRange::kRead;
}

bool ReadMemberSectors(CDevice* disk, void* buffer, uint64_t first, uint64_t count) {
    if (!disk) return false;
    const uint64_t before = GetThreadUnreadableSectors();
    return disk->Read(buffer, first, count, kDynamicSectorSize) && GetThreadUnreadableSectors() == before;
}

CExtentVolumeDevice::CExtentVolumeDevice(int kind, const DynamicVolumeDescriptor* descriptor,
                                         const ExtentList* extents)
    : m_kind(kind) {
    if (descriptor) m_descriptor = *descriptor;
    CopyExtentList(extents, &m_extents);
}

CExtentVolumeDevice::~CExtentVolumeDevice() { FreeExtentList(&m_extents); }

bool CExtentVolumeDevice::IsSameVolume(IDynamicDevice* other) { return IsSameDynamicVolume(this, other); }

void CExtentVolumeDevice::GetExtents(ExtentList* out) const {
    if (out) out->insert(out->end(), m_extents.begin(), m_extents.end());
}

char CExtentVolumeDevice::GetDriveLetter() const {
    return GetDriveLetterFromDmVolume(m_descriptor.volumeName, m_descriptor.diskGroupName);
}

size_t CExtentVolumeDevice::CountPresent(const ExtentList* extents) {
    size_t n = 0;
    if (extents)
        for (const tagVoulumePart* p : *extents) n += (p && p->disk) ? 1 : 0;
    return n;
}

bool IsSameDynamicVolume(const IDynamicDevice* a, IDynamicDevice* b) {
    if (!a || !b || a->GetVolumeKind() != b->GetVolumeKind()) return false;
    // The lists borrow the devices' records; they are not freed here.
    ExtentList mine;
    ExtentList theirs;
    a->GetExtents(&mine);
    b->GetExtents(&theirs);
    return CompareExtentLists(&mine, &theirs);
}
