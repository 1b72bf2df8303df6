#include "deep_scan/filetifanalyser.h"

#include "deep_scan/fileheaderanalysers.h"
#include "deep_scan/rawfileinfo.h"
#include "deep_scan/rawheaderbytes.h"
#include "deep_scan/rawsectorwindow.h"
#include "filesystem/knownfiletypes.h"

FileTIFAnalyser::FileTIFAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_TIF) {}

bool FileTIFAnalyser::Match(ByteView u) {
    static constexpr uint8_t kMM[4] = {0x4D, 0x4D, 0x00, 0x2A}, kII[4] = {0x49, 0x49, 0x2A, 0x00};
    static constexpr uint8_t kMMU[4] = {0x4D, 0x4D, 0x00, 0x55}, kIIU[4] = {0x49, 0x49, 0x55, 0x00};
    return BytesAt(u, 0, kMM) || BytesAt(u, 0, kII) || BytesAt(u, 0, kMMU) || BytesAt(u, 0, kIIU) ||
           u.Equals(0, "FUJIFILM");
}

bool FileTIFAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    if (!Match(ByteView(unit, kRawUnitBytes))) return false;
    SetRawType(info, m_ownType);
    return true;
}

bool FileTIFAnalyser::ComputeSize(CRawFileInfo*, iDevice*) { return false; }
