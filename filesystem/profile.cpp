/*
 * Tells which names cannot serve as path components, and wraps the run store's create, save and
 * load calls so that owners hold it through RunStorePtr.
 */
#include "filesystem/profile.h"

#include <cstring>

#include "filesystem/datarunlist.h"
#include "filesystem/datarunstore.h"

bool IsUnsafePathComponent(const char* name) {
    if (!name || !*name) return true;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return true;
    for (const char* p = name; *p; ++p) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and
        // fail as control characters.
        const auto c = static_cast<unsigned char>(*p);
        if (c == '/' || c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// Defined here because the header only forward-declares the store, and delete needs the complete
// type.
void RunStoreDeleter::operator()(CDataRunStore* store) const { delete store; }

RunStorePtr MakeRunStore(IDataRunList* list) { return RunStorePtr(CDataRunStore::FromList(list)); }

IDataRunList* CreateRunList(const CDataRunStore* store) { return store ? store->CreateList() : nullptr; }

void SaveRunStore(IRSData* store, const CDataRunStore& runs) { runs.Save(store); }

RunStorePtr LoadRunStore(IRSData* store) { return RunStorePtr(CDataRunStore::Load(store)); }

RunStorePtr MakeRawRunStore(int64_t startSector, int64_t sectorCount) {
    CRAWDataRunList list;
    list.PushRun(DataRun{startSector, sectorCount});
    // The list may live on the stack, since MakeRunStore doesn't take ownership.
    return MakeRunStore(&list);
}
