#include "filesystem/fattreebuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/database.h"
#include "fat_fixture.h"
#include "filesystem/datarunlist.h"
#include "filesystem/fatprofile.h"
#include "filesystem/fatsearchedpartitioninfo.h"
#include "filesystem/fattable.h"
#include "filesystem/fattreebuildjob.h"
#include "filesystem/filecontentchecker.h"
#include "filesystem/node.h"
#include "filesystem/rootnode.h"
#include "support/memorydevice.h"
#include "support/readlogdevice.h"
#include "support/sha256.h"
#include "support/testfiles.h"
#include "tools/api/byteview.h"
#include "tools/api/isearch.h"
#include "tools/api/text.h"
#include "tools/api/workerpool.h"

namespace {

using Bytes = std::vector<uint8_t>;

CRootNode* BuildFromImage(const Bytes& image, uint32_t bps, FoundVolume* found = nullptr) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = bps;
    db->m_fullTreeBuild = 1;
    db->m_displayRoot = nullptr;
    FoundVolume local = Find(image, bps);
    FoundVolume& v = found ? *found : local;
    if (found) *found = Find(image, bps);
    CMemoryDevice device(image, bps);
    CFATTreeBuildJob job;
    job.Reset();
    return job.Run(nullptr, &v.sectors, &v.info, &device, 300);
}

std::string Ranges(const CFATProfile* p) {
    std::unique_ptr<IDataRunList> runs(p->CreateDataRunList());
    std::string out;
    if (!runs) return out;
    for (size_t i = 0; i < runs->GetCount(); ++i) {
        const DataRun& r = runs->At(i);
        if (!out.empty()) out += ",";
        out += std::to_string(r.m_start + 2) + "-" + std::to_string(r.m_start + 2 + r.m_length - 1);
    }
    return out;
}

// One line per entry below the root, in the golden listing's form.
std::set<std::string> Listing(CNode* root) {
    std::set<std::string> lines;
    std::map<const CNode*, std::string> paths{{root, ""}};
    WalkPreOrder(root, [&](CNode* n) {
        if (n == root) return true;
        const auto* p = static_cast<const CFATProfile*>(n->GetProfile());
        const std::string path = paths[n->GetParent()] + "/" + p->GetName();
        paths[n] = path;
        const bool deleted = p->GetStatus() & PROFILE_STATUS_DELETED;
        std::ostringstream line;
        line << (deleted ? "D" : "L") << "\t" << p->GetFirstCluster() << "\t" << p->GetSize() << "\t"
             << (p->IsFolder() ? "0x10" : "0x20") << "\t" << path;
        if (!deleted && !p->IsFolder()) line << "\t" << Ranges(p);
        lines.insert(line.str());
        return true;
    });
    return lines;
}

std::set<std::string> Golden(const std::string& name) {
    std::set<std::string> lines;
    std::ifstream in(FixturePath("fat/" + name + ".txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line.find("<label>") != std::string::npos) continue;
        // Attributes: only the folder bit is compared.
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, '\t')) f.push_back(field);
        f[3] = (std::stoul(f[3], nullptr, 16) & 0x10) ? "0x10" : "0x20";
        std::string out = f[0];
        for (size_t i = 1; i < f.size(); ++i) out += "\t" + f[i];
        lines.insert(out);
    }
    return lines;
}

// Every FAT fixture image: name, sector size, lines of its listing at least.
struct FatImage {
    const char* name;
    uint32_t bps;
    size_t lines;
};
constexpr FatImage kFatImages[] = {{"fat12", 512, 15},       {"fat16", 512, 15},      {"fat16-4k", 4096, 15},
                                   {"fat32", 512, 15},       {"lowercase", 512, 7},   {"holes", 512, 18},
                                   // FAT12 tables of 12, 16 and 32 sectors, FAT16 ones of 32
                                   {"sizes12-2k", 512, 12},  {"sizes12-4k", 512, 12}, {"sizes12-16k", 512, 12},
                                   {"sizes16-512", 512, 12}, {"sizes16-2k", 512, 12},
                                   // FAT32 of 205,556 clusters whose deleted entries keep their high halves
                                   {"firstcluster-kept", 512, 21},
                                   // A folder of 150 files whose directory runs in 47 pieces
                                   {"fatcopy12", 512, 188}, {"fatcopy16", 512, 188}, {"fatcopy32", 512, 188},
                                   // Live files, a live folder and a deleted file dated day 0, month 0, hour 25
                                   {"dates12", 512, 8},     {"dates32", 512, 8}};

TEST(CFATTreeBuildJob, EveryFixtureMatchesItsGoldenListing) {
    for (const FatImage& c : kFatImages) {
        SCOPED_TRACE(c.name);
        const Bytes image = LoadFixture(std::string("fat/") + c.name + ".img.gz");
        ASSERT_GT(image.size(), 4096u);
        TreeGuard tree{BuildFromImage(image, c.bps)};
        ASSERT_NE(tree.root, nullptr);
        EXPECT_EQ(tree.root->GetFileSystemType(), Find(image, c.bps).info.m_fsType);
        const std::set<std::string> got = Listing(tree.root);
        const std::set<std::string> want = Golden(c.name);
        ASSERT_GE(want.size(), c.lines);
        for (const std::string& l : want)
            if (!got.count(l)) ADD_FAILURE() << "missing: " << l;
        for (const std::string& l : got)
            if (!want.count(l)) ADD_FAILURE() << "extra: " << l;
    }
    CDataBase::GetInstance()->m_bytesPerSector = 512;
}

// The same volumes with FAT copy 1 never written, cut after every chain's
// first cluster, or random on every folder's chain, copy 2 intact
// (tests/fixtures/make-fatcopy.inc.sh): every folder's chain comes from the
// sound copy, so the tree is the whole volume's listing, each file at its
// path with its clusters.
TEST(CFATTreeBuildJob, FolderChainsComeFromTheSoundCopy) {
    for (const char* bits : {"12", "16", "32"}) {
        const std::set<std::string> want = Golden(std::string("fatcopy") + bits);
        for (const char* damage : {"-blank", "-cut", "-random"}) {
            const std::string name = std::string("fatcopy") + bits + damage;
            SCOPED_TRACE(name);
            TreeGuard tree{BuildFromImage(LoadFixture("fat/" + name + ".img.gz"), 512)};
            ASSERT_NE(tree.root, nullptr);
            const std::set<std::string> got = Listing(tree.root);
            for (const std::string& l : want)
                if (!got.count(l)) ADD_FAILURE() << "missing: " << l;
            for (const std::string& l : got)
                if (!want.count(l)) ADD_FAILURE() << "extra: " << l;
        }
    }
}

// Where two sound copies part on a folder's chain and nothing tells which
// is right, neither stretch is read, and what both hold after it is:
// fat/fatcopy16.img's /Other runs 3-134-266-366; copy 1 made to run
// 3-266-366 with 134 free there. Cluster 134 holds entries no folder owns:
// it is listed as a lost folder even where the scan recorded none of its
// sectors, and every file of the volume is in the tree under its name (the
// long name of 134's first file lies in cluster 3).
TEST(CFATTreeBuildJob, FolderClustersWhereSoundCopiesPartAreListedAsLostFolders) {
    Bytes image = LoadFixture("fat/fatcopy16.img.gz");
    ByteWriter copy1(image.data() + 512, 32 * 512);
    copy1.Le16(2 * 3, 266);
    copy1.Le16(2 * 134, 0);
    FoundVolume v = Find(image, 512);
    for (uint32_t cluster : {134u, 266u, 366u}) {
        FIRST_FOLDER_SECTOR r;
        r.m_sector = 97 + cluster - 2;
        ASSERT_EQ(v.sectors.erase(r), 1u);
    }
    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = 512;
    db->m_fullTreeBuild = 1;
    db->m_displayRoot = nullptr;
    CMemoryDevice device(image, 512);
    CFATTreeBuildJob job;
    job.Reset();
    TreeGuard tree{job.Run(nullptr, &v.sectors, &v.info, &device, 300)};
    ASSERT_NE(tree.root, nullptr);
    // A file's first cluster -> the top folder it is listed under, and its name.
    std::map<uint32_t, std::pair<std::string, std::string>> fileAt;
    std::map<const CNode*, std::string> top{{tree.root, ""}};
    WalkPreOrder(tree.root, [&](CNode* n) {
        if (n == tree.root) return true;
        top[n] = n->GetParent() == tree.root ? n->GetProfile()->GetName() : top[n->GetParent()];
        const auto* p = static_cast<const CFATProfile*>(n->GetProfile());
        if (!p->IsFolder()) fileAt[p->GetFirstCluster()] = {top[n], p->GetName()};
        return true;
    });
    size_t lost = 0;
    for (const std::string& line : Golden("fatcopy16")) {
        if (line.find("\t0x20\t") == std::string::npos) continue;
        const std::string path = line.substr(line.find('/'), line.rfind('\t') - line.find('/'));
        SCOPED_TRACE(path);
        const auto first = static_cast<uint32_t>(std::stoul(line.substr(2)));
        ASSERT_TRUE(fileAt.count(first));
        EXPECT_EQ(fileAt[first].second, path.substr(path.rfind('/') + 1));
        if (fileAt[first].first == "Lost Files") {
            EXPECT_EQ(path.rfind("/Other/", 0), 0u);
            ++lost;
        }
    }
    // Cluster 134 holds the third to the sixth of /Other's ten files.
    EXPECT_EQ(lost, 4u);
}

// Each live file of a tree by its path: its bytes as its runs give them.
std::map<std::string, std::string> LiveFileHashes(CNode* root, const Bytes& image, uint64_t clusterBase) {
    std::map<std::string, std::string> out;
    std::map<const CNode*, std::string> paths{{root, ""}};
    WalkPreOrder(root, [&](CNode* n) {
        if (n == root) return true;
        const auto* p = static_cast<const CFATProfile*>(n->GetProfile());
        paths[n] = paths[n->GetParent()] + "/" + p->GetName();
        if (p->IsFolder() || (p->GetStatus() & PROFILE_STATUS_DELETED)) return true;
        std::unique_ptr<IDataRunList> runs(p->CreateDataRunList());
        Bytes bytes;
        for (size_t i = 0; runs && i < runs->GetCount(); ++i) {
            const DataRun& r = runs->At(i);
            const uint64_t at = (clusterBase + static_cast<uint64_t>(r.m_start)) * 512;
            const uint64_t length = static_cast<uint64_t>(r.m_length) * 512;
            if (at > image.size() || length > image.size() - at) return true;
            bytes.insert(bytes.end(), image.begin() + static_cast<ptrdiff_t>(at),
                         image.begin() + static_cast<ptrdiff_t>(at + length));
        }
        bytes.resize(std::min<size_t>(bytes.size(), static_cast<size_t>(p->GetSize())));
        out[paths[n]] = Sha256Hex(bytes.data(), bytes.size());
        return true;
    });
    return out;
}

// The planted files of a fixture: path -> sha256.
std::map<std::string, std::string> PlantedHashes(const std::string& name) {
    std::map<std::string, std::string> out;
    std::ifstream in(FixturePath("fat/" + name + ".sha256.txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string sha, size, path;
        std::getline(fields, sha, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, path);
        out[path] = sha;
    }
    return out;
}

// fat/fatchains.img: /Big, 714 files whose directory runs through 268
// clusters, most of them cutting a long name in two; the same volume with
// one FAT copy naming another chain for /Big (make-fatchains.inc.sh): its
// cluster 953 skipped, a detour through /Old's stale directory cluster 4,
// a cross-link into /Side's chain, each in copy 1 and in copy 2, and every
// chain of copy 1 cut after its first cluster. Each reads as the whole
// volume: every file at its path under its full name, its bytes those
// planted, and nothing more.
TEST(CFATTreeBuildJob, AFolderWhoseChainTheCopiesPartOnReadsAsTheWholeVolume) {
    const Bytes whole = LoadFixture("fat/fatchains.img.gz");
    const uint64_t clusterBase = Find(whole, 512).info.m_clusterBaseSector;
    TreeGuard wholeTree{BuildFromImage(whole, 512)};
    ASSERT_NE(wholeTree.root, nullptr);
    const std::set<std::string> want = Listing(wholeTree.root);
    for (const std::string& line : Golden("fatchains")) {
        if (line[0] != 'L') continue;
        EXPECT_TRUE(want.count(line)) << line;
    }
    const std::map<std::string, std::string> planted = PlantedHashes("fatchains");
    ASSERT_EQ(planted.size(), 778u);  // 714 in /Big, 59 in /Side, 5 in the root
    ASSERT_EQ(LiveFileHashes(wholeTree.root, whole, clusterBase), planted);
    for (const char* damage : {"skip-1", "skip-2", "stale-1", "stale-2", "cross-1", "cross-2", "cut-1"}) {
        SCOPED_TRACE(damage);
        const Bytes image = LoadFixture(std::string("fat/fatchains-") + damage + ".img.gz");
        TreeGuard tree{BuildFromImage(image, 512)};
        ASSERT_NE(tree.root, nullptr);
        const std::set<std::string> got = Listing(tree.root);
        size_t wrong = 0;
        for (const std::string& l : want)
            if (!got.count(l) && ++wrong < 5) ADD_FAILURE() << "missing: " << l;
        for (const std::string& l : got)
            if (!want.count(l) && ++wrong < 10) ADD_FAILURE() << "extra: " << l;
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(LiveFileHashes(tree.root, image, clusterBase), planted);
    }
}

// Copy 1 skips /Big's cluster 953 and frees it as well: the copies part
// there and nothing tells which is right. What both hold after it is read;
// 953 is listed as a lost folder. The names the cluster's ends cut stay
// whole: the one begun in 948 goes on in the lost folder, the one 953
// begins ends in /Big. Every file is there, at its path or in the lost
// folder, under its name, its bytes those planted.
TEST(CFATTreeBuildJob, FilesOfAClusterInDisputeKeepTheirNamesAcrossItsEnds) {
    const Bytes image = LoadFixture("fat/fatchains-skipfree-1.img.gz");
    TreeGuard tree{BuildFromImage(image, 512)};
    ASSERT_NE(tree.root, nullptr);
    const std::map<std::string, std::string> planted = PlantedHashes("fatchains");
    const std::map<std::string, std::string> got =
        LiveFileHashes(tree.root, image, Find(image, 512).info.m_clusterBaseSector);
    std::set<std::string> lost;
    for (const auto& [path, sha] : got) {
        if (path.rfind("/Lost Files/", 0) != 0) {
            EXPECT_EQ(planted.count(path), 1u) << path;
            continue;
        }
        // /Lost Files/FolderN/name: the planted /Big/name.
        const std::string name = path.substr(path.find('/', 12) + 1);
        const auto p = planted.find("/Big/" + name);
        ASSERT_NE(p, planted.end()) << path;
        EXPECT_EQ(p->second, sha) << path;
        EXPECT_FALSE(got.count(p->first)) << "listed twice: " << name;
        lost.insert(name);
    }
    for (const auto& [path, sha] : planted) {
        const std::string name = path.substr(path.rfind('/') + 1);
        if (path.rfind("/Big/", 0) == 0 && lost.count(name)) continue;
        const auto g = got.find(path);
        ASSERT_NE(g, got.end()) << path;
        EXPECT_EQ(g->second, sha) << path;
    }
    // 953 holds the 8.3 entries of three files: the last two whole, the
    // first with the start of its long name in 948.
    EXPECT_EQ(lost.size(), 3u);
}

// fat/dates12.img and fat/dates32.img (tests/fixtures/make-fatdates.inc.sh):
// entries dated day 0, month 0 or 25:30 are listed at their paths (the
// golden listings above) and each time no clock names is shown blank,
// beside the sound ones.
TEST(CFATTreeBuildJob, TimesNoClockNamesAreBlank) {
    struct Times {
        const char* path;
        bool creation, write, access;  // shown
    };
    const Times cases[] = {
        {"/day zero.txt", false, true, false},
        {"/month0.txt", true, false, true},
        {"/hour 25.txt", true, false, true},
        {"/Camera", false, false, false},
        {"/Camera/IMG_0001.JPG", true, true, true},
        {"/Camera/IMG_0002.JPG", false, false, true},
        {"/plain.txt", true, true, true},
        {"/?one.txt", true, false, true},  // deleted
    };
    for (const char* name : {"dates12", "dates32"}) {
        SCOPED_TRACE(name);
        TreeGuard tree{BuildFromImage(LoadFixture(std::string("fat/") + name + ".img.gz"), 512)};
        ASSERT_NE(tree.root, nullptr);
        std::map<std::string, const iProfile*> byPath;
        std::map<const CNode*, std::string> paths{{tree.root, ""}};
        WalkPreOrder(tree.root, [&](CNode* n) {
            if (n == tree.root) return true;
            paths[n] = paths[n->GetParent()] + "/" + n->GetProfile()->GetName();
            byPath[paths[n]] = n->GetProfile();
            return true;
        });
        for (const Times& c : cases) {
            SCOPED_TRACE(c.path);
            ASSERT_TRUE(byPath.count(c.path));
            FILETIME creation = 1, write = 1, access = 1;
            byPath[c.path]->GetCreationTime(&creation);
            byPath[c.path]->GetWriteTime(&write);
            byPath[c.path]->GetAccessTime(&access);
            EXPECT_EQ(creation != 0, c.creation);
            EXPECT_EQ(write != 0, c.write);
            EXPECT_EQ(access != 0, c.access);
        }
    }
    CDataBase::GetInstance()->m_bytesPerSector = 512;
}

// Second opinion: The Sleuth Kit's `fls -r -p` of the same image (made once
// beside the fixture). fls shows 8.3 names in the case byte 12 of the entry
// asks for, as we do, and marks characters it cannot show ('^') and a deleted
// first character ('_'); those match anything.
bool SameName(const std::string& ours, const std::string& theirs) {
    const std::u16string a = Utf8ToUtf16(ours);
    const std::u16string b = Utf8ToUtf16(theirs);
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (b[i] == u'^' || b[i] == u'_') continue;
        if (a[i] != b[i]) return false;
    }
    return true;
}

TEST(CFATTreeBuildJob, TheSleuthKitListsTheSameNames) {
    for (const FatImage& c : kFatImages) {
        SCOPED_TRACE(c.name);
        const Bytes image = LoadFixture(std::string("fat/") + c.name + ".img.gz");
        TreeGuard tree{BuildFromImage(image, c.bps)};
        ASSERT_NE(tree.root, nullptr);
        // Our paths with their deleted marks.
        std::vector<std::pair<std::string, bool>> ours;
        std::map<const CNode*, std::string> paths{{tree.root, ""}};
        WalkPreOrder(tree.root, [&](CNode* n) {
            if (n == tree.root) return true;
            const iProfile* p = n->GetProfile();
            paths[n] = paths[n->GetParent()] + (n->GetParent() == tree.root ? "" : "/") + p->GetName();
            ours.emplace_back(paths[n], (p->GetStatus() & PROFILE_STATUS_DELETED) != 0);
            return true;
        });
        std::ifstream in(FixturePath(std::string("fat/") + c.name + ".fls.txt"));
        std::string line;
        size_t compared = 0;
        std::vector<bool> matched(ours.size(), false);
        while (std::getline(in, line)) {
            if (line.rfind("r/r", 0) != 0 && line.rfind("d/d", 0) != 0) continue;
            if (line.find("(Volume Label Entry)") != std::string::npos) continue;
            const bool deleted = line.find(" * ") != std::string::npos;
            const std::string path = line.substr(line.find('\t') + 1);
            ++compared;
            bool found = false;
            for (size_t i = 0; i < ours.size() && !found; ++i) {
                if (matched[i] || ours[i].second != deleted || !SameName(ours[i].first, path)) continue;
                matched[i] = found = true;
            }
            EXPECT_TRUE(found) << line;
        }
        EXPECT_GE(compared, c.lines);
        for (size_t i = 0; i < ours.size(); ++i) EXPECT_TRUE(matched[i]) << "not in fls: " << ours[i].first;
    }
    CDataBase::GetInstance()->m_bytesPerSector = 512;
}

// One 8.3 directory entry with plausible dates.
Bytes Entry(const char* name11, uint8_t attributes, uint32_t cluster, uint32_t size, bool deleted = false) {
    Bytes e(32, 0);
    std::memcpy(e.data(), name11, 11);
    if (deleted) e[0] = 0xE5;
    ByteWriter w(e.data(), e.size());
    w.U8(11, attributes);
    w.Le16(14, 0x6000);
    w.Le16(16, 0x5861);  // 2024-03-01
    w.Le16(18, 0x5861);
    w.Le16(20, static_cast<uint16_t>(cluster >> 16));
    w.Le16(22, 0x6000);
    w.Le16(24, 0x5861);
    w.Le16(26, static_cast<uint16_t>(cluster));
    w.Le32(28, size);
    return e;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class CMapFAT : public IFATTable {
public:
    [[nodiscard]] uint32_t GetEntry(uint32_t cluster) const override {
        auto it = m_entries.find(cluster);
        return it == m_entries.end() ? 0 : it->second;
    }
    [[nodiscard]] uint32_t GetEntryCount() const override { return 1u << 20; }
    std::map<uint32_t, uint32_t> m_entries;
};

std::vector<std::string> ChildNames(const CNode* n) {
    std::vector<std::string> out;
    for (CNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) out.emplace_back(c->GetProfile()->GetName());
    return out;
}

CNode* ChildNamed(const CNode* n, const std::string& name) {
    for (CNode* c = n->GetFirstChild(); c; c = c->GetNextSibling())
        if (name == c->GetProfile()->GetName()) return c;
    return nullptr;
}

TEST(CFATTreeBuildJob, AFat16RootOf100FilesListsThemAll) {
    Bytes image = LoadFixture("fat/fat16.img.gz");
    FoundVolume v = Find(image, 512);
    // The fixed root follows the two FATs; append 100 files after its last entry.
    const uint64_t rootOffset = (v.info.m_reservedSectors + 2ull * v.info.m_sectorsPerFAT) * 512;
    uint64_t at = rootOffset;
    while (image[at] != 0) at += 32;
    for (int i = 0; i < 100; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "R%03d    TXT", i);
        const Bytes e = Entry(name, 0x20, 5000 + static_cast<uint32_t>(i), 10);
        std::copy(e.begin(), e.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
        at += 32;
    }
    ASSERT_LE(at, rootOffset + 512ull * 32);
    TreeGuard tree{BuildFromImage(image, 512)};
    ASSERT_NE(tree.root, nullptr);
    int found = 0;
    for (const std::string& n : ChildNames(tree.root)) found += n.size() == 8 && n[0] == 'R' && n.substr(4) == ".TXT";
    EXPECT_EQ(found, 100);
}

TEST(CFATTreeBuildJob, RefusesClusterSizesNoFatVolumeHas) {
    const Bytes image = LoadFixture("fat/fat16.img.gz");
    CMemoryDevice device(image, 512);
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    CDataBase::GetInstance()->m_fullTreeBuild = 1;
    FoundVolume v = Find(image, 512);
    for (uint8_t spc : {0, 3, 100, 255}) {
        FoundVolume bad = v;
        bad.info.m_sectorsPerCluster = spc;
        CFATTreeBuildJob job;
        job.Reset();
        EXPECT_EQ(job.Run(nullptr, &bad.sectors, &bad.info, &device, 300), nullptr) << int(spc);
    }
    EXPECT_FALSE(IsUsableSectorsPerCluster(256));
    EXPECT_TRUE(IsUsableSectorsPerCluster(128));
}

TEST(CFATTreeBuildJob, TrialBuildOnlyTellsWhetherTheRootHasEntries) {
    const Bytes image = LoadFixture("fat/fat32.img.gz");
    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = 512;
    db->m_fullTreeBuild = 0;
    db->m_trialFatDirFound = 0;
    FoundVolume v = Find(image, 512);
    CMemoryDevice device(image, 512);
    CFATTreeBuildJob job;
    job.Reset();
    EXPECT_EQ(job.Run(nullptr, &v.sectors, &v.info, &device, 300), nullptr);
    EXPECT_EQ(db->m_trialFatDirFound.load(), 1);
    db->m_fullTreeBuild = 1;
}

// The record the scan keeps of a folder's first sector (cluster 2 at sector
// 10, one sector a cluster, ".." naming the root).
FIRST_FOLDER_SECTOR FirstSectorOf(uint32_t cluster) {
    FIRST_FOLDER_SECTOR r;
    r.m_sector = 10 + cluster - 2;
    r.m_dotCluster = cluster;
    r.m_dotDotCluster = 0;
    return r;
}

// A trial build of a FAT32 volume over `device` (cluster 2, its root, at
// sector 10) with what its trial fields say afterwards.
void RunTrial(iDevice* device, uint64_t sectors, const IFATTable& fat, const FolderSectorSet& records) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_fullTreeBuild = 0;
    db->m_trialFatDirFound = 0;
    db->m_trialFileCount = 0;
    CFATTreeBuilder b(nullptr, device, 3, 0, 1, 0, 0, 2, 1, 10, sectors, &fat);
    EXPECT_EQ(b.BuildTree(records, 0), nullptr);
    db->m_fullTreeBuild = 1;
}

// A trial of a volume whose boot sector stands but whose root shows nothing
// (FAT32, its root cluster garbage) counts the files of the folders the
// scan recorded, 100 one-cluster folders at clusters 100 to 199: it reads at
// most 64 folders and stops once it has counted more than 400 files. A root
// with entries is enough alone.
TEST(CFATTreeBuilder, ATrialPastAnEmptyRootCountsTheFoldersFilesBounded) {
    const struct {
        const char* what;
        bool rootEntries;
        uint32_t firstWithFiles;  // folders before it are empty
        uint32_t filesEach;
        int found;
        uint64_t counted;
        size_t folderReads;
    } cases[] = {
        {"ten files a folder: past 400 in the 41st folder", false, 0, 10, 1, 410, 41},
        {"files in the 64th folder", false, 63, 5, 1, 5, 64},
        {"files from the 65th folder on: past the bound", false, 64, 5, 0, 0, 64},
        {"a root with entries", true, 0, 10, 1, 0, 0},
    };
    CDataBase* db = CDataBase::GetInstance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        db->m_bytesPerSector = 512;
        CMemoryDevice device(4000, 512);
        CMapFAT fat;
        fat.m_entries[2] = 0x0FFFFFFF;
        std::memset(device.SectorData(10), 0xFF, 512);
        if (c.rootEntries) {
            const Bytes e = Entry("ROOT    TXT", 0x20, 3000, 10);
            std::copy(e.begin(), e.end(), device.SectorData(10));
            std::memset(device.SectorData(10) + 32, 0, 480);
        }
        FolderSectorSet records;
        for (uint32_t i = 0; i < 100; ++i) {
            const uint32_t cluster = 100 + i;
            Bytes entries = Join({Entry(".          ", 0x10, cluster, 0), Entry("..         ", 0x10, 0, 0)});
            for (uint32_t k = 0; i >= c.firstWithFiles && k < c.filesEach; ++k) {
                char name[12];
                std::snprintf(name, sizeof name, "F%03u%02u  TXT", i % 1000, k % 100);
                entries = Join({entries, Entry(name, 0x20, 1000 + i * 20 + k, 10)});
            }
            std::copy(entries.begin(), entries.end(), device.SectorData(10 + cluster - 2));
            fat.m_entries[cluster] = 0x0FFFFFFF;
            records.insert(FirstSectorOf(cluster));
        }
        CReadLogDevice log(&device);
        const int lostFolderCounter = g_lostFolderCounter;
        RunTrial(&log, 4000, fat, records);
        EXPECT_EQ(db->m_trialFatDirFound.load(), c.found);
        EXPECT_EQ(db->m_trialFileCount.load(), c.counted);
        size_t folderReads = 0;
        for (const auto& read : log.Log()) folderReads += read.first >= 108 && read.first < 208;
        EXPECT_EQ(folderReads, c.folderReads);
        EXPECT_EQ(g_lostFolderCounter, lostFolderCounter);
    }
}

// The trial's lost-folder search reads at most 4 MiB of directories: a
// first folder whose chain runs 9000 clusters of sub-folder entries (no
// file) ends it, and the files of the folder after it are not counted.
TEST(CFATTreeBuilder, ATrialPastAnEmptyRootReadsAtMostFourMebibytesOfFolders) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = 512;
    constexpr uint32_t kLong = 9000;
    CMemoryDevice device(20000, 512);
    CMapFAT fat;
    fat.m_entries[2] = 0x0FFFFFFF;
    std::memset(device.SectorData(10), 0xFF, 512);
    // Folder at cluster 100, its chain 100, 101, ... 100 + kLong - 1.
    for (uint32_t i = 0; i < kLong; ++i) {
        Bytes entries;
        if (i == 0) entries = Join({Entry(".          ", 0x10, 100, 0), Entry("..         ", 0x10, 0, 0)});
        while (entries.size() < 512) {
            char name[12];
            std::snprintf(name, sizeof name, "D%07u   ", static_cast<unsigned>(entries.size() / 32 + i * 16) % 10000000);
            entries = Join({entries, Entry(name, 0x10, 15000 + (i * 16 + entries.size() / 32) % 4000, 0)});
        }
        std::copy(entries.begin(), entries.end(), device.SectorData(10 + 100 + i - 2));
        fat.m_entries[100 + i] = i + 1 < kLong ? 100 + i + 1 : 0x0FFFFFFF;
    }
    // A folder of ten files after it.
    const uint32_t last = 100 + kLong;
    Bytes files = Join({Entry(".          ", 0x10, last, 0), Entry("..         ", 0x10, 0, 0)});
    for (uint32_t k = 0; k < 10; ++k) {
        char name[12];
        std::snprintf(name, sizeof name, "F%07uTXT", k);
        files = Join({files, Entry(name, 0x20, 12000 + k, 10)});
    }
    std::copy(files.begin(), files.end(), device.SectorData(10 + last - 2));
    fat.m_entries[last] = 0x0FFFFFFF;
    const FolderSectorSet records{FirstSectorOf(100), FirstSectorOf(last)};
    CReadLogDevice log(&device);
    RunTrial(&log, 20000, fat, records);
    EXPECT_EQ(db->m_trialFatDirFound.load(), 0);
    uint64_t read = 0;
    for (const auto& r : log.Log()) read += r.count * 512;
    EXPECT_LE(read, CFATTreeBuilder::kTrialFolderBytes + 512);  // and the root's cluster
    EXPECT_GE(read, CFATTreeBuilder::kTrialFolderBytes);
}

TEST(CFATTreeBuildJob, WithoutTheBootSectorDirectoriesComeBackUnderLostFiles) {
    const Bytes image = LoadFixture("fat/fat16.img.gz");
    FoundVolume v = Find(image, 512);
    v.info.m_flags = 0x80;  // FAT copy 1 seen, no boot sector
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    CDataBase::GetInstance()->m_fullTreeBuild = 1;
    CMemoryDevice device(image, 512);
    CFATTreeBuildJob job;
    job.Reset();
    TreeGuard tree{job.Run(nullptr, &v.sectors, &v.info, &device, 300)};
    ASSERT_NE(tree.root, nullptr);
    CNode* lost = tree.root->GetFirstChild();
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(std::string(lost->GetProfile()->GetName()), "Lost Files");
    // Docs, the Unicode folder, frag and the deleted Trash Folder: numbered
    // from the first child down.
    EXPECT_EQ(ChildNames(lost), (std::vector<std::string>{"Folder4", "Folder3", "Folder2", "Folder1"}));
    // Below them the listings name the folders and files.
    bool nested = false;
    for (CNode* f = lost->GetFirstChild(); f; f = f->GetNextSibling())
        nested |= ChildNamed(f, "Nested Folder") != nullptr;
    EXPECT_TRUE(nested);
}

// A builder over a small FAT32-like area: 512-byte clusters from sector 10.
struct SmallVolume {
    SmallVolume() : device(200, 512) {
        CDataBase::GetInstance()->m_bytesPerSector = 512;
    }
    void PutCluster(uint32_t cluster, const Bytes& entries) {
        std::copy(entries.begin(), entries.end(), device.SectorData(10 + cluster - 2));
    }
    CMemoryDevice device;
    CMapFAT fat;
};

TEST(CFATTreeBuilder, ChainsStopAtBadMarksOutsideClustersLoopsAndFailedReads) {
    struct Case {
        const char* what;
        uint32_t next;    // FAT entry of the directory's first cluster (2)
        uint64_t length;  // partition sectors (cluster 2 at sector 10)
        bool failSecond;  // the second directory cluster (4) cannot be read
        int answer;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"chain goes on, then loops back", 4, 110, false, 0, {"TWO.TXT", "ONE.TXT"}},
        {"bad cluster mark", 0x0FFFFFF7, 110, false, 1, {"ONE.TXT"}},
        {"next cluster past the volume's last (3)", 4, 12, false, 1, {"ONE.TXT"}},
        {"failed read keeps what was parsed", 4, 110, true, 1, {"ONE.TXT"}},
    };
    for (const Case& c : cases) {
        SmallVolume vol;
        // Both files lie in cluster 2, inside even the smallest volume here.
        vol.PutCluster(2, Join({Entry(".          ", 0x10, 2, 0), Entry("..         ", 0x10, 0, 0),
                                 Entry("ONE     TXT", 0x20, 2, 10)}));
        vol.PutCluster(4, Join({Entry("TWO     TXT", 0x20, 2, 10)}));
        vol.fat.m_entries[2] = c.next;
        vol.fat.m_entries[4] = 2;  // and back: a loop
        if (c.failSecond) vol.device.FailSector(12);
        CFATTreeBuilder b(nullptr, &vol.device, 3, 0, 1, 0, 0, 2, 1, 10, c.length, &vol.fat);
        CRootNode* root = b.CreateRootNode();
        TreeGuard tree{root};
        EXPECT_EQ(b.ParseDirectoryChain(root, 2, 0), c.answer) << c.what;
        EXPECT_EQ(ChildNames(root), c.names) << c.what;
    }
}

TEST(CFATTreeBuilder, FileLayout) {
    struct Case {
        const char* what;
        std::map<uint32_t, uint32_t> fat;
        uint32_t first;
        int64_t size;
        int deleted;
        std::vector<std::pair<int64_t, int64_t>> runs;  // empty: null
        uint8_t marks = 0;  // status bits the layout earns
    };
    const Case cases[] = {
        {"deleted, passes an all-ones entry", {{101, 0xFFFFFFFF}}, 100, 3 * 512, 1, {{98, 1}, {100, 2}}},
        {"deleted, passes a FAT32 end mark", {{101, 0x0FFFFFFF}}, 100, 3 * 512, 1, {{98, 1}, {100, 2}}},
        {"deleted, passes a live chain and a bad cluster", {{101, 102}, {102, 0x0FFFFFFF}, {104, 0x0FFFFFF7}},
         100, 4 * 512, 1, {{98, 1}, {101, 1}, {103, 2}}},
        {"deleted, its own first cluster is taken though in use", {{100, 101}, {101, 0x0FFFFFFF}}, 100, 2 * 512, 1,
         {{98, 1}, {100, 1}}, PROFILE_STATUS_OVERWRITTEN},
        {"deleted, a FAT32 entry with only its reserved bits set is free", {{101, 0xF0000000}}, 100, 3 * 512, 1,
         {{98, 3}}},
        {"deleted, free space ends at the partition end", {}, 1000, 5 * 512, 1, {{998, 2}}},
        // The rest is a guess: the recovery must not count the file whole.
        {"live, chain ends early", {{10, 11}, {11, 0x0FFFFFFF}}, 10, 5 * 512, 0, {{8, 5}}, PROFILE_STATUS_CHAIN_DAMAGED},
        {"live, chain longer than the file is cut", {{10, 11}, {11, 12}, {12, 0x0FFFFFFF}}, 10, 2 * 512, 0, {{8, 2}}},
        {"live, one cluster needs no chain", {}, 10, 512, 0, {{8, 1}}},
        {"live, fragmented", {{10, 11}, {11, 20}, {20, 0x0FFFFFFF}}, 10, 3 * 512, 0, {{8, 2}, {18, 1}}},
        {"live, a looping chain ends at the size", {{10, 11}, {11, 10}}, 10, 3 * 512, 0, {{8, 2}, {8, 2}}},
        {"live, runs past the partition", {}, 10, 2000 * 512, 0, {}},
        {"cluster below 2", {}, 1, 512, 0, {}},
        {"deleted at the partition end", {}, 1002, 512, 1, {}},
    };
    for (const Case& c : cases) {
        SmallVolume vol;
        vol.fat.m_entries = c.fat;
        // Clusters 2 to 1001.
        CFATTreeBuilder b(nullptr, &vol.device, 3, 0, 1, 0, 0, 2, 1, 10, 1010, &vol.fat);
        uint8_t marks = 0xFF;
        std::unique_ptr<CFATDataRun> runs(b.BuildDataRun(c.first, c.size, c.deleted, &marks));
        if (c.runs.empty()) {
            EXPECT_EQ(runs, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(runs, nullptr) << c.what;
        std::vector<std::pair<int64_t, int64_t>> got;
        for (size_t i = 0; i < runs->GetCount(); ++i) got.emplace_back(runs->At(i).m_start, runs->At(i).m_length);
        EXPECT_EQ(got, c.runs) << c.what;
        EXPECT_EQ(marks, c.marks) << c.what;
    }
}

// The deleted files of fat/holes.img (clusters from fat/holes.txt): live
// a.bin 12-13, b.bin 16-17, c.bin 21-22 and d.bin 24-25 stand between the
// holes frag.bin was written into; newer.bin took 8-9 after victim.bin was
// deleted from 7-9, taker.bin 10-11 after eaten.bin from 10-12.
TEST(CFATTreeBuildJob, DeletedFilesAreLaidOutAroundLiveOnes) {
    const Bytes image = LoadFixture("fat/holes.img.gz");
    TreeGuard tree{BuildFromImage(image, 512)};
    ASSERT_NE(tree.root, nullptr);
    std::map<std::string, std::string> layouts;
    std::map<const CNode*, std::string> paths{{tree.root, ""}};
    WalkPreOrder(tree.root, [&](CNode* n) {
        if (n == tree.root) return true;
        const auto* p = static_cast<const CFATProfile*>(n->GetProfile());
        paths[n] = paths[n->GetParent()] + "/" + p->GetName();
        if (!p->IsFolder()) layouts[paths[n]] = Ranges(p);
        return true;
    });
    const struct {
        const char* path;
        const char* clusters;
    } cases[] = {
        {"/gone/?rag.bin", "14-15,18-20,23-23,26-27"},  // the three holes, then past d.bin
        {"/gone/?hole.bin", "28-31"},                   // in one piece, as before
        // Its first cluster survived; newer.bin's are passed over, and the
        // rest is taken from the next free clusters (frag.bin's bytes).
        {"/later/?ictim.bin", "7-7,14-15"},
        // Its first cluster is taker.bin's now: taken all the same.
        {"/first/?aten.bin", "10-10,14-15"},
        {"/live/a.bin", "12-13"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(layouts.count(c.path));
        EXPECT_EQ(layouts[c.path], c.clusters);
    }
}

TEST(CFATTreeBuilder, ADirectoryEntryPointingBackUpItsOwnSubtreeIsDiscarded) {
    SmallVolume vol;
    CFATTreeBuilder b(nullptr, &vol.device, 3, 0, 1, 0, 0, 2, 1, 10, 100, &vol.fat);
    CRootNode* root = b.CreateRootNode();
    TreeGuard tree{root};
    // SUB (deleted, cluster 5) under the root, INNER (cluster 6) inside it.
    Bytes top = Entry("SUB        ", 0x10, 5, 0, true);
    b.ParseDirectoryBuffer(top.data(), 32, root, 0);
    CNode* sub = root->GetFirstChild();
    ASSERT_NE(sub, nullptr);
    Bytes inner = Entry("INNER      ", 0x10, 6, 0);
    b.ParseDirectoryBuffer(inner.data(), 32, sub, 0);
    CNode* innerNode = sub->GetFirstChild();
    ASSERT_NE(innerNode, nullptr);
    // A live entry for cluster 5 inside INNER would replace SUB (live beats
    // deleted) and hang SUB's subtree under itself.
    Bytes back = Entry("SUB        ", 0x10, 5, 0);
    b.ParseDirectoryBuffer(back.data(), 32, innerNode, 0);
    EXPECT_EQ(innerNode->GetFirstChild(), nullptr);
    EXPECT_EQ(root->GetFirstChild(), sub);
    EXPECT_EQ(sub->GetParent(), root);

    // Elsewhere the same entry does replace it and takes over its children.
    Bytes live = Entry("SUB        ", 0x10, 5, 0);
    b.ParseDirectoryBuffer(live.data(), 32, root, 0);
    CNode* winner = root->GetFirstChild();
    ASSERT_NE(winner, nullptr);
    EXPECT_EQ(winner->GetProfile()->GetStatus() & PROFILE_STATUS_DELETED, 0);
    EXPECT_EQ(ChildNames(winner), std::vector<std::string>{"INNER"});
    EXPECT_EQ(winner->GetNextSibling(), nullptr);
}

// Dates play no part in listing a folder read along its chain; only the
// lost-folder search, which guesses whether loose bytes are a folder, stops
// at an entry whose date no clock names.
TEST(CFATTreeBuilder, AFolderReadAlongItsChainListsEntriesWhateverTheirDates) {
    auto dated = [](Bytes e, size_t field, uint16_t value) {
        ByteWriter(e.data(), e.size()).Le16(field, value);
        return e;
    };
    constexpr uint16_t kDay0 = (44 << 9) | (3 << 5), kMonth0 = (44 << 9) | 10, kMonth13 = (44 << 9) | (13 << 5) | 1;
    constexpr uint16_t kHour25 = 25 << 11;
    const Bytes dir = Join({Entry("A       TXT", 0x20, 20, 10), dated(Entry("E       TXT", 0x20, 21, 10), 22, kHour25),
                            dated(Entry("B       TXT", 0x20, 22, 10), 24, kDay0),
                            dated(Entry("C       TXT", 0x20, 23, 10), 16, kMonth0),
                            dated(Entry("D       TXT", 0x20, 24, 10), 18, kMonth13),
                            dated(Entry("SUB        ", 0x10, 25, 0), 18, kDay0),
                            // Dates do not make a name or attributes sound.
                            dated(Entry("F*      TXT", 0x20, 26, 10), 24, kDay0),
                            dated(Entry("G       TXT", 0x60, 27, 10), 24, kDay0)});
    const struct {
        int lostMode;
        std::vector<std::string> names;
    } cases[] = {{0, {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT", "SUB"}}, {1, {"A.TXT", "E.TXT"}}};
    CDataBase::GetInstance()->m_displayRoot = nullptr;
    for (const auto& c : cases) {
        SmallVolume vol;
        CFATTreeBuilder b(nullptr, &vol.device, 3, 0, 1, 0, 0, 2, 1, 10, 100, &vol.fat);
        CRootNode* root = b.CreateRootNode();
        TreeGuard tree{root};
        Bytes bytes = dir;
        EXPECT_EQ(b.ParseDirectoryBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), root, c.lostMode),
                  static_cast<int>(bytes.size()));
        std::vector<std::string> names = ChildNames(root);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names) << c.lostMode;
    }
}

TEST(CFATTreeBuilder, HighWordRepairOfDeletedFat32Entries) {
    struct Case {
        uint64_t length;  // partition sectors
        uint16_t high;
    };
    // "." names high word 5; a live entry at low 0x0200 comes first, then
    // the deleted entry at low 0x0100 (the low word went down).
    const Case cases[] = {{0x60200, 6}, {0x50200, 4}, {0x100, 0}};
    for (const Case& c : cases) {
        SmallVolume vol;
        CFATTreeBuilder b(nullptr, &vol.device, 3, 0, 1, 0, 0, 2, 1, 10, c.length, &vol.fat);
        CRootNode* root = b.CreateRootNode();
        TreeGuard tree{root};
        Bytes dir = Join({Entry(".          ", 0x10, 0x50002, 0), Entry("LIVE    TXT", 0x20, 0x0200, 10),
                          Entry("GONE    TXT", 0x20, 0x0100, 10, true)});
        b.ParseDirectoryBuffer(dir.data(), static_cast<uint32_t>(dir.size()), root, 0);
        EXPECT_EQ(ByteView(dir.data(), dir.size()).Le16(64 + 20), c.high) << c.length;
    }
}

// A disk of any size whose sectors are zeros but those written.
class CSparseDevice : public iDevice {
public:
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        auto* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, count * bps);
        for (uint64_t s = 0; s < count; ++s)
            if (auto it = m_sectors.find(first + s); it != m_sectors.end())
                std::copy(it->second.begin(), it->second.end(), out + s * bps);
        return true;
    }
    uint64_t GetSectorCount() override { return 1ull << 32; }
    bool Open() override { return true; }
    bool Close() override { return true; }
    std::map<uint64_t, Bytes> m_sectors;
};

// Checks JPG files only, by markers: a head where the layout's first sector
// starts FF D8 FF, an end where the file's last two bytes through the
// layout are FF D9. A head FF D8 FE stands for one that its first sector
// cannot tell (an MPEG frame longer than a sector): the whole check, which
// reads on, takes it.
class CJpegChecker : public IFileContentChecker {
public:
    explicit CJpegChecker(iDevice* device) : m_device(device) {}
    ContentVerdict CheckFileContent(iProfile*, uint64_t, uint8_t, const std::string&) override {
        return ContentVerdict::Unchecked;
    }
    bool CanCheck(const std::string& extension) override { return extension == "JPG"; }
    ContentVerdict CheckHeadBytes(const uint8_t* unit, size_t bytes, const std::string& extension) override {
        if (!CanCheck(extension)) return ContentVerdict::Unchecked;
        ++m_heads;
        if (bytes >= 3 && unit[0] == 0xFF && unit[1] == 0xD8 && unit[2] == 0xFE) return ContentVerdict::Unchecked;
        return bytes >= 3 && unit[0] == 0xFF && unit[1] == 0xD8 && unit[2] == 0xFF ? ContentVerdict::Matches
                                                                                   : ContentVerdict::Differs;
    }
    FileConfirmation ConfirmFileContent(iProfile* profile, uint64_t base, uint8_t spc,
                                        const std::string& extension) override {
        if (!CanCheck(extension)) return {};
        ++m_ends;
        std::unique_ptr<IDataRunList> runs(profile->CreateDataRunList());
        if (!runs || runs->GetCount() == 0) return {ContentPart::Failed, ContentPart::Failed};
        // The byte at `offset` of the file through its runs.
        auto byteAt = [&](int64_t offset) -> int {
            const int64_t clusterBytes = int64_t{spc} * 512;
            for (size_t i = 0; i < runs->GetCount(); ++i) {
                const DataRun& r = runs->At(i);
                if (offset >= r.m_length * clusterBytes) {
                    offset -= r.m_length * clusterBytes;
                    continue;
                }
                Bytes sector(512);
                m_device->Read(sector.data(), base + static_cast<uint64_t>(r.m_start) * spc + offset / 512, 1, 512);
                return sector[offset % 512];
            }
            return -1;
        };
        const int64_t size = profile->GetSize();
        const bool head = byteAt(0) == 0xFF && byteAt(1) == 0xD8 && (byteAt(2) == 0xFF || byteAt(2) == 0xFE);
        const bool end = size >= 2 && byteAt(size - 2) == 0xFF && byteAt(size - 1) == 0xD9;
        // As a decoding walk answers: the whole picture proves it; a head
        // whose picture breaks before the size shows other bytes.
        if (!head) return {ContentPart::Failed, ContentPart::Unchecked};
        if (!end) return {ContentPart::Confirmed, ContentPart::Failed, EndGrade::Failed, true, true};
        return {ContentPart::Confirmed, ContentPart::Confirmed, EndGrade::Exact, true, false};
    }
    int m_heads = 0;
    int m_ends = 0;

private:
    iDevice* m_device;
};

// The bytes of a 10-byte JPEG, head and end; of one whose end is not there.
const Bytes kJpeg{0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0, 0xFF, 0xD9};
const Bytes kJpegHead{0xFF, 0xD8, 0xFF, 0xE0};
// The same, of a head the first sector cannot tell.
const Bytes kLongJpeg{0xFF, 0xD8, 0xFE, 0xE0, 0, 0, 0, 0, 0xFF, 0xD9};
const Bytes kLongJpegHead{0xFF, 0xD8, 0xFE, 0xE0};

// A deleted FAT32 file whose entry's high half is 0, on a volume with
// clusters past 65,535: its candidates are low + k x 65,536. A candidate
// confirmed head and end, alone among the free ones, is the file's; its
// head alone only where no candidate may be its own start under a newer
// file. Where a deleted file entry of a folder read along its chain kept a
// non-zero high half, a low half that passes its check stands; a file of a
// type without a check there takes its low half. Elsewhere a candidate
// never written holds no file. Anything else is flagged.
TEST(CFATTreeBuilder, TheFirstClusterOfADeletedFileWithoutItsHighHalf) {
    constexpr uint32_t kLow = 0x0100, kGuess = 0x10100, kThird = 0x20100;
    enum Evidence { NONE, BEFORE, AFTER, IN_LOST_FOLDER };
    const struct Case {
        const char* what;
        const char* name11;
        uint32_t entryCluster;     // as the entry holds it
        std::set<uint32_t> jpegs;  // clusters holding a whole JPEG of the file's size
        std::set<uint32_t> heads;  // clusters holding a JPEG's head whose end is elsewhere
        std::set<uint32_t> text;   // clusters holding other bytes
        std::set<uint32_t> inUse;
        Evidence evidence;
        uint64_t length;  // partition sectors (one per cluster, cluster 2 at sector 10)
        bool checker;
        uint32_t first;
        bool guessed;
        bool otherBytes;
        std::set<uint32_t> longJpegs{};  // as jpegs and heads, of a head one sector cannot tell
        std::set<uint32_t> longHeads{};
        bool unproven = false;  // its start waits for the proof of its bytes
    } cases[] = {
        {"halves kept, the low half passes", "GONE    JPG", kLow, {kLow, kThird}, {}, {}, {}, AFTER, 0x30000, true,
         kLow, false, false},
        {"halves kept but the low half fails, one other confirmed", "GONE    JPG", kLow, {kThird}, {}, {}, {}, AFTER,
         0x30000, true, kThird, false, false},
        {"halves kept seen before: the same", "GONE    JPG", kLow, {kThird}, {}, {}, {}, BEFORE, 0x30000, true, kThird,
         false, false},
        {"a loose sector proves nothing", "GONE    JPG", kLow, {kThird}, {}, {}, {}, IN_LOST_FOLDER, 0x30000, true,
         kThird, false, false},
        {"one free candidate confirmed", "GONE    JPG", kLow, {kThird}, {}, {}, {}, NONE, 0x30000, true, kThird, false,
         false},
        // Nothing rivals it: taken unread, its bytes proven (or flagged) when
        // they are read anyway.
        {"a head whose end is not there, nothing in use: there, not walked", "GONE    JPG", kLow, {}, {kThird}, {},
         {}, NONE, 0x30000, true, kThird, false, false},
        {"two confirmed: the guess, flagged", "GONE    JPG", kLow, {kLow, kGuess}, {}, {}, {}, NONE, 0x30000, true,
         kGuess, true, false},
        {"two confirmed, not the guess: the low half, flagged", "GONE    JPG", kLow, {kLow, kThird}, {}, {}, {}, NONE,
         0x30000, true, kLow, true, false},
        // The one head beside a cluster now another file's: taken unwalked,
        // its start waiting for the proof its bytes give when read.
        {"a newer JPEG on another candidate, this one a JPEG: taken, its proof waits", "GONE    JPG", kLow,
         {kLow, kThird}, {}, {}, {kThird}, NONE, 0x30000, true, kLow, false, false, {}, {}, true},
        {"a head whose picture breaks beside one in use: taken, its proof waits", "GONE    JPG", kLow, {}, {kLow}, {},
         {kThird}, NONE, 0x30000, true, kLow, false, false, {}, {}, true},
        {"nothing passes, one in use: a free one, never the live one", "GONE    JPG", kLow, {kThird}, {}, {kLow},
         {kThird}, NONE, 0x30000, true, kGuess, true, false},
        {"none passes, none in use: the guess, flagged", "GONE    JPG", kLow, {}, {}, {}, {}, NONE, 0x30000, true,
         kGuess, true, false},
        {"no check for the type: the one written", "GONE    BIN", kLow, {}, {}, {kThird}, {}, NONE, 0x30000, true,
         kThird, false, false},
        {"no checker: the one written", "GONE    JPG", kLow, {kThird}, {}, {kThird}, {}, NONE, 0x30000, false, kThird,
         false, false},
        {"no check, two written: the guess, flagged", "GONE    BIN", kLow, {}, {}, {kLow, kGuess}, {}, NONE, 0x30000,
         true, kGuess, true, false},
        {"no check, the others never written, one in use: a free one, guessed", "GONE    BIN", kLow, {}, {}, {},
         {kGuess}, NONE, 0x30000, true, kLow, true, false},
        {"no check, halves kept: the low half", "GONE    BIN", kLow, {}, {}, {kLow, kThird}, {}, AFTER, 0x30000, true,
         kLow, false, false},
        // A kept high half is evidence of its own entry only, and zeros
        // prove nothing: a low half never written is one candidate among
        // the others, the written one taken, flagged.
        {"no check, halves kept but the low half never written: the written one, guessed", "GONE    BIN", kLow, {},
         {}, {kThird}, {}, AFTER, 0x30000, true, kThird, true, false},
        {"no check, halves kept, nothing written anywhere: the low half, guessed", "GONE    BIN", kLow, {}, {}, {},
         {}, AFTER, 0x30000, true, kGuess, true, false},
        {"too small for a second candidate", "GONE    JPG", kLow, {kLow}, {}, {}, {}, NONE, 0x10000, true, kLow, false,
         false},
        {"a high half the entry kept stands", "GONE    JPG", kThird, {kLow, kThird}, {}, {}, {}, NONE, 0x30000, true,
         kThird, false, false},
        // A known start whose layout nothing else claims is not read here:
        // its bytes are checked when they are read anyway.
        {"a high half the entry kept, its bytes another file's: checked when read", "GONE    JPG", kThird, {kLow}, {},
         {kThird}, {}, NONE, 0x30000, true, kThird, false, false},
        {"a head one sector cannot tell, confirmed read on", "GONE    JPG", kLow, {}, {}, {}, {}, NONE, 0x30000,
         true, kThird, false, false, {kThird}},
        {"halves kept, a low half one sector cannot tell", "GONE    JPG", kLow, {}, {}, {}, {}, AFTER, 0x30000, true,
         kLow, false, false, {kLow, kThird}},
        {"a high half the entry kept, a head one sector cannot tell, its end not there: checked when read",
         "GONE    JPG", kThird, {kLow}, {}, {}, {}, NONE, 0x30000, true, kThird, false, false, {}, {kThird}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDataBase::GetInstance()->m_bytesPerSector = 512;
        CSparseDevice device;
        CMapFAT fat;
        for (uint32_t cl : c.inUse) fat.m_entries[cl] = 0x0FFFFFFF;
        for (uint32_t cl : c.text) device.m_sectors[10 + cl - 2] = Bytes(512, 'x');
        for (uint32_t cl : c.jpegs) device.m_sectors[10 + cl - 2] = kJpeg;
        for (uint32_t cl : c.heads) device.m_sectors[10 + cl - 2] = kJpegHead;
        for (uint32_t cl : c.longJpegs) device.m_sectors[10 + cl - 2] = kLongJpeg;
        for (uint32_t cl : c.longHeads) device.m_sectors[10 + cl - 2] = kLongJpegHead;
        CJpegChecker checker(&device);
        CFATTreeBuilder b(nullptr, &device, 3, 0, 1, 0, 0, 2, 1, 10, c.length, &fat);
        if (c.checker) b.SetContentChecker(&checker);
        CRootNode* root = b.CreateRootNode();
        TreeGuard tree{root};
        Bytes other = Entry("OTHER   TXT", 0x20, 0x10050, 10, true);
        auto evidence = [&](Evidence when) {
            if (c.evidence == when) b.ParseDirectoryBuffer(other.data(), 32, root, when == IN_LOST_FOLDER);
        };
        evidence(BEFORE);
        evidence(IN_LOST_FOLDER);
        // A live entry at low 0x0200, then the deleted one at low 0x0100: the
        // low half went down, so the repair guesses high half 1.
        Bytes dir = Join({Entry(".          ", 0x10, 3, 0), Entry("LIVE    TXT", 0x20, 0x0200, 10),
                          Entry(c.name11, 0x20, c.entryCluster, 10, true)});
        b.ParseDirectoryBuffer(dir.data(), static_cast<uint32_t>(dir.size()), root, 0);
        evidence(AFTER);
        ASSERT_TRUE(b.SettleDeletedFiles());
        const std::string name = std::string("?ONE.") + (c.name11 + 8);
        CNode* gone = ChildNamed(root, name);
        ASSERT_NE(gone, nullptr);
        const auto* p = static_cast<const CFATProfile*>(gone->GetProfile());
        EXPECT_EQ(p->GetFirstCluster(), c.first);
        EXPECT_EQ((p->GetStatus() & PROFILE_STATUS_FIRST_CLUSTER_GUESSED) != 0, c.guessed);
        EXPECT_EQ((p->GetStatus() & PROFILE_STATUS_OVERWRITTEN) != 0, c.otherBytes);
        EXPECT_EQ((p->GetStatus() & PROFILE_STATUS_START_UNPROVEN) != 0, c.unproven);
        EXPECT_EQ(Ranges(p).substr(0, Ranges(p).find('-')), std::to_string(c.first));
    }
}

// Whose first cluster is 0 as it stands (a file at cluster 65,536 whose
// high half was cleared, or a damaged entry): a candidate of its own where
// high halves are cleared, no file at all where they are kept.
TEST(CFATTreeBuilder, ADeletedFileAtLowHalfZero) {
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "halves kept" : "halves cleared");
        CDataBase::GetInstance()->m_bytesPerSector = 512;
        CSparseDevice device;
        CMapFAT fat;
        CFATTreeBuilder b(nullptr, &device, 3, 0, 1, 0, 0, 2, 1, 10, 0x30000, &fat);
        CRootNode* root = b.CreateRootNode();
        TreeGuard tree{root};
        Bytes sub = Entry("SUB        ", 0x10, 5, 0);
        b.ParseDirectoryBuffer(sub.data(), 32, root, 0);
        CNode* folder = ChildNamed(root, "SUB");
        ASSERT_NE(folder, nullptr);
        Bytes dir = Join({Entry("ZERO    BIN", 0x20, 0, 700, true), Entry("KEPT    BIN", 0x20, 0x10050, 10, kept)});
        b.ParseDirectoryBuffer(dir.data(), static_cast<uint32_t>(dir.size()), folder, 0);
        ASSERT_TRUE(b.SettleDeletedFiles());
        CNode* zero = ChildNamed(folder, "?ERO.BIN");
        if (kept) {
            EXPECT_EQ(zero, nullptr);
            continue;
        }
        ASSERT_NE(zero, nullptr);
        const auto* p = static_cast<const CFATProfile*>(zero->GetProfile());
        EXPECT_EQ(p->GetFirstCluster(), 0x10000u);
        EXPECT_EQ(Ranges(p), "65536-65537");
        EXPECT_NE(p->GetStatus() & PROFILE_STATUS_FIRST_CLUSTER_GUESSED, 0);
    }
}

TEST(PruneEmptyFolders, RemovesFoldersThatHoldNothingButKeepsTheTop) {
    CFATTreeBuilder b(nullptr, nullptr, 3, 0, 1, 0, 0, 2, 1, 10, 100, nullptr);
    CRootNode* root = b.CreateRootNode();
    TreeGuard tree{root};
    CNode* a = b.CreateSpecialFolder();  // holds only an empty folder
    CNode* inner = b.CreateSpecialFolder();
    a->AddChild(inner);
    root->AddChild(a);
    CNode* keep = b.CreateSpecialFolder();  // holds a file
    CFATProfile* file = CFATProfile::Create();
    file->SetName("f");
    file->SetSize(1);
    CNode* fileNode = CNode::Create();
    fileNode->SetProfile(file);
    keep->AddChild(fileNode);
    root->AddChild(keep);
    PruneEmptyFolders(root);
    EXPECT_EQ(root->GetFirstChild(), keep);
    EXPECT_EQ(keep->GetNextSibling(), nullptr);
    EXPECT_EQ(keep->GetFirstChild(), fileNode);
    CRootNode* empty = b.CreateRootNode();
    PruneEmptyFolders(empty);
    TreeGuard emptyTree{empty};
}

TEST(CFATTreeBuildJob, ARootOnlyVolumeStillGivesItsTree) {
    const Bytes image = LoadFixture("fat/fat16.img.gz");
    FoundVolume v = Find(image, 512);
    v.sectors.clear();  // the scan recorded no directory sector
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    CDataBase::GetInstance()->m_fullTreeBuild = 1;
    CMemoryDevice device(image, 512);
    CFATTreeBuildJob job;
    job.Reset();
    TreeGuard tree{job.Run(nullptr, &v.sectors, &v.info, &device, 300)};
    ASSERT_NE(tree.root, nullptr);
    EXPECT_NE(ChildNamed(tree.root, "readme.txt"), nullptr);
    EXPECT_NE(ChildNamed(tree.root, "café.txt"), nullptr);
    // Unread directories and the empty "Lost Files" are pruned.
    EXPECT_EQ(ChildNamed(tree.root, "Docs"), nullptr);
    EXPECT_EQ(ChildNamed(tree.root, "Lost Files"), nullptr);
}

TEST(CFATTreeBuilder, DirectoriesWhoseParentsNameEachOtherStayATree) {
    SmallVolume vol;
    CDataBase::GetInstance()->m_fullTreeBuild = 1;
    // Cluster 5 names 6 as its parent and 6 names 5.
    vol.PutCluster(5, Join({Entry(".          ", 0x10, 5, 0), Entry("..         ", 0x10, 6, 0),
                             Entry("FIVE    TXT", 0x20, 2, 10)}));
    vol.PutCluster(6, Join({Entry(".          ", 0x10, 6, 0), Entry("..         ", 0x10, 5, 0),
                             Entry("SIX     TXT", 0x20, 2, 10)}));
    FolderSectorSet records;
    records.insert(FIRST_FOLDER_SECTOR{10 + 3, 5, 6});
    records.insert(FIRST_FOLDER_SECTOR{10 + 4, 6, 5});
    CFATTreeBuilder b(nullptr, &vol.device, 3, 0, 1, 0, 0, 0, 0, 10, 100, &vol.fat);
    TreeGuard tree{b.BuildTree(records, 300)};
    ASSERT_NE(tree.root, nullptr);
    std::vector<CNode*> nodes;
    CollectNodesPostOrder(tree.root, nodes);
    EXPECT_EQ(nodes.size(), 6u);  // root, Lost Files, two folders, two files
    CNode* lost = tree.root->GetFirstChild();
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(std::string(lost->GetProfile()->GetName()), "Lost Files");
    ASSERT_NE(lost->GetFirstChild(), nullptr);
    EXPECT_EQ(lost->GetFirstChild()->GetNextSibling(), nullptr);
    // The one under "Lost Files" holds the other.
    CNode* outer = lost->GetFirstChild();
    EXPECT_EQ(ChildNames(outer).size(), 2u);
}

TEST(CFATTreeBuilder, ADeletedEmptyDirectoryTakesTheLostFolderOfItsCluster) {
    SmallVolume vol;
    CFATTreeBuilder b(nullptr, &vol.device, 3, 0, 1, 0, 0, 2, 1, 10, 0x100000, &vol.fat);
    CRootNode* root = b.CreateRootNode();
    TreeGuard tree{root};
    Bytes deleted = Entry("PHOTOS     ", 0x10, 0x0123, 0, true);
    b.ParseDirectoryBuffer(deleted.data(), 32, root, 0);
    CNode* e = root->GetFirstChild();
    ASSERT_NE(e, nullptr);
    CNode* l = b.CreateSpecialFolder();
    auto* lr = static_cast<CFATProfile*>(l->GetProfile());
    lr->SetName("Folder9");
    lr->SetFirstCluster(0x50123);
    CNode* file = CNode::Create();
    CFATProfile* fr = CFATProfile::Create();
    fr->SetName("a.jpg");
    fr->SetSize(5);
    file->SetProfile(fr);
    l->AddChild(file);
    root->AddChild(l);
    EXPECT_EQ(b.ReattachLostFolders(root), 1);
    // The folder with the contents now carries the deleted directory's record.
    const auto* now = static_cast<const CFATProfile*>(l->GetProfile());
    EXPECT_EQ(now->GetStatus(), PROFILE_STATUS_DELETED);
    EXPECT_EQ(now->GetFirstCluster(), 0x50123u);
    EXPECT_EQ(std::string(now->GetName()).substr(1), "HOTOS");  // the deleted mark replaces the first
    EXPECT_EQ(std::string(e->GetProfile()->GetName()), "Folder9");
    EXPECT_EQ(b.ReattachLostFolders(file), 0);
}

// A pane that answers -1 (cancel) from the n-th pump on.
class CCancellingPane : public iSearch {
public:
    explicit CCancellingPane(int cancelAt) : m_cancelAt(cancelAt) {}
    void SetProgress(uint64_t position, int) override { m_positions.push_back(position); }
    void SetRange(uint64_t, uint64_t) override {}
    bool IsStopped() override { return false; }
    int PumpMessages() override { return ++m_pumps >= m_cancelAt ? -1 : 0; }
    void SetInfoText(const std::string&) override {}
    bool IsPaused() override { return false; }
    void SetPaused(bool) override {}
    void GetStatistics(CSearchStatistics*) override {}
    void SetStatistics(const CSearchStatistics&) override {}
    int m_cancelAt;
    int m_pumps = 0;
    std::vector<uint64_t> m_positions;
};

TEST(CFATTreeBuildJob, ACancelledBuildFreesWhatItMadeAndGivesNoTree) {
    const Bytes image = LoadFixture("fat/fat32.img.gz");
    FoundVolume v = Find(image, 512);
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    CDataBase::GetInstance()->m_fullTreeBuild = 1;
    CMemoryDevice device(image, 512);
    // Cancelled while reading the root, then while reading the third directory.
    for (int at : {1, 4}) {
        CCancellingPane pane(at);
        CFATTreeBuildJob job;
        job.Reset();
        EXPECT_EQ(job.Run(&pane, &v.sectors, &v.info, &device, 300), nullptr) << at;
        EXPECT_EQ(pane.m_pumps, at);
    }
    // Never cancelled: the progress stays within the units given.
    CCancellingPane pane(1 << 30);
    CFATTreeBuildJob job;
    job.Reset();
    TreeGuard tree{job.Run(&pane, &v.sectors, &v.info, &device, 300)};
    ASSERT_NE(tree.root, nullptr);
    ASSERT_FALSE(pane.m_positions.empty());
    for (uint64_t p : pane.m_positions) EXPECT_LE(p, CDataBase::GetInstance()->m_progressBlocks.load() + 300);
}

// Long-name entries (last first, as on disk) for name, tied to the 8.3 name.
Bytes LongName(const std::u16string& name, const char* short11) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<uint8_t>(short11[i]));
    const size_t count = (name.size() + 12) / 13;
    Bytes out;
    for (size_t k = count; k-- > 0;) {
        Bytes e(32, 0);
        e[0] = static_cast<uint8_t>((k + 1) | (k + 1 == count ? 0x40 : 0));
        e[11] = 0x0F;
        e[13] = sum;
        static const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (int i = 0; i < 13; ++i) {
            const size_t at = k * 13 + static_cast<size_t>(i);
            const char16_t unit = at < name.size() ? name[at] : at == name.size() ? u'\0' : u'\xFFFF';
            e[static_cast<size_t>(offsets[i])] = static_cast<uint8_t>(unit);
            e[static_cast<size_t>(offsets[i]) + 1] = static_cast<uint8_t>(unit >> 8);
        }
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

TEST(CFATTreeBuilder, ALongNameSplitAcrossTwoReadsIsJoined) {
    SmallVolume vol;
    const std::u16string name = u"A long file name.txt";
    const Bytes lfn = LongName(name, "ALONGF~1TXT");
    ASSERT_EQ(lfn.size(), 64u);
    Bytes first(512, 0);
    const Bytes head = Join({Entry(".          ", 0x10, 2, 0), Entry("..         ", 0x10, 0, 0),
                             Entry("ONE     TXT", 0x20, 2, 10)});
    std::copy(head.begin(), head.end(), first.begin());
    std::copy(lfn.begin(), lfn.end(), first.begin() + 512 - 64);  // the cluster's last two entries
    vol.PutCluster(2, first);
    vol.PutCluster(4, Entry("ALONGF~1TXT", 0x20, 2, 10));  // the 8.3 entry starts the next read
    vol.fat.m_entries[2] = 4;
    vol.fat.m_entries[4] = 0x0FFFFFFF;
    CFATTreeBuilder b(nullptr, &vol.device, 3, 0, 1, 0, 0, 2, 1, 10, 100, &vol.fat);
    CRootNode* root = b.CreateRootNode();
    TreeGuard tree{root};
    EXPECT_EQ(b.ParseDirectoryChain(root, 2, 0), 1);
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"A long file name.txt", "ONE.TXT"}));

    // Parsed alone, the first read stops at the open run and hands back its offset.
    Bytes alone = first;
    CRootNode* other = b.CreateRootNode();
    TreeGuard otherTree{other};
    EXPECT_EQ(b.ParseDirectoryBuffer(alone.data(), 512, other, 0), 512 - 64);
}

// Two deleted layouts over the same clusters (any FAT): one of them is
// wrong, and their bytes, never their dates, say which. NEW.JPG was written
// in pieces around OLD.JPG while that was live (18-19, then 24-26); both
// deleted, NEW.JPG's layout through the free clusters now runs over
// OLD.JPG's 20-23. OLD.JPG is whole there: it keeps its claim, and NEW.JPG
// holds its bytes, whichever is dated later. Two files of a type without
// a check over the same clusters: nothing decides, both are marked.
TEST(CFATTreeBuilder, TwoDeletedFilesOverTheSameClustersAreDecidedByTheirBytes) {
    const struct Case {
        const char* what;
        uint16_t oldDate, newDate;
        const char* oldName;
        const char* newName;
        uint8_t oldMarks, newMarks;
    } cases[] = {
        {"the fragmented newer file", 0x5861, 0x5862, "OLD     JPG", "NEW     JPG", 0, PROFILE_STATUS_OVERWRITTEN},
        {"inverted dates", 0x5862, 0x5861, "OLD     JPG", "NEW     JPG", 0, PROFILE_STATUS_OVERWRITTEN},
        {"equal dates", 0x5861, 0x5861, "OLD     JPG", "NEW     JPG", 0, PROFILE_STATUS_OVERWRITTEN},
        // Without a check the allocation tells: OLD.BIN starts inside
        // NEW.BIN's layout, so it was given that cluster after NEW.BIN was
        // deleted (or NEW.BIN was written around it): its start stands, and
        // NEW.BIN's layout from there on is not its own.
        {"no check for the type: the start inside the other's layout stands", 0x5861, 0x5862, "OLD     BIN",
         "NEW     BIN", 0, PROFILE_STATUS_OVERWRITTEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDataBase::GetInstance()->m_bytesPerSector = 512;
        CSparseDevice device;
        CMapFAT fat;
        device.m_sectors[10 + 18 - 2] = kJpegHead;
        device.m_sectors[10 + 20 - 2] = kJpegHead;
        Bytes oldEnd(512, 0);
        oldEnd[510] = 0xFF;
        oldEnd[511] = 0xD9;
        device.m_sectors[10 + 23 - 2] = oldEnd;
        CJpegChecker checker(&device);
        CFATTreeBuilder b(nullptr, &device, 2, 0, 1, 0, 0, 0, 1, 10, 1000, &fat);
        b.SetContentChecker(&checker);
        CRootNode* root = b.CreateRootNode();
        TreeGuard tree{root};
        Bytes older = Entry(c.oldName, 0x20, 20, 2048, true);
        Bytes newer = Entry(c.newName, 0x20, 18, 2560, true);
        ByteWriter(older.data(), older.size()).Le16(24, c.oldDate);
        ByteWriter(newer.data(), newer.size()).Le16(24, c.newDate);
        Bytes apart = Entry("APART   BIN", 0x20, 40, 1024, true);
        Bytes dir = Join({older, newer, apart});
        b.ParseDirectoryBuffer(dir.data(), static_cast<uint32_t>(dir.size()), root, 0);
        ASSERT_TRUE(b.SettleDeletedFiles());
        auto marks = [&](const std::string& name) {
            const CNode* n = ChildNamed(root, name);
            return n ? n->GetProfile()->GetStatus() & ~PROFILE_STATUS_DELETED : 0xFF;
        };
        const std::string ext = c.oldName + 8;
        EXPECT_EQ(Ranges(static_cast<const CFATProfile*>(ChildNamed(root, "?EW." + ext)->GetProfile())), "18-22");
        EXPECT_EQ(marks("?LD." + ext), c.oldMarks);
        EXPECT_EQ(marks("?EW." + ext), c.newMarks);
        EXPECT_EQ(marks("?PART.BIN"), 0);
    }
}

// One bound for a cluster of the volume: 2 to the data area's clusters + 1.
// A volume whose reserved sectors and tables take 0x10000 sectors ends
// 0x10100 clusters after cluster 2: the partition's length counted from
// cluster 2 would reach past it into what follows on the disk.
TEST(CFATTreeBuilder, NoCandidateLiesPastTheVolumesLastCluster) {
    constexpr uint64_t kBase = 0x10000;
    constexpr uint64_t kClusters = 0x10100;
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    CSparseDevice device;
    CMapFAT fat;
    // A whole JPEG at what would be cluster 0x20100, past the end.
    device.m_sectors[kBase + 0x20100 - 2] = kJpeg;
    CJpegChecker checker(&device);
    CFATTreeBuilder b(nullptr, &device, 3, 0, 1, 0, 0, 2, 1, kBase, kBase + kClusters, &fat);
    b.SetContentChecker(&checker);
    EXPECT_EQ(b.GetLastCluster(), kClusters + 1);
    EXPECT_TRUE(b.IsVolumeCluster(kClusters + 1));
    EXPECT_FALSE(b.IsVolumeCluster(kClusters + 2));
    CRootNode* root = b.CreateRootNode();
    TreeGuard tree{root};
    Bytes dir = Join({Entry("GONE    JPG", 0x20, 0x0100, 10, true), Entry("PAST    TXT", 0x20, 0x10103, 10)});
    b.ParseDirectoryBuffer(dir.data(), static_cast<uint32_t>(dir.size()), root, 0);
    ASSERT_TRUE(b.SettleDeletedFiles());
    const CNode* gone = ChildNamed(root, "?ONE.JPG");
    ASSERT_NE(gone, nullptr);
    const auto* p = static_cast<const CFATProfile*>(gone->GetProfile());
    EXPECT_LE(p->GetFirstCluster(), kClusters + 1);
    EXPECT_NE(p->GetStatus() & PROFILE_STATUS_FIRST_CLUSTER_GUESSED, 0);
    EXPECT_EQ(ChildNamed(root, "PAST.TXT"), nullptr);  // names a cluster past the end
}

// 300 deleted JPEGs without high halves on a volume of three candidates a
// low half: the settle step reads in disk order, moves the bar while it
// reads, and stops at a cancel between its reads.
TEST(CFATTreeBuilder, TheSettleStepMovesTheBarAndStopsWhenCancelled) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = 512;
    db->m_fullTreeBuild = 1;
    db->m_progressBlocks = 0;
    CSparseDevice device;
    CMapFAT fat;
    fat.m_entries[2] = 0x0FFFFFFF;  // the root
    Bytes root(512 * 32, 0);
    for (uint32_t i = 0; i < 300; ++i) {
        const uint32_t cluster = 0x10000 + 100 + i * 200;  // spread over the volume
        char name[12];
        std::snprintf(name, sizeof name, "P%07uJPG", i);
        Bytes e = Entry(name, 0x20, cluster & 0xFFFF, 10, true);
        std::copy(e.begin(), e.end(), root.begin() + i * 32);
        device.m_sectors[10 + cluster - 2] = kJpeg;
    }
    for (size_t s = 0; s < 32; ++s) {
        device.m_sectors[10 + s] = Bytes(root.begin() + s * 512, root.begin() + (s + 1) * 512);
        fat.m_entries[2 + s] = s + 1 < 32 ? 3 + s : 0x0FFFFFFF;
    }
    for (const int cancelAt : {1 << 30, 40}) {
        SCOPED_TRACE(cancelAt);
        CCancellingPane pane(cancelAt);
        CJpegChecker checker(&device);
        CFATTreeBuilder b(&pane, &device, 3, 0, 1, 0, 0, 2, 1, 10, 10 + 0x30000, &fat);
        b.SetContentChecker(&checker);
        TreeGuard tree{b.BuildTree({}, 3000)};
        if (cancelAt == 40) {
            EXPECT_EQ(tree.root, nullptr);
            EXPECT_EQ(pane.m_pumps, 40);
            continue;
        }
        ASSERT_NE(tree.root, nullptr);
        // The last third of the build's share, rising, over several steps.
        std::vector<uint64_t> settle;
        for (uint64_t at : pane.m_positions)
            if (at >= 2000) settle.push_back(at);
        EXPECT_GE(settle.size(), 10u);
        EXPECT_TRUE(std::is_sorted(settle.begin(), settle.end()));
        EXPECT_EQ(settle.back(), 3000u);
        EXPECT_GT(std::set<uint64_t>(settle.begin(), settle.end()).size(), 5u);
        size_t exact = 0;
        WalkPreOrder(tree.root, [&](CNode* n) {
            const iProfile* p = n->GetProfile();
            if (p && !p->IsFolder() && p->GetStatus() == PROFILE_STATUS_DELETED) ++exact;
            return true;
        });
        EXPECT_EQ(exact, 300u);
    }
}

// The JPG checker, shared out to the walks' workers: every clone counts its
// walks and the threads that ran them into one record.
class CSharedJpegChecker : public CJpegChecker {
public:
    struct Record {
        std::mutex lock;
        std::set<std::thread::id> threads;
        std::atomic<int> walks{0};
        std::atomic<bool> stopSeen{false};
    };
    CSharedJpegChecker(iDevice* device, Record* record) : CJpegChecker(device), m_device(device), m_record(record) {}
    std::unique_ptr<IFileContentChecker> CloneForWorker() const override {
        return std::make_unique<CSharedJpegChecker>(m_device, m_record);
    }
    void SetStopFlag(const std::atomic<bool>* stop) override { m_stop = stop; }
    FileConfirmation ProveFileContent(iProfile* profile, uint64_t base, uint8_t spc,
                                      const std::string& extension) override {
        ++m_record->walks;
        if (m_stop && m_stop->load()) m_record->stopSeen = true;
        std::lock_guard<std::mutex> hold(m_record->lock);
        m_record->threads.insert(std::this_thread::get_id());
        return ConfirmFileContent(profile, base, spc, extension);
    }

private:
    iDevice* m_device;
    Record* m_record;
    const std::atomic<bool>* m_stop = nullptr;
};

// Where many choices hang on walks, the walks run on every core the checker
// can be shared out to, and the tree is the one a walk after another gives;
// a cancel while they run gives no tree.
TEST(CFATTreeBuilder, WalksAtStakeRunOnEveryCoreAndDecideAsOneAfterAnother) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = 512;
    db->m_fullTreeBuild = 1;
    db->m_progressBlocks = 0;
    CSparseDevice device;
    CMapFAT fat;
    constexpr uint32_t kFiles = 200;
    Bytes root(512 * 32, 0);
    for (uint32_t i = 0; i < kFiles; ++i) {
        // Two heads a file: a whole picture on one candidate, a head whose
        // end is elsewhere on the other, which of the two by turns.
        const uint32_t low = 100 + i * 200;
        char name[12];
        std::snprintf(name, sizeof name, "P%07uJPG", i);
        Bytes e = Entry(name, 0x20, low, 10, true);
        std::copy(e.begin(), e.end(), root.begin() + i * 32);
        device.m_sectors[10 + low - 2] = i % 2 ? kJpeg : kJpegHead;
        device.m_sectors[10 + low + 0x10000 - 2] = i % 2 ? kJpegHead : kJpeg;
    }
    for (size_t s = 0; s < 32; ++s) {
        device.m_sectors[10 + s] = Bytes(root.begin() + s * 512, root.begin() + (s + 1) * 512);
        fat.m_entries[2 + s] = s + 1 < 32 ? 3 + s : 0x0FFFFFFF;
    }
    auto build = [&](IFileContentChecker* checker, iSearch* pane) {
        CFATTreeBuilder b(pane, &device, 3, 0, 1, 0, 0, 2, 1, 10, 10 + 0x20000, &fat);
        b.SetContentChecker(checker);
        return b.BuildTree({}, 3000);
    };
    auto outcome = [](CNode* tree) {
        std::map<std::string, std::pair<uint32_t, int>> out;
        WalkPreOrder(tree, [&](CNode* n) {
            const auto* p = static_cast<const CFATProfile*>(n->GetProfile());
            if (p && !p->IsFolder()) out[p->GetName()] = {p->GetFirstCluster(), p->GetStatus()};
            return true;
        });
        return out;
    };
    CJpegChecker alone(&device);
    TreeGuard one{build(&alone, nullptr)};
    ASSERT_NE(one.root, nullptr);
    CSharedJpegChecker::Record record;
    CSharedJpegChecker shared(&device, &record);
    TreeGuard many{build(&shared, nullptr)};
    ASSERT_NE(many.root, nullptr);
    const auto expected = outcome(one.root);
    EXPECT_EQ(outcome(many.root), expected);
    EXPECT_EQ(record.walks.load(), 2 * static_cast<int>(kFiles));
    if (CWorkerPool::Cores() > 1) {
        EXPECT_GT(record.threads.size(), 1u);
    }
    size_t exact = 0;
    for (const auto& [name, what] : expected) exact += what.second == PROFILE_STATUS_DELETED;
    EXPECT_EQ(exact, kFiles);

    CSharedJpegChecker::Record cancelled;
    CSharedJpegChecker stopping(&device, &cancelled);
    CCancellingPane pane(3);
    TreeGuard none{build(&stopping, &pane)};
    EXPECT_EQ(none.root, nullptr);
}

// 3000 deleted entries naming one cluster, half of them with the size of
// the whole picture there, half with a size that runs past its end (as
// entries copied many times and deleted). Entries naming the same cluster
// and size name one file: the 1500 of the picture's size are one claim,
// proven, and keep it; the 1500 others, whose walk fails, contest nothing
// and hold the picture's bytes. Each claim is walked once for all its
// entries, in steps that move the bar, and a cancel between them is heard.
TEST(CFATTreeBuilder, ManyDeletedFilesOnOneClusterAreWeighedAndCancelIsHeard) {
    constexpr uint32_t kFiles = 3000;
    constexpr uint32_t kShared = 0x10100;
    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = 512;
    db->m_fullTreeBuild = 1;
    db->m_progressBlocks = 0;
    CSparseDevice device;
    CMapFAT fat;
    const uint32_t rootSectors = kFiles * 32 / 512 + 1;
    Bytes root(rootSectors * 512ull, 0);
    for (uint32_t i = 0; i < kFiles; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "P%07uJPG", i);
        Bytes e = Entry(name, 0x20, kShared, i % 2 ? 600 : 10, true);
        std::copy(e.begin(), e.end(), root.begin() + i * 32);
    }
    for (size_t sct = 0; sct < rootSectors; ++sct) {
        device.m_sectors[10 + sct] = Bytes(root.begin() + sct * 512, root.begin() + (sct + 1) * 512);
        fat.m_entries[2 + sct] = sct + 1 < rootSectors ? 3 + sct : 0x0FFFFFFF;
    }
    device.m_sectors[10 + kShared - 2] = kJpeg;
    for (const int cancelAt : {1 << 30, 300}) {
        SCOPED_TRACE(cancelAt);
        CCancellingPane pane(cancelAt);
        CJpegChecker checker(&device);
        CFATTreeBuilder b(&pane, &device, 3, 0, 1, 0, 0, 2, 1, 10, 10 + 0x20000, &fat);
        b.SetContentChecker(&checker);
        TreeGuard tree{b.BuildTree({}, 3000)};
        if (cancelAt == 300) {
            EXPECT_EQ(tree.root, nullptr);
            EXPECT_EQ(pane.m_pumps, 300);
            continue;
        }
        ASSERT_NE(tree.root, nullptr);
        EXPECT_LE(checker.m_ends, 2);  // two layouts, each walked once
        std::vector<uint64_t> settle;
        for (uint64_t at : pane.m_positions)
            if (at >= 2000) settle.push_back(at);
        EXPECT_TRUE(std::is_sorted(settle.begin(), settle.end()));
        EXPECT_GT(std::set<uint64_t>(settle.begin(), settle.end()).size(), 5u);
        size_t own = 0, other = 0;
        WalkPreOrder(tree.root, [&](CNode* n) {
            const iProfile* p = n->GetProfile();
            if (!p || p->IsFolder()) return true;
            if (p->GetSize() == 10 && p->GetStatus() == PROFILE_STATUS_DELETED) ++own;
            if (p->GetSize() == 600 && p->GetStatus() == (PROFILE_STATUS_DELETED | PROFILE_STATUS_OVERWRITTEN)) ++other;
            return true;
        });
        EXPECT_EQ(own, kFiles / 2);
        EXPECT_EQ(other, kFiles / 2);
    }
}

}  // namespace
