/*
 * Fetches the value of one attribute of an NTFS file entry into a caller's buffer.
 * LoadNTFSFileRecord turns a tree node into a parsed FILE record; the two node-level readers pick
 * an attribute from it. Resident values then go through a bounded copy, while the runs of a
 * non-resident stream become sector reads relative to the partition start. The buffer size decides
 * how much of a non-resident value is read, so success can come with a partial value and the byte
 * count has to be looked at.
 */
#include "filesystem/ntfsattributedata.h"

#include <cstring>
#include <memory>
#include <new>

#include "device/database.h"
#include "device/idevice.h"
#include "device/sectorrangereader.h"
#include "filesystem/datarun.h"
#include "filesystem/filerecordex.h"
#include "filesystem/node.h"
#include "filesystem/ntfsattribute.h"
#include "filesystem/ntfsattributeruns.h"
#include "filesystem/ntfsprofile.h"
#include "tools/api/byteview.h"

namespace {

// A record and its neighbours: 16 sectors at the record sector.
constexpr uint64_t kRecordReadSectors = 16;

// The resident value, when it lies inside the attribute.
bool ResidentValue(const uint8_t* attr, const uint8_t** value, uint32_t* length) {
    const uint32_t attrLength = GetAttributeLength(attr);
    const uint32_t offset = GetResidentValueOffset(attr);
    const uint32_t len = GetResidentValueLength(attr);
    // The bound is the length the attribute states for itself, so that many bytes must already be
    // known to be there. On failure neither output is written.
    if (!ByteView(attr, attrLength).Has(offset, len)) return false;
    *value = attr + offset;
    *length = len;
    return true;
}

bool MulFits(uint64_t a, uint64_t b, uint64_t* out) {
    // Dividing the maximum by a finds an overflow before it happens. Zero is let through first,
    // since it cannot be a divisor and its product fits.
    if (a != 0 && b > ~0ull / a) return false;
    *out = a * b;
    return true;
}

}  // namespace

bool CopyResidentAttributeValue(const uint8_t* attr, uint8_t* buffer, uint32_t bufferBytes, uint64_t* bytesOut) {
    const uint8_t* value = nullptr;
    uint32_t length = 0;
    if (!attr || !IsAttributeResident(attr) || !ResidentValue(attr, &value, &length)) return false;
    // All or nothing: a 48-byte value is not copied in part to a 40-byte buffer. An empty value
    // succeeds even with a null buffer.
    if (bufferBytes < length || (length && !buffer)) return false;
    if (length) std::memcpy(buffer, value, length);
    if (bytesOut) *bytesOut = length;
    return true;
}

CFileRecordEx* LoadNTFSFileRecord(CNode* node, iDevice* device) {
    if (!node || !device || node->IsRoot()) return nullptr;
    auto* profile = dynamic_cast<CNTFSProfile*>(node->GetProfile());
    if (!profile || profile->IsFolder()) return nullptr;
    const uint32_t bps = CDataBase::GetInstance()->m_bytesPerSector;
    if (bps != 512 && bps != 4096) return nullptr;
    // 8192 bytes with 512-byte sectors, 65536 with 4096-byte ones.
    const uint32_t bytes = static_cast<uint32_t>(kRecordReadSectors * bps);
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bytes]());
    if (!buffer) return nullptr;
    const auto sector = static_cast<uint64_t>(profile->GetRecordSector());
    if (!device->Read(buffer.get(), sector, kRecordReadSectors, bps)) return nullptr;
    // A 4096-byte sector holds four 1024-byte records: the entry's is in its
    // slot, not necessarily the first.
    const uint32_t skip = bps == 4096 ? uint32_t{profile->GetRecordSlot()} * 1024 : 0;
    // The record has to start at the front of the buffer that is handed over, and a unique_ptr
    // cannot own memory from its middle, hence the copy. Slot 2 gives a skip of 2048 and leaves
    // 63488 bytes.
    if (skip) {
        std::unique_ptr<uint8_t[]> own(new (std::nothrow) uint8_t[bytes - skip]);
        if (!own) return nullptr;
        std::memcpy(own.get(), buffer.get() + skip, bytes - skip);
        buffer = std::move(own);
    }
    auto* record = new (std::nothrow)
        CFileRecordEx(std::move(buffer), bytes - skip, sector, device, profile->GetAttributeList());
    // A failed allocation skips this test and is returned as null too.
    if (record && !record->IsValid()) {
        delete record;
        return nullptr;
    }
    return record;
}

bool ReadNTFSAttributeData(const uint8_t* attr, uint64_t /*recordSector*/, uint32_t /*attrOffset*/,
                           uint64_t* bytesOut, uint8_t* buffer, uint32_t bufferBytes,
                           uint64_t partitionFirstSector, int sectorsPerCluster, iDevice* device,
                           uint32_t bytesPerSector) {
    // Stricter than CopyResidentAttributeValue: a null buffer is refused here even for an empty
    // resident value.
    if (!attr || !buffer) return false;
    // The resident path needs neither device nor geometry, so it comes before those checks.
    if (IsAttributeResident(attr)) return CopyResidentAttributeValue(attr, buffer, bufferBytes, bytesOut);

    const uint32_t bps = bytesPerSector ? bytesPerSector : CDataBase::GetInstance()->m_bytesPerSector.load();
    if (!device || sectorsPerCluster <= 0 || !IsSupportedSectorSize(bps)) return false;
    const uint8_t* pairs = GetMappingPairs(attr);
    if (!pairs || GetMappingPairsSize(attr) <= 0) return false;
    CDataRunList runs;
    // The list holds raw pointers; the guard frees the runs on each return below, a failed decode
    // included.
    struct Guard {
        CDataRunList& list;
        ~Guard() { DeleteDataRunList(list); }
    } guard{runs};
    if (!DecodeAttributeDataRuns(attr, static_cast<int>(GetAttributeLength(attr)), runs)) return false;

    const uint64_t clusterBytes = static_cast<uint64_t>(sectorsPerCluster) * bps;
    uint64_t deviceBytes = 0;
    // An overflowing device size is capped, which merely loosens the bound. An overflowing
    // partition start fails instead, because the wrapped value would point somewhere else.
    if (!MulFits(device->GetSectorCount(), bps, &deviceBytes)) deviceBytes = ~0ull;
    uint64_t partitionBytes = 0;
    if (!MulFits(partitionFirstSector, bps, &partitionBytes)) return false;

    uint64_t done = 0;  // bytes filled from the buffer start
    for (const CDataRun* run : runs) {
        uint64_t runBytes = 0;
        if (!MulFits(run->m_length, clusterBytes, &runBytes)) break;
        // Stopping here is still a success. With 4096-byte clusters, a 10000-byte buffer and runs
        // of 1 and 2 clusters, the first run fills 4096 bytes; the second needs 8192 but 5904 are
        // left, so done stays 4096.
        if (runBytes > bufferBytes - done) break;  // whole runs only, as before
        if (run->IsSparse()) {
            std::memset(buffer + done, 0, runBytes);
        } else {
            // Clusters outside the device are not data of this file.
            uint64_t offset = 0;
            // The run's offset counts from the partition start, so it is held against what the
            // device has after that start. Comparing by subtraction keeps the sums from wrapping;
            // the middle test rejects a partition that starts past the device end, where the first
            // subtraction would have wrapped.
            if (!MulFits(run->m_lcn, clusterBytes, &offset) || offset > deviceBytes - partitionBytes ||
                partitionBytes > deviceBytes || runBytes > deviceBytes - partitionBytes - offset)
                return false;
            if (!ReadPartitionBytes(device, partitionFirstSector, offset, buffer + done, runBytes, bps)) return false;
        }
        done += runBytes;
    }
    // Only bytes that were filled count as data.
    const uint64_t initialised = GetAttributeInitializedSize(attr);
    // Initialised size 5000 with 8192 bytes filled reports 5000; with 4096 filled it reports 4096.
    if (bytesOut) *bytesOut = initialised < done ? initialised : done;
    return true;
}

bool ReadNTFSLoggedUtilityStream(CNode* node, iDevice* device, uint64_t* bytesOut, uint8_t* buffer,
                                 uint32_t bufferBytes) {
    std::unique_ptr<CFileRecordEx> record(LoadNTFSFileRecord(node, device));
    if (!record) return false;
    uint32_t offset = 0;
    uint64_t sector = 0;
    const uint8_t* attr = record->FindAttribute(kAttrLoggedUtilityStream, 0, &offset, &sector);
    if (!attr) return false;
    uint64_t base = 0;
    int spc = 0;
    if (!node->GetGeometry(&base, &spc)) return false;
    uint64_t bytes = 0;
    if (!ReadNTFSAttributeData(attr, sector, offset, &bytes, buffer, bufferBytes, base, spc, device)) return false;
    // The stream starts with its own size.
    const ByteView v(buffer, static_cast<size_t>(bytes));
    if (IsAttributeResident(attr)) {
        // A resident length has 32 bits, so it is matched with the low half of the 8-byte prefix
        // and the high half must be zero.
        if (!v.Has(0, 8) || v.Le32(0) != GetResidentValueLength(attr) || v.Le32(4) != 0) return false;
    } else {
        if (!v.Has(0, 8) || v.Le64(0) != GetAttributeRealSize(attr)) return false;
    }
    if (bytesOut) *bytesOut = bytes;
    return true;
}

bool ReadNTFSResidentData(CNode* node, iDevice* device, uint64_t* bytesOut, uint8_t* buffer, uint32_t bufferBytes) {
    std::unique_ptr<CFileRecordEx> record(LoadNTFSFileRecord(node, device));
    if (!record) return false;
    for (int i = 0;; ++i) {
        const uint8_t* attr = record->FindAttribute(kAttrData, i);
        if (!attr) return false;
        // Named streams are passed over; the first unnamed $DATA decides the result, and a
        // non-resident one is refused, not read from its runs.
        if (IsAttributeNamed(attr)) continue;
        if (!IsAttributeResident(attr)) return false;
        return CopyResidentAttributeValue(attr, buffer, bufferBytes, bytesOut);
    }
}
