// The whole NTFS tree build over each fixture image: the tree holds exactly
// the entries of the golden listing (live, as the mount showed them) plus the
// deleted entries The Sleuth Kit's fls found under a known parent, each with
// its kind, state and size as planted, and every file's extents cover its
// size. A top folder deleted and made again is one folder holding both
// generations' files. A file with several names (hard links) is one entry,
// under one of its own paths: its name and folder from the same link.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "filesystem/datarunlist.h"
#include "filesystem/node.h"
#include "filesystem/ntfs_fixture.h"
#include "filesystem/ntfsprofile.h"
#include "filesystem/rootnode.h"

namespace {

struct Entry {
    bool directory = false;
    bool deleted = false;
    int64_t size = -1;  // -1: not known (fls gives no sizes)
    bool operator==(const Entry& o) const = default;
};

// One fls line: "r/r 3091-128-2:\tads.txt", "-/d * 3098-144-2:\tTrash".
struct FlsLine {
    bool directory;
    bool deleted;
    std::string path;
};

std::vector<FlsLine> ReadFls(const std::string& name) {
    std::vector<FlsLine> out;
    std::ifstream in(FixturePath("ntfs/" + name + ".fls.txt"));
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line.size() < 3) continue;
        FlsLine l;
        // The type pair's second letter is the record's own kind.
        l.directory = line[2] == 'd';
        l.deleted = line.find(" * ") != std::string::npos && line.find(" * ") < tab;
        l.path = line.substr(tab + 1);
        out.push_back(l);
    }
    return out;
}

// fls names the tree would not hold: system files, streams, records with no
// parent left ($OrphanFiles).
bool OutsideTheTree(const std::string& path, const std::set<std::string>& flsPaths) {
    return path.empty() || path[0] == '$' || IsStreamPath(path, flsPaths);
}

std::map<std::string, Entry> TreeEntries(CNode* root, std::map<std::string, CNode*>* nodes = nullptr) {
    std::map<std::string, Entry> out;
    std::vector<std::pair<CNode*, std::string>> work;
    for (CNode* c = root->GetFirstChild(); c; c = c->GetNextSibling()) work.emplace_back(c, "");
    while (!work.empty()) {
        auto [node, prefix] = work.back();
        work.pop_back();
        const iProfile* p = node->GetProfile();
        const std::string path = prefix + (p && p->GetName() ? p->GetName() : "?");
        Entry e;
        e.directory = p && p->IsFolder();
        e.deleted = p && (p->GetStatus() & PROFILE_STATUS_DELETED);
        e.size = e.directory ? -1 : p->GetSize();
        EXPECT_FALSE(out.count(path)) << "twice: " << path;
        out[path] = e;
        if (nodes) (*nodes)[path] = node;
        for (CNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) work.emplace_back(c, path + "/");
    }
    return out;
}

struct GoldenCase {
    const char* image;
    uint32_t bps;
    uint32_t recordBytes;  // mkntfs -s 4096 writes 4096-byte FILE records
};

class NtfsTreeGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(NtfsTreeGolden, TreeMatchesTheListingAndTheSecondOpinion) {
    const GoldenCase c = GetParam();
    ScanOf scan(c.image, c.bps);
    ASSERT_TRUE(scan.fixture.Loaded());
    ASSERT_TRUE(scan.mft);
    EXPECT_EQ(scan.fixture.RecordBytes(), c.recordBytes);
    CDataBase::GetInstance()->m_fullTreeBuild = 1;
    scan.partition.SetName(c.image);
    CMemoryDevice device = scan.fixture.Device();
    CNTFSTreeBuilder builder;
    CNode* root = builder.Run(&scan.source, &scan.partition, &device, nullptr, 1000);
    ASSERT_NE(root, nullptr);
    std::map<std::string, CNode*> nodes;
    std::map<std::string, Entry> tree = TreeEntries(root, &nodes);
    const std::map<std::string, std::vector<std::string>> linked = LinkedNames(c.image);

    std::map<std::string, Entry> expected;
    for (const Listed& l : ReadListing(c.image)) {
        if (!l.directory && l.size == 0) continue;  // empty files are left out
        if (linked.count(l.path)) continue;         // checked below
        expected[l.path] = Entry{l.directory, false, l.directory ? -1 : static_cast<int64_t>(l.size)};
    }
    // fls agrees on every live name, and adds the deleted ones.
    const std::vector<FlsLine> fls = ReadFls(c.image);
    std::set<std::string> flsPaths;
    for (const FlsLine& f : fls) flsPaths.insert(f.path);
    for (const FlsLine& f : fls) {
        if (OutsideTheTree(f.path, flsPaths)) continue;
        SCOPED_TRACE(f.path);
        if (!f.deleted) {
            if (linked.count(f.path)) continue;
            ASSERT_TRUE(expected.count(f.path));
            EXPECT_EQ(expected[f.path].directory, f.directory);
            continue;
        }
        // A deleted folder named like a live one at the same place is
        // merged into it.
        if (f.directory && expected.count(f.path) && expected[f.path].directory) continue;
        ASSERT_TRUE(tree.count(f.path));
        expected[f.path] = Entry{f.directory, true, f.directory ? -1 : tree.at(f.path).size};
    }
    // A file with several names is there once, under one of them; a folder
    // that holds only names shown elsewhere is empty and left out.
    for (const auto& [path, names] : linked) {
        if (path != names.front()) continue;  // each file once
        SCOPED_TRACE(path);
        std::vector<std::string> shown;
        for (const std::string& n : names)
            if (tree.count(n)) shown.push_back(n);
        ASSERT_EQ(shown.size(), 1u);
        expected[shown[0]] = Entry{false, false, tree.at(shown[0]).size};
    }
    // Deepest first, so that a folder emptied this way empties its parent.
    std::vector<std::string> folders;
    for (const auto& [path, e] : expected)
        if (e.directory && !e.deleted) folders.push_back(path);
    for (auto f = folders.rbegin(); f != folders.rend(); ++f) {
        const auto next = expected.upper_bound(*f + "/");
        const bool holds = next != expected.end() && next->first.compare(0, f->size() + 1, *f + "/") == 0;
        if (!holds) expected.erase(*f);
    }
    EXPECT_EQ(tree, expected);

    // Sizes as planted, deleted files included.
    size_t planted = 0;
    std::ifstream hashes(FixturePath(std::string("ntfs/") + c.image + ".sha256.txt"));
    std::vector<std::pair<std::string, int64_t>> sizes;
    std::set<std::string> hashed;
    std::string line;
    while (std::getline(hashes, line)) {
        std::istringstream fields(line);
        std::string sha, path;
        int64_t size = 0;
        fields >> sha >> size;
        fields.ignore(1);
        std::getline(fields, path);
        sizes.emplace_back(path, size);
        hashed.insert(path);
    }
    for (const auto& [path, size] : sizes) {
        if (IsStreamPath(path, hashed) || size == 0) continue;  // streams; empty files left out
        if (linked.count(path) && !tree.count(path)) continue;   // listed under another of its names
        SCOPED_TRACE(path);
        ASSERT_TRUE(tree.count(path));
        EXPECT_EQ(tree.at(path).size, size);
        ++planted;
    }
    EXPECT_GT(planted, 0u);

    // Every file's extents cover its size; a compressed file's within one
    // compression unit (16 clusters).
    const int64_t cluster = scan.fixture.ClusterBytes();
    for (const auto& [path, node] : nodes) {
        const iProfile* p = node->GetProfile();
        if (p->IsFolder()) continue;
        SCOPED_TRACE(path);
        std::unique_ptr<IDataRunList> runs(p->CreateDataRunList());
        ASSERT_TRUE(runs);
        if (runs->IsResident()) {
            EXPECT_LT(p->GetSize(), 1024);
            continue;
        }
        int64_t clusters = 0;
        for (size_t i = 0; i < runs->GetCount(); ++i) {
            const DataRun& r = runs->At(i);
            clusters += r.m_length;
            if (r.m_start >= 0) {
                EXPECT_LE(static_cast<uint64_t>(r.m_start + r.m_length) * cluster, scan.fixture.image.size());
            }
        }
        const int64_t slack = (p->GetAttributes() & FILE_ATTRIBUTE_COMPRESSED_FILE) ? 16 * cluster : cluster;
        EXPECT_GE(clusters * cluster, p->GetSize());
        EXPECT_LT(clusters * cluster - p->GetSize(), slack);
    }
    DeleteNodeTree(root);
}

INSTANTIATE_TEST_SUITE_P(Images, NtfsTreeGolden,
                         ::testing::Values(GoldenCase{"volume", 512, 1024}, GoldenCase{"sector4k", 4096, 4096},
                                           GoldenCase{"reused", 512, 1024}, GoldenCase{"posixnames", 512, 1024},
                                           GoldenCase{"olddates", 512, 1024}, GoldenCase{"mftruns", 512, 1024},
                                           GoldenCase{"links", 512, 1024}),
                         [](const auto& info) { return std::string(info.param.image); });

}  // namespace
