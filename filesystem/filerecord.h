// NTFS FILE records (MFT entries): the header test, the update-sequence
// fix-ups, the whole-record validation and CFileRecordBuffer, the wrapper
// through which a record is read.
//
// FILE record header:
// Offset | Size | Meaning
//      0 |    4 | signature "FILE"
//      4 |    2 | update sequence offset (42..256)
//      6 |    2 | update sequence count: the USN plus one saved value per 512-byte stride
//      8 |    8 | $LogFile sequence number (LSN)
//     16 |    2 | sequence number
//     18 |    2 | hard link count
//     20 |    2 | offset of the first attribute
//     22 |    2 | flags: 0x0001 in use, 0x0002 directory
//     24 |    4 | bytes in use
//     28 |    4 | bytes allocated
//     32 |    8 | base record reference (0 for a base record)
//     40 |    2 | next attribute id
//     42 |    2 | 0 in the layout that carries the record number
//     44 |    4 | MFT record number (that layout only)
//
// The toolkit reads a record as 1024 bytes: attributes past byte 1016 of a
// larger record are not seen.
#pragma once

#include <cstdint>
#include <memory>

constexpr int kFileRecordBytes = 1024;
// Fix-ups cover 512-byte strides whatever the device's sector size.
constexpr int kFixupStride = 512;

[[nodiscard]] bool IsFileRecordHeaderValid(const uint8_t* record, int bytes);

// The fix-up functions work on a record whose header passed the test above;
// `bytes` bounds every stride they touch.
[[nodiscard]] bool CheckFileRecordFixups(const uint8_t* record, int bytes = kFileRecordBytes);
bool ApplyFileRecordFixups(uint8_t* record, int bytes = kFileRecordBytes);
bool UndoFileRecordFixups(uint8_t* record, int bytes = kFileRecordBytes);

// Header test, then every attribute header (and every $FILE_NAME) checked on
// the fixed-up bytes. The caller's bytes end as they began.
[[nodiscard]] bool ValidateFileRecord(uint8_t* record, int bytes);

[[nodiscard]] uint64_t GetFileRecordLsn(const uint8_t* record);
[[nodiscard]] uint32_t GetFileRecordAllocatedSize(const uint8_t* record);
[[nodiscard]] uint32_t GetFileRecordNumber(const uint8_t* record);
[[nodiscard]] bool FileRecordHasNumber(const uint8_t* record);
[[nodiscard]] uint64_t GetFileRecordBaseReference(const uint8_t* record);
[[nodiscard]] bool IsExtensionRecord(const uint8_t* record);
[[nodiscard]] bool IsDirectoryRecord(const uint8_t* record);
[[nodiscard]] bool IsFileRecordInUse(const uint8_t* record);

class CFileRecordBuffer {
public:
    // Validates the record; with copy set, works on a private copy. When the
    // fix-ups check out they are applied (to the copy, or in place until the
    // wrapper ends).
    CFileRecordBuffer(uint8_t* record, int bytes, int copy);
    ~CFileRecordBuffer();
    CFileRecordBuffer(const CFileRecordBuffer&) = delete;
    CFileRecordBuffer& operator=(const CFileRecordBuffer&) = delete;

    [[nodiscard]] bool IsValid() const { return m_record != nullptr; }
    [[nodiscard]] const uint8_t* GetRecord() const { return m_record; }
    [[nodiscard]] int GetBytes() const { return m_bytes; }
    [[nodiscard]] const uint8_t* FindAttribute(uint32_t type, int n) const;

    [[nodiscard]] uint64_t GetLsn() const { return GetFileRecordLsn(m_record); }
    [[nodiscard]] uint32_t GetRecordNumber() const { return GetFileRecordNumber(m_record); }
    [[nodiscard]] bool HasRecordNumber() const { return FileRecordHasNumber(m_record); }
    [[nodiscard]] bool IsExtensionRecord() const { return ::IsExtensionRecord(m_record); }
    [[nodiscard]] bool IsDirectory() const { return IsDirectoryRecord(m_record); }
    [[nodiscard]] bool IsInUse() const { return IsFileRecordInUse(m_record); }

private:
    uint8_t* m_record = nullptr;
    std::unique_ptr<uint8_t[]> m_copy;
    bool m_fixupsApplied = false;
    int m_bytes = 0;
};
