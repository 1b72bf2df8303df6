/*
 * Exercises CFileDataWriter on in-memory devices: copying an entry's cluster runs into a target
 * file, mapping runs to sectors, and judging a file's first bytes against its extension. Most copy
 * tests put a CTestProfile with hand-set runs behind a node, let RecoverFile write into a Target,
 * then compare the result code, the writer's public fields and the bytes on disk with what
 * Expected computes from the same runs. The content checks run first on the writer alone and then
 * through NTFS trial builds, whose counters live in the CDataBase singleton and must be reset
 * before a build and put back after it. The last test follows an encrypted file from its FILE
 * record to the saved raw stream.
 */
#include "recovery/filedatawriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "deep_scan/ntfssearchcontroller.h"
#include "deep_scan/partitionlists.h"
#include "device/database.h"
#include "filesystem/node.h"
#include "filesystem/ntfs_fixture.h"
#include "filesystem/ntfsattribute.h"
#include "support/memorydevice.h"
#include "platform/outputdir.h"
#include "recovery/recoverytest.h"
#include "support/testfiles.h"

namespace {

// The generator is seeded by the caller, so the same size and seed give the same disk on each run.
// Random content makes a wrong sector show up as a mismatch, which a constant fill would hide.
std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// 2020-01-02 03:04:05 UTC as FILETIME and as Unix seconds.
constexpr FILETIME kWriteTime = 132224078450000000ull;
// FILETIME counts 100 ns steps from 1601: 132224078450000000 / 10000000 = 13222407845 seconds, and
// less the 11644473600 seconds between 1601 and 1970 that is 1577934245.
constexpr time_t kWriteUnix = 1577934245;
constexpr FILETIME kAccessTime = kWriteTime + 36000000000ull;  // one hour later

// A node over a test profile with its own geometry; frees both.
struct Entry {
    // Takes ownership of the profile, which must therefore come from new. Tests keep their own
    // pointer to it and may still change it after this, because the node refers to the same
    // object.
    explicit Entry(CTestProfile* p, uint64_t base = 0, int spc = 1) : profile(p) {
        node = CNode::Create();
        node->SetProfile(profile);
        node->SetGeometry(base, spc);
    }
    ~Entry() {
        // The node goes before the profile, so it does not outlive the object it refers to.
        CNode::Release(node);
        delete profile;
    }
    CTestProfile* profile;
    CNode* node;
};

// A target file made the way the job makes one.
struct Target {
    // Creation is exclusive, so two targets in one folder need different names. The descriptors
    // stay open for the writer and are closed here at the end; the file itself is left for the
    // folder to clean up.
    explicit Target(const TempDir& dir, const std::string& name = "out.bin") {
        target.dirFd = platform::OpenDirectoryPath(dir.path());
        target.name = name;
        target.fd = platform::CreateFileExclusive(target.dirFd, name);
        path = dir.File(name);
    }
    ~Target() {
        if (target.fd >= 0) ::close(target.fd);
        if (target.dirFd >= 0) ::close(target.dirFd);
    }
    std::vector<uint8_t> Bytes() const { return ReadFileBytes(path); }
    RecoverTarget target;
    std::string path;
};

// The bytes of the given cluster runs as the device holds them.
std::vector<uint8_t> Expected(const std::vector<uint8_t>& disk, uint64_t base, int spc, uint32_t bps,
                              const std::vector<DataRun>& runs, size_t size) {
    // Rebuilds the file independently of the writer. With base 10, 2 sectors per cluster and
    // 512-byte sectors, run {5, 3} gives 3 * 2 * 512 = 3072 bytes from offset (5 * 2 + 10) * 512 =
    // 10240. A negative start is a hole and gives zeros. There is no bounds check, so callers must
    // pass runs that lie on the disk.
    std::vector<uint8_t> out;
    for (const DataRun& run : runs) {
        const uint64_t bytes = static_cast<uint64_t>(run.m_length) * spc * bps;
        if (run.m_start < 0) {
            out.insert(out.end(), bytes, 0);
        } else {
            const uint64_t at = (static_cast<uint64_t>(run.m_start) * spc + base) * bps;
            out.insert(out.end(), disk.begin() + at, disk.begin() + at + bytes);
        }
    }
    // Runs cover whole clusters, so this cuts off the unused end of the last one.
    out.resize(size);
    return out;
}

class FileDataWriterTest : public ::testing::Test {
protected:
    // The device has 200 sectors of 512 bytes, 102400 bytes in all. The run numbers in the tests
    // below are chosen against that end: sector 199 is the last one that exists.
    void SetUp() override {
        m_device = std::make_unique<CMemoryDevice>(RandomBytes(200 * 512, 7), 512);
        m_writer.Init(&m_callback, m_device.get());
        m_writer.SetBytesPerSector(512);
    }
    // The space limit is held by the platform code and not by the fixture, so it would carry over
    // into later tests. Resetting it here also covers a test that an assertion ended early.
    void TearDown() override { platform::SetOutputSpaceLimitForTests(-1); }

    TempDir m_dir;
    std::unique_ptr<CMemoryDevice> m_device;
    CRecordingCallback m_callback;
    CFileDataWriter m_writer;
};

// The runs are out of disk order, so they must be followed in list order. With base 10 and 2
// sectors per cluster they start at sectors 20, 90 and 50. Six clusters of 1024 bytes less 100
// make a size of 6044, so the last cluster is written in part.
TEST_F(FileDataWriterTest, CopiesFragmentedRunsWithTimesAndProgress) {
    const std::vector<DataRun> runs = {{5, 3}, {40, 1}, {20, 2}};
    const size_t size = 6 * 1024 - 100;
    auto* profile = new CTestProfile("a.bin", size);
    profile->m_runs = runs;
    profile->m_write = kWriteTime;
    profile->m_access = kAccessTime;
    Entry entry(profile, 10, 2);
    Target out(m_dir);

    EXPECT_EQ(m_writer.RecoverFile(entry.node, out.target), RECOVER_OK);
    struct stat st {};  // before reading the file moves its access time
    ASSERT_EQ(::stat(out.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, kWriteUnix);
    EXPECT_EQ(st.st_atim.tv_sec, kWriteUnix + 3600);
    EXPECT_EQ(out.Bytes(), Expected(m_device->Bytes(), 10, 2, 512, runs, size));
    EXPECT_FALSE(m_writer.m_incomplete);
    EXPECT_TRUE(m_writer.m_reason.empty());

    ASSERT_EQ(m_callback.m_names.size(), 1u);
    EXPECT_EQ(m_callback.m_names[0], "a.bin");
    EXPECT_EQ(m_callback.m_added, size);
    // One correction of the progress is made even for a file that came out whole; its amount is
    // then 0.
    EXPECT_EQ(m_callback.m_subtracts, 1);
    EXPECT_EQ(m_callback.m_subtracted, 0u);
    EXPECT_EQ(m_callback.m_filesDone, 1u);
}

// What happens to entries the writer must not write whole.
struct OutcomeCase {
    const char* what;
    // Runs after the entry and the writer have been given their defaults, so a case states just
    // what differs. It may overwrite the whole profile in place, which leaves the node's pointer
    // to it valid.
    std::function<void(CTestProfile*, CNode*, CFileDataWriter*)> setup;
    RecoverResult result;
    size_t fileBytes;     // bytes the target holds afterwards
    const char* reason;   // part of m_reason; empty: none expected
    // Set when data was written but part of it is missing or zero-filled. An entry turned down
    // before any copying is skipped with this false and an empty target.
    bool incomplete;
};

// Unless a case changes them, the entry is 2048 bytes in two runs of two sectors, 3 to 4 and 9 to
// 10, with one sector per cluster. The case that raises the size to 3000 therefore ends at the 4 *
// 512 = 2048 bytes the runs cover, and is not padded up to the size.
TEST_F(FileDataWriterTest, OutcomeTable) {
    const OutcomeCase cases[] = {
        {"folder", [](CTestProfile* p, CNode*, CFileDataWriter*) { *p = CTestProfile("f", 0, FILE_ATTRIBUTE_FOLDER); },
         RECOVER_SKIPPED, 0, "not a file", false},
        {"no geometry", [](CTestProfile*, CNode* n, CFileDataWriter*) { n->SetGeometry(0, 0); }, RECOVER_SKIPPED, 0,
         "geometry", false},
        {"negative size", [](CTestProfile* p, CNode*, CFileDataWriter*) { p->SetSizeValue(-5); }, RECOVER_SKIPPED, 0,
         "negative", false},
        {"larger than the source", [](CTestProfile* p, CNode*, CFileDataWriter*) { p->SetSizeValue(200 * 512 + 1); },
         RECOVER_SKIPPED, 0, "larger", false},
        {"runs end before the size", [](CTestProfile* p, CNode*, CFileDataWriter*) { p->SetSizeValue(3000); },
         RECOVER_SKIPPED, 2048, "end before", true},
        {"run outside the device keeps its place",
         [](CTestProfile* p, CNode*, CFileDataWriter*) {
             // Sector 500 is past the device and sector 1 is on it. The first 512 bytes become
             // zeros and the next 512 are real data, so the target holds 1024 bytes although the
             // entry claims 2048.
             p->m_runs = {{500, 1}, {1, 1}};
             p->SetSizeValue(2048);
         },
         RECOVER_SKIPPED, 1024, "outside", true},
        {"overflowing run start",
         [](CTestProfile* p, CNode*, CFileDataWriter*) {
             // With one sector per cluster this start still fits in 64 bits as a sector number,
             // but its byte offset, 512 times as large, would not. It must end as a run outside
             // the device and not wrap round to a sector on it.
             p->m_runs = {{INT64_MAX / 2, 1}};
             p->SetSizeValue(1024);
         },
         RECOVER_SKIPPED, 512, "outside", true},
        // What the file needs of a run too long for the device lies on it.
        {"overflowing run length",
         [](CTestProfile* p, CNode*, CFileDataWriter*) {
             // The size limits how much of the run is used: 1024 bytes need just sectors 1 and 2,
             // so the impossible length does no harm and the file is whole.
             p->m_runs = {{1, INT64_MAX}};
             p->SetSizeValue(1024);
         },
         RECOVER_OK, 1024, "", false},
        {"run past the device end gives what lies on it, then zeros",
         [](CTestProfile* p, CNode*, CFileDataWriter*) {
             // Sectors 198 and 199 exist, 200 and 201 do not, which gives 1024 bytes of data and
             // 1024 zeros.
             p->m_runs = {{198, 4}};
             p->SetSizeValue(2048);
         },
         RECOVER_SKIPPED, 2048, "outside", true},
        {"empty file without extents",
         [](CTestProfile* p, CNode*, CFileDataWriter*) {
             // With a size of 0 there is nothing to look up, so missing extents are no error here.
             // The next case has the same missing extents with a size of 2048 and is skipped.
             p->m_hasRuns = false;
             p->SetSizeValue(0);
         },
         RECOVER_OK, 0, "", false},
        {"file without extents",
         [](CTestProfile* p, CNode*, CFileDataWriter*) { p->m_hasRuns = false; }, RECOVER_SKIPPED, 0, "no extents",
         false},
        {"compressed with 16 sectors per cluster",
         [](CTestProfile* p, CNode* n, CFileDataWriter*) {
             *p = CTestProfile("c", 100, FILE_ATTRIBUTE_COMPRESSED_FILE);
             // NTFS compresses files on clusters of up to 4 KiB, that is 8 sectors of 512 bytes.
             // With 16 sectors per cluster the combination is refused before anything is written.
             p->m_runs = {{0, 1}};
             n->SetGeometry(0, 16);
         },
         RECOVER_SKIPPED, 0, "compressed", false},
        {"2048-byte sectors", [](CTestProfile*, CNode*, CFileDataWriter* w) { w->SetBytesPerSector(2048); },
         RECOVER_SKIPPED, 0, "sector size", false},
    };
    int index = 0;
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto* profile = new CTestProfile("x.bin", 2048);
        profile->m_runs = {{3, 2}, {9, 2}};
        Entry entry(profile, 0, 1);
        // A new writer for each case, so the reason, the flags and the sector size of one case
        // cannot reach the next. It has no callback, which also shows that copying works without
        // one.
        CFileDataWriter writer;
        writer.Init(nullptr, m_device.get());
        writer.SetBytesPerSector(512);
        // Must come after the entry is built and the writer is set up, because cases replace the
        // geometry and the sector size given there.
        c.setup(profile, entry.node, &writer);
        // The index keeps the names apart, as the target file must not exist yet.
        Target out(m_dir, "case" + std::to_string(index++));
        EXPECT_EQ(writer.RecoverFile(entry.node, out.target), c.result);
        EXPECT_EQ(out.Bytes().size(), c.fileBytes);
        if (*c.reason) EXPECT_NE(writer.m_reason.find(c.reason), std::string::npos) << writer.m_reason;
        else EXPECT_TRUE(writer.m_reason.empty()) << writer.m_reason;
        EXPECT_EQ(writer.m_incomplete, c.incomplete);
    }
}

// Sector 1000 does not exist on the device. If its place were left out instead of filled with
// zeros, the data of sector 7 would land at offset 512 and not at 1024.
TEST_F(FileDataWriterTest, RunOutsideTheDeviceKeepsLaterRunsAtTheirOffsets) {
    auto* profile = new CTestProfile("gap.bin", 3 * 512);
    profile->m_runs = {{4, 1}, {1000, 1}, {7, 1}};
    Entry entry(profile);
    Target out(m_dir);
    EXPECT_EQ(m_writer.RecoverFile(entry.node, out.target), RECOVER_SKIPPED);
    const auto bytes = out.Bytes();
    ASSERT_EQ(bytes.size(), 3u * 512);
    const auto& disk = m_device->Bytes();
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 512, disk.begin() + 4 * 512));
    EXPECT_TRUE(std::all_of(bytes.begin() + 512, bytes.begin() + 1024, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(bytes.begin() + 1024, bytes.end(), disk.begin() + 7 * 512));
}

// An image cut short: a run that starts on the device and ends past it
// gives what lies on the device, and zeros for the rest.
TEST_F(FileDataWriterTest, RunPastTheDeviceEndKeepsWhatLiesOnIt) {
    auto* profile = new CTestProfile("cut.bin", 4 * 512);
    profile->m_runs = {{198, 4}};
    Entry entry(profile);
    Target out(m_dir);
    EXPECT_EQ(m_writer.RecoverFile(entry.node, out.target), RECOVER_SKIPPED);
    EXPECT_TRUE(m_writer.m_incomplete);
    const auto bytes = out.Bytes();
    ASSERT_EQ(bytes.size(), 4u * 512);
    const auto& disk = m_device->Bytes();
    // Two sectors, 198 and 199, are all the device has of this run.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 1024, disk.begin() + 198 * 512));
    EXPECT_TRUE(std::all_of(bytes.begin() + 1024, bytes.end(), [](uint8_t b) { return b == 0; }));
}

// The run starts at sector 10, so bad sectors 17 and 30 are sectors 7 and 20 of the file. Both
// fall into one large read; the sectors around them must still come through, which means that a
// failed read may not blank its whole block.
TEST_F(FileDataWriterTest, OnlyUnreadableSectorsBecomeZeros) {
    m_device->FailSector(17);
    m_device->FailSector(30);
    const std::vector<DataRun> runs = {{10, 40}};
    auto* profile = new CTestProfile("bad.bin", 40 * 512);
    profile->m_runs = runs;
    profile->m_write = kWriteTime;
    Entry entry(profile);
    Target out(m_dir);
    EXPECT_EQ(m_writer.RecoverFile(entry.node, out.target), RECOVER_SKIPPED);
    EXPECT_TRUE(m_writer.m_incomplete);
    // The incomplete file is kept, with the entry's times like any other.
    struct stat st {};
    ASSERT_EQ(::stat(out.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, kWriteUnix);
    EXPECT_EQ(m_writer.m_badSectors, 2u);
    EXPECT_NE(m_writer.m_reason.find("2 unreadable sectors"), std::string::npos) << m_writer.m_reason;
    // The device's byte array still holds the content of the failing sectors, so the two places
    // are zeroed by hand before the comparison.
    auto expected = Expected(m_device->Bytes(), 0, 1, 512, runs, 40 * 512);
    std::fill(expected.begin() + 7 * 512, expected.begin() + 8 * 512, 0);
    std::fill(expected.begin() + 20 * 512, expected.begin() + 21 * 512, 0);
    EXPECT_EQ(out.Bytes(), expected);
    EXPECT_EQ(m_callback.m_filesDone, 0u);  // not counted as recovered
}

// The runs cover 4 + 2 + 10 = 16 clusters of 1024 bytes, and the size is 7 bytes less. The file
// ends in a hole, so its length must be right even though no data from the device reaches its end.
// Holes count as progress like data, hence the added total equals the size.
TEST_F(FileDataWriterTest, SparseHolesAreZerosAndTheFileHasItsFullLength) {
    const std::vector<DataRun> runs = {{-1, 4}, {3, 2}, {-1, 10}};
    const size_t size = 16 * 1024 - 7;
    auto* profile = new CTestProfile("sparse.bin", size, FILE_ATTRIBUTE_SPARSE_FILE);
    profile->m_runs = runs;
    Entry entry(profile, 0, 2);
    Target out(m_dir);
    EXPECT_EQ(m_writer.RecoverFile(entry.node, out.target), RECOVER_OK);
    EXPECT_EQ(out.Bytes(), Expected(m_device->Bytes(), 0, 2, 512, runs, size));
    EXPECT_EQ(m_callback.m_added, size);
}

// The size is one byte short of 300 sectors: the last sector is still read whole, and the spare
// byte must not reach the file.
TEST_F(FileDataWriterTest, FourKibibyteSectorsAreReadIn128SectorReads) {
    CMemoryDevice device(RandomBytes(300 * 4096, 3), 4096);
    CFileDataWriter writer;
    writer.Init(nullptr, &device);
    writer.SetBytesPerSector(4096);
    const std::vector<DataRun> runs = {{0, 300}};
    auto* profile = new CTestProfile("big.bin", 300 * 4096 - 1);
    profile->m_runs = runs;
    Entry entry(profile);
    Target out(m_dir);
    EXPECT_EQ(writer.RecoverFile(entry.node, out.target), RECOVER_OK);
    EXPECT_EQ(device.m_reads, 3u);  // 128 + 128 + 44
    EXPECT_EQ(out.Bytes(), Expected(device.Bytes(), 0, 1, 4096, runs, 300 * 4096 - 1));
}

// The cancel is set for the second progress report, so the file has to be longer than one
// 128-sector read. Its 190 sectors take two, 128 and 62.
TEST_F(FileDataWriterTest, CancelFromTheCallbackAbortsTheFile) {
    m_callback.m_cancelAtAdd = 2;
    auto* profile = new CTestProfile("c.bin", 190 * 512);
    profile->m_runs = {{0, 190}};
    Entry entry(profile);
    Target out(m_dir);
    EXPECT_EQ(m_writer.RecoverFile(entry.node, out.target), RECOVER_ABORTED);
    EXPECT_TRUE(m_writer.m_cancelled);
    EXPECT_EQ(m_callback.m_filesDone, 0u);
}

// The first block of 128 sectors, 65536 bytes, fits under the limit of 70000. Of the second just
// 4464 bytes fit, so the file is 70000 bytes long while the writer's count stays at the last whole
// block. A full destination and a cancel share one result code, and the flags tell them apart.
TEST_F(FileDataWriterTest, FullDestinationAbortsWithThatReason) {
    platform::SetOutputSpaceLimitForTests(70000);
    auto* profile = new CTestProfile("full.bin", 190 * 512);
    profile->m_runs = {{0, 190}};
    Entry entry(profile);
    Target out(m_dir);
    EXPECT_EQ(m_writer.RecoverFile(entry.node, out.target), RECOVER_ABORTED);
    EXPECT_TRUE(m_writer.m_destinationFull);
    EXPECT_FALSE(m_writer.m_cancelled);
    EXPECT_EQ(m_writer.m_reason, "destination full");
    // What fitted is kept, nothing is claimed beyond it.
    EXPECT_EQ(out.Bytes().size(), 70000u);
    EXPECT_EQ(m_writer.m_bytesWritten, 65536u);
}

TEST_F(FileDataWriterTest, ReadOnlyFilesLoseWriteBitsAndCarvedFilesKeepTheSystemTimes) {
    auto* readOnly = new CTestProfile("ro.txt", 512, 0x0001 | 0x0002);  // read-only, hidden
    readOnly->m_runs = {{1, 1}};
    readOnly->m_write = kWriteTime;
    Entry a(readOnly);
    Target outA(m_dir, "ro.txt");
    EXPECT_EQ(m_writer.RecoverFile(a.node, outA.target), RECOVER_OK);
    struct stat st {};
    ASSERT_EQ(::stat(outA.path.c_str(), &st), 0);
    // No write bit may be left for owner, group or others.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_EQ(st.st_mtim.tv_sec, kWriteUnix);

    auto* carved = new CTestProfile("carved.jpg", 512);
    carved->m_runs = {{1, 1}};
    // The profile has a write time but marks no field as valid, so that time must be ignored and
    // the file keeps the moment it was made.
    carved->m_validFields = 0;
    carved->m_write = kWriteTime;
    Entry b(carved);
    const time_t before = std::time(nullptr);
    Target outB(m_dir, "carved.jpg");
    EXPECT_EQ(m_writer.RecoverFile(b.node, outB.target), RECOVER_OK);
    ASSERT_EQ(::stat(outB.path.c_str(), &st), 0);
    // File times may come from a coarser clock that lags slightly behind std::time, so one second
    // is allowed.
    EXPECT_GE(st.st_mtim.tv_sec, before - 1);
}

TEST_F(FileDataWriterTest, RunToSectorsRefusesOverflowAndRunsPastTheDevice) {
    // The start is lcn * spc + base and the count is clusters * spc: {10, 5, 20, 8} gives 10 * 8 +
    // 20 = 100 and 5 * 8 = 40. At 8 sectors per cluster the device holds clusters 0 to 24, so a
    // run of two from cluster 24 would end at sector 208 and is refused. With base UINT64_MAX - 1
    // the start comes to exactly UINT64_MAX, and adding the count wraps.
    struct Case {
        int64_t lcn;
        uint64_t clusters;
        uint64_t base;
        int spc;
        bool ok;
        uint64_t first;
        uint64_t count;
    } cases[] = {
        {0, 1, 0, 1, true, 0, 1},
        {10, 5, 20, 8, true, 100, 40},
        {24, 1, 0, 8, true, 192, 8},        // ends exactly at the last sector
        {24, 2, 0, 8, false, 0, 0},         // one cluster past the end
        {-1, 1, 0, 1, false, 0, 0},         // a hole
        {-7, 1, 0, 1, false, 0, 0},
        {INT64_MAX, 1, 0, 8, false, 0, 0},  // lcn x spc overflows
        {1, UINT64_MAX / 2, 0, 4, false, 0, 0},
        {1, 1, UINT64_MAX - 1, 1, false, 0, 0},  // + base overflows
        {0, 1, 0, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lcn << " " << c.clusters << " " << c.base << " " << c.spc);
        // RunToSectors receives just the run; base and cluster size come from these fields, so
        // they are set directly here.
        m_writer.m_baseLba = c.base;
        m_writer.m_sectorsPerCluster = c.spc;
        uint64_t first = 0;
        uint64_t count = 0;
        EXPECT_EQ(m_writer.RunToSectors(c.lcn, c.clusters, &first, &count), c.ok);
        // The two outputs are compared after success alone; a refused run promises nothing about
        // them.
        if (c.ok) {
            EXPECT_EQ(first, c.first);
            EXPECT_EQ(count, c.count);
        }
    }
}

TEST_F(FileDataWriterTest, ExtractionToAPathReplacesOnlyARegularFile) {
    auto* profile = new CTestProfile("p.bin", 1000);
    profile->m_runs = {{2, 2}};
    Entry entry(profile);
    const auto expected = Expected(m_device->Bytes(), 0, 1, 512, profile->m_runs, 1000);

    const std::string path = m_dir.File("extract.tmp");
    // The old file is longer than the 1000 bytes to come, so an overwrite that failed to drop the
    // old content would leave a tail and fail the comparison.
    ASSERT_TRUE(WriteFileBytes(path, std::vector<uint8_t>(5000, 0xAA)));
    EXPECT_EQ(m_writer.RecoverFile(entry.node, path.c_str()), RECOVER_OK);
    EXPECT_EQ(ReadFileBytes(path), expected);

    // A link at the path is replaced as itself; what it points to stays.
    const std::string victim = m_dir.File("victim");
    ASSERT_TRUE(WriteFileBytes(victim, {1, 2, 3}));
    const std::string link = m_dir.File("link.tmp");
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    EXPECT_EQ(m_writer.RecoverFile(entry.node, link.c_str()), RECOVER_OK);
    EXPECT_EQ(ReadFileBytes(victim), (std::vector<uint8_t>{1, 2, 3}));
    struct stat st {};
    // lstat looks at the path itself. With stat a link left in place would pass as the regular
    // file it points to.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFileBytes(link), expected);

    // A folder at the path is never removed.
    const std::string folder = m_dir.File("folder.tmp");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    EXPECT_EQ(m_writer.RecoverFile(entry.node, folder.c_str()), RECOVER_SKIPPED);
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(SafeNameWithSuffix, CutsTheNameOnACharacterBoundaryAndKeepsTheSuffix) {
    EXPECT_EQ(SafeNameWithSuffix("a", ".efsraw"), "a.efsraw");
    // The loop makes 400 bytes of two-byte characters, so an odd length before the suffix would
    // mean that a character was cut in half.
    std::string longName;
    for (int i = 0; i < 200; ++i) longName += "\xC3\xA9";  // é, 2 bytes each
    const std::string cut = SafeNameWithSuffix(longName, ".efsraw");
    EXPECT_LE(cut.size(), kMaxNameBytes);
    EXPECT_EQ(cut.substr(cut.size() - 7), ".efsraw");
    EXPECT_EQ((cut.size() - 7) % 2, 0u);  // no half character
}

// The content check: the first sector of the file against the analysers of
// the extension's family.
class ContentCheckTest : public ::testing::Test {
protected:
    // Four sectors get a recognisable head: 10 TIFF, 20 RIFF with WAVE, 30 gzip and 40 JPEG. With
    // base 0 and one sector per cluster, the start cluster in a test is the sector number itself.
    ContentCheckTest() : m_device(64, 512) {
        static const uint8_t kTiff[] = {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00};
        std::memcpy(m_device.SectorData(10), kTiff, sizeof(kTiff));
        // The literal has zero bytes in its middle, so its length is given outright: four groups
        // of 4 bytes make 16.
        std::memcpy(m_device.SectorData(20), "RIFF\x24\x08\x00\x00WAVEfmt ", 16);
        static const uint8_t kGzip[] = {0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x02, 0x03};
        std::memcpy(m_device.SectorData(30), kGzip, sizeof(kGzip));
        static const uint8_t kJfif[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0};
        std::memcpy(m_device.SectorData(40), kJfif, sizeof(kJfif));
        m_writer.Init(nullptr, &m_device);
        m_writer.SetBytesPerSector(512);
    }
    // Checks a file of one cluster at the given start. The start counts clusters, so with 8
    // sectors per cluster a start of 10 means sector 80, which is past this 64-sector device.
    ContentVerdict Check(int64_t start, const char* extension, uint16_t attributes = 0, uint8_t spc = 1) {
        CTestProfile profile("f", 512, attributes);
        profile.m_runs = {{start, 1}};
        return m_writer.CheckFileContent(&profile, 0, spc, extension);
    }
    CMemoryDevice m_device;
    CFileDataWriter m_writer;
};

// Unchecked differs from Differs: the first says that no test applies, the second that a test was
// due and failed or that there was nothing to read. The compressed case shows the order of the
// decisions: its cluster 10 would be sector 80, off the device, yet the verdict is Unchecked, so
// the attribute is looked at before the run. A folder gives Differs even over TIFF bytes.
TEST_F(ContentCheckTest, FamiliesDecide) {
    constexpr ContentVerdict kMatches = ContentVerdict::Matches;
    constexpr ContentVerdict kDiffers = ContentVerdict::Differs;
    constexpr ContentVerdict kUnchecked = ContentVerdict::Unchecked;
    struct Case {
        int64_t start;
        const char* extension;
        uint16_t attributes;
        uint8_t spc;
        ContentVerdict expected;
    } cases[] = {
        {10, "TIF", 0, 1, kMatches},
        {10, "ARW", 0, 1, kMatches},  // camera raw files are tested by the TIF analyser
        {10, "NEF", 0, 1, kMatches},
        {20, "ARW", 0, 1, kDiffers},
        {20, "WAV", 0, 1, kMatches},  // the run check lets the RIFF analyser test WAV
        {10, "WAV", 0, 1, kDiffers},
        {30, "GZ", 0, 1, kMatches},  // a gzip member's head, the check's own test
        {30, "TGZ", 0, 1, kMatches},
        {10, "GZ", 0, 1, kDiffers},
        {40, "THM", 0, 1, kMatches},  // a camera thumbnail is a JPEG
        {10, "THM", 0, 1, kDiffers},
        // Nothing can confirm these, whatever the bytes: no analyser names
        // them, their analyser has no header test, or the bytes on disk are
        // not the file's own.
        {10, "TXT", 0, 1, kUnchecked},
        {10, "AVI", 0, 1, kUnchecked},
        {10, "CPT", 0, 1, kUnchecked},
        {10, "WMF", 0, 1, kUnchecked},
        {10, "TIF", FILE_ATTRIBUTE_ENCRYPTED_MARK, 1, kUnchecked},
        {10, "TIF", FILE_ATTRIBUTE_COMPRESSED_FILE, 8, kUnchecked},
        {10, "TIF", FILE_ATTRIBUTE_FOLDER, 1, kDiffers},
        {-1, "TIF", 0, 1, kDiffers},   // a hole has no first sector to read
        {900, "TIF", 0, 1, kDiffers},  // outside the device
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.extension << " " << c.attributes);
        EXPECT_EQ(Check(c.start, c.extension, c.attributes, c.spc), c.expected);
    }
}

// Sector 20 holds RIFF data, so a real test against TIF would give Differs. Matches together with
// a read count of 0 shows that the verdict comes from the cluster size alone. Compressed files
// with 8 sectors per cluster give Unchecked instead.
TEST_F(ContentCheckTest, CompressedWithLargeClustersPassesWithoutReading) {
    m_device.m_reads = 0;
    EXPECT_EQ(Check(20, "TIF", FILE_ATTRIBUTE_COMPRESSED_FILE, 16), ContentVerdict::Matches);
    EXPECT_EQ(Check(20, "CPT"), ContentVerdict::Unchecked);
    EXPECT_EQ(m_device.m_reads, 0u);
    // A missing profile or missing extents count against the file, unlike the cases above that
    // cannot be tested.
    EXPECT_EQ(m_writer.CheckFileContent(nullptr, 0, 1, "TIF"), ContentVerdict::Differs);
    CTestProfile noRuns("f", 512);
    noRuns.m_hasRuns = false;
    EXPECT_EQ(m_writer.CheckFileContent(&noRuns, 0, 1, "TIF"), ContentVerdict::Differs);
}

// Here the bytes are handed over directly, as for a value stored in the record, and no run is
// involved. WAV therefore gets Unchecked, where the same bytes read through a run match. Four
// bytes are enough for the TIFF test, but not for gzip.
TEST_F(ContentCheckTest, ResidentValuesLeaveWavToNoAnalyser) {
    uint8_t riff[512] = {};
    std::memcpy(riff, "RIFF\x24\x08\x00\x00WAVEfmt ", 16);
    EXPECT_EQ(m_writer.MatchAnalysers(riff, 16, "WAV"), ContentVerdict::Unchecked);
    EXPECT_EQ(m_writer.MatchAnalysers(riff, 16, "RIFF"), ContentVerdict::Matches);
    const uint8_t tiff[] = {0x49, 0x49, 0x2A, 0x00};
    EXPECT_EQ(m_writer.MatchAnalysers(tiff, sizeof(tiff), "CR2"), ContentVerdict::Matches);
    EXPECT_EQ(m_writer.MatchAnalysers(tiff, sizeof(tiff), "DOCX"), ContentVerdict::Differs);
    const uint8_t gz[] = {0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0xFF};
    EXPECT_EQ(m_writer.MatchAnalysers(gz, sizeof(gz), "GZ"), ContentVerdict::Matches);
    EXPECT_EQ(m_writer.MatchAnalysers(gz, 4, "GZ"), ContentVerdict::Differs);  // shorter than a member's head
}

TEST_F(ContentCheckTest, OtherSectorSizesPassUnread) {
    m_writer.SetBytesPerSector(2048);
    // The sector under test holds RIFF data and would differ from TIF if it were examined.
    EXPECT_EQ(Check(20, "TIF"), ContentVerdict::Matches);
}

// The store as a trial build on 512-byte sectors expects to find it.
void StartTrialBuild(CDataBase* db) {
    db->m_bytesPerSector = 512;
    db->m_fullTreeBuild = 0;
    db->m_trialFileCount = 0;
    db->m_trialMftFound = 0;
    db->m_trialKnownTypeFound = 0;
    db->m_trialContentOk = 0;
    db->m_trialDone = 0;
}

// The writer as the NTFS trial build's content checker, over real FILE
// records: a resident value and a non-resident run, each holding a TIFF
// header or plain text under the name "photo.tif".
TEST(ContentCheckInTheTrial, TheWriterReadsResidentAndNonResidentData) {
    static const std::vector<uint8_t> kTiff = {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00};
    const std::vector<uint8_t> text(64, 'x');
    struct Case {
        const char* what;
        bool resident;
        bool tiff;
        int contentOk;
    } cases[] = {
        {"resident TIFF", true, true, 1},
        {"resident text", true, false, 0},
        {"non-resident TIFF", false, true, 1},
        {"non-resident text", false, false, 0},
    };
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBps = db->m_bytesPerSector;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MadeVolume volume(512, 40);
        std::vector<uint8_t> content = c.tiff ? kTiff : text;
        // Both contents are brought to 64 bytes, so the cases differ in their bytes and not in
        // their size.
        content.resize(64, 0);
        RecordBuilder record(30);
        record.AddStandardInformation(0);
        record.AddFileName(5, Utf16Of("photo.tif"), content.size());
        if (c.resident) {
            record.AddResident(kAttrData, content);
        } else {
            // One cluster at LCN 100 (one sector per cluster on this volume).
            record.AddNonResident(kAttrData, {0x11, 0x01, 0x64}, 0, 0, content.size());
            // The record holds just the run, so the content has to be placed in the cluster it
            // names.
            std::copy(content.begin(), content.end(), volume.device.SectorData(100));
        }
        volume.PutRecord(30, record.Finish());
        StartTrialBuild(db);
        CFileDataWriter writer;
        writer.Init(nullptr, &volume.device);
        CNTFSTreeBuilder builder;
        // A trial build fills the counters and returns no tree, so there is nothing to free here.
        EXPECT_EQ(builder.Run(&volume.source, &volume.partition, &volume.device, nullptr, 100, &writer), nullptr);
        EXPECT_EQ(db->m_trialKnownTypeFound.load(), 1);
        EXPECT_EQ(db->m_trialContentOk.load(), c.contentOk);
    }
    db->m_fullTreeBuild = 1;
    db->m_bytesPerSector = savedBps;
}

// The NTFS controller hands the checker to its trial build: the fixture
// volume with "tiny.txt" renamed "tiny.tif" (a known type) and its resident
// value made a TIFF header or left as text, scanned by the controller alone.
TEST(ContentCheckInTheTrial, TheNtfsControllerHandsTheCheckerOn) {
    struct Case {
        const char* what;
        bool tiff;
        bool withChecker;
        int contentOk;
    } cases[] = {
        {"TIFF bytes, writer", true, true, 1},
        {"text bytes, writer", false, true, 0},
        {"TIFF bytes, no checker", true, false, 0},
    };
    CDataBase* db = CDataBase::GetInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NtfsFixture fixture = NtfsFixture::Load("volume", 512);
        ASSERT_TRUE(fixture.Loaded());
        uint64_t at = 0;
        // The record is a copy used for finding offsets; at receives its place in the image, and
        // the edits below go to the image.
        std::vector<uint8_t> record = fixture.RecordByNumber(70, &at);  // Documents/Projects/tiny.txt
        const ByteView v(record.data(), record.size());
        const uint32_t name = RawAttributeOffset(record, kAttrFileName);
        const uint32_t data = RawAttributeOffset(record, kAttrData);
        ASSERT_NE(name, 0u);
        ASSERT_NE(data, 0u);
        // The value offset at +20, used below, exists in this form in resident attributes, so the
        // flag is checked first.
        ASSERT_EQ(v.U8(data + 8), 0);  // resident
        const uint32_t nameValue = name + v.Le16(name + 20);
        const uint32_t length = v.U8(nameValue + 64);
        ASSERT_EQ(length, 8u);
        // A file name value has its length in characters at 64 and its UTF-16 text from 66.
        // Characters 6 and 7 of "tiny.txt" are the last "x" and "t"; replacing them gives
        // "tiny.tif" with the length unchanged.
        ByteWriter(fixture.image.data() + at, record.size()).Le16(nameValue + 66 + 2 * 6, 'i');
        ByteWriter(fixture.image.data() + at, record.size()).Le16(nameValue + 66 + 2 * 7, 'f');
        if (c.tiff) {
            static const uint8_t kTiff[] = {0x49, 0x49, 0x2A, 0x00};
            std::copy(std::begin(kTiff), std::end(kTiff), fixture.image.begin() + at + data + v.Le16(data + 20));
        }
        // Made after the edits, so that the device carries them.
        CMemoryDevice device = fixture.Device();

        CNTFSSearchController controller;
        SearchedPartitionList found;
        controller.SetDevice(&device);
        controller.BeginScan();
        std::vector<uint8_t> block(1000 * 512);
        // The scan is fed in ascending blocks of 1000 sectors between BeginScan and EndScan. The
        // last block is cut to what the device still has.
        for (uint64_t first = 0; first < device.GetSectorCount(); first += 1000) {
            const uint64_t count = std::min<uint64_t>(1000, device.GetSectorCount() - first);
            ASSERT_TRUE(device.Read(block.data(), first, count, 512));
            controller.ProcessSectors(block.data(), first, count, nullptr);
        }
        controller.EndScan(nullptr);
        controller.SetDevice(nullptr);
        controller.CollectFoundPartitions(found, nullptr);
        // The scan may report more than one candidate, so the volume is picked by its geometry:
        // base sector 0 and 8 sectors per cluster. The pointer stays owned by the list, which must
        // live until the build is done.
        CSearchedPartitionInfo* volume = nullptr;
        for (CSearchedPartitionInfo* p : found)
            if (p->m_clusterBaseSector == 0 && p->m_sectorsPerCluster == 8) volume = p;
        ASSERT_NE(volume, nullptr);

        CFileDataWriter writer;
        writer.Init(nullptr, &device);
        // Without a checker the TIFF bytes still count as a known type, but not as good content.
        // This shows that the content count depends on the checker being passed on.
        controller.SetContentChecker(c.withChecker ? &writer : nullptr);
        StartTrialBuild(db);
        EXPECT_EQ(controller.BuildFileTree(volume, &device, nullptr), nullptr);
        EXPECT_EQ(db->m_trialKnownTypeFound.load(), 1);
        EXPECT_EQ(db->m_trialContentOk.load(), c.contentOk);
        db->m_fullTreeBuild = 1;
        DeletePartitionList(found);
    }
}

// An EFS-encrypted file of 1000 bytes, built as real FILE records: its raw
// stream is saved as "<name>.efsraw" with 1024 data bytes, the progress takes
// back the 24 bytes of rounding, and nothing stays under the plain name.
TEST(EncryptedFile, RawStreamSavedBesideTheOtherFiles) {
    MadeVolume volume(512, 40);
    std::vector<uint8_t> efs(200);
    // The pattern makes a shifted or shortened copy of the stream visible. Its first 8 bytes are
    // overwritten just below.
    for (size_t i = 0; i < efs.size(); ++i) efs[i] = static_cast<uint8_t>(i * 7);
    ByteWriter(efs.data(), efs.size()).Le32(0, 200);  // the stream begins with its own size
    ByteWriter(efs.data(), efs.size()).Le32(4, 0);
    RecordBuilder record(30);
    record.AddStandardInformation(0);
    record.AddFileName(5, Utf16Of("secret.bin"), 1000);
    // Two 512-byte clusters at LCN 100, the data attribute flagged encrypted.
    record.AddNonResident(kAttrData, {0x11, 0x02, 0x64}, 0, 1, 1000, {}, 0x4000);
    record.AddResident(kAttrLoggedUtilityStream, efs, u"$EFS");
    std::vector<uint8_t> bytes = record.Finish();
    // Every time of the record (standard information and file name) 2020-01-02.
    for (uint32_t type : {0x10u, kAttrFileName}) {
        const uint32_t at = RawAttributeOffset(bytes, type);
        const uint32_t value = at + ByteView(bytes.data(), bytes.size()).Le16(at + 20);
        // The four times start the standard information value, but in a file name value they
        // follow the 8-byte parent reference.
        const uint32_t first = type == 0x10u ? 0 : 8;
        for (uint32_t t = 0; t < 4; ++t) ByteWriter(bytes.data(), bytes.size()).Le64(value + first + 8 * t, kWriteTime);
    }
    volume.PutRecord(30, bytes);
    // The two clusters get different fill bytes, so their order in the saved stream can be checked
    // by its first and last data byte.
    for (uint64_t s = 100; s < 102; ++s) std::fill_n(volume.device.SectorData(s), 512, static_cast<uint8_t>(0xC0 + s));

    CNTFSTreeBuilder builder;
    CNode* root = volume.BuildTree(builder);
    ASSERT_NE(root, nullptr);
    CNode* file = EntryNamed(root, "secret.bin");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->GetProfile()->GetAttributes() & FILE_ATTRIBUTE_ENCRYPTED_MARK);

    TempDir dir;
    CRecordingCallback callback;
    CFileDataWriter writer;
    writer.Init(&callback, &volume.device);
    {
        // The inner scope closes the target's descriptors before the folder is examined.
        Target out(dir, "secret.bin");
        EXPECT_EQ(writer.RecoverFile(file, out.target), RECOVER_OK) << writer.m_reason;
    }
    EXPECT_TRUE(writer.m_efsRawWritten);
    EXPECT_EQ(writer.m_efsRawName, "secret.bin.efsraw");
    // 1000 bytes round up to two sectors, 1024. Taking back 24 leaves the progress at the entry's
    // real size.
    EXPECT_EQ(callback.m_added, 1024u);
    EXPECT_EQ(callback.m_subtracted, 24u);
    EXPECT_EQ(callback.m_filesDone, 1u);
    EXPECT_FALSE(std::filesystem::exists(dir.File("secret.bin")));
    // The record's times went to the raw stream.
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("secret.bin.efsraw").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, kWriteUnix);

    // Backup header (66), $EFS (200), stream header (42), one block header
    // (512) and the 1024 data bytes.
    const auto raw = ReadFileBytes(dir.File("secret.bin.efsraw"));
    ASSERT_EQ(raw.size(), 66u + 200 + 42 + 512 + 1024);
    const ByteView v(raw.data(), raw.size());
    // The size at offset 50 counts from its own position: 16 header bytes and the 200 of the
    // stream end at 50 + 216 = 266, where the stream header begins.
    EXPECT_EQ(v.Le32(50), 16u + 200);
    EXPECT_TRUE(std::equal(efs.begin(), efs.end(), raw.begin() + 66));
    const size_t block = 66 + 200 + 42;
    // The block starts at 66 + 200 + 42 = 308 and its length includes its own header, so 308 +
    // 1536 = 1844 is the end of the file. Further on, two fields keep the real 1000 bytes and one
    // the rounded 1024; the real size is needed to cut the padding off again.
    EXPECT_EQ(v.Le32(block), 512u + 1024);
    EXPECT_EQ(v.Le32(block + 28), 1000u);
    EXPECT_EQ(v.Le32(block + 32), 1000u);
    EXPECT_EQ(v.Le32(block + 44), 1024u);
    EXPECT_EQ(raw[block + 512], static_cast<uint8_t>(0xC0 + 100));
    EXPECT_EQ(raw.back(), static_cast<uint8_t>(0xC0 + 101));
    // The tree from BuildTree is the test's to free, and the file node belongs to it, so this
    // comes last.
    DeleteNodeTree(root);
}

}  // namespace
