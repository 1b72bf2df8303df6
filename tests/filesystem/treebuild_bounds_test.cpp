// Tree builds over sparse injected devices: a forged boot sector cannot make
// a small disk's build read or hold a large table, a volume the device end
// cuts keeps every file before the cut as it was, and a build whose memory
// cannot be had fails its volume on the worker, never the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "deep_scan/fatsearchcontroller.h"
#include "device/database.h"
#include "fat_fixture.h"
#include "filesystem/datarunlist.h"
#include "filesystem/fatprofile.h"
#include "filesystem/fatsearchedpartitioninfo.h"
#include "filesystem/fattable.h"
#include "filesystem/fattreebuildjob.h"
#include "filesystem/ntfs_fixture.h"
#include "filesystem/profile.h"
#include "filesystem/rootnode.h"
#include "support/countingdevice.h"
#include "support/memorydevice.h"
#include "support/scanstate.h"
#include "support/sparsedevice.h"
#include "support/testfiles.h"
#include "tools/api/searchstatistics.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Le32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The FAT search's candidates from the sectors of a sparse disk that hold
// anything (it passes over sectors that begin with a zero byte anyway); the
// caller frees them.
std::vector<CSearchedPartitionInfo*> ScanExtents(CFATSearchController& scan, CSparseDevice& disk) {
    scan.SetDevice(&disk);
    scan.SetBlockSize(1000);
    scan.BeginScan();
    std::vector<std::pair<uint64_t, uint64_t>> ranges;  // sectors [first, end), merged
    for (const auto& [offset, bytes] : disk.Extents()) {
        const uint64_t first = offset / 512, end = (offset + bytes.size() + 511) / 512;
        if (!ranges.empty() && first <= ranges.back().second)
            ranges.back().second = std::max(ranges.back().second, end);
        else
            ranges.emplace_back(first, end);
    }
    CSearchStatistics stats;
    for (const auto& [first, end] : ranges) {
        Bytes sectors((end - first) * 512);
        EXPECT_TRUE(disk.Read(sectors.data(), first, end - first, 512));
        scan.ProcessSectors(sectors.data(), first, end - first, &stats);
    }
    scan.EndScan(nullptr);
    std::vector<CSearchedPartitionInfo*> found;
    scan.CollectFoundPartitions(found, nullptr);
    return found;
}

struct FoundList {
    std::vector<CSearchedPartitionInfo*> items;
    ~FoundList() {
        for (CSearchedPartitionInfo* p : items) delete p;
    }
    CFATSearchedPartitionInfo* AtBoot(uint64_t sector) const {
        for (CSearchedPartitionInfo* p : items)
            if (p->m_bootSector == sector) return static_cast<CFATSearchedPartitionInfo*>(p);
        return nullptr;
    }
};

struct ListedFile {
    uint8_t status;
    std::string line;  // size, status and cluster runs
    bool operator==(const ListedFile&) const = default;
};
void PrintTo(const ListedFile& f, std::ostream* os) { *os << f.line; }

// Every file directly under the folder of that name, by name.
std::map<std::string, ListedFile> FilesUnder(CNode* root, const char* folder) {
    std::map<std::string, ListedFile> out;
    CNode* at = nullptr;
    WalkPreOrder(root, [&](CNode* n) {
        const iProfile* p = n->GetProfile();
        if (p && p->IsFolder() && p->GetName() && std::strcmp(p->GetName(), folder) == 0) at = n;
        return !at;
    });
    if (!at) return out;
    for (CNode* n = at->GetFirstChild(); n; n = n->GetNextSibling()) {
        const auto* p = dynamic_cast<const CFATProfile*>(n->GetProfile());
        if (!p || p->IsFolder()) continue;
        std::string runs;
        std::unique_ptr<IDataRunList> list(p->CreateDataRunList());
        for (size_t i = 0; list && i < list->GetCount(); ++i)
            runs += " " + std::to_string(list->At(i).m_start + 2) + "+" + std::to_string(list->At(i).m_length);
        out[p->GetName()] = {p->GetStatus(), std::to_string(p->GetSize()) + " status " +
                                                 std::to_string(p->GetStatus()) + runs};
    }
    return out;
}

class TreeBuildBoundsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetScanState();
        CDataBase::GetInstance()->m_fullTreeBuild = 1;
        CDataBase::GetInstance()->m_treeBuildOutOfMemory = 0;
    }
    void TearDown() override { ResetScanState(); }
};

// A FAT32 boot sector at sector 0 of a 1 GiB disk claiming 268,431,000
// clusters of 8 sectors: two tables of 2,097,118 sectors (1 GiB each, the
// first fits the disk) and a data area that begins past the disk's end. The
// search takes it as a volume that runs past the device end. Its build held
// the first table whole (1,060 MB with its checks) and read 1 GiB; no cluster
// of it lies on the disk, so the table holds the reserved entries only.
TEST_F(TreeBuildBoundsTest, AForgedBootSectorOnASmallDiskReadsAndHoldsWhatItsClustersOnTheDiskNeed) {
    constexpr uint64_t kDiskSectors = 1ull << 21;
    constexpr uint32_t kFatSectors = 2097118;
    constexpr uint32_t kClusters = 268431000;
    CSparseDevice disk(kDiskSectors, 512);
    Bytes boot(512, 0);
    const uint8_t jump[3] = {0xEB, 0x58, 0x90};
    std::memcpy(boot.data(), jump, 3);
    std::memcpy(&boot[3], "MSWIN4.1", 8);
    boot[12] = 0x02;  // 512 bytes per sector
    boot[13] = 8;     // sectors per cluster
    boot[14] = 32;    // reserved sectors
    boot[16] = 2;     // FATs
    boot[21] = 0xF8;
    Le32(boot, 32, 32 + 2 * kFatSectors + kClusters * 8);
    Le32(boot, 36, kFatSectors);
    Le32(boot, 44, 2);
    boot[66] = 0x29;
    std::memcpy(&boot[82], "FAT32   ", 8);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    disk.Put(0, boot);
    Bytes tableStart(12, 0);
    Le32(tableStart, 0, 0x0FFFFFF8);
    Le32(tableStart, 4, 0x0FFFFFFF);
    Le32(tableStart, 8, 0x0FFFFFFF);
    disk.Put(32 * 512, tableStart);
    disk.Put((32ull + kFatSectors) * 512, tableStart);

    CFATSearchController scan;
    FoundList found{ScanExtents(scan, disk)};
    CFATSearchedPartitionInfo* volume = found.AtBoot(0);
    ASSERT_NE(volume, nullptr);
    ASSERT_EQ(volume->m_clusterCount, kClusters);
    ASSERT_EQ(volume->m_sectorsPerFAT, kFatSectors);
    ASSERT_GE(volume->m_clusterBaseSector, kDiskSectors);
    ASSERT_EQ(volume->m_flags & 0x280u, 0x280u);  // both tables seen

    const std::unique_ptr<CDoubleFATTable> fat = ReadPartitionFATTables(&disk, *volume, true);
    ASSERT_NE(fat->GetCopy1(), nullptr);
    EXPECT_EQ(fat->GetCopy1()->GetEntryCount(), 128u);  // one sector of entries

    for (int full : {1, 0}) {
        SCOPED_TRACE(full ? "full build" : "trial build");
        CDataBase::GetInstance()->m_fullTreeBuild = full;
        CCountingDevice counting(&disk);
        TreeGuard tree{scan.BuildFileTree(volume, &counting, nullptr)};
        EXPECT_LT(counting.m_bytesRead, 64u * 1024) << counting.m_reads << " reads";
        EXPECT_EQ(CDataBase::GetInstance()->m_treeBuildOutOfMemory, 0);
    }
}

// fat/sparse32 (9 GiB, 18,583,951 one-sector clusters, 700 files in
// /DCIM/100MEDIA from cluster 3 and 300 in /Archive/2023/Summer/Beach past
// cluster 17,000,000) on a device that ends at cluster 17,002,000, after the
// last of them: the table holds the clusters before the end, and every file,
// live or deleted, comes back as on the whole device, unflagged.
TEST_F(TreeBuildBoundsTest, AVolumeTheDeviceEndCutsKeepsEveryFileBeforeTheCutAsItWas) {
    CSparseDevice whole = CSparseDevice::FromExtentFile(LoadFixture("fat/sparse32.extents.gz"));
    ASSERT_EQ(whole.GetSectorCount(), 9ull << 21);
    constexpr uint64_t kFirstData = 290408;
    constexpr uint64_t kCut = kFirstData + 17002000 - 2;  // cluster 17,002,000's sector
    CSparseDevice cut(kCut, 512);
    for (const auto& [offset, bytes] : whole.Extents()) {
        if (offset >= kCut * 512) continue;
        const size_t keep = static_cast<size_t>(std::min<uint64_t>(bytes.size(), kCut * 512 - offset));
        cut.Put(offset, std::span<const uint8_t>(bytes.data(), keep));
    }

    std::map<std::string, ListedFile> files[2], archive[2];
    uint32_t held[2] = {};
    CSparseDevice* disks[2] = {&whole, &cut};
    for (int i = 0; i < 2; ++i) {
        CFATSearchController scan;
        FoundList found{ScanExtents(scan, *disks[i])};
        CFATSearchedPartitionInfo* volume = found.AtBoot(0);
        ASSERT_NE(volume, nullptr);
        held[i] = ReadPartitionFATTables(disks[i], *volume, true)->GetEntryCount();
        TreeGuard tree{scan.BuildFileTree(volume, disks[i], nullptr)};
        ASSERT_NE(tree.root, nullptr);
        files[i] = FilesUnder(tree.root, "100MEDIA");
        archive[i] = FilesUnder(tree.root, "Beach");
    }
    // Entries to the end of their last sector: the volume's, then those of
    // the clusters on the device.
    EXPECT_EQ(held[0], (18583951u + 2 + 127) / 128 * 128);
    EXPECT_EQ(held[1], (17001998u + 2 + 127) / 128 * 128);
    ASSERT_EQ(files[0].size(), 700u);
    ASSERT_EQ(archive[0].size(), 300u);
    EXPECT_EQ(files[1], files[0]);
    EXPECT_EQ(archive[1], archive[0]);
    for (const auto* folder : {&files[1], &archive[1]})
        for (const auto& [name, file] : *folder)
            EXPECT_EQ(file.status & ~PROFILE_STATUS_DELETED, 0) << name << ": " << file.line;
}

// A device layer that cannot get its memory throws from a read on the
// worker: the build fails that volume, says so, and leaves nothing behind;
// the next build of the same volume is whole.
TEST_F(TreeBuildBoundsTest, AFatBuildWithoutMemoryFailsItsVolumeOnly) {
    const Bytes image = LoadFixture("fat/fat32.img.gz");
    ASSERT_FALSE(image.empty());
    FoundVolume v = Find(image, 512);
    CMemoryDevice device(image, 512);
    const uint64_t fatStart = v.info.m_bootSector + v.info.m_reservedSectors;
    // Reading the table, then reading the folders.
    for (uint64_t from : {fatStart, v.info.m_clusterBaseSector}) {
        SCOPED_TRACE(from);
        CCountingDevice failing(&device);
        failing.ThrowFromSector(from);
        CDataBase::GetInstance()->m_treeBuildOutOfMemory = 0;
        CFATTreeBuildJob job;
        job.Reset();
        EXPECT_EQ(job.Run(nullptr, &v.sectors, &v.info, &failing, 300), nullptr);
        EXPECT_EQ(CDataBase::GetInstance()->m_treeBuildOutOfMemory, 1);
    }
    CDataBase::GetInstance()->m_treeBuildOutOfMemory = 0;
    CFATTreeBuildJob job;
    job.Reset();
    TreeGuard tree{job.Run(nullptr, &v.sectors, &v.info, &device, 300)};
    ASSERT_NE(tree.root, nullptr);
    EXPECT_NE(tree.root->GetFirstChild(), nullptr);
    EXPECT_EQ(CDataBase::GetInstance()->m_treeBuildOutOfMemory, 0);
}

TEST_F(TreeBuildBoundsTest, AnNtfsBuildWithoutMemoryFailsItsVolumeOnly) {
    ScanOf scan("volume", 512);
    ASSERT_TRUE(scan.mft);
    CMemoryDevice device = scan.fixture.Device();
    CCountingDevice failing(&device);
    failing.ThrowFromSector(scan.fixture.RecordOffset(0) / 512);
    {
        CNTFSTreeBuilder builder;
        EXPECT_EQ(builder.Run(&scan.source, &scan.partition, &failing, nullptr, 1000), nullptr);
        EXPECT_EQ(CDataBase::GetInstance()->m_treeBuildOutOfMemory, 1);
    }
    CDataBase::GetInstance()->m_treeBuildOutOfMemory = 0;
    CNTFSTreeBuilder builder;
    TreeGuard tree{builder.Run(&scan.source, &scan.partition, &device, nullptr, 1000)};
    ASSERT_NE(tree.root, nullptr);
    EXPECT_NE(tree.root->GetFirstChild(), nullptr);
    EXPECT_EQ(CDataBase::GetInstance()->m_treeBuildOutOfMemory, 0);
}

}  // namespace
