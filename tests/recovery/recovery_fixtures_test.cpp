// End to end on the fixture images: every file of a volume's tree, live and
// deleted, recovered into a temporary destination and compared with the
// sha256 the fixture script recorded for what it put in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "deep_scan/fatsearchcontroller.h"
#include "deep_scan/jpegentropycheck.h"
#include "deep_scan/scanhelpers.h"
#include "device/database.h"
#include "filesystem/fat_fixture.h"
#include "filesystem/fatfoldersectorcheck.h"
#include "filesystem/fatsearchedpartitioninfo.h"
#include "filesystem/fattreebuildjob.h"
#include "filesystem/node.h"
#include "filesystem/ntfs_fixture.h"
#include "filesystem/profile.h"
#include "filesystem/rootnode.h"
#include "recovery/filedatawriter.h"
#include "recovery/realfiles.h"
#include "recovery/recoverjob.h"
#include "session/recovercommand.h"
#include "support/garble.h"
#include "support/memorydevice.h"
#include "support/sha256.h"
#include "support/sparsedevice.h"
#include "support/testfiles.h"
#include "tools/api/byteview.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

struct Expected {
    std::string sha256;
    uint64_t size = 0;
    std::string path;  // as the script named the file, from the volume root
};

std::vector<Expected> ReadHashes(const std::string& relative) {
    std::vector<Expected> out;
    std::ifstream in(FixturePath(relative));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Expected e;
        std::string size;
        std::getline(fields, e.sha256, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, e.path);
        e.size = std::stoull(size);
        if (!e.path.empty() && e.path[0] == '/') e.path.erase(0, 1);
        out.push_back(e);
    }
    return out;
}

// Every regular file under a folder: relative path -> modification time
// (seconds and nanoseconds since 1970).
std::map<std::string, std::pair<int64_t, int64_t>> ModificationTimes(const std::string& top) {
    std::map<std::string, std::pair<int64_t, int64_t>> out;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        struct stat st {};
        if (entry.is_regular_file() && stat(entry.path().c_str(), &st) == 0)
            out[fs::relative(entry.path(), top).string()] = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    }
    return out;
}

// A time in seconds since 1970 as a FILETIME (100 ns since 1601).
FILETIME FileTimeOf(int64_t unixSeconds) {
    return static_cast<FILETIME>((unixSeconds + 11644473600) * 10000000);
}

// Every regular file under a folder: relative path -> content.
std::map<std::string, Bytes> Files(const std::string& top) {
    std::map<std::string, Bytes> out;
    for (const auto& entry : fs::recursive_directory_iterator(top))
        if (entry.is_regular_file()) out[fs::relative(entry.path(), top).string()] = ReadFileBytes(entry.path());
    return out;
}

// What a run wrote for the files, its report left out: that one lists them,
// and is there exactly when some file was not written whole.
std::map<std::string, Bytes> WrittenFiles(const std::string& top, const CRecoverJob& job) {
    std::map<std::string, Bytes> out = Files(top);
    EXPECT_EQ(job.m_reportName.empty(), !job.HasFilesToReport());
    if (!job.m_reportName.empty()) {
        EXPECT_EQ(out.erase(job.m_reportName), 1u);
    }
    return out;
}

// A recovered path names the file put in: equal, except that a deleted
// entry's lost first letter shows as '?'. Short names come back in the case
// they were written in.
bool SameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    const size_t slash = a.rfind('/');
    const size_t first = slash == std::string::npos ? 0 : slash + 1;
    return a.size() == b.size() && a[first] == '?' && a.compare(0, first, b, 0, first) == 0 &&
           a.compare(first + 1, std::string::npos, b, first + 1, std::string::npos) == 0;
}

void CheckEverything(CNode* root) {
    WalkPreOrder(root, [](CNode* node) {
        if (node->GetProfile()) node->GetProfile()->SetCheckState(CHECK_ALL);
        return true;
    });
}

// Builds the tree of a FAT fixture image, ticks everything and recovers it
// into dir; answers what the job wrote, by path under its output folder.
// `adjust` may change what the scan is taken to have found. `tick` may tick
// less than everything.
std::map<std::string, Bytes> RecoverFatVolume(iDevice& device, const FoundVolume& found, const TempDir& dir,
                                              CRecoverJob& job, const std::function<void(CNode*)>& tick = {});

std::map<std::string, Bytes> RecoverFatImage(const Bytes& image, uint32_t bps, const TempDir& dir, CRecoverJob& job,
                                             const std::function<void(FoundVolume&)>& adjust = {}) {
    EXPECT_GT(image.size(), 4096u);
    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = bps;
    FoundVolume volume = Find(image, bps);
    if (adjust) adjust(volume);
    CMemoryDevice device(image, bps);
    return RecoverFatVolume(device, volume, dir, job);
}

// A FAT fixture held as its extents (a sparse image of 512-byte sectors):
// its volume as Find makes it of an image, from the non-zero sectors.
FoundVolume FindSparse(CSparseDevice& device) {
    Bytes boot(512);
    device.Read(boot.data(), 0, 1, 512);
    Bytes head = boot;
    FoundVolume v = Find(head, 512);
    for (const auto& [offset, bytes] : device.Extents()) {
        for (size_t at = 0; at + 512 <= bytes.size(); at += 512) {
            const uint64_t s = (offset + at) / 512;
            if (s >= v.info.m_clusterBaseSector) NoteFolderSector(v, bytes.data() + at, s);
        }
    }
    return v;
}

std::map<std::string, Bytes> RecoverFatVolume(iDevice& device, const FoundVolume& found, const TempDir& dir,
                                              CRecoverJob& job, const std::function<void(CNode*)>& tick) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_fullTreeBuild = 1;
    db->m_displayRoot = nullptr;
    FoundVolume volume = found;
    // Checks a deleted file's candidate first clusters, as the scan session does.
    CFileDataWriter checker;
    checker.Init(nullptr, &device);
    CFATTreeBuildJob build;
    build.Reset();
    TreeGuard tree{build.Run(nullptr, &volume.sectors, &volume.info, &device, 300, &checker)};
    if (!tree.root) {
        ADD_FAILURE() << "no tree";
        return {};
    }
    if (tick)
        tick(tree.root);
    else
        CheckEverything(tree.root);
    char output[520] = {};
    EXPECT_EQ(job.RecoverAll(nullptr, &device, tree.root, dir.path().c_str(), output, sizeof(output)), 1);
    EXPECT_TRUE(job.m_endReason.empty()) << job.m_endReason;
    return WrittenFiles(output, job);
}

// Opens the volume a scan found whose boot sector is the device's first
// sector, ticks everything and recovers it into dir; answers what the job
// wrote, by path under its output folder. *fatLength gets the table length
// the volume was opened with. Frees what the scan found.
std::map<std::string, Bytes> RecoverFoundFatVolume(CFATSearchController& scan,
                                                   std::vector<CSearchedPartitionInfo*>& found, iDevice& device,
                                                   const TempDir& dir, CRecoverJob& job, uint32_t* fatLength,
                                                   uint64_t bootSector = 0) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_fullTreeBuild = 1;
    db->m_displayRoot = nullptr;
    std::map<std::string, Bytes> out;
    CFATSearchedPartitionInfo* volume = nullptr;
    for (CSearchedPartitionInfo* p : found) {
        auto* fat = static_cast<CFATSearchedPartitionInfo*>(p);
        if (!volume && p->m_bootSector == bootSector && (fat->m_flags & 0x07)) volume = fat;
    }
    if (volume) {
        *fatLength = volume->m_sectorsPerFAT;
        TreeGuard tree{scan.BuildFileTree(volume, &device, nullptr)};
        if (tree.root) {
            CheckEverything(tree.root);
            char output[520] = {};
            EXPECT_EQ(job.RecoverAll(nullptr, &device, tree.root, dir.path().c_str(), output, sizeof(output)), 1);
            EXPECT_TRUE(job.m_endReason.empty()) << job.m_endReason;
            out = WrittenFiles(output, job);
        } else {
            ADD_FAILURE() << "no tree";
        }
    } else {
        ADD_FAILURE() << "no volume offered from the boot sector";
    }
    for (CSearchedPartitionInfo* p : found) delete p;
    found.clear();
    return out;
}

// A FAT fixture image scanned as the lost-file scan does, its volume
// recovered (RecoverFoundFatVolume).
std::map<std::string, Bytes> RecoverScannedFatImage(const Bytes& image, uint32_t bps, const TempDir& dir,
                                                    CRecoverJob& job, uint32_t* fatLength) {
    scantest::ResetScanState(bps);
    CMemoryDevice device(image, bps);
    CFATSearchController scan;
    std::vector<CSearchedPartitionInfo*> found;
    scantest::ScanWhole(scan, device, found);
    return RecoverFoundFatVolume(scan, found, device, dir, job, fatLength);
}

// The bytes the FAT fixture scripts put in a file (fat_text): one line per
// tag repeated, cut to the size.
Bytes FatText(const std::string& tag, size_t size) {
    const std::string line = tag + " 0123456789 abcdefghijklmnopqrstuvwxyz\n";
    Bytes out;
    while (out.size() < size) out.insert(out.end(), line.begin(), line.end());
    out.resize(size);
    return out;
}

// The issues of a job, path: reason; each must say its file is incomplete.
std::map<std::string, std::string> IncompleteIssues(const CRecoverJob& job) {
    std::map<std::string, std::string> out;
    for (const RecoverIssue& issue : job.GetIssues()) {
        EXPECT_TRUE(issue.incomplete) << issue.path;
        out[issue.path] = issue.reason;
    }
    return out;
}

// Garbage in an unused sector of a FAT copy at this byte offset (its
// sector 30): the copy fails its validation.
void GarbageInFatCopy(Bytes& image, size_t copy) {
    uint32_t x = 0x2545F491;
    for (size_t i = 0; i < 512; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        image[copy + 30 * 512 + i] = static_cast<uint8_t>(x);
    }
}

// The path of the recovered file that names a planted path, or "". A live
// file of the name first: "?1.jpg" may stand for "a1.jpg" or "l1.jpg".
std::string RecoveredPath(const std::map<std::string, Bytes>& recovered, const std::string& planted) {
    if (recovered.count(planted)) return planted;
    for (const auto& [path, bytes] : recovered)
        if (SameFile(path, planted)) return path;
    return "";
}

// The recovered file that names a planted path, or null.
const Bytes* Named(const std::map<std::string, Bytes>& recovered, const std::string& planted) {
    const auto it = recovered.find(RecoveredPath(recovered, planted));
    return it == recovered.end() ? nullptr : &it->second;
}

// Every planted file is among the recovered ones under its name and with its
// size, and with its content unless `guess` says its bytes are a flagged
// guess.
void ExpectPlantedFiles(const std::map<std::string, Bytes>& recovered, const std::vector<Expected>& planted,
                        const std::function<bool(const Expected&)>& guess = {}) {
    for (const Expected& e : planted) {
        SCOPED_TRACE(e.path);
        const Bytes* bytes = Named(recovered, e.path);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(bytes->size(), e.size);
        if (!guess || !guess(e)) {
            EXPECT_EQ(Sha256Hex(*bytes), e.sha256);
        }
    }
}

// fat32.img has 66,922 clusters, and its deleted files lie below 65,536 with
// high half 0 as every deleted entry of it: nothing shows that the volume
// keeps high halves, so each could as well start 65,536 clusters on; text
// has no content check, but those clusters were never written: each starts
// at its own and comes back whole.
TEST(RecoveryFixtures, EveryFatFileComesBackWithItsContent) {
    struct Case {
        const char* name;
        uint32_t bps;
        std::map<std::string, std::string> issues;
    };
    const Case cases[] = {{"fat12", 512, {}},
                          {"fat16", 512, {}},
                          {"fat16-4k", 4096, {}},
                          {"fat32", 512, {}}};
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBps = db->m_bytesPerSector;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CRecoverJob job;
        const std::map<std::string, Bytes> recovered =
            RecoverFatImage(LoadFixture(std::string("fat/") + c.name + ".img.gz"), c.bps, dir, job);
        EXPECT_EQ(IncompleteIssues(job), c.issues);

        const std::vector<Expected> expected = ReadHashes(std::string("fat/") + c.name + ".sha256.txt");
        ASSERT_EQ(expected.size(), 12u);
        std::map<std::string, bool> matched;
        for (const Expected& e : expected) {
            bool found = false;
            for (const auto& [path, bytes] : recovered) {
                if (!SameFile(path, e.path)) continue;
                found = true;
                matched[path] = true;
                EXPECT_EQ(bytes.size(), e.size) << path;
                EXPECT_EQ(Sha256Hex(bytes), e.sha256) << path;
            }
            EXPECT_TRUE(found) << "not recovered: " << e.path;
        }
        for (const auto& [path, bytes] : recovered)
            if (!matched.count(path)) ADD_FAILURE() << "recovered but not put in: " << path;
        EXPECT_EQ(job.m_filesRecovered + job.m_filesIncomplete, expected.size());
    }
    db->m_bytesPerSector = savedBps;
}

// Files and a folder whose entries carry dates no clock names (day 0, month
// 0, 25:30), a folder whose own "." and ".." do, a deleted file among them,
// on FAT12 and FAT32: every one comes back at its path with its own bytes,
// none flagged.
TEST(RecoveryFixtures, FatFilesWithOddDatesComeBackWhole) {
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBps = db->m_bytesPerSector;
    for (const char* name : {"dates12", "dates32"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        CRecoverJob job;
        const std::map<std::string, Bytes> recovered =
            RecoverFatImage(LoadFixture(std::string("fat/") + name + ".img.gz"), 512, dir, job);
        const std::vector<Expected> planted = ReadHashes(std::string("fat/") + name + ".sha256.txt");
        ASSERT_EQ(planted.size(), 8u);
        ExpectPlantedFiles(recovered, planted);
        EXPECT_EQ(recovered.size(), planted.size());
        EXPECT_TRUE(job.GetIssues().empty());
        EXPECT_EQ(job.m_filesRecovered, planted.size());
    }
    db->m_bytesPerSector = savedBps;
}

// Files told right in the histories sticks go through (make-fathistories):
// a file sent to the Recycle Bin of a fixed volume and the bin emptied
// leaves two deleted entries naming its first cluster and size, both its
// own (only the bin's $I records, not pictures whatever their names say,
// are flagged); on a stick used on Linux and on Windows, the files Linux
// deleted keep their high halves and come back whole, and the ones Windows
// deleted are never taken from their low halves' clusters, never written
// (fresh) or holding an old photo's middle (quick-formatted): each comes
// back from its own cluster, flagged as a guessed start.
TEST(RecoveryFixtures, FilesOfCommonHistoriesAreToldRight) {
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBps = db->m_bytesPerSector;
    for (const char* name : {"recyclebin", "twosystems", "twosystems-quick"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        CRecoverJob job;
        const std::map<std::string, Bytes> recovered =
            RecoverFatImage(LoadFixture(std::string("fat/") + name + ".img.gz"), 512, dir, job);
        const std::map<std::string, std::string> issues = IncompleteIssues(job);
        std::vector<Expected> planted = ReadHashes(std::string("fat/") + name + ".sha256.txt");
        ASSERT_GE(planted.size(), 7u);
        // The tree shows the bin's folder as "Recycle Bin".
        for (Expected& e : planted)
            if (e.path.rfind("$RECYCLE.BIN/", 0) == 0) e.path = "Recycle Bin/" + e.path.substr(13);
        // Every file put in comes back with its own bytes.
        ExpectPlantedFiles(recovered, planted);
        for (const Expected& e : planted) {
            SCOPED_TRACE(e.path);
            const auto issue = issues.find(RecoveredPath(recovered, e.path));
            const std::string reason = issue == issues.end() ? "" : issue->second;
            const bool windows = e.path.size() > 4 && e.path.compare(e.path.size() - 4, 4, ".bin") == 0 &&
                                 e.path.rfind("stick/", 0) == 0;
            EXPECT_EQ(reason, windows ? kReasonFirstClusterGuessed : "");
        }
        // The bin's $I records are no pictures or documents, whatever their
        // extensions say: the two of checked types are flagged.
        size_t records = 0;
        for (const auto& [path, reason] : issues) {
            const std::string leaf = path.substr(path.rfind('/') + 1);
            if (leaf.size() > 2 && leaf[1] == 'I') ++records;
        }
        EXPECT_EQ(records, std::string(name) == "recyclebin" ? 2u : 0u);
        EXPECT_EQ(issues.size(), records + (std::string(name) == "recyclebin" ? 0u : 4u));
    }
    db->m_bytesPerSector = savedBps;
}

// Short names that mtools marked lower case come back under the names they
// were written with; a deleted file written into the holes between live
// files comes back whole. Two deleted files lost clusters to newer ones:
// victim.bin keeps only its first cluster's bytes, eaten.bin none of its own.
TEST(RecoveryFixtures, FatShortNameCaseAndDeletedFilesAroundLiveOnes) {
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBps = db->m_bytesPerSector;
    for (const char* name : {"lowercase", "holes"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        CRecoverJob job;
        const std::map<std::string, Bytes> recovered =
            RecoverFatImage(LoadFixture(std::string("fat/") + name + ".img.gz"), 512, dir, job);
        size_t exact = 0;
        for (const Expected& e : ReadHashes(std::string("fat/") + name + ".sha256.txt")) {
            SCOPED_TRACE(e.path);
            const Bytes* bytes = Named(recovered, e.path);
            ASSERT_NE(bytes, nullptr);
            ASSERT_EQ(bytes->size(), e.size);
            if (e.path == "later/victim.bin") {
                const Bytes planted = FatText("victim", e.size);
                EXPECT_TRUE(std::equal(planted.begin(), planted.begin() + 512, bytes->begin()));
                EXPECT_FALSE(std::equal(planted.begin(), planted.end(), bytes->begin()));
                continue;
            }
            if (e.path == "first/eaten.bin") {
                // Its first cluster is taker.bin's: listed, written, and flagged.
                const auto& issues = job.GetIssues();
                EXPECT_TRUE(std::any_of(issues.begin(), issues.end(), [](const RecoverIssue& i) {
                    return i.path == "first/?aten.bin" && i.reason == "overwritten" && i.incomplete;
                }));
                continue;
            }
            EXPECT_EQ(Sha256Hex(*bytes), e.sha256);
            ++exact;
        }
        EXPECT_GE(exact, 6u);
    }
    db->m_bytesPerSector = savedBps;
}

// fat/fat16.img with damaged FATs (copies at sectors 1 and 65, 64 sectors
// each; from fat/fat16.txt: a.bin in clusters 21-22, big.bin 23-25 and
// 28-30, c.bin 26-27). Garbage in an unused sector makes a copy fail its
// validation. A file's own chain is still taken from a copy where that chain
// is sound; only a file whose chain is broken gets a guessed layout, and its
// recovery is flagged, never counted complete.
TEST(RecoveryFixtures, FatDamageOutsideAChainCostsOnlyThatChain) {
    constexpr size_t kCopy1 = 512;
    constexpr size_t kCopy2 = 65 * 512;
    const auto link = [](Bytes& image, uint32_t cluster, uint16_t next) {
        for (size_t copy : {kCopy1, kCopy2}) ByteWriter(image.data(), image.size()).Le16(copy + 2 * cluster, next);
    };
    const struct {
        const char* what;
        std::function<void(Bytes&)> damage;
        std::map<std::string, std::string> flagged;  // path: reason; every other file comes back whole
    } cases[] = {
        {"garbage in copy 1: copy 2 answers", [&](Bytes& i) { GarbageInFatCopy(i, kCopy1); }, {}},
        {"garbage in both copies", [&](Bytes& i) { GarbageInFatCopy(i, kCopy1); GarbageInFatCopy(i, kCopy2); }, {}},
        // a.bin's chain runs on into big.bin's: too long for a.bin, which is
        // laid out by guess (its bytes happen to be right); big.bin is whole.
        {"both, and a.bin cross-linked into big.bin",
         [&](Bytes& i) { GarbageInFatCopy(i, kCopy1); GarbageInFatCopy(i, kCopy2); link(i, 22, 24); },
         {{"frag/a.bin", "FAT chain damaged"}}},
        {"both, and a loop in big.bin's chain",
         [&](Bytes& i) { GarbageInFatCopy(i, kCopy1); GarbageInFatCopy(i, kCopy2); link(i, 29, 24); },
         {{"frag/big.bin", "FAT chain damaged"}}},
    };
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBps = db->m_bytesPerSector;
    const std::vector<Expected> planted = ReadHashes("fat/fat16.sha256.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = LoadFixture("fat/fat16.img.gz");
        c.damage(image);
        TempDir dir;
        CRecoverJob job;
        const std::map<std::string, Bytes> recovered = RecoverFatImage(image, 512, dir, job);
        EXPECT_EQ(IncompleteIssues(job), c.flagged);
        for (const Expected& e : planted) {
            SCOPED_TRACE(e.path);
            const Bytes* bytes = Named(recovered, e.path);
            ASSERT_NE(bytes, nullptr);
            EXPECT_EQ(bytes->size(), e.size);
            if (!c.flagged.count(e.path)) {
                EXPECT_EQ(Sha256Hex(*bytes), e.sha256);
            } else if (e.path == "frag/big.bin") {
                EXPECT_NE(Sha256Hex(*bytes), e.sha256);  // the guess is wrong, and said so
            }
        }
        EXPECT_EQ(job.m_filesIncomplete, c.flagged.size());
    }
    db->m_bytesPerSector = savedBps;
}

// FAT12 and FAT16 volumes as mkfs.fat makes them at several sizes: their
// tables are padded to whole clusters (a FAT12 table of 16 or 32 sectors)
// and read all the same. Every file comes back whole: the live ones,
// big.bin fragmented around a freed hole, and the deleted gone.bin
// fragmented around a live file. gone.bin was written over the clusters of
// scratch's deleted h: two layouts of a type without a check over the same
// clusters, which nothing decides, so both are flagged so, never told
// overwritten.
TEST(RecoveryFixtures, FatTablesOfEveryLengthMkfsMakesAreRead) {
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBps = db->m_bytesPerSector;
    for (const char* name : {"sizes12-2k", "sizes12-4k", "sizes12-16k", "sizes16-512", "sizes16-2k"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        CRecoverJob job;
        const std::map<std::string, Bytes> recovered =
            RecoverFatImage(LoadFixture(std::string("fat/") + name + ".img.gz"), 512, dir, job);
        EXPECT_EQ(IncompleteIssues(job), (std::map<std::string, std::string>{{"gone/?one.bin", kReasonClustersClaimed},
                                                                              {"scratch/?", kReasonClustersClaimed}}));
        const std::vector<Expected> planted = ReadHashes(std::string("fat/") + name + ".sha256.txt");
        ASSERT_EQ(planted.size(), 7u);
        ExpectPlantedFiles(recovered, planted);
    }
    db->m_bytesPerSector = savedBps;
}

// Boot sectors that give a FAT length other than the volume's: tables of 64
// sectors (fat/lengths16.img, fat/lengthmarks16.img) and of 9
// (fat/lengths12.img, fat/lengthmarks12.img) with copy 2 and the root where
// those put them. Shorter lengths put the data area too early, longer ones
// too late; where 65, 66 (lengthmarks16) and 11 (lengthmarks12) put copy 2 a
// sector starts like a table. The scan opens the volume by the length copy 2
// and the root's folders agree with, not by the one written: every file
// comes back whole. fat/fat16max.img is a FAT16 volume of 65,524 clusters,
// top.bin in its last three.
TEST(RecoveryFixtures, FatVolumesAreOpenedByTheLengthTheirTablesShow) {
    const std::map<std::string, std::string> overwritten = {{"scratch/?", "overwritten"}};
    const struct {
        const char* image;
        uint32_t written;  // FAT length written into the boot sector; 0 leaves it
        uint32_t length;
        std::map<std::string, std::string> flagged;  // path: reason
    } cases[] = {
        {"lengths16", 60, 64, overwritten},   {"lengths16", 62, 64, overwritten},
        {"lengths16", 65, 64, overwritten},   {"lengths16", 66, 64, overwritten},
        {"lengths16", 72, 64, overwritten},   {"lengthmarks16", 65, 64, {}},
        {"lengthmarks16", 66, 64, {}},        {"lengths12", 8, 9, overwritten},
        {"lengths12", 10, 9, overwritten},    {"lengths12", 12, 9, overwritten},
        {"lengthmarks12", 11, 9, {}},         {"lengthmarks12", 12, 9, {}},
        // Its filler, deleted, is all zeros: nothing confirms a file of zeros.
        {"fat16max", 0, 256, {{"?iller", "could not be confirmed"}}},
    };
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBps = db->m_bytesPerSector;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " " + std::to_string(c.written));
        Bytes image = LoadFixture(std::string("fat/") + c.image + ".img.gz");
        ASSERT_FALSE(image.empty());
        if (c.written) ByteWriter(image.data(), image.size()).Le16(22, static_cast<uint16_t>(c.written));
        TempDir dir;
        CRecoverJob job;
        uint32_t length = 0;
        const std::map<std::string, Bytes> recovered = RecoverScannedFatImage(image, 512, dir, job, &length);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(IncompleteIssues(job), c.flagged);
        const std::vector<Expected> planted = ReadHashes(std::string("fat/") + c.image + ".sha256.txt");
        ASSERT_GE(planted.size(), 3u);
        ExpectPlantedFiles(recovered, planted);
    }
    db->m_bytesPerSector = savedBps;
}

// fat/lostpair.img: a disk of two FAT volumes whose table was wiped, scanned
// for lost partitions. The FAT32 at sector 2048 (66,922 clusters) holds
// D/d.jpg, deleted, whose own start the live n.txt took; the cluster its
// low half + 65,536 names lies past the volume's last, where the partition's
// length counted from cluster 2 reaches into the FAT16 behind it and a JPEG
// starts there. That is no cluster of the volume: d.jpg is flagged, its
// bytes n.txt's, never the other volume's JPEG counted whole.
TEST(RecoveryFixtures, NoDeletedFileTakesTheNextVolumesBytes) {
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBps = db->m_bytesPerSector;
    scantest::ResetScanState(512);
    const Bytes image = LoadFixture("fat/lostpair.img.gz");
    CMemoryDevice device(image, 512);
    CFATSearchController scan;
    CFileDataWriter checker;
    checker.Init(nullptr, &device);
    scan.SetContentChecker(&checker);
    std::vector<CSearchedPartitionInfo*> found;
    scantest::ScanWhole(scan, device, found);
    TempDir dir;
    CRecoverJob job;
    uint32_t length = 0;
    const std::map<std::string, Bytes> recovered =
        RecoverFoundFatVolume(scan, found, device, dir, job, &length, 2048);
    const std::map<std::string, std::string> issues = IncompleteIssues(job);
    std::map<std::string, Expected> planted;
    for (const Expected& e : ReadHashes("fat/lostpair.sha256.txt")) planted[e.path] = e;
    const Bytes* n = Named(recovered, "n.txt");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(Sha256Hex(*n), planted.at("n.txt").sha256);
    const Bytes* d = Named(recovered, "D/d.jpg");
    ASSERT_NE(d, nullptr);
    EXPECT_NE(Sha256Hex(*d), planted.at("D/d.jpg").sha256);
    EXPECT_EQ(Sha256Hex(Bytes(d->begin(), d->begin() + std::min<size_t>(d->size(), 440))),
              Sha256Hex(Bytes(n->begin(), n->begin() + std::min<size_t>(n->size(), 440))));
    EXPECT_EQ(issues, (std::map<std::string, std::string>{{RecoveredPath(recovered, "D/d.jpg"), "overwritten"}}));
    db->m_bytesPerSector = savedBps;
}

// A FAT16 volume with the right length whose copy 2 and root are damaged
// (fat/lengths16.img, fat/lengthmarks16.img: copy 2 at sector 68, the root at
// 132, /sub at cluster 2 (sector 164), /scratch at 3 (168)). Where anything
// shows the length (copy 2's other sectors, a folder at its own cluster) the
// volume is offered and every file it still names comes back whole; where
// nothing does, it is offered by the length written and every file is
// flagged. Never is a file with other bytes counted whole.
TEST(RecoveryFixtures, AFatVolumeWithCopy2AndRootDamagedIsOfferedWithNoOtherBytesCountedWhole) {
    const struct {
        const char* what;
        const char* image;
        std::vector<uint64_t> garbled;
        size_t whole;  // files recovered whole and unflagged
        size_t flagged;
    } cases[] = {
        // The root's files are gone with its first sector; /sub and /scratch
        // are found by their own sectors, under "Lost Files": inner.txt,
        // wall.bin, frag.bin and the deleted gone.bin whole, scratch's
        // deleted h flagged "overwritten" as on the intact volume.
        {"copy 2 and root", "lengths16", {68, 132}, 4, 1},
        {"copy 2 and root", "lengthmarks16", {68, 132}, 3, 0},
        // The root stands but nothing places the data area: its files come
        // back as a guess, flagged. The folders' files are gone with their
        // first sectors.
        {"copy 2 and folders", "lengths16", {68, 164, 168}, 0, 2},
    };
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBps = db->m_bytesPerSector;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.image) + ": " + c.what);
        Bytes image = LoadFixture(std::string("fat/") + c.image + ".img.gz");
        ASSERT_FALSE(image.empty());
        for (uint64_t s : c.garbled) Garble(image, s);
        TempDir dir;
        CRecoverJob job;
        uint32_t length = 0;
        const std::map<std::string, Bytes> recovered = RecoverScannedFatImage(image, 512, dir, job, &length);
        EXPECT_EQ(length, 64u);
        const std::map<std::string, std::string> issues = IncompleteIssues(job);
        const std::vector<Expected> planted = ReadHashes(std::string("fat/") + c.image + ".sha256.txt");
        size_t whole = 0;
        for (const auto& [path, bytes] : recovered) {
            if (issues.count(path)) continue;
            // Unflagged: the file of its name, byte for byte.
            const std::string name = path.substr(path.rfind('/') + 1);
            bool same = false;
            for (const Expected& e : planted)
                same = same || (SameFile(name, e.path.substr(e.path.rfind('/') + 1)) && Sha256Hex(bytes) == e.sha256);
            EXPECT_TRUE(same) << path << " counted whole with other bytes";
            whole += same ? 1 : 0;
        }
        EXPECT_EQ(whole, c.whole);
        EXPECT_EQ(issues.size(), c.flagged);
        if (std::string(c.what) == "copy 2 and folders") {
            for (const auto& [path, reason] : issues) EXPECT_EQ(reason, "FAT chain damaged") << path;
        }
    }
    db->m_bytesPerSector = savedBps;
}

// fat/sparse32: a FAT32 volume of 9 GiB with 512-byte clusters, 18,583,951
// of them, its table longer than the 16,384,000 entries once read at most;
// 700 files in one folder and 300 in a nested one past cluster 17,000,000,
// every tenth deleted. Held sparse, and scanned over its non-zero sectors
// only (the scan passes over sectors that begin with a zero byte). Every
// file, live and deleted, is listed and comes back whole and unflagged.
TEST(RecoveryFixtures, AFat32TableOfEveryLengthIsRead) {
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBps = db->m_bytesPerSector;
    scantest::ResetScanState(512);
    CSparseDevice device = CSparseDevice::FromExtentFile(LoadFixture("fat/sparse32.extents.gz"));
    ASSERT_EQ(device.GetSectorCount(), 9ull << 21);
    CFATSearchController scan;
    scan.SetDevice(&device);
    scan.SetBlockSize(1000);
    scan.BeginScan();
    CSearchStatistics stats;
    for (const auto& [offset, bytes] : device.Extents())
        scan.ProcessSectors(bytes.data(), offset / 512, bytes.size() / 512, &stats);
    scan.EndScan(nullptr);
    std::vector<CSearchedPartitionInfo*> found;
    scan.CollectFoundPartitions(found, nullptr);
    TempDir dir;
    CRecoverJob job;
    uint32_t length = 0;
    const std::map<std::string, Bytes> recovered = RecoverFoundFatVolume(scan, found, device, dir, job, &length);
    EXPECT_EQ(length, 145188u);
    EXPECT_TRUE(job.GetIssues().empty());
    for (const RecoverIssue& issue : job.GetIssues()) ADD_FAILURE() << issue.path << ": " << issue.reason;
    const std::vector<Expected> planted = ReadHashes("fat/sparse32.sha256.txt");
    ASSERT_EQ(planted.size(), 1000u);
    ExpectPlantedFiles(recovered, planted);
    EXPECT_EQ(recovered.size(), planted.size());
    EXPECT_EQ(job.m_filesRecovered, planted.size());
    db->m_bytesPerSector = savedBps;
}

// fat/fat16.img opened without its tables (the scan saw neither copy): a
// live file of one cluster is laid out exactly by its entry, every other
// file by guess, and each of those is flagged, the deleted ones included.
TEST(RecoveryFixtures, WithoutATableEveryFileLaidOutByGuessIsFlagged) {
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBps = db->m_bytesPerSector;
    TempDir dir;
    CRecoverJob job;
    const std::map<std::string, Bytes> recovered = RecoverFatImage(
        LoadFixture("fat/fat16.img.gz"), 512, dir, job, [](FoundVolume& v) { v.info.m_flags &= ~0x280u; });
    const std::vector<Expected> planted = ReadHashes("fat/fat16.sha256.txt");
    const auto guessed = [](const Expected& e) {
        return e.size > 512 || e.path == "Docs/old notes.txt" || e.path.rfind("Trash Folder/", 0) == 0;
    };
    ExpectPlantedFiles(recovered, planted, guessed);
    std::set<std::string> flagged;
    for (const auto& [path, reason] : IncompleteIssues(job)) {
        EXPECT_EQ(reason, "FAT chain damaged") << path;
        for (const Expected& e : planted)
            if (SameFile(path, e.path)) flagged.insert(e.path);
    }
    for (const Expected& e : planted) EXPECT_EQ(flagged.count(e.path) != 0, guessed(e)) << e.path;
    db->m_bytesPerSector = savedBps;
}

// fat/highword.img, a FAT32 volume of 66,922 clusters whose deleted entries
// all have high half 0 (so nothing shows that its deleting system keeps
// them): each first cluster is uncertain, and nothing checks .bin files.
// data2.bin's other candidate was never written: it starts at its own,
// unflagged. The other two are flagged, written from the best candidate
// there is: data1.bin's own cluster (its other one, which the order of the
// entries suggests, is holder.bin's) and cleared.bin's at 65,936 (its low
// half alone is spacer0.bin's).
TEST(RecoveryFixtures, FatHighWordGuessesAreFlaggedAndWrittenFromTheBestCandidate) {
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBps = db->m_bytesPerSector;
    TempDir dir;
    CRecoverJob job;
    const std::map<std::string, Bytes> recovered = RecoverFatImage(LoadFixture("fat/highword.img.gz"), 512, dir, job);
    EXPECT_EQ(IncompleteIssues(job), (std::map<std::string, std::string>{
                                         {"right/?leared.bin", "first cluster guessed"},
                                         {"wrong1/?ata1.bin", "first cluster guessed"}}));
    const std::vector<Expected> planted = ReadHashes("fat/highword.sha256.txt");
    ASSERT_EQ(planted.size(), 7u);
    for (const Expected& e : planted) {
        SCOPED_TRACE(e.path);
        const Bytes* bytes = Named(recovered, e.path);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(bytes->size(), e.size);
        EXPECT_EQ(Sha256Hex(*bytes), e.sha256);
    }
    EXPECT_EQ(job.m_filesIncomplete, 2u);
    db->m_bytesPerSector = savedBps;
}

// The Sleuth Kit's reading of each deleted file of a fixture (NAME.tsk.txt):
// path as fls gives it -> sha256 of what icat -r wrote.
std::map<std::string, std::string> SleuthKitReadings(const std::string& name) {
    std::map<std::string, std::string> out;
    std::ifstream in(FixturePath("fat/" + name + ".tsk.txt"));
    std::string inode, path, cluster, sha;
    while (std::getline(in, inode, '\t') && std::getline(in, path, '\t') && std::getline(in, cluster, '\t') &&
           std::getline(in, sha))
        out[path] = sha;
    return out;
}

// Deleted FAT files, each its own bytes or flagged, never other bytes
// counted whole. FAT32 volumes of 205,556 clusters (fat/firstcluster-*.img)
// whose deleted files lie out of cluster order below and above 65,536,
// 131,072 and 196,608, as mtools left them (high halves kept) and with every
// deleted entry's high half set to 0 (as Windows leaves them), and the
// 80,628 clusters of fat/firstcluster-small.img with one such file at
// 70,000. fat/deleted32.img holds both kinds of deletion on one volume and
// newer files over deleted ones; fat/deleted16.img two deleted entries over
// the same clusters and FAT copies that disagree. Halves kept: every intact
// deleted file exact and unflagged, as The Sleuth Kit reads it. Elsewhere a
// file of a checked type is exact where one free candidate holds its head
// and end, one of a type without a check where its other candidates were
// never written; the rest are flagged.
TEST(RecoveryFixtures, ADeletedFatFileIsItsOwnBytesOrFlagged) {
    constexpr const char* kGuessed = "first cluster guessed";
    constexpr const char* kOther = "overwritten";
    struct Flagged {
        const char* reason;
        bool exact;  // written with the planted bytes all the same
    };
    const struct {
        const char* name;
        size_t planted;
        std::map<std::string, Flagged> flagged;  // by planted path; every other file exact
        size_t others = 0;  // files put in as placeholders, flagged
    } cases[] = {
        {"firstcluster-kept", 18, {{"A/a7.jpg", {"overwritten", false}}, {"A/a8.png", {"overwritten", false}}}},
        // Their own clusters are live files' (n1.txt, n2.png) and no other
        // candidate holds them: laid out from a free one, never a live one.
        // c1.jpg and c2.jpg share their low half; c2.jpg is larger, yet
        // only c1.jpg's own candidate proves c1.jpg.
        {"firstcluster-cleared", 18, {{"A/a7.jpg", {kGuessed, false}}, {"A/a8.png", {kGuessed, false}}}},
        // Its other candidates were never written.
        {"firstcluster-small", 1, {}},
        // Two deleting systems on one volume, and newer files over deleted ones.
        {"deleted32",
         12,
         // w4.jpg's start under v.mp4; y.jpg, proven, on its other candidate
         {{"WIN/w4.jpg", {kGuessed, false}},
          {"TAIL/t1.jpg", {kOther, false}},     // n1.bin took its tail
          {"REUSE/r1.jpg", {kOther, false}}}},  // LATER/r2.jpg reused its start and was deleted in turn
        {"deleted16",
         5,
         {{"OLD/s1.jpg", {kOther, false}},     // NEW/s2.jpg over its start, s3.txt on its tail
          {"GONE/c1.jpg", {kOther, false}}},   // c2.txt's clusters in FAT copy 2 alone
         // the placeholder starts inside s1.jpg's layout: written after s1.jpg
         // was deleted, its start stands and it is not flagged
         0},
    };
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBps = db->m_bytesPerSector;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CRecoverJob job;
        const std::map<std::string, Bytes> recovered =
            RecoverFatImage(LoadFixture(std::string("fat/") + c.name + ".img.gz"), 512, dir, job);
        const std::map<std::string, std::string> issues = IncompleteIssues(job);
        const std::vector<Expected> planted = ReadHashes(std::string("fat/") + c.name + ".sha256.txt");
        ASSERT_EQ(planted.size(), c.planted);
        size_t flagged = 0;
        for (const Expected& e : planted) {
            SCOPED_TRACE(e.path);
            const Bytes* bytes = Named(recovered, e.path);
            ASSERT_NE(bytes, nullptr);
            EXPECT_EQ(bytes->size(), e.size);
            const auto issue = issues.find(RecoveredPath(recovered, e.path));
            const std::string reason = issue == issues.end() ? "" : issue->second;
            const auto it = c.flagged.find(e.path);
            if (it == c.flagged.end()) {
                EXPECT_EQ(reason, "");
                EXPECT_EQ(Sha256Hex(*bytes), e.sha256);
                continue;
            }
            ++flagged;
            EXPECT_EQ(reason, it->second.reason);
            EXPECT_EQ(Sha256Hex(*bytes) == e.sha256, it->second.exact);
        }
        EXPECT_EQ(flagged, c.flagged.size());
        EXPECT_EQ(issues.size(), c.flagged.size() + c.others);
        // The Sleuth Kit reads the kept halves as we do: "A/_1.jpg" is our "A/?1.jpg".
        if (std::string(c.name) == "firstcluster-kept") {
            for (const auto& [theirs, sha] : SleuthKitReadings(c.name)) {
                SCOPED_TRACE(theirs);
                std::string path = theirs;
                path[path.rfind('/') + 1] = '?';
                ASSERT_TRUE(recovered.count(path));
                if (!issues.count(path)) {
                    EXPECT_EQ(Sha256Hex(recovered.at(path)), sha);
                }
            }
        }
        // The summary names the flags.
        if (std::string(c.name) == "deleted32") {
            const CRecoverCommand::Summary summary = CRecoverCommand::Summarize(c.planted, job);
            EXPECT_FALSE(summary.complete);
            EXPECT_NE(summary.text.find("WIN/?4.jpg: first cluster guessed"), std::string::npos) << summary.text;
            EXPECT_NE(summary.text.find("TAIL/?1.jpg: overwritten"), std::string::npos) << summary.text;
        }
    }
    db->m_bytesPerSector = savedBps;
}

// What a recovery made of every file a FAT fixture put in: each one
// byte-exact to its original or not, and the reason it was not counted
// whole (empty when it was).
struct Outcome {
    bool exact = false;
    std::string reason;
};

std::map<std::string, Outcome> Outcomes(const std::map<std::string, Bytes>& recovered, const CRecoverJob& job,
                                        const std::vector<Expected>& planted) {
    std::map<std::string, std::string> reasons;
    for (const RecoverIssue& issue : job.GetIssues()) reasons[issue.path] = issue.reason;
    std::map<std::string, Outcome> out;
    for (const Expected& e : planted) {
        const std::string path = RecoveredPath(recovered, e.path);
        Outcome o;
        const auto bytes = recovered.find(path);
        o.exact = bytes != recovered.end() && bytes->second.size() == e.size && Sha256Hex(bytes->second) == e.sha256;
        const auto reason = reasons.find(path);
        o.reason = path.empty() ? "not written" : reason == reasons.end() ? "" : reason->second;
        out[e.path] = o;
    }
    return out;
}

// Every FAT fixture with the sums of the files put in, by name and sector size.
struct FatFixture {
    const char* name;
    uint32_t bps;
};
constexpr FatFixture kSummedFatImages[] = {
    {"fat12", 512},         {"fat16", 512},        {"fat16-4k", 4096},     {"fat32", 512},
    {"lowercase", 512},     {"holes", 512},        {"extcase", 512},       {"highword", 512},
    {"sizes12-2k", 512},    {"sizes12-4k", 512},   {"sizes12-16k", 512},   {"sizes16-512", 512},
    {"sizes16-2k", 512},    {"lengths12", 512},    {"lengths16", 512},     {"lengthmarks12", 512},
    {"lengthmarks16", 512}, {"deleted32", 512},    {"deleted16", 512},     {"firstcluster-kept", 512},
    {"firstcluster-cleared", 512}, {"firstcluster-small", 512}, {"fat16max", 512}, {"proof-cleared", 512},
    {"proof-kept", 512},    {"proof32k", 512},     {"dates12", 512},       {"dates32", 512},
    {"motionphoto", 512},
};

// Recovers a summed FAT fixture, image or extents.
std::map<std::string, Outcome> RecoverFixture(const std::string& name, uint32_t bps) {
    TempDir dir;
    CRecoverJob job;
    std::map<std::string, Bytes> recovered;
    if (std::filesystem::exists(FixturePath("fat/" + name + ".img.gz"))) {
        recovered = RecoverFatImage(LoadFixture("fat/" + name + ".img.gz"), bps, dir, job);
    } else {
        CDataBase::GetInstance()->m_bytesPerSector = bps;
        CSparseDevice device = CSparseDevice::FromExtentFile(LoadFixture("fat/" + name + ".extents.gz"), bps);
        recovered = RecoverFatVolume(device, FindSparse(device), dir, job);
    }
    return Outcomes(recovered, job, ReadHashes("fat/" + name + ".sha256.txt"));
}

// Over every FAT fixture with the sums of what was put in: no file holding
// other bytes than its own is counted whole, and no file with exactly its
// own bytes is called overwritten. (Flags of doubt on right files remain
// where nothing can tell: a type without a check over shared clusters, a
// start only guessed.)
TEST(RecoveryFixtures, NoOtherBytesCountedWholeAndNoRightFileCalledOverwritten) {
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBps = db->m_bytesPerSector;
    size_t files = 0, rightFlagged = 0, rightCalledOverwritten = 0, otherWhole = 0;
    for (const FatFixture& f : kSummedFatImages) {
        SCOPED_TRACE(f.name);
        size_t exact = 0, planted = 0;
        for (const auto& [path, o] : RecoverFixture(f.name, f.bps)) {
            SCOPED_TRACE(path);
            ++files;
            ++planted;
            exact += o.exact;
            if (o.exact && !o.reason.empty()) {
                ++rightFlagged;
                if (getenv("LISTFLAGGED")) std::printf("  %s %s: %s\n", f.name, path.c_str(), o.reason.c_str());
            }
            if (o.exact && o.reason == kReasonOverwritten) {
                ++rightCalledOverwritten;
                ADD_FAILURE() << "its own bytes, called overwritten";
            }
            if (!o.exact && o.reason.empty()) {
                ++otherWhole;
                ADD_FAILURE() << "other bytes counted whole";
            }
        }
        std::printf("  %s: %zu of %zu written with their own bytes\n", f.name, exact, planted);
    }
    std::printf("%zu files: %zu right files flagged, %zu of them called overwritten; %zu with other bytes counted "
                "whole\n",
                files, rightFlagged, rightCalledOverwritten, otherWhole);
    db->m_bytesPerSector = savedBps;
}

// A FAT32 volume of 1 TiB (2^31 sectors of 512 bytes), held sparse, as a
// tester fills one: two old movies of 69,632 clusters together from cluster
// 3 on (their bytes made on read), then three folders and 73 real files copied one after
// another past cluster 65,535, in sessions of 15 with a kept or a temporary
// text after every fourth file. Each session searches from the start of the
// free space, so files fill the holes the deleted temporaries left and run
// on around what follows them. Then the movies are deleted or kept, and the 73
// are deleted as Windows deletes: first byte 0xE5, high half 0, chains
// freed in both FAT copies.
class CTebibyteFat32 {
public:
    static constexpr uint64_t kSectors = 1ull << 31;
    static constexpr uint32_t kReserved = 32;

    struct File {
        std::string path;  // as the volume names it
        Bytes bytes;
        bool target = false;  // one of the 73
        bool live = false;
        std::vector<uint32_t> chain;
        size_t folder = 0, slot = 0;
    };

    // keptHalves: the first so many of the 73 are deleted as Linux deletes,
    // their high halves kept.
    CTebibyteFat32(uint32_t sectorsPerCluster, const std::vector<RealFile>& inputs, bool movieDeleted,
                   size_t keptHalves = 0)
        : m_keptHalves(keptHalves),
          m_spc(sectorsPerCluster),
          m_fatSectors(static_cast<uint32_t>(((kSectors / m_spc + 2) * 4 + 511) / 512)),
          m_clusters(static_cast<uint32_t>((kSectors - kReserved - 2ull * m_fatSectors) / m_spc)),
          m_base(kReserved + 2ull * m_fatSectors),
          m_device(kSectors, 512) {
        Build(inputs, movieDeleted);
    }

    [[nodiscard]] uint32_t Clusters() const { return m_clusters; }
    [[nodiscard]] const std::vector<File>& Files() const { return m_files; }
    [[nodiscard]] iDevice& Device() { return m_noisy; }
    [[nodiscard]] CSparseDevice& Sparse() { return m_device; }

private:
    // The sparse image, with the movies' clusters holding bytes that look
    // like compressed video: a hash of the sector.
    class NoisyDevice : public iDevice {
    public:
        explicit NoisyDevice(CTebibyteFat32& v) : m_v(v) {}
        bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
            if (!m_v.m_device.Read(buffer, first, count, bps)) return false;
            const uint64_t from = std::max(first, m_v.m_movieFirst), to = std::min(first + count, m_v.m_movieEnd);
            for (uint64_t s = from; s < to; ++s) {
                auto* out = static_cast<uint8_t*>(buffer) + (s - first) * 512;
                uint64_t x = s * 0x9E3779B97F4A7C15ull;
                for (size_t i = 0; i < 512; i += 8) {
                    x += 0x9E3779B97F4A7C15ull;
                    uint64_t z = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
                    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
                    z ^= z >> 31;
                    std::memcpy(out + i, &z, 8);
                }
            }
            return true;
        }
        uint64_t GetSectorCount() override { return kSectors; }
        bool Open() override { return true; }
        bool Close() override { return true; }

    private:
        CTebibyteFat32& m_v;
    };

    [[nodiscard]] uint64_t SectorOf(uint32_t cluster) const { return m_base + (cluster - 2ull) * m_spc; }

    // A short name of 11 characters: a prefix, a number, an extension.
    static std::string Name11(const std::string& prefix, size_t number, const std::string& ext) {
        std::string digits = std::to_string(number);
        digits.insert(0, 8 - prefix.size() - digits.size(), '0');
        return prefix + digits + (ext + "   ").substr(0, 3);
    }

    void Build(const std::vector<RealFile>& inputs, bool movieDeleted) {
        const uint32_t clusterBytes = m_spc * 512;
        constexpr uint32_t movieClusters = 69632;
        std::vector<uint32_t> fat(movieClusters + 100000, 0);
        fat[0] = 0x0FFFFFF8;
        fat[1] = fat[2] = 0x0FFFFFFF;
        std::vector<Bytes> folders(4, Bytes(clusterBytes, 0));  // the root first
        std::vector<uint32_t> folderCluster(4, 2);
        std::vector<size_t> used(4, 0);
        uint16_t clock = 0;
        auto entry = [&](size_t folder, const std::string& name11, uint8_t attributes, uint32_t cluster,
                         uint32_t size) {
            ByteWriter w(folders[folder].data() + used[folder] * 32, 32);
            std::memcpy(folders[folder].data() + used[folder] * 32, name11.data(), 11);
            w.U8(11, attributes);
            const uint32_t seconds = 12 * 3600 + 2u * clock++;  // 2024-03-01 from noon, 2 s apart
            const auto time =
                static_cast<uint16_t>((seconds / 3600) << 11 | (seconds / 60 % 60) << 5 | seconds % 60 / 2);
            const auto date = static_cast<uint16_t>((2024 - 1980) << 9 | 3 << 5 | 1);
            w.Le16(14, time), w.Le16(16, date), w.Le16(18, date), w.Le16(22, time), w.Le16(24, date);
            w.Le16(20, static_cast<uint16_t>(cluster >> 16));
            w.Le16(26, static_cast<uint16_t>(cluster));
            w.Le32(28, size);
            return used[folder]++;
        };
        auto remove = [&](File& f, bool keepHigh = false) {  // as Windows deletes, or as Linux does
            uint8_t* e = folders[f.folder].data() + f.slot * 32;
            e[0] = 0xE5;
            if (!keepHigh) e[20] = e[21] = 0;
            for (uint32_t c : f.chain) fat[c] = 0;
            f.live = false;
        };
        // The movies, each under 4 GiB.
        File movies[2];
        for (uint32_t m = 0; m < 2; ++m) {
            const uint32_t first = 3 + m * movieClusters / 2, end = first + movieClusters / 2;
            for (uint32_t c = first; c < end; ++c) {
                movies[m].chain.push_back(c);
                fat[c] = c + 1 < end ? c + 1 : 0x0FFFFFFF;
            }
            movies[m].slot = entry(0, m ? "MOVIE2  MKV" : "MOVIE1  MKV", 0x20, first, movieClusters / 2 * clusterBytes);
        }
        m_movieFirst = SectorOf(3);
        m_movieEnd = SectorOf(3 + movieClusters);
        // The folders, made when the files are copied.
        const char* folderNames[] = {"DCIM       ", "DOCS       ", "MUSIC      "};
        uint32_t start = 3 + movieClusters;
        for (size_t f = 1; f <= 3; ++f) {
            folderCluster[f] = start;
            fat[start] = 0x0FFFFFFF;
            entry(0, folderNames[f - 1], 0x10, start, 0);
            entry(f, ".          ", 0x10, start, 0);
            entry(f, "..         ", 0x10, 0, 0);
            ++start;
        }
        uint32_t next = start;
        auto write = [&](size_t folder, const std::string& name11, Bytes bytes, bool target) {
            File f;
            std::string base = name11.substr(0, 8), ext = name11.substr(8);
            base.erase(base.find_last_not_of(' ') + 1);
            ext.erase(ext.find_last_not_of(' ') + 1);
            f.path = std::string(folderNames[folder - 1], 0, std::string(folderNames[folder - 1]).find(' ')) + "/" +
                     base + (ext.empty() ? "" : "." + ext);
            f.bytes = std::move(bytes);
            f.target = target;
            f.live = true;
            f.folder = folder;
            const size_t n = std::max<size_t>(1, (f.bytes.size() + clusterBytes - 1) / clusterBytes);
            for (uint32_t c = next; f.chain.size() < n; ++c)
                if (fat[c] == 0) f.chain.push_back(c);
            next = f.chain.back() + 1;
            for (size_t i = 0; i < n; ++i) {
                fat[f.chain[i]] = i + 1 < n ? f.chain[i + 1] : 0x0FFFFFFF;
                const size_t at = i * clusterBytes;
                const size_t part = std::min<size_t>(clusterBytes, f.bytes.size() - at);
                m_device.Put(SectorOf(f.chain[i]) * 512, std::span<const uint8_t>(f.bytes.data() + at, part));
            }
            f.slot = entry(folder, name11, 0x20, f.chain.front(), static_cast<uint32_t>(f.bytes.size()));
            m_files.push_back(std::move(f));
            return m_files.size() - 1;
        };
        auto text = [](const std::string& tag, size_t size) {
            const std::string line = tag + " a line of a temporary file, written and thrown away\n";
            Bytes out;
            while (out.size() < size) out.insert(out.end(), line.begin(), line.end());
            out.resize(size);
            return out;
        };
        size_t extras = 0;
        for (size_t at = 0; at < inputs.size();) {
            next = start;
            std::vector<size_t> temporaries;
            for (size_t k = 0; k < 15 && at < inputs.size(); ++k, ++at) {
                const RealFile& in = inputs[at];
                const std::string ext = ExtensionOf(in.name);
                const size_t folder = ext == "TXT" || ext == "PDF" || ext == "ZIP" || ext == "RTF" ? 2
                                      : ext == "MP3" || ext == "WAV" || ext == "MID" || ext == "WMA" ? 3
                                                                                                       : 1;
                write(folder, Name11("F", at, ext), in.bytes, true);
                if (k % 4 != 3) continue;
                ++extras;
                const bool keep = extras % 3 == 0;
                const std::string name11 = keep ? Name11("KEEP", extras, "TXT") : Name11("~WRL", extras, "TMP");
                const size_t i = write(2, name11, text(name11, 3000 + extras * 13000 % 90000), false);
                if (!keep) temporaries.push_back(i);
            }
            for (size_t i : temporaries) remove(m_files[i]);
        }
        if (movieDeleted) remove(movies[0]), remove(movies[1]);
        size_t kept = 0;
        for (File& f : m_files)
            if (f.target) remove(f, kept++ < m_keptHalves);

        size_t last = fat.size();
        while (fat[last - 1] == 0) --last;
        Bytes table(last * 4);
        for (size_t i = 0; i < last; ++i) ByteWriter(table.data(), table.size()).Le32(i * 4, fat[i]);
        for (uint64_t copy = 0; copy < 2; ++copy) m_device.Put((kReserved + copy * m_fatSectors) * 512, table);
        for (size_t f = 0; f < 4; ++f) m_device.Put(SectorOf(folderCluster[f]) * 512, folders[f]);
        Bytes boot(512, 0);
        ByteWriter b(boot.data(), boot.size());
        boot[0] = 0xEB, boot[1] = 0x58, boot[2] = 0x90;
        std::memcpy(&boot[3], "MSWIN4.1", 8);
        b.Le16(11, 512);
        b.U8(13, static_cast<uint8_t>(m_spc));
        b.Le16(14, kReserved);
        b.U8(16, 2);
        b.U8(21, 0xF8);
        b.Le32(32, static_cast<uint32_t>(kSectors));
        b.Le32(36, m_fatSectors);
        b.Le32(44, 2);
        std::memcpy(&boot[82], "FAT32   ", 8);
        b.U8(510, 0x55), b.U8(511, 0xAA);
        m_device.Put(0, boot);
    }

    size_t m_keptHalves;
    uint32_t m_spc, m_fatSectors, m_clusters;
    uint64_t m_base;
    CSparseDevice m_device;
    NoisyDevice m_noisy{*this};
    uint64_t m_movieFirst = 0, m_movieEnd = 0;
    std::vector<File> m_files;
};

// 73 files made by real tools (the content check's real files: photos,
// PNG, ZIP, PDF, MP3, movies, text ...), the largest among them, in a
// mixed order but for the largest of all (below).
std::vector<RealFile> SeventyThreeRealFiles() {
    std::vector<RealFile> files;
    for (RealFile& f : RealFiles())
        if (!ExtensionOf(f.name).empty() && ExtensionOf(f.name).size() <= 3) files.push_back(std::move(f));
    std::sort(files.begin(), files.end(),
              [](const RealFile& a, const RealFile& b) { return a.bytes.size() > b.bytes.size(); });
    files.resize(std::min<size_t>(files.size(), 73));
    const auto key = [](const std::string& s) {
        uint32_t h = 2166136261u;
        for (char c : s) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
        return h;
    };
    const RealFile largest = files.front();
    std::sort(files.begin(), files.end(),
              [&](const RealFile& a, const RealFile& b) { return key(a.name) < key(b.name); });
    // The largest first in the second batch of fifteen: it is written into
    // the holes the first batch's thrown-away files left, around the files
    // kept (the clusters of a file in pieces), whatever files the fixtures hold.
    const auto at = std::find_if(files.begin(), files.end(), [&](const RealFile& f) { return f.name == largest.name; });
    std::iter_swap(at, files.begin() + 15);
    return files;
}

// On 1 TiB volumes whose deleted files all lost their high halves, every
// one of the 73 comes back with its own bytes or flagged, never other bytes
// counted whole; the kept texts come back whole. At 32 KiB clusters a low
// half has 512 candidates, more than are read: nothing is read and every
// deleted file is flagged. At 64 KiB it has 256, every one weighed. Where
// four of them were deleted keeping their high halves, the volume shows the
// kept sign, which speaks for those four only: the others' low halves,
// never written, are neither taken as the files nor zeros counted whole.
TEST(RecoveryFixtures, OnATebibyteVolumeEveryClearedFileIsItsOwnOrFlagged) {
    const std::vector<RealFile> inputs = SeventyThreeRealFiles();
    ASSERT_EQ(inputs.size(), 73u);
    const struct {
        uint32_t sectorsPerCluster;
        bool movieDeleted;
        size_t keptHalves = 0;
    } rows[] = {{64, true}, {64, false}, {128, true}, {128, false}, {64, true, 4}, {128, true, 4}};
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBps = db->m_bytesPerSector;
    db->m_bytesPerSector = 512;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.sectorsPerCluster / 2) + " KiB clusters, movies " +
                     (row.movieDeleted ? "deleted" : "kept") + ", high halves kept " +
                     std::to_string(row.keptHalves));
        CTebibyteFat32 volume(row.sectorsPerCluster, inputs, row.movieDeleted, row.keptHalves);
        ASSERT_GT(volume.Clusters(), 16000000u);
        TempDir dir;
        CRecoverJob job;
        // Everything but the movies.
        const auto tick = [](CNode* root) {
            WalkPreOrder(root, [root](CNode* node) {
                iProfile* p = node->GetProfile();
                const bool movie = p && node->GetParent() == root && !p->IsFolder();
                if (p) p->SetCheckState(node == root ? CHECK_PARTIAL : movie ? CHECK_NONE : CHECK_ALL);
                return true;
            });
        };
        const std::map<std::string, Bytes> recovered =
            RecoverFatVolume(volume.Device(), FindSparse(volume.Sparse()), dir, job, tick);
        std::map<std::string, std::string> reasons;
        for (const RecoverIssue& issue : job.GetIssues()) reasons[issue.path] = issue.reason;
        size_t targets = 0, pieces = 0;
        for (const CTebibyteFat32::File& f : volume.Files()) {
            SCOPED_TRACE(f.path);
            size_t ownPieces = 0;
            for (size_t i = 0; i < f.chain.size(); ++i) {
                EXPECT_GT(f.chain[i], 65535u);
                ownPieces += i == 0 || f.chain[i] != f.chain[i - 1] + 1;
            }
            pieces += ownPieces;
            const std::string path = RecoveredPath(recovered, f.path);
            ASSERT_NE(path, "");
            const bool exact = recovered.at(path) == f.bytes;
            const bool flagged = reasons.count(path) != 0;
            if (f.live) {
                EXPECT_TRUE(exact && !flagged);
                continue;
            }
            targets += f.target;
            EXPECT_TRUE(exact || flagged) << "other bytes counted whole";
            // Where the order of the entries misses its high half, the
            // candidates near the guess are read: a file in one piece that
            // no later file wrote over comes back with its own bytes.
            if (f.target && ownPieces == 1) {
                EXPECT_TRUE(exact) << "one piece, other bytes";
            }
        }
        EXPECT_EQ(targets, 73u);
        // Some files lie in pieces around others.
        EXPECT_GT(pieces, volume.Files().size());
    }
    db->m_bytesPerSector = savedBps;
}

// Files made by real tools, deleted as the systems delete, for each way
// other bytes can look like a file's own (fat/proof-*; make-fatproof.inc.sh).
TEST(RecoveryFixtures, OnlyProofCountsADeletedFileWhole) {
    constexpr const char* kAnyDoubt = "*";
    const struct Row {
        const char* fixture;
        const char* path;
        bool exact;
        const char* reason;  // kAnyDoubt: any but none
    } rows[] = {
        // A smaller picture, then clusters never written, at a free
        // candidate; the own start under a newer live file.
        {"proof-cleared", "CAM/v1.jpg", false, kAnyDoubt},
        {"proof32k", "CAM/v1.jpg", false, kAnyDoubt},
        // A zip, then zeros.
        {"proof-cleared", "CAM/v2.zip", false, kAnyDoubt},
        // Its own free cluster holds its bytes; the other candidate a live
        // file's. Its samples prove it: not flagged.
        {"proof-cleared", "CAM/v9.mov", true, ""},
        {"proof-cleared", "CAM/intact.jpg", true, ""},
        {"proof32k", "CAM/intact.jpg", true, ""},
        // The fragmented newer file over the older one, however dated.
        {"proof-cleared", "FRAG/old.jpg", true, ""},
        {"proof-cleared", "FRAG/new.jpg", false, kReasonOverwritten},
        {"proof-cleared", "FRAGB/old.jpg", true, ""},
        {"proof-cleared", "FRAGB/new.jpg", false, kReasonOverwritten},
        {"proof-cleared", "FRAGC/old.jpg", true, ""},
        {"proof-cleared", "FRAGC/new.jpg", false, kReasonOverwritten},
        // Another picture's head over the own tail, its entry reused.
        {"proof-kept", "LINUX/v3.jpg", false, kAnyDoubt},
        // The same with its entry kept, dated earlier.
        {"proof-kept", "LINUX/v4.jpg", false, kReasonOverwritten},
        {"proof-kept", "OTHER2/n4.jpg", true, ""},
        // A hole in the middle.
        {"proof-kept", "LINUX/v5.jpg", false, kAnyDoubt},
        // Its last cluster another file's.
        {"proof-kept", "LINUX/v7.mp3", false, kAnyDoubt},
        // Two TIFF heads, the low half's another TIFF, on a volume that keeps halves.
        {"proof-kept", "TIFF/victim.tif", false, kReasonFirstClusterGuessed},
        // Intact, as the tools write them.
        {"proof-kept", "LINUX/k1.jpg", true, ""},
        {"proof-kept", "LINUX/k2.zip", true, ""},
        {"proof-kept", "LINUX/k3.pdf", true, ""},
        {"proof-kept", "LINUX/k4.mp3", true, ""},
        {"proof-kept", "LINUX/k5.mov", true, ""},
        {"proof-kept", "LINUX/k6.png", true, ""},
    };
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBps = db->m_bytesPerSector;
    std::map<std::string, std::map<std::string, Outcome>> outcomes;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.fixture) + " " + row.path);
        if (!outcomes.count(row.fixture)) outcomes[row.fixture] = RecoverFixture(row.fixture, 512);
        const auto& all = outcomes[row.fixture];
        const auto it = all.find(row.path);
        ASSERT_NE(it, all.end());
        EXPECT_EQ(it->second.exact, row.exact);
        if (std::string(row.reason) == kAnyDoubt)
            EXPECT_NE(it->second.reason, "");
        else
            EXPECT_EQ(it->second.reason, row.reason);
    }
    db->m_bytesPerSector = savedBps;
}

// Phones' motion photos (a JPEG, then an MP4 its size covers), deleted as
// Windows deletes them beside a rival picture at the low half
// (fat/motionphoto; make-motionphoto.inc.sh): the picture decoded whole and
// the movie proven by its samples prove the file. A picture followed by
// noise, or by a movie cut short, is not proven.
TEST(RecoveryFixtures, MotionPhotosAreProvenByTheirPictureAndTheirMovie) {
    constexpr const char* kAnyDoubt = "*";
    const struct Row {
        const char* path;
        bool exact;
        const char* reason;  // kAnyDoubt: any but none, exact or not
    } rows[] = {
        {"DCIM/mp1.jpg", true, ""},         // MotionPhoto XMP, H.264 and AAC, moov last
        {"DCIM/mp2.jpg", true, ""},         // MicroVideo XMP, H.264, moov first
        {"DCIM/mp3.jpg", true, ""},         // MotionPhoto XMP, MPEG-4 Part 2
        {"DCIM/mp4.jpg", true, ""},         // MicroVideo XMP, H.264, moov last
        {"FAKE/fk1.jpg", false, kAnyDoubt},  // the picture, then noise
        {"FAKE/fk2.jpg", false, kAnyDoubt},  // the picture, then a movie cut at 60%
    };
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBps = db->m_bytesPerSector;
    const std::map<std::string, Outcome> outcomes = RecoverFixture("motionphoto", 512);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const auto it = outcomes.find(row.path);
        ASSERT_NE(it, outcomes.end());
        if (std::string(row.reason) == kAnyDoubt) {
            // Not counted whole, wherever it was laid.
            EXPECT_NE(it->second.reason, "");
            continue;
        }
        EXPECT_EQ(it->second.exact, row.exact);
        EXPECT_EQ(it->second.reason, row.reason);
    }
    db->m_bytesPerSector = savedBps;
}

// The two FAT copies name different chains for a live file (one copy's
// entries for it changed). From fat/fat16.txt (copies at sectors 1 and 65)
// and fat/fat12.txt (copies at 1 and 10): a.bin 21-22, big.bin 23-25 and
// 28-30, c.bin 26-27, clusters from 41 on never written. The copy whose
// chain is the file's own and whole lays it out, whichever copy answers for
// the volume and whichever fails validation; where both chains or neither
// fit, the file is flagged.
TEST(RecoveryFixtures, FatCopiesThatNameDifferentChainsForAFile) {
    struct Table {
        std::string name;
        size_t copy1, copy2;  // byte offsets
        int bits;
    };
    const Table fat16{"fat16", 512, 65 * 512, 16};
    const Table fat12{"fat12", 512, 10 * 512, 12};
    using Links = std::vector<std::pair<uint32_t, uint16_t>>;
    const auto link = [](Bytes& image, const Table& t, size_t copy, const Links& links) {
        ByteWriter w(image.data(), image.size());
        for (const auto& [cluster, next] : links) {
            if (t.bits == 16) {
                w.Le16(copy + 2 * cluster, next);
                continue;
            }
            const size_t at = copy + cluster * 3 / 2;
            const uint16_t v = ByteView(image.data(), image.size()).Le16(at);
            const uint16_t n = next & 0xFFF;
            w.Le16(at, cluster & 1 ? static_cast<uint16_t>((v & 0x000F) | (n << 4))
                                   : static_cast<uint16_t>((v & 0xF000) | n));
        }
    };
    // big.bin runs on through c.bin: six clusters, as many as it needs, one
    // of them c.bin's first; c.bin then has three.
    const Links throughC = {{25, 26}, {27, 28}, {28, 0xFFFF}};
    // big.bin in never-written clusters: a chain as sound as the right one.
    const Links elsewhere = {{25, 41}, {41, 42}, {42, 43}, {43, 0xFFFF}, {28, 0}, {29, 0}, {30, 0}};
    const Links loop = {{30, 23}};
    // big.bin into c.bin's second cluster: two clusters point at 27.
    const Links crossLink = {{25, 27}};
    const struct {
        const char* what;
        const Table& table;
        std::function<void(Bytes&)> damage;
        std::map<std::string, std::string> flagged;  // path: reason; every other file comes back whole
    } cases[] = {
        {"copy 1 leads big.bin through c.bin", fat16, [&](Bytes& i) { link(i, fat16, fat16.copy1, throughC); }, {}},
        {"copy 2 leads big.bin through c.bin", fat16, [&](Bytes& i) { link(i, fat16, fat16.copy2, throughC); }, {}},
        {"garbage in copy 1, copy 2 leads big.bin through c.bin", fat16,
         [&](Bytes& i) { GarbageInFatCopy(i, fat16.copy1); link(i, fat16, fat16.copy2, throughC); }, {}},
        {"garbage in copy 2, copy 1 leads big.bin through c.bin", fat16,
         [&](Bytes& i) { GarbageInFatCopy(i, fat16.copy2); link(i, fat16, fat16.copy1, throughC); }, {}},
        {"copy 1 cross-linked", fat16, [&](Bytes& i) { link(i, fat16, fat16.copy1, crossLink); }, {}},
        {"copy 2 lays big.bin out elsewhere, as soundly", fat16,
         [&](Bytes& i) { link(i, fat16, fat16.copy2, elsewhere); }, {{"frag/big.bin", "FAT chain damaged"}}},
        // 16,300 lies inside copy 1's 16,384 entries but past the volume's
        // last cluster (16,224): copy 1 still validates and answers.
        {"copy 1 leads big.bin past the volume's last cluster", fat16,
         [&](Bytes& i) { link(i, fat16, fat16.copy1, {{25, 16300}}); }, {}},
        {"copy 1 leads big.bin through c.bin, copy 2 loops it", fat16,
         [&](Bytes& i) { link(i, fat16, fat16.copy1, throughC); link(i, fat16, fat16.copy2, loop); },
         {{"frag/big.bin", "FAT chain damaged"}}},
        // FAT12 copies are not checked for cross-links: copy 1 answers.
        {"FAT12 copy 1 cross-linked", fat12, [&](Bytes& i) { link(i, fat12, fat12.copy1, crossLink); }, {}},
        {"FAT12 copy 2 leads big.bin through c.bin", fat12, [&](Bytes& i) { link(i, fat12, fat12.copy2, throughC); },
         {}},
    };
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBps = db->m_bytesPerSector;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = LoadFixture("fat/" + c.table.name + ".img.gz");
        c.damage(image);
        TempDir dir;
        CRecoverJob job;
        const std::map<std::string, Bytes> recovered = RecoverFatImage(image, 512, dir, job);
        EXPECT_EQ(IncompleteIssues(job), c.flagged);
        ExpectPlantedFiles(recovered, ReadHashes("fat/" + c.table.name + ".sha256.txt"),
                           [&](const Expected& e) { return c.flagged.count(e.path) != 0; });
        EXPECT_EQ(job.m_filesIncomplete, c.flagged.size());
    }
    db->m_bytesPerSector = savedBps;
}

// FAT copy 1 lost its folder chains beside an intact copy 2
// (fat/fatcopyNN-*.img, tests/fixtures/make-fatcopy.inc.sh): never written
// (its first two entries only), cut after every chain's first cluster, or
// random on every folder's chain (on FAT12 any value, copy 1 still answering
// for the volume; on FAT16 and FAT32 free clusters, so that copy 1 still
// validates). /Many's directory runs in 47 pieces between its 150 files'
// data. Scanned as the lost-file scan does: every file comes back at its
// path with its bytes, none flagged, nothing else written.
TEST(RecoveryFixtures, FolderChainsComeFromTheSoundFatCopy) {
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBps = db->m_bytesPerSector;
    for (const char* bits : {"12", "16", "32"}) {
        const std::vector<Expected> planted = ReadHashes(std::string("fat/fatcopy") + bits + ".sha256.txt");
        ASSERT_EQ(planted.size(), 183u);
        for (const char* damage : {"", "-blank", "-cut", "-random"}) {
            const std::string name = std::string("fatcopy") + bits + damage;
            SCOPED_TRACE(name);
            TempDir dir;
            CRecoverJob job;
            uint32_t length = 0;
            const std::map<std::string, Bytes> recovered =
                RecoverScannedFatImage(LoadFixture("fat/" + name + ".img.gz"), 512, dir, job, &length);
            EXPECT_EQ(IncompleteIssues(job), (std::map<std::string, std::string>{}));
            ExpectPlantedFiles(recovered, planted);
            EXPECT_EQ(recovered.size(), planted.size());
            EXPECT_EQ(job.m_filesRecovered, planted.size());
        }
    }
    db->m_bytesPerSector = savedBps;
}

// Every file of the NTFS images, deleted ones included: compressed, sparse,
// fragmented and extension-record files, 3000 small files of one folder, a
// volume of 4096-byte sectors, a top folder deleted and made again.
// Alternate data streams are not files of the tree and are left out. A file
// with several names (hard links) comes back once, under one of them.
TEST(RecoveryFixtures, EveryNtfsFileComesBackWithItsContent) {
    struct Case {
        const char* name;
        uint32_t bps;
        size_t files;
    };
    // posixnames: names with the characters Windows refuses (: ? * " < > \ |),
    // live and deleted, come back under those names. mftruns: an $MFT whose
    // runs go backwards on the disk, its record areas handed over in the
    // $MFT's own order.
    const Case cases[] = {{"volume", 512, 3000},    {"sector4k", 4096, 3}, {"reused", 512, 5},
                          {"posixnames", 512, 11}, {"olddates", 512, 5},  {"mftruns", 512, 277},
                          {"links", 512, 14}};
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBps = db->m_bytesPerSector;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanOf scan(c.name, c.bps);
        ASSERT_TRUE(scan.fixture.Loaded());
        ASSERT_TRUE(scan.mft);
        db->m_fullTreeBuild = 1;
        CMemoryDevice device = scan.fixture.Device();
        CNTFSTreeBuilder builder;
        TreeGuard tree{builder.Run(&scan.source, &scan.partition, &device, nullptr, 1000)};
        ASSERT_NE(tree.root, nullptr);
        CheckEverything(tree.root);

        TempDir dir;
        char output[520] = {};
        CRecoverJob job;
        ASSERT_EQ(job.RecoverAll(nullptr, &device, tree.root, dir.path().c_str(), output, sizeof(output)), 1);
        for (const RecoverIssue& issue : job.GetIssues()) ADD_FAILURE() << issue.path << ": " << issue.reason;
        EXPECT_TRUE(job.m_endReason.empty()) << job.m_endReason;

        std::map<std::string, Bytes> recovered = Files(output);
        size_t files = 0;
        const std::vector<Expected> planted = ReadHashes(std::string("ntfs/") + c.name + ".sha256.txt");
        std::set<std::string> paths;
        for (const Expected& e : planted) paths.insert(e.path);
        const std::map<std::string, std::vector<std::string>> linked = LinkedNames(c.name);
        std::map<std::string, int> linkedRecovered;  // first name of the file -> names that came back
        for (const Expected& e : planted) {
            if (IsStreamPath(e.path, paths)) continue;
            ++files;
            auto it = recovered.find(e.path);
            const auto link = linked.find(e.path);
            if (link != linked.end()) {
                int& count = linkedRecovered[link->second.front()];
                if (it == recovered.end()) continue;
                ++count;
            }
            if (it == recovered.end()) {
                ADD_FAILURE() << "not recovered: " << e.path;
                continue;
            }
            EXPECT_EQ(it->second.size(), e.size) << e.path;
            EXPECT_EQ(Sha256Hex(it->second), e.sha256) << e.path;
            recovered.erase(it);
        }
        EXPECT_GE(files, c.files);
        for (const auto& [name, count] : linkedRecovered) EXPECT_EQ(count, 1) << "names recovered of " << name;
        for (const auto& [path, bytes] : recovered) ADD_FAILURE() << "recovered but not put in: " << path;
    }
    db->m_bytesPerSector = savedBps;
}

// ntfs/olddates.img: files copied onto the volume on the day the script ran
// (their creation time) and given older modification times, live and
// deleted, one small enough to stay in its FILE record. The list answers
// the modification time for every time it shows, and recovery gives it to the
// file, to the second.
TEST(RecoveryFixtures, NtfsFilesKeepTheirModificationTimes) {
    constexpr int64_t kCopyDay = 1709294400;  // 2024-03-01 12:00:00 UTC, the frozen clock
    std::map<std::string, int64_t> planted;
    {
        std::ifstream in(FixturePath("ntfs/olddates.times.txt"));
        int64_t seconds = 0;
        std::string path;
        while (in >> seconds && in.get() == '\t' && std::getline(in, path)) planted[path] = seconds;
    }
    ASSERT_EQ(planted.size(), 5u);
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBps = db->m_bytesPerSector;
    ScanOf scan("olddates", 512);
    ASSERT_TRUE(scan.mft);
    db->m_fullTreeBuild = 1;
    CMemoryDevice device = scan.fixture.Device();
    CNTFSTreeBuilder builder;
    TreeGuard tree{builder.Run(&scan.source, &scan.partition, &device, nullptr, 1000)};
    ASSERT_NE(tree.root, nullptr);

    std::map<std::string, CNode*> listed;
    std::vector<std::pair<CNode*, std::string>> work{{tree.root, ""}};
    while (!work.empty()) {
        auto [node, prefix] = work.back();
        work.pop_back();
        for (CNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
            const std::string path = prefix + c->GetProfile()->GetName();
            if (!c->GetProfile()->IsFolder()) listed[path] = c;
            work.emplace_back(c, path + "/");
        }
    }
    int deleted = 0;
    for (const auto& [path, seconds] : planted) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(listed.count(path));
        const iProfile* p = listed[path]->GetProfile();
        deleted += (p->GetStatus() & PROFILE_STATUS_DELETED) ? 1 : 0;
        FILETIME created = 0, written = 0, accessed = 0;
        p->GetCreationTime(&created);
        p->GetWriteTime(&written);
        p->GetAccessTime(&accessed);
        EXPECT_EQ(written, FileTimeOf(seconds));
        EXPECT_EQ(created, written);  // one time for every column
        EXPECT_EQ(accessed, written);
        EXPECT_NE(written, FileTimeOf(kCopyDay));
    }
    EXPECT_EQ(deleted, 2);

    CheckEverything(tree.root);
    TempDir dir;
    char output[520] = {};
    CRecoverJob job;
    ASSERT_EQ(job.RecoverAll(nullptr, &device, tree.root, dir.path().c_str(), output, sizeof(output)), 1);
    const auto times = ModificationTimes(output);
    for (const auto& [path, seconds] : planted) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(times.count(path));
        EXPECT_EQ(times.at(path), std::make_pair(seconds, int64_t{0}));
    }
    EXPECT_EQ(times.size(), planted.size());
    db->m_bytesPerSector = savedBps;
}

// FAT entries come back with the write time of their directory entry: every
// file of the fixture, deleted ones too, holds 2024-03-01 12:00:00, the
// frozen clock of the script (The Sleuth Kit's istat reads the same).
TEST(RecoveryFixtures, FatFilesComeBackWithTheirWriteTimes) {
    constexpr int64_t kWritten = 1709294400;  // 2024-03-01 12:00:00 UTC
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBps = db->m_bytesPerSector;
    TempDir dir;
    CRecoverJob job;
    const std::map<std::string, Bytes> recovered = RecoverFatImage(LoadFixture("fat/fat32.img.gz"), 512, dir, job);
    ASSERT_FALSE(recovered.empty());
    const auto output = fs::path(dir.path()) / "Recovered Files";
    const auto times = ModificationTimes(output.string());
    EXPECT_EQ(times.size(), recovered.size());
    for (const auto& [path, time] : times) EXPECT_EQ(time, std::make_pair(kWritten, int64_t{0})) << path;
    db->m_bytesPerSector = savedBps;
}

TEST(RecoveryFixtures, Sha256OfKnownStrings) {
    EXPECT_EQ(Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string abc = "abc";
    EXPECT_EQ(Sha256Hex(Bytes(abc.begin(), abc.end())),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";  // two blocks
    EXPECT_EQ(Sha256Hex(Bytes(two.begin(), two.end())),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace

// A folder of deleted photos (fat/proof-cleared: Windows-deleted pictures
// beside rivals, a live file over one's own start, pictures in pieces around
// each other) is decoded once in all: the tree build decodes the layouts the
// choice hangs on and keeps what they showed; the recovery and a preview
// decode only the photos whose proof was owed. A preview that asks for the
// picture gets it from the decode that proves the file.
TEST(RecoveryFixtures, EachDeletedPhotoIsDecodedOnceFromTreeToRecovery) {
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBps = db->m_bytesPerSector;
    db->m_bytesPerSector = 512;
    db->m_fullTreeBuild = 1;
    db->m_displayRoot = nullptr;
    const Bytes image = LoadFixture("fat/proof-cleared.img.gz");
    FoundVolume volume = Find(image, 512);
    CMemoryDevice device(image, 512);
    CFileDataWriter checker;
    checker.Init(nullptr, &device);
    CFATTreeBuildJob build;
    build.Reset();
    const uint64_t atStart = CJpegEntropyCheck::DecodesStarted();
    TreeGuard tree{build.Run(nullptr, &volume.sectors, &volume.info, &device, 300, &checker)};
    ASSERT_NE(tree.root, nullptr);
    const uint64_t treeDecodes = CJpegEntropyCheck::DecodesStarted() - atStart;

    std::vector<CNode*> photos;
    CNode* owedPhoto = nullptr;
    size_t owed = 0;
    WalkPreOrder(tree.root, [&](CNode* node) {
        auto* p = static_cast<CProfileBase*>(node->GetProfile());
        if (!p || p->IsFolder() || !(p->GetStatus() & PROFILE_STATUS_DELETED)) return true;
        if (!std::string(p->GetName()).ends_with(".jpg")) return true;
        photos.push_back(node);
        if (p->GetProof() == CProfileBase::Proof::Owed) {
            ++owed;
            if (std::string(p->GetName()) == "?ntact.jpg") owedPhoto = node;
        }
        return true;
    });
    ASSERT_EQ(photos.size(), 8u);
    // Some proofs were made at the tree build, some wait for the bytes.
    EXPECT_GT(treeDecodes, 0u);
    ASSERT_NE(owedPhoto, nullptr);

    // A preview of the photo whose proof was owed: one decode proves it and
    // draws it.
    TempDir dir;
    {
        CRecoverJob job;
        const std::string target = dir.path() + "/preview.jpg";
        const uint64_t before = CJpegEntropyCheck::DecodesStarted();
        ExtractRequest request;
        request.pictureSide = 64;
        EXPECT_EQ(job.RecoverSingleFile(nullptr, &device, owedPhoto, target.c_str(), 1, request), 1);
        EXPECT_EQ(CJpegEntropyCheck::DecodesStarted() - before, 1u);
        const ExtractOutcome& outcome = job.GetExtractOutcome();
        EXPECT_TRUE(outcome.whole);
        EXPECT_EQ(outcome.reason, "");
        ASSERT_FALSE(outcome.picture.Empty());
        EXPECT_GE(std::max(outcome.picture.width, outcome.picture.height), 64);
        EXPECT_EQ(outcome.picture.bytes.size(),
                  size_t(outcome.picture.width) * outcome.picture.height * outcome.picture.channels);
        EXPECT_EQ(static_cast<CProfileBase*>(owedPhoto->GetProfile())->GetProof(), CProfileBase::Proof::Proven);
        // Shown again: proven, nothing decoded, no picture (the caller
        // draws it as it draws a live photo).
        CRecoverJob again;
        const uint64_t second = CJpegEntropyCheck::DecodesStarted();
        EXPECT_EQ(again.RecoverSingleFile(nullptr, &device, owedPhoto, target.c_str(), 0, request), 1);
        EXPECT_EQ(CJpegEntropyCheck::DecodesStarted(), second);
        EXPECT_TRUE(again.GetExtractOutcome().picture.Empty());
    }

    // The folder recovered: the photos whose proof is still owed, once each.
    WalkPreOrder(tree.root, [](CNode* node) {
        if (node->GetProfile()) node->GetProfile()->SetCheckState(CHECK_NONE);
        return true;
    });
    for (CNode* photo : photos) {
        photo->GetProfile()->SetCheckState(CHECK_ALL);
        for (CNode* up = photo->GetParent(); up; up = up->GetParent())
            if (iProfile* q = up->GetProfile()) q->SetCheckState(CHECK_PARTIAL);
    }
    CRecoverJob job;
    char output[520] = {};
    const uint64_t before = CJpegEntropyCheck::DecodesStarted();
    ASSERT_EQ(job.RecoverAll(nullptr, &device, tree.root, dir.path().c_str(), output, sizeof(output)), 1);
    EXPECT_EQ(CJpegEntropyCheck::DecodesStarted() - before, owed - 1);
    EXPECT_EQ(treeDecodes + 1 + (owed - 1), photos.size());
    // And what they were told stands (OnlyProofCountsADeletedFileWhole has the rows).
    const std::map<std::string, Outcome> outcomes =
        Outcomes(WrittenFiles(output, job), job, ReadHashes("fat/proof-cleared.sha256.txt"));
    EXPECT_TRUE(outcomes.at("CAM/intact.jpg").exact);
    EXPECT_EQ(outcomes.at("CAM/intact.jpg").reason, "");
    EXPECT_EQ(outcomes.at("FRAG/new.jpg").reason, kReasonOverwritten);
    EXPECT_EQ(outcomes.at("FRAG/old.jpg").reason, "");
    db->m_bytesPerSector = savedBps;
}
