// The content check over real files: every file planted in the carving
// images and every file of checkfiles/ (made by Debian's tools, by
// tests/fixtures/make-images.sh), checked under its own extension as the
// NTFS trial checks a found file. A file of a type the check judges must be
// recognised, since a refusal makes a sound volume look like a stale boot
// sector over other data; a type no header test can confirm is Unchecked.
// Then head and end through layouts, as a FAT build confirms a deleted
// file's candidate: every real file passes, the same files with another
// file's bytes or zeros in their later clusters do not.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "device/database.h"
#include "platform/files.h"
#include "recovery/filedatawriter.h"
#include "recovery/realfiles.h"
#include "recovery/recoverytest.h"
#include "support/memorydevice.h"
#include "support/readlogdevice.h"
#include "support/testfiles.h"
#include "tools/api/text.h"

namespace {

TEST(ContentCheckOfRealFiles, EveryCheckedTypeRecognisesItsFiles) {
    // No analyser names AVI; that of CPT has no header test.
    const std::set<std::string> unchecked = {"AVI", "CPT"};
    // A value this short stays in its FILE record and is checked there.
    constexpr size_t kResidentAtMost = 700;
    const std::vector<RealFile> files = RealFiles();
    ASSERT_GE(files.size(), 60u);
    const uint32_t savedBps = CDataBase::GetInstance()->m_bytesPerSector;
    std::set<std::string> extensions;
    for (const RealFile& f : files) {
        SCOPED_TRACE(f.name);
        const std::string extension = ExtensionOf(f.name);
        extensions.insert(extension);
        const ContentVerdict expected = unchecked.count(extension) ? ContentVerdict::Unchecked : ContentVerdict::Matches;
        // The file from sector 8 of a small disk, one run of 512-byte clusters.
        std::vector<uint8_t> image(8 * 512, 0x5A);
        image.insert(image.end(), f.bytes.begin(), f.bytes.end());
        image.resize((image.size() + 511) / 512 * 512 + 512, 0);
        CMemoryDevice device(image, 512);
        CFileDataWriter writer;
        writer.Init(nullptr, &device);
        writer.SetBytesPerSector(512);
        CTestProfile profile(f.name.c_str(), static_cast<int64_t>(f.bytes.size()));
        profile.m_runs = {{8, static_cast<int64_t>((f.bytes.size() + 511) / 512)}};
        EXPECT_EQ(writer.CheckFileContent(&profile, 0, 1, extension), expected);
        if (f.bytes.size() <= kResidentAtMost) {
            EXPECT_EQ(writer.MatchAnalysers(f.bytes.data(), f.bytes.size(), extension), expected) << "resident";
        }
    }
    CDataBase::GetInstance()->m_bytesPerSector = savedBps;
    // The types the table stands for.
    for (const char* e : {"JPG", "PNG", "GIF", "BMP", "TIF", "PDF", "ZIP", "TAR", "MP3", "OGG", "WAV", "MP4", "MOV",
                          "3GP", "FLV", "WMV", "WMA", "ASF", "MID", "EPS", "SWF", "HTML", "PSD", "ICO", "XLSX",
                          "PPTX", "GZ", "TGZ", "THM", "AVI", "MKV"})
        EXPECT_TRUE(extensions.count(e)) << e;
}

// One layout of a file's bytes on a small disk of 0x5A filler: from cluster
// 1, in one run or cut in two pieces with two clusters of filler between.
struct LaidOut {
    LaidOut(const std::vector<uint8_t>& bytes, uint32_t bps, uint32_t spc, bool twoPieces)
        : device(Image(bytes, bps, spc, twoPieces), bps), log(&device), profile("f", static_cast<int64_t>(bytes.size())),
          m_spc(spc) {
        const int64_t clusters = static_cast<int64_t>(Clusters(bytes.size(), bps, spc));
        const int64_t first = twoPieces ? (clusters + 1) / 2 : clusters;
        profile.m_runs = {{1, first}};
        if (clusters > first) profile.m_runs.push_back({1 + first + 2, clusters - first});
        writer.Init(nullptr, &log);
        writer.SetBytesPerSector(bps);
    }
    static size_t Clusters(size_t bytes, uint32_t bps, uint32_t spc) {
        const size_t unit = size_t{bps} * spc;
        return std::max<size_t>(1, (bytes + unit - 1) / unit);
    }
    static std::vector<uint8_t> Image(const std::vector<uint8_t>& bytes, uint32_t bps, uint32_t spc, bool twoPieces) {
        const size_t unit = size_t{bps} * spc;
        const size_t clusters = Clusters(bytes.size(), bps, spc);
        const size_t first = twoPieces ? (clusters + 1) / 2 : clusters;
        std::vector<uint8_t> image(unit, 0x5A);
        const size_t head = std::min(bytes.size(), first * unit);
        image.insert(image.end(), bytes.begin(), bytes.begin() + static_cast<long>(head));
        image.resize((1 + first) * unit, 0x5A);
        if (clusters > first) {
            image.resize((1 + first + 2) * unit, 0x5A);
            image.insert(image.end(), bytes.begin() + static_cast<long>(head), bytes.end());
        }
        image.resize((image.size() + unit - 1) / unit * unit + 2 * unit, 0x5A);
        return image;
    }
    FileConfirmation Confirm(const std::string& extension) {
        return writer.ConfirmFileContent(&profile, 0, static_cast<uint8_t>(m_spc), extension);
    }
    CMemoryDevice device;
    CReadLogDevice log;
    CTestProfile profile;
    CFileDataWriter writer;
    uint32_t m_spc;
};

// Types whose end carries a mark the check finds: their real files are
// confirmed in every layout, and their files with another file's bytes or
// zeros at the tail fail.
// Movies count among them: a header in the last cluster, or the sample
// tables' last sample where media data comes last.
const std::set<std::string> kMarkedEnds = {"JPG", "THM", "PNG", "GIF", "ZIP", "DOCX", "XLSX", "PPTX", "PDF", "MP3",
                                           "OGG", "FLV", "MID", "GZ",  "TGZ", "RAR", "MP4", "MOV", "3GP"};
// Types made of length-prefixed elements: their end is proven by a header in
// the last cluster, so small clusters may leave it unchecked, never failed.
const std::set<std::string> kElementEnds = {"MKV", "ASF", "WMA", "WMV", "WAV", "TAR", "PSP"};

// The bytes that hold a file's content: without the zeros some files are padded with.
size_t ContentBytes(const std::vector<uint8_t>& bytes) {
    size_t n = bytes.size();
    while (n > 0 && bytes[n - 1] == 0) --n;
    return n;
}

TEST(ContentCheckOfRealFiles, EveryFileConfirmsItsHeadAndItsEnd) {
    const std::set<std::string> noHeadTest = {"AVI", "CPT"};
    const uint32_t savedBps = CDataBase::GetInstance()->m_bytesPerSector;
    struct Layout {
        uint32_t bps, spc;
        bool twoPieces;
    } layouts[] = {{512, 1, false}, {512, 1, true}, {4096, 1, false}, {512, 64, true}};
    size_t marked = 0;
    for (const RealFile& f : RealFiles()) {
        const std::string extension = ExtensionOf(f.name);
        for (const Layout& l : layouts) {
            SCOPED_TRACE(testing::Message() << f.name << " at " << l.bps << " x " << l.spc << (l.twoPieces ? " in two pieces" : ""));
            LaidOut laid(f.bytes, l.bps, l.spc, l.twoPieces);
            const FileConfirmation c = laid.Confirm(extension);
            if (noHeadTest.count(extension)) {
                EXPECT_EQ(c.head, ContentPart::Unchecked);
                EXPECT_EQ(c.end, ContentPart::Unchecked);
                continue;
            }
            EXPECT_EQ(c.head, ContentPart::Confirmed);
            EXPECT_NE(c.end, ContentPart::Failed);
            if (kMarkedEnds.count(extension)) {
                EXPECT_EQ(c.end, ContentPart::Confirmed);
            } else if (kElementEnds.count(extension)) {
                // The whole file in its last cluster: every header it has is in it.
                if (l.spc == 64) {
                    EXPECT_EQ(c.end, ContentPart::Confirmed);
                }
            } else {
                EXPECT_EQ(c.end, ContentPart::Unchecked);
            }
            marked += kMarkedEnds.count(extension);
        }
    }
    EXPECT_GE(marked, 4u * 30);
    CDataBase::GetInstance()->m_bytesPerSector = savedBps;
}

// A file whose first clusters are its own and whose later ones hold another
// file's bytes (the rest of a file of another type) or zeros: a newer file
// took them, or the file was cut short.
TEST(ContentCheckOfRealFiles, OtherBytesAtTheTailAreNotConfirmed) {
    const std::vector<RealFile> files = RealFiles();
    size_t failed = 0, tried = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const RealFile& f = files[i];
        const std::string extension = ExtensionOf(f.name);
        const size_t content = ContentBytes(f.bytes);
        if (content <= 512 || (!kMarkedEnds.count(extension) && !kElementEnds.count(extension))) continue;
        const size_t keep = (content - 1) / 512 / 2 * 512 + 512;  // a sector boundary inside the content
        // Foreign bytes: the files of other types, one after another.
        std::vector<uint8_t> foreign;
        for (size_t k = 1; k < files.size() && foreign.size() < f.bytes.size(); ++k) {
            const RealFile& o = files[(i + k) % files.size()];
            if (ExtensionOf(o.name) != extension) foreign.insert(foreign.end(), o.bytes.begin(), o.bytes.end());
        }
        struct Variant {
            const char* what;
            std::vector<uint8_t> bytes;
        } variants[] = {{"another file's bytes", f.bytes}, {"zeros", f.bytes}};
        for (size_t b = keep; b < f.bytes.size(); ++b) {
            variants[0].bytes[b] = foreign[(b - keep) % foreign.size()];
            variants[1].bytes[b] = 0;
        }
        for (const Variant& v : variants) {
            SCOPED_TRACE(testing::Message() << f.name << " after " << keep << " bytes: " << v.what);
            LaidOut laid(v.bytes, 512, 1, false);
            const FileConfirmation c = laid.Confirm(extension);
            ++tried;
            EXPECT_FALSE(c.Proven());
            // Media data last in a movie made for streaming: its structure
            // (the sample tables) ends at the size whatever the samples hold;
            // nothing checks them.
            const bool movie = extension == "MP4" || extension == "MOV" || extension == "3GP";
            if (movie && c.end == ContentPart::Confirmed) {
                EXPECT_FALSE(c.bytesChecked);
                EXPECT_EQ(c.grade, EndGrade::Exact);
            } else if (c.end == ContentPart::Confirmed) {
                // Zeros after an early end are padding to a type whose files
                // carry it (MP3 frames), never an exact end; other bytes never pass.
                EXPECT_EQ(c.grade, EndGrade::Padded);
                EXPECT_EQ(v.what, std::string("zeros"));
            } else if (kMarkedEnds.count(extension)) {
                EXPECT_EQ(c.end, ContentPart::Failed);
            }
            failed += c.end == ContentPart::Failed;
        }
    }
    EXPECT_GE(tried, 50u);
    EXPECT_GE(failed * 10, tried * 7);  // most fail outright; the rest stay unchecked
}

// A camera card's case: a picture whose later clusters hold another JPEG's
// scan data, with that picture's end marker before the size, and the
// picture's own start with another, smaller picture's bytes after its end.
TEST(ContentCheckOfRealFiles, AnotherPicturesTailFails) {
    const std::vector<RealFile> files = RealFiles();
    const auto big = std::find_if(files.begin(), files.end(), [](const RealFile& f) { return f.name == "big.jpg"; });
    const auto small = std::find_if(files.begin(), files.end(), [](const RealFile& f) { return f.name == "photo.jpg"; });
    ASSERT_NE(big, files.end());
    ASSERT_NE(small, files.end());
    // The first 40 sectors, then the same picture's bytes from 3000 bytes on:
    // scan data, its end marker 3000 bytes before the size, then the next file.
    std::vector<uint8_t> shifted(big->bytes.begin(), big->bytes.begin() + 40 * 512);
    shifted.insert(shifted.end(), big->bytes.begin() + 40 * 512 + 3000, big->bytes.end());
    shifted.insert(shifted.end(), small->bytes.begin(), small->bytes.end());
    shifted.resize(big->bytes.size(), 0x5A);
    // A smaller picture where a larger one's entry points, the next file after it.
    std::vector<uint8_t> smaller = small->bytes;
    smaller.insert(smaller.end(), big->bytes.begin(), big->bytes.begin() + 4096);
    for (const auto& bytes : {shifted, smaller}) {
        LaidOut laid(bytes, 512, 8, false);
        const FileConfirmation c = laid.Confirm("JPG");
        EXPECT_EQ(c.head, ContentPart::Confirmed);
        EXPECT_EQ(c.end, ContentPart::Failed);
    }
}

// Real files with data after their structure's end, made from the fixtures.
TEST(ContentCheckOfRealFiles, DataAfterTheEndPassesOnlyInTheFormsFilesHave) {
    const std::vector<RealFile> files = RealFiles();
    auto bytesOf = [&](const char* name) {
        const auto f = std::find_if(files.begin(), files.end(), [&](const RealFile& r) { return r.name == name; });
        EXPECT_NE(f, files.end()) << name;
        return f == files.end() ? std::vector<uint8_t>() : f->bytes;
    };
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const std::vector<uint8_t> jpeg = bytesOf("photo.jpg"), movie = bytesOf("h264.mp4"), png = bytesOf("board.png"),
                               gz = bytesOf("member.gz"), ogg = bytesOf("opus.ogg"), zip = bytesOf("bundle.zip"),
                               text = bytesOf("plain.html"), pdf = bytesOf("version17.pdf");
    // Samsung's trailer: "SEFH", a directory, its length, "SEFT".
    std::vector<uint8_t> sef = {'S', 'E', 'F', 'H', 106, 0, 0, 0, 0, 0, 0, 0};
    sef.insert(sef.end(), {12, 0, 0, 0, 'S', 'E', 'F', 'T'});
    std::vector<uint8_t> zipJunk = zip;
    zipJunk.insert(zipJunk.end(), text.begin(), text.end());
    std::vector<uint8_t> pdfLine = pdf;
    pdfLine.insert(pdfLine.end(), {'\r', '\n', ' ', '%', '%', 'x'});
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* extension;
        ContentPart end;
    } cases[] = {
        {"JPEG, 700 zeros", join({jpeg, std::vector<uint8_t>(700, 0)}), "JPG", ContentPart::Confirmed},
        {"JPEG, 600 FF", join({jpeg, std::vector<uint8_t>(600, 0xFF)}), "JPG", ContentPart::Confirmed},
        {"JPEG, a movie", join({jpeg, movie}), "JPG", ContentPart::Confirmed},
        {"JPEG, a second picture", join({jpeg, jpeg}), "JPG", ContentPart::Confirmed},
        {"JPEG, a picture and a movie", join({jpeg, jpeg, movie}), "JPG", ContentPart::Confirmed},
        {"JPEG, a movie, Samsung's trailer", join({jpeg, movie, sef}), "JPG", ContentPart::Confirmed},
        {"JPEG, more zeros than padding", join({jpeg, std::vector<uint8_t>(70000, 0)}), "JPG", ContentPart::Failed},
        {"JPEG, zeros then text", join({jpeg, std::vector<uint8_t>(100, 0), text}), "JPG", ContentPart::Failed},
        {"JPEG, text", join({jpeg, text}), "JPG", ContentPart::Failed},
        {"JPEG, a movie cut short", join({jpeg, std::vector<uint8_t>(movie.begin(), movie.end() - 100)}), "JPG",
         ContentPart::Failed},
        {"PNG, 1000 FF", join({png, std::vector<uint8_t>(1000, 0xFF)}), "PNG", ContentPart::Confirmed},
        {"PNG, text (notes a tool appends)", join({png, text}), "PNG", ContentPart::Confirmed},
        {"PNG, binary bytes", join({png, jpeg}), "PNG", ContentPart::Failed},
        {"PNG, a movie", join({png, movie}), "PNG", ContentPart::Failed},  // only pictures carry movies
        {"gzip, a second member", join({gz, gz}), "GZ", ContentPart::Confirmed},
        {"gzip, 512 zeros", join({gz, std::vector<uint8_t>(512, 0)}), "GZ", ContentPart::Confirmed},
        {"gzip, text", join({gz, text}), "GZ", ContentPart::Failed},
        {"Ogg, zeros", join({ogg, std::vector<uint8_t>(300, 0)}), "OGG", ContentPart::Confirmed},
        {"zip, text after its comment", zipJunk, "ZIP", ContentPart::Failed},
        {"PDF, a line after %%EOF", pdfLine, "PDF", ContentPart::Confirmed},
        {"MP4, Samsung's trailer", join({movie, sef}), "MP4", ContentPart::Confirmed},
        {"MP4, zeros", join({movie, std::vector<uint8_t>(300, 0)}), "MP4", ContentPart::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LaidOut laid(c.bytes, 512, 8, false);
        const FileConfirmation got = laid.Confirm(c.extension);
        EXPECT_EQ(got.head, ContentPart::Confirmed);
        EXPECT_EQ(got.end, c.end);
    }
}

// The common case costs the first sector and the last one or two; nothing
// outside the file's clusters is read, and no more than its size.
TEST(ContentCheckOfRealFiles, ReadsTheHeadAndTheTailOnly) {
    const std::vector<RealFile> files = RealFiles();
    struct Case {
        const char* name;
        size_t reads;
    } cases[] = {{"big.jpg", 2}, {"page.pdf", 3}, {"bundle.zip", 3}, {"tone.ogg", 2}, {"tone.mp3", 3}, {"clip.flv", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto f = std::find_if(files.begin(), files.end(), [&](const RealFile& r) { return r.name == c.name; });
        ASSERT_NE(f, files.end());
        LaidOut whole(f->bytes, 512, 1, false);
        EXPECT_EQ(whole.Confirm(ExtensionOf(f->name)).end, ContentPart::Confirmed);
        EXPECT_LE(whole.log.Log().size(), c.reads);
        LaidOut pieces(f->bytes, 512, 1, true);
        EXPECT_EQ(pieces.Confirm(ExtensionOf(f->name)).end, ContentPart::Confirmed);
        for (const CReadLogDevice::Entry& r : pieces.log.Log()) {
            bool inside = false;
            for (const DataRun& run : pieces.profile.m_runs)
                inside = inside || (r.first >= uint64_t(run.m_start) && r.first + r.count <= uint64_t(run.m_start + run.m_length));
            EXPECT_TRUE(inside) << r.first << "+" << r.count;
        }
    }
    // A walk reads the file whole, but no further: a motion photo's picture
    // and movie, every sector once.
    const auto motion = std::find_if(files.begin(), files.end(), [](const RealFile& r) { return r.name == "motion.jpg"; });
    ASSERT_NE(motion, files.end());
    LaidOut laid(motion->bytes, 512, 1, false);
    EXPECT_EQ(laid.Confirm("JPG").end, ContentPart::Confirmed);
    uint64_t sectors = 0;
    for (const CReadLogDevice::Entry& r : laid.log.Log()) sectors += r.count;
    EXPECT_LE(sectors, 2 * ((motion->bytes.size() + 511) / 512));
}

}  // namespace

namespace {

// The walk from the head that checks the bytes, over every real file of a
// type that has one: each intact file is proven in every layout, and the
// same check over the file written out and read back from its descriptor
// (as a recovery writes it) gives the same answer. A phone's motion photo
// (motion.jpg: a picture, then a movie) is proven by its picture's decode
// and its movie's samples. Files with bytes after their structure (padding,
// notes) are confirmed, padded, and never proven; nor is an arithmetic-coded
// one.
TEST(ContentCheckOfRealFiles, EveryIntactFileOfACheckingTypeIsProven) {
    const std::set<std::string> checking = {"JPG", "THM", "PNG", "ZIP", "DOCX", "XLSX", "PPTX", "PDF",
                                            "GZ",  "TGZ", "MP4", "MOV", "3GP"};
    // arith.jpg: an arithmetic decoder takes any bytes for data, so its
    // decode is no check of them. audio.mp4: sound alone, whose samples
    // nothing reads.
    const std::set<std::string> notWhole = {"padded.jpg", "padded.png", "notes.png",
                                            "trailing.pdf", "arith.jpg",  "audio.mp4"};
    const uint32_t savedBps = CDataBase::GetInstance()->m_bytesPerSector;
    const std::string folder = platform::MakePrivateTempFolder("contentcheck-test");
    ASSERT_FALSE(folder.empty());
    size_t proven = 0;
    for (const RealFile& f : RealFiles()) {
        const std::string extension = ExtensionOf(f.name);
        if (!checking.count(extension)) continue;
        const bool whole = !notWhole.count(f.name);
        for (const auto& [spc, twoPieces] : {std::pair<uint32_t, bool>{1, false}, {1, true}, {64, true}}) {
            SCOPED_TRACE(testing::Message() << f.name << " in clusters of " << spc << (twoPieces ? ", two pieces" : ""));
            LaidOut laid(f.bytes, 512, spc, twoPieces);
            IFileContentChecker& checker = laid.writer;
            const FileConfirmation c = checker.ProveFileContent(&laid.profile, 0, static_cast<uint8_t>(spc), extension);
            EXPECT_EQ(c.head, ContentPart::Confirmed);
            EXPECT_EQ(c.end, ContentPart::Confirmed);
            EXPECT_EQ(c.Proven(), whole);
            EXPECT_NE(c.grade, EndGrade::TailOnly);
            proven += c.Proven();
        }
        const std::string path = folder + "/" + f.name;
        const int fd = platform::OpenFile(path.c_str(), platform::FileOpen::CreateAlways, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(platform::WriteFile(fd, f.bytes.data(), f.bytes.size()), static_cast<int64_t>(f.bytes.size()));
        CFileDataWriter writer;
        const FileConfirmation written = writer.ConfirmWrittenBytes(fd, f.bytes.size(), extension);
        EXPECT_EQ(written.head, ContentPart::Confirmed) << f.name;
        EXPECT_EQ(written.end, ContentPart::Confirmed) << f.name;
        EXPECT_EQ(written.Proven(), whole) << f.name;
        // Fewer bytes than the file holds: its end is elsewhere.
        if (f.bytes.size() > 600) {
            const FileConfirmation shorter = writer.ConfirmWrittenBytes(fd, f.bytes.size() - 100, extension);
            EXPECT_FALSE(shorter.Proven()) << f.name;
        }
        platform::CloseFile(fd);
    }
    platform::RemoveTree(folder);
    EXPECT_GE(proven, 3u * 30);
    CDataBase::GetInstance()->m_bytesPerSector = savedBps;
}

}  // namespace
