// An ordinary file of the machine (a saved scan, a recovered file, a
// temporary extract), never a disk being read. Opens never follow a symbolic
// link in the last component and refuse anything but a regular file.
#pragma once

#include <cstdint>

class CWinFile {
public:
    // Modes: 0 read an existing file, 1 write an existing file, 2 read and
    // write an existing file, 3 read and write, created or emptied, 4 read and
    // write, created when missing.
    enum Mode : int { kRead = 0, kWrite = 1, kReadWrite = 2, kCreateAlways = 3, kOpenAlways = 4 };

    CWinFile() = default;
    CWinFile(const char* path, int mode) { Open(path, mode); }
    ~CWinFile() { Close(); }
    CWinFile(const CWinFile&) = delete;
    CWinFile& operator=(const CWinFile&) = delete;

    // A file that modes 3 and 4 create gets createMode (less the umask).
    bool Open(const char* path, int mode, unsigned createMode = 0644);
    void Close();
    [[nodiscard]] bool IsOpen() const { return m_fd >= 0; }

    // Bytes read by one read call; 0 when closed or on failure.
    uint32_t Read(void* buffer, uint32_t size);
    // True only when every byte was written.
    bool Write(const void* buffer, uint32_t size);
    bool Seek(uint64_t position);
    void SeekToBegin();
    void SeekToEnd();
    // Current position, or all ones when closed or on failure.
    [[nodiscard]] uint64_t GetPosition() const;

private:
    int m_fd = -1;
};
