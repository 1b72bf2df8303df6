// One volume offered to the user. Its stored form (1473 bytes, packed,
// little-endian) goes into saved scans and is matched against the live list
// when a scan is resumed, so ToBytes and FromBytes keep it byte-exact.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tools/api/filesystemcode.h"

class iDevice;
class CDevice;

// One extent of a volume on one disk (20 bytes stored).
struct PartitionMember {
    static constexpr size_t kStoredSize = 20;
    uint64_t m_firstSector = 0;  // on the disk
    uint64_t m_sectorCount = 0;
    CDevice* m_disk = nullptr;   // null ends the member table
};

struct PartitionStruct {
    static constexpr size_t kStoredSize = 1473;
    static constexpr size_t kLabelSize = 100;
    static constexpr size_t kNameChars = 100;
    static constexpr size_t kMemberCount = 32;
    static constexpr size_t kDiskTextSize = 512;

    // Offset | Size | Field
    iDevice* m_volumeDevice = nullptr;                   //    0 |   4 | device that reads the volume (pointer, not kept)
    int32_t m_dynamic = 0;                               //    4 |   4 | 0 basic partition, 1 dynamic-disk volume
    int32_t m_fileSystem = FS_UNKNOWN;                   //    8 |   4 | FileSystemCode
    char m_driveLetter = 0;                              //   12 |   1 | always 0 here: Linux has no letters
    char m_label[kLabelSize] = {};                       //   13 | 100 | volume label, NUL-terminated
    char16_t m_name[kNameChars] = {};                    //  113 | 200 | GPT partition name, UTF-16
    int32_t m_usb = 0;                                   //  313 |   4 | 1 when the disk's bus is USB
    PartitionMember m_members[kMemberCount] = {};        //  317 | 640 | member table
    char m_diskText[kDiskTextSize] = {};                 //  957 | 512 | disk display text
    int32_t m_bitLocker = 0;                             // 1469 |   4 | 1 when BitLocker protects the volume

    // Pointers do not survive a save: a non-null one is written as 1, so that a
    // reader still sees where the member table ends.
    [[nodiscard]] std::array<uint8_t, kStoredSize> ToBytes() const;
    // Pointers come back null; HasStoredDevice tells which were set.
    static PartitionStruct FromBytes(const uint8_t* bytes, bool* memberSet = nullptr /* kMemberCount flags */);

    // Members before the first one without a disk.
    [[nodiscard]] size_t MemberCount() const;

    void SetLabel(const std::string& label);
    void SetName(const std::u16string& name);
    void SetDiskText(const std::string& text);
    [[nodiscard]] std::string GetLabel() const;
    [[nodiscard]] std::string GetNameUtf8() const;
};
