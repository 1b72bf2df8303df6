// A progressive JPEG of one flat grey written here bit by bit: a first DC
// scan, then as many AC scans as asked, each one coefficient of one
// component, first at successive approximation 13 and then refined down to
// 0, for the luminance then the chroma. Every AC coefficient is zero, so
// each AC scan is a few end-of-band runs of up to 32,767 blocks: a few bytes
// that make a decoder visit every block of its component. That is the
// picture whose work a decoder must bound: 8,192 x 8,192 grey with 883
// scans is 235 KiB and asks for 926 million blocks. The pictures are valid:
// libjpeg decodes them without a warning.
#pragma once

#include <cstdint>
#include <vector>

namespace manyscanjpeg {

// Entropy-coded bits, FF bytes stuffed, the last byte filled with ones.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : m_out(out) {}
    void Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            m_byte = static_cast<uint8_t>(m_byte << 1 | ((value >> i) & 1));
            if (++m_bits == 8) Flush8();
        }
    }
    void Finish() {
        while (m_bits != 0) Put(1, 1);
    }

private:
    void Flush8() {
        m_out.push_back(m_byte);
        if (m_byte == 0xFF) m_out.push_back(0x00);
        m_byte = 0;
        m_bits = 0;
    }
    std::vector<uint8_t>& m_out;
    uint8_t m_byte = 0;
    int m_bits = 0;
};

// colour: Y, Cb, Cr at 4:2:0; else one grey component. scans: 1 or more.
inline std::vector<uint8_t> Make(int width, int height, bool colour, int scans) {
    std::vector<uint8_t> b = {0xFF, 0xD8};
    auto be16 = [&](int v) {
        b.push_back(static_cast<uint8_t>(v >> 8));
        b.push_back(static_cast<uint8_t>(v));
    };
    auto marker = [&](uint8_t m, int length) {
        b.push_back(0xFF);
        b.push_back(m);
        be16(length);
    };
    // One quantisation table of 16s.
    marker(0xDB, 67);
    b.push_back(0);
    b.insert(b.end(), 64, 16);
    const int components = colour ? 3 : 1;
    marker(0xC2, 8 + 3 * components);  // progressive, Huffman
    b.push_back(8);
    be16(height);
    be16(width);
    b.push_back(static_cast<uint8_t>(components));
    for (int c = 0; c < components; ++c) {
        b.push_back(static_cast<uint8_t>(c + 1));
        b.push_back(colour && c == 0 ? 0x22 : 0x11);
        b.push_back(0);
    }
    // DC table 0: difference category 0 alone, the code "0". AC table 0:
    // the end-of-band runs EOB0 to EOB14, four-bit codes 0000 to 1110.
    marker(0xC4, 2 + 17 + 1 + 17 + 15);
    b.push_back(0x00);
    b.push_back(1);
    b.insert(b.end(), 15, 0);
    b.push_back(0);
    b.push_back(0x10);
    for (int length = 1; length <= 16; ++length) b.push_back(length == 4 ? 15 : 0);
    for (int r = 0; r < 15; ++r) b.push_back(static_cast<uint8_t>(r << 4));

    auto sos = [&](int component, int ss, int se, int ah, int al) {
        const int n = component < 0 ? components : 1;
        marker(0xDA, 6 + 2 * n);
        b.push_back(static_cast<uint8_t>(n));
        for (int c = 0; c < n; ++c) {
            b.push_back(static_cast<uint8_t>((component < 0 ? c : component) + 1));
            b.push_back(0x00);
        }
        b.push_back(static_cast<uint8_t>(ss));
        b.push_back(static_cast<uint8_t>(se));
        b.push_back(static_cast<uint8_t>(ah << 4 | al));
    };
    // The first DC scan: every block of every MCU, difference 0.
    sos(-1, 0, 0, 0, 0);
    {
        const int mcu = colour ? 16 : 8;
        const uint64_t mcus = uint64_t((width + mcu - 1) / mcu) * uint64_t((height + mcu - 1) / mcu);
        BitWriter bits(b);
        for (uint64_t i = 0; i < mcus * (colour ? 6 : 1); ++i) bits.Put(0, 1);
        bits.Finish();
    }
    // A non-interleaved scan covers the component's own blocks.
    auto blocksOf = [&](int c) {
        const int sub = colour && c > 0 ? 2 : 1;
        const uint64_t w = uint64_t((width + sub - 1) / sub + 7) / 8;
        const uint64_t h = uint64_t((height + sub - 1) / sub + 7) / 8;
        return w * h;
    };
    int made = 1;
    for (int c = 0; c < components && made < scans; ++c) {
        for (int k = 1; k < 64 && made < scans; ++k) {
            for (int al = 13; al >= 0 && made < scans; --al, ++made) {
                if (al == 13)
                    sos(c, k, k, 0, 13);
                else
                    sos(c, k, k, al + 1, al);
                BitWriter bits(b);
                for (uint64_t left = blocksOf(c); left > 0;) {
                    const uint64_t run = left < 32767 ? left : 32767;
                    int r = 0;
                    while ((uint64_t{2} << r) <= run) ++r;
                    bits.Put(static_cast<uint32_t>(r), 4);
                    if (r > 0) bits.Put(static_cast<uint32_t>(run - (uint64_t{1} << r)), r);
                    left -= run;
                }
                bits.Finish();
            }
        }
    }
    b.push_back(0xFF);
    b.push_back(0xD9);
    return b;
}

}  // namespace manyscanjpeg
