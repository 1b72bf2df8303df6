// The JPEG decoding walk over pictures tools write: what it proves, what it
// leaves to the marker walk (a lossless picture, a picture whose scans ask
// for more work than its bytes allow), what it says of bytes that run out
// at the size, the stop flag heard inside a decode, and the picture the
// proving decode draws for a caller.
#include "deep_scan/jpegentropycheck.h"

#include <gtest/gtest.h>

#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "deep_scan/filebytereader.h"
#include "deep_scan/fileendcheck.h"
#include "support/encodedjpeg.h"
#include "support/manyscanjpeg.h"
#include "support/memorydevice.h"
#include "support/stoponreaddevice.h"
#include "support/testfiles.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Named {
    std::string name;
    Bytes bytes;
};

// Every picture of jpegfiles/ but the lossless one.
std::vector<Named> ToolPictures() {
    std::vector<Named> out;
    for (const auto& entry : std::filesystem::directory_iterator(FixturePath("jpegfiles"))) {
        const std::string name = entry.path().filename().string();
        if (name != "lossless.jpg") out.push_back({name, LoadFixture("jpegfiles/" + name)});
    }
    std::sort(out.begin(), out.end(), [](const Named& a, const Named& b) { return a.name < b.name; });
    return out;
}

Bytes Sectors(const Bytes& bytes) {
    Bytes out = bytes;
    out.resize((bytes.size() + 511) / 512 * 512 + 512, 0);
    return out;
}

// The JPEG end test walking the bytes from the head.
EndAnswer Walk(const Bytes& bytes, const std::atomic<bool>* stop = nullptr, iDevice* device = nullptr) {
    CMemoryDevice memory(Sectors(bytes), 512);
    CFileByteReader reader(device ? device : &memory, bytes.size(), 512);
    CFileEndCheck check(reader, 512);
    check.SetStopFlag(stop);
    return check.Check("JPG", true);
}

CJpegEntropyCheck::Result Decode(const Bytes& bytes, uint64_t* end = nullptr, const PictureRequest* want = nullptr,
                                 DecodedPicture* picture = nullptr) {
    CMemoryDevice memory(Sectors(bytes), 512);
    CFileByteReader reader(&memory, bytes.size(), 512);
    uint64_t at = 0;
    const CJpegEntropyCheck::Result result = CJpegEntropyCheck::Decode(reader, 0, &at, nullptr, want, picture);
    if (end) *end = at;
    return result;
}

void ExpectProven(const EndAnswer& a) {
    EXPECT_EQ(a.part, ContentPart::Confirmed);
    EXPECT_EQ(a.grade, EndGrade::Exact);
    EXPECT_TRUE(a.bytesChecked);
    EXPECT_FALSE(a.otherBytes);
}

// Structure to the size, bytes unchecked: the marker walk.
void ExpectWalkedByMarkers(const EndAnswer& a) {
    EXPECT_EQ(a.part, ContentPart::Confirmed);
    EXPECT_EQ(a.grade, EndGrade::Exact);
    EXPECT_FALSE(a.bytesChecked);
    EXPECT_FALSE(a.otherBytes);
}

// Pictures ImageMagick, cjpeg, jpegtran and ffmpeg write, progressive ones
// and a flat 8,192 x 8,192 among them, are decoded whole within the budget.
TEST(JpegEntropyCheck, PicturesToolsWriteAreDecodedWhole) {
    const std::vector<Named> pictures = ToolPictures();
    ASSERT_EQ(pictures.size(), 8u);
    for (const Named& p : pictures) {
        SCOPED_TRACE(p.name);
        ASSERT_GT(p.bytes.size(), 10000u);
        const uint64_t before = CJpegEntropyCheck::DecodesStarted();
        ExpectProven(Walk(p.bytes));
        EXPECT_EQ(CJpegEntropyCheck::DecodesStarted() - before, 1u);
    }
}

// libjpeg-turbo here decodes no lossless picture: not a corrupt one, a
// picture whose bytes the marker walk follows, unchecked.
TEST(JpegEntropyCheck, ALosslessPictureIsWalkedByItsMarkers) {
    const Bytes lossless = LoadFixture("jpegfiles/lossless.jpg");
    ASSERT_GT(lossless.size(), 1000u);
    ASSERT_EQ(lossless[3], 0xC3);  // SOF3 first
    EXPECT_EQ(Decode(lossless), CJpegEntropyCheck::Result::Unsupported);
    ExpectWalkedByMarkers(Walk(lossless));
}

// A picture that ends past the size (cut short, or without its end
// marker) could not be confirmed: nothing in its bytes is another file's.
// Another picture's head after the cut is other bytes.
TEST(JpegEntropyCheck, BytesThatRunOutAtTheSizeAreNotOtherBytes) {
    const Bytes baseline = LoadFixture("jpegfiles/ffmpeg.jpg");
    const Bytes progressive = LoadFixture("jpegfiles/cjpeg-progressive.jpg");
    auto cut = [](const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); };
    auto then = [](Bytes b, const Bytes& more) {
        b.insert(b.end(), more.begin(), more.end());
        return b;
    };
    const struct Row {
        const char* what;
        Bytes bytes;
        CJpegEntropyCheck::Result decode;
        bool otherBytes;
    } rows[] = {
        {"baseline cut at half", cut(baseline, baseline.size() / 2), CJpegEntropyCheck::Result::Truncated, false},
        {"baseline without its end marker", cut(baseline, baseline.size() - 2), CJpegEntropyCheck::Result::Truncated,
         false},
        {"progressive cut at half", cut(progressive, progressive.size() / 2), CJpegEntropyCheck::Result::Truncated,
         false},
        {"progressive cut in its last scan", cut(progressive, progressive.size() - 100),
         CJpegEntropyCheck::Result::Truncated, false},
        {"progressive without its end marker", cut(progressive, progressive.size() - 2),
         CJpegEntropyCheck::Result::Truncated, false},
        {"baseline cut at half, then another picture", then(cut(baseline, baseline.size() / 2), progressive),
         CJpegEntropyCheck::Result::Corrupt, true},
        {"progressive cut at half, then another picture", then(cut(progressive, progressive.size() / 2), baseline),
         CJpegEntropyCheck::Result::Corrupt, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Decode(row.bytes), row.decode);
        const EndAnswer a = Walk(row.bytes);
        EXPECT_EQ(a.part, ContentPart::Failed);
        EXPECT_EQ(a.grade, EndGrade::Failed);
        EXPECT_EQ(a.otherBytes, row.otherBytes);
    }
}

// A progressive picture whose scans would make the decoder visit every
// block hundreds of times for its few bytes is not decoded: the marker
// walk follows it, unchecked. The same scans over a small picture fit the
// budget and are decoded: the pictures are valid ones.
TEST(JpegEntropyCheck, ScansAskingForMoreWorkThanTheBytesAllowAreNotDecoded) {
    const Bytes huge = manyscanjpeg::Make(8192, 8192, false, 883);
    ASSERT_LT(huge.size(), 256u * 1024);
    const uint64_t blocks = uint64_t{1024} * 1024 * 883;
    ASSERT_GT(blocks, 50 * CJpegEntropyCheck::WorkBudget(huge.size()));
    EXPECT_EQ(Decode(huge), CJpegEntropyCheck::Result::Unsupported);
    ExpectWalkedByMarkers(Walk(huge));

    for (const bool colour : {false, true}) {
        SCOPED_TRACE(colour ? "colour" : "grey");
        const Bytes small = manyscanjpeg::Make(512, 384, colour, 883);
        EXPECT_EQ(Decode(small), CJpegEntropyCheck::Result::Decoded);
        ExpectProven(Walk(small));
    }
}

// The flag is set once a read reaches the file's last sector: every byte is
// in hand, and what is left of the decode (its last scans, its rows) must
// hear the flag by itself.
TEST(JpegEntropyCheck, AStopSetWhileALargeDecodeRunsAnswersUnchecked) {
    const Bytes picture = LoadFixture("jpegfiles/flat-colour-8192.jpg.gz");
    ASSERT_GT(picture.size(), 2 * CFileByteReader::kWalkReadAhead);
    ExpectProven(Walk(picture));

    std::atomic<bool> stop{false};
    CMemoryDevice memory(Sectors(picture), 512);
    CStopOnReadDevice device(&memory, (picture.size() - 1) / 512 * 512, &stop);
    // The same for the picture of 883 scans whose work is over the budget:
    // the walk that follows it instead hears the flag.
    const Bytes manyScans = manyscanjpeg::Make(8192, 8192, true, 883);
    CMemoryDevice manyScansMemory(Sectors(manyScans), 512);
    std::atomic<bool> manyScansStop{false};
    CStopOnReadDevice manyScansDevice(&manyScansMemory, (manyScans.size() - 1) / 512 * 512, &manyScansStop);
    const struct {
        const char* what;
        const Bytes& bytes;
        std::atomic<bool>& flag;
        iDevice* device;
    } rows[] = {{"flat colour", picture, stop, &device}, {"883 scans", manyScans, manyScansStop, &manyScansDevice}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const EndAnswer a = Walk(row.bytes, &row.flag, row.device);
        EXPECT_TRUE(row.flag.load());
        EXPECT_EQ(a.part, ContentPart::Unchecked);
        EXPECT_EQ(a.grade, EndGrade::None);
        EXPECT_FALSE(a.bytesChecked);
        EXPECT_FALSE(a.otherBytes);
    }

    stop = false;
    CFileByteReader reader(&device, picture.size(), 512);
    uint64_t end = 0;
    DecodedPicture drawn;
    const PictureRequest want{64, false};
    EXPECT_EQ(CJpegEntropyCheck::Decode(reader, 0, &end, &stop, &want, &drawn), CJpegEntropyCheck::Result::Stopped);
    EXPECT_TRUE(drawn.Empty());
}

// 400 x 300, the left half red, the right half blue.
Bytes RedBlue() {
    return EncodedJpeg(400, 300, 95, [](int, uint8_t* row) {
        for (int x = 0; x < 400; ++x) {
            row[x * 3] = x < 200 ? 255 : 0;
            row[x * 3 + 1] = 0;
            row[x * 3 + 2] = x < 200 ? 0 : 255;
        }
    });
}

// A CMYK picture as Adobe's programs write it: inks inverted (255 is none),
// here no cyan or black, full magenta and yellow: red.
Bytes AdobeCmykRed() {
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = 64;
    c.image_height = 32;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);  // writes the Adobe marker
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(64 * 4);
    for (int x = 0; x < 64; ++x) {
        row[x * 4] = 255;
        row[x * 4 + 1] = 0;
        row[x * 4 + 2] = 0;
        row[x * 4 + 3] = 255;
    }
    while (c.next_scanline < c.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    Bytes bytes(out, out + size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}

const uint8_t* Pixel(const DecodedPicture& p, int x, int y) {
    return p.bytes.data() + (static_cast<size_t>(y) * p.width + x) * p.channels;
}

void ExpectNear(const uint8_t* pixel, int r, int g, int b) {
    EXPECT_NEAR(pixel[0], r, 24);
    EXPECT_NEAR(pixel[1], g, 24);
    EXPECT_NEAR(pixel[2], b, 24);
}

// The decode that proves a picture draws it at the smallest of libjpeg's
// scales that gives the longest side asked for, in RGB or RGBA.
TEST(JpegEntropyCheck, TheProvingDecodeDrawsThePictureAsked) {
    const Bytes picture = RedBlue();
    const struct Row {
        int longestSide;
        bool rgba;
        int width, height;
    } rows[] = {
        {1, false, 50, 38},    {50, false, 50, 38},   {51, true, 100, 75},    {100, false, 100, 75},
        {101, true, 200, 150}, {200, false, 200, 150}, {201, false, 400, 300}, {5000, true, 400, 300},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.longestSide);
        const PictureRequest want{row.longestSide, row.rgba};
        DecodedPicture drawn;
        uint64_t end = 0;
        ASSERT_EQ(Decode(picture, &end, &want, &drawn), CJpegEntropyCheck::Result::Decoded);
        EXPECT_EQ(end, picture.size());
        ASSERT_EQ(drawn.width, row.width);
        ASSERT_EQ(drawn.height, row.height);
        ASSERT_EQ(drawn.channels, row.rgba ? 4 : 3);
        ASSERT_EQ(drawn.bytes.size(), size_t(row.width) * row.height * drawn.channels);
        ExpectNear(Pixel(drawn, row.width / 4, row.height / 2), 255, 0, 0);
        ExpectNear(Pixel(drawn, row.width * 3 / 4, row.height / 2), 0, 0, 255);
        if (row.rgba) {
            EXPECT_EQ(Pixel(drawn, 0, 0)[3], 255);
        }
    }

    const PictureRequest want{100, false};
    {  // Grey drawn in RGB.
        DecodedPicture drawn;
        ASSERT_EQ(Decode(LoadFixture("jpegfiles/cjpeg-grey.jpg"), nullptr, &want, &drawn),
                  CJpegEntropyCheck::Result::Decoded);
        ASSERT_EQ(drawn.width, 100);
        ASSERT_EQ(drawn.height, 75);
        const uint8_t* p = Pixel(drawn, 40, 30);
        EXPECT_EQ(p[0], p[1]);
        EXPECT_EQ(p[1], p[2]);
    }
    {  // Adobe's CMYK made RGB.
        DecodedPicture drawn;
        ASSERT_EQ(Decode(AdobeCmykRed(), nullptr, &want, &drawn), CJpegEntropyCheck::Result::Decoded);
        ASSERT_EQ(drawn.width, 64);
        ExpectNear(Pixel(drawn, 30, 15), 255, 0, 0);
    }
    {  // A picture cut short proves nothing and shows nothing.
        DecodedPicture drawn;
        const Bytes cut(picture.begin(), picture.begin() + static_cast<long>(picture.size() / 2));
        EXPECT_EQ(Decode(cut, nullptr, &want, &drawn), CJpegEntropyCheck::Result::Truncated);
        EXPECT_TRUE(drawn.Empty());
        EXPECT_TRUE(drawn.bytes.empty());
    }
    {  // The end test hands the request to its decode of the first picture.
        CMemoryDevice memory(Sectors(picture), 512);
        CFileByteReader reader(&memory, picture.size(), 512);
        CFileEndCheck check(reader, 512);
        DecodedPicture drawn;
        check.WantPicture(&want, &drawn);
        ExpectProven(check.Check("JPG", true));
        EXPECT_EQ(drawn.width, 100);
    }
}

// Every decode is counted, so that a test can tell how often a file was
// decoded.
TEST(JpegEntropyCheck, DecodesAreCounted) {
    const Bytes picture = RedBlue();
    const uint64_t before = CJpegEntropyCheck::DecodesStarted();
    ExpectProven(Walk(picture));
    EXPECT_EQ(CJpegEntropyCheck::DecodesStarted() - before, 1u);
    EXPECT_EQ(Decode(picture), CJpegEntropyCheck::Result::Decoded);
    EXPECT_EQ(CJpegEntropyCheck::DecodesStarted() - before, 2u);
}

}  // namespace
