#include "deep_scan/filetifanalyser.h"

#include <gtest/gtest.h>

#include "carvingmeasure.h"
#include "deep_scan/rawsectorwindow.h"
#include "device/database.h"

namespace {

using carving::Bytes;
using carving::Measure;
using carving::Tiff;
using carving::TiffEntry;

class TiffTest : public ::testing::Test {
protected:
    void SetUp() override { CDataBase::GetInstance()->m_bytesPerSector = 512; }
    FileTIFAnalyser tif;
};

// A directory with a Make text at 0x100 and one strip of 3000 bytes at 0x200.
Bytes WithMake(bool big, std::string_view make, bool dng = false) {
    std::vector<TiffEntry> e = {{0x010F, 2, static_cast<uint32_t>(make.size() + 1), 0x100},
                                {0x0111, 4, 1, 0x200},
                                {0x0117, 4, 1, 3000}};
    if (dng) e.push_back({0xC612, 1, 4, 0x01040000});
    Bytes b = Tiff(big, e);
    carving::PadTo(b, 0x100, 0);
    carving::Put(b, 0x100, make);
    b.push_back(0);
    carving::PadTo(b, 0x200 + 3000, 0x74);
    return b;
}

TEST_F(TiffTest, MakersGiveCameraTypes) {
    struct Case {
        const char* name;
        bool big;
        const char* make;
        bool dng;
        int type;
    } cases[] = {
        {"sony", false, "SONY", false, RAW_FILE_TYPE_ARW},
        {"canon", false, "Canon", false, RAW_FILE_TYPE_CR2},
        {"sony, other case", false, "Sony", false, RAW_FILE_TYPE_TIF},
        {"sony, longer text", false, "SONY ", false, RAW_FILE_TYPE_TIF},
        {"nikon", true, "NIKON CORPORATION", false, RAW_FILE_TYPE_NEF},
        {"pentax", true, "PENTAX Corporation ", false, RAW_FILE_TYPE_PEF},
        {"pentax padded", true, "PENTAX             ", false, RAW_FILE_TYPE_PEF},
        {"pentax dng", true, "PENTAX Corporation ", true, RAW_FILE_TYPE_DNG_PENTAX},
        {"dng", true, "Leica", true, RAW_FILE_TYPE_DNG},
        {"plain big-endian after the others", true, "Kodak", false, RAW_FILE_TYPE_TIF},
        // Little-endian walks do not look at the maker of big-endian files.
        {"nikon in a little-endian file", false, "NIKON CORPORATION", false, RAW_FILE_TYPE_TIF},
    };
    for (const Case& c : cases) {
        const carving::Walk w = Measure(tif, WithMake(c.big, c.make, c.dng));
        EXPECT_TRUE(w.ok) << c.name;
        EXPECT_EQ(w.size, 0x200u + 3000) << c.name;
        EXPECT_EQ(w.type, c.type) << c.name;
    }
}

TEST_F(TiffTest, ExtentsTable) {
    struct Case {
        const char* name;
        Bytes file;
        bool ok;
        uint64_t size;
    } cases[] = {
        {"one strip", carving::TiffPicture(), true, 0x200 + 3600},
        // The directory after the image data ends the file.
        {"directory last", Tiff(false, {{0x0111, 4, 1, 8}, {0x0117, 4, 1, 100}}, 0x1000), true, 0x1000 + 30},
        {"tiles", Tiff(true, {{0x0144, 4, 1, 0x1000}, {0x0145, 4, 1, 0x800}}), true, 0x1800},
        {"jpeg thumbnail", Tiff(false, {{0x0201, 4, 1, 0x3000}, {0x0202, 4, 1, 0x500}}), true, 0x3500},
        {"out-of-line data", Tiff(false, {{0x0132, 2, 20, 0x900}}), true, 0x900 + 20},
        {"rational data", Tiff(true, {{0x011A, 5, 3, 0x700}}), true, 0x700 + 24},
        {"exactly 200,000,000", Tiff(false, {{0x0111, 4, 1, 1000}, {0x0117, 4, 1, 199999000}}), true, 200000000},
        {"200,000,001", Tiff(false, {{0x0111, 4, 1, 1000}, {0x0117, 4, 1, 199999001}}), false, 0},
        // Only the directory itself (8 + 2 + 2 x 12 + 4).
        {"no end of strip offset", Tiff(false, {{0x0111, 4, 1, 0xFFFFFFFF}, {0x0117, 4, 1, 100}}), true, 38},
        {"too many entries", [] { Bytes b = carving::TiffPicture(); carving::Le(b, 8, 513, 2); return b; }(), true, 0},
        {"directory past the device", [] { Bytes b = carving::TiffPicture(); carving::Le(b, 4, 0x7FFFFFF0, 4); return b; }(),
         true, 0},
        {"big-endian 0x55", [] { Bytes b = carving::TiffPicture(); carving::Put(b, 0, {'M', 'M', 0, 0x55}); return b; }(),
         true, 0},
    };
    for (const Case& c : cases) {
        const carving::Walk w = Measure(tif, c.file);
        EXPECT_EQ(w.ok, c.ok) << c.name;
        EXPECT_EQ(w.size, c.size) << c.name;
    }
}

TEST_F(TiffTest, StripTables) {
    for (bool big : {false, true}) {
        // Three strips; the last one ends at 12,000,000.
        Bytes b = Tiff(big, {{0x0111, 4, 3, 0x100}, {0x0117, 4, 3, 0x120}});
        auto put = [&](size_t off, uint32_t v) { big ? carving::Be(b, off, v, 4) : carving::Le(b, off, v, 4); };
        put(0x100, 0x1000);
        put(0x104, 0x5000);
        put(0x108, 11000000);
        put(0x120, 0x4000);
        put(0x124, 0x4000);
        put(0x128, 1000000);
        carving::Walk w = Measure(tif, b);
        EXPECT_TRUE(w.ok) << big;
        EXPECT_EQ(w.size, 12000000u) << big;
        // A strip end beyond 32 bits is refused, not wrapped to a small extent.
        put(0x108, 0xFFFFF000u);
        put(0x128, 0x2000);
        w = Measure(tif, b);
        EXPECT_FALSE(w.ok) << big;
        EXPECT_EQ(w.size, 0u) << big;
    }
}

TEST_F(TiffTest, NestedAndNextDirectories) {
    // IFD0 points at an Exif directory and at IFD1; IFD1 holds a thumbnail
    // that ends furthest.
    Bytes b = Tiff(false, {{0x8769, 4, 1, 0x100}, {0x0111, 4, 1, 0x400}, {0x0117, 4, 1, 0x100}}, 8, 0x200);
    carving::PadTo(b, 0x100, 0);
    const Bytes exif = Tiff(false, {{0x9286, 7, 40, 0x600}}, 0x100);
    std::copy(exif.begin() + 0x100, exif.end(), std::back_inserter(b));
    carving::PadTo(b, 0x200, 0);
    const Bytes ifd1 = Tiff(false, {{0x0201, 4, 1, 0x1000}, {0x0202, 4, 1, 0x2345}}, 0x200);
    std::copy(ifd1.begin() + 0x200, ifd1.end(), std::back_inserter(b));
    carving::Walk w = Measure(tif, b);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.size, 0x1000u + 0x2345);

    // SubIFDs given as a table of offsets.
    Bytes sub = Tiff(true, {{0x014A, 4, 2, 0x80}});
    carving::Be(sub, 0x80, 0x100, 4);
    carving::Be(sub, 0x84, 0x200, 4);
    carving::PadTo(sub, 0x100, 0);
    const Bytes s1 = Tiff(true, {{0x0111, 4, 1, 0x3000}, {0x0117, 4, 1, 0x10}}, 0x100);
    std::copy(s1.begin() + 0x100, s1.end(), std::back_inserter(sub));
    carving::PadTo(sub, 0x200, 0);
    const Bytes s2 = Tiff(true, {{0x0111, 4, 1, 0x5000}, {0x0117, 4, 1, 0x10}}, 0x200);
    std::copy(s2.begin() + 0x200, s2.end(), std::back_inserter(sub));
    w = Measure(tif, sub);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.size, 0x5010u);

    // A directory that names itself as the next: a thousand walks, then done.
    const Bytes loop = Tiff(false, {{0x0111, 4, 1, 0x300}, {0x0117, 4, 1, 0x50}}, 8, 8);
    w = Measure(tif, loop);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.size, 0x350u);
    // An Exif directory that points at itself: likewise bounded.
    const Bytes self = Tiff(false, {{0x8769, 4, 1, 8}, {0x0111, 4, 1, 0x300}, {0x0117, 4, 1, 0x50}});
    w = Measure(tif, self);
    EXPECT_TRUE(w.ok);
}

TEST_F(TiffTest, MakerNoteDirectory) {
    // A maker note given inline as a directory offset, read in the file's
    // byte order; its extent replaces what came before it.
    for (bool big : {false, true}) {
        Bytes b = Tiff(big, {{0x927C, 4, 1, 0x100}});
        carving::PadTo(b, 0x100, 0);
        const Bytes note = Tiff(big, {{0x0201, 4, 1, 0x2000}, {0x0202, 4, 1, 0x400}}, 0x100);
        std::copy(note.begin() + 0x100, note.end(), std::back_inserter(b));
        const carving::Walk w = Measure(tif, b);
        EXPECT_TRUE(w.ok) << big;
        EXPECT_EQ(w.size, 0x2400u) << big;
    }
    // A maker-note directory of no entries makes the file unmeasurable.
    Bytes empty = Tiff(false, {{0x927C, 4, 1, 0x100}});
    carving::PadTo(empty, 0x110, 0);
    EXPECT_FALSE(Measure(tif, empty).ok);
}

Bytes Raf(uint16_t entries, uint32_t count = 1) {
    Bytes b;
    carving::Put(b, 0, "FUJIFILMCCD-RAW 0201FF383501");
    carving::PadTo(b, 0x200, 0);
    carving::Be(b, 100, 0x200, 4);       // the directory block
    carving::Le(b, 0x204, 8, 4);         // its directory, relative to the block
    carving::Le(b, 0x208, entries, 2);
    for (uint16_t i = 0; i < entries; ++i) {
        const size_t p = 0x20A + 12 * i;
        carving::Le(b, p, i == 0 ? 0xF007 : i == 1 ? 0xF008 : 0xF100 + i, 2);
        carving::Le(b, p + 2, 4, 2);
        carving::Le(b, p + 4, count, 4);
        carving::Le(b, p + 8, i == 0 ? 0x400 : i == 1 ? 6000 : 0, 4);
    }
    return b;
}

TEST_F(TiffTest, FujifilmBlocks) {
    carving::Walk w = Measure(tif, Raf(2));
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.type, RAW_FILE_TYPE_RAF);
    EXPECT_EQ(w.size, 0x200u + 0x400 + 6000);
    // A count above 10,000: refused.
    w = Measure(tif, Raf(2, 10001));
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.size, 0u);
    // A damaged entry count: no walk, the size is the block's offset.
    w = Measure(tif, Raf(0xFFFF));
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.size, 0x200u);
}

}  // namespace
