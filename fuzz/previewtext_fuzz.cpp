// The hex and text pages of any bytes: the line index must hold together and
// no page may read past its window.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tools/api/previewbytesource.h"
#include "tools/api/previewtext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int linesPerPage = data[0] % 64 + 1;
    const int64_t first = data[1] * 7;
    data += 2;
    size -= 2;

    CTextPreviewText text;
    if (!text.SetFile(std::make_unique<CPreviewMemorySource>(data, size))) __builtin_trap();
    const auto& index = text.GetLineIndex();
    if (index.empty() || index.front() != 0 || (size > 0 && index.back() != size)) __builtin_trap();
    for (size_t i = 1; i < index.size(); ++i) {
        if (index[i] <= index[i - 1] || index[i] - index[i - 1] > CTextPreviewText::kFirstLineBytes) __builtin_trap();
    }
    text.CalcLinesPerPage(linesPerPage * 10, 10);
    (void)text.GetPageText(first);
    (void)text.GetPageText(text.GetLineCount());
    for (uint32_t offset = 0; offset < size; offset += 97) {
        const uint32_t line = text.OffsetToLine(offset);
        if (text.LineToOffset(line) > offset) __builtin_trap();
    }

    CHexPreviewText hex;
    if (!hex.SetFile(std::make_unique<CPreviewMemorySource>(data, size))) __builtin_trap();
    hex.CalcLinesPerPage((linesPerPage + 1) * 10, 10);
    const std::string page = hex.GetPageText(first);
    if (page.compare(0, std::char_traits<char>::length(CHexPreviewText::kHeader), CHexPreviewText::kHeader) != 0)
        __builtin_trap();
    return 0;
}
