// A lost-file recovery from a dynamic volume, with the engine alone: the
// FAT32 fixture volume (made by mkfs.fat and filled by mtools) is laid out by
// the image builder as a striped and as a RAID-5 volume over three disks,
// which are injected, enumerated and listed; the listed volume is chosen and
// scanned through its device by the scan session the pages drive, the FAT
// volume found at its start is opened, everything is ticked and recovered,
// and every file the fixture script put in must come back with the same
// sha256. The RAID-5 volume is recovered once more with one of its disks left
// out, and the striped one with a disk of another disk group in place of one
// of its own. A mirror, a striped and a RAID-5 volume are recovered with one
// disk that missed the group's last changes: no file written whole holds
// the older text that disk has. Each layout is recovered with one disk that
// missed only a volume made elsewhere in the group: every file comes back,
// those on that disk flagged; and a spanned volume whose members' databases
// disagree, or whose current member's database is lost, flags what lies
// where they may.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "device/database.h"
#include "device/deviceenumerator.h"
#include "device/dynamicdevice.h"
#include "device/partitionstruct.h"
#include "filesystem/datarunlist.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/searchedpartitioninfo.h"
#include "platform/disks.h"
#include "platform/mountinfo.h"
#include "recovery/recoverjob.h"
#include "session/scansession.h"
#include "support/ldmimagebuilder.h"
#include "support/sha256.h"
#include "support/testfiles.h"
#include "tools/api/filesystemcode.h"

namespace {

constexpr uint64_t kDiskSectors = 40000;

// sha256 of every file the fixture script put in the FAT32 volume.
std::set<std::string> PlantedHashes() {
    std::set<std::string> out;
    std::ifstream in(FixturePath("fat/fat32.sha256.txt"));
    std::string line;
    while (std::getline(in, line))
        if (line.size() > 64) out.insert(line.substr(0, 64));
    return out;
}

struct Outcome {
    int listed = 0;
    uint64_t volumeSectors = 0;
    int fileSystem = 0;
    uint64_t filesRecovered = 0;
    uint64_t filesIncomplete = 0;
    std::set<std::string> reasons;  // why files were not written whole
    std::set<std::string> hashes;
    // Files written whole whose bytes are none of the planted files'.
    uint64_t wholeButOther = 0;
    std::vector<std::string> diskTexts;  // of every listed volume
    uint64_t files = 0;                  // in the trees built
    // By file name: why it was not written whole (recovered whole: absent),
    // and the volume sectors that hold it.
    std::map<std::string, std::string> reasonOf;
    std::map<std::string, std::vector<std::pair<uint64_t, uint64_t>>> sectorsOf;
    std::set<std::string> flaggedByTree;  // names the tree itself flags
};

// One disk to inject: disk `index` of a builder's group, its sectors changed
// by edit when set, cut short to cutTo sectors when that is not 0 (an image
// copied in part: the database at the disk's end goes with the cut).
struct Member {
    const LdmImageBuilder* builder;
    int index;
    std::function<void(LdmImageBuilder::SectorMap*)> edit = nullptr;
    uint64_t cutTo = 0;
};

bool WriteMemberImage(const Member& m, const std::string& path) {
    LdmImageBuilder::SectorMap sectors = m.builder->Sectors(m.index);
    if (m.edit) m.edit(&sectors);
    const uint64_t size = m.cutTo ? m.cutTo : m.builder->DiskSectors(m.index);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::ftruncate(fd, static_cast<off_t>(size * 512)) == 0;
    for (const auto& [at, bytes] : sectors)
        if (at < size) ok = ok && ::pwrite(fd, bytes.data(), 512, static_cast<off_t>(at * 512)) == 512;
    return ::close(fd) == 0 && ok;
}

// The volume sectors that hold a file's bytes, run by run.
std::vector<std::pair<uint64_t, uint64_t>> FileSectors(CNode* node) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    uint64_t baseLba = 0;
    int spc = 0;
    iProfile* profile = node->GetProfile();
    if (!node->GetGeometry(&baseLba, &spc) || spc <= 0 || profile->GetSize() < 0) return out;
    uint64_t left = (static_cast<uint64_t>(profile->GetSize()) + 511) / 512;
    std::unique_ptr<IDataRunList> runs(profile->CreateDataRunList());
    for (DataRun* r = runs ? runs->First() : nullptr; r && left; r = runs->Next()) {
        const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(r->m_length) * spc, left);
        out.emplace_back(static_cast<uint64_t>(r->m_start) * spc + baseLba, count);
        left -= count;
    }
    return out;
}

// Injects the members and runs the user's lost-file recovery over every
// listed volume.
Outcome RecoverFrom(const std::vector<Member>& members) {
    Outcome o;
    TempDir dir;
    std::vector<platform::DiskInfo> infos;
    for (const Member& m : members) {
        platform::DiskInfo info;
        info.path = dir.File("dynamic" + std::to_string(m.index) + ".img");
        EXPECT_TRUE(WriteMemberImage(m, info.path));
        info.bytesPerSector = 512;
        info.product = "dynamic" + std::to_string(m.index);
        infos.push_back(info);
    }
    platform::SetInjectedDisks(infos);
    platform::SetInjectedMountTable("", dir.File("no-sysfs"));
    CDeviceEnumerator enumerator;
    enumerator.ClearLists();
    enumerator.EnumDevices();

    std::vector<PartitionStruct*> listed;
    for (PartitionStruct* p : *enumerator.GetPartitionList())
        if (p->m_dynamic) {
            ++o.listed;
            listed.push_back(p);
            o.diskTexts.emplace_back(p->m_diskText);
        }
    const std::set<std::string> planted = PlantedHashes();
    for (PartitionStruct* chosen : listed) {
        o.volumeSectors = chosen->m_volumeDevice->GetSectorCount();
        o.fileSystem = chosen->m_fileSystem;

        // Chosen on the device list and scanned by the session the pages
        // drive: its own device, in 512-byte sectors.
        CDataBase* db = CDataBase::GetInstance();
        db->m_bytesPerSector = 4096;
        db->m_resumeBlock = 0;
        db->m_scanPaused = 0;
        ScanTarget target;
        target.partition = chosen;
        target.fileSystemCode = chosen->m_fileSystem;
        target.text = "dynamic";
        CScanSession session;
        session.ChooseLostFileTarget(target);
        EXPECT_EQ(db->m_bytesPerSector.load(), kDynamicSectorSize);
        iDevice* device = db->m_currentDevice;
        EXPECT_EQ(device, chosen->m_volumeDevice);
        session.ZeroCountsUnlessPaused();
        EXPECT_EQ(session.StartSearch(nullptr), 1);
        const std::vector<CSearchedPartitionInfo*> found = db->m_foundPartitions;
        for (CSearchedPartitionInfo* p : found) {
            if (p->m_bootSector != 0 || p->m_fsType != FS_FAT32) continue;
            CNode* root = session.BuildTree(p, nullptr, 100);
            if (!root) continue;
            WalkPreOrder(root, [&o](CNode* n) {
                iProfile* profile = n->GetProfile();
                if (!profile) return true;
                profile->SetCheckState(CHECK_ALL);
                if (!profile->IsFolder() && profile->GetName()) {
                    ++o.files;
                    o.sectorsOf[profile->GetName()] = FileSectors(n);
                    if (profile->GetStatus() & (PROFILE_STATUS_OVERWRITTEN | PROFILE_STATUS_FIRST_CLUSTER_GUESSED |
                                                PROFILE_STATUS_CHAIN_DAMAGED))
                        o.flaggedByTree.insert(profile->GetName());
                }
                return true;
            });
            const std::string destination = dir.File("recovered");
            std::filesystem::create_directories(destination);
            char output[1024] = {};
            CRecoverJob job;
            EXPECT_EQ(job.RecoverAll(nullptr, device, root, destination.c_str(), output, sizeof output), 1);
            o.filesRecovered += job.m_filesRecovered;
            o.filesIncomplete += job.m_filesIncomplete;
            std::set<std::string> notWhole;
            for (const RecoverIssue& issue : job.GetIssues()) {
                notWhole.insert(issue.path);
                o.reasons.insert(issue.reason);
                o.reasonOf[std::filesystem::path(issue.path).filename().string()] = issue.reason;
            }
            for (const auto& entry : std::filesystem::recursive_directory_iterator(output)) {
                if (!entry.is_regular_file()) continue;
                const std::string path = std::filesystem::relative(entry.path(), output).string();
                // The run's report lists the files; it is none of them.
                if (path == job.m_reportName) continue;
                const std::string hash = Sha256Hex(ReadFileBytes(entry.path().string()));
                o.hashes.insert(hash);
                if (!planted.count(hash) && !notWhole.count(path)) ++o.wholeButOther;
            }
            DeleteNodeTree(root);
        }
        session.FreeScanObjects();
        db->m_selectedPartition = nullptr;
        db->m_currentDevice = nullptr;
    }
    enumerator.ClearLists();
    platform::ClearInjectedDisks();
    return o;
}

// Lays the FAT32 volume out on three disks, injects the disks named in
// present, and runs the user's lost-file recovery over every listed volume.
// The disk numbered foreign (when not -1) is that of another disk group,
// whose own volume lies where the FAT32 volume's lies.
Outcome Recover(bool raid5, const std::vector<int>& present, int foreign = -1) {
    const std::vector<uint8_t> fat = LoadFixture("fat/fat32.img.gz");
    EXPECT_EQ(fat.size(), 68000u * 512);
    LdmImageBuilder builder;
    LdmImageBuilder away("AwayDg", 2);
    std::vector<int> disks;
    for (int i = 0; i < 3; ++i) {
        disks.push_back(builder.AddDisk(kDiskSectors));
        away.AddDisk(kDiskSectors);
    }
    // Columns of whole stripes that hold the 68000 sectors.
    const int volume = raid5 ? builder.AddRaid5(disks, 0, 266 * 128, 0x0C) : builder.AddStriped(disks, 0, 178 * 128, 0x0C);
    builder.WriteVolume(volume, 0, fat.data(), fat.size() / 512);
    away.StampVolume(away.AddStriped(disks, 0, 178 * 128, 0x0C), 9);
    std::vector<Member> members;
    for (int i : present) members.push_back({i == foreign ? &away : &builder, i});
    return RecoverFrom(members);
}

// Every planted file comes back whole. The volume's three deleted files
// could as well start 65,536 clusters on (it has more than 65,536 clusters
// and nothing on it shows that its deleting system keeps the high half of a
// first cluster), but those clusters were never written: they are their own.
void ExpectEveryFileBack(const Outcome& o) {
    const std::set<std::string> planted = PlantedHashes();
    ASSERT_EQ(planted.size(), 12u);
    for (const std::string& sha : planted) EXPECT_TRUE(o.hashes.count(sha)) << "not recovered: " << sha;
    EXPECT_EQ(o.filesIncomplete, 0u);
    EXPECT_TRUE(o.reasons.empty());
    EXPECT_EQ(o.wholeButOther, 0u);
}

TEST(DynamicVolumeEndToEnd, StripedFat32VolumeOverThreeDisks) {
    const Outcome o = Recover(false, {0, 1, 2});
    EXPECT_EQ(o.listed, 1);
    EXPECT_EQ(o.volumeSectors, 3u * 178 * 128);
    EXPECT_EQ(o.fileSystem, FS_FAT32);
    ExpectEveryFileBack(o);
}

TEST(DynamicVolumeEndToEnd, Raid5Fat32VolumeWholeAndWithADiskLeftOut) {
    const Outcome whole = Recover(true, {0, 1, 2});
    EXPECT_EQ(whole.listed, 1);
    EXPECT_EQ(whole.volumeSectors, 2u * 266 * 128);
    EXPECT_EQ(whole.fileSystem, FS_FAT32);
    ExpectEveryFileBack(whole);
    for (int left : {0, 1, 2}) {
        SCOPED_TRACE("disk " + std::to_string(left) + " left out");
        std::vector<int> present;
        for (int i = 0; i < 3; ++i)
            if (i != left) present.push_back(i);
        const Outcome degraded = Recover(true, present);
        EXPECT_EQ(degraded.listed, 1);
        // Not every member is there: the size comes from the boot sector read
        // through the first column, or stays the record's without that disk.
        EXPECT_EQ(degraded.volumeSectors, left == 0 ? 2u * 266 * 128 : 68000u);
        EXPECT_EQ(degraded.fileSystem, FS_FAT32);
        ExpectEveryFileBack(degraded);
    }
}

TEST(DynamicVolumeEndToEnd, ADiskOfAnotherGroupInPlaceOfAMemberGivesNoOtherFileWhole) {
    for (int foreign : {0, 1, 2}) {
        SCOPED_TRACE("disk " + std::to_string(foreign) + " of another group");
        const Outcome o = Recover(false, {0, 1, 2}, foreign);
        EXPECT_EQ(o.wholeButOther, 0u);
        // The striped volume without its disk, and the other group's, found
        // on its disk without the two others: both listed, naming what they
        // lack.
        const std::string own = "Disk" + std::to_string(foreign + 1);
        std::string others;
        for (int i = 0; i < 3; ++i)
            if (i != foreign) others += std::string(others.empty() ? "" : ", ") + "Disk" + std::to_string(i + 1);
        EXPECT_EQ(o.diskTexts.size(), 2u);
        std::set<std::string> missing;
        for (const std::string& text : o.diskTexts) {
            const size_t at = text.find("\nMissing disks: ");
            missing.insert(at == std::string::npos ? text : text.substr(at));
        }
        EXPECT_EQ(missing, (std::set<std::string>{"\nMissing disks: " + own, "\nMissing disks: " + others}));
        // What the columns still here hold comes back: every file of the
        // fixture lies on the first and the last.
        if (foreign == 1) ExpectEveryFileBack(o);
    }
}

// The FAT32 volume as a member that missed the last writes holds it: the
// same folders, every file's text older. The fixture's files repeat
// "NAME 0123456789 abc…"; its folders hold no such text.
std::vector<uint8_t> OlderFat32(std::vector<uint8_t> fat) {
    const std::string digits = "0123456789";
    for (auto at = fat.begin(); (at = std::search(at, fat.end(), digits.begin(), digits.end())) != fat.end();)
        at = std::copy(digits.rbegin(), digits.rend(), at);
    return fat;
}

TEST(DynamicVolumeEndToEnd, AMirrorPlexThatMissedTheLastWritesGivesNoFile) {
    const std::vector<uint8_t> fat = LoadFixture("fat/fat32.img.gz");
    const std::vector<uint8_t> older = OlderFat32(fat);
    ASSERT_NE(older, fat);
    constexpr uint64_t kMirrorDiskSectors = 72000;
    for (int stale : {0, 1})
        for (bool reversed : {false, true}) {
            SCOPED_TRACE("disk " + std::to_string(stale) + " stale" + (reversed ? ", listed last first" : ""));
            LdmImageBuilder now, before;
            for (int i = 0; i < 2; ++i) {
                now.AddDisk(kMirrorDiskSectors);
                before.AddDisk(kMirrorDiskSectors);
            }
            now.SetSequence(12);
            before.SetSequence(11);
            const LdmImageBuilder::Extent plex1{0, 0, 68000, 0, 0}, plex2{1, 0, 68000, 0, 0};
            now.WriteVolume(now.AddMirror(plex1, plex2, 0x0C), 0, fat.data(), 68000);
            before.WriteVolume(before.AddMirror(plex1, plex2, 0x0C), 0, older.data(), 68000);
            std::vector<Member> members = {{stale == 0 ? &before : &now, 0}, {stale == 1 ? &before : &now, 1}};
            if (reversed) std::reverse(members.begin(), members.end());
            const Outcome o = RecoverFrom(members);
            EXPECT_EQ(o.listed, 1);
            EXPECT_EQ(o.fileSystem, FS_FAT32);
            ExpectEveryFileBack(o);
        }
}

// A mirror member copied in part: its disk ends inside the volume, or past
// it but before its database ends. The other plex is whole and its disk's
// database is the group's: every file is read from it and none is flagged.
TEST(DynamicVolumeEndToEnd, AMirrorWithOneMemberCutShortIsReadWholeFromTheOtherPlex) {
    const std::vector<uint8_t> fat = LoadFixture("fat/fat32.img.gz");
    constexpr uint64_t kMirrorDiskSectors = 72000;
    for (int cut : {0, 1})
        for (uint64_t cutTo : {uint64_t{30000}, uint64_t{68100}, kMirrorDiskSectors - 1000}) {
            SCOPED_TRACE("disk " + std::to_string(cut) + " cut to " + std::to_string(cutTo) + " sectors");
            LdmImageBuilder group;
            for (int i = 0; i < 2; ++i) group.AddDisk(kMirrorDiskSectors);
            group.SetSequence(12);
            group.WriteVolume(group.AddMirror({0, 0, 68000, 0, 0}, {1, 0, 68000, 0, 0}, 0x0C), 0, fat.data(),
                              68000);
            std::vector<Member> members = {{&group, 0}, {&group, 1}};
            members[static_cast<size_t>(cut)].cutTo = cutTo;
            const Outcome o = RecoverFrom(members);
            EXPECT_EQ(o.listed, 1);
            EXPECT_EQ(o.fileSystem, FS_FAT32);
            EXPECT_EQ(o.volumeSectors, 68000u);
            ExpectEveryFileBack(o);
        }
}

TEST(DynamicVolumeEndToEnd, AMemberThatMissedTheGroupsChangesGivesNoOtherFileWhole) {
    const std::vector<uint8_t> fat = LoadFixture("fat/fat32.img.gz");
    const std::vector<uint8_t> older = OlderFat32(fat);
    for (bool raid5 : {false, true})
        for (int stale : {0, 1, 2}) {
            SCOPED_TRACE(std::string(raid5 ? "RAID-5" : "striped") + ", disk " + std::to_string(stale) + " stale");
            // The volume has grown since the stale disk left: its older
            // database describes it smaller, over the files' older text.
            LdmImageBuilder now, before;
            for (int i = 0; i < 3; ++i) {
                now.AddDisk(kDiskSectors);
                before.AddDisk(kDiskSectors);
            }
            now.SetSequence(30);
            before.SetSequence(20);
            auto add = [raid5](LdmImageBuilder& b, uint64_t stripes) {
                return raid5 ? b.AddRaid5({0, 1, 2}, 0, stripes * 128, 0x0C)
                             : b.AddStriped({0, 1, 2}, 0, stripes * 128, 0x0C);
            };
            now.WriteVolume(add(now, raid5 ? 268 : 180), 0, fat.data(), 68000);
            before.WriteVolume(add(before, raid5 ? 266 : 178), 0, older.data(), 68000);
            // The stale disk listed first.
            std::vector<Member> members;
            for (int k = 0; k < 3; ++k) {
                const int i = (stale + k) % 3;
                members.push_back({i == stale ? &before : &now, i});
            }
            const Outcome o = RecoverFrom(members);
            EXPECT_EQ(o.listed, 1);
            EXPECT_EQ(o.volumeSectors, raid5 ? 2u * 268 * 128 : 3u * 180 * 128);
            EXPECT_EQ(o.wholeButOther, 0u);
            // The others rebuild a RAID-5 column; a striped one has no other,
            // and the fixture's folders and files all lie in its third.
            if (raid5 || stale != 2) ExpectEveryFileBack(o);
        }
}

constexpr const char* kDoubtfulReason = "read from a dynamic disk whose database is older or disagrees";

// The files the recovery flagged for the doubtful reason, and those whose
// bytes lie where diskOf gives one of the disks named (the tree's own flags
// come first).
std::set<std::string> FlaggedDoubtful(const Outcome& o) {
    std::set<std::string> out;
    for (const auto& [name, reason] : o.reasonOf)
        if (reason == kDoubtfulReason) out.insert(name);
    return out;
}
std::set<std::string> FilesOn(const Outcome& o, const std::function<int(uint64_t)>& diskOf, std::set<int> disks) {
    std::set<std::string> out;
    for (const auto& [name, runs] : o.sectorsOf) {
        if (o.flaggedByTree.count(name)) continue;
        for (const auto& [first, count] : runs)
            for (uint64_t s = first; s < first + count; ++s)
                if (disks.count(diskOf(s))) out.insert(name);
    }
    return out;
}

// The FAT32 volume as each layout lays it over its disks, and which disk
// holds a volume sector (-1: the others can give it all).
struct Layout {
    const char* name;
    int disks;  // of the group
    std::set<int> on;  // those the volume lies on
    uint64_t diskSectors;
    std::function<int(LdmImageBuilder&)> add;
    std::function<int(uint64_t)> diskOf;
};

const std::vector<Layout>& Layouts() {
    static const std::vector<Layout> layouts = {
        {"simple", 2, {0}, 72000, [](LdmImageBuilder& b) { return b.AddSimple(0, 0, 68000, 0x0C); },
         [](uint64_t) { return 0; }},
        // Its first disk ends inside the files, the root folder on it.
        {"spanned", 3, {0, 1, 2}, kDiskSectors,
         [](LdmImageBuilder& b) {
             return b.AddSpanned({{0, 0, 1095, 0, 0}, {1, 0, 30000, 0, 0}, {2, 0, 36905, 0, 0}}, 0x0C);
         },
         [](uint64_t s) { return s < 1095 ? 0 : s < 31095 ? 1 : 2; }},
        {"striped", 3, {0, 1, 2}, kDiskSectors,
         [](LdmImageBuilder& b) { return b.AddStriped({0, 1, 2}, 0, 178 * 128, 0x0C); },
         [](uint64_t s) { return static_cast<int>((s / 128) % 3); }},
        {"mirror", 2, {0, 1}, 72000,
         [](LdmImageBuilder& b) { return b.AddMirror({0, 0, 68000, 0, 0}, {1, 0, 68000, 0, 0}, 0x0C); },
         [](uint64_t) { return -1; }},
        {"RAID-5", 3, {0, 1, 2}, kDiskSectors,
         [](LdmImageBuilder& b) { return b.AddRaid5({0, 1, 2}, 0, 266 * 128, 0x0C); },
         [](uint64_t) { return -1; }},
    };
    return layouts;
}

// Every file of the fixture is listed and comes back with its bytes; those
// the recovery flags doubtful are exactly those expected; nothing else is
// flagged (the volume's three deleted files are whole, their other
// candidates never written), and nothing is written whole wrong.
void ExpectEveryFileBackFlagged(const Outcome& o, const std::set<std::string>& doubtful) {
    EXPECT_EQ(o.files, 12u);
    for (const std::string& sha : PlantedHashes()) EXPECT_TRUE(o.hashes.count(sha)) << "not recovered: " << sha;
    EXPECT_EQ(FlaggedDoubtful(o), doubtful);
    EXPECT_EQ(o.filesIncomplete, doubtful.size());
    for (const std::string& reason : o.reasons) EXPECT_EQ(reason, kDoubtfulReason);
    EXPECT_EQ(o.wholeButOther, 0u);
}

TEST(DynamicVolumeEndToEnd, AMemberThatMissedAVolumeMadeElsewhereIsReadAndItsFilesFlagged) {
    const std::vector<uint8_t> fat = LoadFixture("fat/fat32.img.gz");
    for (const Layout& layout : Layouts())
        for (int stale = 0; stale < layout.disks; ++stale) {
            SCOPED_TRACE(std::string(layout.name) + ", disk " + std::to_string(stale) + " stale");
            // A volume was made on another disk while the stale one was away;
            // the FAT volume's data is the same on every disk.
            LdmImageBuilder now, before;
            for (int i = 0; i < layout.disks; ++i) {
                now.AddDisk(layout.diskSectors);
                before.AddDisk(layout.diskSectors);
            }
            now.SetSequence(12);
            before.SetSequence(11);
            now.WriteVolume(layout.add(now), 0, fat.data(), 68000);
            before.WriteVolume(layout.add(before), 0, fat.data(), 68000);
            const uint64_t end = layout.diskSectors - 2048 - 63;
            now.StampVolume(now.AddSimple((stale + 1) % layout.disks, end - 600, 500), 7);
            std::vector<Member> members;
            for (int i = 0; i < layout.disks; ++i) members.push_back({i == stale ? &before : &now, i});
            const Outcome o = RecoverFrom(members);
            EXPECT_EQ(o.listed, 2);
            ASSERT_FALSE(o.diskTexts.empty());
            // Its row names the stale disk as the disk rows do, when the
            // volume lies on it.
            const std::string named = "\nDisks with an older database:\ndynamic" + std::to_string(stale);
            EXPECT_EQ(o.diskTexts[0].find(named) != std::string::npos, layout.on.count(stale) != 0)
                << o.diskTexts[0];
            const std::set<std::string> onStale = FilesOn(o, layout.diskOf, {stale});
            ExpectEveryFileBackFlagged(o, onStale);
            // The cases show what they claim: plain layouts hold files on
            // the stale disk unless it is the spanned one's last or a
            // striped column without them.
            if ((std::string(layout.name) == "simple" && stale == 0) ||
                (std::string(layout.name) == "spanned" && stale < 2) ||
                (std::string(layout.name) == "striped" && stale == 2)) {
                EXPECT_FALSE(onStale.empty());
            }
        }
}

TEST(DynamicVolumeEndToEnd, ASpannedVolumeWhoseMembersDatabasesDisagreeFlagsWhatLiesWhereTheyMay) {
    const std::vector<uint8_t> fat = LoadFixture("fat/fat32.img.gz");
    const Layout& spanned = Layouts()[1];
    // Disks 1 and 3 carry one copy; disk 2 a copy of the same sequence that
    // puts the volume's second extent 100 sectors further on.
    {
        SCOPED_TRACE("copies of one sequence disagree");
        LdmImageBuilder mine, theirs;
        for (int i = 0; i < 3; ++i) {
            mine.AddDisk(kDiskSectors);
            theirs.AddDisk(kDiskSectors);
        }
        mine.SetSequence(12);
        theirs.SetSequence(12);
        mine.WriteVolume(spanned.add(mine), 0, fat.data(), 68000);
        theirs.WriteVolume(theirs.AddSpanned({{0, 0, 1095, 0, 0}, {1, 100, 30000, 0, 0}, {2, 0, 36905, 0, 0}}, 0x0C), 0,
                           fat.data(), 68000);
        const Outcome o = RecoverFrom({{&mine, 0}, {&theirs, 1}, {&mine, 2}});
        EXPECT_EQ(o.listed, 1);
        // Disk 2 holds its files 100 sectors on from where the listed copy
        // reads them: flagged, whatever they hold (and the deleted folder
        // there, read as the listed copy places it, lists no files).
        EXPECT_EQ(FlaggedDoubtful(o), FilesOn(o, spanned.diskOf, {1}));
        EXPECT_FALSE(FlaggedDoubtful(o).empty());
        EXPECT_EQ(o.wholeButOther, 0u);
    }
    {
        SCOPED_TRACE("the current member's database lost");
        // Disk 1 holds the newest copy, describing a volume made while the
        // others were away; its database is wiped, its PRIVHEAD at sector 6
        // kept. The older copy describes the FAT volume alike, but nothing
        // shows it still does.
        LdmImageBuilder now, before;
        for (int i = 0; i < 3; ++i) {
            now.AddDisk(kDiskSectors);
            before.AddDisk(kDiskSectors);
        }
        now.SetSequence(12);
        before.SetSequence(11);
        now.WriteVolume(spanned.add(now), 0, fat.data(), 68000);
        before.WriteVolume(spanned.add(before), 0, fat.data(), 68000);
        now.StampVolume(now.AddSimple(0, kDiskSectors - 2048 - 63 - 600, 500), 7);
        const uint64_t database = now.DatabaseStart(0);
        auto wipe = [database](LdmImageBuilder::SectorMap* sectors) {
            sectors->erase(sectors->lower_bound(database), sectors->end());
        };
        const Outcome o = RecoverFrom({{&now, 0, wipe}, {&before, 1}, {&before, 2}});
        EXPECT_EQ(o.listed, 1);
        ExpectEveryFileBackFlagged(o, FilesOn(o, spanned.diskOf, {0, 1, 2}));
    }
}

TEST(DynamicVolumeEndToEnd, ASpannedVolumeWithAMemberCutShortFlagsOnlyWhatLiesOnIt) {
    const std::vector<uint8_t> fat = LoadFixture("fat/fat32.img.gz");
    const Layout& spanned = Layouts()[1];
    LdmImageBuilder group;
    for (int i = 0; i < 3; ++i) group.AddDisk(kDiskSectors);
    group.SetSequence(12);
    group.WriteVolume(spanned.add(group), 0, fat.data(), 68000);
    // Disk 1 keeps its extent but not its database: it may be out of date,
    // so what lies on it is flagged; what the others hold is not in doubt.
    const Outcome o = RecoverFrom({{&group, 0}, {&group, 1, nullptr, 63 + 30000 + 100}, {&group, 2}});
    EXPECT_EQ(o.listed, 1);
    const std::set<std::string> onCut = FilesOn(o, spanned.diskOf, {1});
    EXPECT_FALSE(onCut.empty());
    EXPECT_NE(onCut.size(), o.files);
    ExpectEveryFileBackFlagged(o, onCut);
}

}  // namespace
