// Noise over one 512-byte sector of an image, as a failing card returns it:
// xorshift bytes seeded by the sector, the same on every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline void Garble(std::vector<uint8_t>& image, uint64_t sector) {
    uint32_t x = 0x2545F491u ^ static_cast<uint32_t>(sector);
    for (size_t i = 0; i < 512; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        image[sector * 512 + i] = static_cast<uint8_t>(x);
    }
}
