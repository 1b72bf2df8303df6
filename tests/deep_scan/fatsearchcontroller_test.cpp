/*
 * Exercises the FAT volume search on disks held in memory, built from fixture images or from
 * hand-made boot sectors. A controller gets a device, is fed blocks, boot sectors, FAT starts or
 * folder sectors, and gathers candidates until CollectFoundPartitions is called. The pause flag in
 * the CDataBase singleton decides what that call does: with the flag at 0 the candidates pass to
 * the caller, who must delete them; with the flag at 1 they are lent and stay with the controller.
 * The sector size lives in the same singleton, so both values have to be set before a scan.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "deep_scan/fatsearchcontroller.h"
#include "deep_scan/searchmachine.h"
#include "device/database.h"
#include "device/idevice.h"
#include "filesystem/fatbootsector.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rawfileinfo.h"
#include "filesystem/rawfileinfolist.h"
#include "scanfakes.h"
#include "scanhelpers.h"
#include "support/memorydevice.h"
#include "support/memoryrsdata.h"
#include "support/sizeonlydevice.h"
#include "support/testfiles.h"
#include "tools/api/rsexception.h"
#include "tools/api/searchstatistics.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Sets the shared sector size for one test and puts it back to 512 when the scope ends. The
// destructor also clears the pause flag, so an ASSERT that leaves a test while it is paused does
// not make the next test start paused.
struct SectorSizeGuard {
    explicit SectorSizeGuard(uint32_t bps) {
        CDataBase::GetInstance()->m_bytesPerSector = bps;
        CDataBase::GetInstance()->m_scanPaused = 0;
    }
    ~SectorSizeGuard() {
        CDataBase::GetInstance()->m_bytesPerSector = 512;
        CDataBase::GetInstance()->m_scanPaused = 0;
    }
};

// Deletes what a completed collection handed over.
struct FoundList {
    // Must be filled by a collection made with the pause flag at 0. Lent candidates would be freed
    // here and again by the controller that still holds them.
    std::vector<CSearchedPartitionInfo*> items;
    ~FoundList() {
        for (CSearchedPartitionInfo* p : items) delete p;
    }
};

using scantest::Paths;
using scantest::TreeOf;

// The sectors value has to match the fixture's real size in units of 512 bytes; MakeDisk checks
// this when it loads the image.
struct Placed {
    const char* name;
    uint64_t start;  // sector on the disk
    uint64_t sectors;
};

// A disk with no partition table holding the fixture volumes at the given
// sectors.
Bytes MakeDisk(const std::vector<Placed>& volumes, uint64_t totalSectors) {
    // Sectors between and after the volumes stay zero, so evidence comes from the fixtures alone.
    // The copy below has no bounds check of its own, hence each start plus length must fit in
    // totalSectors: in the lost-table disk the last volume ends at 87500 + 2880 = 90380, below
    // 91000.
    Bytes disk(totalSectors * 512, 0);
    for (const Placed& v : volumes) {
        const Bytes image = LoadFixture(std::string("fat/") + v.name + ".img.gz");
        EXPECT_EQ(image.size(), v.sectors * 512) << v.name;
        std::copy(image.begin(), image.end(), disk.begin() + static_cast<std::ptrdiff_t>(v.start * 512));
    }
    return disk;
}

// Gives the first candidate that starts at the boot sector, or null if there is none. The downcast
// is valid because the lists passed in come from FAT controllers alone.
const CFATSearchedPartitionInfo* AtBoot(const std::vector<CSearchedPartitionInfo*>& found, uint64_t boot) {
    for (CSearchedPartitionInfo* p : found)
        if (p->m_bootSector == boot) return static_cast<const CFATSearchedPartitionInfo*>(p);
    return nullptr;
}

// The three volumes of the lost-table disk: FAT32 at 2990 so that its boot
// sectors and its FATs fall into different blocks.
const std::vector<Placed> kLostTable = {
    {"fat32", 2990, 68000}, {"fat16", 71053, 16384}, {"fat12", 87500, 2880}};
constexpr uint64_t kLostTableSectors = 91000;

TEST(CFATSearchController, FindsEveryVolumeOfADiskWithoutPartitionTable) {
    SectorSizeGuard bps(512);
    CMemoryDevice dev(MakeDisk(kLostTable, kLostTableSectors));
    CFATSearchController c;
    FoundList found;
    scantest::ScanWhole(c, dev, found.items);

    // Offsets from the volume start to cluster 2 include the reserved sectors, the FATs and, for
    // FAT12 and FAT16, the fixed root: FAT16 has 1 + 2 x 64 + 32 = 161. The root column therefore
    // has two meanings: the root's first cluster for FAT32 and the root's length in sectors for
    // the other two.
    const struct {
        uint64_t boot, base, length;
        int type;
        uint32_t flags;
        uint32_t root;
    } want[] = {
        {2990, 2990 + 1078, 68000, 3, 0x3DC, 2},
        {71053, 71053 + 161, 16384, 2, 0x3D2, 32},
        {87500, 87500 + 33, 2880, 1, 0x3D1, 14},
    };
    for (const auto& w : want) {
        SCOPED_TRACE(w.boot);
        const CFATSearchedPartitionInfo* p = AtBoot(found.items, w.boot);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->m_fsType, w.type);
        EXPECT_EQ(p->m_clusterBaseSector, w.base);
        EXPECT_EQ(p->m_sectorCount, w.length);
        // The mask leaves bit 0x020 unchecked. In the rest, 0x3C0 stands for both FAT copies seen
        // and 0x010 for a folder that points at the volume. The low bits differ by type: 0x001 for
        // FAT12, 0x002 for FAT16, and 0x004 with 0x008 for a FAT32 volume whose first and backup
        // boot sectors were both read.
        EXPECT_EQ(p->m_flags & 0x3DF, w.flags);
        EXPECT_EQ(p->m_rootClusterOrDirSectors, w.root);
        EXPECT_EQ(p->m_evidenceScore, 100u);
        // Their own folders point at them too.
        EXPECT_GT(p->m_folderEvidenceCount, 0u);
    }
    // The side readings of the FAT32 pair (backup reading of the first copy,
    // first-sector reading of the backup) had no FAT starts and were dropped.
    EXPECT_EQ(AtBoot(found.items, 2984), nullptr);
    // The backup lies at 2990 + 6 = 2996, so taking it for a first sector would leave a candidate
    // starting there. The check before this one is the mirror case: the first copy taken for a
    // backup would start the volume at 2990 - 6 = 2984.
    EXPECT_EQ(AtBoot(found.items, 2996), nullptr);
    // Handed over: the controller holds nothing after a completed run, but
    // keeps its directory sectors for the trees.
    EXPECT_TRUE(c.Partitions().empty());
    EXPECT_EQ(c.PendingFATStarts(), 0u);
    EXPECT_FALSE(c.FolderSectors().empty());

    // Each found volume opens to the tree its intact image gives.
    for (const Placed& v : kLostTable) {
        SCOPED_TRACE(v.name);
        CSearchedPartitionInfo* p = const_cast<CFATSearchedPartitionInfo*>(AtBoot(found.items, v.start));
        ASSERT_NE(p, nullptr);
        const std::set<std::string> onDisk = TreeOf(c, p, &dev);

        // The same image scanned by itself starts at sector 0. Equal trees show that the offset on
        // the large disk is applied to folder and cluster positions alike.
        CMemoryDevice alone(LoadFixture(std::string("fat/") + v.name + ".img.gz"));
        CFATSearchController single;
        FoundList own;
        scantest::ScanWhole(single, alone, own.items);
        CSearchedPartitionInfo* q = const_cast<CFATSearchedPartitionInfo*>(AtBoot(own.items, 0));
        ASSERT_NE(q, nullptr);
        const std::set<std::string> intact = TreeOf(single, q, &alone);
        // Without a lower bound, two empty trees would compare equal and the test would pass
        // without opening anything.
        EXPECT_GE(intact.size(), 10u);
        EXPECT_EQ(onDisk, intact);
    }
    // With no device to read from, the tree has to come out empty instead of failing.
    EXPECT_TRUE(TreeOf(c, found.items.front(), nullptr).empty());
}

TEST(CFATSearchController, VolumesWithoutTheirBootSector) {
    SectorSizeGuard bps(512);
    // FAT32 without its first boot sector: the backup at S + 6 and both FAT
    // starts still give it at its true start.
    {
        Bytes disk = MakeDisk({{"fat32", 2048, 68000}}, 71000);
        // Clears just sector 2048, so the backup at 2054 is still there to be read.
        std::fill_n(disk.begin() + 2048 * 512, 512, 0);
        CMemoryDevice dev(std::move(disk));
        CFATSearchController c;
        FoundList found;
        scantest::ScanWhole(c, dev, found.items);
        const CFATSearchedPartitionInfo* p = AtBoot(found.items, 2048);
        ASSERT_NE(p, nullptr);
        // Compared with the intact volume, 0x004 is gone and 0x008 remains, because the backup is
        // now the one boot sector read. The mask leaves out the folder bit 0x010 as well as 0x020.
        EXPECT_EQ(p->m_flags & 0x3CF, 0x3C8u);
        EXPECT_EQ(p->m_clusterBaseSector, 2048u + 1078);
        EXPECT_EQ(p->m_sectorCount, 68000u);
        // Both FAT starts were seen, yet the score is 95 and not 100: the missing first boot
        // sector costs five points.
        EXPECT_EQ(p->m_evidenceScore, 95u);
    }
    // FAT16 without its boot sector: rebuilt from its folders. "/Docs" is
    // cluster 2 and "/Docs/Nested Folder" cluster 3; the second confirms the
    // one-sector-per-cluster reading of the first.
    {
        Bytes disk = LoadFixture("fat/fat16.img.gz");
        // FAT16 keeps no backup boot sector, so clearing this one leaves folder entries as the
        // source of the geometry.
        std::fill_n(disk.begin(), 512, 0);
        CMemoryDevice dev(std::move(disk));
        CFATSearchController c;
        FoundList found;
        scantest::ScanWhole(c, dev, found.items);
        const CFATSearchedPartitionInfo* p = AtBoot(found.items, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->m_fsType, 2);
        // The flags are compared without a mask: a candidate rebuilt from folders carries the
        // folder bit and no boot sector or FAT bits.
        EXPECT_EQ(p->m_flags, 0x010u);
        EXPECT_EQ(p->m_sectorsPerCluster, 1);
        // Cluster 2 lies at the base itself, 161, and cluster 3 at 161 + (3 - 2) x 1 = 162.
        // Finding the nested folder there is what singles out one sector per cluster from the
        // other sizes tried.
        EXPECT_EQ(p->m_clusterBaseSector, 161u);
        EXPECT_EQ(p->m_sectorCount, 16384u);
        EXPECT_EQ(p->m_sectorsPerFAT, 64u);
        EXPECT_EQ(p->m_rootClusterOrDirSectors, 32u);
        EXPECT_GE(p->m_folderEvidenceCount, 1u);
        // The score stays 0 because no boot sector was read. Such a candidate survives the pruning
        // through its folder count, which is why the loop below expects a count above zero on
        // whatever was kept.
        EXPECT_EQ(p->m_evidenceScore, 0u);
        for (const CSearchedPartitionInfo* q : found.items) EXPECT_GT(q->m_folderEvidenceCount, 0u);
        const std::set<std::string> tree = TreeOf(c, const_cast<CFATSearchedPartitionInfo*>(p), &dev);
        EXPECT_FALSE(tree.empty());
    }
}

TEST(CFATSearchController, AFat16RootOf100FilesOpensWithAllOfThem) {
    SectorSizeGuard bps(512);
    Bytes disk = MakeDisk({{"fat16", 5000, 16384}}, 22000);
    // The fixed root follows one reserved sector and two FATs of 64 sectors;
    // 100 more files go after its last entry.
    const uint64_t rootOffset = (5000 + 1 + 2 * 64) * 512ull;
    // A first byte of zero marks the end of a FAT directory. The loop below steps over the 32-byte
    // entries the fixture already has and stops at the first free slot.
    uint64_t at = rootOffset;
    while (disk[at] != 0) at += 32;
    for (int i = 0; i < 100; ++i) {
        // Eight name characters padded with spaces plus three for the extension make 11 bytes; the
        // twelfth holds the terminator that snprintf writes and memcpy leaves behind.
        char name[12];
        std::snprintf(name, sizeof name, "R%03d    TXT", i);
        std::memcpy(&disk[at], name, 11);
        disk[at + 11] = 0x20;
        // Start clusters 5000 to 5099 are inside the volume, which has 16384 - 161 = 16223 sectors
        // of data at one sector per cluster. The FATs are not changed, since the test counts names
        // and reads no contents.
        const uint32_t cluster = 5000 + static_cast<uint32_t>(i);
        disk[at + 26] = static_cast<uint8_t>(cluster);
        disk[at + 27] = static_cast<uint8_t>(cluster >> 8);
        disk[at + 28] = 10;
        at += 32;
    }
    // The root area has room for 32 x 16 = 512 entries. Running past it would put entries into the
    // first data cluster, and the count below would no longer be about the root alone.
    ASSERT_LE(at, rootOffset + 512ull * 32);
    CMemoryDevice dev(std::move(disk));
    CFATSearchController c;
    FoundList found;
    scantest::ScanWhole(c, dev, found.items);
    const CFATSearchedPartitionInfo* p = AtBoot(found.items, 5000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_rootClusterOrDirSectors, 32u);
    CNode* root = c.BuildFileTree(const_cast<CFATSearchedPartitionInfo*>(p), &dev, nullptr);
    ASSERT_NE(root, nullptr);
    int files = 0;
    for (CNode* ch = root->GetFirstChild(); ch; ch = ch->GetNextSibling()) {
        const std::string n = ch->GetProfile()->GetName();
        // An added file shows up as "R000.TXT", eight characters with the padding removed. Length,
        // first letter and ending together keep the fixture's own root entries out of the count.
        files += n.size() == 8 && n[0] == 'R' && n.substr(4) == ".TXT";
    }
    // BuildFileTree leaves the tree to its caller. By now the count is a plain number, so the
    // nodes can go before it is checked.
    DeleteNodeTree(root);
    EXPECT_EQ(files, 100);
}

TEST(CFATSearchController, FourKilobyteSectorsCountTheRootInDeviceSectors) {
    SectorSizeGuard bps(4096);
    // The device gets the same 4096 as the guard sets in CDataBase. The two have to agree, because
    // sector numbers from the scan are used to read from the device.
    CMemoryDevice dev(LoadFixture("fat/fat16-4k.img.gz"), 4096);
    CFATSearchController c;
    FoundList found;
    scantest::ScanWhole(c, dev, found.items);
    const CFATSearchedPartitionInfo* p = AtBoot(found.items, 0);
    ASSERT_NE(p, nullptr);
    // 512 root entries of 32 bytes are 4 sectors of 4096 bytes: data at 1 + 2 x 3 + 4.
    EXPECT_EQ(p->m_rootClusterOrDirSectors, 4u);
    EXPECT_EQ(p->m_clusterBaseSector, 11u);
    EXPECT_EQ(p->m_clusterCount, 5109u);
    EXPECT_EQ(p->m_evidenceScore, 100u);
    // Every directory sector is recorded under its own 4096-byte sector number.
    for (const FIRST_FOLDER_SECTOR& r : c.FolderSectors()) EXPECT_LT(r.m_sector, dev.GetSectorCount());
    EXPECT_FALSE(TreeOf(c, const_cast<CFATSearchedPartitionInfo*>(p), &dev).empty());
}

// A boot sector with the fields the search reads.
Bytes BootSector(int type, uint8_t spc, uint16_t reserved, uint8_t fats, uint16_t rootEntries, uint32_t total,
                 uint32_t fatSize, uint32_t rootCluster = 2) {
    // The type is 1 for FAT12, 2 for FAT16 and 3 for FAT32. Fields not written stay zero, and in a
    // FAT boot sector a zero 16-bit size means that the 32-bit field holds the value.
    Bytes s(512, 0);
    s[0] = 0xEB;
    s[1] = 0x58;
    s[2] = 0x90;
    std::memcpy(&s[3], "MSWIN4.1", 8);
    // Bytes 11 and 12 are the sector size in little-endian order: 0x0200, which is 512.
    s[11] = 0x00;
    s[12] = 0x02;
    s[FatBootSectorRaw::kSectorsPerCluster] = spc;
    s[FatBootSectorRaw::kReservedSectors] = static_cast<uint8_t>(reserved);
    s[FatBootSectorRaw::kReservedSectors + 1] = static_cast<uint8_t>(reserved >> 8);
    s[FatBootSectorRaw::kNumberOfFats] = fats;
    s[21] = 0xF8;
    auto le16 = [&](size_t at, uint32_t v) {
        s[at] = static_cast<uint8_t>(v);
        s[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto le32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) s[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    if (type == 3) {
        // For FAT32 the rootEntries argument is not used, because its root is an ordinary cluster
        // chain that starts at rootCluster.
        le32(FatBootSectorRaw::kTotalSectors32, total);
        le32(FatBootSectorRaw::kFatSize32, fatSize);
        le32(FatBootSectorRaw::kRootCluster, rootCluster);
        s[66] = 0x29;
        std::memcpy(&s[FatBootSectorRaw::kTypeText32], "FAT32   ", 8);
    } else {
        le16(FatBootSectorRaw::kRootEntryCount, rootEntries);
        // A total goes into exactly one of the two fields. For example, 20000 fits the 16-bit one,
        // while 200000 is above 65535 and goes to the 32-bit one.
        if (total < 0x10000)
            le16(FatBootSectorRaw::kTotalSectors16, total);
        else
            le32(FatBootSectorRaw::kTotalSectors32, total);
        le16(FatBootSectorRaw::kFatSize16, fatSize);
        s[38] = 0x29;
        std::memcpy(&s[FatBootSectorRaw::kTypeText16], type == 1 ? "FAT12   " : "FAT16   ", 8);
    }
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

TEST(CFATSearchController, BootSectorGeometryChecks) {
    SectorSizeGuard bps(512);
    CSizeOnlyDevice dev(1'000'000);
    // Two rejected rows in numbers. The FAT16 volume with 20-sector tables has (200000 - 4 - 40 -
    // 32) / 4 = 49981 clusters, but such a table holds 20 x 256 = 5120 entries. In the row whose
    // data area lies past the end, two FATs of 0x80000000 sectors add up to 2^32, which 32-bit
    // arithmetic would turn into 0.
    const struct {
        const char* what;
        Bytes boot;
        uint64_t sector;
        size_t candidates;  // primary and backup readings made
    } cases[] = {
        {"FAT16 sound", BootSector(2, 4, 4, 2, 512, 200000, 200), 5000, 1},
        {"FAT32 sound: also the backup reading", BootSector(3, 8, 32, 2, 0, 600000, 600), 5000, 2},
        {"FAT32 below sector 6: no backup reading", BootSector(3, 8, 32, 2, 0, 600000, 600), 3, 1},
        // The FATs claim more sectors than the volume has: the data area
        // would start past its end (a wrapped subtraction would pass).
        {"data area past the end", BootSector(3, 1, 32, 2, 0, 70000, 0x80000000u), 5000, 0},
        {"FAT too small for the clusters", BootSector(2, 4, 4, 2, 512, 200000, 20), 5000, 0},
        {"FAT12 with FAT16 cluster count", BootSector(1, 1, 1, 2, 224, 20000, 200), 5000, 0},
        // FAT16 ends at 65,524 clusters; 65,525 are FAT32's.
        {"FAT16 of 65,524 clusters", BootSector(2, 1, 1, 2, 512, 1 + 2 * 256 + 32 + 65524, 256), 5000, 1},
        {"FAT16 of 65,525 clusters", BootSector(2, 1, 1, 2, 512, 1 + 2 * 256 + 32 + 65525, 256), 5000, 0},
        // A table of 64 sectors holds 16,384 entries: two reserved and 16,382 clusters.
        {"FAT16 table with room for the clusters", BootSector(2, 4, 4, 2, 512, 4 + 128 + 32 + 16382 * 4, 64), 5000, 1},
        {"FAT16 table without room for the two reserved entries",
         BootSector(2, 4, 4, 2, 512, 4 + 128 + 32 + 16383 * 4, 64), 5000, 0},
        // FAT32 cluster numbers end at 0x0FFFFFF6, below the bad mark.
        {"FAT32 of 0x0FFFFFF5 clusters", BootSector(3, 1, 32, 2, 0, 32 + 2 * 2097152 + 0x0FFFFFF5, 2097152), 5000, 2},
        {"FAT32 of 0x0FFFFFF6 clusters", BootSector(3, 1, 32, 2, 0, 32 + 2 * 2097152 + 0x0FFFFFF6, 2097152), 5000, 0},
        {"FAT32 root beyond the clusters", BootSector(3, 8, 32, 2, 0, 600000, 600, 0x7FFFFFF), 5000, 0},
        // A volume past the device end keeps the geometry its boot sector gives.
        {"volume past the device end", BootSector(3, 8, 32, 2, 0, 600000, 600), 999'990, 2},
        {"boot sector past the device end", BootSector(2, 4, 4, 2, 512, 200000, 200), 1'000'000, 0},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        // A fresh controller per row, so candidates and pending FAT starts from one row do not add
        // to the counts of the next.
        CFATSearchController c;
        c.SetDevice(&dev);
        c.BeginScan();
        c.AddBootSector(t.sector, t.boot);
        EXPECT_EQ(c.Partitions().size(), t.candidates);
        // A candidate waits for the start of both its FAT copies. The sound FAT32 volume at 5000
        // expects them at 5032 and 5632, and its backup reading, six sectors lower, at 5026 and
        // 5626: four in all.
        EXPECT_EQ(c.PendingFATStarts(), 2 * t.candidates);
    }
    // A volume reaching past the device end keeps its own length: only what
    // lies on the device can be read.
    CFATSearchController c;
    c.SetDevice(&dev);
    // The volume would end at 1,900,000, far beyond the device. With 16 sectors per cluster it has
    // (1,000,000 - 548) / 16 = 62465 clusters, within the FAT16 limit, so nothing but its length
    // is unusual.
    c.AddBootSector(900'000, BootSector(2, 16, 4, 2, 512, 1'000'000, 256));
    ASSERT_EQ(c.Partitions().size(), 1u);
    EXPECT_EQ((*c.Partitions().begin())->m_sectorCount, 1'000'000u);
    EXPECT_EQ((*c.Partitions().begin())->m_fsType, 2);
}

TEST(CFATSearchController, EvidencePointsAndPruning) {
    SectorSizeGuard bps(512);
    CSizeOnlyDevice dev(1'000'000);
    // Placed at sector 5000, this volume has its first FAT at 5000 + 4 = 5004 and its second at
    // 5004 + 200 = 5204. Sector 5005 in the last row lies inside the first FAT but is not its
    // start, so it must not count.
    const Bytes fat16 = BootSector(2, 4, 4, 2, 512, 200000, 200);
    // S + reserved and S + reserved + sectors per FAT.
    const struct {
        const char* what;
        std::vector<uint64_t> fatStarts;
        size_t kept;
        uint64_t score;
        uint32_t fatFlags;
    } cases[] = {
        {"no FAT seen, no folder: pruned", {}, 0, 0, 0},
        {"copy 1 seen", {5004}, 1, 95, 0x0C0},
        {"copy 2 seen", {5204}, 1, 95, 0x300},
        {"both seen", {5004, 5204}, 1, 100, 0x3C0},
        {"a FAT start elsewhere", {5005}, 0, 0, 0},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        CFATSearchController c;
        c.SetDevice(&dev);
        c.AddBootSector(5000, fat16);
        for (uint64_t s : t.fatStarts) c.MarkFATTableSector(s);
        FoundList found;
        // The guard left the pause flag at 0, so this is a final collection: it prunes what has no
        // evidence and hands over the rest.
        c.CollectFoundPartitions(found.items, nullptr);
        ASSERT_EQ(found.items.size(), t.kept);
        // Rows that expect nothing have no first item to look at.
        if (!t.kept) continue;
        const auto* p = static_cast<const CFATSearchedPartitionInfo*>(found.items[0]);
        EXPECT_EQ(p->m_evidenceScore, t.score);
        EXPECT_EQ(p->m_flags & 0x3C0, t.fatFlags);
    }
}

TEST(CFATSearchController, FolderSectorsMatchOrRebuild) {
    SectorSizeGuard bps(512);
    CSizeOnlyDevice dev(1'000'000);
    // A FAT32 candidate with cluster 2 at sector 10000 and 8 sectors per
    // cluster; the folder of cluster 5 starts at 10000 + 3 x 8.
    CFATSearchController c;
    c.SetDevice(&dev);
    // Works the start back from the data area: 10000 - 32 - 1200 = 8768. The backup reading of the
    // same sector starts at 8762 and has its base at 9994, so a lookup with base 10000 finds the
    // primary reading.
    c.AddBootSector(10000 - 32 - 2 * 600, BootSector(3, 8, 32, 2, 0, 600000, 600));
    CFATSearchedPartitionInfo* known = c.FindSamePartition(10000, 8);
    ASSERT_NE(known, nullptr);
    // Taken to show that a folder which fits a known candidate adds evidence to it and creates no
    // further one.
    const size_t before = c.Partitions().size();
    EXPECT_TRUE(c.MatchFolderSector(10024, 5));
    EXPECT_EQ(known->m_folderEvidenceCount, 1u);
    EXPECT_EQ(known->m_flags & 0x010, 0x010u);
    EXPECT_EQ(c.Partitions().size(), before);

    // No match: one rebuilt candidate per cluster size whose base is not
    // before the device start; "." clusters 0 and 1 are no data clusters.
    const struct {
        // With "." at cluster 2 the base is the folder's own sector whatever the cluster size, so
        // eight sizes from 1 to 128 all fit. With cluster 100,000 the base is 500,000 - 99,998 x
        // size: size 4 leaves 100,008, while size 8 would fall before sector 0, so three remain.
        // Sector 3 leaves too little room in front for a volume's system area, and the last row
        // lies past the device end.
        uint64_t sector;
        uint32_t dot;
        size_t made;
    } cases[] = {
        {500'000, 2, 8}, {500'000, 100'000, 3}, {10, 0, 0}, {10, 1, 0}, {3, 2, 0}, {0x1'0000'0100ull, 3, 0},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.sector);
        SCOPED_TRACE(t.dot);
        CFATSearchController r;
        r.SetDevice(&dev);
        r.MatchFolderSector(t.sector, t.dot);
        EXPECT_EQ(r.Partitions().size(), t.made);
        for (const CFATSearchedPartitionInfo* p : r.Partitions()) {
            EXPECT_LE(p->m_clusterBaseSector, t.sector);
            // The folder a candidate was built from does not count as its evidence. A second
            // folder has to agree before the count rises, which is what separates the right
            // cluster size from the others.
            EXPECT_EQ(p->m_folderEvidenceCount, 0u);
            EXPECT_EQ(p->m_flags, 0x010u);
            EXPECT_EQ(p->m_reservedSectors, 1u);
            EXPECT_LE(p->m_bootSector, p->m_clusterBaseSector);
        }
    }
}

TEST(CFATSearchController, PauseAndContinueGiveTheUninterruptedCandidates) {
    SectorSizeGuard bps(512);
    CMemoryDevice dev(MakeDisk(kLostTable, kLostTableSectors));
    // Blocks have 1000 sectors and the division rounds up, so a partial last block would be fed
    // too; 91000 sectors give 91 blocks.
    const uint64_t blocks = (kLostTableSectors + 999) / 1000;
    using Row = std::tuple<uint64_t, uint64_t, uint64_t, uint32_t, uint64_t, uint64_t>;
    // Reduces candidates to sortable values, because pointers differ between runs and the order of
    // the list is not what is being compared. The last column packs two counts into one number,
    // which keeps them apart as long as there are fewer than 1000 folders.
    auto rows = [](const std::vector<CSearchedPartitionInfo*>& list) {
        std::vector<Row> out;
        for (const CSearchedPartitionInfo* p : list) {
            const auto* f = static_cast<const CFATSearchedPartitionInfo*>(p);
            out.emplace_back(f->m_bootSector, f->m_clusterBaseSector, f->m_sectorCount, f->m_flags,
                             f->m_evidenceScore, f->m_folderEvidenceCount + 1000 * f->m_carvedMatchCount);
        }
        std::sort(out.begin(), out.end());
        return out;
    };

    // A carved JPEG where a known name in the FAT16 volume puts its data.
    CRawFileInfoList carved;
    std::vector<Row> whole;
    {
        CFATSearchController c;
        c.SetRawFileList(&carved);
        FoundList found;
        scantest::ScanWhole(c, dev, found.items);
        whole = rows(found.items);
    }
    ASSERT_EQ(whole.size(), 3u);

    // Pause after block 2 (the FAT32 boot sectors are in it, its FATs are
    // not), collect, continue, collect again.
    for (uint64_t pauseAt : {3ull, 72ull}) {
        SCOPED_TRACE(pauseAt);
        CFATSearchController c;
        c.SetRawFileList(&carved);
        CSearchStatistics stats;
        c.SetDevice(&dev);
        c.BeginScan();
        scantest::FeedBlockRange(c, dev, 0, pauseAt, &stats);
        c.SetDevice(nullptr);
        // Has to be set before the collection below, since the flag is what makes the controller
        // lend its candidates instead of giving them away.
        CDataBase::GetInstance()->m_scanPaused = 1;
        // A plain vector and not a FoundList, because nothing here may be deleted.
        std::vector<CSearchedPartitionInfo*> borrowed;
        c.CollectFoundPartitions(borrowed, nullptr);
        // Still held by the controller: the found list only borrows them.
        for (CSearchedPartitionInfo* p : borrowed)
            EXPECT_NE(std::find(c.Partitions().begin(), c.Partitions().end(), p), c.Partitions().end());
        c.SetDevice(&dev);
        // Called a second time on the same controller, with the pause flag still at 1. The final
        // comparison holds only if the candidates and pending FAT starts of the first part survive
        // this call.
        c.BeginScan();
        CDataBase::GetInstance()->m_scanPaused = 0;
        scantest::FeedBlockRange(c, dev, pauseAt, blocks, &stats);
        c.SetDevice(nullptr);
        FoundList found;
        c.CollectFoundPartitions(found.items, nullptr);
        EXPECT_EQ(rows(found.items), whole);
    }
    // A controller dropped while paused frees the candidates it holds
    // (checked by the sanitizer build).
    {
        CFATSearchController c;
        c.SetDevice(&dev);
        c.BeginScan();
        scantest::FeedBlockRange(c, dev, 0, 4, nullptr);
        // The flag stays at 1 until the guard resets it at the end of the test, so the controller
        // is destroyed while it still owns what it lent.
        CDataBase::GetInstance()->m_scanPaused = 1;
        std::vector<CSearchedPartitionInfo*> borrowed;
        c.CollectFoundPartitions(borrowed, nullptr);
        EXPECT_FALSE(c.Partitions().empty());
    }
}

// Puts the scan fields of the shared database back to their start values. Clearing the list drops
// the pointers without deleting the partitions, so whoever owns them has to free them first.
void ResetScanState() {
    CDataBase* db = CDataBase::GetInstance();
    db->m_resumeBlock = 0;
    db->m_pausedAtSector = 0;
    db->m_scanPaused = 0;
    db->m_scanStopped = 0;
    db->m_progressBlocks = 0;
    db->m_progressMax = 0;
    db->m_foundPartitions.clear();
}

// The same through the scan driver: a pause before block 3, then Continue.
TEST(CFATSearchController, PausedScanThroughTheDriverFindsWhatAWholeScanFinds) {
    SectorSizeGuard bps(512);
    CMemoryDevice dev(MakeDisk(kLostTable, kLostTableSectors));
    CDataBase* db = CDataBase::GetInstance();
    // Reads the database list anew at each call, so the same lambda serves the whole scan and the
    // continued one.
    auto rows = [&] {
        std::vector<std::tuple<uint64_t, uint64_t, uint64_t, uint64_t>> out;
        for (const CSearchedPartitionInfo* p : db->m_foundPartitions)
            out.emplace_back(p->m_bootSector, p->m_clusterBaseSector, p->m_sectorCount, p->m_evidenceScore);
        std::sort(out.begin(), out.end());
        return out;
    };

    ResetScanState();
    // decltype takes just the return type; the lambda is not run here.
    decltype(rows()) whole;
    {
        CFATSearchController fat;
        CRecordingPane pane;
        CSearchMachine machine;
        machine.SetDevice(&dev);
        machine.AddController(&fat);
        ASSERT_EQ(machine.Search(&pane, SCAN_RANGE{}), 1);
        whole = rows();
        // After a completed search the partitions belong to the holder of the list. They are freed
        // before the reset below, which would otherwise lose them.
        for (CSearchedPartitionInfo* p : db->m_foundPartitions) delete p;
        db->m_foundPartitions.clear();
    }
    ASSERT_EQ(whole.size(), 3u);

    ResetScanState();
    CFATSearchController fat;
    CRecordingPane pane;
    CSearchMachine machine;
    machine.SetDevice(&dev);
    machine.AddController(&fat);
    pane.NewRun(3, -1);
    // Search returns 1 for a paused run as well as for a finished one, so the pause flag has to be
    // checked separately.
    ASSERT_EQ(machine.Search(&pane, SCAN_RANGE{}), 1);
    ASSERT_EQ(db->m_scanPaused.load(), 1);
    EXPECT_EQ(db->m_resumeBlock.load(), 3u);
    pane.NewRun(-1, -1);
    // Continues with the same machine and controller and without a reset in between: the resume
    // block in the database and the candidates in the controller are both needed to go on from
    // block 3.
    ASSERT_EQ(machine.Search(&pane, SCAN_RANGE{}), 1);
    EXPECT_EQ(db->m_scanPaused.load(), 0);
    EXPECT_EQ(rows(), whole);
    for (CSearchedPartitionInfo* p : db->m_foundPartitions) delete p;
    ResetScanState();
}

TEST(CFATSearchController, CarvedMatchesCountOncePerScan) {
    SectorSizeGuard bps(512);
    CMemoryDevice dev(LoadFixture("fat/fat16.img.gz"));
    // Learn the known names the volume holds, then carve a file at each
    // one's data sector.
    CFATSearchController probe;
    {
        FoundList found;
        probe.SetDevice(&dev);
        probe.BeginScan();
        // The image has 16384 sectors, so 17 blocks of 1000 cover it, the last one partly.
        scantest::FeedBlockRange(probe, dev, 0, 17, nullptr);
        ASSERT_FALSE(probe.KnownTypeFiles().empty());
        CRawFileInfoList carved;
        for (const CKnownTypeFileInfo& k : probe.KnownTypeFiles()) {
            auto info = std::make_unique<CRawFileInfo>();
            info->m_startSector = 161 + k.GetFirstCluster();
            info->m_type = k.GetType();
            // Several known names can lead to the same start sector; one carved file per sector is
            // enough.
            if (!carved.FindByStartSector(info->m_startSector)) carved.Add(std::move(info));
        }
        // The list can be given only after the blocks were fed, as its entries are made from the
        // names found in them.
        probe.SetRawFileList(&carved);
        CDataBase::GetInstance()->m_scanPaused = 1;
        std::vector<CSearchedPartitionInfo*> first, second;
        probe.CollectFoundPartitions(first, nullptr);
        ASSERT_EQ(first.size(), 1u);
        // Kept as a number, because the candidate stays with the controller and the next
        // collection may update it in place. That collection has to arrive at the same count again
        // instead of adding to it.
        const uint64_t once = first[0]->m_carvedMatchCount;
        EXPECT_GT(once, 0u);
        probe.CollectFoundPartitions(second, nullptr);
        EXPECT_EQ(second[0]->m_carvedMatchCount, once);
        CDataBase::GetInstance()->m_scanPaused = 0;
        // With the flag back at 0 this collection gives the partitions away, which is why it goes
        // into the FoundList while the two before it used plain vectors.
        probe.CollectFoundPartitions(found.items, nullptr);
        EXPECT_EQ(found.items[0]->m_carvedMatchCount, once);
    }
}

TEST(CFATSearchController, SaveAndLoadTheDirectorySectors) {
    SectorSizeGuard bps(512);
    CMemoryDevice dev(LoadFixture("fat/fat16.img.gz"));
    CFATSearchController c;
    FoundList found;
    scantest::ScanWhole(c, dev, found.items);
    ASSERT_GT(c.FolderSectors().size(), 3u);

    CMemoryRSData store;
    const RSGuid guid{};
    ASSERT_TRUE(store.OpenSection(&guid));
    c.Save(&store);
    store.CloseSection();
    const Bytes saved = store.SectionBytes(guid);
    // A 4-byte record count followed by 16 bytes per directory sector.
    EXPECT_EQ(saved.size(), 4 + 16 * c.FolderSectors().size());

    store.StartReading();
    ASSERT_TRUE(store.OpenSection(&guid));
    CFATSearchController loaded;
    loaded.Load(&store);
    ASSERT_EQ(loaded.FolderSectors().size(), c.FolderSectors().size());
    // Walks both sets side by side. The size check above keeps this iterator from running past its
    // end.
    auto a = c.FolderSectors().begin();
    for (const FIRST_FOLDER_SECTOR& r : loaded.FolderSectors()) {
        EXPECT_EQ(r.m_sector, a->m_sector);
        EXPECT_EQ(r.m_dotCluster, a->m_dotCluster);
        EXPECT_EQ(r.m_dotDotCluster, a->m_dotDotCluster);
        ++a;
    }
    // A loaded controller opens a saved found partition.
    EXPECT_EQ(TreeOf(loaded, found.items[0], &dev), TreeOf(c, found.items[0], &dev));

    // An empty set is the count alone; a count beyond the bytes is a short read.
    const struct {
        // The second row claims 0xFFFFFFFF records but carries 16 bytes after the count, which is
        // one record. Load has to keep that one and then throw, so memory must not be set aside on
        // the word of the count. The third row ends inside the count itself.
        Bytes bytes;
        bool throws;
        size_t records;
    } cases[] = {
        {{0, 0, 0, 0}, false, 0},
        {{0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}, true, 1},
        {{1, 0}, true, 0},
    };
    for (const auto& t : cases) {
        CMemoryRSData in(RS_MODE_READ);
        in.AddSection(guid, t.bytes);
        in.StartReading();
        ASSERT_TRUE(in.OpenSection(&guid));
        CFATSearchController l;
        if (t.throws)
            EXPECT_THROW(l.Load(&in), CRSException);
        else
            l.Load(&in);
        EXPECT_EQ(l.FolderSectors().size(), t.records);
    }
    CFATSearchController empty;
    CMemoryRSData out;
    ASSERT_TRUE(out.OpenSection(&guid));
    empty.Save(&out);
    EXPECT_EQ(out.SectionBytes(guid), (Bytes{0, 0, 0, 0}));
}

}  // namespace
