// Byte access to one file for the content check's end tests: the file is a
// device of its own (sector 0 its first sector) of a known size, and nothing
// at or past that size is ever asked of it. A probe reads only the sectors
// its bytes lie in, so that a look at the last bytes costs one small read; a
// walk switches read-ahead on and reads the file in large pieces.
//
// Unlike the carving walks' window (rawsectorwindow.h) the buffer belongs to
// the reader, so a check never disturbs a size walk and needs no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class iDevice;

class CFileByteReader {
public:
    // The longest field At may ask for.
    static constexpr size_t kMaxField = 128 * 1024;
    // Read-ahead of a walk.
    static constexpr size_t kWalkReadAhead = 256 * 1024;

    CFileByteReader(iDevice* file, uint64_t size, uint32_t bytesPerSector);

    [[nodiscard]] uint64_t Size() const { return m_size; }
    // length bytes (1 to kMaxField) at offset, all inside the size; null
    // when they are not, or cannot be read. Valid until the next call.
    [[nodiscard]] const uint8_t* At(uint64_t offset, size_t length);
    // The bytes from offset on that stand behind one pointer (at least one,
    // none past the size); null as At.
    [[nodiscard]] const uint8_t* Span(uint64_t offset, size_t* available);
    // Bytes read past what a call asks for, while walking (0: probes only).
    void SetReadAhead(size_t bytes) { m_readAhead = bytes; }

    // Device reads and bytes read so far (tests and benchmarks).
    [[nodiscard]] uint64_t GetReadCount() const { return m_reads; }
    [[nodiscard]] uint64_t GetBytesRead() const { return m_bytesRead; }

private:
    bool Load(uint64_t offset, size_t length);

    iDevice* m_file = nullptr;
    uint64_t m_size = 0;
    uint32_t m_bytesPerSector = 0;
    size_t m_readAhead = 0;
    std::vector<uint8_t> m_buffer;
    uint64_t m_bufferOffset = 0;  // file offset of m_buffer[0] (a sector start)
    size_t m_bufferBytes = 0;     // valid bytes, none past the size
    uint64_t m_reads = 0;
    uint64_t m_bytesRead = 0;
};
