#include "device/partitioninfo.h"

#include <algorithm>
#include <array>

#include "tools/api/byteview.h"
#include "tools/api/text.h"

namespace {

// Partition type GUIDs the disk list takes: MBR scheme, EFI system, Microsoft
// reserved, basic data, LDM metadata and data, Windows recovery, IBM GPFS,
// HP-UX, Linux RAID, swap, LVM and reserved, FreeBSD, Apple and Solaris.
constexpr std::array<const char*, 40> kAcceptedTypes = {
    "024DEE41-33E7-11D3-9D69-0008C781F39F", "C12A7328-F81F-11D2-BA4B-00A0C93EC93B",
    "E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7",
    "5808C8AA-7E8F-42E0-85D2-E1E90434CFB3", "AF9B60A0-1431-4F62-BC68-3311714A69AD",
    "DE94BBA4-06D1-4D40-A16A-BFD50179D6AC", "37AFFC90-EF7D-4E96-91C3-2D7AE055B174",
    "75894C1E-3AEB-11D3-B7C1-7B03A0000000", "E2A1E728-32E3-11D6-A682-7B03A0000000",
    "A19D880F-05FC-4D3B-A006-743F0F84911E", "0657FD6D-A4AB-43C4-84E5-0933C84B4F4F",
    "E6D6D379-F507-44C2-A23C-238F2A3DF928", "8DA63339-0007-60C0-C436-083AC8230908",
    "516E7CB4-6ECF-11D6-8FF8-00022D09712B", "516E7CB5-6ECF-11D6-8FF8-00022D09712B",
    "516E7CB6-6ECF-11D6-8FF8-00022D09712B", "516E7CB8-6ECF-11D6-8FF8-00022D09712B",
    "7C3457EF-0000-11AA-AA11-00306543ECAC", "48465300-0000-11AA-AA11-00306543ECAC",
    "55465300-0000-11AA-AA11-00306543ECAC", "52414944-0000-11AA-AA11-00306543ECAC",
    "52414944-5F4F-11AA-AA11-00306543ECAC", "426F6F74-0000-11AA-AA11-00306543ECAC",
    "4C616265-6C00-11AA-AA11-00306543ECAC", "5265636F-7665-11AA-AA11-00306543ECAC",
    "53746F72-6167-11AA-AA11-00306543ECAC", "6A898CC3-1DD2-11B2-99A6-080020736631",
    "6A82CB45-1DD2-11B2-99A6-080020736631", "6A85CF4D-1DD2-11B2-99A6-080020736631",
    "6A87C46F-1DD2-11B2-99A6-080020736631", "6A8B642B-1DD2-11B2-99A6-080020736631",
    "6A8EF2E9-1DD2-11B2-99A6-080020736631", "6A90BA39-1DD2-11B2-99A6-080020736631",
    "6A9283A5-1DD2-11B2-99A6-080020736631", "6A945A3B-1DD2-11B2-99A6-080020736631",
    "6A9630D1-1DD2-11B2-99A6-080020736631", "6A980767-1DD2-11B2-99A6-080020736631",
    "6A96237F-1DD2-11B2-99A6-080020736631", "6A8D2AC7-1DD2-11B2-99A6-080020736631",
};

// Linux tools (sgdisk 8300, sfdisk's default) give FAT and NTFS partitions
// this type, so the disk list takes it beside basic data.
constexpr const char* kLinuxFilesystemData = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";

}  // namespace

bool IsMbrSector(std::span<const uint8_t> sector) {
    ByteView v(sector);
    if (!v.Has(0, MbrRaw::kSize)) return false;
    if (v.U8(MbrRaw::kSignature) != 0x55 || v.U8(MbrRaw::kSignature + 1) != 0xAA) return false;
    for (size_t i = 0; i < MbrRaw::kEntryCount; ++i) {
        const uint8_t boot = v.U8(MbrRaw::kEntries + i * MbrRaw::kEntrySize + MbrRaw::kBootIndicator);
        if (boot != 0x00 && boot != 0x80) return false;
    }
    return true;
}

bool IsGptProtectiveMbr(std::span<const uint8_t> sector) {
    ByteView v(sector);
    return v.Has(0, MbrRaw::kSize) && v.U8(MbrRaw::kSignature) == 0x55 && v.U8(MbrRaw::kSignature + 1) == 0xAA &&
           v.U8(MbrRaw::kEntries + MbrRaw::kType) == kMbrTypeGptProtective;
}

MbrEntry ReadMbrEntry(std::span<const uint8_t> sector, size_t index) {
    MbrEntry e;
    if (index >= MbrRaw::kEntryCount) return e;
    const ByteView v = ByteView(sector).Sub(MbrRaw::kEntries + index * MbrRaw::kEntrySize, MbrRaw::kEntrySize);
    if (v.empty()) return e;
    e.bootIndicator = v.U8(MbrRaw::kBootIndicator);
    e.type = v.U8(MbrRaw::kType);
    e.start = v.Le32(MbrRaw::kStart);
    e.count = v.Le32(MbrRaw::kCount);
    for (size_t i = 0; i < MbrRaw::kEntrySize; ++i) e.used = e.used || v.U8(i) != 0;
    return e;
}

std::string FormatGuid(std::span<const uint8_t> bytes) {
    ByteView v(bytes);
    if (!v.Has(0, 16)) return {};
    std::string text = Format("%08X-%04X-%04X-", v.Le32(0), v.Le16(4), v.Le16(6));
    for (size_t i = 8; i < 16; ++i) {
        text += Format("%02X", v.U8(i));
        if (i == 9) text += '-';
    }
    return text;
}

GptEntry ReadGptEntry(std::span<const uint8_t> entry) {
    GptEntry e;
    ByteView v(entry);
    if (!v.Has(0, GptEntryRaw::kSize)) return e;
    e.typeGuid = FormatGuid(entry.subspan(GptEntryRaw::kTypeGuid, 16));
    e.firstLba = v.Le64(GptEntryRaw::kFirstLba);
    e.lastLba = v.Le64(GptEntryRaw::kLastLba);
    for (size_t i = 0; i < GptEntryRaw::kNameChars; ++i) {
        const char16_t c = static_cast<char16_t>(v.Le16(GptEntryRaw::kName + 2 * i));
        if (c == 0) break;
        e.name.push_back(c);
    }
    return e;
}

bool IsAcceptedGptType(const std::string& typeGuid) {
    if (typeGuid == kLinuxFilesystemData) return true;
    return std::any_of(kAcceptedTypes.begin(), kAcceptedTypes.end(),
                       [&](const char* t) { return typeGuid == t; });
}
