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

}  // namespace ntfs_samples
