#include "deep_scan/filejpganalyser.h"

#include <algorithm>
#include <cstring>

#include "deep_scan/rawheaderbytes.h"
#include "deep_scan/rawheaderrows.h"
#include "deep_scan/rawsectorwindow.h"
#include "filesystem/knownfiletypes.h"
#include "filesystem/rawfileinfo.h"

namespace {

// Marker bytes (ITU T.81 table B.1): baseline start of frame, start of scan,
// end of image, application segments 1 (Exif) and 14 (Adobe).
constexpr uint8_t kSof0 = 0xC0;
constexpr uint8_t kSos = 0xDA;
constexpr uint8_t kEoi = 0xD9;
constexpr uint8_t kApp1 = 0xE1;
constexpr uint8_t kApp14 = 0xEE;
constexpr uint8_t kCom = 0xFE;
constexpr uint16_t kTagMake = 0x010F;  // TIFF tag of the camera maker

// Reads one byte of the file, -1 when it cannot be read.
int ByteAt(CRawSectorWindow& w, uint64_t off) {
    const uint8_t* p = w.GetAt(off, 1);
    return p ? *p : -1;
}

// Big-endian segment length at off, -1 when it cannot be read.
int Be16At(CRawSectorWindow& w, uint64_t off) {
    const uint8_t* p = w.GetAt(off, 2);
    return p ? (p[0] << 8 | p[1]) : -1;
}

// Sample precisions a frame of this kind may have: baseline 8 bits, the other
// DCT frames (extended, progressive, arithmetic) 8 or 12, lossless 2 to 16.
bool IsPrecisionOf(uint8_t frameMarker, int bits) {
    if (frameMarker == kSof0) return bits == 8;
    if ((frameMarker & 3) == 3) return bits >= 2 && bits <= 16;
    return bits == 8 || bits == 12;
}

// Segments that may follow scan data: tables, restart interval, comments,
// application data, the next scan, the line count, and the frames of a
// hierarchical picture.
bool IsSegmentAfterScan(uint8_t m) {
    if (m >= 0xE0 && m <= 0xEF) return true;  // APPn
    switch (m) {
        case 0xC4:  // DHT
        case 0xCC:  // DAC
        case 0xDA:  // SOS
        case 0xDB:  // DQT
        case 0xDC:  // DNL
        case 0xDD:  // DRI
        case 0xDE:  // DHP
        case 0xDF:  // EXP
        case 0xFE:  // COM
            return true;
        default:
            return FileJPGAnalyser::IsStartOfFrame(m);
    }
}

// A comment segment at 2 that ends inside the unit, followed by a segment a
// picture holds before its scans, with a length of its own. Text alone after
// FF D8 FF FE is not enough: those four bytes are no rarer than any other.
bool IsCommentThenHeader(ByteView u) {
    const size_t length = u.Be16(4);
    const size_t next = 4 + length;
    if (length < 2 || !u.Has(next, 4) || u.U8(next) != 0xFF) return false;
    const uint8_t m = u.U8(next + 1);
    const bool header = (m >= 0xE0 && m <= 0xEF) || m == 0xDB || m == 0xC4 || m == 0xCC || m == 0xDD ||
                        m == kCom || FileJPGAnalyser::IsStartOfFrame(m);
    return header && u.Be16(next + 2) >= 2;
}

// A picture whose end the walk did not find: its size is not known.
bool EndNotFound(CRawFileInfo* info) {
    info->m_size = 0;
    return false;
}

}  // namespace

FileJPGAnalyser::FileJPGAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_JPG) {}

bool FileJPGAnalyser::Match(ByteView u) {
    // Start of image, then an APP0 (JFIF), APP1 (Exif), APP14 (Adobe, which
    // CMYK pictures begin with) or quantisation table marker, or a comment
    // (ffmpeg begins a picture of an RGB source without an aspect ratio with
    // its own name) that ends in this unit where a header segment begins.
    if (u.U8(0) != 0xFF || u.U8(1) != 0xD8 || u.U8(2) != 0xFF) return false;
    const uint8_t m = u.U8(3);
    if (m == kApp14) return u.Equals(6, "Adobe");
    if (m == kCom) return IsCommentThenHeader(u);
    if (m != 0xE0 && m != kApp1 && m != 0xDB) return false;
    return m == 0xDB || EqualsNoCaseAt(u, 6, "JFIF") || EqualsNoCaseAt(u, 6, "Exif");
}

bool FileJPGAnalyser::IsStartOfFrame(uint8_t m) {
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

bool FileJPGAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return PlainRow<Match, RAW_FILE_TYPE_JPG>(RawUnit(unit), info);
}

bool FileJPGAnalyser::ComputeSize(CRawFileInfo* info, iDevice* device) {
    CRawSectorWindow window(device, info->m_startSector);
    const uint8_t* p = window.GetAt(0, 10);
    if (!p) return false;
    const ByteView head(p, 10);
    if (EqualsNoCaseAt(head, 6, "JFIF")) return WalkJfif(info, window);
    if (EqualsNoCaseAt(head, 6, "Exif")) return WalkExif(info, window);
    return WalkPlain(info, window);
}

bool FileJPGAnalyser::WalkJfif(CRawFileInfo* info, CRawSectorWindow& window) {
    const uint8_t* p = window.GetAt(6, 4);
    if (!p || std::memcmp(p, "JFIF", 4) != 0) return false;
    return Walk(Kind::Jfif, info, window);
}

bool FileJPGAnalyser::WalkExif(CRawFileInfo* info, CRawSectorWindow& window) {
    const uint8_t* p = window.GetAt(6, 4);
    if (!p || !EqualsNoCaseAt(ByteView(p, 4), 0, "Exif")) return false;
    return Walk(Kind::Exif, info, window);
}

bool FileJPGAnalyser::WalkPlain(CRawFileInfo* info, CRawSectorWindow& window) {
    if (!window.GetAt(0, 1)) return false;
    return Walk(Kind::Plain, info, window);
}


bool FileJPGAnalyser::Walk(Kind kind, CRawFileInfo* info, CRawSectorWindow& window) {
    uint64_t pos = 2;
    if (ByteAt(window, pos) != 0xFF) return false;
    int marker = ByteAt(window, pos + 1);
    if (marker < 0) return false;
    int frameComponents = 0;  // 0 until a start of frame has been read
    bool sawScan = false;
    char maker[64] = {};

    // Header walk. Every walk stops at kLimit: an erased (all FF) area after
    // the header would otherwise step two bytes at a time to the device end.
    while (!sawScan) {
        // Runs that advance two bytes a step (fill bytes FF, or segments of
        // length 0, as in erased or zeroed areas) are stepped over in one
        // pass through the window; the result is the same, step by step.
        auto stepsTwo = [&](const uint8_t* q) {
            const uint8_t m = q[1];
            if (m == 0xFF) return true;
            const bool checked = IsStartOfFrame(m) || m == kSos || (m == kApp1 && kind == Kind::Exif);
            return !checked && q[2] == 0 && q[3] == 0;
        };
        size_t available = 0;
        if (const uint8_t* run = window.GetSpan(pos, &available); run && available >= 4 && stepsTwo(run)) {
            size_t j = 0;
            while (j + 4 <= available && stepsTwo(run + j)) {
                if (pos + j + 2 > kLimit) return false;
                j += 2;
            }
            pos += j;
            marker = ByteAt(window, pos + 1);
            if (marker < 0 || ByteAt(window, pos) < 0) return false;
            continue;
        }
        int length = 0;
        if (IsStartOfFrame(static_cast<uint8_t>(marker))) {
            // Length, precision, lines, samples per line, components, and
            // three bytes per component.
            const uint8_t* f = window.GetAt(pos, 10);
            if (!f) return false;
            length = f[2] << 8 | f[3];
            const int components = f[9];
            if (!IsPrecisionOf(static_cast<uint8_t>(marker), f[4]) || components == 0 || length != 8 + 3 * components)
                return false;
            frameComponents = components;
        } else if (marker == kSos) {
            // One to four of the frame's components, two bytes each.
            const uint8_t* h = window.GetAt(pos, 5);
            if (!h || frameComponents == 0) return false;
            length = h[2] << 8 | h[3];
            const int components = h[4];
            if (components == 0 || components > 4 || components > frameComponents || length != 6 + 2 * components)
                return false;
            sawScan = true;
        } else if (marker == 0xFF) {
            length = 0;
        } else {
            if (marker == kApp1 && kind == Kind::Exif) {
                // The TIFF header follows "Exif\0\0"; its value offsets count
                // from there, wherever the segment stands in the file.
                const uint64_t tiff = pos + 10;
                const uint8_t* order = window.GetAt(tiff, 2);
                const bool big = order && std::memcmp(order, "MM", 2) == 0;
                const bool little = order && std::memcmp(order, "II", 2) == 0;
                if (big || little) {
                    auto u16 = [&](uint64_t off) -> int {
                        const uint8_t* q = window.GetAt(off, 2);
                        if (!q) return -1;
                        return big ? (q[0] << 8 | q[1]) : (q[1] << 8 | q[0]);
                    };
                    const int count = u16(pos + 18);
                    for (int i = 0; i < count; ++i) {
                        const uint64_t entry = pos + 20 + uint64_t(i) * 12;
                        const uint8_t* e = window.GetAt(entry, 12);
                        if (!e) break;
                        const ByteView ev(e, 12);
                        const uint16_t tag = big ? ev.Be16(0) : ev.Le16(0);
                        if (tag != kTagMake) continue;
                        const uint32_t valueOffset = big ? ev.Be32(8) : ev.Le32(8);
                        const uint8_t* value = window.GetAt(tiff + valueOffset, sizeof maker);
                        if (!value) return false;
                        std::memcpy(maker, value, sizeof maker);
                    }
                }
                if (maker[0] != 0) SetRawType(info, RAW_FILE_TYPE_JPG_CAMERA);
            }
            length = Be16At(window, pos + 2);
        }
        if (length < 0) return false;
        pos += uint64_t(length) + 2;
        if (pos > kLimit) return false;
        const uint8_t* next = window.GetAt(pos, 2);
        if (!next) return false;
        marker = next[1];
    }

    // Scan data up to the end of the picture, window by window. In
    // entropy-coded data an FF is followed by 00 (a stuffed byte), a restart
    // marker or more FF (fill). A segment after a scan (the tables and header
    // of the next scan of a progressive picture, a comment) is stepped over
    // when it reads whole, so bytes FF D9 inside it do not end the picture.
    // Any other marker cannot stand there: another picture's start, a
    // marker no picture holds, a segment that does not read whole. The
    // picture was cut before its end, and the bytes after the cut are not
    // its own: its end is not known (size 0), and so it is where the walk
    // reaches the end of the device or the limit without an end marker.
    const uint64_t windowBytes = kWindowSectors * window.GetBytesPerSector();
    uint64_t e = pos;
    while (true) {
        const uint64_t windowEnd = (e / windowBytes + 1) * windowBytes;
        while (e < windowEnd) {
            size_t available = 0;
            const uint8_t* p = window.GetSpan(e, &available);
            if (!p) break;
            const uint64_t n = std::min<uint64_t>(available, windowEnd - e);
            const uint8_t* hit = static_cast<const uint8_t*>(std::memchr(p, 0xFF, static_cast<size_t>(n)));
            if (!hit) {
                e += n;
                continue;
            }
            const uint64_t at = e + static_cast<uint64_t>(hit - p);
            // The next byte may lie in the following window: read the pair whole.
            const bool inSpan = static_cast<uint64_t>(hit - p) + 1 < available;
            const int second = inSpan ? hit[1] : ByteAt(window, at + 1);
            if (second == kEoi) {
                info->m_size = at + 2;
                return true;
            }
            if (second == 0x00 || second == 0xFF || (second >= 0xD0 && second <= 0xD7)) {
                e = at + 1;
                continue;
            }
            if (second < 0 || !IsSegmentAfterScan(static_cast<uint8_t>(second))) return EndNotFound(info);
            const uint8_t* h = window.GetAt(at + 2, 3);
            if (!h) return EndNotFound(info);
            const uint64_t length = uint64_t{h[0]} << 8 | h[1];
            const uint64_t next = at + 2 + length;
            // A scan header is followed by its data, any other segment by a marker.
            const bool whole = second == kSos ? h[2] >= 1 && h[2] <= 4 && length == 6 + 2 * uint64_t{h[2]}
                                              : length >= 2 && ByteAt(window, next) == 0xFF;
            if (!whole) return EndNotFound(info);
            e = next;
        }
        if (IsWalkStopped()) return EndNotFound(info);
        if (e < windowEnd) break;  // this window could not be read: the device's end
        if (e - pos >= kLimit || !window.GetAt(e, 1)) break;
    }
    return EndNotFound(info);
}
