// The entry record of a FAT file or folder, and of every synthetic folder a
// builder or a view makes ("Lost Files", category, group and page folders).
#pragma once

#include <cstdint>
#include <span>

#include "filesystem/profile.h"

// DOS date and time as a FILETIME, without a time-zone change; 0 when the
// fields name no real date (month 0, day 0, day past the month's end, hour
// above 23, minute above 59, seconds above 58).
[[nodiscard]] FILETIME DosDateTimeToFileTime(uint16_t date, uint16_t time);

// Longest long name taken from a chain of long-name entries: 255 UTF-16 units
// (20 entries of 13), the FAT limit. A longer chain is corrupt and the 8.3
// name is used.
constexpr size_t kMaxLongNameUnits = 255;

class CFATProfile : public CProfileBase {
public:
    static CFATProfile* Create();
    // One file's long-name entries followed by its 8.3 entry, 32 bytes each.
    // Null when no 8.3 entry ends the bytes. First cluster, parent cluster
    // and runs are left to the caller.
    static CFATProfile* CreateFromDirEntry(std::span<const uint8_t> entries, uint64_t baseLba,
                                           uint8_t sectorsPerCluster);

    ~CFATProfile() override;

    FILETIME* GetCreationTime(FILETIME* out) const override;
    FILETIME* GetWriteTime(FILETIME* out) const override;
    FILETIME* GetAccessTime(FILETIME* out) const override;
    [[nodiscard]] int64_t GetRecordSector() const override { return 0; }
    [[nodiscard]] IDataRunList* CreateDataRunList() const override;
    [[nodiscard]] int GetValidFields() const override { return 0xFF; }
    [[nodiscard]] int64_t GetBaseLBA() const override { return m_baseLba; }
    [[nodiscard]] uint8_t GetSectorsPerCluster() const override { return m_sectorsPerCluster; }
    void SetName(const char* name) override;
    int Save(IRSData* store) override;
    [[nodiscard]] PROFILE_KIND GetKind() const override { return PROFILE_KIND_FAT; }
    int Load(IRSData* store) override;

    void SetAttributes(uint16_t attributes) { m_attributes = attributes; }
    void SetSize(int64_t size) { m_size = size; }
    // Pointers to the entry's 16-bit DOS date and time.
    void SetCreationTime(const uint16_t* date, const uint16_t* time);
    void SetWriteTime(const uint16_t* date, const uint16_t* time);
    void SetAccessTime(const uint16_t* date);
    void ClearCreationTime() { m_creationTime = 0; }
    void ClearWriteTime() { m_writeTime = 0; }
    void ClearAccessTime() { m_accessTime = 0; }
    void SetGeometry(uint64_t baseLba, uint8_t sectorsPerCluster) {
        m_baseLba = static_cast<int64_t>(baseLba);
        m_sectorsPerCluster = sectorsPerCluster;
    }
    void SetStatus(uint8_t status) { m_status.store(status); }
    void SetFirstCluster(uint32_t cluster) { m_firstCluster = cluster; }
    [[nodiscard]] uint32_t GetFirstCluster() const { return m_firstCluster; }
    void SetParentCluster(uint32_t cluster) { m_parentCluster = cluster; }
    [[nodiscard]] uint32_t GetParentCluster() const { return m_parentCluster; }
    // Keeps the runs as a store and deletes the list; null is ignored.
    void SetDataRunList(IDataRunList* list);
    [[nodiscard]] bool HasRuns() const { return m_runs != nullptr; }

    void SetSpare1(int value) { m_spare1 = value; }
    [[nodiscard]] int GetSpare1() const { return m_spare1; }
    void SetSpare2(void* value) { m_spare2 = value; }
    [[nodiscard]] void* GetSpare2() const { return m_spare2; }

private:
    CFATProfile() = default;

    FILETIME m_creationTime = 0;
    FILETIME m_writeTime = 0;
    FILETIME m_accessTime = 0;
    uint32_t m_firstCluster = 0;
    uint8_t m_sectorsPerCluster = 0;
    int64_t m_baseLba = 0;
    uint32_t m_parentCluster = 0;
    RunStorePtr m_runs;
    int m_spare1 = 0;
    void* m_spare2 = nullptr;
};
