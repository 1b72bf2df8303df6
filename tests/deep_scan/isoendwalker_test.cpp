// The movie end test's walk that checks the bytes: every movie ffmpeg writes
// of a codec the check reads is proven by its samples, by the walk from the
// head only; the movies forged as a FAT layout meets them (a hole in the
// media data, another clip's bytes there, another clip's movie box over the
// own media) fail, saying other bytes only where they are not zeros; a
// generated movie with single changes to its tables; each codec's sample
// check on bytes made by hand; and a movie after a picture.
#include "deep_scan/isoendwalker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "deep_scan/endwalkcontext.h"
#include "deep_scan/filebytereader.h"
#include "deep_scan/fileendcheck.h"
#include "deep_scan/isosampletables.h"
#include "deep_scan/synthmovie.h"
#include "deep_scan/videosamplecheck.h"
#include "support/encodedjpeg.h"
#include "support/memorydevice.h"
#include "support/testfiles.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes CheckFile(const char* name) { return ReadFileBytes(FixturePath(std::string("checkfiles/") + name)); }

EndAnswer Check(const Bytes& bytes, bool whole, uint64_t tailSpan = 512) {
    Bytes sectors = bytes;
    sectors.resize((bytes.size() + 511) / 512 * 512 + 512, 0);
    CMemoryDevice device(sectors, 512);
    CFileByteReader reader(&device, bytes.size(), 512);
    CFileEndCheck check(reader, tailSpan);
    return check.Check("MP4", whole);
}

// Where the first box of a type stands (its size field), or 0.
size_t BoxAt(const Bytes& b, const char* type) {
    const auto it = std::search(b.begin(), b.end(), type, type + 4);
    return it == b.end() || it - b.begin() < 4 ? 0 : static_cast<size_t>(it - b.begin() - 4);
}

uint32_t Be32(const Bytes& b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
void PutBe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The samples of a real movie's video track, as its tables say (moov only).
std::vector<IsoSampleRange> VideoSamples(const Bytes& b) {
    const size_t moov = BoxAt(b, "moov");
    CIsoSampleTables tables;
    EXPECT_TRUE(tables.ReadMovie(ByteView(b.data() + moov, Be32(b, moov)), moov, 0));
    for (size_t at = BoxAt(b, "moof"); at && at + 8 <= b.size(); at += Be32(b, at)) {
        if (std::equal(b.begin() + static_cast<long>(at + 4), b.begin() + static_cast<long>(at + 8), "moof")) {
            EXPECT_TRUE(tables.ReadFragment(ByteView(b.data() + at, Be32(b, at)), at, 0));
        }
    }
    std::vector<IsoSampleRange> out;
    for (const IsoSampleRange& r : tables.Ranges())
        if (tables.Tracks()[r.track].video) out.push_back(r);
    return out;
}

IsoSampleRange Largest(const std::vector<IsoSampleRange>& samples) {
    return *std::max_element(samples.begin(), samples.end(),
                             [](const IsoSampleRange& a, const IsoSampleRange& b) { return a.size < b.size; });
}

const char* const kProvenMovies[] = {"h264.mp4",      "faststart.mp4",  "faststart.mov", "tagged.mov",
                                     "tagged.mp4",    "dash.mp4",       "fragmented.mp4", "fragmented.mov",
                                     "mpeg4fast.mov", "xvid.mp4",       "mjpeg.mov",      "mjpeg.mp4",
                                     "hevc.mp4",      "hevc.mov"};

TEST(IsoSamples, EveryRealMovieOfAReadCodecIsProvenByTheWalkFromItsHead) {
    for (const char* name : kProvenMovies) {
        SCOPED_TRACE(name);
        const Bytes b = CheckFile(name);
        for (const uint64_t tailSpan : {512, 32768}) {
            const EndAnswer proved = Check(b, true, tailSpan);
            EXPECT_EQ(proved.part, ContentPart::Confirmed);
            EXPECT_EQ(proved.grade, EndGrade::Exact);
            EXPECT_TRUE(proved.bytesChecked);
            // Without the walk that checks the bytes: the structure alone.
            const EndAnswer looked = Check(b, false, tailSpan);
            EXPECT_EQ(looked.part, ContentPart::Confirmed);
            EXPECT_FALSE(looked.bytesChecked);
        }
        EXPECT_FALSE(VideoSamples(b).empty());
    }
    // Sound alone: nothing reads its samples.
    const EndAnswer audio = Check(CheckFile("audio.mp4"), true);
    EXPECT_EQ(audio.part, ContentPart::Confirmed);
    EXPECT_EQ(audio.grade, EndGrade::Exact);
    EXPECT_FALSE(audio.bytesChecked);
}

// Forgeries of each codec's movies: the victim, and another clip of the
// same codec whose bytes or movie box take part of its place.
struct Forged {
    const char* victim;
    const char* other;
};
const Forged kForged[] = {{"h264.mp4", "tagged.mov"},   {"faststart.mp4", "tagged.mp4"}, {"fragmented.mp4", "dash.mp4"},
                          {"hevc.mp4", "hevc.mov"},     {"hevc.mov", "hevc.mp4"},       {"mjpeg.mov", "mjpeg.mp4"},
                          {"mjpeg.mp4", "mjpeg.mov"},   {"xvid.mp4", "mpeg4fast.mov"},  {"mpeg4fast.mov", "xvid.mp4"},
                          {"fragmented.mov", "xvid.mp4"}};

TEST(IsoSamples, AHoleInTheMediaDataFailsWithoutSayingOtherBytes) {
    for (const Forged& f : kForged) {
        SCOPED_TRACE(f.victim);
        Bytes b = CheckFile(f.victim);
        const IsoSampleRange s = Largest(VideoSamples(b));
        // Zeros from the middle of the largest frame, as a sector never written.
        const size_t from = s.offset + s.size / 2, to = std::min<size_t>(from + 64, s.offset + s.size);
        std::fill(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to), 0);
        const EndAnswer a = Check(b, true);
        EXPECT_EQ(a.part, ContentPart::Failed);
        EXPECT_FALSE(a.otherBytes);
        // The structure alone does not see it.
        EXPECT_EQ(Check(b, false).part, ContentPart::Confirmed);
    }
}

TEST(IsoSamples, AnotherClipsBytesInTheMediaDataFail) {
    for (const Forged& f : kForged) {
        SCOPED_TRACE(f.victim);
        Bytes b = CheckFile(f.victim);
        const Bytes other = CheckFile(f.other);
        const std::vector<IsoSampleRange> own = VideoSamples(b), theirs = VideoSamples(other);
        // From the middle of the largest frame on, the other clip's frames
        // from the start of its largest, as far as the own frames go (the
        // two clips may hold the same frames: shifted, they are not the own).
        const IsoSampleRange s = Largest(own), t = Largest(theirs);
        const size_t from = s.offset + s.size / 2, source = t.offset;
        const IsoSampleRange& lastOwn = *std::max_element(own.begin(), own.end(), [](auto& a, auto& c) { return a.offset < c.offset; });
        const size_t to = std::min<size_t>(lastOwn.offset + lastOwn.size, from + (other.size() - source));
        ASSERT_LT(from, to);
        std::copy(other.begin() + static_cast<long>(source), other.begin() + static_cast<long>(source + (to - from)),
                  b.begin() + static_cast<long>(from));
        const EndAnswer a = Check(b, true);
        EXPECT_EQ(a.part, ContentPart::Failed);
        EXPECT_TRUE(a.otherBytes);
    }
}

TEST(IsoSamples, AnotherClipsMovieBoxOverTheOwnMediaFails) {
    // Movies whose movie box comes last, and a clip of the same codec.
    const Forged cases[] = {{"h264.mp4", "tagged.mov"}, {"tagged.mov", "h264.mp4"}, {"hevc.mp4", "hevc.mov"},
                            {"mjpeg.mov", "mjpeg.mp4"}, {"mjpeg.mp4", "mjpeg.mov"}, {"xvid.mp4", "mpeg4fast.mov"}};
    for (const Forged& f : cases) {
        SCOPED_TRACE(f.victim);
        const Bytes victim = CheckFile(f.victim), other = CheckFile(f.other);
        const size_t moov = BoxAt(victim, "moov"), theirs = BoxAt(other, "moov");
        ASSERT_EQ(moov + Be32(victim, moov), victim.size());
        Bytes b(victim.begin(), victim.begin() + static_cast<long>(moov));
        b.insert(b.end(), other.begin() + static_cast<long>(theirs), other.begin() + static_cast<long>(theirs + Be32(other, theirs)));
        EXPECT_EQ(Check(b, false).part, ContentPart::Confirmed) << "the structure holds";
        const EndAnswer a = Check(b, true);
        EXPECT_EQ(a.part, ContentPart::Failed);
        EXPECT_TRUE(a.otherBytes);
    }
}

// A generated movie (synthmovie.h) and single changes to its tables or
// samples, with what the walk that checks the bytes answers.
struct Change {
    const char* what;
    synthmovie::Options options;
    std::function<void(synthmovie::Movie&)> change;
    ContentPart part;
    bool checked;
    bool other = false;
    uint64_t tailSpan = 512;
};

size_t TableAt(const synthmovie::Movie& m, const char* type) { return BoxAt(m.bytes, type); }

TEST(IsoSamples, SingleChangesToAGeneratedMovie) {
    const synthmovie::Options plain{12, 3000, false, true, false, 7};
    synthmovie::Options first = plain, soundLast = plain, wide = plain, large = plain;
    first.movieFirst = true;
    first.sound = false;
    soundLast.movieFirst = true;
    wide.wideOffsets = true;
    large.movieFirst = true;
    large.frameBytes = 40000;
    large.sound = false;
    auto none = [](synthmovie::Movie&) {};
    const Change cases[] = {
        {"as made", plain, none, ContentPart::Confirmed, true},
        {"the movie first", first, none, ContentPart::Confirmed, true, false, 32768},
        // The last cluster holds only sound: no mark of a checked sample.
        {"the movie first, sound last", soundLast, none, ContentPart::Confirmed, false},
        {"64-bit chunk offsets", wide, none, ContentPart::Confirmed, true},
        {"a sample one byte longer",
         plain, [](synthmovie::Movie& m) { const size_t z = TableAt(m, "stsz") + 20; PutBe32(m.bytes, z, Be32(m.bytes, z) + 1); },
         ContentPart::Failed, false, true},
        {"a chunk one byte on",
         plain, [](synthmovie::Movie& m) { const size_t c = TableAt(m, "stco") + 16 + 4; PutBe32(m.bytes, c, Be32(m.bytes, c) + 1); },
         ContentPart::Failed, false, true},
        {"a chunk past the file",
         plain, [](synthmovie::Movie& m) { PutBe32(m.bytes, TableAt(m, "stco") + 16, static_cast<uint32_t>(m.bytes.size())); },
         ContentPart::Failed, false, true},
        {"a start code inside a frame",
         plain, [](synthmovie::Movie& m) { const auto at = m.video[3].offset + 100; m.bytes[at] = 0, m.bytes[at + 1] = 0, m.bytes[at + 2] = 1; },
         ContentPart::Failed, false, true},
        {"a frame's middle zeroed",
         plain, [](synthmovie::Movie& m) { std::fill_n(m.bytes.begin() + static_cast<long>(m.video[5].offset + 200), 600, 0); },
         ContentPart::Failed, false, false},
        {"a frame's middle all FF: nothing in a unit's data tells",
         plain, [](synthmovie::Movie& m) { std::fill_n(m.bytes.begin() + static_cast<long>(m.video[5].offset + 200), 600, 0xFF); },
         ContentPart::Confirmed, true},
        {"the sound's chunk zeroed: nothing reads sound",
         plain, [](synthmovie::Movie& m) { std::fill_n(m.bytes.begin() + static_cast<long>(m.video[5].offset + m.video[5].size), 800, 0); },
         ContentPart::Confirmed, true},
        {"the chunks' runs from chunk 2: tables that cannot be read say nothing",
         plain, [](synthmovie::Movie& m) { PutBe32(m.bytes, TableAt(m, "stsc") + 16, 2); },
         ContentPart::Confirmed, false},
        {"a codec the check does not read",
         plain, [](synthmovie::Movie& m) { m.bytes[TableAt(m, "stsd") + 20] = 'x'; },
         ContentPart::Confirmed, false},
        {"its data in another file",
         plain, [](synthmovie::Movie& m) { m.bytes[TableAt(m, "url ") + 11] = 0; },
         ContentPart::Confirmed, false},
        // The second frame's entry points at the first one's bytes.
        {"two frames on the same bytes",
         plain,
         [](synthmovie::Movie& m) {
             const size_t c = TableAt(m, "stco") + 16, z = TableAt(m, "stsz") + 20;
             PutBe32(m.bytes, c + 4, Be32(m.bytes, c));
             PutBe32(m.bytes, z + 4, Be32(m.bytes, z));
         },
         ContentPart::Confirmed, false},
        {"two frames on the same bytes, one the wrong size",
         plain, [](synthmovie::Movie& m) { const size_t c = TableAt(m, "stco") + 16; PutBe32(m.bytes, c + 4, Be32(m.bytes, c)); },
         ContentPart::Failed, false, true},
        // The last frame's last unit starts before the last cluster: the
        // cluster holds no mark of the samples; the tables still put the end.
        {"the movie first, the last cluster inside one unit", large, none, ContentPart::Confirmed, false, false, 4096},
        {"the movie first, the last cluster holds a unit's start", large, none, ContentPart::Confirmed, true, false, 65536},
    };
    for (const Change& c : cases) {
        SCOPED_TRACE(c.what);
        synthmovie::Movie m = synthmovie::Make(c.options);
        c.change(m);
        const EndAnswer a = Check(m.bytes, true, c.tailSpan);
        EXPECT_EQ(a.part, c.part);
        EXPECT_EQ(a.bytesChecked, c.checked);
        EXPECT_EQ(a.otherBytes, c.other);
        if (a.part == ContentPart::Confirmed) {
            EXPECT_EQ(a.grade, EndGrade::Exact);
        }
    }
}

// One sample's bytes, checked as the given codec; the reader holds filler
// before and after them.
struct SampleCase {
    const char* what;
    IsoVideoCodec codec;
    uint8_t nalLength;
    Bytes bytes;
    CVideoSampleCheck::Result result;
};

CVideoSampleCheck::Answer CheckSample(IsoVideoCodec codec, uint8_t nalLength, const Bytes& bytes) {
    Bytes file(100, 0x5A);
    file.insert(file.end(), bytes.begin(), bytes.end());
    file.insert(file.end(), 100, 0x5A);
    Bytes sectors = file;
    sectors.resize((file.size() + 511) / 512 * 512, 0);
    CMemoryDevice device(sectors, 512);
    CFileByteReader reader(&device, file.size(), 512);
    reader.SetReadAhead(CFileByteReader::kWalkReadAhead);
    IsoTrack track;
    track.video = true;
    track.codec = codec;
    track.nalLength = nalLength;
    return CVideoSampleCheck::Check(reader, track, 100, bytes.size(), nullptr);
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Picture(int side, int quality = 80) {
    return EncodedJpeg(side, side, quality, [&](int y, uint8_t* row) {
        for (int x = 0; x < side * 3; ++x) row[x] = static_cast<uint8_t>(x * 7 + y * 13);
    });
}

TEST(VideoSampleCheck, EachCodecsSamplesAndNearMisses) {
    using R = CVideoSampleCheck::Result;
    const IsoVideoCodec avc = IsoVideoCodec::Avc, hevc = IsoVideoCodec::Hevc, visual = IsoVideoCodec::Mpeg4Visual;
    const Bytes picture = Picture(48), larger = Picture(96);
    // A sector's zeros in the entropy-coded data. (A few dozen zeros may
    // decode: the blocks they read as can make up the count.)
    Bytes holed = larger;
    std::fill_n(holed.begin() + static_cast<long>(holed.size() / 2), 512, 0);
    const SampleCase cases[] = {
        {"AVC: two units", avc, 4, {0, 0, 0, 3, 0x67, 0x42, 0x0A, 0, 0, 0, 4, 0x65, 0x88, 0x84, 0x21}, R::Held},
        {"AVC: an escaped zero run", avc, 4, {0, 0, 0, 6, 0x41, 0x9A, 0, 0, 3, 1}, R::Held},
        {"AVC: escapes at the end (cabac zero words)", avc, 4, {0, 0, 0, 5, 0x41, 0x9A, 0, 0, 3}, R::Held},
        {"AVC: two-byte lengths", avc, 2, {0, 3, 0x65, 0x88, 0x84, 0, 2, 0x41, 0x9A}, R::Held},
        {"AVC: one-byte lengths", avc, 1, {3, 0x65, 0x88, 0x84}, R::Held},
        {"AVC: 00 00 00 inside a unit", avc, 4, {0, 0, 0, 6, 0x41, 0x9A, 0, 0, 0, 1}, R::Broken},
        {"AVC: a start code inside a unit", avc, 4, {0, 0, 0, 6, 0x41, 0x9A, 0, 0, 1, 0x65}, R::Broken},
        {"AVC: 00 00 02 inside a unit", avc, 4, {0, 0, 0, 6, 0x41, 0x9A, 0, 0, 2, 0x65}, R::Broken},
        {"AVC: a unit past the sample", avc, 4, {0, 0, 0, 7, 0x41, 0x9A, 0x11, 0x22, 0x33, 0x44}, R::Broken},
        {"AVC: a unit short of the sample", avc, 4, {0, 0, 0, 3, 0x41, 0x9A, 0x11, 0x22}, R::Broken},
        {"AVC: a unit of no bytes", avc, 4, {0, 0, 0, 0, 0, 0, 0, 2, 0x41, 0x9A}, R::Broken},
        {"AVC: the forbidden bit", avc, 4, {0, 0, 0, 2, 0xC1, 0x9A}, R::Broken},
        {"AVC: type 0 (a zero byte)", avc, 4, {0, 0, 0, 2, 0x00, 0x9A}, R::Broken},
        {"AVC: zeros", avc, 4, Bytes(64, 0), R::Broken},
        {"HEVC: a trailing picture of type 0", hevc, 4, {0, 0, 0, 4, 0x00, 0x01, 0xAF, 0x11}, R::Held},
        {"HEVC: Dolby Vision's unit of type 62", hevc, 4, {0, 0, 0, 4, 0x7C, 0x01, 0x19, 0x08}, R::Held},
        {"HEVC: no temporal layer", hevc, 4, {0, 0, 0, 4, 0x26, 0x00, 0xAF, 0x11}, R::Broken},
        {"HEVC: a header cut by the sample", hevc, 4, {0, 0, 0, 1, 0x26}, R::Broken},
        {"MPEG-4: a VOP", visual, 0, {0, 0, 1, 0xB6, 0x53, 0xC2, 0x8E, 0x11}, R::Held},
        {"MPEG-4: a group, then a VOP", visual, 0, {0, 0, 1, 0xB3, 0x00, 0x10, 0x07, 0, 0, 1, 0xB6, 0x10, 0x60}, R::Held},
        {"MPEG-4: a resync marker's 00 00 02", visual, 0, {0, 0, 1, 0xB6, 0x53, 0, 0, 2, 0x8E, 0x11}, R::Held},
        {"MPEG-4: no start code first", visual, 0, {0x12, 0, 1, 0xB6, 0x53, 0xC2}, R::Broken},
        {"MPEG-4: a group and no VOP", visual, 0, {0, 0, 1, 0xB3, 0x00, 0x10, 0x07, 0x55}, R::Broken},
        {"MPEG-4: 00 00 00 inside", visual, 0, {0, 0, 1, 0xB6, 0x53, 0, 0, 0, 0x8E}, R::Broken},
        {"MPEG-4: a start code of no video", visual, 0, {0, 0, 1, 0xB6, 0x53, 0, 0, 1, 0xBA, 0x11}, R::Broken},
        {"MPEG-4: a start code cut by the sample's end", visual, 0, {0, 0, 1, 0xB6, 0x53, 0, 0, 1}, R::Broken},
        {"JPEG: a picture", IsoVideoCodec::Jpeg, 0, picture, R::Held},
        {"JPEG: a picture and padding", IsoVideoCodec::Jpeg, 0, Cat({picture, Bytes(30, 0)}), R::Held},
        {"JPEG: two fields", IsoVideoCodec::Jpeg, 0, Cat({picture, Bytes(6, 0), picture}), R::Held},
        {"JPEG: a picture and bytes", IsoVideoCodec::Jpeg, 0, Cat({picture, Bytes(30, 0x11)}), R::Broken},
        {"JPEG: three pictures", IsoVideoCodec::Jpeg, 0, Cat({picture, picture, picture}), R::Broken},
        {"JPEG: a zeroed stretch", IsoVideoCodec::Jpeg, 0, holed, R::Broken},
        {"JPEG: cut", IsoVideoCodec::Jpeg, 0, Bytes(picture.begin(), picture.end() - 40), R::Broken},
        {"an unknown codec", IsoVideoCodec::Unknown, 0, picture, R::Unsupported},
    };
    for (const SampleCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CheckSample(c.codec, c.nalLength, c.bytes).result, c.result);
    }
}

// Units longer than a piece of the reader: the sequences are found across
// the pieces' edges, and where they start.
TEST(VideoSampleCheck, SequencesAcrossTheReadersPieces) {
    const size_t edge = CFileByteReader::kWalkReadAhead - 100;  // a piece's end, as a file offset
    for (size_t shift = 0; shift < 4; ++shift) {
        SCOPED_TRACE(shift);
        Bytes unit(600000, 0x5A);
        unit[0] = 0x41;
        const size_t at = edge - 4 - 2 + shift;  // the run's place in the unit (after the length)
        unit[at] = 0, unit[at + 1] = 0, unit[at + 2] = 1;
        Bytes sample = {0x00, 0x09, 0x27, 0xC0};  // 600000
        sample.insert(sample.end(), unit.begin(), unit.end());
        const CVideoSampleCheck::Answer a = CheckSample(IsoVideoCodec::Avc, 4, sample);
        EXPECT_EQ(a.result, CVideoSampleCheck::Result::Broken);
        EXPECT_EQ(a.brokenAt, 100 + 4 + at);
    }
}

// The tables' rarer forms, built by hand: compact sizes (stz2) and movie
// fragments whose data counts from the fragment or follows the run before.
TEST(IsoSampleTables, CompactSizesAndFragments) {
    using synthmovie::detail::Box;
    using synthmovie::detail::Full;
    using synthmovie::detail::Join;
    auto track = [](const Bytes& tables) {
        Bytes hdlr(4, 0);
        hdlr.insert(hdlr.end(), {'v', 'i', 'd', 'e'});
        hdlr.insert(hdlr.end(), 13, 0);
        Bytes tkhd(8, 0);
        tkhd.insert(tkhd.end(), {0, 0, 0, 9});  // track 9
        tkhd.insert(tkhd.end(), 68, 0);
        Bytes stsd = {0, 0, 0, 1};
        const Bytes entry = Box("jpeg", Bytes(78, 0));
        stsd.insert(stsd.end(), entry.begin(), entry.end());
        return Box("trak", Join({Full("tkhd", tkhd),
                                  Box("mdia", Join({Full("hdlr", hdlr), Box("minf", Box("stbl", Join({Full("stsd", stsd), tables})))}))}));
    };
    {  // 4-bit sizes 3, 5, 7 in one chunk at 1000.
        const Bytes tables = Join({Full("stz2", {0, 0, 0, 4, 0, 0, 0, 3, 0x35, 0x70}), Full("stco", {0, 0, 0, 1, 0, 0, 0x03, 0xE8}),
                                   Full("stsc", {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 1})});
        const Bytes moov = Box("moov", track(tables));
        CIsoSampleTables t;
        ASSERT_TRUE(t.ReadMovie(ByteView(moov.data(), moov.size()), 0, 0));
        ASSERT_EQ(t.Ranges().size(), 3u);
        EXPECT_EQ(t.Tracks()[0].codec, IsoVideoCodec::Jpeg);
        EXPECT_EQ(t.Ranges()[1].offset, 1003u);
        EXPECT_EQ(t.Ranges()[2].size, 7u);
    }
    {  // Fragments: trex's size 10; a run at the fragment + 200 of two
       // samples (sizes 4 and 6), a run after it of two samples of the default.
        const Bytes tables = Join({Full("stsz", Bytes(8, 0)), Full("stco", Bytes(4, 0)), Full("stsc", Bytes(4, 0))});
        const Bytes trex = Full("trex", {0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0});
        const Bytes moov = Box("moov", Join({track(tables), Box("mvex", trex)}));
        const Bytes tfhd = Box("tfhd", {0, 0x02, 0, 0, 0, 0, 0, 9});  // default-base-is-moof
        const Bytes run1 = Box("trun", {0, 0, 0x02, 0x01, 0, 0, 0, 2, 0, 0, 0, 200, 0, 0, 0, 4, 0, 0, 0, 6});
        const Bytes run2 = Box("trun", {0, 0, 0, 0, 0, 0, 0, 2});
        const Bytes moof = Box("moof", Box("traf", Join({tfhd, run1, run2})));
        CIsoSampleTables t;
        ASSERT_TRUE(t.ReadMovie(ByteView(moov.data(), moov.size()), 0, 0));
        ASSERT_TRUE(t.ReadFragment(ByteView(moof.data(), moof.size()), 5000, 0));
        ASSERT_EQ(t.Ranges().size(), 4u);
        EXPECT_EQ(t.Ranges()[0].offset, 5200u);
        EXPECT_EQ(t.Ranges()[1].offset, 5204u);
        EXPECT_EQ(t.Ranges()[2].offset, 5210u);
        EXPECT_EQ(t.Ranges()[3].size, 10u);
        // A fragment of a track the movie does not have.
        Bytes stranger = moof;
        stranger[BoxAt(stranger, "tfhd") + 15] = 8;
        CIsoSampleTables u;
        ASSERT_TRUE(u.ReadMovie(ByteView(moov.data(), moov.size()), 0, 0));
        EXPECT_FALSE(u.ReadFragment(ByteView(stranger.data(), stranger.size()), 5000, 0));
    }
}

// A phone's motion photo: a picture, then a movie whose offsets count from
// its own start. The picture's walk hands the movie to this one (JudgeFrom),
// which says in the context whether the movie's own bytes were checked.
TEST(IsoSamples, AMovieAfterAPicture) {
    const Bytes picture = Picture(64);
    const CIsoEndWalker walker;
    auto judge = [&](const Bytes& movie, bool whole, bool before, bool* checked) {
        Bytes file = Cat({picture, movie});
        Bytes sectors = file;
        sectors.resize((file.size() + 511) / 512 * 512, 0);
        CMemoryDevice device(sectors, 512);
        CFileByteReader reader(&device, file.size(), 512);
        CEndWalkContext walk(reader, 512, whole, nullptr);
        walk.m_bytesChecked = before;
        const ContentPart part = walker.JudgeFrom(walk, picture.size());
        *checked = walk.m_bytesChecked;
        return part;
    };
    bool checked = false;
    const Bytes movie = CheckFile("h264.mp4");
    EXPECT_EQ(judge(movie, true, false, &checked), ContentPart::Confirmed);
    EXPECT_TRUE(checked);
    EXPECT_EQ(judge(movie, false, true, &checked), ContentPart::Confirmed);
    EXPECT_FALSE(checked) << "not walked: not checked";
    EXPECT_EQ(judge(CheckFile("audio.mp4"), true, true, &checked), ContentPart::Confirmed);
    EXPECT_FALSE(checked) << "sound alone";
    // Offsets written from the file's start, as a tool that joins the two may.
    Bytes absolute = movie;
    const size_t stco = BoxAt(absolute, "stco");
    for (uint32_t k = 0, n = Be32(absolute, stco + 12); k < n; ++k)
        PutBe32(absolute, stco + 16 + 4 * k, Be32(absolute, stco + 16 + 4 * k) + static_cast<uint32_t>(picture.size()));
    EXPECT_EQ(judge(absolute, true, false, &checked), ContentPart::Confirmed);
    EXPECT_TRUE(checked);
    // Its media data with a hole.
    Bytes holed = movie;
    const IsoSampleRange s = Largest(VideoSamples(movie));
    std::fill_n(holed.begin() + static_cast<long>(s.offset + 20), 40, 0);
    EXPECT_EQ(judge(holed, true, true, &checked), ContentPart::Failed);
    EXPECT_FALSE(checked);
}

}  // namespace
