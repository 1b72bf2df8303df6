#include "filesystem/rawwalklimits.h"

#include "filesystem/knownfiletypes.h"

uint64_t GetRawWalkLimit(int type) {
    switch (type) {
        case RAW_FILE_TYPE_JPG:
        case RAW_FILE_TYPE_JPG_CAMERA: return kJpegWalkLimit;
        case RAW_FILE_TYPE_PNG: return kPngWalkLimit;
        case RAW_FILE_TYPE_CRW: return kCrwWalkLimit;
        case RAW_FILE_TYPE_HTML:
        case RAW_FILE_TYPE_HTML_UNICODE: return kHtmlWalkLimit;
        case RAW_FILE_TYPE_PDF: return kPdfWalkLimit;
        case RAW_FILE_TYPE_TIF: return kTiffWalkLimit;
        default: return kWalkCap;
    }
}
