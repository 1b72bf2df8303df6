/*
 * Feeds spans from the walk's reader through zlib until the stream ends, fails, exceeds its budget
 * or the range runs out. The outer loop fetches input; the inner one drains output into one reused
 * 64 KiB buffer. Once zlib has started, every way out reaches inflateEnd, which frees its state.
 */
#include "deep_scan/inflatecheck.h"

#include <zlib.h>

#include <algorithm>

#include "deep_scan/endwalkcontext.h"
#include "deep_scan/filebytereader.h"

CInflateCheck::Outcome CInflateCheck::Inflate(CEndWalkContext& walk, uint64_t from, uint64_t to, Wrapper wrapper,
                                              uint64_t* budget, std::vector<uint8_t>* keep) {
    Outcome out;
    z_stream z{};
    // zlib's window bits: negative for raw deflate, 16 more for a gzip wrapper.
    const int bits = wrapper == Wrapper::Raw ? -MAX_WBITS : wrapper == Wrapper::Gzip ? 16 + MAX_WBITS : MAX_WBITS;
    if (inflateInit2(&z, bits) != Z_OK) {
        out.result = Result::Refused;
        return out;
    }
    CFileByteReader& reader = walk.Reader();
    std::vector<uint8_t> buffer(64 * 1024);
    uLong sum = crc32(0, nullptr, 0);
    uint64_t off = from;
    Result result = Result::Unended;
    while (off < to && !walk.Stopped()) {
        size_t available = 0;
        const uint8_t* in = reader.Span(off, &available);
        if (!in) break;  // the stream does not end within the bytes
        z.next_in = const_cast<Bytef*>(in);
        // Stops input at `to`, and the 1 GiB cap keeps the cast to zlib's 32-bit count lossless.
        z.avail_in = static_cast<uInt>(std::min<uint64_t>({available, to - off, 1u << 30}));
        const uInt given = z.avail_in;
        int rc = Z_OK;
        // On while input is left, or output may be pending behind a full buffer.
        while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0) && !walk.Stopped()) {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            rc = inflate(&z, Z_NO_FLUSH);
            const size_t produced = buffer.size() - z.avail_out;
            // With 100000 left, a first full buffer of 65536 leaves 34464; a second exceeds that,
            // so it reaches neither the sum nor `keep`.
            if (produced > *budget) {
                *budget = 0;
                result = Result::OverBudget;
                break;
            }
            *budget -= produced;
            if (wrapper == Wrapper::Raw) sum = crc32(sum, buffer.data(), static_cast<uInt>(produced));
            if (keep) keep->insert(keep->end(), buffer.data(), buffer.data() + produced);
        }
        // Input zlib left unread is not counted: given 1000 with 200 left, off moves 800, to just
        // past the stream's end on Z_STREAM_END.
        off += given - z.avail_in;
        if (result == Result::OverBudget) break;
        if (rc == Z_STREAM_END) {
            result = Result::Ended;
            break;
        }
        // Z_BUF_ERROR only means no progress was possible, as when output filled the buffer
        // exactly and nothing was pending; the next span carries on.
        if (rc != Z_OK && rc != Z_BUF_ERROR) {  // damaged data, a wrong check value
            result = Result::Damaged;
            break;
        }
    }
    inflateEnd(&z);
    out.result = result;
    out.consumed = off - from;
    out.crc = static_cast<uint32_t>(sum);
    return out;
}
