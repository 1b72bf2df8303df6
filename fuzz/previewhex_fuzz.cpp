// The hex page of any bytes, also of files longer than the preview's read
// window: every line shows its own offset and exactly the bytes found there,
// whichever page was read before it (the window moves forward and back).
// The text page of the same bytes keeps its line index whole across the
// window's edges. When the input's first byte has its top bit set, the next
// two stretch the rest, repeated, to a length near the window's size.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/api/previewbytesource.h"
#include "tools/api/previewtext.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Parses a two- or eight-digit hex cell; -1 for anything else.
int64_t Cell(const std::string& text, size_t digits) {
    if (text.size() != digits) return -1;
    int64_t value = 0;
    for (char c : text) {
        const int v = HexValue(c);
        if (v < 0) return -1;
        value = value * 16 + v;
    }
    return value;
}

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> cells(1);
    for (char c : line) {
        if (c == '\t') cells.emplace_back();
        else cells.back() += c;
    }
    return cells;
}

// Every line of a hex page against the bytes; lines are whole and in order
// from the page's first. A page from a first line at or after 0 is never
// empty in a file that has lines (a negative one, which no scroll bar
// gives, may be).
void CheckHexPage(const std::string& page, const std::vector<uint8_t>& bytes, int64_t firstAsked, uint32_t lineCount,
                  int perPage) {
    const std::string header = CHexPreviewText::kHeader;
    if (page.compare(0, header.size(), header) != 0) __builtin_trap();
    size_t at = header.size();
    int64_t previous = -1;
    int lines = 0;
    while (at < page.size()) {
        const size_t end = page.find("\r\n", at);
        if (end == std::string::npos) __builtin_trap();  // every line ends
        const std::vector<std::string> cells = SplitTabs(page.substr(at, end - at));
        at = end + 2;
        ++lines;
        const int64_t offset = Cell(cells[0], 8);
        if (offset < 0 || offset % 16 != 0 || offset >= static_cast<int64_t>(bytes.size())) __builtin_trap();
        if (previous >= 0 && offset != previous + 16) __builtin_trap();
        previous = offset;
        const size_t count = std::min<size_t>(16, bytes.size() - static_cast<size_t>(offset));
        // A line ending exactly at the file's end is laid out as a last line.
        const bool last = static_cast<size_t>(offset) + 16 >= bytes.size();
        const size_t first = last ? 2 : 1;
        if (last && !cells[1].empty()) __builtin_trap();
        if (cells.size() < first + count) __builtin_trap();
        for (size_t i = 0; i < count; ++i)
            if (Cell(cells[first + i], 2) != bytes[static_cast<size_t>(offset) + i]) __builtin_trap();
    }
    if (lines > perPage || (firstAsked >= 0 && lineCount > 0 && lines == 0)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const size_t stretch = (static_cast<size_t>(data[1]) << 8 | data[2]) * 2;
    const size_t length = data[0] & 0x80 ? CPreviewText::kWindowSize - 0x8000 + stretch : 0;
    const int linesPerPage = data[3] % 48 + 1;
    data += 4;
    size -= 4;
    if (size == 0) return 0;
    std::vector<uint8_t> bytes(std::max(length, size));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = data[i % size];

    CHexPreviewText hex;
    if (!hex.SetFile(std::make_unique<CPreviewMemorySource>(bytes))) __builtin_trap();
    if (hex.GetLineCount() != (bytes.size() + 15) / 16) __builtin_trap();
    hex.CalcLinesPerPage((linesPerPage + 1) * 10, 10);
    const int perPage = hex.GetLinesPerPage();
    const int64_t lines = hex.GetLineCount();
    const int64_t windowLine = CPreviewText::kWindowSize / 16;
    // Forward over the window's edge, back before it, past the end, the start.
    for (int64_t first : {windowLine - perPage / 2, int64_t{0} + data[0] % 7, lines - 1, windowLine * 2 - 1,
                          windowLine + 3, int64_t{-5}, lines + 100}) {
        CheckHexPage(hex.GetPageText(first), bytes, first, hex.GetLineCount(), perPage);
    }
    for (uint32_t offset : {0u, 15u, 16u, static_cast<uint32_t>(bytes.size() - 1)}) {
        if (offset < bytes.size() && hex.LineToOffset(hex.OffsetToLine(offset)) != offset / 16 * 16) __builtin_trap();
    }

    CTextPreviewText text;
    if (!text.SetFile(std::make_unique<CPreviewMemorySource>(bytes))) __builtin_trap();
    const auto& index = text.GetLineIndex();
    if (index.empty() || index.front() != 0 || index.back() != bytes.size()) __builtin_trap();
    for (size_t i = 1; i < index.size(); ++i)
        if (index[i] <= index[i - 1] || index[i] - index[i - 1] > CTextPreviewText::kFirstLineBytes) __builtin_trap();
    text.CalcLinesPerPage(linesPerPage * 10, 10);
    const uint32_t edgeLine = text.OffsetToLine(std::min<uint32_t>(CPreviewText::kWindowSize, bytes.size() - 1));
    (void)text.GetPageText(edgeLine);
    (void)text.GetPageText(0);
    (void)text.GetPageText(text.GetLineCount());
    return 0;
}
