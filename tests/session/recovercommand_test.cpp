// The Recover command without drawing: the destination test over a sysfs and
// a mount table of our own, and the summary of a run from the job's results.
#include "session/recovercommand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "device/database.h"
#include "device/devicestruct.h"
#include "device/partitionstruct.h"
#include "device/volumemounts.h"
#include "filesystem/node.h"
#include "filesystem/rootnode.h"
#include "platform/mountinfo.h"
#include "platform/outputdir.h"
#include "recovery/recoverjob.h"
#include "recovery/recoverytest.h"
#include "support/memorydevice.h"
#include "support/testfiles.h"

namespace fs = std::filesystem;

namespace {

using platform::MakeDeviceNumber;

void Put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

// A machine of our own: disk sda with sda1, sda2 and sda3, an LVM volume
// (dm-0) over sda3, disk sdb with sdb1, and loop0 over an image file that
// lies on sda1. Each is mounted under mnt/, with a tmpfs beside them.
class FakeMachine {
public:
    FakeMachine() {
        const fs::path sys = Root() / "sys";
        const fs::path pci = sys / "devices" / "pci";
        const fs::path virt = sys / "devices" / "virtual" / "block";
        Disk(sys, pci, "sda", 8, 0, 3);
        Disk(sys, pci, "sdb", 8, 16, 1);
        Put(virt / "dm-0" / "dev", "253:0");
        fs::create_directories(virt / "dm-0" / "slaves");
        fs::create_symlink("../../../../pci/block/sda/sda3", virt / "dm-0" / "slaves" / "sda3");
        fs::create_directories(pci / "block" / "sda" / "sda3" / "holders");
        fs::create_symlink("../../../../virtual/block/dm-0", pci / "block" / "sda" / "sda3" / "holders" / "dm-0");
        Put(virt / "loop0" / "dev", "7:0");
        Put(virt / "loop0" / "loop" / "backing_file", Mount("sda1") + "/images/disk.img");
        Put(virt / "loop1" / "dev", "7:1");
        Put(virt / "loop1" / "loop" / "backing_file", Mount("sda1") + "/images/gone.img (deleted)");
        for (const char* name : {"dm-0", "loop0", "loop1"}) {
            fs::create_symlink("../devices/virtual/block/" + std::string(name), sys / "block" / name);
        }
        Link(sys, "253:0", "devices/virtual/block/dm-0");
        Link(sys, "7:0", "devices/virtual/block/loop0");
        Link(sys, "7:1", "devices/virtual/block/loop1");

        std::string table;
        int id = 20;
        auto mount = [&](const char* name, const char* device, const char* type, const char* source) {
            fs::create_directories(Mount(name) + "/out");
            table += std::to_string(id++) + " 1 " + device + " / " + Mount(name) + " rw - " + type + " " + source +
                     " rw\n";
        };
        mount("sda1", "8:1", "vfat", "/dev/sda1");
        mount("sda2", "8:2", "vfat", "/dev/sda2");
        mount("sdb1", "8:17", "ext4", "/dev/sdb1");
        mount("lvm", "253:0", "ext4", "/dev/mapper/vg-lv");
        mount("loop", "7:0", "ext4", "/dev/loop0");
        mount("tmpfs", "0:45", "tmpfs", "tmpfs");
        fs::create_directories(Mount("sda1") + "/images");
        std::ofstream(Mount("sda1") + "/images/disk.img") << "image";
        fs::create_symlink(Mount("sda1") + "/out", Root() / "link-into-sda1");
        platform::SetInjectedMountTable(table, (sys / "block").string());

        // The records the enumeration keeps of the scanned disk and volume.
        auto& mounts = CVolumeMounts::GetInstance();
        m_disk.m_disk = reinterpret_cast<CDevice*>(&m_diskKey);
        mounts.SetDisk(m_disk.m_disk, {MakeDeviceNumber(8, 0),
                                       {MakeDeviceNumber(8, 1), MakeDeviceNumber(8, 2), MakeDeviceNumber(8, 3),
                                        MakeDeviceNumber(253, 0)}});
        mounts.SetVolume(&m_sda1, {MakeDeviceNumber(8, 1), {Mount("sda1")}, {}});
    }
    ~FakeMachine() {
        platform::ClearInjectedMountTable();
        CVolumeMounts::GetInstance().Clear();
    }

    [[nodiscard]] fs::path Root() const { return m_dir.path(); }
    [[nodiscard]] std::string Mount(const std::string& name) const { return (Root() / "mnt" / name).string(); }

    DeviceStruct m_disk;
    PartitionStruct m_sda1;

private:
    void Disk(const fs::path& sys, const fs::path& pci, const std::string& name, unsigned major, unsigned minor,
              int partitions) {
        const fs::path disk = pci / "block" / name;
        Put(disk / "dev", std::to_string(major) + ":" + std::to_string(minor));
        fs::create_directories(sys / "block");
        fs::create_symlink("../devices/pci/block/" + name, sys / "block" / name);
        Link(sys, std::to_string(major) + ":" + std::to_string(minor), "devices/pci/block/" + name);
        for (int i = 1; i <= partitions; ++i) {
            const std::string part = name + std::to_string(i);
            const std::string number = std::to_string(major) + ":" + std::to_string(minor + i);
            Put(disk / part / "dev", number);
            Put(disk / part / "partition", std::to_string(i));
            Put(disk / part / "start", std::to_string(2048 * i));
            Put(disk / part / "size", "2048");
            Link(sys, number, "devices/pci/block/" + name + "/" + part);
        }
    }
    static void Link(const fs::path& sys, const std::string& number, const std::string& to) {
        fs::create_directories(sys / "dev" / "block");
        fs::create_symlink("../../" + to, sys / "dev" / "block" / number);
    }

    TempDir m_dir;
    int m_diskKey = 0;
};

// The state store's fields the test sets, put back afterwards.
class ScanState {
public:
    ScanState() {
        CDataBase* db = CDataBase::GetInstance();
        m_mode = db->m_scanMode;
        m_state = db->m_partitionResultState;
        m_skip = db->m_skipSourceCheck;
        m_device = db->m_selectedDevice;
        m_partition = db->m_selectedPartition;
    }
    ~ScanState() {
        CDataBase* db = CDataBase::GetInstance();
        db->m_scanMode = m_mode;
        db->m_partitionResultState = m_state;
        db->m_skipSourceCheck = m_skip;
        db->m_selectedDevice = m_device;
        db->m_selectedPartition = m_partition;
    }

private:
    ScanMode m_mode;
    int m_state;
    int m_skip;
    DeviceStruct* m_device;
    PartitionStruct* m_partition;
};

TEST(CRecoverCommand, RefusesDestinationsOnWhatWasScanned) {
    ScanState saved;
    FakeMachine machine;
    const std::string link = (machine.Root() / "link-into-sda1").string();
    enum Scan { DISK, VOLUME, UNALLOCATED, NO_VOLUME, NO_DISK, RESUMED_DISK, RESUMED_VOLUME, RESUMED_OTHER };
    struct Case {
        const char* what;
        Scan scan;
        std::string folder;
        bool refused;
    } cases[] = {
        {"disk scan, folder on a partition of it", DISK, machine.Mount("sda2") + "/out", true},
        {"disk scan, folder on another disk", DISK, machine.Mount("sdb1") + "/out", false},
        {"disk scan, folder on LVM over one of its partitions", DISK, machine.Mount("lvm") + "/out", true},
        {"disk scan, folder on a loop over a file on it", DISK, machine.Mount("loop") + "/out", true},
        {"disk scan, folder on tmpfs", DISK, machine.Mount("tmpfs") + "/out", false},
        {"volume scan, folder on the volume", VOLUME, machine.Mount("sda1") + "/out", true},
        {"volume scan, folder on another partition of its disk", VOLUME, machine.Mount("sda2") + "/out", false},
        {"volume scan, a link into the volume", VOLUME, link, true},
        {"volume scan, folder on a loop over a file on it", VOLUME, machine.Mount("loop") + "/out", true},
        {"volume scan, folder on LVM elsewhere on its disk", VOLUME, machine.Mount("lvm") + "/out", false},
        {"volume scan, folder not made yet on the volume", VOLUME, machine.Mount("sda1") + "/out/new/deeper", true},
        {"unallocated area, folder on the disk", UNALLOCATED, machine.Mount("sda1") + "/out", false},
        {"no known volume, folder on tmpfs", NO_VOLUME, machine.Mount("tmpfs") + "/out", true},
        {"no known disk, folder on another disk", NO_DISK, machine.Mount("sdb1") + "/out", true},
        {"resumed disk scan, folder on it", RESUMED_DISK, machine.Mount("sda2") + "/out", true},
        {"resumed volume scan, folder beside it", RESUMED_VOLUME, machine.Mount("sda2") + "/out", false},
        {"resumed volume scan, folder on it", RESUMED_VOLUME, machine.Mount("sda1") + "/out", true},
        {"resumed scan of another kind", RESUMED_OTHER, machine.Mount("sda1") + "/out", false},
    };
    CDataBase* db = CDataBase::GetInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db->m_skipSourceCheck = c.scan == UNALLOCATED ? 1 : 0;
        db->m_selectedDevice = c.scan == NO_DISK ? nullptr : &machine.m_disk;
        db->m_selectedPartition = c.scan == NO_VOLUME ? nullptr : &machine.m_sda1;
        switch (c.scan) {
        case DISK:
        case NO_DISK: db->m_scanMode = SCAN_MODE_LOST_PARTITION; break;
        case RESUMED_DISK: db->m_scanMode = SCAN_MODE_RESULT_LIST; db->m_partitionResultState = 1; break;
        case RESUMED_VOLUME: db->m_scanMode = SCAN_MODE_RESULT_LIST; db->m_partitionResultState = 0; break;
        case RESUMED_OTHER: db->m_scanMode = SCAN_MODE_RESULT_LIST; db->m_partitionResultState = 2; break;
        default: db->m_scanMode = SCAN_MODE_LOST_FILE; break;
        }
        EXPECT_EQ(CRecoverCommand::IsOnSourcePartition(CRecoverCommand::ResolveDestination(c.folder)), c.refused);
    }
}

TEST(CRecoverCommand, WalksDownToEveryDeviceAFolderRestsOn) {
    FakeMachine machine;
    using V = std::vector<platform::DeviceNumber>;
    auto sorted = [](V v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(platform::DevicesUnderPath(machine.Mount("lvm") + "/out")),
              sorted({MakeDeviceNumber(253, 0), MakeDeviceNumber(8, 3), MakeDeviceNumber(8, 0)}));
    EXPECT_EQ(sorted(platform::DevicesUnderPath(machine.Mount("loop") + "/out")),
              sorted({MakeDeviceNumber(7, 0), MakeDeviceNumber(8, 1), MakeDeviceNumber(8, 0)}));
    EXPECT_TRUE(platform::DevicesUnderPath(machine.Mount("tmpfs")) == V{MakeDeviceNumber(0, 45)});
    // A backing file deleted since is taken where its folder lies.
    std::vector<std::string> disks =
        platform::DisksHoldingDevice(MakeDeviceNumber(7, 1), (machine.Root() / "sys").string());
    std::sort(disks.begin(), disks.end());
    EXPECT_EQ(disks, (std::vector<std::string>{"loop1", "sda"}));
}

TEST(CRecoverCommand, ResolvesTheFolderThatWillBeWritten) {
    TempDir dir;
    fs::create_directories(dir.File("real/inner"));
    fs::create_symlink(dir.File("real"), dir.File("link"));
    const std::string real = fs::canonical(dir.File("real")).string();
    EXPECT_EQ(CRecoverCommand::ResolveDestination(dir.File("link/inner")), real + "/inner");
    EXPECT_EQ(CRecoverCommand::ResolveDestination(dir.File("link/./inner/../new/")), real + "/new");
}

// A run over a small tree of files whose sectors hold their own number.
class SummaryRun : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = CDataBase::GetInstance()->m_bytesPerSector.exchange(512);
        std::vector<uint8_t> bytes(64 * 512);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / 512);
        m_device = std::make_unique<CMemoryDevice>(bytes, 512);
        m_root = CRootNode::Create();
        auto* profile = CTestProfile::Folder("root");
        m_root->SetProfile(profile);
        m_root->SetPartitionGeometry(0, 1);
    }
    void TearDown() override {
        platform::SetOutputSpaceLimitForTests(-1);
        DeleteNodeTree(m_root);
        CDataBase::GetInstance()->m_bytesPerSector = m_saved;
    }
    CTestProfile* File(const char* name, uint64_t sector, int64_t size) {
        auto* profile = new CTestProfile(name, size);
        profile->m_runs = {{static_cast<int64_t>(sector), (size + 511) / 512}};
        CNode* node = CNode::Create();
        node->SetProfile(profile);
        node->SetGeometry(0, 1);
        m_root->AddChild(node);
        return profile;
    }
    int Run(CRecoverJob& job) {
        char output[520] = {};
        return job.RecoverAll(nullptr, m_device.get(), m_root, m_dir.File("dest").c_str(), output, sizeof output);
    }

    TempDir m_dir;
    std::unique_ptr<CMemoryDevice> m_device;
    CRootNode* m_root = nullptr;
    uint32_t m_saved = 0;
};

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
    m_device->FailSector(11);
    File("bad.bin", 10, 3 * 512);
    File("negative.bin", 1, -1);
    File("good.txt", 2, 10);
    for (int i = 0; i < 3; ++i) File(("n" + std::to_string(i) + ".bin").c_str(), 1, -1);
    CRecoverJob job;
    const CRecoverCommand::Summary summary = CRecoverCommand::Summarize(Run(job), job);
    EXPECT_FALSE(summary.complete);
    // Children are listed newest first: the last added file comes first.
    EXPECT_EQ(summary.text, "1 file recovered to " + m_dir.File("dest/Recovered Files") +
                                ".\n"
                                "1 file recovered in part.\n"
                                "4 files could not be recovered.\n"
                                "n2.bin: negative size\n"
                                "n1.bin: negative size\n"
                                "n0.bin: negative size\n"
                                "... and 2 more.");
}

TEST_F(SummaryRun, AFullDestinationIsSaidFirst) {
    for (int i = 0; i < 4; ++i) File(("f" + std::to_string(i)).c_str(), 1 + i, 512);
    platform::SetOutputSpaceLimitForTests(512 + 100);
    CRecoverJob job;
    const CRecoverCommand::Summary summary = CRecoverCommand::Summarize(Run(job), job);
    EXPECT_FALSE(summary.complete);
    EXPECT_EQ(summary.text.substr(0, summary.text.find('\n')), "The recovery stopped: the destination is full.");
}

// The counts and reasons alone, as a job leaves them.
TEST(CRecoverCommand, SummaryOfEachEnding) {
    struct Case {
        const char* what;
        int result;
        const char* reason;
        uint64_t recovered, incomplete, skipped, efs, folders;
        bool complete;
        const char* text;
        uint64_t away = 0;
        uint64_t alreadyThere = 0;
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
         "1 file recovered to /d/R.\n"
         "2 files could not be read: the scanned disk is not there (it is gone, or another disk is in its place). "
         "Put the scanned disk back and recover again, or scan again.\n"
         "1 file recovered in part.",
         2},
        {"nothing could be read, nothing left", 1, "", 0, 0, 0, 0, 0, false,
         "0 files recovered.\n"
         "3 files could not be read: the scanned disk is not there (it is gone, or another disk is in its place). "
         "Put the scanned disk back and recover again, or scan again.",
         3},
        {"an earlier run completed", 1, "", 2, 0, 0, 0, 0, true,
         "2 files recovered to /d/R.\n5 files were already there from the recovery before.", 0, 5},
        {"one file there before", 1, "", 1, 0, 0, 0, 0, true,
         "1 file recovered to /d/R.\n1 file was already there from the recovery before.", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRecoverJob job;
        job.m_endReason = c.reason;
        job.m_outputPath = c.result && (c.recovered || c.alreadyThere) ? "/d/R" : "";
        job.m_filesAlreadyThere = c.alreadyThere;
        job.m_filesRecovered = c.recovered;
        job.m_filesIncomplete = c.incomplete;
        job.m_filesSkipped = c.skipped;
        job.m_filesDiskAway = c.away;
        job.m_efsRawFiles = c.efs;
        job.m_foldersFailed = c.folders;
        const CRecoverCommand::Summary summary = CRecoverCommand::Summarize(c.result, job);
        EXPECT_EQ(summary.complete, c.complete);
        EXPECT_EQ(summary.text, c.text);
    }
}

}  // namespace
