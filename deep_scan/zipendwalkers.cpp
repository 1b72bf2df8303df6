#include "deep_scan/zipendwalkers.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "deep_scan/endwalkcontext.h"
#include "deep_scan/filebytereader.h"
#include "deep_scan/inflatecheck.h"
#include "tools/api/byteview.h"

namespace {

// The zip end record: 22 bytes and a comment of at most 65535.
constexpr uint64_t kZipEndRecord = 22;
constexpr uint64_t kZipLongestTail = kZipEndRecord + 65535;

constexpr uint32_t kZipLocal = 0x04034B50, kZipCentral = 0x02014B50, kZipEnd = 0x06054B50,
                   kZip64End = 0x06064B50, kZip64Locator = 0x07064B50, kZipDescriptor = 0x08074B50,
                   kZipSpanMarker = 0x30304B50;

// Whether the zip's end record at `at` agrees with its central directory:
// 1 when it does, 0 when not, -1 for an archive spanned over disks.
int ZipEndRecordHolds(CFileByteReader& reader, uint64_t at) {
    const uint8_t* p = reader.At(at, kZipEndRecord);
    if (!p) return 0;
    const ByteView r(p, kZipEndRecord);
    const uint16_t disk = r.Le16(4), directoryDisk = r.Le16(6);
    const uint16_t entriesHere = r.Le16(8);
    uint64_t entries = r.Le16(10), directorySize = r.Le32(12), directoryAt = r.Le32(16);
    uint64_t directoryEnd = at;
    // Zip64: a locator right before the end record names the Zip64 end
    // record, which holds the directory's place.
    const uint8_t* l = at >= 20 ? reader.At(at - 20, 20) : nullptr;
    if (l && std::memcmp(l, "PK\x06\x07", 4) == 0) {
        const ByteView locator(l, 20);
        if (locator.Le32(16) > 1) return -1;  // spanned over disks
        const uint64_t z = locator.Le64(8);
        if (z > at - 20 || at - 20 - z < 56) return 0;
        const uint8_t* q = reader.At(z, 56);
        if (!q || std::memcmp(q, "PK\x06\x06", 4) != 0) return 0;
        const ByteView record(q, 56);
        entries = record.Le64(32);
        directorySize = record.Le64(40);
        directoryAt = record.Le64(48);
        directoryEnd = z;
    } else {
        if (disk != 0 || directoryDisk != 0) return -1;
        if (entriesHere != entries) return 0;
    }
    if (directoryAt > directoryEnd || directorySize != directoryEnd - directoryAt) return 0;
    if (entries == 0) return directorySize == 0 ? 1 : 0;
    const uint8_t* c = reader.At(directoryAt, 4);
    return c && std::memcmp(c, "PK\x01\x02", 4) == 0 ? 1 : 0;
}

// The end record at the size, its directory where it says: TailOnly,
// Unchecked for a spanned archive, else Failed.
ContentPart ZipTail(CEndWalkContext& walk) {
    CFileByteReader& reader = walk.Reader();
    const uint64_t n = reader.Size();
    // The end record stands at the end, its comment after it: looked for in
    // the last two sectors first, then as far back as the longest comment.
    bool spanned = false;
    for (const uint64_t want : {uint64_t{1024}, kZipLongestTail}) {
        const uint64_t span = std::min(n, want);
        const uint64_t base = n - span;
        const uint8_t* p = reader.At(base, static_cast<size_t>(span));
        if (!p) return ContentPart::Failed;
        std::vector<uint64_t> records;  // from the last
        for (uint64_t i = span - kZipEndRecord + 1; i-- > 0;) {
            if (p[i] != 'P' || std::memcmp(p + i, "PK\x05\x06", 4) != 0) continue;
            const uint64_t end = base + i + kZipEndRecord + ByteView(p + i, kZipEndRecord).Le16(20);
            if (end == n) records.push_back(base + i);
        }
        for (const uint64_t at : records) {
            const int holds = ZipEndRecordHolds(reader, at);
            if (holds < 0) spanned = true;
            if (holds > 0) return walk.TailOnly();
        }
        if (span == n) break;
    }
    return spanned ? ContentPart::Unchecked : ContentPart::Failed;
}

// Local headers from the head, each member's data checked against its CRC
// (stored and deflated; others and encrypted ones by length), the central
// directory, the end record: the end offset, 0 on a break. m_bytesChecked:
// every member checked (on a break: one was, or one's check failed).
uint64_t WalkZip(CEndWalkContext& walk, bool* spanned) {
    CFileByteReader& reader = walk.Reader();
    const uint64_t n = reader.Size();
    uint64_t budget = CEndWalkContext::kMaxInflateBytes;
    bool allChecked = true;
    uint64_t off = 0;
    uint64_t members = 0, directoryEntries = 0, directoryAt = 0, directoryEnd = 0;
    walk.m_bytesChecked = false;
    // Set once a member's bytes were checked: a break after it shows other bytes.
    auto fail = [&](bool checkFailed) -> uint64_t {
        walk.m_bytesChecked = walk.m_bytesChecked || checkFailed;
        return 0;
    };
    for (int records = 0; records < CEndWalkContext::kMaxElements; ++records) {
        if (walk.Stopped()) return 0;
        const uint8_t* p = reader.At(off, 4);
        if (!p) return fail(false);
        const uint32_t signature = ByteView(p, 4).Le32(0);
        if (signature == kZipSpanMarker && off == 0) {
            off += 4;
            continue;
        }
        if (signature == kZipLocal) {
            if (directoryEntries) return fail(false);
            const uint8_t* h = reader.At(off, 30);
            if (!h) return fail(false);
            const ByteView local(h, 30);
            const uint16_t flags = local.Le16(6), method = local.Le16(8);
            uint32_t crc = local.Le32(14);
            uint64_t packed = local.Le32(18), unpacked = local.Le32(22);
            const uint64_t nameLength = local.Le16(26), extraLength = local.Le16(28);
            const uint64_t data = off + 30 + nameLength + extraLength;
            if (data > n) return fail(false);
            bool zip64 = false;
            if (packed == 0xFFFFFFFFu || unpacked == 0xFFFFFFFFu) {
                // The Zip64 extra field holds them, the unpacked size first.
                const uint8_t* e = extraLength ? reader.At(off + 30 + nameLength, static_cast<size_t>(extraLength)) : nullptr;
                for (uint64_t k = 0; e && k + 4 <= extraLength;) {
                    const ByteView field(e + k, static_cast<size_t>(extraLength - k));
                    const uint64_t length = field.Le16(2);
                    if (field.Le16(0) == 0x0001 && k + 4 + length <= extraLength) {
                        uint64_t at = 4;
                        if (unpacked == 0xFFFFFFFFu && at + 8 <= 4 + length) unpacked = field.Le64(static_cast<size_t>(at)), at += 8;
                        if (packed == 0xFFFFFFFFu && at + 8 <= 4 + length) packed = field.Le64(static_cast<size_t>(at));
                        zip64 = true;
                        break;
                    }
                    k += 4 + length;
                }
            }
            const bool descriptor = flags & 0x08;
            const bool encrypted = flags & 0x01;
            uint64_t dataEnd = 0;
            uint32_t got = 0;
            bool checked = false;
            if (!encrypted && method == 8 && budget > 0) {
                const CInflateCheck::Outcome inflated =
                    CInflateCheck::Inflate(walk, data, n, CInflateCheck::Wrapper::Raw, &budget);
                switch (inflated.result) {
                    case CInflateCheck::Result::Ended:
                        if (!descriptor && inflated.consumed != packed) return fail(true);
                        dataEnd = data + inflated.consumed;
                        got = inflated.crc;
                        checked = true;
                        break;
                    case CInflateCheck::Result::Damaged:
                    case CInflateCheck::Result::Unended:
                        return fail(true);  // deflate data that breaks
                    case CInflateCheck::Result::OverBudget:
                    case CInflateCheck::Result::Refused:
                        if (descriptor || packed > n - data) return fail(false);  // too long to check, its length unknown
                        dataEnd = data + packed;
                        break;
                }
            } else if (!descriptor || packed != 0) {
                if (packed > n - data) return fail(false);
                dataEnd = data + packed;
                if (!encrypted && method == 0 && packed <= budget) {
                    bool read = false;
                    got = walk.Crc32Of(data, packed, &read);
                    if (!read) return fail(false);
                    budget -= packed;
                    checked = true;
                }
            } else {
                return fail(false);  // stored data of unknown length: not walked
            }
            off = dataEnd;
            if (descriptor) {
                // An optional signature, the CRC, then both sizes (8 bytes each in Zip64).
                const uint8_t* d = reader.At(off, static_cast<size_t>(std::min<uint64_t>(24, n - off)));
                if (!d || n - off < 12) return fail(checked);
                const size_t have = static_cast<size_t>(std::min<uint64_t>(24, n - off));
                const ByteView v(d, have);
                size_t at = v.Le32(0) == kZipDescriptor ? 4 : 0;
                if (at + 12 > have) return fail(checked);
                crc = v.Le32(at);
                const uint64_t size32 = v.Le32(at + 4);
                const bool wide = zip64 || (at + 20 <= have && size32 != dataEnd - data && v.Le64(at + 4) == dataEnd - data);
                off += at + (wide ? 20 : 12);
                if (off > n) return fail(checked);
            }
            if (checked && got != crc) return fail(true);
            allChecked = allChecked && checked;
            walk.m_bytesChecked = walk.m_bytesChecked || checked;
            ++members;
            continue;
        }
        if (signature == kZipCentral) {
            const uint8_t* h = reader.At(off, 46);
            if (!h) return fail(false);
            const ByteView central(h, 46);
            const uint64_t length = 46 + uint64_t{central.Le16(28)} + central.Le16(30) + central.Le16(32);
            if (length > n - off) return fail(false);
            if (directoryEntries == 0) directoryAt = off;
            off += length;
            directoryEnd = off;
            ++directoryEntries;
            continue;
        }
        if (signature == kZip64End) {
            const uint8_t* h = reader.At(off, 56);
            if (!h) return fail(false);
            const uint64_t length = 12 + ByteView(h, 56).Le64(4);
            if (length < 56 || length > n - off) return fail(false);
            off += length;
            continue;
        }
        if (signature == kZip64Locator) {
            const uint8_t* h = reader.At(off, 20);
            if (!h) return fail(false);
            if (ByteView(h, 20).Le32(16) > 1) {
                *spanned = true;
                return 0;
            }
            off += 20;
            continue;
        }
        if (signature == kZipEnd) {
            const uint8_t* h = reader.At(off, kZipEndRecord);
            if (!h) return fail(false);
            const ByteView record(h, kZipEndRecord);
            if (record.Le16(4) != 0 || record.Le16(6) != 0) {
                *spanned = true;
                return 0;
            }
            const uint64_t end = off + kZipEndRecord + record.Le16(20);
            // The directory names every member the walk met, and the end
            // record names the directory (Zip64 values stand elsewhere).
            if (end > n || directoryEntries != members) return fail(false);
            const uint32_t at = record.Le32(16), bytes = record.Le32(12);
            const uint16_t here = record.Le16(8), all = record.Le16(10);
            if ((at != 0xFFFFFFFFu && (directoryEntries ? at != directoryAt : at != off)) ||
                (bytes != 0xFFFFFFFFu && bytes != directoryEnd - directoryAt) || (all != 0xFFFF && all != (directoryEntries & 0xFFFF)) ||
                here != all)
                return fail(false);
            walk.m_bytesChecked = walk.m_bytesChecked && allChecked;
            return end;
        }
        return fail(false);
    }
    return fail(false);
}

}  // namespace

ContentPart CZipEndWalker::Judge(CEndWalkContext& walk) const {
    const uint64_t n = walk.Size();
    if (n < kZipEndRecord + 30) return ContentPart::Failed;
    if (!walk.Whole()) {
        const ContentPart tail = ZipTail(walk);
        if (tail != ContentPart::Failed) return tail;
    }
    // The walk from the head: every member's data checked against its CRC,
    // then the central directory and the end record.
    walk.Walking(true);
    bool spanned = false;
    const uint64_t end = WalkZip(walk, &spanned);
    if (spanned) return ContentPart::Unchecked;
    if (end == 0) {
        walk.m_otherBytes = walk.m_bytesChecked;  // a member's CRC failed, or its structure after checked members
        walk.m_bytesChecked = false;
        return ContentPart::Failed;
    }
    return walk.EndAt(end);
}

ContentPart CGzipEndWalker::Judge(CEndWalkContext& walk) const {
    CFileByteReader& reader = walk.Reader();
    const uint64_t n = reader.Size();
    if (n > CEndWalkContext::kMaxInflateBytes) return ContentPart::Unchecked;
    walk.Walking(true);
    // No inflate budget: the file's length is bounded above, and its
    // members are inflated whole.
    uint64_t budget = UINT64_MAX;
    uint64_t off = 0;
    ContentPart result = ContentPart::Failed;
    // Every member takes at least its header and trailer: the size bounds the loop.
    while (off < n) {
        const CInflateCheck::Outcome member = CInflateCheck::Inflate(walk, off, n, CInflateCheck::Wrapper::Gzip, &budget);
        if (member.result == CInflateCheck::Result::Refused) return ContentPart::Unchecked;
        if (member.result == CInflateCheck::Result::Damaged) walk.m_otherBytes = true;  // damaged data, a wrong check value
        if (member.result != CInflateCheck::Result::Ended) break;  // or the stream does not end within the size
        off += member.consumed;
        if (off == n) {
            walk.m_grade = EndGrade::Exact;
            result = ContentPart::Confirmed;
            break;
        }
        const uint8_t* next = reader.At(off, std::min<uint64_t>(3, n - off));
        if (next && n - off >= 3 && next[0] == 0x1F && next[1] == 0x8B && next[2] == 0x08) continue;  // another member
        result = walk.EndAt(off);
        break;
    }
    walk.m_bytesChecked = result == ContentPart::Confirmed;
    return result;
}
