// A generated MP4 of H.264 samples as an encoder lays them out, for tests
// and benchmarks that need a movie of any size: ftyp, mdat and moov (the
// movie first or last), one video track of length-prefixed NAL units (a
// parameter set then a slice in key frames, one slice in the others) whose
// bytes hold zeros about as often as coded video does but never two in a
// row (so no escape is needed), and optionally a sound track whose chunks
// lie between the video's. The tables are stsd (avc1, avcC), stts, stsc,
// stsz, and stco or co64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace synthmovie {

using Bytes = std::vector<uint8_t>;

struct Options {
    size_t frames = 10;
    size_t frameBytes = 4096;  // about; each frame's slice varies a little
    bool movieFirst = false;   // moov before mdat
    bool sound = false;        // a chunk of sound after every video frame
    bool wideOffsets = false;  // co64 in place of stco
    uint32_t seed = 1;
};

// One sample: where it lies and how long it is.
struct Sample {
    uint64_t offset = 0;
    uint32_t size = 0;
};

struct Movie {
    Bytes bytes;
    std::vector<Sample> video;  // in file order
    uint64_t mediaFrom = 0, mediaTo = 0;  // the mdat's payload
};

namespace detail {

inline void Be(Bytes& b, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Tag(Bytes& b, const char* t) { b.insert(b.end(), t, t + 4); }

// A box of that type around the bytes.
inline Bytes Box(const char* type, const Bytes& body) {
    Bytes b;
    Be(b, body.size() + 8, 4);
    Tag(b, type);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
inline Bytes Full(const char* type, const Bytes& body) {
    Bytes b(4, 0);  // version 0, no flags
    b.insert(b.end(), body.begin(), body.end());
    return Box(type, b);
}
inline Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Coded-looking bytes: about one zero in 256, never two in a row.
inline void Payload(Bytes& b, size_t n, uint32_t& seed) {
    uint8_t previous = 0xFF;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        auto v = static_cast<uint8_t>(seed >> 16);
        if (v == 0 && previous == 0) v = 0x80;
        b.push_back(v);
        previous = v;
    }
}

inline void Nal(Bytes& b, uint8_t header, size_t payload, uint32_t& seed) {
    Be(b, payload + 1, 4);
    b.push_back(header);
    Payload(b, payload, seed);
    b.back() |= 0x01;  // the stop bit ends every unit
}

inline Bytes VideoTrack(const std::vector<Sample>& samples, const std::vector<uint64_t>& chunks, bool wide) {
    // avc1: the visual sample entry's fields, then avcC (4-byte lengths).
    Bytes entry(6, 0);
    Be(entry, 1, 2);            // data reference 1
    entry.insert(entry.end(), 16, 0);
    Be(entry, 64, 2);           // width
    Be(entry, 48, 2);           // height
    Be(entry, 0x00480000, 4);   // 72 dpi
    Be(entry, 0x00480000, 4);
    Be(entry, 0, 4);
    Be(entry, 1, 2);            // frames per sample
    entry.insert(entry.end(), 32, 0);
    Be(entry, 24, 2);
    Be(entry, 0xFFFF, 2);
    const Bytes avcC = Box("avcC", {1, 0x64, 0, 0x0A, 0xFF, 0xE1, 0, 4, 0x67, 0x64, 0, 0x0A, 1, 0, 4, 0x68, 0xEE, 0x3C, 0x80});
    entry.insert(entry.end(), avcC.begin(), avcC.end());
    Bytes stsd;
    Be(stsd, 1, 4);
    const Bytes avc1 = Box("avc1", entry);
    stsd.insert(stsd.end(), avc1.begin(), avc1.end());
    Bytes stts, stsc, stsz, stco;
    Be(stts, 1, 4), Be(stts, samples.size(), 4), Be(stts, 512, 4);
    Be(stsc, 1, 4), Be(stsc, 1, 4), Be(stsc, samples.size() / chunks.size(), 4), Be(stsc, 1, 4);
    Be(stsz, 0, 4), Be(stsz, samples.size(), 4);
    for (const Sample& s : samples) Be(stsz, s.size, 4);
    Be(stco, chunks.size(), 4);
    for (uint64_t c : chunks) Be(stco, c, wide ? 8 : 4);
    const Bytes stbl = Box("stbl", Join({Full("stsd", stsd), Full("stts", stts), Full("stsc", stsc), Full("stsz", stsz),
                                         Full(wide ? "co64" : "stco", stco)}));
    Bytes dref;
    Be(dref, 1, 4);
    const Bytes url = Box("url ", {0, 0, 0, 1});  // in this file
    dref.insert(dref.end(), url.begin(), url.end());
    const Bytes minf = Box("minf", Join({Full("vmhd", Bytes(8, 0)), Box("dinf", Full("dref", dref)), stbl}));
    Bytes hdlr(4, 0);
    Tag(hdlr, "vide");
    hdlr.insert(hdlr.end(), 13, 0);  // reserved, an empty name
    Bytes tkhd(8, 0);
    Be(tkhd, 1, 4);  // track 1
    tkhd.insert(tkhd.end(), 68, 0);
    Bytes mdhd(8, 0);
    Be(mdhd, 12800, 4), Be(mdhd, samples.size() * 512, 4), Be(mdhd, 0x55C40000, 4);
    return Box("trak", Join({Full("tkhd", tkhd), Box("mdia", Join({Full("mdhd", mdhd), Full("hdlr", hdlr), minf}))}));
}

inline Bytes SoundTrack(const std::vector<uint64_t>& chunks, uint32_t chunkBytes, bool wide) {
    Bytes entry(6, 0);
    Be(entry, 1, 2);
    entry.insert(entry.end(), 8, 0);
    Be(entry, 1, 2), Be(entry, 8, 2), Be(entry, 0, 4), Be(entry, 8000u << 16, 4);
    Bytes stsd;
    Be(stsd, 1, 4);
    const Bytes raw = Box("raw ", entry);  // 8-bit samples of one byte each
    stsd.insert(stsd.end(), raw.begin(), raw.end());
    Bytes stts, stsc, stsz, stco;
    Be(stts, 1, 4), Be(stts, chunks.size() * chunkBytes, 4), Be(stts, 1, 4);
    Be(stsc, 1, 4), Be(stsc, 1, 4), Be(stsc, chunkBytes, 4), Be(stsc, 1, 4);
    Be(stsz, 1, 4), Be(stsz, chunks.size() * chunkBytes, 4);
    Be(stco, chunks.size(), 4);
    for (uint64_t c : chunks) Be(stco, c, wide ? 8 : 4);
    const Bytes stbl = Box("stbl", Join({Full("stsd", stsd), Full("stts", stts), Full("stsc", stsc), Full("stsz", stsz),
                                         Full(wide ? "co64" : "stco", stco)}));
    Bytes hdlr(4, 0);
    Tag(hdlr, "soun");
    hdlr.insert(hdlr.end(), 13, 0);
    Bytes tkhd(8, 0);
    Be(tkhd, 2, 4);
    tkhd.insert(tkhd.end(), 68, 0);
    Bytes mdhd(8, 0);
    Be(mdhd, 8000, 4), Be(mdhd, chunks.size() * chunkBytes, 4), Be(mdhd, 0x55C40000, 4);
    const Bytes minf = Box("minf", Join({Full("smhd", Bytes(4, 0)), stbl}));
    return Box("trak", Join({Full("tkhd", tkhd), Box("mdia", Join({Full("mdhd", mdhd), Full("hdlr", hdlr), minf}))}));
}

}  // namespace detail

inline Movie Make(const Options& o) {
    using namespace detail;
    constexpr uint32_t kSoundChunk = 800;
    const Bytes ftyp = Box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm', 'a', 'v', 'c', '1'});
    uint32_t seed = o.seed;
    // The media data, its offsets counted from the mdat's payload.
    Bytes media;
    std::vector<Sample> video;
    std::vector<uint64_t> sound;
    for (size_t k = 0; k < o.frames; ++k) {
        const size_t at = media.size();
        const bool key = k % 30 == 0;
        if (key) {
            Nal(media, 0x67, 9, seed);  // a sequence parameter set
            Nal(media, 0x68, 3, seed);
        }
        seed = seed * 1103515245u + 12345u;
        const size_t slice = o.frameBytes / 2 + (seed >> 8) % (o.frameBytes / 2 + 1) + 16;
        Nal(media, key ? 0x65 : 0x41, slice, seed);
        video.push_back({at, static_cast<uint32_t>(media.size() - at)});
        if (o.sound) {
            sound.push_back(media.size());
            Payload(media, kSoundChunk, seed);
        }
    }
    // Large media data needs a 64-bit mdat size.
    const bool large = media.size() + 8 > 0xFFFFFFFFull;
    const uint64_t header = large ? 16 : 8;
    auto build = [&](uint64_t mediaAt) {
        std::vector<Sample> placed = video;
        std::vector<uint64_t> chunks, soundChunks;
        for (Sample& s : placed) {
            s.offset += mediaAt;
            chunks.push_back(s.offset);
        }
        for (uint64_t c : sound) soundChunks.push_back(c + mediaAt);
        Bytes mvhd(8, 0);
        Be(mvhd, 1000, 4);
        Be(mvhd, 1000, 4);
        Be(mvhd, 0x00010000, 4);
        Be(mvhd, 0x0100, 2);
        mvhd.insert(mvhd.end(), 70, 0);
        Be(mvhd, o.sound ? 3 : 2, 4);  // the next track's number
        Bytes tracks = VideoTrack(placed, chunks, o.wideOffsets);
        if (o.sound) {
            const Bytes s = SoundTrack(soundChunks, kSoundChunk, o.wideOffsets);
            tracks.insert(tracks.end(), s.begin(), s.end());
        }
        return std::make_pair(Box("moov", Join({Full("mvhd", mvhd), tracks})), placed);
    };
    Movie m;
    Bytes mdat;
    if (large) {
        Be(mdat, 1, 4);
        Tag(mdat, "mdat");
        Be(mdat, media.size() + 16, 8);
    } else {
        Be(mdat, media.size() + 8, 4);
        Tag(mdat, "mdat");
    }
    if (o.movieFirst) {
        // The movie's size does not depend on where the media lies (stco
        // entries have a fixed width), so build it once to learn it.
        const uint64_t moovBytes = build(0).first.size();
        const uint64_t mediaAt = ftyp.size() + moovBytes + header;
        auto [moov, placed] = build(mediaAt);
        m.bytes = Join({ftyp, moov, mdat});
        m.video = placed;
        m.mediaFrom = mediaAt;
    } else {
        const uint64_t mediaAt = ftyp.size() + header;
        auto [moov, placed] = build(mediaAt);
        m.bytes = Join({ftyp, mdat});
        m.mediaFrom = mediaAt;
        m.bytes.insert(m.bytes.end(), media.begin(), media.end());
        m.bytes.insert(m.bytes.end(), moov.begin(), moov.end());
        m.video = placed;
        m.mediaTo = mediaAt + media.size();
        return m;
    }
    m.bytes.insert(m.bytes.end(), media.begin(), media.end());
    m.mediaTo = m.mediaFrom + media.size();
    return m;
}

}  // namespace synthmovie
