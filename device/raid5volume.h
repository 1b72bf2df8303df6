// A RAID-5 dynamic volume: stripes of 128 sectors over N members in the
// left-symmetric layout. The parity of row r lies on member N - 1 - (r mod N)
// and data chunk d of the row on the member after it, d + 1 places on. A
// chunk its member cannot give is rebuilt as the XOR of the row's other
// members, so one member may be missing. A stale member counts as missing
// while the others rebuild its chunks; what only it can still give (alone
// or in a rebuild) is taken and counted unreadable. A chunk read or rebuilt
// through a disputed extent is counted doubtful.
#pragma once

#include <vector>

#include "device/dynamicdevice.h"

class CRaid5Volume : public CExtentVolumeDevice {
public:
    // Made when every extent has its disk or exactly one lacks it; else null.
    static CRaid5Volume* Create(int kind, const DynamicVolumeDescriptor* descriptor, const ExtentList* extents);

    // Fails by the range rule, with fewer than two members, or when a chunk
    // can be neither read nor rebuilt; the chunks before it are kept. Chunks
    // taken from a stale member are counted unreadable and fail a one-sector
    // read.
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bytesPerSector) override;

    // count sectors of member's row `row`, starting at volume sector L's
    // place in the stripe. Fails when the member is absent, when the sectors
    // lie outside its extent or when they cannot all be read.
    bool ReadMemberRow(const tagVoulumePart* member, void* dst, uint64_t row, uint64_t L, uint64_t count) const;

    [[nodiscard]] uint64_t GetStripeSectors() const { return m_stripeSectors; }

private:
    CRaid5Volume(int kind, const DynamicVolumeDescriptor* descriptor, const ExtentList* extents);

    // Member m's chunk of row `row` at volume sector L, read or rebuilt from
    // the others into dst; stale members serve only with takeStale.
    // *disputed tells whether a disputed extent gave any of it.
    bool ReadChunk(uint64_t m, uint8_t* dst, uint64_t row, uint64_t L, uint64_t chunk, bool takeStale,
                   std::vector<uint8_t>* scratch, bool* disputed) const;

    uint64_t m_stripeSectors = kDynamicStripeSectors;
    std::vector<const tagVoulumePart*> m_members;  // the extents, by column
    bool m_anyStale = false;
};
