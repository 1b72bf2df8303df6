// A camera-like photo for the benchmarks: 4000 x 3000, 4:2:0, quality 92,
// of smooth colour with fine detail, encoded here by libjpeg (a few MB).
// `seed` varies the detail, so that photos differ.
#pragma once

#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

inline std::vector<uint8_t> CameraPhoto(uint32_t seed = 7) {
    constexpr int kWidth = 4000, kHeight = 3000;
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 92, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(kWidth * 3);
    uint32_t x = seed;
    while (c.next_scanline < c.image_height) {
        const int y = static_cast<int>(c.next_scanline);
        for (int i = 0; i < kWidth; ++i) {
            x = x * 1103515245u + 12345u;
            const int grain = static_cast<int>((x >> 24) & 31) - 16;
            row[i * 3] = static_cast<uint8_t>(std::clamp((i * 255 / kWidth) + grain, 0, 255));
            row[i * 3 + 1] = static_cast<uint8_t>(std::clamp((y * 255 / kHeight) + grain, 0, 255));
            row[i * 3 + 2] = static_cast<uint8_t>(std::clamp(((i + y) % 512) / 2 + grain, 0, 255));
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}
