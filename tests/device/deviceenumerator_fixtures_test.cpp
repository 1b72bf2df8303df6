// The disk list over the fixture disks (tests/fixtures/disks/): a golden
// listing of every volume, and a cross-check of starts and lengths against
// what sfdisk, sgdisk and fdisk said of the same images when they were made.
#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <cstring>

#include "device/database.h"
#include "device/deviceenumerator.h"
#include "device/devicetext.h"
#include "device/idevice.h"
#include "device/partitionstruct.h"
#include "device/volumemounts.h"
#include "platform/disks.h"
#include "platform/mountinfo.h"
#include "support/testfiles.h"
#include "tools/api/api.h"

namespace {

struct DiskFixture {
    const char* name;
    uint32_t bytesPerSector;
    const char* dump;  // tool listing beside the image
    bool gpt;
};

const DiskFixture kFixtures[] = {
    {"mbr", 512, "mbr.sfdisk.txt", false},
    {"gpt", 512, "gpt.sfdisk.txt", true},
    {"mbr4k", 4096, "mbr4k.fdisk.txt", false},
    {"gpt4k", 4096, "gpt4k.fdisk.txt", true},
    {"bare", 512, "bare.sfdisk.txt", false},
};

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// One partition as the partitioning tool listed it.
struct ToolPartition {
    uint64_t start = 0;
    uint64_t size = 0;
    std::string type;
};

// sfdisk --dump lines ("x : start= 2048, size= 16384, type=6") or fdisk -l
// rows ("x 256 2303 2048 7 ...": device, start, end, sectors, type).
std::vector<ToolPartition> ParseToolListing(const std::string& text) {
    std::vector<ToolPartition> parts;
    std::istringstream in(text);
    std::string line;
    bool rows = false;
    while (std::getline(in, line)) {
        if (line.rfind("Device", 0) == 0) {
            rows = true;
            continue;
        }
        const size_t startAt = line.find("start=");
        if (startAt != std::string::npos) {
            ToolPartition p;
            p.start = std::stoull(line.substr(startAt + 6));
            p.size = std::stoull(line.substr(line.find("size=") + 5));
            const size_t t = line.find("type=") + 5;
            p.type = line.substr(t, line.find_first_of(", ", t) - t);
            parts.push_back(p);
        } else if (rows && !line.empty()) {
            std::istringstream f(line);
            std::string device;
            uint64_t end = 0;
            ToolPartition p;
            f >> device >> p.start >> end >> p.size >> p.type;
            parts.push_back(p);
        }
    }
    return parts;
}

struct Listed {
    std::string text;
    std::vector<std::pair<uint64_t, uint64_t>> extents;
    std::vector<int> fileSystems;
};

// Unpacks an image into a sparse file: the disks are mostly zeros.
bool GunzipToFile(const std::string& from, const std::string& to) {
    gzFile in = gzopen(from.c_str(), "rb");
    if (!in) return false;
    FILE* out = std::fopen(to.c_str(), "wb");
    if (!out) {
        gzclose(in);
        return false;
    }
    static uint8_t chunk[1 << 16];
    static const uint8_t zeros[1 << 16] = {};
    long total = 0;
    int n;
    bool ok = true;
    while (ok && (n = gzread(in, chunk, sizeof chunk)) > 0) {
        if (std::memcmp(chunk, zeros, static_cast<size_t>(n)) == 0)
            ok = std::fseek(out, n, SEEK_CUR) == 0;
        else
            ok = std::fwrite(chunk, 1, static_cast<size_t>(n), out) == static_cast<size_t>(n);
        total += n;
    }
    ok = ok && std::fflush(out) == 0 && ::ftruncate(fileno(out), total) == 0;
    std::fclose(out);
    gzclose(in);
    return ok && total > 0;
}

Listed Enumerate(const DiskFixture& f) {
    TempDir dir;
    const std::string path = dir.File(std::string(f.name) + ".img");
    EXPECT_TRUE(GunzipToFile(FixturePath(std::string("disks/") + f.name + ".img.gz"), path)) << f.name;
    platform::DiskInfo info;
    info.path = path;
    info.bytesPerSector = f.bytesPerSector;
    info.busType = platform::kBusFileBacked;
    info.product = std::string(f.name) + ".img";
    platform::SetInjectedDisks({info});
    platform::SetInjectedMountTable("", dir.File("no-sysfs"));

    CDeviceEnumerator e;
    e.ClearLists();
    e.EnumDevices();
    Listed out;
    std::ostringstream s;
    s << "# start\tsectors\tcode\tfs\tlabel\tname\tbitlocker\tdisplay\n";
    for (const PartitionStruct* p : *e.GetPartitionList()) {
        const PartitionMember& m = p->m_members[0];
        s << m.m_firstSector << '\t' << m.m_sectorCount << '\t' << p->m_fileSystem << '\t'
          << GetFileSystemName(p->m_fileSystem) << '\t'
          << p->GetLabel() << '\t' << p->GetNameUtf8() << '\t' << p->m_bitLocker << '\t' << FormatPartitionName(p)
          << '\n';
        out.extents.emplace_back(m.m_firstSector, m.m_sectorCount);
        out.fileSystems.push_back(p->m_fileSystem);
        EXPECT_EQ(p->m_volumeDevice->GetSectorCount(), m.m_sectorCount);
        EXPECT_STREQ(p->m_diskText, (std::string(f.name) + ".img  ").c_str());
        // The stored form keeps what a resumed scan matches the volume by.
        bool set[PartitionStruct::kMemberCount] = {};
        const auto bytes = p->ToBytes();
        const PartitionStruct back = PartitionStruct::FromBytes(bytes.data(), set);
        EXPECT_EQ(back.m_fileSystem, p->m_fileSystem);
        EXPECT_EQ(back.GetLabel(), p->GetLabel());
        EXPECT_EQ(back.GetNameUtf8(), p->GetNameUtf8());
        EXPECT_EQ(back.m_bitLocker, p->m_bitLocker);
        EXPECT_STREQ(back.m_diskText, p->m_diskText);
        EXPECT_TRUE(set[0]);
        EXPECT_FALSE(set[1]);
        EXPECT_EQ(back.m_members[0].m_firstSector, m.m_firstSector);
        EXPECT_EQ(back.m_members[0].m_sectorCount, m.m_sectorCount);
    }
    out.text = s.str();
    e.ClearLists();
    platform::ClearInjectedMountTable();
    platform::ClearInjectedDisks();
    return out;
}

}  // namespace

TEST(DiskFixtures, VolumeListingsMatchTheGoldenFiles) {
    // RESCUE_UPDATE_GOLDEN=1 rewrites the listings after a deliberate change.
    const bool update = std::getenv("RESCUE_UPDATE_GOLDEN") != nullptr;
    for (const DiskFixture& f : kFixtures) {
        const Listed listed = Enumerate(f);
        const std::string golden = FixturePath(std::string("disks/") + f.name + ".volumes.txt");
        if (update) std::ofstream(golden) << listed.text;
        EXPECT_EQ(listed.text, ReadText(golden)) << f.name;
    }
}

// Every partition the tools list with a type the disk list takes is listed at
// the same start. A recognised file system gives its own length: the whole
// partition for FAT12 and FAT16, one sector less for NTFS (which keeps the
// last sector for its boot-sector copy). Otherwise the length is the table's,
// one less for GPT, whose count leaves out the last sector. The FAT32 volumes
// here are so small that mkfs.fat leaves the 32-bit total (the one FAT32 is
// read by) at 0, so theirs is the table's too.
TEST(DiskFixtures, StartsAndLengthsAgreeWithThePartitioningTools) {
    for (const DiskFixture& f : kFixtures) {
        const Listed listed = Enumerate(f);
        const auto tool = ParseToolListing(ReadText(FixturePath(std::string("disks/") + f.dump)));
        size_t matched = 0;
        for (const ToolPartition& t : tool) {
            const bool extended = t.type == "f" || t.type == "5";
            const bool skipped = t.type == "FE3A2A5D-4F32-41A7-B725-ACCC3285A309" || t.type == "ee";
            size_t i = 0;
            while (i < listed.extents.size() && listed.extents[i].first != t.start) ++i;
            if (extended || skipped) {
                EXPECT_EQ(i, listed.extents.size()) << f.name << " lists " << t.start;
                continue;
            }
            ASSERT_LT(i, listed.extents.size()) << f.name << " misses " << t.start;
            const int fs = listed.fileSystems[i];
            const uint64_t table = f.gpt ? t.size - 1 : t.size;
            const uint64_t expected = fs == FS_NTFS ? t.size - 1 : (fs == FS_FAT12 || fs == FS_FAT16) ? t.size : table;
            EXPECT_EQ(listed.extents[i].second, expected) << f.name << " at " << t.start;
            ++matched;
        }
        EXPECT_EQ(matched + (f.name == std::string("bare") ? 1 : 0), listed.extents.size()) << f.name;
    }
}
