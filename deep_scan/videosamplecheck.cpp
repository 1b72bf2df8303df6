#include "deep_scan/videosamplecheck.h"

#include <algorithm>
#include <cstring>

#include "deep_scan/filebytereader.h"
#include "deep_scan/jpegentropycheck.h"
#include "tools/api/byteview.h"

namespace {

using Answer = CVideoSampleCheck::Answer;
using Result = CVideoSampleCheck::Result;

// What may stand after a picture to its sample's end: padding, as in the
// content check's other walks.
constexpr uint64_t kMaxPadding = 65536;

bool Stopped(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

// MPEG-4 Part 2 start code values of a video stream (ISO/IEC 14496-2,
// 6.2.1): video object 00-1F and layer 20-2F, then visual object sequence
// start and end, user data, group of VOPs, visual object, VOP.
bool IsVisualStartCode(uint8_t value) {
    return value <= 0x2F || (value >= 0xB0 && value <= 0xB3) || value == 0xB5 || value == 0xB6;
}

// Walks bytes for the three-byte sequences 00 00 0x. In a NAL unit none of
// 00 00 00, 00 00 01, 00 00 02 may stand; in MPEG-4 Part 2 data 00 00 00
// may not, and 00 00 01 starts a start code whose value must be the video's.
class CZeroRunScan {
public:
    explicit CZeroRunScan(bool visual) : m_visual(visual) {}

    // Feeds the bytes at file offset `at`; false once a sequence is not allowed.
    bool Feed(const uint8_t* p, size_t n, uint64_t at) {
        for (size_t i = 0; i < n;) {
            if (m_code) {  // the value after 00 00 01
                m_code = false;
                if (!IsVisualStartCode(p[i])) return Fail(at + i - 3);
                m_vop = m_vop || p[i] == 0xB6;
                ++i;
                continue;
            }
            if (m_zeros == 0) {
                const void* zero = std::memchr(p + i, 0, n - i);
                if (!zero) break;
                i = static_cast<size_t>(static_cast<const uint8_t*>(zero) - p) + 1;
                m_zeros = 1;
                continue;
            }
            const uint8_t b = p[i];
            if (m_zeros >= 2 && b <= (m_visual ? 1 : 2)) {
                if (!m_visual || b == 0) return Fail(at + i - 2);
                m_code = true;  // a start code
                m_lastCode = at + i - 2;
                m_zeros = 0;
                ++i;
                continue;
            }
            m_zeros = b == 0 ? m_zeros + 1 : 0;
            ++i;
        }
        return true;
    }
    // Whether the bytes ended where they may: not inside a start code.
    [[nodiscard]] bool Ended() const { return !m_code; }
    [[nodiscard]] bool SawVop() const { return m_vop; }
    [[nodiscard]] uint64_t LastCode() const { return m_lastCode; }
    [[nodiscard]] uint64_t FailedAt() const { return m_failedAt; }

private:
    bool Fail(uint64_t at) {
        m_failedAt = at;
        return false;
    }

    bool m_visual;
    int m_zeros = 0;
    bool m_code = false;
    bool m_vop = false;
    uint64_t m_lastCode = 0;
    uint64_t m_failedAt = 0;
};

// Feeds [from, to) to the scan a piece of the reader at a time.
Result Scan(CFileByteReader& reader, uint64_t from, uint64_t to, CZeroRunScan& scan, const std::atomic<bool>* stop) {
    while (from < to) {
        size_t available = 0;
        const uint8_t* p = Stopped(stop) ? nullptr : reader.Span(from, &available);
        if (!p) return Result::Stopped;
        const auto n = static_cast<size_t>(std::min<uint64_t>(available, to - from));
        if (!scan.Feed(p, n, from)) return Result::Broken;
        from += n;
    }
    return Result::Held;
}

Answer Broken(uint64_t at) { return {Result::Broken, 0, at}; }

// Length-prefixed NAL units (ISO/IEC 14496-15) to exactly the sample's end.
Answer CheckNalUnits(CFileByteReader& reader, const IsoTrack& track, uint64_t offset, uint64_t size,
                     const std::atomic<bool>* stop) {
    const bool hevc = track.codec == IsoVideoCodec::Hevc;
    const size_t prefix = track.nalLength, header = hevc ? 2 : 1;
    const uint64_t end = offset + size;
    Answer out;
    for (uint64_t at = offset; at < end;) {
        if (Stopped(stop)) return {Result::Stopped};
        if (end - at < prefix + header) return Broken(at);
        const uint8_t* p = reader.At(at, prefix + header);
        if (!p) return {Result::Stopped};
        const uint64_t length = ByteView(p, prefix + header).Be(0, prefix);
        const uint8_t first = p[prefix];
        // The forbidden bit; H.264's type 0 and HEVC's temporal layer 0 are
        // no unit an encoder writes (a zero byte reads as them).
        const bool badHeader = (first & 0x80) || (hevc ? (p[prefix + 1] & 7) == 0 : (first & 0x1F) == 0);
        if (length < header || length > end - at - prefix || badHeader) return Broken(at);
        out.lastMark = at;
        CZeroRunScan scan(false);
        const Result r = Scan(reader, at + prefix, at + prefix + length, scan, stop);
        if (r == Result::Broken) return Broken(scan.FailedAt());
        if (r != Result::Held) return {r};
        at += prefix + length;
    }
    return out;
}

// MPEG-4 Part 2: a start code first, a VOP in the sample, no start code
// but the video's and no 00 00 00.
Answer CheckVisual(CFileByteReader& reader, uint64_t offset, uint64_t size, const std::atomic<bool>* stop) {
    const uint8_t* p = size >= 4 ? reader.At(offset, 3) : nullptr;
    if (size >= 4 && !p) return {Result::Stopped};
    if (!p || p[0] != 0 || p[1] != 0 || p[2] != 1) return Broken(offset);
    CZeroRunScan scan(true);
    const Result r = Scan(reader, offset, offset + size, scan, stop);
    if (r == Result::Broken) return Broken(scan.FailedAt());
    if (r != Result::Held) return {r};
    if (!scan.Ended() || !scan.SawVop()) return Broken(scan.LastCode());
    return {Result::Held, scan.LastCode(), 0};
}

// Whether [from, to) is all 00 or all FF (at most kMaxPadding bytes).
bool IsPadding(CFileByteReader& reader, uint64_t from, uint64_t to) {
    if (from >= to) return true;
    if (to - from > kMaxPadding) return false;
    const auto n = static_cast<size_t>(to - from);
    const uint8_t* p = reader.At(from, n);
    return p && (p[0] == 0 || p[0] == 0xFF) && std::all_of(p, p + n, [fill = p[0]](uint8_t b) { return b == fill; });
}

// Motion JPEG: a picture, or two fields, decoded whole; padding after.
Answer CheckJpeg(CFileByteReader& reader, uint64_t offset, uint64_t size, const std::atomic<bool>* stop) {
    const uint64_t end = offset + size;
    Answer out;
    uint64_t at = offset;
    for (int picture = 0; picture < 2; ++picture) {
        uint64_t pictureEnd = 0;
        switch (CJpegEntropyCheck::Decode(reader, at, &pictureEnd, stop)) {
            case CJpegEntropyCheck::Result::Decoded:
                break;
            case CJpegEntropyCheck::Result::Corrupt:
            case CJpegEntropyCheck::Result::Truncated:  // the movie ends inside it
                return Broken(at);
            case CJpegEntropyCheck::Result::Unsupported:
                return {Result::Unsupported};
            case CJpegEntropyCheck::Result::Stopped:
                return {Result::Stopped};
        }
        if (pictureEnd > end) return Broken(at);  // it ran into the next sample
        out.lastMark = pictureEnd - 1;
        if (pictureEnd == end) return out;
        // A second field, after zeros that keep it aligned.
        uint64_t next = pictureEnd;
        while (next < end && next - pictureEnd < kMaxPadding) {
            const uint8_t* b = reader.At(next, 1);
            if (!b || *b != 0) break;
            ++next;
        }
        const uint8_t* soi = end - next >= 2 ? reader.At(next, 2) : nullptr;
        if (picture == 0 && soi && soi[0] == 0xFF && soi[1] == 0xD8) {
            at = next;
            continue;
        }
        if (IsPadding(reader, pictureEnd, end)) return out;
        return Broken(pictureEnd);
    }
    return Broken(at);
}

}  // namespace

CVideoSampleCheck::Answer CVideoSampleCheck::Check(CFileByteReader& reader, const IsoTrack& track, uint64_t offset,
                                                   uint64_t size, const std::atomic<bool>* stop) {
    switch (track.codec) {
        case IsoVideoCodec::Avc:
        case IsoVideoCodec::Hevc:
            return CheckNalUnits(reader, track, offset, size, stop);
        case IsoVideoCodec::Mpeg4Visual:
            return CheckVisual(reader, offset, size, stop);
        case IsoVideoCodec::Jpeg:
            return CheckJpeg(reader, offset, size, stop);
        case IsoVideoCodec::Unknown:
            break;
    }
    return {Result::Unsupported};
}
