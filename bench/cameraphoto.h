// A camera-like photo for the benchmarks: 4000 x 3000, 4:2:0, quality 92,
// of smooth colour with fine detail, encoded here by libjpeg (a few MB).
// `seed` varies the detail, so that photos differ.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/encodedjpeg.h"

inline std::vector<uint8_t> CameraPhoto(uint32_t seed = 7) {
    constexpr int kWidth = 4000, kHeight = 3000;
    uint32_t x = seed;
    return EncodedJpeg(kWidth, kHeight, 92, [&](int y, uint8_t* row) {
        for (int i = 0; i < kWidth; ++i) {
            x = x * 1103515245u + 12345u;
            const int grain = static_cast<int>((x >> 24) & 31) - 16;
            row[i * 3] = static_cast<uint8_t>(std::clamp((i * 255 / kWidth) + grain, 0, 255));
            row[i * 3 + 1] = static_cast<uint8_t>(std::clamp((y * 255 / kHeight) + grain, 0, 255));
            row[i * 3 + 2] = static_cast<uint8_t>(std::clamp(((i + y) % 512) / 2 + grain, 0, 255));
        }
    });
}
