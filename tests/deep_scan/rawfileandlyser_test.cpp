#include "deep_scan/rawfileandlyser.h"

#include <gtest/gtest.h>

#include <random>

#include "carvingsamples.h"
#include "device/database.h"
#include "filesystem/rawfileinfo.h"
#include "support/memorydevice.h"

namespace {

using carving::Bytes;
using carving::Put;

Bytes Unit() { return Bytes(512, 0x01); }

struct HeaderCase {
    const char* name;
    Bytes unit;
    bool hit;
    int type;
    uint64_t size;
};

Bytes With(std::initializer_list<std::pair<size_t, std::string>> parts, uint8_t fill = 0x01) {
    Bytes u(512, fill);
    for (const auto& [off, text] : parts) Put(u, off, text);
    return u;
}

std::string B(std::initializer_list<uint8_t> v) { return std::string(v.begin(), v.end()); }

std::vector<HeaderCase> Cases() {
    std::vector<HeaderCase> c;
    // CAB with version 1.3 and a size: the header's size, no walk.
    {
        Bytes u(512, 0);
        Put(u, 0, "MSCF");
        carving::Le(u, 8, 77777, 4);
        carving::Le(u, 24, 0x0103, 2);
        c.push_back({"cab", u, true, RAW_FILE_TYPE_CAB, 77777});
        Bytes v = u;
        carving::Le(v, 24, 0x0101, 2);
        c.push_back({"cab other version", v, false, 0, 0});
    }
    c.push_back({"html lower", With({{0, "<html><body>"}}), true, RAW_FILE_TYPE_HTML, 0});
    c.push_back({"html at 40", With({{0, "<!-- x -->"}, {40, "<hTmL>"}}), true, RAW_FILE_TYPE_HTML, 0});
    c.push_back({"html at 504", With({{0, "<!-- x -->"}, {504, "<HTML>"}}), true, RAW_FILE_TYPE_HTML, 0});
    c.push_back({"html at 505", With({{0, "<!-- x -->"}, {505, "<HTML>"}}), false, 0, 0});
    c.push_back({"jfif", With({{0, B({0xFF, 0xD8, 0xFF, 0xE0})}, {6, "jfif"}}), true, RAW_FILE_TYPE_JPG, 0});
    c.push_back({"E0 without JFIF", With({{0, B({0xFF, 0xD8, 0xFF, 0xE0})}, {6, "ABCD"}}), false, 0, 0});
    c.push_back({"DB always jpeg", With({{0, B({0xFF, 0xD8, 0xFF, 0xDB})}}), true, RAW_FILE_TYPE_JPG, 0});
    c.push_back({"ftypisom is mov", With({{4, "ftypisom"}}), true, RAW_FILE_TYPE_MOV, 0});
    c.push_back({"3gp", With({{4, "ftyp3gp4"}, {16, "3GP5"}}), true, RAW_FILE_TYPE_3GP, 0});
    c.push_back({"3gp other brand is mov", With({{4, "ftyp3gp4"}, {16, "mp41"}}), true, RAW_FILE_TYPE_MOV, 0});
    {
        Bytes u = With({{0, "!BDN"}});
        u[10] = 0x17;
        carving::Le(u, 0xB8, 123456, 4);
        carving::Le(u, 0xA8, 999, 4);
        c.push_back({"pst unicode", u, true, RAW_FILE_TYPE_PST, 123456});
        u[10] = 0x0E;
        c.push_back({"pst ansi", u, true, RAW_FILE_TYPE_PST, 999});
        u[10] = 0x20;
        c.push_back({"pst other", u, true, RAW_FILE_TYPE_PST, 1048576});
    }
    c.push_back({"dat", With({{0, B({0x30, 0x7E, 0, 0, 0, 0, 0, 0})}}), true, RAW_FILE_TYPE_DAT, 0});
    c.push_back({"ole", With({{0, B({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})}}), true, RAW_FILE_TYPE_OLE, 0});
    {
        // First entry of width 0 is passed over; the second decides.
        Bytes u(512, 0);
        Put(u, 0, B({0, 0, 1, 0, 2, 0}));
        Put(u, 6, B({0, 16, 0, 0, 1, 0, 32, 0}));
        carving::Le(u, 14, 50, 4);
        Put(u, 22, B({32, 32, 0, 0, 1, 0, 32, 0}));
        carving::Le(u, 30, 4000, 4);
        carving::Le(u, 34, 100, 4);
        c.push_back({"ico second entry", u, true, RAW_FILE_TYPE_ICO, 22 + 4000});
        u[2] = 2;
        c.push_back({"cursor", u, true, RAW_FILE_TYPE_CUR, 22 + 4000});
    }
    {
        // RIFF lengths near 2^32 do not wrap to a tiny size.
        Bytes u = With({{0, "RIFF"}, {8, "wave"}, {12, "FMT "}});
        carving::Le(u, 4, 0xFFFFFFFCu, 4);
        c.push_back({"riff wav no wrap", u, true, RAW_FILE_TYPE_WAV, 0xFFFFFFFCull + 8});
        c.push_back({"riff avi other", With({{0, "RIFF"}, {8, "AVI "}, {12, "JUNK"}}), true, RAW_FILE_TYPE_RIFF, 0x01010101ull + 8});
        c.push_back({"riff cdr", With({{0, "RIFF"}, {8, "CDR9"}, {12, "vrsn"}}), true, RAW_FILE_TYPE_CDR, 0x01010101ull + 8});
    }
    {
        // DOC sizes are summed in 64 bits and rounded up to 512.
        Bytes u = With({{0, B({0xDB, 0xA5, 0x2D, 0x00})}});
        carving::Le(u, 292, 10000, 4);
        carving::Le(u, 296, 100, 2);
        c.push_back({"doc", u, true, RAW_FILE_TYPE_DOC, 10240});
        carving::Le(u, 292, 0xFFFFFFFFu, 4);
        c.push_back({"doc no wrap", u, true, RAW_FILE_TYPE_DOC, (0xFFFFFFFFull + 100 + 511) & ~511ull});
    }
    {
        // EPS: four u32 lengths summed in 64 bits.
        Bytes u = With({{0, B({0xC5, 0xD0, 0xD3, 0xC6})}, {0x1C, B({0xFF, 0xFF, '%', '!'})}});
        for (size_t off : {0x0C, 0x10, 0x14, 0x18}) carving::Le(u, off, 0xF0000000u, 4);
        c.push_back({"eps sum", u, true, RAW_FILE_TYPE_EPS, 4 * 0xF0000000ull});
    }
    {
        Bytes u(512, 0);
        Put(u, 0, "FWS");
        u[3] = 2;
        carving::Le(u, 4, 5000, 4);
        c.push_back({"swf version 2", u, false, 0, 0});
        Put(u, 0, "CWS");
        u[3] = 10;
        u[8] = 0x78;
        c.push_back({"cws", u, true, RAW_FILE_TYPE_SWF, 5000});
    }
    c.push_back({"mkv", carving::Matroska(), true, RAW_FILE_TYPE_MKV, 0});
    c.push_back({"tar", With({{257, "ustar"}}), true, RAW_FILE_TYPE_TAR, 0});
    c.push_back({"lzh", With({{2, "-lh5-"}}), true, RAW_FILE_TYPE_LZH, 0});
    c.push_back({"mny", With({{4, "MSISAM Database"}}), true, RAW_FILE_TYPE_MNY, 1048576});
    c.push_back({"zip", With({{0, B({'P', 'K', 3, 4})}}), true, RAW_FILE_TYPE_ZIP, 0});
    c.push_back({"zip spanned", With({{0, "PK00"}, {4, B({'P', 'K', 3, 4})}}), true, RAW_FILE_TYPE_ZIP, 0});
    c.push_back({"tif", With({{0, B({'I', 'I', 0x2A, 0})}}), true, RAW_FILE_TYPE_TIF, 0});
    c.push_back({"gif", With({{0, "GIF89a"}}), true, RAW_FILE_TYPE_GIF, 0});
    c.push_back({"nothing", Unit(), false, 0, 0});
    return c;
}

TEST(CombinedHeaderTest, RowsDecideInTheirOrder) {
    RawFileAndlyser analyser;
    for (HeaderCase& c : Cases()) {
        c.unit.resize(512);
        CRawFileInfo info;
        EXPECT_EQ(analyser.Identify(c.unit.data(), &info), c.hit) << c.name;
        if (!c.hit) {
            EXPECT_EQ(info.m_type, RAW_FILE_TYPE_RAW) << c.name;
            continue;
        }
        EXPECT_EQ(info.m_type, c.type) << c.name;
        EXPECT_EQ(info.m_size, c.size) << c.name;
    }
}

// The table dispatch must answer exactly as trying every row would: check it
// against the member header tests on units built to hit rows that share a
// first byte ('I', 'M', 'P', 'R', 'F', 0x00).
TEST(CombinedHeaderTest, SharedFirstBytesKeepRowOrder) {
    RawFileAndlyser analyser;
    struct Tie {
        Bytes unit;
        int type;
    };
    Bytes crwTif(512, 0);
    Put(crwTif, 0, B({0x49, 0x49, 0x1A, 0x00, 0x00, 0x00, 'H', 'E', 'A', 'P', 'C', 'C', 'D', 'R', 0x02, 0x00}));
    Bytes id3 = With({{0, "ID3"}});
    Bytes rar = With({{0, B({'R', 'a', 'r', '!', 0x1A, 0x07, 0x00})}});
    Bytes mid = With({{0, B({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2})}});
    Bytes mm = With({{0, B({'M', 'M', 0, 0x2A})}});
    Bytes fuji = With({{0, "FUJIFILM"}});
    Bytes flv = With({{0, B({'F', 'L', 'V', 1})}});
    const Tie ties[] = {{crwTif, RAW_FILE_TYPE_CRW}, {id3, RAW_FILE_TYPE_MP3}, {rar, RAW_FILE_TYPE_RAR},
                        {mid, RAW_FILE_TYPE_MID},    {mm, RAW_FILE_TYPE_TIF},  {fuji, RAW_FILE_TYPE_TIF},
                        {flv, RAW_FILE_TYPE_FLV}};
    for (const Tie& t : ties) {
        CRawFileInfo info;
        ASSERT_TRUE(analyser.Identify(t.unit.data(), &info)) << t.type;
        EXPECT_EQ(info.m_type, t.type);
    }
}

TEST(CombinedHeaderTest, RandomUnitsRarelyHit) {
    std::mt19937_64 rng(7);
    RawFileAndlyser analyser;
    Bytes u(512);
    int hits = 0;
    for (int i = 0; i < 200000; ++i) {
        for (auto& b : u) b = static_cast<uint8_t>(rng());
        CRawFileInfo info;
        hits += analyser.Identify(u.data(), &info);
    }
    EXPECT_LT(hits, 5);
}

TEST(SizeDispatch, WalkedTypesAreKeptWhateverTheWalkFound) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    RawFileAndlyser analyser;
    CMemoryDevice empty(Bytes(8 * 512, 0), 512);
    struct Case {
        int type;
        bool answer;
    } cases[] = {{RAW_FILE_TYPE_OLE, true}, {RAW_FILE_TYPE_DWG, true}, {RAW_FILE_TYPE_MKV, true},
                 {RAW_FILE_TYPE_DAT, false}, {RAW_FILE_TYPE_BMP, false}, {RAW_FILE_TYPE_WAV, false}};
    for (const Case& c : cases) {
        CRawFileInfo info;
        info.m_type = c.type;
        EXPECT_EQ(analyser.ComputeSize(&info, &empty), c.answer) << c.type;
        EXPECT_EQ(info.m_size, 0u) << c.type;
    }
}

TEST(Matroska, SegmentSizes) {
    uint64_t size = 0;
    EXPECT_TRUE(FileWMVAnalyser::SizeFromHead(ByteView(carving::Matroska().data(), 1024), &size));
    EXPECT_EQ(size, 24u + 5000);
    // Unknown size written with 8 bytes (streaming muxers) or 4: accepted, size 0.
    EXPECT_TRUE(FileWMVAnalyser::SizeFromHead(ByteView(carving::Matroska(true).data(), 1024), &size));
    EXPECT_EQ(size, 0u);
    Bytes four = carving::Matroska();
    Put(four, 16, B({0x1F, 0xFF, 0xFF, 0xFF}));
    size = 99;
    EXPECT_TRUE(FileWMVAnalyser::SizeFromHead(ByteView(four.data(), 1024), &size));
    EXPECT_EQ(size, 0u);
    // No DocType in the header: fails and leaves the size.
    Bytes noDocType = carving::Matroska();
    noDocType[5] = 0x43;
    size = 99;
    EXPECT_FALSE(FileWMVAnalyser::SizeFromHead(ByteView(noDocType.data(), 1024), &size));
    EXPECT_EQ(size, 99u);
    // A header size that would put the Segment past the first 1024 bytes.
    Bytes huge = carving::Matroska();
    Put(huge, 4, B({0x01, 0xFF, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(FileWMVAnalyser::SizeFromHead(ByteView(huge.data(), 1024), &size));
}

TEST(Matroska, VarInt) {
    struct Case {
        Bytes bytes;
        size_t available;
        int length;
        uint64_t value;
        bool unknown;
    } cases[] = {
        {{0x81}, 1, 1, 1, false},
        {{0xFF}, 1, 1, 0x7F, true},
        {{0x40, 0x02}, 2, 2, 2, false},
        {{0x40, 0x02}, 1, -1, 0, false},
        {{0x00, 0x01}, 2, -1, 0, false},
        {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 8, 8, 0xFFFFFFFFFFFFFFull, true},
        {{0x10, 0x00, 0x01, 0x00}, 4, 4, 0x100, false},
    };
    for (const Case& c : cases) {
        uint64_t v = 0;
        bool unknown = false;
        const int n = ReadEbmlVarInt(c.bytes.data(), c.available, &v, &unknown);
        EXPECT_EQ(n, c.length);
        if (n > 0) {
            EXPECT_EQ(v, c.value);
            EXPECT_EQ(unknown, c.unknown);
        }
    }
}

}  // namespace
