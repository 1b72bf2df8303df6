#include "deep_scan/pngendwalker.h"

#include <cstring>

#include "deep_scan/endwalkcontext.h"
#include "deep_scan/filebytereader.h"
#include "tools/api/byteview.h"

namespace {

constexpr uint8_t kPngEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

bool IsLetterTag(const uint8_t* p) {
    for (int i = 0; i < 4; ++i) {
        const uint8_t c = p[i] | 0x20;
        if (c < 'a' || c > 'z') return false;
    }
    return true;
}

// The end offset of the chunks (IEND's included), 0 when one breaks or its
// CRC does not hold.
uint64_t WalkPng(CEndWalkContext& walk) {
    CFileByteReader& reader = walk.Reader();
    const uint64_t n = reader.Size();
    uint64_t off = 8;
    for (int chunks = 0; chunks < CEndWalkContext::kMaxElements && !walk.Stopped(); ++chunks) {
        const uint8_t* p = reader.At(off, 8);
        if (!p) return 0;
        const uint64_t length = ByteView(p, 8).Be32(0);
        if (length > 0x7FFFFFFFu || !IsLetterTag(p + 4)) return 0;
        if (chunks == 0 && std::memcmp(p + 4, "IHDR", 4) != 0) return 0;
        const bool last = std::memcmp(p + 4, "IEND", 4) == 0;
        if (length + 12 > n - off) return 0;
        // Every chunk's CRC-32 over its type and data.
        bool read = false;
        const uint32_t crc = walk.Crc32Of(off + 4, length + 4, &read);
        const uint8_t* stored = read ? reader.At(off + 8 + length, 4) : nullptr;
        if (!stored || ByteView(stored, 4).Be32(0) != crc) return 0;
        off += length + 12;
        if (last) return off;
    }
    return 0;
}

}  // namespace

ContentPart CPngEndWalker::Judge(CEndWalkContext& walk) const {
    CFileByteReader& reader = walk.Reader();
    const uint64_t n = reader.Size();
    if (n < 8 + 25 + 12) return ContentPart::Failed;
    const uint8_t* tail = reader.At(n - 12, 12);
    if (!tail) return ContentPart::Failed;
    if (!walk.Whole() && std::memcmp(tail, kPngEnd, 12) == 0) return walk.TailOnly();
    walk.Walking(true);
    const uint64_t end = WalkPng(walk);
    if (end == 0) {
        walk.m_otherBytes = true;  // a chunk's CRC or the chunks themselves broke
        return ContentPart::Failed;
    }
    walk.m_bytesChecked = true;
    return walk.EndAt(end, true);
}
