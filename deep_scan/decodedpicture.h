// A picture the content check drew while it proved a file, for whoever
// shows the file (a preview, a thumbnail): the decode that proves a deleted
// photo is the one that draws it, so showing it costs one decode. Plain
// bytes, no toolkit: the window side wraps them.
#pragma once

#include <cstdint>
#include <vector>

// What picture a caller wants from a decode: none where longestSide is 0.
// The decode picks the smallest of libjpeg's scales (1/8, 1/4, 1/2, 1/1)
// whose longer side is at least longestSide, or 1/1 where none is.
struct PictureRequest {
    int longestSide = 0;
    bool rgba = false;  // 4 bytes a pixel (alpha 255) instead of 3

    [[nodiscard]] bool Wanted() const { return longestSide > 0; }
};

// Rows top to bottom, each width x channels bytes with no padding: R, G, B
// (channels 3) or R, G, B, A with A 255 (channels 4). Empty (width 0) where
// no picture was drawn.
struct DecodedPicture {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> bytes;

    [[nodiscard]] bool Empty() const { return width == 0 || height == 0; }
};
