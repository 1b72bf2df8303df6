// The JPEG checking walk of the content check: one picture's entropy-coded
// data decoded by libjpeg-turbo, every scan to the end-of-image marker. A
// splice of two pictures breaks the Huffman stream or the count of blocks
// the frame header asks for, which libjpeg reports as a corrupt-data
// warning: each such warning is a failure here, never a repair.
//
// The decode is libjpeg's own output path at its smallest scale (1/8: each
// block's DC term alone is transformed, the AC terms are Huffman-decoded and
// dropped), with the output rows thrown away one batch at a time: a baseline
// picture needs no buffer of its coefficients, and the whole Huffman stream
// and the frame's count of blocks are decoded as for any scale. A
// progressive picture's coefficients are buffered by libjpeg, as they must
// be. Where a caller wants the picture (a preview of a deleted photo), the
// same decode draws it at the scale the caller's size asks for: one decode
// both proves and shows the file. A picture whose colour sampling libjpeg
// cannot put out (fractional factors) is decoded to its coefficients
// instead (jpeg_read_coefficients), which proves the same and draws nothing.
//
// The bytes come from the check's reader (filebytereader.h), a piece at a
// time, never past the size. Memory and work are bounded: a picture whose
// coefficients would need more than kMaxMemory, with more than kMaxScans
// scans, or whose scans would decode more blocks than WorkBudget allows
// for its bytes (a few hundred kilobytes of progressive scans can ask for a
// billion blocks), a feature this libjpeg lacks (lossless, hierarchical,
// 12-bit), or arithmetic coding (whose decoder takes any bytes for data) is
// not decoded: Unsupported, and the caller falls back to the marker walk.
// libjpeg never ends the process: its fatal errors return here.
//
// A stop flag is looked at with every piece of bytes handed to libjpeg and
// every row of blocks it decodes, so that a picture of many scans gives up
// within a row once the flag is set.
#pragma once

#include <atomic>
#include <cstdint>

#include "deep_scan/decodedpicture.h"

class CFileByteReader;

class CJpegEntropyCheck {
public:
    static constexpr long kMaxMemory = 256L << 20;
    static constexpr int kMaxScans = 1000;
    // Work is counted in blocks: every block of the components a scan holds,
    // once for each scan. A picture may cost kWorkPerByte blocks for each of
    // its bytes, and kMinWork (a few tenths of a second) whatever its size.
    // Real pictures need less: a camera's progressive photo under one block
    // a byte, a flat 8,192 x 8,192 grey one (the most libjpeg's progression
    // makes of a byte: every block coded twice in one bit) 24; one of 883
    // scans in 235 KiB asks for 3,800 (docs/formats/contentcheck.md).
    static constexpr uint64_t kMinWork = 8ull << 20;
    static constexpr uint64_t kWorkPerByte = 32;
    // The largest picture handed out (a larger one is decoded, not kept).
    static constexpr uint64_t kMaxPictureBytes = 256ull << 20;

    enum class Result {
        Decoded,      // every scan decoded, the end marker read
        Corrupt,      // the data broke: not this picture's bytes
        Truncated,    // the bytes ran out at the size before the picture ended
        Unsupported,  // not decoded (see above): nothing said
        Stopped,      // the stop flag was set: nothing said
    };

    // Decodes the picture starting at `start`; on Decoded, *end is the offset
    // just past its end-of-image marker. stop: null, or a flag that ends the
    // decoding once set. want and picture: where want asks for a picture,
    // *picture gets the one this decode drew when it answers Decoded (else
    // it is left empty).
    [[nodiscard]] static Result Decode(CFileByteReader& reader, uint64_t start, uint64_t* end,
                                       const std::atomic<bool>* stop = nullptr, const PictureRequest* want = nullptr,
                                       DecodedPicture* picture = nullptr);

    // The blocks a picture of `bytes` bytes may decode.
    [[nodiscard]] static uint64_t WorkBudget(uint64_t bytes);

    // Decodes asked for in this process so far, by every thread (tests and
    // benchmarks count them).
    [[nodiscard]] static uint64_t DecodesStarted();
};
