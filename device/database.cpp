#include "device/database.h"

CDataBase* CDataBase::GetInstance() {
    // Built once, thread-safely, on first use; destroyed at exit. The lists it
    // holds never delete what they point to.
    static CDataBase instance;
    return &instance;
}

CNode* CDataBase::GetExtensionGroup(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= m_extensionGroups.size()) return nullptr;
    return m_extensionGroups[static_cast<size_t>(index)];
}
