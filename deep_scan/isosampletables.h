// Where a movie's samples lie, as its sample tables say: the tracks of an
// ISO base media file (MP4, QuickTime, 3GP) and, for each, the bytes of
// every sample of a video track and every chunk of the others, read from
// the movie box (stsd, stsc, stsz or stz2, stco or co64) and from each
// movie fragment (tfhd, trun, with the defaults of mvex's trex).
//
// Parsed from bytes the caller read (a whole moov or moof), never from the
// device: the end test (isoendwalker.h) reads the boxes, this class only
// says what they hold. A table it cannot read as the format writes it (a
// count past its box, chunks that run out before the samples, a fragment of
// an unknown track) makes the movie unreadable here: the caller then says
// nothing of its samples. Offsets are file offsets: the tables' own plus
// the base the caller gives (the start of a movie appended to a picture).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/api/byteview.h"

// The video codecs whose samples say back what they are (videosamplecheck.h).
enum class IsoVideoCodec : uint8_t {
    Unknown,      // video of a codec the check cannot read, or an unreadable description
    Avc,          // H.264: avc1, avc3 (and Dolby Vision's dva1, dvav), length-prefixed NAL units
    Hevc,         // H.265: hvc1, hev1 (dvh1, dvhe)
    Mpeg4Visual,  // MPEG-4 Part 2: mp4v of object type 0x20
    Jpeg,         // Motion JPEG: jpeg, mjpa, dmb1, mp4v of object type 0x6C
};

struct IsoTrack {
    uint32_t id = 0;
    bool video = false;     // its media handler is 'vide'
    bool external = false;  // its data reference names another file
    IsoVideoCodec codec = IsoVideoCodec::Unknown;
    uint8_t nalLength = 0;  // bytes of an AVC or HEVC NAL unit's length prefix (1, 2 or 4)
    // Fragments' defaults (trex); 0 where none.
    uint32_t defaultSampleSize = 0;
    // The file offset just past the last of its tables (stsz, stco, stsc, trun).
    uint64_t tablesEnd = 0;
};

// One sample of a video track, or one chunk (or run) of another.
struct IsoSampleRange {
    uint64_t offset = 0;
    uint32_t size = 0;
    uint16_t track = 0;  // index into Tracks()
};

class CIsoSampleTables {
public:
    // Sample ranges of all tracks; a movie of more says nothing here.
    static constexpr size_t kMaxRanges = 1000000;
    static constexpr size_t kMaxTracks = 256;

    // The movie box, its header first, found at file offset `at`; the
    // tables' offsets count from `base`. False: unreadable.
    bool ReadMovie(ByteView moov, uint64_t at, uint64_t base);
    // A movie fragment box at file offset `at` (after ReadMovie).
    bool ReadFragment(ByteView moof, uint64_t at, uint64_t base);

    // Whether a movie fragment random access box (mfra, its header first)
    // agrees with the file: each of its entries (tfra) names the offset of
    // a fragment (one of `fragments`, file offsets in order, the entries'
    // counted from `base`), and its last box (mfro) gives its own size.
    [[nodiscard]] static bool FragmentIndexHolds(ByteView mfra, const std::vector<uint64_t>& fragments, uint64_t base);

    [[nodiscard]] const std::vector<IsoTrack>& Tracks() const { return m_tracks; }
    [[nodiscard]] std::vector<IsoSampleRange>& Ranges() { return m_ranges; }

private:
    bool ReadTrack(ByteView trak, uint64_t at, uint64_t base);
    bool ReadTrackFragment(ByteView traf, uint64_t at, uint64_t moofAt, uint64_t base, uint64_t* dataEnd);
    bool Add(uint64_t offset, uint64_t size, size_t track);

    std::vector<IsoTrack> m_tracks;
    std::vector<IsoSampleRange> m_ranges;
};
