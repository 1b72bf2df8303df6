// One partition found on one disk while the disk is enumerated, and the
// readers of the partition-table records it comes from: the MBR (and the
// extended boot records of its chain) and the GPT entry array. Layouts are in
// docs/formats/partition-tables.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "device/volumemounts.h"
#include "tools/api/filesystemcode.h"

class CBasicDevice;

class CPartitionInfo {
public:
    static constexpr size_t kLabelSize = 100;
    static constexpr size_t kNameChars = 100;

    uint64_t m_firstSector = 0;     // on the disk
    uint64_t m_sectorCount = 0;
    char m_label[kLabelSize] = {};  // from the probe, NUL-terminated
    char m_driveLetter = 0;         // Linux has none: stays 0
    int32_t m_fileSystem = FS_UNKNOWN;
    std::u16string m_name;          // GPT name; empty for MBR partitions
    CBasicDevice* m_device = nullptr;  // the window of the disk, owned by the enumerator
    // Linux in place of the letter: the volume's device number and mount points.
    VolumeMountRecord m_mounts;
};

// Offsets of the MBR and of one of its 16-byte entries (an extended boot
// record has the same layout).
struct MbrRaw {
    static constexpr size_t kSize = 512;
    static constexpr size_t kEntries = 446;        // four entries of 16 bytes
    static constexpr size_t kEntrySize = 16;
    static constexpr size_t kEntryCount = 4;
    static constexpr size_t kSignature = 510;      // 0x55 0xAA
    static constexpr size_t kBootIndicator = 0;    // 0x00 or 0x80
    static constexpr size_t kType = 4;
    static constexpr size_t kStart = 8;            // u32, sectors
    static constexpr size_t kCount = 12;           // u32, sectors
};

struct MbrEntry {
    uint8_t bootIndicator = 0;
    uint8_t type = 0;
    uint32_t start = 0;
    uint32_t count = 0;
    bool used = false;  // any of its 16 bytes non-zero
};

// MBR partition types with a meaning for the walk.
constexpr uint8_t kMbrTypeExtendedChs = 0x05;
constexpr uint8_t kMbrTypeExtendedLba = 0x0F;
constexpr uint8_t kMbrTypeDynamic = 0x42;      // a dynamic disk's LDM partition
constexpr uint8_t kMbrTypeGptProtective = 0xEE;

// 0x55 0xAA and four boot indicators of 0x00 or 0x80.
[[nodiscard]] bool IsMbrSector(std::span<const uint8_t> sector);
// 0x55 0xAA with a first entry of type 0xEE.
[[nodiscard]] bool IsGptProtectiveMbr(std::span<const uint8_t> sector);
// Entry i (0 to 3) of an MBR or extended boot record; unused when out of range.
[[nodiscard]] MbrEntry ReadMbrEntry(std::span<const uint8_t> sector, size_t index);
[[nodiscard]] inline bool IsExtendedType(uint8_t type) {
    return type == kMbrTypeExtendedChs || type == kMbrTypeExtendedLba;
}

// One 128-byte GPT entry (the UEFI layout).
struct GptEntryRaw {
    static constexpr size_t kSize = 128;
    static constexpr size_t kTypeGuid = 0;    // 16 bytes
    static constexpr size_t kUniqueGuid = 16; // 16 bytes
    static constexpr size_t kFirstLba = 32;   // u64
    static constexpr size_t kLastLba = 40;    // u64, inclusive
    static constexpr size_t kAttributes = 48; // u64
    static constexpr size_t kName = 56;       // 36 UTF-16 characters
    static constexpr size_t kNameChars = 36;
};

struct GptEntry {
    std::string typeGuid;  // upper-case text form
    uint64_t firstLba = 0;
    uint64_t lastLba = 0;
    std::u16string name;   // to its first NUL
};

// The standard text form of a GUID stored in the mixed-endian layout:
// "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7". Needs 16 bytes.
[[nodiscard]] std::string FormatGuid(std::span<const uint8_t> bytes);
[[nodiscard]] GptEntry ReadGptEntry(std::span<const uint8_t> entry);
// Whether a type GUID is one the disk list takes (the published Windows,
// EFI, Linux, BSD, Apple and Solaris types, and Linux filesystem data).
[[nodiscard]] bool IsAcceptedGptType(const std::string& typeGuid);
