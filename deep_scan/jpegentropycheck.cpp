#include "deep_scan/jpegentropycheck.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

// jpeglib.h needs size_t and FILE declared first. The marker reader's state
// (jpegint.h) tells bytes skipped in search of a marker from data.
#define JPEG_INTERNALS
#include <jerror.h>
#include <jpeglib.h>

#include "deep_scan/filebytereader.h"

namespace {

std::atomic<uint64_t> g_decodes{0};

// Rows asked of libjpeg at a time where they are thrown away.
constexpr int kBatchRows = 16;
// Stray bytes an encoder may leave before the end marker.
constexpr unsigned kSlackBytes = 4;

// libjpeg's error manager with a way back: fatal errors and corrupt-data
// warnings jump out of the decoder to Run. It also carries what the
// progress monitor keeps: the stop flag and the work done.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf back;
    CJpegEntropyCheck::Result result;
    // The picture cannot be put out at all (its sampling or colours): decode
    // its coefficients instead.
    bool noOutput;
    const std::atomic<bool>* stop;
    uint64_t work;    // blocks of the scans begun so far
    uint64_t budget;  // blocks allowed
    uint64_t bytes;   // the picture's, from its start to the size
    int scan;         // the last scan counted
};

// The source manager over the reader: each fill hands libjpeg the bytes
// that stand behind one pointer.
struct SourceManager {
    jpeg_source_mgr pub;
    CFileByteReader* reader;
    uint64_t next;  // file offset of the byte after those handed over
    bool atSize;    // the last fill found no bytes because the size was reached
    bool skippedPast;  // a segment's length ran past the size
};

[[noreturn]] void Leave(j_common_ptr cinfo, CJpegEntropyCheck::Result result) {
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    e->result = result;
    std::longjmp(e->back, 1);
}

// Leaves the decoder when the stop flag is set.
void StopIfAsked(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (e->stop && e->stop->load(std::memory_order_relaxed)) Leave(cinfo, CJpegEntropyCheck::Result::Stopped);
}

// Errors that say this libjpeg cannot decode the picture, not that its
// bytes are wrong: lossless and hierarchical frames, 12-bit samples, a
// frame of unknown height (DNL), too large for the bounds.
bool Unsupported(int code) {
    switch (code) {
        case JERR_BAD_PRECISION:
        case JERR_EMPTY_IMAGE:
        case JERR_IMAGE_TOO_BIG:
        case JERR_NOT_COMPILED:
        case JERR_NO_BACKING_STORE:
        case JERR_OUT_OF_MEMORY:
        case JERR_SOF_UNSUPPORTED:
        case JERR_WIDTH_OVERFLOW:
        case JERR_TFILE_CREATE:
        case JERR_TFILE_READ:
        case JERR_TFILE_SEEK:
        case JERR_TFILE_WRITE:
            return true;
        default:
            return false;
    }
}

// Errors of the output side alone: the picture's data may be whole, but
// libjpeg cannot turn it into rows.
bool NoOutput(int code) {
    switch (code) {
        case JERR_CCIR601_NOTIMPL:
        case JERR_CONVERSION_NOTIMPL:
        case JERR_FRACT_SAMPLE_NOTIMPL:
        case JERR_NOTIMPL:
            return true;
        default:
            return false;
    }
}

void ErrorExit(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    const int code = e->pub.msg_code;
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    const auto* source = reinterpret_cast<const SourceManager*>(d->src);
    e->noOutput = NoOutput(code);
    // Bytes that end at the size while the picture goes on: the file was
    // cut short, unless a segment's length claimed bytes past it or bytes
    // that are neither data nor a marker stood before the size (slack an
    // encoder leaves aside).
    if (code == JERR_INPUT_EOF && source && source->atSize && !source->skippedPast && d->marker &&
        d->marker->discarded_bytes <= kSlackBytes)
        Leave(cinfo, CJpegEntropyCheck::Result::Truncated);
    Leave(cinfo, Unsupported(code) ? CJpegEntropyCheck::Result::Unsupported : CJpegEntropyCheck::Result::Corrupt);
}

void EmitMessage(j_common_ptr cinfo, int level) {
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (level >= 0) return;  // trace messages
    switch (e->pub.msg_code) {
        // Metadata a decoder may disagree with; the picture's data is whole.
        case JWRN_ADOBE_XFORM:
        case JWRN_BOGUS_ICC:
        case JWRN_JFIF_MAJOR:
            return;
        case JWRN_EXTRANEOUS_DATA:
            // A byte or two of slack before the end marker: encoders write it.
            if (e->pub.msg_parm.i[1] == 0xD9 && e->pub.msg_parm.i[0] >= 0 && unsigned(e->pub.msg_parm.i[0]) <= kSlackBytes) return;
            break;
        default:
            break;
    }
    Leave(cinfo, CJpegEntropyCheck::Result::Corrupt);
}

void OutputMessage(j_common_ptr) {}

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    StopIfAsked(reinterpret_cast<j_common_ptr>(cinfo));
    auto* s = reinterpret_cast<SourceManager*>(cinfo->src);
    size_t available = 0;
    const uint8_t* bytes = s->reader->Span(s->next, &available);
    if (!bytes) {
        // No end marker within the size (or the bytes cannot be read).
        s->atSize = s->next >= s->reader->Size();
        ERREXIT(cinfo, JERR_INPUT_EOF);
    }
    s->pub.next_input_byte = bytes;
    s->pub.bytes_in_buffer = available;
    s->next += available;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
    auto* s = reinterpret_cast<SourceManager*>(cinfo->src);
    if (count <= 0) return;
    const auto skip = static_cast<size_t>(count);
    if (skip <= s->pub.bytes_in_buffer) {
        s->pub.next_input_byte += skip;
        s->pub.bytes_in_buffer -= skip;
        return;
    }
    s->next += skip - s->pub.bytes_in_buffer;
    if (s->next > s->reader->Size()) s->skippedPast = true;
    s->pub.next_input_byte = nullptr;
    s->pub.bytes_in_buffer = 0;
}

void TermSource(j_decompress_ptr) {}

// Called for every row of blocks each scan decodes, and for every batch of
// output rows: the stop flag, the count of scans, and each scan's blocks
// counted against the budget before its rows are decoded.
void Progress(j_common_ptr cinfo) {
    StopIfAsked(cinfo);
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (d->input_scan_number > CJpegEntropyCheck::kMaxScans) Leave(cinfo, CJpegEntropyCheck::Result::Unsupported);
    if (d->input_scan_number == e->scan || d->input_scan_number <= 0) return;
    e->scan = d->input_scan_number;
    for (int i = 0; i < d->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
        const jpeg_component_info* c = d->cur_comp_info[i];
        if (c) e->work += uint64_t{c->width_in_blocks} * c->height_in_blocks;
    }
    if (e->work > e->budget) Leave(cinfo, CJpegEntropyCheck::Result::Unsupported);
}

// Sets the output for the picture a caller wants: its colours and the
// scale its size asks for. False where this picture's colours cannot be
// drawn (then nothing is).
bool SetPictureOutput(j_decompress_ptr cinfo, const PictureRequest& want) {
    switch (cinfo->jpeg_color_space) {
        case JCS_GRAYSCALE:
        case JCS_YCbCr:
        case JCS_RGB:
            cinfo->out_color_space = want.rgba ? JCS_EXT_RGBA : JCS_EXT_RGB;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            cinfo->out_color_space = JCS_CMYK;  // made RGB here, row by row
            break;
        default:
            return false;
    }
    const uint64_t longest = std::max(cinfo->image_width, cinfo->image_height);
    unsigned denominator = 1;
    for (const unsigned d : {8u, 4u, 2u}) {
        if ((longest + d - 1) / d >= static_cast<uint64_t>(want.longestSide)) {
            denominator = d;
            break;
        }
    }
    cinfo->scale_num = 1;
    cinfo->scale_denom = denominator;
    return true;
}

// CMYK rows as libjpeg puts them out into RGB(A): Adobe's files store the
// inks inverted (0 is full ink), others as they are.
void CmykToRgb(const uint8_t* in, uint8_t* out, size_t pixels, int channels, bool inverted) {
    for (size_t i = 0; i < pixels; ++i, in += 4, out += channels) {
        const unsigned k = inverted ? in[3] : 255u - in[3];
        for (int c = 0; c < 3; ++c) {
            const unsigned v = inverted ? in[c] : 255u - in[c];
            out[c] = static_cast<uint8_t>((v * k + 127) / 255);
        }
        if (channels == 4) out[3] = 255;
    }
}

// The blocks a scan covers: those of its components.
uint64_t BlocksOf(const jpeg_component_info* c) { return uint64_t{c->width_in_blocks} * c->height_in_blocks; }

// The work the picture's scans ask for, read from their headers ahead of the
// decoding: the first scan's (libjpeg read its header) and every later
// one's, the entropy-coded data between them skipped as the marker walk
// does (an FF followed by 00, a restart marker or fill is data). Stops once
// the work passes `budget`, and where the markers stop making sense (the
// decoding will tell what is wrong). `from`: the first byte of the first
// scan's data. Hears the stop flag with every piece of bytes (it leaves as
// the decoder's errors do: only plain values live in its frame).
uint64_t ScanWork(CFileByteReader& reader, uint64_t from, j_decompress_ptr cinfo, uint64_t budget) {
    uint64_t work = 0;
    for (int i = 0; i < cinfo->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
        if (cinfo->cur_comp_info[i]) work += BlocksOf(cinfo->cur_comp_info[i]);
    uint64_t pos = from;
    for (int scans = 1; scans <= CJpegEntropyCheck::kMaxScans && work <= budget;) {
        // The scan's data, to the marker after it.
        uint64_t marker = 0;
        while (marker == 0) {
            StopIfAsked(reinterpret_cast<j_common_ptr>(cinfo));
            size_t available = 0;
            const uint8_t* p = reader.Span(pos, &available);
            if (!p) return work;
            const auto* hit = static_cast<const uint8_t*>(std::memchr(p, 0xFF, available));
            if (!hit) {
                pos += available;
                continue;
            }
            const uint64_t at = pos + static_cast<uint64_t>(hit - p);
            const uint8_t* pair = reader.At(at, 2);
            if (!pair) return work;
            if (pair[1] == 0x00 || (pair[1] >= 0xD0 && pair[1] <= 0xD7))
                pos = at + 2;
            else if (pair[1] == 0xFF)
                pos = at + 1;
            else
                marker = at;
        }
        // Markers to the next scan's data.
        pos = marker;
        while (true) {
            const uint8_t* m = reader.At(pos, 4);
            if (!m || m[0] != 0xFF) return work;
            if (m[1] == 0xFF) {
                ++pos;
                continue;
            }
            if (m[1] == 0xD9 || m[1] < 0xC0) return work;
            const uint64_t length = uint64_t{m[2]} << 8 | m[3];
            if (length < 2) return work;
            if (m[1] == 0xDA) {
                const uint8_t* h = reader.At(pos + 4, static_cast<size_t>(length - 2));
                if (!h || length < 3 || length - 3 < uint64_t{h[0]} * 2u) return work;
                for (int k = 0; k < h[0]; ++k)
                    for (int i = 0; i < cinfo->num_components; ++i)
                        if (cinfo->comp_info[i].component_id == h[1 + 2 * k]) work += BlocksOf(&cinfo->comp_info[i]);
                ++scans;
                pos += 2 + length;
                break;
            }
            pos += 2 + length;
        }
    }
    return work;
}

enum class Mode { Output, Coefficients };

// What one attempt at decoding uses. Plain C structures only: longjmp
// leaves the frames between libjpeg's error and Run.
struct Attempt {
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    SourceManager source;
    jpeg_progress_mgr progress;
};

// Kept apart from Decode so that no C++ object lives in a frame longjmp
// leaves. scratch: rows thrown away, and CMYK rows before they are made
// RGB; picture: filled where want asks for one (its channels set when drawn).
CJpegEntropyCheck::Result Run(Attempt* a, Mode mode, const PictureRequest* want, std::vector<uint8_t>* scratch,
                              DecodedPicture* picture) {
    jpeg_decompress_struct* cinfo = &a->cinfo;
    if (setjmp(a->errors.back)) return a->errors.result;
    jpeg_create_decompress(cinfo);  // clears all but the error manager
    cinfo->src = &a->source.pub;
    cinfo->progress = &a->progress;
    cinfo->mem->max_memory_to_use = CJpegEntropyCheck::kMaxMemory;
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return CJpegEntropyCheck::Result::Corrupt;
    // An arithmetic decoder reads any bytes as some data and seldom says
    // so: decoding such a picture proves nothing of its bytes.
    if (cinfo->arith_code) return CJpegEntropyCheck::Result::Unsupported;
    // A progressive picture of many blocks for its bytes may ask for more
    // work than it may have: its scans are counted from their headers before
    // libjpeg fills a buffer of every block's coefficients.
    uint64_t blocks = 0;
    for (int i = 0; i < cinfo->num_components; ++i) blocks += BlocksOf(&cinfo->comp_info[i]);
    if (cinfo->progressive_mode && blocks >= a->errors.bytes / 8) {
        // The reader's buffer moves under libjpeg's pointer: it reads again
        // from the first byte it has not taken.
        const uint64_t at = a->source.next - a->source.pub.bytes_in_buffer;
        a->source.next = at;
        a->source.pub.next_input_byte = nullptr;
        a->source.pub.bytes_in_buffer = 0;
        if (ScanWork(*a->source.reader, at, cinfo, a->errors.budget) > a->errors.budget)
            return CJpegEntropyCheck::Result::Unsupported;
    }
    if (mode == Mode::Coefficients) {
        if (!jpeg_read_coefficients(cinfo)) return CJpegEntropyCheck::Result::Corrupt;
        jpeg_finish_decompress(cinfo);
        return CJpegEntropyCheck::Result::Decoded;
    }
    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    bool draw = want && picture && want->Wanted() && SetPictureOutput(cinfo, *want);
    if (!draw) {
        // The least output libjpeg makes: a pixel a block, no smoothing.
        cinfo->scale_num = 1;
        cinfo->scale_denom = 8;
        cinfo->dct_method = JDCT_IFAST;
        cinfo->do_fancy_upsampling = FALSE;
        cinfo->do_block_smoothing = FALSE;
    }
    if (!jpeg_start_decompress(cinfo)) return CJpegEntropyCheck::Result::Corrupt;
    const size_t width = cinfo->output_width;
    const size_t stride = width * static_cast<size_t>(cinfo->output_components);
    const int channels = want && want->rgba ? 4 : 3;
    if (draw) {
        const uint64_t bytes = uint64_t{width} * cinfo->output_height * static_cast<uint64_t>(channels);
        draw = bytes <= CJpegEntropyCheck::kMaxPictureBytes;
        if (draw) picture->bytes.resize(static_cast<size_t>(bytes));
    }
    // Rows go straight into the picture, but for CMYK, made RGB from the scratch.
    const bool direct = draw && !cmyk;
    if (!direct) scratch->resize(stride * kBatchRows);
    while (cinfo->output_scanline < cinfo->output_height) {
        StopIfAsked(reinterpret_cast<j_common_ptr>(cinfo));
        const JDIMENSION first = cinfo->output_scanline;
        const JDIMENSION batch = std::min<JDIMENSION>(kBatchRows, cinfo->output_height - first);
        JSAMPROW rows[kBatchRows];
        for (JDIMENSION i = 0; i < batch; ++i)
            rows[i] = direct ? picture->bytes.data() + (size_t{first} + i) * stride : scratch->data() + size_t{i} * stride;
        const JDIMENSION got = jpeg_read_scanlines(cinfo, rows, batch);
        if (got == 0) return CJpegEntropyCheck::Result::Corrupt;  // only a suspending source stops short
        if (draw && cmyk)
            for (JDIMENSION i = 0; i < got; ++i)
                CmykToRgb(scratch->data() + size_t{i} * stride,
                          picture->bytes.data() + (size_t{first} + i) * width * static_cast<size_t>(channels), width,
                          channels, cinfo->saw_Adobe_marker);
    }
    jpeg_finish_decompress(cinfo);
    if (draw) {
        picture->width = static_cast<int>(cinfo->output_width);
        picture->height = static_cast<int>(cinfo->output_height);
        picture->channels = channels;
    }
    return CJpegEntropyCheck::Result::Decoded;
}

}  // namespace

uint64_t CJpegEntropyCheck::WorkBudget(uint64_t bytes) {
    return bytes > kMinWork / kWorkPerByte ? std::max(kMinWork, bytes * kWorkPerByte) : kMinWork;
}

uint64_t CJpegEntropyCheck::DecodesStarted() { return g_decodes.load(std::memory_order_relaxed); }

CJpegEntropyCheck::Result CJpegEntropyCheck::Decode(CFileByteReader& reader, uint64_t start, uint64_t* end,
                                                    const std::atomic<bool>* stop, const PictureRequest* want,
                                                    DecodedPicture* picture) {
    g_decodes.fetch_add(1, std::memory_order_relaxed);
    if (picture) *picture = DecodedPicture{};
    const uint64_t bytes = start < reader.Size() ? reader.Size() - start : 0;
    std::vector<uint8_t> scratch;
    Result result = Result::Corrupt;
    for (const Mode mode : {Mode::Output, Mode::Coefficients}) {
        Attempt a{};
        a.cinfo.err = jpeg_std_error(&a.errors.pub);
        a.errors.pub.error_exit = ErrorExit;
        a.errors.pub.emit_message = EmitMessage;
        a.errors.pub.output_message = OutputMessage;
        a.errors.result = Result::Corrupt;
        a.errors.stop = stop;
        a.errors.budget = WorkBudget(bytes);
        a.errors.bytes = bytes;
        a.source.pub.init_source = InitSource;
        a.source.pub.fill_input_buffer = FillInputBuffer;
        a.source.pub.skip_input_data = SkipInputData;
        a.source.pub.resync_to_restart = jpeg_resync_to_restart;
        a.source.pub.term_source = TermSource;
        a.source.reader = &reader;
        a.source.next = start;
        a.progress.progress_monitor = Progress;

        result = Run(&a, mode, want, &scratch, picture);
        if (result == Result::Decoded) *end = a.source.next - a.source.pub.bytes_in_buffer;
        a.cinfo.src = nullptr;  // not libjpeg's to free
        jpeg_destroy_decompress(&a.cinfo);
        // Rows libjpeg cannot make say nothing of the data: decode that alone.
        if (!(result == Result::Corrupt && a.errors.noOutput)) break;
        if (picture) *picture = DecodedPicture{};
    }
    if (picture && result != Result::Decoded) *picture = DecodedPicture{};
    return result;
}
