#include "filesystem/fatdirentry.h"

#include "tools/api/text.h"

namespace {

using R = FatDirEntryRaw;

// A DOS date is day (bits 0-4), month (bits 5-8), years since 1980 (bits 9-15).
bool IsDosDatePlausible(uint16_t date) {
    if (date == 0) return true;
    const unsigned day = date & 0x1F;
    const unsigned month = (date >> 5) & 0x0F;
    return month >= 1 && month <= 12 && day != 0;
}

bool IsForbiddenShortNameByte(uint8_t c) {
    if (c <= 0x19 || c == 0xFF) return true;
    switch (c) {
        case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
            return true;
        default:
            return false;
    }
}

// Byte offsets of the 13 UTF-16 characters of a long-name entry.
constexpr size_t kLongNameCharOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Lower case of the capitals code page 437 holds: ASCII, Latin-1 (Ç Ä Å Æ
// É Ñ Ö Ü) and Greek (Γ Θ Σ Φ Ω), which all sit 0x20 above their capitals.
std::string LowerCp437Text(const std::string& utf8) {
    std::u16string units = Utf8ToUtf16(utf8);
    for (char16_t& c : units) {
        if ((c >= u'A' && c <= u'Z') || (c >= 0x00C0 && c <= 0x00DE && c != 0x00D7) ||
            (c >= 0x0391 && c <= 0x03A9 && c != 0x03A2))
            c = static_cast<char16_t>(c + 0x20);
    }
    return Utf16ToUtf8(units);
}

std::string_view TrimTrailingBlanks(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

}  // namespace

bool HasValidShortNameChars(std::span<const uint8_t> entry) {
    if (entry.size() < 11) return false;
    if (entry[0] == ' ') return false;
    for (size_t i = 0; i < 11; ++i)
        if (IsForbiddenShortNameByte(entry[i])) return false;
    return true;
}

bool IsValidFileName(std::string_view name) {
    // "." and ".." name the folder itself and its parent: never a file of its own.
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(std::string_view("?*|\\/:\"<>\0", 10)) == std::string_view::npos;
}

bool CFATDirEntry::CheckEntry(std::span<const uint8_t> entry) {
    *this = CFATDirEntry(entry);
    return IsValid(false);
}

uint32_t CFATDirEntry::GetFirstCluster() const {
    return (static_cast<uint32_t>(m_bytes.Le16(R::kFirstClusterHigh)) << 16) | m_bytes.Le16(R::kFirstClusterLow);
}

bool CFATDirEntry::IsDeleted() const { return Whole() && m_bytes.U8(R::kName) == R::kDeletedMark; }

bool CFATDirEntry::IsEnd() const { return Whole() && m_bytes.U8(R::kName) == R::kEndMark; }

bool CFATDirEntry::IsNamed(std::string_view name8, std::string_view ext3) const {
    return Whole() && name8.size() == 8 && ext3.size() == 3 && m_bytes.Equals(R::kName, name8) &&
           m_bytes.Equals(R::kExtension, ext3);
}

bool CFATDirEntry::IsValid(bool strict) const { return Judge(strict, true); }

bool CFATDirEntry::IsWellFormed(bool strict) const { return Judge(strict, false); }

bool CFATDirEntry::Judge(bool strict, bool dates) const {
    if (!Whole()) return false;
    const uint8_t attr = GetAttributes();
    if (attr == R::kAttrLongName) return true;
    if (strict) {
        const uint32_t size = GetSize();
        if (attr & R::kAttrDirectory) {
            if (size != 0 && m_bytes.Le16(R::kFirstClusterHigh) != 0) return false;
        } else if ((GetFirstCluster() == 0) != (size == 0)) {
            return false;
        }
    }
    if (dates && !(IsDosDatePlausible(m_bytes.Le16(R::kCreationDate)) &&
                   IsDosDatePlausible(m_bytes.Le16(R::kWriteDate)) &&
                   IsDosDatePlausible(m_bytes.Le16(R::kAccessDate))))
        return false;
    if (attr & R::kAttrReserved) return false;
    if (attr == R::kAttrVolumeLabel) return true;
    return HasValidShortNameChars(Bytes());
}

std::string CFATDirEntry::GetShortName(bool noDot) const {
    if (!Whole()) return {};
    if (!noDot && !HasValidShortNameChars(Bytes())) return {};
    char raw[11];
    m_bytes.Copy(R::kName, raw, sizeof raw);
    if (static_cast<uint8_t>(raw[0]) == R::kDeletedMark) raw[0] = '?';
    std::string name = Cp437ToUtf8(TrimTrailingBlanks(std::string_view(raw, 8)));
    std::string ext = Cp437ToUtf8(TrimTrailingBlanks(std::string_view(raw + 8, 3)));
    if (!noDot) {
        const uint8_t marks = m_bytes.U8(R::kCaseFlags);
        if (marks & R::kLowerCaseBase) name = LowerCp437Text(name);
        if (marks & R::kLowerCaseExtension) ext = LowerCp437Text(ext);
    }
    if (ext.empty()) return name;
    return noDot ? name + ext : name + "." + ext;
}

std::u16string CFATDirEntry::GetLongNameUnits() const {
    std::u16string units;
    if (!Whole()) return units;
    for (size_t off : kLongNameCharOffsets) {
        const char16_t c = m_bytes.Le16(off);
        if (c == 0) break;  // the 0xFFFF fillers after the NUL play no part
        units.push_back(c);
    }
    return units;
}

bool CFATDirEntry::EndsLongName() const {
    if (!Whole()) return false;
    for (size_t off : kLongNameCharOffsets)
        if (m_bytes.Le16(off) == 0) return true;
    return false;
}

bool CFATDirEntry::GetLongNamePart(std::string& out) const {
    if (!Whole()) return false;
    out = Utf16ToUtf8(GetLongNameUnits());
    return true;
}
