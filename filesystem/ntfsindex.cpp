/*
 * Checks NTFS directory indexes and finds out which folder they belong to. For a directory's FILE
 * record, Parse combines the index root, which gives the folder's number through its children's
 * parent references, with the runs and cluster size of the index allocation. For a raw INDX block,
 * ValidateIndexRecord runs the header test, the fixup test and the entry walk in that order, as
 * each relies on bounds set by the one before. The block is changed during the walk and restored
 * afterwards.
 */
#include "filesystem/ntfsindex.h"

#include "filesystem/filerecord.h"
#include "filesystem/ntfsattribute.h"
#include "filesystem/ntfsattributeruns.h"
#include "tools/api/byteview.h"

namespace {

constexpr uint64_t kRootDirectoryRecord = 5;
constexpr uint16_t kEntryHasSubNode = 0x1;
constexpr uint16_t kEntryLast = 0x2;
// Key fields, from the entry start: parent reference, sizes, name length.
constexpr uint32_t kEntryParent = 16;
constexpr uint32_t kEntryAllocated = 56;
constexpr uint32_t kEntryRealSize = 64;
constexpr uint32_t kEntryNameLength = 80;

// The pointer must lie within the record, or the difference is meaningless.
uint32_t Remaining(const uint8_t* base, int bytes, const uint8_t* at) {
    return static_cast<uint32_t>(bytes - (at - base));
}

// Compares by subtraction, so a huge offset or length cannot wrap around and pass.
bool Has(uint64_t size, uint64_t off, uint64_t len) { return off <= size && len <= size - off; }

}  // namespace

bool IsIndexedDirectoryRecord(const uint8_t* record, int bytes) {
    if (!record || bytes < 48 || !IsDirectoryRecord(record)) return false;
    const uint8_t* a0 = FindAttributeIn(record, bytes, kAttrIndexAllocation, 0);
    // The walk promises only the attribute's first 8 bytes; the resident flag is byte 8.
    return a0 && Remaining(record, bytes, a0) > 8 && !IsAttributeResident(a0);
}

CFolderIndexAllocationInfo::~CFolderIndexAllocationInfo() { DeleteDataRunList(m_runs); }

bool CFolderIndexAllocationInfo::Parse(const uint8_t* record, int bytes, uint64_t sector) {
    // An extension record holds just part of a directory's attributes and is not parsed.
    if (!record || bytes < 48 || IsExtensionRecord(record)) return false;
    // Each child entry names its parent, so the root's entries reveal this folder's own number
    // even where the record header does not carry it.
    if (const uint8_t* root = FindAttributeIn(record, bytes, kAttrIndexRoot, 0))
        m_ownRecordNumber = GetIndexRootParent(root, Remaining(record, bytes, root));

    const uint8_t* a0 = FindAttributeIn(record, bytes, kAttrIndexAllocation, 0);
    if (!a0) return false;
    const uint32_t length = GetAttributeLength(a0);
    // The attribute must fit the rest of the record, and its length is cast to int below.
    if (length == 0 || length > Remaining(record, bytes, a0) || length > 0x7FFFFFFF) return false;
    // Runs from an earlier Parse are freed before new ones are decoded into the same list.
    DeleteDataRunList(m_runs);
    if (!DecodeAttributeDataRuns(a0, static_cast<int>(length), m_runs)) return false;
    const int spc = CalcSectorsPerClusterFromAttribute(a0, static_cast<int>(length));
    if (spc <= 0) return false;
    m_sectorsPerCluster = static_cast<uint32_t>(spc);

    m_sector = sector;
    m_lsn = GetFileRecordLsn(record);
    if (FileRecordHasNumber(record)) {
        m_recordNumber = GetFileRecordNumber(record);
        m_hasRecordNumber = 1;
        // An empty or inconsistent root yields no number; the record's own one takes its place.
        if (m_ownRecordNumber == kNoRecordNumber) m_ownRecordNumber = m_recordNumber;
    }
    // The fields are filled in by now even when the answer is false, which it is for the root
    // directory and for a folder without a number.
    return m_ownRecordNumber != kRootDirectoryRecord && m_ownRecordNumber != kNoRecordNumber;
}

bool IsIndexEntrySizeConsistent(const uint8_t* entry, uint32_t remaining) {
    if (!entry || !Has(remaining, kEntryRealSize, 8)) return false;
    const ByteView v(entry, remaining);
    // Compared as signed values, so an allocated size with the top bit set counts as negative and
    // fails against an ordinary real size.
    return static_cast<int64_t>(v.Le64(kEntryAllocated)) >= static_cast<int64_t>(v.Le64(kEntryRealSize));
}

uint64_t GetIndexRootParent(const uint8_t* attr, uint32_t remaining) {
    if (!attr || remaining < 24) return kNoRecordNumber;
    const uint32_t attrLength = GetAttributeLength(attr);
    if (attrLength > remaining || !IsAttributeHeaderValid(attr, attrLength) || !IsAttributeResident(attr))
        return kNoRecordNumber;
    const uint32_t valueOffset = GetResidentValueOffset(attr);
    const uint32_t valueLength = GetResidentValueLength(attr);
    if (!Has(attrLength, valueOffset, valueLength) || valueLength < 32) return kNoRecordNumber;
    const ByteView value(attr + valueOffset, valueLength);
    const uint64_t indexLength = value.Le32(20);
    const uint64_t entriesOffset = value.Le32(16);
    // The node header starts at byte 16 of the value and is itself 16 bytes, which the index
    // length includes. A length of 16 therefore leaves no room for entries, and 32 leaves room for
    // a bare end entry.
    if (valueLength < indexLength + 16 || indexLength <= 16) return kNoRecordNumber;

    uint64_t parent = kNoRecordNumber;
    uint64_t sum = 0;
    uint64_t pos = 16 + entriesOffset;
    while (sum < indexLength - 16) {
        if (!value.Has(pos, 16)) return kNoRecordNumber;
        const uint16_t entryLength = value.Le16(pos + 8);
        const uint16_t flags = value.Le16(pos + 12);
        // The end entry has no key, so its parent field must not be read. A folder whose root
        // holds nothing else returns kNoRecordNumber.
        if (entryLength == 0 || (flags & kEntryLast)) break;
        if (!value.Has(pos, entryLength) || !value.Has(pos, kEntryNameLength + 1)) return kNoRecordNumber;
        // An implausible entry ends the walk but keeps the parent found so far, unlike a broken
        // bound, which discards it. Entries flagged solely as having a sub-node skip this test.
        if (flags != kEntryHasSubNode &&
            (value.U8(pos + kEntryNameLength) == 0 ||
             !IsIndexEntrySizeConsistent(attr + valueOffset + pos, static_cast<uint32_t>(valueLength - pos))))
            break;
        // The low 48 bits of the reference are the record number; the top 16 are a sequence number
        // and are left out.
        const uint64_t p = value.Le32(pos + kEntryParent) | (static_cast<uint64_t>(value.Le16(pos + kEntryParent + 4)) << 32);
        // The entries must agree: one that names a different parent makes the whole answer
        // unknown.
        if (parent == kNoRecordNumber)
            parent = p;
        else if (p != parent)
            return kNoRecordNumber;
        sum += entryLength;
        pos += entryLength;
    }
    return parent;
}

bool HasIndxSignature(const uint8_t* bytes, int n) {
    return bytes && n >= 4 && ByteView(bytes, static_cast<size_t>(n)).Equals(0, "INDX");
}

bool IsIndexRecordHeaderValid(const uint8_t* bytes, int n) {
    if (!HasIndxSignature(bytes, n) || n < 40) return false;
    const ByteView v(bytes, static_cast<size_t>(n));
    const uint32_t allocated = v.Le32(32);
    const uint32_t inUse = v.Le32(28);
    const uint16_t count = v.Le16(6);
    const uint16_t usOffset = v.Le16(4);
    if (allocated > static_cast<uint32_t>(n) || allocated < inUse) return false;
    // A count of 0 would wrap when 1 is taken off it. The count includes the sequence number
    // itself, so 9 stands for 8 strides.
    if (count == 0 || count > 16 || static_cast<uint32_t>(count - 1) > static_cast<uint32_t>(n) / kFixupStride) return false;
    // With a 512-byte stride, 4072 allocated bytes and an entries offset of 40 make 4112, or 8
    // whole strides, which asks for a count of 9.
    const uint64_t covered = (static_cast<uint64_t>(allocated) + v.Le32(24)) / kFixupStride;
    if (static_cast<uint16_t>(covered) != count - 1) return false;
    // The array cannot start inside the 40-byte header. Starting at 256 with the largest count of
    // 16 it ends at 288, ahead of the first stride's last two bytes, so swapping does not touch
    // the array's own words twice.
    return usOffset >= 40 && usOffset <= 256;
}

namespace {

// The update sequence: the header test has bounded the count; the array must
// lie inside the block too.
bool CheckIndexFixups(const uint8_t* bytes, int n, uint32_t* strides, uint16_t* usOffset) {
    const ByteView v(bytes, static_cast<size_t>(n));
    *usOffset = v.Le16(4);
    *strides = static_cast<uint32_t>(v.Le16(6)) - 1;
    // One sequence number plus one saved word per stride: 8 strides take 18 bytes.
    if (!v.Has(*usOffset, 2 * (*strides + 1))) return false;
    if (static_cast<uint64_t>(*strides) * kFixupStride > static_cast<uint64_t>(n)) return false;
    const uint16_t usn = v.Le16(*usOffset);
    // On disk the last two bytes of each stride hold the sequence number. A mismatch means that
    // the block was not written as a whole.
    for (uint32_t k = 0; k < *strides; ++k)
        if (v.Le16(k * kFixupStride + kFixupStride - 2) != usn) return false;
    return true;
}

void SwapFixups(uint8_t* bytes, uint32_t strides, uint16_t usOffset) {
    for (uint32_t k = 0; k < strides; ++k) {
        uint8_t* end = bytes + k * kFixupStride + kFixupStride - 2;
        // Slot 0 of the array is the sequence number, so the saved word of stride k is at k + 1.
        uint8_t* saved = bytes + usOffset + 2 * (k + 1);
        std::swap(end[0], saved[0]);
        std::swap(end[1], saved[1]);
    }
}

bool WalkIndexEntries(const uint8_t* bytes, int n) {
    const ByteView v(bytes, static_cast<size_t>(n));
    // The node header is at byte 24 of the block, and the entries offset counts from there: a
    // stored 40 puts the first entry at 64.
    const uint64_t first = 24 + static_cast<uint64_t>(v.Le32(24));
    const uint64_t end = first + v.Le32(28);
    if (!v.Has(first, 16)) return false;
    // The first entry's full 64-bit parent reference, sequence number included, is what the later
    // entries are compared with.
    const uint64_t reference = v.Has(first, kEntryParent + 8) ? v.Le64(first + kEntryParent) : 0;
    uint64_t pos = first;
    while (pos < end) {
        if (!v.Has(pos, 16)) return false;
        const uint16_t flags = v.Le16(pos + 12);
        const uint16_t length = v.Le16(pos + 8);
        if (flags & kEntryLast) return true;
        // A zero length would keep the walk in place, so it ends the list like the end entry does.
        if (length == 0) return true;
        if (flags != kEntryHasSubNode) {
            if (!v.Has(pos, kEntryRealSize + 8)) return false;
            if (!IsIndexEntrySizeConsistent(bytes + pos, static_cast<uint32_t>(n - pos))) return false;
            if (v.Le64(pos + kEntryParent) != reference) return false;
        }
        // The walk moves on by at least one byte, and the next round checks the new position
        // against the block.
        pos += length;
    }
    return true;
}

}  // namespace

bool ValidateIndexRecord(uint8_t* bytes, int n) {
    if (!IsIndexRecordHeaderValid(bytes, n)) return false;
    uint32_t strides = 0;
    uint16_t usOffset = 0;
    if (!CheckIndexFixups(bytes, n, &strides, &usOffset)) return false;
    // Entries may span stride ends, so the real bytes must be back before the walk. There must be
    // no return between the two swaps, or the caller's block stays altered.
    SwapFixups(bytes, strides, usOffset);
    const bool ok = WalkIndexEntries(bytes, n);
    SwapFixups(bytes, strides, usOffset);  // the swap is its own inverse
    return ok;
}

// This getter and the next two check nothing: the caller must supply at least 40 bytes.
uint32_t GetIndexEntriesOffset(const uint8_t* bytes) { return ByteView(bytes, 40).Le32(24) + 24; }
uint64_t GetIndexRecordLsn(const uint8_t* bytes) { return ByteView(bytes, 40).Le64(8); }
uint64_t GetIndexRecordVcn(const uint8_t* bytes) { return ByteView(bytes, 40).Le64(16); }

uint32_t GetIndexRecordParent(const uint8_t* bytes, int n) {
    if (!bytes || n < 40) return ~0u;
    const ByteView v(bytes, static_cast<size_t>(n));
    // Gives the low 32 bits of the first entry's parent reference, or all ones when the block ends
    // before it. The entry's flags are not looked at.
    const uint64_t at = 24 + static_cast<uint64_t>(v.Le32(24)) + kEntryParent;
    return v.Has(at, 4) ? v.Le32(at) : ~0u;
}
