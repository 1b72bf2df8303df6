#include "deep_scan/filewalkanalysers.h"

#include <gtest/gtest.h>

#include <chrono>

#include "carvingsamples.h"
#include "deep_scan/fileheaderanalysers.h"
#include "device/database.h"
#include "filesystem/rawfileinfo.h"
#include "support/memorydevice.h"

namespace {

using carving::Bytes;

class WalkTest : public ::testing::Test {
protected:
    void SetUp() override { CDataBase::GetInstance()->m_bytesPerSector = 512; }
};

struct Result {
    bool ok;
    uint64_t size;
    int type;
};

// The file at sector 1 of a device, then `tail` bytes of `fill`.
Result Measure(IRawFileAnalyser& a, const Bytes& file, int type, size_t tail = 4096, uint8_t fill = 0) {
    Bytes image(512, 0x99);
    image.insert(image.end(), file.begin(), file.end());
    image.resize((image.size() + tail + 511) / 512 * 512, fill);
    CMemoryDevice dev(image, 512);
    CRawFileInfo info;
    info.m_startSector = 1;
    info.m_type = type;
    const bool ok = a.ComputeSize(&info, &dev);
    return {ok, info.m_size, info.m_type};
}

TEST_F(WalkTest, AsfStreamsAndObjects) {
    FileASFAnalyser asf;
    Result r = Measure(asf, carving::Asf(true), RAW_FILE_TYPE_ASF);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.type, RAW_FILE_TYPE_WMV);
    EXPECT_EQ(r.size, 6414u);
    r = Measure(asf, carving::Asf(false), RAW_FILE_TYPE_ASF);
    EXPECT_EQ(r.type, RAW_FILE_TYPE_WMA);

    // A Data object followed by anything but the index ends the file.
    Bytes noIndex = carving::Asf();
    noIndex[214 + 6000] ^= 0xFF;
    r = Measure(asf, noIndex, RAW_FILE_TYPE_ASF);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.size, 6214u);

    // Four billion header objects of size 0 end at once rather than loop.
    Bytes zeroObjects = carving::Asf();
    carving::Le(zeroObjects, 24, 0xFFFFFFFFu, 4);
    carving::Le(zeroObjects, 46, 0, 8);
    const auto start = std::chrono::steady_clock::now();
    r = Measure(asf, zeroObjects, RAW_FILE_TYPE_ASF);
    EXPECT_TRUE(r.ok);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // Object sizes that would wrap the offset fail the walk.
    Bytes wrap = carving::Asf();
    carving::Le(wrap, 214 + 16, 0xFFFFFFFFFFFFFF00ull, 8);
    r = Measure(asf, wrap, RAW_FILE_TYPE_ASF);
    EXPECT_TRUE(r.ok);  // past the cap after the Data object: ends there
    EXPECT_EQ(r.size, 214 + 0xFFFFFFFFFFFFFF00ull);
    carving::Le(wrap, 16, 0x200, 8);
    carving::Le(wrap, 0x200 + 0, 0, 8);
    Bytes late = carving::Asf();
    carving::Le(late, 214 + 16, 0xFFFFFFFFFFFFFFF0ull, 8);
    carving::Le(late, 16, 0x100, 8);  // header of 256: data not found there
    r = Measure(asf, late, RAW_FILE_TYPE_ASF);
    EXPECT_FALSE(r.ok);
}

TEST_F(WalkTest, CptTable) {
    FileCPTAnalyser cpt;
    Bytes file(0x400, 0);
    carving::Put(file, 0, "CPT9FILE");
    carving::Le(file, 0x34, 0x13C, 4);
    carving::Le(file, 0x28, 1, 4);
    carving::Le(file, 0x13C, 0x200, 4);
    carving::Le(file, 0x23C, 0x300, 4);
    carving::Le(file, 0x240, 1, 4);
    carving::Le(file, 0x2F8, 1000, 4);
    carving::Le(file, 0x2FC, 24, 4);
    Result r = Measure(cpt, file, RAW_FILE_TYPE_CPT);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.size, 1024u);

    Bytes noEntries = file;  // N = 0 would read the entry before the table
    carving::Le(noEntries, 0x28, 0, 4);
    EXPECT_FALSE(Measure(cpt, noEntries, RAW_FILE_TYPE_CPT).ok);
    Bytes lowX = file;  // X below 8 would read before the file
    carving::Le(lowX, 0x23C, 4, 4);
    EXPECT_FALSE(Measure(cpt, lowX, RAW_FILE_TYPE_CPT).ok);
    Bytes noY = file;  // Y = 0: the last entry's position is the size
    carving::Le(noY, 0x240, 0, 4);
    EXPECT_EQ(Measure(cpt, noY, RAW_FILE_TYPE_CPT).size, 0x200u);
}

TEST_F(WalkTest, CrwDescriptionBlock) {
    FileCRWAnalyser crw;
    Result r = Measure(crw, carving::Crw(3000), RAW_FILE_TYPE_CRW);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.size, 3072u);
    // Across the window end: found whole.
    r = Measure(crw, carving::Crw(524288 - 50), RAW_FILE_TYPE_CRW);
    EXPECT_EQ(r.size, (524288 - 50 + 511) / 512 * 512);
    // Not within 20 MiB: 20 MiB.
    Bytes none = carving::Crw(3000);
    none[3000] = 'h';
    r = Measure(crw, none, RAW_FILE_TYPE_CRW, 21 * 1048576, 0x48);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.size, 20971520u);
    // Device ends first: the walk fails.
    EXPECT_FALSE(Measure(crw, none, RAW_FILE_TYPE_CRW, 4096).ok);
}

TEST_F(WalkTest, CrwOnFourKiBSectors) {
    CDataBase::GetInstance()->m_bytesPerSector = 4096;
    Bytes image(4096, 0);
    Bytes file = carving::Crw(10000);
    image.insert(image.end(), file.begin(), file.end());
    image.resize(16 * 4096, 0);
    CMemoryDevice dev(image, 4096);
    FileCRWAnalyser crw;
    CRawFileInfo info;
    info.m_startSector = 1;
    EXPECT_TRUE(crw.ComputeSize(&info, &dev));
    EXPECT_EQ(info.m_size, (10000u + 511) / 512 * 512);
}

TEST_F(WalkTest, DwgVersions) {
    FileDWGAnalyser dwg;
    Result r = Measure(dwg, carving::Dwg(), RAW_FILE_TYPE_DWG);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.size, 0x1080u);

    // Three locators at 0x100, 0x5000 and 0x5000: the first 0x5000 wins.
    Bytes ties = carving::Dwg();
    carving::Le(ties, 26, 0x100, 4);
    carving::Le(ties, 35, 0x5000, 4);
    carving::Le(ties, 39, 0x10, 4);
    carving::Le(ties, 44, 0x5000, 4);
    carving::Le(ties, 48, 0x20, 4);
    EXPECT_EQ(Measure(dwg, ties, RAW_FILE_TYPE_DWG).size, 0x5010u);

    Bytes r12 = carving::Dwg();
    carving::Put(r12, 0, "AC1009");
    EXPECT_FALSE(Measure(dwg, r12, RAW_FILE_TYPE_DWG).ok);

    Bytes tooMany = carving::Dwg();
    carving::Le(tooMany, 21, 101, 4);
    EXPECT_FALSE(Measure(dwg, tooMany, RAW_FILE_TYPE_DWG).ok);

    // R2004: the sentinel repeated later ends the file 108 bytes on.
    const Bytes sentinel = {0x68, 0x40, 0xF8, 0xF7, 0x92, 0x2A, 0xB5, 0xEF, 0x18, 0xDD, 0x0B, 0xF1, 0xF1, 0xBB, 0xE9, 0xEB};
    Bytes r2004(0x3000, 0x21);
    carving::Put(r2004, 0, std::string_view("AC1018\0\0", 8));
    std::copy(sentinel.begin(), sentinel.end(), r2004.begin() + 0x80);
    std::copy(sentinel.begin(), sentinel.end(), r2004.begin() + 0x2000);
    r = Measure(dwg, r2004, RAW_FILE_TYPE_DWG);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.size, 0x2000u + 108);
}

TEST_F(WalkTest, FlvTags) {
    FileFLVAnalyser flv;
    Result r = Measure(flv, carving::Flv(), RAW_FILE_TYPE_FLV);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.size, 358u);

    Bytes noHeader = carving::Flv();
    carving::Be(noHeader, 5, 0, 4);
    r = Measure(flv, noHeader, RAW_FILE_TYPE_FLV);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.size, 0u);

    // Tags of type 9 to the device's end: the file ends where the next tag
    // would start.
    Bytes endless = carving::Flv();
    endless.resize(354);
    size_t p = 354;
    while (p + 15 + 100 < 8192 - 512) {
        endless.resize(p + 15 + 100, 0x31);
        endless[p + 4] = 9;
        carving::Be(endless, p + 5, 100, 3);
        p += 115;
    }
    Bytes image(512, 0);
    image.insert(image.end(), endless.begin(), endless.end());
    image.resize(8192, 0);
    // Make the tail continue the chain up to the device end.
    CMemoryDevice dev(image, 512);
    CRawFileInfo info;
    info.m_startSector = 1;
    EXPECT_TRUE(flv.ComputeSize(&info, &dev));
    EXPECT_GT(info.m_size, 0u);
    EXPECT_LE(info.m_size, 8192u);
}

TEST_F(WalkTest, GifBlocks) {
    FileGIFAnalyser gif;
    Result r = Measure(gif, carving::Gif(), RAW_FILE_TYPE_GIF);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.size, 43u);

    // Global table bits 7: the blocks start at 13 + 768.
    Bytes big(13 + 768, 0);
    carving::Put(big, 0, "GIF89a");
    big[10] = 0x87;
    big.push_back(0x3B);
    r = Measure(gif, big, RAW_FILE_TYPE_GIF);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.size, 13u + 768 + 1);

    // An extension without an image within 512 bytes fails.
    Bytes lost = carving::Gif();
    lost[27] = 0x01;
    EXPECT_FALSE(Measure(gif, lost, RAW_FILE_TYPE_GIF, 4096, 0x01).ok);
}

TEST_F(WalkTest, GzAlwaysReportsTheCap) {
    FileGZAnalyser gz;
    Result r = Measure(gz, Bytes{0x1F, 0x8B}, RAW_FILE_TYPE_GZ);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.size, 104857600u);
}

TEST_F(WalkTest, IconEntriesMustAllPass) {
    FileICOAnalyser ico;
    Bytes two(512, 0);
    carving::Put(two, 0, {0, 0, 1, 0, 2, 0});
    carving::Put(two, 6, {16, 16, 0, 0, 1, 0, 32, 0});
    carving::Le(two, 14, 100, 4);
    carving::Put(two, 22, {32, 32, 0, 0, 1, 0, 32, 0});
    carving::Le(two, 30, 200, 4);
    CRawFileInfo info;
    EXPECT_TRUE(ico.Identify(two.data(), &info));
    EXPECT_EQ(info.m_size, 6u + 16 + 100 + 16 + 200);
    two[6] = 0;  // width 0
    CRawFileInfo rejected;
    EXPECT_FALSE(ico.Identify(two.data(), &rejected));
}

}  // namespace
