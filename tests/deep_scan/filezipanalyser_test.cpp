#include "deep_scan/filezipanalyser.h"

#include <gtest/gtest.h>

#include "carvingmeasure.h"
#include "deep_scan/rawsectorwindow.h"
#include "device/database.h"

namespace {

using carving::Bytes;
using carving::Measure;
using carving::Zip;
using carving::ZipMember;

class ZipTest : public ::testing::Test {
protected:
    void SetUp() override { CDataBase::GetInstance()->m_bytesPerSector = 512; }
    FileZIPAnalyser zip;
};

TEST_F(ZipTest, MembersTypeTheArchive) {
    struct Case {
        const char* name;
        std::vector<ZipMember> members;
        int type;
    } cases[] = {
        {"docx", {{"[Content_Types].xml"}, {"word/document.xml"}}, RAW_FILE_TYPE_DOCX},
        {"xlsx", {{"[Content_Types].xml"}, {"_rels/.rels"}, {"xl/workbook.xml"}}, RAW_FILE_TYPE_XLSX},
        {"pptx", {{"[Content_Types].xml"}, {"ppt/presentation.xml"}}, RAW_FILE_TYPE_PPTX},
        {"vsdx", {{"[Content_Types].xml"}, {"visio/document.xml"}}, RAW_FILE_TYPE_VSDX},
        {"word folder, no content types", {{"word/document.xml"}, {"b.txt"}}, RAW_FILE_TYPE_ZIP},
        {"content types after word", {{"word/document.xml"}, {"[Content_Types].xml"}}, RAW_FILE_TYPE_ZIP},
        {"numbers, tables last", {{"Index/Document.iwa"}, {"Index/Tables/DataList.iwa"}}, RAW_FILE_TYPE_NUMBERS},
        {"numbers, tables first", {{"Index/Tables/DataList.iwa"}, {"Index/Document.iwa"}}, RAW_FILE_TYPE_NUMBERS},
        {"pages: document after slide", {{"Index/Slide.iwa"}, {"Index/Document.iwa"}}, RAW_FILE_TYPE_PAGES},
        {"key: slide after document", {{"Index/Document.iwa"}, {"Index/Slide.iwa"}}, RAW_FILE_TYPE_KEY},
        {"plain", {{"a.txt", 5000}, {"b/c.bin", 0}}, RAW_FILE_TYPE_ZIP},
    };
    for (const Case& c : cases) {
        const Bytes file = Zip(c.members);
        const carving::Walk w = Measure(zip, file);
        EXPECT_TRUE(w.ok) << c.name;
        EXPECT_EQ(w.size, file.size()) << c.name;
        EXPECT_EQ(w.type, c.type) << c.name;
    }
}

TEST_F(ZipTest, NoTypeCarriesOverToTheNextArchive) {
    EXPECT_EQ(Measure(zip, carving::Docx()).type, RAW_FILE_TYPE_DOCX);
    EXPECT_EQ(Measure(zip, Zip({{"word/x.xml"}})).type, RAW_FILE_TYPE_ZIP);
    EXPECT_EQ(Measure(zip, Zip({{"Index/Tables/DataList.iwa"}})).type, RAW_FILE_TYPE_NUMBERS);
    // The tables member of the previous archive does not hold back this one's type.
    EXPECT_EQ(Measure(zip, Zip({{"Index/Document.iwa"}})).type, RAW_FILE_TYPE_PAGES);
}

TEST_F(ZipTest, SizesTable) {
    struct Case {
        const char* name;
        std::vector<ZipMember> members;
        size_t comment;
    } cases[] = {
        {"comment of 10", {{"a.txt", 100}}, 10},
        {"deferred sizes", {{"a.txt", 3000, true}, {"b.txt", 7}}, 0},
        // Sizes after the data of a Zip64 member take 8 bytes each (24 in all).
        {"zip64 descriptor", {{"a.txt", 2000, true, true}, {"b.txt", 7}}, 0},
        // UTF-8 names (bit 11) go with deferred sizes in archives made on Linux.
        {"utf-8 name, deferred", {{"\xC3\xA9t\xC3\xA9.txt", 1500, true, false, 0x0800}, {"b", 3}}, 0},
        {"data across windows", {{"big.bin", 700000}, {"[Content_Types].xml"}}, 0},
    };
    for (const Case& c : cases) {
        const Bytes file = Zip(c.members, c.comment);
        for (uint8_t fill : {uint8_t{0x00}, uint8_t{0x5A}}) {
            const carving::Walk w = Measure(zip, file, 4096, fill);
            EXPECT_TRUE(w.ok) << c.name;
            EXPECT_EQ(w.size, file.size()) << c.name << " fill " << int(fill);
        }
    }
    const Bytes commented = Zip({{"a.txt", 100}}, 10);
    EXPECT_EQ(Measure(zip, commented).size, commented.size() - 10 - 22 + 32);
}

TEST_F(ZipTest, DamagedArchivesHaveNoLength) {
    const Bytes whole = Zip({{"a.txt", 3000}, {"b.txt", 100}});
    // Cut inside the central directory: no end record.
    Bytes cut(whole.begin(), whole.end() - 30);
    carving::Walk w = Measure(zip, cut);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.size, 0u);
    // A name length of 1041 ends the walk at that header.
    Bytes longName = whole;
    carving::Le(longName, 3000 + 30 + 5 + 26, 1041, 2);
    EXPECT_FALSE(Measure(zip, longName).ok);
    // A method above 10 likewise.
    Bytes method = whole;
    carving::Le(method, 8, 11, 2);
    EXPECT_FALSE(Measure(zip, method).ok);
    // Deferred sizes with no descriptor anywhere.
    Bytes noDescriptor = Zip({{"a.txt", 1000, true}});
    noDescriptor[1000 + 30 + 5 + 2] = 0x09;
    EXPECT_FALSE(Measure(zip, noDescriptor).ok);
    // Near miss: the archive's start but random-looking bytes after the first member.
    Bytes head(whole.begin(), whole.begin() + 3035);
    EXPECT_FALSE(Measure(zip, head, 8192, 0x5A).ok);
}

TEST_F(ZipTest, DescriptorSearchStopsAtItsLimit) {
    Bytes head = Zip({{"a.txt", 10, true}});
    head.resize(30 + 5);  // local header only, then filler
    for (const auto& [at, found] : {std::pair<uint64_t, bool>{49000000, true}, {60000000, false}}) {
        Bytes dev = head;
        dev.resize(at, 0x21);
        carving::Put(dev, at, {'P', 'K', 7, 8});
        dev.resize(at + 16, 0);
        const Bytes tail = Zip({{"z", 1}});  // a whole archive stands behind the descriptor
        Bytes rest(tail.begin() + 32, tail.end());  // from its central header on
        dev.insert(dev.end(), rest.begin(), rest.end());
        carving::HeadDevice big((at + 4096) / 512 + 8, dev, 0);
        CRawFileInfo info;
        info.m_type = RAW_FILE_TYPE_ZIP;
        EXPECT_EQ(zip.ComputeSize(&info, &big), found) << at;
        EXPECT_EQ(info.m_size, found ? dev.size() : 0u) << at;
    }
}

}  // namespace

namespace {

// Info-ZIP's Zip64 layouts: sizes in the extra record, the streamed form with
// a 24-byte descriptor, and the Zip64 end record and locator before the end
// record. Forged Zip64 fields end the walk without a length.
TEST_F(ZipTest, Zip64Archives) {
    auto forged = [](bool streamed, size_t at, uint64_t value, int width) {
        Bytes b = carving::Zip64Archive(streamed);
        carving::Le(b, at, value, width);
        return b;
    };
    const size_t zip64End = 55 + 700 + 46 + 5 + 12;  // after the data and the central header
    struct Case {
        const char* name;
        Bytes file;
        bool ok;
    } cases[] = {
        {"sizes in the extra record", carving::Zip64Archive(false), true},
        {"streamed, 24-byte descriptor", carving::Zip64Archive(true), true},
        {"large member across windows", carving::Zip64Archive(false, 600000), true},
        {"end record size below 44", forged(false, zip64End + 4, 10, 8), false},
        {"end record size past the cap", forged(false, zip64End + 4, uint64_t{1} << 40, 8), false},
        {"compressed size that would wrap", forged(false, 47, ~uint64_t{0}, 8), false},
        {"extra record too short for the size", forged(false, 37, 8, 2), false},
    };
    for (const Case& c : cases) {
        for (uint8_t fill : {uint8_t{0x00}, uint8_t{0x5A}}) {
            const carving::Walk w = Measure(zip, c.file, 4096, fill);
            EXPECT_EQ(w.ok, c.ok) << c.name;
            EXPECT_EQ(w.size, c.ok ? c.file.size() : 0u) << c.name;
        }
    }
}

}  // namespace
