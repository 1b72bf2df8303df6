#include "filesystem/ntfsmetafile.h"

#include "filesystem/ntfsattribute.h"

const NtfsMetafileEntry NTFS_METAFILE_TABLE[16] = {
    {0, u"$MFT"},     {1, u"$MFTMirr"}, {2, u"$LogFile"}, {3, u"$Volume"},  {4, u"$AttrDef"},
    {5, u"."},        {6, u"$Bitmap"},  {7, u"$Boot"},    {8, u"$BadClus"}, {9, u"$Secure"},
    {10, u"$UpCase"}, {11, u"$Extend"}, {32, u"$Quota"},  {33, u"$ObjId"},  {34, u"$Reparse"},
    {-1, nullptr},
};

namespace {

// The table entry the record's first $FILE_NAME names, or null.
const NtfsMetafileEntry* FindTableEntry(const CFileRecordBuffer* record) {
    if (!record || !record->IsValid() || record->IsExtensionRecord()) return nullptr;
    const uint8_t* name = record->FindAttribute(kAttrFileName, 0);
    if (!name) return nullptr;
    for (const NtfsMetafileEntry* e = NTFS_METAFILE_TABLE; e->m_name; ++e)
        if (IsFileNameEqual(name, e->m_name)) return e;
    return nullptr;
}

bool IsRawRecordNamed(uint8_t* record, int bytes, const char16_t* name) {
    const CFileRecordBuffer wrapper(record, bytes, 0);
    return IsMetafileNamed(&wrapper, name);
}

}  // namespace

bool IsHiddenSystemRecord(const CFileRecordBuffer* record) {
    if (!record || !record->IsValid()) return false;
    const uint8_t* si = record->FindAttribute(kAttrStandardInformation, 0);
    return si && (GetStandardInformationFlags(si) & 0x6) == 0x6;
}

bool IsMetafileNamed(const CFileRecordBuffer* record, const char16_t* name) {
    if (!record || !record->IsValid() || !name || !IsHiddenSystemRecord(record)) return false;
    const uint8_t* fileName = record->FindAttribute(kAttrFileName, 0);
    return fileName && IsFileNameEqual(fileName, name);
}

bool IsMFTRecord(const CFileRecordBuffer* record) { return IsMetafileNamed(record, u"$MFT"); }
bool IsMFTMirrRecord(const CFileRecordBuffer* record) { return IsMetafileNamed(record, u"$MFTMirr"); }
bool IsBitmapRecord(const CFileRecordBuffer* record) { return IsMetafileNamed(record, u"$Bitmap"); }

int GetMetafileNumber(const CFileRecordBuffer* record) {
    const NtfsMetafileEntry* e = FindTableEntry(record);
    return e ? e->m_recordNumber : -1;
}

bool IsNTFSMetafileRecord(const CFileRecordBuffer* record) {
    return FindTableEntry(record) != nullptr && IsHiddenSystemRecord(record);
}

bool IsAttrDefRecord(uint8_t* record, int bytes) { return IsRawRecordNamed(record, bytes, u"$AttrDef"); }
bool IsLogFileRecord(uint8_t* record, int bytes) { return IsRawRecordNamed(record, bytes, u"$LogFile"); }
bool IsUpCaseRecord(uint8_t* record, int bytes) { return IsRawRecordNamed(record, bytes, u"$UpCase"); }
bool IsVolumeRecord(uint8_t* record, int bytes) { return IsRawRecordNamed(record, bytes, u"$Volume"); }
