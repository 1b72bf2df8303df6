#include "deep_scan/filejpganalyser.h"

#include <gtest/gtest.h>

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

    // Grey (one component): the start of scan names one component.
    EXPECT_FALSE(Measure(carving::Jpeg("JFIF", 3000, 1)).ok);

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

TEST_F(JpegTest, MissingEndMarkerStopsAtTheWindowPastTheLimit) {
    // Scan data from offset 600, no FF D9 on a large device: the search ends
    // with the window that ends at 52,953,088.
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
    EXPECT_TRUE(jpg.ComputeSize(&info, &big));
    EXPECT_EQ(info.m_size, 52953090u);

    // On a device that ends first, the size ends with the last window read.
    Bytes smallImage(3 * 524288 + 1000, 0x5A);
    std::copy(shifted.begin(), shifted.end(), smallImage.begin());
    CMemoryDevice small(std::move(smallImage), 512);
    CRawFileInfo info2;
    EXPECT_TRUE(jpg.ComputeSize(&info2, &small));
    EXPECT_EQ(info2.m_size, 4u * 524288 + 2);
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
