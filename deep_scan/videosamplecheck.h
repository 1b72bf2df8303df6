// Whether one video sample's bytes are a sample of its codec, read through
// the content check's reader (filebytereader.h) from its offset to exactly
// its size:
//  - H.264 and HEVC: length-prefixed NAL units that fill the sample
//    exactly, each with its forbidden bit clear (an H.264 unit of type 0,
//    or an HEVC unit with no temporal layer, is none), and none holding
//    00 00 00, 00 00 01 or 00 00 02 anywhere: encoders escape those
//    (emulation prevention), so a zeroed stretch, another unit's length or
//    a start code shows even inside one large unit;
//  - MPEG-4 Part 2: a start code first (a VOP, or the headers and group
//    before one), every start code inside one of the video's, and no
//    00 00 00 (start codes are never emulated there either);
//  - Motion JPEG: one or two pictures (a frame or its two fields), each
//    decoded whole by the JPEG checking walk (jpegentropycheck.h), the last
//    followed by nothing or padding to the sample's end.
// Bytes of another codec's data inside a long unit of the same codec say
// nothing here: only a decoder would tell them.
#pragma once

#include <atomic>
#include <cstdint>

#include "deep_scan/isosampletables.h"

class CFileByteReader;

class CVideoSampleCheck {
public:
    enum class Result {
        Held,         // the sample is one of its codec's
        Broken,       // it is not
        Unsupported,  // the check cannot tell (a picture libjpeg does not decode)
        Stopped,      // the stop flag was set, or the bytes could not be read
    };

    struct Answer {
        Result result = Result::Held;
        // The last header read (a NAL unit's length, a start code) or the
        // end of the last picture decoded: how far the sample's own marks reach.
        uint64_t lastMark = 0;
        // Where a Broken sample stops being its codec's (a best guess for JPEG: its start).
        uint64_t brokenAt = 0;
    };

    [[nodiscard]] static Answer Check(CFileByteReader& reader, const IsoTrack& track, uint64_t offset, uint64_t size,
                                      const std::atomic<bool>* stop);
};
