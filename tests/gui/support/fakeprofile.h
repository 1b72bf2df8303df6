// An entry record whose every field a test sets, the valid-field mask
// included, so an entry can lack any field the sorts and texts depend on.
// Nodes made with FakeEntries own their records and free them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "filesystem/node.h"
#include "filesystem/profile.h"

class FakeProfile : public CProfileBase {
public:
    explicit FakeProfile(const char* name = nullptr, int validFields = 0xFF) : m_validFields(validFields) {
        if (name) StoreName(name);
    }

    FakeProfile& Name(const char* name) {
        StoreName(name);
        return *this;
    }
    FakeProfile& Size(int64_t size) {
        m_size = size;
        return *this;
    }
    FakeProfile& Attributes(uint16_t attributes) {
        m_attributes = attributes;
        return *this;
    }
    FakeProfile& Status(uint8_t status) {
        m_status = status;
        return *this;
    }
    FakeProfile& Times(FILETIME creation, FILETIME write, FILETIME access) {
        m_creation = creation;
        m_write = write;
        m_access = access;
        return *this;
    }
    FakeProfile& Fields(int validFields) {
        m_validFields = validFields;
        return *this;
    }
    FakeProfile& Check(uint8_t state) {
        m_checkState = state;
        return *this;
    }

    FILETIME* GetCreationTime(FILETIME* out) const override { return Put(out, m_creation); }
    FILETIME* GetWriteTime(FILETIME* out) const override { return Put(out, m_write); }
    FILETIME* GetAccessTime(FILETIME* out) const override { return Put(out, m_access); }
    [[nodiscard]] int64_t GetRecordSector() const override { return 0; }
    [[nodiscard]] IDataRunList* CreateDataRunList() const override { return nullptr; }
    [[nodiscard]] int GetValidFields() const override { return m_validFields; }
    [[nodiscard]] int64_t GetBaseLBA() const override { return 0; }
    [[nodiscard]] uint8_t GetSectorsPerCluster() const override { return 0; }
    void SetName(const char* name) override { StoreName(name); }
    int Save(IRSData*) override { return 1; }
    [[nodiscard]] PROFILE_KIND GetKind() const override { return PROFILE_KIND_FAT; }
    int Load(IRSData*) override { return 1; }

private:
    static FILETIME* Put(FILETIME* out, FILETIME value) {
        if (out) *out = value;
        return out;
    }

    int m_validFields;
    FILETIME m_creation = 0;
    FILETIME m_write = 0;
    FILETIME m_access = 0;
};

// Loose nodes with fake records, freed together.
class FakeEntries {
public:
    FakeEntries() = default;
    ~FakeEntries() {
        for (CNode* node : m_nodes) {
            delete node->GetProfile();
            CNode::Release(node);
        }
    }
    FakeEntries(const FakeEntries&) = delete;
    FakeEntries& operator=(const FakeEntries&) = delete;

    // A node for the record, which the entries now own.
    CNode* Add(FakeProfile* profile) {
        CNode* node = CNode::Create();
        node->SetProfile(profile);
        m_nodes.push_back(node);
        return node;
    }
    FakeProfile& Profile(CNode* node) { return *static_cast<FakeProfile*>(node->GetProfile()); }
    [[nodiscard]] const std::vector<CNode*>& Nodes() const { return m_nodes; }

private:
    std::vector<CNode*> m_nodes;
};
