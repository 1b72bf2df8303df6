#include "deep_scan/filemp3analyser.h"

#include "deep_scan/fileheaderanalysers.h"
#include "deep_scan/rawfileinfo.h"
#include "deep_scan/rawheaderbytes.h"
#include "deep_scan/rawsectorwindow.h"
#include "filesystem/knownfiletypes.h"

FileMP3Analyser::FileMP3Analyser() : IRawFileAnalyser(RAW_FILE_TYPE_MP3) {}

bool FileMP3Analyser::Match(ByteView u) {
    return u.Equals(0, "ID3");
}

bool FileMP3Analyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    if (!Match(ByteView(unit, kRawUnitBytes))) return false;
    SetRawType(info, m_ownType);
    return true;
}

bool FileMP3Analyser::ComputeSize(CRawFileInfo*, iDevice*) { return false; }
