// MPEG audio that begins with an ID3 version 2 tag: the walk skips the tag,
// hops from frame to frame by the lengths their headers give, and takes a
// trailing ID3 version 1 tag along. Frames that run to the device's end
// leave the size unknown: nothing tells whether more of the file was there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "deep_scan/rawfileanalyser.h"
#include "tools/api/byteview.h"

// The 28-bit size of four 7-bit groups, most significant first; false when a
// byte has its top bit set.
bool DecodeSynchsafeSize(const uint8_t bytes[4], uint32_t* size);

// The length of the MPEG audio frame whose header starts with these three
// bytes; 0 when the bitrate or sample rate is free, reserved or invalid.
uint32_t GetMpegFrameLength(uint8_t b1, uint8_t b2);

class FileMP3Analyser : public IRawFileAnalyser {
public:
    FileMP3Analyser();
    static bool Match(ByteView unit);
    // How a file without an ID3v2 tag begins: an MPEG audio frame (Layer II
    // or III) at 0 and the next one of the same kind where its length says.
    // A frame header alone is one sector in a thousand of any binary, so the
    // next is required: 1 both, 0 not, -1 the next lies past the bytes given
    // (*needed: the bytes that reach it).
    static int MatchFrameChain(ByteView bytes, size_t* needed);
    // MatchFrameChain on a unit, where it decides.
    static bool MatchFrames(ByteView unit);
    // The tag (Match) or the frames: the content check's test.
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "MP3"; }
};
