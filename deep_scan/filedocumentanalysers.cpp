#include "deep_scan/filedocumentanalysers.h"

#include <string_view>

#include "deep_scan/rawheaderbytes.h"
#include "deep_scan/rawheaderrows.h"
#include "deep_scan/rawsectorwindow.h"
#include "device/idevice.h"
#include "filesystem/knownfiletypes.h"
#include "filesystem/rawfileinfo.h"
#include "filesystem/rawwalklimits.h"

namespace {

// Byte-at-a-time reads for the walks that scan content: serves positions from
// the span last fetched and fetches a new one only outside it. The walk must
// make no other read on its thread meanwhile (the span shares its buffer).
class CByteReader {
public:
    explicit CByteReader(CRawSectorWindow& window) : m_window(window) {}
    // The byte at pos, or -1 when it cannot be read.
    int At(uint64_t pos) {
        if (!m_span || pos < m_base || pos - m_base >= m_available) {
            m_base = pos;
            m_span = m_window.GetSpan(pos, &m_available);
            if (!m_span) return -1;
        }
        return m_span[pos - m_base];
    }
    bool TextAt(uint64_t pos, std::string_view text) {
        for (size_t i = 0; i < text.size(); ++i)
            if (At(pos + i) != static_cast<uint8_t>(text[i])) return false;
        return true;
    }

private:
    CRawSectorWindow& m_window;
    const uint8_t* m_span = nullptr;
    uint64_t m_base = 0;
    size_t m_available = 0;
};

constexpr uint64_t kPdfWindowCap = kPdfWalkLimit;
constexpr uint32_t kPdfIdleLimit = 2000000;    // positions without an "obj"
constexpr uint64_t kUnicodeHtmlCap = kHtmlWalkLimit;

uint16_t LowerUnit(uint16_t u) { return u >= 'A' && u <= 'Z' ? static_cast<uint16_t>(u + 32) : u; }

// Whether the UTF-16LE text at off is `text` (ASCII case ignored).
bool Utf16TextAt(CRawSectorWindow& w, uint64_t off, std::string_view text) {
    const uint8_t* p = w.GetAt(off, text.size() * 2);
    if (!p) return false;
    const ByteView v(p, text.size() * 2);
    for (size_t i = 0; i < text.size(); ++i)
        if (LowerUnit(v.Le16(2 * i)) != LowerUnit(static_cast<uint8_t>(text[i]))) return false;
    return true;
}

}  // namespace

FilePDFAnalyser::FilePDFAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_PDF) {}

bool FilePDFAnalyser::Match(ByteView u) {
    return u.Equals(0, "%PDF-");
}

bool FilePDFAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return PlainRow<Match, RAW_FILE_TYPE_PDF>(RawUnit(unit), info);
}

bool FilePDFAnalyser::ComputeSize(CRawFileInfo* info, iDevice* device) {
    CRawSectorWindow w(device, info->m_startSector);
    if (!w.GetAt(0)) return false;
    const uint64_t windowBytes = kWindowSectors * w.GetBytesPerSector();
    CByteReader r(w);
    // The end of the last "%EOF" line met: where the file ends when no
    // zero-padded end follows (slack of another file behind it, the device's
    // end, or no further object within the idle limit).
    uint64_t lastEnd = 0;
    auto endAtLastEof = [&]() {
        if (lastEnd == 0 || IsWalkStopped()) return false;
        info->m_size = lastEnd;
        return true;
    };
    uint64_t pos = 4;
    uint32_t idle = 0;
    while (true) {
        if (pos % windowBytes == 0 && pos > kPdfWindowCap) {
            info->m_size = pos;
            return true;
        }
        if (++idle > kPdfIdleLimit) return endAtLastEof();
        const int c = r.At(pos);
        if (c < 0) return endAtLastEof();
        if (c == 'o' && r.TextAt(pos + 1, "bj")) idle = 0;
        if (c == '%' && r.TextAt(pos + 1, "EOF")) {
            uint64_t lineEnd = pos + 4;
            if (r.At(lineEnd) == '\r') ++lineEnd;
            if (r.At(lineEnd) == '\n') ++lineEnd;
            // Room for a line end after the marker, then a zero as in the
            // rest of a sector that holds no data. A shorter line end (LF
            // alone) followed by zeros ends where the line does.
            if (r.At(pos + 6) == 0) {
                bool zeros = true;
                for (uint64_t z = lineEnd; z < pos + 6 && zeros; ++z) zeros = r.At(z) == 0;
                info->m_size = zeros ? lineEnd : pos + 6;
                return true;
            }
            lastEnd = lineEnd;
            pos += 6;
        }
        ++pos;
    }
}

FileRTFAnalyser::FileRTFAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_RTF) {}

bool FileRTFAnalyser::Match(ByteView u) {
    return u.Equals(0, "{\\rtf");
}

bool FileRTFAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return PlainRow<Match, RAW_FILE_TYPE_RTF>(RawUnit(unit), info);
}

bool FileRTFAnalyser::ComputeSize(CRawFileInfo* info, iDevice* device) {
    CRawSectorWindow w(device, info->m_startSector);
    CByteReader r(w);
    int c = r.At(4);
    if (r.At(0) < 0 || c < 0) return false;
    // Groups nest from the opening brace; byte 5 is passed over.
    int64_t depth = 1;
    uint64_t pos = 5;
    while (true) {
        if (c == '{') ++depth;
        if (c == '}') --depth;
        ++pos;
        if (pos > kWalkCap) break;
        const int next = r.At(pos);
        if (next <= 0 || depth == 0) break;
        c = next;
    }
    if (IsWalkStopped()) return false;
    info->m_size = pos;
    return true;
}

FileUnicodeHTMAnalyser::FileUnicodeHTMAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_HTML_UNICODE) {}

bool FileUnicodeHTMAnalyser::Match(ByteView u) {
    static constexpr uint8_t kBomLt[4] = {0xFF, 0xFE, 0x3C, 0x00};
    return BytesAt(u, 0, kBomLt);
}

bool FileUnicodeHTMAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return PlainRow<Match, RAW_FILE_TYPE_HTML_UNICODE>(RawUnit(unit), info);
}

bool FileUnicodeHTMAnalyser::ComputeSize(CRawFileInfo* info, iDevice* device) {
    CRawSectorWindow w(device, info->m_startSector);
    const uint8_t* head = w.GetAt(0, 6);
    if (!head) return false;
    const uint16_t second = ByteView(head, 6).Le16(4);  // read before the next GetAt moves the buffer
    if (!Utf16TextAt(w, 2, "<HTML>") && second != '!') return false;
    bool opened = false;
    for (uint64_t off = 2; off <= 498 && !opened; off += 2) opened = Utf16TextAt(w, off, "<HTML>");
    if (!opened) return false;
    for (uint64_t off = 14;; off += 2) {
        if (off > kUnicodeHtmlCap) {
            info->m_size = off;
            return true;
        }
        const uint8_t* p = w.GetAt(off, 2);
        if (!p) return false;
        const uint16_t unit = ByteView(p, 2).Le16(0);
        // The closing tag, then one more unit (the line end's first half).
        if (unit == '<' && Utf16TextAt(w, off, "</HTML>")) {
            info->m_size = off + 16;
            return true;
        }
        if (unit == 0xFFFF || unit == 0xFEFF || unit == 0x0000) {
            info->m_size = off;
            return true;
        }
    }
}

FileMDBAnalyser::FileMDBAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_MDB) {}

bool FileMDBAnalyser::Match(ByteView u) {
    static constexpr uint8_t kJet[20] = {0x00, 0x01, 0x00, 0x00, 'S', 't', 'a', 'n', 'd', 'a',
                                         'r', 'd', ' ', 'J', 'e', 't', ' ', 'D', 'B', 0x00};
    return BytesAt(u, 0, kJet);
}

bool FileMDBAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return PlainRow<Match, RAW_FILE_TYPE_MDB>(RawUnit(unit), info);
}

bool FileMDBAnalyser::ComputeSize(CRawFileInfo* info, iDevice* device) {
    // Database pages of 2048 bytes, each led by its page type (0 to 5); a
    // first byte of 0x80 or more, read as signed, passes as well.
    constexpr uint64_t kPage = 2048;
    CRawSectorWindow w(device, info->m_startSector);
    if (!w.GetAt(0)) return false;
    // Pages stop at the device's end (the window reads zeros past it).
    const uint64_t sectors = device->GetSectorCount();
    const uint64_t onDevice =
        sectors > info->m_startSector ? (sectors - info->m_startSector) * w.GetBytesPerSector() : 0;
    uint64_t off = kPage;
    while (off <= kWalkCap && off < onDevice) {
        const uint8_t* p = w.GetAt(off);
        if (!p || static_cast<int8_t>(*p) > 5) break;
        off += kPage;
        if (off >= kWalkCap) break;
    }
    if (IsWalkStopped()) return false;
    info->m_size = off;
    return true;
}
