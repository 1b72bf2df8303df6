#include "deep_scan/filearchiveanalysers.h"

#include "deep_scan/rawheaderbytes.h"
#include "deep_scan/rawheaderrows.h"
#include "deep_scan/rawsectorwindow.h"
#include "filesystem/knownfiletypes.h"
#include "filesystem/rawfileinfo.h"

namespace {

ByteView Field(CRawSectorWindow& w, uint64_t off, size_t n) {
    const uint8_t* p = w.GetAt(off, n);
    return p ? ByteView(p, n) : ByteView();
}

constexpr size_t kRarBlockBytes = 16;  // the most any block test reads
constexpr uint64_t kTarBlock = 512;

}  // namespace

bool ParseRarBlock(ByteView b, uint64_t* size) {
    if (!b.Has(0, kRarBlockBytes)) return false;
    const uint8_t type = b.U8(2);
    const uint64_t header = b.Le16(5);
    if (header < 7) return false;
    switch (type) {
        case 0x73:  // archive header
            if (header < 10) return false;
            *size = header;
            return true;
        case 0x74:  // file: packed size no more than unpacked, a known host system
            if (b.Le32(7) > b.Le32(11) || b.U8(15) > 4) return false;
            *size = header + b.Le32(7);
            return true;
        case 0x75:  // old comment
            *size = header + b.Le16(7);
            return true;
        case 0x76:  // old authenticity
            *size = header;
            return true;
        case 0x77:  // sub-block
            if (b.U8(13) != 0) return false;
            *size = header + b.Le32(7);
            return true;
        case 0x78:  // recovery record
        case 0x7A:  // new sub-block
        case 0x7B:  // end of archive
            if (header < 10) return false;
            *size = header + b.Le32(7);
            return true;
        default:
            return false;
    }
}

bool ReadTarSize(ByteView h, uint64_t* size) {
    if (!h.Has(124, 12)) return false;
    if (h.U8(124) & 0x80) {
        // Base-256 (large members): big-endian in the remaining 11 bytes.
        uint64_t v = h.U8(124) & 0x7F;
        for (size_t i = 125; i < 136; ++i) {
            if (v >> 54) return false;
            v = (v << 8) | h.U8(i);
        }
        if (v >> 62) return false;
        *size = v;
        return true;
    }
    // Eleven characters as octal digits; "8" and "9" count as they read and
    // anything else as 0.
    uint64_t v = 0;
    for (size_t k = 0; k < 11; ++k) {
        const uint8_t c = h.U8(124 + k);
        v = v * 8 + (c >= '0' && c <= '9' ? c - '0' : 0);
    }
    *size = v;
    return true;
}

FileLZHAnalyser::FileLZHAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_LZH) {}

bool FileLZHAnalyser::Match(ByteView u) {
    return u.Equals(2, "-lh5-") || u.Equals(2, "-lh0-");
}

bool FileLZHAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return PlainRow<Match, RAW_FILE_TYPE_LZH>(RawUnit(unit), info);
}

bool FileLZHAnalyser::ComputeSize(CRawFileInfo* info, iDevice* device) {
    CRawSectorWindow w(device, info->m_startSector);
    if (!w.GetAt(0)) return false;
    uint64_t end = 0;
    while (true) {
        const ByteView h = Field(w, end, 11);
        if (h.empty() || !Match(h)) {
            if (end == 0) return false;
            break;
        }
        // Header length byte, 2 more header bytes, the compressed data.
        end += h.U8(0) + 2 + static_cast<uint64_t>(h.Le32(7));
        if (end > kWalkCap || !w.GetAt(end)) break;
    }
    if (IsWalkStopped()) return false;
    info->m_size = end;
    return true;
}

FileRARAnalyser::FileRARAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_RAR) {}

bool FileRARAnalyser::Match(ByteView u) {
    static constexpr uint8_t kRar[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    return BytesAt(u, 0, kRar);
}

bool FileRARAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return PlainRow<Match, RAW_FILE_TYPE_RAR>(RawUnit(unit), info);
}

bool FileRARAnalyser::ComputeSize(CRawFileInfo* info, iDevice* device) {
    static constexpr uint8_t kEndBlock[7] = {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00};
    CRawSectorWindow w(device, info->m_startSector);
    if (!w.GetAt(0)) return false;
    uint64_t size = 0;
    if (!ParseRarBlock(Field(w, 7, kRarBlockBytes), &size)) return false;
    uint64_t off = 7 + size;
    if (!w.GetAt(off)) return false;
    while (ParseRarBlock(Field(w, off, kRarBlockBytes), &size)) {
        off += size;
        if (off > kWalkCap) break;
        if (!w.GetAt(off)) return false;
    }
    if (BytesAt(Field(w, off, 7), 0, kEndBlock)) off += 7;
    if (IsWalkStopped()) return false;
    info->m_size = off;
    return true;
}

FileTARAnalyser::FileTARAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_TAR) {}

bool FileTARAnalyser::Match(ByteView u) {
    return u.Equals(257, "ustar");
}

bool FileTARAnalyser::MatchChecksum(ByteView u) {
    constexpr size_t kChecksumAt = 148, kChecksumBytes = 8, kHeaderBytes = 512;
    if (u.U8(0) == 0 || !u.Has(0, kHeaderBytes)) return false;
    // Octal digits, after optional blanks, ended by a NUL or a blank.
    size_t at = kChecksumAt;
    while (at < kChecksumAt + kChecksumBytes && u.U8(at) == ' ') ++at;
    uint32_t stored = 0;
    size_t digits = 0;
    for (; at < kChecksumAt + kChecksumBytes && u.U8(at) >= '0' && u.U8(at) <= '7'; ++at, ++digits)
        stored = stored * 8 + (u.U8(at) - '0');
    if (digits == 0 || (at < kChecksumAt + kChecksumBytes && u.U8(at) != 0 && u.U8(at) != ' ')) return false;
    // The sum of the block's bytes, the checksum field counted as blanks.
    uint32_t sum = 0;
    for (size_t i = 0; i < kHeaderBytes; ++i)
        sum += i >= kChecksumAt && i < kChecksumAt + kChecksumBytes ? uint32_t{' '} : u.U8(i);
    return stored == sum;
}

bool FileTARAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return PlainRow<Match, RAW_FILE_TYPE_TAR>(RawUnit(unit), info) ||
           PlainRow<MatchChecksum, RAW_FILE_TYPE_TAR>(RawUnit(unit), info);
}

bool FileTARAnalyser::ComputeSize(CRawFileInfo* info, iDevice* device) {
    CRawSectorWindow w(device, info->m_startSector);
    if (!w.GetAt(0)) return false;
    uint64_t off = 0;
    while (true) {
        const ByteView h = Field(w, off, kTarBlock);
        if (h.empty()) break;
        const uint8_t first = h.U8(0);
        // A header that starts with a name character must carry the magic.
        if (first >= 0x21 && first <= 0x7F && !Match(h)) {
            if (off == 0) return false;
            break;
        }
        uint64_t value = 0;
        const bool known = ReadTarSize(h, &value);
        off += kTarBlock;
        if (!known) break;
        // A member without data (a folder, a link, an empty file) carries the
        // magic and the archive goes on after it; a zero block ends it.
        if (value == 0 && !Match(h)) break;
        off += (value + kTarBlock - 1) / kTarBlock * kTarBlock;
        if (off > kWalkCap || !w.GetAt(off)) break;
    }
    if (IsWalkStopped()) return false;
    info->m_size = off;
    return true;
}
