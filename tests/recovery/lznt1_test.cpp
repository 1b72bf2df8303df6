/*
 * Checks the LZNT1 decoder on hand-made chunks, on units of several chunks, and on compressed
 * files in an NTFS image. Input is put together by ChunkBuilder, or wrapped raw by Stored, and
 * decoded into buffers prefilled with 0xEE, so a byte left alone can be told from one written as
 * zero. The builder follows the output position as it goes, because the bit layout of a
 * back-reference depends on it. The last test builds no input: it gathers each unit's clusters
 * through the file's data runs and compares the result with the known text.
 */
#include "recovery/lznt1.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "filesystem/datarun.h"
#include "filesystem/filerecord.h"
#include "filesystem/ntfs_fixture.h"
#include "filesystem/ntfsattributeruns.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Length bits of a back-reference by output position, from the format's
// table of splits (written out rather than computed, as the oracle).
unsigned SplitAt(size_t pos) {
    // Each row includes its upper bound: position 16 still has 12 length bits, 17 has 11. The rest
    // of the 16-bit token is distance, so 4 bits reach back 16 bytes and 5 bits reach 32.
    static const struct {
        size_t upTo;
        unsigned bits;
    } kSplits[] = {{16, 12}, {32, 11}, {64, 10}, {128, 9}, {256, 8}, {512, 7}, {1024, 6}, {2048, 5}, {4096, 4}};
    // The first row that fits wins, so the rows must stay in ascending order.
    for (const auto& s : kSplits)
        if (pos <= s.upTo) return s.bits;
    return 4;
}

// Builds one compressed chunk item by item.
class ChunkBuilder {
public:
    void Literal(uint8_t b) {
        // Item goes first: it may append the flag byte, which has to precede the items it
        // describes.
        Item(false);
        m_body.push_back(b);
        ++m_pos;
    }
    // A back-reference; lengthBits is the split the decoder must use here.
    void Ref(size_t distance, size_t length, unsigned lengthBits) {
        Item(true);
        // Distance is stored less 1 and length less 3, so Ref(2, 7, 12) gives 0x1004, written as
        // 04 10. Nothing is range-checked: a length under 3 wraps, and one above 2^lengthBits + 2
        // spills into the distance bits.
        const unsigned token = static_cast<unsigned>(((distance - 1) << lengthBits) | (length - 3));
        m_body.push_back(static_cast<uint8_t>(token));
        m_body.push_back(static_cast<uint8_t>(token >> 8));
        m_pos += length;
    }
    // The split comes from the position before the reference, not the one it leads to.
    void RefAuto(size_t distance, size_t length) { Ref(distance, length, SplitAt(m_pos)); }
    // Output bytes i % 256 up to pos: 256 literals, then copies of them.
    void PatternTo(size_t pos) {
        while (m_pos < pos && m_pos < 256) Literal(static_cast<uint8_t>(m_pos));
        while (m_pos < pos) {
            // The largest length field, 2^bits - 1, plus 3. PatternTo(4090) starts copying at 256
            // with 258 bytes and reaches 4078, leaving a last piece of 12. A target that left one
            // or two bytes could not be encoded.
            const size_t maxLength = (size_t{1} << SplitAt(m_pos)) + 2;
            RefAuto(256, std::min(maxLength, pos - m_pos));
        }
    }
    [[nodiscard]] size_t Pos() const { return m_pos; }
    // Header (compressed, signature 3) and body.
    [[nodiscard]] Bytes Finish() const {
        // The header's 12-bit size field is the whole chunk, header included, less 3. A body of 6
        // bytes gives 8 - 3 = 5, so the header is 05 B0. The body must not be empty, or the
        // subtraction wraps.
        const size_t total = m_body.size() + 2;
        Bytes out{static_cast<uint8_t>(total - 3), static_cast<uint8_t>(0xB0 | ((total - 3) >> 8))};
        out.insert(out.end(), m_body.begin(), m_body.end());
        return out;
    }

private:
    void Item(bool ref) {
        // Eight items share one flag byte. It is appended as zero when a group opens, and its bits
        // are set afterwards, lowest first; a literal leaves its bit clear.
        if (m_items % 8 == 0) {
            m_flagAt = m_body.size();
            m_body.push_back(0);
        }
        if (ref) m_body[m_flagAt] |= static_cast<uint8_t>(1u << (m_items % 8));
        ++m_items;
    }
    Bytes m_body;
    // An index and not a pointer, since m_body may reallocate as it grows.
    size_t m_flagAt = 0;
    size_t m_items = 0;
    // Decoded bytes so far, not body bytes: a reference adds its length here but two bytes to
    // m_body.
    size_t m_pos = 0;
};

// The same bytes PatternTo encodes, so it gives the expected output for those chunks.
Bytes Pattern(size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i);
    return out;
}

Bytes Stored(const Bytes& plain) {
    const size_t total = plain.size() + 2;
    // 0x30 is signature 3 with the compressed bit clear. 4096 plain bytes give a size field of
    // 4095, the largest there is, and the header FF 3F.
    Bytes out{static_cast<uint8_t>(total - 3), static_cast<uint8_t>(0x30 | ((total - 3) >> 8))};
    out.insert(out.end(), plain.begin(), plain.end());
    return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Decoded {
    Lznt1ChunkResult r;
    Bytes out;  // the whole 4096-byte buffer
};
Decoded DecodeOne(const Bytes& chunk) {
    Decoded d;
    d.out.assign(kLznt1ChunkBytes, 0xEE);
    // An exact copy, so that the sanitizer build sees any read past it.
    Bytes in(chunk);
    d.r = Lznt1DecodeChunk(in, std::span<uint8_t, kLznt1ChunkBytes>(d.out.data(), kLznt1ChunkBytes));
    return d;
}

TEST(Lznt1Test, HandMadeChunks) {
    struct Case {
        std::string what;
        Bytes chunk;
        Bytes expected;  // the bytes produced (for a malformed chunk: before the zero fill)
        bool malformed;
    };
    std::vector<Case> cases;

    cases.push_back({"stored chunk of 4096", Stored(Pattern(4096)), Pattern(4096), false});
    cases.push_back({"stored chunk of 10", Stored(Text("0123456789")), Text("0123456789"), false});
    {
        ChunkBuilder b;
        // 30 literals need four flag bytes; the last group holds six.
        for (char c : std::string("literals only, more than eight")) b.Literal(static_cast<uint8_t>(c));
        cases.push_back({"literals only", b.Finish(), Text("literals only, more than eight"), false});
    }
    {
        ChunkBuilder b;
        b.Literal('a');
        b.Literal('b');
        b.Ref(2, 7, 12);  // overlaps itself: repeats "ab"
        b.Literal('!');
        cases.push_back({"overlapping reference", b.Finish(), Text("ababababa!"), false});
    }
    {
        ChunkBuilder b;
        b.Literal('z');
        b.Ref(1, 4098, 12);  // the longest token at position 1: 4098 bytes, past 4096
        // A reference that is too long is dropped whole, not clipped: 'z' stays and the other 4095
        // bytes are zero.
        cases.push_back({"run of one byte past 4096", b.Finish(), Text("z"), true});
    }
    {
        ChunkBuilder b;
        b.Literal('z');
        b.Ref(1, 4095, 12);  // exactly fills the chunk
        Bytes want(4096, 'z');
        cases.push_back({"run of one byte to 4096", b.Finish(), want, false});
    }
    // The length/distance split at the positions where it changes: a
    // reference to distance d, length 5, placed at position p. A wrong split
    // reads another distance and length (or a fault).
    const struct {
        size_t pos;
        unsigned bits;
        size_t distance;
    } splits[] = {{16, 12, 13}, {17, 11, 17}, {32, 11, 29}, {33, 10, 33},
                  {2048, 5, 1500}, {2049, 4, 2049}, {4091, 4, 4000}};
    // For example, distance 17 at position 17 is token 0x8002. Read with 12 length bits it is
    // distance 9, still length 5, which copies bytes 8 to 12 instead of 0 to 4. At position 16,
    // token 0xC002 read with 11 bits asks for distance 25, before the chunk's start.
    for (const auto& s : splits) {
        ChunkBuilder b;
        b.PatternTo(s.pos);
        b.Ref(s.distance, 5, s.bits);
        Bytes want = Pattern(s.pos);
        // Every distance in the table is above 5, so the source lies wholly inside the pattern.
        for (size_t i = 0; i < 5; ++i) want.push_back(want[s.pos - s.distance + i]);
        cases.push_back({"split at " + std::to_string(s.pos), b.Finish(), want, false});
    }
    {
        // At 4095 any reference (3 bytes at least) passes the chunk's end.
        ChunkBuilder b;
        b.PatternTo(4095);
        b.Ref(100, 3, 4);
        cases.push_back({"token past 4096 at 4095", b.Finish(), Pattern(4095), true});
    }
    {
        ChunkBuilder b;
        b.PatternTo(4090);
        // Six of the ten bytes would still fit, yet none of them may appear in the output.
        b.Ref(300, 10, 4);
        cases.push_back({"token past 4096 at 4090", b.Finish(), Pattern(4090), true});
    }
    {
        ChunkBuilder b;
        b.PatternTo(4096);
        b.Literal('x');
        // All 4096 bytes are expected to be right and the chunk still counts as malformed; no room
        // is left for a zero fill.
        cases.push_back({"literal past 4096", b.Finish(), Pattern(4096), true});
    }
    {
        ChunkBuilder b;
        for (char c : std::string("abc")) b.Literal(static_cast<uint8_t>(c));
        b.Ref(4, 3, 12);
        cases.push_back({"reference before the chunk start", b.Finish(), Text("abc"), true});
    }
    {
        ChunkBuilder b;
        b.Ref(1, 3, 12);
        cases.push_back({"reference at position 0", b.Finish(), Bytes{}, true});
    }
    {
        ChunkBuilder b;
        for (char c : std::string("cut short")) b.Literal(static_cast<uint8_t>(c));
        b.Ref(3, 3, 12);
        Bytes chunk = b.Finish();
        chunk.pop_back();  // half a token
        // The size field is made to match the shorter chunk, so the half token is the only fault.
        // The low byte is enough, as the size is far below 256.
        chunk[0] = static_cast<uint8_t>(chunk.size() - 3);
        cases.push_back({"half a token", chunk, Text("cut short"), true});
    }
    {
        ChunkBuilder b;
        for (char c : std::string("truncated by the input")) b.Literal(static_cast<uint8_t>(c));
        Bytes chunk = b.Finish();
        // The cut takes the last six literals and leaves their flag byte, the third, with no items
        // after it. The first sixteen characters survive.
        chunk.resize(chunk.size() - 6);  // the header still counts the missing bytes
        cases.push_back({"chunk cut by the input", chunk, Text("truncated by the"), true});
    }
    {
        Bytes chunk = Stored(Text("stored and cut"));
        chunk.resize(chunk.size() - 4);
        cases.push_back({"stored chunk cut by the input", chunk, Text("stored and"), true});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded d = DecodeOne(c.chunk);
        EXPECT_FALSE(d.r.m_end);
        EXPECT_EQ(d.r.m_malformed, c.malformed);
        // Holds for malformed chunks too: the decoder must pass over the whole chunk for the next
        // header to be found. Where the input is cut, it consumes what is there, not what the
        // header counts.
        EXPECT_EQ(d.r.m_consumed, c.chunk.size());
        // A malformed chunk reports a full 4096 bytes, since its zero fill counts as output.
        const size_t produced = c.malformed ? kLznt1ChunkBytes : c.expected.size();
        ASSERT_EQ(d.r.m_produced, produced);
        EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), d.out.begin()));
        if (c.malformed) {
            // Zero-filled after what was decoded, so the next chunk keeps its offset.
            for (size_t i = c.expected.size(); i < kLznt1ChunkBytes; ++i) ASSERT_EQ(d.out[i], 0) << i;
        } else {
            // Nothing written past what the chunk decodes to.
            for (size_t i = c.expected.size(); i < kLznt1ChunkBytes; ++i) ASSERT_EQ(d.out[i], 0xEE) << i;
        }
    }
}

TEST(Lznt1Test, EndOfUnitMarks) {
    // No input, too little for a header, a zero header, and a zero header with more bytes behind
    // it, which must not be read as a chunk.
    const Bytes ends[] = {{}, {0x05}, {0x00, 0x00}, {0x00, 0x00, 0xB0, 0x03}};
    for (const Bytes& e : ends) {
        const Decoded d = DecodeOne(e);
        EXPECT_TRUE(d.r.m_end);
        // The end mark itself is not counted as consumed.
        EXPECT_EQ(d.r.m_consumed, 0u);
        EXPECT_EQ(d.r.m_produced, 0u);
    }
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The text must not be empty, because Finish needs a body.
Bytes Literals(const std::string& s) {
    ChunkBuilder b;
    for (char c : s) b.Literal(static_cast<uint8_t>(c));
    return b.Finish();
}

TEST(Lznt1Test, UnitKeepsEveryChunkAtItsOffset) {
    ChunkBuilder bad;
    bad.Literal('q');
    bad.Ref(9, 3, 12);  // before the chunk start
    const Bytes full = Stored(Pattern(4096));

    struct Case {
        const char* what;
        Bytes input;
        // A short buffer clips the last chunk without making it malformed: 5000 bytes take 904 of
        // the second chunk. With 4096 there is no room for it, and it is not counted.
        size_t outputBytes;
        // Includes the padding before a later chunk but none after the last: "abc" then "def"
        // gives 4096 + 3 = 4099.
        size_t produced;
        // Malformed chunks are counted here as well.
        size_t chunks;
        size_t malformed;
        std::vector<std::pair<size_t, Bytes>> at;  // expected bytes at offsets
    };
    const Case cases[] = {
        {"two full chunks", Concat({full, full}), 65536, 8192, 2, 0, {{0, Pattern(4096)}, {4096, Pattern(4096)}}},
        {"short chunk padded before the next", Concat({Literals("abc"), Literals("def")}), 65536, 4099, 2, 0,
         {{0, Text("abc")}, {3, Bytes(4093, 0)}, {4096, Text("def")}}},
        {"zero header ends the unit", Concat({Literals("abc"), Bytes{0, 0}, Literals("def")}), 65536, 3, 1, 0,
         {{0, Text("abc")}}},
        {"malformed chunk keeps the next in place", Concat({full, bad.Finish(), Literals("after")}), 65536,
         8192 + 5, 3, 1, {{0, Pattern(4096)}, {4096, Text("q")}, {4097, Bytes(4095, 0)}, {8192, Text("after")}}},
        {"output smaller than the chunks", Concat({full, full}), 5000, 5000, 2, 0,
         {{0, Pattern(4096)}, {4096, Pattern(904)}}},
        {"output holds one chunk", Concat({full, full}), 4096, 4096, 1, 0, {{0, Pattern(4096)}}},
        {"input ends without a zero header", Concat({Literals("x")}), 65536, 1, 1, 0, {{0, Text("x")}}},
        {"empty input", Bytes{}, 65536, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out(c.outputBytes, 0xEE);
        const Lznt1UnitResult r = Lznt1DecodeUnit(c.input, out);
        EXPECT_EQ(r.m_produced, c.produced);
        EXPECT_EQ(r.m_chunks, c.chunks);
        EXPECT_EQ(r.m_malformedChunks, c.malformed);
        for (const auto& [offset, bytes] : c.at) {
            // Keeps the comparison below inside the buffer.
            ASSERT_LE(offset + bytes.size(), out.size());
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin() + offset)) << offset;
        }
        for (size_t i = c.produced; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;
    }
}

// The strongest check: units that ntfs-3g compressed when the NTFS fixture was
// made decode to the text the fixture script wrote.
TEST(Lznt1Test, DecodesUnitsNtfs3gCompressed) {
    const NtfsFixture f = NtfsFixture::Load("volume", 512);
    ASSERT_TRUE(f.Loaded());
    for (const CompressedFixtureFile& file : kCompressedFixtureFiles) {
        SCOPED_TRACE(file.tag);
        CDataRunList runs;
        ASSERT_TRUE(FixtureDataRuns(f, file.record, runs));
        const std::string want = CompressedFixtureText(file.tag, file.size);
        const uint64_t clusterBytes = f.ClusterBytes();
        // Walk the units: a unit of 16 clusters whose data runs are followed
        // by a sparse run is compressed; one of 16 real clusters is stored.
        std::vector<std::pair<int64_t, uint64_t>> extents;  // LCN (-1 sparse), clusters
        // The values are copied out, so the run list can be freed before a later ASSERT may leave
        // the test.
        for (const CDataRun* r : runs) extents.emplace_back(r->IsSparse() ? -1 : static_cast<int64_t>(r->m_lcn), r->m_length);
        DeleteDataRunList(runs);
        size_t compressedUnits = 0;
        uint64_t fileOffset = 0;
        // The place in the extents carries over from unit to unit, since one run may span several:
        // a run of 20 clusters gives 16 to one unit and 4 to the next.
        size_t e = 0;
        uint64_t used = 0;  // clusters of extents[e] taken
        while (fileOffset < file.size && e < extents.size()) {
            Bytes unitInput;
            uint64_t clusters = 0;
            bool hole = false;
            while (clusters < 16 && e < extents.size()) {
                const uint64_t take = std::min<uint64_t>(16 - clusters, extents[e].second - used);
                if (extents[e].first < 0) {
                    // A sparse run adds no input but still counts towards the unit's 16 clusters.
                    hole = true;
                } else {
                    const uint64_t at = (extents[e].first + used) * clusterBytes;
                    unitInput.insert(unitInput.end(), f.image.begin() + at, f.image.begin() + at + take * clusterBytes);
                }
                clusters += take;
                used += take;
                if (used == extents[e].second) {
                    ++e;
                    used = 0;
                }
            }
            // The last unit may hold less than 16 clusters of file data; only this much of it is
            // compared.
            const size_t due = std::min<uint64_t>(16 * clusterBytes, file.size - fileOffset);
            // A unit with no hole is compared as it stands. A wholly sparse one would also land
            // there and fail the size check, so the fixture files must have none.
            if (hole && !unitInput.empty()) {
                ++compressedUnits;
                Bytes out(16 * clusterBytes, 0xEE);
                const Lznt1UnitResult r = Lznt1DecodeUnit(unitInput, out);
                EXPECT_EQ(r.m_malformedChunks, 0u);
                ASSERT_GE(r.m_produced, due);
                EXPECT_EQ(std::string(out.begin(), out.begin() + due), want.substr(fileOffset, due));
            } else {
                ASSERT_GE(unitInput.size(), due);
                EXPECT_EQ(std::string(unitInput.begin(), unitInput.begin() + due), want.substr(fileOffset, due));
            }
            fileOffset += due;
        }
        // The loop also stops when the extents run out; this catches runs that end before the file
        // does.
        EXPECT_EQ(fileOffset, file.size);
        // Without this, a file stored wholly uncompressed would pass without the decoder ever
        // being called.
        EXPECT_GE(compressedUnits, 1u);
    }
}

}  // namespace
