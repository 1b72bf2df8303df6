// The NTFS fixture images (tests/fixtures/ntfs/) and ways into them for the
// NTFS tests: the boot sector, raw FILE records, record edits.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "device/database.h"
#include "support/memorydevice.h"
#include "support/testfiles.h"
#include "tools/api/byteview.h"

struct NtfsFixture {
    std::vector<uint8_t> image;
    uint32_t bytesPerSector = 512;

    // Loads ntfs/<name>.img.gz and makes its sector size the one in force.
    static NtfsFixture Load(const std::string& name, uint32_t bytesPerSector) {
        NtfsFixture f;
        f.image = LoadFixture("ntfs/" + name + ".img.gz");
        f.bytesPerSector = bytesPerSector;
        CDataBase::GetInstance()->m_bytesPerSector = bytesPerSector;
        return f;
    }
    [[nodiscard]] bool Loaded() const { return image.size() > 65536; }
    [[nodiscard]] ByteView Boot() const { return ByteView(image.data(), 512); }
    [[nodiscard]] uint32_t ClusterBytes() const { return Boot().Le16(11) * Boot().U8(13); }
    [[nodiscard]] uint32_t RecordBytes() const {
        const int8_t n = static_cast<int8_t>(Boot().U8(64));
        return n < 0 ? 1u << -n : static_cast<uint32_t>(n) * ClusterBytes();
    }
    // Byte offset of MFT record n, for records inside the MFT's first extent
    // (the low records of these small images).
    [[nodiscard]] uint64_t RecordOffset(uint64_t n) const {
        return Boot().Le64(48) * ClusterBytes() + n * RecordBytes();
    }
    // A copy of a record, exactly RecordBytes() long, so that the sanitizer
    // build catches any read past it.
    [[nodiscard]] std::vector<uint8_t> Record(uint64_t n) const {
        const uint64_t off = RecordOffset(n);
        return std::vector<uint8_t>(image.begin() + off, image.begin() + off + RecordBytes());
    }
    // A copy of the record whose header carries number n (records 4 and up
    // have one copy only), found by walking the image in record steps.
    [[nodiscard]] std::vector<uint8_t> RecordByNumber(uint32_t n, uint64_t* offsetOut = nullptr) const {
        const ByteView v(image.data(), image.size());
        for (uint64_t off = 0; off + RecordBytes() <= image.size(); off += RecordBytes()) {
            if (v.Equals(off, "FILE") && v.Le16(off + 42) == 0 && v.Le32(off + 44) == n) {
                if (offsetOut) *offsetOut = off;
                return std::vector<uint8_t>(image.begin() + off, image.begin() + off + RecordBytes());
            }
        }
        ADD_FAILURE() << "no record " << n;
        return std::vector<uint8_t>(RecordBytes());
    }
    [[nodiscard]] std::vector<uint8_t> BootSector() const {
        return std::vector<uint8_t>(image.begin(), image.begin() + 512);
    }
    CMemoryDevice Device() const { return CMemoryDevice(image, bytesPerSector); }
};

// Offset of the first attribute of a type in a raw record (the walk by hand,
// so that tests can aim their edits without the code under test).
inline uint32_t RawAttributeOffset(const std::vector<uint8_t>& record, uint32_t type) {
    const ByteView v(record.data(), record.size());
    uint32_t off = v.Le16(20);
    while (off + 8 <= record.size() && v.Le32(off) != 0xFFFFFFFF) {
        if (v.Le32(off) == type) return off;
        if (v.Le32(off + 4) == 0) break;
        off += v.Le32(off + 4);
    }
    return 0;
}

// Writes a little-endian value of `len` bytes (1 to 8) into a record.
inline void Poke(std::vector<uint8_t>& bytes, size_t off, uint64_t value, size_t len) {
    ByteWriter(bytes.data(), bytes.size()).Le(off, value, len);
}
