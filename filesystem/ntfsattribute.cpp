#include "filesystem/ntfsattribute.h"

#include "filesystem/datarun.h"
#include "filesystem/filerecord.h"
#include "tools/api/byteview.h"
#include "tools/api/text.h"

namespace {

// The attribute as far as its own declared length reaches (at least the 8
// bytes of type and length, which the walk guarantees are in the record).
ByteView AttrView(const uint8_t* attr) {
    if (!attr) return ByteView();
    const uint32_t length = ByteView(attr, 8).Le32(4);
    return ByteView(attr, length < 8 ? 8 : length);
}

// NTFS itself forbids only '/' (and NUL, which ends a name) in a file name.
// The characters Windows refuses (" * : < > ? \ |) are written by ntfs-3g,
// macOS and the POSIX namespace, and such a record is as real as any other.
bool IsForbiddenNameChar(uint16_t c) { return c == '/'; }

}  // namespace

const uint8_t* FindAttributeIn(const uint8_t* record, int bytes, uint32_t type, int n) {
    const uint8_t* found = nullptr;
    int seen = 0;
    ForEachAttribute(record, bytes, [&](const uint8_t* attr, uint32_t) {
        if (GetAttributeType(attr) == type && seen++ == n) {
            found = attr;
            return false;
        }
        return true;
    });
    return found;
}

const uint8_t* FindAttribute(const uint8_t* record, uint32_t type, int n) {
    return FindAttributeIn(record, kFileRecordBytes, type, n);
}

// Unlike the walk, the count goes on over an end marker: NTFS leaves stale
// attributes behind it, and a length above 1000 (no attribute of a 1024-byte
// record is that long) is what stops it there.
int CountAttributes(const uint8_t* record, uint32_t type) {
    return CountAttributesIn(record, kFileRecordBytes, type);
}

int CountAttributesIn(const uint8_t* record, int bytes, uint32_t type) {
    if (!record || bytes < 24) return 0;
    const ByteView v(record, static_cast<size_t>(bytes));
    uint32_t offset = v.Le16(20);
    if (offset > kAttributeWalkLimit - 1) return 0;
    int count = 0;
    while (offset < kAttributeWalkLimit && v.Has(offset, 8)) {
        if (v.Le32(offset) == type) ++count;
        const uint32_t length = v.Le32(offset + 4);
        if (length == 0 || length > 1000) break;
        offset += length;  // both below 1016 + 1001: no wrap
    }
    return count;
}

bool HasAttributeList(const uint8_t* record) { return FindAttribute(record, kAttrAttributeList, 0) != nullptr; }

bool IsAttributeHeaderValid(const uint8_t* attr, uint32_t remaining) {
    if (!attr || remaining < 16) return false;
    const ByteView head(attr, 16);
    const uint32_t length = head.Le32(4);
    if (length > remaining) return false;
    const bool resident = head.U8(8) == 0;
    // The length must cover every fixed field the accessors read.
    if (length < (resident ? kResidentHeaderBytes : kNonResidentHeaderBytes)) return false;
    const ByteView v(attr, length);
    if (head.U8(9) != 0 && !v.Has(head.Le16(10), 2u * head.U8(9))) return false;
    if (resident) {
        return static_cast<uint64_t>(v.Le16(20)) + v.Le32(16) <= length;
    }
    const uint32_t pairsOffset = v.Le16(32);
    if (pairsOffset > length) return false;
    if (head.Le32(0) == kAttrData)
        return ValidateMappingPairs(attr + pairsOffset, static_cast<int>(length - pairsOffset));
    return true;
}

bool IsFileNameAttributeValid(const uint8_t* attr, uint32_t remaining) {
    if (!IsAttributeHeaderValid(attr, remaining) || GetAttributeType(attr) != kAttrFileName) return false;
    const ByteView v = AttrView(attr);
    const uint32_t nameLength = v.U8(88);
    if (!v.Has(kFileNameNameOffset, 2 * nameLength)) return false;
    if (nameLength == 0 || v.Le16(kFileNameNameOffset) == 0) return true;
    for (uint32_t i = 0; i < nameLength; ++i) {
        if (IsForbiddenNameChar(v.Le16(kFileNameNameOffset + 2 * i))) return false;
        if (i + 1 < nameLength && v.Le16(kFileNameNameOffset + 2 * (i + 1)) == 0) break;
    }
    return true;
}

bool IsFileNameEqual(const uint8_t* attr, std::u16string_view text) {
    const size_t end = text.find(u'\0');
    if (end != std::u16string_view::npos) text = text.substr(0, end);
    const ByteView v = AttrView(attr);
    const uint32_t nameLength = v.U8(88);
    if (text.size() != nameLength || !v.Has(kFileNameNameOffset, 2 * nameLength)) return false;
    for (uint32_t i = 0; i < nameLength; ++i)
        if (v.Le16(kFileNameNameOffset + 2 * i) != text[i]) return false;
    return true;
}

uint32_t GetAttributeType(const uint8_t* attr) { return AttrView(attr).Le32(0); }
uint32_t GetAttributeLength(const uint8_t* attr) { return AttrView(attr).Le32(4); }
bool IsAttributeResident(const uint8_t* attr) { return AttrView(attr).U8(8) == 0; }
bool IsAttributeNamed(const uint8_t* attr) { return AttrView(attr).U8(9) != 0; }
uint8_t GetAttributeNameLength(const uint8_t* attr) { return AttrView(attr).U8(9); }
uint16_t GetAttributeNameOffset(const uint8_t* attr) { return AttrView(attr).Le16(10); }
bool IsAttributeCompressed(const uint8_t* attr) { return (AttrView(attr).Le16(12) & 0x0001) != 0; }
bool IsAttributeEncrypted(const uint8_t* attr) { return (AttrView(attr).Le16(12) & 0x4000) != 0; }

uint32_t GetResidentValueLength(const uint8_t* attr) { return AttrView(attr).Le32(16); }
uint16_t GetResidentValueOffset(const uint8_t* attr) { return AttrView(attr).Le16(20); }
uint32_t GetNamedResidentLength(const uint8_t* attr) {
    return IsAttributeResident(attr) && IsAttributeNamed(attr) ? GetResidentValueLength(attr) : 0;
}

uint64_t GetAttributeFirstVcn(const uint8_t* attr) { return AttrView(attr).Le64(16); }
uint64_t GetAttributeLastVcn(const uint8_t* attr) { return AttrView(attr).Le64(24); }
uint16_t GetMappingPairsOffset(const uint8_t* attr) { return AttrView(attr).Le16(32); }
const uint8_t* GetMappingPairs(const uint8_t* attr) {
    const ByteView v = AttrView(attr);
    return v.Has(v.Le16(32), 0) ? attr + v.Le16(32) : nullptr;
}
int GetMappingPairsSize(const uint8_t* attr) {
    const ByteView v = AttrView(attr);
    const uint32_t offset = v.Le16(32);
    return offset <= v.size() ? static_cast<int>(v.size() - offset) : 0;
}
uint64_t GetAttributeAllocatedSize(const uint8_t* attr) { return AttrView(attr).Le64(40); }
uint64_t GetAttributeRealSize(const uint8_t* attr) { return AttrView(attr).Le64(48); }
uint64_t GetAttributeInitializedSize(const uint8_t* attr) { return AttrView(attr).Le64(56); }

uint32_t GetStandardInformationFlags(const uint8_t* attr) {
    const ByteView v = AttrView(attr);
    return v.Has(56, 4) ? v.Le32(56) : 0;
}
bool IsOffsetInAttributeHeader(const uint8_t* attr, uint16_t value) {
    return static_cast<uint32_t>(value) >= static_cast<uint32_t>(GetResidentValueOffset(attr)) + 40;
}

uint64_t GetFileNameParent(const uint8_t* attr) {
    const ByteView v = AttrView(attr);
    return v.Le32(24) | (static_cast<uint64_t>(v.Le16(28)) << 32);
}
uint64_t GetFileNameCreationTime(const uint8_t* attr) { return AttrView(attr).Le64(32); }
uint64_t GetFileNameModificationTime(const uint8_t* attr) { return AttrView(attr).Le64(40); }
uint64_t GetFileNameAllocatedSize(const uint8_t* attr) { return AttrView(attr).Le64(64); }
uint64_t GetFileNameDataSize(const uint8_t* attr) { return AttrView(attr).Le64(72); }
uint32_t GetFileNameFlags(const uint8_t* attr) { return AttrView(attr).Le32(80); }
bool IsFileNameReadOnly(const uint8_t* attr) { return (GetFileNameFlags(attr) & 0x1) != 0; }
bool IsFileNameEncrypted(const uint8_t* attr) { return (GetFileNameFlags(attr) & 0x4000) != 0; }
bool IsFileNameDirectory(const uint8_t* attr) { return (GetFileNameFlags(attr) & 0x10000000) != 0; }
uint8_t GetFileNameLength(const uint8_t* attr) { return AttrView(attr).U8(88); }
uint8_t GetFileNameNamespace(const uint8_t* attr) {
    const uint8_t ns = AttrView(attr).U8(89);
    return ns > 3 ? 4 : ns;
}
const uint8_t* GetFileNameName(const uint8_t* attr) { return attr ? attr + kFileNameNameOffset : nullptr; }
std::string GetFileNameUtf8(const uint8_t* attr) {
    const ByteView v = AttrView(attr);
    const ByteView name = v.Sub(kFileNameNameOffset, 2u * v.U8(88));
    return Utf16LeBytesToUtf8(name.data(), name.size());
}
