#include "support/injecteddiskset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/mountinfo.h"

InjectedDiskSet::~InjectedDiskSet() {
    platform::ClearInjectedDisks();
    platform::ClearInjectedMountTable();
    for (int fd : m_writers) ::close(fd);
}

void InjectedDiskSet::Add(const std::string& name, const std::string& product, int bus) {
    platform::DiskInfo info;
    info.path = Path(name);
    info.bytesPerSector = 512;
    info.busType = bus;
    info.vendor = "Acme";
    info.product = product;
    m_disks.push_back(info);
}

bool InjectedDiskSet::AddBlocking(const std::string& name) {
    if (::mkfifo(Path(name).c_str(), 0600) != 0) return false;
    m_blocking.push_back(Path(name));
    Add(name, name);
    return true;
}

void InjectedDiskSet::Release() {
    // Read-write never waits for a partner, and while it stays open the
    // reader's opening cannot wait again.
    for (const std::string& path : m_blocking) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) m_writers.push_back(fd);
    }
    m_blocking.clear();
}

void InjectedDiskSet::Inject() const {
    platform::SetInjectedDisks(m_disks);
    platform::SetInjectedMountTable("", m_dir.File("no-sysfs"));
}
