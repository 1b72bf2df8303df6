// The file types the program knows (carved or named in a directory), their
// short names and descriptions, the extension registry that turns a file
// name found by a scan into a type, and the known-name evidence that scores
// found partitions against the carved files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

class CRawFileInfoList;
class CSearchedPartitionInfo;

enum RAW_FILE_TYPE : int32_t {
    RAW_FILE_TYPE_RAW = 0,
    RAW_FILE_TYPE_3GP = 1,
    RAW_FILE_TYPE_ADP = 2,
    RAW_FILE_TYPE_ANI = 3,
    RAW_FILE_TYPE_AI = 4,
    RAW_FILE_TYPE_ASF = 5,
    RAW_FILE_TYPE_AU = 6,
    RAW_FILE_TYPE_AVI = 7,
    RAW_FILE_TYPE_BMP = 8,
    RAW_FILE_TYPE_CAB = 9,
    RAW_FILE_TYPE_CDR = 10,
    RAW_FILE_TYPE_CHM = 11,
    RAW_FILE_TYPE_CLK = 12,
    RAW_FILE_TYPE_CMX = 13,
    RAW_FILE_TYPE_CPT = 14,
    RAW_FILE_TYPE_CRW = 15,
    RAW_FILE_TYPE_CSL = 16,
    RAW_FILE_TYPE_CUR = 17,
    RAW_FILE_TYPE_DBX = 18,
    RAW_FILE_TYPE_DOC = 19,
    RAW_FILE_TYPE_DWG = 20,
    RAW_FILE_TYPE_DXF = 21,
    RAW_FILE_TYPE_EMF = 22,
    RAW_FILE_TYPE_EPS = 23,
    RAW_FILE_TYPE_FLV = 24,
    RAW_FILE_TYPE_GIF = 25,
    RAW_FILE_TYPE_GZ = 26,
    RAW_FILE_TYPE_HTML = 27,
    RAW_FILE_TYPE_HTML_UNICODE = 28,
    RAW_FILE_TYPE_ICO = 29,
    RAW_FILE_TYPE_JPG = 30,
    RAW_FILE_TYPE_JPG_CAMERA = 31,
    RAW_FILE_TYPE_LZH = 32,
    RAW_FILE_TYPE_MAX = 33,
    RAW_FILE_TYPE_MID = 34,
    RAW_FILE_TYPE_MDB = 35,
    RAW_FILE_TYPE_MNY = 36,
    RAW_FILE_TYPE_MOF = 37,
    RAW_FILE_TYPE_MOV = 38,
    RAW_FILE_TYPE_MP3 = 39,
    RAW_FILE_TYPE_MP4 = 40,
    RAW_FILE_TYPE_OGG = 41,
    RAW_FILE_TYPE_MPP = 42,
    RAW_FILE_TYPE_OLE = 43,
    RAW_FILE_TYPE_ONE = 44,
    RAW_FILE_TYPE_PDF = 45,
    RAW_FILE_TYPE_PNG = 46,
    RAW_FILE_TYPE_PPT = 47,
    RAW_FILE_TYPE_PUB = 48,
    RAW_FILE_TYPE_PSD = 49,
    RAW_FILE_TYPE_PSP = 50,
    RAW_FILE_TYPE_PST = 51,
    RAW_FILE_TYPE_QPW = 52,
    RAW_FILE_TYPE_RAR = 53,
    RAW_FILE_TYPE_RIFF = 54,
    RAW_FILE_TYPE_RTF = 55,
    RAW_FILE_TYPE_SHW = 56,
    RAW_FILE_TYPE_SWF = 57,
    RAW_FILE_TYPE_TAR = 58,
    RAW_FILE_TYPE_TIF = 59,
    RAW_FILE_TYPE_VSD = 60,
    RAW_FILE_TYPE_WAV = 61,
    RAW_FILE_TYPE_WPD = 62,
    RAW_FILE_TYPE_WPG = 63,
    RAW_FILE_TYPE_WMF = 64,
    RAW_FILE_TYPE_XLS = 65,
    RAW_FILE_TYPE_ZIP = 66,
    RAW_FILE_TYPE_XLSX = 67,
    RAW_FILE_TYPE_PPTX = 68,
    RAW_FILE_TYPE_VSDX = 69,
    RAW_FILE_TYPE_PAGES = 70,
    RAW_FILE_TYPE_NUMBERS = 71,
    RAW_FILE_TYPE_KEY = 72,
    RAW_FILE_TYPE_WMV = 73,
    RAW_FILE_TYPE_WMA = 74,
    RAW_FILE_TYPE_MKV = 75,
    RAW_FILE_TYPE_ARW = 76,
    RAW_FILE_TYPE_CR2 = 77,
    RAW_FILE_TYPE_NEF = 78,
    RAW_FILE_TYPE_RAF = 79,
    RAW_FILE_TYPE_DNG_PENTAX = 80,
    RAW_FILE_TYPE_DNG = 81,
    RAW_FILE_TYPE_PEF = 82,
    RAW_FILE_TYPE_DAT = 83,
    RAW_FILE_TYPE_IND = 84,
    RAW_FILE_TYPE_DOCX = 85,
};

inline constexpr int RAW_FILE_TYPE_COUNT = 86;
inline constexpr size_t RAW_TYPE_NAME_SIZE = 10;         // NUL-padded short name
inline constexpr size_t RAW_TYPE_DESCRIPTION_SIZE = 90;  // NUL-padded description

// Short names (the usual extension) and descriptions, indexed by type. The
// design names the short-name table twice; the second name is the same array.
extern const char g_rawFileTypeNames[RAW_FILE_TYPE_COUNT][RAW_TYPE_NAME_SIZE];
inline constexpr const auto& g_fileTypeExtensions = g_rawFileTypeNames;
extern const char g_rawTypeDescriptions[RAW_FILE_TYPE_COUNT][RAW_TYPE_DESCRIPTION_SIZE];

[[nodiscard]] bool IsValidRawFileType(int type);
// Short name / description of a type; "" for a value outside 0..85.
[[nodiscard]] const char* GetRawFileTypeName(int type);
[[nodiscard]] const char* GetRawFileTypeDescription(int type);

// One entry of the extension registry.
struct CFileTypeInfo {
    uint8_t m_length = 0;           // characters in m_extension
    char16_t m_extension[10] = {};  // NUL-terminated
    uint16_t m_type = 0;            // RAW_FILE_TYPE
};

// Case-insensitive order of the extensions (ASCII letters fold); the length
// takes no part.
struct CFileTypeInfoLessThanbyFileName {
    bool operator()(const CFileTypeInfo& a, const CFileTypeInfo& b) const;
};

// The registry, used by the scan thread: filled once, emptied when the NTFS
// search controller goes away. Use the functions below rather than the set.
extern std::set<CFileTypeInfo, CFileTypeInfoLessThanbyFileName> g_fileTypeSet;
extern int g_fileTypeSetFilled;

void InitFileTypeSetGlobal();
void FillFileTypeSet();
void ClearFileTypeSet();

// The extension of a name: 0 to 4 characters after the last dot, widened to
// UTF-16 without a terminator. 1 when found, else 0. The whole length counts
// (names longer than 255 bytes keep their real extension).
int GetExtensionA(const char* name, size_t length, char16_t* extension, uint8_t* extensionLength);
int GetExtensionW(const char16_t* name, size_t length, char16_t* extension, uint8_t* extensionLength);

// Counts the name into the found-file counters of the state store and looks
// the extension up; RAW_FILE_TYPE_RAW (0) when the registry does not hold it.
RAW_FILE_TYPE GetFileTypeByExtension(const char16_t* extension, uint8_t length);
RAW_FILE_TYPE GetFileTypeByAnsiName(const char* name, size_t length);
RAW_FILE_TYPE GetFileTypeByUnicodeName(const char16_t* name, size_t length);

// A file name met by a scan, with where its data starts and where the name was.
class CKnownTypeFileInfo {
public:
    CKnownTypeFileInfo() = default;
    [[nodiscard]] RAW_FILE_TYPE GetType() const { return m_type; }
    [[nodiscard]] uint64_t GetFirstCluster() const { return m_firstCluster; }
    [[nodiscard]] uint64_t GetEntrySector() const { return m_entrySector; }
    // FAT 8.3 name (OEM bytes); cluster counted from the data area.
    bool SetShortName(const char* name, int length, uint64_t firstCluster, uint64_t entrySector);
    // NTFS name; cluster is the LCN where the data starts. False for type 0 too.
    bool SetWideName(const char16_t* name, int length, uint64_t lcn, uint64_t entrySector);

    RAW_FILE_TYPE m_type = RAW_FILE_TYPE_RAW;
    uint64_t m_firstCluster = ~0ull;
    uint64_t m_entrySector = ~0ull;
};

using CKnownTypeFileList = std::vector<CKnownTypeFileInfo>;

void AddKnownTypeFile(CKnownTypeFileList& list, const char* name, int length, uint64_t firstCluster,
                      uint64_t entrySector);
void AppendKnownTypeFile(CKnownTypeFileList& list, const CKnownTypeFileInfo& info);
void ClearKnownTypeFiles(CKnownTypeFileList& list);

// Adds to m_carvedMatchCount of the partition every known name whose data
// sector holds a carved file of the same type.
void CountCarvedKnownFiles(const CKnownTypeFileList& list, const CRawFileInfoList* carved,
                           CSearchedPartitionInfo* partition);
