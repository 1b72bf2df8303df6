#include "deep_scan/attrdeffinder.h"

#include <array>
#include <string_view>

#include "device/database.h"

namespace {

// The $AttrDef of NTFS 3.1 as Windows 2000 and later and mkntfs write it. Each
// 160-byte entry:
// Offset | Size | Meaning
//      0 |  128 | name, UTF-16LE, zero-padded
//    128 |    4 | attribute type code
//    132 |    4 | display rule (always 0)
//    136 |    4 | collation rule (always 0 in this table)
//    140 |    4 | flags: 0x02 indexed, 0x40 always resident, 0x80 may be non-resident
//    144 |    8 | minimum size
//    152 |    8 | maximum size (-1: no limit)
// Values from the Linux-NTFS project's documentation of $AttrDef and of each
// attribute (e.g. $STANDARD_INFORMATION 48 to 72 bytes, $FILE_NAME 68 to 578,
// $VOLUME_INFORMATION 12, $EA_INFORMATION 8, $REPARSE_POINT up to 16 KiB, $EA
// and $LOGGED_UTILITY_STREAM up to 64 KiB). The sixteenth entry is all zero.
struct AttrDefEntry {
    std::string_view name;
    uint32_t type;
    uint32_t flags;
    int64_t minSize;
    int64_t maxSize;
};

constexpr AttrDefEntry kAttrDefEntries[] = {
    {"$STANDARD_INFORMATION", 0x10, 0x40, 48, 72},
    {"$ATTRIBUTE_LIST", 0x20, 0x80, 0, -1},
    {"$FILE_NAME", 0x30, 0x42, 68, 578},
    {"$OBJECT_ID", 0x40, 0x40, 0, 256},
    {"$SECURITY_DESCRIPTOR", 0x50, 0x80, 0, -1},
    {"$VOLUME_NAME", 0x60, 0x40, 2, 256},
    {"$VOLUME_INFORMATION", 0x70, 0x40, 12, 12},
    {"$DATA", 0x80, 0x00, 0, -1},
    {"$INDEX_ROOT", 0x90, 0x40, 0, -1},
    {"$INDEX_ALLOCATION", 0xA0, 0x80, 0, -1},
    {"$BITMAP", 0xB0, 0x80, 0, -1},
    {"$REPARSE_POINT", 0xC0, 0x80, 0, 16384},
    {"$EA_INFORMATION", 0xD0, 0x40, 8, 8},
    {"$EA", 0xE0, 0x00, 0, 65536},
    {"$LOGGED_UTILITY_STREAM", 0x100, 0x80, 0, 65536},
};

constexpr size_t kEntryBytes = 160;

constexpr void PutLe(std::array<uint8_t, kAttrDefTableBytes>& out, size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

constexpr std::array<uint8_t, kAttrDefTableBytes> BuildAttrDefTable() {
    std::array<uint8_t, kAttrDefTableBytes> out{};
    size_t at = 0;
    for (const AttrDefEntry& e : kAttrDefEntries) {
        for (size_t i = 0; i < e.name.size(); ++i) out[at + 2 * i] = static_cast<uint8_t>(e.name[i]);  // ASCII
        PutLe(out, at + 128, e.type, 4);
        PutLe(out, at + 140, e.flags, 4);
        PutLe(out, at + 144, static_cast<uint64_t>(e.minSize), 8);
        PutLe(out, at + 152, static_cast<uint64_t>(e.maxSize), 8);
        at += kEntryBytes;
    }
    return out;
}

constexpr std::array<uint8_t, kAttrDefTableBytes> kAttrDefTable = BuildAttrDefTable();
static_assert(std::size(kAttrDefEntries) * kEntryBytes + kEntryBytes == kAttrDefTableBytes);

}  // namespace

std::span<const uint8_t, kAttrDefTableBytes> GetAttrDefTable() { return kAttrDefTable; }

bool CAttrDefFinder::MatchSector(uint64_t sector, const uint8_t* unit) {
    for (size_t slice = 0; slice < kAttrDefTableBytes / 512; ++slice) {
        if (IsSameSector(unit, kAttrDefTable.data() + slice * 512)) {
            AddSectorToRanges(m_matched, sector);
            return true;
        }
    }
    return false;
}

void CAttrDefFinder::LinkCandidate(CSearchedNTFSPartitionInfo& candidate) const {
    LinkRecord(candidate, kRecordNumber, CDataBase::GetInstance()->m_bytesPerSector.load(),
               candidate.m_attrDefMatchSectors, candidate.m_attrDefRecordSector);
}
