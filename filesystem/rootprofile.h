// The record of the top folder a result page puts above a shown result. It
// holds a fixed property block, has no runs and is never saved.
#pragma once

#include <cstdint>

#include "filesystem/profile.h"

constexpr size_t kRootProfileNameSize = 264;

// Copied whole by CRootProfile::SetProperties.
struct ROOT_PROFILE_PROPERTIES {
    char name[kRootProfileNameSize] = {};  // NUL-terminated
    int64_t size = 0;
    uint16_t attributes = 0;
    FILETIME creationTime = 0;
    FILETIME writeTime = 0;
    FILETIME accessTime = 0;
    uint16_t status = 0;
    uint8_t checkState = 0;
    int mark = 0;
    int validFields = 0;
};

class CRootProfile : public iProfile {
public:
    static CRootProfile* Create();
    ~CRootProfile() override = default;

    // Copies the block in; the name is always terminated within its buffer.
    void SetProperties(const ROOT_PROFILE_PROPERTIES* properties);

    [[nodiscard]] const char* GetName() const override { return m_properties.name; }
    [[nodiscard]] uint16_t GetCategoryCode() const override { return 0; }
    [[nodiscard]] int64_t GetSize() const override { return m_properties.size; }
    [[nodiscard]] uint16_t GetAttributes() const override { return m_properties.attributes; }
    FILETIME* GetCreationTime(FILETIME* out) const override;
    FILETIME* GetWriteTime(FILETIME* out) const override;
    FILETIME* GetAccessTime(FILETIME* out) const override;
    // The block's status is 16 bits; the slot answers its low byte.
    [[nodiscard]] uint8_t GetStatus() const override { return static_cast<uint8_t>(m_properties.status); }
    [[nodiscard]] uint8_t GetCheckState() const override { return m_properties.checkState; }
    void SetCheckedCount(int count) override { m_checkedCount = count; }
    [[nodiscard]] int GetCheckedCount() const override { return m_checkedCount; }
    void SetChildCount(int count) override { m_childCount = count; }
    [[nodiscard]] int GetChildCount() const override { return m_childCount; }
    [[nodiscard]] int64_t GetRecordSector() const override { return 0; }
    void SetCheckState(uint8_t state) override { m_properties.checkState = state; }
    // A root record has no runs: asking is a programming error.
    [[nodiscard]] IDataRunList* CreateDataRunList() const override;
    [[nodiscard]] int GetValidFields() const override { return m_properties.validFields; }
    [[nodiscard]] uint8_t GetMark() const override { return static_cast<uint8_t>(m_properties.mark); }
    int SetMark(uint8_t mark) override;
    [[nodiscard]] int GetUserValue() const override { return m_userValue; }
    void SetUserValue(int value) override { m_userValue = value; }
    void SetListed(int listed) override { m_listed = listed; }
    [[nodiscard]] int IsListed() const override { return m_listed; }
    void SetListPosition(int position) override { m_listPosition = position; }
    [[nodiscard]] int GetListPosition() const override { return m_listPosition; }
    [[nodiscard]] int64_t GetBaseLBA() const override { return 0; }
    [[nodiscard]] uint8_t GetSectorsPerCluster() const override { return 0; }
    void SetName(const char*) override {}
    void SetTempPath(const std::string&) override {}
    [[nodiscard]] std::string GetTempPath() const override { return {}; }
    int Save(IRSData*) override { return 0; }
    [[nodiscard]] PROFILE_KIND GetKind() const override { return PROFILE_KIND_ROOT; }
    int Load(IRSData*) override { return 0; }
    void MarkDirectory() override {}
    void SetExistingPartition(int flag) override { m_existingPartition = flag; }
    [[nodiscard]] int GetExistingPartition() const override { return m_existingPartition; }
    void SetOrdinal(int ordinal) override { m_ordinal = ordinal; }
    [[nodiscard]] int GetOrdinal() const override { return m_ordinal; }
    void SetGroup(int group) override { m_group = group; }
    [[nodiscard]] int GetGroup() const override { return m_group; }
    void SetCategory(int) override {}
    [[nodiscard]] int GetCategory() const override { return 0; }
    void SetGroupNode(CNode*) override {}
    [[nodiscard]] CNode* GetGroupNode() const override { return nullptr; }

    void SetSpare1(int) {}
    [[nodiscard]] int GetSpare1() const { return 0; }
    void SetSpare2(void*) {}
    [[nodiscard]] void* GetSpare2() const { return nullptr; }

private:
    CRootProfile() = default;

    int m_ordinal = 0;
    int m_existingPartition = 0;
    ROOT_PROFILE_PROPERTIES m_properties;
    int m_userValue = 0;
    int m_childCount = 0;
    int m_checkedCount = 0;
    int m_listed = 0;
    int m_listPosition = 0;
    int m_group = 0;
};
