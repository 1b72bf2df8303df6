#include "deep_scan/streamendwalkers.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "deep_scan/endwalkcontext.h"
#include "deep_scan/filebytereader.h"
#include "tools/api/byteview.h"

namespace {

constexpr int kMaxElements = CEndWalkContext::kMaxElements;
// An Ogg page is at most 27 + 255 + 255 x 255 bytes.
constexpr uint64_t kOggLongestPage = 27 + 255 + 255 * 255;

// Ogg's CRC-32: polynomial 0x04C11DB7, not reflected, no initial or final
// inversion (RFC 3533), over the page with its checksum field zeroed.
constexpr std::array<uint32_t, 256> MakeOggCrcTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int k = 0; k < 8; ++k) r = r & 0x80000000u ? (r << 1) ^ 0x04C11DB7u : r << 1;
        t[i] = r;
    }
    return t;
}
constexpr std::array<uint32_t, 256> kOggCrcTable = MakeOggCrcTable();

uint32_t OggPageCrc(const uint8_t* page, size_t length) {
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = i >= 22 && i < 26 ? 0 : page[i];
        crc = (crc << 8) ^ kOggCrcTable[((crc >> 24) ^ b) & 0xFF];
    }
    return crc;
}

// The end offset of the GIF's blocks (its trailer included), 0 on a break.
uint64_t WalkGif(CEndWalkContext& walk) {
    CFileByteReader& reader = walk.Reader();
    const uint8_t* p = reader.At(0, 13);
    if (!p) return 0;
    uint64_t off = 13;
    if (p[10] & 0x80) off += uint64_t{3} << ((p[10] & 7) + 1);  // global colour table
    // Data sub-blocks: a length byte and that many bytes, up to a zero length.
    auto skipSubBlocks = [&](uint64_t& at) {
        for (int blocks = 0; blocks < kMaxElements * 10; ++blocks) {
            const uint8_t* b = walk.Stopped() ? nullptr : reader.At(at, 1);
            if (!b) return false;
            at += 1 + *b;
            if (*b == 0) return true;
        }
        return false;
    };
    for (int blocks = 0; blocks < kMaxElements; ++blocks) {
        p = reader.At(off, 1);
        if (!p) return 0;
        switch (*p) {
            case 0x3B:  // trailer
                return off + 1;
            case 0x21:  // extension: label, then data
                off += 2;
                if (!skipSubBlocks(off)) return 0;
                break;
            case 0x2C: {  // image: descriptor, local colour table, code size, data
                p = reader.At(off, 10);
                if (!p) return 0;
                off += 10;
                if (p[9] & 0x80) off += uint64_t{3} << ((p[9] & 7) + 1);
                const uint8_t* codeSize = reader.At(off, 1);
                if (!codeSize || *codeSize < 1 || *codeSize > 11) return 0;
                ++off;
                if (!skipSubBlocks(off)) return 0;
                break;
            }
            default:
                return 0;
        }
    }
    return 0;
}

// The end offset of the Ogg pages from the head, 0 when none or one runs
// past the size; whether the last ends the stream, and where it starts.
uint64_t WalkOgg(CEndWalkContext& walk, bool* lastEndsStream, uint64_t* lastPage) {
    CFileByteReader& reader = walk.Reader();
    const uint64_t n = reader.Size();
    uint64_t off = 0;
    int pages = 0;
    for (; pages < kMaxElements * 10 && !walk.Stopped(); ++pages) {
        const uint8_t* h = reader.At(off, 27);
        if (!h || std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) break;
        const uint8_t flags = h[5];
        const size_t segments = h[26];
        const uint8_t* lacing = segments ? reader.At(off + 27, segments) : h;
        if (!lacing) return 0;
        uint64_t length = 27 + segments;
        for (size_t k = 0; k < segments; ++k) length += lacing[k];
        if (length > n - off) return 0;
        *lastPage = off;
        off += length;
        *lastEndsStream = (flags & 0x04) != 0;
    }
    return pages ? off : 0;
}

// The end offset of the FLV's tags, each followed by its own length; 0 when
// one runs past the size or its length does not follow.
uint64_t WalkFlv(CEndWalkContext& walk) {
    CFileByteReader& reader = walk.Reader();
    const uint64_t n = reader.Size();
    const uint8_t* h = reader.At(0, 9);
    if (!h) return 0;
    uint64_t off = ByteView(h, 9).Be32(5);
    if (off < 9 || off > n - 4) return 0;
    off += 4;  // the zero length before the first tag
    for (int tags = 0; tags < kMaxElements && !walk.Stopped(); ++tags) {
        const uint8_t* t = reader.At(off, 11);
        if (!t || (t[0] != 8 && t[0] != 9 && t[0] != 18)) break;
        const uint64_t data = ByteView(t, 11).Be(1, 3);
        if (data + 15 > n - off) return 0;
        const uint8_t* l = reader.At(off + 11 + data, 4);
        if (!l || ByteView(l, 4).Be32(0) != data + 11) return 0;
        off += data + 15;
    }
    return off;
}

}  // namespace

ContentPart CGifEndWalker::Judge(CEndWalkContext& walk) const {
    CFileByteReader& reader = walk.Reader();
    const uint64_t n = reader.Size();
    if (n < 14) return ContentPart::Failed;
    // The trailer follows the zero byte that ends the last block's data.
    const uint8_t* tail = reader.At(n - 2, 2);
    if (!tail) return ContentPart::Failed;
    if (!walk.Whole() && tail[0] == 0x00 && tail[1] == 0x3B) return walk.TailOnly();
    walk.Walking(true);
    return walk.EndAt(WalkGif(walk));
}

ContentPart COggEndWalker::Judge(CEndWalkContext& walk) const {
    CFileByteReader& reader = walk.Reader();
    const uint64_t n = reader.Size();
    // The page that ends the stream ends at the size: looked for among the
    // last bytes, then as far back as the longest page.
    bool lastFound = false;
    for (const uint64_t want : {uint64_t{8192}, kOggLongestPage + 4096}) {
        const auto span = static_cast<size_t>(std::min(n, want));
        const uint8_t* tail = reader.At(n - span, span);
        if (!tail) return ContentPart::Failed;
        for (size_t i = span >= 27 ? span - 27 + 1 : 0; i-- > 0;) {
            if (tail[i] != 'O' || std::memcmp(tail + i, "OggS", 4) != 0 || tail[i + 4] != 0) continue;
            const size_t segments = tail[i + 26];
            if (i + 27 + segments > span) continue;
            size_t length = 27 + segments;
            for (size_t k = 0; k < segments; ++k) length += tail[i + 27 + k];
            if (i + length != span) continue;
            if (!walk.Whole() && (tail[i + 5] & 0x04) && OggPageCrc(tail + i, length) == ByteView(tail + i, 27).Le32(22))
                return walk.TailOnly();
            lastFound = true;  // the last page, but not the stream's end: walk
            break;
        }
        if (lastFound || span == n) break;
    }
    walk.Walking(true);
    bool endsStream = false;
    uint64_t lastPage = 0;
    const uint64_t end = WalkOgg(walk, &endsStream, &lastPage);
    if (!end || !endsStream || end - lastPage > CFileByteReader::kMaxField) return ContentPart::Failed;
    const uint8_t* page = reader.At(lastPage, static_cast<size_t>(end - lastPage));
    if (!page || OggPageCrc(page, static_cast<size_t>(end - lastPage)) != ByteView(page, 27).Le32(22))
        return ContentPart::Failed;
    return walk.EndAt(end);
}

ContentPart CFlvEndWalker::Judge(CEndWalkContext& walk) const {
    CFileByteReader& reader = walk.Reader();
    const uint64_t n = reader.Size();
    if (n < 13) return ContentPart::Failed;
    // Every tag is followed by its own length: the last one's stands at the end.
    const uint8_t* t = reader.At(n - 4, 4);
    if (!t) return ContentPart::Failed;
    const uint64_t last = ByteView(t, 4).Be32(0);
    if (last >= 11 && last <= n - 4 - 13) {
        const uint8_t* tag = reader.At(n - 4 - last, 11);
        if (tag && (tag[0] == 8 || tag[0] == 9 || tag[0] == 18) && ByteView(tag, 11).Be(1, 3) == last - 11 &&
            tag[8] == 0 && tag[9] == 0 && tag[10] == 0 && !walk.Whole())
            return walk.TailOnly();
    }
    walk.Walking(true);
    return walk.EndAt(WalkFlv(walk));
}
