#include "deep_scan/filemediaanalysers.h"

#include "deep_scan/fileheaderanalysers.h"
#include "deep_scan/rawfileinfo.h"
#include "deep_scan/rawheaderbytes.h"
#include "deep_scan/rawsectorwindow.h"
#include "filesystem/knownfiletypes.h"

FileMOVAnalyser::FileMOVAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_MOV) {}

bool FileMOVAnalyser::Match(ByteView u) {
    return u.Equals(4, "ftyp") || u.Equals(4, "mdat") || u.Equals(4, "moov");
}

bool FileMOVAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    if (!Match(ByteView(unit, kRawUnitBytes))) return false;
    SetRawType(info, m_ownType);
    return true;
}

bool FileMOVAnalyser::ComputeSize(CRawFileInfo*, iDevice*) { return false; }

FileMP4Analyser::FileMP4Analyser() : IRawFileAnalyser(RAW_FILE_TYPE_MP4) {}

bool FileMP4Analyser::Match(ByteView u) {
    return EqualsNoCaseAt(u, 4, "ftypisom") || EqualsNoCaseAt(u, 4, "ftypmp42") || EqualsNoCaseAt(u, 4, "ftypM4V ");
}

bool FileMP4Analyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    if (!Match(ByteView(unit, kRawUnitBytes))) return false;
    SetRawType(info, m_ownType, 0);
    return true;
}

bool FileMP4Analyser::ComputeSize(CRawFileInfo* info, iDevice* device) { return WalkIsoBmffBoxes(info, device); }

FileMIDAnalyser::FileMIDAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_MID) {}

bool FileMIDAnalyser::Match(ByteView u) {
    static constexpr uint8_t kHeader[8] = {'M', 'T', 'h', 'd', 0x00, 0x00, 0x00, 0x06};
    return BytesAt(u, 0, kHeader) && u.Be16(8) <= 2 && u.Be16(10) != 0;
}

bool FileMIDAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    if (!Match(ByteView(unit, kRawUnitBytes))) return false;
    SetRawType(info, m_ownType);
    return true;
}

bool FileMIDAnalyser::ComputeSize(CRawFileInfo*, iDevice*) { return false; }

FileOGGAnalyser::FileOGGAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_OGG) {}

bool FileOGGAnalyser::Match(ByteView u) {
    return u.Equals(0, "OggS");
}

bool FileOGGAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    if (!Match(ByteView(unit, kRawUnitBytes))) return false;
    SetRawType(info, m_ownType);
    return true;
}

bool FileOGGAnalyser::ComputeSize(CRawFileInfo*, iDevice*) { return false; }

FilePNGAnalyser::FilePNGAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_PNG) {}

bool FilePNGAnalyser::Match(ByteView u) {
    static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return BytesAt(u, 0, kPng);
}

bool FilePNGAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    if (!Match(ByteView(unit, kRawUnitBytes))) return false;
    SetRawType(info, m_ownType);
    return true;
}

bool FilePNGAnalyser::ComputeSize(CRawFileInfo*, iDevice*) { return false; }

FilePSDAnalyser::FilePSDAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_PSD) {}

bool FilePSDAnalyser::Match(ByteView u) {
    return u.Equals(0, "8BPS");
}

bool FilePSDAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    if (!Match(ByteView(unit, kRawUnitBytes))) return false;
    SetRawType(info, m_ownType);
    return true;
}

bool FilePSDAnalyser::ComputeSize(CRawFileInfo*, iDevice*) { return false; }

FilePSPAnalyser::FilePSPAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_PSP) {}

bool FilePSPAnalyser::Match(ByteView u) {
    static constexpr uint8_t kTail[7] = {0x0A, 0x1A, 0, 0, 0, 0, 0};
    return u.Equals(0, "Paint Shop Pro Image File") && BytesAt(u, 25, kTail);
}

bool FilePSPAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    if (!Match(ByteView(unit, kRawUnitBytes))) return false;
    SetRawType(info, m_ownType);
    return true;
}

bool FilePSPAnalyser::ComputeSize(CRawFileInfo*, iDevice*) { return false; }
