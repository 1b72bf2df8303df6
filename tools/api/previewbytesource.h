// Where the hex and text previews read a file's bytes: an ordinary file,
// opened for each read and closed again (a preview copy may be replaced or
// removed while it is shown, and nothing keeps it open), or bytes in memory
// (the program's own pictures, tests, fuzzing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class IPreviewByteSource {
public:
    virtual ~IPreviewByteSource() = default;
    // The length in bytes; -1 when the bytes cannot be reached.
    [[nodiscard]] virtual int64_t GetLength() = 0;
    // One read of at most count bytes at offset: the bytes read (0 at or past
    // the end), or -1 when the source cannot be opened or positioned there.
    virtual int64_t ReadAt(uint64_t offset, void* buffer, size_t count) = 0;
};

// A regular file by path, read-only. Anything else (a folder, a device, a
// pipe, which could block the window) cannot be reached.
class CPreviewFileSource : public IPreviewByteSource {
public:
    explicit CPreviewFileSource(std::string path) : m_path(std::move(path)) {}
    [[nodiscard]] int64_t GetLength() override;
    int64_t ReadAt(uint64_t offset, void* buffer, size_t count) override;

private:
    std::string m_path;
};

class CPreviewMemorySource : public IPreviewByteSource {
public:
    explicit CPreviewMemorySource(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    CPreviewMemorySource(const uint8_t* bytes, size_t size) : m_bytes(bytes, bytes + size) {}
    [[nodiscard]] int64_t GetLength() override { return static_cast<int64_t>(m_bytes.size()); }
    int64_t ReadAt(uint64_t offset, void* buffer, size_t count) override;

private:
    std::vector<uint8_t> m_bytes;
};
