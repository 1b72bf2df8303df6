/*
 * Checks how the LZH, RAR and TAR analysers find the end of an archive that has no stored total
 * size. Archives are built in memory, some are damaged at a chosen byte, and Measure runs an
 * analyser over them and reports whether it accepted the file and at what size. A damaged first
 * header means rejection, while damage further on ends the walk at the last good position.
 * ParseRarBlock and ReadTarSize are also called directly, for header values that are easier to
 * give as raw bytes.
 */
#include "deep_scan/filearchiveanalysers.h"

#include <gtest/gtest.h>

#include "carvingmeasure.h"
#include "deep_scan/rawsectorwindow.h"
#include "device/database.h"

namespace {

using carving::Bytes;
using carving::Measure;

class ArchiveTest : public ::testing::Test {
protected:
    // The sector size is shared by the whole test program, so it is set again before each test
    // here.
    void SetUp() override { CDataBase::GetInstance()->m_bytesPerSector = 512; }
};

TEST_F(ArchiveTest, LzhMembers) {
    FileLZHAnalyser lzh;
    // A member adds its header and its compressed data. The default header takes 42 bytes, so
    // members of 1000 and 300 bytes give 1042 + 342 = 1384. A header length of 200 comes with two
    // bytes that it does not count: 202 + 1000 = 1202.
    struct Case {
        const char* name;
        Bytes file;
        bool ok;
        uint64_t size;
    } cases[] = {
        // Header length 200, compressed 1000, then the end byte.
        {"one member", carving::Lzh({1000}, 200), true, 1202},
        {"two members", carving::Lzh({1000, 300}), true, 42 + 1000 + 42 + 300},
        {"-lh0-", [] { Bytes b = carving::Lzh({1000}); carving::Put(b, 2, "-lh0-"); return b; }(), true, 1042},
        {"no member", [] { Bytes b = carving::Lzh({1000}); carving::Put(b, 2, "-lh6-"); return b; }(), false, 0},
    };
    for (const Case& c : cases) {
        const carving::Walk w = Measure(lzh, c.file);
        EXPECT_EQ(w.ok, c.ok) << c.name;
        EXPECT_EQ(w.size, c.size) << c.name;
    }
    // A member that claims more than the cap: the end it names is the size.
    Bytes huge = carving::Lzh({1000});
    // Offset 7 holds the compressed size as four little-endian bytes. The data is not there, so
    // the result shows that the size is computed from the header and not from what could be read.
    carving::Le(huge, 7, 0xF0000000u, 4);
    const carving::Walk w = Measure(lzh, huge);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.size, 42u + 0xF0000000u);
}

TEST_F(ArchiveTest, RarBlocks) {
    FileRARAnalyser rar;
    // The marker of 7 bytes and the archive header of 13 put the first file block at offset 20. A
    // file takes 40 bytes of header plus its packed data, and the end block 7, so one file of 5000
    // gives 20 + 5040 + 7 = 5067. The changed bytes are counted from these offsets.
    struct Case {
        const char* name;
        Bytes file;
        bool ok;
        uint64_t size;
    } cases[] = {
        {"one file", carving::Rar({5000}), true, 5067},
        {"three files", carving::Rar({5000, 10, 70000}), true, 7 + 13 + 5040 + 50 + 70040 + 7},
        // Packed above unpacked: the walk ends before that block.
        {"bad second block", [] { Bytes b = carving::Rar({5000, 10}); carving::Le(b, 20 + 5040 + 11, 5, 4); return b; }(),
         true, 20 + 5040},
        {"host system 5", [] { Bytes b = carving::Rar({5000}); b[20 + 15] = 5; return b; }(), true, 20},
        {"archive header of 9", [] { Bytes b = carving::Rar({5000}); carving::Le(b, 12, 9, 2); return b; }(), false, 0},
    };
    for (const Case& c : cases) {
        const carving::Walk w = Measure(rar, c.file, 4096, 0x00);
        EXPECT_EQ(w.ok, c.ok) << c.name;
        EXPECT_EQ(w.size, c.size) << c.name;
    }

    // Byte 2 is the block type and bytes 5 and 6 the header size, low byte first. Some types add a
    // data length: the recovery block has a header of 10 and the length bytes 0x00 0x10, which is
    // 4096.
    struct Block {
        const char* name;
        std::initializer_list<uint8_t> bytes;
        bool ok;
        uint64_t size;
    } blocks[] = {
        {"comment", {0, 0, 0x75, 0, 0, 10, 0, 0x20, 0}, true, 10 + 32},
        {"authenticity", {0, 0, 0x76, 0, 0, 12, 0}, true, 12},
        {"sub-block", {0, 0, 0x77, 0, 0, 14, 0, 0x00, 0x01, 0, 0, 0, 0, 0}, true, 14 + 256},
        {"sub-block, byte 13 set", {0, 0, 0x77, 0, 0, 14, 0, 0x00, 0x01, 0, 0, 0, 0, 1}, false, 0},
        {"recovery", {0, 0, 0x78, 0, 0, 10, 0, 0x00, 0x10, 0, 0}, true, 10 + 4096},
        {"new sub-block", {0, 0, 0x7A, 0, 0, 20, 0, 5, 0, 0, 0}, true, 25},
        {"end, header of 7", {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00}, false, 0},
        {"marker type", {0, 0, 0x72, 0, 0, 10, 0}, false, 0},
        {"header size 6", {0, 0, 0x76, 0, 0, 6, 0}, false, 0},
    };
    for (const Block& b : blocks) {
        Bytes bytes(b.bytes);
        // Padded so that no row fails for being short; a refusal then comes from the values in the
        // row.
        bytes.resize(16, 0);
        uint64_t size = 0;
        EXPECT_EQ(ParseRarBlock(ByteView(bytes.data(), bytes.size()), &size), b.ok) << b.name;
        if (b.ok) {
            EXPECT_EQ(size, b.size) << b.name;
        }
    }
    uint64_t size = 0;
    // Starts like the authenticity block accepted above, but with 8 bytes in view the 12-byte
    // header it declares is not all there.
    const uint8_t shortBlock[8] = {0, 0, 0x76, 0, 0, 12, 0, 0};
    EXPECT_FALSE(ParseRarBlock(ByteView(shortBlock, 8), &size));
}

TEST_F(ArchiveTest, TarMembers) {
    FileTARAnalyser tar;
    // A member takes a 512-byte header plus its data rounded up to 512, and one zero block closes
    // the sum. For 600 bytes that is 512 + 1024 = 1536, and for an empty file just the 512.
    struct Case {
        const char* name;
        Bytes file;
        uint8_t fill;
        bool ok;
        uint64_t size;
    } cases[] = {
        // Walks to the first zero block, members without data included.
        {"two files", carving::Tar(), 0x00, true, 512 + 1024 + 512 + 512 + 512},
        {"first member a directory", carving::Tar({{"dir/", 0}, {"dir/a", 1000}}), 0x00, true, 512 + 512 + 1024 + 512},
        {"empty file between two", carving::Tar({{"a", 10}, {"empty", 0}, {"b", 600}}), 0x00, true,
         1024 + 512 + 1536 + 512},
        {"directory, then noise", carving::Tar({{"dir/", 0}}), 0x5A, true, 512 + 512},
        // 1000 is 1750 in octal: the next header is at 512 + 1024.
        {"one file, then noise", carving::Tar({{"a.txt", 1000}}), 0x00, true, 512 + 1024 + 512},
        {"no magic", [] { Bytes b = carving::Tar(); b[257] = 'X'; return b; }(), 0x00, false, 0},
        {"second header without magic", [] { Bytes b = carving::Tar(); b[1536 + 258] = 'X'; return b; }(), 0x00, true, 1536},
        // "89" reads as 8 x 8 + 9 = 73 bytes: one data block, then the old
        // data (no header) ends the walk.
        {"digits 8 and 9", [] { Bytes b = carving::Tar({{"a", 1000}}); carving::Put(b, 124, "00000000089"); return b; }(),
         0x00, true, 512 + 512},
    };
    for (const Case& c : cases) {
        const carving::Walk w = Measure(tar, c.file, 4096, c.fill);
        EXPECT_EQ(w.ok, c.ok) << c.name;
        EXPECT_EQ(w.size, c.size) << c.name;
    }
}

TEST_F(ArchiveTest, TarBase256Sizes) {
    // A set top bit in the first byte marks a binary size, most significant byte first, in place
    // of octal digits. The 0x02 has four bytes after it, so it counts 2 x 2^32 = 8 GiB; the 0x40
    // in the last row has eight after it and stands for 2^70, too large for the 64-bit result.
    struct Case {
        const char* name;
        std::initializer_list<uint8_t> field;
        bool ok;
        uint64_t size;
    } cases[] = {
        {"octal", {'0', '0', '0', '0', '0', '0', '0', '1', '7', '5', '0', 0}, true, 1000},
        {"base-256, 8 GiB", {0x80, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0}, true, 8589934592ull},
        {"base-256, small", {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0}, true, 4096},
        {"base-256, beyond 62 bits", {0x80, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0},
    };
    for (const Case& c : cases) {
        Bytes h(512, 0);
        // The size field is the 12 bytes at offset 124 of a header; the rest can stay zero because
        // ReadTarSize is tested without the magic.
        carving::Put(h, 124, c.field);
        uint64_t size = 0;
        EXPECT_EQ(ReadTarSize(ByteView(h.data(), h.size()), &size), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(size, c.size) << c.name;
        }
    }
    // A member of 8 GiB does not end the walk at its header: the size runs
    // past it (and the cap).
    Bytes big = carving::Tar({{"disk.img", 1}});
    carving::Put(big, 124, {0x80, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0});
    FileTARAnalyser tar;
    const carving::Walk w = Measure(tar, big);
    EXPECT_TRUE(w.ok);
    // The header plus the claimed data, with no closing zero block, since the walk cannot reach
    // one.
    EXPECT_EQ(w.size, 512 + 8589934592ull);
}

}  // namespace
