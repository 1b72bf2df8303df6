#include "deep_scan/partitionlists.h"

#include <cstdint>
#include <memory>
#include <string>

#include "deep_scan/fatsearchcontroller.h"
#include "deep_scan/filesystemcontroller.h"
#include "deep_scan/ntfssearchcontroller.h"
#include "deep_scan/rawsearchcontroller.h"
#include "device/database.h"
#include "filesystem/fatsearchedpartitioninfo.h"
#include "filesystem/ntfssearchedpartitioninfo.h"
#include "filesystem/searchedpartitioninfo.h"
#include "tools/api/irsdata.h"
#include "tools/api/rsexception.h"

namespace {

// The carved-files pseudo-partition's file-system code.
constexpr int32_t kRawFilesType = 8;

std::unique_ptr<CSearchedPartitionInfo> NewPartitionOfKind(int32_t kind) {
    switch (kind) {
        case SEARCHED_PARTITION_NTFS:
            return std::make_unique<CSearchedNTFSPartitionInfo>();
        case SEARCHED_PARTITION_FAT:
            return std::make_unique<CFATSearchedPartitionInfo>();
        case SEARCHED_PARTITION_BASE:
            return std::make_unique<CSearchedPartitionInfo>();
        default:
            return nullptr;
    }
}

std::unique_ptr<iFilesystemController> NewControllerOfType(int32_t type) {
    switch (type) {
        case CONTROLLER_NTFS:
            return std::make_unique<CNTFSSearchController>();
        case CONTROLLER_FAT:
            return std::make_unique<CFATSearchController>();
        case CONTROLLER_RAW:
            return std::make_unique<CRAWSearchController>();
        default:
            return nullptr;
    }
}

}  // namespace

int SavePartitionList(const SearchedPartitionList& list, IRSData* store) {
    if (!store || !store->OpenSection(&RS_SECTION_FOUND_PARTITIONS)) return 0;
    RSWriteValue<uint64_t>(store, list.size());
    for (CSearchedPartitionInfo* record : list) {
        RSWriteValue<int32_t>(store, record->GetKind());
        record->Save(store);
    }
    store->CloseSection();
    return 1;
}

int LoadPartitionList(SearchedPartitionList& list, IRSData* store, SearchedPartitionList& rows) {
    if (!store) return 0;
    const bool keep = CDataBase::GetInstance()->m_partitionResultState == 1;
    std::unique_ptr<CSearchedPartitionInfo> record;
    try {
        // A missing section is a store failure like any other.
        if (!store->OpenSection(&RS_SECTION_FOUND_PARTITIONS)) return 0;
        const uint64_t count = RSReadValue<uint64_t>(store);
        uint64_t number = 0;
        // Records are made as their bytes arrive: a forged count ends in the
        // store's short-read failure, not in a large allocation.
        for (int64_t i = 0; i < static_cast<int64_t>(count); ++i) {
            const int32_t kind = RSReadValue<int32_t>(store);
            record = NewPartitionOfKind(kind);
            // The length of an unknown kind's payload cannot be told, so the
            // rest of the section cannot be read in step.
            if (!record) throw CRSException(RS_ERR_CORRUPT);
            record->Load(store);
            if (record->m_fsType == kRawFilesType)
                record->SetName("Raw Partition");
            else
                record->SetName("Partition" + std::to_string(++number));
            if (keep) rows.push_back(record.release());
            record.reset();  // a record that is not kept is destroyed
        }
    } catch (const CRSException&) {
        record.reset();
        DeletePartitionList(list);
        throw;
    }
    store->CloseSection();
    return 1;
}

int SaveControllerList(const ControllerList& list, IRSData* store) {
    if (!store || !store->OpenSection(&RS_SECTION_CONTROLLERS)) return 0;
    RSWriteValue<uint64_t>(store, list.size());
    for (iFilesystemController* controller : list) {
        RSWriteValue<int32_t>(store, controller->GetControllerType());
        controller->Save(store);
    }
    store->CloseSection();
    return 1;
}

int LoadControllerList(ControllerList& list, IRSData* store) {
    if (!store) return 0;
    std::unique_ptr<iFilesystemController> controller;
    try {
        if (!store->OpenSection(&RS_SECTION_CONTROLLERS)) return 0;
        const uint64_t count = RSReadValue<uint64_t>(store);
        for (int64_t i = 0; i < static_cast<int64_t>(count); ++i) {
            const int32_t type = RSReadValue<int32_t>(store);
            controller = NewControllerOfType(type);
            if (!controller) throw CRSException(RS_ERR_CORRUPT);
            controller->Load(store);
            list.push_back(controller.release());
        }
    } catch (const CRSException&) {
        controller.reset();
        DeleteControllerList(list);
        throw;
    }
    store->CloseSection();
    return 1;
}

void DeletePartitionList(SearchedPartitionList& list) {
    for (CSearchedPartitionInfo* record : list) delete record;
    list.clear();
}

void DeleteControllerList(ControllerList& list) {
    for (iFilesystemController* controller : list) delete controller;
    list.clear();
}
