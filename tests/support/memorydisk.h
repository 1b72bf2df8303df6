// A physical disk in memory, for tests of what reads CDevice members (the
// dynamic volume devices, the LDM reader): sparse 512-byte sectors, the
// unstored ones zero or stamped with the disk's tag and their own number, a
// set of unreadable sectors and a log of the reads asked of it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "device/device.h"

class CMemoryDisk : public CDevice {
public:
    // How unreadable sectors fail: the whole request (as the model of a
    // member read has it), or as a real disk does (zeros, counted as
    // unreadable, true while any sector of the request was read).
    enum class FailMode { kWholeRead, kLikeDisk };

    // tag != 0: an unstored sector s holds the 8-byte value Stamp(tag, s)
    // repeated; tag 0: unstored sectors are zero.
    CMemoryDisk(uint64_t sectorCount, uint64_t tag = 0);

    bool Read(void* buffer, uint64_t firstSector, uint64_t sectorCount, uint32_t bytesPerSector) override;
    uint64_t GetSectorCount() override { return m_sectorCount; }

    static uint64_t Stamp(uint64_t tag, uint64_t sector) { return (tag << 48) | sector; }
    // The disk and sector a stamped 512-byte sector came from; false when
    // the sector is not one stamp repeated.
    static bool ReadStamp(const uint8_t* sector, uint64_t* tag, uint64_t* number);

    void SetSector(uint64_t sector, const uint8_t* bytes512);
    void SetSectors(const std::map<uint64_t, std::vector<uint8_t>>& sectors);
    void FailSector(uint64_t sector) { m_failing.insert(sector); }
    void SetFailMode(FailMode mode) { m_mode = mode; }

    std::vector<std::pair<uint64_t, uint64_t>> m_reads;  // first, count

private:
    uint64_t m_sectorCount;
    uint64_t m_tag;
    FailMode m_mode = FailMode::kWholeRead;
    std::map<uint64_t, std::vector<uint8_t>> m_sectors;
    std::set<uint64_t> m_failing;
};
