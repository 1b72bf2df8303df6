#include "tools/api/previewtext.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Bytes below 0x1E are control characters that would break the layout of a
// line; 0x1E and 0x1F are kept, as the preview always showed them.
constexpr uint8_t kFirstShownByte = 0x1E;

void AppendHex8(std::string& out, uint32_t value) {
    for (int shift = 28; shift >= 0; shift -= 4) out += kHexDigits[(value >> shift) & 0xF];
}

void AppendHex2(std::string& out, uint8_t value) {
    out += kHexDigits[value >> 4];
    out += kHexDigits[value & 0xF];
}

}  // namespace

CPreviewText::~CPreviewText() = default;

bool CPreviewText::SetFile(std::unique_ptr<IPreviewByteSource> source) {
    m_source = std::move(source);
    if (m_source && Load()) return true;
    Reset();
    return false;
}

void CPreviewText::Reset() {
    m_buffer.reset();
    m_capacity = 0;
    m_lineCount = 0;
    m_fileSize = 0;
    m_windowStart = 0;
    m_windowEnd = 0;
    m_linesPerPage = 1;
}

void CPreviewText::CalcLinesPerPage(int clientHeight, int lineHeight) {
    if (m_lineCount == 0) return;
    const int lines = clientHeight / std::max(lineHeight, 1) - HeaderLines();
    m_linesPerPage = std::max(lines, 1);
}

void CPreviewText::ClampPage(int64_t& first, int64_t& last) const {
    const int64_t count = m_lineCount;
    const int64_t perPage = m_linesPerPage;
    if (count < first + perPage) {
        first = count - perPage;
        if (first <= 0) first = 0;
    }
    last = std::min(first + perPage, count);
}

bool CPreviewText::OpenFile() {
    const int64_t length = m_source ? m_source->GetLength() : -1;
    // The 64-bit length is judged before it is narrowed.
    if (length < 0 || static_cast<uint64_t>(length) > kMaxFileSize) return false;
    m_fileSize = static_cast<uint32_t>(length);
    m_windowStart = 0;
    m_windowEnd = 0;
    m_capacity = std::min<uint32_t>(m_fileSize, kWindowSize);
    m_buffer.reset();
    if (m_capacity) {
        m_buffer = platform::MakeReadBlock(m_capacity);
        if (!m_buffer) {
            m_capacity = 0;
            return false;
        }
        const int64_t got = m_source->ReadAt(0, m_buffer.get(), m_capacity);
        m_windowEnd = got > 0 ? static_cast<uint32_t>(got) : 0;
    }
    return true;
}

int CPreviewText::Fetch(uint32_t offset, uint32_t count) {
    // More than the window holds can never be had: fail once, read nothing.
    if (count > m_capacity || !m_source) return -1;
    const uint64_t end = static_cast<uint64_t>(offset) + count;
    if (m_windowStart <= offset && end <= m_windowEnd) return static_cast<int>(offset - m_windowStart);
    const int64_t got = m_source->ReadAt(offset, m_buffer.get(), m_capacity);
    if (got < 0) return -1;
    m_windowStart = offset;
    m_windowEnd = offset + static_cast<uint32_t>(got);
    return m_windowEnd - m_windowStart < count ? -1 : 0;
}

// ---- Hex ----

bool CHexPreviewText::Load() {
    if (!OpenFile()) return false;
    m_lineCount = m_fileSize / 16 + (m_fileSize % 16 ? 1 : 0);
    return true;
}

uint32_t CHexPreviewText::OffsetToLine(uint32_t offset) const { return offset < m_fileSize ? offset / 16 : 0; }

uint32_t CHexPreviewText::LineToOffset(uint32_t line) const { return line < m_lineCount ? line * 16 : 0; }

std::string CHexPreviewText::GetPageText(int64_t first) {
    int64_t last = 0;
    ClampPage(first, last);
    std::string text = kHeader;
    FormatLines(static_cast<uint32_t>(first), static_cast<uint32_t>(last), text);
    return text;
}

void CHexPreviewText::FormatLines(uint32_t first, uint32_t last, std::string& out) {
    for (uint32_t n = first; n < last && n < m_lineCount; ++n) {
        const uint32_t c = n * 16;
        char ascii[17] = {};
        if (static_cast<uint64_t>(c) + 16 < m_fileSize) {
            const int at = Fetch(c, 16);
            if (at < 0) continue;
            std::memcpy(ascii, Window() + at, 16);
            AppendHex8(out, c);
            for (int i = 0; i < 16; ++i) {
                out += '\t';
                AppendHex2(out, static_cast<uint8_t>(ascii[i]));
            }
            for (int i = 0; i < 16; ++i)
                if (static_cast<uint8_t>(ascii[i]) < kFirstShownByte) ascii[i] = '.';
        } else {
            // The line that holds the last byte: a tab after every cell and
            // " \t" for each missing one, so its columns end where the
            // header's do.
            const uint32_t k = m_fileSize - c;
            const int at = Fetch(c, k);
            if (at < 0) continue;
            std::memcpy(ascii, Window() + at, k);
            AppendHex8(out, c);
            out += "\t\t";
            for (uint32_t i = 0; i < k; ++i) {
                AppendHex2(out, static_cast<uint8_t>(ascii[i]));
                out += '\t';
                if (static_cast<uint8_t>(ascii[i]) < kFirstShownByte) ascii[i] = '.';
            }
            for (uint32_t i = k; i < 16; ++i) out += " \t";
        }
        out += "\t\t";
        out += ascii;
        out += "\t\r\n";
    }
}

// ---- Text ----

bool CTextPreviewText::Load() {
    m_lineIndex.clear();
    if (!OpenFile()) return false;
    BuildLineIndex();
    m_lineCount = static_cast<uint32_t>(m_lineIndex.size() - 1);
    return true;
}

void CTextPreviewText::BuildLineIndex() {
    m_lineIndex.clear();
    m_lineIndex.push_back(0);
    uint32_t previousEnd = 0;  // taken as the end of the line before this one
    uint32_t run = 0;          // bytes >= 0x80 in a row, ending at i
    uint32_t lastAppended = 0;
    // The last byte is never looked at: the end mark ends its line anyway.
    const uint32_t examined = m_fileSize ? m_fileSize - 1 : 0;
    for (uint32_t i = 0; i < examined; ++i) {
        const int at = Fetch(i, 1);
        if (at < 0) break;
        const uint8_t byte = Window()[at];
        run = byte >= 0x80 ? run + 1 : 0;
        if (i - previousEnd == kFirstLineBytes - 1) {
            // An odd run makes this byte the lead byte of a double-byte
            // character: it starts the next line instead.
            if (run % 2 == 1) {
                --i;
                --run;
            }
            lastAppended = i + 1;
            m_lineIndex.push_back(lastAppended);
            previousEnd = i;
        } else if (byte == 0x0A) {
            previousEnd = i;
            lastAppended = i + 1;
            m_lineIndex.push_back(lastAppended);
        }
    }
    if (lastAppended < m_fileSize) m_lineIndex.push_back(m_fileSize);
}

uint32_t CTextPreviewText::OffsetToLine(uint32_t offset) const {
    if (offset >= m_fileSize) return 0;
    uint32_t lo = 0;
    uint32_t hi = m_lineCount;
    while (hi - lo > 1) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (m_lineIndex[mid] <= offset) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return lo;
}

uint32_t CTextPreviewText::LineToOffset(uint32_t line) const {
    return line < m_lineCount && !m_lineIndex.empty() ? m_lineIndex[line] : 0;
}

std::string CTextPreviewText::GetPageText(int64_t first) {
    int64_t last = 0;
    ClampPage(first, last);
    std::string text;
    FormatLines(static_cast<uint32_t>(first), static_cast<uint32_t>(last), text);
    return text;
}

void CTextPreviewText::FormatLines(uint32_t first, uint32_t last, std::string& out) {
    for (uint32_t k = first; k < last && k + 1 < m_lineIndex.size(); ++k) {
        const uint32_t s = m_lineIndex[k];
        const uint32_t e = m_lineIndex[k + 1];
        if (e <= s) continue;
        // A line can be longer than 160 bytes only when the index stopped
        // early; it is shown whole when the window holds it.
        const int at = Fetch(s, e - s);
        if (at < 0) continue;
        const size_t start = out.size();
        out.append(reinterpret_cast<const char*>(Window() + at), e - s);
        for (size_t i = start; i < out.size(); ++i)
            if (static_cast<uint8_t>(out[i]) < kFirstShownByte) out[i] = ' ';
        out += "\t\r\n";
    }
}
