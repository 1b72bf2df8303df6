// A readable array of sectors: a disk, a window of one, a cache over one, a
// dynamic volume. Sector i of a request lands at byte i * bytesPerSector.
//
// Read may be called from two threads at once: a scan reads its next block on
// one while its analysers read on the other. An implementation keeps no state
// between reads or guards what it keeps, and judges a read of its own by the
// calling thread's unreadable sectors (device.h); the scan's block cache is
// the one exception, used by the scan thread alone.
#pragma once

#include <cstdint>

class iDevice {
public:
    virtual ~iDevice() = default;
    [[nodiscard]] virtual bool Read(void* buffer, uint64_t firstSector, uint64_t sectorCount,
                                    uint32_t bytesPerSector) = 0;
    [[nodiscard]] virtual uint64_t GetSectorCount() = 0;
    virtual bool Open() = 0;
    virtual bool Close() = 0;
};

// The largest single read any device accepts; a larger request is refused
// rather than wrapped or allocated.
constexpr uint64_t kMaxReadBytes = 512ull << 20;

// Whether count sectors of bps bytes fit in one request (and in size_t).
inline bool IsReadSizeSane(uint64_t count, uint32_t bps) {
    return bps != 0 && count <= kMaxReadBytes / bps;
}
