/*
 * Checks the store that keeps scan results in one file of GUID-tagged sections, from header bytes
 * up to damaged and half-written files. Most tests write through CRSDataEx by way of WriteStore,
 * then check the result with ParseFile, which knows only the format and plain zlib, or with a
 * second CRSDataEx in read mode. The file is a 124-byte header followed by sections, each a
 * 36-byte header and a run of pieces that hold up to 4096 decoded bytes apiece. A writer is used
 * in the order Open, SetVersion, OpenSection, Write, CloseSection, Close, and failures inside a
 * section arrive as CRSException, which CodeOf turns into a comparable code.
 */
#include "recovery/rsdata.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "recovery/compressor.h"
#include "support/testfiles.h"

namespace {

// In this layout the first 32-bit field and the next two 16-bit fields are little-endian and the
// last eight bytes stand in order. These bytes go into files as they are, so a change to a
// constant or to the conversion would make existing files unreadable.
TEST(RSGuidTest, SectionGuidsUseTheWindowsMemoryLayout) {
    struct Case {
        RSGuid guid;
        std::array<uint8_t, 16> bytes;
    };
    const Case cases[] = {
        {RS_FILE_MAGIC, {0xEA, 0xF4, 0xB3, 0x2C, 0x05, 0x33, 0xB6, 0x3A, 0xF4, 0xA8, 0x14, 0x5A, 0x23, 0x39, 0x53, 0xB1}},
        {RS_SECTION_PAGE_LIST, {0xF3, 0x44, 0xAE, 0x6E, 0xA7, 0x5C, 0xF8, 0x49, 0xBD, 0x8D, 0x71, 0x26, 0xD4, 0x46, 0xAA, 0xCA}},
        {RS_SECTION_NODE_TREE, {0x6C, 0xF2, 0x08, 0xD2, 0x8C, 0x07, 0x34, 0x4E, 0x9D, 0x71, 0xD9, 0x1F, 0x53, 0x5F, 0x7B, 0x57}},
        {RS_SECTION_DEVICE, {0x76, 0xA6, 0x71, 0xB0, 0x28, 0x02, 0x5B, 0x34, 0x1A, 0x2E, 0x33, 0x04, 0x2A, 0x77, 0xB6, 0x33}},
        {RS_SECTION_PARTITION, {0x16, 0xF4, 0xF3, 0x22, 0x17, 0x23, 0x67, 0x35, 0xAE, 0x33, 0x21, 0xB2, 0x11, 0x4E, 0xD9, 0x98}},
        {RS_SECTION_CONTROLLERS, {0x94, 0x42, 0x2B, 0x30, 0x32, 0xF4, 0x33, 0x2E, 0xA1, 0x0F, 0x2D, 0x12, 0x87, 0x56, 0x1D, 0x44}},
        {RS_SECTION_FOUND_PARTITIONS, {0x42, 0xEB, 0x32, 0x93, 0x7D, 0x88, 0x45, 0x41, 0x93, 0x7D, 0xC3, 0xC9, 0x18, 0xEA, 0x09, 0xFE}},
        {RS_SECTION_RAW_FILES, {0xF1, 0x07, 0x1F, 0x0F, 0x23, 0xA0, 0xEF, 0x4D, 0x94, 0x0E, 0x2C, 0xE8, 0x0A, 0x7A, 0x8D, 0x3D}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.guid.Bytes(), c.bytes);
        // The way back is checked too, because a reader has to rebuild the GUID from file bytes
        // before it can compare it.
        EXPECT_EQ(ParseRSGuid(c.bytes), c.guid);
    }
}

// The fields sit at fixed offsets: magic at 0, version at 16, description length at 20 and 100
// description bytes at 24, which ends the header at 124.
TEST(RSFileHeaderTest, HeaderIs124BytesFieldByField) {
    CRSFileHeader h;
    h.version = 2;
    h.descriptionLength = 3;
    h.description[0] = 'a';
    h.description[1] = 'b';
    h.description[2] = 'c';
    // This byte lies far past the stated length of 3 and still has to reach offset 24 + 99 = 123:
    // the whole description array is written, not just the used part.
    h.description[99] = 'z';
    const auto bytes = h.Serialize();
    EXPECT_EQ(bytes[0], 0xEA);
    EXPECT_EQ(bytes[15], 0xB1);
    EXPECT_EQ(bytes[16], 2);
    EXPECT_EQ(bytes[20], 3);
    EXPECT_EQ(bytes[24], 'a');
    EXPECT_EQ(bytes[123], 'z');
    CRSFileHeader back;
    ASSERT_TRUE(back.Parse(bytes));
    EXPECT_EQ(back.magic, RS_FILE_MAGIC);
    EXPECT_EQ(back.version, 2);
    EXPECT_EQ(back.descriptionLength, 3);
    EXPECT_EQ(back.description[99], 'z');
    // One byte short of a full header must be refused, not parsed in part.
    EXPECT_FALSE(back.Parse(std::span<const uint8_t>(bytes.data(), 123)));
}


// A section header is 36 bytes: magic at 0, GUID at 16 and a little-endian stored length at 32. A
// piece header is a single 16-bit value.
TEST(RSFileHeaderTest, SectionAndPieceHeaders) {
    CRSSectionHeader h;
    h.guid = RS_SECTION_NODE_TREE;
    // Four different bytes make the byte order visible: 0x04 has to land at offset 32 and 0x01 at
    // offset 35.
    h.length = 0x01020304;
    const auto bytes = h.Serialize();
    EXPECT_EQ(bytes[0], 0xEA);    // the file magic again
    EXPECT_EQ(bytes[16], 0x6C);   // the section's GUID
    EXPECT_EQ(bytes[32], 0x04);
    EXPECT_EQ(bytes[35], 0x01);
    CRSSectionHeader back;
    ASSERT_TRUE(back.Parse(bytes));
    EXPECT_EQ(back.magic, RS_FILE_MAGIC);
    EXPECT_EQ(back.guid, RS_SECTION_NODE_TREE);
    EXPECT_EQ(back.length, 0x01020304u);
    EXPECT_FALSE(back.Parse(std::span<const uint8_t>(bytes.data(), 35)));

    // Bit 15 marks a compressed piece and the low 12 bits hold the stored byte count minus one. So
    // 4096 fits as 0x0FFF, 37 compressed bytes give 0x8000 | 36 = 0x8024, and a piece of 0 bytes
    // cannot be expressed.
    struct Case {
        bool compressed;
        uint32_t stored;
        uint16_t value;
    };
    for (const Case& c : {Case{false, 4096, 0x0FFF}, Case{false, 1, 0x0000}, Case{true, 37, 0x8024},
                          Case{true, 4096, 0x8FFF}}) {
        const CRSPieceHeader piece = CRSPieceHeader::Make(c.compressed, c.stored);
        EXPECT_EQ(piece.value, c.value);
        EXPECT_EQ(piece.IsCompressed(), c.compressed);
        EXPECT_EQ(piece.GetStoredBytes(), c.stored);
    }
}

// ---- the real store --------------------------------------------------------

// A reading of a saved file written here, by the format alone: header,
// sections, pieces, each compressed piece through a plain zlib inflate.
struct Piece {
    // Taken from bit 15 of the piece header. It tells how the piece was stored, since data is
    // inflated by the time a test sees it.
    bool compressed;
    std::vector<uint8_t> data;  // decoded
};
struct Section {
    std::array<uint8_t, 16> guid;
    // Counts the bytes in the file, that is the 2-byte piece headers plus the stored data, so it
    // differs from the size of Data().
    uint32_t storedLength;
    std::vector<Piece> pieces;
    // Joins the decoded pieces in file order, which has to give back exactly what was written to
    // the section.
    std::vector<uint8_t> Data() const {
        std::vector<uint8_t> all;
        for (const Piece& p : pieces) all.insert(all.end(), p.data.begin(), p.data.end());
        return all;
    }
};

// Reads n little-endian bytes, n at most 4, starting from the highest: the bytes 02 00 with n = 2
// give 0, then 0 << 8 | 2 = 2. The access through at() throws when a damaged offset points past
// the end.
uint32_t Le(const std::vector<uint8_t>& b, size_t off, int n) {
    uint32_t v = 0;
    for (int i = n; i-- > 0;) v = (v << 8) | b.at(off + i);
    return v;
}

// Walks the sections from the end of the file header, each one starting where the stored length of
// the one before says it ends. The checks are EXPECT and not ASSERT because a fatal assertion
// needs a function that returns void.
std::vector<Section> ParseFile(const std::vector<uint8_t>& file) {
    std::vector<Section> out;
    size_t pos = 124;
    while (pos + 36 <= file.size()) {
        Section s;
        // Skips the 16 magic bytes, which are not compared here; the GUID follows them.
        std::memcpy(s.guid.data(), file.data() + pos + 16, 16);
        s.storedLength = Le(file, pos + 32, 4);
        size_t at = pos + 36;
        const size_t end = at + s.storedLength;
        EXPECT_LE(end, file.size());
        while (at < end) {
            const uint16_t header = static_cast<uint16_t>(Le(file, at, 2));
            // Bits 12 to 14 belong neither to the flag nor to the count and must stay clear.
            EXPECT_EQ(header & 0x7000, 0);
            const size_t n = (header & 0x0FFF) + 1;
            Piece p{(header & 0x8000) != 0, {}};
            if (p.compressed) {
                // A piece decodes to at most 4096 bytes, so a buffer of that size is enough.
                // uncompress then sets len to the real size and the buffer is cut to it, as for
                // the short last piece of a section.
                p.data.resize(4096);
                uLongf len = 4096;
                EXPECT_EQ(uncompress(p.data.data(), &len, file.data() + at + 2, n), Z_OK);
                p.data.resize(len);
            } else {
                p.data.assign(file.begin() + at + 2, file.begin() + at + 2 + n);
            }
            s.pieces.push_back(p);
            at += 2 + n;
        }
        // The pieces must fill the stored length exactly; a wrong length or a wrong piece count
        // shows up here.
        EXPECT_EQ(at, end);
        out.push_back(s);
        pos = end;
    }
    // The loop stops once fewer than 36 bytes are left, so stray bytes after the last section are
    // caught only by this comparison.
    EXPECT_EQ(pos, file.size());
    return out;
}

// Deterministic bytes zlib cannot shrink (xorshift), or text that it can.
std::vector<uint8_t> Noise(size_t n, uint64_t seed = 88172645463325252ULL) {
    std::vector<uint8_t> v(n);
    // The seed must not be 0, because shifts and xors would keep it 0 and yield a run of equal
    // bytes that zlib shrinks well. With the same seed a shorter result is a prefix of a longer
    // one.
    for (auto& b : v) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        b = static_cast<uint8_t>(seed);
    }
    return v;
}
std::vector<uint8_t> Text(size_t n) {
    std::vector<uint8_t> v(n);
    // The phrase has 19 characters, so the index stays within 0 to 18 and never takes the
    // terminating zero.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>("saved scan records "[i % 19]);
    return v;
}

// Writes one complete file, with body filling in the description and sections. SetVersion comes
// first because it creates the header that SetDescription changes, and Close puts the file under
// its final name. A failed ASSERT here leaves only this helper, so the calling test goes on.
void WriteStore(const std::string& path, const std::function<void(IRSData&)>& body) {
    CRSDataEx writer(RS_MODE_WRITE);
    ASSERT_TRUE(writer.Open(path.c_str(), true));
    ASSERT_TRUE(writer.SetVersion(2));
    body(writer);
    writer.Close();
}

// The caller has to know the length, as Read throws when the section holds fewer than n bytes. The
// section stays open, so a later Read goes on right after these bytes.
std::vector<uint8_t> ReadSection(IRSData& reader, const RSGuid& guid, size_t n) {
    std::vector<uint8_t> out(n);
    reader.OpenSection(&guid);
    reader.Read(out.data(), static_cast<uint32_t>(n));
    return out;
}

// Gives the code of a thrown CRSException, or RS_ERR_NONE if f returns normally, so one test can
// go through several failures on the same store. Other exception types pass through and fail the
// test.
RSError CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const CRSException& e) {
        return e.GetCode();
    }
    return RS_ERR_NONE;
}

// Compares the whole file byte by byte, which pins the format itself and not just the agreement
// between writer and reader.
TEST(CRSDataTest, GoldenFileOfAPlainPiece) {
    TempDir dir;
    const std::string path = dir.File("ts1.rs");
    WriteStore(path, [](IRSData& s) {
        s.SetDescription("abc");
        s.OpenSection(&RS_SECTION_PAGE_LIST);
        s.Write("xyz", 3);  // a zlib stream of 3 bytes is longer: stored plain
        s.CloseSection();
    });
    std::vector<uint8_t> expected = {0xEA, 0xF4, 0xB3, 0x2C, 0x05, 0x33, 0xB6, 0x3A,
                                     0xF4, 0xA8, 0x14, 0x5A, 0x23, 0x39, 0x53, 0xB1,
                                     2,    0,    0,    0,    3,    0,    0,    0,
                                     'a',  'b',  'c'};
    // Keeps the 27 bytes listed above and fills the rest of the description field with zeros up to
    // the fixed header size.
    expected.resize(124, 0);
    // The stored length 5 is the 2-byte piece header plus 3 data bytes. The piece header 0x0002 is
    // 3 - 1 with bit 15 clear, meaning plain data.
    const std::vector<uint8_t> section = {
        0xEA, 0xF4, 0xB3, 0x2C, 0x05, 0x33, 0xB6, 0x3A, 0xF4, 0xA8, 0x14, 0x5A, 0x23, 0x39, 0x53, 0xB1,  // magic
        0xF3, 0x44, 0xAE, 0x6E, 0xA7, 0x5C, 0xF8, 0x49, 0xBD, 0x8D, 0x71, 0x26, 0xD4, 0x46, 0xAA, 0xCA,  // GUID
        5,    0,    0,    0,                                                                          // stored length
        0x02, 0x00, 'x',  'y',  'z',                                                                  // plain piece
    };
    expected.insert(expected.end(), section.begin(), section.end());
    EXPECT_EQ(ReadFileBytes(path), expected);
    EXPECT_TRUE(ReadFileBytes(path + ".tmp").empty());
}

// The writer cuts a section into pieces of 4096 input bytes and deflates each one by itself,
// keeping the plain bytes when deflating does not make them shorter. ParseFile inflates the pieces
// one at a time, so a stream running across pieces would fail there.
TEST(CRSDataTest, PiecesAreIndependentZlibStreams) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        // Decoded lengths in order; 10000 bytes give 4096 + 4096 + 1808. An empty list skips this
        // check for the case that would need a long one.
        std::vector<uint32_t> pieceLengths;
        bool compressed;
    };
    const Case cases[] = {
        {"10000 compressible bytes", Text(10000), {4096, 4096, 1808}, true},
        {"exactly 4096", Text(4096), {4096}, true},
        {"4095", Text(4095), {4095}, true},
        {"1 byte stays plain", Text(1), {1}, false},
        {"4096 of noise stays plain", Noise(4096), {4096}, false},
        {"4095 of noise stays plain", Noise(4095), {4095}, false},
        {"more than the 512 KiB buffer", Text(512 * 1024 + 5000), {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("ts1.rs");
        // 777 does not divide 4096, so the slices cross piece borders: five of them end at 3885
        // and the sixth at 4662.
        WriteStore(path, [&](IRSData& s) {
            s.OpenSection(&RS_SECTION_NODE_TREE);
            // Written in uneven slices, as records write field by field.
            for (size_t at = 0; at < c.data.size(); at += 777)
                s.Write(c.data.data() + at, static_cast<uint32_t>(std::min<size_t>(777, c.data.size() - at)));
            s.CloseSection();
        });
        const std::vector<Section> sections = ParseFile(ReadFileBytes(path));
        ASSERT_EQ(sections.size(), 1u);
        EXPECT_EQ(sections[0].guid, RS_SECTION_NODE_TREE.Bytes());
        EXPECT_EQ(sections[0].Data(), c.data);
        for (size_t i = 0; i < sections[0].pieces.size(); ++i) {
            const Piece& p = sections[0].pieces[i];
            EXPECT_EQ(p.compressed, c.compressed);
            // Only the last piece of a section may be short. This also holds across a flush of the
            // 512 KiB buffer, because that size is exactly 128 pieces.
            if (i + 1 < sections[0].pieces.size()) {
                EXPECT_EQ(p.data.size(), 4096u);
            }
            if (!c.pieceLengths.empty()) {
                // at() throws if there are more pieces than listed; too few would already have
                // failed the comparison of the joined data.
                EXPECT_EQ(p.data.size(), c.pieceLengths.at(i));
            }
        }
        CRSDataEx reader(RS_MODE_READ);
        ASSERT_TRUE(reader.Open(path.c_str(), false));
        EXPECT_EQ(ReadSection(reader, RS_SECTION_NODE_TREE, c.data.size()), c.data);
        uint8_t one = 0;
        // ReadSection left the section open with its data used up, so even one more byte has to be
        // reported as a short read.
        EXPECT_EQ(CodeOf([&] { reader.Read(&one, 1); }), RS_ERR_SHORT_READ);
    }
}

// The 700 KiB of text and 600 KiB of noise make a section of both compressed and plain pieces that
// is more than twice the size of the write buffer.
TEST(CRSDataTest, LargeMixedSectionRoundTripsThroughSmallAndLargeReads) {
    TempDir dir;
    const std::string path = dir.File("ts1.rs");
    std::vector<uint8_t> data = Text(700 * 1024);
    const std::vector<uint8_t> noise = Noise(600 * 1024);
    data.insert(data.end(), noise.begin(), noise.end());
    WriteStore(path, [&](IRSData& s) {
        s.OpenSection(&RS_SECTION_CONTROLLERS);
        s.Write(data.data(), static_cast<uint32_t>(data.size()));
        s.CloseSection();
        s.OpenSection(&RS_SECTION_DEVICE);
        s.Write("dev", 3);
        s.CloseSection();
    });
    CRSDataEx reader(RS_MODE_READ);
    ASSERT_TRUE(reader.Open(path.c_str(), false));
    // The second section is read before the first, so OpenSection must also find a section that
    // lies before the current position.
    EXPECT_EQ(ReadSection(reader, RS_SECTION_DEVICE, 3), (std::vector<uint8_t>{'d', 'e', 'v'}));
    reader.OpenSection(&RS_SECTION_CONTROLLERS);
    std::vector<uint8_t> back(data.size());
    size_t at = 0;
    // The read sizes run 1, 4, 13, 40 and so on and wrap round at 70001, so reads end inside
    // pieces as well as span many of them.
    for (uint32_t step = 1; at < back.size(); step = step * 3 % 70001 + 1) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(step, back.size() - at));
        reader.Read(back.data() + at, n);
        at += n;
    }
    EXPECT_EQ(back, data);
    // In a reader the section size is the stored length from the section header, not the number of
    // decoded bytes.
    EXPECT_EQ(reader.GetSectionSize(), ParseFile(ReadFileBytes(path))[0].storedLength);
}

// Covers empty and repeated sections, descriptions that are too long for the field or the buffer,
// and reuse of one reader after errors.
TEST(CRSDataTest, SectionsAndHeaderEdgeCases) {
    TempDir dir;
    const std::string path = dir.File("ts1.rs");
    const std::string longText(150, 'd');
    WriteStore(path, [&](IRSData& s) {
        s.SetDescription(longText.c_str());
        s.OpenSection(&RS_SECTION_RAW_FILES);  // nothing written: length 0, no pieces
        EXPECT_EQ(s.GetSectionSize(), 0u);
        s.OpenSection(&RS_SECTION_DEVICE);  // opening another closes the first
        s.Write("first", 5);
        s.CloseSection();
        s.OpenSection(&RS_SECTION_DEVICE);
        s.Write("second", 6);
        s.CloseSection();
    });
    const auto sections = ParseFile(ReadFileBytes(path));
    // Both RS_SECTION_DEVICE sections are kept, since a repeated GUID does not replace the earlier
    // section.
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].storedLength, 0u);

    CRSDataEx reader(RS_MODE_READ);
    ASSERT_TRUE(reader.Open(path.c_str(), false));
    EXPECT_TRUE(reader.IsValid());
    EXPECT_EQ(reader.GetVersion(), 2);
    char description[260];
    ASSERT_TRUE(reader.GetDescription(description, sizeof(description)));
    // The 150 characters were cut to the 100 that the header field holds.
    EXPECT_EQ(std::string(description), std::string(100, 'd'));
    char small[5];
    ASSERT_TRUE(reader.GetDescription(small, sizeof(small)));
    // One of the five bytes goes to the terminator, which leaves four characters.
    EXPECT_STREQ(small, "dddd");
    EXPECT_FALSE(reader.GetDescription(nullptr, 5));
    reader.Close();
    {
        // A small buffer never gets half a UTF-8 character.
        const std::string named = dir.File("ts2.rs");
        WriteStore(named, [](IRSData& s) { s.SetDescription("abc\xC3\xA9"); });
        CRSDataEx r(RS_MODE_READ);
        ASSERT_TRUE(r.Open(named.c_str(), false));
        char buf[6];
        // The text takes 5 bytes and a buffer of 5 has room for 4 of them, which would split the
        // last character, so that character is dropped whole. A buffer of 6 holds the text and its
        // terminator.
        ASSERT_TRUE(r.GetDescription(buf, 5));
        EXPECT_STREQ(buf, "abc");
        ASSERT_TRUE(r.GetDescription(buf, 6));
        EXPECT_STREQ(buf, "abc\xC3\xA9");
        // A 101-byte text of 2-byte characters is cut to 100 bytes, whole characters only.
        WriteStore(named, [](IRSData& s) {
            std::string text;
            for (int i = 0; i < 50; ++i) text += "\xC3\xA9";
            s.SetDescription(("x" + text).c_str());
        });
        ASSERT_TRUE(r.Open(named.c_str(), false));
        char all[260];
        ASSERT_TRUE(r.GetDescription(all, sizeof(all)));
        // A plain cut at 100 would keep "x", 49 whole characters and half of the next one.
        // Dropping the half leaves 1 + 49 * 2 = 99 bytes.
        EXPECT_EQ(std::string(all).size(), 99u);
    }
    ASSERT_TRUE(reader.Open(path.c_str(), false));
    // A size of 0 leaves no room even for the terminator, so the call fails.
    EXPECT_FALSE(reader.GetDescription(small, 0));

    // Of two sections with the same GUID the one written first is found.
    EXPECT_EQ(ReadSection(reader, RS_SECTION_DEVICE, 5), (std::vector<uint8_t>{'f', 'i', 'r', 's', 't'}));
    reader.OpenSection(&RS_SECTION_RAW_FILES);
    uint8_t four[4];
    EXPECT_EQ(CodeOf([&] { reader.Read(four, 4); }), RS_ERR_SHORT_READ);
    EXPECT_EQ(CodeOf([&] { reader.OpenSection(&RS_SECTION_NODE_TREE); }), RS_ERR_SECTION_NOT_FOUND);
    // The failed OpenSection also closed the section open before it, so a caller that ignores the
    // error cannot go on reading the wrong section.
    EXPECT_EQ(CodeOf([&] { reader.Read(four, 4); }), RS_ERR_NO_SECTION);
    EXPECT_EQ(CodeOf([&] { reader.GetSectionSize(); }), RS_ERR_NO_SECTION);
    EXPECT_EQ(CodeOf([&] { reader.Write(four, 4); }), RS_ERR_WRONG_MODE);
    EXPECT_EQ(CodeOf([&] { reader.SetVersion(2); }), RS_ERR_WRONG_MODE);

    // After a failed load, the next file opened reads normally.
    ASSERT_TRUE(reader.Open(path.c_str(), false));
    // Open clears the error left by the failed calls above; the same reader object can serve one
    // file after another.
    EXPECT_EQ(reader.GetError(), RS_ERR_NONE);
    EXPECT_EQ(ReadSection(reader, RS_SECTION_DEVICE, 5), (std::vector<uint8_t>{'f', 'i', 'r', 's', 't'}));
    reader.Close();
    // A file that cannot be opened is reported by the return value, not by an exception.
    EXPECT_FALSE(reader.Open(nullptr, false));
    EXPECT_FALSE(reader.Open("", false));
    EXPECT_FALSE(reader.Open(dir.File("missing.rs").c_str(), false));
}

// Calls that do not fit the mode or the state throw their own codes, while the header functions
// report failure by returning false.
TEST(CRSDataTest, WriterModeErrors) {
    TempDir dir;
    CRSDataEx writer(RS_MODE_WRITE);
    ASSERT_TRUE(writer.Open(dir.File("ts1.rs").c_str(), true));
    uint8_t b[4] = {};
    EXPECT_EQ(CodeOf([&] { writer.Write(b, 4); }), RS_ERR_NO_SECTION);
    EXPECT_EQ(CodeOf([&] { writer.GetSectionSize(); }), RS_ERR_NO_SECTION);
    EXPECT_FALSE(writer.SetDescription("before any header"));  // no header yet: nothing written
    EXPECT_TRUE(writer.SetVersion(2));
    writer.OpenSection(&RS_SECTION_DEVICE);
    EXPECT_EQ(CodeOf([&] { writer.Read(b, 4); }), RS_ERR_WRONG_MODE);
    EXPECT_EQ(CodeOf([&] { writer.GetVersion(); }), RS_ERR_WRONG_MODE);
    EXPECT_EQ(CodeOf([&] { writer.GetDescription(reinterpret_cast<char*>(b), 4); }), RS_ERR_WRONG_MODE);
    CRSFileHeader h;
    // The header can be read back in write mode even though GetVersion and GetDescription are
    // refused there.
    EXPECT_TRUE(writer.ReadHeader(h));
    EXPECT_EQ(h.version, 2);
    CRSDataEx reader(RS_MODE_READ);
    EXPECT_FALSE(reader.WriteHeader(h));
}

TEST(CRSDataTest, WriterCommitsByRenameOnlyWhenNothingFailed) {
    TempDir dir;
    const std::string path = dir.File("ts1.rs");
    WriteStore(path, [](IRSData& s) {
        s.OpenSection(&RS_SECTION_DEVICE);
        s.Write("old", 3);
        s.CloseSection();
    });
    const std::vector<uint8_t> old = ReadFileBytes(path);

    // While a save runs the old file stays as it was; the new one is "<name>.tmp".
    {
        // There is no call to Close: leaving the block runs the destructor, which has to finish
        // the section, write the buffered bytes and do the rename.
        CRSDataEx writer(RS_MODE_WRITE);
        ASSERT_TRUE(writer.Open(path.c_str(), true));
        writer.SetVersion(2);
        writer.OpenSection(&RS_SECTION_DEVICE);
        writer.Write("new", 3);
        EXPECT_EQ(ReadFileBytes(path), old);
        EXPECT_FALSE(ReadFileBytes(path + ".tmp").empty());
        // Closing with the section still open finishes it.
    }
    CRSDataEx reader(RS_MODE_READ);
    ASSERT_TRUE(reader.Open(path.c_str(), false));
    EXPECT_EQ(ReadSection(reader, RS_SECTION_DEVICE, 3), (std::vector<uint8_t>{'n', 'e', 'w'}));
    reader.Close();
    EXPECT_TRUE(ReadFileBytes(path + ".tmp").empty());
}

// Checks that a saved file is readable and writable by its owner only, whether it came from a
// rename or was made in place, and that Discard leaves the earlier file alone.
TEST(CRSDataTest, WrittenFilesArePrivateAndDiscardKeepsNothing) {
    TempDir dir;
    const std::string path = dir.File("ts1.rs");
    // A leftover of a crashed save, readable by anyone: made afresh, not reused.
    ASSERT_TRUE(WriteFileBytes(path + ".tmp", std::vector<uint8_t>(300, 1)));
    ::chmod((path + ".tmp").c_str(), 0644);
    {
        CRSDataEx writer(RS_MODE_WRITE);
        ASSERT_TRUE(writer.Open(path.c_str(), true));
        struct stat st {};
        ASSERT_EQ(::stat((path + ".tmp").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // None of the 300 leftover bytes remain, and Open itself writes nothing: the header first
        // appears with SetVersion.
        EXPECT_EQ(st.st_size, 0);
        writer.SetVersion(2);
        writer.Close();
        EXPECT_TRUE(writer.Committed());
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::vector<uint8_t> kept = ReadFileBytes(path);

    // Opened in place, a missing file is made private too.
    {
        CRSDataEx writer(RS_MODE_WRITE);
        // With false the writer works on the named file directly, yet a missing file is still
        // created instead of being an error.
        ASSERT_TRUE(writer.Open(dir.File("ts2.rs").c_str(), false));
        writer.SetVersion(2);
    }
    ASSERT_EQ(::stat(dir.File("ts2.rs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Discarded: the new file goes, the earlier one stays as it was.
    CRSDataEx writer(RS_MODE_WRITE);
    ASSERT_TRUE(writer.Open(path.c_str(), true));
    writer.SetVersion(2);
    writer.OpenSection(&RS_SECTION_DEVICE);
    writer.Write("new", 3);
    // Called with a section open and data still unwritten; neither may reach the final file.
    writer.Discard();
    EXPECT_FALSE(writer.Committed());
    EXPECT_EQ(ReadFileBytes(path), kept);
    EXPECT_FALSE(platform::FileExists(path + ".tmp"));
    writer.Discard();  // closed: nothing to do
    // The same object is usable after a discard, and a new save must set Committed() back to true.
    ASSERT_TRUE(writer.Open(dir.File("ts3.rs").c_str(), true));
    writer.SetVersion(2);
    writer.Close();
    EXPECT_TRUE(writer.Committed());
    EXPECT_TRUE(platform::FileExists(dir.File("ts3.rs")));
}

// A section may not outgrow its u32 stored length; the limit is lowered here
// so that the test need not write 4 GiB.
class SmallLimitStore : public CRSDataEx {
public:
    // The limit is a member of the base class, so a derived class can lower it before the store is
    // opened.
    explicit SmallLimitStore(uint64_t limit) : CRSDataEx(RS_MODE_WRITE) { m_sectionLimit = limit; }
};

TEST(CRSDataTest, SectionPastItsLengthLimitFailsAndKeepsTheOldFile) {
    TempDir dir;
    const std::string path = dir.File("ts1.rs");
    WriteStore(path, [](IRSData& s) {
        s.OpenSection(&RS_SECTION_DEVICE);
        s.Write("old", 3);
        s.CloseSection();
    });
    const std::vector<uint8_t> old = ReadFileBytes(path);
    const std::vector<uint8_t> noise = Noise(600 * 1024);
    {
        SmallLimitStore writer(100000);
        ASSERT_TRUE(writer.Open(path.c_str(), true));
        writer.SetVersion(2);
        writer.OpenSection(&RS_SECTION_DEVICE);
        // The buffer fills at 512 KiB and its flush passes the limit.
        EXPECT_EQ(CodeOf([&] { writer.Write(noise.data(), static_cast<uint32_t>(noise.size())); }),
                  RS_ERR_WRITE_FAILED);
        // The failure sticks: after it even one byte is refused, and so is closing the section.
        // Close itself does not throw, but it must drop the temporary file instead of renaming it.
        EXPECT_EQ(CodeOf([&] { writer.Write(noise.data(), 1); }), RS_ERR_WRITE_FAILED);
        EXPECT_EQ(CodeOf([&] { writer.CloseSection(); }), RS_ERR_WRITE_FAILED);
        writer.Close();
    }
    EXPECT_EQ(ReadFileBytes(path), old);
    EXPECT_TRUE(ReadFileBytes(path + ".tmp").empty());

    SmallLimitStore writer(4000);
    ASSERT_TRUE(writer.Open(dir.File("ts2.rs").c_str(), true));
    writer.SetVersion(2);
    writer.OpenSection(&RS_SECTION_DEVICE);
    // 5000 bytes stay in the buffer, so Write cannot notice the problem yet. At the close the
    // first noise piece alone takes 4096 + 2 = 4098 stored bytes, more than the limit of 4000.
    writer.Write(noise.data(), 5000);  // buffered; the limit is met at the close
    EXPECT_EQ(CodeOf([&] { writer.CloseSection(); }), RS_ERR_WRITE_FAILED);
}

// With create set to false there is no temporary file and no rename; the changes go straight into
// the existing file.
TEST(CRSDataTest, WriterOpenedWithoutCreateWorksInPlace) {
    TempDir dir;
    const std::string path = dir.File("ts1.rs");
    WriteStore(path, [](IRSData& s) { s.SetDescription("first"); });
    CRSDataEx writer(RS_MODE_WRITE);
    ASSERT_TRUE(writer.Open(path.c_str(), false));
    // No SetVersion is needed first, because the file already has a header to change.
    writer.SetDescription("xy");  // bytes past the new length stay as they were
    writer.OpenSection(&RS_SECTION_DEVICE);
    writer.Write("abc", 3);
    writer.Close();
    const std::vector<uint8_t> file = ReadFileBytes(path);
    ASSERT_GE(file.size(), 124u);
    EXPECT_EQ(std::string(file.begin() + 24, file.begin() + 29), "xyrst");
    // Only the length tells where the description ends, as "rst" from the old text is still in the
    // field.
    EXPECT_EQ(Le(file, 20, 4), 2u);
    CRSDataEx reader(RS_MODE_READ);
    ASSERT_TRUE(reader.Open(path.c_str(), false));
    EXPECT_EQ(ReadSection(reader, RS_SECTION_DEVICE, 3), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

// Versions 1 and 2 are valid. Version 0 is not, yet GetVersion returns it without an error; it
// throws only for the versions above 2.
TEST(CRSDataTest, VersionChecks) {
    struct Case {
        int32_t version;
        bool valid;
        RSError getVersion;
    };
    const Case cases[] = {
        {0, false, RS_ERR_NONE}, {1, true, RS_ERR_NONE}, {2, true, RS_ERR_NONE},
        {3, false, RS_ERR_BAD_HEADER}, {0x7FFFFFFF, false, RS_ERR_BAD_HEADER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        TempDir dir;
        const std::string path = dir.File("ts1.rs");
        CRSFileHeader h;
        h.version = c.version;
        const auto bytes = h.Serialize();
        ASSERT_TRUE(WriteFileBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end())));
        CRSDataEx reader(RS_MODE_READ);
        ASSERT_TRUE(reader.Open(path.c_str(), false));
        EXPECT_EQ(reader.IsValid(), c.valid);
        // When GetVersion throws, the exception leaves the inner comparison unevaluated and
        // reaches CodeOf, so the version is compared only where one is returned.
        EXPECT_EQ(CodeOf([&] { EXPECT_EQ(reader.GetVersion(), c.version); }), c.getVersion);
    }
}

// One valid saved file, and a table of damage done to it. Each damaged file
// goes through a whole load and must end in the listed error.
struct Layout {
    std::vector<uint8_t> file;
    // Offsets into file, except compressedLength, which is a stored byte count without the 2-byte
    // piece header. compressedPiece equals firstPayload because a payload starts with the header
    // of its first piece.
    size_t firstSection, firstPayload, compressedPiece, compressedLength, secondSection, secondPayload;
};

Layout MakeValidFile(const std::string& path) {
    const std::vector<uint8_t> text = Text(6000);  // two compressed pieces
    WriteStore(path, [&](IRSData& s) {
        s.SetDescription("Recovery:Lost File RecoveryDate:2024-3-1:12:0Info:disk");
        s.OpenSection(&RS_SECTION_PAGE_LIST);
        s.Write(text.data(), static_cast<uint32_t>(text.size()));
        s.CloseSection();
        s.OpenSection(&RS_SECTION_DEVICE);
        s.Write("tail", 4);
        s.CloseSection();
    });
    Layout l;
    l.file = ReadFileBytes(path);
    l.firstSection = 124;
    l.firstPayload = 160;
    l.compressedPiece = 160;
    l.compressedLength = (Le(l.file, 160, 2) & 0x0FFF) + 1;
    // The stored length of the first section is at 124 + 32 = 156; added to the payload start at
    // 160 it gives the next section header.
    l.secondSection = 160 + Le(l.file, 124 + 32, 4);
    l.secondPayload = l.secondSection + 36;
    return l;
}

// Runs the steps of a full load in order and returns the first error. Failures told by a return
// value are thrown as RS_ERR_BAD_HEADER so that they end up in the same result.
RSError LoadWhole(const std::string& path) {
    CRSDataEx reader(RS_MODE_READ);
    // No row of the corruption table expects this code, so a file that fails to open cannot pass
    // for an expected error.
    if (!reader.Open(path.c_str(), false)) return RS_ERR_WRITE_FAILED;  // not expected
    return CodeOf([&] {
        if (!reader.IsValid()) throw CRSException(RS_ERR_BAD_HEADER);
        reader.GetVersion();
        char description[260];
        if (!reader.GetDescription(description, sizeof(description))) throw CRSException(RS_ERR_BAD_HEADER);
        std::vector<uint8_t> buf(6000);
        reader.OpenSection(&RS_SECTION_PAGE_LIST);
        reader.Read(buf.data(), 6000);
        // 99 is likewise in no row: wrong bytes handed out without an error must fail whichever
        // row is running.
        if (buf != Text(6000)) throw CRSException(static_cast<RSError>(99));  // garbage handed out
        reader.OpenSection(&RS_SECTION_DEVICE);
        reader.Read(buf.data(), 4);
        reader.CloseSection();
    });
}

// The undamaged file is checked first, since the rows rely on it loading, having two sections and
// starting with a compressed piece.
TEST(CRSDataTest, CorruptionTable) {
    TempDir dir;
    const Layout valid = MakeValidFile(dir.File("valid.rs"));
    ASSERT_EQ(LoadWhole(dir.File("valid.rs")), RS_ERR_NONE);
    ASSERT_EQ(ParseFile(valid.file).size(), 2u);
    ASSERT_TRUE(ParseFile(valid.file)[0].pieces[0].compressed);

    struct Case {
        std::string name;
        std::function<void(std::vector<uint8_t>&)> damage;
        RSError code;
    };
    // Returns a function that cuts the file to n bytes. It captures n by value because it runs
    // long after this call has returned.
    auto truncate = [](size_t n) { return [n](std::vector<uint8_t>& f) { f.resize(n); }; };
    auto poke32 = [](size_t off, uint32_t v) {
        return [off, v](std::vector<uint8_t>& f) {
            for (int i = 0; i < 4; ++i) f[off + i] = static_cast<uint8_t>(v >> (8 * i));
        };
    };
    const Layout& l = valid;
    // An incomplete section header counts as no section, while a payload that ends early is a
    // short read. In the row for a piece length past the end, the header of "tail" turns from
    // 0x0003 into 0x0F03 and so claims 3844 bytes where 4 are left. A length that is too big does
    // no harm in the last section but hides the sections after it.
    const std::vector<Case> cases = {
        {"truncated inside the file header", truncate(100), RS_ERR_BAD_HEADER},
        {"truncated after the file header", truncate(124), RS_ERR_SECTION_NOT_FOUND},
        {"truncated inside the first section header", truncate(140), RS_ERR_SECTION_NOT_FOUND},
        {"truncated after the first section header", truncate(l.firstPayload), RS_ERR_SHORT_READ},
        {"truncated inside a piece header", truncate(l.firstPayload + 1), RS_ERR_SHORT_READ},
        {"truncated inside a compressed piece", truncate(l.firstPayload + 2 + l.compressedLength / 2),
         RS_ERR_SHORT_READ},
        {"truncated after the first section", truncate(l.secondSection), RS_ERR_SECTION_NOT_FOUND},
        {"truncated inside the second section header", truncate(l.secondSection + 20), RS_ERR_SECTION_NOT_FOUND},
        {"truncated after the second section header", truncate(l.secondPayload), RS_ERR_SHORT_READ},
        {"truncated inside the last piece", truncate(l.file.size() - 1), RS_ERR_SHORT_READ},
        {"wrong file magic", [](std::vector<uint8_t>& f) { f[0] ^= 1; }, RS_ERR_BAD_HEADER},
        {"wrong section magic", [&](std::vector<uint8_t>& f) { f[l.secondSection + 3] ^= 0x40; },
         RS_ERR_SECTION_NOT_FOUND},
        {"version 3", poke32(16, 3), RS_ERR_BAD_HEADER},
        {"description length 101", poke32(20, 101), RS_ERR_BAD_HEADER},
        {"negative description length", poke32(20, 0xFFFFFFFF), RS_ERR_BAD_HEADER},
        {"a flipped bit in a compressed piece",
         [&](std::vector<uint8_t>& f) { f[l.compressedPiece + 2 + l.compressedLength / 2] ^= 0x10; }, RS_ERR_CORRUPT},
        {"a flipped bit in a piece's Adler-32 trailer",
         [&](std::vector<uint8_t>& f) { f[l.compressedPiece + 2 + l.compressedLength - 1] ^= 0x01; },
         RS_ERR_CORRUPT},
        {"a compressed piece shortened by its header",
         [&](std::vector<uint8_t>& f) { f[l.compressedPiece] -= 4; }, RS_ERR_CORRUPT},
        {"a piece length past the end", [&](std::vector<uint8_t>& f) { f[l.secondPayload + 1] = 0x0F; },
         RS_ERR_SHORT_READ},
        {"a last section's length past the end still reads the bytes there",
         poke32(l.secondSection + 32, 0x7FFFFFF0), RS_ERR_NONE},
        {"a first section's length past the end ends the sections",
         poke32(l.firstSection + 32, 0xFFFFFFFF), RS_ERR_SECTION_NOT_FOUND},
        {"a section header length left at 0 by a stopped save", poke32(l.firstSection + 32, 0),
         RS_ERR_SHORT_READ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row damages a fresh copy, so the damage does not add up.
        std::vector<uint8_t> file = valid.file;
        c.damage(file);
        const std::string path = dir.File("damaged.rs");
        ASSERT_TRUE(WriteFileBytes(path, file));
        EXPECT_EQ(LoadWhole(path), c.code);
    }
}

TEST(CRSDataTest, AStoppedSaveEndsTheSectionsAtItsPayload) {
    // A save that stopped half-way: the section header still says 0, and its
    // payload follows. Looking for a later section must not read the payload
    // as headers.
    TempDir dir;
    const std::string path = dir.File("ts1.rs");
    WriteStore(path, [](IRSData& s) {
        s.OpenSection(&RS_SECTION_PAGE_LIST);
        // Noise is stored plain, so the bytes planted below appear in the file as they are.
        const std::vector<uint8_t> payload = Noise(300);
        s.Write(payload.data(), 300);
        s.CloseSection();
    });
    std::vector<uint8_t> file = ReadFileBytes(path);
    // Clears the stored length at 124 + 32 = 156. The section then seems to end at 160, right
    // where its first piece header stands.
    for (int i = 0; i < 4; ++i) file[124 + 32 + i] = 0;
    // Payload that happens to look like a section header with a huge length.
    const auto magic = RS_FILE_MAGIC.Bytes();
    const auto guid = RS_SECTION_DEVICE.Bytes();
    std::vector<uint8_t> fake(magic.begin(), magic.end());
    fake.insert(fake.end(), guid.begin(), guid.end());
    fake.insert(fake.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    // Goes 2 bytes past the payload start, behind the piece header, and overwrites part of the
    // noise without changing the file size.
    std::copy(fake.begin(), fake.end(), file.begin() + 160 + 2);
    ASSERT_TRUE(WriteFileBytes(path, file));
    CRSDataEx reader(RS_MODE_READ);
    ASSERT_TRUE(reader.Open(path.c_str(), false));
    EXPECT_EQ(CodeOf([&] { reader.OpenSection(&RS_SECTION_NODE_TREE); }), RS_ERR_SECTION_NOT_FOUND);
}

// Drives the zlib wrappers directly, without a store around them.
TEST(CZlibCompressorTest, NamesAndFactories) {
    std::unique_ptr<ICompressor> c(CreateCompressor(COMPRESSOR_ZLIB));
    ASSERT_TRUE(c);
    EXPECT_STREQ(c->GetName(), "zlib");
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {{-6, "version error"}, {-5, "buffer error - bad call"}, {-4, "not enough memory"},
                          {-3, "data error"},    {-2, "invalid stream - bad call"}, {-1, "unknown error"},
                          {0, "unknown error"}};
    for (const Case& k : cases) EXPECT_STREQ(c->GetErrorText(k.code), k.text);
    // An unknown kind gives a null pointer, so callers have to check what the factories return.
    EXPECT_EQ(CreateCompressor(1), nullptr);
    EXPECT_EQ(CreateDecompressor(0), nullptr);
    std::unique_ptr<IDecompressor> d(CreateDecompressor(COMPRESSOR_ZLIB));
    ASSERT_TRUE(d);
    // Deflate then inflate one piece through the interfaces.
    const std::vector<uint8_t> in = Text(4096);
    // The output has more room than the 4096 input bytes, so a single Deflate call can finish the
    // stream.
    std::vector<uint8_t> packed(8190), out(4096);
    ASSERT_EQ(c->Init(5, 0), Z_OK);
    c->SetInput(in.data(), 4096);
    c->SetOutput(packed.data(), 8190);
    EXPECT_EQ(c->Deflate(true), Z_STREAM_END);
    // The packed size is the space given minus the space left, and it is read before End closes
    // the stream.
    const uint32_t d_len = 8190 - c->GetAvailOut();
    EXPECT_EQ(c->GetNextOut(), packed.data() + d_len);
    c->End();
    ASSERT_EQ(d->Init(), Z_OK);
    d->SetInput(packed.data(), d_len);
    d->SetOutput(out.data(), 4096);
    EXPECT_EQ(d->Inflate(), Z_STREAM_END);
    EXPECT_EQ(d->GetAvailOut(), 0u);
    d->End();
    EXPECT_EQ(out, in);
}

// Repeated calls must return the same reader, distinct from the writer, so whoever uses one shares
// its open file and section with the other users.
TEST(SavedScanStoreTest, ProcessWideObjectsAndFolder) {
    IRSData* reader = GetResultReader();
    IRSData* writer = GetResultWriter();
    ASSERT_NE(reader, nullptr);
    EXPECT_NE(reader, writer);
    EXPECT_EQ(GetResultReader(), reader);
    EXPECT_EQ(static_cast<CRSDataEx*>(reader)->GetMode(), RS_MODE_READ);
    EXPECT_EQ(static_cast<CRSDataEx*>(writer)->GetMode(), RS_MODE_WRITE);
    SetSavedScanFolder("/home/u/.local/share/rescue");
    // A missing final slash is added, so a file name can be appended directly.
    EXPECT_EQ(GetSavedScanFolder(), "/home/u/.local/share/rescue/");
    // An empty folder must stay empty, as adding the slash would turn it into the root directory.
    // This also resets the shared value for tests that run later.
    SetSavedScanFolder("");
    EXPECT_EQ(GetSavedScanFolder(), "");
}

}  // namespace
