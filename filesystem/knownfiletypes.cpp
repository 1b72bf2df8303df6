#include "filesystem/knownfiletypes.h"

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "device/database.h"
#include "filesystem/rawfileinfolist.h"
#include "filesystem/searchedpartitioninfo.h"
#include "tools/api/text.h"

const char g_rawFileTypeNames[RAW_FILE_TYPE_COUNT][RAW_TYPE_NAME_SIZE] = {
    "Raw",  // 0
    "3GP",  // 1
    "ADP",  // 2
    "ANI",  // 3
    "AI",  // 4
    "ASF",  // 5
    "AU",  // 6
    "AVI",  // 7
    "BMP",  // 8
    "CAB",  // 9
    "CDR",  // 10
    "CHM",  // 11
    "CLK",  // 12
    "CMX",  // 13
    "CPT",  // 14
    "CRW",  // 15
    "CSL",  // 16
    "CUR",  // 17
    "DBX",  // 18
    "DOC",  // 19
    "DWG",  // 20
    "DXF",  // 21
    "EMF",  // 22
    "EPS",  // 23
    "FLV",  // 24
    "GIF",  // 25
    "GZ",  // 26
    "HTML",  // 27
    "HTML",  // 28
    "ICO",  // 29
    "JPG",  // 30
    "JPG",  // 31
    "LZH",  // 32
    "MAX",  // 33
    "MID",  // 34
    "MDB",  // 35
    "MNY",  // 36
    "MOF",  // 37
    "MOV",  // 38
    "MP3",  // 39
    "MP4",  // 40
    "OGG",  // 41
    "MPP",  // 42
    "OLE",  // 43
    "ONE",  // 44
    "PDF",  // 45
    "PNG",  // 46
    "PPT",  // 47
    "PUB",  // 48
    "PSD",  // 49
    "PSP",  // 50
    "PST",  // 51
    "QPW",  // 52
    "RAR",  // 53
    "RIFF",  // 54
    "RTF",  // 55
    "SHW",  // 56
    "SWF",  // 57
    "TAR",  // 58
    "TIF",  // 59
    "VSD",  // 60
    "WAV",  // 61
    "WPD",  // 62
    "WPG",  // 63
    "WMF",  // 64
    "XLS",  // 65
    "ZIP",  // 66
    "XLSX",  // 67
    "PPTX",  // 68
    "VSD",  // 69
    "PAGES",  // 70
    "NUMBERS",  // 71
    "KEY",  // 72
    "WMV",  // 73
    "WMA",  // 74
    "MKV",  // 75
    "ARW",  // 76
    "CR2",  // 77
    "NEF",  // 78
    "RAF",  // 79
    "DNG",  // 80
    "DNG",  // 81
    "PEF",  // 82
    "DAT",  // 83
    "IND",  // 84
    "DOCX",  // 85
};

const char g_rawTypeDescriptions[RAW_FILE_TYPE_COUNT][RAW_TYPE_DESCRIPTION_SIZE] = {
    "Raw",  // 0
    "3GP (3GP Video File)",  // 1
    "ADP",  // 2
    "ANI",  // 3
    "AI",  // 4
    "ASF (Advanced Streaming Format)",  // 5
    "AU (Sun/NeXT audio data)",  // 6
    "AVI (Advanced Streaming Format)",  // 7
    "BMP (bitmap image)",  // 8
    "CAB (Microsoft Cabinet archive)",  // 9
    "CDR (CorelDRAW File",  // 10
    "CHM (MS Windows HtmlHelp Data)",  // 11
    "CLK",  // 12
    "CMX",  // 13
    "CPT",  // 14
    "CRW (Canon Raw picture)",  // 15
    "CSL",  // 16
    "CUR (Cursor FIle)",  // 17
    "DBX (Outlook Express)",  // 18
    "DOC (Microsoft Office Document)",  // 19
    "DWG (AutoCAD)",  // 20
    "DXF (Drawing Interchange File)",  // 21
    "EMF (Windows Enhanced MetaFile)",  // 22
    "EPS (Encapsulated Post Script File)",  // 23
    "FLV (Macromedia)",  // 24
    "GIF (Graphic Interchange Format)",  // 25
    "GZ (gzip compressed data)",  // 26
    "HTML (HyperText Mark-up Language File)",  // 27
    "HTML (HyperText Mark-up Language File)",  // 28
    "ICO (Windows Icon)",  // 29
    "JPG (JPG picture)",  // 30
    "JPG (JPG photo)",  // 31
    "LZH (lzh&LArc archive)",  // 32
    "MAX (PaperPort)",  // 33
    "MID (Musical Instrument Digital Interface)",  // 34
    "MDB (Access Data Base)",  // 35
    "MNY",  // 36
    "MOF",  // 37
    "MOV (QuickTime Video)",  // 38
    "MP3 (MP3 audio)",  // 39
    "MP4 (MPEG-4 File)",  // 40
    "OGG (OGG audio)",  // 41
    "MPP",  // 42
    "OLE",  // 43
    "ONE (Microsoft OneNote)",  // 44
    "PDF (Portable Document Format)",  // 45
    "PNG (Portable Multiple-Image Network Graphics)",  // 46
    "PPT (Microsoft Office Powerpoint)",  // 47
    "PUB (Microsoft Office Publisher File)",  // 48
    "PSD (Adobe Photoshop Image)",  // 49
    "PSP (Paint Shop Pro Image File)",  // 50
    "PST (Outlook File)",  // 51
    "QPW",  // 52
    "RAR (Rar archive)",  // 53
    "RIFF (RIFF audio&video)",  // 54
    "RTF (Text files with header)",  // 55
    "SHW",  // 56
    "SWF (Compressed flash)",  // 57
    "TAR (tar archive)",  // 58
    "TIF (Tag Image File Format)",  // 59
    "VSD (Microsoft Office Visio)",  // 60
    "WAV (Wave Audio Files)",  // 61
    "WPD (OpenCanvas\xEF\xBC\x89",  // 62: ends in U+FF09 (bytes A3 A9 in code page 936)
    "WPG",  // 63
    "WMF (Microsoft Windows Metafile)",  // 64
    "XLS (Microsoft Office Excel)",  // 65
    "ZIP (zip archive )",  // 66
    "XLSX (Microsoft Office Excel 2007)",  // 67
    "PPTX (Microsoft Office Powerpoint 2007)",  // 68
    "VSD (Microsoft Office Visio)",  // 69
    "PAGES (Apple Office)",  // 70
    "NUMBERS (Apple Office)",  // 71
    "KEY (Apple Office)",  // 72
    "WMV (Windows Media Video)",  // 73
    "WMA (Windows Media Audio)",  // 74
    "MKV (Matroska Media)",  // 75
    "ARW (SONY Raw picture)",  // 76
    "CR2 (Canon Raw picture)",  // 77
    "NEF (Nikon Raw picture)",  // 78
    "RAF (fuji Raw picture)",  // 79
    "DNG (Digital Negative)",  // 80
    "DNG (Digital Negative)",  // 81
    "PEF (PENTAX Raw picture)",  // 82
    "DAT (IE History, Glavna Knjiga account data)",  // 83
    "IND",  // 84
    "DOCX (Microsoft Office Document 2007)",  // 85
};

bool IsValidRawFileType(int type) { return type >= 0 && type < RAW_FILE_TYPE_COUNT; }

const char* GetRawFileTypeName(int type) { return IsValidRawFileType(type) ? g_rawFileTypeNames[type] : ""; }

const char* GetRawFileTypeDescription(int type) {
    return IsValidRawFileType(type) ? g_rawTypeDescriptions[type] : "";
}

namespace {

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

// Extensions are at most four characters; longer short names enter cut to five.
constexpr size_t kRegistryExtensionChars = 5;
constexpr size_t kMaxExtensionChars = 4;

void FillLocked() {
    if (g_fileTypeSetFilled) return;
    for (int t = 1; t < RAW_FILE_TYPE_COUNT; ++t) {
        CFileTypeInfo info;
        const char* text = g_fileTypeExtensions[t];
        size_t n = 0;
        while (n < kRegistryExtensionChars && text[n] != '\0') {
            info.m_extension[n] = static_cast<unsigned char>(text[n]);
            ++n;
        }
        info.m_extension[n] = u'\0';
        info.m_length = static_cast<uint8_t>(n);
        info.m_type = static_cast<uint16_t>(t);
        g_fileTypeSet.insert(info);  // first of two equal short names stays
    }
    g_fileTypeSetFilled = 1;
}

// The scan's own category lists, in comparison order.
constexpr std::string_view kPictureExtensions[] = {
    "3DS", "3DM", "ABR", "ACB", "ADO", "ALBM", "ANI", "ARW", "BLD", "BMP", "CAM", "CAR", "CR2", "RAF",
    "CRW", "CSH", "CTG", "DCM", "DCR", "DNG", "DP", "DPX", "DSC", "DWG", "EMF", "ERS", "EXS", "FH10",
    "FH5", "GIF", "GP5", "ICC", "ICO", "INDD", "JNG", "JPG", "PNG", "PSD", "RAW", "RW2", "NEF", "XV",
    "WDP", "WMF", "X3F", "PBM", "PCT", "PSB", "PEF", "PSP", "PSF", "MAX", "MPO", "MRW", "ORF", "TIF"};
constexpr std::string_view kArchiveExtensions[] = {
    "7Z", "A", "ACE", "ARJ", "BKF", "BZ2", "CAB", "DAR", "DEB", "DUMP", "GZ",
    "LZH", "LZO", "PAR2", "RAR", "RPM", "STU", "TAR", "VBM", "WIM", "XZ", "ZIP"};
constexpr std::string_view kVideoExtensions[] = {
    "3G2", "3GP", "AEP", "AIF", "ALL", "ALS", "APE", "ARI", "ASF", "ASL", "AU", "AVI", "CDA",
    "CDD", "CDL", "CDT", "CUE", "DAD", "DJV", "DV", "FLAC", "FLA", "FLV", "IDF", "IDX", "IFO",
    "ISO", "ITU", "M2T", "M2TS", "M3U", "MB", "MFA", "MID", "MKV", "MLV", "MNG", "MOV", "MP3",
    "MP4", "MPG", "MP", "OGG", "OGM", "OGV", "PVP", "WMV", "SWF", "TS", "TOD", "SWC"};
constexpr std::string_view kDocumentExtensions[] = {
    "AI", "CSV", "CWK", "DOC", "DOCX", "FB2", "FP12", "KMY", "LYX", "MDB", "NJX", "ODG",
    "ODP", "ODS", "ODT", "ONE", "PAGES", "PAP", "PPT", "PPTX", "PUB", "PBB", "QBW", "QPW",
    "RTF", "SDA", "SDC", "SDD", "SDW", "SLK", "SAV", "SNT", "SXC", "SXD", "SXI", "SXW",
    "TEX", "TXT", "VSD", "WPD", "WPS", "XLR", "XLS", "XLSX", "WDB", "WK4", "WKS", "PDF"};
constexpr std::string_view kMailExtensions[] = {"PST", "DBX", "EDB", "NSF", "EML"};

template <size_t N>
bool InList(const std::string_view (&list)[N], std::string_view ext) {
    for (std::string_view e : list)
        if (e == ext) return true;
    return false;
}

void CountByCategory(std::string_view upper) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_fileCount += 1;
    if (InList(kPictureExtensions, upper)) db->m_pictureCount += 1;
    else if (InList(kArchiveExtensions, upper)) db->m_archiveCount += 1;
    else if (InList(kVideoExtensions, upper)) db->m_videoCount += 1;
    else if (InList(kDocumentExtensions, upper)) db->m_documentCount += 1;
    else if (InList(kMailExtensions, upper)) db->m_mailCount += 1;
}

template <class Char>
int GetExtensionOf(const Char* name, size_t length, char16_t* extension, uint8_t* extensionLength) {
    if (!name || !extension || !extensionLength || length < 3) return 0;
    size_t dot = length;
    for (size_t i = length; i-- > 0;) {
        if (name[i] == Char('.')) {
            dot = i;
            break;
        }
    }
    if (dot == length || dot == 0) return 0;
    const size_t count = length - dot - 1;
    if (count > kMaxExtensionChars) return 0;
    for (size_t i = 0; i < count; ++i) {
        if constexpr (sizeof(Char) == 1)
            extension[i] = static_cast<unsigned char>(name[dot + 1 + i]);
        else
            extension[i] = name[dot + 1 + i];
    }
    *extensionLength = static_cast<uint8_t>(count);
    return 1;
}

}  // namespace

std::set<CFileTypeInfo, CFileTypeInfoLessThanbyFileName> g_fileTypeSet;
int g_fileTypeSetFilled = 0;

bool CFileTypeInfoLessThanbyFileName::operator()(const CFileTypeInfo& a, const CFileTypeInfo& b) const {
    for (size_t i = 0; i < std::size(a.m_extension); ++i) {
        const char16_t x = FoldAscii(a.m_extension[i]);
        const char16_t y = FoldAscii(b.m_extension[i]);
        if (x != y) return x < y;
        if (x == u'\0') return false;
    }
    return false;
}

void InitFileTypeSetGlobal() {
    // The set is a namespace-scope object: built before main, destroyed at exit.
}

void FillFileTypeSet() {
    std::lock_guard<std::mutex> hold(RegistryLock());
    FillLocked();
}

void ClearFileTypeSet() {
    std::lock_guard<std::mutex> hold(RegistryLock());
    g_fileTypeSet.clear();
    g_fileTypeSetFilled = 0;
}

int GetExtensionA(const char* name, size_t length, char16_t* extension, uint8_t* extensionLength) {
    return GetExtensionOf(name, length, extension, extensionLength);
}

int GetExtensionW(const char16_t* name, size_t length, char16_t* extension, uint8_t* extensionLength) {
    return GetExtensionOf(name, length, extension, extensionLength);
}

RAW_FILE_TYPE GetFileTypeByExtension(const char16_t* extension, uint8_t length) {
    if (!extension) return RAW_FILE_TYPE_RAW;
    CFileTypeInfo key;
    const size_t n = length < std::size(key.m_extension) ? length : std::size(key.m_extension) - 1;
    for (size_t i = 0; i < n; ++i) key.m_extension[i] = extension[i];
    key.m_extension[n] = u'\0';
    key.m_length = static_cast<uint8_t>(n);
    CountByCategory(ToUpperAscii(Utf16ToUtf8(std::u16string_view(key.m_extension, n))));
    std::lock_guard<std::mutex> hold(RegistryLock());
    const auto it = g_fileTypeSet.find(key);
    return it == g_fileTypeSet.end() ? RAW_FILE_TYPE_RAW : static_cast<RAW_FILE_TYPE>(it->m_type);
}

RAW_FILE_TYPE GetFileTypeByAnsiName(const char* name, size_t length) {
    char16_t ext[kMaxExtensionChars + 1] = {};
    uint8_t n = 0;
    if (!GetExtensionA(name, length, ext, &n)) return RAW_FILE_TYPE_RAW;
    return GetFileTypeByExtension(ext, n);
}

RAW_FILE_TYPE GetFileTypeByUnicodeName(const char16_t* name, size_t length) {
    char16_t ext[kMaxExtensionChars + 1] = {};
    uint8_t n = 0;
    if (!GetExtensionW(name, length, ext, &n)) return RAW_FILE_TYPE_RAW;
    return GetFileTypeByExtension(ext, n);
}

namespace {
constexpr uint64_t kTopBit = 1ull << 63;
}

bool CKnownTypeFileInfo::SetShortName(const char* name, int length, uint64_t firstCluster, uint64_t entrySector) {
    FillFileTypeSet();
    const RAW_FILE_TYPE type = GetFileTypeByAnsiName(name, length > 0 ? static_cast<size_t>(length) : 0);
    if ((firstCluster & kTopBit) || (entrySector & kTopBit)) return false;
    m_type = type;
    m_firstCluster = firstCluster;
    m_entrySector = entrySector;
    return true;
}

bool CKnownTypeFileInfo::SetWideName(const char16_t* name, int length, uint64_t lcn, uint64_t entrySector) {
    FillFileTypeSet();
    const RAW_FILE_TYPE type = GetFileTypeByUnicodeName(name, length > 0 ? static_cast<size_t>(length) : 0);
    if (type == RAW_FILE_TYPE_RAW || (lcn & kTopBit) || (entrySector & kTopBit)) return false;
    m_type = type;
    m_firstCluster = lcn;
    m_entrySector = entrySector;
    return true;
}

void AddKnownTypeFile(CKnownTypeFileList& list, const char* name, int length, uint64_t firstCluster,
                      uint64_t entrySector) {
    CKnownTypeFileInfo info;
    if (info.SetShortName(name, length, firstCluster, entrySector)) list.push_back(info);
}

void AppendKnownTypeFile(CKnownTypeFileList& list, const CKnownTypeFileInfo& info) { list.push_back(info); }

void ClearKnownTypeFiles(CKnownTypeFileList& list) { list.clear(); }

void CountCarvedKnownFiles(const CKnownTypeFileList& list, const CRawFileInfoList* carved,
                           CSearchedPartitionInfo* partition) {
    if (!carved || !partition) return;
    const uint64_t base = partition->m_clusterBaseSector;
    const uint64_t spc = partition->m_sectorsPerCluster;
    uint64_t end = 0;
    if (__builtin_add_overflow(base, partition->m_sectorCount, &end)) end = ~0ull;
    for (const CKnownTypeFileInfo& info : list) {
        if (info.m_entrySector >= end) break;
        if (info.m_entrySector < base) continue;
        // A garbage cluster must not wrap around into a false match.
        uint64_t offset = 0, dataSector = 0;
        if (__builtin_mul_overflow(info.m_firstCluster, spc, &offset)) continue;
        if (__builtin_add_overflow(offset, base, &dataSector)) continue;
        if (dataSector < base || dataSector >= end) continue;
        const CRawFileInfo* hit = carved->FindByStartSector(dataSector);
        if (hit && hit->m_type == info.m_type) partition->m_carvedMatchCount += 1;
    }
}
