// The hex and text pages of the preview: line forms, the text line index,
// page clamping, the read window and the size gate, over bytes in memory
// and over real (sparse) files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/testfiles.h"
#include "tools/api/previewbytesource.h"
#include "tools/api/previewtext.h"

namespace {

std::unique_ptr<IPreviewByteSource> Bytes(std::vector<uint8_t> bytes) {
    return std::make_unique<CPreviewMemorySource>(std::move(bytes));
}

std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>('a' + i % 26);
    return bytes;
}

// Memory that counts its reads and can be made unreadable from an offset on
// (a file that shrank or a disk that went away after the preview loaded).
class FlakySource : public IPreviewByteSource {
public:
    explicit FlakySource(std::vector<uint8_t> bytes) : m_memory(std::move(bytes)), m_size(m_memory.GetLength()) {}
    int64_t GetLength() override { return m_size; }
    int64_t ReadAt(uint64_t offset, void* buffer, size_t count) override {
        ++reads;
        if (offset >= failFrom) return -1;
        return m_memory.ReadAt(offset, buffer, count);
    }
    int reads = 0;
    uint64_t failFrom = UINT64_MAX;

private:
    CPreviewMemorySource m_memory;
    int64_t m_size;
};

// A length without the bytes behind it: every read gives zeros.
class ZeroSource : public IPreviewByteSource {
public:
    explicit ZeroSource(int64_t length) : m_length(length) {}
    int64_t GetLength() override { return m_length; }
    int64_t ReadAt(uint64_t offset, void* buffer, size_t count) override {
        if (offset >= static_cast<uint64_t>(m_length)) return 0;
        const size_t n = std::min<uint64_t>(count, m_length - offset);
        std::memset(buffer, 0, n);
        return static_cast<int64_t>(n);
    }

private:
    int64_t m_length;
};

// A file of the given length, sparse (nothing written).
std::string SparseFile(const TempDir& dir, const std::string& name, uintmax_t length) {
    const std::string path = dir.File(name);
    WriteFileBytes(path, {});
    std::filesystem::resize_file(path, length);
    return path;
}

}  // namespace

TEST(HexPreviewText, PageStartsWithTheHeader) {
    CHexPreviewText hex;
    ASSERT_TRUE(hex.SetFile(Bytes({0x41})));
    EXPECT_EQ(hex.GetPageText(0).substr(0, std::string(CHexPreviewText::kHeader).size()),
              "   Offset  \t\t0\t1\t2\t3\t4\t5\t6\t7\t8\t9\tA\tB\tC\tD\tE\tF\t\t\tANSI ASCII\r\n");
}

struct HexCase {
    const char* name;
    size_t size;
    std::string lines;  // the page without its header
};

class HexLineForms : public testing::TestWithParam<HexCase> {};

TEST_P(HexLineForms, MatchTheirFormExactly) {
    CHexPreviewText hex;
    ASSERT_TRUE(hex.SetFile(Bytes(Counting(GetParam().size))));
    hex.CalcLinesPerPage(1000, 10);
    EXPECT_EQ(hex.GetPageText(0), std::string(CHexPreviewText::kHeader) + GetParam().lines);
}

const std::string kFullLine0 =
    "00000000\t61\t62\t63\t64\t65\t66\t67\t68\t69\t6A\t6B\t6C\t6D\t6E\t6F\t70\t\tabcdefghijklmnop\t\r\n";

INSTANTIATE_TEST_SUITE_P(
    Sizes, HexLineForms,
    testing::Values(
        // Sixteen bytes are the last line: two tabs after the offset, a tab after every cell.
        HexCase{"Sixteen", 16,
                "00000000\t\t61\t62\t63\t64\t65\t66\t67\t68\t69\t6A\t6B\t6C\t6D\t6E\t6F\t70\t\t\tabcdefghijklmnop\t\r\n"},
        HexCase{"Seventeen", 17,
                kFullLine0 + "00000010\t\t71\t" + [] {
                    std::string pad;
                    for (int i = 0; i < 15; ++i) pad += " \t";
                    return pad;
                }() + "\t\tq\t\r\n"},
        HexCase{"ThirtyTwo", 32,
                kFullLine0 +
                    "00000010\t\t71\t72\t73\t74\t75\t76\t77\t78\t79\t7A\t61\t62\t63\t64\t65\t66\t\t\tqrstuvwxyzabcdef\t\r\n"},
        HexCase{"Empty", 0, ""}),
    [](const testing::TestParamInfo<HexCase>& info) { return info.param.name; });

TEST(HexPreviewText, ControlBytesBecomeDotsExceptUnitAndRecordSeparators) {
    std::vector<uint8_t> bytes;
    for (int b = 0; b < 0x20; ++b) bytes.push_back(static_cast<uint8_t>(b));
    bytes.push_back(0xFF);
    CHexPreviewText hex;
    ASSERT_TRUE(hex.SetFile(Bytes(bytes)));
    hex.CalcLinesPerPage(1000, 10);
    const std::string page = hex.GetPageText(0);
    // Line 0: 0x00-0x0F, all dots; line 1: 0x10-0x1D dots, 0x1E and 0x1F as they are.
    EXPECT_NE(page.find("\t\t................\t\r\n"), std::string::npos);
    EXPECT_NE(page.find("\t\t..............\x1E\x1F\t\r\n"), std::string::npos);
    EXPECT_NE(page.find("00000020\t\tFF\t"), std::string::npos);
    EXPECT_NE(page.find("\t\t\xFF\t\r\n"), std::string::npos);
}

TEST(TextPreviewText, ControlBytesBecomeSpacesExceptUnitAndRecordSeparators) {
    std::vector<uint8_t> bytes;
    for (int b = 0; b < 0x20; ++b)
        if (b != 0x0A) bytes.push_back(static_cast<uint8_t>(b));
    bytes.push_back('x');
    CTextPreviewText text;
    ASSERT_TRUE(text.SetFile(Bytes(bytes)));
    EXPECT_EQ(text.GetPageText(0), std::string(29, ' ') + "\x1E\x1Fx\t\r\n");
}

TEST(TextPreviewText, LineFeedEndsItsLineAndShowsAsASpace) {
    const std::string s = "one\r\ntwo\n\nthree";
    CTextPreviewText text;
    ASSERT_TRUE(text.SetFile(Bytes({s.begin(), s.end()})));
    text.CalcLinesPerPage(100, 10);
    EXPECT_EQ(text.GetLineCount(), 4u);
    EXPECT_EQ(text.GetPageText(0), "one  \t\r\ntwo \t\r\n \t\r\nthree\t\r\n");
}

struct IndexCase {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> index;
};

class TextLineIndex : public testing::TestWithParam<IndexCase> {};

TEST_P(TextLineIndex, BreaksWhereItShould) {
    CTextPreviewText text;
    ASSERT_TRUE(text.SetFile(Bytes(GetParam().bytes)));
    EXPECT_EQ(text.GetLineIndex(), GetParam().index);
    EXPECT_EQ(text.GetLineCount(), GetParam().index.size() - 1);
}

std::vector<uint8_t> Filled(size_t n, uint8_t value, std::initializer_list<std::pair<size_t, uint8_t>> at = {}) {
    std::vector<uint8_t> bytes(n, value);
    for (const auto& [offset, byte] : at) bytes[offset] = byte;
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextLineIndex,
    testing::Values(
        IndexCase{"Empty", {}, {0}},
        IndexCase{"OneByte", {'x'}, {0, 1}},
        IndexCase{"OneLineFeed", {'\n'}, {0, 1}},
        // The first line takes 160 bytes.
        IndexCase{"TwoHundredWithoutLineFeed", Filled(200, 'x'), {0, 160, 200}},
        // After a line feed at 9 the next line holds 159 bytes.
        IndexCase{"LineFeedAtNine", Filled(400, 'x', {{9, '\n'}}), {0, 10, 169, 328, 400}},
        // Every later line holds 159 bytes.
        IndexCase{"LaterLinesHold159", Filled(500, 'x'), {0, 160, 319, 478, 500}},
        IndexCase{"LineFeedLastIsTheEndMark", Filled(20, 'x', {{19, '\n'}}), {0, 20}},
        // Byte 159 ends an odd run of three high bytes: it starts the next line.
        IndexCase{"OddHighRunStepsBack",
                  Filled(200, 'x', {{157, 0xB0}, {158, 0xC1}, {159, 0xD2}}), {0, 159, 200}},
        // An even run ending at 159 is two whole characters: no step back.
        IndexCase{"EvenHighRunStays", Filled(200, 'x', {{158, 0xC1}, {159, 0xD2}}), {0, 160, 200}},
        // All high bytes: every cut meets an odd or even run in turn.
        IndexCase{"AllHighBytes", Filled(400, 0xC8), {0, 160, 318, 400}}),
    [](const testing::TestParamInfo<IndexCase>& info) { return info.param.name; });

TEST(TextPreviewText, OffsetToLineAndBack) {
    CTextPreviewText text;
    ASSERT_TRUE(text.SetFile(Bytes(Filled(400, 'x', {{9, '\n'}}))));  // [0, 10, 169, 328, 400]
    struct {
        uint32_t offset, line;
    } const cases[] = {{0, 0}, {9, 0}, {10, 1}, {168, 1}, {169, 2}, {327, 2}, {328, 3}, {399, 3}, {400, 0}, {5000, 0}};
    for (const auto& c : cases) EXPECT_EQ(text.OffsetToLine(c.offset), c.line) << c.offset;
    EXPECT_EQ(text.LineToOffset(2), 169u);
    EXPECT_EQ(text.LineToOffset(3), 328u);
    EXPECT_EQ(text.LineToOffset(4), 0u);
}

TEST(HexPreviewText, OffsetToLineAndBack) {
    CHexPreviewText hex;
    ASSERT_TRUE(hex.SetFile(Bytes(Counting(40))));
    EXPECT_EQ(hex.GetLineCount(), 3u);
    EXPECT_EQ(hex.OffsetToLine(15), 0u);
    EXPECT_EQ(hex.OffsetToLine(39), 2u);
    EXPECT_EQ(hex.OffsetToLine(40), 0u);
    EXPECT_EQ(hex.LineToOffset(2), 32u);
    EXPECT_EQ(hex.LineToOffset(3), 0u);
}

TEST(PreviewText, ClampPagePullsARequestPastTheEndBack) {
    struct {
        uint32_t lines;
        int perPage;
        int64_t first, wantFirst, wantLast;
    } const cases[] = {
        {100, 10, 0, 0, 10},      {100, 10, 50, 50, 60},  {100, 10, 90, 90, 100}, {100, 10, 91, 90, 100},
        {100, 10, 5000, 90, 100}, {5, 10, 3, 0, 5},       {10, 10, 1, 0, 10},      {1, 1, 7, 0, 1},
        // Near the 32-bit limits the arithmetic stays in 64 bits.
        {6553600, 37, 0x7FFFFFFF, 6553563, 6553600},
    };
    for (const auto& c : cases) {
        CHexPreviewText hex;
        ASSERT_TRUE(hex.SetFile(std::make_unique<ZeroSource>(int64_t{c.lines} * 16)));
        hex.CalcLinesPerPage((c.perPage + 1) * 10, 10);
        ASSERT_EQ(hex.GetLinesPerPage(), c.perPage);
        int64_t first = c.first, last = -1;
        hex.ClampPage(first, last);
        EXPECT_EQ(first, c.wantFirst) << c.lines << " " << c.first;
        EXPECT_EQ(last, c.wantLast) << c.lines << " " << c.first;
    }
}

TEST(PreviewText, LinesPerPageCountsTheLineHeightAsAtLeastOne) {
    CTextPreviewText text;
    ASSERT_TRUE(text.SetFile(Bytes(Counting(1000))));
    text.CalcLinesPerPage(170, 17);
    EXPECT_EQ(text.GetLinesPerPage(), 10);
    text.CalcLinesPerPage(170, 0);
    EXPECT_EQ(text.GetLinesPerPage(), 170);
    text.CalcLinesPerPage(5, 17);  // smaller than a line: still one
    EXPECT_EQ(text.GetLinesPerPage(), 1);

    CHexPreviewText hex;  // the header takes a line
    ASSERT_TRUE(hex.SetFile(Bytes(Counting(1000))));
    hex.CalcLinesPerPage(170, 17);
    EXPECT_EQ(hex.GetLinesPerPage(), 9);
    hex.CalcLinesPerPage(17, 17);
    EXPECT_EQ(hex.GetLinesPerPage(), 1);

    CHexPreviewText empty;  // without lines the value stays
    ASSERT_TRUE(empty.SetFile(Bytes({})));
    empty.CalcLinesPerPage(170, 17);
    EXPECT_EQ(empty.GetLinesPerPage(), 1);
}

TEST(PreviewText, FetchHitsTheWindowMissesReadAgainAndFailsPastTheEnd) {
    const size_t size = CPreviewText::kWindowSize + 100;
    auto owned = std::make_unique<FlakySource>(Counting(size));
    FlakySource* source = owned.get();
    CHexPreviewText hex;
    ASSERT_TRUE(hex.SetFile(std::move(owned)));
    ASSERT_EQ(source->reads, 1);  // the first window

    EXPECT_EQ(hex.Fetch(100, 16), 100);  // hit
    EXPECT_EQ(source->reads, 1);
    EXPECT_EQ(hex.Fetch(CPreviewText::kWindowSize - 16, 16), static_cast<int>(CPreviewText::kWindowSize - 16));

    const uint32_t miss = CPreviewText::kWindowSize - 8;  // runs past the window
    EXPECT_EQ(hex.Fetch(miss, 16), 0);
    EXPECT_EQ(source->reads, 2);
    EXPECT_EQ(hex.Window()[0], static_cast<uint8_t>('a' + miss % 26));
    EXPECT_EQ(hex.Fetch(miss + 4, 8), 4);  // inside the moved window
    EXPECT_EQ(source->reads, 2);

    EXPECT_EQ(hex.Fetch(static_cast<uint32_t>(size) - 4, 8), -1);  // past the end
    EXPECT_EQ(source->reads, 3);
    EXPECT_EQ(hex.Fetch(static_cast<uint32_t>(size) + 10, 1), -1);

    // More than the window can hold fails at once, without a read.
    const int before = source->reads;
    EXPECT_EQ(hex.Fetch(0, CPreviewText::kWindowSize + 1), -1);
    EXPECT_EQ(source->reads, before);
}

TEST(PreviewText, LinesThatCannotBeReadAreLeftOut) {
    // Two megabytes of hex; after loading, everything past the first window fails.
    const size_t size = 2 * CPreviewText::kWindowSize;
    auto owned = std::make_unique<FlakySource>(Counting(size));
    FlakySource* source = owned.get();
    CHexPreviewText hex;
    ASSERT_TRUE(hex.SetFile(std::move(owned)));
    hex.CalcLinesPerPage(110, 10);  // ten lines
    source->failFrom = 1;
    // A page straddling the window's end keeps the lines the window holds.
    const uint32_t firstLine = CPreviewText::kWindowSize / 16 - 4;
    const std::string page = hex.GetPageText(firstLine);
    EXPECT_NE(page.find("000FFFC0\t"), std::string::npos);
    EXPECT_NE(page.find("000FFFF0\t"), std::string::npos);
    EXPECT_EQ(page.find("00100000\t"), std::string::npos);
    EXPECT_EQ(hex.GetPageText(hex.GetLineCount()), CHexPreviewText::kHeader);
}

TEST(TextPreviewText, IndexStopsAtAnUnreadableByteAndTheLongLastLineIsShownWhole) {
    // No line feeds; reads past the first window fail while the index is built.
    const size_t size = CPreviewText::kWindowSize + 300;
    auto owned = std::make_unique<FlakySource>(Filled(size, 'x'));
    FlakySource* source = owned.get();
    source->failFrom = CPreviewText::kWindowSize;
    CTextPreviewText text;
    ASSERT_TRUE(text.SetFile(std::move(owned)));
    const std::vector<uint32_t>& index = text.GetLineIndex();
    ASSERT_GE(index.size(), 3u);
    EXPECT_EQ(index.back(), size);
    const uint32_t lastStart = index[index.size() - 2];
    EXPECT_LT(lastStart, CPreviewText::kWindowSize);
    EXPECT_GT(size - lastStart, CTextPreviewText::kFirstLineBytes);

    // Readable again: the last line comes out whole, however long.
    source->failFrom = UINT64_MAX;
    text.CalcLinesPerPage(10, 10);
    const std::string page = text.GetPageText(text.GetLineCount() - 1);
    EXPECT_EQ(page, std::string(size - lastStart, 'x') + "\t\r\n");
}

TEST(PreviewText, SourceThatCannotBeReachedGivesNoLines) {
    CTextPreviewText text;
    EXPECT_FALSE(text.SetFile(std::make_unique<CPreviewFileSource>("/nonexistent/preview/file")));
    EXPECT_EQ(text.GetLineCount(), 0u);
    EXPECT_EQ(text.GetLinesPerPage(), 1);
    CHexPreviewText hex;
    EXPECT_FALSE(hex.SetFile(nullptr));
    TempDir dir;  // a folder is not a file
    EXPECT_FALSE(hex.SetFile(std::make_unique<CPreviewFileSource>(dir.path())));
}

TEST(PreviewText, LoadingAnotherFileReplacesTheFirst) {
    CTextPreviewText text;
    ASSERT_TRUE(text.SetFile(Bytes(Filled(500, 'x'))));
    EXPECT_EQ(text.GetLineCount(), 4u);
    ASSERT_TRUE(text.SetFile(Bytes({'a', '\n', 'b'})));
    EXPECT_EQ(text.GetLineCount(), 2u);
    text.CalcLinesPerPage(100, 10);
    EXPECT_EQ(text.GetPageText(0), "a \t\r\nb\t\r\n");
}

TEST(PreviewFileSize, AHundredMebibytesLoadAndTheLastPageIsReachable) {
    TempDir dir;
    const std::string path = SparseFile(dir, "exact", CPreviewText::kMaxFileSize);
    CHexPreviewText hex;
    ASSERT_TRUE(hex.SetFile(std::make_unique<CPreviewFileSource>(path)));
    EXPECT_EQ(hex.GetLineCount(), 6553600u);
    hex.CalcLinesPerPage(110, 10);
    const std::string page = hex.GetPageText(hex.GetLineCount());
    EXPECT_NE(page.find("063FFFF0\t\t00\t"), std::string::npos);
    EXPECT_NE(page.find("063FFFA0\t00\t"), std::string::npos);
}

TEST(PreviewFileSize, OneByteMoreIsRefused) {
    TempDir dir;
    CHexPreviewText hex;
    EXPECT_FALSE(hex.SetFile(std::make_unique<CPreviewFileSource>(
        SparseFile(dir, "over", CPreviewText::kMaxFileSize + 1))));
    EXPECT_EQ(hex.GetLineCount(), 0u);
}

TEST(PreviewFileSize, AFileOverFourGibibytesIsRefusedBeforeNarrowing) {
    // 4 GiB + 16 would narrow to 16 bytes.
    TempDir dir;
    CTextPreviewText text;
    EXPECT_FALSE(text.SetFile(std::make_unique<CPreviewFileSource>(SparseFile(dir, "huge", (1ull << 32) + 16))));
    EXPECT_EQ(text.GetLineCount(), 0u);
}

TEST(PreviewFileSource, AFileThatVanishesAfterLoadingLeavesTheWindowOnly) {
    TempDir dir;
    const std::string path = dir.File("vanishing");
    const size_t size = CPreviewText::kWindowSize + 64;
    ASSERT_TRUE(WriteFileBytes(path, Counting(size)));
    CHexPreviewText hex;
    ASSERT_TRUE(hex.SetFile(std::make_unique<CPreviewFileSource>(path)));
    std::filesystem::remove(path);
    hex.CalcLinesPerPage(50, 10);  // four lines
    EXPECT_NE(hex.GetPageText(0).find("00000030\t"), std::string::npos);  // from the window
    EXPECT_EQ(hex.GetPageText(hex.GetLineCount()), CHexPreviewText::kHeader);
}
