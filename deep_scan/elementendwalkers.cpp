#include "deep_scan/elementendwalkers.h"

#include <algorithm>
#include <cstring>

#include "deep_scan/endwalkcontext.h"
#include "deep_scan/filearchiveanalysers.h"
#include "deep_scan/filebytereader.h"
#include "tools/api/byteview.h"

namespace {

constexpr int kMaxElements = CEndWalkContext::kMaxElements;

// An EBML variable-length number at p (at most `have` bytes): its length,
// or 0 when it is none. keepMarker: element IDs keep their length bit.
int ReadVint(const uint8_t* p, size_t have, int maxLength, bool keepMarker, uint64_t* value, bool* unknown) {
    if (have == 0 || p[0] == 0) return 0;
    int length = 1;
    while (!(p[0] & (0x80 >> (length - 1)))) ++length;
    if (length > maxLength || static_cast<size_t>(length) > have) return 0;
    uint64_t v = keepMarker ? p[0] : p[0] & (0xFF >> length);
    bool allOnes = (p[0] & (0xFF >> length)) == (0xFF >> length);
    for (int i = 1; i < length; ++i) {
        v = v << 8 | p[i];
        allOnes = allOnes && p[i] == 0xFF;
    }
    *value = v;
    if (unknown) *unknown = allOnes;
    return length;
}

// Each walk answers the end offset of the elements from the head, or 0 when
// one runs past the size; *last: the offset of the last header read.

uint64_t WalkRiff(CEndWalkContext& walk, uint64_t* last) {
    CFileByteReader& reader = walk.Reader();
    const uint64_t n = reader.Size();
    const uint8_t* h = reader.At(0, std::min<uint64_t>(12, n));
    if (!h || n < 12 || std::memcmp(h, "RIFF", 4) != 0) return 0;
    const uint64_t end = 8 + uint64_t{ByteView(h, 12).Le32(4)};
    if (end > n || end < 12) return 0;
    uint64_t off = 12;
    *last = 0;
    for (int chunks = 0; off + 8 <= end && chunks < kMaxElements; ++chunks) {
        const uint8_t* c = walk.Stopped() ? nullptr : reader.At(off, 8);
        if (!c || !CEndWalkContext::IsPrintableTag(c)) return 0;
        const uint64_t length = ByteView(c, 8).Le32(4);
        if (length > end - off - 8) return 0;
        *last = off;
        off += 8 + length;
        if (off < end && (length & 1)) ++off;  // chunks are padded to even lengths
    }
    return off == end ? end : 0;
}

uint64_t WalkAsf(CEndWalkContext& walk, uint64_t* last) {
    CFileByteReader& reader = walk.Reader();
    const uint64_t n = reader.Size();
    uint64_t off = 0;
    int objects = 0;
    for (; off < n && objects < kMaxElements && !walk.Stopped(); ++objects) {
        const uint8_t* o = reader.At(off, static_cast<size_t>(std::min<uint64_t>(24, n - off)));
        if (!o || n - off < 24) break;
        const uint64_t size = ByteView(o, 24).Le64(16);
        if (size < 24) break;  // no object: the objects have ended
        if (size > n - off) return 0;
        *last = off;
        off += size;
    }
    return objects ? off : 0;
}

uint64_t WalkMidi(CEndWalkContext& walk, uint64_t* last) {
    CFileByteReader& reader = walk.Reader();
    const uint64_t n = reader.Size();
    uint64_t off = 14;  // the header chunk
    if (n < off) return 0;
    int chunks = 0;
    for (; off < n && chunks < kMaxElements && !walk.Stopped(); ++chunks) {
        const uint8_t* c = reader.At(off, static_cast<size_t>(std::min<uint64_t>(8, n - off)));
        if (!c || n - off < 8 || !CEndWalkContext::IsPrintableTag(c)) break;
        const uint64_t length = ByteView(c, 8).Be32(4);
        if (length > n - off - 8) return 0;
        *last = off;
        off += 8 + length;
    }
    if (chunks == 0) return 0;
    // A track ends with the end-of-track event: that marks the last one's end.
    const uint8_t* t = reader.At(*last, 4);
    if (t && std::memcmp(t, "MTrk", 4) == 0 && off - *last >= 11) {
        const uint8_t* e = reader.At(off - 3, 3);
        if (!e || e[0] != 0xFF || e[1] != 0x2F || e[2] != 0x00) return 0;
        *last = off - 3;
    }
    return off;
}

uint64_t WalkTar(CEndWalkContext& walk, uint64_t* last) {
    constexpr uint64_t kBlock = 512;
    CFileByteReader& reader = walk.Reader();
    const uint64_t n = reader.Size();
    uint64_t off = 0;
    for (int members = 0; members < kMaxElements; ++members) {
        if (walk.Stopped()) return 0;
        const uint8_t* h = reader.At(off, kBlock);
        if (!h) return off;  // no room for a header: what is left is judged as padding
        const ByteView header(h, kBlock);
        if (std::all_of(h, h + kBlock, [](uint8_t b) { return b == 0; })) return off + kBlock;  // end of archive
        if (!FileTARAnalyser::MatchChecksum(header)) return 0;
        uint64_t size = 0;
        if (!ReadTarSize(header, &size)) return 0;
        const uint8_t type = header.U8(156);
        // Links, devices and folders carry no data whatever their size field says.
        if (type >= '1' && type <= '6') size = 0;
        const uint64_t data = (size + kBlock - 1) / kBlock * kBlock;
        if (data > n - off - kBlock) return 0;
        *last = off;
        off += kBlock + data;
    }
    return 0;
}

// *endBlock: the walk met the end-of-archive block, which ends the archive.
uint64_t WalkRar(CEndWalkContext& walk, bool* endBlock, uint64_t* last) {
    static constexpr uint8_t kMarker[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    CFileByteReader& reader = walk.Reader();
    const uint64_t n = reader.Size();
    const uint8_t* m = reader.At(0, std::min<uint64_t>(7, n));
    if (!m || n < 7 || std::memcmp(m, kMarker, 7) != 0) return 0;
    uint64_t off = 7;
    for (int blocks = 0; off < n && blocks < kMaxElements && !walk.Stopped(); ++blocks) {
        const size_t have = static_cast<size_t>(std::min<uint64_t>(16, n - off));
        const uint8_t* b = reader.At(off, have);
        if (!b) return 0;
        const ByteView block(b, have);
        // The end-of-archive block, 7 bytes when it carries nothing more.
        if (have >= 7 && block.U8(2) == 0x7B && block.Le16(5) == 7) {
            *endBlock = true;
            return off + 7;
        }
        uint64_t size = 0;
        if (have < 16 || !ParseRarBlock(block, &size)) break;
        if (size > n - off) return 0;
        *last = off;
        off += size;
    }
    return off;
}

uint64_t WalkPsp(CEndWalkContext& walk, uint64_t* last) {
    CFileByteReader& reader = walk.Reader();
    const uint64_t n = reader.Size();
    uint64_t off = 36;  // signature and version
    int blocks = 0;
    for (; off < n && blocks < kMaxElements && !walk.Stopped(); ++blocks) {
        const uint8_t* b = reader.At(off, static_cast<size_t>(std::min<uint64_t>(10, n - off)));
        if (!b || n - off < 10 || std::memcmp(b, "~BK\0", 4) != 0) break;
        const uint64_t length = ByteView(b, 10).Le32(6);
        if (length > n - off - 10) return 0;
        *last = off;
        off += 10 + length;
    }
    return blocks ? off : 0;
}

}  // namespace

ContentPart CElementsEndWalker::Judge(CEndWalkContext& walk) const {
    uint64_t last = 0;
    uint64_t end = 0;
    switch (m_format) {
        case Format::Riff: end = WalkRiff(walk, &last); break;
        case Format::Asf: end = WalkAsf(walk, &last); break;
        case Format::Midi: end = WalkMidi(walk, &last); break;
        case Format::Psp: end = WalkPsp(walk, &last); break;
    }
    return walk.EndOfElements(end, last);
}

ContentPart CTarEndWalker::Judge(CEndWalkContext& walk) const {
    walk.Walking(true);
    uint64_t last = 0;
    const uint64_t end = WalkTar(walk, &last);
    return walk.EndOfElements(end, last, true);  // zero blocks, then the record's padding
}

ContentPart CRarEndWalker::Judge(CEndWalkContext& walk) const {
    CFileByteReader& reader = walk.Reader();
    const uint8_t* p = reader.At(0, std::min<uint64_t>(8, reader.Size()));
    if (p && reader.Size() >= 8 && std::memcmp(p, "Rar!\x1A\x07\x01\x00", 8) == 0)
        return ContentPart::Unchecked;  // RAR 5
    bool endBlock = false;
    uint64_t last = 0;
    const uint64_t end = WalkRar(walk, &endBlock, &last);
    if (endBlock) return walk.EndAt(end);  // its fixed end-of-archive block marks the end
    return walk.EndOfElements(end, last);
}

ContentPart CMatroskaEndWalker::Judge(CEndWalkContext& walk) const {
    CFileByteReader& reader = walk.Reader();
    const uint64_t n = reader.Size();
    struct Element {
        uint64_t at = 0, id = 0, data = 0, end = 0;
    };
    // The elements of one level from `from` to `to`: the end reached (0 on a
    // break), the last element in *last.
    bool unknown = false;
    auto level = [&](uint64_t from, uint64_t to, Element* last) -> uint64_t {
        uint64_t off = from;
        for (int elements = 0; off < to && elements < kMaxElements; ++elements) {
            if (walk.Stopped()) return 0;
            const size_t have = static_cast<size_t>(std::min<uint64_t>(12, to - off));
            const uint8_t* p = reader.At(off, have);
            if (!p) return 0;
            uint64_t id = 0, size = 0;
            const int idLength = ReadVint(p, have, 4, true, &id, nullptr);
            const int sizeLength = idLength ? ReadVint(p + idLength, have - idLength, 8, false, &size, &unknown) : 0;
            if (sizeLength == 0) break;
            if (unknown) return to;
            const uint64_t data = off + uint64_t(idLength) + uint64_t(sizeLength);
            if (size > to - data) return 0;
            *last = {off, id, data, data + size};
            off = data + size;
        }
        return off;
    };
    const uint8_t* first = reader.At(0, std::min<uint64_t>(4, n));
    if (!first || n < 4 || ByteView(first, 4).Be32(0) != 0x1A45DFA3) return ContentPart::Failed;
    Element last;
    const uint64_t end = level(0, n, &last);
    if (unknown) return ContentPart::Unchecked;  // a live stream's segment: no length stated
    if (end == 0) return ContentPart::Failed;
    // Down the last Segment, Cluster, Cues or Tags to the element nearest the end.
    for (int depth = 0; depth < 4; ++depth) {
        if (last.id != 0x18538067 && last.id != 0x1F43B675 && last.id != 0x1C53BB6B && last.id != 0x1254C367)
            break;
        Element inner;
        const uint64_t reached = level(last.data, last.end, &inner);
        if (unknown || inner.end == 0) break;
        if (reached == 0) return ContentPart::Failed;             // an element runs past its parent
        if (reached != last.end) return ContentPart::Unchecked;  // they stop short of it
        last = inner;
    }
    return walk.EndOfElements(end, last.at);
}

// --- lengths stated in the head --------------------------------------------

ContentPart CBmpEndWalker::Judge(CEndWalkContext& walk) const {
    CFileByteReader& reader = walk.Reader();
    // Its length is in the head: a file shorter than that is another.
    const uint8_t* h = reader.At(0, std::min<uint64_t>(reader.Size(), 6));
    if (!h || reader.Size() < 6) return ContentPart::Failed;
    return ByteView(h, 6).Le32(2) > reader.Size() ? ContentPart::Failed : ContentPart::Unchecked;
}

ContentPart CSwfEndWalker::Judge(CEndWalkContext& walk) const {
    CFileByteReader& reader = walk.Reader();
    const uint8_t* h = reader.At(0, std::min<uint64_t>(reader.Size(), 8));
    if (!h || reader.Size() < 8) return ContentPart::Failed;
    // A compressed movie states its length unpacked.
    if (std::memcmp(h, "FWS", 3) != 0) return ContentPart::Unchecked;
    return ByteView(h, 8).Le32(4) > reader.Size() ? ContentPart::Failed : ContentPart::Unchecked;
}
