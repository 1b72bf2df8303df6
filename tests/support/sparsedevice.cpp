#include "support/sparsedevice.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "tools/api/byteview.h"

CSparseDevice::CSparseDevice(uint64_t sectorCount, uint32_t bytesPerSector)
    : m_sectorCount(sectorCount), m_bytesPerSector(bytesPerSector) {}

CSparseDevice::CSparseDevice(CSparseDevice&& other) noexcept
    : m_reads(other.m_reads.load()),
      m_extents(std::move(other.m_extents)),
      m_sectorCount(other.m_sectorCount),
      m_bytesPerSector(other.m_bytesPerSector) {}

CSparseDevice CSparseDevice::FromExtentFile(const std::vector<uint8_t>& file, uint32_t bytesPerSector) {
    const ByteView b(file.data(), file.size());
    if (!b.Equals(0, "XTNTS001", 8) || !b.Has(8, 8) || bytesPerSector == 0) return CSparseDevice(0, bytesPerSector);
    CSparseDevice device(b.Le64(8) / bytesPerSector, bytesPerSector);
    size_t at = 16;
    while (b.Has(at, 12)) {
        const uint64_t offset = b.Le64(at);
        const uint32_t length = b.Le32(at + 8);
        if (!b.Has(at + 12, length)) return CSparseDevice(0, bytesPerSector);
        device.Put(offset, std::span<const uint8_t>(file.data() + at + 12, length));
        at += 12 + size_t{length};
    }
    return device;
}

void CSparseDevice::Put(uint64_t offset, std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    const uint64_t end = offset + bytes.size();
    // The extent this one lands in or right after, else a new one.
    auto it = m_extents.upper_bound(offset);
    if (it != m_extents.begin() && std::prev(it)->first + std::prev(it)->second.size() >= offset)
        --it;
    else
        it = m_extents.emplace(offset, std::vector<uint8_t>()).first;
    std::vector<uint8_t>& into = it->second;
    const uint64_t start = it->first;
    if (into.size() < end - start) into.resize(end - start, 0);
    std::memcpy(into.data() + (offset - start), bytes.data(), bytes.size());
    // Later extents it now reaches are joined to it; their bytes past the
    // new ones stay.
    for (auto next = std::next(it); next != m_extents.end() && next->first <= start + into.size();) {
        const uint64_t nextEnd = next->first + next->second.size();
        if (nextEnd > start + into.size()) {
            const uint64_t keepFrom = start + into.size() - next->first;
            into.insert(into.end(), next->second.begin() + static_cast<std::ptrdiff_t>(keepFrom), next->second.end());
        }
        next = m_extents.erase(next);
    }
}

bool CSparseDevice::Read(void* buffer, uint64_t firstSector, uint64_t sectorCount, uint32_t bytesPerSector) {
    ++m_reads;
    if (!buffer || sectorCount == 0 || bytesPerSector != m_bytesPerSector ||
        !IsReadSizeSane(sectorCount, bytesPerSector) || firstSector >= m_sectorCount)
        return false;
    const uint64_t from = firstSector * bytesPerSector;
    const uint64_t to = from + sectorCount * bytesPerSector;
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, static_cast<size_t>(to - from));
    auto it = m_extents.upper_bound(from);
    if (it != m_extents.begin()) --it;
    for (; it != m_extents.end() && it->first < to; ++it) {
        const uint64_t a = std::max(from, it->first);
        const uint64_t b = std::min(to, it->first + it->second.size());
        if (a < b) std::memcpy(out + (a - from), it->second.data() + (a - it->first), static_cast<size_t>(b - a));
    }
    return true;
}
