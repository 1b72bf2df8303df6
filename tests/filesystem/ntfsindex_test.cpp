/*
 * Checks the NTFS directory index: INDX blocks, $INDEX_ROOT values and the directory records that
 * hold them. One test parses a large directory from the fixture, finds its blocks by scanning the
 * image and compares the names in them with the listing. The rest build small blocks and records
 * by hand and change one field at a time. EntriesBlock extends IndexBlock with entries and
 * fix-ups, and DirectoryRecord wraps IndexRootValue, so the offsets used in the edits depend on
 * those layouts.
 */
#include "filesystem/ntfsindex.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "filesystem/ntfs_fixture.h"
#include "tools/api/text.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Names of one directory in the fixture listing (record, size, kind, path).
std::set<std::string> ListedNames(const std::string& listing, const std::string& folder) {
    std::set<std::string> names;
    std::ifstream in(FixturePath("ntfs/" + listing));
    std::string line;
    const std::string prefix = folder + "/";
    while (std::getline(in, line)) {
        const size_t tab = line.rfind('\t');
        const std::string path = line.substr(tab + 1);
        // Only direct children count: for the folder Many, "Many/a" gives "a" and "Many/b/c" is
        // passed over.
        if (path.compare(0, prefix.size(), prefix) == 0 && path.find('/', prefix.size()) == std::string::npos)
            names.insert(path.substr(prefix.size()));
    }
    return names;
}

uint32_t ListedRecord(const std::string& listing, const std::string& path) {
    std::ifstream in(FixturePath("ntfs/" + listing));
    std::string line;
    while (std::getline(in, line))
        if (line.substr(line.rfind('\t') + 1) == path) return static_cast<uint32_t>(std::stoul(line));
    return ~0u;
}

// The entry names of an INDX block, walked by hand after its fix-ups, without
// the DOS-namespace duplicates.
std::vector<std::string> EntryNames(Bytes block) {
    // The view looks into the by-value copy, so the walk below sees the restored bytes and the
    // caller's block is untouched.
    ByteView v(block.data(), block.size());
    const uint16_t usOffset = v.Le16(4);
    const uint16_t count = v.Le16(6);
    // The count includes the USN itself, so 9 means 8 strides; stride k gets back its last two
    // bytes from slot k + 1.
    for (uint32_t k = 0; k + 1 < count; ++k) {
        block[k * 512 + 510] = block[usOffset + 2 * (k + 1)];
        block[k * 512 + 511] = block[usOffset + 2 * (k + 1) + 1];
    }
    std::vector<std::string> names;
    // Both offsets count from the node header at 24, not from the start of the block.
    uint64_t pos = 24 + v.Le32(24);
    const uint64_t end = 24 + v.Le32(28);
    while (pos + 16 <= end) {
        const uint16_t length = v.Le16(pos + 8);
        const uint16_t flags = v.Le16(pos + 12);
        // Flag 2 marks the last entry, which has no name; a length of 0 would keep the loop in
        // place.
        if ((flags & 2) || length == 0) break;
        // The file name key starts at 16 in the entry, which puts its name length at 80, its
        // namespace at 81 and its characters at 82. Namespace 2 is DOS.
        const uint8_t nameLength = v.U8(pos + 80);
        if (v.U8(pos + 81) != 2) names.push_back(Utf16LeBytesToUtf8(block.data() + pos + 82, 2 * nameLength));
        pos += length;
    }
    return names;
}

TEST(NtfsIndex, EveryEntryOfADirectoryWithThousandsOfFilesReadsBack) {
    const NtfsFixture f = NtfsFixture::Load("volume", 512);
    ASSERT_TRUE(f.Loaded());
    const uint32_t many = ListedRecord("volume.files.txt", "Many");
    const std::set<std::string> expected = ListedNames("volume.files.txt", "Many");
    ASSERT_EQ(expected.size(), 3000u);

    uint64_t recordOffset = 0;
    const Bytes record = f.RecordByNumber(many, &recordOffset);
    ASSERT_TRUE(IsIndexedDirectoryRecord(record.data(), static_cast<int>(record.size())));
    CFolderIndexAllocationInfo info;
    ASSERT_TRUE(info.Parse(record.data(), static_cast<int>(record.size()), recordOffset / 512));
    EXPECT_EQ(info.m_ownRecordNumber, many);
    EXPECT_EQ(info.m_hasRecordNumber, 1u);
    EXPECT_EQ(info.GetSectorsPerCluster(), f.ClusterBytes() / 512);
    EXPECT_EQ(info.m_sector, recordOffset / 512);

    std::set<std::string> found;
    int blocks = 0;
    for (uint64_t off = 0; off + 4096 <= f.image.size(); off += 4096) {
        Bytes block(f.image.begin() + off, f.image.begin() + off + 4096);
        if (!HasIndxSignature(block.data(), 4096)) continue;
        const Bytes before = block;
        // Indexes other than directories ($Secure, $ObjId) have other keys
        // and need not validate; either way the bytes stay as they were.
        const bool valid = ValidateIndexRecord(block.data(), 4096);
        EXPECT_EQ(block, before);
        // Blocks of other directories, and those whose keys are not file names, are sorted out by
        // the parent in their entries.
        if (GetIndexRecordParent(block.data(), 4096) != many) continue;
        EXPECT_TRUE(valid) << "block at " << off;
        ++blocks;
        // The directory's runs place the block where it lies (VCNs in clusters
        // when a block is no smaller than a cluster).
        EXPECT_EQ(info.VcnToLcn(GetIndexRecordVcn(block.data())) * f.ClusterBytes(), off);
        for (const std::string& name : EntryNames(block)) found.insert(name);
    }
    EXPECT_GT(blocks, 10);
    EXPECT_EQ(found, expected);
}

// With the usual arguments the block has 9 update sequence words at 40 to 57, and the entries
// start at 24 + 40 = 64. The largest allocated size is 4096 - 24 = 4072.
Bytes IndexBlock(uint16_t count, uint32_t allocated, uint32_t entriesOffset) {
    Bytes b(4096, 0);
    ByteWriter w(b.data(), b.size());
    w.Bytes(0, "INDX", 4);
    w.Le16(4, 40);
    w.Le16(6, count);
    w.Le32(24, entriesOffset);
    w.Le32(28, 64);
    w.Le32(32, allocated);
    return b;
}

TEST(NtfsIndex, HeaderTestTable) {
    // Most cases step just over a limit: the update sequence may start at 40 to 256, and the bytes
    // in use may not exceed the allocated size, so 4073 against 4072 fails.
    struct Case {
        const char* what;
        size_t off;
        uint64_t value;
        size_t len;
        bool valid;
    };
    const Case cases[] = {
        {"as made", 0, 0, 0, true},
        {"count 8", 6, 8, 2, false},
        {"count 17", 6, 17, 2, false},
        {"allocated past the block", 32, 4097, 4, false},
        {"allocated below the bytes in use", 28, 4073, 4, false},
        {"update sequence at 39", 4, 39, 2, false},
        {"update sequence at 256", 4, 256, 2, true},
        {"update sequence at 257", 4, 257, 2, false},
        {"signature", 0, 0x58444E49 + 1, 4, false},
    };
    for (const Case& c : cases) {
        Bytes b = IndexBlock(9, 4072, 40);
        if (c.len) ByteWriter(b.data(), b.size()).Le(c.off, c.value, c.len);
        EXPECT_EQ(IsIndexRecordHeaderValid(b.data(), 4096), c.valid) << c.what;
    }
    Bytes b = IndexBlock(9, 4072, 40);
    EXPECT_FALSE(IsIndexRecordHeaderValid(b.data(), 39));
    EXPECT_FALSE(IsIndexRecordHeaderValid(nullptr, 4096));
}

// A valid block: two entries of parent 0x47 (sequence 1), then the last.
Bytes EntriesBlock() {
    Bytes b = IndexBlock(9, 4072, 40);
    ByteWriter w(b.data(), b.size());
    // Counted from 24, so the end is 24 + 328 = 352, just after the entries at 64, 160 and 256.
    w.Le32(28, 40 + 3 * 96);
    uint32_t at = 64;
    for (int i = 0; i < 3; ++i, at += 96) {
        w.Le16(at + 8, 96);
        w.Le16(at + 12, i == 2 ? 2 : 0);
        // The low 48 bits are the parent's record number, the top 16 its sequence number.
        w.Le64(at + 16, 0x47 | (1ull << 48));
        w.Le64(at + 56, 4096);
        w.Le64(at + 64, 100);
        w.U8(at + 80, 1);
        w.U8(at + 82, 'a');
    }
    // Protect the strides with USN 0x0707, keeping their last bytes aside.
    w.Le16(40, 0x0707);
    for (uint32_t k = 0; k < 8; ++k) {
        // The original word has to be saved before the next line overwrites it, and the entries
        // must be complete by now, or the saved words would be stale.
        w.Le16(42 + 2 * k, ByteView(b.data(), b.size()).Le16(k * 512 + 510));
        w.Le16(k * 512 + 510, 0x0707);
    }
    return b;
}

TEST(NtfsIndex, ValidationLeavesTheBytesAsTheyWere) {
    // Offset 160 is the second entry. A wrong parent, or an allocated size of 99 under a real size
    // of 100, fails the block, while a length that cannot be followed only stops the walk.
    struct Case {
        const char* what;
        size_t off;
        uint64_t value;
        size_t len;
        bool valid;
    };
    const Case cases[] = {
        {"as made", 0, 0, 0, true},
        {"third stride without the USN", 2 * 512 + 510, 0x0708, 2, false},
        {"second entry of another parent", 160 + 16, 0x48, 8, false},
        {"second entry allocated below its size", 160 + 56, 99, 8, false},
        {"second entry a sub-node pointer", 160 + 12, 1, 2, true},
        {"entry length 0 ends the walk", 160 + 8, 0, 2, true},
        {"entry running off the block", 160 + 8, 0xFFF0, 2, true},
    };
    for (const Case& c : cases) {
        Bytes b = EntriesBlock();
        if (c.len) ByteWriter(b.data(), b.size()).Le(c.off, c.value, c.len);
        const Bytes before = b;
        EXPECT_EQ(ValidateIndexRecord(b.data(), 4096), c.valid) << c.what;
        // Holds for rejected blocks too, so any fix-up made for the check must not remain.
        EXPECT_EQ(b, before) << c.what;
    }
    Bytes b = EntriesBlock();
    EXPECT_EQ(GetIndexEntriesOffset(b.data()), 64u);
    EXPECT_EQ(GetIndexRecordParent(b.data(), 4096), 0x47u);
    // The first entry's parent lies at 80, beyond a block of 70 bytes, so no number can be given.
    EXPECT_EQ(GetIndexRecordParent(b.data(), 70), ~0u);
}

// An $INDEX_ROOT value with entries of the given parents (0: a last entry).
Bytes IndexRootValue(const std::vector<uint64_t>& parents) {
    Bytes v(32 + 96 * parents.size(), 0);
    ByteWriter w(v.data(), v.size());
    w.Le32(0, 0x30);
    w.Le32(8, 4096);
    w.Le32(16, 16);
    // Counted from the node header at 16: two entries give 208, and 16 + 208 is the whole value of
    // 224 bytes.
    w.Le32(20, static_cast<uint32_t>(16 + 96 * parents.size()));
    uint32_t at = 32;
    for (uint64_t p : parents) {
        w.Le16(at + 8, 96);
        w.Le16(at + 12, p ? 0 : 2);
        w.Le64(at + 16, p | (3ull << 48));
        w.Le64(at + 56, 4096);
        w.Le64(at + 64, 10);
        w.U8(at + 80, 1);
        at += 96;
    }
    return v;
}

// A null pointer leaves out the index root, so the record's own number can come from its header
// alone.
Bytes DirectoryRecord(const std::vector<uint64_t>* rootParents, uint32_t number) {
    RecordBuilder r(number, 3);
    if (rootParents) r.AddResident(0x90, IndexRootValue(*rootParents), u"$I30");
    // One cluster of 4096 bytes at LCN 0x20.
    r.AddNonResident(0xA0, {0x11, 0x01, 0x20}, 0, 0, 4096, u"$I30");
    return r.Finish();
}

TEST(NtfsIndex, DirectoryRecordsAndTheirOwnNumber) {
    struct Case {
        const char* what;
        bool hasRoot;
        std::vector<uint64_t> parents;
        bool parsed;
        // The entries come before the header: a shared parent of 0x50 wins over the header's 0x77.
        // The root directory, 5, is still reported although Parse returns false.
        uint64_t own;
    };
    const Case cases[] = {
        {"entries name the directory", true, {0x50, 0x50, 0}, true, 0x50},
        {"entries name the root", true, {5, 0}, false, 5},
        {"second entry of another parent", true, {0x50, 0x51, 0}, true, 0x77},  // falls back on the header
        {"no index root: the header's number", false, {}, true, 0x77},
    };
    for (const Case& c : cases) {
        const Bytes rec = DirectoryRecord(c.hasRoot ? &c.parents : nullptr, 0x77);
        CFolderIndexAllocationInfo info;
        EXPECT_EQ(info.Parse(rec.data(), static_cast<int>(rec.size()), 1234), c.parsed) << c.what;
        EXPECT_EQ(info.m_ownRecordNumber, c.own) << c.what;
        EXPECT_EQ(info.GetSectorsPerCluster(), 8u) << c.what;
        EXPECT_EQ(info.VcnToLcn(0), 0x20u) << c.what;
        // The single run covers VCN 0, so the next one has no place on the disk.
        EXPECT_EQ(info.VcnToLcn(1), ~0ull) << c.what;
    }

    const std::vector<uint64_t> parents{0x50, 0x51, 0};
    Bytes rec = DirectoryRecord(&parents, 0x77);
    const uint32_t root = RawAttributeOffset(rec, 0x90);
    EXPECT_EQ(GetIndexRootParent(rec.data() + root, static_cast<uint32_t>(rec.size() - root)), kNoRecordNumber);
    // An entry length that runs past the value.
    const std::vector<uint64_t> one{0x50, 0};
    rec = DirectoryRecord(&one, 0x77);
    const uint32_t at = RawAttributeOffset(rec, 0x90);
    const uint32_t value = at + ByteView(rec.data(), rec.size()).Le16(at + 20);
    EXPECT_EQ(GetIndexRootParent(rec.data() + at, static_cast<uint32_t>(rec.size() - at)), 0x50u);
    Poke(rec, value + 32 + 8, 0x100, 2);
    // The bytes in use are raised along with the entry length, so both end at 16 + 272 = 288 and
    // agree. Only the length of the value, 224, shows that the entry runs too far.
    Poke(rec, value + 20, 16 + 0x100, 4);
    EXPECT_EQ(GetIndexRootParent(rec.data() + at, static_cast<uint32_t>(rec.size() - at)), kNoRecordNumber);
    // An extension record is not a directory of its own.
    RecordBuilder ext(0x78, 3, 0x77 | (1ull << 48));
    ext.AddNonResident(0xA0, {0x11, 0x01, 0x20}, 0, 0, 4096, u"$I30");
    const Bytes extension = ext.Finish();
    CFolderIndexAllocationInfo info;
    // The base reference to record 0x77 makes the difference here, since the index allocation is
    // the same as in the records accepted above.
    EXPECT_FALSE(info.Parse(extension.data(), static_cast<int>(extension.size()), 0));
}

}  // namespace
