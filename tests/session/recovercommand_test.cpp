// The Recover command without drawing: the destination test over disks,
// a sysfs and a mount table of our own, and the summary of a run from the
// job's results.
#include "session/recovercommand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "device/database.h"
#include "device/device.h"
#include "device/deviceenumerator.h"
#include "device/devicestruct.h"
#include "device/dynamicdevice.h"
#include "device/partitionstruct.h"
#include "device/spannedvolumedevice.h"
#include "device/volumemounts.h"
#include "filesystem/node.h"
#include "filesystem/rootnode.h"
#include "platform/mountinfo.h"
#include "platform/outputdir.h"
#include "recovery/recoverjob.h"
#include "recovery/recoverytest.h"
#include "session/savedpagestate.h"
#include "session/scansession.h"
#include "support/mbrdiskimage.h"
#include "support/memorydevice.h"
#include "support/memoryrsdata.h"
#include "support/testfiles.h"

namespace fs = std::filesystem;

namespace {

using platform::MakeDeviceNumber;

// Creates the parent folders first, so callers can name a file deep in a tree that does not exist
// yet. The trailing newline is what a sysfs attribute ends with, so a reader has to strip it here
// as on a real machine.
void Put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // The stream is a temporary: it closes at the end of this statement, so the text is on disk
    // before the next step reads or links to the file.
    std::ofstream(file) << text << "\n";
}

// A machine of our own, its disks image files listed as the program lists
// disks: sda with sda1, sda2 and sda3, an LVM volume (dm-0) over sda3; sdb
// with sdb1; sdc with no table, an ext4 over the whole disk; "image", a disk
// image read as a disk and attached besides to loop2. loop0 reads an image
// file that lies on sda1, loop1 one deleted since. A btrfs spans loop3 (a
// file on sdb1), the device its mount names, and loop4 (a file on sda1);
// another spans loop5 and loop6, both files on sdb1. Overlays keep their
// upper folder on sda1, a lower one on sda2, both on other disks, or their
// upper folder on the first overlay. Each file system is mounted under mnt/,
// with a tmpfs and a network share beside them.
class FakeMachine {
public:
    // Builds the sysfs tree first, then the mount folders and the text of the mount table, and
    // injects the table at the end, when it is complete. The disk images themselves are not made
    // here but in ListDisks, so a test that only walks devices can do without them.
    FakeMachine() {
        const fs::path sys = Root() / "sys";
        const fs::path pci = sys / "devices" / "pci";
        const fs::path virt = sys / "devices" / "virtual" / "block";
        // The numbers are major, minor and partition count: sda becomes 8:0 with 8:1 to 8:3 under
        // it, sdb 8:16 with 8:17. The mount table below repeats these numbers as text, so the two
        // must be changed together.
        Disk(sys, pci, "sda", 8, 0, 3);
        Disk(sys, pci, "sdb", 8, 16, 1);
        Disk(sys, pci, "sdc", 8, 32, 0);
        Put(virt / "dm-0" / "dev", "253:0");
        fs::create_directories(virt / "dm-0" / "slaves");
        // The target is relative to the slaves folder: four steps up lead from
        // devices/virtual/block/dm-0/slaves to devices, and from there down to sda3. This link is
        // how a walk gets from the LVM volume to the partition beneath it.
        fs::create_symlink("../../../../pci/block/sda/sda3", virt / "dm-0" / "slaves" / "sda3");
        fs::create_directories(pci / "block" / "sda" / "sda3" / "holders");
        fs::create_symlink("../../../../virtual/block/dm-0", pci / "block" / "sda" / "sda3" / "holders" / "dm-0");
        Put(virt / "loop0" / "dev", "7:0");
        // The backing file is given by its path under the fake mount of sda1, so finding the disk
        // beneath loop0 takes a second look into the mount table, not just sysfs.
        Put(virt / "loop0" / "loop" / "backing_file", Mount("sda1") + "/images/disk.img");
        Put(virt / "loop1" / "dev", "7:1");
        // The kernel appends " (deleted)" to the path once the backing file has been unlinked. The
        // suffix is part of the attribute's text, so this path cannot be opened as it stands.
        Put(virt / "loop1" / "loop" / "backing_file", Mount("sda1") + "/images/gone.img (deleted)");
        Put(virt / "loop2" / "dev", "7:2");
        // Names the very file that ListDisks later registers as the disk "image". Until ListDisks
        // has run, that file does not exist.
        Put(virt / "loop2" / "loop" / "backing_file", DiskPath("image"));
        const std::pair<const char*, std::string> btrfsLoops[] = {{"loop3", Mount("sdb1") + "/images/a.img"},
                                                                  {"loop4", Mount("sda1") + "/images/b.img"},
                                                                  {"loop5", Mount("sdb1") + "/images/c.img"},
                                                                  {"loop6", Mount("sdb1") + "/images/d.img"}};
        // The minor has to agree with the digit in the loop's name, 7:3 for loop3 up to 7:6 for
        // loop6. It is raised in the Link call, the last use in each round, so the dev file and
        // the link get the same number.
        int minor = 3;
        for (const auto& [name, file] : btrfsLoops) {
            Put(virt / name / "dev", "7:" + std::to_string(minor));
            Put(virt / name / "loop" / "backing_file", file);
            Link(sys, "7:" + std::to_string(minor++), std::string("devices/virtual/block/") + name);
            // Makes a real file at the backing path, and with it the images folder under the
            // mount, before the mount itself is entered in the table.
            Put(file, "btrfs device");
        }
        // Mirrors /sys/fs/btrfs/<fsid>/devices, where the kernel lists the members of a mounted
        // btrfs. The first set lies across sdb1 and sda1, the second on sdb1 alone, which gives
        // one btrfs that touches sda and one that does not.
        for (const auto& [fsid, members] : {std::pair{"5b1e3c2a-0001", std::vector{"loop3", "loop4"}},
                                            std::pair{"5b1e3c2a-0002", std::vector{"loop5", "loop6"}}}) {
            fs::create_directories(sys / "fs" / "btrfs" / fsid / "devices");
            // Four steps up from fs/btrfs/<fsid>/devices is the sysfs root, so these links resolve
            // inside the fake tree and not on the machine that runs the test.
            for (const char* member : members)
                fs::create_symlink("../../../../devices/virtual/block/" + std::string(member),
                                   sys / "fs" / "btrfs" / fsid / "devices" / member);
        }
        // A real sysfs has this folder beside the file system ids. It has no devices folder in it,
        // so code that goes through the entries must cope with one that is no file system.
        fs::create_directories(sys / "fs" / "btrfs" / "features");
        // The block folder these links go into was created by the Disk calls above, so this loop
        // has to come after them.
        for (const char* name : {"dm-0", "loop0", "loop1", "loop2", "loop3", "loop4", "loop5", "loop6"}) {
            fs::create_symlink("../devices/virtual/block/" + std::string(name), sys / "block" / name);
        }
        // These four have no other place that links their numbers; loop3 to loop6 were linked in
        // the loop that made them.
        Link(sys, "253:0", "devices/virtual/block/dm-0");
        Link(sys, "7:0", "devices/virtual/block/loop0");
        Link(sys, "7:1", "devices/virtual/block/loop1");
        Link(sys, "7:2", "devices/virtual/block/loop2");

        std::string table;
        // Mount ids only have to differ from one another. The lambda below raises this by
        // reference with each line it adds.
        int id = 20;
        // Adds one line in the format of /proc/self/mountinfo, without optional fields before the
        // dash. The first call gives "20 1 8:1 / <root>/mnt/sda1 rw - vfat /dev/sda1 rw". It also
        // makes an "out" folder under the mount point, which the tests use as destination.
        auto mount = [&](const char* name, const char* device, const char* type, const char* source,
                         const std::string& options = "rw") {
            fs::create_directories(Mount(name) + "/out");
            table += std::to_string(id++) + " 1 " + device + " / " + Mount(name) + " rw - " + type + " " + source +
                     " " + options + "\n";
        };
        // An overlay's options name its folders; each is made where it lies.
        auto overlay = [&](const char* name, const char* device, const std::string& lower, const std::string& upper) {
            // With an empty upper the options hold lowerdir alone, which is how a read-only
            // overlay looks. The work folder is named in the options but not created.
            std::string options = "rw,lowerdir=" + lower;
            if (!upper.empty()) options += ",upperdir=" + upper + "/up,workdir=" + upper + "/work";
            // Splits the colon-separated list. For "a:b" the rounds take "a" (0 to 1) and "b" (2
            // to 3); then at becomes 4, past the size of 3, and the loop ends. The min turns the
            // npos of the last search into the end of the string; without it, at would wrap to 0
            // and the loop would not end.
            for (size_t at = 0, end = 0; at <= lower.size(); at = end + 1) {
                end = std::min(lower.find(':', at), lower.size());
                fs::create_directories(lower.substr(at, end - at));
            }
            if (!upper.empty()) fs::create_directories(upper + "/up");
            mount(name, device, "overlay", "overlay", options);
        };
        mount("sda1", "8:1", "vfat", "/dev/sda1");
        mount("sda2", "8:2", "vfat", "/dev/sda2");
        mount("sdb1", "8:17", "ext4", "/dev/sdb1");
        mount("sdc", "8:32", "ext4", "/dev/sdc");
        mount("lvm", "253:0", "ext4", "/dev/mapper/vg-lv");
        mount("loop", "7:0", "ext4", "/dev/loop0");
        mount("image", "7:2", "ext4", "/dev/loop2");
        mount("gone", "7:1", "ext4", "/dev/loop1");
        mount("tmpfs", "0:45", "tmpfs", "tmpfs");
        mount("share", "0:52", "nfs4", "server:/export");
        // Btrfs reports an anonymous device number, and the source column names one member, loop3,
        // whose file lies on sdb1. That loop4 rests on sda1 can be learned from the sysfs member
        // list alone, so this mount tells whether that list is read.
        mount("btrfs", "0:70", "btrfs", "/dev/loop3", "rw,space_cache=v2,subvolid=5,subvol=/");
        mount("btrfs-off", "0:71", "btrfs", "/dev/loop5", "rw,space_cache=v2,subvolid=5,subvol=/");
        // Upper on sda1, lower on sdb1: what is written through this overlay lands on sda although
        // its own number, 0:60, says nothing of a disk.
        overlay("overlay-upper", "0:60", Mount("sdb1") + "/lower", Mount("sda1") + "/rw");
        // The reverse: the upper folder is on sdb1, and just the second of two lower folders is on
        // sda2. It is found only if the whole lowerdir list is gone through, not its first entry.
        overlay("overlay-lower", "0:61", Mount("sdb1") + "/lower:" + Mount("sda2") + "/lower", Mount("sdb1") + "/rw");
        overlay("overlay-off", "0:62", Mount("sdb1") + "/lower", Mount("tmpfs") + "/rw");
        // The upper folder lies inside the mount of overlay-upper, so reaching sda1 from here
        // takes two rounds of reading overlay options.
        overlay("overlay-nested", "0:63", Mount("sdb1") + "/lower", Mount("overlay-upper") + "/rw");
        overlay("overlay-read-only", "0:64", Mount("sdc") + "/lower:" + Mount("sdb1") + "/lower", "");
        fs::create_directories(Mount("sda1") + "/images");
        std::ofstream(Mount("sda1") + "/images/disk.img") << "image";
        // A new file at the path loop1's backing file once had. It lets a test check that a file
        // which merely has the same name is not taken for the deleted one.
        std::ofstream(Mount("sda1") + "/images/gone.img") << "another";
        // Lies outside mnt/, so the path as written matches no fake mount; it has to be followed
        // before it can be seen to lead to sda1.
        fs::create_symlink(Mount("sda1") + "/out", Root() / "link-into-sda1");
        platform::SetInjectedMountTable(table, (sys / "block").string());
    }
    // The body runs before the members are destroyed, so the lists are cleared and the injected
    // disks and mounts withdrawn while the enumerator, the rows and the folder still exist. What
    // is withdrawn here is shared by the whole process and would otherwise reach the next test.
    ~FakeMachine() {
        m_enumerator.ClearLists();
        platform::ClearInjectedDisks();
        platform::ClearInjectedMountTable();
        CVolumeMounts::GetInstance().Clear();
    }

    // The disks listed as the program lists them, each with its page row.
    void ListDisks() {
        // This work is kept out of the constructor because ASSERT macros return from the function
        // they stand in, which a constructor does not allow. A caller wraps the call in
        // ASSERT_NO_FATAL_FAILURE, as a failure here ends this function but not the test.
        fs::create_directories(Root() / "disks");
        const uint64_t sectors = 8192;
        // The three partitions start at 2048, 4096 and 6144 and the last ends at 8192, the size of
        // the image. Starts and lengths equal the start and size files that Disk writes, so the
        // listed volumes and the sysfs partitions describe the same places.
        ASSERT_TRUE(WriteMbrDiskImage(DiskPath("sda"), sectors,
                                      {{0x0C, 2048, 2048, {}}, {0x0C, 4096, 2048, {}}, {0x0C, 6144, 2048, {}}}));
        ASSERT_TRUE(WriteMbrDiskImage(DiskPath("sdb"), sectors, {{0x0C, 2048, 2048, {}}}));
        // Zeros throughout: no partition table is found, so the disk is listed without volumes,
        // unlike sda and sdb.
        ASSERT_TRUE(WriteFileBytes(DiskPath("sdc"), std::vector<uint8_t>(sectors * 512, 0)));
        ASSERT_TRUE(WriteFileBytes(DiskPath("image"), std::vector<uint8_t>(sectors * 512, 0)));
        std::vector<platform::DiskInfo> infos;
        for (const char* name : {"sda", "sdb", "sdc", "image"}) {
            platform::DiskInfo info;
            info.path = DiskPath(name);
            info.bytesPerSector = 512;
            info.product = name;
            info.serial = name;
            infos.push_back(info);
        }
        platform::SetInjectedDisks(infos);
        // Empties the lists left by an earlier test before the enumeration, so that the count
        // below is that of the injected disks.
        m_enumerator.ClearLists();
        m_enumerator.EnumDevices();
        const std::vector<CDevice*>& devices = CDataBase::GetInstance()->m_devices;
        // Guards the loop below: m_rows has four slots, and infos is read with the same index as
        // devices.
        ASSERT_EQ(devices.size(), 4u);
        for (size_t i = 0; i < devices.size(); ++i) {
            m_rows[i].m_device = devices[i];
            m_rows[i].m_disk = devices[i];
            // Takes the name from infos[i] for devices[i], which relies on the devices being
            // listed in the order in which they were injected. Row finds a disk by this text.
            m_rows[i].SetText(infos[i].product);
        }
    }

    [[nodiscard]] fs::path Root() const { return m_dir.path(); }
    [[nodiscard]] std::string Mount(const std::string& name) const { return (Root() / "mnt" / name).string(); }
    [[nodiscard]] std::string DiskPath(const std::string& name) const { return (Root() / "disks" / name).string(); }
    // The row of a listed disk, by its name.
    DeviceStruct* Row(const std::string& name) {
        // Gives a pointer into m_rows, valid as long as the machine lives, or null for a name that
        // no row has, as before ListDisks has run.
        for (DeviceStruct& row : m_rows)
            if (row.GetText() == name) return &row;
        return nullptr;
    }
    // Pointers to the machine's own rows, in the order of the disks, in the form LoadState takes
    // when a saved scan is resumed.
    [[nodiscard]] std::vector<DeviceStruct*> Rows() {
        std::vector<DeviceStruct*> rows;
        for (DeviceStruct& row : m_rows) rows.push_back(&row);
        return rows;
    }
    // The listed volume of a disk that starts at this sector.
    static PartitionStruct* Volume(const DeviceStruct* disk, uint64_t firstSector) {
        // Looks at the first member of a volume only, which is enough for the plain partitions
        // listed here. The disk is compared along with the sector because sda1 and sdb1 both start
        // at sector 2048.
        for (PartitionStruct* p : CDataBase::GetInstance()->m_partitions)
            if (p->m_members[0].m_disk == disk->m_disk && p->m_members[0].m_firstSector == firstSector) return p;
        return nullptr;
    }

private:
    // Lays out one disk as sysfs does: its own folder with a dev file, a folder for each partition
    // inside it, and links from block/ and dev/block/ that lead there. That a partition's folder
    // lies in its disk's folder is what ties 8:1 to 8:0.
    void Disk(const fs::path& sys, const fs::path& pci, const std::string& name, unsigned major, unsigned minor,
              int partitions) {
        const fs::path disk = pci / "block" / name;
        Put(disk / "dev", std::to_string(major) + ":" + std::to_string(minor));
        fs::create_directories(sys / "block");
        fs::create_symlink("../devices/pci/block/" + name, sys / "block" / name);
        Link(sys, std::to_string(major) + ":" + std::to_string(minor), "devices/pci/block/" + name);
        for (int i = 1; i <= partitions; ++i) {
            const std::string part = name + std::to_string(i);
            // Partition minors follow the disk's own: partition 1 of sdb, at minor 16, is 8:17.
            const std::string number = std::to_string(major) + ":" + std::to_string(minor + i);
            Put(disk / part / "dev", number);
            // Sysfs has this file for partitions and not for whole disks, so it tells the two
            // kinds of folder apart.
            Put(disk / part / "partition", std::to_string(i));
            Put(disk / part / "start", std::to_string(2048 * i));
            Put(disk / part / "size", "2048");
            Link(sys, number, "devices/pci/block/" + name + "/" + part);
        }
    }
    static void Link(const fs::path& sys, const std::string& number, const std::string& to) {
        // Makes dev/block/<major:minor>, the way from a number in the mount table to a device's
        // folder. Two steps up from there is the sysfs root, so the target is given from that
        // root.
        fs::create_directories(sys / "dev" / "block");
        fs::create_symlink("../../" + to, sys / "dev" / "block" / number);
    }

    // Declared first and therefore destroyed last, after the enumerator and the rows that refer to
    // disks stored in it.
    TempDir m_dir;
    CDeviceEnumerator m_enumerator;
    DeviceStruct m_rows[4];
};

// The state store's fields the test sets, put back afterwards.
class ScanState {
public:
    // Declared before the FakeMachine in the tests, so it is destroyed after it. The pointers the
    // test left to rows and volumes of that machine are then replaced by the old ones.
    ScanState() {
        CDataBase* db = CDataBase::GetInstance();
        m_mode = db->m_scanMode;
        m_state = db->m_partitionResultState;
        m_device = db->m_selectedDevice;
        m_partition = db->m_selectedPartition;
        m_current = db->m_currentDevice;
        m_bytesPerSector = db->m_bytesPerSector;
    }
    ~ScanState() {
        CDataBase* db = CDataBase::GetInstance();
        db->m_scanMode = m_mode;
        db->m_partitionResultState = m_state;
        db->m_selectedDevice = m_device;
        db->m_selectedPartition = m_partition;
        db->m_currentDevice = m_current;
        db->m_bytesPerSector = m_bytesPerSector;
    }

private:
    ScanMode m_mode;
    int m_state;
    DeviceStruct* m_device;
    PartitionStruct* m_partition;
    iDevice* m_current;
    uint32_t m_bytesPerSector;
};

// What a scan leaves in the state store, as the program's scan session and
// resume leave it.
enum class Scan { kListedVolume, kFoundPartition, kUnallocatedArea, kWholeDisk, kResumedVolume, kResumedDisk };

// Leaves the store as each kind of scan would, mostly through the session's own methods instead of
// by setting fields. It uses ASSERT and so has to return void; callers check it with
// ASSERT_NO_FATAL_FAILURE.
void Choose(Scan scan, DeviceStruct* disk, PartitionStruct* volume, const std::vector<DeviceStruct*>& rows) {
    CDataBase* db = CDataBase::GetInstance();
    CScanSession session;
    ScanTarget target;
    target.disk = disk;
    // Set for each kind of scan, also where the disk is the target: the whole-disk cases of the
    // first test pass sda1 here and still expect a folder on sda2 to be refused.
    target.partition = volume;
    switch (scan) {
    case Scan::kListedVolume:
        db->m_scanMode = SCAN_MODE_LOST_FILE;
        session.ChooseLostFileTarget(target);
        break;
    case Scan::kUnallocatedArea:
        db->m_scanMode = SCAN_MODE_LOST_FILE;
        target.isUnallocated = 1;
        // Sectors 1 to 8191, which is the whole 8192-sector disk but for sector 0.
        target.areaStart = 1;
        target.areaLength = 8191;
        session.ChooseLostFileTarget(target);
        break;
    case Scan::kFoundPartition:
        // A lost-partition scan of an area: what is found in it lies on the disk.
        target.isUnallocated = 1;
        target.areaStart = 1;
        target.areaLength = 8191;
        // From here on an area is handled like a whole disk; the difference is just the three
        // fields set above.
        [[fallthrough]];
    case Scan::kWholeDisk:
        db->m_scanMode = SCAN_MODE_LOST_PARTITION;
        session.ChooseLostPartitionTarget(target);
        break;
    case Scan::kResumedVolume:
    case Scan::kResumedDisk: {
        // Saved, then resumed from the list of saved scans with the
        // selection of an earlier scan still in the store.
        const bool onVolume = scan == Scan::kResumedVolume;
        CMemoryRSData store;
        // The session is filled by hand because it only serves to be saved. A null volume with the
        // unallocated flag set stands for a scan of a disk area.
        session.m_scanPartition = volume;
        session.m_isUnallocated = onVolume ? 0 : 1;
        db->m_selectedDevice = disk;
        // The time of the save plays no part in these tests, so a zeroed one will do.
        const std::tm when{};
        ASSERT_EQ(CDeviceListState(session).SaveState(&store, onVolume ? SCAN_MODE_LOST_FILE : SCAN_MODE_LOST_PARTITION,
                                                      "saved", when),
                  1);
        // Turns the store from writing to reading. It has to come between SaveState and LoadState,
        // which share the one store.
        store.StartReading();
        // The mode becomes that of the list of saved scans, and the kind of scan is now told by
        // m_partitionResultState, 0 for a volume and 1 for a disk. The current device is cleared
        // so that nothing from before can pass for what the resume sets.
        db->m_scanMode = SCAN_MODE_RESULT_LIST;
        db->m_partitionResultState = onVolume ? 0 : 1;
        db->m_currentDevice = nullptr;
        // A second session, so that what the resume knows comes from the store and the lists
        // passed in, not from fields of the session that saved.
        CScanSession resuming;
        ASSERT_EQ(CDeviceListState(resuming).LoadState(&store, db->m_partitions, rows), 1);
        break;
    }
    }
}

TEST(CRecoverCommand, RefusesEveryDestinationOnTheScannedDisk) {
    // Must stand before the machine: objects are destroyed in reverse order, and the old state has
    // to come back after the machine's disks are gone.
    ScanState saved;
    FakeMachine machine;
    ASSERT_NO_FATAL_FAILURE(machine.ListDisks());
    DeviceStruct* sda = machine.Row("sda");
    DeviceStruct* sdc = machine.Row("sdc");
    ASSERT_TRUE(sda && sdc);
    // The volume the volume scans use; 2048 is the start of the first partition in the image.
    PartitionStruct* sda1 = FakeMachine::Volume(sda, 2048);
    ASSERT_NE(sda1, nullptr);
    const std::string link = (machine.Root() / "link-into-sda1").string();
    // The rule behind the expected values is the disk, not the volume: with sda1 scanned, a folder
    // on sda2 is refused too. One lower folder or one btrfs member on that disk is enough, even
    // where new data would go elsewhere, as with overlay-lower, whose upper folder is on sdb1.
    struct Case {
        const char* what;
        Scan scan;
        std::string folder;
        bool refused;
    } cases[] = {
        {"listed volume, folder on it", Scan::kListedVolume, machine.Mount("sda1") + "/out", true},
        {"listed volume, a link into it", Scan::kListedVolume, link, true},
        {"listed volume, folder not made yet on it", Scan::kListedVolume, machine.Mount("sda1") + "/out/new/deeper",
         true},
        {"listed volume, folder on another partition of its disk", Scan::kListedVolume, machine.Mount("sda2") + "/out",
         true},
        {"listed volume, folder on LVM elsewhere on its disk", Scan::kListedVolume, machine.Mount("lvm") + "/out", true},
        {"listed volume, folder on a loop over a file on it", Scan::kListedVolume, machine.Mount("loop") + "/out", true},
        {"listed volume, folder on another disk", Scan::kListedVolume, machine.Mount("sdb1") + "/out", false},
        {"listed volume, folder on tmpfs", Scan::kListedVolume, machine.Mount("tmpfs") + "/out", false},
        {"listed volume, folder on a network share", Scan::kListedVolume, machine.Mount("share") + "/out", false},
        {"listed volume, folder on an overlay whose upper folder is on it", Scan::kListedVolume,
         machine.Mount("overlay-upper") + "/out", true},
        {"listed volume, folder on an overlay with a lower folder elsewhere on its disk", Scan::kListedVolume,
         machine.Mount("overlay-lower") + "/out", true},
        {"listed volume, folder on an overlay over such an overlay", Scan::kListedVolume,
         machine.Mount("overlay-nested") + "/out", true},
        {"listed volume, folder on an overlay over other disks", Scan::kListedVolume,
         machine.Mount("overlay-off") + "/out", false},
        {"listed volume, folder on a btrfs with a device over a file on it", Scan::kListedVolume,
         machine.Mount("btrfs") + "/out", true},
        {"listed volume, folder on a btrfs of devices on another disk", Scan::kListedVolume,
         machine.Mount("btrfs-off") + "/out", false},
        {"found partition, folder on its disk", Scan::kFoundPartition, machine.Mount("sda2") + "/out", true},
        {"found partition, folder on another disk", Scan::kFoundPartition, machine.Mount("sdb1") + "/out", false},
        {"whole disk, folder on a partition of it", Scan::kWholeDisk, machine.Mount("sda2") + "/out", true},
        {"whole disk, folder on LVM over one of its partitions", Scan::kWholeDisk, machine.Mount("lvm") + "/out", true},
        {"whole disk, folder on a loop over a file on it", Scan::kWholeDisk, machine.Mount("loop") + "/out", true},
        {"whole disk, folder on another disk", Scan::kWholeDisk, machine.Mount("sdb1") + "/out", false},
        {"whole disk, folder on an overlay whose upper folder is on it", Scan::kWholeDisk,
         machine.Mount("overlay-upper") + "/out", true},
        {"whole disk, folder on a btrfs with a device over a file on it", Scan::kWholeDisk,
         machine.Mount("btrfs") + "/out", true},
        {"resumed volume scan, folder on it", Scan::kResumedVolume, machine.Mount("sda1") + "/out", true},
        {"resumed volume scan, folder beside it on its disk", Scan::kResumedVolume, machine.Mount("sda2") + "/out", true},
        {"resumed volume scan, folder on another disk", Scan::kResumedVolume, machine.Mount("sdb1") + "/out", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // What an earlier scan of another disk left selected must not count.
        CDataBase::GetInstance()->m_selectedPartition = FakeMachine::Volume(machine.Row("sdb"), 2048);
        ASSERT_NO_FATAL_FAILURE(Choose(c.scan, sda, sda1, machine.Rows()));
        // The folder is resolved first, as the link case needs: the destination test is given the
        // real path, not the one typed.
        EXPECT_EQ(CRecoverCommand::IsOnSourcePartition(CRecoverCommand::ResolveDestination(c.folder)), c.refused);
    }
}

// A file system laid on a whole disk without a table (ext4, which this
// program does not read) leaves the disk one unallocated area.
TEST(CRecoverCommand, RefusesTheWholeDiskFileSystemOfAnUnallocatedArea) {
    ScanState saved;
    FakeMachine machine;
    ASSERT_NO_FATAL_FAILURE(machine.ListDisks());
    DeviceStruct* sdc = machine.Row("sdc");
    ASSERT_NE(sdc, nullptr);
    // With no partition on sdc there is no volume to compare, so the disk alone must decide. The
    // read-only overlay is refused because its first lower folder is on sdc, though it has no
    // upper folder to write to.
    struct Case {
        const char* what;
        Scan scan;
        std::string folder;
        bool refused;
    } cases[] = {
        {"unallocated area, folder on the disk's own file system", Scan::kUnallocatedArea, machine.Mount("sdc") + "/out",
         true},
        {"unallocated area, folder on another disk", Scan::kUnallocatedArea, machine.Mount("sda1") + "/out", false},
        {"unallocated area, folder on tmpfs", Scan::kUnallocatedArea, machine.Mount("tmpfs") + "/out", false},
        {"unallocated area, folder on an overlay with a lower folder on the disk", Scan::kUnallocatedArea,
         machine.Mount("overlay-read-only") + "/out", true},
        {"whole disk, folder on its file system", Scan::kWholeDisk, machine.Mount("sdc") + "/out", true},
        {"whole disk, folder on another disk", Scan::kWholeDisk, machine.Mount("sdb1") + "/out", false},
        {"resumed area scan, folder on the disk", Scan::kResumedDisk, machine.Mount("sdc") + "/out", true},
        {"resumed area scan, folder on another disk", Scan::kResumedDisk, machine.Mount("sdb1") + "/out", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No volume is passed, so the resumed case saves a session whose partition is null and
        // whose unallocated flag is 1.
        ASSERT_NO_FATAL_FAILURE(Choose(c.scan, sdc, nullptr, machine.Rows()));
        EXPECT_EQ(CRecoverCommand::IsOnSourcePartition(CRecoverCommand::ResolveDestination(c.folder)), c.refused);
    }
}

// The disks under a dynamic volume are each the source; an image read as a
// disk is under any loop device that reads the same file; and what reads no
// disk the test can tell is refused wherever the folder is.
TEST(CRecoverCommand, RefusesDestinationsOnEveryDiskUnderTheSource) {
    ScanState saved;
    FakeMachine machine;
    ASSERT_NO_FATAL_FAILURE(machine.ListDisks());
    CDataBase* db = CDataBase::GetInstance();
    // Reads the scan state at the time of the call, so the same lambda answers for each source
    // chosen below.
    auto refused = [](const std::string& folder) {
        return CRecoverCommand::IsOnSourcePartition(CRecoverCommand::ResolveDestination(folder));
    };

    // A volume spanning sdb and sdc.
    ExtentList extents;
    // Two extents of 16 sectors laid end to end: sdb fills 0 to 15 of the volume and sdc 16 to 31,
    // which gives the 32 sectors of the descriptor.
    for (const char* member : {"sdb", "sdc"}) {
        auto* extent = new tagVoulumePart();
        extent->disk = machine.Row(member)->m_disk;
        extent->volumeOffset = extents.empty() ? 0 : 16;
        extent->sectorCount = 16;
        extents.push_back(extent);
    }
    DynamicVolumeDescriptor descriptor;
    descriptor.sectorCount = 32;
    std::unique_ptr<CSpannedVolumeDevice> spanned(CSpannedVolumeDevice::Create(DVK_SPANNED, &descriptor, &extents));
    // The extents were made with new and are given back here, ahead of the assertion, so that they
    // are freed even if Create returned null.
    FreeExtentList(&extents);
    ASSERT_TRUE(spanned);
    PartitionStruct dynamic;
    dynamic.m_dynamic = 1;
    dynamic.m_volumeDevice = spanned.get();
    // The member slot names sdb alone. That sdc is refused as well below can therefore only come
    // from looking through the volume device at the disks it spans.
    dynamic.m_members[0] = {0, 16, machine.Row("sdb")->m_disk};
    ASSERT_NO_FATAL_FAILURE(Choose(Scan::kListedVolume, nullptr, &dynamic, machine.Rows()));
    EXPECT_TRUE(refused(machine.Mount("sdb1") + "/out"));
    EXPECT_TRUE(refused(machine.Mount("sdc") + "/out"));
    // Refused through loop3, whose file is on sdb1; the sda1 folder in the next check but one is
    // on neither disk of the volume.
    EXPECT_TRUE(refused(machine.Mount("btrfs") + "/out"));
    EXPECT_FALSE(refused(machine.Mount("sda1") + "/out"));

    // The image is a disk of its own: a folder beside it is off it, one on a
    // loop device over it is on it.
    ASSERT_NO_FATAL_FAILURE(Choose(Scan::kWholeDisk, machine.Row("image"), nullptr, machine.Rows()));
    // Refused because loop2's backing file is the file this disk was opened from; no disk number
    // links the two.
    EXPECT_TRUE(refused(machine.Mount("image") + "/out"));
    // The root folder holds the image file itself. Writing new files next to it does not touch the
    // sectors inside it, so this is allowed.
    EXPECT_FALSE(refused(machine.Root().string()));
    EXPECT_FALSE(refused(machine.Mount("sda1") + "/out"));

    // Nothing known under the source: a device in memory, or none.
    CMemoryDevice memory(16, 512);
    // Replaces the device that Choose left. The tmpfs folder was accepted in the first test; it is
    // refused here because the source cannot be told, so doubt counts against the destination.
    db->m_currentDevice = &memory;
    EXPECT_TRUE(refused(machine.Mount("tmpfs") + "/out"));
    // Also drops the pointer to the local device before that goes out of scope.
    db->m_currentDevice = nullptr;
    EXPECT_TRUE(refused(machine.Mount("sdb1") + "/out"));
}

TEST(CRecoverCommand, WalksDownToEveryDeviceAFolderRestsOn) {
    // Needs neither ListDisks nor a saved scan state: the walk reads the injected mount table and
    // sysfs and nothing of the program's own lists.
    FakeMachine machine;
    using V = std::vector<platform::DeviceNumber>;
    // The lists are compared as sets: the order in which the walk finds devices is not part of
    // what is tested, but a device reported twice would fail.
    auto sorted = [](V v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    // From dm-0 through its slaves folder to sda3, and from the partition to its disk: 253:0, 8:3,
    // 8:0.
    EXPECT_EQ(sorted(platform::DevicesUnderPath(machine.Mount("lvm") + "/out")),
              sorted({MakeDeviceNumber(253, 0), MakeDeviceNumber(8, 3), MakeDeviceNumber(8, 0)}));
    // From loop0 to its backing file, from that path by way of the mount table to sda1, and from
    // there to sda.
    EXPECT_EQ(sorted(platform::DevicesUnderPath(machine.Mount("loop") + "/out")),
              sorted({MakeDeviceNumber(7, 0), MakeDeviceNumber(8, 1), MakeDeviceNumber(8, 0)}));
    // An anonymous device has nothing beneath it, so the walk ends with the mount's own number.
    EXPECT_TRUE(platform::DevicesUnderPath(machine.Mount("tmpfs")) == V{MakeDeviceNumber(0, 45)});
    // An overlay rests on its folders' devices, an overlay under it on its own.
    const V sda1 = {MakeDeviceNumber(8, 1), MakeDeviceNumber(8, 0)};
    const V sdb1 = {MakeDeviceNumber(8, 17), MakeDeviceNumber(8, 16)};
    // Joins without dropping duplicates, so the expected lists must name each device once by
    // themselves.
    auto with = [](V v, const V& more) {
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };
    EXPECT_EQ(sorted(platform::DevicesUnderPath(machine.Mount("overlay-upper") + "/out")),
              sorted(with(with({MakeDeviceNumber(0, 60)}, sda1), sdb1)));
    // Both overlays have a lower folder on sdb1, so the walk reaches that partition by two ways,
    // yet it is expected once.
    EXPECT_EQ(sorted(platform::DevicesUnderPath(machine.Mount("overlay-nested") + "/out")),
              sorted(with(with({MakeDeviceNumber(0, 63), MakeDeviceNumber(0, 60)}, sda1), sdb1)));
    EXPECT_EQ(sorted(platform::DevicesUnderPath(machine.Mount("overlay-off") + "/out")),
              sorted(with({MakeDeviceNumber(0, 62), MakeDeviceNumber(0, 45)}, sdb1)));
    // A btrfs rests on every device it spans, and what lies under each.
    EXPECT_EQ(sorted(platform::DevicesUnderPath(machine.Mount("btrfs") + "/out")),
              sorted(with(with({MakeDeviceNumber(0, 70), MakeDeviceNumber(7, 3), MakeDeviceNumber(7, 4)}, sda1),
                          sdb1)));
    // Both members' files lie on sdb1, which again is expected just once beside the two loop
    // devices.
    EXPECT_EQ(sorted(platform::DevicesUnderPath(machine.Mount("btrfs-off") + "/out")),
              sorted(with({MakeDeviceNumber(0, 71), MakeDeviceNumber(7, 5), MakeDeviceNumber(7, 6)}, sdb1)));
    // A backing file deleted since is taken where its folder lies.
    std::vector<std::string> disks =
        platform::DisksHoldingDevice(MakeDeviceNumber(7, 1), (machine.Root() / "sys").string());
    std::sort(disks.begin(), disks.end());
    // The answer is in names of whole disks: sda stands here for sda1, which holds the folder of
    // the deleted file, and the loop device counts as a disk itself.
    EXPECT_EQ(disks, (std::vector<std::string>{"loop1", "sda"}));
    // The file behind a loop device is known by its inode; a file made
    // since at a deleted one's path is another.
    platform::FileIdentity image;
    // Taken from the file itself, to be compared with what the walk finds by way of loop0's
    // backing path.
    ASSERT_TRUE(platform::IdentityOfFile(machine.Mount("sda1") + "/images/disk.img", &image));
    EXPECT_EQ(platform::FoundationOfPath(machine.Mount("loop") + "/out").loopFiles,
              std::vector<platform::FileIdentity>{image});
    // A file does exist at the path without its suffix, the one the machine made afterwards. An
    // empty list shows that it was not mistaken for the file loop1 reads.
    EXPECT_TRUE(platform::FoundationOfPath(machine.Mount("gone") + "/out").loopFiles.empty());
    EXPECT_TRUE(platform::FoundationOfPath(machine.Mount("lvm") + "/out").loopFiles.empty());
}

TEST(CRecoverCommand, ResolvesTheFolderThatWillBeWritten) {
    TempDir dir;
    fs::create_directories(dir.File("real/inner"));
    fs::create_symlink(dir.File("real"), dir.File("link"));
    // The temporary folder may itself lie behind a link, as on systems where /tmp is one, so the
    // expected value is made canonical too.
    const std::string real = fs::canonical(dir.File("real")).string();
    EXPECT_EQ(CRecoverCommand::ResolveDestination(dir.File("link/inner")), real + "/inner");
    // The link is followed, the dot parts and the closing slash go, and "new" stays although it
    // does not exist yet: a destination may be a folder still to be made.
    EXPECT_EQ(CRecoverCommand::ResolveDestination(dir.File("link/./inner/../new/")), real + "/new");
}

// A run over a small tree of files whose sectors hold their own number.
class SummaryRun : public ::testing::Test {
protected:
    void SetUp() override {
        // Swaps in 512 and keeps the old value in one step; TearDown puts it back, as the field
        // belongs to the whole program.
        m_saved = CDataBase::GetInstance()->m_bytesPerSector.exchange(512);
        std::vector<uint8_t> bytes(64 * 512);
        // Each byte is the number of its sector, so data read from the wrong place can be told
        // apart.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / 512);
        m_device = std::make_unique<CMemoryDevice>(bytes, 512);
        m_root = CRootNode::Create();
        auto* profile = CTestProfile::Folder("root");
        m_root->SetProfile(profile);
        m_root->SetPartitionGeometry(0, 1);
    }
    void TearDown() override {
        // The limit holds for the whole process. Resetting it here, and not at the end of a test,
        // also covers a test that stopped at a failed assertion.
        platform::SetOutputSpaceLimitForTests(-1);
        // The files were hung under the root by File, so they go with the tree and the tests need
        // not delete them.
        DeleteNodeTree(m_root);
        CDataBase::GetInstance()->m_bytesPerSector = m_saved;
    }
    CTestProfile* File(const char* name, uint64_t sector, int64_t size) {
        auto* profile = new CTestProfile(name, size);
        // Rounds the size up to whole sectors: 600 bytes give (600 + 511) / 512 = 2, 100 bytes
        // give 1. A size of -1 gives 510 / 512 = 0, an empty run, so such a file has no data to
        // read and is there for its size alone.
        profile->m_runs = {{static_cast<int64_t>(sector), (size + 511) / 512}};
        CNode* node = CNode::Create();
        node->SetProfile(profile);
        node->SetGeometry(0, 1);
        m_root->AddChild(node);
        return profile;
    }
    // The output path is written to a local buffer and dropped; tests that use this helper build
    // the expected path from m_dir. There is no callback, so these runs are not cancelled.
    int Run(CRecoverJob& job) {
        char output[520] = {};
        return job.RecoverAll(nullptr, m_device.get(), m_root, m_dir.File("dest").c_str(), output, sizeof output);
    }

    TempDir m_dir;
    std::unique_ptr<CMemoryDevice> m_device;
    CRootNode* m_root = nullptr;
    uint32_t m_saved = 0;
};

// The 600 bytes of b.txt reach into a second sector, sector 3. When nothing went wrong the text is
// one sentence, with no total of ticked files and no mention of a report.
TEST_F(SummaryRun, EveryFileWrittenWholeIsANotice) {
    File("a.txt", 1, 100);
    File("b.txt", 2, 600);
    CRecoverJob job;
    const int result = Run(job);
    const CRecoverCommand::Summary summary = CRecoverCommand::Summarize(result, job);
    EXPECT_TRUE(summary.complete);
    EXPECT_EQ(summary.text, "2 files recovered to " + m_dir.File("dest/Recovered Files") + ".");
}

TEST_F(SummaryRun, FilesNotWrittenWholeAreNamedWithTheirReasons) {
    // Sector 11 is the middle one of the three that bad.bin covers, 10 to 12, so the file is
    // written with one sector of zeros and counts as recovered in part.
    m_device->FailSector(11);
    File("bad.bin", 10, 3 * 512);
    File("negative.bin", 1, -1);
    File("good.txt", 2, 10);
    // Makes five files with something to tell, counting bad.bin and negative.bin. The summary
    // names three, so "... and 2 more" stands for the other two.
    for (int i = 0; i < 3; ++i) File(("n" + std::to_string(i) + ".bin").c_str(), 1, -1);
    CRecoverJob job;
    const CRecoverCommand::Summary summary = CRecoverCommand::Summarize(Run(job), job);
    EXPECT_FALSE(summary.complete);
    const std::string output = m_dir.File("dest/Recovered Files");
    // Children are listed newest first: the last added file comes first.
    EXPECT_EQ(summary.text, "1 of 6 ticked files recovered to " + output +
                                ".\n"
                                "1 file recovered in part.\n"
                                "4 files could not be recovered.\n"
                                "n2.bin: negative size\n"
                                "n1.bin: negative size\n"
                                "n0.bin: negative size\n"
                                "... and 2 more.\n"
                                "Every file not written whole is listed in \"Recovery report.txt\" in that folder.");
    // The report gives every reason the summary leaves out.
    const std::vector<uint8_t> bytes = ReadFileBytes(output + "/Recovery report.txt");
    const std::string report(bytes.begin(), bytes.end());
    const std::string expected = "\n"
                                 "Written in part, by path under the output folder:\n"
                                 "bad.bin: 1 unreadable sectors written as zeros\n"
                                 "\n"
                                 "Not written, by the path each would have had:\n"
                                 "n2.bin: negative size\n"
                                 "n1.bin: negative size\n"
                                 "n0.bin: negative size\n"
                                 "negative.bin: negative size\n";
    // Without this check a short report would make the subtraction below wrap round, and substr
    // would throw for a position past the end.
    ASSERT_GE(report.size(), expected.size());
    // Compares the end of the report only, so its heading may change without breaking this test.
    EXPECT_EQ(report.substr(report.size() - expected.size()), expected) << report;
}

TEST_F(SummaryRun, AFullDestinationIsSaidFirst) {
    // One sector per file. The run takes the newest first: f3, f2, f1, f0.
    for (int i = 0; i < 4; ++i) File(("f" + std::to_string(i)).c_str(), 1 + i, 512);
    // Room for 612 bytes: f3 takes 512 of them, f2 gets the remaining 100 and is cut, and f1 and
    // f0 are not reached. That gives the counts 1, 1 and 2 in the expected text.
    platform::SetOutputSpaceLimitForTests(512 + 100);
    CRecoverJob job;
    const CRecoverCommand::Summary summary = CRecoverCommand::Summarize(Run(job), job);
    EXPECT_FALSE(summary.complete);
    const std::string output = m_dir.File("dest/Recovered Files");
    EXPECT_EQ(summary.text, "The recovery stopped: the destination is full.\n"
                            "1 of 4 ticked files recovered to " + output + ".\n"
                            "1 file recovered in part.\n"
                            "2 files were not written: the destination is full.\n"
                            "f2.partial: destination full: cut at 100 of 512 bytes\n"
                            "Every file not written whole is listed in \"Recovery report.txt\" in that folder.");
}

// A cancel after more issues than the summary names: the file it cut is
// named first, the files never reached are counted with the reason, and
// the report lists them all.
TEST_F(SummaryRun, ACancelNamesTheFileItCutFirst) {
    // A larger device than the fixture's 64 sectors, as big.bin covers sectors 100 to 299. The
    // pattern repeats after 256 sectors, when the byte wraps to 0.
    std::vector<uint8_t> bytes(512 * 512);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / 512);
    m_device = std::make_unique<CMemoryDevice>(bytes, 512);
    // Added first and so reached last: the run meets n3 to n0, then big.bin, and is cancelled
    // before these three.
    for (int i = 0; i < 3; ++i) File(("later" + std::to_string(i)).c_str(), 1, 512);
    File("big.bin", 100, 200 * 512);
    for (int i = 0; i < 4; ++i) File(("n" + std::to_string(i) + ".bin").c_str(), 1, -1);
    CRecordingCallback callback;
    // The cancel is expected to take effect within big.bin: 65536 of its 102400 bytes, 128 of 200
    // sectors, are written by then. The four files of negative size before it are still counted as
    // failed, not as cancelled.
    callback.m_cancelAtAdd = 1;
    CRecoverJob job;
    char output[520] = {};
    // Calls the job directly, because Run passes no callback and does not hand out the output
    // path.
    const int result =
        job.RecoverAll(&callback, m_device.get(), m_root, m_dir.File("dest").c_str(), output, sizeof output);
    const CRecoverCommand::Summary summary = CRecoverCommand::Summarize(result, job);
    EXPECT_FALSE(summary.complete);
    // The named list holds big.bin and the four negative ones, five in all, so three lines leave
    // "... and 2 more". The files not reached are counted in a sentence of their own and not in
    // that number. big.bin comes first although the run met the others before it.
    EXPECT_EQ(summary.text, "The recovery was cancelled.\n"
                            "0 of 8 ticked files recovered to " + std::string(output) + ".\n"
                            "1 file recovered in part.\n"
                            "4 files could not be recovered.\n"
                            "3 files were not written: the recovery was cancelled.\n"
                            "big.bin.partial: cancelled: cut at 65536 of 102400 bytes\n"
                            "n3.bin: negative size\n"
                            "n2.bin: negative size\n"
                            "... and 2 more.\n"
                            "Every file not written whole is listed in \"Recovery report.txt\" in that folder.");
    const std::vector<uint8_t> report = ReadFileBytes(std::string(output) + "/Recovery report.txt");
    const std::string text(report.begin(), report.end());
    // The newline at both ends makes the search match a whole line, not a part of a longer one.
    for (const char* line : {"\nbig.bin.partial: cancelled: cut at 65536 of 102400 bytes\n", "\nn0.bin: negative size\n",
                             "\nn1.bin: negative size\n", "\nn2.bin: negative size\n", "\nn3.bin: negative size\n",
                             "\nlater2: not written: cancelled\n", "\nlater1: not written: cancelled\n",
                             "\nlater0: not written: cancelled\n", "\n8 ticked files:\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// The counts and reasons alone, as a job leaves them.
TEST(CRecoverCommand, SummaryOfEachEnding) {
    // The "x of y ticked files" form appears when some file is missing, with y as the sum of the
    // counts: 1 recovered, 1 in part and 2 away make "1 of 4". Files already there count in y too,
    // as in 2 + 1 + 1 = 4, but do not bring up that form by themselves.
    struct Case {
        const char* what;
        int result;
        // Goes with the result: "destination full" reads as "did not start" with result 0 and as
        // "stopped" with result 1. An empty reason with result 0 leaves the bare first sentence.
        const char* reason;
        uint64_t recovered, incomplete, skipped, efs, folders;
        // False also where each file was written, if encrypted ones were saved as raw streams or a
        // folder could not be made. Files already there from before do not make it false.
        bool complete;
        const char* text;
        uint64_t away = 0;
        uint64_t alreadyThere = 0;
        uint64_t notReached = 0;
        // The two strings decide the last sentence: a name alone says the files are listed there,
        // a name with an error that the list is cut short, an error alone that it could not be
        // saved. With both empty nothing is said of a report.
        const char* reportName = "";
        const char* reportError = "";
    } cases[] = {
        {"cancelled", 1, "cancelled", 3, 0, 0, 0, 0, false, "The recovery was cancelled.\n3 files recovered to /d/R."},
        {"encrypted streams", 1, "", 1, 0, 0, 2, 0, false,
         "1 file recovered to /d/R.\n2 encrypted files saved as raw streams (.efsraw)."},
        {"folders not made", 1, "", 2, 0, 0, 0, 1, false,
         "2 files recovered to /d/R.\n1 folder could not be made; their files are in \"Path Abnormal Files\"."},
        {"no output folder", 0, "cannot create output folder", 0, 0, 0, 0, 0, false,
         "The recovery did not start: no output folder could be made in the destination."},
        {"full before anything", 0, "destination full", 0, 0, 0, 0, 0, false,
         "The recovery did not start: the destination is full."},
        {"no thread", 0, "", 0, 0, 0, 0, 0, false, "The recovery did not start."},
        {"the scanned disk not there", 1, "", 1, 1, 0, 0, 0, false,
         "1 of 4 ticked files recovered to /d/R.\n"
         "2 files could not be read: the scanned disk is not there (it is gone, or another disk is in its place). "
         "Put the scanned disk back and recover again, or scan again.\n"
         "1 file recovered in part.",
         2},
        {"nothing could be read, nothing left", 1, "", 0, 0, 0, 0, 0, false,
         "0 of 3 ticked files recovered.\n"
         "3 files could not be read: the scanned disk is not there (it is gone, or another disk is in its place). "
         "Put the scanned disk back and recover again, or scan again.",
         3},
        {"an earlier run completed", 1, "", 2, 0, 0, 0, 0, true,
         "2 files recovered to /d/R.\n5 files were already there from the recovery before.", 0, 5},
        {"one file there before", 1, "", 1, 0, 0, 0, 0, true,
         "1 file recovered to /d/R.\n1 file was already there from the recovery before.", 0, 1},
        {"cancelled before some files", 1, "cancelled", 3, 0, 0, 0, 0, false,
         "The recovery was cancelled.\n3 of 10 ticked files recovered to /d/R.\n"
         "7 files were not written: the recovery was cancelled.\n"
         "Every file not written whole is listed in \"Recovery report.txt\" in that folder.",
         0, 0, 7, "Recovery report.txt"},
        {"full before one file, completing an earlier run", 1, "destination full", 2, 0, 0, 0, 0, false,
         "The recovery stopped: the destination is full.\n2 of 4 ticked files recovered to /d/R.\n"
         "1 file was already there from the recovery before.\n"
         "1 file was not written: the destination is full.\n"
         "The list of files not written whole, \"Recovery report_000.txt\" in that folder, is cut short: "
         "the destination is full.",
         0, 1, 1, "Recovery report_000.txt", "the destination is full"},
        {"no report could be made", 1, "", 1, 0, 2, 0, 0, false,
         "1 of 3 ticked files recovered to /d/R.\n2 files could not be recovered.\n"
         "The list of files not written whole could not be saved: Permission denied.",
         0, 0, 0, "", "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new job each time, with no run behind it; its fields are filled in directly so that
        // endings hard to bring about can be tested too.
        CRecoverJob job;
        job.m_endReason = c.reason;
        // A path is given only when the run started and something is in the folder. With 3 files
        // away and none recovered it stays empty, and the text then reads "0 of 3 ticked files
        // recovered." without a place.
        job.m_outputPath = c.result && (c.recovered || c.alreadyThere) ? "/d/R" : "";
        job.m_filesAlreadyThere = c.alreadyThere;
        job.m_filesRecovered = c.recovered;
        job.m_filesIncomplete = c.incomplete;
        job.m_filesSkipped = c.skipped;
        job.m_filesDiskAway = c.away;
        job.m_efsRawFiles = c.efs;
        job.m_foldersFailed = c.folders;
        job.m_filesNotReached = c.notReached;
        job.m_reportName = c.reportName;
        job.m_reportError = c.reportError;
        const CRecoverCommand::Summary summary = CRecoverCommand::Summarize(c.result, job);
        EXPECT_EQ(summary.complete, c.complete);
        EXPECT_EQ(summary.text, c.text);
    }
}

}  // namespace
