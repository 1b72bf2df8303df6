#include "deep_scan/isosampletables.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace {

// One box inside a container's bytes: where it starts, its header's length
// and its whole size.
struct Box {
    size_t at = 0, header = 0, size = 0;
    char type[4] = {};
    [[nodiscard]] bool Is(const char* t) const { return std::memcmp(type, t, 4) == 0; }
};

// The boxes from `from` to `to` of a view; false when one runs past `to`
// (a box of size 0 runs to `to`).
bool Children(ByteView v, size_t from, size_t to, std::vector<Box>* out) {
    out->clear();
    while (from < to) {
        if (!v.Has(from, 8) || to - from < 8) return false;
        Box b;
        b.at = from;
        b.header = 8;
        uint64_t size = v.Be32(from);
        if (size == 1) {
            if (!v.Has(from, 16) || to - from < 16) return false;
            size = v.Be64(from + 8);
            b.header = 16;
        } else if (size == 0) {
            size = to - from;
        }
        if (size < b.header || size > to - from) return false;
        b.size = static_cast<size_t>(size);
        std::memcpy(b.type, v.data() + from + 4, 4);
        out->push_back(b);
        from += b.size;
    }
    return true;
}

// The first child of that type, or none (size 0).
Box Child(ByteView v, const Box& parent, const char* type, size_t skip = 0) {
    std::vector<Box> boxes;
    if (!Children(v, parent.at + parent.header + skip, parent.at + parent.size, &boxes)) return {};
    for (const Box& b : boxes)
        if (b.Is(type)) return b;
    return {};
}

// An MPEG-4 descriptor's length (ISO/IEC 14496-1: up to four bytes of seven
// bits, the top bit saying another follows); *at moves past it.
bool DescriptorLength(ByteView v, size_t* at, size_t* length) {
    *length = 0;
    for (int i = 0; i < 4; ++i) {
        if (!v.Has(*at, 1)) return false;
        const uint8_t b = v.U8((*at)++);
        *length = (*length << 7) | (b & 0x7F);
        if (!(b & 0x80)) return true;
    }
    return false;
}

// The object type of an esds box's decoder configuration (0x20 MPEG-4
// visual, 0x6C JPEG); 0 when it cannot be read.
uint8_t ObjectType(ByteView v, const Box& esds) {
    const ByteView e = v.Sub(esds.at, esds.size);
    size_t at = esds.header + 4, length = 0;  // a full box
    if (e.U8(at++) != 0x03 || !DescriptorLength(e, &at, &length)) return 0;
    const uint8_t flags = e.U8(at + 2);
    at += 3;
    if (flags & 0x80) at += 2;                   // depends on another stream
    if (flags & 0x40) at += 1 + e.U8(at);        // a URL
    if (flags & 0x20) at += 2;                   // an OCR stream
    if (e.U8(at++) != 0x04 || !DescriptorLength(e, &at, &length) || length < 1) return 0;
    return e.U8(at);
}

struct Codec {
    IsoVideoCodec codec = IsoVideoCodec::Unknown;
    uint8_t nalLength = 0;
    bool operator==(const Codec&) const = default;
};

// A visual sample entry: 8 bytes of header, 78 of fields, then its boxes.
Codec VideoCodecOf(ByteView v, const Box& entry) {
    constexpr size_t kVisualFields = 78;
    auto is = [&](const char* type) { return std::memcmp(entry.type, type, 4) == 0; };
    auto lengthSize = [&](const char* config, size_t at) -> Codec {
        const Box c = Child(v, entry, config, kVisualFields);
        if (!c.size || c.size < c.header + at + 1) return {};
        const auto n = static_cast<uint8_t>((v.U8(c.at + c.header + at) & 3) + 1);
        if (n == 3) return {};  // not a length the format allows
        return {is("hvc1") || is("hev1") || is("dvh1") || is("dvhe") ? IsoVideoCodec::Hevc : IsoVideoCodec::Avc, n};
    };
    if (is("avc1") || is("avc3") || is("dva1") || is("dvav")) return lengthSize("avcC", 4);
    if (is("hvc1") || is("hev1") || is("dvh1") || is("dvhe")) return lengthSize("hvcC", 21);
    if (is("jpeg") || is("mjpa") || is("dmb1")) return {IsoVideoCodec::Jpeg, 0};
    if (is("mp4v")) {
        const Box esds = Child(v, entry, "esds", kVisualFields);
        const uint8_t type = esds.size ? ObjectType(v, esds) : 0;
        if (type == 0x20) return {IsoVideoCodec::Mpeg4Visual, 0};
        if (type == 0x6C) return {IsoVideoCodec::Jpeg, 0};
    }
    return {};
}

}  // namespace

bool CIsoSampleTables::Add(uint64_t offset, uint64_t size, size_t track) {
    if (size == 0) return true;  // covers no bytes
    if (size > std::numeric_limits<uint32_t>::max() || m_ranges.size() >= kMaxRanges ||
        offset > std::numeric_limits<uint64_t>::max() - size)
        return false;
    m_ranges.push_back({offset, static_cast<uint32_t>(size), static_cast<uint16_t>(track)});
    return true;
}

bool CIsoSampleTables::ReadMovie(ByteView moov, uint64_t at, uint64_t base) {
    std::vector<Box> boxes;
    if (!moov.Has(0, 8)) return false;
    const size_t header = moov.Be32(0) == 1 ? 16 : 8;
    if (!Children(moov, header, moov.size(), &boxes)) return false;
    std::vector<Box> trex;
    for (const Box& b : boxes) {
        if (b.Is("trak")) {
            if (m_tracks.size() >= kMaxTracks || !ReadTrack(moov.Sub(b.at, b.size), at + b.at, base)) return false;
        } else if (b.Is("mvex")) {
            std::vector<Box> inside;
            if (!Children(moov, b.at + b.header, b.at + b.size, &inside)) return false;
            for (const Box& t : inside)
                if (t.Is("trex")) trex.push_back(t);
        }
    }
    // trex: a full box, then track_ID, description index, duration, size, flags.
    for (const Box& t : trex) {
        if (t.size < 32) return false;
        const uint32_t id = moov.Be32(t.at + 12);
        for (IsoTrack& track : m_tracks)
            if (track.id == id) track.defaultSampleSize = moov.Be32(t.at + 24);
    }
    return true;
}

bool CIsoSampleTables::ReadTrack(ByteView trak, uint64_t at, uint64_t base) {
    const Box whole{0, trak.Be32(0) == 1 ? 16u : 8u, trak.size(), {'t', 'r', 'a', 'k'}};
    IsoTrack track;
    // tkhd: version 1 has 64-bit times before the track's number.
    const Box tkhd = Child(trak, whole, "tkhd");
    if (!tkhd.size) return false;
    const size_t idAt = tkhd.at + (trak.U8(tkhd.at + 8) == 1 ? 28 : 20);
    if (idAt + 4 > tkhd.at + tkhd.size) return false;
    track.id = trak.Be32(idAt);
    const Box mdia = Child(trak, whole, "mdia");
    const Box hdlr = mdia.size ? Child(trak, mdia, "hdlr") : Box{};
    const Box minf = mdia.size ? Child(trak, mdia, "minf") : Box{};
    const Box stbl = minf.size ? Child(trak, minf, "stbl") : Box{};
    if (!hdlr.size || !stbl.size || hdlr.size < 20) return false;
    track.video = trak.Equals(hdlr.at + 16, "vide");

    // Sample descriptions: the codec (video) and the data reference each names.
    const Box stsd = Child(trak, stbl, "stsd");
    if (!stsd.size || stsd.size < 16) return false;
    std::vector<Box> entries;
    if (!Children(trak, stsd.at + 16, stsd.at + stsd.size, &entries) || entries.size() != trak.Be32(stsd.at + 12))
        return false;
    const Box dinf = Child(trak, minf, "dinf");
    const Box dref = dinf.size ? Child(trak, dinf, "dref") : Box{};
    std::vector<Box> references;
    if (dref.size && (dref.size < 16 || !Children(trak, dref.at + 16, dref.at + dref.size, &references))) return false;
    Codec codec;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Box& e = entries[i];
        if (e.size < 16) return false;
        // A reference without the flag "in this file" points at another file.
        const uint16_t ref = trak.Be16(e.at + 14);
        if (dref.size && (ref == 0 || ref > references.size() || !(trak.U8(references[ref - 1].at + 11) & 1)))
            track.external = true;
        if (!track.video) continue;
        const Codec c = VideoCodecOf(trak, e);
        codec = i == 0 || c == codec ? c : Codec{};  // descriptions of two codecs: unknown
    }
    track.codec = codec.codec;
    track.nalLength = codec.nalLength;

    // The tables: sizes, chunk offsets, and samples per chunk.
    const Box stsz = Child(trak, stbl, "stsz"), stz2 = Child(trak, stbl, "stz2");
    const Box stco = Child(trak, stbl, "stco"), co64 = Child(trak, stbl, "co64");
    const Box stsc = Child(trak, stbl, "stsc");
    const size_t index = m_tracks.size();
    m_tracks.push_back(track);
    const Box& sizes = stsz.size ? stsz : stz2;
    if (!sizes.size) return true;  // no samples here (a fragmented movie's)
    if (sizes.size < 20) return false;
    const uint64_t count = trak.Be32(sizes.at + 16);
    if (count == 0) return true;
    const Box& offsets = stco.size ? stco : co64;
    if (!offsets.size || !stsc.size || offsets.size < 16 || stsc.size < 16) return false;
    for (const Box* b : {&sizes, &offsets, &stsc})
        m_tracks[index].tablesEnd = std::max(m_tracks[index].tablesEnd, at + b->at + b->size);

    // Sample sizes: one for all (stsz's sample_size), or one each of 32 bits
    // (stsz) or of 4, 8 or 16 bits (stz2).
    uint32_t fixed = 0;
    unsigned bits = 32;
    if (stsz.size) {
        fixed = trak.Be32(stsz.at + 12);
    } else {
        bits = trak.U8(stz2.at + 15);
        if (bits != 4 && bits != 8 && bits != 16) return false;
    }
    if (!fixed && (count * bits + 7) / 8 > sizes.size - 20) return false;
    auto sizeOf = [&](uint64_t k) -> uint64_t {
        if (fixed) return fixed;
        const size_t from = sizes.at + 20;
        if (bits == 32) return trak.Be32(from + k * 4);
        if (bits == 16) return trak.Be16(from + k * 2);
        if (bits == 8) return trak.U8(from + k);
        const uint8_t pair = trak.U8(from + k / 2);
        return k % 2 ? pair & 0x0F : pair >> 4;
    };
    const bool wide = !stco.size;
    const uint64_t chunks = trak.Be32(offsets.at + 12);
    const uint64_t runs = trak.Be32(stsc.at + 12);
    if (chunks * (wide ? 8 : 4) > offsets.size - 16 || runs * 12 > stsc.size - 16 || runs == 0) return false;
    auto chunkAt = [&](uint64_t c) -> uint64_t {
        const size_t from = offsets.at + 16;
        return wide ? trak.Be64(from + c * 8) : trak.Be32(from + c * 4);
    };

    // stsc: runs of chunks (numbered from 1) holding as many samples each.
    uint64_t sample = 0;
    for (uint64_t r = 0; r < runs && sample < count; ++r) {
        const size_t entry = stsc.at + 16 + r * 12;
        const uint64_t first = trak.Be32(entry);
        const uint64_t perChunk = trak.Be32(entry + 4);
        const uint64_t next = r + 1 < runs ? trak.Be32(entry + 12) : chunks + 1;
        if ((r == 0 && first != 1) || first == 0 || next <= first) return false;
        for (uint64_t c = first; c < std::min(next, chunks + 1) && sample < count; ++c) {
            uint64_t offset = base + chunkAt(c - 1);
            const uint64_t take = std::min(perChunk, count - sample);
            if (!track.video) {
                // One range for the chunk: its samples are not looked at.
                uint64_t bytes = fixed * take;
                for (uint64_t k = 0; !fixed && k < take; ++k) bytes += sizeOf(sample + k);
                if (!Add(offset, bytes, index)) return false;
                sample += take;
                continue;
            }
            for (uint64_t k = 0; k < take; ++k, ++sample) {
                const uint64_t size = sizeOf(sample);
                if (!Add(offset, size, index)) return false;
                offset += size;
            }
        }
    }
    return sample == count;  // chunks that run out before the samples: unreadable
}

bool CIsoSampleTables::ReadFragment(ByteView moof, uint64_t at, uint64_t base) {
    std::vector<Box> boxes;
    if (!moof.Has(0, 8)) return false;
    const size_t header = moof.Be32(0) == 1 ? 16 : 8;
    if (!Children(moof, header, moof.size(), &boxes)) return false;
    // Without an offset of its own, the first track fragment's data counts
    // from the fragment box, each later one's from the end of the one before.
    uint64_t dataEnd = at;
    for (const Box& b : boxes)
        if (b.Is("traf") && !ReadTrackFragment(moof.Sub(b.at, b.size), at + b.at, at, base, &dataEnd)) return false;
    return true;
}

bool CIsoSampleTables::ReadTrackFragment(ByteView traf, uint64_t at, uint64_t moofAt, uint64_t base,
                                         uint64_t* dataEnd) {
    std::vector<Box> boxes;
    if (!Children(traf, traf.Be32(0) == 1 ? 16 : 8, traf.size(), &boxes)) return false;
    const auto tfhd = std::find_if(boxes.begin(), boxes.end(), [](const Box& b) { return b.Is("tfhd"); });
    if (tfhd == boxes.end() || tfhd->size < 16) return false;
    // tfhd: flags, the track, then the fields its flags say are present.
    const ByteView h = traf.Sub(tfhd->at, tfhd->size);
    const uint32_t flags = h.Be32(8) & 0xFFFFFF;
    const uint32_t id = h.Be32(12);
    const auto track = std::find_if(m_tracks.begin(), m_tracks.end(), [&](const IsoTrack& t) { return t.id == id; });
    if (track == m_tracks.end()) return false;
    const auto index = static_cast<size_t>(track - m_tracks.begin());
    size_t field = 16;
    uint64_t trackBase = flags & 0x020000 ? moofAt : *dataEnd;  // default-base-is-moof, or the implicit base
    if (flags & 0x01) {
        if (!h.Has(field, 8)) return false;
        trackBase = base + h.Be64(field);
        field += 8;
    }
    if (flags & 0x02) field += 4;  // sample description index
    if (flags & 0x08) field += 4;  // default duration
    uint32_t defaultSize = track->defaultSampleSize;
    if (flags & 0x10) {
        if (!h.Has(field, 4)) return false;
        defaultSize = h.Be32(field);
    }

    uint64_t next = trackBase;
    for (const Box& b : boxes) {
        if (!b.Is("trun")) continue;
        if (b.size < 16) return false;
        const ByteView r = traf.Sub(b.at, b.size);
        const uint32_t runFlags = r.Be32(8) & 0xFFFFFF;
        const uint64_t count = r.Be32(12);
        size_t p = 16;
        uint64_t offset = next;
        if (runFlags & 0x001) {
            const auto delta = static_cast<int32_t>(r.Be32(p));
            if (delta < 0 && uint64_t(-int64_t{delta}) > trackBase) return false;
            offset = trackBase + static_cast<uint64_t>(int64_t{delta});
            p += 4;
        }
        if (runFlags & 0x004) p += 4;  // the first sample's flags
        // Per sample: duration, size, flags, composition offset, as present.
        const auto perSample = static_cast<size_t>(std::popcount(runFlags & 0xF00u)) * 4;
        if (p > b.size || count * perSample > b.size - p) return false;
        const size_t sizeAt = runFlags & 0x100 ? 4 : 0;
        if (!(runFlags & 0x200) && defaultSize == 0 && count > 0) return false;
        uint64_t bytes = 0;
        for (uint64_t k = 0; k < count; ++k) {
            const uint64_t size = runFlags & 0x200 ? r.Be32(p + k * perSample + sizeAt) : defaultSize;
            if (track->video && !Add(offset + bytes, size, index)) return false;
            bytes += size;
        }
        if (!track->video && !Add(offset, bytes, index)) return false;
        next = offset + bytes;
        m_tracks[index].tablesEnd = std::max(m_tracks[index].tablesEnd, at + b.at + b.size);
    }
    *dataEnd = next;
    return true;
}

bool CIsoSampleTables::FragmentIndexHolds(ByteView mfra, const std::vector<uint64_t>& fragments, uint64_t base) {
    std::vector<Box> boxes;
    if (!mfra.Has(0, 8) || !Children(mfra, mfra.Be32(0) == 1 ? 16 : 8, mfra.size(), &boxes) || boxes.empty())
        return false;
    // mfro, last: a full box and the size of the mfra around it.
    const Box& mfro = boxes.back();
    if (!mfro.Is("mfro") || mfro.size != 16 || mfra.Be32(mfro.at + 12) != mfra.size()) return false;
    for (const Box& b : boxes) {
        if (!b.Is("tfra")) continue;
        // tfra: version, flags, track, the lengths of three numbers, then
        // entries of a time and a fragment's offset (64-bit in version 1)
        // and the three numbers.
        if (b.size < 24) return false;
        const ByteView t = mfra.Sub(b.at, b.size);
        const size_t wide = t.U8(8) == 1 ? 8 : 4;
        const uint32_t lengths = t.Be32(16);
        const size_t numbers = ((lengths >> 4) & 3) + ((lengths >> 2) & 3) + (lengths & 3) + 3;
        const size_t entry = 2 * wide + numbers;
        const uint64_t count = t.Be32(20);
        if (count > (b.size - 24) / entry) return false;
        for (uint64_t k = 0; k < count; ++k) {
            const uint64_t at = base + t.Be(24 + k * entry + wide, wide);
            if (!std::binary_search(fragments.begin(), fragments.end(), at)) return false;
        }
    }
    return true;
}
