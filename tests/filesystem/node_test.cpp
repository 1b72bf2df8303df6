#include "filesystem/node.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "filesystem/treebuilder.h"
#include "support/testfiles.h"

namespace {

std::vector<std::string> ChildNames(const CNode* node) {
    std::vector<std::string> names;
    for (CNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) names.emplace_back(c->GetProfile()->GetName());
    return names;
}

TEST(CNode, AddChildPutsNewChildFirst) {
    CRootNode* root = MakeRoot();
    TreeGuard guard{root};
    CNode* a = AddFile(root, "A", 1);
    EXPECT_EQ(root->AddChild(nullptr), nullptr);
    AddFile(root, "B", 1);
    AddFile(root, "C", 1);
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(a->GetParent(), root);

    EXPECT_EQ(root->RemoveChild(a), 1);
    EXPECT_EQ(root->RemoveChild(a), 0);
    EXPECT_EQ(a->GetParent(), nullptr);
    EXPECT_EQ(a->GetNextSibling(), nullptr);
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"C", "B"}));
    DeleteNodeTree(a);
}

TEST(CNode, ReverseChildrenTurnsTheChainRound) {
    CRootNode* root = MakeRoot();
    TreeGuard guard{root};
    root->ReverseChildren();  // no children: nothing to do
    EXPECT_EQ(root->GetFirstChild(), nullptr);
    CNode* a = AddFolder(root, "A");
    root->ReverseChildren();
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"A"}));
    AddFile(root, "B", 1);
    AddFile(root, "C", 1);
    AddFile(a, "inner", 1);
    root->ReverseChildren();
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(ChildNames(a), (std::vector<std::string>{"inner"}));
    for (CNode* c = root->GetFirstChild(); c; c = c->GetNextSibling()) EXPECT_EQ(c->GetParent(), root);
    EXPECT_EQ(root->RemoveChild(a), 1);
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"B", "C"}));
    DeleteNodeTree(a);
}

TEST(CNode, NeverMovesASubtreeUnderItself) {
    CRootNode* root = MakeRoot();
    TreeGuard guard{root};
    CNode* folder = AddFolder(root, "F");
    CNode* inner = AddFolder(folder, "G");
    CNode* leaf = AddFile(inner, "x", 1);

    EXPECT_EQ(inner->AddChild(folder), nullptr);  // its own ancestor
    EXPECT_EQ(folder->AddChild(folder), nullptr);
    EXPECT_EQ(folder->GetParent(), root);
    EXPECT_EQ(inner->GetParent(), folder);

    // A move unlinks the child from its old chain first.
    root->AddChild(leaf);
    EXPECT_EQ(leaf->GetParent(), root);
    EXPECT_EQ(inner->GetFirstChild(), nullptr);
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"x", "F"}));
}

TEST(CNode, GeometryComesFromTheNodeOrTheNearestRoot) {
    struct Case {
        uint64_t ownLba;
        int ownSpc;
        uint64_t wantLba;
        int wantSpc;
    };
    const Case cases[] = {
        {0, 0, 2048, 8},   // nothing set: the root's
        {63, 0, 63, 0},    // either value set: its own
        {0, 4, 0, 4},
        {100, 2, 100, 2},
    };
    for (const Case& c : cases) {
        CRootNode* root = MakeRoot();
        TreeGuard guard{root};
        root->SetPartitionGeometry(2048, 8);
        root->SetFileSystemType(3);
        CNode* folder = AddFolder(root, "F");
        CNode* node = AddFile(folder, "x", 1);
        node->SetGeometry(c.ownLba, c.ownSpc);
        uint64_t lba = 99;
        int spc = 99;
        EXPECT_EQ(node->GetGeometry(&lba, &spc), 1);
        EXPECT_EQ(lba, c.wantLba);
        EXPECT_EQ(spc, c.wantSpc);
        EXPECT_EQ(node->GetFileSystemType(), 3);
    }
    CNode* lone = CNode::Create();
    uint64_t lba = 0;
    int spc = 0;
    EXPECT_EQ(lone->GetGeometry(&lba, &spc), 0);
    EXPECT_EQ(lone->GetFileSystemType(), 0);
    CNode::Release(lone);
    CNode::Release(nullptr);
}

TEST(CNode, PostOrderListsChildrenInChainOrderBeforeTheirParent) {
    CRootNode* root = MakeRoot();
    TreeGuard guard{root};
    CNode* a = AddFolder(root, "a");
    AddFile(a, "a1", 1);
    AddFile(a, "a2", 1);
    AddFile(root, "b", 1);
    std::vector<CNode*> order;
    CollectNodesPostOrder(root, order);
    std::vector<std::string> names;
    for (CNode* n : order) names.emplace_back(n->GetProfile()->GetName());
    EXPECT_EQ(names, (std::vector<std::string>{"b", "a2", "a1", "a", "root"}));
    order.clear();
    CollectNodesPostOrder(nullptr, order);
    EXPECT_TRUE(order.empty());
}

TEST(CNode, DeepTreesAreWalkedAndFreedWithoutRecursion) {
    // Far deeper than any stack would take with one frame per level.
    CRootNode* root = MakeRoot();
    CNode* node = root;
    for (int i = 0; i < 200000; ++i) node = AddFolder(node, "d");
    AddFile(node, "leaf.txt", 5);
    root->ComputeTotals(nullptr);
    RootStatistics s;
    root->GetStatistics(&s);
    EXPECT_EQ(s.fileCount, 1u);
    root->CheckSubtree(root, nullptr, root, nullptr, nullptr, CHECK_ALL);
    root->UpdateFolderCheckStates();
    root->GetStatistics(&s);
    EXPECT_EQ(s.selectedCount, 1u);
    std::vector<CNode*> all;
    CollectNodesPostOrder(root, all);
    EXPECT_EQ(all.size(), 200002u);
    DeleteNodeTree(root);
}

TEST(DeleteNodeTree, RemovesTemporaryFilesNamedByRecords) {
    TempDir dir;
    const std::string kept = dir.File("kept.bin");
    const std::string temp = dir.File("preview.tmp");
    std::ofstream(kept) << "x";
    std::ofstream(temp) << "x";

    CRootNode* root = MakeRoot();
    CNode* file = AddFile(root, "a.jpg", 1);
    AddFile(root, "b.jpg", 1);
    file->GetProfile()->SetTempPath(temp);
    DeleteNodeTree(root);
    EXPECT_FALSE(std::ifstream(temp).good());
    EXPECT_TRUE(std::ifstream(kept).good());
    DeleteNodeTree(nullptr);
    ReleaseNodeTree(nullptr);
}

TEST(DeleteNodeTree, UnlinksASubtreeFromItsParent) {
    CRootNode* root = MakeRoot();
    TreeGuard guard{root};
    CNode* folder = AddFolder(root, "F");
    AddFile(folder, "x", 1);
    AddFile(root, "y", 1);
    DeleteNodeTree(folder);
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"y"}));
}

TEST(ReleaseNodeTree, FreesNodesAndLeavesRecords) {
    CRootNode* root = MakeRoot();
    CNode* file = AddFile(root, "x", 1);
    iProfile* rootProfile = root->GetProfile();
    iProfile* fileProfile = file->GetProfile();
    ReleaseNodeTree(root);
    // The records are still ours to free (the sanitizer build sees a double
    // free or a leak otherwise).
    EXPECT_STREQ(fileProfile->GetName(), "x");
    delete fileProfile;
    delete rootProfile;
}

TEST(DeleteNodeTree, FreesOnlyTheGroupsOfTheTreeItBuiltThem) {
    auto& groups = CDataBase::GetInstance()->m_extensionGroups;
    CRootNode* shown = MakeRoot();
    CNode* photo = AddFile(shown, "photo.jpg", 10);
    shown->ComputeTotals(nullptr);
    ASSERT_EQ(groups.size(), 1u);
    CNode* jpgGroup = groups[0];

    // A trial tree built and dropped on a worker beside the shown one.
    CRootNode* trial = MakeRoot();
    AddFile(trial, "t.doc", 1);
    std::thread worker([trial] { DeleteNodeTree(trial); });
    worker.join();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0], jpgGroup);
    EXPECT_STREQ(jpgGroup->GetProfile()->GetName(), ".JPG");

    // A second totalled tree takes the list over; freeing it leaves the
    // first tree's groups alive for its records.
    CRootNode* other = MakeRoot();
    AddFile(other, "a.png", 1);
    other->ComputeTotals(nullptr);
    DeleteNodeTree(other);
    EXPECT_TRUE(groups.empty());
    EXPECT_EQ(photo->GetProfile()->GetGroupNode(), jpgGroup);
    EXPECT_STREQ(jpgGroup->GetProfile()->GetName(), ".JPG");
    DeleteNodeTree(shown);
}

}  // namespace
