// A JPEG encoded here by libjpeg (baseline, 4:2:0) from RGB rows the caller
// fills: pictures of a known size for the tests and benchmarks that need
// real entropy-coded data, without a fixture file; with an APP1 segment in
// place of the JFIF header where a camera's Exif is wanted.
#pragma once

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

// fill(y, row): the 3 x width bytes of row y. app1: the APP1 segment's
// data (Exif), or null for a JFIF header.
inline std::vector<uint8_t> EncodedJpeg(int width, int height, int quality,
                                        const std::function<void(int, uint8_t*)>& fill,
                                        const std::vector<uint8_t>* app1 = nullptr) {
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (app1) c.write_JFIF_header = FALSE;
    jpeg_start_compress(&c, TRUE);
    if (app1) jpeg_write_marker(&c, JPEG_APP0 + 1, app1->data(), static_cast<unsigned>(app1->size()));
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    while (c.next_scanline < c.image_height) {
        fill(static_cast<int>(c.next_scanline), row.data());
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}
