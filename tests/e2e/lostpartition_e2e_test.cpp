// What a user's lost-partition and lost-file recoveries do, with the engine
// alone: an image is injected as a disk, enumerated, chosen and deep scanned
// by the scan session the pages drive (file-system and carving controllers),
// the found partitions ranked, their trees and the carved-files tree built
// and everything ticked; then every file is read back and compared (sha256)
// with what the fixture script planted. The outcome is a text report checked against tests/e2e/golden/,
// so a regression shows as a diff; RESCUE_UPDATE_GOLDEN=1 rewrites it.
//
// Each tree is recovered by the recovery job into a temporary folder of its
// own; what it wrote is hashed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "device/database.h"
#include "device/device.h"
#include "device/deviceenumerator.h"
#include "device/devicestruct.h"
#include "device/partitionstruct.h"
#include "filesystem/datarunlist.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/searchedpartitioninfo.h"
#include "platform/disks.h"
#include "recovery/recoverjob.h"
#include "session/scansession.h"
#include "support/readalignmentwatch.h"
#include "support/sha256.h"
#include "support/scanstate.h"
#include "support/testfiles.h"
#include "tools/api/filesystemcode.h"

namespace {

// One planted file.
struct Planted {
    std::string volume;  // fat32, fat16, fat12, ntfs, or carved
    bool deleted = false;
    uint64_t size = 0;
    std::string sha;
    std::string path;
    int64_t offset = -1;  // bytes on the image, for carved files
};

// Where a volume lies on the scanned image.
struct Placement {
    std::string volume;
    uint64_t start = 0;
    uint64_t sectors = 0;
};

std::vector<Planted> ReadManifest(const std::string& volumeFilter) {
    std::vector<Planted> out;
    std::ifstream in(FixturePath("e2e/manifest.txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        Planted p;
        std::string state, size;
        if (!std::getline(row, p.volume, '\t') || !std::getline(row, state, '\t') || !std::getline(row, size, '\t') ||
            !std::getline(row, p.sha, '\t') || !std::getline(row, p.path))
            continue;
        if (!volumeFilter.empty() && p.volume != volumeFilter) continue;
        p.deleted = state == "D";
        p.size = std::stoull(size);
        out.push_back(p);
    }
    return out;
}

// A carving fixture's manifest: offset, length, name, sha256.
std::vector<Planted> ReadCarvingManifest(const std::string& manifest) {
    std::vector<Planted> out;
    std::ifstream in(FixturePath(manifest));
    uint64_t offset = 0;
    Planted p;
    p.volume = "carved";
    while (in >> offset >> p.size >> p.path >> p.sha) {
        p.offset = static_cast<int64_t>(offset);
        out.push_back(p);
    }
    return out;
}

// The partitions of the table the fixture script wrote before wiping it.
std::vector<Placement> ReadLostTable() {
    std::vector<Placement> out;
    std::ifstream in(FixturePath("e2e/lostdisk.sfdisk.txt"));
    std::string line;
    const std::map<std::string, std::string> byType = {{"c", "fat32"}, {"6", "fat16"}, {"1", "fat12"}, {"7", "ntfs"}};
    while (std::getline(in, line)) {
        unsigned long long start = 0, size = 0;
        char type[8] = {};
        const size_t at = line.find("start=");
        if (at == std::string::npos) continue;
        if (std::sscanf(line.c_str() + at, "start= %llu, size= %llu, type=%7s", &start, &size, type) != 3) continue;
        const auto it = byType.find(type);
        if (it != byType.end()) out.push_back({it->second, start, size});
    }
    return out;
}

std::string FsName(int code) {
    switch (code) {
        case FS_FAT12: return "FAT12";
        case FS_FAT16: return "FAT16";
        case FS_FAT32: return "FAT32";
        case FS_NTFS: return "NTFS";
        case FS_RAW: return "RAW";
        default: return "code " + std::to_string(code);
    }
}

// A file of a result tree.
struct Recovered {
    std::string path;
    uint64_t size = 0;
    bool deleted = false;
    int64_t offset = -1;  // bytes on the image, for carved files
};

std::string NodePath(CNode* node) {
    std::vector<std::string> parts;
    for (CNode* n = node; n && n->GetParent(); n = n->GetParent())
        parts.push_back(n->GetProfile() && n->GetProfile()->GetName() ? n->GetProfile()->GetName() : "?");
    std::string out;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) out += "/" + *it;
    return out;
}

// A carved file's offset on the image (its runs are 512-byte sectors).
int64_t CarvedOffset(const iProfile* profile) {
    if (profile->GetKind() != PROFILE_KIND_RAW) return -1;
    std::unique_ptr<IDataRunList> runs(profile->CreateDataRunList());
    return runs && runs->GetCount() ? runs->At(0).m_start * 512 : -1;
}

// Ticks every entry of a tree and lists its files.
std::vector<Recovered> TickAll(CNode* root) {
    std::vector<Recovered> out;
    WalkPreOrder(root, [&](CNode* n) {
        iProfile* p = n->GetProfile();
        if (!p) return true;
        p->SetCheckState(CHECK_ALL);
        if (p->IsFolder() || n == root) return true;
        Recovered r;
        r.path = NodePath(n);
        r.size = static_cast<uint64_t>(p->GetSize());
        r.deleted = (p->GetStatus() & PROFILE_STATUS_DELETED) != 0;
        r.offset = CarvedOffset(p);
        out.push_back(r);
        return true;
    });
    return out;
}

// Recovers the ticked tree into a folder of its own and hashes what the job
// wrote; the job's counts go into the report.
std::set<std::string> RecoverTree(iDevice* device, CNode* root, const std::string& destination,
                                  std::ostringstream& report, bool listIssues = false) {
    std::set<std::string> hashes;
    std::filesystem::create_directories(destination);
    char output[1024] = {};
    CRecoverJob job;
    if (job.RecoverAll(nullptr, device, root, destination.c_str(), output, sizeof output) != 1) {
        report << "    recovery did not run\n";
        return hashes;
    }
    report << "    recovered " << job.m_filesRecovered << ", incomplete " << job.m_filesIncomplete << ", skipped "
           << job.m_filesSkipped << (job.m_endReason.empty() ? "" : ", ended: " + job.m_endReason) << "\n";
    if (listIssues) {
        std::vector<std::string> issues;
        for (const RecoverIssue& issue : job.GetIssues())
            issues.push_back("      " + std::string(issue.incomplete ? "incomplete " : "skipped ") + issue.path + ": " +
                             issue.reason);
        std::sort(issues.begin(), issues.end());
        constexpr size_t kListed = 40;
        for (size_t i = 0; i < issues.size() && i < kListed; ++i) report << issues[i] << "\n";
        if (issues.size() > kListed) report << "      ... and " << issues.size() - kListed << " more\n";
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(output))
        if (entry.is_regular_file()) hashes.insert(Sha256Hex(ReadFileBytes(entry.path().string())));
    return hashes;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Names compared without case and without their first byte, which a FAT
// deletion overwrites.
bool SameName(const std::string& a, const std::string& b) {
    const std::string x = Lower(a.substr(a.rfind('/') + 1)), y = Lower(b.substr(b.rfind('/') + 1));
    return x.size() == y.size() && !x.empty() && x.substr(1) == y.substr(1);
}

// How each planted file of one volume came back from the files of its tree:
// "recovered" (same bytes), "incomplete" (an entry of its name and size, or a
// carved file at its offset, with other bytes), or "missed".
void ReportVolume(std::ostringstream& report, const std::string& volume, const std::vector<Planted>& planted,
                  const std::vector<Recovered>& files, const std::set<std::string>& hashes) {
    int recovered = 0;
    std::vector<std::string> lines;
    for (const Planted& p : planted) {
        if (hashes.count(p.sha)) {
            ++recovered;
            continue;
        }
        const bool named = std::any_of(files.begin(), files.end(),
                                       [&](const Recovered& f) {
                                           if (p.offset >= 0) return f.offset == p.offset;
                                           return f.size == p.size && SameName(f.path, p.path);
                                       });
        lines.push_back(std::string(named ? "  incomplete " : "  missed ") + (p.deleted ? "deleted " : "") + p.path);
    }
    report << volume << ": " << planted.size() << " planted, " << recovered << " recovered, " << lines.size()
           << " not\n";
    // A volume not found at all would list thousands: the first lines show it.
    constexpr size_t kListed = 40;
    for (size_t i = 0; i < lines.size() && i < kListed; ++i) report << lines[i] << "\n";
    if (lines.size() > kListed) report << "  ... and " << lines.size() - kListed << " more\n";
}

struct Volumes {
    std::vector<Placement> placements;
    std::vector<Planted> planted;
};

// What a damaged copy of an image lacks: its end (a copy that stopped
// early) and byte ranges whose reads fail (a dying disk).
struct Damage {
    uint64_t cutSectors = 0;  // 0: the whole image
    std::vector<std::pair<uint64_t, uint64_t>> unreadable;
    [[nodiscard]] bool Any() const { return cutSectors != 0 || !unreadable.empty(); }
};

// The whole user flow over one image; returns the report. A damaged run
// also lists what the recovery reported for each file it could not write
// whole.
std::string RunUserFlow(const std::string& fixture, const Volumes& volumes, const Damage& damage = {}) {
    CDataBase* db = CDataBase::GetInstance();
    TempDir dir;
    const std::string image = dir.File("disk.img");
    std::vector<uint8_t> bytes = LoadFixture(fixture);
    if (damage.cutSectors && damage.cutSectors * 512 < bytes.size()) bytes.resize(damage.cutSectors * 512);
    EXPECT_TRUE(WriteFileBytes(image, bytes));
    platform::DiskInfo info;
    info.path = image;
    info.name = "e2e";
    info.bytesPerSector = 512;
    info.failingBytes = damage.unreadable;
    platform::SetInjectedDisks({info});

    std::ostringstream report;
    CDeviceEnumerator enumerator;
    enumerator.EnumDevices();
    std::vector<CDevice*>* devices = enumerator.GetDeviceList();
    EXPECT_EQ(devices->size(), 1u);
    if (devices->size() != 1) {
        enumerator.ClearLists();
        platform::ClearInjectedDisks();
        return report.str();
    }
    CDevice* disk = (*devices)[0];
    report << "disk: " << disk->GetSectorCount() << " sectors, " << enumerator.GetPartitionList()->size()
           << " volumes listed\n";

    // The disk chosen on the device list, scanned as the pages scan it.
    DeviceStruct diskRecord;
    CScanSession session;
    EXPECT_EQ(ScanDiskForLostPartitions(session, &diskRecord, disk, "e2e"), 1);
    const std::vector<CSearchedPartitionInfo*> found = db->m_foundPartitions;
    // What the select-partition page offers: the carved files, then the
    // found partitions whose trial builds passed, by name.
    session.BuildLostPartitionList();
    const std::vector<CSearchedPartitionInfo*> offered = session.GetLostPartitionList();

    // Found partitions in rank order, each opened, ticked and read back.
    std::map<std::string, std::vector<Recovered>> byVolume;
    std::map<std::string, std::set<std::string>> hashesByVolume;
    int trees = 0;
    report << "partitions found: " << found.size() << "\n";
    for (CSearchedPartitionInfo* p : found) {
        std::string volume = "-";
        for (const Placement& v : volumes.placements)
            if (v.start == p->m_bootSector) volume = v.volume;
        char score[32];
        std::snprintf(score, sizeof score, "%.4f", p->m_score);
        report << "  " << FsName(p->m_fsType) << " start " << p->m_bootSector << " sectors " << p->m_sectorCount
               << " score " << score << " volume " << volume << " "
               << (std::count(offered.begin(), offered.end(), p) ? "offered as " + p->GetName() : "not offered")
               << "\n";
        CNode* root = session.BuildTree(p, nullptr, 100);
        if (!root) {
            report << "    no tree\n";
            continue;
        }
        std::vector<Recovered> files = TickAll(root);
        report << "    " << files.size() << " files in the tree\n";
        const std::set<std::string> written =
            RecoverTree(disk, root, dir.File("out" + std::to_string(++trees)), report, damage.Any());
        auto& into = byVolume[volume];
        into.insert(into.end(), files.begin(), files.end());
        hashesByVolume[volume].insert(written.begin(), written.end());
        DeleteNodeTree(root);
    }

    // The carved files, as the pseudo-partition the pages offer first.
    CSearchedPartitionInfo* rawPartition = offered.front();
    std::vector<Recovered> carvedFiles;
    std::set<std::string> carvedHashes;
    report << "carved files:";
    if (CNode* root = session.BuildTree(rawPartition, nullptr, 100)) {
        carvedFiles = TickAll(root);
        report << " " << carvedFiles.size() << "\n";
        carvedHashes = RecoverTree(disk, root, dir.File("out-carved"), report, damage.Any());
        DeleteNodeTree(root);
    } else {
        report << " no tree\n";
    }
    std::set<std::string> planted;
    for (const Planted& p : volumes.planted) planted.insert(p.sha);
    size_t equal = 0;
    for (const std::string& h : carvedHashes) equal += planted.count(h);
    report << "    distinct contents equal to a planted file: " << equal << "\n";
    byVolume["carved"] = carvedFiles;
    hashesByVolume["carved"] = carvedHashes;

    std::map<std::string, std::vector<Planted>> plantedByVolume;
    for (const Planted& p : volumes.planted) plantedByVolume[p.volume].push_back(p);
    for (const auto& [volume, list] : plantedByVolume) ReportVolume(report, volume, list, byVolume[volume], hashesByVolume[volume]);

    session.FreeScanObjects();
    db->m_selectedDevice = nullptr;
    db->m_currentDevice = nullptr;
    enumerator.ClearLists();
    platform::ClearInjectedDisks();
    return report.str();
}

void CheckGolden(const std::string& name, const std::string& report) {
    const std::filesystem::path golden = std::filesystem::path(__FILE__).parent_path() / "golden" / (name + ".txt");
    if (const char* update = std::getenv("RESCUE_UPDATE_GOLDEN"); update && *update == '1') {
        std::ofstream(golden, std::ios::binary) << report;
        return;
    }
    std::ifstream in(golden, std::ios::binary);
    ASSERT_TRUE(in) << golden << " missing; run with RESCUE_UPDATE_GOLDEN=1 to make it";
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(report, expected.str()) << "report of " << name << " differs from " << golden;
}

TEST(EndToEnd, DiskWithAWipedPartitionTable) {
    Volumes v;
    v.placements = ReadLostTable();
    ASSERT_EQ(v.placements.size(), 4u);
    v.planted = ReadManifest("");
    ASSERT_FALSE(v.planted.empty());
    CheckGolden("lostdisk", RunUserFlow("e2e/lostdisk.img.gz", v));
}

// The scan's blocks, the tree builds' chunks and the recovery's copies are
// read into buffers on a 64-byte boundary, where the kernel's copy out of the
// page cache is fast.
TEST(EndToEnd, EveryReadOf64KiBOrMoreStartsOnA64ByteBoundary) {
    Volumes v;
    v.placements = ReadLostTable();
    v.planted = ReadManifest("");
    CReadAlignmentWatch watch;
    const std::string report = RunUserFlow("e2e/lostdisk.img.gz", v);
    EXPECT_NE(report.find("recovered"), std::string::npos);
    EXPECT_GT(watch.LargeReads(), 100u);
    EXPECT_EQ(watch.MisalignedLargeReads(), 0u) << "of " << watch.LargeReads() << " reads of 64 KiB or more";
}

// The lost-table disk, damaged. Each case's report is a golden file of its
// own: which volumes are still found, and which files come back whole.
struct DamageCase {
    const char* golden;
    Damage damage;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.golden; }

class DamagedDisk : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedDisk, KeepsWhatTheDamageSpares) {
    Volumes v;
    v.placements = ReadLostTable();
    ASSERT_EQ(v.placements.size(), 4u);
    v.planted = ReadManifest("");
    CheckGolden(GetParam().golden, RunUserFlow("e2e/lostdisk.img.gz", v, GetParam().damage));
}

// Byte offsets on lostdisk.img: the NTFS volume starts at sector 94208 with
// 4096-byte clusters; its MFT at LCN 4 (byte 48,250,880), $MFTMirr at LCN
// 2047 (byte 56,619,008), the last run of $MFT at LCN 3268.
constexpr uint64_t kMftByte = 48250880;
constexpr uint64_t kMirrorByte = 56619008;

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedDisk,
    ::testing::Values(
        // The FAT32 volume at 2048 (FATs at 2080 and 2603, data from sector
        // 3126, cluster 2) runs past the end: cut inside its second FAT,
        // inside its files (cluster 21 on), and after them.
        DamageCase{"damaged-cut2700", {2700, {}}}, DamageCase{"damaged-cut3145", {3145, {}}},
        DamageCase{"damaged-cut12902", {12902, {}}}, DamageCase{"damaged-cut64512", {64512, {}}},
        // Only the last run of $MFT lies past the end.
        DamageCase{"damaged-cut116121", {116121, {}}}, DamageCase{"damaged-cut120000", {120000, {}}},
        // Unreadable MFT records: record 0, records 0 to 15, and the mirror too.
        DamageCase{"damaged-mftrecord0", {0, {{kMftByte, kMftByte + 1024}}}},
        DamageCase{"damaged-mftrecords0to15", {0, {{kMftByte, kMftByte + 16384}}}},
        DamageCase{"damaged-mftrecord0and64to79",
                   {0, {{kMftByte, kMftByte + 1024}, {kMftByte + 64 * 1024, kMftByte + 80 * 1024}}}},
        DamageCase{"damaged-mftandmirror", {0, {{kMftByte, kMftByte + 16384}, {kMirrorByte, kMirrorByte + 4096}}}}),
    [](const auto& info) {
        std::string name = info.param.golden;
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name;
    });

TEST(EndToEnd, Fat32VolumeWithDeletedFilesAndFolders) {
    Volumes v;
    v.placements = {{"fat32", 0, 68000}};
    v.planted = ReadManifest("fat32");
    CheckGolden("fat32", RunUserFlow("fat/fat32.img.gz", v));
}

TEST(EndToEnd, NtfsVolumeWithDeletedFilesAndFolders) {
    Volumes v;
    v.placements = {{"ntfs", 0, 32768}};
    v.planted = ReadManifest("ntfs");
    CheckGolden("ntfs", RunUserFlow("ntfs/volume.img.gz", v));
}

TEST(EndToEnd, PlantedFilesForCarving) {
    const struct {
        const char* image;
        const char* manifest;
        const char* golden;
    } images[] = {{"carving/carving.img.gz", "carving/manifest.txt", "carving"},
                  {"carving/more.img.gz", "carving/more-manifest.txt", "carving-more"}};
    for (const auto& c : images) {
        SCOPED_TRACE(c.image);
        Volumes v;
        v.planted = ReadCarvingManifest(c.manifest);
        ASSERT_FALSE(v.planted.empty());
        CheckGolden(c.golden, RunUserFlow(c.image, v));
    }
}

}  // namespace
