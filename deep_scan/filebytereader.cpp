/*
 * Serves byte ranges of one file out of a single buffer refilled by whole sectors. At and Span
 * look first whether the buffer already holds the offset and call Load only when it does not. At
 * promises a full field, Span whatever run stands there. Both test the offset against the size
 * before they call Load, which relies on it.
 */
#include "deep_scan/filebytereader.h"

#include <algorithm>

#include "device/idevice.h"

CFileByteReader::CFileByteReader(iDevice* file, uint64_t size, uint32_t bytesPerSector)
    : m_file(file), m_size(size), m_bytesPerSector(bytesPerSector) {}

bool CFileByteReader::Load(uint64_t offset, size_t length) {
    const uint32_t s = m_bytesPerSector;
    if (!m_file || (s != 512 && s != 4096)) return false;
    // Emptied first, so that a failed read leaves nothing At or Span would take as held.
    m_bufferBytes = 0;
    const uint64_t first = offset / s;
    auto tryRead = [&](uint64_t wanted) -> bool {
        const uint64_t endByte = std::min(m_size, offset + wanted);
        const uint64_t endSector = (endByte + s - 1) / s;
        const uint64_t count = endSector - first;
        const size_t bytes = static_cast<size_t>(count * s);
        if (m_buffer.size() < bytes) m_buffer.resize(bytes);
        ++m_reads;
        if (!m_file->Read(m_buffer.data(), first, count, s)) return false;
        m_bytesRead += bytes;
        m_bufferOffset = first * s;
        // With 512-byte sectors, a size of 1050 and 40 bytes wanted at 1000, sectors 1 and 2 are
        // read but only 538 bytes count as valid.
        m_bufferBytes = static_cast<size_t>(std::min(m_size, endSector * s) - m_bufferOffset);
        return true;
    };
    const size_t ahead = std::max(length, m_readAhead);
    if (tryRead(ahead)) return true;
    // One bad sector further on must not hide the bytes asked for.
    return ahead > length && tryRead(length);
}

const uint8_t* CFileByteReader::At(uint64_t offset, size_t length) {
    // Subtracting after the offset test avoids the sum of offset and length, which could wrap.
    if (length == 0 || length > kMaxField || offset > m_size || length > m_size - offset) return nullptr;
    const bool held = offset >= m_bufferOffset && offset - m_bufferOffset <= m_bufferBytes &&
                      length <= m_bufferBytes - (offset - m_bufferOffset);
    if (!held && !Load(offset, length)) return nullptr;
    return m_buffer.data() + (offset - m_bufferOffset);
}

const uint8_t* CFileByteReader::Span(uint64_t offset, size_t* available) {
    *available = 0;
    if (offset >= m_size) return nullptr;
    const bool held = offset >= m_bufferOffset && offset - m_bufferOffset < m_bufferBytes;
    if (!held && !Load(offset, 1)) return nullptr;
    *available = m_bufferBytes - static_cast<size_t>(offset - m_bufferOffset);
    return m_buffer.data() + (offset - m_bufferOffset);
}
