#include "filesystem/fatfolderchain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "tools/api/byteview.h"

namespace {

using Bytes = std::vector<uint8_t>;

FATChainWalk Walk(std::vector<uint32_t> clusters, FAT_WALK_END end) { return {std::move(clusters), end}; }

// Which of two copies' walks of a folder's chain are read. Clusters 10 and
// up hold directory entries; 50 and up hold other bytes; 90 was read by
// another folder already.
TEST(ChooseFolderChain, TheSoundCopyWhereTheCopiesDiffer) {
    constexpr FAT_WALK_END kEnd = FAT_WALK_END_MARK;
    const struct {
        const char* what;
        std::vector<FATChainWalk> walks;
        std::vector<uint32_t> read;
        std::vector<uint32_t> left{};  // holding entries, not read
    } cases[] = {
        {"alike", {Walk({2, 10, 11}, kEnd), Walk({2, 10, 11}, kEnd)}, {2, 10, 11}},
        {"copy 1 never written", {Walk({2}, FAT_WALK_FREE), Walk({2, 10, 11}, kEnd)}, {2, 10, 11}},
        {"copy 1 cut after the first cluster", {Walk({2}, kEnd), Walk({2, 10, 11}, kEnd)}, {2, 10, 11}},
        {"copy 2 cut short", {Walk({2, 10, 11}, kEnd), Walk({2, 10}, kEnd)}, {2, 10, 11}},
        {"copy 1 into another file's data", {Walk({2, 50, 51}, kEnd), Walk({2, 10, 11}, kEnd)}, {2, 10, 11}},
        {"copy 1 into a stray directory cluster", {Walk({2, 12}, FAT_WALK_FREE), Walk({2, 10, 11}, kEnd)},
         {2, 10, 11},
         {12}},
        {"copy 1 into a folder read before", {Walk({2, 90}, kEnd), Walk({2, 10, 11}, kEnd)}, {2, 10, 11}},
        {"copy 1 loops", {Walk({2, 10}, FAT_WALK_LOOP), Walk({2, 10, 11}, kEnd)}, {2, 10, 11}},
        {"copy 2 broken where copy 1 is whole",
         {Walk({2, 10, 11}, kEnd), Walk({2, 10, 12}, FAT_WALK_BROKEN)},
         {2, 10, 11},
         {12}},
        // Both sound and parting: what they share; the rest is the lost-folder search's.
        {"both sound, parting", {Walk({2, 10, 11}, kEnd), Walk({2, 12, 13}, kEnd)}, {2}, {10, 11, 12, 13}},
        {"both sound, parting after a shared cluster",
         {Walk({2, 10, 11}, kEnd), Walk({2, 10, 12}, kEnd)},
         {2, 10},
         {11, 12}},
        // Neither sound: where one alone holds entries past the parting.
        {"neither sound, one holds entries", {Walk({2, 50}, FAT_WALK_FREE), Walk({2, 10, 11}, FAT_WALK_FREE)},
         {2, 10, 11}},
        {"neither sound, one holds entries up to other bytes",
         {Walk({2, 10, 11, 50}, FAT_WALK_BROKEN), Walk({2}, FAT_WALK_FREE)},
         {2, 10, 11}},
        {"neither sound, both hold entries", {Walk({2, 10}, FAT_WALK_FREE), Walk({2, 11}, FAT_WALK_FREE)}, {2}, {10, 11}},
        {"neither holds any", {Walk({2, 50}, FAT_WALK_FREE), Walk({2, 51}, FAT_WALK_FREE)}, {2}},
        // No copy valid, one read: its chain where it shows itself.
        {"a lone copy, sound", {Walk({2, 10, 11}, kEnd)}, {2, 10, 11}},
        {"a lone copy into other bytes", {Walk({2, 10, 50, 11}, kEnd)}, {2, 10}, {11}},
        {"a lone copy broken off", {Walk({2, 10}, FAT_WALK_FREE)}, {2, 10}},
        {"a first cluster outside the volume", {Walk({}, FAT_WALK_BROKEN), Walk({}, FAT_WALK_BROKEN)}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::multiset<uint32_t> asked;
        const FolderChainChoice choice = ChooseFolderChain(c.walks, [&](uint32_t cluster) {
            asked.insert(cluster);
            return cluster >= 10 && cluster < 50;
        });
        EXPECT_EQ(choice.read, c.read);
        EXPECT_EQ(choice.left, c.left);
        // Each cluster is looked at once, and only past what the copies share.
        for (uint32_t cluster : asked) EXPECT_EQ(asked.count(cluster), 1u) << cluster;
        EXPECT_EQ(asked.count(2), 0u);
    }
}

// One 8.3 directory entry with plausible dates.
Bytes Entry(const char* name11, uint8_t attributes, uint32_t cluster, uint32_t size) {
    Bytes e(32, 0);
    std::memcpy(e.data(), name11, 11);
    ByteWriter w(e.data(), e.size());
    w.U8(11, attributes);
    w.Le16(16, 0x5861);  // 2024-03-01
    w.Le16(18, 0x5861);
    w.Le16(24, 0x5861);
    w.Le16(26, static_cast<uint16_t>(cluster));
    w.Le32(28, size);
    return e;
}

TEST(HoldsFolderEntries, EntriesUpToZerosButNotAFoldersFirstCluster) {
    const auto cluster = [](std::initializer_list<Bytes> entries) {
        Bytes out(512, 0);
        size_t at = 0;
        for (const Bytes& e : entries) {
            std::memcpy(out.data() + at, e.data(), e.size());
            at += e.size();
        }
        return out;
    };
    const Bytes file = Entry("FILE    TXT", 0x20, 40, 100);
    const Bytes folder = Entry("SUB        ", 0x10, 41, 0);
    Bytes text(512);
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>("entry number 1 of a folder\n"[i % 27]);
    Bytes afterEnd = cluster({file});
    afterEnd[100] = 7;  // a byte past the end entry
    Bytes startsEnded(512, 0);
    startsEnded[100] = 7;
    Bytes deleted = cluster({file, folder});
    deleted[0] = 0xE5;
    Bytes reserved = cluster({file});
    reserved[11] = 0x60;
    const struct {
        const char* what;
        Bytes bytes;
        bool holds;
    } cases[] = {
        {"entries, then zeros", cluster({file, folder}), true},
        {"a deleted entry", deleted, true},
        {"zeros only", Bytes(512, 0), true},
        {"text", text, false},
        {"a folder's first cluster", cluster({Entry(".          ", 0x10, 41, 0), Entry("..         ", 0x10, 0, 0)}),
         false},
        {"old bytes past the end entry", afterEnd, true},
        {"an end entry first, other bytes after it", startsEnded, false},
        {"a zero-length file that kept a cluster", cluster({Entry("FILE    TXT", 0x20, 40, 0)}), true},
        {"a reserved attribute bit", reserved, false},
    };
    for (const auto& c : cases) EXPECT_EQ(HoldsFolderEntries(c.bytes), c.holds) << c.what;
}

}  // namespace
