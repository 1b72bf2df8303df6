#include "deep_scan/rawsearchcontroller.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "carvingsamples.h"
#include "deep_scan/rawfileinfo.h"
#include "deep_scan/rawfileinfolist.h"
#include "device/database.h"
#include "deep_scan/searchmachine.h"
#include "device/storagedevicewithcache.h"
#include "scanfakes.h"
#include "support/memorydevice.h"
#include "support/testfiles.h"

namespace {

using carving::Bytes;

// SHA-256 (FIPS 180-4), to compare carved bytes with the manifest.
std::string Sha256(const uint8_t* data, size_t n) {
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
        0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
        0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
        0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
        0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
        0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
        0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    Bytes m(data, data + n);
    m.push_back(0x80);
    while (m.size() % 64 != 56) m.push_back(0);
    for (int i = 7; i >= 0; --i) m.push_back(static_cast<uint8_t>((uint64_t(n) * 8) >> (8 * i)));
    auto rotr = [](uint32_t x, int r) { return (x >> r) | (x << (32 - r)); };
    for (size_t off = 0; off < m.size(); off += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(m[off + 4 * i]) << 24 | uint32_t(m[off + 4 * i + 1]) << 16 | uint32_t(m[off + 4 * i + 2]) << 8 |
                   m[off + 4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
        }
        h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
    }
    std::string out;
    char buf[9];
    for (uint32_t v : h) {
        std::snprintf(buf, sizeof buf, "%08x", v);
        out += buf;
    }
    return out;
}

class RawSearchControllerTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(512); }
    void TearDown() override { Reset(512); }
    static void Reset(uint32_t bps) {
        CDataBase* db = CDataBase::GetInstance();
        db->m_bytesPerSector = bps;
        db->m_scanStopped = 0;
        for (auto* c : {&db->m_fileCount, &db->m_videoCount, &db->m_pictureCount, &db->m_mailCount,
                        &db->m_documentCount, &db->m_archiveCount})
            *c = 0;
    }
};

// Runs the controller over the whole device the way the scan driver does:
// 1000-sector blocks through the block cache.
void Scan(CRAWSearchController& c, iDevice& device, CRawFileInfoList* list) {
    const uint32_t bps = CDataBase::GetInstance()->m_bytesPerSector;
    CStorageDeviceWithCache cache;
    cache.SetInner(&device);
    ASSERT_TRUE(cache.SetBlockSectors(1000));
    c.SetRawFileList(list);
    c.SetDevice(&cache);
    c.SetBlockSize(1000);
    c.BeginScan();
    const uint64_t sectors = device.GetSectorCount();
    for (uint64_t b = 0; b * 1000 < sectors; ++b) {
        ASSERT_TRUE(cache.LoadBlock(b));
        uint64_t n = 0;
        const uint8_t* data = cache.GetBlockData(&n);
        (void)bps;
        c.ProcessSectors(data, b * 1000, n, nullptr);
    }
    c.EndScan(nullptr);
    c.SetDevice(nullptr);
}

struct Planted {
    uint64_t offset;
    uint64_t length;
    std::string name;
    std::string sha256;
};

std::vector<Planted> Manifest() {
    std::ifstream in(FixturePath("carving/manifest.txt"));
    std::vector<Planted> out;
    Planted p;
    while (in >> p.offset >> p.length >> p.name >> p.sha256) out.push_back(p);
    return out;
}

TEST_F(RawSearchControllerTest, PlantedFilesAreFoundAndSized) {
    Bytes image = LoadFixture("carving/carving.img.gz");
    ASSERT_EQ(image.size(), 4u * 1048576);
    const std::vector<Planted> planted = Manifest();
    ASSERT_EQ(planted.size(), 15u);
    CMemoryDevice device(image, 512);
    CRAWSearchController controller;
    CRawFileInfoList list;
    Scan(controller, device, &list);

    // What each planted file must give: its type, and whether the length is
    // exact (a header or walk sizes it), 0 (its walk comes later), or none.
    enum Length { Exact, Zero, ToDeviceEnd, NotFound, FirstEndBlock };
    const std::map<std::string, std::pair<int, Length>> expected = {
        {"photo.jpg", {RAW_FILE_TYPE_JPG, Exact}},  {"big.jpg", {RAW_FILE_TYPE_JPG, Exact}},
        {"board.png", {RAW_FILE_TYPE_PNG, Exact}},   {"anim.gif", {RAW_FILE_TYPE_GIF, Exact}},
        {"plain.bmp", {RAW_FILE_TYPE_BMP, Exact}},  {"icon.ico", {RAW_FILE_TYPE_ICO, Exact}},
        {"scan.tif", {RAW_FILE_TYPE_TIF, Exact}},    {"layer.psd", {RAW_FILE_TYPE_PSD, Exact}},
        {"page.pdf", {RAW_FILE_TYPE_PDF, Exact}},    {"page.html", {RAW_FILE_TYPE_HTML, Exact}},
        {"bundle.zip", {RAW_FILE_TYPE_ZIP, Exact}},  {"bundle.tar", {RAW_FILE_TYPE_TAR, FirstEndBlock}},
        {"page.html.gz", {0, NotFound}},            {"nearmiss.bin", {0, NotFound}},
        {"cut.jpg", {RAW_FILE_TYPE_JPG, ToDeviceEnd}},
    };
    for (const Planted& p : planted) {
        SCOPED_TRACE(p.name);
        ASSERT_EQ(p.offset % 512, 0u);
        const auto& [type, length] = expected.at(p.name);
        const CRawFileInfo* hit = list.FindByStartSector(p.offset / 512);
        if (length == NotFound) {
            EXPECT_EQ(hit, nullptr);
            continue;
        }
        ASSERT_NE(hit, nullptr);
        EXPECT_EQ(hit->m_type, type);
        if (length == Zero) {
            EXPECT_EQ(hit->m_size, 0u);
        }
        if (length == FirstEndBlock) {
            // The members and the first zero block; the record's padding
            // after it is left out.
            EXPECT_EQ(hit->m_size, 7680u);
            EXPECT_LT(hit->m_size, p.length);
        }
        if (length == ToDeviceEnd) {
            EXPECT_EQ(hit->m_size, image.size() - p.offset);
        }
        if (length == Exact) {
            ASSERT_EQ(hit->m_size, p.length);
            EXPECT_EQ(Sha256(image.data() + p.offset, p.length), p.sha256);
        }
    }

    // No hit outside the planted files (noise and zeros give none); inside the
    // tar, the second member's header, the HTML page and the icon stand on
    // sector boundaries and are found as well.
    for (const CRawFileInfo* r : list.GetList()) {
        const uint64_t at = r->m_startSector * 512;
        bool inside = false;
        for (const Planted& p : planted) inside = inside || (at >= p.offset && at < p.offset + p.length);
        EXPECT_TRUE(inside) << at;
    }
    EXPECT_EQ(list.GetCount(), 12u + 4);

    // Counters by category.
    CDataBase* db = CDataBase::GetInstance();
    EXPECT_EQ(db->m_fileCount, list.GetCount());
    EXPECT_EQ(db->m_pictureCount, 8u);  // three JPEGs, BMP, two icons, PNG, PSD (GIF and TIFF count in none)
    EXPECT_EQ(db->m_archiveCount, 3u);  // zip, two tar headers
}

// The same image through the scan driver: its worker thread, its block cache
// and its calling order give the same carved files.
TEST_F(RawSearchControllerTest, ScanDriverRunsTheController) {
    CMemoryDevice device(LoadFixture("carving/carving.img.gz"), 512);
    ASSERT_EQ(device.GetSectorCount(), 8192u);
    CRAWSearchController controller;
    CRawFileInfoList list;
    controller.SetRawFileList(&list);
    CRecordingPane pane;
    CSearchMachine machine;
    machine.SetDevice(&device);
    machine.AddController(&controller);
    ASSERT_EQ(machine.Search(&pane, {}), 1);
    EXPECT_EQ(list.GetCount(), 16u);
    EXPECT_EQ(CDataBase::GetInstance()->m_fileCount, 16u);
    for (const Planted& p : Manifest()) {
        if (p.name != "big.jpg") continue;
        const CRawFileInfo* hit = list.FindByStartSector(p.offset / 512);
        ASSERT_NE(hit, nullptr);
        EXPECT_EQ(hit->m_size, p.length);
    }
}

TEST_F(RawSearchControllerTest, SectorSizesAndUnits) {
    // With 4096-byte sectors only the first 512-byte unit of each sector counts.
    struct Case {
        uint32_t bps;
        size_t at;       // byte offset of a BMP header in the block
        size_t hits;
    } cases[] = {{512, 512 * 3, 1}, {4096, 4096 * 2, 1}, {4096, 4096 * 2 + 512, 0}, {520, 0, 0}, {0, 0, 0}};
    for (const Case& c : cases) {
        Reset(c.bps);
        const uint32_t unit = c.bps ? c.bps : 512;
        Bytes block(unit * 8, 0);
        Bytes bmp = carving::Bmp(600);
        std::copy(bmp.begin(), bmp.begin() + 64, block.begin() + static_cast<long>(c.at));
        CMemoryDevice device(block, unit);
        CRAWSearchController controller;
        CRawFileInfoList list;
        controller.SetRawFileList(&list);
        controller.SetDevice(&device);
        controller.BeginScan();
        controller.ProcessSectors(block.data(), 100, 8, nullptr);
        EXPECT_EQ(list.GetCount(), c.hits) << c.bps << " " << c.at;
        if (c.hits) {
            EXPECT_EQ(list.GetList()[0]->m_startSector, 100 + c.at / unit);
        }
    }
}

TEST_F(RawSearchControllerTest, WithoutAListNothingIsKeptOrCounted) {
    Bytes block(512 * 4, 0);
    Bytes bmp = carving::Bmp(600);
    std::copy(bmp.begin(), bmp.begin() + 64, block.begin());
    CMemoryDevice device(block, 512);
    CRAWSearchController controller;
    controller.SetDevice(&device);
    controller.BeginScan();
    controller.ProcessSectors(block.data(), 0, 4, nullptr);
    EXPECT_EQ(CDataBase::GetInstance()->m_fileCount, 0u);
}

TEST_F(RawSearchControllerTest, SizesAreCutAtTheDeviceEndAndFailedWalksLeaveNothing) {
    // A BMP claiming 4 GiB on a 16-sector device; then a DAT header (no walk,
    // no size: dropped); then a CHM whose 64-bit size is near 2^64.
    Bytes image(16 * 512, 0);
    Bytes bmp = carving::Bmp(600);
    std::copy(bmp.begin(), bmp.begin() + 64, image.begin() + 512 * 2);
    carving::Le(image, 512 * 2 + 2, 0xFFFFFFFFu, 4);
    carving::Put(image, 512 * 5, {0x30, 0x7E, 0, 0, 0, 0, 0, 0});
    CMemoryDevice device(image, 512);
    CRAWSearchController controller;
    CRawFileInfoList list;
    controller.SetRawFileList(&list);
    controller.SetDevice(&device);
    controller.BeginScan();
    controller.ProcessSectors(image.data(), 0, 16, nullptr);
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetList()[0]->m_startSector, 2u);
    EXPECT_EQ(list.GetList()[0]->m_size, 14u * 512);
}

TEST_F(RawSearchControllerTest, StopFlagCutsAWalkShort) {
    // A plain JPEG header over erased flash would walk 50 MiB; with the stop
    // flag set the block ends at once.
    Bytes image(4 * 1048576, 0xFF);
    image[1] = 0xD8;
    image[3] = 0xDB;
    CMemoryDevice device(image, 512);
    CRAWSearchController controller;
    CRawFileInfoList list;
    controller.SetRawFileList(&list);
    controller.SetDevice(&device);
    controller.BeginScan();
    CDataBase::GetInstance()->m_scanStopped = 1;
    controller.ProcessSectors(image.data(), 0, 8, nullptr);
    EXPECT_LE(list.GetCount(), 1u);
    EXPECT_LE(device.m_reads, 1u);
}

}  // namespace
