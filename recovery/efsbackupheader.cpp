/*
 * Builds the fixed-layout headers that frame a raw EFS stream and reads the $EFS length back from
 * the first. Each Init zeroes its array before writing, so unwritten fields stay zero.
 * SetEfsStreamBytes patches one field and needs Init run before it.
 */
#include "recovery/efsbackupheader.h"

#include <algorithm>
#include <string_view>

#include "tools/api/byteview.h"

namespace {

// ASCII tag as UTF-16LE, two bytes a character.
void PutTag(ByteWriter& w, size_t off, std::string_view tag) {
    for (size_t i = 0; i < tag.size(); ++i) w.Le16(off + 2 * i, static_cast<uint8_t>(tag[i]));
}

// A tag running past the end of the view counts as a mismatch.
bool HasTag(const ByteView& v, size_t off, std::string_view tag) {
    for (size_t i = 0; i < tag.size(); ++i)
        if (!v.Has(off + 2 * i, 2) || v.Le16(off + 2 * i) != static_cast<uint8_t>(tag[i])) return false;
    return true;
}

// Equals the header bytes from offset 50 to its end at 66.
constexpr uint32_t kEfsLengthBase = 16;

}  // namespace

void CEfsBackupHeader::Init() {
    m_bytes.fill(0);
    ByteWriter w(m_bytes.data(), m_bytes.size());
    w.Le32(0, 256);
    PutTag(w, 4, "ROBS");
    w.Le32(20, 30);
    PutTag(w, 24, "NTFS");
    w.Le32(44, 2);
    w.Le16(48, 0x1910);
    w.Le32(kEfsLengthOffset, kEfsLengthBase);
    PutTag(w, 54, "GURE");
}

void CEfsBackupHeader::SetEfsStreamBytes(uint32_t efsBytes) {
    ByteWriter(m_bytes.data(), m_bytes.size()).Le32(kEfsLengthOffset, kEfsLengthBase + efsBytes);
}

std::optional<uint32_t> CEfsBackupHeader::ParseEfsStreamBytes(std::span<const uint8_t> bytes) {
    const ByteView v(bytes);
    // The length test comes first because the reads after it rely on it; longer input passes.
    if (!v.Has(0, kBytes) || v.Le32(0) != 256 || !HasTag(v, 4, "ROBS") || !HasTag(v, 54, "GURE")) return std::nullopt;
    const uint32_t field = v.Le32(kEfsLengthOffset);
    // A smaller value would wrap in the subtraction; exactly 16 gives 0, an empty stream.
    if (field < kEfsLengthBase) return std::nullopt;
    return field - kEfsLengthBase;
}

void CEfsStreamHeader::Init() {
    m_bytes.fill(0);
    ByteWriter w(m_bytes.data(), m_bytes.size());
    w.Le32(0, kBytes);
    PutTag(w, 4, "NTFS");
    w.Le32(24, 14);
    PutTag(w, 28, "::$DATA");
}

void CEfsBlockHeader::Init(uint32_t index, uint32_t dataBytes, uint64_t fileBytesLeft) {
    m_bytes.fill(0);
    ByteWriter w(m_bytes.data(), m_bytes.size());
    const uint32_t n = std::min(dataBytes, kMaxBlockBytes);
    // Compared in 64 bits before narrowing, so files over 4 GiB keep their count. With 1,024
    // ciphertext bytes and 1,000 left, n is 1,024 and this is 1,000.
    const uint32_t fileBytes = static_cast<uint32_t>(std::min<uint64_t>(n, fileBytesLeft));
    w.Le32(0, kBytes + n);
    PutTag(w, 4, "GURE");
    w.Le16(18, static_cast<uint16_t>(index));
    w.Le32(24, 0x1F0);
    w.Le32(28, fileBytes);
    w.Le32(32, fileBytes);
    w.Le32(36, 0x10100000);
    w.Le32(40, 0x0001010B);
    w.Le32(44, n);
}
