/*
 * Checks NTFS file records and swaps the last two bytes of each stride between their on-disk form,
 * where they hold the update sequence number, and their real values, which an array inside the
 * record keeps. Validation swaps in place, walks the attributes and swaps back, so the caller's
 * buffer must be writable but ends as it began. CFileRecordBuffer validates first, then holds the
 * swapped form for attribute lookups, in its own copy or in the caller's memory until it is
 * destroyed. The header getters read fixed offsets without validating the record.
 */
#include "filesystem/filerecord.h"

#include <cstring>

#include "device/database.h"
#include "filesystem/ntfsattribute.h"
#include "tools/api/byteview.h"

namespace {

ByteView HeaderView(const uint8_t* record) { return ByteView(record, record ? 48 : 0); }

struct UpdateSequence {
    uint32_t offset = 0;
    uint32_t strides = 0;  // count - 1, or 0 for a count of 0 or 1
};

// The update sequence when it and every stride it covers lie in the bytes.
bool ReadUpdateSequence(const uint8_t* record, int bytes, UpdateSequence* out) {
    if (!record || bytes < 48) return false;
    const ByteView v(record, static_cast<size_t>(bytes));
    const uint32_t offset = v.Le16(4);
    const uint32_t count = v.Le16(6);
    const uint32_t strides = count > 1 ? count - 1 : 0;
    // The array is the number itself plus one saved value per stride: a count of 3 gives 2 strides
    // and needs 2 * (2 + 1) = 6 bytes from the offset.
    if (!v.Has(offset, 2u * (strides + 1))) return false;
    if (static_cast<uint64_t>(strides) * kFixupStride > static_cast<uint64_t>(bytes)) return false;
    out->offset = offset;
    out->strides = strides;
    return true;
}

}  // namespace

bool IsFileRecordHeaderValid(const uint8_t* record, int bytes) {
    if (!record || bytes < 48) return false;
    const ByteView v = HeaderView(record);
    if (!v.Equals(0, "FILE")) return false;
    const int count = v.Le16(6);
    if (count > 16) return false;
    // Signed, so a count of 0 gives -1 and passes the upper bounds below; an unsigned value would
    // wrap and fail them.
    const int strides = count - 1;
    const uint32_t bps = CDataBase::GetInstance()->m_bytesPerSector.load();
    if (bps == 512) {
        if (strides > bytes / 512) return false;
    } else if (bps == 4096) {
        if (strides > 4 * (bytes / 512)) return false;
    } else {
        return false;
    }
    // Holds the strides to the buffer whatever the sector size: for 1024 bytes and 4096-byte
    // sectors the test above allows 8, this one 2.
    if (static_cast<int64_t>(strides) * 512 > bytes) return false;
    const uint32_t usaOffset = v.Le16(4);
    if (usaOffset < 42 || usaOffset > 256) return false;
    // The saved values themselves must lie in the bytes given.
    return usaOffset + 2u * static_cast<uint32_t>(count > 0 ? count : 0) <= static_cast<uint32_t>(bytes);
}

bool CheckFileRecordFixups(const uint8_t* record, int bytes) {
    UpdateSequence us;
    if (!ReadUpdateSequence(record, bytes, &us)) return false;
    const ByteView v(record, static_cast<size_t>(bytes));
    const uint16_t usn = v.Le16(us.offset);
    for (uint32_t k = 0; k < us.strides; ++k)
        if (v.Le16(k * kFixupStride + kFixupStride - 2) != usn) return false;
    return true;
}

bool ApplyFileRecordFixups(uint8_t* record, int bytes) {
    // A mismatch at any stride returns before the first write, so no record is left half
    // converted.
    if (!CheckFileRecordFixups(record, bytes)) return false;
    UpdateSequence us;
    ReadUpdateSequence(record, bytes, &us);
    for (uint32_t k = 0; k < us.strides; ++k) {
        uint8_t* end = record + k * kFixupStride + kFixupStride - 2;
        // Entry 0 is the sequence number, so the bytes of stride k are in entry k + 1.
        const uint8_t* saved = record + us.offset + 2 * (k + 1);
        end[0] = saved[0];
        end[1] = saved[1];
    }
    return true;
}

bool UndoFileRecordFixups(uint8_t* record, int bytes) {
    UpdateSequence us;
    // Fixups cannot have been applied through an array that does not fit, so there is nothing to
    // undo and only null fails.
    if (!ReadUpdateSequence(record, bytes, &us)) return record != nullptr;
    for (uint32_t k = 0; k < us.strides; ++k) {
        uint8_t* end = record + k * kFixupStride + kFixupStride - 2;
        uint8_t* saved = record + us.offset + 2 * (k + 1);
        // The current end bytes are stored before the number overwrites them, so edits made there
        // survive. On a record still in its on-disk form this would replace the saved values with
        // the number and lose them.
        saved[0] = end[0];
        saved[1] = end[1];
        end[0] = record[us.offset];
        end[1] = record[us.offset + 1];
    }
    return true;
}

bool ValidateFileRecord(uint8_t* record, int bytes) {
    if (!IsFileRecordHeaderValid(record, bytes)) return false;
    // A fixup mismatch alone does not fail the record; its attributes are then walked in the bytes
    // as they stand.
    const bool applied = ApplyFileRecordFixups(record, bytes);
    bool ok = true;
    ForEachAttribute(record, bytes, [&](const uint8_t* attr, uint32_t offset) {
        // A length of 0 ends the walk: it marks where the attributes stop (a
        // zeroed tail), not an attribute to check.
        if (GetAttributeLength(attr) == 0) return false;
        const uint32_t remaining = static_cast<uint32_t>(bytes) - offset;
        if (!IsAttributeHeaderValid(attr, remaining) ||
            (GetAttributeType(attr) == kAttrFileName && !IsFileNameAttributeValid(attr, remaining))) {
            ok = false;
            return false;
        }
        return true;
    });
    if (applied) UndoFileRecordFixups(record, bytes);
    return ok;
}

uint64_t GetFileRecordLsn(const uint8_t* record) { return HeaderView(record).Le64(8); }
uint32_t GetFileRecordAllocatedSize(const uint8_t* record) { return HeaderView(record).Le32(28); }
uint32_t GetFileRecordNumber(const uint8_t* record) { return HeaderView(record).Le32(44); }
// The number takes bytes 44 to 47. An array at offset 42 with a count of 3 covers 42 to 47, so
// those bytes are then fixup values.
bool FileRecordHasNumber(const uint8_t* record) {
    const ByteView v = HeaderView(record);
    return v.Le16(4) >= 48 && v.Le16(42) == 0;
}
uint64_t GetFileRecordBaseReference(const uint8_t* record) { return HeaderView(record).Le64(32); }
bool IsExtensionRecord(const uint8_t* record) { return GetFileRecordBaseReference(record) != 0; }
bool IsDirectoryRecord(const uint8_t* record) { return (HeaderView(record).Le16(22) & 0x0002) != 0; }
bool IsFileRecordInUse(const uint8_t* record) { return (HeaderView(record).Le16(22) & 0x0001) != 0; }

CFileRecordBuffer::CFileRecordBuffer(uint8_t* record, int bytes, int copy) {
    if (!record || !ValidateFileRecord(record, bytes)) return;
    m_bytes = bytes;
    m_record = record;
    if (copy) {
        m_copy = std::make_unique<uint8_t[]>(static_cast<size_t>(bytes));
        // Validation has already restored the on-disk form, so the copy starts from that and the
        // caller's bytes stay as they were.
        std::memcpy(m_copy.get(), record, static_cast<size_t>(bytes));
        m_record = m_copy.get();
    }
    if (CheckFileRecordFixups(m_record, m_bytes)) m_fixupsApplied = ApplyFileRecordFixups(m_record, m_bytes);
}

CFileRecordBuffer::~CFileRecordBuffer() {
    // Without a copy the swapped bytes sit in the caller's buffer, which must therefore outlive
    // this object.
    if (m_fixupsApplied && !m_copy) UndoFileRecordFixups(m_record, m_bytes);
}

const uint8_t* CFileRecordBuffer::FindAttribute(uint32_t type, int n) const {
    return m_record ? FindAttributeIn(m_record, m_bytes, type, n) : nullptr;
}
