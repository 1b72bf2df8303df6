#include "tools/api/api.h"

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "tools/api/text.h"

std::string FormatByteSize(uint64_t bytes) {
    const uint32_t high = static_cast<uint32_t>(bytes >> 32);
    const uint32_t low = static_cast<uint32_t>(bytes);
    if (high != 0 || low > 0x40000000u) return Format("%.2f GB", static_cast<double>(bytes) / 1048576000.0);
    if (low > 0x100000u) return Format("%.2f MB", static_cast<double>(bytes) / 1024000.0);
    if (low > 0x400u) return Format("%.2f KB", static_cast<double>(bytes) / 1000.0);
    return Format("%.2f B", static_cast<double>(bytes));
}

namespace {
constexpr uint64_t kTicksPerSecond = 10000000ull;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDays1601To1970 = 134774;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}
}  // namespace

bool FileTimeToCivil(FILETIME time, CivilTime* out) {
    if (!out || time >= 0x8000000000000000ull) return false;
    const uint64_t seconds = time / kTicksPerSecond;
    const int64_t days = static_cast<int64_t>(seconds / 86400) - kDays1601To1970;
    const uint64_t rest = seconds % 86400;
    int64_t y;
    unsigned m, d;
    CivilFromDays(days, &y, &m, &d);
    out->year = static_cast<int>(y);
    out->month = static_cast<int>(m);
    out->day = static_cast<int>(d);
    out->hour = static_cast<int>(rest / 3600);
    out->minute = static_cast<int>(rest / 60 % 60);
    out->second = static_cast<int>(rest % 60);
    out->milliseconds = static_cast<int>(time % kTicksPerSecond / 10000);
    return true;
}

FILETIME CivilToFileTime(int year, int month, int day, int hour, int minute, int second) {
    const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kDays1601To1970;
    if (days < 0) return 0;
    const uint64_t seconds = static_cast<uint64_t>(days) * 86400 + static_cast<uint64_t>(hour) * 3600 +
                             static_cast<uint64_t>(minute) * 60 + static_cast<uint64_t>(second);
    return seconds * kTicksPerSecond;
}

std::string FormatFileTime(FILETIME time) {
    CivilTime c{};
    if (!FileTimeToCivil(time, &c)) return {};
    return Format("%d-%d-%d %d:%d:%d", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

std::string FormatFileTime(const FILETIME* time) { return time ? FormatFileTime(*time) : std::string(); }

std::string GetFileSystemName(int code) {
    switch (code) {
        case FS_UNKNOWN: return "Unknown";
        case FS_FAT12: return "FAT12";
        case FS_FAT16: return "FAT16";
        case FS_FAT32: return "FAT32";
        case FS_NTFS: return "NTFS";
        case FS_EXT2: return "EXT2";
        case FS_EXT3: return "EXT3";
        case FS_RAW: return "RAW";
        default: return {};
    }
}

namespace {
struct CategoryList {
    FILE_CATEGORY category;
    std::vector<std::string_view> extensions;
};

const std::array<CategoryList, 5>& CategoryLists() {
    static const std::array<CategoryList, 5> lists = {{
        {FILE_CATEGORY_PICTURE,
         {".3DS", ".JPEG", ".3DM", ".ABR", ".ACB", ".ADO", ".ALBM", ".ANI", ".ARW", ".BLD", ".BMP", ".CUR",
          ".CAM", ".CAR", ".CR2", ".RAF", ".CRW", ".CSH", ".CTG", ".DCM", ".DCR", ".DNG", ".DP", ".DPX",
          ".DSC", ".DWG", ".EMF", ".ERS", ".EXS", ".FH10", ".FH5", ".GIF", ".GP5", ".ICC", ".ICO", ".INDD",
          ".JNG", ".JPG", ".PNG", ".PSD", ".RAW", ".RW2", ".NEF", ".XV", ".WDP", ".WMF", ".X3F", ".PBM",
          ".PCT", ".PSB", ".PEF", ".PSP", ".PSF", ".MAX", ".MPO", ".MRW", ".ORF", ".TIF", ".HEIC"}},
        {FILE_CATEGORY_ARCHIVE,
         {".7Z", ".A", ".ACE", ".ARJ", ".BKF", ".BZ2", ".CAB", ".DAR", ".DEB", ".DUMP", ".GZ", ".LZH",
          ".LZO", ".PAR2", ".RAR", ".RPM", ".STU", ".TAR", ".VBM", ".WIM", ".XZ", ".ZIP"}},
        {FILE_CATEGORY_MULTIMEDIA,
         {".3G2", ".3GP", ".AEP", ".AIF", ".ALL", ".ALS", ".APE", ".ARI", ".ASF", ".ASL", ".AU", ".AVI",
          ".CDA", ".CDD", ".CDL", ".CDT", ".CUE", ".DAD", ".DJV", ".DV", ".FLAC", ".FLA", ".FLV", ".IDF",
          ".IDX", ".IFO", ".ISO", ".ITU", ".M2T", ".M2TS", ".M3U", ".MB", ".MFA", ".MID", ".MKV", ".MLV",
          ".MNG", ".MOV", ".MP3", ".MP4", ".MPG", ".MP", ".OGG", ".OGM", ".OGV", ".PVP", ".WMV", ".SWF",
          ".TS", ".TOD", ".SWC", ".WAV"}},
        {FILE_CATEGORY_OFFICE,
         {".AI", ".CSV", ".CWK", ".DOC", ".DOCX", ".FB2", ".FP12", ".KMY", ".LYX", ".MDB", ".NJX", ".ODG",
          ".ODP", ".ODS", ".ODT", ".ONE", ".PAGES", ".PAP", ".PPT", ".PPTX", ".PUB", ".PBB", ".QBW", ".QPW",
          ".RTF", ".SDA", ".SDC", ".SDD", ".SDW", ".SLK", ".SAV", ".SNT", ".SXC", ".SXD", ".SXI", ".SXW",
          ".TEX", ".TXT", ".VSD", ".WPD", ".WPS", ".XLR", ".XLS", ".XLSX", ".WDB", ".WK4", ".WKS", ".PDF"}},
        {FILE_CATEGORY_EMAIL, {".PST", ".DBX", ".EDB", ".NSF", ".EML"}},
    }};
    return lists;
}
}  // namespace

FILE_CATEGORY GetExtensionCategory(const std::string& extension) {
    for (const auto& list : CategoryLists())
        for (std::string_view e : list.extensions)
            if (extension == e) return list.category;
    return FILE_CATEGORY_OTHER;
}

bool IsImageExtension(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string ext = ToUpperAscii(name.substr(dot));
    for (std::string_view image : {".JPG", ".BMP", ".ICO", ".PNG", ".GIF", ".WMF", ".EMF"})
        if (ext == image) return true;
    return false;
}

std::string GetModuleDirectory() { return platform::ExecutableDirectory(); }

bool GetModuleDirectory(char* buffer, int size) {
    if (!buffer || size <= 0) return false;
    const std::string dir = platform::ExecutableDirectory();
    if (dir.empty() || dir.size() + 1 > static_cast<size_t>(size)) return false;
    std::memcpy(buffer, dir.c_str(), dir.size() + 1);
    return true;
}
