#include "deep_scan/isoendwalker.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "deep_scan/endwalkcontext.h"
#include "deep_scan/filebytereader.h"
#include "tools/api/byteview.h"

namespace {

constexpr int kMaxElements = CEndWalkContext::kMaxElements;

// An ISO box type: printable, or QuickTime's user data names (the copyright
// sign, then three printable: "\xA9nam", "\xA9mak", "\xA9xyz").
bool IsBoxType(const uint8_t* p) {
    const uint8_t rest[4] = {p[1], p[2], p[3], ' '};
    return CEndWalkContext::IsPrintableTag(p) || (p[0] == 0xA9 && CEndWalkContext::IsPrintableTag(rest));
}

// Boxes whose data is boxes (ISO/IEC 14496-12, QuickTime): the walk follows
// the last of them down to a leaf near the end. "meta" holds a version and
// flags before its boxes.
uint64_t IsoChildrenAt(const uint8_t* type) {
    static constexpr char kContainers[][5] = {"moov", "trak", "mdia", "minf", "stbl", "udta", "edts",
                                              "dinf", "mvex", "moof", "traf", "mfra"};
    for (const auto& name : kContainers)
        if (std::memcmp(type, name, 4) == 0) return 8;
    return std::memcmp(type, "meta", 4) == 0 ? 12 : 0;
}

// The end offset of the boxes from `start` to `end`, 0 when one runs past
// it, `start` when no box stands there; *last: the last header read.
uint64_t WalkIsoBoxes(CEndWalkContext& walk, uint64_t start, uint64_t end, bool* sizeToEnd, uint64_t* last) {
    CFileByteReader& reader = walk.Reader();
    uint64_t off = start;
    int boxes = 0;
    for (; off < end && boxes < kMaxElements; ++boxes) {
        if (walk.Stopped()) return 0;
        const uint8_t* h = reader.At(off, static_cast<size_t>(std::min<uint64_t>(8, end - off)));
        if (!h || end - off < 8 || !IsBoxType(h + 4)) break;  // the boxes have ended
        uint64_t size = ByteView(h, 8).Be32(0);
        if (size == 0) {  // the box runs to the end of the file
            *sizeToEnd = true;
            *last = off;
            return end;
        }
        if (size == 1) {  // a 64-bit size follows the type
            const uint8_t* l = reader.At(off + 8, 8);
            if (!l) return 0;
            size = ByteView(l, 8).Be64(0);
            if (size < 16) return 0;
        } else if (size < 8) {
            break;
        }
        if (size > end - off) return 0;
        *last = off;
        off += size;
    }
    return off;  // `start` when no box stands there
}

// The last box inside the ISO container at `box`, and inside that, as
// deep as containers go: the header nearest the end. Failed when boxes
// run past their container or stop short of it.
ContentPart LastIsoLeaf(CEndWalkContext& walk, uint64_t box, int depth, uint64_t* leaf) {
    CFileByteReader& reader = walk.Reader();
    *leaf = box;
    const uint8_t* h = reader.At(box, static_cast<size_t>(std::min<uint64_t>(16, reader.Size() - box)));
    if (!h || reader.Size() - box < 16 || depth > 8) return ContentPart::Confirmed;
    uint64_t children = IsoChildrenAt(h + 4);
    // QuickTime's "meta" has no version and flags: its first box follows at once.
    if (children == 12 && IsBoxType(h + 12)) children = 8;
    const uint64_t size = ByteView(h, 8).Be32(0);
    if (children == 0 || size <= children) return ContentPart::Confirmed;
    bool toEnd = false;
    uint64_t last = 0;
    const uint64_t end = WalkIsoBoxes(walk, box + children, box + size, &toEnd, &last);
    if (toEnd) return ContentPart::Unchecked;
    if (end != box + size) {
        // An old QuickTime list ends in a zero word, which is no box; boxes
        // that run past their container or stop short of it are not this
        // file's.
        const uint8_t* z = end && box + size - end == 4 ? reader.At(end, 4) : nullptr;
        if (!z || z[0] || z[1] || z[2] || z[3]) return ContentPart::Failed;
    }
    return LastIsoLeaf(walk, last, depth + 1, leaf);
}

// A child box: its offset and size.
struct IsoBox {
    uint64_t at = 0, size = 0;
};

// Where the sample tables of the movie's tracks put the end of their last
// samples (moov, trak, mdia, minf, stbl: stsc, stsz, stco or co64); 0 when
// they cannot be read.
uint64_t IsoMediaEnd(CEndWalkContext& walk, uint64_t start, uint64_t end) {
    CFileByteReader& reader = walk.Reader();
    // Boxes of one type inside a container's data.
    auto children = [&](uint64_t from, uint64_t to, const char* type) {
        std::vector<IsoBox> out;
        for (uint64_t off = from; off + 8 <= to && out.size() < 4096;) {
            const uint8_t* h = reader.At(off, 8);
            if (!h) break;
            uint64_t size = ByteView(h, 8).Be32(0);
            uint64_t header = 8;
            if (size == 1) {
                const uint8_t* l = reader.At(off + 8, 8);
                if (!l) break;
                size = ByteView(l, 8).Be64(0);
                header = 16;
            }
            if (size < header || size > to - off) break;
            if (std::memcmp(h + 4, type, 4) == 0) out.push_back({off, size});
            off += size;
        }
        return out;
    };
    const std::vector<IsoBox> moov = children(start, end, "moov");
    if (moov.size() != 1) return 0;
    uint64_t mediaEnd = 0;
    for (const IsoBox& trak : children(moov[0].at + 8, moov[0].at + moov[0].size, "trak")) {
        if (walk.Stopped()) return 0;
        const std::vector<IsoBox> mdia = children(trak.at + 8, trak.at + trak.size, "mdia");
        const std::vector<IsoBox> minf = mdia.size() == 1 ? children(mdia[0].at + 8, mdia[0].at + mdia[0].size, "minf") : std::vector<IsoBox>();
        const std::vector<IsoBox> stbl = minf.size() == 1 ? children(minf[0].at + 8, minf[0].at + minf[0].size, "stbl") : std::vector<IsoBox>();
        if (stbl.size() != 1) return 0;
        const uint64_t from = stbl[0].at + 8, to = stbl[0].at + stbl[0].size;
        const std::vector<IsoBox> stsc = children(from, to, "stsc"), stsz = children(from, to, "stsz");
        std::vector<IsoBox> stco = children(from, to, "stco");
        const bool wide = stco.empty();
        if (wide) stco = children(from, to, "co64");
        if (stsc.size() != 1 || stsz.size() != 1 || stco.size() != 1) return 0;
        // Full boxes: version and flags, then a count.
        const uint8_t* c = reader.At(stco[0].at + 12, 4);
        const uint8_t* z = reader.At(stsz[0].at + 12, 8);
        const uint8_t* r = reader.At(stsc[0].at + 12, 4);
        if (!c || !z || !r) return 0;
        const uint64_t chunks = ByteView(c, 4).Be32(0);
        const uint32_t fixed = ByteView(z, 8).Be32(0);
        const uint64_t samples = ByteView(z, 8).Be32(4);
        const uint64_t runs = ByteView(r, 4).Be32(0);
        const uint64_t entry = wide ? 8 : 4;
        if (chunks == 0 || chunks > uint64_t(kMaxElements) || runs == 0 || runs > chunks ||
            16 + chunks * entry > stco[0].size || 16 + runs * 12 > stsc[0].size ||
            (fixed == 0 && 20 + samples * 4 > stsz[0].size))
            continue;
        // The last chunk: its offset, and the samples it holds (the last
        // run's count), which are the last samples of the track.
        const uint8_t* o = reader.At(stco[0].at + 16 + (chunks - 1) * entry, static_cast<size_t>(entry));
        const uint8_t* lastRun = reader.At(stsc[0].at + 16 + (runs - 1) * 12, 12);
        if (!o || !lastRun) return 0;
        const uint64_t chunkAt = wide ? ByteView(o, 8).Be64(0) : ByteView(o, 4).Be32(0);
        const uint64_t perChunk = ByteView(lastRun, 12).Be32(4);
        if (perChunk == 0 || perChunk > samples) return 0;
        uint64_t bytes = 0;
        if (fixed) {
            bytes = perChunk * fixed;
        } else {
            for (uint64_t k = samples - perChunk; k < samples; ++k) {
                const uint8_t* e = walk.Stopped() ? nullptr : reader.At(stsz[0].at + 20 + k * 4, 4);
                if (!e) return 0;
                bytes += ByteView(e, 4).Be32(0);
            }
        }
        mediaEnd = std::max(mediaEnd, chunkAt + bytes);
    }
    return mediaEnd;
}

}  // namespace

ContentPart CIsoEndWalker::Judge(CEndWalkContext& walk) const { return JudgeFrom(walk, 0); }

ContentPart CIsoEndWalker::JudgeFrom(CEndWalkContext& walk, uint64_t start) const {
    bool sizeToEnd = false;
    uint64_t last = 0;
    const uint64_t end = WalkIsoBoxes(walk, start, walk.Size(), &sizeToEnd, &last);
    if (sizeToEnd) return ContentPart::Unchecked;
    if (end == 0 || end == start) return ContentPart::Failed;
    uint64_t leaf = last;
    const ContentPart inside = LastIsoLeaf(walk, last, 0, &leaf);
    if (inside != ContentPart::Confirmed) return inside;
    const ContentPart answer = walk.EndOfElements(end, leaf);
    // Media data last (a movie made for streaming): its end is where the
    // sample tables put the last sample. Their offsets count from the
    // movie's own start (a movie after a phone's picture is a whole file
    // joined on).
    if (answer == ContentPart::Unchecked && end == walk.Size() && start + IsoMediaEnd(walk, start, end) == end) {
        walk.m_grade = EndGrade::Exact;
        return ContentPart::Confirmed;
    }
    return answer;
}
