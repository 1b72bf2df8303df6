// The boot sector of a FAT12, FAT16 or FAT32 volume: which of the three it is
// and the BPB fields the scan and the tree builder need. Sizes are counted in
// the device's sectors; the BPB's own bytes-per-sector field is not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tools/api/byteview.h"

// Offsets of the BPB fields read here (docs/formats/fat.md).
struct FatBootSectorRaw {
    static constexpr size_t kSectorsPerCluster = 13;  // u8
    static constexpr size_t kReservedSectors = 14;    // u16
    static constexpr size_t kNumberOfFats = 16;       // u8
    static constexpr size_t kRootEntryCount = 17;     // u16, FAT12/16
    static constexpr size_t kTotalSectors16 = 19;     // u16, FAT12/16
    static constexpr size_t kFatSize16 = 22;          // u16, FAT12/16
    static constexpr size_t kTotalSectors32 = 32;     // u32
    static constexpr size_t kFatSize32 = 36;          // u32, FAT32
    static constexpr size_t kRootCluster = 44;        // u32, FAT32
    static constexpr size_t kTypeText16 = 54;         // 8 bytes "FAT12   " / "FAT16   "
    static constexpr size_t kTypeText32 = 82;         // 8 bytes "FAT32   "
    static constexpr size_t kSignature = 510;         // 0x55 0xAA
    static constexpr size_t kSize = 512;
};

// Where the data area begins and what it holds when each table is a given
// number of sectors long (CFATBootSector::GetLayout).
struct FATLayout {
    uint64_t dataOffset = 0;   // sectors from the boot sector to cluster 2
    uint64_t rootSectors = 0;  // FAT12/16: the fixed root's sectors, a partly used last one included
    uint64_t clusters = 0;
    // Table sectors the clusters' entries and the two reserved ones fill.
    uint64_t neededFATSectors = 0;
};

// Bytes 510 and 511 are 0x55 0xAA.
[[nodiscard]] bool HasBootSignature(std::span<const uint8_t> sector);

// Reads the caller's bytes in place; they must outlive the object. A view
// shorter than 512 bytes is no FAT boot sector.
class CFATBootSector {
public:
    explicit CFATBootSector(std::span<const uint8_t> sector);
    CFATBootSector(const void* sector, size_t size)
        : CFATBootSector(std::span<const uint8_t>(static_cast<const uint8_t*>(sector), sector ? size : 0)) {}

    // FileSystemCode: 1 FAT12, 2 FAT16, 3 FAT32, 0 none.
    [[nodiscard]] int GetFATType() const { return m_fatType; }

    // Every getter but the two raw ones answers 0 for a sector of no FAT type.
    [[nodiscard]] uint8_t GetSectorsPerCluster() const;
    [[nodiscard]] uint16_t GetReservedSectors() const;
    [[nodiscard]] uint16_t GetReservedSectorsRaw() const;
    [[nodiscard]] uint8_t GetNumberOfFATs() const;
    [[nodiscard]] uint16_t GetRootEntryCount() const;
    [[nodiscard]] uint32_t GetFATSize() const;
    [[nodiscard]] uint32_t GetRootCluster() const;
    [[nodiscard]] uint32_t GetTotalSectors() const;

    // The layout when each table is fatLength sectors of bytesPerSector;
    // false for a sector of no FAT type, a sector size below 512 or a data
    // area that would begin at or past the volume's end.
    bool GetLayout(uint32_t fatLength, uint32_t bytesPerSector, FATLayout* layout) const;

private:
    int DetectFATType() const;

    ByteView m_bytes;
    int m_fatType = 0;
};
