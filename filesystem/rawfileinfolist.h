// The carved files of a scan: in the order found (owned), and indexed by
// start sector for the known-name evidence counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "filesystem/rawfileinfo.h"

class IRSData;

template <class T>
class IIterator {
public:
    virtual ~IIterator() = default;
    virtual void First() = 0;
    virtual void Next() = 0;
    [[nodiscard]] virtual bool IsDone() const = 0;
    [[nodiscard]] virtual T CurrentItem() const = 0;
};

// Walks a record list in order. It refers to the list and owns nothing; the
// list may grow while a walk is under way (the position is an index).
class ListIterator : public IIterator<CRawFileInfo*> {
public:
    explicit ListIterator(const std::vector<CRawFileInfo*>& list) : m_list(&list) {}
    void First() override { m_pos = 0; }
    void Next() override {
        if (m_pos < m_list->size()) ++m_pos;
    }
    [[nodiscard]] bool IsDone() const override { return m_pos >= m_list->size(); }
    // Null when done.
    [[nodiscard]] CRawFileInfo* CurrentItem() const override { return IsDone() ? nullptr : (*m_list)[m_pos]; }

private:
    const std::vector<CRawFileInfo*>* m_list;
    size_t m_pos = 0;
};

struct CRawFileInfoLessThanbyStartSector {
    bool operator()(const CRawFileInfo* a, const CRawFileInfo* b) const { return a->m_startSector < b->m_startSector; }
};

class CRawFileInfoList {
public:
    CRawFileInfoList() = default;
    ~CRawFileInfoList();
    CRawFileInfoList(const CRawFileInfoList&) = delete;
    CRawFileInfoList& operator=(const CRawFileInfoList&) = delete;

    // Takes ownership. A record whose start sector is already indexed is
    // listed but not indexed (lookups find the first one).
    void Add(CRawFileInfo* info);
    void Add(std::unique_ptr<CRawFileInfo> info) { Add(info.release()); }

    // Every traversal gets an iterator of its own, so two readers (the raw
    // tree build and a background save) never move each other's position.
    [[nodiscard]] ListIterator CreateIterator() const { return ListIterator(m_list); }
    [[nodiscard]] const std::vector<CRawFileInfo*>& GetList() const { return m_list; }
    [[nodiscard]] size_t GetCount() const { return m_list.size(); }
    [[nodiscard]] size_t GetIndexedCount() const { return m_index.size(); }
    // The first record added with this start sector, or null.
    [[nodiscard]] const CRawFileInfo* FindByStartSector(uint64_t sector) const;

    // Writes section RS_SECTION_RAW_FILES; 0 when the store does not open it.
    // Store failures are thrown to the caller.
    int Save(IRSData* store) const;
    // Reads section RS_SECTION_RAW_FILES into a new list (caller owns it); null
    // when the store does not open it. A store failure frees the partial list
    // and is thrown on.
    static CRawFileInfoList* Load(IRSData* store);

private:
    std::set<CRawFileInfo*, CRawFileInfoLessThanbyStartSector> m_index;
    std::vector<CRawFileInfo*> m_list;  // owns the records
};

// Destroys every record and empties the list.
void DeleteRawFileInfos(std::vector<CRawFileInfo*>& list);

// 1, 2, ..., 85: every type but RAW_FILE_TYPE_RAW.
const std::vector<RAW_FILE_TYPE>& GetDefaultRawTypes();
