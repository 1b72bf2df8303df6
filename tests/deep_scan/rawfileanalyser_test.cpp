#include "deep_scan/rawfileanalyser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>

#include "carvingsamples.h"
#include "deep_scan/rawsectorwindow.h"
#include "device/database.h"
#include "filesystem/rawfileinfo.h"
#include "support/memorydevice.h"

namespace {

using carving::Bytes;
using carving::Put;

std::string B(std::initializer_list<uint8_t> v) { return std::string(v.begin(), v.end()); }

// A large device made of one byte value with a file head at sector 0, held
// virtually; it remembers the furthest sector any read reached.
class FillDevice : public iDevice {
public:
    FillDevice(uint64_t sectors, Bytes head, uint8_t fill) : m_sectors(sectors), m_head(std::move(head)), m_fill(fill) {}
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        if (first >= m_sectors || count == 0) return false;
        m_maxSector = std::max(m_maxSector, first + count - 1);
        auto* out = static_cast<uint8_t*>(buffer);
        std::memset(out, m_fill, count * bps);
        const uint64_t begin = first * bps;
        for (uint64_t i = 0; i < count * bps; ++i)
            if (begin + i < m_head.size()) out[i] = m_head[begin + i];
        return true;
    }
    uint64_t GetSectorCount() override { return m_sectors; }
    bool Open() override { return true; }
    bool Close() override { return true; }
    uint64_t m_maxSector = 0;

private:
    uint64_t m_sectors;
    Bytes m_head;
    uint8_t m_fill;
};

struct Contract {
    Bytes bytes;       // a whole sample file
    bool identifies;   // false: the analyser has no header test
    int type;          // type after Identify and the walk
    bool walkAnswer;
    uint64_t size;     // after Identify and (when Identify left 0) the walk
    uint64_t cap;      // how far the walk may read past the start
};

constexpr uint64_t kMiB = 1048576;

Bytes Header(std::initializer_list<std::pair<size_t, std::string>> parts, uint8_t fill = 0) {
    Bytes u(512, fill);
    for (const auto& [off, text] : parts) Put(u, off, text);
    return u;
}

std::map<std::string, Contract> Samples() {
    std::map<std::string, Contract> m;
    const uint64_t cap = kWalkCap;
    m["DAT"] = {Header({{0, B({0x30, 0x7E, 0, 0, 0, 0, 0, 0})}}), true, RAW_FILE_TYPE_DAT, false, 0, 0};
    m["3GP"] = {carving::IsoMedia(), true, RAW_FILE_TYPE_3GP, true, 103024, cap};
    m["ASF"] = {carving::Asf(), true, RAW_FILE_TYPE_WMV, true, 6414, cap};
    m["BMP"] = {carving::Bmp(), true, RAW_FILE_TYPE_BMP, true, 1078, 0};
    {
        Bytes cab = Header({{0, "MSCF"}});
        carving::Le(cab, 8, 2048, 4);
        carving::Le(cab, 24, 0x0103, 2);
        m["CAB"] = {cab, true, RAW_FILE_TYPE_CAB, true, 2048, 0};
    }
    {
        Bytes chm = Header({{0, "ITSF"}});
        carving::Le(chm, 8, 0x60, 4);
        Put(chm, 0x18, B({0x10, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11, 0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC}));
        Put(chm, 0x28, B({0x11, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11, 0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC}));
        carving::Le(chm, 0x60, 0x1FE, 4);
        carving::Le(chm, 0x68, 40000, 8);
        m["CHM"] = {chm, true, RAW_FILE_TYPE_CHM, true, 40000, 0};
    }
    {
        // Table at 0x13C with one entry pointing at 0x200; X = 0x300, so the
        // size is the two u32 before it: 1000 + 24.
        Bytes cpt = Header({{0, "CPT9FILE"}});
        cpt.resize(0x400, 0);
        carving::Le(cpt, 0x34, 0x13C, 4);
        carving::Le(cpt, 0x28, 1, 4);
        carving::Le(cpt, 0x13C, 0x200, 4);
        carving::Le(cpt, 0x23C, 0x300, 4);
        carving::Le(cpt, 0x240, 1, 4);
        carving::Le(cpt, 0x2F8, 1000, 4);
        carving::Le(cpt, 0x2FC, 24, 4);
        m["CPT"] = {cpt, false, RAW_FILE_TYPE_CPT, true, 1024, 0x400};
    }
    m["CRW"] = {carving::Crw(3000), true, RAW_FILE_TYPE_CRW, true, 3072, 20 * kMiB};
    {
        Bytes dbx = Header({{0, B({0xCF, 0xAD, 0x12, 0xFE, 0xC6, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0})}});
        carving::Le(dbx, 0x7C, 9000, 4);
        m["DBX"] = {dbx, true, RAW_FILE_TYPE_DBX, true, 9000, 0};
    }
    m["DWG"] = {carving::Dwg(), true, RAW_FILE_TYPE_DWG, true, 0x1080, cap};
    m["DXF"] = {carving::Dxf(), true, RAW_FILE_TYPE_DXF, true, carving::Dxf().size(), cap};
    {
        Bytes emf = Header({{0x28, " EMF"}});
        carving::Le(emf, 0x30, 3000, 4);
        m["EMF"] = {emf, true, RAW_FILE_TYPE_EMF, true, 3000, 0};
    }
    {
        Bytes eps = Header({{0, B({0xC5, 0xD0, 0xD3, 0xC6})}, {0x1C, B({0xFF, 0xFF, 'I', 'I'})}});
        carving::Le(eps, 4, 30, 4);
        carving::Le(eps, 8, 5000, 4);
        m["EPS"] = {eps, true, RAW_FILE_TYPE_EPS, true, 5030, 0};
    }
    m["FLV"] = {carving::Flv(), true, RAW_FILE_TYPE_FLV, true, 358, cap};
    m["GIF"] = {carving::Gif(), true, RAW_FILE_TYPE_GIF, true, 43, cap};
    m["GZ"] = {Header({{0, B({0x1F, 0x8B, 8})}}), false, RAW_FILE_TYPE_GZ, true, cap, 0};
    m["HTML"] = {carving::Html(), true, RAW_FILE_TYPE_HTML, true, carving::Html().size(), kMiB};
    m["ICO"] = {carving::Ico(), true, RAW_FILE_TYPE_ICO, true, 122, 0};
    m["JPG"] = {carving::Jpeg(), true, RAW_FILE_TYPE_JPG, true, carving::Jpeg().size(), 50 * kMiB};
    {
        Bytes doc = Header({{0, B({0x94, 0xA6, 0x2E, 0x00})}});
        carving::Le(doc, 292, 1000, 4);
        m["DOC"] = {doc, true, RAW_FILE_TYPE_DOC, true, 1024, 0};
    }
    // Formats whose walks come later: recognised, no length yet.
    m["LZH"] = {carving::Lzh(), true, RAW_FILE_TYPE_LZH, true, carving::Lzh().size() - 1, cap};
    // Its pages run on to the device end.
    m["MDB"] = {carving::Mdb(6), true, RAW_FILE_TYPE_MDB, true, 6 * 2048 + 40 * 512, cap};
    m["MID"] = {carving::Midi(), true, RAW_FILE_TYPE_MID, true, 330, cap};
    m["MOV"] = {carving::QuickTime(), true, RAW_FILE_TYPE_MOV, true, 1005028, cap};
    m["MP3"] = {carving::Mp3(), true, RAW_FILE_TYPE_MP3, true, carving::Mp3().size() + 1, cap};
    m["MP4"] = {carving::IsoMedia("isom", "isom"), true, RAW_FILE_TYPE_MP4, true, 103024, cap};
    m["OLE"] = {Header({{0, B({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})}}), true, RAW_FILE_TYPE_OLE, false, 0, 0};
    m["ONE"] = {Header({{0, B({0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D, 0xAE, 0xB1, 0x53, 0x78, 0xD0, 0x29, 0x96, 0xD3})}}),
                true, RAW_FILE_TYPE_ONE, true, kMiB, 0};
    m["OGG"] = {carving::Ogg(), true, RAW_FILE_TYPE_OGG, true, 577, cap};
    m["PDF"] = {carving::Pdf(), true, RAW_FILE_TYPE_PDF, true, carving::Pdf().size(), 200 * kMiB};
    m["PNG"] = {carving::Png(), true, RAW_FILE_TYPE_PNG, true, carving::Png().size(), 20 * kMiB};
    m["PSD"] = {carving::Psd(), true, RAW_FILE_TYPE_PSD, true, 30040, cap};
    m["PSP"] = {carving::Psp(), true, RAW_FILE_TYPE_PSP, true, carving::Psp().size(), cap};
    {
        Bytes pst = Header({{0, "!BDN"}});
        pst[10] = 0x0E;
        carving::Le(pst, 0xA8, 271360, 4);
        m["PST"] = {pst, true, RAW_FILE_TYPE_PST, true, 271360, 0};
    }
    m["RAR"] = {carving::Rar(), true, RAW_FILE_TYPE_RAR, true, 5067, cap};
    {
        Bytes riff = Header({{0, "RIFF"}, {8, "WAVEfmt "}});
        carving::Le(riff, 4, 10000, 4);
        m["RIFF"] = {riff, true, RAW_FILE_TYPE_WAV, true, 10008, 0};
    }
    m["RTF"] = {carving::Rtf(), true, RAW_FILE_TYPE_RTF, true, carving::Rtf().size(), cap};
    {
        Bytes swf = Header({{0, "FWS"}});
        swf[3] = 9;
        carving::Le(swf, 4, 4321, 4);
        m["SWF"] = {swf, true, RAW_FILE_TYPE_SWF, true, 4321, 0};
    }
    m["TAR"] = {carving::Tar(), true, RAW_FILE_TYPE_TAR, true, carving::Tar().size() - 512, cap};
    m["TIF"] = {carving::TiffPicture(), true, RAW_FILE_TYPE_TIF, true, 0x200 + 3600, 0};
    m["UTML"] = {carving::Utf16("<HTML><body>x</body></HTML>"), true, RAW_FILE_TYPE_HTML_UNICODE, true, 58, kMiB};
    m["MKV"] = {carving::Matroska(), true, RAW_FILE_TYPE_MKV, true, 5024, 1024};
    m["ZIP"] = {Header({{0, B({'P', 'K', 3, 4})}}), true, RAW_FILE_TYPE_ZIP, false, 0, 0};
    for (const char* none : {"MNY", "WMF", "WPD"}) m[none] = {Header({{0, "x"}}), false, 0, true, 0, 0};
    return m;
}

class AnalyserListTest : public ::testing::Test {
protected:
    void SetUp() override { CDataBase::GetInstance()->m_bytesPerSector = 512; }
};

IRawFileAnalyser* Lookup(const std::string& extension) {
    for (IRawFileAnalyser* a : GetRawFileAnalysers())
        if (a->GetExtension() == extension) return a;
    return nullptr;
}

TEST_F(AnalyserListTest, FixedOrderAndLookups) {
    const char* order[] = {"DAT", "3GP", "ASF", "BMP", "CAB", "CHM", "CPT", "CRW", "DBX", "DWG", "DXF", "EMF",
                           "EPS", "FLV", "GIF", "GZ", "HTML", "ICO", "JPG", "DOC", "LZH", "MDB", "MID", "MNY",
                           "MOV", "MP3", "MP4", "OLE", "ONE", "OGG", "PDF", "PNG", "PSD", "PSP", "PST", "RAR",
                           "RIFF", "RTF", "SWF", "TAR", "TIF", "UTML", "WMF", "MKV", "WPD", "ZIP"};
    const int types[] = {83, 1, 5, 8, 9, 11, 14, 15, 18, 20, 21, 22, 23, 24, 25, 26, 27, 29, 30, 19, 32, 35, 34,
                         36, 38, 39, 40, 43, 44, 41, 45, 46, 49, 50, 51, 53, 54, 55, 57, 58, 59, 28, 64, 75, 62, 66};
    const auto& list = GetRawFileAnalysers();
    ASSERT_EQ(list.size(), 46u);
    EXPECT_EQ(&list, &GetRawFileAnalysers());
    for (size_t i = 0; i < 46; ++i) {
        EXPECT_EQ(list[i]->GetExtension(), order[i]) << i;
        EXPECT_EQ(list[i]->GetOwnType(), types[i]) << i;
    }
    EXPECT_EQ(Lookup("MKV")->GetOwnType(), RAW_FILE_TYPE_MKV);
    EXPECT_EQ(Lookup("UTML")->GetOwnType(), RAW_FILE_TYPE_HTML_UNICODE);
    EXPECT_EQ(Lookup("DOC")->GetOwnType(), RAW_FILE_TYPE_DOC);
    Bytes anything(512, 0x41);
    CRawFileInfo info;
    EXPECT_FALSE(Lookup("WMF")->Identify(anything.data(), &info));
}

// Every analyser: finds its sample (type and length), survives the sample cut
// short and random bytes, and never reads past its cap.
TEST_F(AnalyserListTest, EveryAnalyserKeepsTheContract) {
    const auto samples = Samples();
    std::mt19937_64 rng(13);
    for (IRawFileAnalyser* a : GetRawFileAnalysers()) {
        const std::string ext = a->GetExtension();
        SCOPED_TRACE(ext);
        auto it = samples.find(ext);
        ASSERT_NE(it, samples.end());
        const Contract& c = it->second;
        Bytes head = c.bytes;
        head.resize(std::max<size_t>(head.size(), 512), 0);

        // Finds its sample: at sector 3 of a device, zeros after it.
        CRawFileInfo info;
        EXPECT_EQ(a->Identify(head.data(), &info), c.identifies);
        if (!c.identifies) info.m_type = a->GetOwnType();
        Bytes image(3 * 512, 0x5C);
        image.insert(image.end(), c.bytes.begin(), c.bytes.end());
        image.resize((image.size() / 512 + 40) * 512, 0);
        CMemoryDevice dev(image, 512);
        info.m_startSector = 3;
        if (info.m_size == 0) {
            EXPECT_EQ(a->ComputeSize(&info, &dev), c.walkAnswer);
        }
        if (c.identifies || info.m_type) {
            if (c.type) {
                EXPECT_EQ(info.m_type, c.type);
            }
            EXPECT_EQ(info.m_size, c.size);
        }

        // Cut short: only the first sector of it is on the device.
        CMemoryDevice cut(Bytes(head.begin(), head.begin() + 512), 512);
        CRawFileInfo truncated;
        truncated.m_type = c.type ? c.type : a->GetOwnType();
        (void)a->ComputeSize(&truncated, &cut);

        // Random units and random devices.
        Bytes noise(64 * 512);
        for (auto& b : noise) b = static_cast<uint8_t>(rng());
        CMemoryDevice noisy(noise, 512);
        for (int i = 0; i < 32; ++i) {
            CRawFileInfo r;
            (void)a->Identify(noise.data() + i * 512, &r);
            r.m_startSector = static_cast<uint64_t>(i);
            (void)a->ComputeSize(&r, &noisy);
        }

        // Its head then erased flash (FF) or zeros for 300 MiB: the walk stays
        // within its cap (plus the window that holds the cap).
        for (uint8_t fill : {uint8_t{0xFF}, uint8_t{0x00}}) {
            FillDevice big(300 * kMiB / 512, Bytes(head.begin(), head.begin() + 512), fill);
            CRawFileInfo capped;
            capped.m_type = c.type ? c.type : a->GetOwnType();
            (void)a->ComputeSize(&capped, &big);
            EXPECT_LE(big.m_maxSector * 512, c.cap + 2 * kWindowSectors * 512) << int(fill);
        }
    }
}

// The header tests that also take a file without the common marker (an MP3
// without an ID3v2 tag, a text EPS, an old tar, any ISO base media file)
// still refuse near misses; the real files themselves are checked in the
// content-check table over real files.
TEST_F(AnalyserListTest, LooserHeaderTestsRefuseNearMisses) {
    // An old tar header for "a.txt" whose checksum holds.
    Bytes tar = Header({{0, "a.txt"}, {100, "0000644"}, {124, "00000000004"}, {136, "14572633200"}});
    uint32_t sum = 8 * ' ';
    for (size_t i = 0; i < 512; ++i) sum += i >= 148 && i < 156 ? 0 : tar[i];
    char field[8];
    std::snprintf(field, sizeof field, "%06o", sum);
    Put(tar, 148, std::string(field, 6) + B({0}) + " ");
    Bytes badTar = tar;
    badTar[0] = 'b';
    // MPEG-1 Layer III, 128 kbit/s at 44.1 kHz: the next frame 417 bytes on.
    const std::string frame = B({0xFF, 0xFB, 0x90, 0x64});
    const struct {
        const char* extension;
        Bytes unit;
        bool identified;
    } cases[] = {
        {"TAR", tar, true},
        {"TAR", badTar, false},  // checksum off by one byte
        {"TAR", Header({{148, "0000400"}}), false},  // no name
        {"MP3", Header({{0, frame}, {417, frame}}), true},
        {"MP3", Header({{0, frame}}), false},  // no frame where the next should start
        {"MP3", Header({{0, B({0xFF, 0xFF, 0xFF, 0xFF})}}), false},  // reserved fields
        {"EPS", Header({{0, "%!PS-Adobe-3.0 EPSF-3.0\n"}}), true},
        {"EPS", Header({{0, "%!PS-Adobe-3.0\n%%Title: EPSF-3.0\n"}}), false},  // PostScript, not EPS
        {"MP4", Header({{0, B({0, 0, 0, 0x1C})}, {4, "ftypiso5"}}), true},
        {"MP4", Header({{0, B({0, 0, 0, 0x0C})}, {4, "ftypiso5"}}), false},  // box too short
        {"MP4", Header({{0, B({0, 0, 0, 0x1D})}, {4, "ftypiso5"}}), false},  // brands not whole
    };
    for (const auto& c : cases) {
        Bytes unit = c.unit;
        unit.resize(512, 0);
        CRawFileInfo info;
        EXPECT_EQ(Lookup(c.extension)->Identify(unit.data(), &info), c.identified) << c.extension << " " << &c - cases;
    }
}

}  // namespace
