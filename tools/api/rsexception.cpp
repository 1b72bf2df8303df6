#include "tools/api/rsexception.h"

const char* CRSException::what() const noexcept { return GetRSErrorText(m_code); }

const char* GetRSErrorText(RSError code) {
    switch (code) {
        case RS_ERR_NONE: return "no error";
        case RS_ERR_BAD_HEADER: return "bad saved-scan header";
        case RS_ERR_WRONG_MODE: return "operation not allowed in this store mode";
        case RS_ERR_SHORT_READ: return "section ends before the bytes asked for";
        case RS_ERR_WRITE_FAILED: return "saved-scan write failed";
        case RS_ERR_SECTION_NOT_FOUND: return "section not found";
        case RS_ERR_NO_SECTION: return "no section open";
        case RS_ERR_CORRUPT: return "damaged saved scan";
    }
    return "unknown saved-scan error";
}
