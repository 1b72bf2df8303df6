#include "deep_scan/jpegentropycheck.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "deep_scan/filebytereader.h"

namespace {

// libjpeg's error manager with a way back: fatal errors and corrupt-data
// warnings jump out of the decoder to Decode.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf back;
    CJpegEntropyCheck::Result result;
    const std::atomic<bool>* stop;
};

// Leaves the decoder when the stop flag is set.
void StopIfAsked(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (e->stop && e->stop->load(std::memory_order_relaxed)) {
        e->result = CJpegEntropyCheck::Result::Stopped;
        std::longjmp(e->back, 1);
    }
}

// The source manager over the reader: each fill hands libjpeg the bytes
// that stand behind one pointer.
struct SourceManager {
    jpeg_source_mgr pub;
    CFileByteReader* reader;
    uint64_t next;  // file offset of the byte after those handed over
};

// Errors that say this libjpeg cannot decode the picture, not that its
// bytes are wrong.
bool Unsupported(int code) {
    switch (code) {
        case JERR_BAD_PRECISION:
        case JERR_IMAGE_TOO_BIG:
        case JERR_NOT_COMPILED:
        case JERR_NO_BACKING_STORE:
        case JERR_OUT_OF_MEMORY:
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

void ErrorExit(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    e->result = Unsupported(e->pub.msg_code) ? CJpegEntropyCheck::Result::Unsupported
                                             : CJpegEntropyCheck::Result::Corrupt;
    std::longjmp(e->back, 1);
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
            if (e->pub.msg_parm.i[1] == 0xD9 && e->pub.msg_parm.i[0] <= 4) return;
            break;
        default:
            break;
    }
    e->result = CJpegEntropyCheck::Result::Corrupt;
    std::longjmp(e->back, 1);
}

void OutputMessage(j_common_ptr) {}

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    StopIfAsked(reinterpret_cast<j_common_ptr>(cinfo));
    auto* s = reinterpret_cast<SourceManager*>(cinfo->src);
    size_t available = 0;
    const uint8_t* bytes = s->reader->Span(s->next, &available);
    if (!bytes) ERREXIT(cinfo, JERR_INPUT_EOF);  // no end marker within the size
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
    s->pub.next_input_byte = nullptr;
    s->pub.bytes_in_buffer = 0;
}

void TermSource(j_decompress_ptr) {}

void Progress(j_common_ptr cinfo) {
    StopIfAsked(cinfo);
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > CJpegEntropyCheck::kMaxScans) {
        auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
        e->result = CJpegEntropyCheck::Result::Unsupported;
        std::longjmp(e->back, 1);
    }
}

// Kept apart from Decode so that no C++ object lives in a frame longjmp leaves.
CJpegEntropyCheck::Result Run(jpeg_decompress_struct* cinfo, ErrorManager* errors, jpeg_source_mgr* source,
                              jpeg_progress_mgr* progress) {
    if (setjmp(errors->back)) return errors->result;
    jpeg_create_decompress(cinfo);  // clears all but the error manager
    cinfo->src = source;
    cinfo->progress = progress;
    cinfo->mem->max_memory_to_use = CJpegEntropyCheck::kMaxMemory;
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return CJpegEntropyCheck::Result::Corrupt;
    // An arithmetic decoder reads any bytes as some data and seldom says
    // so: decoding such a picture proves nothing of its bytes.
    if (cinfo->arith_code) return CJpegEntropyCheck::Result::Unsupported;
    if (!jpeg_read_coefficients(cinfo)) return CJpegEntropyCheck::Result::Corrupt;
    jpeg_finish_decompress(cinfo);
    return CJpegEntropyCheck::Result::Decoded;
}

}  // namespace

CJpegEntropyCheck::Result CJpegEntropyCheck::Decode(CFileByteReader& reader, uint64_t start, uint64_t* end,
                                                    const std::atomic<bool>* stop) {
    jpeg_decompress_struct cinfo{};
    ErrorManager errors{};
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = ErrorExit;
    errors.pub.emit_message = EmitMessage;
    errors.pub.output_message = OutputMessage;
    errors.result = Result::Corrupt;
    errors.stop = stop;
    SourceManager source{};
    source.pub.init_source = InitSource;
    source.pub.fill_input_buffer = FillInputBuffer;
    source.pub.skip_input_data = SkipInputData;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = TermSource;
    source.reader = &reader;
    source.next = start;
    jpeg_progress_mgr progress{};
    progress.progress_monitor = Progress;

    const Result result = Run(&cinfo, &errors, &source.pub, &progress);
    if (result == Result::Decoded) *end = source.next - source.pub.bytes_in_buffer;
    cinfo.src = nullptr;  // not libjpeg's to free
    jpeg_destroy_decompress(&cinfo);
    return result;
}
