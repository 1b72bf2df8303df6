// ntfs/mftruns.img: an $MFT that grew into holes below its earlier runs. The
// tree is the same whatever the order in which its record areas come (the
// $MFT's own order, by sector, reversed, rotated), holds every file the mount
// listed, and a build that cannot read some of them says how many.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "filesystem/node.h"
#include "filesystem/ntfs_fixture.h"
#include "filesystem/profile.h"

namespace {

// "path" of every entry below the root.
std::set<std::string> PathsOf(CNode* root) {
    std::set<std::string> out;
    std::vector<std::pair<CNode*, std::string>> work{{root, ""}};
    while (!work.empty()) {
        auto [node, prefix] = work.back();
        work.pop_back();
        for (CNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
            const std::string path = prefix + c->GetProfile()->GetName();
            out.insert(path);
            work.emplace_back(c, path + "/");
        }
    }
    return out;
}

struct Built {
    std::set<std::string> paths;
    uint64_t unread = 0;
};

Built Build(ScanOf& scan, iDevice& device, const std::vector<CFileRecordPos>& areas) {
    scan.areas.assign(areas.begin(), areas.end());
    CDataBase::GetInstance()->m_fullTreeBuild = 1;
    CNTFSTreeBuilder builder;
    CNode* root = builder.Run(&scan.source, &scan.partition, &device, nullptr, 1000);
    Built b;
    if (root) b.paths = PathsOf(root);
    b.unread = builder.GetUnreadRecords();
    DeleteNodeTree(root);
    return b;
}

TEST(NtfsTreeAreaOrder, TheTreeIsTheSameWhateverTheOrderOfTheRecordAreas) {
    ScanOf scan("mftruns", 512);
    ASSERT_TRUE(scan.mft);
    // The fixture shows something only while its runs go backwards.
    const std::vector<CFileRecordPos> vcnOrder(scan.areas.begin(), scan.areas.end());
    ASSERT_EQ(vcnOrder.size(), 8u);
    int backwards = 0;
    for (size_t i = 1; i < vcnOrder.size(); ++i) backwards += vcnOrder[i].m_firstSector < vcnOrder[i - 1].m_firstSector;
    ASSERT_EQ(backwards, 2);

    std::set<std::string> listed;
    std::ifstream in(FixturePath("ntfs/mftruns.files.txt"));
    for (std::string line; std::getline(in, line);) listed.insert(line.substr(line.rfind('\t') + 1));
    ASSERT_EQ(listed.size(), 281u);

    CMemoryDevice device = scan.fixture.Device();
    std::vector<CFileRecordPos> order = vcnOrder;
    const Built built = Build(scan, device, order);
    EXPECT_EQ(built.paths, listed);
    EXPECT_EQ(built.unread, 0u);

    std::sort(order.begin(), order.end(),
              [](const CFileRecordPos& a, const CFileRecordPos& b) { return a.m_firstSector < b.m_firstSector; });
    EXPECT_EQ(Build(scan, device, order).paths, listed) << "by sector";
    std::reverse(order.begin(), order.end());
    EXPECT_EQ(Build(scan, device, order).paths, listed) << "reversed";
    order = vcnOrder;
    for (size_t r = 1; r < order.size(); ++r) {
        std::rotate(order.begin(), order.begin() + 1, order.end());
        EXPECT_EQ(Build(scan, device, order).paths, listed) << "rotated " << r;
    }
}

// The end of the run at LCN 82 (sectors 672 to 687, records 212 to 219) and
// the run at LCN 98 (sectors 784 to 799, records 260 to 267) share the chunk
// that starts at sector 672: when the device does not deliver it, its 16
// record positions are counted, and what they held is missing from the tree
// (the folder "early" among them: its other files are left without it).
TEST(NtfsTreeAreaOrder, RecordsOfAChunkTheDeviceDoesNotDeliverAreCounted) {
    ScanOf scan("mftruns", 512);
    ASSERT_TRUE(scan.mft);
    CMemoryDevice device = scan.fixture.Device();
    device.FailSector(790);
    const std::vector<CFileRecordPos> vcnOrder(scan.areas.begin(), scan.areas.end());
    const Built built = Build(scan, device, vcnOrder);
    EXPECT_EQ(built.unread, 16u);
    for (const char* path : {"early", "early/early01.txt", "fill/f0147", "late/late11.txt", "late/late18.txt"})
        EXPECT_FALSE(built.paths.count(path)) << path;
    EXPECT_TRUE(built.paths.count("late/late19.txt"));
    EXPECT_TRUE(built.paths.count("fill/f0146"));
}

}  // namespace
