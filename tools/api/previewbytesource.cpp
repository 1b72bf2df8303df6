#include "tools/api/previewbytesource.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

#include "platform/files.h"

namespace {

// The descriptor comes back only for a regular file; a pipe under the name
// cannot hang the open.
int OpenForPreview(const std::string& path) {
    if (path.empty()) return -1;
    return platform::OpenRegularFileAt(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace

int64_t CPreviewFileSource::GetLength() {
    const int fd = OpenForPreview(m_path);
    if (fd < 0) return -1;
    const int64_t length = platform::SeekFile(fd, 0, SEEK_END);
    platform::CloseFile(fd);
    return length;
}

int64_t CPreviewFileSource::ReadAt(uint64_t offset, void* buffer, size_t count) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return -1;
    const int fd = OpenForPreview(m_path);
    if (fd < 0) return -1;
    // A position other than the one asked for is a failure, not a short read.
    const int64_t position = platform::SeekFile(fd, static_cast<int64_t>(offset), SEEK_SET);
    if (position < 0 || static_cast<uint64_t>(position) != offset) {
        platform::CloseFile(fd);
        return -1;
    }
    const int64_t got = count ? platform::ReadFile(fd, buffer, count) : 0;
    platform::CloseFile(fd);
    return got < 0 ? 0 : got;
}

int64_t CPreviewMemorySource::ReadAt(uint64_t offset, void* buffer, size_t count) {
    if (offset >= m_bytes.size()) return 0;
    const size_t n = std::min<size_t>(count, m_bytes.size() - offset);
    if (n) std::memcpy(buffer, m_bytes.data() + offset, n);
    return static_cast<int64_t>(n);
}
