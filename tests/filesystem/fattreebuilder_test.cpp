#include "filesystem/fattreebuilder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "deep_scan/fatsearchedpartitioninfo.h"
#include "device/database.h"
#include "filesystem/datarunlist.h"
#include "filesystem/fatprofile.h"
#include "filesystem/fattable.h"
#include "filesystem/fattreebuildjob.h"
#include "filesystem/node.h"
#include "filesystem/rootnode.h"
#include "support/memorydevice.h"
#include "support/testfiles.h"
#include "tools/api/byteview.h"
#include "tools/api/text.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct TreeGuard {
    CNode* root;
    ~TreeGuard() { DeleteNodeTree(root); }
};

// What the FAT search would have recorded about a whole-image volume: the
// boot sector's fields and every sector that looks like directory data.
struct FoundVolume {
    CFATSearchedPartitionInfo info;
    FolderSectorSet sectors;
};

FoundVolume Find(const Bytes& image, uint32_t bps) {
    FoundVolume v;
    const ByteView b(image.data(), image.size());
    const uint32_t spc = b.U8(13);
    const uint32_t reserved = b.Le16(14);
    const uint32_t fats = b.U8(16);
    const uint32_t rootEntries = b.Le16(17);
    const uint32_t total = b.Le16(19) ? b.Le16(19) : b.Le32(32);
    const uint32_t fatSize = b.Le16(22) ? b.Le16(22) : b.Le32(36);
    const uint32_t rootSectors = (rootEntries * 32 + bps - 1) / bps;
    const uint64_t firstData = reserved + fats * fatSize + rootSectors;
    const uint64_t clusters = (total - firstData) / spc;
    const int type = clusters < 4085 ? 1 : clusters < 65525 ? 2 : 3;
    v.info.m_fsType = type;
    v.info.m_sectorsPerCluster = static_cast<uint8_t>(spc);
    v.info.m_clusterBaseSector = firstData;
    v.info.m_bootSector = 0;
    v.info.m_sectorCount = total;
    v.info.m_reservedSectors = static_cast<uint16_t>(reserved);
    v.info.m_sectorsPerFAT = fatSize;
    v.info.m_rootClusterOrDirSectors = type == 3 ? b.Le32(44) : rootSectors;
    v.info.m_flags = (type == 1 ? 0x01 : type == 2 ? 0x02 : 0x04) | 0x80 | 0x200;
    for (uint64_t s = firstData; (s + 1) * bps <= image.size(); ++s) {
        CFATFolderSectorCheck check;
        if (!check.Check(std::span<const uint8_t>(image.data() + s * bps, 512))) continue;
        FIRST_FOLDER_SECTOR r;
        r.m_sector = s;
        if (check.m_kind == CFATFolderSectorCheck::KIND_FIRST_SECTOR) {
            r.m_dotCluster = check.m_dotCluster;
            r.m_dotDotCluster = check.m_dotDotCluster;
        }
        v.sectors.insert(r);
    }
    return v;
}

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

TEST(CFATTreeBuildJob, EveryFixtureMatchesItsGoldenListing) {
    struct Case {
        const char* name;
        uint32_t bps;
    };
    const Case cases[] = {{"fat12", 512}, {"fat16", 512}, {"fat16-4k", 4096}, {"fat32", 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes image = LoadFixture(std::string("fat/") + c.name + ".img.gz");
        ASSERT_GT(image.size(), 4096u);
        TreeGuard tree{BuildFromImage(image, c.bps)};
        ASSERT_NE(tree.root, nullptr);
        EXPECT_EQ(tree.root->GetFileSystemType(), Find(image, c.bps).info.m_fsType);
        const std::set<std::string> got = Listing(tree.root);
        const std::set<std::string> want = Golden(c.name);
        ASSERT_GE(want.size(), 15u);
        for (const std::string& l : want)
            if (!got.count(l)) ADD_FAILURE() << "missing: " << l;
        for (const std::string& l : got)
            if (!want.count(l)) ADD_FAILURE() << "extra: " << l;
    }
    CDataBase::GetInstance()->m_bytesPerSector = 512;
}

// Second opinion: The Sleuth Kit's `fls -r -p` of the same image (made once
// beside the fixture). fls shows 8.3 names in lower case where the entry
// asks for it and marks characters it cannot show ('^') and a deleted first
// character ('_'); those match anything.
bool SameName(const std::string& ours, const std::string& theirs) {
    const std::u16string a = Utf8ToUtf16(ours);
    const std::u16string b = Utf8ToUtf16(theirs);
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (b[i] == u'^' || b[i] == u'_') continue;
        const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

TEST(CFATTreeBuildJob, TheSleuthKitListsTheSameNames) {
    struct Case {
        const char* name;
        uint32_t bps;
    };
    const Case cases[] = {{"fat12", 512}, {"fat16", 512}, {"fat16-4k", 4096}, {"fat32", 512}};
    for (const Case& c : cases) {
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
        EXPECT_GE(compared, 15u);
        for (size_t i = 0; i < ours.size(); ++i) EXPECT_TRUE(matched[i]) << "not in fls: " << ours[i].first;
    }
    CDataBase::GetInstance()->m_bytesPerSector = 512;
}

}  // namespace
