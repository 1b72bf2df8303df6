// A second opinion on our reading of dynamic disks: Debian's ldmtool lists
// the volumes of the image builder's disks, and we must list the same ones,
// of the same layout and size, over the same extents. ldmtool comes with
// scripts/deps.sh second-opinion, which the test script installs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "device/device.h"
#include "device/ldmparser.h"
#include "platform/disks.h"
#include "support/ldmimagebuilder.h"
#include "support/testfiles.h"

namespace {

std::string RunTool(const std::string& command) {
    std::string out;
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
    pclose(p);
    return out;
}

std::string Field(const std::string& json, const std::string& name) {
    std::smatch m;
    const std::regex re("\"" + name + "\" : \"?([^\",\n]*)\"?");
    return std::regex_search(json, m, re) ? m[1].str() : std::string();
}

std::vector<std::string> List(const std::string& json, const std::string& name) {
    std::vector<std::string> out;
    const size_t at = json.find("\"" + name + "\" : [");
    if (at == std::string::npos) return out;
    const std::string body = json.substr(at, json.find(']', at) - at);
    const std::regex item("\"([^\"]+)\"");
    for (auto it = std::sregex_iterator(body.begin() + static_cast<long>(name.size()) + 2, body.end(), item);
         it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1].str());
    return out;
}

// A volume as layout, size and extents {disk, start in the data area, size}.
using Extent = std::tuple<int, uint64_t, uint64_t>;
using Listed = std::tuple<std::string, uint64_t, std::set<Extent>>;

TEST(LdmTool, ListsTheVolumesWeList) {
    if (RunTool("command -v ldmtool").empty()) GTEST_SKIP() << "ldmtool is not installed (scripts/deps.sh second-opinion)";
    TempDir dir;
    LdmImageBuilder builder("SecondOpinion");
    const int a = builder.AddDisk(60000), b = builder.AddDisk(60000), c = builder.AddDisk(60000, true);
    builder.AddSimple(a, 0, 2000);
    builder.AddSpanned({{a, 2000, 1000, 0, 0}, {b, 0, 1500, 0, 0}});
    builder.AddStriped({a, b, c}, 4000, 1024);
    builder.AddRaid5({c, a, b}, 8000, 2048);
    builder.AddMirror({a, 14000, 500, 0, 0}, {c, 14000, 500, 0, 0});
    LdmImageBuilder::Volume named;
    named.name = "A volume with a name long enough for three blocks of the database, one more, and more";
    named.size = 700;
    named.components.push_back({2, {{b, 20000, 700, 0, 0}}});
    builder.AddVolume(named);

    std::vector<std::string> paths;
    std::string devices;
    for (int i = 0; i < builder.DiskCount(); ++i) {
        paths.push_back(dir.File("disk" + std::to_string(i) + ".img"));
        ASSERT_TRUE(builder.WriteImage(i, paths.back()));
        devices += " -d '" + paths.back() + "'";
    }

    // ldmtool's view.
    const std::string groups = RunTool("ldmtool scan" + devices);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(groups, m, std::regex("\"([0-9a-f-]{36})\""))) << groups;
    const std::string group = m[1].str();
    const std::string dg = RunTool("ldmtool" + devices + " show diskgroup " + group);
    EXPECT_EQ(Field(dg, "name"), "SecondOpinion");
    std::map<std::string, int> diskIndex;
    for (const std::string& disk : List(dg, "disks")) {
        const std::string d = RunTool("ldmtool" + devices + " show disk " + group + " '" + disk + "'");
        for (size_t i = 0; i < paths.size(); ++i)
            if (Field(d, "device") == paths[i]) diskIndex[disk] = static_cast<int>(i);
    }
    ASSERT_EQ(diskIndex.size(), 3u) << dg;
    const std::map<std::string, std::string> layouts = {
        {"simple", "simple"}, {"spanned", "spanned"}, {"striped", "striped"}, {"RAID5", "raid5"}, {"mirrored", "mirror"}};
    std::set<Listed> theirs;
    for (const std::string& name : List(dg, "volumes")) {
        const std::string v = RunTool("ldmtool" + devices + " show volume " + group + " '" + name + "'");
        std::set<Extent> extents;
        for (const std::string& part : List(v, "partitions")) {
            const std::string p = RunTool("ldmtool" + devices + " show partition " + group + " '" + part + "'");
            extents.insert({diskIndex[Field(p, "disk")], std::stoull(Field(p, "start")), std::stoull(Field(p, "size"))});
        }
        const auto layout = layouts.find(Field(v, "type"));
        theirs.insert({layout == layouts.end() ? Field(v, "type") : layout->second, std::stoull(Field(v, "size")),
                       extents});
    }

    // Ours, over the same disks.
    std::vector<platform::DiskInfo> infos;
    for (const std::string& p : paths) {
        platform::DiskInfo info;
        info.path = p;
        info.bytesPerSector = 512;
        infos.push_back(info);
    }
    platform::SetInjectedDisks(infos);
    std::vector<std::unique_ptr<CDevice>> disks;
    std::vector<CDevice*> list;
    for (size_t i = 0; i < paths.size(); ++i) {
        disks.push_back(std::make_unique<CDevice>(static_cast<int>(i)));
        list.push_back(disks.back().get());
    }
    VolumeInfoList volumes;
    CLdmParser().Parse(&list, &volumes);
    const std::map<int, std::string> kinds = {
        {DVK_SIMPLE, "simple"}, {DVK_SPANNED, "spanned"}, {DVK_STRIPED, "striped"}, {DVK_RAID5, "raid5"}, {DVK_MIRROR, "mirror"}};
    std::set<Listed> ours;
    for (CDynamicVolumeInfo* info : volumes) {
        ExtentList extents;
        info->device->GetExtents(&extents);
        std::set<Extent> set;
        for (const tagVoulumePart* e : extents) {
            const int index = static_cast<int>(std::find(list.begin(), list.end(), e->disk) - list.begin());
            set.insert({index, e->diskStart - builder.DataStart(index), e->sectorCount});
        }
        ours.insert({kinds.at(info->device->GetVolumeKind()), info->sectorCount, set});
        delete info->device;
    }
    FreeVolumeInfoList(&volumes);
    disks.clear();
    platform::ClearInjectedDisks();

    EXPECT_EQ(theirs.size(), 6u);
    EXPECT_EQ(ours, theirs);
}

}  // namespace
