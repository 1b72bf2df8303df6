#include "deep_scan/rawfileandlyser.h"

#include <cstring>

#include "deep_scan/rawheaderbytes.h"
#include "deep_scan/rawheaderrows.h"
#include "deep_scan/rawsectorwindow.h"
#include "filesystem/knownfiletypes.h"
#include "filesystem/rawfileinfo.h"

namespace {

constexpr uint64_t kOneMiB = 1048576;
constexpr uint64_t kTenMiB = 10485760;

// --- rows of the combined header test ------------------------------------
// Each row answers whether it matched and then has set the type (and size).
// Most are an analyser's Match in one of the forms of rawheaderrows.h, the
// form its Identify uses; where a row and its analyser differ, they do so on
// purpose, as the comment at the row says.

// ICO differs: the first plausible entry decides (22 + its bytes); the analyser wants all plausible and sums them.
bool RowIco(ByteView u, CRawFileInfo* info) {
    if (u.Le16(0) != 0) return false;
    const uint16_t kind = u.Le16(2);
    if (kind != 1 && kind != 2) return false;
    const uint16_t count = u.Le16(4);
    if (count < 1 || count > 16) return false;
    // The first plausible directory entry decides; implausible ones are passed over.
    for (uint16_t i = 0; i < count; ++i) {
        const size_t e = 6 + size_t{i} * 16;
        if (u.U8(e) == 0 || u.U8(e + 1) == 0 || u.U8(e + 3) != 0 || u.Le16(e + 6) > 256) continue;
        const uint32_t bytes = u.Le32(e + 8);
        if (bytes > kTenMiB || u.Le32(e + 12) > kTenMiB) continue;
        if (22 + uint64_t{bytes} >= kOneMiB) return false;
        SetRawType(info, kind == 1 ? RAW_FILE_TYPE_ICO : RAW_FILE_TYPE_CUR, 22 + uint64_t{bytes});
        return true;
    }
    return false;
}

// CPT differs: the analyser has no header test of its own; this is the only one.
bool MatchCpt(ByteView u) {
    return (u.Equals(0, "CPT7FILE") || u.Equals(0, "CPT8FILE") || u.Equals(0, "CPT9FILE")) && u.Le32(0x34) == 0x13C;
}

// MNY differs: the analyser has no header test of its own; this is the only one.
bool MatchMny(ByteView u) { return u.Equals(4, "MSISAM Database"); }

// SWF differs: the at-least-9 test reads the length big-endian; the analyser reads it little-endian.
bool RowSwf(ByteView u, CRawFileInfo* info) {
    const uint8_t version = u.U8(3);
    if (u.Equals(0, "FWS")) {
        if (version < 3 || version > 20) return false;
    } else if (u.Equals(0, "CWS")) {
        if (version < 6 || version > 20 || (u.U8(8) & 0x0F) != 8) return false;
    } else {
        return false;
    }
    if (u.Be32(4) < 9) return false;
    SetRawType(info, RAW_FILE_TYPE_SWF, u.Le32(4));
    return true;
}

using Row = bool (*)(ByteView, CRawFileInfo*);

// The rows in their fixed order (index 0 unused), with the first bytes each
// can start with; an empty list means any first byte.
struct RowSpec {
    Row test;
    const char* firstBytes;
    int count;
};

const RowSpec kRows[] = {
    {nullptr, "", 0},
    {RowIco, "\x00", 1},
    {PlainRow<FileJPGAnalyser::Match, RAW_FILE_TYPE_JPG>, "\xFF", 1},
    {SizedRow<FileLowDocAnalyser::Match, RAW_FILE_TYPE_DOC>, "\xDB\x94", 2},
    {PlainRow<FileGIFAnalyser::Match, RAW_FILE_TYPE_GIF>, "G", 1},
    {GradedRow<FileBMPAnalyser::Match, RAW_FILE_TYPE_BMP, false>, "B", 1},  // the analyser clears the size on a near miss
    {PlainRow<File3GPAnalyser::Match, RAW_FILE_TYPE_3GP>, "", 0},  // the analyser also sets the size to 0
    {PlainRow<FileASFAnalyser::Match, RAW_FILE_TYPE_ASF>, "\x30", 1},  // the analyser also sets the size to 0
    {GradedRow<FileCABAnalyser::Match, RAW_FILE_TYPE_CAB, false>, "M", 1},  // the analyser clears the size on a near miss
    {SizedRow<FileCHMAnalyser::Match, RAW_FILE_TYPE_CHM>, "I", 1},
    {PlainRow<MatchCpt, RAW_FILE_TYPE_CPT>, "C", 1},
    {PlainRow<FileCRWAnalyser::Match, RAW_FILE_TYPE_CRW>, "I", 1},
    {SizedRow<FileDBXAnalyser::Match, RAW_FILE_TYPE_DBX>, "\xCFJ", 2},
    {PlainRow<FileDWGAnalyser::Match, RAW_FILE_TYPE_DWG>, "A", 1},
    {PlainRow<FileDXFAnalyser::Match, RAW_FILE_TYPE_DXF>, " ", 1},
    {SizedRow<FileEMFAnalyser::Match, RAW_FILE_TYPE_EMF>, "", 0},
    {SizedRow<FileEPSAnalyser::Match, RAW_FILE_TYPE_EPS>, "\xC5", 1},
    {PlainRow<FileFLVAnalyser::Match, RAW_FILE_TYPE_FLV>, "F", 1},
    {PlainRow<FileHTMAnalyser::Match, RAW_FILE_TYPE_HTML>, "<", 1},
    {PlainRow<FileLZHAnalyser::Match, RAW_FILE_TYPE_LZH>, "", 0},
    {PlainRow<FileMDBAnalyser::Match, RAW_FILE_TYPE_MDB>, "\x00", 1},
    {PlainRow<FileMIDAnalyser::Match, RAW_FILE_TYPE_MID>, "M", 1},
    {FixedSizeRow<MatchMny, RAW_FILE_TYPE_MNY, kOneMiB>, "", 0},
    {PlainRow<FileMOVAnalyser::Match, RAW_FILE_TYPE_MOV>, "", 0},
    {PlainRow<FileMP3Analyser::Match, RAW_FILE_TYPE_MP3>, "I", 1},
    {PlainRow<FileOGGAnalyser::Match, RAW_FILE_TYPE_OGG>, "O", 1},
    {PlainRow<FileOLEAnalyser::Match, RAW_FILE_TYPE_OLE>, "\xD0", 1},
    {FixedSizeRow<FileONEAnalyser::Match, RAW_FILE_TYPE_ONE, kOneMiB>, "\xE4", 1},
    {PlainRow<FilePDFAnalyser::Match, RAW_FILE_TYPE_PDF>, "%", 1},
    {PlainRow<FilePNGAnalyser::Match, RAW_FILE_TYPE_PNG>, "\x89", 1},
    {PlainRow<FilePSDAnalyser::Match, RAW_FILE_TYPE_PSD>, "8", 1},
    {PlainRow<FileDATAnalyser::Match, RAW_FILE_TYPE_DAT>, "0", 1},
    {PlainRow<FilePSPAnalyser::Match, RAW_FILE_TYPE_PSP>, "P", 1},
    {SizedRow<FilePSTAnalyser::Match, RAW_FILE_TYPE_PST>, "!", 1},
    {PlainRow<FileRARAnalyser::Match, RAW_FILE_TYPE_RAR>, "R", 1},
    {TypedRow<FileRIFFAnalyser::Match>, "R", 1},
    {PlainRow<FileRTFAnalyser::Match, RAW_FILE_TYPE_RTF>, "{", 1},
    {RowSwf, "FC", 2},
    {PlainRow<FileTARAnalyser::Match, RAW_FILE_TYPE_TAR>, "", 0},
    {PlainRow<FileTIFAnalyser::Match, RAW_FILE_TYPE_TIF>, "MIF", 3},
    {PlainRow<FileWMVAnalyser::Match, RAW_FILE_TYPE_MKV>, "\x1A", 1},
    {PlainRow<FileZIPAnalyser::Match, RAW_FILE_TYPE_ZIP>, "P", 1},
};
constexpr int kRowCount = static_cast<int>(sizeof kRows / sizeof kRows[0]) - 1;
static_assert(kRowCount == 41);

// Per first byte, the rows to try in order, ending with 0: one list with the
// rows that look past byte 0 and one without them, for units that cannot
// match any of those.
struct DispatchTable {
    uint8_t withAny[256][16];
    uint8_t firstOnly[256][8];

    DispatchTable() {
        for (int b = 0; b < 256; ++b) {
            int a = 0, f = 0;
            for (int r = 1; r <= kRowCount; ++r) {
                bool any = kRows[r].count == 0;
                bool hit = any;
                for (int i = 0; i < kRows[r].count; ++i)
                    hit = hit || static_cast<uint8_t>(kRows[r].firstBytes[i]) == b;
                if (!hit) continue;
                // Sized for the fixed rows: at most 10 and 4 per first byte.
                if (a + 1 < 16) withAny[b][a++] = static_cast<uint8_t>(r);
                if (!any && f + 1 < 8) firstOnly[b][f++] = static_cast<uint8_t>(r);
            }
            withAny[b][a] = 0;
            firstOnly[b][f] = 0;
        }
    }
};

const DispatchTable& Table() {
    static const DispatchTable table;
    return table;
}

uint32_t Word(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

constexpr uint32_t Tag(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// Whether a row that looks past the first byte could match: a few word
// compares, so that most units try only the rows of their first byte.
bool MayMatchAnyRow(const uint8_t* u) {
    const uint32_t at4 = Word(u + 4);
    const uint32_t at4Lower = at4 | 0x20202020u;  // may over-match; only a filter
    return at4Lower == Tag("ftyp") || at4 == Tag("moov") || at4 == Tag("mdat") || at4 == Tag("MSIS") ||
           Word(u + 0x28) == Tag(" EMF") || (u[2] == '-' && u[3] == 'l' && u[4] == 'h') ||
           Word(u + 257) == Tag("usta");
}

}  // namespace

// --- DAT ---------------------------------------------------------------

FileDATAnalyser::FileDATAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_DAT) {}

bool FileDATAnalyser::Match(ByteView u) {
    static constexpr uint8_t kDat[8] = {0x30, 0x7E, 0, 0, 0, 0, 0, 0};
    return BytesAt(u, 0, kDat);
}

bool FileDATAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return PlainRow<Match, RAW_FILE_TYPE_DAT>(RawUnit(unit), info);
}

// --- Matroska ------------------------------------------------------------

FileWMVAnalyser::FileWMVAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_MKV) {}

bool FileWMVAnalyser::Match(ByteView u) {
    static constexpr uint8_t kEbml[4] = {0x1A, 0x45, 0xDF, 0xA3};
    return BytesAt(u, 0, kEbml);
}

bool FileWMVAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return PlainRow<Match, RAW_FILE_TYPE_MKV>(RawUnit(unit), info);
}

int ReadEbmlVarInt(const uint8_t* bytes, size_t available, uint64_t* value, bool* unknown) {
    if (available == 0 || bytes[0] == 0) return -1;
    int length = 1;
    while (!(bytes[0] & (0x80 >> (length - 1)))) ++length;
    if (static_cast<size_t>(length) > available) return -1;
    uint64_t v = bytes[0] & (0xFF >> length);
    for (int i = 1; i < length; ++i) v = (v << 8) | bytes[i];
    *value = v;
    if (unknown) *unknown = v == (uint64_t{1} << (7 * length)) - 1;
    return length;
}

bool FileWMVAnalyser::SizeFromHead(ByteView head, uint64_t* size) {
    static constexpr uint8_t kSegment[4] = {0x18, 0x53, 0x80, 0x67};
    const uint64_t limit = head.size() < 1024 ? head.size() : 1024;
    if (limit < 5) return false;
    uint64_t h = 0;
    const int n = ReadEbmlVarInt(head.data() + 4, static_cast<size_t>(limit - 4), &h);
    if (n < 0) return false;
    // All in 64 bits: a header size near 2^56 neither wraps nor passes.
    const uint64_t dataStart = 4 + uint64_t(n);
    if (h > limit) return false;
    const uint64_t segment = dataStart + h;
    if (segment + 5 > limit) return false;
    if (!head.Equals(static_cast<size_t>(segment), kSegment, 4)) return false;
    uint64_t s = 0;
    bool unknown = false;
    const int m = ReadEbmlVarInt(head.data() + segment + 4, static_cast<size_t>(limit - segment - 4), &s, &unknown);
    if (m < 0) return false;
    if (unknown) s = 0;  // "size not stated", in a field of any length
    // DocType (42 82) inside the header's data.
    if (h < 2) return false;
    bool found = false;
    for (uint64_t j = dataStart; j + 2 <= segment && !found; ++j) {
        if (head.U8(j) != 0x42 || head.U8(j + 1) != 0x82) continue;
        const uint64_t after = j + 2;
        const uint64_t left = segment - after;
        uint64_t d = 0;
        const int dl = ReadEbmlVarInt(head.data() + after, static_cast<size_t>(left), &d);
        if (dl < 0) return false;
        if (left < uint64_t(dl) || d > left - uint64_t(dl)) return false;
        found = true;
    }
    if (!found) return false;
    *size = s ? segment + 4 + uint64_t(m) + s : 0;
    return true;
}

bool FileWMVAnalyser::ComputeSize(CRawFileInfo* info, iDevice* device) {
    CRawSectorWindow window(device, info->m_startSector);
    const uint8_t* p = window.GetAt(0, 1024);
    if (!p) return false;
    uint64_t size = 0;
    if (!SizeFromHead(ByteView(p, 1024), &size)) return false;
    info->m_size = size;
    return true;
}

// --- the composite ---------------------------------------------------------

RawFileAndlyser::RawFileAndlyser() : IRawFileAnalyser(RAW_FILE_TYPE_DAT) {}

bool IdentifyRawHeader(const uint8_t* unit, CRawFileInfo* info) {
    const DispatchTable& table = Table();
    const uint8_t* rows = MayMatchAnyRow(unit) ? table.withAny[unit[0]] : table.firstOnly[unit[0]];
    const ByteView u(unit, kRawUnitBytes);
    for (; *rows; ++rows)
        if (kRows[*rows].test(u, info)) return true;
    return false;
}

bool RawFileAndlyser::Identify(const uint8_t* unit, CRawFileInfo* info) { return IdentifyRawHeader(unit, info); }

bool RawFileAndlyser::HasWalk(int type) {
    switch (type) {
        case RAW_FILE_TYPE_3GP: case RAW_FILE_TYPE_ASF: case RAW_FILE_TYPE_CPT: case RAW_FILE_TYPE_CRW:
        case RAW_FILE_TYPE_DWG: case RAW_FILE_TYPE_DXF: case RAW_FILE_TYPE_FLV: case RAW_FILE_TYPE_GIF:
        case RAW_FILE_TYPE_HTML: case RAW_FILE_TYPE_HTML_UNICODE: case RAW_FILE_TYPE_ICO: case RAW_FILE_TYPE_JPG:
        case RAW_FILE_TYPE_LZH: case RAW_FILE_TYPE_MID: case RAW_FILE_TYPE_MDB: case RAW_FILE_TYPE_MOV:
        case RAW_FILE_TYPE_MP3: case RAW_FILE_TYPE_MP4: case RAW_FILE_TYPE_OGG: case RAW_FILE_TYPE_OLE:
        case RAW_FILE_TYPE_PDF: case RAW_FILE_TYPE_PNG: case RAW_FILE_TYPE_PSD: case RAW_FILE_TYPE_PSP:
        case RAW_FILE_TYPE_RAR: case RAW_FILE_TYPE_RTF: case RAW_FILE_TYPE_TAR: case RAW_FILE_TYPE_TIF:
        case RAW_FILE_TYPE_ZIP: case RAW_FILE_TYPE_MKV:
            return true;
        default:
            return false;
    }
}

bool RawFileAndlyser::ComputeSize(CRawFileInfo* info, iDevice* device) {
    IRawFileAnalyser* member = nullptr;
    switch (info->m_type) {
        case RAW_FILE_TYPE_3GP: member = &m_3gp; break;
        case RAW_FILE_TYPE_ASF: member = &m_asf; break;
        case RAW_FILE_TYPE_CPT: member = &m_cpt; break;
        case RAW_FILE_TYPE_CRW: member = &m_crw; break;
        case RAW_FILE_TYPE_DWG: member = &m_dwg; break;
        case RAW_FILE_TYPE_DXF: member = &m_dxf; break;
        case RAW_FILE_TYPE_FLV: member = &m_flv; break;
        case RAW_FILE_TYPE_GIF: member = &m_gif; break;
        case RAW_FILE_TYPE_HTML: member = &m_htm; break;
        case RAW_FILE_TYPE_HTML_UNICODE: member = &m_unicodeHtm; break;
        case RAW_FILE_TYPE_ICO: member = &m_ico; break;
        case RAW_FILE_TYPE_JPG: member = &m_jpg; break;
        case RAW_FILE_TYPE_LZH: member = &m_lzh; break;
        case RAW_FILE_TYPE_MID: member = &m_mid; break;
        case RAW_FILE_TYPE_MDB: member = &m_mdb; break;
        case RAW_FILE_TYPE_MOV: member = &m_mov; break;
        case RAW_FILE_TYPE_MP3: member = &m_mp3; break;
        case RAW_FILE_TYPE_MP4: member = &m_mp4; break;
        case RAW_FILE_TYPE_OGG: member = &m_ogg; break;
        case RAW_FILE_TYPE_OLE: member = &m_ole; break;
        case RAW_FILE_TYPE_PDF: member = &m_pdf; break;
        case RAW_FILE_TYPE_PNG: member = &m_png; break;
        case RAW_FILE_TYPE_PSD: member = &m_psd; break;
        case RAW_FILE_TYPE_PSP: member = &m_psp; break;
        case RAW_FILE_TYPE_RAR: member = &m_rar; break;
        case RAW_FILE_TYPE_RTF: member = &m_rtf; break;
        case RAW_FILE_TYPE_TAR: member = &m_tar; break;
        case RAW_FILE_TYPE_TIF: member = &m_tif; break;
        case RAW_FILE_TYPE_ZIP: member = &m_zip; break;
        case RAW_FILE_TYPE_MKV: member = &m_wmv; break;
        default: return false;
    }
    (void)member->ComputeSize(info, device);
    return true;
}
