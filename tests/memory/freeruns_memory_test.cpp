// The free-run list a FAT build lays deleted files out by, over a table of
// alternating one-cluster chains (a run for every other cluster, the most a
// table can give): it is made at its size, 16 bytes a run, and when that
// cannot be had the build fails its volume as out of memory and leaves
// nothing behind; the next build, with the memory, is whole.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/database.h"
#include "filesystem/datarunlist.h"
#include "filesystem/fatprofile.h"
#include "filesystem/fatsearchedpartitioninfo.h"
#include "filesystem/fattreebuildjob.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rootnode.h"
#include "memory/allocationlimit.h"
#include "support/sparsedevice.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A FAT32 volume of 1,000,000 one-sector clusters: the root at cluster 2,
// every even cluster from 4 a live one-cluster chain, every odd one free.
// The root lists three live files and a deleted one of three clusters at
// 65,537.
struct AlternatingVolume {
    static constexpr uint32_t kClusters = 1000000;
    static constexpr uint32_t kReserved = 32;
    static constexpr uint32_t kFatSectors = (kClusters + 2 + 127) / 128;
    static constexpr uint64_t kClusterBase = kReserved + 2ull * kFatSectors;
    static constexpr uint64_t kFreeRuns = kClusters / 2;  // clusters 3, 5, ... 1,000,001

    CSparseDevice device{kClusterBase + kClusters, 512};
    CFATSearchedPartitionInfo info;
    FolderSectorSet folders;

    AlternatingVolume() {
        Bytes table(static_cast<size_t>(kFatSectors) * 512, 0);
        Le32(&table[0], 0x0FFFFFF8);
        Le32(&table[4], 0x0FFFFFFF);
        Le32(&table[8], 0x0FFFFFFF);
        for (uint32_t c = 4; c < kClusters + 2; c += 2) Le32(&table[c * 4ull], 0x0FFFFFFF);
        device.Put(kReserved * 512ull, table);
        device.Put((kReserved + kFatSectors) * 512ull, table);
        Bytes root(512, 0);
        auto entry = [&](int i, const char* name11, uint32_t cluster, uint32_t size, bool deleted) {
            uint8_t* e = &root[i * 32];
            std::memcpy(e, name11, 11);
            if (deleted) e[0] = 0xE5;
            e[11] = 0x20;
            e[20] = static_cast<uint8_t>(cluster >> 16);
            e[21] = static_cast<uint8_t>(cluster >> 24);
            e[26] = static_cast<uint8_t>(cluster);
            e[27] = static_cast<uint8_t>(cluster >> 8);
            Le32(e + 28, size);
        };
        entry(0, "LIVE1   TXT", 4, 100, false);
        entry(1, "GONE    TXT", 0x10001, 1500, true);  // its high half kept: laid out as the root is read
        entry(2, "LIVE2   TXT", 6, 100, false);
        entry(3, "LIVE3   TXT", 1000000, 100, false);
        device.Put(kClusterBase * 512, root);
        info.m_fsType = 3;
        info.m_sectorsPerCluster = 1;
        info.m_reservedSectors = kReserved;
        info.m_sectorsPerFAT = kFatSectors;
        info.m_clusterCount = kClusters;
        info.m_rootClusterOrDirSectors = 2;
        info.m_flags = 0x04 | 0x80 | 0x200;
        info.m_bootSector = 0;
        info.m_clusterBaseSector = kClusterBase;
        info.m_sectorCount = kClusterBase + kClusters;
    }

    CRootNode* Build() {
        CFATTreeBuildJob job;
        job.Reset();
        return job.Run(nullptr, &folders, &info, &device, 300);
    }
};

struct TreeGuard {
    CNode* root;
    ~TreeGuard() { DeleteNodeTree(root); }
};

// The deleted file's runs as "first+count" cluster pairs.
std::string DeletedRuns(CNode* root) {
    std::string out;
    WalkPreOrder(root, [&](CNode* n) {
        const auto* p = dynamic_cast<const CFATProfile*>(n->GetProfile());
        if (p && (p->GetStatus() & PROFILE_STATUS_DELETED)) {
            std::unique_ptr<IDataRunList> runs(p->CreateDataRunList());
            for (size_t i = 0; runs && i < runs->GetCount(); ++i)
                out += (out.empty() ? "" : " ") + std::to_string(runs->At(i).m_start + 2) + "+" +
                       std::to_string(runs->At(i).m_length);
        }
        return true;
    });
    return out;
}

class FreeRunsMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        CDataBase* db = CDataBase::GetInstance();
        db->m_bytesPerSector = 512;
        db->m_fullTreeBuild = 1;
        db->m_displayRoot = nullptr;
        db->m_treeBuildOutOfMemory = 0;
    }
    void TearDown() override { CDataBase::GetInstance()->m_fullTreeBuild = 2; }
};

TEST_F(FreeRunsMemoryTest, TheListIsMadeAtItsSize) {
    AlternatingVolume v;
    size_t largest = 0;
    CNode* root = nullptr;
    {
        CAllocationLimit watch(SIZE_MAX - 1);  // refuses nothing, measures
        root = v.Build();
        largest = CAllocationLimit::Largest();
    }
    TreeGuard tree{root};
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(DeletedRuns(root), "65537+1 65539+1 65541+1");
    // The largest request of the build is the list: a run and the tail, 16
    // bytes each, not a capacity grown past them.
    EXPECT_EQ(largest, (AlternatingVolume::kFreeRuns + 1) * 16);
    EXPECT_EQ(CDataBase::GetInstance()->m_treeBuildOutOfMemory, 0);
}

TEST_F(FreeRunsMemoryTest, WithoutTheMemoryTheBuildFailsItsVolumeOnly) {
    AlternatingVolume v;
    for (int full : {1, 0}) {
        SCOPED_TRACE(full ? "full build" : "trial build");
        CDataBase::GetInstance()->m_fullTreeBuild = full;
        CDataBase::GetInstance()->m_treeBuildOutOfMemory = 0;
        CAllocationLimit limit(1 << 20);
        EXPECT_EQ(v.Build(), nullptr);
        EXPECT_EQ(CAllocationLimit::Refused(), 1u);
        EXPECT_EQ(CDataBase::GetInstance()->m_treeBuildOutOfMemory, 1);
    }
    // With the memory, the same volume builds whole.
    CDataBase::GetInstance()->m_fullTreeBuild = 1;
    CDataBase::GetInstance()->m_treeBuildOutOfMemory = 0;
    TreeGuard tree{v.Build()};
    ASSERT_NE(tree.root, nullptr);
    EXPECT_EQ(DeletedRuns(tree.root), "65537+1 65539+1 65541+1");
    EXPECT_EQ(CDataBase::GetInstance()->m_treeBuildOutOfMemory, 0);
}

}  // namespace
