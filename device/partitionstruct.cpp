#include "device/partitionstruct.h"

#include <cstring>

#include "tools/api/byteview.h"
#include "tools/api/text.h"

namespace {
constexpr size_t kDynamicOff = 4;
constexpr size_t kFileSystemOff = 8;
constexpr size_t kLetterOff = 12;
constexpr size_t kLabelOff = 13;
constexpr size_t kNameOff = 113;
constexpr size_t kUsbOff = 313;
constexpr size_t kMembersOff = 317;
constexpr size_t kDiskTextOff = 957;
constexpr size_t kBitLockerOff = 1469;
static_assert(kMembersOff + PartitionStruct::kMemberCount * PartitionMember::kStoredSize == kDiskTextOff);
static_assert(kDiskTextOff + PartitionStruct::kDiskTextSize == kBitLockerOff);
static_assert(kBitLockerOff + 4 == PartitionStruct::kStoredSize);
static_assert(kNameOff + 2 * PartitionStruct::kNameChars == kUsbOff);
}  // namespace

std::array<uint8_t, PartitionStruct::kStoredSize> PartitionStruct::ToBytes() const {
    std::array<uint8_t, kStoredSize> out{};
    ByteWriter w(out.data(), out.size());
    w.Le32(0, m_volumeDevice ? 1u : 0u);
    w.Le32(kDynamicOff, static_cast<uint32_t>(m_dynamic));
    w.Le32(kFileSystemOff, static_cast<uint32_t>(m_fileSystem));
    w.U8(kLetterOff, static_cast<uint8_t>(m_driveLetter));
    w.Bytes(kLabelOff, m_label, kLabelSize);
    for (size_t i = 0; i < kNameChars; ++i) w.Le16(kNameOff + 2 * i, m_name[i]);
    w.Le32(kUsbOff, static_cast<uint32_t>(m_usb));
    for (size_t i = 0; i < kMemberCount; ++i) {
        const size_t off = kMembersOff + i * PartitionMember::kStoredSize;
        w.Le64(off, m_members[i].m_firstSector);
        w.Le64(off + 8, m_members[i].m_sectorCount);
        w.Le32(off + 16, m_members[i].m_disk ? 1u : 0u);
    }
    w.Bytes(kDiskTextOff, m_diskText, kDiskTextSize);
    w.Le32(kBitLockerOff, static_cast<uint32_t>(m_bitLocker));
    return out;
}

PartitionStruct PartitionStruct::FromBytes(const uint8_t* bytes, bool* memberSet) {
    PartitionStruct p;
    ByteView v(bytes, kStoredSize);
    p.m_dynamic = v.LeS32(kDynamicOff);
    p.m_fileSystem = v.LeS32(kFileSystemOff);
    p.m_driveLetter = static_cast<char>(v.U8(kLetterOff));
    v.Copy(kLabelOff, p.m_label, kLabelSize);
    p.m_label[kLabelSize - 1] = 0;
    for (size_t i = 0; i < kNameChars; ++i) p.m_name[i] = static_cast<char16_t>(v.Le16(kNameOff + 2 * i));
    p.m_name[kNameChars - 1] = 0;
    p.m_usb = v.LeS32(kUsbOff);
    for (size_t i = 0; i < kMemberCount; ++i) {
        const size_t off = kMembersOff + i * PartitionMember::kStoredSize;
        p.m_members[i].m_firstSector = v.Le64(off);
        p.m_members[i].m_sectorCount = v.Le64(off + 8);
        if (memberSet) memberSet[i] = v.Le32(off + 16) != 0;
    }
    v.Copy(kDiskTextOff, p.m_diskText, kDiskTextSize);
    p.m_diskText[kDiskTextSize - 1] = 0;
    p.m_bitLocker = v.LeS32(kBitLockerOff);
    return p;
}

size_t PartitionStruct::MemberCount() const {
    size_t n = 0;
    while (n < kMemberCount && m_members[n].m_disk) ++n;
    return n;
}

void PartitionStruct::SetLabel(const std::string& label) {
    std::memset(m_label, 0, sizeof m_label);
    const std::string cut = CutUtf8(label, kLabelSize - 1);
    std::memcpy(m_label, cut.data(), cut.size());
}

void PartitionStruct::SetName(const std::u16string& name) {
    std::memset(m_name, 0, sizeof m_name);
    const size_t n = name.size() < kNameChars - 1 ? name.size() : kNameChars - 1;
    for (size_t i = 0; i < n; ++i) m_name[i] = name[i];
}

void PartitionStruct::SetDiskText(const std::string& text) {
    std::memset(m_diskText, 0, sizeof m_diskText);
    const std::string cut = CutUtf8(text, kDiskTextSize - 1);
    std::memcpy(m_diskText, cut.data(), cut.size());
}

std::string PartitionStruct::GetLabel() const { return std::string(m_label, strnlen(m_label, kLabelSize)); }

std::string PartitionStruct::GetNameUtf8() const {
    return Utf16ToUtf8(std::u16string_view(m_name, kNameChars), true);
}
