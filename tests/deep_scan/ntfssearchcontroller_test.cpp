#include "deep_scan/ntfssearchcontroller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "deep_scan/partitionlists.h"
#include "device/database.h"
#include "filesystem/filerecord.h"
#include "filesystem/ntfsbootsector.h"
#include "filesystem/ntfsindex.h"
#include "filesystem/ntfsmetafile.h"
#include "scanhelpers.h"
#include "support/memorydevice.h"
#include "support/memoryrsdata.h"
#include "support/testfiles.h"
#include "tools/api/rsexception.h"
#include "tools/api/searchstatistics.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct ScanStateGuard {
    explicit ScanStateGuard(uint32_t bps) {
        Reset();
        CDataBase::GetInstance()->m_bytesPerSector = bps;
    }
    ~ScanStateGuard() {
        Reset();
        CDataBase::GetInstance()->m_bytesPerSector = 512;
    }
    static void Reset() {
        CDataBase* db = CDataBase::GetInstance();
        db->m_scanPaused = 0;
        db->m_manyNtfsCandidates = 0;
        db->m_resumeBlock = 0;
        db->m_progressBlocks = 0;
        db->m_partitionResultState = 0;
    }
};

struct FoundList {
    std::vector<CSearchedPartitionInfo*> items;
    ~FoundList() {
        for (CSearchedPartitionInfo* p : items) delete p;
    }
};

std::vector<uint64_t> AllBlocks(CMemoryDevice& dev) {
    std::vector<uint64_t> out;
    for (uint64_t b = 0; b * 1000 < dev.GetSectorCount(); ++b) out.push_back(b);
    return out;
}

using Row = scantest::NtfsRow;
using scantest::FeedBlocks;
using scantest::NtfsRows;
using scantest::ScanWhole;

const CSearchedNTFSPartitionInfo* At(const std::vector<CSearchedPartitionInfo*>& found, uint64_t start, int spc) {
    for (CSearchedPartitionInfo* p : found)
        if (p->GetKind() == SEARCHED_PARTITION_NTFS && p->m_clusterBaseSector == start && p->m_sectorsPerCluster == spc)
            return static_cast<const CSearchedNTFSPartitionInfo*>(p);
    return nullptr;
}

Bytes Fixture(const char* name) { return LoadFixture(std::string("ntfslost/") + name + ".img.gz"); }

// The bytes of one sector range of a fixture disk.
Bytes Slice(const Bytes& disk, uint64_t first, uint64_t count, uint32_t bps = 512) {
    return Bytes(disk.begin() + static_cast<std::ptrdiff_t>(first * bps),
                 disk.begin() + static_cast<std::ptrdiff_t>((first + count) * bps));
}

// A zeroed disk of `sectors` with `volume` copied in at `start`.
Bytes Place(const Bytes& volume, uint64_t start, uint64_t sectors, uint32_t bps = 512) {
    Bytes disk(sectors * bps, 0);
    std::copy(volume.begin(), volume.end(), disk.begin() + static_cast<std::ptrdiff_t>(start * bps));
    return disk;
}

// First sector at or after `from` whose bytes pass `test`.
template <class Test>
uint64_t FindSector(const Bytes& disk, uint64_t from, Test test) {
    for (uint64_t s = from; (s + 1) * 512 <= disk.size(); ++s)
        if (test(disk.data() + s * 512, disk.size() - s * 512)) return s;
    return ~0ull;
}

// ---------------------------------------------------------------------------
// The wiped-table disk: both volumes at their true starts and lengths.

TEST(CNTFSSearchController, FindsBothVolumesBehindAWipedTable) {
    ScanStateGuard guard(512);
    CMemoryDevice dev(Fixture("lost"));
    CNTFSSearchController c;
    FoundList found;
    CSearchStatistics stats;
    ScanWhole(c, dev, found.items, &stats);

    // start, sectors per cluster, length, flags, points. LOSTONE: both boot
    // sectors, the MFT pair at both places, folders, both restart pages (90
    // with the whole $AttrDef and $UpCase); LOSTTWO the same without a log
    // (70). At 2040 the first restart page reads as a second one (10 points);
    // only 248 of its $UpCase sectors lie where a volume there would put
    // them, which earns nothing, so it is dropped.
    const std::vector<Row> want = {{2048, 8, 16383, 0xE7, 90},
                                   {20480, 2, 24575, 0x27, 70}};
    EXPECT_EQ(NtfsRows(found.items), want);
    const CSearchedNTFSPartitionInfo* one = At(found.items, 2048, 8);
    const CSearchedNTFSPartitionInfo* two = At(found.items, 20480, 2);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(one->m_bootSector, 2048u);
    for (const CSearchedNTFSPartitionInfo* v : {one, two}) {
        SCOPED_TRACE(v->m_clusterBaseSector);
        EXPECT_EQ(v->m_attrDefMatchSectors, 5u);
        EXPECT_EQ(v->m_upCaseMatchSectors, 256u);
        EXPECT_EQ(v->m_mftRecordSector, v->m_clusterBaseSector + 32);
        EXPECT_EQ(v->m_folderEvidenceCount, 11u);
        EXPECT_EQ(v->m_evidenceScore, CNTFSSearchController::ScoreCandidate(*v));
    }
    // Neither backup boot sector is read as a volume of its own.
    for (const CSearchedPartitionInfo* p : found.items) {
        EXPECT_NE(p->m_clusterBaseSector, 2048u + 16383u);
        EXPECT_NE(p->m_clusterBaseSector, 20480u + 24575u);
    }
    EXPECT_EQ(stats.m_ntfsBootSectors, 4u);
    EXPECT_GT(stats.m_ntfsFileRecords, 400u);
    EXPECT_EQ(stats.m_ntfsFileRecords, stats.m_fileRecordsSeen);
    EXPECT_FALSE(c.MftInfos().empty());
    EXPECT_FALSE(c.FileRecordRuns().empty());
}

TEST(CNTFSSearchController, VolumeWithoutBootSectorsIsFoundFromItsMft) {
    ScanStateGuard guard(512);
    CMemoryDevice dev(Fixture("noboot"));
    CNTFSSearchController c;
    FoundList found;
    ScanWhole(c, dev, found.items);
    // The MFT pair at both places, folders and both restart pages: 70 with
    // the whole $AttrDef and $UpCase. The restart page read as a second one
    // at 2040 earns 10 and is dropped.
    const std::vector<Row> want = {{2048, 8, 16384, 0xE4, 70}};
    EXPECT_EQ(NtfsRows(found.items), want);
    const CSearchedNTFSPartitionInfo* v = At(found.items, 2048, 8);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->m_attrDefMatchSectors, 5u);
    EXPECT_EQ(v->m_upCaseMatchSectors, 256u);
    // Without a boot sector the length comes from the $Bitmap: 2048 clusters
    // (its 256 bytes give one bit per cluster), one more sector than the
    // boot sector's own length.
    EXPECT_EQ(v->m_clusterCount, 2048u);
    EXPECT_EQ(v->m_bitmapSectors, 16384u);
    EXPECT_EQ(v->m_volumeSerial, 0u);
}

// Wherever the volume lies against the block edges (a FILE record, an INDX
// block or a restart page cut by one), it is found with the same evidence.
TEST(CNTFSSearchController, BlockEdgesDoNotChangeWhatIsFound) {
    ScanStateGuard guard(512);
    const Bytes disk = Fixture("noboot");
    const Bytes volume = Slice(disk, 2048, 16384);
    const uint64_t restart = FindSector(volume, 0, [](const uint8_t* s, size_t) { return !std::memcmp(s, "RSTR", 4); });
    const uint64_t mft = FindSector(volume, 0, [](const uint8_t* s, size_t) {
        return !std::memcmp(s, "FILE", 4) && s[0xF2] == '$' && s[0xF4] == 'M';
    });
    const uint64_t indx = FindSector(volume, 0, [](const uint8_t* s, size_t n) {
        return HasIndxSignature(s, 512) && n >= 4096 && GetIndexRecordParent(s, 4096) > 5;
    });
    ASSERT_NE(restart, ~0ull);
    ASSERT_NE(mft, ~0ull);
    ASSERT_NE(indx, ~0ull);

    auto found = [&](uint64_t start) {
        CMemoryDevice dev(Place(volume, start, start + 16384 + 1000));
        CNTFSSearchController c;
        FoundList list;
        ScanWhole(c, dev, list.items);
        std::vector<Row> rows;
        for (Row r : NtfsRows(list.items)) {
            if (std::get<0>(r) != start) continue;
            std::get<0>(r) = 0;
            rows.push_back(r);
        }
        return rows;
    };
    const std::vector<Row> base = found(3000);
    ASSERT_EQ(base.size(), 1u);
    // Place the structure so that it starts k sectors before a block edge.
    auto startFor = [](uint64_t offset, uint64_t k) {
        uint64_t start = 5000 - (offset % 1000) - k;
        while (start < 1000) start += 1000;
        return start;
    };
    struct Case {
        const char* name;
        uint64_t start;
    };
    const Case cases[] = {
        {"$MFT record halves in two blocks", startFor(mft, 1)},
        {"INDX block 3 sectors before the edge", startFor(indx, 3)},
        {"INDX block 7 sectors before the edge", startFor(indx, 7)},
        {"first restart page 5 sectors before the edge", startFor(restart, 5)},
        {"second restart page 1 sector before the edge", startFor(restart + 8, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(found(c.start), base);
    }
}

// ---------------------------------------------------------------------------
// Boot sectors

struct BootCase {
    const char* name;
    uint64_t deviceSectors;
    uint64_t totalSectors;           // written into the boot sector
    std::vector<uint64_t> copies;    // sectors holding the boot sector
    std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> want;  // start, length, flags
};

TEST(CNTFSSearchController, BootSectorReadings) {
    ScanStateGuard guard(512);
    const Bytes lost = Fixture("lost");
    Bytes boot = Slice(lost, 2048, 1);
    ASSERT_TRUE(IsNTFSBootSector(boot.data()));
    const BootCase cases[] = {
        {"primary and backup", 30000, 16383, {2048, 2048 + 16383}, {{2048, 16383, 0x03}}},
        {"primary after its own length: the backup drops the side reading", 6000, 1000, {3000, 4000},
         {{3000, 1000, 0x03}}},
        {"lone backup: a volume before it and one at it", 6000, 1000, {4000}, {{3000, 1000, 0x02}, {4000, 1000, 0x01}}},
        {"near the device end: no primary", 5000, 1000, {4995}, {{3995, 1000, 0x02}}},
        // Past the device end the volume keeps its own length.
        {"eight sectors left: a primary", 5003, 1000, {4995}, {{3995, 1000, 0x02}, {4995, 1000, 0x01}}},
        {"backup one length in: no reading before sector 0", 30000, 16383, {10, 10 + 16383}, {{10, 16383, 0x03}}},
    };
    for (const BootCase& bc : cases) {
        SCOPED_TRACE(bc.name);
        Bytes b = boot;
        for (int i = 0; i < 8; ++i) b[40 + i] = static_cast<uint8_t>(bc.totalSectors >> (8 * i));
        Bytes diskBytes(bc.deviceSectors * 512, 0);
        for (uint64_t s : bc.copies) std::copy(b.begin(), b.end(), diskBytes.begin() + static_cast<std::ptrdiff_t>(s * 512));
        CMemoryDevice dev(diskBytes);
        CNTFSSearchController c;
        c.SetDevice(&dev);
        c.BeginScan();
        FeedBlocks(c, dev, AllBlocks(dev), nullptr);
        std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> got;
        for (const CSearchedNTFSPartitionInfo* p : c.Candidates())
            got.emplace_back(p->m_clusterBaseSector, p->m_sectorCount, p->m_evidenceFlags);
        EXPECT_EQ(got, bc.want);
        for (const CSearchedNTFSPartitionInfo* p : c.Candidates()) {
            EXPECT_EQ(p->m_sectorsPerCluster, 8);
            EXPECT_EQ(p->m_clusterCount, p->m_sectorCount / 8);
            EXPECT_NE(p->m_volumeSerial, 0u);
        }
    }
}

// ---------------------------------------------------------------------------
// Records cut by a block edge

TEST(CNTFSSearchController, RecordsCutByABlockEdgeAreExaminedWholeAtTheirFirstSector) {
    ScanStateGuard guard(512);
    const Bytes lost = Fixture("lost");
    const uint64_t fileSector = FindSector(lost, 2048, [](const uint8_t* s, size_t) {
        // A user file's record: in use, not a directory, not a metafile.
        return !std::memcmp(s, "FILE", 4) && s[22] == 1 && s[0xF2] != '$' && s[0xF2] != 0;
    });
    const uint64_t indxSector = FindSector(lost, 2048, [](const uint8_t* s, size_t n) {
        return HasIndxSignature(s, 512) && n >= 4096 && GetIndexRecordParent(s, 4096) > 5;
    });
    ASSERT_NE(fileSector, ~0ull);
    ASSERT_NE(indxSector, ~0ull);
    const Bytes file = Slice(lost, fileSector, 2);
    const Bytes indx = Slice(lost, indxSector, 8);

    struct Case {
        const char* name;
        uint64_t fileAt, indxAt;
        std::vector<uint64_t> blocks;
        size_t runs, indexRecords;
    };
    const Case cases[] = {
        {"inside a block", 1500, 2300, {0, 1, 2}, 1, 1},
        {"FILE halves at 999 and 1000, INDX from 997", 999, 1997, {0, 1, 2}, 1, 1},
        {"INDX with one sector in the old block", 300, 999, {0, 1, 2}, 1, 1},
        {"next block missing: nothing joined", 999, 1997, {0, 2}, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Bytes diskBytes(3000 * 512, 0);
        std::copy(file.begin(), file.end(), diskBytes.begin() + static_cast<std::ptrdiff_t>(k.fileAt * 512));
        std::copy(indx.begin(), indx.end(), diskBytes.begin() + static_cast<std::ptrdiff_t>(k.indxAt * 512));
        CMemoryDevice dev(diskBytes);
        CNTFSSearchController c;
        CSearchStatistics stats;
        c.SetDevice(&dev);
        c.BeginScan();
        FeedBlocks(c, dev, k.blocks, &stats);
        EXPECT_EQ(c.FileRecordRuns().size(), k.runs);
        if (k.runs) {
            EXPECT_EQ(c.FileRecordRuns().front().GetStartSector(), k.fileAt);
            EXPECT_EQ(stats.m_ntfsFileRecords, 1u);
        }
        EXPECT_EQ(c.IndexRecordCount(), k.indexRecords);
    }
}

// A 4096-byte FILE record (a volume made for 4096-byte sectors, copied to a
// disk of 512-byte sectors) spans 8 sectors: cut by a block edge anywhere, it
// is examined whole at its first sector.
TEST(CNTFSSearchController, A4096ByteRecordCutByABlockEdgeIsExaminedWhole) {
    ScanStateGuard guard(512);
    const Bytes volume = LoadFixture("ntfs/sector4k.img.gz");
    const std::u16string name = u"tiny.txt";
    const auto* nameBytes = reinterpret_cast<const uint8_t*>(name.data());
    uint64_t at = ~0ull;
    for (uint64_t off = 0; off + 4096 <= volume.size() && at == ~0ull; off += 4096) {
        const uint8_t* p = volume.data() + off;
        if (std::memcmp(p, "FILE", 4) != 0 || p[22] != 1) continue;
        if (std::search(p, p + 4096, nameBytes, nameBytes + name.size() * 2) != p + 4096) at = off;
    }
    ASSERT_NE(at, ~0ull);
    const Bytes record(volume.begin() + static_cast<std::ptrdiff_t>(at),
                       volume.begin() + static_cast<std::ptrdiff_t>(at + 4096));

    struct Case {
        const char* name;
        uint64_t fileAt;
        std::vector<uint64_t> blocks;
        size_t runs;
    };
    const Case cases[] = {
        {"inside a block", 1500, {0, 1, 2}, 1},
        {"half in each block", 996, {0, 1, 2}, 1},
        {"one sector in the old block", 999, {0, 1, 2}, 1},
        {"seven sectors in the old block", 1993, {0, 1, 2}, 1},
        {"next block missing: nothing joined", 996, {0, 2}, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Bytes diskBytes(3000 * 512, 0);
        std::copy(record.begin(), record.end(), diskBytes.begin() + static_cast<std::ptrdiff_t>(k.fileAt * 512));
        CMemoryDevice dev(diskBytes);
        CNTFSSearchController c;
        CSearchStatistics stats;
        c.SetDevice(&dev);
        c.BeginScan();
        FeedBlocks(c, dev, k.blocks, &stats);
        ASSERT_EQ(c.FileRecordRuns().size(), k.runs);
        EXPECT_EQ(stats.m_ntfsFileRecords, k.runs);
        if (k.runs) {
            EXPECT_EQ(c.FileRecordRuns().front().GetStartSector(), k.fileAt);
            EXPECT_EQ(c.KnownTypeFiles().size(), 0u);  // a text file is no known type
        }
    }
}

// INDX blocks of the root directory (MFT record 5) are not kept.
TEST(CNTFSSearchController, RootDirectoryIndexBlocksAreIgnored) {
    ScanStateGuard guard(512);
    const Bytes lost = Fixture("lost");
    const uint64_t root = FindSector(lost, 2048, [](const uint8_t* s, size_t n) {
        return HasIndxSignature(s, 512) && n >= 4096 && GetIndexRecordParent(s, 4096) == 5;
    });
    const uint64_t other = FindSector(lost, 2048, [](const uint8_t* s, size_t n) {
        return HasIndxSignature(s, 512) && n >= 4096 && GetIndexRecordParent(s, 4096) > 5;
    });
    ASSERT_NE(root, ~0ull);
    ASSERT_NE(other, ~0ull);
    Bytes diskBytes(2000 * 512, 0);
    std::copy(lost.begin() + static_cast<std::ptrdiff_t>(root * 512),
              lost.begin() + static_cast<std::ptrdiff_t>((root + 8) * 512), diskBytes.begin() + 100 * 512);
    std::copy(lost.begin() + static_cast<std::ptrdiff_t>(other * 512),
              lost.begin() + static_cast<std::ptrdiff_t>((other + 8) * 512), diskBytes.begin() + 200 * 512);
    CMemoryDevice dev(diskBytes);
    CNTFSSearchController c;
    c.SetDevice(&dev);
    c.BeginScan();
    FeedBlocks(c, dev, AllBlocks(dev), nullptr);
    EXPECT_EQ(c.IndexRecordCount(), 1u);
}

// A unit held at the end of one scan is never glued to the next scan's
// first block.
TEST(CNTFSSearchController, HeldBytesDoNotOutliveTheScan) {
    ScanStateGuard guard(512);
    const Bytes lost = Fixture("lost");
    const uint64_t fileSector = FindSector(lost, 2048, [](const uint8_t* s, size_t) {
        return !std::memcmp(s, "FILE", 4) && s[22] == 1 && s[0xF2] != '$' && s[0xF2] != 0;
    });
    ASSERT_NE(fileSector, ~0ull);
    Bytes first(1000 * 512, 0);
    std::copy(lost.begin() + static_cast<std::ptrdiff_t>(fileSector * 512),
              lost.begin() + static_cast<std::ptrdiff_t>((fileSector + 1) * 512), first.begin() + 999 * 512);
    Bytes second(2000 * 512, 0);
    std::copy(lost.begin() + static_cast<std::ptrdiff_t>((fileSector + 1) * 512),
              lost.begin() + static_cast<std::ptrdiff_t>((fileSector + 2) * 512), second.begin() + 1000 * 512);
    CMemoryDevice a(first), b(second);
    CNTFSSearchController c;
    c.SetDevice(&a);
    c.BeginScan();
    FeedBlocks(c, a, {0}, nullptr);
    c.EndScan(nullptr);
    c.SetDevice(&b);
    c.BeginScan();
    FeedBlocks(c, b, {1}, nullptr);
    EXPECT_TRUE(c.FileRecordRuns().empty());
}

// ---------------------------------------------------------------------------
// Points and the end of a scan

TEST(CNTFSSearchController, EvidencePoints) {
    constexpr uint64_t kNone = ~0ull;
    struct Case {
        const char* name;
        uint32_t flags;
        uint64_t attrDef, upCase, logFile;
        uint64_t points;
        uint32_t bps = 512;
    };
    const Case cases[] = {
        {"both boot sectors", 0x03, kNone, kNone, kNone, 20},
        {"$MFT record alone", 0x08, kNone, kNone, kNone, 10},
        {"pair seen at both places", 0x04, kNone, kNone, kNone, 30},
        {"every flag", 0xFF, kNone, kNone, kNone, 90},
        {"folder only with whole $AttrDef and $UpCase", 0x20, 5, 256, 0, 20},
        {"$AttrDef of 12 sectors counts 10", 0x20, 12, 0, 0, 10},
        {"half the $UpCase earns nothing", 0, 0, 128, 0, 0},
        {"one $UpCase sector short earns nothing", 0, 0, 255, 0, 0},
        {"two of five $AttrDef sectors earn nothing", 0, 2, 0, 0, 0},
        {"$LogFile count below a whole table", 0, 0, 0, 5000, 0},
        {"huge counts stay at 10", 0, ~0ull >> 1, ~0ull >> 1, ~0ull >> 1, 30},
        {"4096-byte sectors: whole tables in 1 and 32 sectors", 0, 1, 32, 0, 20, 4096},
        {"4096-byte sectors: one $UpCase sector short", 0, 1, 31, 0, 10, 4096},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CSearchedNTFSPartitionInfo c;
        c.m_evidenceFlags = k.flags;
        c.m_attrDefMatchSectors = k.attrDef;
        c.m_upCaseMatchSectors = k.upCase;
        c.m_logFileMatchSectors = k.logFile;
        EXPECT_EQ(CNTFSSearchController::ScoreCandidate(c, k.bps), k.points);
    }
}

// What is left of a volume known only from its folders: the $AttrDef and
// $UpCase records and data, the first `indexBlocks` INDX blocks of ordinary
// folders and those folders' records. Boot sectors, restart pages and every
// other FILE record and INDX block are wiped.
Bytes FolderOnlyVolume(int indexBlocks) {
    Bytes volume = Slice(Fixture("noboot"), 2048, 16384);
    const uint64_t sectors = volume.size() / 512;
    std::set<uint64_t> folders;
    int kept = 0;
    for (uint64_t s = 0; s + 8 <= sectors; ++s) {
        uint8_t* p = volume.data() + s * 512;
        if (!HasIndxSignature(p, 512)) continue;
        const uint64_t parent = GetIndexRecordParent(p, 4096);
        if (kept < indexBlocks && parent > 5 && parent < 16) continue;  // system indexes
        if (kept < indexBlocks && parent >= 16) {
            folders.insert(parent);
            ++kept;
            s += 7;
            continue;
        }
        std::memset(p, 0, 512);
    }
    for (uint64_t s = 0; s + 2 <= sectors; ++s) {
        uint8_t* p = volume.data() + s * 512;
        if (!std::memcmp(p, "RSTR", 4) || !std::memcmp(p + 3, "NTFS    ", 8)) {
            std::memset(p, 0, 512);
            continue;
        }
        if (std::memcmp(p, "FILE", 4) != 0) continue;
        Bytes copy(p, p + 1024);
        if (IsAttrDefFileRecord(copy.data()) || IsUpCaseFileRecord(copy.data())) continue;
        CFileRecordBuffer record(copy.data(), 1024, 1);
        if (record.IsValid() && IsIndexedDirectoryFileRecord(record.GetRecord(), 1024) &&
            folders.count(record.GetRecordNumber()))
            continue;
        std::memset(p, 0, 512);
    }
    return volume;
}

// A candidate known only from one folder block (flag 0x20 alone, no second
// folder block, nothing carved) that scores through its $AttrDef and $UpCase
// data is dropped once 50 or more candidates remain; below 50, or with more
// folder evidence, it stays.
TEST(CNTFSSearchController, FolderOnlyCandidatesGoWhenFiftyOrMoreRemain) {
    ScanStateGuard guard(512);
    const Bytes boot = Slice(Fixture("lost"), 2048, 1);  // LOSTONE: 16383 sectors
    constexpr uint64_t kStart = 40000;
    struct Case {
        const char* name;
        int bootPairs;      // other candidates that stay (20 points each)
        int indexBlocks;    // folder blocks of the folder-only volume
        bool volumeListed;
    };
    const Case cases[] = {
        {"49 remain: it stays", 48, 1, true},
        {"50 remain: it goes", 49, 1, false},
        {"many more remain: it goes", 60, 1, false},
        {"a second folder block keeps it", 49, 2, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Bytes volume = FolderOnlyVolume(k.indexBlocks);
        Bytes disk = Place(volume, kStart, kStart + 16384 + 100);
        for (int i = 0; i < k.bootPairs; ++i) {
            for (uint64_t s : {100ull + i, 100ull + i + 16383}) {
                std::copy(boot.begin(), boot.end(), disk.begin() + static_cast<std::ptrdiff_t>(s * 512));
            }
        }
        CMemoryDevice dev(disk);
        CNTFSSearchController c;
        FoundList found;
        ScanWhole(c, dev, found.items);
        const CSearchedNTFSPartitionInfo* v = At(found.items, kStart, 8);
        EXPECT_EQ(found.items.size(), static_cast<size_t>(k.bootPairs) + (k.volumeListed ? 1 : 0));
        if (!k.volumeListed) {
            EXPECT_EQ(v, nullptr);
            continue;
        }
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->m_evidenceFlags, 0x20u);
        EXPECT_EQ(v->m_attrDefMatchSectors, 5u);
        EXPECT_EQ(v->m_upCaseMatchSectors, 256u);
        EXPECT_EQ(v->m_evidenceScore, 20u);
        EXPECT_EQ(v->m_folderEvidenceCount, static_cast<uint64_t>(k.indexBlocks - 1));
        EXPECT_EQ(v->m_carvedMatchCount, 0u);
    }
}

TEST(CNTFSSearchController, WeakCandidatesAreDroppedAndTheProgressModeIsPerScan) {
    ScanStateGuard guard(512);
    const Bytes lost = Fixture("lost");
    const Bytes boot = Slice(lost, 2048, 1);
    // A lone primary boot sector scores 10 and goes; the pair scores 20.
    Bytes diskBytes(40000 * 512, 0);
    for (uint64_t s : {100ull, 100ull + 16383, 20000ull, 30000ull, 31000ull})
        std::copy(boot.begin(), boot.end(), diskBytes.begin() + static_cast<std::ptrdiff_t>(s * 512));
    CMemoryDevice dev(diskBytes);
    CNTFSSearchController c;
    FoundList found;
    ScanWhole(c, dev, found.items);
    ASSERT_EQ(found.items.size(), 1u);
    EXPECT_EQ(found.items[0]->m_clusterBaseSector, 100u);
    EXPECT_EQ(found.items[0]->m_evidenceScore, 20u);
    EXPECT_TRUE(c.Candidates().empty());  // handed over
    EXPECT_EQ(CDataBase::GetInstance()->m_manyNtfsCandidates.load(), 1);
    // The next scan starts in the plain progress mode again.
    CMemoryDevice empty(Bytes(2000 * 512, 0));
    c.SetDevice(&empty);
    c.BeginScan();
    EXPECT_EQ(CDataBase::GetInstance()->m_manyNtfsCandidates.load(), 0);
    c.EndScan(nullptr);
}

// ---------------------------------------------------------------------------
// Saved evidence

TEST(CNTFSSearchController, SavedEvidenceRoundTrip) {
    ScanStateGuard guard(512);
    {
        CNTFSSearchController empty;
        CMemoryRSData store;
        store.OpenSection(&RS_SECTION_CONTROLLERS);
        empty.Save(&store);
        EXPECT_EQ(store.SectionBytes(RS_SECTION_CONTROLLERS), Bytes(16, 0));
    }
    CMemoryDevice dev(Fixture("lost"));
    CNTFSSearchController c;
    FoundList found;
    ScanWhole(c, dev, found.items);
    CMemoryRSData store;
    store.OpenSection(&RS_SECTION_CONTROLLERS);
    c.Save(&store);
    const Bytes bytes = store.SectionBytes(RS_SECTION_CONTROLLERS);
    uint64_t mftCount = 0;
    std::memcpy(&mftCount, bytes.data(), 8);
    EXPECT_EQ(mftCount, c.MftInfos().size());

    CMemoryRSData reader(RS_MODE_READ);
    reader.AddSection(RS_SECTION_CONTROLLERS, bytes);
    reader.OpenSection(&RS_SECTION_CONTROLLERS);
    CNTFSSearchController loaded;
    loaded.Load(&reader);
    EXPECT_EQ(loaded.MftInfos().size(), c.MftInfos().size());
    EXPECT_EQ(loaded.FileRecordRuns().size(), c.FileRecordRuns().size());
    CMemoryRSData again;
    again.OpenSection(&RS_SECTION_CONTROLLERS);
    loaded.Save(&again);
    EXPECT_EQ(again.SectionBytes(RS_SECTION_CONTROLLERS), bytes);

    // Cut anywhere, the load ends in the store's short read.
    for (size_t cut : {size_t{3}, size_t{8 + 20}, bytes.size() - 1}) {
        CMemoryRSData shortReader(RS_MODE_READ);
        shortReader.AddSection(RS_SECTION_CONTROLLERS, Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
        shortReader.OpenSection(&RS_SECTION_CONTROLLERS);
        CNTFSSearchController partial;
        try {
            partial.Load(&shortReader);
            ADD_FAILURE() << "no failure at " << cut;
        } catch (const CRSException& e) {
            EXPECT_EQ(e.GetCode(), RS_ERR_SHORT_READ) << cut;
        }
    }
}

}  // namespace
