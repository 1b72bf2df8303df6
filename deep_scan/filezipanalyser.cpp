#include "deep_scan/filezipanalyser.h"

#include "deep_scan/fileheaderanalysers.h"
#include "deep_scan/rawfileinfo.h"
#include "deep_scan/rawheaderbytes.h"
#include "deep_scan/rawsectorwindow.h"
#include "filesystem/knownfiletypes.h"

FileZIPAnalyser::FileZIPAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_ZIP) {}

bool FileZIPAnalyser::Match(ByteView u) {
    static constexpr uint8_t kLocal[4] = {'P', 'K', 0x03, 0x04};
    return BytesAt(u, 0, kLocal) || (u.Equals(0, "PK00") && BytesAt(u, 4, kLocal));
}

bool FileZIPAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    if (!Match(ByteView(unit, kRawUnitBytes))) return false;
    SetRawType(info, m_ownType);
    return true;
}

bool FileZIPAnalyser::ComputeSize(CRawFileInfo*, iDevice*) { return false; }
