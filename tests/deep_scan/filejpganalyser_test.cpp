#include "deep_scan/filejpganalyser.h"

#include <gtest/gtest.h>

#include <vector>

#include "carvingsamples.h"
#include "deep_scan/rawsectorwindow.h"
#include "device/database.h"
#include "filesystem/rawfileinfo.h"
#include "support/memorydevice.h"

namespace {

using carving::Bytes;

class JpegTest : public ::testing::Test {
protected:
    void SetUp() override { CDataBase::GetInstance()->m_bytesPerSector = 512; }
};

struct WalkResult {
    bool ok;
    uint64_t size;
    int type;
};

// The file at sector 2 of a device, followed by tail bytes of the given value.
WalkResult Measure(const Bytes& file, size_t tail = 8 * 512, uint8_t fill = 0x00) {
    Bytes image(2 * 512, 0x77);
    image.insert(image.end(), file.begin(), file.end());
    image.resize((image.size() + tail + 511) / 512 * 512, fill);
    CMemoryDevice dev(image, 512);
    FileJPGAnalyser jpg;
    CRawFileInfo info;
    info.m_startSector = 2;
    info.m_type = RAW_FILE_TYPE_JPG;
    const bool ok = jpg.ComputeSize(&info, &dev);
    return {ok, info.m_size, info.m_type};
}

TEST_F(JpegTest, IdentifyTable) {
    struct Case {
        const char* name;
        std::initializer_list<uint8_t> head;
        const char* text;  // at 6
        bool hit;
    } cases[] = {
        {"jfif", {0xFF, 0xD8, 0xFF, 0xE0}, "JFIF", true},
        {"jfif lower", {0xFF, 0xD8, 0xFF, 0xE0}, "jfif", true},
        {"exif", {0xFF, 0xD8, 0xFF, 0xE1}, "Exif", true},
        {"dqt first", {0xFF, 0xD8, 0xFF, 0xDB}, "????", true},
        {"adobe (CMYK)", {0xFF, 0xD8, 0xFF, 0xEE}, "Adobe", true},
        {"adobe lower", {0xFF, 0xD8, 0xFF, 0xEE}, "adobe", false},
        {"EE without Adobe", {0xFF, 0xD8, 0xFF, 0xEE}, "JFIF", false},
        {"E0 without text", {0xFF, 0xD8, 0xFF, 0xE0}, "????", false},
        {"E2", {0xFF, 0xD8, 0xFF, 0xE2}, "JFIF", false},
        {"no SOI", {0xFF, 0xD9, 0xFF, 0xE0}, "JFIF", false},
    };
    FileJPGAnalyser jpg;
    for (const Case& c : cases) {
        Bytes u(512, 0);
        carving::Put(u, 0, c.head);
        carving::Put(u, 6, c.text);
        CRawFileInfo info;
        EXPECT_EQ(jpg.Identify(u.data(), &info), c.hit) << c.name;
        EXPECT_EQ(info.m_type, c.hit ? RAW_FILE_TYPE_JPG : RAW_FILE_TYPE_RAW) << c.name;
        EXPECT_EQ(info.m_size, 0u) << c.name;
    }
}

// A comment first (ffmpeg's own name, before anything else, for an RGB
// source without an aspect ratio) is a JPEG where the comment ends inside the
// unit and a header segment follows it; the four bytes FF D8 FF FE alone are
// not.
TEST_F(JpegTest, IdentifyACommentFirst) {
    // SOI, COM of 16 bytes ("Lavc59.37.100"), then what follows it at 20.
    auto head = [](uint16_t length, std::initializer_list<uint8_t> next) {
        Bytes u(512, 0x20);
        carving::Put(u, 0, {0xFF, 0xD8, 0xFF, 0xFE});
        carving::Be(u, 4, length, 2);
        carving::Put(u, 6, "Lavc59.37.100");
        u[19] = 0;
        carving::Put(u, 4 + length, next);
        return u;
    };
    struct Case {
        const char* name;
        Bytes unit;
        bool hit;
    } cases[] = {
        {"then a quantisation table", head(16, {0xFF, 0xDB, 0x00, 0x43}), true},
        {"then JFIF", head(16, {0xFF, 0xE0, 0x00, 0x10}), true},
        {"then a frame", head(16, {0xFF, 0xC0, 0x00, 0x11}), true},
        {"then Huffman tables", head(16, {0xFF, 0xC4, 0x01, 0xA2}), true},
        {"then another comment", head(16, {0xFF, 0xFE, 0x00, 0x05}), true},
        {"then text", head(16, {'a', 'b', 'c', 'd'}), false},
        {"then a stuffed byte", head(16, {0xFF, 0x00, 0x00, 0x43}), false},
        {"then another picture", head(16, {0xFF, 0xD8, 0xFF, 0xE0}), false},
        {"then the end of a picture", head(16, {0xFF, 0xD9, 0x00, 0x00}), false},
        {"then a scan", head(16, {0xFF, 0xDA, 0x00, 0x0C}), false},
        {"then a segment of length 1", head(16, {0xFF, 0xDB, 0x00, 0x01}), false},
        {"length 0", head(0, {}), false},
        {"length 1", head(1, {}), false},
        {"running past the unit", head(510, {}), false},
    };
    FileJPGAnalyser jpg;
    for (const Case& c : cases) {
        CRawFileInfo info;
        EXPECT_EQ(jpg.Identify(c.unit.data(), &info), c.hit) << c.name;
        EXPECT_EQ(info.m_size, 0u) << c.name;
    }

    // Such a picture is walked as any other.
    Bytes picture = carving::Jpeg();
    picture.erase(picture.begin() + 2, picture.begin() + 20);  // APP0 out
    const Bytes comment = {0xFF, 0xFE, 0x00, 0x06, 'L', 'a', 'v', 'c'};
    picture.insert(picture.begin() + 2, comment.begin(), comment.end());
    CRawFileInfo info;
    Bytes unit(picture.begin(), picture.begin() + 512);
    ASSERT_TRUE(jpg.Identify(unit.data(), &info));
    const WalkResult r = Measure(picture);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.size, picture.size());
}

TEST_F(JpegTest, WalksFindTheEndMarker) {
    const Bytes jfif = carving::Jpeg();
    WalkResult r = Measure(jfif);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.size, jfif.size());
    EXPECT_EQ(r.type, RAW_FILE_TYPE_JPG);

    // Lower-case "jfif": Identify accepts, the JFIF walk is case-sensitive.
    Bytes lower = jfif;
    carving::Put(lower, 6, "jfif");
    EXPECT_FALSE(Measure(lower).ok);

    // Grey (one component) and CMYK (four) are sized like colour.
    for (int components : {1, 4}) {
        const Bytes other = carving::Jpeg("JFIF", 3000, components);
        r = Measure(other);
        EXPECT_TRUE(r.ok) << components;
        EXPECT_EQ(r.size, other.size()) << components;
    }

    // A plain picture (quantisation table first) is walked too.
    Bytes plain = jfif;
    plain.erase(plain.begin() + 2, plain.begin() + 20);
    r = Measure(plain);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.size, plain.size());

    // The end marker across the 512 KiB window boundary is found.
    Bytes across = carving::Jpeg("JFIF", 524287 - 122);
    ASSERT_EQ(across.size() - 2, 524287u);  // FF is the window's last byte, D9 the next one's first
    r = Measure(across);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.size, across.size());
}

// A picture of any frame kind: SOI, APP0, DQT, an optional DRI, the frame,
// then per scan a DHT (or DAC), the scan header and its data, and EOI.
struct Shape {
    const char* name;
    uint8_t frame;             // start-of-frame marker
    int precision;
    int components;
    std::vector<int> scans;    // components of each scan
    int restartEvery = 0;      // data bytes between restart markers; 0: none
    bool commentBetween = false;  // a comment holding FF D9 after the first scan
};

Bytes Picture(const Shape& s) {
    Bytes b = carving::Jpeg();
    b.resize(20 + 69);  // SOI, APP0, DQT
    auto segment = [&](uint8_t marker, const Bytes& body) {
        b.insert(b.end(), {0xFF, marker});
        carving::Be(b, b.size(), body.size() + 2, 2);
        b.insert(b.end(), body.begin(), body.end());
    };
    if (s.restartEvery) segment(0xDD, {0x00, 0x01});
    Bytes frame = {static_cast<uint8_t>(s.precision), 0x00, 0x10, 0x00, 0x10, static_cast<uint8_t>(s.components)};
    for (int c = 0; c < s.components; ++c) frame.insert(frame.end(), {static_cast<uint8_t>(c + 1), 0x11, 0x00});
    segment(s.frame, frame);
    const bool arithmetic = s.frame >= 0xC8;
    for (size_t i = 0; i < s.scans.size(); ++i) {
        if (i == 1 && s.commentBetween) segment(0xFE, {'e', 'n', 'd', 0xFF, 0xD9, '.'});
        if (arithmetic) {
            segment(0xCC, {0x00, 0x10});
        } else {
            Bytes table(17, 0);
            table[0] = 0x10;
            table[1] = 1;
            table.push_back(0x01);
            segment(0xC4, table);
        }
        Bytes header = {static_cast<uint8_t>(s.scans[i])};
        for (int c = 0; c < s.scans[i]; ++c) header.insert(header.end(), {static_cast<uint8_t>(c + 1), 0x00});
        header.insert(header.end(), {0x00, 0x3F, 0x00});
        segment(0xDA, header);
        int restart = 0;
        for (int k = 1; k <= 900; ++k) {
            b.push_back(static_cast<uint8_t>(0x40 + (k * 7 + int(i)) % 90));
            if (k % 97 == 0) b.insert(b.end(), {0xFF, 0x00});  // a stuffed data byte FF
            if (s.restartEvery && k % s.restartEvery == 0) {
                b.insert(b.end(), {0xFF, static_cast<uint8_t>(0xD0 + restart)});
                restart = (restart + 1) % 8;
            }
        }
    }
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

TEST_F(JpegTest, EveryFrameKindIsSizedByItsOwnWalk) {
    const Shape shapes[] = {
        {"baseline grey", 0xC0, 8, 1, {1}},
        {"baseline colour", 0xC0, 8, 3, {3}},
        {"baseline CMYK", 0xC0, 8, 4, {4}},
        {"baseline, one scan per component", 0xC0, 8, 3, {1, 1, 1}},
        {"baseline with restart markers", 0xC0, 8, 3, {3}, 50},
        {"extended 12-bit", 0xC1, 12, 3, {3}},
        {"extended 12-bit grey", 0xC1, 12, 1, {1}},
        {"progressive", 0xC2, 8, 3, {3, 1, 1, 1, 3, 1}},
        {"progressive grey", 0xC2, 8, 1, {1, 1, 1, 1}},
        {"progressive 12-bit", 0xC2, 12, 3, {3, 1, 1, 1}},
        {"progressive, FF D9 in a comment between scans", 0xC2, 8, 3, {3, 1, 1}, 0, true},
        {"lossless 16-bit", 0xC3, 16, 1, {1}},
        {"arithmetic", 0xC9, 8, 3, {3}},
        {"arithmetic progressive CMYK", 0xCA, 8, 4, {4, 1, 1, 1, 1}},
        {"arithmetic with restart markers", 0xC9, 8, 1, {1}, 64},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        const Bytes file = Picture(s);
        // Followed by another picture: only this one's bytes are counted.
        Bytes two = file;
        const Bytes next = carving::Jpeg();
        two.insert(two.end(), next.begin(), next.end());
        const WalkResult r = Measure(two);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.size, file.size());
        EXPECT_EQ(r.type, RAW_FILE_TYPE_JPG);
    }
}

TEST_F(JpegTest, FramesAndScansThatCannotBeAreRefused) {
    struct Case {
        const char* name;
        Shape shape;
    } cases[] = {
        {"baseline of 12 bits", {"", 0xC0, 12, 3, {3}}},
        {"progressive of 16 bits", {"", 0xC2, 16, 3, {3}}},
        {"lossless of 1 bit", {"", 0xC3, 1, 1, {1}}},
        {"frame of no component", {"", 0xC0, 8, 0, {1}}},
        {"scan of no component", {"", 0xC0, 8, 3, {0}}},
        {"scan of more components than the frame", {"", 0xC0, 8, 1, {3}}},
        {"scan of five components", {"", 0xC0, 8, 5, {5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WalkResult r = Measure(Picture(c.shape));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.size, 0u);
    }

    // A frame or scan header whose length does not match its components.
    Bytes frame = Picture({"", 0xC0, 8, 3, {3}});
    const size_t sof = 20 + 69;
    ASSERT_EQ(frame[sof + 1], 0xC0);
    frame[sof + 3] += 3;
    EXPECT_FALSE(Measure(frame).ok);
    Bytes scan = Picture({"", 0xC0, 8, 3, {3}});
    const size_t sos = sof + 2 + 17 + 2 + 2 + 18;
    ASSERT_EQ(scan[sos + 1], 0xDA);
    scan[sos + 3] -= 2;
    EXPECT_FALSE(Measure(scan).ok);

    // A scan before any frame.
    Bytes noFrame = Picture({"", 0xC0, 8, 3, {3}});
    noFrame[sof + 1] = 0xEF;  // the frame becomes an application segment
    EXPECT_FALSE(Measure(noFrame).ok);
}

// Each walk starts from nothing: a picture walked after another gets its
// own size, also when the earlier one was of another shape or failed.
TEST_F(JpegTest, NothingCarriesOverFromTheFileBefore) {
    const Bytes colour = carving::Jpeg("JFIF", 5000);
    const Bytes grey = carving::Jpeg("JFIF", 800, 1);
    Bytes broken = carving::Jpeg("JFIF", 300);
    broken[20 + 69 + 4] = 12;  // a baseline frame of 12 bits
    Bytes image(2 * 512, 0x77);
    std::vector<uint64_t> starts;
    for (const Bytes* f : {&colour, &grey, static_cast<const Bytes*>(&broken), &grey}) {
        image.resize((image.size() + 511) / 512 * 512, 0);
        starts.push_back(image.size() / 512);
        image.insert(image.end(), f->begin(), f->end());
    }
    image.resize((image.size() / 512 + 8) * 512, 0);
    CMemoryDevice dev(image, 512);
    FileJPGAnalyser jpg;
    const uint64_t want[] = {colour.size(), grey.size(), 0, grey.size()};
    for (size_t i = 0; i < starts.size(); ++i) {
        SCOPED_TRACE(i);
        CRawFileInfo info;
        info.m_startSector = starts[i];
        info.m_type = RAW_FILE_TYPE_JPG;
        EXPECT_EQ(jpg.ComputeSize(&info, &dev), want[i] != 0);
        EXPECT_EQ(info.m_size, want[i]);
    }
}

TEST_F(JpegTest, CameraMakerFromExif) {
    WalkResult r = Measure(carving::ExifJpeg("Canon"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.type, RAW_FILE_TYPE_JPG_CAMERA);
    EXPECT_EQ(r.size, carving::ExifJpeg("Canon").size());
    r = Measure(carving::ExifJpeg(""));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.type, RAW_FILE_TYPE_JPG);

    // Exif without an end marker: no size, false.
    Bytes cut = carving::ExifJpeg("Canon");
    cut.resize(cut.size() - 2);
    r = Measure(cut, 4 * 512, 0x00);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.size, 0u);
}

// The maker's value offset counts from the TIFF header of the segment that
// holds it, also when that segment is not the first one after SOI.
TEST_F(JpegTest, MakerOffsetCountsFromItsOwnTiffHeader) {
    const Bytes withMake = carving::ExifJpeg("NIKON");
    const Bytes noMake = carving::ExifJpeg("");
    // The Exif segment of noMake (4 + its length bytes) then withMake's Exif
    // segment again, then the rest of the picture.
    const size_t segment = 2 + ((size_t{withMake[4]} << 8) | withMake[5]);
    Bytes file(noMake.begin(), noMake.begin() + 2 + static_cast<long>(segment));
    file.insert(file.end(), withMake.begin() + 2, withMake.begin() + 2 + static_cast<long>(segment));
    file.insert(file.end(), noMake.begin() + 2 + static_cast<long>(segment), noMake.end());
    const WalkResult r = Measure(file);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.type, RAW_FILE_TYPE_JPG_CAMERA);
    EXPECT_EQ(r.size, file.size());
}

TEST_F(JpegTest, MissingEndMarkerLeavesTheSizeUnknown) {
    // Scan data from offset 600, no FF D9 on a large device: the search gives
    // up with the window that ends at 52,953,088, and the size is not known.
    Bytes file = carving::Jpeg("JFIF", 100);
    file.resize(file.size() - 2);
    Bytes head(512 * 2, 0);
    std::copy(file.begin(), file.end(), head.begin());
    const size_t sos = 20 + 69 + 19;  // offset of the start-of-scan marker
    ASSERT_EQ(head[sos], 0xFF);
    ASSERT_EQ(head[sos + 1], 0xDA);
    // Put the start-of-scan segment's end at 600 by lengthening the DQT.
    Bytes shifted(head.begin(), head.begin() + 20);
    shifted.insert(shifted.end(), {0xFF, 0xFE});  // a comment segment to pad
    const size_t pad = 600 - (sos + 14) - 4;
    carving::Be(shifted, 22, pad + 2, 2);
    shifted.resize(24 + pad, 0x20);
    shifted.insert(shifted.end(), head.begin() + 20, head.begin() + static_cast<long>(sos + 14));
    ASSERT_EQ(shifted.size(), 600u);
    shifted.resize(1024, 0x5A);

    // A 60 MiB device of 0x5A after the head.
    Bytes image(60 * 1048576, 0x5A);
    std::copy(shifted.begin(), shifted.end(), image.begin());
    CMemoryDevice big(std::move(image), 512);
    FileJPGAnalyser jpg;
    CRawFileInfo info;
    info.m_type = RAW_FILE_TYPE_JPG;
    EXPECT_FALSE(jpg.ComputeSize(&info, &big));
    EXPECT_EQ(info.m_size, 0u);
    EXPECT_LE(big.m_reads, 52953088u / 524288 + 2);

    // On a device that ends first, the walk reaches its end: not known either.
    Bytes smallImage(3 * 524288 + 1024, 0x5A);
    std::copy(shifted.begin(), shifted.end(), smallImage.begin());
    CMemoryDevice small(std::move(smallImage), 512);
    CRawFileInfo info2;
    EXPECT_FALSE(jpg.ComputeSize(&info2, &small));
    EXPECT_EQ(info2.m_size, 0u);
}

// What may follow an FF in scan data: a stuffed 00, a restart marker, fill,
// the end marker, or a segment between scans that reads whole. Anything else
// shows the picture cut there: its size is not known (0), never a later
// picture's end.
TEST_F(JpegTest, AMarkerThatCannotStandInAScanLeavesTheSizeUnknown) {
    const Bytes whole = carving::Jpeg("JFIF", 3000);
    const size_t dataAt = 20 + 69 + 19 + 14;  // the first byte of scan data
    // The picture with `bytes` put 1000 bytes into its scan data, and its
    // own bytes on from there.
    // (or at `at`, where given).
    auto with = [&](std::initializer_list<uint8_t> bytes, size_t at = 0) {
        Bytes b = whole;
        b.insert(b.begin() + static_cast<long>(at ? at : dataAt + 1000), bytes);
        return b;
    };
    // The first 1500 bytes of the picture, then another whole picture.
    Bytes cutBeforeAnother(whole.begin(), whole.begin() + 1500);
    const Bytes next = carving::Jpeg("JFIF", 5000);
    cutBeforeAnother.insert(cutBeforeAnother.end(), next.begin(), next.end());
    struct Case {
        const char* name;
        Bytes file;
        uint64_t size;  // 0: not known
    } cases[] = {
        {"stuffed byte", with({0xFF, 0x00}), whole.size() + 2},
        {"restart marker", with({0xFF, 0xD3}), whole.size() + 2},
        {"fill before a restart marker", with({0xFF, 0xFF, 0xD0}), whole.size() + 3},
        {"a whole comment before the end", with({0xFF, 0xFE, 0x00, 0x04, 'a', 'b'}, whole.size() - 2),
         whole.size() + 6},
        {"cut, then another picture", cutBeforeAnother, 0},
        {"another picture's start", with({0xFF, 0xD8, 0xFF, 0xE0}), 0},
        {"a marker no picture holds", with({0xFF, 0x01}), 0},
        {"a reserved marker", with({0xFF, 0xF0}), 0},
        {"JPG extension marker", with({0xFF, 0xC8}), 0},
        {"a comment that does not read whole", with({0xFF, 0xFE, 0x00, 0x04, 'a', 'b', 'c'}), 0},
        {"a scan header that does not read whole", with({0xFF, 0xDA, 0x00, 0x09, 0x05}), 0},
        {"a table of length 0", with({0xFF, 0xDB, 0x00, 0x00}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WalkResult r = Measure(c.file);
        EXPECT_EQ(r.ok, c.size != 0);
        EXPECT_EQ(r.size, c.size);
    }

    // A picture cut by the device's end, in its scan data or on an FF.
    for (const size_t keep : {size_t{1536}, size_t{2048}}) {
        SCOPED_TRACE(keep);
        Bytes cut(whole.begin(), whole.begin() + static_cast<long>(keep));
        cut[keep - 1] = 0xFF;
        const WalkResult r = Measure(cut, 0);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.size, 0u);
    }
}

TEST_F(JpegTest, ErasedAreaAfterAPlainHeaderIsCapped) {
    // FF D8 FF DB then nothing but FF: the marker walk steps two bytes at a
    // time; it must give up at the limit, not read to the device end.
    Bytes image(120 * 1048576, 0xFF);
    image[1] = 0xD8;
    image[3] = 0xDB;
    CMemoryDevice dev(std::move(image), 512);
    FileJPGAnalyser jpg;
    CRawFileInfo info;
    info.m_type = RAW_FILE_TYPE_JPG;
    EXPECT_FALSE(jpg.ComputeSize(&info, &dev));
    EXPECT_LE(dev.m_reads, FileJPGAnalyser::kLimit / 524288 + 2);
}

}  // namespace
