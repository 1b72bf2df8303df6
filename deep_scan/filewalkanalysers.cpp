#include "deep_scan/filewalkanalysers.h"

#include <algorithm>
#include <cstring>

#include "deep_scan/rawheaderbytes.h"
#include "deep_scan/rawheaderrows.h"
#include "deep_scan/rawsectorwindow.h"
#include "device/idevice.h"
#include "filesystem/knownfiletypes.h"
#include "filesystem/rawfileinfo.h"

namespace {

// Reads n bytes at off as a view; empty when they cannot be read.
ByteView Field(CRawSectorWindow& w, uint64_t off, size_t n) {
    const uint8_t* p = w.GetAt(off, n);
    return p ? ByteView(p, n) : ByteView();
}

int ByteAt(CRawSectorWindow& w, uint64_t off) {
    const uint8_t* p = w.GetAt(off, 1);
    return p ? *p : -1;
}

// Stored byte order of the ASF object GUIDs.
constexpr uint8_t kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint8_t kAsfData[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                  0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint8_t kAsfSimpleIndex[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                                         0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
constexpr uint8_t kAsfStreamProperties[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                              0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr uint8_t kAsfAudioMedia[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                        0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
constexpr uint8_t kAsfVideoMedia[16] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                        0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
// Every ASF object starts with a 16-byte GUID and a u64 size.
constexpr uint64_t kAsfObjectHeader = 24;

// The DWG file-header sentinels of R2004 and of R13 to R2000.
constexpr uint8_t kDwg2004Sentinel[16] = {0x68, 0x40, 0xF8, 0xF7, 0x92, 0x2A, 0xB5, 0xEF,
                                          0x18, 0xDD, 0x0B, 0xF1, 0xF1, 0xBB, 0xE9, 0xEB};
constexpr uint8_t kDwgR13Sentinel[16] = {0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28,
                                         0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B};

}  // namespace

// --- 3GP ---------------------------------------------------------------

File3GPAnalyser::File3GPAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_3GP) {}

bool File3GPAnalyser::Match(ByteView u) {
    if (!EqualsNoCaseAt(u, 4, "ftyp3g2a") && !EqualsNoCaseAt(u, 4, "ftyp3gp4")) return false;
    return EqualsNoCaseAt(u, 16, "3gp4") || EqualsNoCaseAt(u, 16, "3gp5") || EqualsNoCaseAt(u, 16, "3g2a");
}

bool File3GPAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return FixedSizeRow<Match, RAW_FILE_TYPE_3GP, 0>(RawUnit(unit), info);
}

bool File3GPAnalyser::ComputeSize(CRawFileInfo* info, iDevice* device) { return WalkIsoBmffBoxes(info, device); }

// --- ASF ---------------------------------------------------------------

FileASFAnalyser::FileASFAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_ASF) {}

bool FileASFAnalyser::Match(ByteView u) { return BytesAt(u, 0, kAsfHeader); }

bool FileASFAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return FixedSizeRow<Match, RAW_FILE_TYPE_ASF, 0>(RawUnit(unit), info);
}

bool FileASFAnalyser::ComputeSize(CRawFileInfo* info, iDevice* device) {
    CRawSectorWindow window(device, info->m_startSector);
    const ByteView head = Field(window, 0, 78);
    if (head.empty() || head.Le64(70) > 10000) return false;
    const uint32_t count = head.Le32(24);

    // Header walk: the stream kinds. Objects smaller than their own header
    // would never move on, and the count is capped, so the walk ends.
    int type = RAW_FILE_TYPE_ASF;
    const uint64_t windowBytes = kWindowSectors * window.GetBytesPerSector();
    uint64_t pos = 30;
    for (uint32_t i = 0; i < std::min(count, kMaxHeaderObjects); ++i) {
        const ByteView object = Field(window, pos, kAsfObjectHeader);
        if (object.empty()) break;
        const uint64_t size = object.Le64(16);
        if (size < kAsfObjectHeader || size > windowBytes) break;
        pos += size;
        if (pos > windowBytes || 40 > windowBytes - pos) break;
        const ByteView next = Field(window, pos, 40);
        if (next.empty()) break;
        if (BytesAt(next, 0, kAsfStreamProperties)) {
            if (BytesAt(next, 24, kAsfAudioMedia)) type = RAW_FILE_TYPE_WMA;
            if (BytesAt(next, 24, kAsfVideoMedia)) type = RAW_FILE_TYPE_WMV;
        }
    }

    // Top level: Header, Data, then an optional Simple Index object.
    const uint8_t* order[3] = {kAsfHeader, kAsfData, kAsfSimpleIndex};
    uint64_t offset = 0;
    for (int k = 0; k < 3; ++k) {
        const ByteView object = Field(window, offset, kAsfObjectHeader);
        if (object.empty()) return false;
        if (!object.Equals(0, order[k], 16)) {
            if (k < 2) return false;
            break;
        }
        const uint64_t size = object.Le64(16);
        if (size > UINT64_MAX - offset) return false;
        offset += size;
        if (offset > kWalkCap) break;
    }
    info->m_size = offset;
    SetRawType(info, type);
    return true;
}

// --- CPT ---------------------------------------------------------------

FileCPTAnalyser::FileCPTAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_CPT) {}

bool FileCPTAnalyser::ComputeSize(CRawFileInfo* info, iDevice* device) {
    CRawSectorWindow window(device, info->m_startSector);
    auto u32 = [&](uint64_t off, uint64_t* out) {
        const ByteView v = Field(window, off, 4);
        if (v.empty()) return false;
        *out = v.Le32(0);
        return true;
    };
    // Positions in 64 bits: an empty table (N = 0) or a pointer below 8 would
    // wrap in 32 bits and read somewhere else.
    uint64_t table = 0, entries = 0, last = 0;
    if (!u32(0x34, &table) || !Field(window, table, 1).size() || !u32(0x28, &entries) || entries == 0) return false;
    if (!u32(table + 8 * (entries - 1), &last)) return false;
    uint64_t p = last + 0x3C;
    uint64_t length = 0, check = 0;
    if (!u32(last + 0x20, &length) || !u32(last + 0x3C, &check)) return false;
    if (length != 0 && check == length) p = last + 0x3C + length;
    uint64_t x = 0, y = 0;
    if (!u32(p, &x) || !u32(p + 4, &y)) return false;
    uint64_t size = last;
    if (x != 0 && y != 0) {
        if (x < 8) return false;
        uint64_t a = 0, b = 0;
        if (!u32(x - 8, &a) || !u32(x - 4, &b)) return false;
        size = a + b;
    }
    info->m_size = size;
    return true;
}

// --- CRW ---------------------------------------------------------------

FileCRWAnalyser::FileCRWAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_CRW) {}

bool FileCRWAnalyser::Match(ByteView u) {
    static constexpr uint8_t kCiff[16] = {0x49, 0x49, 0x1A, 0x00, 0x00, 0x00, 'H', 'E',
                                          'A', 'P', 'C', 'C', 'D', 'R', 0x02, 0x00};
    return BytesAt(u, 0, kCiff);
}

bool FileCRWAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return PlainRow<Match, RAW_FILE_TYPE_CRW>(RawUnit(unit), info);
}

bool FileCRWAnalyser::ComputeSize(CRawFileInfo* info, iDevice* device) {
    // Read through the window in device sectors: one read per 1024 sectors
    // rather than one or two per 512-byte step.
    static constexpr std::string_view kDescription = "High definition CCD image";
    static constexpr size_t kBlock = 143;  // through "Canon PowerShot" at +128
    CRawSectorWindow window(device, info->m_startSector);
    uint64_t i = 16;
    while (true) {
        if (i > kSearchLimit) {
            info->m_size = kSearchLimit;
            return true;
        }
        size_t available = 0;
        const uint8_t* p = window.GetSpan(i, &available);
        if (!p) return false;
        const uint64_t n = std::min<uint64_t>(available, kSearchLimit - i + 1);
        const void* hit = std::memchr(p, 'H', static_cast<size_t>(n));
        if (!hit) {
            i += n;
            continue;
        }
        const uint64_t at = i + static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - p);
        const ByteView block = Field(window, at, kBlock);
        if (block.Equals(0, kDescription) && block.Equals(32, "CRW:High definition CCD image") &&
            block.Equals(122, "Canon") && block.Equals(128, "Canon PowerShot")) {
            uint64_t bytes = (at + 511) / 512 * 512;
            const uint64_t deviceSectors = device->GetSectorCount();
            const uint64_t s = window.GetBytesPerSector();
            if (deviceSectors > info->m_startSector && bytes / s > deviceSectors - info->m_startSector)
                bytes = (deviceSectors - info->m_startSector) * s;
            info->m_size = bytes;
            return true;
        }
        i = at + 1;
    }
}

// --- DWG ---------------------------------------------------------------

FileDWGAnalyser::FileDWGAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_DWG) {}

bool FileDWGAnalyser::Match(ByteView u) {
    if (u.U8(6) != 0 || u.U8(7) != 0) return false;
    for (const char* v : {"AC1018", "AC1015", "AC1014", "AC1013", "AC1009", "AC1012"})
        if (u.Equals(0, std::string_view(v, 6))) return true;
    return false;
}

bool FileDWGAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return PlainRow<Match, RAW_FILE_TYPE_DWG>(RawUnit(unit), info);
}

bool FileDWGAnalyser::ComputeSize(CRawFileInfo* info, iDevice* device) {
    CRawSectorWindow window(device, info->m_startSector);
    const ByteView head = Field(window, 0, 25);
    if (head.empty()) return false;
    if (head.Equals(0, "AC1018")) {
        if (!Field(window, 0x80, 16).Equals(0, kDwg2004Sentinel, 16)) return false;
        uint64_t i = 0x90;
        while (true) {
            if (i > kWalkCap) break;
            size_t available = 0;
            const uint8_t* p = window.GetSpan(i, &available);
            if (!p) {
                if (i <= 512) return false;
                break;
            }
            const uint64_t n = std::min<uint64_t>(available, kWalkCap - i + 1);
            const void* hit = std::memchr(p, kDwg2004Sentinel[0], static_cast<size_t>(n));
            if (!hit) {
                i += n;
                continue;
            }
            const uint64_t at = i + static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - p);
            const uint8_t* q = window.GetAt(at, 16);
            if (!q) {
                if (at <= 512) return false;
                i = at;
                break;
            }
            if (std::memcmp(q, kDwg2004Sentinel, 16) == 0) {
                info->m_size = at + 108;
                return true;
            }
            i = at + 1;
        }
        info->m_size = i;
        return true;
    }
    if (head.Equals(0, "AC1009")) return false;
    if (!head.Equals(0, "AC1012") && !head.Equals(0, "AC1013") && !head.Equals(0, "AC1014") &&
        !head.Equals(0, "AC1015"))
        return false;
    const uint32_t directory = head.Le32(13);
    const uint32_t records = head.Le32(21);
    if (directory == 0 || records == 0 || records > 100) return false;
    if (!Field(window, directory, 16).Equals(0, kDwgR13Sentinel, 16)) return false;
    const ByteView table = Field(window, 25, size_t{records} * 9);
    if (table.empty()) return false;
    uint64_t bestPos = 0, bestLen = 0;
    bool any = false;
    for (uint32_t r = 0; r < records; ++r) {
        const uint32_t position = table.Le32(r * 9 + 1);
        if (!any || position > bestPos) {
            bestPos = position;
            bestLen = table.Le32(r * 9 + 5);
            any = true;
        }
    }
    if (bestPos == 0 || bestLen == 0) return false;
    info->m_size = bestPos + bestLen;
    return true;
}

// --- DXF ---------------------------------------------------------------

FileDXFAnalyser::FileDXFAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_DXF) {}

bool FileDXFAnalyser::Match(ByteView u) { return u.Equals(0, "  0\r\nSECTION\r\n  2\r\nHEADER\r\n"); }

bool FileDXFAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return PlainRow<Match, RAW_FILE_TYPE_DXF>(RawUnit(unit), info);
}

bool FileDXFAnalyser::ComputeSize(CRawFileInfo* info, iDevice* device) {
    static const FOOTER_PATTERN kFooter = {{'E', 'O', 'F', '\r', '\n'}, 5, 0};
    return FindFooterPattern(info, device, &kFooter);
}

// --- FLV ---------------------------------------------------------------

FileFLVAnalyser::FileFLVAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_FLV) {}

bool FileFLVAnalyser::Match(ByteView u) {
    static constexpr uint8_t kFlv[4] = {'F', 'L', 'V', 0x01};
    return BytesAt(u, 0, kFlv);
}

bool FileFLVAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return PlainRow<Match, RAW_FILE_TYPE_FLV>(RawUnit(unit), info);
}

bool FileFLVAnalyser::ComputeSize(CRawFileInfo* info, iDevice* device) {
    CRawSectorWindow window(device, info->m_startSector);
    const ByteView head = Field(window, 5, 4);
    if (head.empty()) return false;
    const uint64_t headerLength = head.Be32(0);
    if (headerLength == 0) {
        info->m_size = 0;
        return true;
    }
    // A tag: u32 previous-tag size, type byte, big-endian 24-bit data size,
    // then 7 more header bytes and the data.
    uint64_t p = headerLength;
    bool first = true;
    while (true) {
        if (p > kWalkCap) return false;  // no end within the cap: no length
        const ByteView tag = Field(window, p, 8);
        if (tag.empty()) {
            // Past what can be read: the file ends where its next tag would start.
            if (IsWalkStopped()) return false;
            info->m_size = p;
            return true;
        }
        const uint8_t type = tag.U8(4);
        if (!first && type != 8 && type != 9 && type != 18) {  // audio, video, script data
            info->m_size = p + 4;
            return true;
        }
        first = false;
        p += 15 + tag.Be(5, 3);
    }
}

// --- GIF ---------------------------------------------------------------

FileGIFAnalyser::FileGIFAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_GIF) {}

bool FileGIFAnalyser::Match(ByteView u) { return u.Equals(0, "GIF87a") || u.Equals(0, "GIF89a"); }

bool FileGIFAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return PlainRow<Match, RAW_FILE_TYPE_GIF>(RawUnit(unit), info);
}

bool FileGIFAnalyser::ComputeSize(CRawFileInfo* info, iDevice* device) {
    CRawSectorWindow window(device, info->m_startSector);
    // Skips data sub-blocks (length byte, bytes) through the zero terminator.
    auto skipSubBlocks = [&](uint64_t& pos) {
        while (true) {
            if (pos > kWalkCap) return false;
            const int length = ByteAt(window, pos);
            if (length < 0) return false;
            ++pos;
            if (length == 0) return true;
            pos += static_cast<uint64_t>(length);
        }
    };
    const int screen = ByteAt(window, 10);
    if (screen < 0) return false;
    uint64_t pos = 13;
    if (screen & 0x80) pos += 3ull << ((screen & 7) + 1);  // global colour table
    while (true) {
        if (pos > kWalkCap) return false;  // no trailer within the cap
        int b = ByteAt(window, pos);
        if (b < 0) return false;
        if (b == 0x21) {  // extension
            do {
                pos += 2;
                if (!skipSubBlocks(pos)) return false;
                b = ByteAt(window, pos);
            } while (b == 0x21);
            // An image descriptor must follow within 512 bytes.
            bool found = false;
            for (uint64_t k = 0; k < 512 && !found; ++k) {
                const int c = ByteAt(window, pos + k);
                if (c < 0) return false;
                if (c == 0x2C) {
                    pos += k;
                    found = true;
                }
            }
            if (!found) return false;
            b = 0x2C;
        }
        if (b == 0x2C) {  // image descriptor
            pos += 9;
            const int packed = ByteAt(window, pos);
            if (packed < 0) return false;
            ++pos;
            if (packed & 0x80) pos += 3ull << ((packed & 7) + 1);  // local colour table
            ++pos;                                                 // LZW code size
            if (!skipSubBlocks(pos)) return false;
            if (ByteAt(window, pos) < 0) {
                if (IsWalkStopped()) return false;
                info->m_size = pos + 1;
                return true;
            }
            continue;
        }
        info->m_size = pos + 1;  // the trailer
        return true;
    }
}

// --- HTML --------------------------------------------------------------

FileHTMAnalyser::FileHTMAnalyser() : IRawFileAnalyser(RAW_FILE_TYPE_HTML) {}

bool FileHTMAnalyser::Match(ByteView u) {
    if (EqualsNoCaseAt(u, 0, "<HTML>") || EqualsNoCaseAt(u, 0, "<!DOCTYPE HTML")) return true;
    if (!u.Equals(0, "<!")) return false;
    for (size_t off = 0; off <= 504; ++off)
        if (u.U8(off) == '<' && EqualsNoCaseAt(u, off, "<HTML>")) return true;
    return false;
}

bool FileHTMAnalyser::Identify(const uint8_t* unit, CRawFileInfo* info) {
    return PlainRow<Match, RAW_FILE_TYPE_HTML>(RawUnit(unit), info);
}

bool FileHTMAnalyser::ComputeSize(CRawFileInfo* info, iDevice* device) {
    static const FOOTER_PATTERN kFooter = {{'<', '/', 'H', 'T', 'M', 'L', '>'}, 7, kHtmlWalkLimit};
    return FindFooterPattern(info, device, &kFooter);
}
