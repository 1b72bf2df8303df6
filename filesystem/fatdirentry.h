// One 32-byte FAT directory entry: an 8.3 entry or a long-name entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tools/api/byteview.h"

// Offsets inside a directory entry (docs/formats/fat.md).
struct FatDirEntryRaw {
    static constexpr size_t kName = 0;              // 8 bytes, blank padded
    static constexpr size_t kExtension = 8;         // 3 bytes, blank padded
    static constexpr size_t kAttributes = 11;       // u8
    static constexpr size_t kCaseFlags = 12;        // u8: lower-case marks of an 8.3 name
    static constexpr size_t kCreationTime = 14;     // u16 DOS time
    static constexpr size_t kCreationDate = 16;     // u16 DOS date
    static constexpr size_t kAccessDate = 18;       // u16 DOS date
    static constexpr size_t kFirstClusterHigh = 20; // u16
    static constexpr size_t kWriteTime = 22;        // u16 DOS time
    static constexpr size_t kWriteDate = 24;        // u16 DOS date
    static constexpr size_t kFirstClusterLow = 26;  // u16
    static constexpr size_t kSize = 28;             // u32 bytes
    static constexpr size_t kEntrySize = 32;

    static constexpr uint8_t kEndMark = 0x00;       // first name byte: no entries follow
    static constexpr uint8_t kDeletedMark = 0xE5;   // first name byte of a deleted entry
    static constexpr uint8_t kAttrVolumeLabel = 0x08;
    static constexpr uint8_t kAttrDirectory = 0x10;
    static constexpr uint8_t kAttrReserved = 0x40;  // never set on a real entry
    static constexpr uint8_t kAttrLongName = 0x0F;  // read-only|hidden|system|label

    // Windows NT and Linux store a name that fits 8.3 in one case per part
    // without a long name, and mark the parts to show in lower case.
    static constexpr uint8_t kLowerCaseBase = 0x08;
    static constexpr uint8_t kLowerCaseExtension = 0x10;
};

// The 11 name and extension bytes hold no character a short name cannot hold,
// and the first is not a blank. Tested on the raw OEM bytes.
[[nodiscard]] bool HasValidShortNameChars(std::span<const uint8_t> entry);

// A long name usable as one file name: not empty, none of ? * | \ / : " < >,
// no NUL, and not "." or "..".
[[nodiscard]] bool IsValidFileName(std::string_view name);

// Reads the caller's 32 bytes in place; they must outlive the object. A view
// shorter than 32 bytes reads as an invalid entry.
class CFATDirEntry {
public:
    CFATDirEntry() = default;
    explicit CFATDirEntry(std::span<const uint8_t> entry) : m_bytes(entry.first(entry.size() < 32 ? entry.size() : 32)) {}

    // Points at another entry and answers IsValid without the strict test.
    bool CheckEntry(std::span<const uint8_t> entry);

    [[nodiscard]] uint32_t GetFirstCluster() const;
    [[nodiscard]] uint32_t GetSize() const { return m_bytes.Le32(FatDirEntryRaw::kSize); }
    [[nodiscard]] uint8_t GetAttributes() const { return m_bytes.U8(FatDirEntryRaw::kAttributes); }
    [[nodiscard]] bool IsDirectory() const { return GetAttributes() & FatDirEntryRaw::kAttrDirectory; }
    [[nodiscard]] bool IsDeleted() const;
    [[nodiscard]] bool IsEnd() const;
    [[nodiscard]] bool IsLongNameEntry() const { return Whole() && GetAttributes() == FatDirEntryRaw::kAttrLongName; }
    [[nodiscard]] bool IsVolumeLabel() const { return Whole() && GetAttributes() == FatDirEntryRaw::kAttrVolumeLabel; }
    // The 11 raw name and extension bytes equal these (no trimming, case-sensitive).
    [[nodiscard]] bool IsNamed(std::string_view name8, std::string_view ext3) const;
    [[nodiscard]] bool IsValid(bool strict) const;
    // IsValid(false) whatever the dates: an entry of a folder read along its
    // chain is listed even when a device with a flat clock wrote day 0 or
    // month 0. Only guesses whether bytes are a folder weigh the dates.
    // strict as IsValid's.
    [[nodiscard]] bool IsWellFormed(bool strict = false) const;

    // The 8.3 name as UTF-8 (OEM bytes read as code page 437), blanks trimmed:
    // "NAME.EXT", or "NAMEEXT" with noDot (the volume-label form). The name
    // form shows the base and the extension in lower case where byte 12 marks
    // them; the label form ignores the marks. A deleted entry shows '?' for
    // its first byte. Empty when noDot is false and the bytes fail
    // HasValidShortNameChars. Rules that compare names use the raw bytes.
    [[nodiscard]] std::string GetShortName(bool noDot) const;

    // The 13 UTF-16 characters of a long-name entry up to the first NUL.
    // Callers that join several parts join these units first, so that a
    // surrogate pair split across two entries survives.
    [[nodiscard]] std::u16string GetLongNameUnits() const;
    // The part holds a NUL: the name ends in it, and what later parts hold
    // is padding.
    [[nodiscard]] bool EndsLongName() const;
    // The same part as UTF-8 (an unpaired surrogate becomes '_'); false for a
    // view shorter than an entry.
    bool GetLongNamePart(std::string& out) const;

    [[nodiscard]] std::span<const uint8_t> Bytes() const { return {m_bytes.data(), m_bytes.size()}; }

private:
    [[nodiscard]] bool Judge(bool strict, bool dates) const;
    [[nodiscard]] bool Whole() const { return m_bytes.size() == FatDirEntryRaw::kEntrySize; }

    ByteView m_bytes;
};
