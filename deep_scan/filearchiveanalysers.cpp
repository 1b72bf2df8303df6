#include "deep_scan/filearchiveanalysers.h"

#include "deep_scan/fileheaderanalysers.h"
#include "deep_scan/rawfileinfo.h"
#include "deep_scan/rawheaderbytes.h"
#include "deep_scan/rawsectorwindow.h"
#include "filesystem/knownfiletypes.h"

FileLZHAnalyser::FileLZHAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_LZH) {}

bool FileLZHAnalyser::Match(ByteView u) {
    return u.Equals(2, "-lh5-") || u.Equals(2, "-lh0-");
}

bool FileLZHAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    if (!Match(ByteView(unit, kRawUnitBytes))) return false;
    SetRawType(info, m_ownType);
    return true;
}

bool FileLZHAnalyser::ComputeSize(CRawFileInfo*, iDevice*) { return false; }

FileRARAnalyser::FileRARAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_RAR) {}

bool FileRARAnalyser::Match(ByteView u) {
    static constexpr uint8_t kRar[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    return BytesAt(u, 0, kRar);
}

bool FileRARAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    if (!Match(ByteView(unit, kRawUnitBytes))) return false;
    SetRawType(info, m_ownType);
    return true;
}

bool FileRARAnalyser::ComputeSize(CRawFileInfo*, iDevice*) { return false; }

FileTARAnalyser::FileTARAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_TAR) {}

bool FileTARAnalyser::Match(ByteView u) {
    return u.Equals(257, "ustar");
}

bool FileTARAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    if (!Match(ByteView(unit, kRawUnitBytes))) return false;
    SetRawType(info, m_ownType);
    return true;
}

bool FileTARAnalyser::ComputeSize(CRawFileInfo*, iDevice*) { return false; }
