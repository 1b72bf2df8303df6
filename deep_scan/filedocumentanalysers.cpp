#include "deep_scan/filedocumentanalysers.h"

#include "deep_scan/fileheaderanalysers.h"
#include "deep_scan/rawfileinfo.h"
#include "deep_scan/rawheaderbytes.h"
#include "deep_scan/rawsectorwindow.h"
#include "filesystem/knownfiletypes.h"

FilePDFAnalyser::FilePDFAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_PDF) {}

bool FilePDFAnalyser::Match(ByteView u) {
    return u.Equals(0, "%PDF-");
}

bool FilePDFAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    if (!Match(ByteView(unit, kRawUnitBytes))) return false;
    SetRawType(info, m_ownType);
    return true;
}

bool FilePDFAnalyser::ComputeSize(CRawFileInfo*, iDevice*) { return false; }

FileRTFAnalyser::FileRTFAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_RTF) {}

bool FileRTFAnalyser::Match(ByteView u) {
    return u.Equals(0, "{\\rtf");
}

bool FileRTFAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    if (!Match(ByteView(unit, kRawUnitBytes))) return false;
    SetRawType(info, m_ownType);
    return true;
}

bool FileRTFAnalyser::ComputeSize(CRawFileInfo*, iDevice*) { return false; }

FileUnicodeHTMAnalyser::FileUnicodeHTMAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_HTML_UNICODE) {}

bool FileUnicodeHTMAnalyser::Match(ByteView u) {
    static constexpr uint8_t kBomLt[4] = {0xFF, 0xFE, 0x3C, 0x00};
    return BytesAt(u, 0, kBomLt);
}

bool FileUnicodeHTMAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    if (!Match(ByteView(unit, kRawUnitBytes))) return false;
    SetRawType(info, m_ownType);
    return true;
}

bool FileUnicodeHTMAnalyser::ComputeSize(CRawFileInfo*, iDevice*) { return false; }

FileMDBAnalyser::FileMDBAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_MDB) {}

bool FileMDBAnalyser::Match(ByteView u) {
    static constexpr uint8_t kJet[20] = {0x00, 0x01, 0x00, 0x00, 'S', 't', 'a', 'n', 'd', 'a',
                                         'r', 'd', ' ', 'J', 'e', 't', ' ', 'D', 'B', 0x00};
    return BytesAt(u, 0, kJet);
}

bool FileMDBAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    if (!Match(ByteView(unit, kRawUnitBytes))) return false;
    SetRawType(info, m_ownType);
    return true;
}

bool FileMDBAnalyser::ComputeSize(CRawFileInfo*, iDevice*) { return false; }
