// The end tests over real files and single-field changes of them: a mark
// moved or a length changed makes the end fail; forms that state no end
// leave it unchecked.
#include "deep_scan/fileendcheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "deep_scan/filebytereader.h"
#include "support/memorydevice.h"
#include "support/testfiles.h"
#include "tools/api/byteview.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Planted(const char* image, uint64_t offset, uint64_t size) {
    const Bytes disk = LoadFixture(image);
    if (offset + size > disk.size()) return {};
    return Bytes(disk.begin() + static_cast<long>(offset), disk.begin() + static_cast<long>(offset + size));
}

Bytes CheckFile(const char* name) { return ReadFileBytes(FixturePath(std::string("checkfiles/") + name)); }

ContentPart EndOf(const Bytes& bytes, const char* analyser, uint64_t tailSpan = 512) {
    Bytes sectors = bytes;
    sectors.resize((bytes.size() + 511) / 512 * 512 + 512, 0);
    CMemoryDevice device(sectors, 512);
    CFileByteReader reader(&device, bytes.size(), 512);
    CFileEndCheck check(reader, tailSpan);
    return check.Check(analyser).part;
}

// Where the bytes of text stand (first or last); the test fails when nowhere.
size_t Find(const Bytes& b, const std::string& text, bool last = false) {
    const Bytes t(text.begin(), text.end());
    const auto it = last ? std::find_end(b.begin(), b.end(), t.begin(), t.end())
                         : std::search(b.begin(), b.end(), t.begin(), t.end());
    EXPECT_NE(it, b.end()) << "no " << text;
    return it == b.end() ? 0 : static_cast<size_t>(it - b.begin());
}

void PutBe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

Bytes Plus(Bytes b, size_t n, uint8_t fill) {
    b.insert(b.end(), n, fill);
    return b;
}

// jpegtran's JPEG with a restart marker after every MCU row, padded so that
// only the walk finds the end; `swap` exchanges two of its restart markers.
Bytes RestartJpeg(bool swap) {
    Bytes b = CheckFile("restart.jpg");
    if (swap) {
        const size_t first = Find(b, "\xFF\xD0"), second = Find(b, "\xFF\xD1");
        std::swap(b[first + 1], b[second + 1]);
    }
    return Plus(b, 100, 0);
}

struct Case {
    const char* what;
    std::function<Bytes()> bytes;
    const char* analyser;
    ContentPart expected;
    uint64_t tailSpan = 512;
};

TEST(FileEndCheck, RealFilesAndSingleChanges) {
    const ContentPart kOk = ContentPart::Confirmed, kFail = ContentPart::Failed, kNone = ContentPart::Unchecked;
    const Bytes jpeg = CheckFile("progressive.jpg"), png = Planted("carving/carving.img.gz", 40448, 110),
                gif = CheckFile("old.gif"), zip = Planted("carving/carving.img.gz", 2150400, 555),
                pdf = CheckFile("version17.pdf"), ogg = Planted("carving/more.img.gz", 33792, 3898),
                mp4 = CheckFile("h264.mp4"), mkv = Planted("carving/more.img.gz", 104448, 6267),
                wav = Planted("carving/more.img.gz", 8192, 5558), tar = CheckFile("ustar.tar"),
                gz = CheckFile("member.gz"), flv = Planted("carving/more.img.gz", 77824, 713),
                mid = Planted("carving/more.img.gz", 51200, 180), rar = Planted("carving/more.img.gz", 152064, 2908),
                bmp = CheckFile("version5.bmp"), swf = CheckFile("clip.swf");
    for (const Bytes* b : {&jpeg, &png, &gif, &zip, &pdf, &ogg, &mp4, &mkv, &wav, &tar, &gz, &flv, &mid, &rar, &bmp, &swf})
        ASSERT_FALSE(b->empty());
    const size_t eocd = Find(zip, "PK\x05\x06", true);
    const size_t lastPage = Find(ogg, "OggS", true);
    const size_t moov = Find(mp4, "moov") - 4;
    const size_t mvhd = Find(mp4, "mvhd") - 4;

    const Case cases[] = {
        {"progressive JPEG", [&] { return jpeg; }, "JPG", kOk},
        {"JPEG, padded: the walk finds its end", [&] { return Plus(jpeg, 300, 0); }, "JPG", kOk},
        {"JPEG without its end marker", [&] { Bytes b = jpeg; b.end()[-1] = 0; return b; }, "JPG", kFail},
        {"JPEG, padded, a stray marker in its scan data",
         [&] { Bytes b = Plus(jpeg, 300, 0); const size_t sos = Find(b, "\xFF\xDA"); b[sos + 20] = 0xFF; b[sos + 21] = 0x01; return b; },
         "JPG", kFail},
        {"restart markers in turn", [] { return RestartJpeg(false); }, "JPG", kOk},
        {"a restart marker out of turn", [] { return RestartJpeg(true); }, "JPG", kFail},
        {"PNG", [&] { return png; }, "PNG", kOk},
        {"PNG, padded", [&] { return Plus(png, 40, 0); }, "PNG", kOk},
        {"PNG, padded, a chunk type not letters",
         [&] { Bytes b = Plus(png, 40, 0); b[Find(b, "IDAT") + 2] = '1'; return b; }, "PNG", kFail},
        {"PNG, padded, a chunk length past the size",
         [&] { Bytes b = Plus(png, 40, 0); PutBe32(b, Find(b, "IDAT") - 4, 5000); return b; }, "PNG", kFail},
        {"GIF", [&] { return gif; }, "GIF", kOk},
        {"GIF without its trailer", [&] { Bytes b = gif; b.back() = 0x00; return b; }, "GIF", kFail},
        {"zip", [&] { return zip; }, "ZIP", kOk},
        {"zip, its directory's offset moved", [&] { Bytes b = zip; b[eocd + 16] += 1; return b; }, "ZIP", kFail},
        {"zip, entries on this disk and in all differ", [&] { Bytes b = zip; b[eocd + 8] += 1; return b; }, "ZIP", kFail},
        {"zip spanned over disks", [&] { Bytes b = zip; b[eocd + 4] = 1; return b; }, "ZIP", kNone},
        {"zip, a comment longer than what follows", [&] { Bytes b = zip; b[eocd + 20] = 1; return b; }, "ZIP", kFail},
        {"PDF", [&] { return pdf; }, "PDF", kOk},
        {"PDF, startxref off by some bytes",
         [&] { Bytes b = pdf; const size_t at = Find(b, "startxref", true) + 10; b[at + 3] = b[at + 3] == '9' ? '0' : b[at + 3] + 1; return b; },
         "PDF", kFail},
        {"PDF, no %%EOF", [&] { Bytes b = pdf; b[Find(b, "%%EOF", true) + 4] = 'X'; return b; }, "PDF", kFail},
        {"PDF, a marker without startxref",
         [&] { Bytes b = pdf; b[Find(b, "startxref", true)] = 'S'; return b; }, "PDF", kOk},
        {"Ogg", [&] { return ogg; }, "OGG", kOk},
        {"Ogg, the last page's checksum wrong", [&] { Bytes b = ogg; b[lastPage + 22] ^= 1; return b; }, "OGG", kFail},
        {"Ogg, the last page not the stream's end", [&] { Bytes b = ogg; b[lastPage + 5] &= ~4; return b; }, "OGG", kFail},
        {"MP4", [&] { return mp4; }, "MP4", kOk},
        {"MP4, its last box longer than the file", [&] { Bytes b = mp4; b[moov + 3] += 1; return b; }, "MP4", kFail},
        {"MP4, a box inside moov longer", [&] { Bytes b = mp4; b[mvhd + 3] += 4; return b; }, "MP4", kFail},
        {"MP4, its media data last and long",
         [&] {
             // ftyp, free, moov, then media data of 40000 bytes to the end.
             Bytes b(mp4.begin(), mp4.begin() + 40);
             b.insert(b.end(), mp4.begin() + static_cast<long>(moov), mp4.end());
             Bytes mdat = {0, 0, 0, 0, 'm', 'd', 'a', 't'};
             PutBe32(mdat, 0, 40008);
             b.insert(b.end(), mdat.begin(), mdat.end());
             return Plus(b, 40000, 0x33);
         },
         "MP4", kNone},
        // A phone's motion photo: a movie joined after the picture, its
        // sample offsets counted from its own start.
        {"picture, then a movie with its media data last",
         [&] { Bytes b = jpeg; const Bytes m = CheckFile("faststart.mp4"); b.insert(b.end(), m.begin(), m.end()); return b; },
         "JPG", kOk},
        {"picture, then a movie with its media data last, cut",
         [&] { Bytes b = jpeg; const Bytes m = CheckFile("faststart.mp4"); b.insert(b.end(), m.begin(), m.end() - 700); return b; },
         "JPG", kFail},
        {"Matroska in one cluster", [&] { return mkv; }, "MKV", kOk, 8192},
        {"Matroska, its last header before the last cluster", [&] { return mkv; }, "MKV", kNone},
        {"Matroska, a segment of unknown size",
         [&] { Bytes b = mkv; const size_t seg = Find(b, "\x18\x53\x80\x67"); b[seg + 4] = 0x01; std::fill_n(b.begin() + static_cast<long>(seg) + 5, 7, 0xFF); return b; },
         "MKV", kNone},
        {"WAV, its samples last: no mark in the last cluster", [&] { return wav; }, "RIFF", kNone},
        {"WAV in one cluster", [&] { return wav; }, "RIFF", kOk, 8192},
        {"WAV, its RIFF length past the file", [&] { Bytes b = wav; b[4] += 2; return b; }, "RIFF", kFail, 8192},
        {"tar in one cluster", [&] { return tar; }, "TAR", kOk, 4096},
        {"tar, its header's checksum wrong", [&] { Bytes b = tar; b[0] ^= 1; return b; }, "TAR", kFail, 4096},
        {"gzip", [&] { return gz; }, "GZ", kOk},
        {"gzip, its CRC wrong", [&] { Bytes b = gz; b[b.size() - 8] ^= 1; return b; }, "GZ", kFail},
        {"gzip, its length wrong", [&] { Bytes b = gz; b[b.size() - 4] ^= 1; return b; }, "GZ", kFail},
        {"FLV", [&] { return flv; }, "FLV", kOk},
        {"FLV, its last tag's length wrong", [&] { Bytes b = flv; b.back() ^= 1; return b; }, "FLV", kFail},
        {"MIDI", [&] { return mid; }, "MID", kOk},
        {"MIDI, its last track without its end event", [&] { Bytes b = mid; b[b.size() - 2] = 0x2E; return b; }, "MID", kFail},
        {"RAR", [&] { return rar; }, "RAR", kOk},
        {"RAR, cut before its end block", [&] { return Bytes(rar.begin(), rar.end() - 7); }, "RAR", kNone},
        {"BMP: its length is in its head", [&] { return bmp; }, "BMP", kNone},
        {"BMP shorter than its head says", [&] { return Bytes(bmp.begin(), bmp.end() - 1); }, "BMP", kFail},
        {"Flash shorter than its head says", [&] { return Bytes(swf.begin(), swf.end() - 1); }, "SWF", kFail},
        {"a type without an end test", [&] { return bmp; }, "TIF", kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EndOf(c.bytes(), c.analyser, c.tailSpan), c.expected);
    }
}

// A probe reads only the sectors its bytes lie in; a walk reads ahead; no
// read reaches past the size.
TEST(FileByteReader, ReadsWhatIsAskedAndNoFurther) {
    CMemoryDevice device(64, 512);
    CFileByteReader reader(&device, 10 * 512 + 100, 512);
    ASSERT_NE(reader.At(10 * 512 + 90, 10), nullptr);
    EXPECT_EQ(reader.GetReadCount(), 1u);
    EXPECT_EQ(reader.GetBytesRead(), 512u);
    EXPECT_EQ(reader.At(10 * 512 + 91, 10), nullptr);  // past the size
    EXPECT_NE(reader.At(10 * 512, 50), nullptr);       // held already
    EXPECT_EQ(reader.GetReadCount(), 1u);
    reader.SetReadAhead(CFileByteReader::kWalkReadAhead);
    size_t available = 0;
    ASSERT_NE(reader.Span(0, &available), nullptr);
    EXPECT_EQ(available, 10u * 512 + 100);  // to the size, not the sector's end
    EXPECT_EQ(reader.GetReadCount(), 2u);
    EXPECT_EQ(reader.GetBytesRead(), 512u + 11 * 512);
}

// Padding after the end is read in one piece, not a sector at a time: a PNG
// found by its walk (its IEND not last) costs the same few reads however
// long its padding.
TEST(FileEndCheck, PaddingIsReadInOnePiece) {
    const Bytes png = Planted("carving/carving.img.gz", 40448, 110);
    ASSERT_FALSE(png.empty());
    for (const size_t padding : {size_t{4096}, size_t{60000}}) {
        SCOPED_TRACE(padding);
        const Bytes bytes = Plus(png, padding, 0);
        Bytes sectors = bytes;
        sectors.resize((bytes.size() + 511) / 512 * 512, 0);
        CMemoryDevice device(sectors, 512);
        CFileByteReader reader(&device, bytes.size(), 512);
        CFileEndCheck check(reader, 512);
        EXPECT_EQ(check.Check("PNG").part, ContentPart::Confirmed);
        EXPECT_LE(reader.GetReadCount(), 3u);
    }
}

}  // namespace

namespace {

EndAnswer AnswerOf(const Bytes& bytes, const char* analyser, bool whole) {
    Bytes sectors = bytes;
    sectors.resize((bytes.size() + 511) / 512 * 512 + 512, 0);
    CMemoryDevice device(sectors, 512);
    CFileByteReader reader(&device, bytes.size(), 512);
    CFileEndCheck check(reader, 512);
    return check.Check(analyser, whole);
}

// How each answer was reached, whether the bytes were checked, and whether a
// failure shows other bytes or only that the check does not know the file.
TEST(FileEndCheck, GradesAndWhatAFailureShows) {
    const Bytes jpeg = CheckFile("plasma1.jpg"), other = CheckFile("plasma2.jpg"), png = CheckFile("plasma1.png"),
                zip = CheckFile("stored.zip"), pdf = CheckFile("version17.pdf"), mp3 = CheckFile("untagged.mp3"),
                mp4 = CheckFile("h264.mp4");
    for (const Bytes* b : {&jpeg, &other, &png, &zip, &pdf, &mp3, &mp4}) ASSERT_FALSE(b->empty());
    const Bytes text = {'n', 'o', 't', 'e', 's', '\n'};
    auto join = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        const char* analyser;
        bool whole;
        ContentPart part;
        EndGrade grade;
        bool checked, other;
    } cases[] = {
        {"JPEG, its marker at the end", jpeg, "JPG", false, ContentPart::Confirmed, EndGrade::TailOnly, false, false},
        {"JPEG walked whole", jpeg, "JPG", true, ContentPart::Confirmed, EndGrade::Exact, true, false},
        {"JPEG, zeros after", Plus(jpeg, 900, 0), "JPG", false, ContentPart::Confirmed, EndGrade::Padded, true, false},
        {"JPEG, another picture's tail",
         [&] { Bytes b(jpeg.begin(), jpeg.begin() + 2048); b.insert(b.end(), other.begin() + 2048, other.end()); return b; }(),
         "JPG", true, ContentPart::Failed, EndGrade::Failed, false, true},
        {"JPEG, text after its end", join(jpeg, text), "JPG", false, ContentPart::Failed, EndGrade::Failed, false, true},
        {"PNG walked whole", png, "PNG", true, ContentPart::Confirmed, EndGrade::Exact, true, false},
        {"PNG, a byte of its data changed",
         [&] { Bytes b = png; b[Find(b, "IDAT") + 100] ^= 1; return b; }(), "PNG", true, ContentPart::Failed,
         EndGrade::Failed, false, true},
        {"zip walked whole", zip, "ZIP", true, ContentPart::Confirmed, EndGrade::Exact, true, false},
        {"zip, a byte of a member changed", [&] { Bytes b = zip; b[100] ^= 1; return b; }(), "ZIP", true,
         ContentPart::Failed, EndGrade::Failed, false, true},
        {"PDF, its tail", pdf, "PDF", false, ContentPart::Confirmed, EndGrade::TailOnly, false, false},
        {"PDF walked whole", pdf, "PDF", true, ContentPart::Confirmed, EndGrade::Exact, true, false},
        {"PDF, an object moved", [&] { Bytes b = pdf; b[Find(b, "1 0 obj")] = '9'; return b; }(), "PDF", true,
         ContentPart::Failed, EndGrade::Failed, false, true},
        {"MP3 walked whole", mp3, "MP3", true, ContentPart::Confirmed, EndGrade::Exact, false, false},
        {"MP3, text after its frames", join(mp3, text), "MP3", true, ContentPart::Failed, EndGrade::Failed, false,
         false},
        // A phone's motion photo: the picture (and an Ultra HDR gain map,
        // a second picture) decoded, the movie's samples held.
        {"picture, then a movie", join(jpeg, mp4), "JPG", true, ContentPart::Confirmed, EndGrade::Exact, true, false},
        {"picture, a second picture, then a movie", join(join(jpeg, other), mp4), "JPG", true, ContentPart::Confirmed,
         EndGrade::Exact, true, false},
        {"picture, then noise as long as a movie",
         [&] {
             Bytes noise(mp4.size());
             uint32_t x = 0x9E3779B9;
             for (uint8_t& b : noise) b = static_cast<uint8_t>((x = x * 1664525 + 1013904223) >> 24);
             return join(jpeg, noise);
         }(),
         "JPG", true, ContentPart::Failed, EndGrade::Failed, false, true},
        {"picture, then a movie with a zeroed stretch in its media data",
         [&] {
             Bytes m = mp4;
             const size_t data = Find(m, "mdat") + 4;
             std::fill(m.begin() + static_cast<long>(data + 40), m.begin() + static_cast<long>(data + 72), 0);
             return join(jpeg, m);
         }(),
         "JPG", true, ContentPart::Failed, EndGrade::Failed, false, false},
        {"MP4, its last box longer than the file",
         [&] { Bytes b = mp4; b[Find(b, "moov") - 1] += 1; return b; }(), "MP4", true, ContentPart::Failed,
         EndGrade::Failed, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const EndAnswer a = AnswerOf(c.bytes, c.analyser, c.whole);
        EXPECT_EQ(a.part, c.part);
        EXPECT_EQ(a.grade, c.grade);
        EXPECT_EQ(a.bytesChecked, c.checked);
        EXPECT_EQ(a.otherBytes, c.other);
    }
}

}  // namespace
