#include "deep_scan/rawsearchcontroller.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "carvingrecall.h"
#include "carvingsamples.h"
#include "deep_scan/searchmachine.h"
#include "device/database.h"
#include "device/storagedevicewithcache.h"
#include "filesystem/rawfileinfo.h"
#include "filesystem/rawfileinfolist.h"
#include "scanfakes.h"
#include "support/memorydevice.h"
#include "support/sha256.h"
#include "support/testfiles.h"

namespace {

using carving::Bytes;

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

using carving::Planted;

std::vector<Planted> Manifest() { return carving::ReadManifest("carving/manifest.txt"); }

TEST_F(RawSearchControllerTest, PlantedFilesAreFoundAndSized) {
    Bytes image = LoadFixture("carving/carving.img.gz");
    ASSERT_EQ(image.size(), 4u * 1048576);
    const std::vector<Planted> planted = Manifest();
    ASSERT_EQ(planted.size(), 20u);
    CMemoryDevice device(image, 512);
    CRAWSearchController controller;
    CRawFileInfoList list;
    Scan(controller, device, &list);

    // What each planted file must give: its type, and whether the length is
    // exact (a header or walk sizes it), 0 (its walk comes later), or none.
    enum Length { Exact, Zero, NotFound, FirstEndBlock };
    const std::map<std::string, std::pair<int, Length>> expected = {
        {"photo.jpg", {RAW_FILE_TYPE_JPG, Exact}},  {"big.jpg", {RAW_FILE_TYPE_JPG, Exact}},
        {"board.png", {RAW_FILE_TYPE_PNG, Exact}},   {"anim.gif", {RAW_FILE_TYPE_GIF, Exact}},
        {"plain.bmp", {RAW_FILE_TYPE_BMP, Exact}},  {"icon.ico", {RAW_FILE_TYPE_ICO, Exact}},
        {"scan.tif", {RAW_FILE_TYPE_TIF, Exact}},    {"layer.psd", {RAW_FILE_TYPE_PSD, Exact}},
        {"page.pdf", {RAW_FILE_TYPE_PDF, Exact}},    {"page.html", {RAW_FILE_TYPE_HTML, Exact}},
        {"bundle.zip", {RAW_FILE_TYPE_ZIP, Exact}},  {"bundle.tar", {RAW_FILE_TYPE_TAR, FirstEndBlock}},
        {"page.html.gz", {0, NotFound}},            {"nearmiss.bin", {0, NotFound}},
        {"cut.jpg", {RAW_FILE_TYPE_JPG, Zero}},  // its scan data runs to the device's end: no end known
        {"grey.jpg", {RAW_FILE_TYPE_JPG, Exact}},    {"prog.jpg", {RAW_FILE_TYPE_JPG, Exact}},
        {"cmyk.jpg", {RAW_FILE_TYPE_JPG, Exact}},    {"restart.jpg", {RAW_FILE_TYPE_JPG, Exact}},
        {"arith.jpg", {RAW_FILE_TYPE_JPG, Exact}},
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
        if (length == Exact) {
            ASSERT_EQ(hit->m_size, p.length);
            EXPECT_EQ(Sha256Hex(image.data() + p.offset, p.length), p.sha256);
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
    EXPECT_EQ(list.GetCount(), 17u + 4);

    // Counters by category.
    CDataBase* db = CDataBase::GetInstance();
    EXPECT_EQ(db->m_fileCount, list.GetCount());
    EXPECT_EQ(db->m_pictureCount, 13u);  // eight JPEGs, BMP, two icons, PNG, PSD (GIF and TIFF count in none)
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
    EXPECT_EQ(list.GetCount(), 21u);
    EXPECT_EQ(CDataBase::GetInstance()->m_fileCount, 21u);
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

TEST_F(RawSearchControllerTest, SizesPastTheDeviceEndAreUnknownAndFailedWalksLeaveNothing) {
    // A BMP claiming 4 GiB on a 16-sector device: cut by the device's end,
    // where it ends is not known; then a DAT header (no walk, no size:
    // dropped).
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
    EXPECT_EQ(list.GetList()[0]->m_size, 0u);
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
