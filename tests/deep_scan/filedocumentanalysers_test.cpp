#include "deep_scan/filedocumentanalysers.h"

#include <gtest/gtest.h>

#include "carvingmeasure.h"
#include "deep_scan/rawsectorwindow.h"
#include "device/database.h"

namespace {

using carving::Bytes;
using carving::Measure;

class DocumentTest : public ::testing::Test {
protected:
    void SetUp() override { CDataBase::GetInstance()->m_bytesPerSector = 512; }
};

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(DocumentTest, PdfEnds) {
    FilePDFAnalyser pdf;
    const Bytes one = carving::Pdf();
    Bytes revised = carving::Pdf(1500, "%%EOF\r\n");
    const Bytes update = [] {
        Bytes u;
        carving::Put(u, 0, "2 0 obj\n<< >>\nendobj\nxref\ntrailer\n<< >>\n%%EOF\r\n");
        return u;
    }();
    const Bytes twoRevisions = Cat(revised, update);
    struct Case {
        const char* name;
        Bytes file;
        size_t tail;
        uint8_t fill;
        bool ok;
        uint64_t size;
    } cases[] = {
        {"CR LF then zeros", one, 4096, 0x00, true, one.size()},
        {"LF then zeros", carving::Pdf(1500, "%%EOF\n"), 4096, 0x00, true, carving::Pdf(1500, "%%EOF\n").size()},
        {"no line end, zeros", carving::Pdf(1500, "%%EOF"), 4096, 0x00, true, carving::Pdf(1500, "%%EOF").size()},
        // Something other than zeros before +6: the file takes two bytes after the marker.
        {"LF, one more byte", carving::Pdf(1500, "%%EOF\nx"), 4096, 0x00, true, carving::Pdf(1500, "%%EOF\nx").size()},
        {"later revision", twoRevisions, 4096, 0x00, true, twoRevisions.size()},
        // Another file's bytes right behind: the last "%EOF" line ends it.
        {"non-zero slack", one, 4096, 0x41, true, one.size()},
        {"LF only, non-zero slack", carving::Pdf(1500, "%%EOF\n"), 4096, 0x41, true, carving::Pdf(1500, "%%EOF\n").size()},
        // At the device's very end.
        {"device end", one, 0, 0x00, true, one.size()},
        {"no end", carving::Pdf(1500, "%%EOX\r\n"), 4096, 0x00, false, 0},
    };
    for (const Case& c : cases) {
        const carving::Walk w = Measure(pdf, c.file, c.tail, c.fill);
        EXPECT_EQ(w.ok, c.ok) << c.name;
        EXPECT_EQ(w.size, c.size) << c.name;
    }
}

TEST_F(DocumentTest, PdfIdleLimit) {
    FilePDFAnalyser pdf;
    Bytes head = carving::Pdf();
    head.resize(head.size() - 7);  // no end marker
    carving::HeadDevice dev(8 * 1048576 / 512, head, 0x20);
    CRawFileInfo info;
    info.m_type = RAW_FILE_TYPE_PDF;
    EXPECT_FALSE(pdf.ComputeSize(&info, &dev));
    EXPECT_EQ(info.m_size, 0u);
    EXPECT_LE(dev.m_maxSector * 512, 2000000 + head.size() + 2 * kWindowSectors * 512);
    // With an earlier revision's end: that end stands.
    Bytes ended = carving::Pdf(1500, "%%EOF\r\n");
    const size_t end = ended.size();
    carving::Put(ended, end, "3 0 obj\n");
    carving::HeadDevice dev2(8 * 1048576 / 512, ended, 0x20);
    EXPECT_TRUE(pdf.ComputeSize(&info, &dev2));
    EXPECT_EQ(info.m_size, end);
}

TEST_F(DocumentTest, RtfGroups) {
    FileRTFAnalyser rtf;
    Bytes eleven;
    carving::Put(eleven, 0, "{\\rtf1 {a}}");
    struct Case {
        const char* name;
        Bytes file;
        uint8_t fill;
        uint64_t size;
    } cases[] = {
        {"eleven characters", eleven, 0x00, 11},
        {"text after the outer group", eleven, 'x', 11},
        {"longer", carving::Rtf(), 0x00, carving::Rtf().size()},
        {"never closed", [] { Bytes b = carving::Rtf(); b.pop_back(); return b; }(), 0x00, carving::Rtf().size() - 1},
    };
    for (const Case& c : cases) {
        const carving::Walk w = Measure(rtf, c.file, 4096, c.fill);
        EXPECT_TRUE(w.ok) << c.name;
        EXPECT_EQ(w.size, c.size) << c.name;
    }
}

TEST_F(DocumentTest, Utf16HtmlClosingTag) {
    FileUnicodeHTMAnalyser html;
    const Bytes doc = carving::Utf16("<!DOCTYPE html>\r\n<HTML><body>hello</body></html>\r\n");
    carving::Walk w = Measure(html, doc, 4096, 0x00);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.size, doc.size() - 2);  // the closing tag and the CR
    const Bytes plain = carving::Utf16("<html><p>x</p></HTML>");
    w = Measure(html, plain, 4096, 0x00);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.size, plain.size() + 2);
    // No closing tag: the text ends at the first zero unit.
    const Bytes open = carving::Utf16("<html><p>unclosed paragraph");
    w = Measure(html, open, 4096, 0x00);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.size, open.size());
    // Neither "<html>" first nor "<!": no length.
    EXPECT_FALSE(Measure(html, carving::Utf16("<body><html></html>")).ok);
    // "<!" but no "<html>" in the first 498 bytes.
    EXPECT_FALSE(Measure(html, carving::Utf16("<!DOCTYPE html><body></body>")).ok);
}

TEST_F(DocumentTest, MdbPages) {
    FileMDBAnalyser mdb;
    const Bytes db = carving::Mdb(6);
    carving::Walk w = Measure(mdb, db, 2048, 0x06);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.size, db.size());
    // A page type above 5 at 1 MiB ends the walk there; 0x85 does not.
    Bytes big = carving::Mdb(600);
    big[1048576] = 0x06;
    big[2048 * 10] = 0x85;
    EXPECT_EQ(Measure(mdb, big).size, 1048576u);
}

}  // namespace

namespace {

TEST_F(DocumentTest, MdbPagesStopAtTheDeviceEnd) {
    FileMDBAnalyser mdb;
    const Bytes db = carving::Mdb(3);
    // The file fills the device up to a sector that is not a window's end.
    const carving::Walk w = Measure(mdb, db, 0);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.size, db.size());
}

}  // namespace
