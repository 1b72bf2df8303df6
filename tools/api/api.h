// Shared helpers: sizes, file times and file-system codes as display text;
// extension categories; the program's folder. Sector counts and volume
// records are formatted in device/devicetext.h, beside the state store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/api/filesystemcode.h"

// File times are FILETIME values: 100 ns units since 1601-01-01, UTC.
using FILETIME = uint64_t;

enum FILE_CATEGORY : uint16_t {
    FILE_CATEGORY_PICTURE = 1017,
    FILE_CATEGORY_ARCHIVE = 1018,
    FILE_CATEGORY_MULTIMEDIA = 1019,
    FILE_CATEGORY_OFFICE = 1020,
    FILE_CATEGORY_EMAIL = 1021,
    FILE_CATEGORY_OTHER = 1022,
};

// "%.2f GB" above 1 GiB (divided by 1,048,576,000), "%.2f MB" above 1 MiB
// (divided by 1,024,000), "%.2f KB" above 1024 (divided by 1000), else "%.2f B".
// The odd divisors are the program's long-standing display and are kept.
std::string FormatByteSize(uint64_t bytes);
// "%d-%d-%d %d:%d:%d" without leading zeros, no time-zone conversion; empty
// for a value no calendar date can hold (0x8000000000000000 and above).
std::string FormatFileTime(const FILETIME* time);
std::string FormatFileTime(FILETIME time);
// "Unknown", "FAT12", "FAT16", "FAT32", "NTFS", "EXT2", "EXT3", "RAW"; empty otherwise.
std::string GetFileSystemName(int code);
// Category of an upper-case extension with its dot (".JPG"); case-sensitive.
FILE_CATEGORY GetExtensionCategory(const std::string& extension);
// Whether the name's extension, in any case, is a picture the preview can
// show (".JPG", ".BMP", ".ICO", ".PNG", ".GIF", ".WMF", ".EMF"). The name is
// only read: it is the one Recover writes.
bool IsImageExtension(std::string_view name);
// The program's folder with its trailing '/'; false when the buffer is null,
// its size is not positive, or the path does not fit.
bool GetModuleDirectory(char* buffer, int size);
std::string GetModuleDirectory();

// Calendar fields of a FILETIME (UTC); false for values of 2^63 and above.
struct CivilTime {
    int year, month, day, hour, minute, second;
    int milliseconds;
};
bool FileTimeToCivil(FILETIME time, CivilTime* out);
// FILETIME of a calendar time (UTC).
FILETIME CivilToFileTime(int year, int month, int day, int hour, int minute, int second);
