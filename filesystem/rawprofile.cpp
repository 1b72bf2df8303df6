#include "filesystem/rawprofile.h"

#include <new>
#include <vector>

#include "filesystem/rawfileinfo.h"
#include "tools/api/irsdata.h"
#include "tools/api/text.h"

CRawProfile* CRawProfile::Create() { return new (std::nothrow) CRawProfile(); }

CRawProfile::CRawProfile() { m_category = 5; }

CRawProfile::~CRawProfile() = default;

void CRawProfile::SetFoundFile(const CRawFileInfo* file) {
    if (!file) return;
    m_size = static_cast<int64_t>(file->m_size);
    // Carved runs count 512-byte sectors whatever the device's sector size.
    const auto sectors = static_cast<int64_t>(file->m_size / 512 + (file->m_size % 512 ? 1 : 0));
    m_runs = MakeRawRunStore(static_cast<int64_t>(file->m_startSector), sectors);
}

void CRawProfile::SetFileName(const char* name) {
    if (name) {
        StoreName(CutUtf8(name, kMaxRawNameBytes));
    } else {
        StoreName(nullptr);
    }
    m_category = GetExtensionCategory(m_extension);
}

FILETIME* CRawProfile::GetCreationTime(FILETIME* out) const {
    if (out) *out = 0;
    return out;
}

FILETIME* CRawProfile::GetWriteTime(FILETIME* out) const {
    if (out) *out = 0;
    return out;
}

FILETIME* CRawProfile::GetAccessTime(FILETIME* out) const {
    if (out) *out = 0;
    return out;
}

IDataRunList* CRawProfile::CreateDataRunList() const { return CreateRunList(m_runs.get()); }

int CRawProfile::Save(IRSData* store) {
    // The length counts the terminating NUL; SetFileName keeps it below 256.
    const size_t bytes = m_hasName ? m_name.size() + 1 : 0;
    RSWriteValue<uint8_t>(store, static_cast<uint8_t>(bytes));
    if (bytes) store->Write(m_name.c_str(), static_cast<uint32_t>(bytes));
    RSWriteValue<int64_t>(store, GetSize());
    RSWriteValue<uint16_t>(store, m_attributes);
    RSWriteValue<uint16_t>(store, m_category);
    RSWriteValue<uint8_t>(store, m_status.load());
    if (m_runs) {
        SaveRunStore(store, *m_runs);
    } else {
        // A record always carries a store; an unfilled one saves an empty one.
        RSWriteValue<uint32_t>(store, 0);
        RSWriteValue<uint16_t>(store, 0);
    }
    return 1;
}

int CRawProfile::Load(IRSData* store) {
    const uint8_t n = RSReadValue<uint8_t>(store);
    // One byte more than stored, so a record without its NUL still ends.
    std::vector<char> name(static_cast<size_t>(n) + 1, '\0');
    if (n) store->Read(name.data(), n);
    StoreName(std::string(name.data()));
    m_size = RSReadValue<int64_t>(store);
    m_attributes = RSReadValue<uint16_t>(store);
    m_category = RSReadValue<uint16_t>(store);
    m_status = RSReadValue<uint8_t>(store);
    m_runs = LoadRunStore(store);
    return 1;
}
