// Bytes of the mkntfs-made fixture volume (tests/fixtures/ntfs/volume.img.gz)
// for the NTFS evidence tests: 32,768 sectors of 512 bytes, 8 sectors per
// cluster, the MFT at LCN 4 and its mirror at LCN 2047.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/testfiles.h"

namespace ntfs_samples {

inline constexpr uint64_t kVolumeSectors = 32768;
inline constexpr uint8_t kSectorsPerCluster = 8;
inline constexpr uint64_t kMftLcn = 4;
inline constexpr uint64_t kMirrLcn = 2047;
inline constexpr uint64_t kMftSector = kMftLcn * kSectorsPerCluster;    // record 0, from the volume start
inline constexpr uint64_t kMirrSector = kMirrLcn * kSectorsPerCluster;  // its copy

inline const std::vector<uint8_t>& VolumeImage() {
    static const std::vector<uint8_t> image = LoadFixture("ntfs/volume.img.gz");
    return image;
}

// count bytes at a byte offset of the volume (zeros past its end).
inline std::vector<uint8_t> VolumeBytes(uint64_t offset, size_t count) {
    const std::vector<uint8_t>& image = VolumeImage();
    std::vector<uint8_t> out(count, 0);
    if (offset < image.size()) std::memcpy(out.data(), image.data() + offset, std::min<size_t>(count, image.size() - offset));
    return out;
}

// MFT record n (1024 bytes) of the MFT or of its mirror copy.
inline std::vector<uint8_t> VolumeRecord(int n, bool mirror = false) {
    return VolumeBytes((mirror ? kMirrSector : kMftSector) * 512 + 1024ull * n, 1024);
}

inline void PutLe64(std::vector<uint8_t>& bytes, size_t at, uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Offset of the first attribute of a type in a record (0 when none).
inline size_t FindRecordAttribute(const std::vector<uint8_t>& r, uint32_t type) {
    size_t at = r[20] | r[21] << 8;
    while (at + 8 <= r.size()) {
        const uint32_t t = r[at] | r[at + 1] << 8 | r[at + 2] << 16 | static_cast<uint32_t>(r[at + 3]) << 24;
        const uint32_t len = r[at + 4] | r[at + 5] << 8 | r[at + 6] << 16 | static_cast<uint32_t>(r[at + 7]) << 24;
        if (t == 0xFFFFFFFF || len == 0) return 0;
        if (t == type) return at;
        at += len;
    }
    return 0;
}

inline void PutLe(std::vector<uint8_t>& bytes, size_t at, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A $LogFile restart page (4096 bytes, NTFS log version 1.1) as Windows
// leaves it after a clean unmount; mkntfs writes none worth finding. Layout
// (the Linux-NTFS project's documentation of $LogFile):
// Offset | Size | Meaning
//      0 |    4 | "RSTR"
//      4 |    2 | update sequence offset: 30
//      6 |    2 | update sequence count: 9 (the number, then 8 saved values)
//      8 |    8 | chkdsk LSN
//     16 |    4 | system page size: 4096
//     20 |    4 | log page size: 4096
//     24 |    2 | restart area offset: 48
//     26 |    2 | minor version 1, then major version 1 at 28
//     30 |   18 | update sequence number and the 8 values it replaced
//     48 |   48 | restart area: current LSN, 1 client, free list 0xFFFF, in-use list
//              | 0, flags, sequence-number bits, area length, client array at +64,
//              | file size, last-LSN data length, record header length 48,
//              | page data offset 64, open count
//    112 |  160 | client record: oldest LSN, restart LSN, prev/next 0xFFFF,
//              | sequence, name length 8, name "NTFS" (UTF-16LE) at 144
// Every 512-byte stride ends in the update sequence number (the fix-up).
inline std::vector<uint8_t> MakeRestartPage(uint16_t usn, uint64_t logFileBytes = 2u << 20) {
    std::vector<uint8_t> p(4096, 0);
    std::memcpy(p.data(), "RSTR", 4);
    PutLe(p, 4, 30, 2);
    PutLe(p, 6, 9, 2);
    PutLe(p, 16, 4096, 4);
    PutLe(p, 20, 4096, 4);
    PutLe(p, 24, 48, 2);
    PutLe(p, 26, 1, 2);
    PutLe(p, 28, 1, 2);
    PutLe(p, 30, usn, 2);
    PutLe(p, 48, 0x100000, 8);  // current LSN
    PutLe(p, 56, 1, 2);
    PutLe(p, 58, 0xFFFF, 2);
    PutLe(p, 60, 0, 2);
    PutLe(p, 64, 44, 4);
    PutLe(p, 68, 0xD0, 2);
    PutLe(p, 70, 0x40, 2);
    PutLe(p, 72, logFileBytes, 8);
    PutLe(p, 84, 0x30, 2);
    PutLe(p, 86, 0x40, 2);
    PutLe(p, 128, 0xFFFF, 2);
    PutLe(p, 130, 0xFFFF, 2);
    PutLe(p, 140, 8, 4);
    for (int i = 0; i < 4; ++i) p[144 + 2 * i] = static_cast<uint8_t>("NTFS"[i]);
    // The bytes the fix-up replaces are zero here, so the saved values stay 0.
    for (size_t end = 510; end < 4096; end += 512) PutLe(p, end, usn, 2);
    return p;
}

}  // namespace ntfs_samples
