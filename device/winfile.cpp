#include "device/winfile.h"

#include <unistd.h>

#include "platform/files.h"

bool CWinFile::Open(const char* path, int mode, unsigned createMode) {
    Close();
    platform::FileOpen how;
    switch (mode) {
        case kRead: how = platform::FileOpen::ReadExisting; break;
        case kWrite: how = platform::FileOpen::WriteExisting; break;
        case kReadWrite: how = platform::FileOpen::ReadWriteExisting; break;
        case kCreateAlways: how = platform::FileOpen::CreateAlways; break;
        case kOpenAlways: how = platform::FileOpen::OpenAlways; break;
        default: return false;
    }
    m_fd = platform::OpenFile(path, how, createMode);
    return m_fd >= 0;
}

void CWinFile::Close() {
    platform::CloseFile(m_fd);
    m_fd = -1;
}

uint32_t CWinFile::Read(void* buffer, uint32_t size) {
    if (m_fd < 0 || (!buffer && size)) return 0;
    const int64_t got = platform::ReadFile(m_fd, buffer, size);
    return got > 0 ? static_cast<uint32_t>(got) : 0;
}

bool CWinFile::Write(const void* buffer, uint32_t size) {
    if (m_fd < 0 || (!buffer && size)) return false;
    return platform::WriteFile(m_fd, buffer, size) == static_cast<int64_t>(size);
}

bool CWinFile::Seek(uint64_t position) {
    if (m_fd < 0 || position > static_cast<uint64_t>(INT64_MAX)) return false;
    return platform::SeekFile(m_fd, static_cast<int64_t>(position), SEEK_SET) >= 0;
}

void CWinFile::SeekToBegin() {
    if (m_fd >= 0) platform::SeekFile(m_fd, 0, SEEK_SET);
}

void CWinFile::SeekToEnd() {
    if (m_fd >= 0) platform::SeekFile(m_fd, 0, SEEK_END);
}

uint64_t CWinFile::GetPosition() const {
    if (m_fd < 0) return ~0ull;
    const int64_t pos = platform::SeekFile(m_fd, 0, SEEK_CUR);
    return pos < 0 ? ~0ull : static_cast<uint64_t>(pos);
}
