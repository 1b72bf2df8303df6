// The stop flag of the content check's end test, over one large file of each
// family whose walk reads the whole file (a movie's: its samples): set
// before the check, nothing is walked; set while the walk reads (by the
// device, once a read reaches past 1 MiB), the walk gives up within a piece
// or two; either way the answer is Unchecked, never a Failed a person would
// read as "not this file".
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "deep_scan/filebytereader.h"
#include "deep_scan/fileendcheck.h"
#include "deep_scan/manystreampdf.h"
#include "deep_scan/synthmovie.h"
#include "support/encodedjpeg.h"
#include "support/memorydevice.h"
#include "support/stoponreaddevice.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kStopFrom = 1 << 20;

// Bytes of a small alphabet: deflate halves them, so that a compressed
// stream is still megabytes long.
Bytes Letters(size_t n, uint32_t seed) {
    Bytes out(n);
    for (auto& b : out) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>('a' + ((seed >> 16) & 15));
    }
    return out;
}

Bytes Noise(size_t n, uint32_t seed) {
    Bytes out(n);
    for (auto& b : out) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return out;
}

// windowBits as zlib takes them: -15 raw, 16 + 15 gzip.
Bytes Deflated(const Bytes& plain, int windowBits) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, plain.size()));
    z.next_in = const_cast<Bytef*>(plain.data());
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void Le(Bytes& b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(i < 8 ? static_cast<uint8_t>(v >> (8 * i)) : 0);
}
void Be(Bytes& b, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Text(Bytes& b, const char* s) { b.insert(b.end(), s, s + std::strlen(s)); }

// One member (method 0 stored, 8 deflated), its directory and end record.
Bytes Zip(const Bytes& plain, bool deflate) {
    const Bytes data = deflate ? Deflated(plain, -15) : plain;
    const uint32_t crc = static_cast<uint32_t>(crc32(0, plain.data(), static_cast<uInt>(plain.size())));
    Bytes b;
    auto header = [&](bool central) {
        Le(b, central ? 0x02014B50 : 0x04034B50, 4);
        if (central) Le(b, 20, 2);
        Le(b, 20, 2);
        Le(b, 0, 2);
        Le(b, deflate ? 8 : 0, 2);
        Le(b, 0, 4);  // time, date
        Le(b, crc, 4);
        Le(b, data.size(), 4);
        Le(b, plain.size(), 4);
        Le(b, 5, 2);  // name length
        Le(b, 0, 2);
        if (central) Le(b, 0, 10), Le(b, 0, 4);  // comment, disk, attributes; the local header at 0
        Text(b, "a.txt");
    };
    header(false);
    b.insert(b.end(), data.begin(), data.end());
    const size_t directory = b.size();
    header(true);
    const size_t directoryBytes = b.size() - directory;
    Le(b, 0x06054B50, 4);
    Le(b, 0, 4);
    Le(b, 1, 2);
    Le(b, 1, 2);
    Le(b, directoryBytes, 4);
    Le(b, directory, 4);
    Le(b, 0, 2);
    return b;
}

Bytes Png(size_t bytes) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char* type, const Bytes& data) {
        Be(b, data.size(), 4);
        const size_t from = b.size();
        Text(b, type);
        b.insert(b.end(), data.begin(), data.end());
        Be(b, crc32(0, b.data() + from, static_cast<uInt>(b.size() - from)), 4);
    };
    chunk("IHDR", {0, 0, 4, 0, 0, 0, 4, 0, 8, 2, 0, 0, 0});
    for (size_t at = 0; at < bytes; at += 65536) chunk("IDAT", Noise(65536, static_cast<uint32_t>(at)));
    chunk("IEND", {});
    return b;
}

Bytes Gif(size_t bytes) {
    Bytes b;
    Text(b, "GIF89a");
    b.insert(b.end(), {0x40, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00});  // 64 x 64, no colour table
    b.insert(b.end(), {0x2C, 0, 0, 0, 0, 0x40, 0x00, 0x40, 0x00, 0x00, 0x08});
    const Bytes data = Noise(255, 3);
    for (size_t at = 0; at < bytes; at += 256) {
        b.push_back(255);
        b.insert(b.end(), data.begin(), data.end());
    }
    b.push_back(0);
    b.push_back(0x3B);
    return b;
}

// MPEG-1 Layer III frames at 128 kbit/s and 44.1 kHz: 417 bytes each.
Bytes Mp3(size_t bytes) {
    Bytes frame(417, 0x55);
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    frame[2] = 0x90;
    frame[3] = 0x44;
    Bytes b;
    while (b.size() < bytes) b.insert(b.end(), frame.begin(), frame.end());
    return b;
}

// ustar members of one block of data each, then the two zero blocks.
Bytes Tar(size_t bytes) {
    Bytes b;
    for (int k = 0; b.size() < bytes; ++k) {
        Bytes h(512, 0);
        std::snprintf(reinterpret_cast<char*>(h.data()), 100, "file%d", k);
        std::memcpy(h.data() + 100, "0000644", 8);
        std::memcpy(h.data() + 108, "0001750", 8);
        std::memcpy(h.data() + 116, "0001750", 8);
        std::memcpy(h.data() + 124, "00000001000", 12);
        std::memcpy(h.data() + 136, "14707165226", 12);
        h[156] = '0';
        std::memcpy(h.data() + 257, "ustar\0" "00", 8);
        std::memset(h.data() + 148, ' ', 8);
        unsigned sum = 0;
        for (uint8_t c : h) sum += c;
        std::snprintf(reinterpret_cast<char*>(h.data()) + 148, 8, "%06o", sum);
        b.insert(b.end(), h.begin(), h.end());
        b.insert(b.end(), 512, 'x');
    }
    b.insert(b.end(), 1024, 0);
    return b;
}

Bytes Jpeg(int side) {
    return EncodedJpeg(side, side, 95, [&](int y, uint8_t* row) {
        const Bytes noise = Noise(static_cast<size_t>(side) * 3, static_cast<uint32_t>(y));
        std::copy(noise.begin(), noise.end(), row);
    });
}

struct Family {
    const char* what;
    const char* analyser;
    std::function<Bytes()> make;
    EndGrade grade = EndGrade::Exact;  // unstopped
};

void PrintTo(const Family& family, std::ostream* out) { *out << family.what; }

// The allocation unit: large enough that a tar's last header lies in the last one.
constexpr uint64_t kTailSpan = 32768;

class EndWalkStop : public ::testing::TestWithParam<Family> {};

TEST_P(EndWalkStop, AFlagSetBeforeOrDuringTheWalkAnswersUnchecked) {
    const Bytes file = GetParam().make();
    ASSERT_GT(file.size(), 3 * kStopFrom);
    Bytes sectors = file;
    sectors.resize((file.size() + 511) / 512 * 512, 0);
    CMemoryDevice memory(sectors, 512);
    const char* analyser = GetParam().analyser;

    {  // The file passes its walk: the stop, not the file, changes the answer.
        CFileByteReader reader(&memory, file.size(), 512);
        CFileEndCheck check(reader, kTailSpan);
        const EndAnswer answer = check.Check(analyser, true);
        EXPECT_EQ(answer.part, ContentPart::Confirmed);
        EXPECT_EQ(answer.grade, GetParam().grade);
    }
    {  // Set before: nothing read.
        std::atomic<bool> stop{true};
        CFileByteReader reader(&memory, file.size(), 512);
        CFileEndCheck check(reader, kTailSpan);
        check.SetStopFlag(&stop);
        const EndAnswer answer = check.Check(analyser, true);
        EXPECT_EQ(answer.part, ContentPart::Unchecked);
        EXPECT_EQ(answer.grade, EndGrade::None);
        EXPECT_EQ(reader.GetBytesRead(), 0u);
    }
    {  // Set while walking: heard within the next piece or two.
        std::atomic<bool> stop{false};
        CStopOnReadDevice device(&memory, kStopFrom, &stop);
        CFileByteReader reader(&device, file.size(), 512);
        CFileEndCheck check(reader, kTailSpan);
        check.SetStopFlag(&stop);
        const EndAnswer answer = check.Check(analyser, true);
        EXPECT_TRUE(stop.load());
        EXPECT_EQ(answer.part, ContentPart::Unchecked);
        EXPECT_EQ(answer.grade, EndGrade::None);
        EXPECT_FALSE(answer.bytesChecked);
        EXPECT_FALSE(answer.otherBytes);
        EXPECT_LE(reader.GetBytesRead(), kStopFrom + 2 * CFileByteReader::kWalkReadAhead);
    }
}

INSTANTIATE_TEST_SUITE_P(
    LargeFiles, EndWalkStop,
    ::testing::Values(Family{"Jpeg", "JPG", [] { return Jpeg(1800); }},
                      Family{"Png", "PNG", [] { return Png(6 << 20); }},
                      Family{"Gif", "GIF", [] { return Gif(6 << 20); }},
                      Family{"ZipDeflated", "ZIP", [] { return Zip(Letters(12 << 20, 1), true); }},
                      Family{"ZipStored", "ZIP", [] { return Zip(Noise(6 << 20, 2), false); }},
                      Family{"Gzip", "GZ", [] { return Deflated(Letters(12 << 20, 3), 16 + 15); }},
                      Family{"Pdf", "PDF", [] { return manystreampdf::Make(40000).bytes; }},
                      Family{"Mp3", "MP3", [] { return Mp3(6 << 20); }},
                      // Its samples read against its tables, the movie box last.
                      Family{"Movie", "MP4", [] { return synthmovie::Make({400, 16000, false, true, false, 3}).bytes; }},
                      // The movie box first: the samples are read last.
                      Family{"MovieFirst", "MP4", [] { return synthmovie::Make({400, 16000, true, false, false, 4}).bytes; }},
                      Family{"Tar", "TAR", [] { return Tar((6 << 20) + 4096); }, EndGrade::Padded}),
    [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.what); });

}  // namespace
