/*
 * Opens, reads, writes and removes ordinary files, and makes folders that only their owner can
 * enter. OpenFile turns a mode into flags and leaves the opening to OpenRegularFileAt, which hands
 * out a descriptor only after checking what it opened. The caller owns each descriptor returned
 * and gives it back through CloseFile. Failures come back as -1, false or an empty string, except
 * that RemoveTree reports nothing.
 */
#include "platform/files.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/readbuffer.h"

namespace platform {

// createMode matters only for the two modes that add O_CREAT; the others ignore it.
int OpenFile(const char* path, FileOpen how, unsigned createMode) {
    if (!path || !*path) return -1;
    int flags = O_CLOEXEC | O_NOFOLLOW;
    switch (how) {
        case FileOpen::ReadExisting: flags |= O_RDONLY; break;
        case FileOpen::WriteExisting: flags |= O_WRONLY; break;
        case FileOpen::ReadWriteExisting: flags |= O_RDWR; break;
        case FileOpen::CreateAlways: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
        case FileOpen::OpenAlways: flags |= O_RDWR | O_CREAT; break;
    }
    return OpenRegularFileAt(AT_FDCWD, path, flags, createMode);
}

int OpenRegularFileAt(int dirFd, const char* path, int flags, unsigned mode) {
    // Opened without waiting: a FIFO under the name would otherwise hold the
    // open until a writer comes, a device node could wait for a carrier, and
    // a terminal must never become ours. The flag goes again once the
    // descriptor is known to be an ordinary file, unless the caller asked for it.
    const bool keepNonBlocking = (flags & O_NONBLOCK) != 0;
    int fd;
    do {
        // The type is checked on the descriptor afterwards and not on the path before, so the name
        // can't come to mean something else between check and use.
        fd = ::openat(dirFd, path, flags | O_NONBLOCK | O_NOCTTY, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    // Devices, FIFOs, sockets and folders are not ordinary files; a write path
    // must never reach a disk.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    if (!keepNonBlocking) {
        // The current flags are read first so that only O_NONBLOCK is cleared and others, such as
        // O_APPEND, survive.
        const int status = ::fcntl(fd, F_GETFL);
        if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

int CreateNewFile(const char* path) {
    if (!path || !*path) return -1;
    int fd;
    do {
        // O_EXCL refuses any existing name, a symbolic link included. What this opens is therefore
        // a new ordinary file, and no type check is needed.
        fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool MakePrivateFolder(const std::string& path) {
    if (path.empty()) return false;
    // Each level in turn, from the top: mkdir says EEXIST for what is there.
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        // "/a/b" gives "/a" and then "/a/b". The search starts at 1 so that the leading '/'
        // doesn't yield an empty first part.
        const std::string part = at == std::string::npos ? path : path.substr(0, at);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (at == std::string::npos) break;
    }
    struct stat st {};
    // EEXIST also comes back for a file of that name, so the end result is checked. stat follows
    // links, so a link to a folder is accepted.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool NarrowFolderToOwner(const std::string& path, std::string* why) {
    auto fail = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    // A trailing '/' would make the open follow a link after all.
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty()) return fail("no folder is named");
    int fd;
    do {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Saved before lstat, which may overwrite errno.
        const int error = errno;
        struct stat st {};
        if (error == ELOOP || error == ENOTDIR) {
            // With O_DIRECTORY a link answers ENOTDIR as a file does.
            const bool link = ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
            return fail(link ? "it is a symbolic link" : "it is not a folder");
        }
        return fail(std::generic_category().message(error));
    }
    // From here on the open descriptor is used and not the path, so the mode that is checked and
    // the mode that is changed belong to the same folder even if it is renamed meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(std::generic_category().message(error));
    }
    // 077 picks the rights of group and others: 0755 leaves 055 and goes on to be narrowed, while
    // 0700 leaves 0 and needs no change.
    if ((st.st_mode & 077) == 0) {
        ::close(fd);
        return true;
    }
    // Root could change the mode of anyone's folder, so ownership is compared here and not left to
    // fchmod to refuse.
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        return fail("it belongs to another user");
    }
    // The owner's own rights stay as they are.
    if (::fchmod(fd, st.st_mode & 0700) != 0) {
        // close may change errno, so the reason is kept first.
        const int error = errno;
        ::close(fd);
        return fail(std::generic_category().message(error));
    }
    ::close(fd);
    return true;
}

// A negative descriptor is ignored, so the result of a failed open may be passed on unchecked.
void CloseFile(int fd) {
    if (fd >= 0) ::close(fd);
}

// The count may be less than len before the end of the file; 0 means the end when len is not 0.
// ReadFileAt is the one that loops until the buffer is full.
int64_t ReadFile(int fd, void* buffer, size_t len) {
    if (fd < 0) return -1;
    NoteRead(buffer, len);
    for (;;) {
        ssize_t got = ::read(fd, buffer, len);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

int64_t ReadFileAt(int fd, void* buffer, size_t len, uint64_t offset) {
    // Rejects ranges whose end would not fit a signed 64-bit offset; testing offset first keeps
    // the subtraction from wrapping.
    if (fd < 0 || (!buffer && len) || offset > static_cast<uint64_t>(INT64_MAX) ||
        len > static_cast<uint64_t>(INT64_MAX) - offset)
        return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < len) {
        NoteRead(out + done, len - done);
        const ssize_t got = ::pread(fd, out + done, len - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;  // the end of the file
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

int64_t WriteFile(int fd, const void* buffer, size_t len) {
    if (fd < 0) return -1;
    const auto* in = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < len) {
        ssize_t put = ::write(fd, in + done, len - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            // An error after some progress returns the count so far: if 10 of 100 bytes went out
            // before the disk filled, the result is 10. Callers must compare it with len, not only
            // test for -1.
            return done ? static_cast<int64_t>(done) : -1;
        }
        if (put == 0) break;
        done += static_cast<size_t>(put);
    }
    return static_cast<int64_t>(done);
}

int64_t SeekFile(int fd, int64_t offset, int whence) {
    if (fd < 0) return -1;
    off_t pos = ::lseek(fd, static_cast<off_t>(offset), whence);
    return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

// unlink removes a symbolic link itself and not its target.
bool DeleteFile(const std::string& path) { return !path.empty() && ::unlink(path.c_str()) == 0; }

// lstat doesn't follow links, so a link whose target is gone still counts as existing, and so does
// a folder.
bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

std::string MakePrivateTempFolder(const char* prefix) {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as not set.
    std::string root = (base && *base) ? base : "/tmp";
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::string pattern = root + "/" + (prefix ? prefix : "rescue") + "XXXXXX";
    // mkdtemp writes the chosen name over the six X's, so it needs a writable buffer ending in a
    // null.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) return {};  // mkdtemp makes it 0700
    return std::string(buf.data());
}

void RemoveTree(const std::string& path) {
    if (path.empty()) return;
    // Passing ec keeps remove_all from throwing; what can't be removed stays, and the caller isn't
    // told.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);  // removes links themselves, not their targets
}

std::string ExecutableDirectory() {
    std::error_code ec;
    // On Linux this link names the running program's file, whatever the working directory or
    // argv[0].
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return {};
    std::string dir = exe.parent_path().string();
    // "/opt/app/prog" gives "/opt/app/"; a program directly in the root already has "/" and gets
    // no second one.
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

}  // namespace platform
