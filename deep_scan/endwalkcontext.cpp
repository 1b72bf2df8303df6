#include "deep_scan/endwalkcontext.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "deep_scan/filebytereader.h"
#include "deep_scan/filemp3analyser.h"
#include "tools/api/byteview.h"

uint64_t CEndWalkContext::Size() const { return m_reader.Size(); }

void CEndWalkContext::Walking(bool on) { m_reader.SetReadAhead(on ? CFileByteReader::kWalkReadAhead : 0); }

ContentPart CEndWalkContext::TailOnly() {
    m_grade = EndGrade::TailOnly;
    return ContentPart::Confirmed;
}

bool CEndWalkContext::IsPrintableTag(const uint8_t* p) {
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7E) return false;
    return true;
}

// --- what may follow a structure's end -------------------------------------

bool CEndWalkContext::IsPadding(uint64_t from, uint64_t to) {
    static_assert(kMaxPadding <= CFileByteReader::kMaxField, "padding is read in one piece");
    if (from >= to) return from == to;
    if (to - from > kMaxPadding) return false;
    // One read of it all: a probe would read it a sector at a time.
    const auto length = static_cast<size_t>(to - from);
    const uint8_t* p = m_reader.At(from, length);
    if (!p || (p[0] != 0 && p[0] != 0xFF)) return false;
    return std::all_of(p, p + length, [fill = p[0]](uint8_t b) { return b == fill; });
}

// Samsung's camera ends a picture with a trailer: "SEFH", a directory of the
// blocks it appended, a u32 length of all that, and "SEFT".
bool CEndWalkContext::IsSamsungTrailer(uint64_t from) {
    const uint64_t n = m_reader.Size();
    if (n < from + 16) return false;
    const uint8_t* t = m_reader.At(n - 8, 8);
    if (!t || std::memcmp(t + 4, "SEFT", 4) != 0) return false;
    const uint64_t length = ByteView(t, 8).Le32(0);
    if (length < 8 || length > n - 8 - from) return false;
    const uint8_t* h = m_reader.At(n - 8 - length, 4);
    return h && std::memcmp(h, "SEFH", 4) == 0;
}

bool CEndWalkContext::IsText(uint64_t from, uint64_t to) {
    if (from >= to || to - from > kMaxPadding) return false;
    const auto length = static_cast<size_t>(to - from);
    const uint8_t* p = m_reader.At(from, length);
    return p && std::all_of(p, p + length, [](uint8_t b) { return b >= 0x20 ? b != 0x7F : b == '\t' || b == '\n' || b == '\r'; });
}

// Tags audio players read after a file's own structure: ID3v1 (128 bytes
// from "TAG") or an ID3v2 tag, to exactly the size.
bool CEndWalkContext::IsId3Trailer(uint64_t from) {
    const uint64_t n = m_reader.Size();
    const uint8_t* t = n - from >= 10 ? m_reader.At(from, 10) : nullptr;
    if (!t) return false;
    if (n - from == 128 && std::memcmp(t, "TAG", 3) == 0) return true;
    uint32_t size = 0;
    if (std::memcmp(t, "ID3", 3) != 0 || t[3] < 2 || t[3] > 4 || !DecodeSynchsafeSize(t + 6, &size)) return false;
    const uint64_t end = from + 10 + size + (t[3] == 4 && (t[5] & 0x10) ? 10 : 0);
    return end == n || (end + 128 == n && IsId3Trailer(end));
}

ContentPart CEndWalkContext::EndAt(uint64_t end, bool textAfter) {
    const uint64_t n = m_reader.Size();
    if (end == 0 || end > n) return ContentPart::Failed;
    if (end == n) {
        m_grade = EndGrade::Exact;
        return ContentPart::Confirmed;
    }
    if (IsPadding(end, n) || (textAfter && IsText(end, n))) {
        m_grade = EndGrade::Padded;
        return ContentPart::Confirmed;
    }
    // The structure ended early into bytes that are not its own.
    m_otherBytes = true;
    return ContentPart::Failed;
}

ContentPart CEndWalkContext::EndOfElements(uint64_t end, uint64_t last, bool padding) {
    const uint64_t n = m_reader.Size();
    if (end == 0 || end > n) return ContentPart::Failed;
    m_grade = EndGrade::Exact;
    if (end < n) {
        m_grade = EndGrade::Padded;
        if (IsSamsungTrailer(end)) {
            last = n - 8;
        } else if (IsId3Trailer(end)) {
            last = end;
        } else if (!padding || !IsPadding(end, n)) {
            m_otherBytes = true;
            return ContentPart::Failed;
        }
    }
    // The last header read must lie in the layout's last cluster: a header
    // before it leaves that cluster's bytes unread.
    const uint64_t lastCluster = m_tailSpan ? (n - 1) / m_tailSpan * m_tailSpan : 0;
    return last >= lastCluster ? ContentPart::Confirmed : ContentPart::Unchecked;
}

uint32_t CEndWalkContext::Crc32Of(uint64_t from, uint64_t length, bool* read) {
    uLong crc = crc32(0, nullptr, 0);
    *read = true;
    while (length > 0) {
        size_t available = 0;
        const uint8_t* p = Stopped() ? nullptr : m_reader.Span(from, &available);
        if (!p) {
            *read = false;
            return 0;
        }
        const auto take = static_cast<uInt>(std::min<uint64_t>({length, available, 1u << 30}));
        crc = crc32(crc, p, take);
        from += take;
        length -= take;
    }
    return static_cast<uint32_t>(crc);
}
