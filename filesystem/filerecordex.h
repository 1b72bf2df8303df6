// A FILE record with its extension records: finds the n-th attribute of a
// type in the base record first, then in the extension records its
// $ATTRIBUTE_LIST named, reading each from the device when first needed.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "filesystem/attributelist.h"

class iDevice;

struct CAttributeListExtendFileRecordBufferInfo {
    iDevice* m_device = nullptr;  // not owned
    std::unique_ptr<uint8_t[]> m_buffer;  // null until first read
    uint32_t m_bufferBytes = 0;
    bool m_usable = false;  // read, valid, and belonging to the base record
    int64_t m_sector = -1;
    uint32_t m_recordLow = 0;
    uint16_t m_recordHigh = 0;
};

class CFileRecordEx {
public:
    // Borrows the base record's bytes, which must outlive the object; the
    // fix-ups are applied in place while it lives.
    CFileRecordEx(uint8_t* record, uint32_t bytes, uint64_t sector, iDevice* device,
                  const AttributeListRecords* list);
    // Owns the base record's buffer.
    CFileRecordEx(std::unique_ptr<uint8_t[]> record, uint32_t bytes, uint64_t sector, iDevice* device,
                  const AttributeListRecords* list);
    ~CFileRecordEx();
    CFileRecordEx(const CFileRecordEx&) = delete;
    CFileRecordEx& operator=(const CFileRecordEx&) = delete;

    [[nodiscard]] bool IsValid() const { return m_record != nullptr; }
    [[nodiscard]] bool IsInUse() const;
    [[nodiscard]] const uint8_t* GetRecord() const { return m_record; }

    // The n-th attribute of the type, numbered through the base record and
    // then the extension records in list order; offsetOut and sectorOut tell
    // which record holds it and where. An extension record is used only when
    // it validates and, where the base record carries its number, its base
    // reference names the base record.
    const uint8_t* FindAttribute(uint32_t type, int n, uint32_t* offsetOut = nullptr,
                                 uint64_t* sectorOut = nullptr);

    [[nodiscard]] size_t GetExtensionCount() const { return m_extensions.size(); }

private:
    void Init(const AttributeListRecords* list);
    bool LoadExtension(CAttributeListExtendFileRecordBufferInfo& ext);

    uint8_t* m_record = nullptr;
    uint32_t m_bytes = 0;
    uint64_t m_sector = 0;
    iDevice* m_device = nullptr;
    std::list<std::unique_ptr<CAttributeListExtendFileRecordBufferInfo>> m_extensions;
    bool m_fixupsApplied = false;
    std::unique_ptr<uint8_t[]> m_ownBuffer;
    bool m_baseNumberKnown = false;
    uint64_t m_baseNumber = 0;
};

// Frees every extension element with its buffer and empties the list.
void FreeExtensionBuffers(std::list<std::unique_ptr<CAttributeListExtendFileRecordBufferInfo>>& list);
