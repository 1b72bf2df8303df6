// A file's runs as an entry record keeps them: NTFS mapping pairs with a
// zero terminator, plus a 16-bit resident offset (0 = not resident).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class IDataRunList;
class IRSData;

// The smallest n in 1..8 for which v fits a signed n-byte field.
[[nodiscard]] int MinSignedByteCount(int64_t v);

class CDataRunStore {
public:
    // Largest mapping-pair array a saved scan may give (a run takes at most 17
    // bytes, so this is about a million fragments); larger means damage.
    static constexpr uint32_t kMaxSavedBytes = 16u << 20;

    CDataRunStore() = default;
    CDataRunStore(const CDataRunStore&) = delete;
    CDataRunStore& operator=(const CDataRunStore&) = delete;

    // Null for a null or empty list. The list is left to the caller.
    [[nodiscard]] static CDataRunStore* FromList(IDataRunList* list);
    // A new list (caller deletes it) of kind resident or non-resident; null
    // for an empty store and for a resident store whose pairs decode to nothing.
    [[nodiscard]] IDataRunList* CreateList() const;
    // The mapping pairs of a list's runs, with the terminator; empty for an empty list.
    [[nodiscard]] static std::unique_ptr<uint8_t[]> EncodeMappingPairs(IDataRunList* list, uint32_t* size);

    // u32 N, N bytes of pairs, u16 resident offset.
    void Save(IRSData* store) const;
    // Reads the saved form; null when a read fails or N is above kMaxSavedBytes
    // (the store's exception is not passed on, as the record is then left
    // without runs). Memory grows only with the bytes actually read.
    [[nodiscard]] static CDataRunStore* Load(IRSData* store);

    [[nodiscard]] uint16_t GetResidentOffset() const { return m_residentOffset; }
    [[nodiscard]] const uint8_t* GetBytes() const { return m_bytes.get(); }
    [[nodiscard]] uint32_t GetSize() const { return m_size; }

private:
    uint16_t m_residentOffset = 0;
    uint32_t m_size = 0;  // bytes including the terminator; 0 = no runs
    std::unique_ptr<uint8_t[]> m_bytes;
};
