// Compressed and encrypted NTFS files through CFileDataWriter: cutting runs
// into compression units, writing units over an in-memory device, and the
// EFS raw-import stream saved beside the recovered files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "filesystem/datarun.h"
#include "filesystem/datarunlist.h"
#include "device/database.h"
#include "filesystem/datarunstore.h"
#include "filesystem/filerecord.h"
#include "filesystem/node.h"
#include "filesystem/ntfs_fixture.h"
#include "filesystem/ntfsattributeruns.h"
#include "filesystem/ntfsprofile.h"
#include "platform/files.h"
#include "platform/outputdir.h"
#include "recovery/efsbackupheader.h"
#include "recovery/filedatawriter.h"
#include "recovery/recoverjob.h"
#include "recovery/recoverytest.h"
#include "support/memorydevice.h"
#include "support/testfiles.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Marks a hole in the run lists given to the writer and in the pieces it returns. Other negative
// starts do not count as holes: the table below expects a start of -7 to come back as a plain
// piece at the largest int64_t.
constexpr int64_t kHole = -1;

// Holds the three fields of a tagCompressDataRun that the tests check, with the equality that
// EXPECT_EQ needs to compare whole vectors.
struct Piece {
    int64_t lcn;
    int clusters;
    int type;
    bool operator==(const Piece& o) const { return lcn == o.lcn && clusters == o.clusters && type == o.type; }
};
// gtest prints values through this operator, so a failed comparison lists the pieces as {lcn,
// clusters, type}.
std::ostream& operator<<(std::ostream& os, const Piece& p) {
    return os << "{" << p.lcn << ", " << p.clusters << ", " << p.type << "}";
}

std::vector<Piece> Simple(const std::vector<tagCompressDataRun>& pieces) {
    std::vector<Piece> out;
    for (const tagCompressDataRun& p : pieces) out.push_back({p.lcn, p.clusterCount, p.type});
    return out;
}

// Appends to the list without clearing it, so callers pass a fresh list. A start of kHole makes a
// sparse run.
void FillRuns(CNoneResidentNTFSDataRunList& list, const std::vector<std::pair<int64_t, int64_t>>& runs) {
    for (const auto& [start, length] : runs) list.PushRun(DataRun{start, length});
}

// One-letter names keep the tables of expected pieces short enough to read as rows.
constexpr int P = COMPRESS_PIECE_PLAIN;
constexpr int C = COMPRESS_PIECE_COMPRESSED;
constexpr int S = COMPRESS_PIECE_SPARSE;

// A unit is 16 clusters. One filled by data alone is plain, one filled by a single hole is sparse,
// and a mix counts as compressed. Units may begin and end in the middle of a run, and neighbouring
// whole units of the same run and type are joined into one piece.
TEST(CompressUnitsTest, CutsRunsIntoUnitPieces) {
    struct Case {
        const char* what;
        std::vector<std::pair<int64_t, int64_t>> runs;  // start (-1 hole), clusters
        std::vector<Piece> want;
    };
    // Stands for a start that cannot be on the device. A bad start becomes this value, and so does
    // a sum that would overflow: a run of 20 clusters from kFar - 3 gives 16 clusters there, and
    // the next 4 would begin past the largest int64_t, so they get kFar itself.
    const int64_t kFar = std::numeric_limits<int64_t>::max();
    // A traced row, "a run spanning units": 5 clusters at 100 leave room for 11 of the 20 at 200,
    // which makes a plain unit. The other 9 start at 211 and meet a hole of 7, 9 + 7 = 16, so that
    // unit is compressed. In "a hole split between two runs" the unit has no data at all but is
    // still typed compressed, because no single run covers it.
    const Case cases[] = {
        {"one plain unit", {{100, 16}}, {{100, 16, P}}},
        {"plain units then a final partial unit", {{100, 40}}, {{100, 32, P}, {132, 8, P}}},
        {"compressed: data filled up by a hole", {{100, 5}, {kHole, 11}}, {{100, 5, C}, {kHole, 11, C}}},
        {"data in two pieces", {{100, 2}, {300, 3}, {kHole, 11}}, {{100, 2, C}, {300, 3, C}, {kHole, 11, C}}},
        {"sparse unit", {{kHole, 16}}, {{kHole, 16, S}}},
        {"sparse units of one run", {{kHole, 48}}, {{kHole, 48, S}}},
        {"plain unit then a final partial unit", {{100, 16}, {200, 3}}, {{100, 16, P}, {200, 3, P}}},
        {"a run spanning units",
         {{100, 5}, {200, 20}, {kHole, 7}},
         {{100, 5, P}, {200, 11, P}, {211, 9, C}, {kHole, 7, C}}},
        {"two compressed units in a row",
         {{100, 3}, {kHole, 13}, {200, 4}, {kHole, 12}},
         {{100, 3, C}, {kHole, 13, C}, {200, 4, C}, {kHole, 12, C}}},
        {"compressed unit, then whole sparse units of the same hole",
         {{100, 4}, {kHole, 12 + 32}},
         {{100, 4, C}, {kHole, 12, C}, {kHole, 32, S}}},
        {"a hole split between two runs", {{kHole, 5}, {kHole, 11}}, {{kHole, 5, C}, {kHole, 11, C}}},
        {"empty and negative lengths are passed over", {{100, 0}, {100, -5}, {300, 16}}, {{300, 16, P}}},
        {"a start that is not a hole is never read", {{-7, 16}}, {{kFar, 16, P}}},
        {"a start that overflows is never read", {{kFar - 3, 20}}, {{kFar - 3, 16, P}, {kFar, 4, P}}},
        {"no runs", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CNoneResidentNTFSDataRunList runs;
        FillRuns(runs, c.runs);
        CFileDataWriter writer;
        // Cutting runs into units needs neither a callback nor a device.
        writer.Init(nullptr, nullptr);
        // The vector starts with a junk entry, so the comparison fails if BuildCompressUnits
        // appends to its output instead of replacing it.
        std::vector<tagCompressDataRun> pieces{{1, 1, 1}};  // replaced
        ASSERT_TRUE(writer.BuildCompressUnits(&runs, &pieces));
        EXPECT_EQ(Simple(pieces), c.want);
    }
}

TEST(CompressUnitsTest, AbsurdRunListIsBoundedInTimeAndPieces) {
    CNoneResidentNTFSDataRunList runs;
    // The three lengths add up to 3 * 2^62, which no longer fits a signed 64-bit integer, so a
    // plain running total would overflow.
    FillRuns(runs, {{kHole, int64_t{1} << 62}, {100, int64_t{1} << 62}, {kHole, int64_t{1} << 62}});
    CFileDataWriter writer;
    writer.Init(nullptr, nullptr);
    std::vector<tagCompressDataRun> pieces;
    ASSERT_TRUE(writer.BuildCompressUnits(&runs, &pieces));
    uint64_t clusters = 0;
    for (const tagCompressDataRun& p : pieces) {
        EXPECT_GT(p.clusterCount, 0);
        clusters += static_cast<uint64_t>(p.clusterCount);
    }
    // The list is cut off at 2^40 clusters in total. With fewer than 1000 pieces, a piece must
    // hold more than 2^30 clusters on average, so long runs cannot be split unit by unit.
    EXPECT_EQ(clusters, uint64_t{1} << 40);
    EXPECT_LT(pieces.size(), 1000u);
}

// A progress callback that can cancel in two ways: from Pump after a set number of calls, or from
// AddBytes. With the defaults it cancels in neither practical case and just keeps counts.
class CancellingCallback : public IFileRecoverCallback {
public:
    int Begin(int, uint64_t) override { return 0; }
    int FileDone(unsigned) override { return 0; }
    // The count is added before the cancel is returned, so m_added includes the bytes whose report
    // was answered with a cancel.
    int AddBytes(uint64_t count) override {
        m_added += count;
        return m_cancelAddBytes ? RECOVER_CANCELLED : 0;
    }
    int SubtractBytes(unsigned) override { return 0; }
    int SetCurrentFile(const char*) override { return 0; }
    // The counter goes up before the comparison. With m_pumpsBeforeCancel at 1 the first call
    // passes and the second one cancels.
    int Pump() override { return ++m_pumps > m_pumpsBeforeCancel ? RECOVER_CANCELLED : 0; }
    int m_pumps = 0;
    int m_pumpsBeforeCancel = 1000000;
    bool m_cancelAddBytes = false;
    uint64_t m_added = 0;
};

TEST(CompressUnitsTest, CancelWhileBuildingFails) {
    CNoneResidentNTFSDataRunList runs;
    // Three runs, so that the expected two pumps show the third run was not reached after the
    // cancel.
    FillRuns(runs, {{100, 5}, {kHole, 11}, {200, 16}});
    CancellingCallback callback;
    callback.m_pumpsBeforeCancel = 1;
    CFileDataWriter writer;
    writer.Init(&callback, nullptr);
    std::vector<tagCompressDataRun> pieces;
    EXPECT_FALSE(writer.BuildCompressUnits(&runs, &pieces));
    EXPECT_EQ(callback.m_pumps, 2);  // one per run until the cancel
}

// ---- writing units ----------------------------------------------------------

// LZNT1 chunks made by hand: compressed (two literals, then copies of them)
// and stored.
Bytes RepeatChunk(char a, char b, size_t total) {
    // Builds the smallest chunk that decodes to total bytes of a, b, a, b: two literals and then
    // back references of distance 2. For a total of 4096 the body is 04 'a' 'b' FB 1F, and with
    // its header the chunk takes 7 bytes. A total of 3 or 4 must not be passed, since the
    // remaining length would be less than the 3 bytes a reference can encode.
    Bytes body;
    size_t items = 0;
    size_t flagAt = 0;
    size_t pos = 0;
    // A flag byte stands before each group of eight items, and its bit n is set when item n is a
    // reference. The position is kept as an index and not as a pointer, because push_back may move
    // the buffer.
    const auto item = [&](bool ref) {
        if (items % 8 == 0) {
            flagAt = body.size();
            body.push_back(0);
        }
        if (ref) body[flagAt] |= static_cast<uint8_t>(1u << (items % 8));
        ++items;
    };
    item(false);
    body.push_back(static_cast<uint8_t>(a));
    item(false);
    body.push_back(static_cast<uint8_t>(b));
    pos = 2;
    // A reference can copy up to 4098 bytes at position 2, so for a total of up to 4096 this loop
    // runs once.
    while (pos < total) {
        // LZNT1 shares the 16 token bits between distance and length according to the position in
        // the chunk. The length has 12 bits up to position 16 and loses one bit at each doubling
        // after that.
        unsigned bits = 12;
        for (size_t q = pos - 1; q >= 16; q >>= 1) --bits;
        const size_t length = std::min<size_t>((size_t{1} << bits) + 2, total - pos);
        item(true);
        // Distance is stored minus 1 and length minus 3. For a total of 4096, length is 4094 and
        // the token is 1 << 12 | 4091 = 0x1FFB, written low byte first.
        const unsigned token = static_cast<unsigned>(((2 - 1) << bits) | (length - 3));
        body.push_back(static_cast<uint8_t>(token));
        body.push_back(static_cast<uint8_t>(token >> 8));
        pos += length;
    }
    // The low 12 bits hold the size of the whole chunk, header included, minus 3. A body of 5
    // bytes gives 5 + 2 - 3 = 4, so the header is 0xB004. The high bits mark an LZNT1 chunk as
    // compressed.
    const size_t h = 0xB000 | (body.size() + 2 - 3);
    Bytes out{static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
// The decoded form of RepeatChunk with the same arguments, so tests can write a chunk to the
// device and expect this in the output.
Bytes Repeat(char a, char b, size_t total) {
    Bytes out;
    for (size_t i = 0; i < total; ++i) out.push_back(static_cast<uint8_t>(i % 2 ? b : a));
    return out;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A 512-byte-sector device with clusters of spc sectors, an output folder and
// a target file in it, and a writer over them.
struct Rig {
    // The writer holds a pointer to the device member. The base address is 0, so cluster n begins
    // at sector n * spc, which is the same place Put writes to.
    explicit Rig(int spc, uint64_t clusters = 400) : device(clusters * spc, 512), sectorsPerCluster(spc) {
        dirFd = platform::OpenDirectoryPath(dir.path());
        fd = platform::CreateFileExclusive(dirFd, "out.bin");
        writer.Init(nullptr, &device);
        writer.SetBytesPerSector(512);
        writer.m_sectorsPerCluster = spc;
        writer.m_baseLba = 0;
    }
    // The space limit is not part of the rig but a setting of the platform layer. It is lifted
    // here so that a test that set it does not make later tests run out of space.
    ~Rig() {
        platform::SetOutputSpaceLimitForTests(-1);
        if (fd >= 0) platform::CloseFile(fd);
        if (dirFd >= 0) platform::CloseFile(dirFd);
    }
    uint64_t ClusterBytes() const { return uint64_t{512} * static_cast<uint64_t>(sectorsPerCluster); }
    // Copies straight into the device's memory without a bounds check: the cluster and the bytes
    // from there on must lie inside the device.
    void Put(int64_t lcn, const Bytes& bytes) {
        std::memcpy(device.Bytes().data() + lcn * ClusterBytes(), bytes.data(), bytes.size());
    }
    // Runs the whole sequence: cut the runs, write the units, then finish the file even if writing
    // failed. A failed cut is also returned as RECOVER_ABORTED, so a test that expects an abort
    // from writing should check something more, such as the bytes reported.
    RecoverResult Write(const std::vector<std::pair<int64_t, int64_t>>& runList, uint64_t size) {
        CNoneResidentNTFSDataRunList runs;
        FillRuns(runs, runList);
        std::vector<tagCompressDataRun> pieces;
        if (!writer.BuildCompressUnits(&runs, &pieces)) return RECOVER_ABORTED;
        const RecoverResult r = writer.WriteCompressUnits(fd, pieces, size);
        writer.FinishFile(fd);
        return r;
    }
    // Reads through the path and not through fd, so it does not depend on where the writer left
    // the file position.
    Bytes Output() const { return ReadFileBytes(dir.File("out.bin")); }

    TempDir dir;
    CMemoryDevice device;
    int sectorsPerCluster;
    int dirFd = -1;
    int fd = -1;
    CFileDataWriter writer;
};

TEST(WriteCompressUnitsTest, CompressedSparseAndPlainUnitsLandAtTheirOffsets) {
    // Clusters of 1024 bytes: a unit is 16 KiB, four chunks.
    Rig rig(2);
    // 16 clusters of 1024 bytes, so 16384 bytes.
    const uint64_t unit = 16 * rig.ClusterBytes();
    // Unit 0: four compressed chunks in 1 cluster at LCN 10.
    rig.Put(10, Cat({RepeatChunk('a', 'b', 4096), RepeatChunk('c', 'd', 4096), RepeatChunk('e', 'f', 4096),
                     RepeatChunk('g', 'h', 4096)}));
    // Unit 2: 16 plain clusters at LCN 40.
    Bytes plain(unit);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + 1);
    rig.Put(40, plain);
    // Unit 3: data that decodes to one short chunk, in 2 clusters at LCN 60.
    rig.Put(60, Cat({RepeatChunk('x', 'y', 100), Bytes{0, 0}}));
    // Unit 4: the file's last, partial unit, plain at LCN 80.
    Bytes tail(3 * rig.ClusterBytes());
    for (size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<uint8_t>(255 - i % 251);
    rig.Put(80, tail);

    // The size ends inside the last unit: 4 * 16384 + 2500 = 68036. The three clusters at LCN 80
    // hold 3072 bytes, so the final 572 must be cut off.
    const uint64_t size = 4 * unit + 2500;
    CancellingCallback progress;
    // Set after the rig's Init, which passed no callback.
    rig.writer.m_callback = &progress;
    ASSERT_EQ(rig.Write({{10, 1}, {kHole, 15}, {kHole, 16}, {40, 16}, {60, 2}, {kHole, 14}, {80, 3}}, size),
              RECOVER_OK)
        << rig.writer.m_reason;
    EXPECT_FALSE(rig.writer.m_incomplete);
    // Progress counts file bytes and not bytes read from the device, so holes and padding are
    // reported too and the sum is exactly the file size.
    EXPECT_EQ(progress.m_added, size);

    const Bytes want = Cat({Repeat('a', 'b', 4096), Repeat('c', 'd', 4096), Repeat('e', 'f', 4096),
                            Repeat('g', 'h', 4096), Bytes(unit, 0), plain, Repeat('x', 'y', 100),
                            Bytes(unit - 100, 0), Bytes(tail.begin(), tail.begin() + 2500)});
    ASSERT_EQ(want.size(), size);
    const Bytes got = rig.Output();
    // Must stop the test on a mismatch, because the comparison below reads got up to the length of
    // want.
    ASSERT_EQ(got.size(), want.size());
    // Compares unit by unit so that a failure names the unit and does not print 68036 bytes.
    for (uint64_t u = 0; u * unit < size; ++u) {
        const uint64_t end = std::min(size, (u + 1) * unit);
        EXPECT_TRUE(std::equal(want.begin() + u * unit, want.begin() + end, got.begin() + u * unit)) << "unit " << u;
    }
}

// Each case states the exact output, the result code and the incomplete flag. Padding that belongs
// to the format, such as zeros after a short chunk, leaves the file complete. Zeros that replace
// lost data, or runs that end too early, give RECOVER_SKIPPED with m_incomplete set.
TEST(WriteCompressUnitsTest, UnitEdgeCases) {
    struct Case {
        const char* what;
        int spc;
        std::vector<std::pair<int64_t, Bytes>> clusters;  // disk contents at LCNs
        std::vector<std::pair<int64_t, int64_t>> runs;
        uint64_t size;
        Bytes want;
        RecoverResult result;
        bool incomplete;
    };
    // 1024 bytes, two clusters of one sector, that begin with a zero chunk header. At the start of
    // a unit such a header means the data is copied undecoded, while after a chunk it just ends
    // the data.
    const Bytes stored = Cat({Bytes{0, 0}, Repeat('s', 't', 1022)});
    // In the damaged chunk, header 0xB003 gives a length of 3 + 3 = 6 bytes. Its flag byte 0x02
    // makes 'x' a literal and the next item a reference, and token 0x4000 asks for distance 5 when
    // only one byte has been decoded. The 'x' stays, zeros fill the chunk's 4096 bytes, and the
    // following chunk still lands at offset 8192. When runs end early, in contrast, the output
    // stays short: 512 bytes and not 2000.
    const Case cases[] = {
        {"a unit ending its data with a zero header is padded", 1, {{5, Cat({RepeatChunk('p', 'q', 300), Bytes{0, 0}})}},
         {{5, 1}, {kHole, 15}, {7, 1}}, 8192 + 512, Cat({Repeat('p', 'q', 300), Bytes(8192 - 300, 0), Bytes(512, 0)}),
         RECOVER_OK, false},
        {"the padding stops at the file size", 1, {{5, RepeatChunk('p', 'q', 300)}}, {{5, 1}, {kHole, 15}}, 1000,
         Cat({Repeat('p', 'q', 300), Bytes(700, 0)}), RECOVER_OK, false},
        {"a zero first header: the unit's bytes as they stand", 1, {{5, stored}}, {{5, 2}, {kHole, 14}}, 8192,
         Cat({stored, Bytes(8192 - 1024, 0)}), RECOVER_OK, false},
        {"a hole split between two runs writes a unit of zeros", 1, {{9, Repeat('z', 'z', 512)}},
         {{kHole, 5}, {kHole, 11}, {9, 1}}, 8192 + 512, Cat({Bytes(8192, 0), Repeat('z', 'z', 512)}), RECOVER_OK,
         false},
        {"a final partial unit ending in a hole", 1, {{5, Repeat('h', 'i', 512)}}, {{5, 1}, {kHole, 3}}, 2000,
         Cat({Repeat('h', 'i', 512), Bytes(1488, 0)}), RECOVER_OK, false},
        {"runs ending before the size", 1, {{5, Repeat('r', 'r', 512)}}, {{5, 1}}, 2000,
         Repeat('r', 'r', 512), RECOVER_SKIPPED, true},
        {"a damaged chunk keeps its slot and makes the file incomplete", 8,
         {{5, Cat({RepeatChunk('a', 'b', 4096), Bytes{0x03, 0xB0, 0x02, 'x', 0x00, 0x40}, RepeatChunk('c', 'd', 4096)})}},
         {{5, 1}, {kHole, 15}}, 3 * 4096, Cat({Repeat('a', 'b', 4096), Bytes{'x'}, Bytes(4095, 0), Repeat('c', 'd', 4096)}),
         RECOVER_SKIPPED, true},
        {"compressed data outside the device: zeros, incomplete", 1, {}, {{1u << 30, 2}, {kHole, 14}}, 8192,
         Bytes(8192, 0), RECOVER_SKIPPED, true},
        {"a plain run outside the device: zeros, incomplete", 1, {}, {{1u << 30, 16}}, 8192, Bytes(8192, 0),
         RECOVER_SKIPPED, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(c.spc);
        for (const auto& [lcn, bytes] : c.clusters) rig.Put(lcn, bytes);
        EXPECT_EQ(rig.Write(c.runs, c.size), c.result) << rig.writer.m_reason;
        EXPECT_EQ(rig.writer.m_incomplete, c.incomplete);
        const Bytes got = rig.Output();
        ASSERT_EQ(got.size(), c.want.size());
        // Compared as a bool so that a failure does not print thousands of bytes.
        EXPECT_TRUE(got == c.want);
    }
}

TEST(WriteCompressUnitsTest, UnreadableSectorBecomesZerosAlone) {
    Rig rig(1);
    Bytes data = Cat({RepeatChunk('a', 'b', 4096), RepeatChunk('c', 'd', 4096)});
    // The two chunks take 14 bytes. The zeros behind them fill both clusters and also supply the
    // zero header that ends the data.
    data.resize(1024, 0);
    rig.Put(5, data);
    Bytes plain(8192);
    // Values run from 1 to 13 and are never zero, so a sector replaced by zeros differs from its
    // original in every byte.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i % 13 + 1);
    rig.Put(20, plain);
    rig.device.FailSector(25);  // inside the plain unit
    EXPECT_EQ(rig.Write({{5, 2}, {kHole, 14}, {20, 16}}, 16384), RECOVER_SKIPPED);
    EXPECT_TRUE(rig.writer.m_incomplete);
    EXPECT_EQ(rig.writer.m_badSectors, 1u);
    Bytes want = Cat({Repeat('a', 'b', 4096), Repeat('c', 'd', 4096), plain});
    // Sector 25 is the sixth sector of the plain unit at LCN 20. That unit begins at output offset
    // 8192, so the zeros cover 10752 to 11263, and its other 15 sectors must survive.
    std::fill(want.begin() + 8192 + 5 * 512, want.begin() + 8192 + 6 * 512, 0);
    EXPECT_TRUE(rig.Output() == want);
}

TEST(WriteCompressUnitsTest, WriteFailuresAreReported) {
    {
        SCOPED_TRACE("destination full");
        Rig rig(1);
        rig.Put(5, RepeatChunk('a', 'b', 4096));
        // The first unit alone comes to 8192 bytes with its padding, more than the limit. A full
        // destination gives RECOVER_ABORTED, while the unwritable target in the next block gives
        // RECOVER_SKIPPED.
        platform::SetOutputSpaceLimitForTests(5000);
        EXPECT_EQ(rig.Write({{5, 1}, {kHole, 15}, {30, 16}}, 16384), RECOVER_ABORTED);
        EXPECT_TRUE(rig.writer.m_destinationFull);
        EXPECT_TRUE(rig.writer.m_writeFailed);
    }
    {
        SCOPED_TRACE("a target that cannot be written");
        Rig rig(1);
        // A second descriptor for the same file, opened for reading, makes writes fail for a
        // reason other than lack of space. The pieces are passed on by hand below because
        // Rig::Write uses the rig's own descriptor.
        const int readOnly = platform::OpenFile(rig.dir.File("out.bin").c_str(), platform::FileOpen::ReadExisting);
        ASSERT_GE(readOnly, 0);
        CNoneResidentNTFSDataRunList runs;
        FillRuns(runs, {{30, 16}});
        std::vector<tagCompressDataRun> pieces;
        ASSERT_TRUE(rig.writer.BuildCompressUnits(&runs, &pieces));
        EXPECT_EQ(rig.writer.WriteCompressUnits(readOnly, pieces, 8192), RECOVER_SKIPPED);
        EXPECT_TRUE(rig.writer.m_writeFailed);
        EXPECT_FALSE(rig.writer.m_destinationFull);
        platform::CloseFile(readOnly);
    }
    {
        SCOPED_TRACE("a cancel while writing");
        Rig rig(1);
        CancellingCallback callback;
        callback.m_cancelAddBytes = true;
        rig.writer.m_callback = &callback;
        EXPECT_EQ(rig.Write({{30, 16}, {50, 16}}, 16384), RECOVER_ABORTED);
        // The cancel answers the report of the first 8192 bytes, so the second unit is not
        // reported. This also shows that the abort came from writing and not from cutting the
        // runs.
        EXPECT_EQ(callback.m_added, 8192u);
    }
    {
        SCOPED_TRACE("clusters of 16 sectors are refused");
        // A cluster of 16 sectors is 8192 bytes, which would make a unit of 128 KiB, twice the 64
        // KiB unit of the largest cluster size used successfully in these tests.
        Rig rig(16);
        EXPECT_EQ(rig.Write({{3, 16}}, 4096), RECOVER_SKIPPED);
        EXPECT_TRUE(rig.Output().empty());
    }
}

// The steps are called directly as well as through WriteCompressUnits, because a check made there
// alone would hide a step that lacks its own. A cluster of 4096 bytes is accepted as 8 sectors of
// 512 but refused here as one sector of 4096, so the product alone does not decide.
TEST(WriteCompressUnitsTest, EachStepRefusesGeometryItsBuffersDoNotFit) {
    const struct {
        uint32_t bytesPerSector;
        int sectorsPerCluster;
    } cases[] = {{4096, 1}, {2048, 2}, {512, 16}, {512, 0}, {512, std::numeric_limits<int>::max()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytesPerSector) + " x " + std::to_string(c.sectorsPerCluster));
        // Built with a valid geometry, which is replaced afterwards. The device has 4096 sectors,
        // so for the small cluster sizes the pieces lie well inside it, and a result of 0 comes
        // from the geometry and not from the device's end.
        Rig rig(1, 4096);
        rig.Put(5, RepeatChunk('a', 'b', 4096));
        rig.writer.SetBytesPerSector(c.bytesPerSector);
        rig.writer.m_sectorsPerCluster = c.sectorsPerCluster;
        const std::vector<tagCompressDataRun> pieces{{5, 16, C}, {5, 16, P}, {-1, 16, S}};
        size_t used = 0;
        EXPECT_EQ(rig.writer.DecompressUnit(rig.fd, pieces, 0, 1 << 20, &used), 0u);
        EXPECT_EQ(rig.writer.CopyPlainRun(rig.fd, pieces[1], 1 << 20), 0u);
        EXPECT_EQ(rig.writer.WriteSparseRun(rig.fd, pieces[2], 1 << 20), 0u);
        EXPECT_EQ(rig.writer.WriteCompressUnits(rig.fd, pieces, 1 << 20), RECOVER_SKIPPED);
        EXPECT_TRUE(rig.Output().empty());
    }
}

TEST(WriteCompressUnitsTest, GatherOfACorruptUnitStaysInsideItsBuffer) {
    // Clusters of 4 KiB: the unit buffer is 64 KiB. The pieces claim 20
    // clusters of data; only the first 16 are read.
    Rig rig(8, 64);
    Bytes disk(64 * 4096);
    // Every byte of cluster n is n + 1, so the output shows which clusters were read and in what
    // order.
    for (size_t i = 0; i < disk.size(); ++i) disk[i] = static_cast<uint8_t>(1 + i / 4096);
    disk[4096] = disk[4096 + 1] = 0;  // a zero first header: the bytes as they stand
    rig.Put(0, disk);
    const std::vector<tagCompressDataRun> pieces{{1, 10, C}, {20, 10, C}, {kHole, 5, C}};
    size_t used = 0;
    // All 10 clusters of the first piece and 6 of the second fill the 16 clusters of a unit, 65536
    // bytes. The size limit of 1 MiB is larger and plays no part.
    EXPECT_EQ(rig.writer.DecompressUnit(rig.fd, pieces, 0, 1 << 20, &used), 65536u);
    // Counts the pieces consumed. The second one counts although 4 of its clusters were left
    // unread, and the hole behind it is not touched.
    EXPECT_EQ(used, 2u);
    Bytes want(disk.begin() + 4096, disk.begin() + 11 * 4096);
    want.insert(want.end(), disk.begin() + 20 * 4096, disk.begin() + 26 * 4096);
    EXPECT_TRUE(rig.Output() == want);
}

TEST(WriteCompressUnitsTest, SparseUnitsBecomeHolesOfTheOutput) {
    Rig rig(8);
    const uint64_t size = uint64_t{1} << 30;
    // 2^30 / 4096 = 262144 clusters of hole, far more than the 400 clusters of the device, which a
    // hole has no need to read.
    ASSERT_EQ(rig.Write({{kHole, static_cast<int64_t>(size / 4096)}}, size), RECOVER_OK);
    struct stat st {};
    ASSERT_EQ(::stat(rig.dir.File("out.bin").c_str(), &st), 0);
    // The block count is in units of 512 bytes. The bound holds only if the file system under the
    // temporary folder supports sparse files.
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), size);
    // Far less than the gigabyte: holes, not written zeros.
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, uint64_t{1} << 20);
}

// ntfs-3g compressed these files when the fixture was made; recovering them
// through the unit writer gives the text the fixture script wrote.
TEST(WriteCompressUnitsTest, Ntfs3gCompressedFilesOfTheFixture) {
    const NtfsFixture f = NtfsFixture::Load("volume", 512);
    ASSERT_TRUE(f.Loaded());
    for (const CompressedFixtureFile& file : kCompressedFixtureFiles) {
        SCOPED_TRACE(file.tag);
        CDataRunList runs;
        ASSERT_TRUE(FixtureDataRuns(f, file.record, runs));
        CNoneResidentNTFSDataRunList list;
        // CDataRun marks a hole with a flag, while the writer's list expects a start of -1, so the
        // runs are translated. They are copied by value, which is why the originals can be deleted
        // right after the loop.
        for (const CDataRun* r : runs)
            list.PushRun(DataRun{r->IsSparse() ? -1 : static_cast<int64_t>(r->m_lcn), static_cast<int64_t>(r->m_length)});
        DeleteDataRunList(runs);

        TempDir dir;
        const int dirFd = platform::OpenDirectoryPath(dir.path());
        const int fd = platform::CreateFileExclusive(dirFd, "file.txt");
        ASSERT_GE(fd, 0);
        CMemoryDevice device = f.Device();
        CFileDataWriter writer;
        writer.Init(nullptr, &device);
        writer.SetBytesPerSector(512);
        writer.m_sectorsPerCluster = static_cast<int>(f.ClusterBytes() / 512);
        std::vector<tagCompressDataRun> pieces;
        ASSERT_TRUE(writer.BuildCompressUnits(&list, &pieces));
        size_t compressed = 0;
        // Counts compressed pieces that hold data; the holes of compressed units have a start of
        // -1 and drop out. Without this check the test could pass on a file stored entirely in
        // plain units.
        for (const tagCompressDataRun& p : pieces) compressed += p.type == COMPRESS_PIECE_COMPRESSED && p.lcn > 0;
        EXPECT_GE(compressed, 1u);
        EXPECT_EQ(writer.WriteCompressUnits(fd, pieces, file.size), RECOVER_OK) << writer.m_reason;
        writer.FinishFile(fd);
        platform::CloseFile(fd);
        platform::CloseFile(dirFd);
        const Bytes got = ReadFileBytes(dir.File("file.txt"));
        EXPECT_EQ(std::string(got.begin(), got.end()), CompressedFixtureText(file.tag, file.size));
    }
}

// ---- EFS raw-import stream ------------------------------------------------

std::set<std::string> Names(const std::string& folder) {
    // Gives the complete contents of a folder, so that tests also catch leftover temporaries. A
    // folder that cannot be opened gives an empty set, the same as an empty one.
    std::set<std::string> out;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.insert(e->d_name);
        ::closedir(d);
    }
    return out;
}

// What RecoverFile leaves for an encrypted file: backup header, $EFS stream,
// ciphertext rounded up to 512 bytes.
struct EfsRig {
    // The header and $EFS must come first, with the ciphertext directly behind them. A constructor
    // cannot use gtest's ASSERT macros, so success is kept in ok and each test checks it before
    // going on.
    EfsRig(const Bytes& efs, const Bytes& cipher) {
        target.dirFd = platform::OpenDirectoryPath(dir.path());
        target.name = "secret.doc";
        target.fd = platform::CreateFileExclusive(target.dirFd, target.name);
        writer.Init(nullptr, nullptr);
        ok = writer.WriteEfsPrefix(target.fd, efs.data(), static_cast<uint32_t>(efs.size())) &&
             writer.WriteAll(target.fd, cipher.data(), cipher.size());
    }
    ~EfsRig() {
        platform::CloseFile(target.fd);
        platform::CloseFile(target.dirFd);
    }
    TempDir dir;
    RecoverTarget target;
    CFileDataWriter writer;
    bool ok = false;
};

Bytes Noise(size_t n, uint32_t seed) {
    // A linear congruential generator that relies on unsigned wrap-around. The same seed gives the
    // same bytes on every run, so expected streams can be built from the same data.
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245 + 12345;
        out[i] = static_cast<uint8_t>(seed >> 24);
    }
    return out;
}

// The stream by its layout, written out here field by field.
Bytes ExpectedStream(const Bytes& efs, const Bytes& cipher, uint64_t fileSize) {
    Bytes s;
    // Writes n bytes, lowest first. Bytes from the ninth on are written as 0 without shifting,
    // since shifting a 64-bit value by 64 or more is undefined; the 12-byte zero fields depend on
    // this.
    const auto le = [&](uint64_t v, int n) {
        for (int i = 0; i < n; ++i) s.push_back(i < 8 ? static_cast<uint8_t>(v >> (8 * i)) : 0);
    };
    // Writes each character as two bytes, as in UTF-16LE, without a terminator.
    const auto tag = [&](const char* t) {
        for (; *t; ++t) le(static_cast<uint8_t>(*t), 2);
    };
    // The 30 counts its own block, length field included: 4 + 8 + 12 + 4 + 2.
    le(256, 4), tag("ROBS"), le(0, 4), le(0, 4), le(30, 4), tag("NTFS"), le(0, 12), le(2, 4), le(0x1910, 2);
    // The length covers these 16 bytes, 4 + 8 + 4, and the $EFS bytes that follow.
    le(16 + efs.size(), 4), tag("GURE"), le(0, 4);
    s.insert(s.end(), efs.begin(), efs.end());
    // 42 is 4 + 8 + 12 + 4 and the 14 bytes of "::$DATA" at two bytes a character.
    le(42, 4), tag("NTFS"), le(0, 12), le(14, 4), tag("::$DATA");
    uint64_t left = fileSize;
    // Splits the ciphertext into blocks of up to 64 KiB, each behind a 512-byte header that
    // carries its index k. Empty ciphertext gives no block at all.
    for (size_t at = 0, k = 0; at < cipher.size(); at += 65536, ++k) {
        const uint64_t n = std::min<uint64_t>(65536, cipher.size() - at);
        // The file bytes in this block, which can be fewer than its ciphertext bytes. A file of
        // 65636 bytes has 66048 bytes of ciphertext: the first block covers 65536 of 65536, the
        // second 100 of 512.
        const uint64_t covered = std::min(n, left);
        le(512 + n, 4), tag("GURE"), le(0, 4), le(0, 2), le(k, 2), le(0, 4), le(0x1F0, 4);
        le(covered, 4), le(covered, 4), le(0x10100000, 4), le(0x0001010B, 4), le(n, 4);
        // The fields above take 48 bytes, and 464 zeros fill the header up to 512.
        s.insert(s.end(), 464, 0);
        s.insert(s.end(), cipher.begin() + static_cast<std::ptrdiff_t>(at), cipher.begin() + static_cast<std::ptrdiff_t>(at + n));
        left -= covered;
    }
    return s;
}

TEST(ImportEfsTest, SavesTheRawImportStreamBesideTheFiles) {
    struct Case {
        const char* what;
        size_t efsBytes;
        uint64_t fileSize;  // ciphertext is this rounded up to 512
    };
    const Case cases[] = {
        {"a file of 1000 bytes", 600, 1000},
        {"two blocks", 1200, 65536 + 100},
        {"exactly one block", 344, 65536},
        {"empty file", 300, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes efs = Noise(c.efsBytes, 7);
        // Rounds up to whole sectors: 1000 becomes 1024, 65636 becomes 66048, and 0 stays 0.
        const Bytes cipher = Noise((c.fileSize + 511) / 512 * 512, 99);
        EfsRig rig(efs, cipher);
        ASSERT_TRUE(rig.ok);
        ASSERT_TRUE(rig.writer.ImportEFS(rig.target, c.fileSize)) << rig.writer.m_reason;
        EXPECT_TRUE(rig.writer.m_efsRawWritten);
        EXPECT_EQ(rig.writer.m_efsRawName, "secret.doc.efsraw");
        // Only the stream remains: the intermediate file and the temporary are gone.
        EXPECT_EQ(Names(rig.dir.path()), std::set<std::string>{"secret.doc.efsraw"});
        const Bytes got = ReadFileBytes(rig.dir.File("secret.doc.efsraw"));
        EXPECT_TRUE(got == ExpectedStream(efs, cipher, c.fileSize)) << got.size();
    }
}

TEST(ImportEfsTest, NeverReplacesAnExistingFile) {
    const Bytes efs = Noise(500, 1);
    const Bytes cipher = Noise(1024, 2);
    EfsRig rig(efs, cipher);
    ASSERT_TRUE(rig.ok);
    ASSERT_TRUE(WriteFileBytes(rig.dir.File("secret.doc.efsraw"), Bytes{'o', 'l', 'd'}));
    ASSERT_TRUE(WriteFileBytes(rig.dir.File("secret.doc_000.efsraw"), Bytes{'o', 'l', 'd', '0'}));
    ASSERT_TRUE(rig.writer.ImportEFS(rig.target, 1000));
    // The plain name and the _000 name are taken, so the next free number is used. The number goes
    // before ".efsraw", behind the complete original name.
    EXPECT_EQ(rig.writer.m_efsRawName, "secret.doc_001.efsraw");
    EXPECT_EQ(ReadFileBytes(rig.dir.File("secret.doc.efsraw")), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(ReadFileBytes(rig.dir.File("secret.doc_000.efsraw")), (Bytes{'o', 'l', 'd', '0'}));
    EXPECT_TRUE(ReadFileBytes(rig.dir.File("secret.doc_001.efsraw")) == ExpectedStream(efs, cipher, 1000));
    EXPECT_EQ(Names(rig.dir.path()),
              (std::set<std::string>{"secret.doc.efsraw", "secret.doc_000.efsraw", "secret.doc_001.efsraw"}));
}

TEST(ImportEfsTest, AsRootTheStreamBelongsToTheDestinationFoldersOwner) {
    // Changing a file's owner needs root, so for other users the test is skipped instead of
    // failing at fchown.
    if (::geteuid() != 0) GTEST_SKIP() << "only root gives files away";
    const Bytes efs = Noise(500, 1);
    const Bytes cipher = Noise(1024, 2);
    EfsRig rig(efs, cipher);
    ASSERT_TRUE(rig.ok);
    // The folder's owner is changed after the rig made its file. The stream is created later, by
    // ImportEFS, and must take both user and group from the folder instead of from the running
    // process.
    ASSERT_EQ(::fchown(rig.target.dirFd, 4321, 4322), 0);
    ASSERT_TRUE(rig.writer.ImportEFS(rig.target, 1000));
    struct stat st {};
    ASSERT_EQ(::stat(rig.dir.File("secret.doc.efsraw").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
}

TEST(ImportEfsTest, FailuresLeaveNoStreamAndNoTemporary) {
    {
        SCOPED_TRACE("the target holds no backup header");
        TempDir dir;
        RecoverTarget target;
        target.dirFd = platform::OpenDirectoryPath(dir.path());
        target.name = "plain.bin";
        target.fd = platform::CreateFileExclusive(target.dirFd, target.name);
        CFileDataWriter writer;
        writer.Init(nullptr, nullptr);
        const Bytes junk = Noise(2000, 5);
        ASSERT_TRUE(writer.WriteAll(target.fd, junk.data(), junk.size()));
        EXPECT_FALSE(writer.ImportEFS(target, 1000));
        EXPECT_FALSE(writer.m_efsRawWritten);
        // A failed import keeps the file it was given. Only a successful one removes it.
        EXPECT_EQ(Names(dir.path()), std::set<std::string>{"plain.bin"});
        platform::CloseFile(target.fd);
        platform::CloseFile(target.dirFd);
    }
    {
        SCOPED_TRACE("the destination fills up");
        // Rounds 70000 up to 70144 bytes, 137 sectors.
        EfsRig rig(Noise(400, 3), Noise(70000 / 512 * 512 + 512, 4));
        ASSERT_TRUE(rig.ok);
        // The limit is set after the rig wrote its own file, so only the import can hit it. It is
        // lifted again at once, because this rig's destructor, unlike Rig's, does not do that.
        platform::SetOutputSpaceLimitForTests(30000);
        EXPECT_FALSE(rig.writer.ImportEFS(rig.target, 70000));
        platform::SetOutputSpaceLimitForTests(-1);
        EXPECT_TRUE(rig.writer.m_destinationFull);
        EXPECT_FALSE(rig.writer.m_efsRawWritten);
        EXPECT_EQ(Names(rig.dir.path()), std::set<std::string>{"secret.doc"});
    }
    {
        SCOPED_TRACE("a cancel during the import");
        // 200000 rounded down to whole sectors is 199680 bytes, four blocks. That gives the import
        // enough work to reach the second Pump, which cancels.
        EfsRig rig(Noise(400, 3), Noise(200000 / 512 * 512, 4));
        ASSERT_TRUE(rig.ok);
        CancellingCallback callback;
        callback.m_pumpsBeforeCancel = 1;
        rig.writer.m_callback = &callback;
        EXPECT_FALSE(rig.writer.ImportEFS(rig.target, 200000 / 512 * 512));
        EXPECT_TRUE(rig.writer.m_cancelled);
        EXPECT_EQ(Names(rig.dir.path()), std::set<std::string>{"secret.doc"});
    }
}

TEST(ImportEfsTest, PrefixRefusesAnEfsStreamOfMoreThan64KiB) {
    TempDir dir;
    const int dirFd = platform::OpenDirectoryPath(dir.path());
    const int fd = platform::CreateFileExclusive(dirFd, "x");
    CFileDataWriter writer;
    writer.Init(nullptr, nullptr);
    // One byte over the limit. The refusals of 65537 and of 0 bytes must leave the file empty, and
    // exactly 65536 is accepted, so the range is 1 to 65536.
    const Bytes big(65537, 1);
    EXPECT_FALSE(writer.WriteEfsPrefix(fd, big.data(), static_cast<uint32_t>(big.size())));
    EXPECT_FALSE(writer.WriteEfsPrefix(fd, big.data(), 0));
    EXPECT_TRUE(ReadFileBytes(dir.File("x")).empty());
    EXPECT_TRUE(writer.WriteEfsPrefix(fd, big.data(), 65536));
    EXPECT_EQ(ReadFileBytes(dir.File("x")).size(), CEfsBackupHeader::kBytes + 65536);
    platform::CloseFile(fd);
    platform::CloseFile(dirFd);
}

// The whole road of an encrypted entry: RecoverFile reads its $EFS stream and
// ciphertext from the device and leaves only "<name>.efsraw".
struct EncryptedEntry {
    // Builds a small disk with the file record at sector 8 and the ciphertext at sector 20, and a
    // node that describes both. With one sector per cluster and base 0, cluster and sector numbers
    // are the same.
    EncryptedEntry(bool withEfs, const Bytes& efs, const Bytes& cipher, uint64_t size) {
        RecordBuilder r(40);
        r.AddStandardInformation(0x4020);
        r.AddFileName(5, u"secret.doc", size);
        if (withEfs) r.AddResident(0x100, efs, u"$EFS");
        const Bytes record = r.Finish();
        Bytes disk(256 * 512, 0);
        std::copy(record.begin(), record.end(), disk.begin() + 8 * 512);
        std::copy(cipher.begin(), cipher.end(), disk.begin() + 20 * 512);
        device = std::make_unique<CMemoryDevice>(disk, 512);

        CNoneResidentNTFSDataRunList runs;
        // The ciphertext must be a whole number of sectors, since the division would drop a
        // remainder from the run.
        runs.PushRun(DataRun{20, static_cast<int64_t>(cipher.size() / 512)});
        profile.reset(CNTFSProfile::Create());
        NTFS_FILE_SUMMARY s;
        s.name = "secret.doc";
        s.nameLength = 10;
        s.size = size;
        // This mark makes the entry an encrypted one. It is set whether or not the record holds an
        // $EFS stream, which lets a test ask for an encrypted file with its metadata lost.
        s.attributes = 0x20 | FILE_ATTRIBUTE_ENCRYPTED_MARK;
        s.sectorsPerCluster = 1;
        // Must match the place where the record was copied to, because the $EFS stream is read
        // from the device and is not part of the summary.
        s.recordSector = 8;
        s.runs = CDataRunStore::FromList(&runs);
        profile->InitFromRecord(s);
        node = CNode::Create();
        node->SetProfile(profile.get());
        node->SetGeometry(0, 1);
    }
    ~EncryptedEntry() {
        // The profile belongs to the unique_ptr of this struct and the node just points to it, so
        // the two are separated before the node is released.
        node->SetProfile(nullptr);
        CNode::Release(node);
    }
    std::unique_ptr<CMemoryDevice> device;
    std::unique_ptr<CNTFSProfile> profile;
    CNode* node = nullptr;
};

// Also sums what is taken back, so a test can check the reported total against the file size.
class CountingCallback : public CancellingCallback {
public:
    int SubtractBytes(unsigned count) override {
        m_subtracted += count;
        return 0;
    }
    uint64_t m_subtracted = 0;
};

// A $EFS stream of 700 bytes: noise behind its size field.
Bytes EfsStreamBytes() {
    Bytes efs = Noise(700, 11);
    ByteWriter(efs.data(), efs.size()).Le32(0, 700);  // the stream begins with its size
    ByteWriter(efs.data(), efs.size()).Le32(4, 0);
    return efs;
}

// "secret.doc" created in a new folder, closed at the end.
struct NewTarget {
    NewTarget() {
        target.dirFd = platform::OpenDirectoryPath(dir.path());
        target.name = "secret.doc";
        target.fd = platform::CreateFileExclusive(target.dirFd, target.name);
    }
    ~NewTarget() {
        platform::CloseFile(target.fd);
        platform::CloseFile(target.dirFd);
    }
    TempDir dir;
    RecoverTarget target;
};

TEST(ImportEfsTest, EncryptedEntryBecomesItsRawStreamOnly) {
    // The instance is shared and keeps its value between tests. Each test that uses an
    // EncryptedEntry sets the sector size itself and so does not depend on the order of the tests.
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    const Bytes efs = EfsStreamBytes();
    const Bytes cipher = Noise(1024, 12);
    {
        SCOPED_TRACE("a file of 1000 bytes");
        EncryptedEntry entry(true, efs, cipher, 1000);
        TempDir dir;
        RecoverTarget target;
        target.dirFd = platform::OpenDirectoryPath(dir.path());
        target.name = "secret.doc";
        target.fd = platform::CreateFileExclusive(target.dirFd, target.name);
        CountingCallback callback;
        CFileDataWriter writer;
        writer.Init(&callback, entry.device.get());
        EXPECT_EQ(writer.RecoverFile(entry.node, target), RECOVER_OK) << writer.m_reason;
        EXPECT_TRUE(writer.m_efsRawWritten);
        EXPECT_EQ(Names(dir.path()), std::set<std::string>{"secret.doc.efsraw"});
        EXPECT_TRUE(ReadFileBytes(dir.File("secret.doc.efsraw")) == ExpectedStream(efs, cipher, 1000));
        // 1024 data bytes reported, the 24 of rounding taken back.
        EXPECT_EQ(callback.m_added, 1024u);
        EXPECT_EQ(callback.m_subtracted, 24u);
        platform::CloseFile(target.fd);
        platform::CloseFile(target.dirFd);
    }
    {
        SCOPED_TRACE("no $EFS stream: never the ciphertext as if it were the file");
        EncryptedEntry entry(false, efs, cipher, 1000);
        TempDir dir;
        RecoverTarget target;
        target.dirFd = platform::OpenDirectoryPath(dir.path());
        target.name = "secret.doc";
        target.fd = platform::CreateFileExclusive(target.dirFd, target.name);
        CFileDataWriter writer;
        writer.Init(nullptr, entry.device.get());
        EXPECT_EQ(writer.RecoverFile(entry.node, target), RECOVER_SKIPPED);
        EXPECT_EQ(writer.m_reason, "encrypted, metadata lost");
        EXPECT_FALSE(writer.m_efsRawWritten);
        // The created file stays in the folder with no bytes in it, and the reason text tells why.
        EXPECT_TRUE(ReadFileBytes(dir.File("secret.doc")).empty());
        EXPECT_EQ(Names(dir.path()), std::set<std::string>{"secret.doc"});
        platform::CloseFile(target.fd);
        platform::CloseFile(target.dirFd);
    }
}

// A copy of the ciphertext that comes out incomplete never leaves the backup
// header, $EFS and part of the ciphertext under the file's own name: what
// there is becomes the raw stream, reported incomplete.
TEST(ImportEfsTest, AnIncompleteCiphertextIsKeptOnlyAsItsRawStream) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    const Bytes efs = EfsStreamBytes();
    // Sectors 20 to 35; the last one may be made unreadable (far enough from
    // the record for the $EFS read not to touch it).
    const Bytes cipher = Noise(16 * 512, 12);
    struct Case {
        const char* what;
        uint64_t size;
        bool failSector;
        Bytes saved;  // the ciphertext in the stream
        const char* reason;
    };
    // The expected ciphertext when the run's last sector cannot be read: the first 15 sectors as
    // they are, the sixteenth as zeros.
    Bytes zeroed = cipher;
    std::fill(zeroed.begin() + 15 * 512, zeroed.end(), 0);
    // The run holds 8192 bytes. A size of 10000 is more than that, so the stream's block covers
    // just 8192. A size of 8000 fits, and the failing sector 20 + 15 = 35 alone makes the file
    // incomplete.
    const Case cases[] = {
        {"extents end before the size", 10000, false, cipher, "extents end before the file size"},
        {"an unreadable sector", 8000, true, zeroed, "1 unreadable sectors written as zeros"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EncryptedEntry entry(true, efs, cipher, c.size);
        if (c.failSector) entry.device->FailSector(35);
        NewTarget out;
        CFileDataWriter writer;
        writer.Init(nullptr, entry.device.get());
        EXPECT_EQ(writer.RecoverFile(entry.node, out.target), RECOVER_SKIPPED);
        EXPECT_TRUE(writer.m_incomplete);
        EXPECT_EQ(writer.m_reason, c.reason);
        EXPECT_TRUE(writer.m_efsRawWritten);
        EXPECT_EQ(Names(out.dir.path()), std::set<std::string>{"secret.doc.efsraw"});
        EXPECT_TRUE(ReadFileBytes(out.dir.File("secret.doc.efsraw")) == ExpectedStream(efs, c.saved, c.size));
    }
}

TEST(ImportEfsTest, AFullDestinationLeavesNothingUnderTheFilesName) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    const Bytes efs = EfsStreamBytes();
    const Bytes cipher = Noise(8192, 12);
    EncryptedEntry entry(true, efs, cipher, 8000);
    NewTarget out;
    CFileDataWriter writer;
    writer.Init(nullptr, entry.device.get());
    // Less than the 8192 bytes of ciphertext, so the copy cannot finish and no raw stream can be
    // made from it. The partial file is removed, as the empty folder and m_targetRemoved show.
    platform::SetOutputSpaceLimitForTests(2000);
    EXPECT_EQ(writer.RecoverFile(entry.node, out.target), RECOVER_ABORTED);
    platform::SetOutputSpaceLimitForTests(-1);
    EXPECT_TRUE(writer.m_destinationFull);
    EXPECT_FALSE(writer.m_efsRawWritten);
    EXPECT_TRUE(writer.m_targetRemoved);
    EXPECT_TRUE(Names(out.dir.path()).empty());
}

// Extracting one encrypted entry to a path leaves only the raw stream beside
// it: nothing is at the path, so the extraction did not succeed.
TEST(ImportEfsTest, SingleFileExtractionOfAnEncryptedEntryIsNoSuccess) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    const Bytes efs = EfsStreamBytes();
    const Bytes cipher = Noise(1024, 12);
    EncryptedEntry entry(true, efs, cipher, 1000);
    TempDir dir;
    CFileDataWriter writer;
    writer.Init(nullptr, entry.device.get());
    // This overload takes a path and creates the target itself. RECOVER_SKIPPED tells the caller
    // that nothing is at that path, even though the stream was saved.
    EXPECT_EQ(writer.RecoverFile(entry.node, dir.File("secret.doc").c_str()), RECOVER_SKIPPED);
    EXPECT_EQ(writer.m_reason, "encrypted, saved only as \"secret.doc.efsraw\"");
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"secret.doc.efsraw"});
    for (int threaded : {0, 1}) {
        SCOPED_TRACE(threaded);
        TempDir other;
        CRecoverJob job;
        // A return of 0 means no success, and it must be the same for both values of threaded.
        EXPECT_EQ(job.RecoverSingleFile(nullptr, entry.device.get(), entry.node, other.File("secret.doc").c_str(),
                                        threaded),
                  0);
        EXPECT_FALSE(std::filesystem::exists(other.File("secret.doc")));
    }
}

// A whole-tree run counts the raw stream of an incomplete encrypted file as
// an incomplete file, listed under the stream's name.
TEST(ImportEfsTest, ARunCountsAnIncompleteEncryptedFileAsIncomplete) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    const Bytes efs = EfsStreamBytes();
    const Bytes cipher = Noise(1024, 12);
    // The run holds 1024 bytes and the size is 3000, so the ciphertext ends early and the file is
    // incomplete.
    EncryptedEntry entry(true, efs, cipher, 3000);
    // Selects the entry for the run over the tree.
    entry.profile->SetCheckState(CHECK_ALL);
    std::unique_ptr<CTestProfile> rootProfile(CTestProfile::Folder("root"));
    CNode* root = CNode::Create();
    root->SetProfile(rootProfile.get());
    root->SetGeometry(0, 1);
    root->AddChild(entry.node);
    TempDir dir;
    // Receives the path of the folder the run wrote to, whose contents are checked below.
    char output[520] = {};
    CRecoverJob job;
    EXPECT_EQ(job.RecoverAll(nullptr, entry.device.get(), root, dir.path().c_str(), output, sizeof(output)), 1);
    EXPECT_EQ(job.m_filesIncomplete, 1u);
    // The counters are unsigned, and a sum of 0 shows that the file was not also counted as
    // recovered, raw or skipped.
    EXPECT_EQ(job.m_filesRecovered + job.m_efsRawFiles + job.m_filesSkipped, 0u);
    ASSERT_EQ(job.GetIssues().size(), 1u);
    EXPECT_EQ(job.GetIssues()[0].path, "secret.doc.efsraw");
    EXPECT_TRUE(job.GetIssues()[0].incomplete);
    EXPECT_EQ(Names(output), (std::set<std::string>{kReportFileName, "secret.doc.efsraw"}));
    // The entry's own destructor releases its node, so the node must leave the tree before the
    // root is released; otherwise it could be released twice.
    root->RemoveChild(entry.node);
    root->SetProfile(nullptr);
    CNode::Release(root);
}

}  // namespace
