#include "filesystem/fatprofile.h"

#include <new>
#include <vector>

#include "filesystem/datarunlist.h"
#include "filesystem/fatdirentry.h"
#include "tools/api/irsdata.h"
#include "tools/api/text.h"

namespace {

// The saved form holds the name length in 16 bits.
constexpr size_t kMaxSavedNameBytes = 0xFFFF;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Name bytes as read from a saved form: cut at the first NUL, as a C string.
std::string TerminatedName(const std::vector<char>& bytes) {
    size_t n = 0;
    while (n < bytes.size() && bytes[n] != '\0') ++n;
    return std::string(bytes.data(), n);
}

}  // namespace

FILETIME DosDateTimeToFileTime(uint16_t date, uint16_t time) {
    // DOS date: day 0-4, month 5-8, years since 1980 9-15; time: 2-second
    // units 0-4, minutes 5-10, hours 11-15.
    const int day = date & 0x1F;
    const int month = (date >> 5) & 0x0F;
    const int year = 1980 + (date >> 9);
    const int seconds = (time & 0x1F) * 2;
    const int minutes = (time >> 5) & 0x3F;
    const int hours = time >> 11;
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return 0;
    if (hours > 23 || minutes > 59 || seconds > 58) return 0;
    return CivilToFileTime(year, month, day, hours, minutes, seconds);
}

CFATProfile* CFATProfile::Create() { return new (std::nothrow) CFATProfile(); }

CFATProfile::~CFATProfile() = default;

CFATProfile* CFATProfile::CreateFromDirEntry(std::span<const uint8_t> entries, uint64_t baseLba,
                                             uint8_t sectorsPerCluster) {
    constexpr size_t kEntry = FatDirEntryRaw::kEntrySize;
    // Long-name entries come last part first: each part goes in front. The
    // UTF-16 units are joined before converting, so a surrogate pair split
    // across two entries survives. The name ends at its first NUL: a part
    // that holds one drops the parts after it.
    std::u16string units;
    bool anyLongPart = false;
    bool tooLong = false;
    size_t offset = 0;
    for (;; offset += kEntry) {
        if (offset > entries.size() || entries.size() - offset < kEntry) return nullptr;
        const CFATDirEntry entry(entries.subspan(offset, kEntry));
        if (!entry.IsLongNameEntry()) break;
        const std::u16string part = entry.GetLongNameUnits();
        anyLongPart = true;
        if (entry.EndsLongName()) {
            units = part;
            tooLong = false;
        } else if (units.size() + part.size() > kMaxLongNameUnits) {
            tooLong = true;
        } else if (!tooLong) {
            units.insert(0, part);
        }
    }
    const std::span<const uint8_t> shortBytes = entries.subspan(offset, kEntry);
    const CFATDirEntry shortEntry(shortBytes);
    const ByteView raw(shortBytes);

    std::string name;
    if (anyLongPart && !tooLong) name = Utf16ToUtf8(units);
    if (!anyLongPart || tooLong || !IsValidFileName(name)) name = shortEntry.GetShortName(false);

    CFATProfile* profile = Create();
    if (!profile) return nullptr;
    profile->StoreName(CutUtf8(name, kMaxSavedNameBytes));
    profile->m_size = raw.Le32(FatDirEntryRaw::kSize);
    profile->m_attributes = raw.U8(FatDirEntryRaw::kAttributes);
    profile->m_creationTime =
        DosDateTimeToFileTime(raw.Le16(FatDirEntryRaw::kCreationDate), raw.Le16(FatDirEntryRaw::kCreationTime));
    profile->m_writeTime =
        DosDateTimeToFileTime(raw.Le16(FatDirEntryRaw::kWriteDate), raw.Le16(FatDirEntryRaw::kWriteTime));
    profile->m_accessTime = DosDateTimeToFileTime(raw.Le16(FatDirEntryRaw::kAccessDate), 0);
    profile->SetGeometry(baseLba, sectorsPerCluster);
    if (shortEntry.IsDeleted()) profile->m_status = PROFILE_STATUS_DELETED;
    profile->m_checkState = CHECK_NONE;
    profile->m_mark = 0;
    return profile;
}

FILETIME* CFATProfile::GetCreationTime(FILETIME* out) const {
    if (out) *out = m_creationTime;
    return out;
}

FILETIME* CFATProfile::GetWriteTime(FILETIME* out) const {
    if (out) *out = m_writeTime;
    return out;
}

FILETIME* CFATProfile::GetAccessTime(FILETIME* out) const {
    if (out) *out = m_accessTime;
    return out;
}

IDataRunList* CFATProfile::CreateDataRunList() const { return CreateRunList(m_runs.get()); }

void CFATProfile::SetName(const char* name) {
    if (!name) return;
    StoreName(CutUtf8(name, kMaxSavedNameBytes));
}

void CFATProfile::SetCreationTime(const uint16_t* date, const uint16_t* time) {
    m_creationTime = date && time ? DosDateTimeToFileTime(*date, *time) : 0;
}

void CFATProfile::SetWriteTime(const uint16_t* date, const uint16_t* time) {
    m_writeTime = date && time ? DosDateTimeToFileTime(*date, *time) : 0;
}

void CFATProfile::SetAccessTime(const uint16_t* date) {
    m_accessTime = date ? DosDateTimeToFileTime(*date, 0) : 0;
}

void CFATProfile::SetDataRunList(IDataRunList* list) {
    if (!list) return;
    m_runs = MakeRunStore(list);
    delete list;
}

int CFATProfile::Save(IRSData* store) {
    const uint16_t n = static_cast<uint16_t>(m_hasName ? m_name.size() : 0);
    RSWriteValue<uint16_t>(store, n);
    if (n) store->Write(m_name.data(), n);
    RSWriteValue<uint16_t>(store, m_category);
    RSWriteValue<int64_t>(store, m_size);
    RSWriteValue<uint16_t>(store, m_attributes);
    RSWriteValue<uint64_t>(store, m_creationTime);
    RSWriteValue<uint64_t>(store, m_writeTime);
    RSWriteValue<uint64_t>(store, m_accessTime);
    RSWriteValue<uint8_t>(store, m_status.load());
    RSWriteValue<uint32_t>(store, m_firstCluster);
    RSWriteValue<uint32_t>(store, m_parentCluster);
    RSWriteValue<uint8_t>(store, m_sectorsPerCluster);
    RSWriteValue<int64_t>(store, m_baseLba);
    RSWriteValue<uint32_t>(store, static_cast<uint32_t>(m_existingPartition));
    RSWriteValue<uint32_t>(store, m_runs ? 1u : 0u);
    if (m_runs) SaveRunStore(store, *m_runs);
    return 1;
}

int CFATProfile::Load(IRSData* store) {
    const uint16_t n = RSReadValue<uint16_t>(store);
    std::vector<char> name(n);
    if (n) store->Read(name.data(), n);
    StoreName(TerminatedName(name));
    m_category = RSReadValue<uint16_t>(store);
    m_size = RSReadValue<int64_t>(store);
    m_attributes = RSReadValue<uint16_t>(store);
    m_creationTime = RSReadValue<uint64_t>(store);
    m_writeTime = RSReadValue<uint64_t>(store);
    m_accessTime = RSReadValue<uint64_t>(store);
    m_status = RSReadValue<uint8_t>(store);
    m_firstCluster = RSReadValue<uint32_t>(store);
    m_parentCluster = RSReadValue<uint32_t>(store);
    m_sectorsPerCluster = RSReadValue<uint8_t>(store);
    m_baseLba = RSReadValue<int64_t>(store);
    m_existingPartition = static_cast<int>(RSReadValue<uint32_t>(store));
    const uint32_t hasRuns = RSReadValue<uint32_t>(store);
    m_runs.reset();
    if (hasRuns) m_runs = LoadRunStore(store);
    m_checkState = CHECK_NONE;
    m_mark = 0;
    return 1;
}
