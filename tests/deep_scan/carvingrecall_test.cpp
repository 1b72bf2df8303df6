// Recall over the planted-files images: how many planted files a raw scan
// finds at their offsets, and how many with their exact length (the carved
// bytes' sha256 equals the manifest's), per format and in total. Every
// outcome is pinned: a file the analysers are meant to size must come out
// exact; the others are listed below with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "carvingrecall.h"
#include "device/database.h"
#include "filesystem/datarunlist.h"
#include "filesystem/knownfiletypes.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rawfileinfo.h"
#include "filesystem/rawtreebuilder.h"
#include "filesystem/rawwalklimits.h"

namespace {

using carving::Planted;

enum Outcome {
    Exact,     // found at its offset with its exact length
    Inexact,   // found, with a length other than the file's
    NoLength,  // found with no length
    Missed,    // no file found at its offset
};

struct Expected {
    int type;
    Outcome outcome;
    const char* why;      // for anything but Exact
    uint64_t length = 0;  // the length an Inexact file is given
};

// Truncated samples and near misses show how bad input is handled; they do
// not count toward recall.
bool IsDamaged(const std::string& name) { return name.rfind("cut.", 0) == 0 || name.rfind("nearmiss.", 0) == 0; }

const std::map<std::string, Expected>& Expectations() {
    static const std::map<std::string, Expected> table = {
        // The first image.
        {"photo.jpg", {RAW_FILE_TYPE_JPG, Exact, ""}},
        {"board.png", {RAW_FILE_TYPE_PNG, Exact, ""}},
        {"anim.gif", {RAW_FILE_TYPE_GIF, Exact, ""}},
        {"plain.bmp", {RAW_FILE_TYPE_BMP, Exact, ""}},
        {"icon.ico", {RAW_FILE_TYPE_ICO, Exact, ""}},
        {"scan.tif", {RAW_FILE_TYPE_TIF, Exact, ""}},
        {"layer.psd", {RAW_FILE_TYPE_PSD, Exact, ""}},
        {"page.pdf", {RAW_FILE_TYPE_PDF, Exact, ""}},
        {"page.html", {RAW_FILE_TYPE_HTML, Exact, ""}},
        {"bundle.zip", {RAW_FILE_TYPE_ZIP, Exact, ""}},
        {"bundle.tar", {RAW_FILE_TYPE_TAR, Inexact, "ends after the first zero block; the rest of the record is left out", 7680}},
        {"page.html.gz", {0, Missed, "gzip has no row in the combined header test"}},
        {"big.jpg", {RAW_FILE_TYPE_JPG, Exact, ""}},
        {"grey.jpg", {RAW_FILE_TYPE_JPG, Exact, ""}},
        {"prog.jpg", {RAW_FILE_TYPE_JPG, Exact, ""}},
        {"cmyk.jpg", {RAW_FILE_TYPE_JPG, Exact, ""}},
        {"restart.jpg", {RAW_FILE_TYPE_JPG, Exact, ""}},
        {"arith.jpg", {RAW_FILE_TYPE_JPG, Exact, ""}},
        {"nearmiss.bin", {0, Missed, "JFIF identifier spoilt"}},
        {"cut.jpg", {RAW_FILE_TYPE_JPG, NoLength, "no end marker before the device's end"}},
        // The second image.
        {"tone.wav", {RAW_FILE_TYPE_WAV, Exact, ""}},
        {"tone.mp3", {RAW_FILE_TYPE_MP3, Exact, ""}},
        {"tag24.mp3", {RAW_FILE_TYPE_MP3, NoLength, "ID3v2.4 tag: the walk reads version 3 tags only"}},
        {"tone.ogg", {RAW_FILE_TYPE_OGG, Exact, ""}},
        {"tone.wma", {RAW_FILE_TYPE_WMA, Exact, ""}},
        {"tune.mid", {RAW_FILE_TYPE_MID, Exact, ""}},
        {"clip.mp4", {RAW_FILE_TYPE_MOV, Exact, ""}},  // no MP4 row: the box row before it types it MOV
        {"clip.mov", {RAW_FILE_TYPE_MOV, Exact, ""}},
        {"clip.3gp", {RAW_FILE_TYPE_3GP, Exact, ""}},
        {"clip.flv", {RAW_FILE_TYPE_FLV, Exact, ""}},
        {"clip.wmv", {RAW_FILE_TYPE_WMV, Exact, ""}},
        {"clip.avi", {RAW_FILE_TYPE_AVI, Exact, ""}},
        {"clip.mkv", {RAW_FILE_TYPE_MKV, Exact, ""}},
        {"canon.tif", {RAW_FILE_TYPE_CR2, Exact, ""}},
        {"nikon.tif", {RAW_FILE_TYPE_NEF, Exact, ""}},
        {"report.docx", {RAW_FILE_TYPE_DOCX, Exact, ""}},
        {"sheet.xlsx", {RAW_FILE_TYPE_XLSX, Exact, ""}},
        {"slides.pptx", {RAW_FILE_TYPE_PPTX, Exact, ""}},
        {"piped.zip", {RAW_FILE_TYPE_ZIP, Exact, ""}},
        {"forced64.zip", {RAW_FILE_TYPE_ZIP, Exact, ""}},
        {"stdin64.zip", {RAW_FILE_TYPE_ZIP, Exact, ""}},
        {"sony.tif", {RAW_FILE_TYPE_ARW, Exact, ""}},
        {"pentax.tif", {RAW_FILE_TYPE_PEF, Exact, ""}},
        {"camera.dng", {RAW_FILE_TYPE_DNG, Exact, ""}},
        {"folder.tar", {RAW_FILE_TYPE_TAR, Inexact, "ends after the first zero block; the rest of the record is left out", 3 * 1024}},
        {"archive.rar", {RAW_FILE_TYPE_RAR, Exact, ""}},
        {"archive.lzh", {RAW_FILE_TYPE_LZH, Inexact, "ends before the archive's end byte", 2366 - 1}},
        {"photo.crw", {RAW_FILE_TYPE_CRW, Inexact, "ends at the sector where the camera description starts", 2048}},
        {"paint.cpt", {RAW_FILE_TYPE_CPT, Exact, ""}},
        {"plan.dwg", {RAW_FILE_TYPE_DWG, Exact, ""}},
        {"plan.dxf", {RAW_FILE_TYPE_DXF, Exact, ""}},
        {"image.psp", {RAW_FILE_TYPE_PSP, Exact, ""}},
        {"letter.rtf", {RAW_FILE_TYPE_RTF, Exact, ""}},
        {"page16.html", {0, Missed, "UTF-16 HTML has no row in the combined header test"}},
        {"data.mdb", {RAW_FILE_TYPE_MDB, Inexact, "pages run on while the next page's first byte reads as a page type", 22528}},
        {"nearmiss.rar", {RAW_FILE_TYPE_RAR, NoLength, "marker without an archive header"}},
        {"nearmiss.ogg", {RAW_FILE_TYPE_OGG, NoLength, "page of stream version 1"}},
        {"cut.docx", {RAW_FILE_TYPE_ZIP, NoLength, "cut before its central directory"}},
        {"cut.rar", {RAW_FILE_TYPE_RAR, Inexact, "cut in its second member: the first member and the zeros after", 2161}},
        {"cut.avi", {RAW_FILE_TYPE_AVI, Inexact, "the RIFF header's length, past the cut", 7340}},
    };
    return table;
}

struct Tally {
    int planted = 0, found = 0, exact = 0;
};

std::string Format(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

class CarvingRecallTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        CDataBase* db = CDataBase::GetInstance();
        db->m_bytesPerSector = 512;
        db->m_scanStopped = 0;
        for (auto* c : {&db->m_fileCount, &db->m_videoCount, &db->m_pictureCount, &db->m_mailCount,
                        &db->m_documentCount, &db->m_archiveCount})
            *c = 0;
    }
};

TEST_F(CarvingRecallTest, PlantedFilesFoundAndSized) {
    const std::pair<const char*, const char*> images[] = {{"carving/carving.img.gz", "carving/manifest.txt"},
                                                          {"carving/more.img.gz", "carving/more-manifest.txt"}};
    std::map<std::string, Tally> byFormat;
    Tally total;
    std::set<std::string> seen;
    std::string damaged;
    for (const auto& [imageName, manifestName] : images) {
        SCOPED_TRACE(imageName);
        const std::vector<uint8_t> image = LoadFixture(imageName);
        const std::vector<Planted> planted = carving::ReadManifest(manifestName);
        ASSERT_FALSE(planted.empty());
        CMemoryDevice device(image, 512);
        CRawFileInfoList list;
        ASSERT_TRUE(carving::CarveDevice(device, &list));

        // The carved-files tree lists each file with its own walk's size; a
        // file without one runs to the next start (at most its type's walk
        // limit and the device's end), marked, never given another's size.
        std::vector<uint64_t> starts;
        for (const CRawFileInfo* r : list.GetList()) starts.push_back(r->m_startSector);
        std::sort(starts.begin(), starts.end());
        CNode* tree = BuildRawFileTree(&device, &list, nullptr);
        ASSERT_NE(tree, nullptr);
        std::vector<CNode*> nodes;
        CollectNodesPostOrder(tree, nodes);
        std::map<uint64_t, const iProfile*> listedAt;
        for (CNode* n : nodes) {
            const iProfile* profile = n->GetProfile();
            if (!profile || profile->IsFolder()) continue;
            std::unique_ptr<IDataRunList> runs(profile->CreateDataRunList());
            ASSERT_TRUE(runs && runs->GetCount() == 1);
            const auto start = static_cast<uint64_t>(runs->At(0).m_start);
            const CRawFileInfo* own = list.FindByStartSector(start);
            ASSERT_NE(own, nullptr);
            listedAt[start] = profile;
            if (own->m_size != 0) {
                EXPECT_EQ(static_cast<uint64_t>(profile->GetSize()), own->m_size) << profile->GetName();
                EXPECT_EQ(profile->GetStatus(), 0) << profile->GetName();
                continue;
            }
            const auto next = std::upper_bound(starts.begin(), starts.end(), start);
            const uint64_t end = next == starts.end() ? image.size() / 512 : *next;
            EXPECT_EQ(static_cast<uint64_t>(profile->GetSize()), std::min((end - start) * 512, GetRawWalkLimit(own->m_type)))
                << profile->GetName();
            EXPECT_EQ(profile->GetStatus(), PROFILE_STATUS_SIZE_UNKNOWN) << profile->GetName();
        }
        EXPECT_EQ(listedAt.size(), list.GetIndexedCount());

        for (const Planted& p : planted) {
            SCOPED_TRACE(p.name);
            ASSERT_EQ(p.offset % 512, 0u);
            ASSERT_LE(p.offset + p.length, image.size());
            const auto e = Expectations().find(p.name);
            ASSERT_NE(e, Expectations().end()) << "no expectation for a planted file";
            seen.insert(p.name);
            const Expected& want = e->second;
            const CRawFileInfo* hit = list.FindByStartSector(p.offset / 512);
            const bool exact = hit && hit->m_size == p.length &&
                               Sha256Hex(image.data() + p.offset, p.length) == p.sha256;
            Outcome got = Missed;
            if (hit) got = exact ? Exact : hit->m_size == 0 ? NoLength : Inexact;
            EXPECT_EQ(got, want.outcome) << want.why;
            if (hit) {
                EXPECT_EQ(hit->m_type, want.type);
            }
            // A file found without a length is listed all the same, cut
            // where the next file found starts: after its own end here.
            if (got == NoLength) {
                ASSERT_EQ(listedAt.count(p.offset / 512), 1u);
                EXPECT_GE(static_cast<uint64_t>(listedAt[p.offset / 512]->GetSize()), p.length);
            }
            if (hit && got == Inexact) {
                EXPECT_EQ(hit->m_size, want.length);
                // A damaged sample's length covers what is left of it.
                if (IsDamaged(p.name)) {
                    EXPECT_GE(hit->m_size, p.length);
                }
            }
            if (IsDamaged(p.name)) {
                damaged += "  " + p.name + ": " + (got == Missed ? "not found" : got == NoLength ? "no length"
                                                                     : "length " + std::to_string(hit->m_size)) +
                           "\n";
                continue;
            }
            Tally& t = byFormat[Format(p.name)];
            for (Tally* x : {&t, &total}) {
                ++x->planted;
                x->found += hit != nullptr;
                x->exact += exact;
            }
        }
        DeleteNodeTree(tree);

        // Nothing found in the filler between them: every hit starts inside a
        // planted file (the tar's members and the files inside them too).
        for (const CRawFileInfo* r : list.GetList()) {
            const uint64_t at = r->m_startSector * 512;
            bool inside = false;
            for (const Planted& p : planted) inside = inside || (at >= p.offset && at < p.offset + p.length);
            EXPECT_TRUE(inside) << "hit at " << at;
        }
    }
    EXPECT_EQ(seen.size(), Expectations().size()) << "an expectation names no planted file";

    std::printf("%-8s %8s %8s %8s\n", "format", "planted", "found", "exact");
    for (const auto& [format, t] : byFormat) std::printf("%-8s %8d %8d %8d\n", format.c_str(), t.planted, t.found, t.exact);
    std::printf("%-8s %8d %8d %8d   recall %.1f%%, exact length %.1f%%\n", "total", total.planted, total.found,
                total.exact, 100.0 * total.found / total.planted, 100.0 * total.exact / total.planted);
    std::printf("damaged samples:\n%s", damaged.c_str());
}

}  // namespace
