/*
 * Recognises file types by the bytes at the start of a unit and, where the header states a length,
 * takes the size from it without reading the device. Identify wraps the unit in a view and passes
 * a static Match to the row template that fits its result: a grade, a yes or no with or without a
 * size, or a type number. ICO and SWF test inline and call SetRawType themselves. A Match writes
 * the size only when it succeeds. Sizes are what the header claims, not measured ends.
 */
#include "deep_scan/fileheaderanalysers.h"

#include <string_view>

#include "deep_scan/rawheaderbytes.h"
#include "deep_scan/rawheaderrows.h"
#include "deep_scan/rawsectorwindow.h"
#include "filesystem/knownfiletypes.h"
#include "filesystem/rawfileinfo.h"

namespace {

// Serves three ends, so a change touches them all: the largest ICO total, the fixed size of a ONE
// file and the PST size for other versions.
constexpr uint64_t kOneMiB = 1048576;
constexpr uint64_t kTenMiB = 10485760;

}  // namespace

// --- BMP ---------------------------------------------------------------

FileBMPAnalyser::FileBMPAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_BMP) {}

// Gives -1 without the signature, 0 when the signature is there but the reserved words or the
// header size do not fit, and 1 with the size from offset 2. Two letters alone turn up easily in
// other data, hence the further tests.
int FileBMPAnalyser::Match(ByteView u, uint64_t* size) {
    if (!u.Equals(0, "BM")) return -1;
    if (u.Le16(6) != 0 || u.Le16(8) != 0) return 0;
    // BITMAPCOREHEADER, INFOHEADER, V2, V3, OS/2 2.x, V4 and V5 header sizes.
    switch (u.Le32(14)) {
        case 12: case 40: case 52: case 56: case 64: case 108: case 124:
            *size = u.Le32(2);
            return 1;
        default:
            return 0;
    }
}

bool FileBMPAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return GradedRow<Match, RAW_FILE_TYPE_BMP, true>(RawUnit(unit), info);
}

// --- CAB ---------------------------------------------------------------

FileCABAnalyser::FileCABAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_CAB) {}

// Graded like the BMP test. A zero length at offset 8 gives 0 as a bad reserved field does, so a
// match carries a size above zero.
int FileCABAnalyser::Match(ByteView u, uint64_t* size) {
    if (!u.Equals(0, "MSCF")) return -1;
    // Reserved fields 0, version 1.3 (minor 3, major 1).
    if (u.Le32(4) != 0 || u.Le32(12) != 0 || u.Le32(20) != 0 || u.Le16(24) != 0x0103 || u.Le32(8) == 0) return 0;
    *size = u.Le32(8);
    return 1;
}

bool FileCABAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return GradedRow<Match, RAW_FILE_TYPE_CAB, true>(RawUnit(unit), info);
}

// --- CHM ---------------------------------------------------------------

FileCHMAnalyser::FileCHMAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_CHM) {}

bool FileCHMAnalyser::Match(ByteView u, uint64_t* size) {
    // {7C01FD10-7BAA-11D0-9E0C-00A0C922E6EC} and {7C01FD11-...} as stored.
    static constexpr uint8_t kGuid1[16] = {0x10, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11,
                                           0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
    // Differs from the first only in its leading byte: a GUID's first field is stored low byte
    // first, so 7C01FD11 becomes 11 FD 01 7C.
    static constexpr uint8_t kGuid2[16] = {0x11, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11,
                                           0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
    if (!u.Equals(0, "ITSF") || u.Le32(8) != 0x60) return false;
    if (!BytesAt(u, 0x18, kGuid1) || !BytesAt(u, 0x28, kGuid2)) return false;
    if (u.Le32(0x60) != 0x1FE || u.Le32(0x64) != 0 || u.Le32(0x70) != 0 || u.Le32(0x74) != 0) return false;
    *size = u.Le64(0x68);
    return true;
}

bool FileCHMAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return SizedRow<Match, RAW_FILE_TYPE_CHM>(RawUnit(unit), info);
}

// --- DBX ---------------------------------------------------------------

FileDBXAnalyser::FileDBXAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_DBX) {}

bool FileDBXAnalyser::Match(ByteView u, uint64_t* size) {
    static constexpr uint8_t kFolder[16] = {0xCF, 0xAD, 0x12, 0xFE, 0xC5, 0xFD, 0x74, 0x6F,
                                            0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0};
    static constexpr uint8_t kFolders[16] = {0xCF, 0xAD, 0x12, 0xFE, 0x30, 0x9D, 0xFE, 0x26,
                                             0x8F, 0x1A, 0xD2, 0x11, 0xAA, 0xBF, 0x00, 0x60};
    static constexpr uint8_t kJmf[8] = {'J', 'M', 'F', '6', 0x03, 0x00, 0x10, 0x00};
    bool hit = BytesAt(u, 0, kFolders) || BytesAt(u, 0, kJmf);
    // Byte 4 may hold one of three values, so bytes 0 to 3 and 5 to 15 are compared around it and
    // the array's own byte 4 is never used.
    if (!hit && u.Equals(0, kFolder, 4) && u.Equals(5, kFolder + 5, 11)) {
        const uint8_t b = u.U8(4);
        hit = b == 0xC5 || b == 0xC6 || b == 0xC7;
    }
    if (!hit) return false;
    *size = u.Le32(0x7C);
    return true;
}

bool FileDBXAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return SizedRow<Match, RAW_FILE_TYPE_DBX>(RawUnit(unit), info);
}

// --- EMF ---------------------------------------------------------------

FileEMFAnalyser::FileEMFAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_EMF) {}

bool FileEMFAnalyser::Match(ByteView u, uint64_t* size) {
    // The signature stands at byte 40, not at the start. A zero length is refused, as it would
    // otherwise be passed on as the size.
    if (!u.Equals(0x28, " EMF") || u.Le16(0x3A) != 0 || u.Le32(0x30) == 0) return false;
    *size = u.Le32(0x30);
    return true;
}

bool FileEMFAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return SizedRow<Match, RAW_FILE_TYPE_EMF>(RawUnit(unit), info);
}

// --- EPS ---------------------------------------------------------------

FileEPSAnalyser::FileEPSAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_EPS) {}

bool FileEPSAnalyser::Match(ByteView u, uint64_t* size) {
    static constexpr uint8_t kMagic[4] = {0xC5, 0xD0, 0xD3, 0xC6};
    static constexpr uint8_t kPostScript[4] = {0xFF, 0xFF, '%', '!'};
    static constexpr uint8_t kNone[4] = {0xFF, 0xFF, 0x00, 0x00};
    if (!BytesAt(u, 0, kMagic)) return false;
    // Sums in 64 bits: four u32 lengths never wrap.
    if (BytesAt(u, 0x1C, kPostScript) || BytesAt(u, 0x1C, kNone)) {
        *size = uint64_t{u.Le32(0x0C)} + u.Le32(0x10) + u.Le32(0x14) + u.Le32(0x18);
        return true;
    }
    // Here a little-endian TIFF preview follows the 30-byte header directly, and the size is where
    // the PostScript part ends: a start of 5000 and a length of 3000 give 8000.
    if (u.U8(0x1C) == 0xFF && u.U8(0x1D) == 0xFF && EqualsNoCaseAt(u, 0x1E, "II")) {
        *size = uint64_t{u.Le32(4)} + u.Le32(8);
        return true;
    }
    return false;
}

bool FileEPSAnalyser::MatchText(ByteView u) {
    static constexpr std::string_view kStart = "%!PS-Adobe-";
    if (!u.Equals(0, kStart)) return false;
    // Searches the first line only, and stops when fewer than five bytes are left. In
    // "%!PS-Adobe-3.0 EPSF-3.0" the scan starts at 11 and hits at 15; PostScript without that mark
    // on its first line is no match.
    for (size_t off = kStart.size(); u.Has(off, 5) && u.U8(off) != '\n' && u.U8(off) != '\r'; ++off)
        if (u.Equals(off, "EPSF-")) return true;
    return false;
}

bool FileEPSAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    // The binary form comes first and brings a size; the text form states no length in its first
    // line, so it is recorded with 0.
    return SizedRow<Match, RAW_FILE_TYPE_EPS>(RawUnit(unit), info) ||
           FixedSizeRow<MatchText, RAW_FILE_TYPE_EPS, 0>(RawUnit(unit), info);
}

// --- ICO ---------------------------------------------------------------

FileICOAnalyser::FileICOAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_ICO) {}

bool FileICOAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    const ByteView u = RawUnit(unit);
    // The format has no real signature, only small numbers, so the proof lies in the directory:
    // one entry out of range rejects the whole unit. With at most 16 entries the directory ends by
    // byte 262.
    if (u.Le16(0) != 0) return false;
    const uint16_t kind = u.Le16(2);  // 1 icon, 2 cursor
    if (kind != 1 && kind != 2) return false;
    const uint16_t count = u.Le16(4);
    if (count < 1 || count > 16) return false;
    uint64_t total = 6;
    for (uint16_t i = 0; i < count; ++i) {
        const size_t e = 6 + size_t{i} * 16;
        if (u.U8(e) == 0 || u.U8(e + 1) == 0 || u.U8(e + 3) != 0 || u.Le16(e + 6) > 256) return false;
        const uint32_t bytes = u.Le32(e + 8);
        if (bytes > kTenMiB || u.Le32(e + 12) > kTenMiB) return false;
        // Each image adds its 16-byte entry and its data to the 6-byte header: two images of 744
        // and 296 bytes give 6 + 32 + 1040 = 1078. The stored positions are only range-checked and
        // do not enter the sum.
        total += 16 + uint64_t{bytes};
    }
    if (total > kOneMiB) return false;
    SetRawType(info, kind == 1 ? RAW_FILE_TYPE_ICO : RAW_FILE_TYPE_CUR, total);
    return true;
}

// --- GZ ----------------------------------------------------------------

FileGZAnalyser::FileGZAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_GZ) {}

bool FileGZAnalyser::MatchMember(ByteView u) {
    if (u.U8(0) != 0x1F || u.U8(1) != 0x8B || u.U8(2) != 0x08) return false;
    if (u.U8(3) & 0xE0) return false;  // FLG bits 5 to 7 are reserved
    // XFL: 0, 2 (slowest) or 4 (fastest); OS: 0 to 13, or 255 (unknown).
    const uint8_t xfl = u.U8(8), os = u.U8(9);
    // True only with all ten bytes of the fixed header in view; the optional fields that may
    // follow are not looked at.
    return u.Has(0, 10) && (xfl == 0 || xfl == 2 || xfl == 4) && (os <= 13 || os == 255);
}

bool FileGZAnalyser::ComputeSize(CRawFileInfo* info, iDevice*) {
    // A gzip header does not state the compressed length, so the size is the walk's upper limit,
    // not an end that was found.
    info->m_size = kWalkCap;
    return true;
}

// --- DOC (early Word) -------------------------------------------------------

FileLowDocAnalyser::FileLowDocAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_DOC) {}

// The size is the sum of the fields at 292 and 296, rounded up: 10000 + 100 gives 10240, while a
// sum of exactly 1024 stays 1024.
bool FileLowDocAnalyser::Match(ByteView u, uint64_t* size) {
    static constexpr uint8_t kWord1[4] = {0xDB, 0xA5, 0x2D, 0x00};
    static constexpr uint8_t kWord2[4] = {0x94, 0xA6, 0x2E, 0x00};
    if (!BytesAt(u, 0, kWord1) && !BytesAt(u, 0, kWord2)) return false;
    // Rounded up to whole 512-byte sectors, in 64 bits so a damaged header cannot wrap.
    *size = (uint64_t{u.Le32(292)} + u.Le16(296) + 511) & ~uint64_t{511};
    return true;
}

bool FileLowDocAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return SizedRow<Match, RAW_FILE_TYPE_DOC>(RawUnit(unit), info);
}

// --- OLE ---------------------------------------------------------------

FileOLEAnalyser::FileOLEAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_OLE) {}

bool FileOLEAnalyser::Match(ByteView u) {
    static constexpr uint8_t kCompound[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    return BytesAt(u, 0, kCompound);
}

bool FileOLEAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return PlainRow<Match, RAW_FILE_TYPE_OLE>(RawUnit(unit), info);
}

// --- ONE ---------------------------------------------------------------

FileONEAnalyser::FileONEAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_ONE) {}

bool FileONEAnalyser::Match(ByteView u) {
    static constexpr uint8_t kSection[16] = {0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D,
                                             0xAE, 0xB1, 0x53, 0x78, 0xD0, 0x29, 0x96, 0xD3};
    return BytesAt(u, 0, kSection);
}

bool FileONEAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    // Only the 16 signature bytes are tested, and the size is 1 MiB whatever the file holds.
    return FixedSizeRow<Match, RAW_FILE_TYPE_ONE, kOneMiB>(RawUnit(unit), info);
}

// --- PST ---------------------------------------------------------------

FilePSTAnalyser::FilePSTAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_PST) {}

// Any other version still matches and gets 1 MiB, so a true result does not mean that the size was
// read from the header.
bool FilePSTAnalyser::Match(ByteView u, uint64_t* size) {
    if (!u.Equals(0, "!BDN")) return false;
    // Version 14 (ANSI) keeps the file size at 0xA8, 23 (Unicode) at 0xB8.
    const uint8_t version = u.U8(10);
    *size = version == 0x0E ? u.Le32(0xA8) : version == 0x17 ? u.Le32(0xB8) : kOneMiB;
    return true;
}

bool FilePSTAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return SizedRow<Match, RAW_FILE_TYPE_PST>(RawUnit(unit), info);
}

// --- RIFF --------------------------------------------------------------

FileRIFFAnalyser::FileRIFFAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_RIFF) {}

// Returns the type number itself, with 0 for no match. A form that is not known more closely stays
// plain RIFF, and the size is set the same way for all: a stored length of 36 gives 44.
int FileRIFFAnalyser::Match(ByteView u, uint64_t* size) {
    if (!u.Equals(0, "RIFF")) return 0;
    int type = RAW_FILE_TYPE_RIFF;
    // Form type and first chunk must both fit; a WAVE that opens with another chunk keeps the
    // general type.
    if (EqualsNoCaseAt(u, 8, "WAVE") && EqualsNoCaseAt(u, 12, "fmt ")) {
        type = RAW_FILE_TYPE_WAV;
    } else if (EqualsNoCaseAt(u, 8, "AVI ") && EqualsNoCaseAt(u, 12, "LIST")) {
        type = RAW_FILE_TYPE_AVI;
    } else if (EqualsNoCaseAt(u, 12, "vrsn")) {
        for (const char* cdr : {"CDR7", "CDR8", "cdr8", "CDR9", "CDRA", "CDRB", "CDRC"})
            if (EqualsNoCaseAt(u, 8, cdr)) type = RAW_FILE_TYPE_CDR;
    }
    // The chunk length excludes the 8-byte chunk header; in 64 bits it cannot wrap.
    *size = uint64_t{u.Le32(4)} + 8;
    return type;
}

bool FileRIFFAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return TypedRow<Match>(RawUnit(unit), info);
}

// --- SWF ---------------------------------------------------------------

FileSWFAnalyser::FileSWFAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_SWF) {}

bool FileSWFAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    const ByteView u = RawUnit(unit);
    // The signature decides which versions pass: 3 to 20 uncompressed, 6 to 20 compressed, since
    // compression came with version 6.
    const uint8_t version = u.U8(3);
    if (u.Equals(0, "FWS")) {
        if (version < 3 || version > 20) return false;
    } else if (u.Equals(0, "CWS")) {
        // Byte 8 opens the zlib stream: compression method 8 (deflate).
        if (version < 6 || version > 20 || (u.U8(8) & 0x0F) != 8) return false;
    } else {
        return false;
    }
    const uint32_t length = u.Le32(4);
    // Signature, version and length fill bytes 0 to 7, so a length below 9 leaves no room for the
    // byte at 8.
    if (length < 9) return false;
    // For "CWS" this is the uncompressed length, so the carved size may run long.
    SetRawType(info, m_ownType, length);
    return true;
}

// --- test-less ----------------------------------------------------------

FileMNYAnalyser::FileMNYAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_MNY) {}
// Only the type number is set for these types; no header bytes are tested for them here.
FileWMFAnalyser::FileWMFAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_WMF) {}
FileWPDAnalyser::FileWPDAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_WPD) {}
