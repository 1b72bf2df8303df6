// Disk images injected as the machine's disks, for tests that enumerate them
// as the program does: each image lies in the set's own folder, there is no
// sysfs and no mount table, and the injection is undone when the set goes.
//
//   InjectedDiskSet disks;
//   builder.WriteImage(0, disks.Path("dynamic0"));
//   disks.Add("dynamic0", "dynamic0");
//   disks.Inject();
//
// A blocking disk is a FIFO: whoever opens it for reading (the enumeration)
// waits there until Release(), which stands for a disk slow to answer.
//
// Disks come and go as the user plugs them: Unplug takes one out of the list
// (its node is gone), Plug puts it back, at its path or at another one (the
// same image file, so the same disk), and Replace puts another image file at
// its path with the same descriptor (another disk where it was). Each takes
// effect at the next Inject().
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/disks.h"
#include "support/testfiles.h"

class InjectedDiskSet {
public:
    InjectedDiskSet() = default;
    ~InjectedDiskSet();
    InjectedDiskSet(const InjectedDiskSet&) = delete;
    InjectedDiskSet& operator=(const InjectedDiskSet&) = delete;

    // Where the image of this name goes.
    [[nodiscard]] std::string Path(const std::string& name) const { return m_dir.File(name); }
    // The image written at Path(name), listed with this product name.
    void Add(const std::string& name, const std::string& product, int bus = platform::kBusAta);
    // A disk whose opening waits until Release(); false when no FIFO could be made.
    bool AddBlocking(const std::string& name);
    // Lets the blocked opening of every blocking disk go on; the disks then
    // read as devices of no known size.
    void Release();
    // Makes the disks added so far the machine's, with no mounts.
    void Inject() const;

    // The disk added under this name is no longer listed.
    void Unplug(const std::string& name);
    // An unplugged disk listed again, after the others; with `at`, its image
    // file first moves to Path(at) and the disk is listed there.
    void Plug(const std::string& name, const std::string& at = "");
    // The file `image` takes the place of the image of the disk `name`,
    // which keeps its path and descriptor: another disk at its path.
    bool Replace(const std::string& name, const std::string& image);

    // Reads of these byte ranges of the disk fail with EIO from now on (as
    // listed from the next Inject()): sectors gone bad.
    void SetFailingBytes(const std::string& name, std::vector<std::pair<uint64_t, uint64_t>> ranges);

    [[nodiscard]] const std::vector<platform::DiskInfo>& Disks() const { return m_disks; }

private:
    TempDir m_dir;
    std::vector<platform::DiskInfo> m_disks;
    std::vector<std::pair<std::string, platform::DiskInfo>> m_unplugged;  // by name
    std::vector<std::string> m_blocking;
    std::vector<int> m_writers;
};
