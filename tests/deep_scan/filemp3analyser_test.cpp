#include "deep_scan/filemp3analyser.h"

#include <gtest/gtest.h>

#include "carvingmeasure.h"
#include "deep_scan/rawsectorwindow.h"
#include "device/database.h"

namespace {

using carving::Bytes;
using carving::Measure;

class Mp3Test : public ::testing::Test {
protected:
    void SetUp() override { CDataBase::GetInstance()->m_bytesPerSector = 512; }
    FileMP3Analyser mp3;
};

TEST_F(Mp3Test, FrameLengths) {
    struct Case {
        const char* name;
        uint8_t b1, b2;
        uint32_t length;
    } cases[] = {
        {"mpeg-1 layer III 128k 44.1k", 0xFB, 0x90, 417},
        {"same, padded", 0xFB, 0x92, 418},
        {"mpeg-1 layer III 320k 48k", 0xFB, 0xE4, 960},
        {"mpeg-2 layer III 64k 22.05k", 0xF3, 0x80, 208},
        {"mpeg-2.5 layer III 8k 8k", 0xE3, 0x18, 72},
        {"mpeg-1 layer II 192k 48k", 0xFD, 0xA4, 576},
        {"mpeg-1 layer I 384k 44.1k", 0xFF, 0xC0, 416},  // index 12: 384 kbit/s
        {"free format", 0xFB, 0x00, 0},
        {"bitrate index 15", 0xFB, 0xF0, 0},
        {"sample-rate index 3", 0xFB, 0x9C, 0},
        {"reserved version", 0xEB, 0x90, 0},
        {"reserved layer", 0xF9, 0x90, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(GetMpegFrameLength(c.b1, c.b2), c.length) << c.name;

    uint32_t size = 0;
    const uint8_t ok[4] = {0, 0, 2, 1}, bad[4] = {0, 0x80, 0, 0};
    EXPECT_TRUE(DecodeSynchsafeSize(ok, &size));
    EXPECT_EQ(size, 257u);
    EXPECT_FALSE(DecodeSynchsafeSize(bad, &size));
}

TEST_F(Mp3Test, WalksFramesAndTags) {
    const Bytes frames = carving::Mp3(20);
    const uint64_t e = frames.size();  // 267 + 20 frames
    const Bytes tag = carving::Id3v1();
    auto with = [&](std::string_view between, bool addTag) {
        Bytes b = frames;
        carving::Put(b, b.size(), between);
        if (addTag) b.insert(b.end(), tag.begin(), tag.end());
        return b;
    };
    struct Case {
        const char* name;
        Bytes file;
        uint8_t fill;
        uint64_t size;
    } cases[] = {
        // After the last frame the walk looks one byte further for a frame.
        {"no tag", frames, 0x00, e + 1},
        {"tag right at the end", with("", true), 0x00, e + 128},
        {"one stray byte, then the tag", with("x", true), 0x00, e + 1 + 128},
        {"two stray bytes, then the tag", with("xy", true), 0x00, e + 2 + 128},
        {"noise after", frames, 0x37, e + 1},
        {"no frame after the tag", carving::Mp3(0, {0, 0, 2, 1}, 0xFB, 0x90, "hello"), 0x00, 0},
        // Zero padding after the tag is skipped.
        {"zeros before the first frame", [] {
             Bytes b = carving::Mp3(3, {0, 0, 0, 20});
             b.insert(b.begin() + 30, 100, 0);
             return b;
         }(), 0x00, 30u + 100 + 417 + 418 + 417 + 1},
        // A rate index of 3: the walk ends at that frame, nothing divides by zero.
        {"sample-rate index 3", [&] {
             Bytes b = frames;
             b.insert(b.end(), {0xFF, 0xFB, 0x9C, 0x00});
             return b;
         }(), 0x00, e},
    };
    for (const Case& c : cases) {
        const carving::Walk w = Measure(mp3, c.file, 4096, c.fill);
        EXPECT_TRUE(w.ok) << c.name;
        EXPECT_EQ(w.size, c.size) << c.name;
    }
    EXPECT_EQ(frames.size(), 267u + 7 * 418 + 13 * 417);
}

// Frames cut by the device's end: in a frame, right where a frame ends, and
// in the next frame's header. The walk cannot tell where the audio ended.
TEST_F(Mp3Test, FramesCutByTheDeviceEndLeaveTheSizeUnknown) {
    // A tag of 274 bytes: frames at 284, 701, 1119, 1536, 1953, ...
    const Bytes frames = carving::Mp3(20, {0, 0, 2, 18});
    ASSERT_EQ(frames[1536], 0xFF);
    for (const size_t keep : {size_t{1024}, size_t{1536}, size_t{2048}}) {
        SCOPED_TRACE(keep);
        const Bytes cut(frames.begin(), frames.begin() + static_cast<long>(keep));
        const carving::Walk w = Measure(mp3, cut, 0);
        EXPECT_FALSE(w.ok);
        EXPECT_EQ(w.size, 0u);
    }
    // The device ends two bytes into the header of the frame after the
    // third: a tag of 784 bytes puts that header at 2046.
    const Bytes later = carving::Mp3(20, {0, 0, 6, 16});
    ASSERT_EQ(later[2046], 0xFF);
    const carving::Walk w = Measure(mp3, Bytes(later.begin(), later.begin() + 2048), 0);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.size, 0u);

    // The same frames with room after them are sized.
    const carving::Walk whole = Measure(mp3, frames, 4096, 0x00);
    EXPECT_TRUE(whole.ok);
    EXPECT_EQ(whole.size, frames.size() + 1);
}

TEST_F(Mp3Test, TagsThatAreRefused) {
    Bytes v4 = carving::Mp3(3);
    v4[3] = 4;
    Bytes badSize = carving::Mp3(3);
    badSize[7] = 0x80;
    for (const Bytes& b : {v4, badSize}) {
        const carving::Walk w = Measure(mp3, b);
        EXPECT_FALSE(w.ok);
        EXPECT_EQ(w.size, 0u);
    }
}

}  // namespace
