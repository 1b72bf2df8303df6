/*
 * Answers sector reads from an open file descriptor, after checking each request against the
 * sector size and length fixed at construction. GetSectorCount rounds up, so a partly filled last
 * sector can be read too.
 */
#include "recovery/writtenfiledevice.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"

CWrittenFileDevice::CWrittenFileDevice(int fd, uint64_t size, uint32_t bytesPerSector)
    : m_fd(fd), m_size(size), m_bytesPerSector(bytesPerSector) {}

uint64_t CWrittenFileDevice::GetSectorCount() {
    return m_bytesPerSector ? (m_size + m_bytesPerSector - 1) / m_bytesPerSector : 0;
}

bool CWrittenFileDevice::Read(void* buffer, uint64_t firstSector, uint64_t sectorCount, uint32_t bytesPerSector) {
    if (!buffer || bytesPerSector != m_bytesPerSector || !IsReadSizeSane(sectorCount, bytesPerSector)) return false;
    const uint64_t total = GetSectorCount();
    if (firstSector > total || sectorCount > total - firstSector) return false;
    const uint64_t from = firstSector * bytesPerSector;
    const auto bytes = static_cast<size_t>(sectorCount * bytesPerSector);
    // With m_size 1000 and 512-byte sectors, reading sector 1 gives from 512 and want 488; the
    // remaining 24 bytes are zeroed.
    const auto want = static_cast<size_t>(std::min<uint64_t>(bytes, m_size - std::min(m_size, from)));
    auto* out = static_cast<uint8_t*>(buffer);
    if (want > 0 && platform::ReadFileAt(m_fd, out, want, from) != static_cast<int64_t>(want)) return false;
    std::memset(out + want, 0, bytes - want);
    return true;
}
