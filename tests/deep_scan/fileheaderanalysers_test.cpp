#include "deep_scan/fileheaderanalysers.h"

#include <gtest/gtest.h>

#include "carvingsamples.h"
#include "filesystem/rawfileinfo.h"

namespace {

using carving::Bytes;

struct Case {
    const char* name;
    IRawFileAnalyser* analyser;
    Bytes unit;
    bool hit;
    int type;
    uint64_t size;
};

Bytes U(std::initializer_list<std::pair<size_t, std::string>> parts) {
    Bytes u(512, 0);
    for (const auto& [off, text] : parts) carving::Put(u, off, text);
    return u;
}

std::string B(std::initializer_list<uint8_t> v) { return std::string(v.begin(), v.end()); }

TEST(HeaderSizedAnalysers, Table) {
    FileLowDocAnalyser doc;
    FilePSTAnalyser pst;
    FileRIFFAnalyser riff;
    FileSWFAnalyser swf;
    FileOLEAnalyser ole;
    FileONEAnalyser one;
    FileBMPAnalyser bmp;
    FileCABAnalyser cab;
    FileEMFAnalyser emf;

    std::vector<Case> cases;
    Bytes d = U({{0, B({0xDB, 0xA5, 0x2D, 0x00})}});
    carving::Le(d, 292, 10000, 4);
    carving::Le(d, 296, 100, 2);
    cases.push_back({"doc", &doc, d, true, RAW_FILE_TYPE_DOC, 10240});
    Bytes p = U({{0, "!BDN"}});
    p[10] = 23;
    carving::Le(p, 184, 5555, 4);
    cases.push_back({"pst 23", &pst, p, true, RAW_FILE_TYPE_PST, 5555});
    p[10] = 3;
    cases.push_back({"pst other", &pst, p, true, RAW_FILE_TYPE_PST, 1048576});
    Bytes r = U({{0, "RIFF"}, {8, "wAvEFmT "}});
    carving::Le(r, 4, 100, 4);
    cases.push_back({"riff wav any case", &riff, r, true, RAW_FILE_TYPE_WAV, 108});
    Bytes a = U({{0, "RIFF"}, {8, "AVI idx1"}});
    cases.push_back({"riff avi without LIST", &riff, a, true, RAW_FILE_TYPE_RIFF, 8});
    Bytes wrap = U({{0, "RIFF"}});
    carving::Le(wrap, 4, 0xFFFFFFF8u, 4);
    cases.push_back({"riff length near 4 GiB", &riff, wrap, true, RAW_FILE_TYPE_RIFF, 0x100000000ull});
    Bytes f = U({{0, "FWS"}});
    f[3] = 2;
    carving::Le(f, 4, 100, 4);
    cases.push_back({"fws version 2", &swf, f, false, 0, 0});
    f[3] = 3;
    cases.push_back({"fws version 3", &swf, f, true, RAW_FILE_TYPE_SWF, 100});
    carving::Le(f, 4, 8, 4);
    cases.push_back({"fws too short", &swf, f, false, 0, 0});
    Bytes c = U({{0, "CWS"}});
    c[3] = 10;
    c[8] = 0x78;  // zlib: deflate, 32 KiB window
    carving::Le(c, 4, 77, 4);
    cases.push_back({"cws", &swf, c, true, RAW_FILE_TYPE_SWF, 77});
    cases.push_back({"ole", &ole, U({{0, B({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})}}), true, RAW_FILE_TYPE_OLE, 0});
    cases.push_back({"one", &one, U({{0, B({0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D, 0xAE, 0xB1, 0x53, 0x78, 0xD0, 0x29, 0x96, 0xD3})}}),
                     true, RAW_FILE_TYPE_ONE, 1048576});
    Bytes e = U({{0x28, " EMF"}});
    cases.push_back({"emf size 0", &emf, e, false, 0, 0});
    carving::Le(e, 0x30, 900, 4);
    cases.push_back({"emf", &emf, e, true, RAW_FILE_TYPE_EMF, 900});
    Bytes bm = carving::Bmp(4000);
    bm.resize(512);
    cases.push_back({"bmp", &bmp, bm, true, RAW_FILE_TYPE_BMP, 4000});
    Bytes cb = U({{0, "MSCF"}});
    carving::Le(cb, 8, 1234, 4);
    carving::Le(cb, 24, 0x0103, 2);
    cases.push_back({"cab", &cab, cb, true, RAW_FILE_TYPE_CAB, 1234});

    for (const Case& k : cases) {
        CRawFileInfo info;
        EXPECT_EQ(k.analyser->Identify(k.unit.data(), &info), k.hit) << k.name;
        EXPECT_EQ(info.m_type, k.hit ? k.type : RAW_FILE_TYPE_RAW) << k.name;
        EXPECT_EQ(info.m_size, k.size) << k.name;
    }
}

// A signature that matched with the rest wrong clears the size and says no.
TEST(HeaderSizedAnalysers, NearMissClearsTheSize) {
    FileBMPAnalyser bmp;
    FileCABAnalyser cab;
    Bytes bm = carving::Bmp();
    bm.resize(512);
    carving::Le(bm, 14, 41, 4);
    Bytes cb(512, 0);
    carving::Put(cb, 0, "MSCF");
    carving::Le(cb, 8, 99, 4);
    carving::Le(cb, 24, 0x0101, 2);
    for (auto [a, u] : {std::pair<IRawFileAnalyser*, Bytes*>{&bmp, &bm}, {&cab, &cb}}) {
        CRawFileInfo info;
        info.m_size = 77;
        EXPECT_FALSE(a->Identify(u->data(), &info));
        EXPECT_EQ(info.m_size, 0u);
    }
}

TEST(HeaderSizedAnalysers, TestLessOnesNeverMatch) {
    FileMNYAnalyser mny;
    FileWMFAnalyser wmf;
    FileWPDAnalyser wpd;
    FileGZAnalyser gz;
    Bytes u(512, 0);
    carving::Put(u, 0, {0xD7, 0xCD, 0xC6, 0x9A});  // a placeable metafile key
    for (IRawFileAnalyser* a : std::initializer_list<IRawFileAnalyser*>{&mny, &wmf, &wpd, &gz}) {
        CRawFileInfo info;
        EXPECT_FALSE(a->Identify(u.data(), &info)) << a->GetExtension();
    }
}

}  // namespace
