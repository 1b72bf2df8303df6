// Small, well-formed sample files of the formats the carving analysers know,
// built byte by byte, with the length each walk should find.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace carving {

using Bytes = std::vector<uint8_t>;

inline void Put(Bytes& b, size_t off, std::string_view s) {
    if (b.size() < off + s.size()) b.resize(off + s.size());
    std::memcpy(b.data() + off, s.data(), s.size());
}
inline void Put(Bytes& b, size_t off, std::initializer_list<uint8_t> v) {
    if (b.size() < off + v.size()) b.resize(off + v.size());
    std::copy(v.begin(), v.end(), b.begin() + static_cast<long>(off));
}
inline void Le(Bytes& b, size_t off, uint64_t v, int n) {
    if (b.size() < off + n) b.resize(off + n);
    for (int i = 0; i < n; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Be(Bytes& b, size_t off, uint64_t v, int n) {
    if (b.size() < off + n) b.resize(off + n);
    for (int i = 0; i < n; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}
// Pads to at least n bytes with a filler that contains no marker bytes.
inline void PadTo(Bytes& b, size_t n, uint8_t fill = 0x11) {
    if (b.size() < n) b.resize(n, fill);
}

struct Sample {
    Bytes bytes;        // the whole file
    int type;           // the type Identify (or the walk) settles on
    uint64_t size;      // the length the header or walk gives; 0 = none
};

// Baseline JFIF: SOI, APP0, DQT, SOF0 (8-bit, 3 components), SOS (3), data, EOI.
inline Bytes Jpeg(std::string_view app = "JFIF", size_t scanBytes = 3000, int components = 3) {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0};
    Be(b, 4, 16, 2);
    Put(b, 6, app);
    Put(b, 10, {0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00});
    size_t p = b.size();  // 20
    Put(b, p, {0xFF, 0xDB});
    Be(b, p + 2, 67, 2);
    for (int i = 0; i < 65; ++i) b.push_back(0x10);
    p = b.size();
    Put(b, p, {0xFF, 0xC0});
    Be(b, p + 2, 8 + 3 * components, 2);
    Put(b, p + 4, {0x08, 0x00, 0x10, 0x00, 0x10, static_cast<uint8_t>(components)});
    for (int c = 0; c < components; ++c) Put(b, b.size(), {static_cast<uint8_t>(c + 1), 0x11, 0x00});
    p = b.size();
    Put(b, p, {0xFF, 0xDA});
    Be(b, p + 2, 6 + 2 * components, 2);
    b.push_back(static_cast<uint8_t>(components));
    for (int c = 0; c < components; ++c) Put(b, b.size(), {static_cast<uint8_t>(c + 1), 0x00});
    Put(b, b.size(), {0x00, 0x3F, 0x00});
    for (size_t i = 0; i < scanBytes; ++i) b.push_back(static_cast<uint8_t>(i % 251 == 7 ? 0xFF : 0x5A + i % 3));
    // Stuffed FF 00 pairs stand for 0xFF data bytes.
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (i > p + 14 && b[i] == 0xFF) b[i + 1] = 0x00;
    Put(b, b.size(), {0xFF, 0xD9});
    return b;
}

// Exif JPEG whose IFD0 holds a Make entry (value at TIFF offset 0x26).
inline Bytes ExifJpeg(std::string_view make = "Canon") {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE1};
    Bytes tiff = {'I', 'I', 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00};
    Le(tiff, 8, 1, 2);             // one entry
    Le(tiff, 10, 0x010F, 2);       // Make
    Le(tiff, 12, 2, 2);            // ASCII
    Le(tiff, 14, make.size() + 1, 4);
    Le(tiff, 18, 0x26, 4);         // value offset from the TIFF header
    Le(tiff, 22, 0, 4);            // no next IFD
    tiff.resize(0x26, 0);
    for (char c : make) tiff.push_back(static_cast<uint8_t>(c));
    tiff.resize(0x26 + 64, 0);
    Be(b, 4, 2 + 6 + tiff.size(), 2);
    Put(b, 6, std::string_view("Exif\0\0", 6));
    b.insert(b.end(), tiff.begin(), tiff.end());
    Bytes rest = Jpeg();
    b.insert(b.end(), rest.begin() + 20, rest.end());  // DQT onwards
    return b;
}

inline Bytes Gif() {
    Bytes b;
    Put(b, 0, "GIF89a");
    Le(b, 6, 2, 2);
    Le(b, 8, 2, 2);
    Put(b, 10, {0x80, 0x00, 0x00});                    // global table of 2 colours
    Put(b, 13, {0, 0, 0, 0xFF, 0xFF, 0xFF});
    Put(b, 19, {0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00});  // graphic control
    Put(b, 27, {0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0x00});   // image descriptor
    Put(b, 37, {0x02, 0x02, 0x44, 0x01, 0x00});         // code size, one sub-block, end
    Put(b, 42, {0x3B});
    return b;  // 43 bytes
}

inline Bytes Bmp(uint32_t size = 1078) {
    Bytes b;
    Put(b, 0, "BM");
    Le(b, 2, size, 4);
    Le(b, 6, 0, 4);
    Le(b, 10, 54, 4);
    Le(b, 14, 40, 4);
    Le(b, 18, 16, 4);
    Le(b, 22, 16, 4);
    PadTo(b, size, 0x22);
    return b;
}

inline Bytes Ico(uint32_t bytes = 100) {
    Bytes b = {0, 0, 1, 0, 1, 0};
    Put(b, 6, {16, 16, 0, 0, 1, 0, 32, 0});
    Le(b, 14, bytes, 4);
    Le(b, 18, 22, 4);
    PadTo(b, 22 + bytes, 0x33);
    return b;
}

// ISO media: ftyp (24), moov (3000), mdat (100,000) = 103,024 bytes.
inline Bytes IsoMedia(std::string_view brand = "3gp4", std::string_view major = "3gp4") {
    Bytes b;
    Be(b, 0, 24, 4);
    Put(b, 4, "ftyp");
    Put(b, 8, major);
    Be(b, 12, 0, 4);
    Put(b, 16, brand);
    Put(b, 20, "isom");
    Be(b, 24, 3000, 4);
    Put(b, 28, "moov");
    PadTo(b, 3024, 0x44);
    Be(b, 3024, 100000, 4);
    Put(b, 3028, "mdat");
    PadTo(b, 103024, 0x45);
    return b;
}

// EBML header with DocType "webm", then a Segment of 5000 bytes (8-byte size).
inline Bytes Matroska(bool unknownSize = false) {
    Bytes b = {0x1A, 0x45, 0xDF, 0xA3, 0x87, 0x42, 0x82, 0x84, 'w', 'e', 'b', 'm'};
    Put(b, 12, {0x18, 0x53, 0x80, 0x67});
    if (unknownSize)
        Put(b, 16, {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    else
        Put(b, 16, {0x01, 0, 0, 0, 0, 0, 0x13, 0x88});
    PadTo(b, 24 + 5000, 0x55);
    return b;  // size 24 + 5000
}

inline Bytes Asf(bool video = true) {
    static const uint8_t header[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    static const uint8_t data[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                     0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    static const uint8_t index[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                                      0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
    static const uint8_t stream[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                       0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    static const uint8_t videoMedia[16] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                           0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
    static const uint8_t audioMedia[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                           0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
    Bytes b(header, header + 16);
    const uint64_t headerSize = 30 + 104 + 80;
    Le(b, 16, headerSize, 8);
    Le(b, 24, 2, 4);                 // objects in the header
    Put(b, 28, {0x01, 0x02});
    // File properties object at 30 (104 bytes); its bytes 40-47 (offset 70) small.
    Put(b, 30, std::string_view("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16));
    Le(b, 46, 104, 8);
    Le(b, 70, 1, 8);
    PadTo(b, 134, 0);
    b.insert(b.end(), stream, stream + 16);
    Le(b, 150, 80, 8);
    b.insert(b.end(), video ? videoMedia : audioMedia, (video ? videoMedia : audioMedia) + 16);
    PadTo(b, headerSize, 0);
    b.insert(b.end(), data, data + 16);
    Le(b, headerSize + 16, 6000, 8);
    PadTo(b, headerSize + 6000, 0x66);
    b.insert(b.end(), index, index + 16);
    Le(b, headerSize + 6016, 200, 8);
    PadTo(b, headerSize + 6200, 0x67);
    return b;  // 214 + 6000 + 200
}

inline Bytes Flv() {
    Bytes b = {'F', 'L', 'V', 0x01, 0x05, 0, 0, 0, 9};
    size_t p = 9;
    for (int t = 0; t < 3; ++t) {
        Be(b, p, t == 0 ? 0 : 111, 4);
        b.resize(p + 15 + 100, 0x77);
        b[p + 4] = t == 1 ? 8 : 9;
        Be(b, p + 5, 100, 3);
        Be(b, p + 8, 0, 4);
        Be(b, p + 12, 0, 3);
        p += 15 + 100;
    }
    Be(b, p, 111, 4);  // the last previous-tag size, then no further tag
    b.resize(p + 4);
    return b;  // 9 + 3 * 115 + 4 = 358
}

inline Bytes Dxf() {
    Bytes b;
    Put(b, 0, "  0\r\nSECTION\r\n  2\r\nHEADER\r\n");
    PadTo(b, 700, 'x');
    Put(b, b.size(), "  0\r\nEOF\r\n");
    return b;
}

inline Bytes Html() {
    Bytes b;
    Put(b, 0, "<!DOCTYPE html>\n<html><body>");
    PadTo(b, 900, 'a');
    Put(b, b.size(), "</body></HTML>");
    return b;
}

// R2000 drawing: locator records at 25, sentinel at 0x100.
inline Bytes Dwg() {
    Bytes b;
    Put(b, 0, std::string_view("AC1015\0\0", 8));
    Le(b, 13, 0x100, 4);
    Le(b, 21, 3, 4);
    Put(b, 25, {0});   Le(b, 26, 0x200, 4); Le(b, 30, 0x100, 4);
    Put(b, 34, {1});   Le(b, 35, 0x1000, 4); Le(b, 39, 0x80, 4);
    Put(b, 43, {2});   Le(b, 44, 0x400, 4); Le(b, 48, 0x40, 4);
    PadTo(b, 0x100, 0);
    Put(b, 0x100, {0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28, 0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B});
    PadTo(b, 0x1080, 0x12);
    return b;  // 0x1000 + 0x80
}

inline Bytes Crw(size_t at = 3000) {
    Bytes b = {0x49, 0x49, 0x1A, 0x00, 0x00, 0x00, 'H', 'E', 'A', 'P', 'C', 'C', 'D', 'R', 0x02, 0x00};
    PadTo(b, at, 0x13);
    Put(b, at, "High definition CCD image");
    Put(b, at + 32, "CRW:High definition CCD image");
    Put(b, at + 122, "Canon");
    Put(b, at + 128, "Canon PowerShot");
    PadTo(b, (at + 511) / 512 * 512, 0x13);
    return b;
}

}  // namespace carving

namespace carving {

// One member of a built ZIP archive: stored data, or deflate with the sizes
// in a data descriptor after the data.
struct ZipMember {
    std::string name;
    size_t dataBytes = 10;
    bool deferred = false;
    bool zip64 = false;        // Zip64 extra record; the descriptor has 8-byte sizes
    uint16_t moreFlags = 0;    // e.g. 0x0800, UTF-8 names
};

inline Bytes Zip(const std::vector<ZipMember>& members, size_t commentBytes = 0) {
    Bytes b;
    std::vector<size_t> at;
    for (const ZipMember& m : members) {
        const size_t p = b.size();
        at.push_back(p);
        Put(b, p, {'P', 'K', 3, 4});
        Le(b, p + 4, 20, 2);
        Le(b, p + 6, (m.deferred ? 0x0008 : 0) | m.moreFlags, 2);
        Le(b, p + 8, m.deferred ? 8 : 0, 2);
        Le(b, p + 10, 0, 4);  // time, date
        Le(b, p + 14, 0x1234, 4);
        Le(b, p + 18, m.deferred ? 0 : m.dataBytes, 4);
        Le(b, p + 22, m.deferred ? 0 : m.dataBytes, 4);
        Le(b, p + 26, m.name.size(), 2);
        Le(b, p + 28, m.zip64 ? 20 : 0, 2);
        Put(b, p + 30, m.name);
        if (m.zip64) {
            const size_t e = b.size();
            Le(b, e, 1, 2);
            Le(b, e + 2, 16, 2);
            Le(b, e + 4, 0, 8);
            Le(b, e + 12, 0, 8);
        }
        b.resize(b.size() + m.dataBytes, 0x21);
        if (m.deferred) {
            const size_t d = b.size();
            Put(b, d, {'P', 'K', 7, 8});
            Le(b, d + 4, 0x1234, 4);
            const int w = m.zip64 ? 8 : 4;
            Le(b, d + 8, m.dataBytes, w);
            Le(b, d + 8 + w, m.dataBytes * 2, w);
        }
    }
    const size_t central = b.size();
    for (size_t i = 0; i < members.size(); ++i) {
        const size_t p = b.size();
        Put(b, p, {'P', 'K', 1, 2});
        b.resize(p + 28, 0);
        Le(b, p + 28, members[i].name.size(), 2);
        b.resize(p + 42, 0);
        Le(b, p + 42, at[i], 4);
        Put(b, p + 46, members[i].name);
    }
    const size_t e = b.size();
    Put(b, e, {'P', 'K', 5, 6});
    Le(b, e + 4, 0, 4);
    Le(b, e + 8, members.size(), 2);
    Le(b, e + 10, members.size(), 2);
    Le(b, e + 12, e - central, 4);
    Le(b, e + 16, central, 4);
    Le(b, e + 20, commentBytes, 2);
    b.resize(b.size() + commentBytes, 'c');
    return b;
}

// One member as Info-ZIP writes it with Zip64 fields: sizes 0xFFFFFFFF in
// the local header and the real ones in its Zip64 extra record (`zip -fz`),
// or, streamed from a pipe (`zip - -`), zeros there and the sizes in a
// 24-byte descriptor; then the central header, the Zip64 end record and its
// locator (not when streamed), and the end record.
inline Bytes Zip64Archive(bool streamed, size_t dataBytes = 700) {
    Bytes b;
    Put(b, 0, {'P', 'K', 3, 4});
    Le(b, 4, 45, 2);
    Le(b, 6, streamed ? 0x0008 : 0, 2);
    Le(b, 8, streamed ? 8 : 0, 2);
    Le(b, 14, 0x1234, 4);
    Le(b, 18, 0xFFFFFFFFu, 4);
    Le(b, 22, 0xFFFFFFFFu, 4);
    Le(b, 26, 5, 2);
    Le(b, 28, 20, 2);
    Put(b, 30, "a.txt");
    Le(b, 35, 1, 2);
    Le(b, 37, 16, 2);
    Le(b, 39, streamed ? 0 : dataBytes, 8);  // original size
    Le(b, 47, streamed ? 0 : dataBytes, 8);  // compressed size
    b.resize(55 + dataBytes, 0x21);
    if (streamed) {
        const size_t d = b.size();
        Put(b, d, {'P', 'K', 7, 8});
        Le(b, d + 4, 0x1234, 4);
        Le(b, d + 8, dataBytes, 8);
        Le(b, d + 16, dataBytes, 8);
    }
    const size_t central = b.size();
    Put(b, central, {'P', 'K', 1, 2});
    b.resize(central + 28, 0);
    Le(b, central + 28, 5, 2);
    Le(b, central + 30, streamed ? 0 : 12, 2);
    b.resize(central + 46, 0);
    Put(b, central + 46, "a.txt");
    if (!streamed) {
        Le(b, central + 51, 1, 2);
        Le(b, central + 53, 8, 2);
        Le(b, central + 55, dataBytes, 8);
    }
    const size_t centralEnd = b.size();
    if (!streamed) {
        Put(b, centralEnd, {'P', 'K', 6, 6});
        Le(b, centralEnd + 4, 44, 8);
        Le(b, centralEnd + 12, 45, 2);
        Le(b, centralEnd + 14, 45, 2);
        Le(b, centralEnd + 24, 1, 8);
        Le(b, centralEnd + 32, 1, 8);
        Le(b, centralEnd + 40, centralEnd - central, 8);
        Le(b, centralEnd + 48, central, 8);
        const size_t locator = b.size();
        Put(b, locator, {'P', 'K', 6, 7});
        Le(b, locator + 8, centralEnd, 8);
        Le(b, locator + 16, 1, 4);
    }
    const size_t e = b.size();
    Put(b, e, {'P', 'K', 5, 6});
    Le(b, e + 8, 1, 2);
    Le(b, e + 10, 1, 2);
    Le(b, e + 12, centralEnd - central, 4);
    Le(b, e + 16, central, 4);
    b.resize(e + 22, 0);
    return b;
}

inline Bytes Docx() { return Zip({{"[Content_Types].xml", 300}, {"_rels/.rels", 200}, {"word/document.xml", 900}}); }

}  // namespace carving

namespace carving {

// Big-endian size and four-letter type, then filler up to the size.
inline void Atom(Bytes& b, std::string_view type, uint32_t size, uint8_t fill = 0x46) {
    const size_t p = b.size();
    Be(b, p, size, 4);
    Put(b, p + 4, type);
    b.resize(p + std::max<uint32_t>(size, 8), fill);
}

inline Bytes QuickTime() {
    Bytes b;
    Atom(b, "ftyp", 20);
    Put(b, 8, "qt  ");
    Atom(b, "wide", 8);
    Atom(b, "mdat", 1000000);
    Atom(b, "moov", 5000);
    return b;  // 1,005,028
}

// Signature, IHDR (w x h), one IDAT of idatBytes, IEND.
inline Bytes Png(uint32_t idatBytes = 300, uint32_t w = 16, uint32_t h = 16) {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    auto chunk = [&](std::string_view type, uint32_t n, uint8_t fill) {
        const size_t p = b.size();
        Be(b, p, n, 4);
        Put(b, p + 4, type);
        b.resize(p + 8 + n, fill);
        Be(b, p + 8 + n, 0xCAFEBABE, 4);
    };
    chunk("IHDR", 13, 0);
    Be(b, 16, w, 4);
    Be(b, 20, h, 4);
    b[24] = 8;
    b[25] = 2;
    chunk("tEXt", 20, 'k');
    chunk("IDAT", idatBytes, 0x78);
    chunk("IEND", 0, 0);
    return b;
}

inline Bytes Midi(std::initializer_list<uint32_t> tracks = {100, 200}) {
    Bytes b = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    Be(b, 10, tracks.size(), 2);
    Be(b, 12, 96, 2);
    for (uint32_t t : tracks) {
        const size_t p = b.size();
        Put(b, p, "MTrk");
        Be(b, p + 4, t, 4);
        b.resize(p + 8 + t, 0x40);
    }
    return b;
}

// One Ogg page with the given lacing values.
inline void OggPage(Bytes& b, std::initializer_list<uint8_t> lacing, uint32_t sequence) {
    const size_t p = b.size();
    Put(b, p, {'O', 'g', 'g', 'S', 0, sequence == 0 ? uint8_t{2} : uint8_t{0}});
    Le(b, p + 6, 0, 8);
    Le(b, p + 14, 0x1234, 4);
    Le(b, p + 18, sequence, 4);
    Le(b, p + 22, 0, 4);
    b.push_back(static_cast<uint8_t>(lacing.size()));
    size_t body = 0;
    for (uint8_t l : lacing) {
        b.push_back(l);
        body += l;
    }
    b.resize(b.size() + body, 0x4F);
}

inline Bytes Ogg() {
    Bytes b;
    OggPage(b, {255}, 0);
    OggPage(b, {255, 10}, 1);
    return b;  // 283 + 294
}

// Photoshop: empty colour, resource and layer sections; raw or run-length data.
inline Bytes Psd(uint16_t channels = 3, uint32_t height = 100, uint32_t width = 100, uint16_t depth = 8,
                 uint16_t method = 0) {
    Bytes b;
    Put(b, 0, "8BPS");
    Be(b, 4, 1, 2);
    Be(b, 6, 0, 6);
    Be(b, 12, channels, 2);
    Be(b, 14, height, 4);
    Be(b, 18, width, 4);
    Be(b, 22, depth, 2);
    Be(b, 24, 3, 2);
    Be(b, 26, 0, 4);
    Be(b, 30, 0, 4);
    Be(b, 34, 0, 4);
    Be(b, 38, method, 2);
    if (method == 0) {
        b.resize(40 + static_cast<size_t>(depth) * channels * width * height / 8, 0x50);
    } else {
        size_t data = 0;
        for (uint64_t r = 0; r < uint64_t{channels} * height; ++r) {
            Be(b, b.size(), 20 + r % 7, 2);
            data += 20 + r % 7;
        }
        b.resize(b.size() + data, 0x51);
    }
    return b;
}

// Paint Shop Pro: signature, version, then blocks of the given body lengths.
inline Bytes Psp(std::initializer_list<uint32_t> blocks = {300, 900}) {
    Bytes b;
    Put(b, 0, "Paint Shop Pro Image File");
    Put(b, 25, {0x0A, 0x1A, 0, 0, 0, 0, 0});
    Le(b, 32, 5, 4);
    for (uint32_t n : blocks) {
        const size_t p = b.size();
        Put(b, p, {0x7E, 0x42, 0x4B, 0x00});
        Le(b, p + 4, 1, 2);
        Le(b, p + 6, n, 4);
        b.resize(p + 10 + n, 0x52);
    }
    return b;
}

}  // namespace carving

namespace carving {

inline Bytes Pdf(size_t bodyBytes = 1500, std::string_view ending = "%%EOF\r\n") {
    Bytes b;
    Put(b, 0, "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n");
    PadTo(b, bodyBytes, ' ');
    Put(b, b.size(), "xref\ntrailer\n<< >>\nstartxref\n9\n");
    Put(b, b.size(), ending);
    return b;
}

inline Bytes Rtf() {
    Bytes b;
    Put(b, 0, "{\\rtf1\\ansi{\\fonttbl{\\f0 Courier;}}");
    PadTo(b, 900, 'w');
    Put(b, b.size(), "\\par}");
    return b;
}

// UTF-16LE with the byte-order mark.
inline Bytes Utf16(std::string_view text) {
    Bytes b = {0xFF, 0xFE};
    for (char c : text) {
        b.push_back(static_cast<uint8_t>(c));
        b.push_back(0);
    }
    return b;
}

inline Bytes Mdb(size_t pages = 6) {
    Bytes b;
    Put(b, 0, {0x00, 0x01, 0x00, 0x00});
    Put(b, 4, std::string_view("Standard Jet DB\0", 16));
    PadTo(b, 2048, 0x00);
    for (size_t i = 1; i < pages; ++i) {
        b.push_back(static_cast<uint8_t>(i % 2 ? 0x01 : 0x02));
        b.resize((i + 1) * 2048, 0x00);
    }
    return b;
}

}  // namespace carving

namespace carving {

struct TiffEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;  // inline value (u16 types in the first two bytes) or offset
};

// A TIFF header and one directory at `ifd`, in either byte order; the
// caller places out-of-line data and pads the file.
inline Bytes Tiff(bool big, const std::vector<TiffEntry>& entries, uint32_t ifd = 8, uint32_t next = 0) {
    Bytes b;
    auto put = [&](size_t off, uint64_t v, int n) {
        if (big) Be(b, off, v, n); else Le(b, off, v, n);
    };
    Put(b, 0, big ? std::initializer_list<uint8_t>{'M', 'M', 0, 0x2A} : std::initializer_list<uint8_t>{'I', 'I', 0x2A, 0});
    put(4, ifd, 4);
    PadTo(b, ifd, 0);
    put(ifd, entries.size(), 2);
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t p = ifd + 2 + 12 * i;
        put(p, entries[i].tag, 2);
        put(p + 2, entries[i].type, 2);
        put(p + 4, entries[i].count, 4);
        if (entries[i].type == 3 && entries[i].count == 1 && big)
            put(p + 8, entries[i].value << 16, 4);  // a u16 value sits in the first two bytes
        else
            put(p + 8, entries[i].value, 4);
    }
    put(ifd + 2 + 12 * entries.size(), next, 4);
    return b;
}

// Little-endian TIFF of one 40 x 30 strip of 3600 bytes at 0x200.
inline Bytes TiffPicture() {
    Bytes b = Tiff(false, {{0x0100, 3, 1, 40}, {0x0101, 3, 1, 30}, {0x0111, 4, 1, 0x200}, {0x0117, 4, 1, 3600}});
    PadTo(b, 0x200 + 3600, 0x74);
    return b;
}

}  // namespace carving

namespace carving {

// ID3v2.3 tag (synchsafe size bytes given), then MPEG frames with the given
// second and third header bytes (default MPEG-1 Layer III, 128 kbit/s,
// 44,100 Hz: 417 bytes, 418 with padding), then bytes after them.
inline Bytes Mp3(size_t frames = 20, std::initializer_list<uint8_t> tagSize = {0, 0, 2, 1}, uint8_t b1 = 0xFB,
                 uint8_t b2 = 0x90, std::string_view after = "") {
    Bytes b;
    Put(b, 0, {'I', 'D', '3', 3, 0, 0});
    Put(b, 6, tagSize);
    uint32_t size = 0;
    for (uint8_t t : tagSize) size = (size << 7) | (t & 0x7F);
    b.resize(10 + size, 0x00);
    for (size_t f = 0; f < frames; ++f) {
        const bool pad = f % 3 == 1;
        const uint8_t third = static_cast<uint8_t>(b2 | (pad ? 0x02 : 0));
        const size_t p = b.size();
        Put(b, p, {0xFF, b1, third, 0x64});
        const size_t length = (b1 & 0x06) == 0x02 && (b1 & 0x18) == 0x18 ? 417 + (pad ? 1 : 0) : 0;
        b.resize(p + (length ? length : 4), 0x55);
    }
    Put(b, b.size(), after);
    return b;
}

inline Bytes Id3v1() {
    Bytes t;
    Put(t, 0, "TAG");
    t.resize(128, ' ');
    return t;
}

}  // namespace carving

namespace carving {

// LZH level-0 members of the given compressed sizes, then the archive's end byte.
inline Bytes Lzh(std::initializer_list<uint32_t> members = {1000, 300}, uint8_t headerLength = 40) {
    Bytes b;
    for (uint32_t n : members) {
        const size_t p = b.size();
        b.push_back(headerLength);
        b.push_back(0x5A);  // checksum, not read
        Put(b, p + 2, "-lh5-");
        Le(b, p + 7, n, 4);
        Le(b, p + 11, n * 2, 4);
        b.resize(p + headerLength + 2, 'h');
        b.resize(b.size() + n, 0x6C);
    }
    b.push_back(0);
    return b;
}

// RAR 4: marker, archive header (13), file blocks of header 40 and the
// given packed sizes, the usual end block.
inline Bytes Rar(std::initializer_list<uint32_t> packed = {5000}) {
    Bytes b = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    Put(b, 7, {0x90, 0xCF, 0x73, 0x00, 0x00});
    Le(b, 12, 13, 2);
    b.resize(20, 0);
    for (uint32_t n : packed) {
        const size_t p = b.size();
        Put(b, p, {0x11, 0x22, 0x74, 0x00, 0x80});
        Le(b, p + 5, 40, 2);
        Le(b, p + 7, n, 4);
        Le(b, p + 11, n + 100, 4);
        b.push_back(3);  // host: Unix
        b.resize(p + 40, 'f');
        b.resize(b.size() + n, 0x72);
    }
    Put(b, b.size(), {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00});
    return b;
}

// POSIX tar: a header and data per member (sizes in octal), then two zero blocks.
inline Bytes Tar(std::initializer_list<std::pair<std::string_view, uint64_t>> members = {{"a.txt", 1000}, {"b.bin", 70}}) {
    Bytes b;
    for (const auto& [name, size] : members) {
        const size_t p = b.size();
        b.resize(p + 512, 0);
        Put(b, p, name);
        Put(b, p + 100, "0000644");
        char digits[16];
        std::snprintf(digits, sizeof digits, "%011llo", static_cast<unsigned long long>(size));
        Put(b, p + 124, std::string_view(digits, 11));
        b[p + 156] = size == 0 ? '5' : '0';
        Put(b, p + 257, std::string_view("ustar\0" "00", 8));
        b.resize(p + 512 + (size + 511) / 512 * 512, 0x74);
    }
    b.resize(b.size() + 1024, 0);
    return b;
}

}  // namespace carving
