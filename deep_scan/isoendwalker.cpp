#include "deep_scan/isoendwalker.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "deep_scan/endwalkcontext.h"
#include "deep_scan/filebytereader.h"
#include "deep_scan/isosampletables.h"
#include "deep_scan/videosamplecheck.h"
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

// A box of the file's top level: where it starts, its header, its size.
struct TopBox {
    uint64_t at = 0, header = 0, size = 0;
    char type[4] = {};
    [[nodiscard]] bool Is(const char* t) const { return std::memcmp(type, t, 4) == 0; }
};

// The end offset of the boxes from `start` to `end`, 0 when one runs past
// it, `start` when no box stands there; *last: the last header read;
// boxes (when given): each box walked.
uint64_t WalkIsoBoxes(CEndWalkContext& walk, uint64_t start, uint64_t end, bool* sizeToEnd, uint64_t* last,
                      std::vector<TopBox>* boxes = nullptr) {
    CFileByteReader& reader = walk.Reader();
    uint64_t off = start;
    int count = 0;
    for (; off < end && count < kMaxElements; ++count) {
        if (walk.Stopped()) return 0;
        const uint8_t* h = reader.At(off, static_cast<size_t>(std::min<uint64_t>(8, end - off)));
        if (!h || end - off < 8 || !IsBoxType(h + 4)) break;  // the boxes have ended
        TopBox box{off, 8, ByteView(h, 8).Be32(0), {}};
        std::memcpy(box.type, h + 4, 4);
        if (box.size == 0) {  // the box runs to the end of the file
            *sizeToEnd = true;
            *last = off;
            return end;
        }
        if (box.size == 1) {  // a 64-bit size follows the type
            const uint8_t* l = reader.At(off + 8, 8);
            if (!l) return 0;
            box.size = ByteView(l, 8).Be64(0);
            box.header = 16;
            if (box.size < 16) return 0;
        } else if (box.size < 8) {
            break;
        }
        if (box.size > end - off) return 0;
        *last = off;
        off += box.size;
        if (boxes) boxes->push_back(box);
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
// samples (moov, trak, mdia, minf, stbl: stsc, stsz, stco or co64), their
// offsets counted from `base`; 0 when they cannot be read.
uint64_t IsoMediaEnd(CEndWalkContext& walk, uint64_t start, uint64_t end, uint64_t base) {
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
        // Full boxes: version and flags, then a count. Each value is taken
        // before the next read: a read may move the reader's buffer.
        const uint8_t* c = reader.At(stco[0].at + 12, 4);
        if (!c) return 0;
        const uint64_t chunks = ByteView(c, 4).Be32(0);
        const uint8_t* z = reader.At(stsz[0].at + 12, 8);
        if (!z) return 0;
        const uint32_t fixed = ByteView(z, 8).Be32(0);
        const uint64_t samples = ByteView(z, 8).Be32(4);
        const uint8_t* r = reader.At(stsc[0].at + 12, 4);
        if (!r) return 0;
        const uint64_t runs = ByteView(r, 4).Be32(0);
        const uint64_t entry = wide ? 8 : 4;
        if (chunks == 0 || chunks > uint64_t(kMaxElements) || runs == 0 || runs > chunks ||
            16 + chunks * entry > stco[0].size || 16 + runs * 12 > stsc[0].size ||
            (fixed == 0 && 20 + samples * 4 > stsz[0].size))
            continue;
        // The last chunk: its offset, and the samples it holds (the last
        // run's count), which are the last samples of the track.
        const uint8_t* o = reader.At(stco[0].at + 16 + (chunks - 1) * entry, static_cast<size_t>(entry));
        if (!o) return 0;
        const uint64_t chunkAt = base + (wide ? ByteView(o, 8).Be64(0) : ByteView(o, 4).Be32(0));
        const uint8_t* lastRun = reader.At(stsc[0].at + 16 + (runs - 1) * 12, 12);
        if (!lastRun) return 0;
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

// Tables of more bytes than this (a moov, or all moofs) are not read: no
// movie a camera or a tool writes comes near.
constexpr uint64_t kMaxTableBytes = 64ull << 20;
// A run of zeros this long in a broken sample: a stretch never written, not
// another file's bytes.
constexpr size_t kZeroStretch = 16;

// length bytes from `from` into out, in reads of the longest field: a box
// of tables costs a read or a few, whether read-ahead is on or not.
bool ReadBytes(CEndWalkContext& walk, uint64_t from, uint64_t length, std::vector<uint8_t>* out) {
    out->resize(static_cast<size_t>(length));
    for (uint64_t done = 0; done < length;) {
        const auto n = static_cast<size_t>(std::min<uint64_t>(CFileByteReader::kMaxField, length - done));
        const uint8_t* p = walk.Stopped() ? nullptr : walk.Reader().At(from + done, n);
        if (!p) return false;
        std::memcpy(out->data() + done, p, n);
        done += n;
    }
    return true;
}

// Whether the fragment index at the end (mfra) names this file's fragments.
bool FragmentIndexHolds(CEndWalkContext& walk, const std::vector<TopBox>& boxes, uint64_t start) {
    std::vector<uint64_t> fragments;
    for (const TopBox& b : boxes)
        if (b.Is("moof")) fragments.push_back(b.at);
    std::vector<uint8_t> bytes;
    const TopBox& mfra = boxes.back();
    return mfra.size <= kMaxTableBytes && ReadBytes(walk, mfra.at, mfra.size, &bytes) &&
           CIsoSampleTables::FragmentIndexHolds(ByteView(bytes.data(), bytes.size()), fragments, start);
}

// --- the samples against the tables ---------------------------------------

// What the samples say of the movie.
struct SamplesAnswer {
    enum class Kind {
        Held,       // every video sample is its codec's, every sample within media data
        Broken,     // a sample is not its codec's, or lies past the file
        Unchecked,  // nothing can be said (no video of a known codec, tables unread, a stop)
    } kind = Kind::Unchecked;
    bool zeros = false;  // Broken where zeros stand
    uint64_t reach = 0;  // the last byte the samples' and their tables' marks stand on
};

// The tables of the movie box and of every fragment, their offsets counted
// from `base`; false when they cannot be read.
bool ReadTables(CEndWalkContext& walk, const std::vector<TopBox>& boxes, uint64_t base, CIsoSampleTables* tables) {
    const auto moovs = std::count_if(boxes.begin(), boxes.end(), [](const TopBox& b) { return b.Is("moov"); });
    if (moovs != 1) return false;
    std::vector<uint8_t> bytes;
    uint64_t read = 0;
    for (const bool fragments : {false, true}) {
        for (const TopBox& b : boxes) {
            if (!b.Is(fragments ? "moof" : "moov")) continue;
            read += b.size;
            if (read > kMaxTableBytes || !ReadBytes(walk, b.at, b.size, &bytes)) return false;
            const ByteView view(bytes.data(), bytes.size());
            if (!(fragments ? tables->ReadFragment(view, b.at, base) : tables->ReadMovie(view, b.at, base)))
                return false;
        }
    }
    return true;
}

// Whether the file's tables put a range past its end.
bool PastTheFile(const CIsoSampleTables& tables, const std::vector<IsoSampleRange>& ranges, uint64_t n) {
    return std::any_of(ranges.begin(), ranges.end(), [&](const IsoSampleRange& r) {
        return !tables.Tracks()[r.track].external && (r.offset > n || r.size > n - r.offset);
    });
}

// Whether bytes from `from` are zeros, as far as kZeroStretch goes (or the size).
bool ZerosAt(CFileByteReader& reader, uint64_t from) {
    if (from >= reader.Size()) return false;
    const auto n = static_cast<size_t>(std::min<uint64_t>(kZeroStretch, reader.Size() - from));
    const uint8_t* p = reader.At(from, n);
    return p && std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// Whether [from, to) holds kZeroStretch zeros in a row (at most 1 MiB looked at).
bool HoldsZeros(CEndWalkContext& walk, uint64_t from, uint64_t to) {
    to = std::min(to, from + (1u << 20));
    size_t run = 0;
    while (from < to) {
        size_t available = 0;
        const uint8_t* p = walk.Stopped() ? nullptr : walk.Reader().Span(from, &available);
        if (!p) return false;
        const auto n = static_cast<size_t>(std::min<uint64_t>(available, to - from));
        for (size_t i = 0; i < n; ++i) {
            run = p[i] ? 0 : run + 1;
            if (run >= kZeroStretch) return true;
        }
        from += n;
    }
    return false;
}

// Every sample of the movie held against its tables: each within media
// data, none past the file, and each video sample read in disk order and
// checked by its codec (videosamplecheck.h).
SamplesAnswer CheckSamplesFrom(CEndWalkContext& walk, const std::vector<TopBox>& boxes, CIsoSampleTables& tables) {
    SamplesAnswer out;
    const std::vector<IsoTrack>& tracks = tables.Tracks();
    std::vector<IsoSampleRange>& ranges = tables.Ranges();
    CFileByteReader& reader = walk.Reader();
    if (PastTheFile(tables, ranges, reader.Size())) {
        out.kind = SamplesAnswer::Kind::Broken;
        return out;
    }
    // Video whose samples the check cannot read leaves the movie unproven.
    bool video = false;
    for (const IsoSampleRange& r : ranges) {
        const IsoTrack& t = tracks[r.track];
        if (t.video && (t.external || t.codec == IsoVideoCodec::Unknown)) return out;
        video = video || t.video;
    }
    if (!video) return out;
    ranges.erase(std::remove_if(ranges.begin(), ranges.end(), [&](const IsoSampleRange& r) { return tracks[r.track].external; }),
                 ranges.end());
    // In disk order: one pass over the media data.
    const auto byOffset = [](const IsoSampleRange& a, const IsoSampleRange& b) { return a.offset < b.offset; };
    if (!std::is_sorted(ranges.begin(), ranges.end(), byOffset)) std::sort(ranges.begin(), ranges.end(), byOffset);
    std::vector<std::pair<uint64_t, uint64_t>> media;  // the payloads of mdat boxes, in file order
    for (const TopBox& b : boxes)
        if (b.Is("mdat")) media.emplace_back(b.at + b.header, b.at + b.size);
    // Samples outside media data, or two on the same bytes, are no table a
    // writer makes: such a movie is not proven, though a sample that is not
    // its codec's still fails it.
    bool strange = false;
    uint64_t covered = 0;
    for (size_t k = 0, m = 0; k < ranges.size(); ++k) {
        const IsoSampleRange& r = ranges[k];
        strange = strange || r.offset < covered;
        covered = std::max(covered, r.offset + r.size);
        while (m < media.size() && media[m].second <= r.offset) ++m;
        strange = strange || m == media.size() || r.offset < media[m].first || r.offset + r.size > media[m].second;
    }

    walk.Walking(true);
    uint64_t budget = reader.Size();  // bytes of samples read: at most the file's
    for (const IsoSampleRange& r : ranges) {
        const IsoTrack& t = tracks[r.track];
        if (!t.video) continue;
        if (walk.Stopped() || r.size > budget) return out;
        budget -= r.size;
        const CVideoSampleCheck::Answer a = CVideoSampleCheck::Check(reader, t, r.offset, r.size, walk.StopFlag());
        switch (a.result) {
            case CVideoSampleCheck::Result::Held:
                out.reach = std::max(out.reach, a.lastMark);
                break;
            case CVideoSampleCheck::Result::Broken:
                out.kind = SamplesAnswer::Kind::Broken;
                out.zeros = ZerosAt(reader, a.brokenAt) ||
                            (t.codec == IsoVideoCodec::Jpeg && HoldsZeros(walk, r.offset, r.offset + r.size));
                return out;
            case CVideoSampleCheck::Result::Unsupported:
            case CVideoSampleCheck::Result::Stopped:
                return out;
        }
    }
    if (strange) return out;
    for (const IsoTrack& t : tracks)
        if (t.video && t.tablesEnd) out.reach = std::max(out.reach, t.tablesEnd - 1);
    out.kind = SamplesAnswer::Kind::Held;
    return out;
}

// The samples of the movie from `start` (a movie after a picture counts its
// offsets from its own start; should its tables put samples past the file
// so, from the file's).
SamplesAnswer CheckSamples(CEndWalkContext& walk, uint64_t start, const std::vector<TopBox>& boxes) {
    walk.Walking(false);  // the tables: probes, each box read once
    CIsoSampleTables tables;
    if (!ReadTables(walk, boxes, start, &tables)) return {};
    if (start != 0 && PastTheFile(tables, tables.Ranges(), walk.Size())) {
        CIsoSampleTables fromFile;
        if (ReadTables(walk, boxes, 0, &fromFile) && !PastTheFile(fromFile, fromFile.Ranges(), walk.Size()))
            return CheckSamplesFrom(walk, boxes, fromFile);
    }
    return CheckSamplesFrom(walk, boxes, tables);
}

}  // namespace

ContentPart CIsoEndWalker::Judge(CEndWalkContext& walk) const { return JudgeFrom(walk, 0); }

ContentPart CIsoEndWalker::JudgeFrom(CEndWalkContext& walk, uint64_t start) const {
    bool sizeToEnd = false;
    uint64_t last = 0;
    std::vector<TopBox> boxes;
    const uint64_t end = WalkIsoBoxes(walk, start, walk.Size(), &sizeToEnd, &last, &boxes);
    walk.m_bytesChecked = false;
    if (sizeToEnd) return ContentPart::Unchecked;
    if (end == 0 || end == start) return ContentPart::Failed;
    uint64_t leaf = last;
    const ContentPart inside = LastIsoLeaf(walk, last, 0, &leaf);
    if (inside != ContentPart::Confirmed) return inside;
    if (!boxes.empty() && boxes.back().Is("mfra") && !FragmentIndexHolds(walk, boxes, start)) {
        walk.m_otherBytes = true;  // an index of other fragments than this file's
        return ContentPart::Failed;
    }
    ContentPart answer = walk.EndOfElements(end, leaf);
    // Media data last (a movie made for streaming): its end is where the
    // sample tables put the last sample.
    // (A movie after a picture counts them from its own start, or from the file's.)
    if (answer == ContentPart::Unchecked && end == walk.Size() &&
        (IsoMediaEnd(walk, start, end, start) == end || (start && IsoMediaEnd(walk, start, end, 0) == end))) {
        walk.m_grade = EndGrade::Exact;
        answer = ContentPart::Confirmed;
    }
    if (!walk.Whole() || answer == ContentPart::Failed) return answer;

    // The walk that checks the bytes: the samples against their tables.
    const SamplesAnswer samples = CheckSamples(walk, start, boxes);
    switch (samples.kind) {
        case SamplesAnswer::Kind::Broken:
            walk.m_otherBytes = !samples.zeros;
            return ContentPart::Failed;
        case SamplesAnswer::Kind::Unchecked:
            return answer;
        case SamplesAnswer::Kind::Held:
            break;
    }
    // Proof also needs the last cluster read: a header there, or a sample's
    // own mark (media data last).
    const EndGrade grade = walk.m_grade;
    if (walk.EndOfElements(end, std::max(leaf, samples.reach)) == ContentPart::Confirmed) {
        walk.m_bytesChecked = true;
        return ContentPart::Confirmed;
    }
    walk.m_grade = grade;
    return answer;
}
