#include "deep_scan/jpegendwalker.h"

#include <cstring>

#include "deep_scan/endwalkcontext.h"
#include "deep_scan/filebytereader.h"
#include "deep_scan/fileendcheck.h"
#include "deep_scan/jpegentropycheck.h"

namespace {

constexpr int kMaxElements = CEndWalkContext::kMaxElements;

// JPEG markers (ITU T.81 table B.1) that start a frame: SOF0 to SOF15 but
// DHT (C4), JPG (C8) and DAC (CC).
bool IsStartOfFrame(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// Marker segments a JPEG holds before its first scan, and between scans.
bool IsJpegSegment(uint8_t m, bool scanned) {
    if (m >= 0xE0 && m <= 0xEF) return true;  // APPn
    switch (m) {
        case 0xDB:  // DQT
        case 0xC4:  // DHT
        case 0xCC:  // DAC
        case 0xDD:  // DRI
        case 0xFE:  // COM
        case 0xDA:  // SOS
            return true;
        case 0xDC:  // DNL, only after a scan
            return scanned;
        default:
            return !scanned && IsStartOfFrame(m);
    }
}

// The end offset of the picture's marker structure from `start` (its
// end-of-image marker included), or 0 when the walk breaks or runs past the size.
uint64_t WalkJpeg(CEndWalkContext& walk, uint64_t start) {
    CFileByteReader& reader = walk.Reader();
    const uint64_t n = reader.Size();
    const uint8_t* p = reader.At(start, 2);
    if (!p || p[0] != 0xFF || p[1] != 0xD8) return 0;
    uint64_t pos = start + 2;
    bool frame = false;
    bool scanned = false;
    for (int segments = 0; segments < kMaxElements && !walk.Stopped(); ++segments) {
        p = reader.At(pos, 2);
        if (!p || p[0] != 0xFF) return 0;
        uint8_t marker = p[1];
        for (int fill = 0; marker == 0xFF; ++fill) {  // fill bytes before a marker
            if (fill > 65536) return 0;
            ++pos;
            p = reader.At(pos, 2);
            if (!p) return 0;
            marker = p[1];
        }
        if (marker == 0xD9) return scanned ? pos + 2 : 0;
        if (!IsJpegSegment(marker, scanned)) return 0;
        p = reader.At(pos + 2, 2);
        if (!p) return 0;
        const uint64_t length = uint64_t{p[0]} << 8 | p[1];
        if (length < 2 || length > n - pos - 2) return 0;
        const uint64_t next = pos + 2 + length;
        if (IsStartOfFrame(marker)) frame = true;
        if (marker != 0xDA) {
            pos = next;
            continue;
        }
        if (!frame) return 0;
        scanned = true;
        // Entropy-coded data: an FF in it is followed by 00 (a stuffed
        // byte), the next restart marker in turn, or fill; anything else is
        // the marker after the scan.
        uint64_t e = next;
        int restart = 0;
        while (true) {
            size_t available = 0;
            const uint8_t* s = walk.Stopped() ? nullptr : reader.Span(e, &available);
            if (!s) return 0;  // no marker before the size
            const auto* hit = static_cast<const uint8_t*>(std::memchr(s, 0xFF, available));
            if (!hit) {
                e += available;
                continue;
            }
            const uint64_t at = e + static_cast<uint64_t>(hit - s);
            const uint8_t* pair = reader.At(at, 2);
            if (!pair) return 0;
            const uint8_t b = pair[1];
            if (b == 0x00) {
                e = at + 2;
            } else if (b >= 0xD0 && b <= 0xD7) {
                if (b != 0xD0 + restart) return 0;
                restart = (restart + 1) & 7;
                e = at + 2;
            } else if (b == 0xFF) {
                e = at + 1;
            } else {
                pos = at;
                break;
            }
        }
    }
    return 0;
}

// How the decoding walk of one picture ended.
enum class Picture {
    Decoded,   // its entropy-coded data decoded to its end marker
    Walked,    // libjpeg cannot decode it: its markers walked
    Corrupt,   // the decoding broke inside the bytes
    Cut,       // the bytes ran out at the size before its end
    Stopped,
};

// The end of the picture at `start` (0 where it has none): its
// entropy-coded data decoded where libjpeg can, else its markers walked.
// The file's first picture is drawn for a caller that wants it.
uint64_t PictureEnd(CEndWalkContext& walk, uint64_t start, Picture* how) {
    walk.Walking(true);
    uint64_t end = 0;
    const bool first = start == 0;
    switch (CJpegEntropyCheck::Decode(walk.Reader(), start, &end, walk.StopFlag(),
                                      first ? walk.PictureWanted() : nullptr, first ? walk.PictureOut() : nullptr)) {
        case CJpegEntropyCheck::Result::Decoded:
            *how = Picture::Decoded;
            return end;
        case CJpegEntropyCheck::Result::Corrupt:
            *how = Picture::Corrupt;
            return 0;
        case CJpegEntropyCheck::Result::Truncated:
            *how = Picture::Cut;
            return 0;
        case CJpegEntropyCheck::Result::Stopped:
            *how = Picture::Stopped;
            return 0;
        case CJpegEntropyCheck::Result::Unsupported:
            break;
    }
    *how = Picture::Walked;
    return WalkJpeg(walk, start);
}

// A picture ending at `end`: Confirmed when the end is the size or what
// follows is what real files carry after a picture (the file's top comment);
// depth: pictures followed so far.
ContentPart EndAfterPicture(CEndWalkContext& walk, uint64_t end, int depth) {
    CFileByteReader& reader = walk.Reader();
    const uint64_t n = reader.Size();
    if (end == 0 || end > n) return ContentPart::Failed;
    if (end == n) {
        if (depth == 0) walk.m_grade = EndGrade::Exact;
        return ContentPart::Confirmed;
    }
    if (walk.IsSamsungTrailer(end)) {
        walk.m_grade = EndGrade::Padded;
        return ContentPart::Confirmed;
    }
    const uint8_t* p = reader.At(end, 8);
    if (p && std::memcmp(p + 4, "ftyp", 4) == 0) {
        // A movie to the end (a phone's motion photo): its own end test
        // decides, and the file's bytes are checked where both the
        // pictures' and the movie's were.
        const bool pictures = walk.m_bytesChecked;
        walk.m_bytesChecked = false;
        const IEndWalker* movie = CFileEndCheck::WalkerFor("MP4");
        const ContentPart answer = movie ? movie->JudgeFrom(walk, end) : ContentPart::Failed;
        walk.m_bytesChecked = answer != ContentPart::Failed && pictures && walk.m_bytesChecked;
        // A movie's own walk says what its failure shows (zeros where its
        // samples should be show nothing of another file).
        if (movie) return answer;
    }
    p = reader.At(end, 3);
    if (depth < 3 && p && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) {
        Picture how = Picture::Walked;
        const uint64_t next = PictureEnd(walk, end, &how);
        walk.m_bytesChecked = walk.m_bytesChecked && how == Picture::Decoded;
        if (next && EndAfterPicture(walk, next, depth + 1) == ContentPart::Confirmed) {
            // More pictures to exactly the size: the file's own structure.
            if (walk.m_grade == EndGrade::None) walk.m_grade = EndGrade::Exact;
            return ContentPart::Confirmed;
        }
        // A further picture whose bytes run out at the size: the file was
        // cut short, nothing shows other bytes.
        if (how == Picture::Cut) return ContentPart::Failed;
    }
    if (walk.IsPadding(end, n)) {
        walk.m_grade = EndGrade::Padded;
        return ContentPart::Confirmed;
    }
    // The picture ended early into bytes that are not its own.
    if (depth == 0) walk.m_otherBytes = true;
    return ContentPart::Failed;
}

}  // namespace

ContentPart CJpegEndWalker::Judge(CEndWalkContext& walk) const {
    CFileByteReader& reader = walk.Reader();
    const uint64_t n = reader.Size();
    if (n < 4) return ContentPart::Failed;
    const uint8_t* tail = reader.At(n - 2, 2);
    if (!tail) return ContentPart::Failed;
    if (!walk.Whole() && tail[0] == 0xFF && tail[1] == 0xD9) return walk.TailOnly();
    Picture how = Picture::Walked;
    const uint64_t end = PictureEnd(walk, 0, &how);
    walk.m_bytesChecked = how == Picture::Decoded;
    switch (how) {
        case Picture::Corrupt:
            walk.m_otherBytes = true;  // the data broke inside the bytes
            return ContentPart::Failed;
        case Picture::Cut:
            // The picture goes on past the size: a file cut short (or a
            // picture without its end marker) shows nothing of other bytes.
            return ContentPart::Failed;
        default:
            break;
    }
    return EndAfterPicture(walk, end, 0);
}
