#include "support/nonregularfiles.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

const char* SpecialFileName(SpecialFileKind kind) {
    switch (kind) {
    case SpecialFileKind::Fifo: return "FIFO";
    case SpecialFileKind::Socket: return "socket";
    case SpecialFileKind::DeviceNode: return "device node";
    }
    return "?";
}

bool MakeSpecialFile(SpecialFileKind kind, const std::string& path, std::string* why) {
    auto fail = [why](int error) {
        if (why) *why = std::generic_category().message(error);
        return false;
    };
    switch (kind) {
    case SpecialFileKind::Fifo:
        return ::mkfifo(path.c_str(), 0600) == 0 || fail(errno);
    case SpecialFileKind::Socket: {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) return fail(ENAMETOOLONG);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return fail(errno);
        // The bound name stays in the folder after the socket is closed.
        const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        const int error = errno;
        ::close(fd);
        return bound || fail(error);
    }
    case SpecialFileKind::DeviceNode:
        // The numbers of /dev/null: nothing behind it can be harmed.
        return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0 || fail(errno);
    }
    return fail(EINVAL);
}

SpecialFileWatchdog::SpecialFileWatchdog(std::vector<std::string> fifos, std::chrono::milliseconds limit)
    : m_fifos(std::move(fifos)) {
    m_thread = std::thread([this, limit] {
        std::unique_lock<std::mutex> hold(m_lock);
        if (m_wake.wait_for(hold, limit, [this] { return m_done; })) return;
        m_fired = true;
        // Read-write never waits for a partner, and while it stays open the
        // waiting reader's open goes on.
        for (const std::string& fifo : m_fifos) {
            const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) m_writers.push_back(fd);
        }
        if (m_wake.wait_for(hold, limit, [this] { return m_done; })) return;
        std::fprintf(stderr, "an open of a special file still waits; giving up\n");
        std::_Exit(1);
    });
}

SpecialFileWatchdog::~SpecialFileWatchdog() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_done = true;
    }
    m_wake.notify_all();
    m_thread.join();
    for (int fd : m_writers) ::close(fd);
}
