// The entry record of an NTFS file or folder found by the lost-partition
// search. Besides the common properties it keeps the sector of the file's
// FILE record, so that the data readers can read it again, and the extension
// records named by its $ATTRIBUTE_LIST. It keeps a single time, the file's
// last modification, answered for creation, write and access alike.
#pragma once

#include <cstdint>
#include <string>

#include "filesystem/attributelist.h"
#include "filesystem/profile.h"

class CDataRunStore;

// What the tree builder fills for one FILE record; InitFromRecord takes it.
struct NTFS_FILE_SUMMARY {
    std::string name;           // UTF-8; taken over
    uint16_t categoryCode = 0;  // the builder gives 1023 to every file record
    uint16_t nameLength = 0;    // bytes of the name, without a terminator
    uint64_t size = 0;
    uint16_t attributes = 0;
    FILETIME time = 0;          // last modification time
    uint8_t status = 0;
    uint8_t sectorsPerCluster = 0;
    uint64_t partitionStart = 0;  // sector of cluster 0
    uint64_t recordSector = 0;
    uint8_t recordSlot = 0;  // 1024-byte slot inside a 4096-byte record sector
    CDataRunStore* runs = nullptr;  // taken over (and cleared here)
};

class CNTFSProfile : public CProfileBase {
public:
    static CNTFSProfile* Create();
    ~CNTFSProfile() override;

    void InitFromRecord(NTFS_FILE_SUMMARY& summary);
    // Takes over the list of extension records (null: none).
    void SetAttributeList(AttributeListRecords* list);
    [[nodiscard]] AttributeListRecords* GetAttributeList() const { return m_extensionRecords; }

    FILETIME* GetCreationTime(FILETIME* out) const override;
    FILETIME* GetWriteTime(FILETIME* out) const override;
    FILETIME* GetAccessTime(FILETIME* out) const override;
    [[nodiscard]] int64_t GetRecordSector() const override { return m_recordSector; }
    // Which 1024-byte slot of a 4096-byte record sector holds the record.
    // Not in the saved form: a loaded record takes it from its resident data
    // offset (which counts from the sector), else 0.
    [[nodiscard]] uint8_t GetRecordSlot() const { return m_recordSlot; }
    [[nodiscard]] IDataRunList* CreateDataRunList() const override;
    [[nodiscard]] int GetValidFields() const override { return 0xFF; }
    int SetMark(uint8_t mark) override;
    [[nodiscard]] int64_t GetBaseLBA() const override { return m_baseLba; }
    [[nodiscard]] uint8_t GetSectorsPerCluster() const override { return m_sectorsPerCluster; }
    // Keeps a copy; the held length then counts the terminator.
    void SetName(const char* name) override;
    int Save(IRSData* store) override;
    [[nodiscard]] PROFILE_KIND GetKind() const override { return PROFILE_KIND_NTFS; }
    int Load(IRSData* store) override;
    void MarkDirectory() override { m_attributes |= FILE_ATTRIBUTE_FOLDER; }

    // Bytes of the name as held (see the saved form).
    [[nodiscard]] uint16_t GetNameLength() const { return m_nameLength; }

private:
    CNTFSProfile() = default;

    uint16_t m_nameLength = 0;
    FILETIME m_time = 0;
    uint8_t m_sectorsPerCluster = 0;
    int64_t m_baseLba = 0;
    int64_t m_recordSector = 0;
    uint8_t m_recordSlot = 0;
    RunStorePtr m_runs;
    AttributeListRecords* m_extensionRecords = nullptr;
};
