/*
 * Decides from a sector's own bytes whether it starts a FAT12, FAT16 or FAT32 volume, then answers
 * questions about its BPB fields. Detection runs once, in the constructor, and the stored type
 * steers the getters: it picks which field holds a size and turns most answers into 0 when no type
 * was found. GetLayout builds on those getters to work out where the data area begins and how long
 * each table has to be.
 */
#include "filesystem/fatbootsector.h"

#include <string_view>

#include "tools/api/filesystemcode.h"
#include "tools/api/text.h"

namespace {

using R = FatBootSectorRaw;
constexpr uint64_t kDirEntryBytes = 32;

// v & (v - 1) clears the lowest set bit, so only a single-bit value leaves 0; zero would pass that
// test too and is refused first.
bool IsPowerOfTwoUpTo128(uint8_t v) {
    return v != 0 && v <= 128 && (v & (v - 1)) == 0;
}

bool TypeTextIs(const ByteView& b, size_t off, std::string_view text) {
    if (!b.Has(off, 8)) return false;
    return EqualsNoCaseAscii(std::string_view(reinterpret_cast<const char*>(b.data() + off), 8), text);
}

// Root directory of 224 to 2048 entries, a whole number of 512-byte sectors.
bool RootEntryCountPlausible(uint16_t entries) {
    // Sixteen 32-byte entries fill 512 bytes, hence the multiple of 16.
    return entries >= 224 && entries <= 2048 && entries % 16 == 0;
}

}  // namespace

bool HasBootSignature(std::span<const uint8_t> sector) {
    const ByteView b(sector);
    return b.Has(R::kSignature, 2) && b.U8(R::kSignature) == 0x55 && b.U8(R::kSignature + 1) == 0xAA;
}

CFATBootSector::CFATBootSector(std::span<const uint8_t> sector) : m_bytes(sector) {
    m_fatType = DetectFATType();
}

int CFATBootSector::DetectFATType() const {
    const ByteView& b = m_bytes;
    // Guards the fixed-offset reads below, the furthest of which ends at byte 511.
    if (b.size() < R::kSize) return FS_UNKNOWN;
    const std::span<const uint8_t> all(b.data(), b.size());
    const bool signature = HasBootSignature(all);
    const uint8_t spc = b.U8(R::kSectorsPerCluster);
    const bool twoFats = b.U8(R::kNumberOfFats) == 2;
    const uint16_t rootEntries = b.Le16(R::kRootEntryCount);
    const uint16_t fatSize16 = b.Le16(R::kFatSize16);

    // 4084 clusters at 1.5 bytes each fit in 12 sectors; 200 leaves room for odd BPBs.
    if (TypeTextIs(b, R::kTypeText16, "FAT12   ") && twoFats && IsPowerOfTwoUpTo128(spc) &&
        RootEntryCountPlausible(rootEntries) && fatSize16 >= 1 && fatSize16 <= 200 && signature)
        return FS_FAT12;
    if (TypeTextIs(b, R::kTypeText16, "FAT16   ") && twoFats && IsPowerOfTwoUpTo128(spc) &&
        RootEntryCountPlausible(rootEntries) && fatSize16 >= 1 && signature)
        return FS_FAT16;
    if (TypeTextIs(b, R::kTypeText32, "FAT32   ") && twoFats && IsPowerOfTwoUpTo128(spc) &&
        b.Le32(R::kFatSize32) >= 1 && signature)
        return FS_FAT32;
    // The getters test the type as a truth value, so FS_UNKNOWN has to stay 0.
    return FS_UNKNOWN;
}

uint8_t CFATBootSector::GetSectorsPerCluster() const {
    return m_fatType ? m_bytes.U8(R::kSectorsPerCluster) : 0;
}

uint16_t CFATBootSector::GetReservedSectors() const {
    return m_fatType ? m_bytes.Le16(R::kReservedSectors) : 0;
}

uint16_t CFATBootSector::GetReservedSectorsRaw() const { return m_bytes.Le16(R::kReservedSectors); }

uint8_t CFATBootSector::GetNumberOfFATs() const {
    return m_fatType ? m_bytes.U8(R::kNumberOfFats) : 0;
}

uint16_t CFATBootSector::GetRootEntryCount() const { return m_bytes.Le16(R::kRootEntryCount); }

uint32_t CFATBootSector::GetFATSize() const {
    switch (m_fatType) {
        case FS_FAT12:
        case FS_FAT16: return m_bytes.Le16(R::kFatSize16);
        case FS_FAT32: return m_bytes.Le32(R::kFatSize32);
        default: return 0;
    }
}

uint32_t CFATBootSector::GetRootCluster() const {
    return m_fatType == FS_FAT32 ? m_bytes.Le32(R::kRootCluster) : 0;
}

uint32_t CFATBootSector::GetTotalSectors() const {
    switch (m_fatType) {
        case FS_FAT12: return m_bytes.Le16(R::kTotalSectors16);
        case FS_FAT16: {
            const uint16_t small = m_bytes.Le16(R::kTotalSectors16);
            // A zero 16-bit count means the total is held in the 32-bit field.
            return small ? small : m_bytes.Le32(R::kTotalSectors32);
        }
        case FS_FAT32: return m_bytes.Le32(R::kTotalSectors32);
        default: return 0;
    }
}

// The table length comes from the caller, not from GetFATSize, so a length other than the BPB's
// can be tried. *layout is written only on success.
bool CFATBootSector::GetLayout(uint32_t fatLength, uint32_t bytesPerSector, FATLayout* layout) const {
    const uint32_t spc = GetSectorsPerCluster();
    if (!m_fatType || !layout || spc == 0 || bytesPerSector < R::kSize) return false;
    FATLayout out;
    // Rounds up to whole sectors: 224 entries x 32 = 7,168 bytes, 14 sectors of 512.
    if (m_fatType != FS_FAT32)
        out.rootSectors = (uint64_t{GetRootEntryCount()} * kDirEntryBytes + bytesPerSector - 1) / bytesPerSector;
    out.dataOffset = GetReservedSectors() + uint64_t{GetNumberOfFATs()} * fatLength + out.rootSectors;
    const uint64_t total = GetTotalSectors();
    // Without this the unsigned subtraction below would wrap to a huge cluster count.
    if (total <= out.dataOffset) return false;
    out.clusters = (total - out.dataOffset) / spc;
    const uint64_t nibbles = m_fatType == FS_FAT12 ? 3 : m_fatType == FS_FAT16 ? 4 : 8;
    // Counted in half bytes because a FAT12 entry is 1.5 bytes: 2,847 clusters give 2,849 x 3 =
    // 8,547 nibbles, at 1,024 a sector rounded up to 9.
    out.neededFATSectors = ((out.clusters + 2) * nibbles + 2ull * bytesPerSector - 1) / (2ull * bytesPerSector);
    *layout = out;
    return true;
}
