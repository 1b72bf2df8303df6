#include "deep_scan/filetifanalyser.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "deep_scan/rawheaderbytes.h"
#include "deep_scan/rawheaderrows.h"
#include "deep_scan/rawsectorwindow.h"
#include "filesystem/knownfiletypes.h"
#include "filesystem/rawfileinfo.h"
#include "filesystem/rawwalklimits.h"

namespace {

constexpr uint64_t kTiffError = ~0ull;
constexpr int kMaxDirectoryWalks = 1000;  // per file, nested ones included
constexpr uint16_t kMaxEntries = 512;
constexpr uint32_t kMaxSubDirectories = 32;
constexpr uint32_t kMaxStrips = 2048;
constexpr uint32_t kMaxRafCount = 10000;
constexpr uint64_t kMaxTiffSize = kTiffWalkLimit;

enum : uint16_t {
    kTagMake = 0x010F,
    kTagStripOffsets = 0x0111,
    kTagStripByteCounts = 0x0117,
    kTagTileOffsets = 0x0144,
    kTagTileByteCounts = 0x0145,
    kTagSubIfds = 0x014A,
    kTagExifIfd = 0x8769,
    kTagDirectory = 0x8290,
    kTagJpegOffset = 0x0201,
    kTagJpegLength = 0x0202,
    kTagImageOffset = 0xBCC0,
    kTagImageBytes = 0xBCC1,
    kTagAlphaOffset = 0xBCC2,
    kTagAlphaBytes = 0xBCC3,
    kTagMakerNote = 0x927C,
    kTagDngVersion = 0xC612,
    kTagRafDirectory = 0xF000,
    kTagRafStripOffset = 0xF007,
    kTagRafStripBytes = 0xF008,
};

struct TIFF_ENTRY {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t value = 0;      // value field as a u32 (the value offset)
    uint8_t raw[4] = {};     // value field bytes
    uint64_t dataLength = 0;
    bool Single() const { return count == 1 && dataLength <= 4; }
    bool Multiple() const { return count >= 2; }
};

// Offsets and lengths that pair up after a directory's entries.
struct TIFF_PAIRS {
    uint32_t so = 0, sb = 0, to = 0, tb = 0, jo = 0, jl = 0, a0 = 0, a1 = 0, a2 = 0, a3 = 0;
    uint64_t Extent(uint64_t e) const {
        if (a3) e = std::max<uint64_t>(e, uint64_t{a2} + a3);
        if (a1) e = std::max<uint64_t>(e, uint64_t{a0} + a1);
        if (jl) e = std::max<uint64_t>(e, uint64_t{jo} + jl);
        if (sb && so != 0xFFFFFFFFu) e = std::max<uint64_t>(e, uint64_t{so} + sb);
        if (tb && to != 0xFFFFFFFFu) e = std::max<uint64_t>(e, uint64_t{to} + tb);
        return e;
    }
};

bool MakeIs(const uint8_t* text, std::string_view name) {
    return std::memcmp(text, name.data(), name.size()) == 0 && text[name.size()] == 0;
}

// One file's walk: the per-file state and the reads.
class CTiffWalk {
public:
    CTiffWalk(iDevice* device, uint64_t startSector) : m_window(device, startSector) {}

    bool ReadU16(uint64_t off, bool big, uint16_t* v) {
        const uint8_t* p = m_window.GetAt(off, 2);
        if (!p) return false;
        *v = big ? ByteView(p, 2).Be16(0) : ByteView(p, 2).Le16(0);
        return true;
    }
    bool ReadU32(uint64_t off, bool big, uint32_t* v) {
        const uint8_t* p = m_window.GetAt(off, 4);
        if (!p) return false;
        *v = big ? ByteView(p, 4).Be32(0) : ByteView(p, 4).Le32(0);
        return true;
    }
    bool ReadEntry(uint64_t off, bool big, TIFF_ENTRY* e) {
        const uint8_t* p = m_window.GetAt(off, 12);
        if (!p) return false;
        const ByteView v(p, 12);
        e->tag = big ? v.Be16(0) : v.Le16(0);
        e->type = big ? v.Be16(2) : v.Le16(2);
        e->count = big ? v.Be32(4) : v.Le32(4);
        e->value = big ? v.Be32(8) : v.Le32(8);
        v.Copy(8, e->raw, 4);
        e->dataLength = uint64_t{e->count} * GetTiffTypeSize(e->type);
        return true;
    }
    // The value held in the entry itself.
    static uint32_t GetTiffInlineValue(const TIFF_ENTRY& e, bool big) {
        const ByteView v(e.raw, 4);
        switch (e.type) {
            case 1: return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(e.raw[0])));
            case 3: return big ? v.Be16(0) : v.Le32(0);
            case 4: return e.value;
            default: return 0;
        }
    }

    uint64_t WalkIfd(bool big);
    uint64_t WalkBigEndianIfd() { return WalkIfd(true); }
    uint64_t WalkLittleEndianIfd() { return WalkIfd(false); }
    uint64_t WalkRafIfd();
    uint64_t WalkMakerNoteIfd(uint64_t offset, bool big);

    uint64_t m_ifdOffset = 0;
    uint32_t m_rafBase = 0;
    bool m_isPentax = false;
    bool m_isRaf = false;  // began with "FUJIFILM"
    bool m_hasDngVersion = false;
    int m_cameraType = RAW_FILE_TYPE_TIF;
    int m_littleEndianType = RAW_FILE_TYPE_TIF;
    int m_depth = 0;

private:
    // Walks the directory at offset as a nested one.
    bool Nested(uint64_t offset, bool big, uint64_t* e) {
        m_ifdOffset = offset;
        const uint64_t a = WalkIfd(big);
        if (a == kTiffError) return false;
        *e = std::max(*e, a);
        return true;
    }

    CRawSectorWindow m_window;
};

uint64_t CTiffWalk::WalkIfd(bool big) {
    if (++m_depth > kMaxDirectoryWalks) return 0;
    uint64_t dir = m_ifdOffset;
    if (dir == 0) {
        const uint8_t* h = m_window.GetAt(0, 8);
        if (!h) return 0;
        static constexpr uint8_t kMM[4] = {0x4D, 0x4D, 0x00, 0x2A};
        if (big && !BytesAt(ByteView(h, 8), 0, kMM)) return 0;
        dir = big ? ByteView(h, 8).Be32(4) : ByteView(h, 8).Le32(4);
    }
    uint16_t n = 0;
    if (!ReadU16(dir, big, &n) || n > kMaxEntries) return 0;

    // The directory itself belongs to the file: writers often put it after
    // the image data, at the very end.
    uint64_t e = dir + 2 + 12ull * n + 4;
    TIFF_PAIRS pairs;
    int makeType = RAW_FILE_TYPE_TIF;
    bool haveStripOffsets = false, haveStripCounts = false;
    TIFF_ENTRY stripOffsets, stripCounts;
    for (uint16_t i = 0; i < n; ++i) {
        TIFF_ENTRY en;
        if (!ReadEntry(dir + 2 + 12ull * i, big, &en)) return 0;
        if (en.dataLength > 4) e = std::max(e, uint64_t{en.value} + en.dataLength);
        const uint32_t v = GetTiffInlineValue(en, big);
        const bool single = en.Single(), multiple = en.Multiple();
        switch (en.tag) {
            case kTagMake:
                if (multiple) {
                    const uint8_t* t = m_window.GetAt(en.value, 64);
                    if (!t) return 0;
                    if (big) {
                        if (MakeIs(t, "NIKON CORPORATION")) m_cameraType = RAW_FILE_TYPE_NEF;
                        if (MakeIs(t, "PENTAX             ") || MakeIs(t, "PENTAX Corporation ")) m_isPentax = true;
                    } else {
                        if (MakeIs(t, "SONY")) makeType = RAW_FILE_TYPE_ARW;
                        if (MakeIs(t, "Canon")) makeType = RAW_FILE_TYPE_CR2;
                    }
                }
                break;
            case kTagStripOffsets:
                if (single) pairs.so = v;
                if (multiple) {
                    stripOffsets = en;
                    haveStripOffsets = true;
                }
                break;
            case kTagStripByteCounts:
                if (single) pairs.sb = v;
                if (multiple) {
                    stripCounts = en;
                    haveStripCounts = true;
                }
                break;
            case kTagTileOffsets:
                if (single || (big && multiple)) pairs.to = v;
                break;
            case kTagTileByteCounts:
                if (single || (big && multiple)) pairs.tb = v;
                break;
            case kTagSubIfds:
            case kTagExifIfd:
                if (single) {
                    if (!Nested(v, big, &e)) return kTiffError;
                } else if (multiple && en.type == 4) {
                    const uint32_t m = std::min(en.count, kMaxSubDirectories);
                    for (uint32_t k = 0; k < m; ++k) {
                        uint32_t at = 0;
                        if (!ReadU32(uint64_t{en.value} + 4ull * k, big, &at)) return 0;
                        if (!Nested(at, big, &e)) return kTiffError;
                    }
                }
                break;
            case kTagDirectory:
                if (single && !Nested(v, big, &e)) return kTiffError;
                break;
            case kTagJpegOffset:
                if (big ? multiple : single) pairs.jo = v;
                break;
            case kTagJpegLength:
                if (single || (big && multiple)) pairs.jl = v;
                break;
            case kTagImageOffset:
                if (big ? multiple : single) pairs.a0 = v;
                break;
            case kTagImageBytes:
                if (big ? multiple : single) pairs.a1 = v;
                break;
            case kTagAlphaOffset:
                if (big ? multiple : single) pairs.a2 = v;
                break;
            case kTagAlphaBytes:
                if (big ? multiple : single) pairs.a3 = v;
                break;
            case kTagMakerNote:
                if (single) e = WalkMakerNoteIfd(en.value, big);
                break;
            case kTagDngVersion:
                if (big && (single || multiple)) m_hasDngVersion = true;
                break;
            default:
                break;
        }
    }
    e = pairs.Extent(e);

    if (haveStripOffsets && haveStripCounts) {
        // Strip ends are summed in 64 bits: a 32-bit sum could wrap below the
        // true extent.
        const uint32_t m = std::min(stripOffsets.count, kMaxStrips);
        for (uint32_t k = 0; k < m && e < (1ull << 32); ++k) {
            uint32_t off = 0, cnt = 0;
            if (!ReadU32(uint64_t{stripOffsets.value} + 4ull * k, big, &off)) return 0;
            if (!ReadU32(uint64_t{stripCounts.value} + 4ull * k, big, &cnt)) return 0;
            e = std::max(e, uint64_t{off} + cnt);
        }
    }

    uint32_t next = 0;
    if (ReadU32(dir + 2 + 12ull * n, big, &next) && next != 0) {
        m_ifdOffset = next;
        const uint64_t a = WalkIfd(big);
        if (a != kTiffError && a > e) e = a;
    }
    m_littleEndianType = makeType;
    return e;
}

uint64_t CTiffWalk::WalkMakerNoteIfd(uint64_t offset, bool big) {
    // Read in the file's own byte order; no nested or next directories.
    uint16_t n = 0;
    if (!ReadU16(offset, big, &n) || n > kMaxEntries) return 0;
    if (n == 0) return kTiffError;
    uint64_t e = 0;
    TIFF_PAIRS pairs;
    for (uint16_t i = 0; i < n; ++i) {
        TIFF_ENTRY en;
        if (!ReadEntry(offset + 2 + 12ull * i, big, &en)) return 0;
        if (en.dataLength > 4) e = std::max(e, uint64_t{en.value} + en.dataLength);
        if (!en.Single()) continue;
        const uint32_t v = GetTiffInlineValue(en, big);
        switch (en.tag) {
            case kTagStripOffsets: pairs.so = v; break;
            case kTagStripByteCounts: pairs.sb = v; break;
            case kTagTileOffsets: pairs.to = v; break;
            case kTagTileByteCounts: pairs.tb = v; break;
            case kTagJpegOffset: pairs.jo = v; break;
            case kTagJpegLength: pairs.jl = v; break;
            case kTagImageOffset: pairs.a0 = v; break;
            case kTagImageBytes: pairs.a1 = v; break;
            case kTagAlphaOffset: pairs.a2 = v; break;
            case kTagAlphaBytes: pairs.a3 = v; break;
            default: break;
        }
    }
    return pairs.Extent(e);
}

uint64_t CTiffWalk::WalkRafIfd() {
    if (++m_depth > kMaxDirectoryWalks) return 0;
    uint32_t base = 0;
    if (!ReadU32(100, true, &base)) return 0;
    m_rafBase = base;
    uint64_t dir = 0;
    if (m_ifdOffset != 0) {
        dir = uint64_t{base} + m_ifdOffset;
    } else {
        uint32_t first = 0;
        if (!ReadU32(uint64_t{base} + 4, false, &first)) return 0;
        dir = uint64_t{base} + first;
    }
    uint16_t n = 0;
    // The same entry limit as the TIFF directories: a damaged count must not
    // cost 65,535 reads in each of a thousand nested walks.
    if (!ReadU16(dir, false, &n) || n > kMaxEntries) return 0;
    uint64_t e = 0;
    uint32_t so = 0, sb = 0;
    for (uint16_t i = 0; i < n; ++i) {
        TIFF_ENTRY en;
        if (!ReadEntry(dir + 2 + 12ull * i, false, &en)) return 0;
        if (en.dataLength > 4) e = std::max(e, uint64_t{en.value} + en.dataLength);
        if (en.count > kMaxRafCount) return kTiffError;
        if (en.tag == kTagRafDirectory) {
            m_ifdOffset = en.value;
            const uint64_t a = WalkRafIfd();
            if (a == 0 || a == kTiffError) return kTiffError;
            e = std::max(e, a);
        } else if (en.tag == kTagRafStripOffset) {
            so = en.value;
        } else if (en.tag == kTagRafStripBytes) {
            sb = en.value;
        }
    }
    if (sb && so != 0xFFFFFFFFu) e = std::max<uint64_t>(e, uint64_t{so} + sb);
    return e;
}

bool Acceptable(uint64_t e) { return e < (1ull << 32) && e <= kMaxTiffSize; }

}  // namespace

uint32_t GetTiffTypeSize(uint16_t t) {
    switch (t) {
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: case 16: case 17: case 18: return 8;
        default: return 1;
    }
}

FileTIFAnalyser::FileTIFAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_TIF) {}

bool FileTIFAnalyser::Match(ByteView u) {
    static constexpr uint8_t kMM[4] = {0x4D, 0x4D, 0x00, 0x2A}, kII[4] = {0x49, 0x49, 0x2A, 0x00};
    static constexpr uint8_t kMMU[4] = {0x4D, 0x4D, 0x00, 0x55}, kIIU[4] = {0x49, 0x49, 0x55, 0x00};
    return BytesAt(u, 0, kMM) || BytesAt(u, 0, kII) || BytesAt(u, 0, kMMU) || BytesAt(u, 0, kIIU) ||
           u.Equals(0, "FUJIFILM");
}

bool FileTIFAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return PlainRow<Match, RAW_FILE_TYPE_TIF>(RawUnit(unit), info);
}

bool FileTIFAnalyser::ComputeSize(CRawFileInfo* info, iDevice* device) {
    static constexpr uint8_t kMM[4] = {0x4D, 0x4D, 0x00, 0x2A}, kII[4] = {0x49, 0x49, 0x2A, 0x00};
    static constexpr uint8_t kMMU[4] = {0x4D, 0x4D, 0x00, 0x55}, kIIU[4] = {0x49, 0x49, 0x55, 0x00};
    CTiffWalk walk(device, info->m_startSector);
    uint8_t head[8];
    {
        CRawSectorWindow w(device, info->m_startSector);
        const uint8_t* p = w.GetAt(0, 8);
        if (!p) return false;
        std::memcpy(head, p, 8);
    }
    const ByteView h(head, 8);
    uint64_t e = 0;
    if (BytesAt(h, 0, kII) || BytesAt(h, 0, kIIU)) {
        e = walk.WalkLittleEndianIfd();
        if (IsWalkStopped() || !Acceptable(e)) return false;
        info->m_size = e;
        info->m_type = walk.m_littleEndianType;
        return true;
    }
    if (BytesAt(h, 0, kMM) || BytesAt(h, 0, kMMU)) {
        e = walk.WalkBigEndianIfd();
        if (IsWalkStopped() || !Acceptable(e)) return false;
        info->m_size = e;
        if (walk.m_hasDngVersion)
            info->m_type = walk.m_isPentax ? RAW_FILE_TYPE_DNG_PENTAX : RAW_FILE_TYPE_DNG;
        else if (walk.m_isPentax)
            info->m_type = RAW_FILE_TYPE_PEF;
        else
            info->m_type = walk.m_cameraType;
        return true;
    }
    if (h.Equals(0, "FUJIFILM")) {
        walk.m_isRaf = true;
        e = walk.WalkRafIfd();
        // The error value is refused before the base is added (the sum would wrap).
        if (IsWalkStopped() || e == kTiffError) return false;
        e += walk.m_rafBase;
        if (!Acceptable(e)) return false;
        info->m_type = RAW_FILE_TYPE_RAF;
        info->m_size = e;
        return true;
    }
    return true;
}
