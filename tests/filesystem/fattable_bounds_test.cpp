// What a FAT copy holds and reads is bounded by the clusters that lie on the
// device, whatever the boot sector claims; links past them stay links for the
// chain rules. Free runs are counted straight from the copy's bytes.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <vector>

#include "device/database.h"
#include "filesystem/fattable.h"
#include "support/countingdevice.h"
#include "support/sparsedevice.h"

namespace {

class FatTableBoundsTest : public ::testing::Test {
protected:
    void SetUp() override { CDataBase::GetInstance()->m_bytesPerSector = 512; }
};

// Little-endian entries of the given width (12, 16 or 32 bits).
std::vector<uint8_t> TableBytes(int fatType, const std::vector<uint32_t>& entries) {
    std::vector<uint8_t> b;
    if (fatType == 1) {
        b.assign((entries.size() * 3 + 1) / 2 + 1, 0);
        for (size_t i = 0; i < entries.size(); ++i) {
            const size_t at = i * 3 / 2;
            const uint16_t v = static_cast<uint16_t>(entries[i] & 0xFFF);
            if (i & 1) {
                b[at] = static_cast<uint8_t>((b[at] & 0x0F) | (v << 4));
                b[at + 1] = static_cast<uint8_t>(v >> 4);
            } else {
                b[at] = static_cast<uint8_t>(v);
                b[at + 1] = static_cast<uint8_t>((b[at + 1] & 0xF0) | (v >> 8));
            }
        }
        return b;
    }
    const size_t width = fatType == 2 ? 2 : 4;
    b.assign(entries.size() * width, 0);
    for (size_t i = 0; i < entries.size(); ++i)
        for (size_t k = 0; k < width; ++k) b[i * width + k] = static_cast<uint8_t>(entries[i] >> (8 * k));
    return b;
}

constexpr uint64_t kGiBSectors = 1ull << 21;  // 1 GiB of 512-byte sectors
constexpr uint64_t kFatSector = 32;

struct HeldCase {
    const char* what;
    int fatType;
    uint32_t sectors;         // sectors per FAT the boot sector gives
    uint32_t clusters;        // the volume's, 0: not known
    uint64_t onDevice;        // clusters whose first sector lies on the device
    uint32_t heldEntries;     // entries held (whole sectors of them); 0: refused
    uint64_t bytesRead;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.what; }

class FatTableHeldTest : public FatTableBoundsTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(FatTableHeldTest, OnlyTheEntriesOfClustersOnTheDeviceAreHeldAndRead) {
    const HeldCase c = GetParam();
    CSparseDevice disk(kGiBSectors, 512);
    disk.Put(kFatSector * 512, TableBytes(c.fatType, {0x0FFFFFF8, 0x0FFFFFFF, 0x0FFFFFFF}));
    CCountingDevice device(&disk);
    std::unique_ptr<IRealFATTable> t = ReadFATTable(&device, c.fatType, kFatSector, c.sectors, c.clusters, c.onDevice);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetEntryCount(), c.heldEntries) << t->GetRefusal();
    EXPECT_EQ(device.m_bytesRead, c.bytesRead);
    EXPECT_EQ(t->IsLoaded(), c.heldEntries != 0);
    if (c.heldEntries) {
        EXPECT_EQ(t->Validate(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FatTableHeldTest,
    ::testing::Values(
        // A boot sector at sector 0 of a 1 GiB disk that claims 268,431,000
        // clusters of 8 sectors: its table of 2,097,118 sectors (1 GiB)
        // fits the disk, but the data area begins past its end.
        HeldCase{"forged: no cluster on the disk", 3, 2097118, 268431000, 0, 128, 512},
        // A volume the device end cuts: the clusters before the cut.
        HeldCase{"cut after 1000 of 1,000,000 clusters", 3, 7813, 1000000, 1000, 1024, 8 * 512},
        HeldCase{"more on the device than the volume has", 3, 8, 1000, 5000, 1024, 8 * 512},
        HeldCase{"clusters not known: the table's length, cut", 3, 2048, 0, 300, 384, 3 * 512},
        HeldCase{"FAT16 cut", 2, 256, 65000, 100, 256, 512},
        HeldCase{"FAT12 cut", 1, 12, 4000, 10, 341, 512},
        // A claim no table of the width can make is refused whatever lies on the device.
        HeldCase{"FAT32 past its width", 3, 2097152, 0x0FFFFFF6, 0, 0, 0}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

struct LinkCase {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> links;  // cluster, entry
    int valid;
};

// A FAT16 volume of 1000 clusters, so a table of 1002 entries (1024 with the
// rest of their last sector), of which the device holds the first 100
// clusters' (256 entries, one sector). A link to a cluster past the device
// is a link still; one past the volume's table is not.
TEST_F(FatTableBoundsTest, LinksPastTheDeviceEndStayLinksForTheChainRules) {
    const LinkCase cases[] = {
        {"chains on the device", {{10, 11}, {11, 0xFFFF}}, 1},
        {"a chain running past the device end", {{200, 201}, {201, 300}}, 1},
        {"a link past the volume's table", {{200, 1024}}, 0},
        {"a cross-link on the device", {{10, 12}, {11, 12}, {12, 0xFFFF}}, 0},
        {"a loop on the device", {{20, 21}, {21, 20}}, 0},
        {"a cluster pointing at itself", {{30, 30}}, 0},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> entries(1024, 0);
        entries[0] = 0xFFF8;
        entries[1] = 0xFFFF;
        for (const auto& [cluster, entry] : c.links) entries[cluster] = entry;
        CSparseDevice disk(kGiBSectors, 512);
        disk.Put(0, TableBytes(2, entries));
        for (uint64_t onDevice : {uint64_t{100}, kFatAllClustersOnDevice}) {
            CFAT16Table table(&disk, 0, 4, 1000, onDevice);
            EXPECT_EQ(table.GetEntryCount(), onDevice == 100 ? 256u : 1024u);
            EXPECT_EQ(table.Validate(), c.valid) << onDevice;
        }
    }
    // Past the entries held every cluster answers 0 and is no link.
    std::vector<uint32_t> entries(1024, 0);
    entries[0] = 0xFFF8;
    entries[1] = 0xFFFF;
    entries[201] = 300;
    entries[300] = 0xFFFF;
    CSparseDevice disk(kGiBSectors, 512);
    disk.Put(0, TableBytes(2, entries));
    CFAT16Table table(&disk, 0, 4, 1000, 100);
    EXPECT_EQ(table.GetEntry(201), 300u);
    EXPECT_EQ(table.GetEntry(300), 0u);
    EXPECT_FALSE(table.IsLink(300));
}

// Any table a build asks, entry by entry.
class EntryByEntry final : public IFATTable {
public:
    explicit EntryByEntry(const IRealFATTable& t) : m_t(t) {}
    uint32_t GetEntry(uint32_t cluster) const override { return m_t.GetEntry(cluster); }
    uint32_t GetEntryCount() const override { return m_t.GetEntryCount(); }

private:
    const IRealFATTable& m_t;
};

using Runs = std::vector<std::pair<uint32_t, uint32_t>>;
template <class Table>
Runs RunsOf(const Table& t, uint64_t end) {
    Runs out;
    t.ForEachFreeRun(end, [&out](uint32_t first, uint32_t to) { out.emplace_back(first, to); });
    return out;
}

// The free runs a build lays deleted files out by, and their count the list
// is made at: runs of free entries (0 in the cluster bits; FAT32's top four
// bits do not count) below the end given, read from a copy's bytes as any
// table gives them entry by entry.
TEST_F(FatTableBoundsTest, FreeRunsAreFoundAsTheBuilderFindsThem) {
    std::mt19937 random(7);
    for (int fatType : {1, 2, 3}) {
        SCOPED_TRACE(fatType);
        const uint32_t sectors = fatType == 1 ? 12 : fatType == 2 ? 16 : 64;
        const uint32_t count = fatType == 1 ? 4096 : sectors * 512 / (fatType == 2 ? 2 : 4);
        std::vector<uint32_t> entries(count, 0);
        for (uint32_t i = 2; i < count; ++i) {
            const uint32_t r = random() % 4;
            entries[i] = r == 0 ? 0 : r == 1 ? 0x0FFFFFFF : r == 2 ? (i + 1) % count : 0xF0000000u;
        }
        // Long runs too.
        for (uint32_t i = 100; i < 300; ++i) entries[i] = 0;
        entries[0] = 0x0FFFFFF8;
        entries[1] = 0x0FFFFFFF;
        CSparseDevice disk(1000, 512);
        disk.Put(0, TableBytes(fatType, entries));
        std::unique_ptr<IRealFATTable> t = ReadFATTable(&disk, fatType, 0, sectors);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->GetEntryCount(), count);
        const EntryByEntry slow(*t);
        for (uint64_t end : {uint64_t{0}, uint64_t{3}, uint64_t{250}, uint64_t{count}, uint64_t{1} << 40}) {
            Runs expected;
            for (uint32_t c = 2; c < std::min<uint64_t>(end, count); ++c) {
                if (t->GetEntry(c) & 0x0FFFFFFF) continue;
                if (!expected.empty() && expected.back().second == c)
                    ++expected.back().second;
                else
                    expected.emplace_back(c, c + 1);
            }
            EXPECT_EQ(RunsOf(*t, end), expected) << end;
            EXPECT_EQ(RunsOf(slow, end), expected) << end;
            EXPECT_EQ(t->CountFreeRuns(end), expected.size()) << end;
            EXPECT_EQ(slow.CountFreeRuns(end), expected.size()) << end;
        }
    }
}

}  // namespace
