/*
 * Recognises movie, music and picture files by their first bytes and finds where they end by
 * following their own length fields. The Identify methods pass a raw unit to the static header
 * tests, and the header walks then open a sector window at info->m_startSector, which must be set
 * by then. Offsets count from the start of the file, and the one reached at the end goes to
 * info->m_size. MOV, MIDI and Ogg keep what was walked when a foreign or unreadable chunk turns
 * up, while PNG, PSD and PSP fail on an unreadable one. MP4 leaves its walk to WalkIsoBmffBoxes.
 */
#include "deep_scan/filemediaanalysers.h"

#include <cstring>

#include "deep_scan/rawheaderbytes.h"
#include "deep_scan/rawheaderrows.h"
#include "deep_scan/rawsectorwindow.h"
#include "filesystem/knownfiletypes.h"
#include "filesystem/rawfileinfo.h"
#include "filesystem/rawwalklimits.h"

namespace {

// n bytes at off as a view; empty when they cannot be read.
ByteView Field(CRawSectorWindow& w, uint64_t off, size_t n) {
    const uint8_t* p = w.GetAt(off, n);
    return p ? ByteView(p, n) : ByteView();
}

// The QuickTime atoms a movie is made of at its top level. Fragmented movies
// go on with fragments (moof) and end with their random-access index (mfra).
bool IsMovAtom(ByteView type) {
    // Names are four characters with blanks counted, as in "jP  ", because the loop below compares
    // exactly four bytes.
    static constexpr const char* kAtoms[] = {"jP  ", "PICT", "mdia", "udta", "stsc", "cmvd", "wide",
                                             "free", "jp2h", "trak", "stbl", "dcom", "skip", "ftyp",
                                             "stss", "mdat", "pnot", "cmov", "moov", "stsz", "moof",
                                             "mfra"};
    for (const char* a : kAtoms)
        if (type.Equals(0, a, 4)) return true;
    return false;
}

constexpr uint64_t kPngLimit = kPngWalkLimit;

}  // namespace

FileMOVAnalyser::FileMOVAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_MOV) {}

bool FileMOVAnalyser::Match(ByteView u) {
    // The type follows a four-byte size, hence offset 4. The size itself is not tested here;
    // ComputeSize rejects a bad one.
    return u.Equals(4, "ftyp") || u.Equals(4, "mdat") || u.Equals(4, "moov");
}

bool FileMOVAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return PlainRow<Match, RAW_FILE_TYPE_MOV>(RawUnit(unit), info);
}

bool FileMOVAnalyser::ComputeSize(CRawFileInfo* info, iDevice* device) {
    CRawSectorWindow w(device, info->m_startSector);
    uint64_t off = 0;
    while (off <= kWalkCap) {
        const ByteView atom = Field(w, off, 8);
        if (atom.empty()) break;
        const uint32_t size = atom.Be32(0);
        // An atom's size includes its 8-byte header, so a smaller value cannot be stepped over,
        // and 0 would hold the loop in place for good.
        if (size < 8 || !IsMovAtom(atom.Sub(4, 4))) break;
        off += size;
    }
    // A stopped walk leaves m_size as it was. Otherwise the first foreign atom marks the end:
    // atoms of 32 and 1000 bytes give 1032, and a bad first atom gives 0, still with true.
    if (IsWalkStopped()) return false;
    info->m_size = off;
    return true;
}

FileMP4Analyser::FileMP4Analyser() : IRawFileAnalyser(RAW_FILE_TYPE_MP4) {}

bool FileMP4Analyser::Match(ByteView u) {
    return EqualsNoCaseAt(u, 4, "ftypisom") || EqualsNoCaseAt(u, 4, "ftypmp42") || EqualsNoCaseAt(u, 4, "ftypM4V ");
}

bool FileMP4Analyser::MatchBox(ByteView u) {
    // Size, type, major brand, minor version, then whole compatible brands.
    const uint32_t size = u.Be32(0);
    // 16 bytes hold the four fixed fields with no compatible brand, and 24 add two. The upper
    // bound keeps the whole box inside the unit.
    return u.Equals(4, "ftyp") && size >= 16 && size <= kRawUnitBytes && size % 4 == 0;
}

bool FileMP4Analyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    // The listed brands match whatever the box size says; any other brand needs a plausible box.
    return FixedSizeRow<Match, RAW_FILE_TYPE_MP4, 0>(RawUnit(unit), info) ||
           FixedSizeRow<MatchBox, RAW_FILE_TYPE_MP4, 0>(RawUnit(unit), info);
}

bool FileMP4Analyser::ComputeSize(CRawFileInfo* info, iDevice* device) { return WalkIsoBmffBoxes(info, device); }

FileMIDAnalyser::FileMIDAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_MID) {}

bool FileMIDAnalyser::Match(ByteView u) {
    static constexpr uint8_t kHeader[8] = {'M', 'T', 'h', 'd', 0x00, 0x00, 0x00, 0x06};
    // The header chunk must be 6 bytes long, with a format of 0 to 2 and at least one track.
    return BytesAt(u, 0, kHeader) && u.Be16(8) <= 2 && u.Be16(10) != 0;
}

bool FileMIDAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return PlainRow<Match, RAW_FILE_TYPE_MID>(RawUnit(unit), info);
}

bool FileMIDAnalyser::ComputeSize(CRawFileInfo* info, iDevice* device) {
    CRawSectorWindow w(device, info->m_startSector);
    uint64_t off = 14;  // after the 6-byte header chunk
    while (off <= kWalkCap) {
        const ByteView chunk = Field(w, off, 8);
        if (chunk.empty() || !EqualsNoCaseAt(chunk, 0, "MTrk")) break;
        // The chunk length leaves out its 8 header bytes: a single track of length 100 ends the
        // file at 14 + 8 + 100 = 122.
        off += 8 + static_cast<uint64_t>(chunk.Be32(4));
    }
    if (IsWalkStopped()) return false;
    // An offset still at 14 means no track was found, so the size is reported as 0.
    info->m_size = off == 14 ? 0 : off;
    return true;
}

FileOGGAnalyser::FileOGGAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_OGG) {}

bool FileOGGAnalyser::Match(ByteView u) {
    return u.Equals(0, "OggS");
}

bool FileOGGAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return PlainRow<Match, RAW_FILE_TYPE_OGG>(RawUnit(unit), info);
}

bool FileOGGAnalyser::ComputeSize(CRawFileInfo* info, iDevice* device) {
    static constexpr uint8_t kPage[5] = {'O', 'g', 'g', 'S', 0};
    CRawSectorWindow w(device, info->m_startSector);
    if (!w.GetAt(0)) return !IsWalkStopped();
    uint64_t off = 0;
    // Pages up to the shared cap: a long stream or a forged chain of pages
    // never runs on to the end of the device.
    while (off <= kWalkCap) {
        const ByteView head = Field(w, off, 27);
        if (head.empty() || !BytesAt(head, 0, kPage)) break;
        const uint8_t segments = head.U8(26);
        // A page without segments still asks for one byte, since a view of length zero would look
        // like a failed read.
        const ByteView lacing = Field(w, off + 27, segments ? segments : 1);
        if (lacing.empty()) break;
        uint64_t body = 0;
        // The body length is the sum of the segment lengths: 255, 255 and 40 give 550, and the
        // page takes 27 + 3 + 550 = 580 bytes.
        for (uint8_t i = 0; i < segments; ++i) body += lacing.U8(i);
        off += 27 + segments + body;
    }
    if (IsWalkStopped()) return false;
    info->m_size = off;
    return true;
}

FilePNGAnalyser::FilePNGAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_PNG) {}

bool FilePNGAnalyser::Match(ByteView u) {
    static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return BytesAt(u, 0, kPng);
}

bool FilePNGAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return PlainRow<Match, RAW_FILE_TYPE_PNG>(RawUnit(unit), info);
}

bool FilePNGAnalyser::ComputeSize(CRawFileInfo* info, iDevice* device) {
    CRawSectorWindow w(device, info->m_startSector);
    const ByteView head = Field(w, 0, 24);
    if (head.empty() || !head.Equals(12, "IHDR")) return false;
    // The signed cast refuses zero and anything from 2^31 up in one test, for width and then
    // height.
    if (static_cast<int32_t>(head.Be32(16)) <= 0 || static_cast<int32_t>(head.Be32(20)) <= 0) return false;
    // The 20 bytes are the signature (8) and the IHDR chunk's length, type and checksum (4 each).
    // With the usual 13 data bytes the next chunk starts at 33.
    uint64_t off = 20 + static_cast<uint64_t>(head.Be32(8));
    bool dataSeen = false;
    while (true) {
        if (off > kPngLimit) return false;
        const ByteView chunk = Field(w, off, 8);
        if (chunk.empty()) return false;
        const uint32_t length = chunk.Be32(0);
        // Such a length is taken as damage. With image data already seen, the file is cut where
        // this chunk begins.
        if (length > kPngLimit) {
            if (!dataSeen) return false;
            info->m_size = off;  // the image data is whole; what follows is damage
            return true;
        }
        // Length, type and checksum add 12 bytes, so each step moves forward even for an empty
        // chunk and the limit is reached in the end.
        const uint64_t next = off + length + 12;
        if (chunk.Equals(4, "IDAT")) dataSeen = true;
        if (chunk.Equals(4, "IEND")) {
            info->m_size = next;
            return true;
        }
        off = next;
    }
}

FilePSDAnalyser::FilePSDAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_PSD) {}

bool FilePSDAnalyser::Match(ByteView u) {
    return u.Equals(0, "8BPS");
}

bool FilePSDAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return PlainRow<Match, RAW_FILE_TYPE_PSD>(RawUnit(unit), info);
}

bool FilePSDAnalyser::ComputeSize(CRawFileInfo* info, iDevice* device) {
    static constexpr uint8_t kZeros[6] = {};
    CRawSectorWindow w(device, info->m_startSector);
    const ByteView head = Field(w, 0, 30);
    if (head.empty() || head.Be16(4) != 1 || !BytesAt(head, 6, kZeros)) return false;
    const uint64_t channels = head.Be16(12), height = head.Be32(14), width = head.Be32(18), depth = head.Be16(22);
    // The colour data length at 26 is followed by its data, then by two more sections that each
    // start with their own length.
    uint64_t off = 30 + static_cast<uint64_t>(head.Be32(26));
    for (int section = 0; section < 2; ++section) {  // image resources, layers and masks
        const ByteView length = Field(w, off, 4);
        if (length.empty()) return false;
        off += 4 + static_cast<uint64_t>(length.Be32(0));
    }
    const ByteView method = Field(w, off, 2);
    if (method.empty()) return false;
    off += 2;
    uint64_t data = 0;
    if (method.Be16(0) == 0) {
        // Raw planes; the product of four header fields needs more than 64
        // bits at worst, and a size beyond 64 bits is no file.
        const unsigned __int128 bits = static_cast<unsigned __int128>(depth * channels) * (width * height);
        // Comparing against the room left above off keeps the sum at the end from wrapping round.
        if (bits / 8 > ~0ull - off) return false;
        // Three channels of 8 bits at 100 by 50 pixels give 120000 bits, or 15000 bytes.
        data = static_cast<uint64_t>(bits / 8);
    } else if (method.Be16(0) == 1) {
        // Run-length rows: a table of u16 byte counts, one per row of each
        // channel, read up to the cap.
        const uint64_t rows = channels * height;
        // off moves over the table while data adds up the row lengths, so their sum is the end of
        // the file. Three channels of 50 rows make 150 counts, a table of 300 bytes.
        for (uint64_t row = 0; row < rows; ++row) {
            if (off > kWalkCap) break;
            const ByteView count = Field(w, off, 2);
            if (count.empty()) return false;
            data += count.Be16(0);
            off += 2;
        }
    } else {
        // Other compression methods give no length that could be read here.
        return false;
    }
    info->m_size = off + data;
    return true;
}

FilePSPAnalyser::FilePSPAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_PSP) {}

bool FilePSPAnalyser::Match(ByteView u) {
    static constexpr uint8_t kTail[7] = {0x0A, 0x1A, 0, 0, 0, 0, 0};
    // The text is 25 characters long, so the tail starts right behind it.
    return u.Equals(0, "Paint Shop Pro Image File") && BytesAt(u, 25, kTail);
}

bool FilePSPAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return PlainRow<Match, RAW_FILE_TYPE_PSP>(RawUnit(unit), info);
}

bool FilePSPAnalyser::ComputeSize(CRawFileInfo* info, iDevice* device) {
    static constexpr uint8_t kBlock[4] = {0x7E, 0x42, 0x4B, 0x00};  // "~BK" and a zero
    CRawSectorWindow w(device, info->m_startSector);
    const ByteView first = Field(w, 36, 4);
    if (first.empty() || !BytesAt(first, 0, kBlock)) return false;
    uint64_t off = 36;
    while (true) {
        // The length stands 6 bytes into the 10-byte block header and does not include it: a first
        // block of length 100 ends at 36 + 10 + 100 = 146.
        const ByteView length = Field(w, off + 6, 4);
        if (length.empty()) return false;
        off += 10 + static_cast<uint64_t>(length.Le32(0));
        if (off > kWalkCap) break;
        const ByteView marker = Field(w, off, 4);
        if (marker.empty()) return false;
        // The first place without a block marker is taken as the end of the file.
        if (!BytesAt(marker, 0, kBlock)) break;
    }
    // A chain of blocks that ends before 512 bytes is refused, and m_size stays untouched.
    if (off < 512) return false;
    info->m_size = off;
    return true;
}
