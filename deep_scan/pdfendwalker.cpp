#include "deep_scan/pdfendwalker.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "deep_scan/endwalkcontext.h"
#include "deep_scan/filebytereader.h"
#include "deep_scan/inflatecheck.h"

namespace {

constexpr int kMaxElements = CEndWalkContext::kMaxElements;
constexpr uint64_t kMaxPadding = CEndWalkContext::kMaxPadding;
// A PDF reader finds "%%EOF" within the last 1024 bytes (the PDF reference's
// implementation notes); so does the check.
constexpr uint64_t kPdfTail = 1024;

// Each object in use as (offset, number).
using PdfObjects = std::vector<std::pair<uint64_t, uint64_t>>;

bool PdfBlank(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == 0; }

std::string_view Text(const uint8_t* p, size_t length) { return {reinterpret_cast<const char*>(p), length}; }

// A decimal number at text[*i] (blanks before it skipped); false when none.
bool PdfNumber(std::string_view text, size_t* i, uint64_t* value) {
    while (*i < text.size() && PdfBlank(text[*i])) ++*i;
    const size_t from = *i;
    uint64_t v = 0;
    while (*i < text.size() && text[*i] >= '0' && text[*i] <= '9' && *i - from < 19)
        v = v * 10 + static_cast<uint64_t>(text[(*i)++] - '0');
    *value = v;
    return *i > from;
}

// The number after a dictionary key ("/Prev 1234"), searched in `dict`.
bool PdfKeyNumber(std::string_view dict, std::string_view key, uint64_t* value) {
    for (size_t at = dict.find(key); at != std::string_view::npos; at = dict.find(key, at + 1)) {
        size_t i = at + key.size();
        // "/Prev" must not be the start of a longer name.
        if (i < dict.size() && (std::isalnum(static_cast<unsigned char>(dict[i])))) continue;
        if (PdfNumber(dict, &i, value)) return true;
    }
    return false;
}

// The numbers in "/Key [a b c ...]", at most `most`.
std::vector<uint64_t> PdfKeyArray(std::string_view dict, std::string_view key, size_t most) {
    std::vector<uint64_t> out;
    const size_t at = dict.find(key);
    if (at == std::string_view::npos) return out;
    size_t i = at + key.size();
    while (i < dict.size() && PdfBlank(dict[i])) ++i;
    if (i >= dict.size() || dict[i] != '[') return out;
    ++i;
    uint64_t v = 0;
    while (out.size() < most && PdfNumber(dict, &i, &v)) out.push_back(v);
    return out;
}

// "<number> <generation> obj" at text[i] (after a writer's stray line end):
// the number, or false.
bool PdfObjectHeader(std::string_view text, uint64_t* number, uint64_t* generation, size_t* after) {
    size_t k = 0;
    while (k < text.size() && k < 4 && PdfBlank(text[k])) ++k;
    if (k >= text.size() || text[k] < '0' || text[k] > '9') return false;
    if (!PdfNumber(text, &k, number)) return false;
    if (k >= text.size() || !PdfBlank(text[k])) return false;
    if (!PdfNumber(text, &k, generation)) return false;
    const size_t gap = k;
    while (k < text.size() && PdfBlank(text[k])) ++k;
    if (k == gap || text.substr(k, 3) != "obj") return false;
    *after = k + 3;
    return true;
}

// A cross-reference stream's entries, its keyword at `streamKeyword`, added
// to *objects; false when it does not parse.
bool ReadPdfXrefStream(CEndWalkContext& walk, uint64_t streamKeyword, std::string_view dict, PdfObjects* objects) {
    CFileByteReader& reader = walk.Reader();
    const uint64_t n = reader.Size();
    // The data starts after the keyword's line end.
    uint64_t data = streamKeyword;
    const uint8_t* e = reader.At(data, static_cast<size_t>(std::min<uint64_t>(2, n - data)));
    if (!e || data >= n) return false;
    if (e[0] == '\r') ++data;
    if (data < n && *reader.At(data, 1) == '\n') ++data;
    uint64_t length = 0;
    // An indirect length ("/Length 12 0 R") is not followed: the stream is
    // read until zlib ends it, up to the longest field.
    size_t li = dict.find("/Length");
    bool direct = false;
    if (li != std::string_view::npos) {
        li += 7;
        uint64_t a = 0, b = 0;
        size_t j = li;
        direct = PdfNumber(dict, &j, &a);
        size_t r = j;
        if (direct && PdfNumber(dict, &r, &b)) {
            while (r < dict.size() && PdfBlank(dict[r])) ++r;
            if (r < dict.size() && dict[r] == 'R') direct = false;
        }
        length = a;
    }
    if (!direct) length = std::min<uint64_t>(CFileByteReader::kMaxField, n - data);
    if (length > n - data || length > CFileByteReader::kMaxField) return false;
    const std::vector<uint64_t> widths = PdfKeyArray(dict, "/W", 3);
    if (widths.size() != 3 || widths[0] > 8 || widths[1] > 8 || widths[2] > 8 || widths[1] == 0) return false;
    const uint64_t row = widths[0] + widths[1] + widths[2];
    uint64_t size = 0;
    if (!PdfKeyNumber(dict, "/Size", &size)) return false;
    std::vector<uint64_t> index = PdfKeyArray(dict, "/Index", 2 * 4096);
    if (index.empty()) index = {0, size};
    if (index.size() % 2) return false;

    std::vector<uint8_t> bytes;
    const uint8_t* raw = reader.At(data, static_cast<size_t>(length));
    if (!raw) return false;
    if (dict.find("/FlateDecode") != std::string_view::npos) {
        // Decoded whole into memory, up to the inflate budget.
        uint64_t budget = CEndWalkContext::kMaxInflateBytes;
        const CInflateCheck::Outcome inflated =
            CInflateCheck::Inflate(walk, data, data + length, CInflateCheck::Wrapper::Zlib, &budget, &bytes);
        if (inflated.result != CInflateCheck::Result::Ended) return false;
    } else if (dict.find("/Filter") == std::string_view::npos) {
        bytes.assign(raw, raw + length);
    } else {
        return false;  // a filter the check does not know
    }
    // The PNG predictors (10 to 15): each row a filter byte, then the row.
    uint64_t predictor = 0, columns = 1;
    if (PdfKeyNumber(dict, "/Predictor", &predictor) && predictor >= 10) {
        PdfKeyNumber(dict, "/Columns", &columns);
        if (columns != row) return false;
        std::vector<uint8_t> plain;
        std::vector<uint8_t> previous(static_cast<size_t>(row), 0);
        for (size_t at = 0; at + 1 + row <= bytes.size(); at += 1 + row) {
            if (walk.Stopped()) return false;
            const uint8_t filter = bytes[at];
            std::vector<uint8_t> line(bytes.begin() + static_cast<long>(at + 1), bytes.begin() + static_cast<long>(at + 1 + row));
            for (size_t c = 0; c < row; ++c) {
                const uint8_t left = c ? line[c - 1] : 0, up = previous[c], corner = c ? previous[c - 1] : 0;
                switch (filter) {
                    case 0: break;
                    case 1: line[c] = static_cast<uint8_t>(line[c] + left); break;
                    case 2: line[c] = static_cast<uint8_t>(line[c] + up); break;
                    case 3: line[c] = static_cast<uint8_t>(line[c] + (left + up) / 2); break;
                    case 4: {
                        const int pa = std::abs(up - corner), pb = std::abs(left - corner), pc = std::abs(left + up - 2 * corner);
                        line[c] = static_cast<uint8_t>(line[c] + (pa <= pb && pa <= pc ? left : pb <= pc ? up : corner));
                        break;
                    }
                    default: return false;
                }
            }
            plain.insert(plain.end(), line.begin(), line.end());
            previous = line;
        }
        bytes.swap(plain);
    }
    auto field = [&](size_t at, uint64_t width) {
        uint64_t v = 0;
        for (uint64_t b = 0; b < width; ++b) v = v << 8 | bytes[at + b];
        return v;
    };
    size_t at = 0;
    for (size_t k = 0; k < index.size(); k += 2) {
        for (uint64_t e = 0; e < index[k + 1]; ++e, at += static_cast<size_t>(row)) {
            if (at + row > bytes.size() || walk.Stopped()) return false;
            const uint64_t type = widths[0] ? field(at, widths[0]) : 1;
            if (type != 1) continue;  // free, or inside an object stream
            const uint64_t where = field(at + static_cast<size_t>(widths[0]), widths[1]);
            if (objects->size() >= size_t(kMaxElements)) return false;
            objects->push_back({where, index[k] + e});
        }
    }
    return true;
}

// The cross-reference sections from `first` on (tables and streams,
// following /Prev and /XRefStm): each object in use as (offset, number).
// False when a section is not where it is said to be or does not parse.
bool WalkPdfXref(CEndWalkContext& walk, uint64_t first, PdfObjects* objects) {
    CFileByteReader& reader = walk.Reader();
    const uint64_t n = reader.Size();
    std::vector<uint64_t> pending = {first};
    std::vector<uint64_t> seen;
    constexpr size_t kMaxSections = 4096;
    while (!pending.empty()) {
        const uint64_t offset = pending.back();
        pending.pop_back();
        if (std::find(seen.begin(), seen.end(), offset) != seen.end()) continue;
        if (seen.size() >= kMaxSections || offset >= n) return false;
        seen.push_back(offset);
        const size_t want = static_cast<size_t>(std::min<uint64_t>(CFileByteReader::kMaxField, n - offset));
        const uint8_t* p = reader.At(offset, want);
        if (!p) return false;
        std::string_view text = Text(p, want);
        size_t k = 0;
        while (k < text.size() && k < 4 && PdfBlank(text[k])) ++k;
        if (text.substr(k, 4) == "xref") {
            // A table: subsections "first count", each entry 20 bytes.
            uint64_t pos = offset + k + 4;
            for (int subsections = 0;; ++subsections) {
                if (subsections > kMaxElements) return false;
                const size_t head = static_cast<size_t>(std::min<uint64_t>(64, n - pos));
                const uint8_t* h = head ? reader.At(pos, head) : nullptr;
                if (!h) return false;
                const std::string_view line = Text(h, head);
                size_t j = 0;
                while (j < line.size() && PdfBlank(line[j])) ++j;
                if (line.substr(j, 7) == "trailer") {
                    pos += j;
                    break;
                }
                uint64_t start = 0, count = 0;
                if (!PdfNumber(line, &j, &start) || !PdfNumber(line, &j, &count)) return false;
                while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) ++j;
                while (j < line.size() && (line[j] == '\r' || line[j] == '\n')) ++j;
                pos += j;
                if (count > uint64_t(kMaxElements) || count * 19 > n - pos) return false;
                for (uint64_t e = 0; e < count; ++e) {
                    // "oooooooooo ggggg n" and a two-byte line end (one, from some writers).
                    const size_t have = static_cast<size_t>(std::min<uint64_t>(20, n - pos));
                    const uint8_t* entry = walk.Stopped() ? nullptr : reader.At(pos, have);
                    if (!entry) return false;
                    const std::string_view line20 = Text(entry, have);
                    size_t q = 0;
                    uint64_t where = 0, generation = 0;
                    if (!PdfNumber(line20, &q, &where) || !PdfNumber(line20, &q, &generation)) return false;
                    while (q < have && line20[q] == ' ') ++q;
                    if (q >= have || (line20[q] != 'n' && line20[q] != 'f')) return false;
                    if (line20[q] == 'n' && !(start + e == 0 && where == 0)) {
                        if (objects->size() >= size_t(kMaxElements)) return false;
                        objects->push_back({where, start + e});
                    }
                    size_t next = q + 1;
                    while (next < have && next < q + 3 && PdfBlank(line20[next])) ++next;
                    pos += next;
                }
            }
            const size_t length = static_cast<size_t>(std::min<uint64_t>(4096, n - pos));
            const uint8_t* t = reader.At(pos, length);
            if (!t) return false;
            std::string_view trailer = Text(t, length);
            const size_t stop = trailer.find("startxref");
            if (stop != std::string_view::npos) trailer = trailer.substr(0, stop);
            uint64_t v = 0;
            if (PdfKeyNumber(trailer, "/Prev", &v)) pending.push_back(v);
            if (PdfKeyNumber(trailer, "/XRefStm", &v)) pending.push_back(v);
            continue;
        }
        // A cross-reference stream: "n g obj << /Type /XRef ... >> stream".
        uint64_t number = 0, generation = 0;
        size_t after = 0;
        if (!PdfObjectHeader(text, &number, &generation, &after)) return false;
        objects->push_back({offset, number});
        const size_t streamAt = text.find("stream", after);
        if (streamAt == std::string_view::npos) return false;
        const std::string_view dict = text.substr(after, streamAt - after);
        if (dict.find("/XRef") == std::string_view::npos) return false;
        if (!ReadPdfXrefStream(walk, offset + streamAt + 6, dict, objects)) return false;
        uint64_t v = 0;
        if (PdfKeyNumber(dict, "/Prev", &v)) pending.push_back(v);
    }
    return true;
}

// Each object's stream (objects in file order): "endstream" where its
// length says, and Flate data inflated to its end (its Adler-32 holds),
// within the inflate budget.
bool CheckPdfStreams(CEndWalkContext& walk, const PdfObjects& objects) {
    CFileByteReader& reader = walk.Reader();
    const uint64_t n = reader.Size();
    uint64_t budget = CEndWalkContext::kMaxInflateBytes;
    // Where each object number stands first in the file: (number, offset)
    // sorted, so that an indirect length costs a binary search.
    PdfObjects byNumber;
    byNumber.reserve(objects.size());
    for (const auto& [where, number] : objects) byNumber.push_back({number, where});
    std::sort(byNumber.begin(), byNumber.end());
    // An indirect length: the object it names holds one number.
    auto lengthObject = [&](uint64_t number, uint64_t* value) {
        const auto found = std::lower_bound(byNumber.begin(), byNumber.end(), std::pair<uint64_t, uint64_t>{number, 0});
        if (found == byNumber.end() || found->first != number) return false;
        const uint64_t where = found->second;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(64, n - where));
        const uint8_t* o = reader.At(where, want);
        if (!o) return false;
        const std::string_view text = Text(o, want);
        uint64_t got = 0, generation = 0;
        size_t after = 0;
        if (!PdfObjectHeader(text, &got, &generation, &after)) return false;
        return PdfNumber(text, &after, value);
    };
    for (size_t k = 0; k < objects.size(); ++k) {
        if (walk.Stopped()) return false;
        const uint64_t where = objects[k].first;
        const uint64_t next = k + 1 < objects.size() ? objects[k + 1].first : n;
        const size_t want = static_cast<size_t>(std::min<uint64_t>({4096, next > where ? next - where : 0, n - where}));
        if (want == 0) continue;
        const uint8_t* o = reader.At(where, want);
        if (!o) return false;
        const std::string_view text = Text(o, want);
        const size_t keyword = text.find("stream");
        const size_t endobj = text.find("endobj");
        if (keyword == std::string_view::npos || (endobj != std::string_view::npos && endobj < keyword)) continue;
        if (keyword >= 3 && text.substr(keyword - 3, 3) == "end") continue;  // "endstream" of something odd
        const std::string_view dict = text.substr(0, keyword);
        uint64_t length = 0;
        size_t li = dict.rfind("/Length");
        if (li == std::string_view::npos) return false;
        li += 7;
        size_t j = li;
        if (!PdfNumber(dict, &j, &length)) return false;
        size_t r = j;
        uint64_t generation = 0;
        if (PdfNumber(dict, &r, &generation)) {
            while (r < dict.size() && PdfBlank(dict[r])) ++r;
            if (r < dict.size() && dict[r] == 'R' && !lengthObject(length, &length)) return false;
        }
        uint64_t data = where + keyword + 6;
        const uint8_t* e = reader.At(data, static_cast<size_t>(std::min<uint64_t>(2, n - data)));
        if (!e || data + 1 >= n) return false;
        data += e[0] == '\r' ? (e[1] == '\n' ? 2 : 1) : e[0] == '\n' ? 1 : 0;
        if (length > n - data) return false;
        // Flate data carries an Adler-32 of what it holds: inflated to its end.
        const size_t filter = dict.find("/Filter");
        const bool flate = filter != std::string_view::npos && dict.find("/FlateDecode", filter) != std::string_view::npos &&
                           dict.find("/FlateDecode", filter) < filter + 24;
        if (flate && length > 0 && budget > 0) {
            const uint64_t end = data + length;
            const CInflateCheck::Outcome inflated =
                CInflateCheck::Inflate(walk, data, end, CInflateCheck::Wrapper::Zlib, &budget);
            switch (inflated.result) {
                case CInflateCheck::Result::Ended:
                    // A line end may stand inside the stated length after the data.
                    if (end - (data + inflated.consumed) > 2) return false;
                    break;
                case CInflateCheck::Result::OverBudget:
                    break;  // past the budget: not checked
                case CInflateCheck::Result::Damaged:
                case CInflateCheck::Result::Unended:
                case CInflateCheck::Result::Refused:
                    return false;
            }
        }
        // Unfiltered XML (the document's metadata) is text throughout.
        if (filter == std::string_view::npos && dict.find("/XML") != std::string_view::npos && length > 0 &&
            length <= kMaxPadding && !walk.IsText(data, data + length))
            return false;
        // "endstream" where the length says, after a line end.
        uint64_t at = data + length;
        const size_t look = static_cast<size_t>(std::min<uint64_t>(16, n - at));
        const uint8_t* t = look ? reader.At(at, look) : nullptr;
        if (!t) return false;
        const std::string_view after = Text(t, look);
        size_t q = 0;
        while (q < after.size() && q < 3 && PdfBlank(after[q])) ++q;
        if (after.substr(q, 9) != "endstream") return false;
    }
    return true;
}

}  // namespace

ContentPart CPdfEndWalker::Judge(CEndWalkContext& walk) const {
    CFileByteReader& reader = walk.Reader();
    const uint64_t n = reader.Size();
    // "%%EOF" within the last 1024 bytes, as readers look for it, or before
    // padding (zeros, FF or blanks) of up to kMaxPadding bytes.
    uint64_t eofAt = 0;
    bool found = false;
    for (const uint64_t want : {kPdfTail, kMaxPadding + kPdfTail}) {
        const uint64_t span = std::min(n, want);
        const uint8_t* p = reader.At(n - span, static_cast<size_t>(span));
        if (!p) return ContentPart::Failed;
        const std::string_view tail = Text(p, static_cast<size_t>(span));
        const size_t eof = tail.rfind("%%EOF");
        if (eof != std::string_view::npos) {
            eofAt = n - span + eof;
            found = true;
            break;
        }
        if (span == n) break;
    }
    if (!found) return ContentPart::Failed;
    const uint64_t afterEof = eofAt + 5;
    // What follows: a line end is the marker's own; more is padding.
    uint64_t rest = afterEof;
    for (const uint8_t* c = nullptr; rest < n && rest < afterEof + 2 && (c = reader.At(rest, 1)) && (*c == '\r' || *c == '\n');)
        ++rest;
    bool padded = rest < n;
    if (padded && n - afterEof > kPdfTail) {
        // Past the readers' window only padding may stand.
        const uint64_t length = n - rest;
        const uint8_t* p = length <= kMaxPadding ? reader.At(rest, static_cast<size_t>(length)) : nullptr;
        if (!p || !std::all_of(p, p + length, [](uint8_t b) { return b == 0 || b == 0xFF || PdfBlank(static_cast<char>(b)); }))
            return ContentPart::Failed;
    }
    // The cross-reference offset before it.
    const uint64_t windowFrom = eofAt > 64 ? eofAt - 64 : 0;
    const uint8_t* w = reader.At(windowFrom, static_cast<size_t>(eofAt - windowFrom));
    if (!w) return ContentPart::Failed;
    const std::string_view window = Text(w, static_cast<size_t>(eofAt - windowFrom));
    const size_t at = window.rfind("startxref");
    if (at == std::string_view::npos) {
        if (walk.Whole()) return ContentPart::Failed;
        walk.m_grade = padded ? EndGrade::Padded : EndGrade::TailOnly;
        return ContentPart::Confirmed;
    }
    size_t i = at + 9;
    uint64_t offset = 0;
    if (!PdfNumber(window, &i, &offset) || offset >= n) return ContentPart::Failed;
    if (!walk.Whole()) {
        // The tail alone: the offset leads to "xref" or to "n g obj".
        const size_t want = static_cast<size_t>(std::min<uint64_t>(64, n - offset));
        const uint8_t* x = reader.At(offset, want);
        if (!x) return ContentPart::Failed;
        const std::string_view there = Text(x, want);
        size_t k = 0;
        while (k < there.size() && k < 4 && PdfBlank(there[k])) ++k;
        uint64_t number = 0, generation = 0;
        size_t after = 0;
        // A look at the tail, not a checking walk: a miss says only that the
        // check does not know this file.
        if (there.substr(k, 4) != "xref" && !PdfObjectHeader(there, &number, &generation, &after))
            return ContentPart::Failed;
        walk.m_grade = padded ? EndGrade::Padded : EndGrade::TailOnly;
        return ContentPart::Confirmed;
    }
    // Every cross-reference section, by startxref, /Prev and /XRefStm, and
    // every object an entry places where it says.
    walk.Walking(false);
    PdfObjects objects;
    if (!WalkPdfXref(walk, offset, &objects)) {
        walk.m_otherBytes = true;
        return ContentPart::Failed;
    }
    std::sort(objects.begin(), objects.end());
    walk.Walking(true);
    for (const auto& [where, number] : objects) {
        if (walk.Stopped()) return ContentPart::Failed;
        const uint64_t want = std::min<uint64_t>(48, n - where);
        const uint8_t* o = where < n ? reader.At(where, static_cast<size_t>(want)) : nullptr;
        uint64_t got = 0, generation = 0;
        size_t after = 0;
        if (!o || !PdfObjectHeader(Text(o, static_cast<size_t>(want)), &got, &generation, &after) || got != number) {
            walk.m_otherBytes = true;
            return ContentPart::Failed;
        }
    }
    if (!CheckPdfStreams(walk, objects)) {
        walk.m_otherBytes = true;
        return ContentPart::Failed;
    }
    walk.m_bytesChecked = true;
    walk.m_grade = padded ? EndGrade::Padded : EndGrade::Exact;
    return ContentPart::Confirmed;
}
