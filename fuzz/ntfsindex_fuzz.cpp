// NTFS directory indexes as the scan meets them: the input is read as a
// loose INDX block, as the FILE record of an indexed directory, and as index
// entries. Nothing may read outside the bytes, and checks leave them as they
// were.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "device/database.h"
#include "filesystem/filerecord.h"
#include "filesystem/ntfsattribute.h"
#include "filesystem/ntfsindex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    CDataBase::GetInstance()->m_bytesPerSector = (data[0] & 1) ? 4096 : 512;
    // An exact-size copy, so that any read past the input is caught.
    std::vector<uint8_t> bytes(data + 1, data + size);
    const int n = static_cast<int>(bytes.size());
    const std::vector<uint8_t> before = bytes;
    volatile uint64_t sink = 0;

    // A loose index block.
    (void)HasIndxSignature(bytes.data(), n);
    if (IsIndexRecordHeaderValid(bytes.data(), n)) {
        if (n < 40) __builtin_trap();
        sink = sink + GetIndexEntriesOffset(bytes.data()) + GetIndexRecordLsn(bytes.data()) +
               GetIndexRecordVcn(bytes.data());
    }
    (void)ValidateIndexRecord(bytes.data(), n);
    if (bytes != before) __builtin_trap();
    sink = sink + GetIndexRecordParent(bytes.data(), n);

    // Every 8-byte step as an index entry and as an $INDEX_ROOT value.
    for (int off = 0; off < n && off < 4096; off += 8) {
        sink = sink + IsIndexEntrySizeConsistent(bytes.data() + off, static_cast<uint32_t>(n - off));
        sink = sink + GetIndexRootParent(bytes.data() + off, static_cast<uint32_t>(n - off));
    }

    // The FILE record of a directory, with its index allocation runs.
    (void)IsIndexedDirectoryRecord(bytes.data(), n);
    if (bytes != before) __builtin_trap();
    {
        CFolderIndexAllocationInfo info;
        (void)info.Parse(bytes.data(), n, 1234);
        if (bytes != before) __builtin_trap();
        sink = sink + info.VcnToLcn(0) + info.VcnToLcn(~0ull) + info.GetSectorsPerCluster();
    }
    if (n >= static_cast<int>(kFileRecordBytes)) {
        std::vector<uint8_t> record(bytes.begin(), bytes.begin() + kFileRecordBytes);
        const CFileRecordBuffer wrapper(record.data(), static_cast<int>(record.size()), 1);
        if (wrapper.IsValid()) {
            for (int k = 0; k < 4; ++k) {
                const uint8_t* attr = wrapper.FindAttribute(kAttrIndexRoot, k);
                if (!attr) break;
                const uint32_t remaining = static_cast<uint32_t>(record.data() + record.size() - attr);
                sink = sink + GetIndexRootParent(attr, remaining);
            }
        }
    }
    (void)sink;
    return 0;
}
