#include "filesystem/rawfileinfolist.h"

#include "tools/api/irsdata.h"

CRawFileInfoList::~CRawFileInfoList() {
    m_index.clear();
    DeleteRawFileInfos(m_list);
}

void CRawFileInfoList::Add(CRawFileInfo* info) {
    if (!info) return;
    m_list.push_back(info);
    m_index.insert(info);  // unique keys: a second record with the same sector stays out
}

const CRawFileInfo* CRawFileInfoList::FindByStartSector(uint64_t sector) const {
    CRawFileInfo key;
    key.m_startSector = sector;
    const auto it = m_index.find(&key);
    return it == m_index.end() ? nullptr : *it;
}

int CRawFileInfoList::Save(IRSData* store) const {
    if (!store || !store->OpenSection(&RS_SECTION_RAW_FILES)) return 0;
    RSWriteValue<uint64_t>(store, m_list.size());
    for (const CRawFileInfo* info : m_list) {
        RSWriteValue<uint64_t>(store, info->m_startSector);
        RSWriteValue<uint64_t>(store, info->m_size);
        RSWriteValue<int32_t>(store, info->m_type);
        RSWriteValue<uint16_t>(store, static_cast<uint16_t>(info->m_marker));
    }
    store->CloseSection();
    return 1;
}

CRawFileInfoList* CRawFileInfoList::Load(IRSData* store) {
    if (!store || !store->OpenSection(&RS_SECTION_RAW_FILES)) return nullptr;
    auto list = std::make_unique<CRawFileInfoList>();
    // A count with its top bit set loads as an empty list. Records are made
    // only as their bytes arrive, so a hostile count ends in a short read.
    const int64_t count = static_cast<int64_t>(RSReadValue<uint64_t>(store));
    for (int64_t i = 0; i < count; ++i) {
        auto info = std::make_unique<CRawFileInfo>();
        info->m_startSector = RSReadValue<uint64_t>(store);
        info->m_size = RSReadValue<uint64_t>(store);
        info->m_type = RSReadValue<int32_t>(store);
        info->m_marker = RSReadValue<uint16_t>(store);
        list->Add(std::move(info));
    }
    store->CloseSection();
    return list.release();
}

void DeleteRawFileInfos(std::vector<CRawFileInfo*>& list) {
    for (CRawFileInfo* info : list) delete info;
    list.clear();
}

const std::vector<RAW_FILE_TYPE>& GetDefaultRawTypes() {
    static const std::vector<RAW_FILE_TYPE> types = [] {
        std::vector<RAW_FILE_TYPE> v;
        for (int t = 1; t < RAW_FILE_TYPE_COUNT; ++t) v.push_back(static_cast<RAW_FILE_TYPE>(t));
        return v;
    }();
    return types;
}
