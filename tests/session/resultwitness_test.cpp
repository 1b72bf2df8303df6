// What a FAT volume's tree has its disk keep (CResultWitness::Plan): the
// boot sector less its mounted-state bytes, the first FAT copy less entries
// 0 and 1 (whole, or past the cap only the sectors of the listed entries),
// the root's and every folder's first cluster less the access dates, and the
// first sector of each file, all on the device the tree was built from.
#include "session/resultwitness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "device/database.h"
#include "filesystem/fat_fixture.h"
#include "filesystem/fattreebuildjob.h"
#include "filesystem/rootnode.h"
#include "support/memorydevice.h"
#include "support/testfiles.h"

namespace {

using Extents = std::vector<WitnessExtent>;

// The fat32 fixture's layout (tests/fixtures/fat/fat32.txt).
constexpr uint64_t kReserved = 32;
constexpr uint64_t kFatSectors = 523;
constexpr uint64_t kFirstData = 1078;  // cluster 2
constexpr uint64_t kFiles = 12;        // with bytes, the deleted ones among them

struct Fat32Tree {
    Fat32Tree() {
        image = LoadFixture("fat/fat32.img.gz");
        CDataBase* db = CDataBase::GetInstance();
        db->m_bytesPerSector = 512;
        db->m_fullTreeBuild = 1;
        db->m_displayRoot = nullptr;
        volume = Find(image, 512);
        CMemoryDevice device(image, 512);
        CFATTreeBuildJob job;
        job.Reset();
        root = job.Run(nullptr, &volume.sectors, &volume.info, &device, 300);
    }
    ~Fat32Tree() { DeleteNodeTree(root); }
    [[nodiscard]] uint64_t Sectors() const { return image.size() / 512; }

    std::vector<uint8_t> image;
    FoundVolume volume;
    CRootNode* root = nullptr;
};

bool Covers(const Extents& extents, uint64_t sector) {
    return std::any_of(extents.begin(), extents.end(), [&](const WitnessExtent& e) {
        return sector >= e.firstSector && sector - e.firstSector < e.sectorCount;
    });
}

uint64_t SectorsOf(const Extents& extents) {
    uint64_t n = 0;
    for (const WitnessExtent& e : extents) n += e.sectorCount;
    return n;
}

}  // namespace

TEST(CResultWitness, AFatTreeKeepsItsBootSectorTableFoldersAndFileHeads) {
    Fat32Tree tree;
    ASSERT_NE(tree.root, nullptr);
    const auto parts = CResultWitness::Plan(&tree.volume.info, tree.root, tree.Sectors(), 512);
    ASSERT_EQ(parts.size(), 4u);

    EXPECT_EQ(parts[0].extents, (Extents{{0, 1}}));
    EXPECT_EQ(parts[0].skips, std::vector<WitnessSkip>(std::begin(kMountedStateBytes), std::end(kMountedStateBytes)));

    EXPECT_EQ(parts[1].extents, (Extents{{kReserved, kFatSectors}}));
    EXPECT_EQ(parts[1].skips, (std::vector<WitnessSkip>{{0, 0, 8}}));

    // The root (cluster 2) and the folders of clusters 3-7 and the deleted
    // one at 32: one cluster of one sector each, merged where they touch.
    const Extents& folders = parts[2].extents;
    EXPECT_EQ(parts[2].skips, (std::vector<WitnessSkip>{{32, 18, 2}}));
    for (const uint64_t cluster : {2, 3, 4, 5, 6, 7, 32}) EXPECT_TRUE(Covers(folders, kFirstData + cluster - 2)) << cluster;
    EXPECT_FALSE(Covers(folders, kFirstData + 8 - 2));  // readme.txt's bytes
    EXPECT_EQ(SectorsOf(folders), 7u);

    // One first sector per file with bytes: readme.txt's at cluster 8 among them.
    EXPECT_TRUE(parts[3].skips.empty());
    EXPECT_EQ(SectorsOf(parts[3].extents), kFiles);
    EXPECT_TRUE(Covers(parts[3].extents, kFirstData + 8 - 2));
}

// A table past the cap: its first sector and those that hold the listed
// entries' clusters, which all lie in this volume's first sector of it.
TEST(CResultWitness, ATablePastTheCapKeepsTheSectorsOfTheListedEntries) {
    Fat32Tree tree;
    ASSERT_NE(tree.root, nullptr);
    CFATSearchedPartitionInfo huge = tree.volume.info;
    huge.m_sectorsPerFAT = static_cast<uint32_t>(CResultWitness::kMaxTableBytes / 512 + 1);
    const auto parts = CResultWitness::Plan(&huge, tree.root, kReserved + huge.m_sectorsPerFAT * 3ull, 512);
    ASSERT_GE(parts.size(), 2u);
    EXPECT_EQ(parts[1].extents, (Extents{{kReserved, 1}}));
}

// Nothing is kept past the device's end, and a tree loaded from a saved scan
// (no table known) keeps its folders and heads only.
TEST(CResultWitness, PartsStayOnTheDeviceAndALoadedTreeKeepsNoTable) {
    Fat32Tree tree;
    ASSERT_NE(tree.root, nullptr);
    const auto cut = CResultWitness::Plan(&tree.volume.info, tree.root, kReserved + 100, 512);
    ASSERT_GE(cut.size(), 2u);
    EXPECT_EQ(cut[1].extents, (Extents{{kReserved, 100}}));
    for (const auto& part : cut)
        for (const WitnessExtent& e : part.extents) EXPECT_LE(e.firstSector + e.sectorCount, kReserved + 100);

    const auto loaded = CResultWitness::Plan(nullptr, tree.root, tree.Sectors(), 512);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].skips, (std::vector<WitnessSkip>{{32, 18, 2}}));
    EXPECT_TRUE(Covers(loaded[0].extents, kFirstData + 3 - 2));
    EXPECT_FALSE(Covers(loaded[0].extents, kFirstData));  // the root: no boot sector known
    EXPECT_EQ(SectorsOf(loaded[1].extents), kFiles);

    EXPECT_TRUE(CResultWitness::Plan(&tree.volume.info, nullptr, tree.Sectors(), 512).empty());
}
