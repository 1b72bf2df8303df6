/*
 * Checks the analysers that work out how long a media file is from its own structure. Most tests
 * build a small file image in memory with the carving builders, let Measure run one analyser over
 * it, and compare the returned ok flag and size. The two results are separate: a refused file
 * gives false with size 0, while some formats report true with size 0 when nothing is recognised.
 * The two cap tests call ComputeSize directly on a 300 MiB device, because they also check the
 * highest sector read.
 */
#include "deep_scan/filemediaanalysers.h"

#include <gtest/gtest.h>

#include "carvingmeasure.h"
#include "deep_scan/rawsectorwindow.h"
#include "device/database.h"

namespace {

using carving::Bytes;
using carving::Measure;

class MediaTest : public ::testing::Test {
protected:
    // The sector size lives in a singleton that outlasts a test, so it is set before each one. The
    // expectations that multiply sectors by 512 depend on it.
    void SetUp() override { CDataBase::GetInstance()->m_bytesPerSector = 512; }
};

constexpr uint64_t kMiB = 1048576;

TEST_F(MediaTest, QuickTimeAtoms) {
    FileMOVAnalyser mov;
    const Bytes movie = carving::QuickTime();
    carving::Walk w = Measure(mov, movie);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.size, 1005028u);

    // Fragments and their index are part of the movie.
    Bytes fragmented;
    carving::Atom(fragmented, "ftyp", 24);
    carving::Atom(fragmented, "moov", 800);
    carving::Atom(fragmented, "moof", 300);
    carving::Atom(fragmented, "mdat", 5000);
    carving::Atom(fragmented, "moof", 300);
    carving::Atom(fragmented, "mdat", 5000);
    carving::Atom(fragmented, "mfra", 100);
    EXPECT_EQ(Measure(mov, fragmented).size, fragmented.size());

    struct Case {
        const char* name;
        uint32_t size;
        const char* type;
    } ends[] = {{"size 4", 4, "free"}, {"size 0", 0, "free"}, {"unknown type", 64, "zzzz"}, {"upper case", 64, "FREE"}};
    // The expected size is the offset where the tested atom starts. Counting the mdat behind it
    // would mean the walk had stepped over a bad atom.
    for (const Case& c : ends) {
        Bytes b;
        carving::Atom(b, "ftyp", 20);
        const size_t at = b.size();
        carving::Atom(b, c.type, c.size);
        carving::Atom(b, "mdat", 100);
        w = Measure(mov, b);
        EXPECT_TRUE(w.ok) << c.name;
        EXPECT_EQ(w.size, at) << c.name;
    }
    // Nothing recognisable: size 0, still true.
    w = Measure(mov, Bytes(512, 0x33));
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.size, 0u);
}

TEST_F(MediaTest, MidiTracks) {
    FileMIDAnalyser mid;
    // 14 bytes of header, then 8 + 100 and 8 + 200 for the tracks: 330.
    EXPECT_EQ(Measure(mid, carving::Midi({100, 200})).size, 330u);
    Bytes lower = carving::Midi({100, 200});
    // 14 + 108 is where the second track's tag starts; in lower case it must still count.
    carving::Put(lower, 14 + 108, "mtrk");
    EXPECT_EQ(Measure(mid, lower).size, 330u);
    Bytes noTrack = carving::Midi({100});
    carving::Put(noTrack, 14, "XTrk");
    const carving::Walk w = Measure(mid, noTrack);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.size, 0u);
    // Cut inside its last track: the size still names the track's end.
    const Bytes whole = carving::Midi({100, 5000});
    // The tracks end at 14 + 108 + 5008 = 5130, though only 1000 bytes are present: the size comes
    // from the track's length field.
    EXPECT_EQ(Measure(mid, Bytes(whole.begin(), whole.begin() + 1000), 0).size, whole.size());
}

TEST_F(MediaTest, OggPages) {
    FileOGGAnalyser ogg;
    carving::Walk w = Measure(ogg, carving::Ogg());
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.size, 283u + 294u);
    // Noise after the last page.
    EXPECT_EQ(Measure(ogg, carving::Ogg(), 4096, 0x4F).size, 577u);
    // Not a page at all.
    w = Measure(ogg, Bytes(512, 'O'));
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.size, 0u);
    // A page whose segment table runs past a window's end is read whole.
    Bytes across;
    while (across.size() < kWindowSectors * 512 - 40) carving::OggPage(across, {255, 255, 100}, 1);
    const size_t pages = across.size();
    carving::OggPage(across, {255, 255, 255, 255, 255, 255, 255, 255}, 2);
    // This last page is found only if the length of the eight-segment page, 27 + 8 + 2040, was
    // summed correctly.
    carving::OggPage(across, {7}, 3);
    EXPECT_EQ(Measure(ogg, across).size, across.size()) << pages;
}

// Every sector of the device is one whole page: the chain never ends.
class EndlessOggDevice : public iDevice {
public:
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        if (first + count > GetSectorCount()) return false;
        m_maxSector = std::max(m_maxSector, first + count - 1);
        Bytes page;
        carving::OggPage(page, {255, 228}, 1);  // 27 + 2 + 483 = 512
        // One 512-byte page is copied into each sector, so bps must not exceed 512.
        for (uint64_t i = 0; i < count; ++i) std::memcpy(static_cast<uint8_t*>(buffer) + i * bps, page.data(), bps);
        return true;
    }
    // Must stay larger than kWalkCap, or the device's end would stop the walk before the cap does.
    uint64_t GetSectorCount() override { return 300 * kMiB / 512; }
    bool Open() override { return true; }
    bool Close() override { return true; }
    uint64_t m_maxSector = 0;
};

TEST_F(MediaTest, OggChainStopsAtTheCap) {
    EndlessOggDevice dev;
    FileOGGAnalyser ogg;
    CRawFileInfo info;
    info.m_type = RAW_FILE_TYPE_OGG;
    EXPECT_TRUE(ogg.ComputeSize(&info, &dev));
    EXPECT_GT(info.m_size, kWalkCap);
    // The page that crosses the cap is still counted whole, so the size may exceed it by up to one
    // 512-byte page.
    EXPECT_LE(info.m_size, kWalkCap + 512);
    EXPECT_LE(dev.m_maxSector * 512, kWalkCap + 2 * kWindowSectors * 512);
}

TEST_F(MediaTest, PngChunks) {
    FilePNGAnalyser png;
    const Bytes image = carving::Png();
    carving::Walk w = Measure(png, image, 4096, 0x61);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.size, image.size());

    // IEND ending at 5,000,000.
    const Bytes large = carving::Png(5000000 - 8 - 25 - 32 - 12 - 12);
    ASSERT_EQ(large.size(), 5000000u);
    EXPECT_EQ(Measure(png, large).size, 5000000u);

    struct Case {
        const char* name;
        Bytes bytes;
        bool ok;
        uint64_t size;
    } cases[] = {
        {"zero width", carving::Png(300, 0, 16), false, 0},
        {"negative height", carving::Png(300, 16, 0x80000000u), false, 0},
        {"no IHDR", [] { Bytes b = carving::Png(); carving::Put(b, 12, "IHDX"); return b; }(), false, 0},
        // A second chunk of 30,000,000 bytes before any image data.
        {"huge chunk before data", [] { Bytes b = carving::Png(); carving::Be(b, 33, 30000000, 4); return b; }(), false, 0},
        // The same after the image data: the file ends at that chunk.
        {"huge chunk after data",
         [] { Bytes b = carving::Png(); carving::Be(b, b.size() - 12, 30000000, 4); return b; }(), true,
         carving::Png().size() - 12},
        {"cut before IEND", [] { Bytes b = carving::Png(); b.resize(b.size() - 12); return b; }(), false, 0},
    };
    for (const Case& c : cases) {
        // With zero fill, the image cut before IEND is followed by zeros where a chunk should
        // start. That is refused, unlike an oversized chunk after the data.
        w = Measure(png, c.bytes, 4096, 0);
        EXPECT_EQ(w.ok, c.ok) << c.name;
        EXPECT_EQ(w.size, c.size) << c.name;
    }
}

TEST_F(MediaTest, PhotoshopSections) {
    FilePSDAnalyser psd;
    struct Case {
        const char* name;
        Bytes bytes;
        bool ok;
        uint64_t size;
    } cases[] = {
        {"raw 3x8bit 100x100", carving::Psd(), true, 30040},
        {"run-length", carving::Psd(3, 40, 50, 8, 1), true, carving::Psd(3, 40, 50, 8, 1).size()},
        {"version 2", [] { Bytes b = carving::Psd(); carving::Be(b, 4, 2, 2); return b; }(), false, 0},
        {"reserved bytes set", [] { Bytes b = carving::Psd(); b[9] = 1; return b; }(), false, 0},
        {"method 3", [] { Bytes b = carving::Psd(); carving::Be(b, 38, 3, 2); return b; }(), false, 0},
    };
    for (const Case& c : cases) {
        const carving::Walk w = Measure(psd, c.bytes);
        EXPECT_EQ(w.ok, c.ok) << c.name;
        EXPECT_EQ(w.size, c.size) << c.name;
    }
    // Raw data of a large image is counted in 64 bits: 4 channels of 16 bits,
    // 300,000 x 300,000 pixels.
    Bytes big = carving::Psd(1, 1, 1, 8, 0);
    // Only the header is patched: channels at 12, the two dimensions at 14 and 18, depth at 22.
    // The expected 720,000,000,040 bytes are computed from these fields, not from data present.
    carving::Be(big, 12, 4, 2);
    carving::Be(big, 14, 300000, 4);
    carving::Be(big, 18, 300000, 4);
    carving::Be(big, 22, 16, 2);
    const carving::Walk w = Measure(psd, big);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.size, 40u + 4ull * 16 * 300000 * 300000 / 8);
}

TEST_F(MediaTest, PhotoshopRowTableEndsAtTheCap) {
    // 65,535 channels of 2^32 - 1 rows: the table is read up to the cap only.
    Bytes head = carving::Psd(1, 1, 1, 8, 1);
    carving::Be(head, 12, 0xFFFF, 2);
    carving::Be(head, 14, 0xFFFFFFFF, 4);
    // Keeps everything up to and including the compression method at 38, so the row table begins
    // at 40.
    head.resize(40);
    carving::HeadDevice dev(300 * kMiB / 512, head, 0x00);
    FilePSDAnalyser psd;
    CRawFileInfo info;
    info.m_type = RAW_FILE_TYPE_PSD;
    EXPECT_TRUE(psd.ComputeSize(&info, &dev));
    EXPECT_GT(info.m_size, kWalkCap);
    // Row entries are two bytes each, so the walk may pass the cap by one entry at most.
    EXPECT_LE(info.m_size, kWalkCap + 2);
    EXPECT_LE(dev.m_maxSector * 512, kWalkCap + 2 * kWindowSectors * 512);
}

TEST_F(MediaTest, PaintShopProBlocks) {
    FilePSPAnalyser psp;
    const Bytes file = carving::Psp({300, 900});
    carving::Walk w = Measure(psp, file, 4096, 0x00);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.size, file.size());
    // One block that ends before 512, nothing after it.
    w = Measure(psp, carving::Psp({100}));
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.size, 0u);
    // No block at 36.
    Bytes noBlock = file;
    // Byte 37 lies inside the first block's marker, which starts at 36.
    noBlock[37] = 'X';
    EXPECT_FALSE(Measure(psp, noBlock).ok);
}

TEST_F(MediaTest, IsoMediaBoxes) {
    FileMP4Analyser mp4;
    const Bytes file = carving::IsoMedia("isom", "isom");
    const carving::Walk w = Measure(mp4, file);
    EXPECT_TRUE(w.ok);
    // Stopping at an earlier box would give a smaller size.
    EXPECT_EQ(w.size, file.size());
}

}  // namespace
