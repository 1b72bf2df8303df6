#include "filesystem/rootprofile.h"

#include <cassert>
#include <new>

CRootProfile* CRootProfile::Create() { return new (std::nothrow) CRootProfile(); }

void CRootProfile::SetProperties(const ROOT_PROFILE_PROPERTIES* properties) {
    if (!properties) return;
    m_properties = *properties;
    // A caller's block may fill the name buffer to its end.
    m_properties.name[kRootProfileNameSize - 1] = '\0';
}

FILETIME* CRootProfile::GetCreationTime(FILETIME* out) const {
    if (out) *out = m_properties.creationTime;
    return out;
}

FILETIME* CRootProfile::GetWriteTime(FILETIME* out) const {
    if (out) *out = m_properties.writeTime;
    return out;
}

FILETIME* CRootProfile::GetAccessTime(FILETIME* out) const {
    if (out) *out = m_properties.accessTime;
    return out;
}

IDataRunList* CRootProfile::CreateDataRunList() const {
    assert(!"a root record has no runs");
    return nullptr;
}

int CRootProfile::SetMark(uint8_t mark) {
    const int previous = m_properties.mark;
    m_properties.mark = mark;
    return previous;
}
