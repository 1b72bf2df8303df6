// Ordinary files of the machine (never the disks being read): opening with the
// five modes of the file wrapper, private temporary folders, the program's folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

enum class FileOpen {
    ReadExisting,      // read, must exist
    WriteExisting,     // write, must exist
    ReadWriteExisting, // read and write, must exist
    CreateAlways,      // read and write, created or truncated
    OpenAlways,        // read and write, created when missing
};

// Opens without following a symbolic link in the last component; -1 on failure.
// A file the open creates gets createMode (less the umask).
int OpenFile(const char* path, FileOpen how, unsigned createMode = 0644);
// openat (dirFd AT_FDCWD for a plain path), retried on EINTR; the descriptor
// only when it is an ordinary file, else it is closed and -1 returned. The
// open never waits on a special file (a FIFO, a device node): it is made
// non-blocking, and the flag is cleared again on an ordinary file unless
// flags hold O_NONBLOCK.
int OpenRegularFileAt(int dirFd, const char* path, int flags, unsigned mode = 0);
// Creates a new file that must not exist yet (O_EXCL), mode 0600; -1 on failure.
int CreateNewFile(const char* path);
// Makes a folder and any missing folders above it, each new one only this
// user can enter (mode 0700); an existing folder is left as it is. True when
// the folder exists at the end.
bool MakePrivateFolder(const std::string& path);
// Takes every right of group and others from an existing folder (a folder
// made 0755 by another program becomes 0700), opened without following a
// link. True when the folder is private at the end; false with the reason in
// `why` otherwise (another user's folder, a link, no folder, the system's
// refusal).
bool NarrowFolderToOwner(const std::string& path, std::string* why);
void CloseFile(int fd);
// One read or write call, retried over EINTR; bytes moved, or -1.
int64_t ReadFile(int fd, void* buffer, size_t len);
// Reads up to len bytes at offset without moving the file position, looping
// over EINTR and short reads: the bytes read (fewer only at the end of the
// file), or -1.
int64_t ReadFileAt(int fd, void* buffer, size_t len, uint64_t offset);
// Writes every byte unless an error comes first; bytes written, or -1.
int64_t WriteFile(int fd, const void* buffer, size_t len);
// Absolute or relative seek: whence as lseek's; new position or -1.
int64_t SeekFile(int fd, int64_t offset, int whence);

bool DeleteFile(const std::string& path);
bool FileExists(const std::string& path);

// A new folder only this user can enter (mode 0700) under $TMPDIR or /tmp.
std::string MakePrivateTempFolder(const char* prefix);
// Removes a folder and everything in it, without following links out of it.
void RemoveTree(const std::string& path);

// Folder of the running program, with its trailing '/'; empty when unknown.
std::string ExecutableDirectory();

}  // namespace platform
