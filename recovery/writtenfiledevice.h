// A file already written (a recovered file, a preview's copy) as a device of
// its own, so that the content check reads its bytes back from there and
// never from the source: sector i is the file's i-th sector, the device as
// long as the size given, and the bytes of the last sector past that size
// read as zeros. A read the file cannot answer whole (it is shorter than the
// size, or the read fails) fails.
#pragma once

#include <cstdint>

#include "device/idevice.h"

class CWrittenFileDevice : public iDevice {
public:
    // fd: open for reading, owned by the caller; size: the bytes checked.
    CWrittenFileDevice(int fd, uint64_t size, uint32_t bytesPerSector);

    bool Read(void* buffer, uint64_t firstSector, uint64_t sectorCount, uint32_t bytesPerSector) override;
    uint64_t GetSectorCount() override;
    bool Open() override { return true; }
    bool Close() override { return true; }

private:
    int m_fd;
    uint64_t m_size;
    uint32_t m_bytesPerSector;
};
