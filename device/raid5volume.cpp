#include "device/raid5volume.h"

#include <cstring>

#include "device/device.h"

CRaid5Volume* CRaid5Volume::Create(int kind, const DynamicVolumeDescriptor* descriptor, const ExtentList* extents) {
    const size_t n = extents ? extents->size() : 0;
    const size_t present = CountPresent(extents);
    if (present != n && present + 1 != n) return nullptr;
    return new CRaid5Volume(kind, descriptor, extents);
}

CRaid5Volume::CRaid5Volume(int kind, const DynamicVolumeDescriptor* descriptor, const ExtentList* extents)
    : CExtentVolumeDevice(kind, descriptor, extents), m_members(m_extents.begin(), m_extents.end()) {
    for (const tagVoulumePart* member : m_members) m_anyStale = m_anyStale || member->stale;
}

bool CRaid5Volume::ReadMemberRow(const tagVoulumePart* member, void* dst, uint64_t row, uint64_t L,
                                 uint64_t count) const {
    if (!member || !member->disk) return false;
    const uint64_t s = m_stripeSectors;
    const uint64_t m = row * s + L % s;
    const uint64_t o = member->volumeOffset;
    const uint64_t end = member->sectorCount > UINT64_MAX - o ? UINT64_MAX : o + member->sectorCount;
    if (m < o || m > end || count > end - m) return false;
    if (m - o > UINT64_MAX - member->diskStart) return false;
    return ReadMemberSectors(member->disk, dst, member->diskStart + (m - o), count);
}

bool CRaid5Volume::ReadChunk(uint64_t m, uint8_t* dst, uint64_t row, uint64_t L, uint64_t chunk, bool takeStale,
                             std::vector<uint8_t>* scratch, bool* disputed) const {
    auto serves = [takeStale](const tagVoulumePart* member) { return takeStale || !member || !member->stale; };
    if (serves(m_members[m]) && ReadMemberRow(m_members[m], dst, row, L, chunk)) {
        *disputed = m_members[m]->disputed;
        return true;
    }
    // Rebuild: the XOR of the row's other members, parity included. One
    // scratch chunk is enough, however many members there are.
    const size_t bytes = static_cast<size_t>(chunk * kDynamicSectorSize);
    std::memset(dst, 0, bytes);
    scratch->resize(bytes);
    *disputed = false;
    for (uint64_t i = 0; i < m_members.size(); ++i) {
        if (i == m) continue;
        if (!serves(m_members[i]) || !ReadMemberRow(m_members[i], scratch->data(), row, L, chunk)) {
            std::memset(dst, 0, bytes);
            return false;
        }
        *disputed = *disputed || m_members[i]->disputed;
        for (size_t k = 0; k < bytes; ++k) dst[k] ^= (*scratch)[k];
    }
    return true;
}

bool CRaid5Volume::Read(void* buffer, uint64_t first, uint64_t count, uint32_t /*bytesPerSector*/) {
    uint64_t n = 0;
    const VolumeRange range = ApplyVolumeRange(buffer, first, count, m_descriptor.sectorCount, &n);
    if (range == VolumeRange::kFail) return false;
    const uint64_t members = m_members.size();
    if (members < 2) return false;  // the mapping divides by N - 1
    if (range == VolumeRange::kDone) return true;
    const uint64_t s = m_stripeSectors;
    auto* p = static_cast<uint8_t*>(buffer);
    uint64_t at = first;
    uint64_t left = n;
    uint64_t lost = 0;      // taken from a stale member: counted unreadable
    uint64_t doubtful = 0;  // read through a disputed extent
    auto tally = [&] {
        if (lost) AddUnreadableSectors(lost);
        if (doubtful) AddDoubtfulSectors(doubtful);
    };
    std::vector<uint8_t> scratch;
    while (left) {
        const uint64_t row = at / (s * (members - 1));
        const uint64_t d = (at / s) % (members - 1);
        const uint64_t m = ((members - row % members) + d) % members;
        const uint64_t chunk = s - at % s < left ? s - at % s : left;
        bool disputed = false;
        if (ReadChunk(m, p, row, at, chunk, false, &scratch, &disputed)) {
            if (disputed) doubtful += chunk;
        } else {
            // Only a stale member can still give it: taken, but counted.
            if (!m_anyStale || !ReadChunk(m, p, row, at, chunk, true, &scratch, &disputed)) {
                tally();
                return false;
            }
            lost += chunk;
        }
        p += chunk * kDynamicSectorSize;
        at += chunk;
        left -= chunk;
    }
    tally();
    return !(count == 1 && lost != 0);
}
