// The seeds of the dynamic-disk database fuzz target are builder images in
// the target's input form (the PRIVHEAD sector, then the database up to its
// last record). They are checked against what the builder makes now;
// RESCUE_UPDATE_GOLDEN=1 writes them again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ldmimagebuilder.h"
#include "support/testfiles.h"

namespace {

std::vector<uint8_t> SeedOf(const LdmImageBuilder& builder) {
    const auto sectors = builder.Sectors(0);
    std::vector<uint8_t> seed = sectors.at(6);
    const uint64_t start = builder.DatabaseStart(0);
    uint64_t last = start;
    for (const auto& [at, bytes] : sectors)
        if (at >= start && at < start + 1024) last = at;  // the config region, not the copies at its end
    for (uint64_t at = start; at <= last; ++at) {
        auto it = sectors.find(at);
        const std::vector<uint8_t> zero(512, 0);
        const auto& bytes = it == sectors.end() ? zero : it->second;
        seed.insert(seed.end(), bytes.begin(), bytes.end());
    }
    return seed;
}

TEST(LdmFuzzSeeds, AreTheBuilderImagesOfToday) {
    const std::filesystem::path dir = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
                                      "fuzz" / "corpus" / "ldmparser_fuzz";
    std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;
    {
        // Every layout on one disk, so that every kind of device is made.
        LdmImageBuilder b;
        const int d = b.AddDisk(100000);
        b.AddSimple(d, 0, 1000);
        b.AddSpanned({{d, 1000, 500, 0, 0}, {d, 2000, 700, 0, 0}});
        b.AddStriped({d, d, d}, 4000, 256);
        b.AddRaid5({d, d, d}, 6000, 256);
        b.AddMirror({d, 8000, 300, 0, 0}, {d, 9000, 300, 0, 0});
        seeds.emplace_back("one-disk-all-layouts.bin", SeedOf(b));
    }
    {
        // A group of three disks seen from one, a raw GUID disk record and
        // records of several blocks.
        LdmImageBuilder b("AGroupWithALongerName");
        const int d0 = b.AddDisk(100000), d1 = b.AddDisk(100000), d2 = b.AddDisk(100000);
        b.SetGuidDiskRecord(d1, true);
        b.AddRaid5({d0, d1, d2}, 0, 2048);
        LdmImageBuilder::Volume v;
        v.name = std::string(180, 'v');
        v.size = 4000;
        v.components.push_back({2, {{d0, 10000, 2000, 0, 0}, {d2, 10000, 2000, 2000, 0}}});
        b.AddVolume(v);
        seeds.emplace_back("three-disks-long-records.bin", SeedOf(b));
    }
    const char* update = std::getenv("RESCUE_UPDATE_GOLDEN");
    for (const auto& [name, bytes] : seeds) {
        const std::string path = (dir / name).string();
        if (update && *update == '1') {
            std::filesystem::create_directories(dir);
            ASSERT_TRUE(WriteFileBytes(path, bytes));
            continue;
        }
        EXPECT_EQ(ReadFileBytes(path), bytes) << path << " differs; RESCUE_UPDATE_GOLDEN=1 writes it";
    }
}

}  // namespace
