#include "filesystem/attributelist.h"

#include <memory>
#include <set>
#include <vector>

#include "device/database.h"
#include "device/idevice.h"
#include "filesystem/filerecord.h"
#include "filesystem/ntfsattribute.h"
#include "platform/readbuffer.h"
#include "tools/api/byteview.h"

void FreeAttributeList(AttributeListRecords& list) {
    for (CAttributeListExtendFileRecordInfo* e : list) delete e;
    list.clear();
}

void DeleteAttributeList(AttributeListRecords* list) {
    if (!list) return;
    FreeAttributeList(*list);
    delete list;
}

AttributeListRecords* LoadAttributeListRecords(uint8_t* record, int bytes, uint64_t recordSector,
                                               uint8_t sectorsPerCluster, uint64_t partitionFirstSector,
                                               iDevice* device, const CDataRunList* mftRuns,
                                               uint8_t sectorsPerRecord) {
    AttributeListRecords* list = ParseAttributeList(record, bytes, partitionFirstSector, sectorsPerCluster, device);
    if (!list) return nullptr;
    const CDataRunList none;
    LocateExtensionRecords(*list, partitionFirstSector, sectorsPerCluster, mftRuns ? *mftRuns : none,
                           sectorsPerRecord);
    DropBaseAndUnlocatedRecords(*list, recordSector);
    return list;
}

namespace {

// Undoes the fix-ups it applied when it goes, whichever way the parse ends.
class FixupScope {
public:
    FixupScope(uint8_t* record, int bytes)
        : m_record(record), m_bytes(bytes), m_applied(ApplyFileRecordFixups(record, bytes)) {}
    ~FixupScope() {
        if (m_applied) UndoFileRecordFixups(m_record, m_bytes);
    }

private:
    uint8_t* m_record;
    int m_bytes;
    bool m_applied;
};

}  // namespace

AttributeListRecords* ParseAttributeList(uint8_t* record, int bytes, uint64_t partitionFirstSector,
                                         uint8_t sectorsPerCluster, iDevice* device) {
    if (!record || !ValidateFileRecord(record, bytes)) return nullptr;
    const FixupScope fixups(record, bytes);
    const uint8_t* attr = FindAttributeIn(record, bytes, kAttrAttributeList, 0);
    if (!attr) return nullptr;

    ByteView data;
    platform::ReadBuffer nonResident;
    if (IsAttributeResident(attr)) {
        data = ByteView(attr, GetAttributeLength(attr)).Sub(GetResidentValueOffset(attr), GetResidentValueLength(attr));
    } else {
        const uint32_t pairsOffset = GetMappingPairsOffset(attr);
        const uint32_t length = GetAttributeLength(attr);
        if (pairsOffset >= length) return nullptr;
        const uint32_t listBytes = static_cast<uint32_t>(GetAttributeInitializedSize(attr));
        const uint32_t allocated = static_cast<uint32_t>(GetAttributeAllocatedSize(attr));
        if (listBytes == 0 || allocated < listBytes) return nullptr;
        if (allocated > kMaxAttributeListBytes) return nullptr;
        nonResident.assign(allocated, 0);
        if (!ReadNonResidentAttributeList(attr + pairsOffset, static_cast<int>(length - pairsOffset),
                                          nonResident.data(), allocated, partitionFirstSector, sectorsPerCluster,
                                          device))
            return nullptr;
        data = ByteView(nonResident.data(), listBytes);
    }

    auto list = std::make_unique<AttributeListRecords>();
    std::set<uint64_t> seen;  // a list of 256 KiB holds thousands of entries: no linear lookups
    size_t offset = 0;
    while (offset < data.size()) {
        if (!data.Has(offset, kAttributeListEntryReadBytes)) break;
        const uint32_t type = data.Le32(offset);
        const uint16_t entryLength = data.Le16(offset + 4);
        if (type == 0 || entryLength == 0) break;
        const uint32_t low = data.Le32(offset + 16);
        const uint16_t high = data.Le16(offset + 20);
        if (seen.insert(low | (static_cast<uint64_t>(high) << 32)).second) {
            auto* e = new CAttributeListExtendFileRecordInfo;
            e->m_recordLow = low;
            e->m_recordHigh = high;
            list->push_back(e);
        }
        offset += entryLength;
    }
    if (list->empty()) return nullptr;
    return list.release();
}

bool ReadNonResidentAttributeList(const uint8_t* pairs, int size, uint8_t* buffer, uint32_t bufferBytes,
                                  uint64_t partitionFirstSector, int sectorsPerCluster, iDevice* device) {
    if (!pairs || !buffer || !device || sectorsPerCluster <= 0) return false;
    const uint32_t bps = CDataBase::GetInstance()->m_bytesPerSector.load();
    if (bps == 0) return false;
    CDataRunList runs;
    DecodeDataRuns(pairs, size, runs);
    const uint64_t spc = static_cast<uint64_t>(sectorsPerCluster);
    uint64_t done = 0;  // bytes
    for (const CDataRun* run : runs) {
        // Both products stay far below 2^64 while the run fits the buffer.
        if (run->m_length > bufferBytes / (spc * bps)) break;
        const uint64_t runBytes = run->m_length * spc * bps;
        if (done + runBytes > bufferBytes) break;
        if (!run->IsSparse() && run->m_length > 0) {
            if (run->m_lcn <= (~0ull - partitionFirstSector) / spc) {
                // A failed read leaves zeros; the entry walk then ends early.
                if (!device->Read(buffer + done, partitionFirstSector + run->m_lcn * spc, run->m_length * spc, bps))
                    std::fill(buffer + done, buffer + done + runBytes, 0);
            }
        }
        done += runBytes;
    }
    DeleteDataRunList(runs);
    return true;
}

void LocateExtensionRecords(AttributeListRecords& list, uint64_t partitionFirstSector, uint8_t sectorsPerCluster,
                            const CDataRunList& mftRuns, uint8_t sectorsPerRecord) {
    for (CAttributeListExtendFileRecordInfo* e : list) {
        e->m_sector = -1;
        if (sectorsPerCluster == 0 || sectorsPerRecord == 0) continue;
        const uint64_t s = e->GetRecordNumber() * sectorsPerRecord;  // 48 + 8 bits: no overflow
        const uint64_t vcn = s / sectorsPerCluster;
        const uint64_t k = s % sectorsPerCluster;
        const uint64_t lcn = DataRunsVcnToLcn(mftRuns, vcn);
        if (lcn == DATA_RUN_SPARSE_LCN) continue;
        if (lcn > (~0ull >> 1) / sectorsPerCluster) continue;
        const uint64_t inPartition = lcn * sectorsPerCluster + k;
        if (partitionFirstSector > (~0ull >> 1) - inPartition) continue;
        e->m_sector = static_cast<int64_t>(partitionFirstSector + inPartition);
    }
}

void DropBaseAndUnlocatedRecords(AttributeListRecords& list, uint64_t baseRecordSector) {
    for (auto it = list.begin(); it != list.end();) {
        if ((*it)->m_sector < 0 || static_cast<uint64_t>((*it)->m_sector) == baseRecordSector) {
            delete *it;
            it = list.erase(it);
        } else {
            ++it;
        }
    }
}

bool HasRecordReference(const AttributeListRecords& list, uint32_t low, uint16_t high) {
    for (const CAttributeListExtendFileRecordInfo* e : list)
        if (e->m_recordLow == low && e->m_recordHigh == high) return true;
    return false;
}
