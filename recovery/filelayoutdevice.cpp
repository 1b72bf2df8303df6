/*
 * Presents the contents of one file as a device whose sector 0 is the file's first sector. The
 * contents are either bytes held in memory or a list of pieces that map file sectors to sectors of
 * the source device, with holes read as zeros. AddRuns and AddRun append pieces at
 * m_mappedSectors, so runs must arrive in file order and before the reads that need them. Read
 * finds the pieces by binary search and passes each part to ReadPiece.
 */
#include "recovery/filelayoutdevice.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "filesystem/datarunlist.h"

CFileLayoutDevice::CFileLayoutDevice(iDevice* source, uint32_t bytesPerSector, uint64_t baseLba,
                                     uint32_t sectorsPerCluster, uint64_t size)
    : m_source(source),
      m_bytesPerSector(bytesPerSector),
      m_baseLba(baseLba),
      m_sectorsPerCluster(sectorsPerCluster ? sectorsPerCluster : 1),
      m_size(size) {}

CFileLayoutDevice::CFileLayoutDevice(std::vector<uint8_t> bytes, uint32_t bytesPerSector)
    : m_bytesPerSector(bytesPerSector), m_size(bytes.size()), m_resident(std::move(bytes)), m_isResident(true) {}

bool CFileLayoutDevice::AddRuns(IDataRunList* runs) {
    if (!runs) return false;
    bool all = true;
    for (size_t i = 0; i < runs->GetCount(); ++i) {
        const DataRun& run = runs->At(i);
        if (run.m_length <= 0) continue;
        // AddRun stands left of && so that it is called for each run of positive length, even
        // after a failure.
        all = AddRun(run.m_start, static_cast<uint64_t>(run.m_length)) && all;
    }
    return all;
}

// With 8 sectors per cluster and a base of 2048, start 100 and 4 clusters give 32 sectors from
// device sector 2848.
bool CFileLayoutDevice::AddRun(int64_t start, uint64_t clusters) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    // One bad run blocks all later ones: appended without it, they would sit at the wrong file
    // offset.
    if (m_badRun || m_isResident) return false;
    const uint64_t spc = m_sectorsPerCluster;
    if (clusters > kMax / spc || (start < -1)) {
        m_badRun = true;
        return false;
    }
    const uint64_t sectors = clusters * spc;
    if (sectors == 0) return true;
    int64_t deviceSector = -1;
    if (start >= 0) {
        const auto s = static_cast<uint64_t>(start);
        // The division test comes first so that the later products cannot wrap; the last test
        // keeps the sector within the signed field, where negative means a hole.
        if (s > kMax / spc || s * spc > kMax - m_baseLba ||
            s * spc + m_baseLba > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            m_badRun = true;
            return false;
        }
        deviceSector = static_cast<int64_t>(s * spc + m_baseLba);
    }
    // Keeps fileSector + sectors from wrapping in Read.
    if (sectors > kMax - m_mappedSectors) {
        m_badRun = true;
        return false;
    }
    m_pieces.push_back({m_mappedSectors, sectors, deviceSector});
    m_mappedSectors += sectors;
    return true;
}

uint64_t CFileLayoutDevice::GetSectorCount() {
    if (m_bytesPerSector == 0) return 0;
    // Rounds up without an addition that could overflow: 1000 bytes in 512-byte sectors make 2.
    return m_size / m_bytesPerSector + (m_size % m_bytesPerSector ? 1 : 0);
}

bool CFileLayoutDevice::ReadPiece(uint8_t* out, const Piece& piece, uint64_t from, uint64_t count) {
    const size_t bytes = static_cast<size_t>(count * m_bytesPerSector);
    if (piece.deviceSector < 0) {
        std::memset(out, 0, bytes);
        return true;
    }
    const uint64_t first = static_cast<uint64_t>(piece.deviceSector) + (from - piece.fileSector);
    // Compares by subtraction, since first + count could wrap.
    if (!m_source || first > m_source->GetSectorCount() || count > m_source->GetSectorCount() - first) return false;
    ++m_sourceReads;
    m_sourceSectors += count;
    return m_source->Read(out, first, count, m_bytesPerSector);
}

bool CFileLayoutDevice::Read(void* buffer, uint64_t firstSector, uint64_t sectorCount, uint32_t bytesPerSector) {
    if (!buffer || bytesPerSector != m_bytesPerSector || !IsReadSizeSane(sectorCount, bytesPerSector)) return false;
    const uint64_t total = GetSectorCount();
    if (firstSector > total || sectorCount > total - firstSector) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    if (m_isResident) {
        const uint64_t from = firstSector * bytesPerSector;
        const size_t bytes = static_cast<size_t>(sectorCount * bytesPerSector);
        std::memset(out, 0, bytes);
        if (from < m_resident.size())
            std::memcpy(out, m_resident.data() + from,
                        static_cast<size_t>(std::min<uint64_t>(bytes, m_resident.size() - from)));
        return true;
    }
    uint64_t sector = firstSector;
    const uint64_t end = firstSector + sectorCount;
    // Pieces are in file order: find the first that holds `sector`.
    auto it = std::upper_bound(m_pieces.begin(), m_pieces.end(), sector,
                               [](uint64_t s, const Piece& p) { return s < p.fileSector; });
    if (it == m_pieces.begin()) return sectorCount == 0;
    // upper_bound stops at the first piece starting after the sector, so only the one before can
    // hold it; the loop checks that it reaches far enough.
    --it;
    while (sector < end) {
        if (it == m_pieces.end() || sector >= it->fileSector + it->sectors) return false;  // past the runs
        const uint64_t n = std::min(end, it->fileSector + it->sectors) - sector;
        if (!ReadPiece(out + (sector - firstSector) * bytesPerSector, *it, sector, n)) return false;
        sector += n;
        ++it;
    }
    // The last sector's bytes past the file's size are not the file's.
    const uint64_t endByte = end * bytesPerSector;
    if (endByte > m_size) {
        // For 1000 bytes read as two 512-byte sectors, keep is 1000 and the last 24 bytes are
        // cleared.
        const uint64_t keep = m_size > firstSector * bytesPerSector ? m_size - firstSector * bytesPerSector : 0;
        std::memset(out + keep, 0, static_cast<size_t>(sectorCount * bytesPerSector - keep));
    }
    return true;
}
