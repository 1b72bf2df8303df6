/*
 * Keeps a list of disk descriptors and hands it to the platform layer as the machine's disks.
 * Adding, unplugging and plugging edit the list, and Inject() passes it on, so call Inject() again
 * after a change. An unplugged descriptor waits in a second list under its name, where Plug and
 * Replace can still find it.
 */
#include "support/injecteddiskset.h"

#include <cstdio>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/mountinfo.h"

// The injection ends before the members go, so the folder with the images outlives it.
InjectedDiskSet::~InjectedDiskSet() {
    platform::ClearInjectedDisks();
    platform::ClearInjectedMountTable();
    for (int fd : m_writers) ::close(fd);
}

void InjectedDiskSet::Add(const std::string& name, const std::string& product, int bus) {
    platform::DiskInfo info;
    info.path = Path(name);
    info.name = name;
    info.bytesPerSector = 512;
    info.busType = bus;
    info.vendor = "Acme";
    info.product = product;
    m_disks.push_back(info);
}

// A name already taken makes mkfifo fail, and nothing is listed.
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
        // Kept open until the destructor closes it.
        if (fd >= 0) m_writers.push_back(fd);
    }
    m_blocking.clear();
}

void InjectedDiskSet::Inject() const {
    platform::SetInjectedDisks(m_disks);
    platform::SetInjectedMountTable("", m_dir.File("no-sysfs"));
}

// Takes the place of earlier ranges; an unplugged disk is not changed.
void InjectedDiskSet::SetFailingBytes(const std::string& name, std::vector<std::pair<uint64_t, uint64_t>> ranges) {
    for (platform::DiskInfo& d : m_disks)
        if (d.name == name) d.failingBytes = ranges;
}

void InjectedDiskSet::Unplug(const std::string& name) {
    for (auto it = m_disks.begin(); it != m_disks.end(); ++it) {
        if (it->name != name) continue;
        m_unplugged.emplace_back(name, *it);
        m_disks.erase(it);
        // The erase has invalidated the iterator, so the loop must end here.
        return;
    }
}

void InjectedDiskSet::Plug(const std::string& name, const std::string& at) {
    for (auto it = m_unplugged.begin(); it != m_unplugged.end(); ++it) {
        if (it->first != name) continue;
        // Copied first, since the erase destroys the entry.
        platform::DiskInfo info = it->second;
        m_unplugged.erase(it);
        if (!at.empty() && Path(at) != info.path) {
            std::error_code ec;
            std::filesystem::rename(info.path, Path(at), ec);
            info.path = Path(at);
        }
        m_disks.push_back(info);
        return;
    }
}

bool InjectedDiskSet::Replace(const std::string& name, const std::string& image) {
    // A rename gives the path another file, as a new disk gets a new node.
    for (const platform::DiskInfo& d : m_disks)
        if (d.name == name) return std::rename(image.c_str(), d.path.c_str()) == 0;
    for (const auto& [key, d] : m_unplugged)
        if (key == name) return std::rename(image.c_str(), d.path.c_str()) == 0;
    return false;
}
