// NTFS metafiles: FILE records with fixed numbers and "$" names, flagged
// hidden and system. The scan uses them to place a lost MFT; the tree builder
// leaves them out of the result tree.
#pragma once

#include <cstdint>

#include "filesystem/filerecord.h"

struct NtfsMetafileEntry {
    int m_recordNumber;
    const char16_t* m_name;
};

// The 15 metafiles in search order, then an end entry {-1, null}.
extern const NtfsMetafileEntry NTFS_METAFILE_TABLE[16];

// The first $STANDARD_INFORMATION exists and has both hidden (0x02) and
// system (0x04) set.
[[nodiscard]] bool IsHiddenSystemRecord(const CFileRecordBuffer* record);

// The wrapper is valid, hidden and system, and its first $FILE_NAME is `name`
// exactly (case-sensitive).
[[nodiscard]] bool IsMetafileNamed(const CFileRecordBuffer* record, const char16_t* name);
[[nodiscard]] bool IsMFTRecord(const CFileRecordBuffer* record);
[[nodiscard]] bool IsMFTMirrRecord(const CFileRecordBuffer* record);
[[nodiscard]] bool IsBitmapRecord(const CFileRecordBuffer* record);
// The table's record number for the record's first name (flags not tested),
// or -1 (also for an invalid wrapper, an extension record or no $FILE_NAME).
[[nodiscard]] int GetMetafileNumber(const CFileRecordBuffer* record);
// Named as a table entry and hidden and system.
[[nodiscard]] bool IsNTFSMetafileRecord(const CFileRecordBuffer* record);

// The same test as IsMetafileNamed on raw record bytes (a wrapper without a
// copy, so the caller's bytes end as they began). `bytes` is the record size:
// 1024 unless the volume says otherwise.
[[nodiscard]] bool IsAttrDefRecord(uint8_t* record, int bytes = kFileRecordBytes);
[[nodiscard]] bool IsLogFileRecord(uint8_t* record, int bytes = kFileRecordBytes);
[[nodiscard]] bool IsUpCaseRecord(uint8_t* record, int bytes = kFileRecordBytes);
[[nodiscard]] bool IsVolumeRecord(uint8_t* record, int bytes = kFileRecordBytes);
// The names the scan's record dispatch and the label reader call.
[[nodiscard]] inline bool IsAttrDefFileRecord(uint8_t* record, int bytes = kFileRecordBytes) {
    return IsAttrDefRecord(record, bytes);
}
[[nodiscard]] inline bool IsLogFileFileRecord(uint8_t* record, int bytes = kFileRecordBytes) {
    return IsLogFileRecord(record, bytes);
}
[[nodiscard]] inline bool IsUpCaseFileRecord(uint8_t* record, int bytes = kFileRecordBytes) {
    return IsUpCaseRecord(record, bytes);
}
[[nodiscard]] inline bool IsVolumeFileRecord(uint8_t* record, int bytes = kFileRecordBytes) {
    return IsVolumeRecord(record, bytes);
}
