// The result of a lost-file scan outlives its disk: the disk is unplugged,
// then another disk takes its path, and listings run meanwhile; or another
// card is put in the reader, before or during a recovery, and the scanned
// one put back. While the scanned disk is not there the result's files come
// back as zeros, each flagged as not read from it (never as a damaged disk),
// and the summary and the preview say what to do; the result never reads the
// disk that took the path, while a scan of that disk reads it whole. Once the
// scanned card is back, the result reads it again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>

#include "device/database.h"
#include "device/device.h"
#include "device/devicetext.h"
#include "device/deviceenumerator.h"
#include "device/devicestruct.h"
#include "device/partitionstruct.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rootnode.h"
#include "filesystem/searchedpartitioninfo.h"
#include "recovery/filedatawriter.h"
#include "recovery/filerecovercallback.h"
#include "recovery/recoverjob.h"
#include "session/previewcommand.h"
#include "session/recovercommand.h"
#include "session/scansession.h"
#include "support/injecteddiskset.h"
#include "support/mbrdiskimage.h"
#include "support/scanstate.h"
#include "support/sha256.h"
#include "support/testfiles.h"
#include "tools/api/filesystemcode.h"

namespace {

// What a recovery of the whole result wrote, and what it said of each file.
struct Recovery {
    uint64_t recovered = 0;
    uint64_t incomplete = 0;
    uint64_t diskAway = 0;  // files not read because the scanned disk was not there
    std::string summary;
    std::map<std::string, std::string> hashes;  // by path under the output folder
    std::map<std::string, std::string> reasons;
    uint64_t zeroFiles = 0;                     // files written with zeros alone
    uint64_t nonEmptyFiles = 0;
    uint64_t alreadyThere = 0;                  // written by the run this one completed
    std::string outputFolder;                   // its name; empty when none was left
};

Recovery RecoverEverything(iDevice* device, CNode* root, const std::string& destination,
                           IFileRecoverCallback* callback = nullptr) {
    std::function<void(CNode*)> tick = [&](CNode* n) {
        if (n->GetProfile()) n->GetProfile()->SetCheckState(CHECK_ALL);
        for (CNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) tick(c);
    };
    tick(root);
    std::filesystem::create_directories(destination);
    char output[1024] = {};
    CRecoverJob job;
    Recovery r;
    if (const auto* result = dynamic_cast<const CRootNode*>(root)) job.SetResultSerial(result->GetSerial());
    if (job.RecoverAll(callback, device, root, destination.c_str(), output, sizeof output) != 1) return r;
    r.recovered = job.m_filesRecovered;
    r.incomplete = job.m_filesIncomplete;
    r.diskAway = job.m_filesDiskAway;
    r.summary = CRecoverCommand::Summarize(1, job).text;
    r.alreadyThere = job.m_filesAlreadyThere;
    r.outputFolder = job.m_outputFolderName;
    for (const RecoverIssue& issue : job.GetIssues()) r.reasons[issue.path] = issue.reason;
    // No output folder is left when nothing could be written.
    if (!*output) return r;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(output)) {
        if (!entry.is_regular_file()) continue;
        // The runs' reports (this one's, and an earlier one's that this
        // run completes) list the files; they are none of them.
        const std::string path = std::filesystem::relative(entry.path(), output).string();
        if (std::regex_match(path, std::regex("Recovery report(_[0-9]+)?\\.txt"))) continue;
        const std::vector<uint8_t> bytes = ReadFileBytes(entry.path().string());
        r.hashes[path] = Sha256Hex(bytes);
        if (bytes.empty()) continue;
        ++r.nonEmptyFiles;
        if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; })) ++r.zeroFiles;
    }
    return r;
}

PartitionStruct* FatVolume() {
    for (PartitionStruct* p : CDataBase::GetInstance()->m_partitions)
        if (p->m_fileSystem == FS_FAT32) return p;
    return nullptr;
}

// A lost-file scan of the FAT32 volume listed now, its result under a root.
CRootNode* ScanFatVolume(CScanSession& session) {
    PartitionStruct* fat = FatVolume();
    if (!fat) return nullptr;
    ScanTarget target;
    target.partition = fat;
    target.fileSystemCode = FS_FAT32;
    target.text = FormatPartitionName(fat);
    session.ChooseLostFileTarget(target);
    if (session.StartSearch(nullptr) != 1) return nullptr;
    return session.BuildLostFileResult(nullptr, session.m_infoText);
}

// A recovery of the whole card flags only the volume's deleted files: they
// may have lost the high half of their first cluster (it has more than
// 65,536 clusters), and are flagged whatever the disk answers; and the
// carved picture the card's free space holds cut short, whose end is not
// there to be found.
void ExpectOnlyFirstClustersGuessed(const Recovery& whole) {
    EXPECT_EQ(whole.incomplete, whole.reasons.size());
    for (const auto& [path, reason] : whole.reasons) {
        if (path.rfind("All RAW Files/", 0) == 0)
            EXPECT_EQ(reason, "size unknown: its end was not found") << path;
        else
            EXPECT_EQ(reason, "first cluster guessed") << path;
    }
}

// The scanned disk was not there for a whole recovery: no file that has
// bytes was written (no zeros, no other disk's bytes under its name, no
// output folder left for them), each is flagged as not read from it, none as
// a damaged disk's, and the summary says what to do.
void ExpectAllAway(const Recovery& r, const Recovery& whole) {
    EXPECT_EQ(r.diskAway, whole.nonEmptyFiles);
    EXPECT_EQ(r.incomplete, 0u);
    EXPECT_EQ(r.nonEmptyFiles, 0u);
    EXPECT_EQ(r.outputFolder, "");
    EXPECT_EQ(r.reasons.size(), whole.nonEmptyFiles);
    for (const auto& [path, reason] : r.reasons) EXPECT_EQ(reason, kReasonDiskAwayNotWritten) << path;
    EXPECT_NE(r.summary.find("could not be read: the scanned disk is not there"), std::string::npos) << r.summary;
    EXPECT_NE(r.summary.find("Put the scanned disk back and recover again, or scan again."), std::string::npos);
    EXPECT_EQ(r.summary.find("unreadable"), std::string::npos) << r.summary;
}

// The scanned disk read again: the recovery is the whole one, file for file.
void ExpectWhole(const Recovery& r, const Recovery& whole) {
    EXPECT_EQ(r.hashes, whole.hashes);
    EXPECT_EQ(r.reasons, whole.reasons);
    EXPECT_EQ(r.diskAway, 0u);
}

// A new medium where the image is, as a card put in a reader: a new
// modification time (an image file's disk sequence), later than any before.
bool NewSequence(const std::string& image) {
    static int seconds = 0;
    std::error_code ec;
    std::filesystem::last_write_time(
        image, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(3600 + ++seconds), ec);
    return !ec;
}

// The first file of the tree with bytes whose name ends in the extension.
CNode* FindFile(CNode* node, const std::string& extension) {
    for (CNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
        const iProfile* p = c->GetProfile();
        if (!p) continue;
        const std::string name = p->GetName() ? p->GetName() : "";
        if (!p->IsFolder() && p->GetSize() > 0 && name.size() > extension.size() &&
            name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
            return c;
        if (CNode* found = FindFile(c, extension)) return found;
    }
    return nullptr;
}

// Where a recovery of the whole tree writes the node, under its output folder.
std::string PathOf(CNode* node) {
    std::string path;
    for (CNode* at = node; at && at->GetParent(); at = at->GetParent())
        path = MakeSafePathComponent(at->GetProfile()->GetName()) + (path.empty() ? "" : "/" + path);
    return path;
}

// The scanned card back in its reader: its own bytes at the same node.
bool PutScannedCardBack(const std::string& image) { return WriteTestDiskImage(image) && NewSequence(image); }

// Every file of a recovery is either flagged or holds what the whole disk
// gave: nothing of another disk, nothing zeroed, is counted recovered.
void ExpectFlaggedOrWhole(const Recovery& r, const Recovery& whole) {
    for (const auto& [path, hash] : r.hashes)
        if (!r.reasons.count(path)) {
            EXPECT_EQ(hash, whole.hashes.at(path)) << path << " written unflagged";
        }
}

// A recovery after the disk was put back: the whole one when the disk was
// taken back, else every file flagged and none written; either way nothing
// of another disk counted whole.
void ExpectTakenBackOrAway(const Recovery& back, const Recovery& whole, bool takenBack) {
    ExpectFlaggedOrWhole(back, whole);
    if (takenBack) {
        ExpectWhole(back, whole);
    } else {
        ExpectAllAway(back, whole);
    }
}

// Another card where the scanned one was, at the same node: the sectors of
// [first, first + count) that hold anything are written again inverted (the
// volume formatted anew, other files in it), in place.
bool InvertUsedSectors(const std::string& path, uint64_t first, uint64_t count) {
    std::fstream image(path, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> sector(512);
    for (uint64_t s = first; s < first + count && image; ++s) {
        image.seekg(static_cast<std::streamoff>(s * 512));
        if (!image.read(sector.data(), 512)) return false;
        if (std::all_of(sector.begin(), sector.end(), [](char c) { return c == 0; })) continue;
        for (char& c : sector) c = static_cast<char>(~c);
        image.seekp(static_cast<std::streamoff>(s * 512));
        image.write(sector.data(), 512);
    }
    return static_cast<bool>(image);
}

// Changes the disk, in place, when the recovery begins its nth file (from 1).
class ChangeWhenFileBegins : public IFileRecoverCallback {
public:
    ChangeWhenFileBegins(int nth, std::function<bool()> change) : m_nth(nth), m_change(std::move(change)) {}
    int Begin(int, uint64_t) override { return 0; }
    int FileDone(unsigned) override { return 0; }
    int AddBytes(uint64_t) override { return 0; }
    int SubtractBytes(unsigned) override { return 0; }
    int SetCurrentFile(const char*) override {
        if (++m_files == m_nth) m_changed = m_change();
        return 0;
    }
    int Pump() override { return 0; }

    [[nodiscard]] bool Changed() const { return m_changed; }

private:
    int m_nth;
    std::function<bool()> m_change;
    int m_files = 0;
    bool m_changed = false;
};

// Sectors into the FAT32 volume where the tests cut the image short: some of
// its files lie before, some past.
constexpr uint64_t kCutIntoFat = 20000;

// Another card of the same size in place of the scanned one: its FAT32
// volume formatted anew.
bool FormatAnew(const std::string& image) { return InvertUsedSectors(image, kTestDiskFatStart, kTestDiskFatSectors); }

// The image cut short in place, kCutIntoFat sectors into the FAT32 volume.
bool CutShortInPlace(const std::string& image) {
    std::error_code ec;
    std::filesystem::resize_file(image, (kTestDiskFatStart + kCutIntoFat) * 512, ec);
    return !ec;
}

// The test disk in a card reader, listed, its FAT32 volume scanned and the
// result recovered whole once.
struct ScannedCard {
    ScannedCard() {
        if (!WriteTestDiskImage(disks.Path("card"))) return;
        disks.Add("card", "Card", platform::kBusUsb);
        disks.Inject();
        enumerator.ClearLists();
        enumerator.EnumDevices();
        root = ScanFatVolume(session);
        device = CDataBase::GetInstance()->m_currentDevice;
        if (root) whole = RecoverEverything(device, root, out.File("whole"));
    }
    ~ScannedCard() {
        if (root) DeleteNodeTree(root);
        session.FreeScanObjects();
        enumerator.ClearLists();
    }
    [[nodiscard]] std::string Image() const { return disks.Path("card"); }

    InjectedDiskSet disks;
    CDeviceEnumerator enumerator;
    CScanSession session;
    CRootNode* root = nullptr;
    iDevice* device = nullptr;
    TempDir out;
    Recovery whole;
};

// Bytes of an image file, read and written in place (its node stays).
std::vector<uint8_t> ReadImageBytes(const std::string& image, uint64_t offset, size_t length) {
    std::vector<uint8_t> bytes(length);
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
    return in ? bytes : std::vector<uint8_t>{};
}
bool WriteImageBytes(const std::string& image, uint64_t offset, const std::vector<uint8_t>& bytes) {
    std::fstream out(image, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The test disk's FAT32 volume as its boot sector lays it out, in bytes of
// the disk.
struct FatLayout {
    uint64_t volume = kTestDiskFatStart * 512;  // its boot sector
    uint64_t fsInfo = 0;
    uint64_t fat1 = 0;
    uint64_t fat2 = 0;
    uint64_t data = 0;  // cluster 2
    uint64_t clusterBytes = 0;
    [[nodiscard]] uint64_t Cluster(uint32_t c) const { return data + (c - 2) * clusterBytes; }
};

FatLayout ReadFatLayout(const std::string& image) {
    FatLayout f;
    const std::vector<uint8_t> b = ReadImageBytes(image, f.volume, 512);
    if (b.empty()) return f;
    const auto u16 = [&](size_t at) { return uint64_t{b[at]} | uint64_t{b[at + 1]} << 8; };
    const uint64_t bps = u16(11);
    const uint64_t fatBytes = (u16(36) | u16(38) << 16) * bps;
    f.fsInfo = f.volume + u16(48) * bps;
    f.fat1 = f.volume + u16(14) * bps;
    f.fat2 = f.fat1 + fatBytes;
    f.data = f.fat1 + b[16] * fatBytes;
    f.clusterBytes = b[13] * bps;
    return f;
}

// The 32-byte entries of one folder cluster, each handed to edit in place.
bool EditFolderEntries(const std::string& image, uint64_t at, size_t bytes,
                       const std::function<void(uint8_t* entry)>& edit) {
    std::vector<uint8_t> folder = ReadImageBytes(image, at, bytes);
    if (folder.empty()) return false;
    for (size_t e = 0; e + 32 <= folder.size(); e += 32) edit(folder.data() + e);
    return WriteImageBytes(image, at, folder);
}

constexpr uint32_t kRootCluster = 2;
constexpr uint32_t kDocsCluster = 3;       // "/Docs"
constexpr uint32_t kReadmeCluster = 8;     // "/readme.txt", 700 bytes in clusters 8-9
constexpr uint32_t kFreeCluster = 100;     // free, and no file's bytes

// A new file written to the card elsewhere: a free cluster taken in both
// copies of the FAT, and other bytes in it.
bool TakeAFreeCluster(const std::string& image) {
    const FatLayout f = ReadFatLayout(image);
    const std::vector<uint8_t> end = {0xFF, 0xFF, 0xFF, 0x0F};
    return f.clusterBytes && WriteImageBytes(image, f.fat1 + 4 * kFreeCluster, end) &&
           WriteImageBytes(image, f.fat2 + 4 * kFreeCluster, end) &&
           WriteImageBytes(image, f.Cluster(kFreeCluster), std::vector<uint8_t>(f.clusterBytes, 'N'));
}

// An empty file made in a folder elsewhere: a new entry in its first
// cluster, no cluster taken.
bool AddAnEntry(const std::string& image) {
    const FatLayout f = ReadFatLayout(image);
    bool added = false;
    return f.clusterBytes && EditFolderEntries(image, f.Cluster(kDocsCluster), f.clusterBytes, [&](uint8_t* e) {
               if (added || e[0] != 0) return;
               std::memcpy(e, "NEW     TXT\x20", 12);
               added = true;
           }) && added;
}

// A file rewritten in place elsewhere: other bytes in its clusters, a new
// write time in its entry.
bool RewriteAFile(const std::string& image) {
    const FatLayout f = ReadFatLayout(image);
    bool found = false;
    return f.clusterBytes && WriteImageBytes(image, f.Cluster(kReadmeCluster), std::vector<uint8_t>(700, 'X')) &&
           EditFolderEntries(image, f.Cluster(kRootCluster), f.clusterBytes, [&](uint8_t* e) {
               if (std::memcmp(e, "README  TXT", 11) != 0) return;
               e[22] ^= 0x21;
               found = true;
           }) && found;
}

// The volume mounted elsewhere, its files read, unmounted: the state flag
// of its boot sector, the flags of FAT entry 1, the free count of FSInfo and
// the last-access dates of the root's entries.
bool MountAndRead(const std::string& image) {
    const FatLayout f = ReadFatLayout(image);
    if (!f.clusterBytes) return false;
    std::vector<uint8_t> state = ReadImageBytes(image, f.volume + 65, 1);
    std::vector<uint8_t> entry1 = ReadImageBytes(image, f.fat1 + 4, 4);
    std::vector<uint8_t> freeCount = ReadImageBytes(image, f.fsInfo + 488, 4);
    if (state.empty() || entry1.empty() || freeCount.empty()) return false;
    state[0] ^= 0x01;
    entry1[3] ^= 0x08;  // the clean-shutdown bit
    freeCount[0] ^= 0x05;
    return WriteImageBytes(image, f.volume + 65, state) && WriteImageBytes(image, f.fat1 + 4, entry1) &&
           WriteImageBytes(image, f.fat2 + 4, entry1) && WriteImageBytes(image, f.fsInfo + 488, freeCount) &&
           EditFolderEntries(image, f.Cluster(kRootCluster), f.clusterBytes, [](uint8_t* e) {
               if (e[0] == 0 || e[11] == 0x0F) return;
               e[18] = 0x4A;  // 2024-02-10
               e[19] = 0x58;
           });
}

class ReplugResultTest : public ::testing::Test {
protected:
    void SetUp() override { ResetScanState(SCAN_MODE_LOST_FILE); }
    void TearDown() override { ResetScanState(SCAN_MODE_LOST_FILE); }
};

}  // namespace

TEST_F(ReplugResultTest, AResultOfAGoneDiskRecoversWithItsReadsFlagged) {
    InjectedDiskSet disks;
    ASSERT_TRUE(WriteTestDiskImage(disks.Path("disk1")));
    disks.Add("disk1", "TestDisk");
    disks.Inject();
    CDataBase* db = CDataBase::GetInstance();
    CDeviceEnumerator enumerator;
    enumerator.ClearLists();
    enumerator.EnumDevices();
    ASSERT_EQ(db->m_devices.size(), 1u);
    CDevice* disk = db->m_devices[0];

    CScanSession session;
    CRootNode* root = ScanFatVolume(session);
    ASSERT_NE(root, nullptr);
    iDevice* device = db->m_currentDevice;
    TempDir out;
    const Recovery whole = RecoverEverything(device, root, out.File("whole"));
    ASSERT_GT(whole.nonEmptyFiles, 3u);
    ExpectOnlyFirstClustersGuessed(whole);
    EXPECT_EQ(whole.zeroFiles, 0u);

    // Unplugged, and listed again while the result is still shown: the
    // files come out as zeros, each one flagged.
    disks.Unplug("disk1");
    disks.Inject();
    enumerator.ClearLists();
    enumerator.EnumDevices();
    EXPECT_TRUE(db->m_devices.empty());
    EXPECT_FALSE(disk->IsOpen());
    const Recovery gone = RecoverEverything(device, root, out.File("gone"));
    ExpectAllAway(gone, whole);

    // The same bytes as another disk at its path: the result still reads
    // nothing through it; a scan of the disk listed now reads it whole.
    ASSERT_TRUE(WriteTestDiskImage(disks.Path("twin")));
    ASSERT_TRUE(disks.Replace("disk1", disks.Path("twin")));
    disks.Plug("disk1");
    disks.Inject();
    enumerator.ClearLists();
    enumerator.EnumDevices();
    ASSERT_EQ(db->m_devices.size(), 1u);
    EXPECT_NE(db->m_devices[0], disk);
    const Recovery stranger = RecoverEverything(device, root, out.File("stranger"));
    ExpectAllAway(stranger, whole);
    DeleteNodeTree(root);
    session.FreeScanObjects();

    CRootNode* again = ScanFatVolume(session);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(db->m_currentDevice, device);
    const Recovery twin = RecoverEverything(db->m_currentDevice, again, out.File("twin"));
    EXPECT_EQ(twin.hashes, whole.hashes);
    EXPECT_EQ(twin.reasons, whole.reasons);
    DeleteNodeTree(again);
    session.FreeScanObjects();
    enumerator.ClearLists();
}


// The card in the reader changes at the same node after the scan, with no
// listing since: swapped for another of the same size or of another size, or
// its image cut short in place. The recovery checks the disk before it reads:
// every file is flagged as not read from the scanned disk, none is written
// with the other card's bytes, and the preview shows the picture that says
// so. The scanned card put back, the same result reads it again: the
// recovery is the whole one and the preview a copy of the file.
TEST_F(ReplugResultTest, AResultOfACardChangedAtItsNodeReadsItAgainOnceItIsBack) {
    const struct {
        const char* what;
        std::function<bool(const std::string& image)> change;
    } cases[] = {
        {"another card of the same size, formatted anew", FormatAnew},
        {"another card of another size",
         [](const std::string& image) {
             std::error_code ec;
             std::filesystem::resize_file(image, kTestDiskSectors * 512 / 2, ec);
             return !ec && FormatAnew(image);
         }},
        {"the image cut short in place", CutShortInPlace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScannedCard card;
        ASSERT_NE(card.root, nullptr);
        ASSERT_GT(card.whole.nonEmptyFiles, 3u);
        ExpectOnlyFirstClustersGuessed(card.whole);
        CNode* photo = FindFile(card.root, "jpg");
        ASSERT_NE(photo, nullptr);

        ASSERT_TRUE(c.change(card.Image()) && NewSequence(card.Image()));
        const Recovery changed = RecoverEverything(card.device, card.root, card.out.File("changed"));
        ExpectFlaggedOrWhole(changed, card.whole);
        ExpectAllAway(changed, card.whole);
        CPreviewCommand preview;
        preview.OpenFile(photo, 0, false, false);
        EXPECT_EQ(preview.m_previewPath, kPreviewFailureDiskAway);

        ASSERT_TRUE(PutScannedCardBack(card.Image()));
        const Recovery back = RecoverEverything(card.device, card.root, card.out.File("back"));
        ExpectWhole(back, card.whole);
        preview.OpenFile(photo, 0, false, false);
        EXPECT_NE(preview.m_previewPath, kPreviewFailureDiskAway);
        EXPECT_NE(preview.m_previewPath, kPreviewFailureError);
        EXPECT_EQ(Sha256Hex(ReadFileBytes(preview.m_previewPath)), card.whole.hashes.at(PathOf(photo)));
        CPreviewCommand::RemoveCopies();
    }
}

// The disk changes while the recovery runs, past the check made before its
// reads: the files read before come back as the whole recovery wrote them,
// the one being read is flagged as read while the disk changed, and every
// file after it as not read from the scanned disk; none of these is left in
// the output folder. Put back, the scanned card is read whole.
TEST_F(ReplugResultTest, AChangeDuringTheRecoveryFlagsTheFilesFromTheOneBeingRead) {
    constexpr int kChangedAt = 3;  // the file being read when the disk changes
    const struct {
        const char* what;
        std::function<bool(const std::string& image)> change;
    } cases[] = {
        {"another card of the same size, formatted anew", FormatAnew},
        {"the image cut short in place", CutShortInPlace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScannedCard card;
        ASSERT_NE(card.root, nullptr);
        ASSERT_GT(card.whole.nonEmptyFiles, static_cast<uint64_t>(kChangedAt + 2));
        ChangeWhenFileBegins changer(kChangedAt, [&] { return c.change(card.Image()) && NewSequence(card.Image()); });
        const Recovery during = RecoverEverything(card.device, card.root, card.out.File("during"), &changer);
        ASSERT_TRUE(changer.Changed());
        ExpectFlaggedOrWhole(during, card.whole);
        size_t changedWhileRead = 0;
        for (const auto& [path, reason] : during.reasons) {
            if (reason == kReasonDiskChanged) {
                ++changedWhileRead;
                EXPECT_EQ(during.hashes.count(path), 0u) << path << " kept";
            } else if (reason != kReasonDiskAwayNotWritten) {
                EXPECT_EQ(reason, card.whole.reasons.at(path)) << path;
            }
        }
        EXPECT_EQ(changedWhileRead, 1u);
        // Those read before the change are there; the one read across it
        // and those after it (all with bytes) are not.
        EXPECT_EQ(during.diskAway + kChangedAt - 1, card.whole.nonEmptyFiles);
        EXPECT_EQ(during.nonEmptyFiles, static_cast<uint64_t>(kChangedAt - 1));
        EXPECT_EQ(during.zeroFiles, 0u);
        EXPECT_NE(during.summary.find("the scanned disk is not there"), std::string::npos) << during.summary;

        ASSERT_TRUE(PutScannedCardBack(card.Image()));
        ExpectWhole(RecoverEverything(card.device, card.root, card.out.File("back")), card.whole);
    }
}

// A card written to elsewhere and put back keeps its table and boot sectors,
// but not what the result was built from: not taken back, every file is
// flagged and none written, none with the other card's bytes. A card only
// mounted and read elsewhere is taken back, and read whole.
TEST_F(ReplugResultTest, ACardWrittenToElsewhereIsAnotherDiskAndOneOnlyReadIsNot) {
    const struct {
        const char* what;
        std::function<bool(const std::string& image)> change;
        bool takenBack;
    } cases[] = {
        {"a new file's cluster taken in the FAT", TakeAFreeCluster, false},
        {"an empty file added to a folder", AddAnEntry, false},
        {"a file rewritten in place", RewriteAFile, false},
        {"mounted and read", MountAndRead, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScannedCard card;
        ASSERT_NE(card.root, nullptr);
        ASSERT_GT(card.whole.nonEmptyFiles, 3u);
        ExpectOnlyFirstClustersGuessed(card.whole);

        ASSERT_TRUE(c.change(card.Image()) && NewSequence(card.Image()));
        ExpectTakenBackOrAway(RecoverEverything(card.device, card.root, card.out.File("back")), card.whole,
                              c.takenBack);
    }
}

// A failing card taken out after its scan and put back with a sector gone
// bad meanwhile: where the recovery never reads it (the first FAT copy, a
// folder's first cluster) every file comes out as the whole recovery wrote
// it; in a file, that file alone is flagged, its sector written as zeros.
// A sector written to meanwhile beside a bad one, or a card that cannot be
// read, is not taken back: every file is flagged and none written.
TEST_F(ReplugResultTest, AFailingCardPutBackIsTakenBackByWhatReads) {
    using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;
    const auto sectorAt = [](uint64_t at) { return Ranges{{at, at + 512}}; };
    const struct {
        const char* what;
        std::function<Ranges(const FatLayout&)> failing;
        std::function<bool(const std::string& image)> change;
        bool takenBack;
        bool fileFlagged = false;  // one file's own sector is among the bad ones
    } cases[] = {
        {"a sector of the first FAT copy", [&](const FatLayout& f) { return sectorAt(f.fat1 + 512); }, nullptr, true},
        {"the first sector of a listed folder",
         [&](const FatLayout& f) { return sectorAt(f.Cluster(kDocsCluster)); }, nullptr, true},
        {"the first sector of a file", [&](const FatLayout& f) { return sectorAt(f.Cluster(kReadmeCluster)); },
         nullptr, true, true},
        {"a new file's cluster taken, a sector of the first FAT copy bad beside it",
         [&](const FatLayout& f) { return sectorAt(f.fat1 + 8 * 512); }, TakeAFreeCluster, false},
        {"the whole card", [](const FatLayout&) { return Ranges{{0, kTestDiskSectors * 512}}; }, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScannedCard card;
        ASSERT_NE(card.root, nullptr);
        ASSERT_GT(card.whole.nonEmptyFiles, 3u);
        const FatLayout f = ReadFatLayout(card.Image());
        ASSERT_NE(f.clusterBytes, 0u);

        // Out, another card in the reader meanwhile: let go.
        ASSERT_TRUE(FormatAnew(card.Image()) && NewSequence(card.Image()));
        EXPECT_FALSE(ConfirmDisksUnder(card.device));
        // Back, with the sector gone bad.
        ASSERT_TRUE(WriteTestDiskImage(card.Image()));
        if (c.change) {
            ASSERT_TRUE(c.change(card.Image()));
        }
        card.disks.SetFailingBytes("card", c.failing(f));
        card.disks.Inject();
        ASSERT_TRUE(NewSequence(card.Image()));
        const Recovery back = RecoverEverything(card.device, card.root, card.out.File("back"));
        ExpectFlaggedOrWhole(back, card.whole);
        if (!c.takenBack) {
            ExpectAllAway(back, card.whole);
        } else if (!c.fileFlagged) {
            ExpectWhole(back, card.whole);
        } else {
            // Every file there, one of them flagged for its sector.
            EXPECT_EQ(back.diskAway, 0u);
            EXPECT_EQ(back.nonEmptyFiles, card.whole.nonEmptyFiles);
            std::map<std::string, std::string> added;
            for (const auto& [path, reason] : back.reasons)
                if (!card.whole.reasons.count(path)) added[path] = reason;
            ASSERT_EQ(added.size(), 1u);
            const auto& [path, reason] = *added.begin();
            EXPECT_EQ(reason, "1 unreadable sectors written as zeros") << path;
            EXPECT_NE(back.hashes.at(path), card.whole.hashes.at(path));
            EXPECT_EQ(back.reasons.size(), card.whole.reasons.size() + 1);
        }
    }
}

// A disk with no table (its sector 0 blank) scanned for lost partitions: its
// found volumes' tables, folders and records, and its carved files' first
// sectors, tell it from another disk. Under a new sequence with the same
// bytes it is taken back, and so after its found FAT volume was mounted and
// unmounted; once a file was written to it, it is not.
TEST_F(ReplugResultTest, ADiskWithNoTableIsKnownByWhatItsFoundVolumesHold) {
    ResetScanState(SCAN_MODE_LOST_PARTITION);
    InjectedDiskSet disks;
    const std::string image = disks.Path("bare");
    ASSERT_TRUE(WriteTestDiskImage(image) && WriteImageBytes(image, 0, std::vector<uint8_t>(512, 0)));
    disks.Add("bare", "Card", platform::kBusUsb);
    disks.Inject();
    CDeviceEnumerator enumerator;
    enumerator.ClearLists();
    enumerator.EnumDevices();
    CDataBase* db = CDataBase::GetInstance();
    ASSERT_EQ(db->m_devices.size(), 1u);
    EXPECT_TRUE(db->m_partitions.empty());
    CDevice* disk = db->m_devices[0];

    DeviceStruct row;
    CScanSession session;
    ASSERT_EQ(ScanDiskForLostPartitions(session, &row, disk, "bare"), 1);
    session.BuildLostPartitionList();
    const std::vector<CSearchedPartitionInfo*> rows = session.GetLostPartitionList();
    ASSERT_GE(rows.size(), 2u);  // the carved files, and a found volume at least
    for (CSearchedPartitionInfo* r : rows) r->m_checkState = 2;
    CRootNode* root = session.BuildSelectedPartitions(rows, nullptr, "bare");
    ASSERT_NE(root, nullptr);
    TempDir out;
    const Recovery whole = RecoverEverything(disk, root, out.File("whole"));
    ASSERT_GT(whole.nonEmptyFiles, 3u);

    const struct {
        const char* what;
        std::function<bool(const std::string& image)> change;
        bool takenBack;
    } steps[] = {
        {"the same bytes", [](const std::string&) { return true; }, true},
        {"its found FAT volume mounted and unmounted", MountAndRead, true},
        {"a file written to it", TakeAFreeCluster, false},
    };
    int n = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(step.change(image) && NewSequence(image));
        ExpectTakenBackOrAway(RecoverEverything(disk, root, out.File("back" + std::to_string(++n))), whole,
                              step.takenBack);
    }
    DeleteNodeTree(root);
    session.FreeScanObjects();
    enumerator.ClearLists();
}

// A recovery that met the scanned disk gone leaves none of the files it
// could not read; recovered again into the same destination with the disk
// back, it completes that run's output folder: the files missing are
// written where they belong, those written before stay as they were, and
// no "Recovered Files1" is made. Another destination, or a run with nothing
// left to complete, gets a folder of its own.
TEST_F(ReplugResultTest, RecoveringAgainWithTheDiskBackCompletesTheFirstRunsFolder) {
    constexpr int kChangedAt = 4;
    ScannedCard card;
    ASSERT_NE(card.root, nullptr);
    ASSERT_GT(card.whole.nonEmptyFiles, static_cast<uint64_t>(kChangedAt + 2));
    const std::string destination = card.out.File("again");
    ChangeWhenFileBegins changer(kChangedAt, [&] { return FormatAnew(card.Image()) && NewSequence(card.Image()); });
    const Recovery first = RecoverEverything(card.device, card.root, destination, &changer);
    ASSERT_TRUE(changer.Changed());
    EXPECT_EQ(first.outputFolder, "Recovered Files");
    EXPECT_EQ(first.zeroFiles, 0u);
    EXPECT_EQ(first.nonEmptyFiles + first.diskAway, card.whole.nonEmptyFiles);
    ExpectFlaggedOrWhole(first, card.whole);

    ASSERT_TRUE(PutScannedCardBack(card.Image()));
    const Recovery second = RecoverEverything(card.device, card.root, destination);
    EXPECT_EQ(second.outputFolder, "Recovered Files");
    EXPECT_EQ(second.alreadyThere, first.nonEmptyFiles);
    EXPECT_EQ(second.recovered + second.incomplete, first.diskAway);
    EXPECT_EQ(second.diskAway, 0u);
    EXPECT_NE(second.summary.find(std::to_string(first.nonEmptyFiles) + " files were already there"),
              std::string::npos)
        << second.summary;
    // The folder now holds what one whole run writes, file for file, with
    // the same flags between the two runs.
    EXPECT_EQ(second.hashes, card.whole.hashes);
    std::map<std::string, std::string> reasons = second.reasons;
    for (const auto& [path, reason] : first.reasons)
        if (reason != kReasonDiskAwayNotWritten && reason != kReasonDiskChanged) reasons[path] = reason;
    EXPECT_EQ(reasons, card.whole.reasons);
    EXPECT_FALSE(std::filesystem::exists(destination + "/Recovered Files1"));

    // Nothing left to complete: the folder rule holds again.
    const Recovery third = RecoverEverything(card.device, card.root, destination);
    EXPECT_EQ(third.outputFolder, "Recovered Files1");
    EXPECT_EQ(third.hashes, card.whole.hashes);
}

// The next run of the result into another destination gets a folder of its
// own there, and what the first run left is not completed afterwards: that
// destination gets a new folder too.
TEST_F(ReplugResultTest, ARunIntoAnotherDestinationStartsAfresh) {
    ScannedCard card;
    ASSERT_NE(card.root, nullptr);
    const std::string destination = card.out.File("first");
    ChangeWhenFileBegins changer(2, [&] { return FormatAnew(card.Image()) && NewSequence(card.Image()); });
    const Recovery first = RecoverEverything(card.device, card.root, destination, &changer);
    ASSERT_TRUE(changer.Changed());
    ASSERT_GT(first.diskAway, 0u);
    ASSERT_TRUE(PutScannedCardBack(card.Image()));

    const Recovery elsewhere = RecoverEverything(card.device, card.root, card.out.File("elsewhere"));
    EXPECT_EQ(elsewhere.outputFolder, "Recovered Files");
    EXPECT_EQ(elsewhere.alreadyThere, 0u);
    EXPECT_EQ(elsewhere.hashes, card.whole.hashes);
    const Recovery back = RecoverEverything(card.device, card.root, destination);
    EXPECT_EQ(back.outputFolder, "Recovered Files1");
    EXPECT_EQ(back.hashes, card.whole.hashes);
}
