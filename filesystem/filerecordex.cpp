#include "filesystem/filerecordex.h"

#include <cstring>

#include "device/database.h"
#include "device/idevice.h"
#include "filesystem/filerecord.h"
#include "filesystem/ntfsattribute.h"
#include "tools/api/byteview.h"

namespace {

// Record numbers in a base reference are the low 48 bits; the top 16 are the
// sequence number.
constexpr uint64_t kRecordNumberMask = (1ull << 48) - 1;

}  // namespace

CFileRecordEx::CFileRecordEx(uint8_t* record, uint32_t bytes, uint64_t sector, iDevice* device,
                             const AttributeListRecords* list)
    : m_bytes(bytes), m_sector(sector), m_device(device) {
    if (record && bytes <= static_cast<uint32_t>(INT32_MAX) && ValidateFileRecord(record, static_cast<int>(bytes))) {
        m_fixupsApplied = ApplyFileRecordFixups(record, static_cast<int>(bytes));
        m_record = record;
    }
    Init(list);
}

CFileRecordEx::CFileRecordEx(std::unique_ptr<uint8_t[]> record, uint32_t bytes, uint64_t sector, iDevice* device,
                             const AttributeListRecords* list)
    : CFileRecordEx(record.get(), bytes, sector, device, list) {
    m_ownBuffer = std::move(record);
}

void CFileRecordEx::Init(const AttributeListRecords* list) {
    if (m_record && FileRecordHasNumber(m_record)) {
        m_baseNumberKnown = true;
        m_baseNumber = GetFileRecordNumber(m_record);
    }
    if (!list || !m_device) return;
    for (const CAttributeListExtendFileRecordInfo* e : *list) {
        auto ext = std::make_unique<CAttributeListExtendFileRecordBufferInfo>();
        ext->m_device = m_device;
        ext->m_sector = e->m_sector;
        ext->m_recordLow = e->m_recordLow;
        ext->m_recordHigh = e->m_recordHigh;
        m_extensions.push_back(std::move(ext));
    }
}

CFileRecordEx::~CFileRecordEx() {
    if (m_fixupsApplied) UndoFileRecordFixups(m_record, static_cast<int>(m_bytes));
    FreeExtensionBuffers(m_extensions);
}

bool CFileRecordEx::IsInUse() const { return m_record && IsFileRecordInUse(m_record); }

bool CFileRecordEx::LoadExtension(CAttributeListExtendFileRecordBufferInfo& ext) {
    if (ext.m_buffer) return ext.m_usable;
    if (ext.m_sector < 0) return false;
    const uint32_t bps = CDataBase::GetInstance()->m_bytesPerSector.load();
    if (bps == 0 || bps > 4096) return false;
    // Two device sectors hold a whole record: 1024 bytes on 512-byte sectors,
    // the 4096-byte records of 4K-sector volumes on 4096.
    ext.m_bufferBytes = 2 * bps;
    ext.m_buffer = std::make_unique<uint8_t[]>(ext.m_bufferBytes);
    std::memset(ext.m_buffer.get(), 0, ext.m_bufferBytes);
    if (!ext.m_device->Read(ext.m_buffer.get(), static_cast<uint64_t>(ext.m_sector), 2, bps)) return false;
    const int bytes = static_cast<int>(ext.m_bufferBytes);
    if (!ValidateFileRecord(ext.m_buffer.get(), bytes)) return false;
    ApplyFileRecordFixups(ext.m_buffer.get(), bytes);
    // A deleted file's extension record may have been reused by another file:
    // its attributes must not be merged into this one.
    const uint64_t base = GetFileRecordBaseReference(ext.m_buffer.get()) & kRecordNumberMask;
    if (m_baseNumberKnown && base != m_baseNumber) return false;
    ext.m_usable = true;
    return true;
}

const uint8_t* CFileRecordEx::FindAttribute(uint32_t type, int n, uint32_t* offsetOut, uint64_t* sectorOut) {
    if (!m_record || n < 0) return nullptr;
    const int baseBytes = static_cast<int>(m_bytes < static_cast<uint32_t>(kFileRecordBytes) ? m_bytes : kFileRecordBytes);
    if (const uint8_t* attr = FindAttributeIn(m_record, baseBytes, type, n)) {
        if (offsetOut) *offsetOut = static_cast<uint32_t>(attr - m_record);
        if (sectorOut) *sectorOut = m_sector;
        return attr;
    }
    int count = CountAttributesIn(m_record, baseBytes, type);
    for (auto& ext : m_extensions) {
        if (!LoadExtension(*ext)) continue;
        const uint8_t* buffer = ext->m_buffer.get();
        const int f = CountAttributesIn(buffer, kFileRecordBytes, type);
        if (n < count + f) {
            const uint8_t* attr = FindAttributeIn(buffer, kFileRecordBytes, type, n - count);
            if (attr) {
                if (offsetOut) *offsetOut = static_cast<uint32_t>(attr - buffer);
                if (sectorOut) *sectorOut = static_cast<uint64_t>(ext->m_sector);
            }
            return attr;
        }
        count += f;
    }
    return nullptr;
}

void FreeExtensionBuffers(std::list<std::unique_ptr<CAttributeListExtendFileRecordBufferInfo>>& list) {
    list.clear();
}
