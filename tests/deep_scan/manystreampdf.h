// A PDF of many small Flate content streams whose lengths are indirect
// objects written after each stream, as Ghostscript writes them: the shape
// whose length lookups once cost the square of the streams. Shared by the
// content check's tests and its benchmark.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace manystreampdf {

// Where one stream's length object stands, for tests that change it.
struct LengthObject {
    size_t at = 0;      // offset of "n 0 obj"
    size_t digits = 0;  // offset of its number
};

struct Pdf {
    std::vector<uint8_t> bytes;
    std::vector<LengthObject> lengths;
};

inline Pdf Make(int streams) {
    Pdf out;
    std::string text = "%PDF-1.7\n%\xC7\xEC\x8F\xA2\n";
    std::vector<size_t> offsets = {0};  // object 0 is the free list's head
    auto object = [&](const std::string& body) {
        offsets.push_back(text.size());
        text += std::to_string(offsets.size() - 1) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [] /Count 0 >>");
    std::vector<uint8_t> packed(256);
    char content[96];
    // One deflate stream reset for each content stream: a fresh one each
    // time costs more than the walk this measures.
    z_stream z{};
    deflateInit(&z, Z_DEFAULT_COMPRESSION);
    for (int k = 0; k < streams; ++k) {
        const int length = std::snprintf(content, sizeof content, "q 0.1 0 0 0.1 0 0 cm BT /R7 12 Tf 72 %d Td (%d)Tj ET Q\n",
                                         k % 700, k);
        deflateReset(&z);
        z.next_in = reinterpret_cast<Bytef*>(content);
        z.avail_in = static_cast<uInt>(length);
        z.next_out = packed.data();
        z.avail_out = static_cast<uInt>(packed.size());
        deflate(&z, Z_FINISH);
        const size_t packedBytes = z.total_out;
        const size_t number = offsets.size();
        offsets.push_back(text.size());
        text += std::to_string(number) + " 0 obj\n<</Length " + std::to_string(number + 1) +
                " 0 R/Filter /FlateDecode>>\nstream\n";
        text.append(reinterpret_cast<const char*>(packed.data()), packedBytes);
        text += "\nendstream\nendobj\n";
        offsets.push_back(text.size());
        LengthObject l;
        l.at = text.size();
        text += std::to_string(number + 1) + " 0 obj\n";
        l.digits = text.size();
        text += std::to_string(packedBytes) + "\nendobj\n";
        out.lengths.push_back(l);
    }
    deflateEnd(&z);
    const size_t xref = text.size();
    text += "xref\n0 " + std::to_string(offsets.size()) + "\n0000000000 65535 f \n";
    char entry[24];
    for (size_t i = 1; i < offsets.size(); ++i) {
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsets[i]);
        text += entry;
    }
    text += "trailer\n<< /Size " + std::to_string(offsets.size()) + " /Root 1 0 R >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";
    out.bytes.assign(text.begin(), text.end());
    return out;
}

}  // namespace manystreampdf
