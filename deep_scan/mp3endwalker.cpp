#include "deep_scan/mp3endwalker.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "deep_scan/endwalkcontext.h"
#include "deep_scan/filebytereader.h"
#include "deep_scan/filemp3analyser.h"
#include "tools/api/byteview.h"

namespace {

// The longest MPEG audio frame (Layer II, 384 kbit/s at 32 kHz) and a header.
constexpr uint64_t kMaxMp3Frame = 1732;

}  // namespace

ContentPart CMp3EndWalker::Judge(CEndWalkContext& walk) const {
    CFileByteReader& reader = walk.Reader();
    const uint64_t n = reader.Size();
    // Where the audio starts: after an ID3v2 tag (and its footer), and the
    // zeros some writers pad it with.
    uint64_t audio = 0;
    const uint8_t* p = reader.At(0, std::min<uint64_t>(n, 10));
    if (!p) return ContentPart::Failed;
    if (n >= 10 && std::memcmp(p, "ID3", 3) == 0) {
        uint32_t tag = 0;
        if (p[3] < 2 || p[3] > 4 || !DecodeSynchsafeSize(p + 6, &tag)) return ContentPart::Failed;
        audio = 10 + uint64_t{tag} + (p[3] == 4 && (p[5] & 0x10) ? 10 : 0);
    }
    for (uint64_t zeros = 0; zeros < CEndWalkContext::kMaxPadding; ++zeros, ++audio) {
        const uint8_t* z = reader.At(audio, 1);
        if (!z) return ContentPart::Failed;
        if (*z != 0) break;
    }
    const uint8_t* h = reader.At(audio, 3);
    if (!h || h[0] != 0xFF || (h[1] & 0xE0) != 0xE0 || GetMpegFrameLength(h[1], h[2]) == 0)
        return ContentPart::Failed;
    const uint8_t b1 = h[1] & 0xFE;  // sync, version, layer; protection may vary
    const uint8_t rateBits = (h[2] >> 2) & 3;
    // The length of a frame like the first at f, 0 when it is none.
    auto frameLength = [&](const uint8_t* f) -> uint32_t {
        if (f[0] != 0xFF || (f[1] & 0xFE) != b1 || ((f[2] >> 2) & 3) != rateBits) return 0;
        return GetMpegFrameLength(f[1], f[2]);
    };

    // Where the audio ends: before an ID3v1 tag, a Lyrics3 block and an
    // APEv2 tag at the end.
    uint64_t end = n;
    if (end >= audio + 128) {
        const uint8_t* t = reader.At(end - 128, 3);
        if (t && std::memcmp(t, "TAG", 3) == 0) end -= 128;
    }
    if (end >= audio + 20) {
        const uint8_t* l = reader.At(end - 15, 15);
        if (l && std::memcmp(l + 6, "LYRICS200", 9) == 0) {
            // Lyrics3 v2: its length in six digits, "LYRICSBEGIN" that far back.
            uint64_t length = 0;
            for (int k = 0; k < 6; ++k) length = length * 10 + static_cast<uint64_t>(l[k] >= '0' && l[k] <= '9' ? l[k] - '0' : 100);
            if (length > 999999 || length + 15 > end - audio) return ContentPart::Failed;
            const uint8_t* b = reader.At(end - 15 - length, 11);
            if (!b || std::memcmp(b, "LYRICSBEGIN", 11) != 0) return ContentPart::Failed;
            end -= 15 + length;
        } else if (l && std::memcmp(l + 6, "LYRICSEND", 9) == 0) {
            // Lyrics3 v1: "LYRICSBEGIN" within the 5100 bytes before.
            const uint64_t span = std::min<uint64_t>(end - audio, 5100 + 20);
            const uint8_t* b = reader.At(end - span, static_cast<size_t>(span));
            const std::string_view block(reinterpret_cast<const char*>(b ? b : l), b ? static_cast<size_t>(span) : 0);
            const size_t begin = block.rfind("LYRICSBEGIN");
            if (begin == std::string_view::npos) return ContentPart::Failed;
            end -= span - begin;
        }
    }
    if (end >= audio + 32) {
        const uint8_t* a = reader.At(end - 32, 32);
        if (a && std::memcmp(a, "APETAGEX", 8) == 0) {
            const ByteView footer(a, 32);
            const uint64_t tagBytes = footer.Le32(12) + (footer.Le32(20) & 0x80000000u ? 32 : 0);
            if (tagBytes > end - audio) return ContentPart::Failed;
            end -= tagBytes;
        }
    }
    if (end <= audio) return ContentPart::Failed;

    // Frames like the first that end exactly there, found among the last
    // few: one read near the end, chained within it.
    const auto window = static_cast<size_t>(std::min<uint64_t>(end - audio, 4 * kMaxMp3Frame));
    const uint8_t* last = reader.At(end - window, window);
    if (!last) return ContentPart::Failed;
    for (size_t i = 0; i + 3 <= window; ++i) {
        if (last[i] != 0xFF || (last[i + 1] & 0xFE) != b1) continue;
        size_t at = i;
        int frames = 0;
        while (at + 3 <= window) {
            const uint32_t length = frameLength(last + at);
            if (length == 0) break;
            at += length;
            ++frames;
        }
        if (at == window && frames >= 3 && !walk.Whole()) return walk.TailOnly();
    }

    // Otherwise every frame from the first, up to the end.
    walk.Walking(true);
    uint64_t at = audio;
    uint64_t frameAt = audio;
    int frames = 0;
    for (; at < end && frames < CEndWalkContext::kMaxElements && !walk.Stopped(); ++frames) {
        const uint8_t* f = reader.At(at, static_cast<size_t>(std::min<uint64_t>(3, end - at)));
        const uint32_t length = f && end - at >= 3 ? frameLength(f) : 0;
        if (length == 0) break;
        frameAt = at;
        at += length;
    }
    if (at == end) {
        walk.m_grade = EndGrade::Exact;
        return ContentPart::Confirmed;
    }
    // The last frame cut by the size, or zeros after the last: what
    // encoders and players leave; the audio is whole up to there.
    if (frames > 0 && ((at > end && frameAt < end) || (at < end && walk.IsPadding(at, end)))) {
        walk.m_grade = EndGrade::Padded;
        return ContentPart::Confirmed;
    }
    return ContentPart::Failed;
}
