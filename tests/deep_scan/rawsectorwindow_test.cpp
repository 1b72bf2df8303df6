#include "deep_scan/rawsectorwindow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include "carvingsamples.h"
#include "deep_scan/filejpganalyser.h"
#include "device/database.h"
#include "device/storagedevicewithcache.h"
#include "filesystem/rawfileinfo.h"
#include "support/memorydevice.h"

namespace {

using carving::Bytes;

class RawSectorWindowTest : public ::testing::Test {
protected:
    void SetUp() override { SetSectorSize(512); }
    void TearDown() override {
        SetSectorSize(512);
        CDataBase::GetInstance()->m_scanStopped = 0;
    }
    static void SetSectorSize(uint32_t bps) { CDataBase::GetInstance()->m_bytesPerSector = bps; }
};

// Each byte holds a function of its absolute offset, so any misplaced read shows.
std::unique_ptr<CMemoryDevice> PatternDevice(uint64_t sectors, uint32_t bps) {
    auto d = std::make_unique<CMemoryDevice>(sectors, bps);
    for (size_t i = 0; i < d->Bytes().size(); ++i) d->Bytes()[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
    return d;
}

uint8_t PatternAt(uint64_t i) { return static_cast<uint8_t>((i * 7 + i / 251) & 0xFF); }

TEST_F(RawSectorWindowTest, WindowsAreRereadOnlyWhenLeftAndCountRemainingSectors) {
    auto dev = PatternDevice(4096, 512);
    CRawSectorWindow w(dev.get(), 10);
    const uint64_t base = 10 * 512;
    const uint8_t* p = w.GetAt(524287);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, PatternAt(base + 524287));
    EXPECT_EQ(w.GetRemainingSectors(), 1u);
    EXPECT_EQ(w.GetReadCount(), 1u);
    EXPECT_NE(w.GetAt(100), nullptr);
    EXPECT_EQ(w.GetReadCount(), 1u);  // same window, no read
    p = w.GetAt(524288);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, PatternAt(base + 524288));
    EXPECT_EQ(w.GetRemainingSectors(), 1024u);
    EXPECT_EQ(w.GetReadCount(), 2u);
    EXPECT_NE(w.GetAt(524287), nullptr);
    EXPECT_EQ(w.GetReadCount(), 3u);  // back to the first window
}

TEST_F(RawSectorWindowTest, FourKiBSectorsUseTheirOwnWindowSize) {
    SetSectorSize(4096);
    auto dev = PatternDevice(3000, 4096);
    CRawSectorWindow w(dev.get(), 2);
    const uint8_t* p = w.GetAt(12288);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, PatternAt(2 * 4096 + 12288));
    EXPECT_EQ(w.GetRemainingSectors(), 1021u);
    p = w.GetAt(1024ull * 4096 + 5);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, PatternAt(2 * 4096 + 1024ull * 4096 + 5));
}

TEST_F(RawSectorWindowTest, UnsupportedSectorSizesReadNothing) {
    for (uint32_t bps : {0u, 520u, 1024u, 2048u}) {
        SetSectorSize(bps);
        CMemoryDevice dev(64, bps ? bps : 512);
        CRawSectorWindow w(&dev, 0);
        EXPECT_EQ(w.GetAt(0), nullptr) << bps;
    }
}

TEST_F(RawSectorWindowTest, FieldAcrossTheWindowEndIsReadWhole) {
    auto dev = PatternDevice(4096, 512);
    CRawSectorWindow w(dev.get(), 0);
    ASSERT_NE(w.GetAt(0), nullptr);
    // Eight bytes starting three before the window's end.
    const uint8_t* p = w.GetAt(524285, 8);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], PatternAt(524285 + i)) << i;
    // The longest field too, and one that is too long is refused.
    p = w.GetAt(524288 * 2 - 100, kMaxWindowField);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[kMaxWindowField - 1], PatternAt(524288 * 2 - 100 + kMaxWindowField - 1));
    EXPECT_EQ(w.GetAt(0, kMaxWindowField + 1), nullptr);
    EXPECT_EQ(w.GetAt(0, 0), nullptr);
}

TEST_F(RawSectorWindowTest, DeviceEndReadsZerosThenNothing) {
    auto dev = PatternDevice(1500, 512);  // the second window of a file at 0 is short
    CRawSectorWindow w(dev.get(), 0);
    const uint64_t end = 1500ull * 512;
    const uint8_t* p = w.GetAt(end - 1, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, PatternAt(end - 1));
    EXPECT_EQ(w.GetRemainingSectors(), 1u);
    p = w.GetAt(end + 10, 4);  // past the end, inside the short window
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0] | p[1] | p[2] | p[3], 0);
    EXPECT_EQ(w.GetRemainingSectors(), 0u);
    EXPECT_EQ(w.GetAt(2 * 524288), nullptr);  // a window that starts past the end
    // A file that starts past the end reads nothing at all.
    CRawSectorWindow beyond(dev.get(), 1500);
    EXPECT_EQ(beyond.GetAt(0), nullptr);
}

TEST_F(RawSectorWindowTest, FailedReadGivesNull) {
    auto dev = PatternDevice(4096, 512);
    dev->FailSector(1030);
    CRawSectorWindow w(dev.get(), 0);
    EXPECT_NE(w.GetAt(0), nullptr);
    EXPECT_EQ(w.GetAt(524288), nullptr);
}

TEST_F(RawSectorWindowTest, TwoWindowsOnOneThreadEachSeeTheirOwnBytes) {
    auto dev = PatternDevice(4096, 512);
    CRawSectorWindow a(dev.get(), 0);
    CRawSectorWindow b(dev.get(), 2000);
    EXPECT_EQ(*a.GetAt(5), PatternAt(5));
    EXPECT_EQ(*b.GetAt(5), PatternAt(2000 * 512 + 5));
    EXPECT_EQ(*a.GetAt(6), PatternAt(6));  // reloaded after b took the buffer
}

TEST_F(RawSectorWindowTest, BytesInsideTheCachedBlockComeFromIt) {
    auto dev = PatternDevice(5000, 512);
    CStorageDeviceWithCache cache;
    cache.SetInner(dev.get());
    ASSERT_TRUE(cache.SetBlockSectors(1000));
    ASSERT_TRUE(cache.LoadBlock(2));  // sectors 2000..2999
    const uint64_t readsBefore = dev->m_reads;
    CRawSectorWindow w(&cache, 2100);
    const uint8_t* p = w.GetAt(1000, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[15], PatternAt(2100 * 512 + 1015));
    EXPECT_EQ(w.GetReadCount(), 0u);
    EXPECT_EQ(dev->m_reads, readsBefore);
    EXPECT_EQ(w.GetRemainingSectors(), 1024u - 1);
    // Past the block, the window reads through the cache device as usual.
    p = w.GetAt(900ull * 512, 4);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], PatternAt(3000ull * 512));
    EXPECT_EQ(w.GetReadCount(), 1u);
}

TEST_F(RawSectorWindowTest, StopFlagEndsReads) {
    auto dev = PatternDevice(64, 512);
    std::atomic<int> stop{0};
    CWalkStopScope scope(&stop);
    CRawSectorWindow w(dev.get(), 0);
    EXPECT_NE(w.GetAt(0), nullptr);
    stop = 1;
    EXPECT_TRUE(IsWalkStopped());
    EXPECT_EQ(w.GetAt(0), nullptr);
}

// Walks on two threads at once (the scan and the recovery's content check)
// each keep their own window: neither sees the other's bytes.
TEST_F(RawSectorWindowTest, WalksOnTwoThreadsDoNotMix) {
    Bytes a = carving::Jpeg("JFIF", 700000);
    Bytes b = carving::IsoMedia();
    a.resize((a.size() / 512 + 4) * 512, 0);
    b.resize((b.size() / 512 + 4) * 512, 0);
    CMemoryDevice devA(a, 512), devB(b, 512);
    std::atomic<int> wrong{0};
    std::thread t1([&] {
        FileJPGAnalyser jpg;
        for (int i = 0; i < 40; ++i) {
            CRawFileInfo info;
            if (!jpg.ComputeSize(&info, &devA) || info.m_size != 700000 + 124) ++wrong;
        }
    });
    std::thread t2([&] {
        for (int i = 0; i < 400; ++i) {
            CRawFileInfo info;
            if (!WalkIsoBmffBoxes(&info, &devB) || info.m_size != 103024) ++wrong;
        }
    });
    t1.join();
    t2.join();
    EXPECT_EQ(wrong, 0);
}

// --- box walker ------------------------------------------------------------

uint64_t Walk(const Bytes& file, bool* ok) {
    Bytes image(file);
    image.resize((image.size() / 512 + 8) * 512, 0);
    CMemoryDevice dev(image, 512);
    CRawFileInfo info;
    *ok = WalkIsoBmffBoxes(&info, &dev);
    return info.m_size;
}

TEST_F(RawSectorWindowTest, BoxWalker) {
    bool ok = false;
    EXPECT_EQ(Walk(carving::IsoMedia(), &ok), 103024u);
    EXPECT_TRUE(ok);

    Bytes small;  // ftyp (24) and free (16): end 40 is below 4000
    carving::Be(small, 0, 24, 4);
    carving::Put(small, 4, "ftypisom");
    carving::Be(small, 24, 16, 4);
    carving::Put(small, 28, "FREE");
    EXPECT_EQ(Walk(small, &ok), 0u);
    EXPECT_FALSE(ok);

    // A box of 3 GiB: the end stays positive and exact in 64 bits.
    Bytes big = carving::IsoMedia();
    carving::Be(big, 3024, 0xC0000000u, 4);
    EXPECT_EQ(Walk(big, &ok), 3024u + 0xC0000000u);
    EXPECT_TRUE(ok);

    for (uint32_t first : {0u, 0xFFFFFFFFu}) {
        Bytes bad = carving::IsoMedia();
        carving::Be(bad, 0, first, 4);
        Walk(bad, &ok);
        EXPECT_FALSE(ok) << first;
    }
}

TEST_F(RawSectorWindowTest, BoxWalkerStopsAfterFiveHundredBoxes) {
    Bytes file;
    carving::Be(file, 0, 24, 4);
    carving::Put(file, 4, "ftypisom");
    file.resize(24, 0);
    for (int i = 0; i < 700; ++i) {
        carving::Be(file, file.size(), 100, 4);
        carving::Put(file, file.size(), "free");
        file.resize(file.size() + 92, 0);
    }
    bool ok = false;
    EXPECT_EQ(Walk(file, &ok), 24u + 500 * 100);
    EXPECT_TRUE(ok);
}

// --- footer search -----------------------------------------------------------

struct FooterCase {
    const char* name;
    size_t at;           // where the footer is written; 0 = nowhere
    const char* text;    // as written
    uint64_t limit;
    bool ok;
    uint64_t size;
};

TEST_F(RawSectorWindowTest, FooterSearch) {
    const FooterCase cases[] = {
        {"lower case", 5000, "</html>", 0, true, 5007},
        {"across the window end", 524285, "</HTML>", 0, true, 524292},
        {"at the start", 0, "</HTML>", 0, true, 7},
        {"limit passed", 0, "", 100000, true, 100001},
        {"device end first", 0, "", 0, false, 0},
    };
    for (const FooterCase& c : cases) {
        Bytes image(3 * 524288, 'x');
        if (std::strlen(c.text)) carving::Put(image, c.at, c.text);
        CMemoryDevice dev(image, 512);
        FOOTER_PATTERN footer = {{'<', '/', 'H', 'T', 'M', 'L', '>'}, 7, c.limit};
        CRawFileInfo info;
        EXPECT_EQ(FindFooterPattern(&info, &dev, &footer), c.ok) << c.name;
        EXPECT_EQ(info.m_size, c.size) << c.name;
    }
}

}  // namespace
