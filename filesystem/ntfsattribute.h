// NTFS attributes inside a FILE record: the walk that finds them, the header
// validity tests, and the field accessors.
//
// Attribute header:
// Offset | Size | Meaning
//      0 |    4 | type (0xFFFFFFFF ends the record's attributes)
//      4 |    4 | length of the whole attribute
//      8 |    1 | non-resident flag
//      9 |    1 | name length in UTF-16 characters
//     10 |    2 | name offset
//     12 |    2 | flags: 0x0001 compressed, 0x4000 encrypted
//     14 |    2 | attribute id
// Resident (header at least 24 bytes):
//     16 |    4 | value length
//     20 |    2 | value offset
// Non-resident (header at least 64 bytes):
//     16 |    8 | first VCN of this extent
//     24 |    8 | last VCN of this extent
//     32 |    2 | mapping pairs offset
//     34 |    2 | compression unit
//     40 |    8 | allocated size
//     48 |    8 | real size
//     56 |    8 | initialized size
//
// An attribute pointer points into a record buffer. Every accessor reads only
// inside the attribute's own declared length (a field beyond it reads as 0);
// IsAttributeHeaderValid makes sure that length lies inside the record and
// covers the fixed fields, so a validated record is never read past.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>

#include "tools/api/byteview.h"

class CFileRecordBuffer;

constexpr uint32_t kAttrStandardInformation = 0x10;
constexpr uint32_t kAttrAttributeList = 0x20;
constexpr uint32_t kAttrFileName = 0x30;
constexpr uint32_t kAttrVolumeName = 0x60;
constexpr uint32_t kAttrData = 0x80;
constexpr uint32_t kAttrIndexRoot = 0x90;
constexpr uint32_t kAttrIndexAllocation = 0xA0;
constexpr uint32_t kAttrLoggedUtilityStream = 0x100;
constexpr uint32_t kAttrEnd = 0xFFFFFFFF;

// The walk stops below this offset: 8 bytes (type and length) must remain in
// a 1024-byte record.
constexpr uint32_t kAttributeWalkLimit = 1016;
constexpr uint32_t kResidentHeaderBytes = 24;
constexpr uint32_t kNonResidentHeaderBytes = 64;

// Calls fn(attribute, offset) for each attribute from the first-attribute
// offset until the end marker, a length of 0, the walk limit or the end of
// `bytes`; fn returns false to stop. A template: the scan walks every record
// it meets.
template <typename Fn>
void ForEachAttribute(const uint8_t* record, int bytes, Fn&& fn) {
    if (!record || bytes < 24) return;
    const ByteView v(record, static_cast<size_t>(bytes));
    uint32_t offset = v.Le16(20);
    while (offset < kAttributeWalkLimit && v.Has(offset, 8)) {
        if (v.Le32(offset) == kAttrEnd) return;
        if (!fn(record + offset, offset)) return;
        const uint32_t length = v.Le32(offset + 4);
        if (length == 0) return;
        if (length >= kAttributeWalkLimit - offset) return;  // no wrap-around
        offset += length;
    }
}

// The n-th (from 0) attribute of a type in a 1024-byte record, or null.
[[nodiscard]] const uint8_t* FindAttribute(const uint8_t* record, uint32_t type, int n);
[[nodiscard]] const uint8_t* FindAttributeIn(const uint8_t* record, int bytes, uint32_t type, int n);
// Attributes of a type; the end marker does not stop this count (see the .cpp).
[[nodiscard]] int CountAttributes(const uint8_t* record, uint32_t type);
[[nodiscard]] int CountAttributesIn(const uint8_t* record, int bytes, uint32_t type);
[[nodiscard]] bool HasAttributeList(const uint8_t* record);

[[nodiscard]] bool IsAttributeHeaderValid(const uint8_t* attr, uint32_t remaining);
// A $FILE_NAME whose name lies inside the attribute and holds no '/' before
// its end (a 0 unit ends it early).
[[nodiscard]] bool IsFileNameAttributeValid(const uint8_t* attr, uint32_t remaining);
[[nodiscard]] bool IsFileNameEqual(const uint8_t* attr, std::u16string_view text);

// Header.
[[nodiscard]] uint32_t GetAttributeType(const uint8_t* attr);
[[nodiscard]] uint32_t GetAttributeLength(const uint8_t* attr);
[[nodiscard]] bool IsAttributeResident(const uint8_t* attr);
[[nodiscard]] bool IsAttributeNamed(const uint8_t* attr);
[[nodiscard]] uint8_t GetAttributeNameLength(const uint8_t* attr);
[[nodiscard]] uint16_t GetAttributeNameOffset(const uint8_t* attr);
[[nodiscard]] bool IsAttributeCompressed(const uint8_t* attr);
[[nodiscard]] bool IsAttributeEncrypted(const uint8_t* attr);
// Resident.
[[nodiscard]] uint32_t GetResidentValueLength(const uint8_t* attr);
[[nodiscard]] uint16_t GetResidentValueOffset(const uint8_t* attr);
[[nodiscard]] uint32_t GetNamedResidentLength(const uint8_t* attr);
// Non-resident.
[[nodiscard]] uint64_t GetAttributeFirstVcn(const uint8_t* attr);
[[nodiscard]] uint64_t GetAttributeLastVcn(const uint8_t* attr);
[[nodiscard]] uint16_t GetMappingPairsOffset(const uint8_t* attr);
// Null when the offset lies past the attribute's length.
[[nodiscard]] const uint8_t* GetMappingPairs(const uint8_t* attr);
// Attribute length minus the mapping-pairs offset; 0 when that is negative.
[[nodiscard]] int GetMappingPairsSize(const uint8_t* attr);
[[nodiscard]] uint64_t GetAttributeAllocatedSize(const uint8_t* attr);
[[nodiscard]] uint64_t GetAttributeRealSize(const uint8_t* attr);
[[nodiscard]] uint64_t GetAttributeInitializedSize(const uint8_t* attr);

// $STANDARD_INFORMATION: flags at header offset 56 (0x02 hidden, 0x04
// system); 0 when the attribute is too short to hold them.
[[nodiscard]] uint32_t GetStandardInformationFlags(const uint8_t* attr);
[[nodiscard]] bool IsOffsetInAttributeHeader(const uint8_t* attr, uint16_t value);

// $FILE_NAME, value at header offset 24:
// Value off | Size | Meaning
//         0 |    6 | parent record number (48 bits)
//         6 |    2 | parent sequence number
//         8 |    8 | creation time (FILETIME)
//        16 |    8 | modification time (FILETIME)
//        24 |   16 | MFT change and access times
//        40 |    8 | allocated size
//        48 |    8 | real size
//        56 |    4 | flags: 0x1 read-only, 0x4000 encrypted, 0x10000000 directory
//        60 |    4 | reparse value
//        64 |    1 | name length in characters
//        65 |    1 | namespace: 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
//        66 |  2*n | name, UTF-16LE, not terminated
constexpr uint32_t kFileNameNameOffset = 90;  // header offset of the name
[[nodiscard]] uint64_t GetFileNameParent(const uint8_t* attr);
[[nodiscard]] uint64_t GetFileNameCreationTime(const uint8_t* attr);
[[nodiscard]] uint64_t GetFileNameModificationTime(const uint8_t* attr);
[[nodiscard]] uint64_t GetFileNameAllocatedSize(const uint8_t* attr);
[[nodiscard]] uint64_t GetFileNameDataSize(const uint8_t* attr);
[[nodiscard]] uint32_t GetFileNameFlags(const uint8_t* attr);
[[nodiscard]] bool IsFileNameReadOnly(const uint8_t* attr);
[[nodiscard]] bool IsFileNameEncrypted(const uint8_t* attr);
[[nodiscard]] bool IsFileNameDirectory(const uint8_t* attr);
[[nodiscard]] uint8_t GetFileNameLength(const uint8_t* attr);
[[nodiscard]] uint8_t GetFileNameNamespace(const uint8_t* attr);
// Pointer to the UTF-16LE name bytes (2 x GetFileNameLength of them).
[[nodiscard]] const uint8_t* GetFileNameName(const uint8_t* attr);
// The name as UTF-8 (an unpaired surrogate becomes '_').
[[nodiscard]] std::string GetFileNameUtf8(const uint8_t* attr);
