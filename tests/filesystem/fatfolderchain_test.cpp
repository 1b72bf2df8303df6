/*
 * Checks the rules by which a folder's cluster chain is chosen when two copies of a FAT disagree,
 * and the helpers those rules rest on. The tests share no fixture: small builders make cluster
 * walks, FAT16 tables, 8.3 entries and long-name parts in memory, and tables of named cases pair
 * such input with the result expected. The chain choice gets its facts through callbacks, so it
 * runs on plain cluster numbers with no disk behind it. The later tests feed raw 512-byte clusters
 * to the functions that judge directory bytes and long names cut at a cluster's end.
 */
#include "filesystem/fatfolderchain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "device/database.h"
#include "support/memorydevice.h"
#include "tools/api/byteview.h"

namespace {

using Bytes = std::vector<uint8_t>;

FATChainWalk Walk(std::vector<uint32_t> clusters, FAT_WALK_END end) { return {std::move(clusters), end}; }

constexpr size_t kNone = kFolderNoReadCluster;
// The two positions are indexes into the clusters read, not cluster numbers. With 2, 10, 11, 12
// read, Left({30}, 1, 2) says that 30 was left out between 10 (index 1) and 11 (index 2). A
// stretch with nothing read after it keeps before at kNone, and one given no place keeps both.
FolderChainLeft Left(std::vector<uint32_t> clusters, size_t after = kNone, size_t before = kNone) {
    return {std::move(clusters), after, before};
}

// Which of two copies' walks of a folder's chain are read. Clusters 10 and
// up hold directory entries; 50 and up hold other bytes; 70 to 79 hold
// entries of another folder, whose chain holds them; 90 was read by
// another folder already. A copy's entries are those its walk shows, and
// where a case gives them, others of clusters off its walk.
TEST(ChooseFolderChain, TheSoundCopyWhereTheCopiesDiffer) {
    constexpr FAT_WALK_END kEnd = FAT_WALK_END_MARK;
    using Links = std::map<uint32_t, uint32_t>;
    // A case with a single walk stands for a volume where one table copy was read. The last three
    // members default to empty, so a case names them only when it expects something there or needs
    // links off the walks.
    const struct {
        const char* what;
        std::vector<FATChainWalk> walks;
        std::vector<uint32_t> read;
        std::vector<FolderChainLeft> left{};  // holding entries, not read
        // Indexes into read again: the first cluster read after a stretch that could not be
        // decided. In the detour through 30 the value 2 points at cluster 11, the place where both
        // copies meet again. Two stretches left out at the same place still give one break.
        std::vector<size_t> breaks{};
        // These links tell a skipped cluster from a stale one. If copy 1 goes from 10 to 12 but
        // its table still holds 11 to 12, cluster 11 is in use there and is read. Without that
        // link 11 is free in copy 1, so it is left out and a break is noted.
        std::vector<Links> links{};  // per copy: entries of clusters off its walk
    } cases[] = {
        {"alike", {Walk({2, 10, 11}, kEnd), Walk({2, 10, 11}, kEnd)}, {2, 10, 11}},
        {"copy 1 never written", {Walk({2}, FAT_WALK_FREE), Walk({2, 10, 11}, kEnd)}, {2, 10, 11}},
        {"copy 1 cut after the first cluster", {Walk({2}, kEnd), Walk({2, 10, 11}, kEnd)}, {2, 10, 11}},
        {"copy 2 cut short", {Walk({2, 10, 11}, kEnd), Walk({2, 10}, kEnd)}, {2, 10, 11}},
        {"copy 1 into another file's data", {Walk({2, 50, 51}, kEnd), Walk({2, 10, 11}, kEnd)}, {2, 10, 11}},
        {"copy 1 into a stray directory cluster",
         {Walk({2, 12}, FAT_WALK_FREE), Walk({2, 10, 11}, kEnd)},
         {2, 10, 11},
         {Left({12})}},
        {"copy 1 into a folder read before", {Walk({2, 90}, kEnd), Walk({2, 10, 11}, kEnd)}, {2, 10, 11}},
        {"copy 1 loops", {Walk({2, 10}, FAT_WALK_LOOP), Walk({2, 10, 11}, kEnd)}, {2, 10, 11}},
        {"copy 2 broken where copy 1 is whole",
         {Walk({2, 10, 11}, kEnd), Walk({2, 10, 12}, FAT_WALK_BROKEN)},
         {2, 10, 11},
         {Left({12})}},
        // A skipped cluster: the copy that skips it still links it on.
        {"copy 1 skips a cluster it still links on",
         {Walk({2, 10, 12, 13}, kEnd), Walk({2, 10, 11, 12, 13}, kEnd)},
         {2, 10, 11, 12, 13},
         {},
         {},
         {Links{{11, 12}}, Links{}}},
        {"copy 2 skips a cluster it still links on",
         {Walk({2, 10, 11, 12, 13}, kEnd), Walk({2, 10, 12, 13}, kEnd)},
         {2, 10, 11, 12, 13},
         {},
         {},
         {Links{}, Links{{11, 12}}}},
        {"two skips, each decided alone",
         {Walk({2, 10, 12, 13, 15}, kEnd), Walk({2, 10, 11, 12, 13, 14, 15}, kEnd)},
         {2, 10, 11, 12, 13, 14, 15},
         {},
         {},
         {Links{{11, 12}, {14, 15}}, Links{}}},
        // A detour through a cluster the other copy leaves free: nothing
        // tells, what both hold after it is read.
        {"copy 1 detours through a stale folder cluster",
         {Walk({2, 10, 30, 11, 12}, kEnd), Walk({2, 10, 11, 12}, kEnd)},
         {2, 10, 11, 12},
         {Left({30}, 1, 2)},
         {2}},
        {"copy 2 detours through a stale folder cluster",
         {Walk({2, 10, 11, 12}, kEnd), Walk({2, 10, 30, 11, 12}, kEnd)},
         {2, 10, 11, 12},
         {Left({30}, 1, 2)},
         {2}},
        {"a skipped cluster freed as well", {Walk({2, 10, 12, 13}, kEnd), Walk({2, 10, 11, 12, 13}, kEnd)},
         {2, 10, 12, 13},
         {Left({11}, 1, 2)},
         {2}},
        {"a stale cluster in place of one the copy still links on",
         {Walk({2, 10, 30, 12}, kEnd), Walk({2, 10, 11, 12}, kEnd)},
         {2, 10, 11, 12},
         {Left({30})},
         {},
         {Links{{11, 12}}, Links{}}},
        {"both copies link both stretches",
         {Walk({2, 10, 30, 12}, kEnd), Walk({2, 10, 11, 12}, kEnd)},
         {2, 10, 12},
         {Left({30}, 1, 2), Left({11}, 1, 2)},
         {2},
         {Links{{11, 12}}, Links{{30, 12}}}},
        {"a copy cut short after a stretch in dispute",
         {Walk({2, 10, 30, 11}, kEnd), Walk({2, 10, 11, 12}, kEnd)},
         {2, 10, 11, 12},
         {Left({30}, 1, 2)},
         {2}},
        // Into another folder's chain: the other copy's walk, whatever the tables link.
        {"copy 1 cross-linked into another folder's chain",
         {Walk({2, 10, 70, 71}, kEnd), Walk({2, 10, 11, 12}, kEnd)},
         {2, 10, 11, 12},
         {},
         {},
         {Links{{11, 12}, {12, kFatEntryEnd}}, Links{{70, 71}, {71, kFatEntryEnd}}}},
        {"copy 2 cross-linked into another folder's chain",
         {Walk({2, 10, 11, 12}, kEnd), Walk({2, 10, 70, 71}, kEnd)},
         {2, 10, 11, 12}},
        {"cross-linked past the chain's end", {Walk({2, 10, 11, 70, 71}, kEnd), Walk({2, 10, 11}, kEnd)}, {2, 10, 11}},
        {"a detour through another folder's cluster", {Walk({2, 10, 70, 11}, kEnd), Walk({2, 10, 11}, kEnd)},
         {2, 10, 11}},
        {"both into other folders' chains", {Walk({2, 70, 71}, kEnd), Walk({2, 72}, kEnd)}, {2}},
        // Both sound and parting for good with nothing to tell: what they share.
        {"both sound, parting", {Walk({2, 10, 11}, kEnd), Walk({2, 12, 13}, kEnd)},
         {2},
         {Left({10, 11}, 0), Left({12, 13}, 0)}},
        {"both sound, parting after a shared cluster",
         {Walk({2, 10, 11}, kEnd), Walk({2, 10, 12}, kEnd)},
         {2, 10},
         {Left({11}, 1), Left({12}, 1)}},
        {"both sound, each whole in the other copy too",
         {Walk({2, 10, 11}, kEnd), Walk({2, 12, 13}, kEnd)},
         {2},
         {Left({10, 11}, 0), Left({12, 13}, 0)},
         {},
         {Links{{12, 13}, {13, kFatEntryEnd}}, Links{{10, 11}, {11, kFatEntryEnd}}}},
        {"walks whose orders cross", {Walk({2, 10, 11, 12}, kEnd), Walk({2, 12, 11, 10}, kEnd)},
         {2},
         {Left({10, 11, 12}, 0)}},
        // Neither sound: where one alone holds entries past the parting.
        {"neither sound, one holds entries", {Walk({2, 50}, FAT_WALK_FREE), Walk({2, 10, 11}, FAT_WALK_FREE)},
         {2, 10, 11}},
        {"neither sound, one holds entries up to other bytes",
         {Walk({2, 10, 11, 50}, FAT_WALK_BROKEN), Walk({2}, FAT_WALK_FREE)},
         {2, 10, 11}},
        {"neither sound, both hold entries",
         {Walk({2, 10}, FAT_WALK_FREE), Walk({2, 11}, FAT_WALK_FREE)},
         {2},
         {Left({10}, 0), Left({11}, 0)}},
        {"neither holds any", {Walk({2, 50}, FAT_WALK_FREE), Walk({2, 51}, FAT_WALK_FREE)}, {2}},
        // No copy valid, one read: its chain where it shows itself.
        {"a lone copy, sound", {Walk({2, 10, 11}, kEnd)}, {2, 10, 11}},
        {"a lone copy into other bytes", {Walk({2, 10, 50, 11}, kEnd)}, {2, 10}, {Left({11})}},
        {"a lone copy broken off", {Walk({2, 10}, FAT_WALK_FREE)}, {2, 10}},
        {"a first cluster outside the volume", {Walk({}, FAT_WALK_BROKEN), Walk({}, FAT_WALK_BROKEN)}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A multiset keeps repeated questions about one cluster, which the checks at the end of
        // the loop count; a set would hide a second look.
        std::multiset<uint32_t> asked;
        FolderChainFacts facts;
        // Cluster 90 falls outside both ranges, so a walk into it looks the same here as one into
        // other bytes.
        facts.holdsEntries = [&](uint32_t cluster) {
            asked.insert(cluster);
            return (cluster >= 10 && cluster < 50) || (cluster >= 70 && cluster < 80);
        };
        facts.heldByAnotherFolder = [](uint32_t cluster) { return cluster >= 70 && cluster < 80; };
        // Plays the part of table copy number copy. It must agree with that copy's walk, so a
        // cluster on the walk is answered from the walk itself and the extra links are consulted
        // only for clusters off it.
        facts.next = [&](size_t copy, uint32_t cluster) -> uint32_t {
            const FATChainWalk& w = c.walks.at(copy);
            const auto at = std::find(w.clusters.begin(), w.clusters.end(), cluster);
            if (at != w.clusters.end()) {
                if (at + 1 != w.clusters.end()) return *(at + 1);
                // The last cluster of a walk has an end mark only if the walk ended on one. For
                // the free, broken and loop endings the answer is 0, the value of a free entry.
                return w.end == kEnd ? kFatEntryEnd : 0;
            }
            // Cases without links, and lone copies, reach this with an index past the list; such
            // clusters count as free.
            if (copy >= c.links.size()) return 0;
            const auto link = c.links[copy].find(cluster);
            return link == c.links[copy].end() ? 0 : link->second;
        };
        const FolderChainChoice choice = ChooseFolderChain(c.walks, facts);
        EXPECT_EQ(choice.read, c.read);
        EXPECT_EQ(choice.breaks, c.breaks);
        EXPECT_EQ(choice.left.size(), c.left.size());
        // EXPECT_EQ does not stop the test when the sizes differ, so the shorter list bounds the
        // loop and keeps both indexes in range.
        for (size_t i = 0; i < std::min(choice.left.size(), c.left.size()); ++i) {
            EXPECT_EQ(choice.left[i].clusters, c.left[i].clusters) << i;
            EXPECT_EQ(choice.left[i].after, c.left[i].after) << i;
            EXPECT_EQ(choice.left[i].before, c.left[i].before) << i;
        }
        // Each cluster is looked at once, and only past what the copies share.
        for (uint32_t cluster : asked) EXPECT_EQ(asked.count(cluster), 1u) << cluster;
        // Cluster 2 starts each walk that is not empty, so it is taken without a look at its
        // bytes, even for a lone copy.
        EXPECT_EQ(asked.count(2), 0u);
    }
}

// Folder chains on a FAT16 table in two copies: a folder at 2 (2-3-4), one
// at 20 (20-21-22), one at 30 whose chain breaks off (30-31, then free).
// Copy 2 links 3 on to 21, into the folder at 20.
TEST(CFolderChainOwners, WhoseChainHoldsEachClusterInEitherCopy) {
    // 256 entries of two bytes fill exactly one 512-byte sector. Entries not set below stay 0,
    // which means free.
    std::vector<uint16_t> t1(256, 0);
    // Entries 0 and 1 are reserved in a FAT and belong to no chain; data clusters begin at 2.
    t1[0] = 0xFFF8;
    t1[1] = 0xFFFF;
    // 0xFFFF ends a chain. Entry 31 gets no value, so the chain from 30 runs into a free entry
    // after 31.
    for (const auto& [from, to] : std::vector<std::pair<int, uint16_t>>{
             {2, 3}, {3, 4}, {4, 0xFFFF}, {20, 21}, {21, 22}, {22, 0xFFFF}, {30, 31}})
        t1[from] = to;
    std::vector<uint16_t> t2 = t1;
    // In copy 2 the folder at 2 now runs 2-3-21-22 and joins the other chain past its first
    // cluster. Entry 4 is freed, so copy 1 alone still holds 4.
    t2[3] = 21;
    t2[4] = 0;
    // FAT16 entries are little-endian: 0xFFF8 becomes the bytes F8 FF. The sectors after the first
    // stay zero, so the table has its full twelve sectors.
    const auto table = [](const std::vector<uint16_t>& e) {
        std::vector<uint8_t> bytes(12 * 512, 0);
        for (size_t i = 0; i < e.size(); ++i) {
            bytes[2 * i] = static_cast<uint8_t>(e[i]);
            bytes[2 * i + 1] = static_cast<uint8_t>(e[i] >> 8);
        }
        return CMemoryDevice(bytes, 512);
    };
    // This is shared state that keeps its value after the test ends, so a test that needs another
    // sector size has to set it itself.
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    // The tables below are given the addresses of these devices, so the devices are declared first
    // and are destroyed last.
    CMemoryDevice d1 = table(t1), d2 = table(t2);
    CFAT16Table c1(&d1, 0, 12), c2(&d2, 0, 12);
    const IRealFATTable* copies[] = {&c1, &c2};
    // Both orders must give the same answers: which folder is walked first may not decide who
    // holds a cluster that two chains reach.
    for (const std::vector<uint32_t>& firsts : {std::vector<uint32_t>{2, 20, 30}, std::vector<uint32_t>{30, 20, 2}}) {
        CFolderChainOwners owners;
        owners.Build(copies, firsts, 200, 100);
        SCOPED_TRACE(firsts.front());
        // The first argument is the folder's first cluster, the second the cluster asked about.
        // Both copies have 3 on the chain from 2 and on no other.
        EXPECT_FALSE(owners.HeldByAnother(2, 3));
        EXPECT_FALSE(owners.HeldByAnother(2, 4));  // copy 1 alone holds it on the folder's chain
        EXPECT_TRUE(owners.HeldByAnother(2, 21));   // copy 2 crosses into the folder at 20
        EXPECT_TRUE(owners.HeldByAnother(20, 21));  // where it does, both hold it
        // Copy 2 reaches 22 by way of 21, so crossing into a chain takes in the rest of it too.
        EXPECT_TRUE(owners.HeldByAnother(2, 22));
        // The crossing enters at 21, so 20 itself stays with its own folder alone.
        EXPECT_FALSE(owners.HeldByAnother(20, 20));
        EXPECT_TRUE(owners.HeldByAnother(20, 3));
        // A chain that breaks off holds nothing as far as the others go.
        EXPECT_FALSE(owners.HeldByAnother(2, 31));
        // Cluster 50 is on no chain in either copy.
        EXPECT_FALSE(owners.HeldByAnother(2, 50));
    }
}

// One 8.3 directory entry with plausible dates.
Bytes Entry(const char* name11, uint8_t attributes, uint32_t cluster, uint32_t size) {
    Bytes e(32, 0);
    // Copies exactly 11 bytes without a terminator, so name11 must be padded with spaces to that
    // length, with no dot between name and extension.
    std::memcpy(e.data(), name11, 11);
    ByteWriter w(e.data(), e.size());
    w.U8(11, attributes);
    // A FAT date packs years since 1980, month and day into 7, 4 and 5 bits: 44 * 512 + 3 * 32 + 1
    // = 0x5861.
    w.Le16(16, 0x5861);  // 2024-03-01
    w.Le16(18, 0x5861);
    w.Le16(24, 0x5861);
    // Only the low 16 bits of the cluster are stored. The high half at offset 20 stays zero, so a
    // cluster above 65535 would lose its upper bits.
    w.Le16(26, static_cast<uint16_t>(cluster));
    w.Le32(28, size);
    return e;
}

TEST(HoldsFolderEntries, EntriesUpToZerosButNotAFoldersFirstCluster) {
    // Packs the entries from the start and leaves zeros behind them, which read as the end entry.
    // There is room for 16 entries of 32 bytes; the copy has no bounds check.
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
    // The string has 27 characters before its terminator, so the modulus repeats the text without
    // putting a zero byte into it.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>("entry number 1 of a folder\n"[i % 27]);
    Bytes afterEnd = cluster({file});
    // The file entry takes bytes 0 to 31 and the zero at byte 32 is the end entry, so byte 100
    // lies in old space behind it. That still counts as entries, because a real one comes before
    // the end.
    afterEnd[100] = 7;  // a byte past the end entry
    // Here the end entry comes first, so no entry speaks for the cluster and the stray byte
    // decides against it. The same cluster with zeros throughout is accepted.
    Bytes startsEnded(512, 0);
    startsEnded[100] = 7;
    Bytes deleted = cluster({file, folder});
    deleted[0] = 0xE5;
    Bytes reserved = cluster({file});
    // 0x60 is the ordinary archive bit 0x20 plus 0x40, one of the two high attribute bits that FAT
    // reserves.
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

// The long-name parts of a name as a folder stores them, the part marked
// last first, each carrying the checksum of short11.
Bytes LongNameParts(const std::u16string& name, const char* short11) {
    // The checksum rotates the sum right by one bit and adds the next of the 11 name bytes,
    // wrapping at 8 bits. It ties the parts to their 8.3 entry.
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<uint8_t>(short11[i]));
    // Rounds up to parts of 13 characters: 32 characters give (32 + 12) / 13 = 3. An empty name
    // gives no parts.
    const size_t count = (name.size() + 12) / 13;
    Bytes out;
    // The test runs before the decrement, so the body sees count - 1 down to 0 and the unsigned
    // index does not wrap inside it.
    for (size_t k = count; k-- > 0;) {
        Bytes e(32, 0);
        // Part numbers start at 1 and the highest also carries 0x40, so three parts are stored as
        // 0x43, 0x02, 0x01.
        e[0] = static_cast<uint8_t>((k + 1) | (k + 1 == count ? 0x40 : 0));
        e[11] = 0x0F;
        e[13] = sum;
        // The 13 characters fill the gaps around the fixed fields: bytes 11 to 13 hold the
        // attribute, type and checksum, and bytes 26 and 27 the cluster field, which stays zero.
        static const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (int i = 0; i < 13; ++i) {
            const size_t at = k * 13 + static_cast<size_t>(i);
            // After the name comes one zero unit, then 0xFFFF as filler. For 32 characters in 39
            // places that is one zero and six fillers; a name whose length is a multiple of 13
            // gets neither.
            const char16_t unit = at < name.size() ? name[at] : at == name.size() ? u'\0' : u'\xFFFF';
            e[static_cast<size_t>(offsets[i])] = static_cast<uint8_t>(unit);
            e[static_cast<size_t>(offsets[i]) + 1] = static_cast<uint8_t>(unit >> 8);
        }
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Takes entries fromEntry up to but not including toEntry. The end is clamped to the buffer but
// the start is not, so fromEntry must lie within it. On a three-part name, entry 0 is part 3.
Bytes Slice(const Bytes& b, size_t fromEntry, size_t toEntry) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(fromEntry * 32),
                 b.begin() + static_cast<std::ptrdiff_t>(std::min(toEntry * 32, b.size())));
}

// Overwriting the first byte of each entry wipes a long-name part's number and 0x40 mark, and the
// first character of an 8.3 name. The checksum stored in the parts survives.
Bytes Deleted(Bytes b) {
    for (size_t o = 0; o < b.size(); o += 32) b[o] = 0xE5;
    return b;
}

// A name of three parts cut by a cluster's end: the parts that end it in
// the next cluster must be its own, in order, before its 8.3 entry.
TEST(LongNameContinues, OnlyTheNamesOwnPartsAndEntryGoOnWithIt) {
    const Bytes a = LongNameParts(u"entry number 123 of a folder.txt", "ENTRY~12TXT");
    const Bytes aShort = Entry("ENTRY~12TXT", 0x20, 40, 100);
    // The short names differ in one digit, and the rotate-and-add steps carry that difference
    // through, so the parts of b hold another checksum than those of a.
    const Bytes b = LongNameParts(u"entry number 124 of a folder.txt", "ENTRY~13TXT");
    const Bytes bShort = Entry("ENTRY~13TXT", 0x20, 41, 100);
    // The slices below count on three parts, so the test stops here if the name yields another
    // number.
    ASSERT_EQ(a.size(), 3u * 32);
    // run is what ends one cluster and head what begins the next. Part numbers must go on
    // downwards from the run to 1 with the same checksum, then the matching 8.3 entry must follow.
    // What comes after that entry, such as bShort in the first case, has no say.
    const struct {
        const char* what;
        Bytes run, head;
        bool continues;
    } cases[] = {
        {"cut after its first part", Slice(a, 0, 1), Cat({Slice(a, 1, 3), aShort, bShort}), true},
        {"cut after two parts", Slice(a, 0, 2), Cat({Slice(a, 2, 3), aShort}), true},
        {"cut before its 8.3 entry", a, Cat({aShort, b, bShort}), true},
        {"another name's parts", Slice(a, 0, 1), Cat({Slice(b, 1, 3), bShort}), false},
        {"its own parts, another's 8.3 entry", Slice(a, 0, 1), Cat({Slice(a, 1, 3), bShort}), false},
        {"a part missing", Slice(a, 0, 1), Cat({Slice(a, 2, 3), aShort}), false},
        {"a new name begins", Slice(a, 0, 1), Cat({b, bShort}), false},
        {"a run not begun with its last part", Slice(a, 1, 2), Cat({Slice(a, 2, 3), aShort}), false},
        {"no 8.3 entry", Slice(a, 0, 1), Cat({Slice(a, 1, 3), Bytes(64, 0)}), false},
        {"an 8.3 entry for a run", aShort, Cat({Slice(a, 1, 3), aShort}), false},
        {"deleted, its own parts", Deleted(Slice(a, 0, 1)), Deleted(Cat({Slice(a, 1, 3), aShort})), true},
        {"deleted, another's parts", Deleted(Slice(a, 0, 1)), Deleted(Cat({Slice(b, 1, 3), bShort})), false},
        {"deleted before, live after", Deleted(Slice(a, 0, 1)), Cat({Slice(a, 1, 3), aShort}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(LongNameContinues(c.run, c.head), c.continues) << c.what;
}

TEST(OpenLongNameRun, TheNameACutEndsOnAndThePartsThatBeginNoName) {
    const Bytes a = LongNameParts(u"entry number 123 of a folder.txt", "ENTRY~12TXT");
    const Bytes aShort = Entry("ENTRY~12TXT", 0x20, 40, 100);
    // Puts the bytes at the end of the cluster, so it begins with zeros. The first entry is then
    // the folder's end entry and the parts lie behind it.
    const auto cluster = [](const Bytes& bytes) {
        Bytes out(512, 0);
        std::copy(bytes.begin(), bytes.end(), out.end() - static_cast<std::ptrdiff_t>(bytes.size()));
        return out;
    };
    // 14 entries, which leave room for two more in a 512-byte cluster, so the long-name parts end
    // exactly at its edge.
    Bytes filled(512 - 64, 0);
    for (size_t o = 0; o < filled.size(); o += 32) {
        const Bytes e = Entry("FILE    TXT", 0x20, 40, 100);
        std::copy(e.begin(), e.end(), filled.begin() + static_cast<std::ptrdiff_t>(o));
    }
    const Bytes open = Cat({filled, Slice(a, 0, 2)});
    // A span owns no bytes, so open is a named variable that outlives it. The calls below pass
    // temporaries, which works because empty() is asked within the same expression.
    const std::span<const uint8_t> run = OpenLongNameRun(open);
    EXPECT_EQ(Bytes(run.begin(), run.end()), Slice(a, 0, 2));
    EXPECT_TRUE(OpenLongNameRun(Cat({filled, Slice(a, 1, 2), aShort})).empty());  // closed by its 8.3 entry
    EXPECT_TRUE(OpenLongNameRun(cluster(Slice(a, 0, 2))).empty());  // after the folder's end entry

    // Parts 2 and 1 stand at the head without part 3, which carries the 0x40 mark, so two entries
    // of 32 bytes count as orphans. The 8.3 entry after them does not add to the sum.
    EXPECT_EQ(OrphanLongNameBytes(Cat({Slice(a, 1, 3), aShort})), 64u);
    EXPECT_EQ(OrphanLongNameBytes(Cat({a, aShort})), 0u);  // a name's last part begins it
    // Deleted parts are not counted, though these too stand without the part that begins the name.
    EXPECT_EQ(OrphanLongNameBytes(Cat({Deleted(Slice(a, 1, 3)), aShort})), 0u);
    EXPECT_EQ(OrphanLongNameBytes(aShort), 0u);
}

}  // namespace
