#include "filesystem/ntfsprofile.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "filesystem/datarunlist.h"
#include "filesystem/datarunstore.h"
#include "tools/api/irsdata.h"
#include "tools/api/text.h"

namespace {
// The held length counts the terminator and is saved in 16 bits.
constexpr size_t kMaxNameBytes = 0xFFFE;
}  // namespace

CNTFSProfile* CNTFSProfile::Create() { return new (std::nothrow) CNTFSProfile(); }

CNTFSProfile::~CNTFSProfile() { DeleteAttributeList(m_extensionRecords); }

void CNTFSProfile::InitFromRecord(NTFS_FILE_SUMMARY& summary) {
    StoreName(std::move(summary.name));
    summary.name.clear();
    m_nameLength = summary.nameLength;
    m_runs.reset(summary.runs);
    summary.runs = nullptr;
    m_category = summary.categoryCode;
    m_size = static_cast<int64_t>(summary.size);
    m_attributes = summary.attributes;
    m_time = summary.time;
    m_status = summary.status;
    m_sectorsPerCluster = summary.sectorsPerCluster;
    m_baseLba = static_cast<int64_t>(summary.partitionStart);
    m_recordSector = static_cast<int64_t>(summary.recordSector);
    m_recordSlot = summary.recordSlot < 4 ? summary.recordSlot : 0;
    m_existingPartition = 0;
}

void CNTFSProfile::SetAttributeList(AttributeListRecords* list) {
    if (list == m_extensionRecords) return;
    DeleteAttributeList(m_extensionRecords);
    m_extensionRecords = list;
}

FILETIME* CNTFSProfile::GetCreationTime(FILETIME* out) const {
    if (out) *out = m_time;
    return out;
}

FILETIME* CNTFSProfile::GetWriteTime(FILETIME* out) const {
    if (out) *out = m_time;
    return out;
}

FILETIME* CNTFSProfile::GetAccessTime(FILETIME* out) const {
    if (out) *out = m_time;
    return out;
}

IDataRunList* CNTFSProfile::CreateDataRunList() const { return CreateRunList(m_runs.get()); }

int CNTFSProfile::SetMark(uint8_t mark) {
    const int previous = m_mark;
    m_mark = mark;
    return previous;
}

void CNTFSProfile::SetName(const char* name) {
    if (!name) return;
    StoreName(CutUtf8(name, kMaxNameBytes));
    m_nameLength = static_cast<uint16_t>(m_name.size() + 1);
}

int CNTFSProfile::Save(IRSData* store) {
    // The name as held: N bytes, with the terminator when SetName set it. A
    // length the builder gave beyond the text is padded with zeros rather
    // than read past the name.
    const uint16_t n = m_nameLength;
    RSWriteValue<uint16_t>(store, n);
    if (n) {
        std::vector<char> held(n, '\0');
        const size_t copy = std::min<size_t>(n, m_name.size());
        if (copy) m_name.copy(held.data(), copy);
        store->Write(held.data(), n);
    }
    RSWriteValue<uint16_t>(store, m_category);
    RSWriteValue<int64_t>(store, m_size);
    RSWriteValue<uint16_t>(store, m_attributes);
    RSWriteValue<uint64_t>(store, m_time);
    RSWriteValue<uint8_t>(store, m_status.load());
    RSWriteValue<int64_t>(store, m_recordSector);
    // Sectors per cluster, then the low three bytes of the base LBA, as the
    // form has always held them; readers keep the first byte only.
    const auto lba = static_cast<uint64_t>(m_baseLba);
    const uint8_t packed[4] = {m_sectorsPerCluster, static_cast<uint8_t>(lba), static_cast<uint8_t>(lba >> 8),
                               static_cast<uint8_t>(lba >> 16)};
    store->Write(packed, sizeof packed);
    RSWriteValue<int64_t>(store, m_baseLba);
    RSWriteValue<uint32_t>(store, static_cast<uint32_t>(m_existingPartition));
    RSWriteValue<uint32_t>(store, m_runs ? 1u : 0u);
    if (m_runs) SaveRunStore(store, *m_runs);
    const uint64_t count = m_extensionRecords ? m_extensionRecords->size() : 0;
    RSWriteValue<uint64_t>(store, count);
    if (m_extensionRecords) {
        for (const CAttributeListExtendFileRecordInfo* e : *m_extensionRecords) {
            RSWriteValue<int64_t>(store, e->m_sector);
            RSWriteValue<uint32_t>(store, e->m_recordLow);
            RSWriteValue<uint16_t>(store, e->m_recordHigh);
            RSWriteValue<uint16_t>(store, 0);  // reserved
        }
    }
    return 1;
}

int CNTFSProfile::Load(IRSData* store) {
    const uint16_t n = RSReadValue<uint16_t>(store);
    std::vector<char> name(static_cast<size_t>(n) + 1, '\0');
    if (n) store->Read(name.data(), n);
    StoreName(std::string(name.data()));
    m_nameLength = n;
    m_category = RSReadValue<uint16_t>(store);
    m_size = RSReadValue<int64_t>(store);
    m_attributes = RSReadValue<uint16_t>(store);
    m_time = RSReadValue<uint64_t>(store);
    m_status = RSReadValue<uint8_t>(store);
    m_recordSector = RSReadValue<int64_t>(store);
    uint8_t packed[4] = {};
    store->Read(packed, sizeof packed);
    m_sectorsPerCluster = packed[0];
    m_baseLba = RSReadValue<int64_t>(store);
    m_existingPartition = static_cast<int>(RSReadValue<uint32_t>(store));
    const uint32_t hasRuns = RSReadValue<uint32_t>(store);
    m_runs.reset();
    if (hasRuns) m_runs = LoadRunStore(store);
    const uint64_t count = RSReadValue<uint64_t>(store);
    SetAttributeList(nullptr);
    if (count) {
        // Attached before it is filled: a short read part way (a damaged
        // count) throws, and the record still frees what was read.
        m_extensionRecords = new AttributeListRecords();
        for (uint64_t i = 0; i < count; ++i) {
            const int64_t sector = RSReadValue<int64_t>(store);
            const uint64_t second = RSReadValue<uint64_t>(store);
            auto* e = new CAttributeListExtendFileRecordInfo();
            e->m_sector = sector;
            e->m_recordLow = static_cast<uint32_t>(second);
            e->m_recordHigh = static_cast<uint16_t>(second >> 32);
            m_extensionRecords->push_back(e);
        }
    }
    // The slot is not saved; a resident value in the record's own sector
    // tells it, its offset counting from the sector's start.
    m_recordSlot = 0;
    if (m_runs && m_runs->GetResidentOffset() >= 1024) {
        std::unique_ptr<IDataRunList> list(m_runs->CreateList());
        if (list && list->IsResident() && list->GetCount() == 1 && list->At(0).m_start == m_recordSector)
            m_recordSlot = static_cast<uint8_t>(std::min(m_runs->GetResidentOffset() / 1024, 3));
    }
    m_checkState = CHECK_NONE;
    m_mark = 0;
    return 1;
}
