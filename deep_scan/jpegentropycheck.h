// The JPEG checking walk of the content check: one picture's entropy-coded
// data decoded by libjpeg-turbo, every scan to the end-of-image marker, as
// coefficients (jpeg_read_coefficients: no inverse transform, no colour
// conversion). A splice of two pictures breaks the Huffman stream or the
// count of blocks the frame header asks for, which libjpeg reports as a
// corrupt-data warning: each such warning is a failure here, never a repair.
//
// The bytes come from the check's reader (filebytereader.h), a piece at a
// time, never past the size. Memory is bounded: a picture whose
// coefficients would need more than kMaxMemory, more than kMaxScans scans,
// a feature this libjpeg lacks (lossless, 12-bit), or arithmetic coding
// (whose decoder takes any bytes for data) is not decoded:
// Unsupported, and the caller falls back to the marker walk. libjpeg never
// ends the process: its fatal errors return here.
//
// A stop flag is looked at with every piece of bytes handed to libjpeg and
// every row of blocks it decodes, so that a picture of many scans gives up
// within a row once the flag is set.
#pragma once

#include <atomic>
#include <cstdint>

class CFileByteReader;

class CJpegEntropyCheck {
public:
    static constexpr long kMaxMemory = 256L << 20;
    static constexpr int kMaxScans = 1000;

    enum class Result {
        Decoded,      // every scan decoded, the end marker read
        Corrupt,      // the data broke: not this picture's bytes
        Unsupported,  // not decoded (see above): nothing said
        Stopped,      // the stop flag was set: nothing said
    };

    // Decodes the picture starting at `start`; on Decoded, *end is the offset
    // just past its end-of-image marker. stop: null, or a flag that ends the
    // decoding once set.
    [[nodiscard]] static Result Decode(CFileByteReader& reader, uint64_t start, uint64_t* end,
                                       const std::atomic<bool>* stop = nullptr);
};
