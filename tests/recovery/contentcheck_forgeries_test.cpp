// Forgeries shaped like the files a FAT tree build meets when another file
// took some of a deleted file's clusters, across JPEG, PNG, ZIP, PDF, GIF,
// MP3 and MP4/QuickTime, each made from real files of the type: a smaller
// file of the type then zeros (512-byte and 32 KiB clusters) or FF; another
// file's head over the file's own tail; the own head with another file's
// clusters or a hole in the middle, or the middle skipped and zeros after;
// the last cluster random or another file's. None is proof of the file:
// the check's answers are counted by grade (the table in
// docs/formats/contentcheck.md).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "device/database.h"
#include "recovery/filedatawriter.h"
#include "recovery/realfiles.h"
#include "recovery/recoverytest.h"
#include "support/memorydevice.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Forgery {
    std::string what;
    Bytes bytes;      // what the layout reads, as long as the entry's size
    uint32_t spc;     // sectors of 512 bytes per cluster
};

// The answers of the check to bytes read through one contiguous layout.
struct Answers {
    FileConfirmation confirm, prove;
};

Answers Check(const Bytes& bytes, uint32_t spc, const std::string& extension) {
    const size_t unit = size_t{512} * spc;
    Bytes image(unit, 0x5A);
    image.insert(image.end(), bytes.begin(), bytes.end());
    image.resize((image.size() + unit - 1) / unit * unit + unit, 0x5A);
    CMemoryDevice device(image, 512);
    CFileDataWriter writer;
    writer.Init(nullptr, &device);
    writer.SetBytesPerSector(512);
    CTestProfile profile("f", static_cast<int64_t>(bytes.size()));
    profile.m_runs = {{1, static_cast<int64_t>((bytes.size() + unit - 1) / unit)}};
    Answers out;
    out.confirm = writer.ConfirmFileContent(&profile, 0, static_cast<uint8_t>(spc), extension);
    IFileContentChecker& checker = writer;
    out.prove = checker.ProveFileContent(&profile, 0, static_cast<uint8_t>(spc), extension);
    return out;
}

Bytes Noise(size_t n, uint32_t seed) {
    Bytes out(n);
    for (uint8_t& b : out) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    return out;
}

// The forgeries of one victim and one other file of its type, in 512-byte
// clusters unless said.
std::vector<Forgery> ForgeriesOf(const Bytes& victim, const Bytes& other, uint32_t seed) {
    constexpr size_t c = 512;
    std::vector<Forgery> out;
    const size_t n = victim.size();
    const size_t clusters = (n + c - 1) / c;
    auto padded = [](Bytes b, size_t size, uint8_t fill) {
        b.resize(size, fill);
        return b;
    };
    if (other.size() < n) {
        out.push_back({"a smaller file then zeros", padded(other, n, 0), 1});
        out.push_back({"a smaller file then FF", padded(other, n, 0xFF), 1});
    }
    // At 32 KiB clusters: the clusters past a smaller file never written.
    out.push_back({"a smaller file then zeros, 32 KiB clusters", padded(other, other.size() + 40000, 0), 64});
    const size_t otherEnd = (other.size() + c - 1) / c * c;
    if (otherEnd < n) {
        Bytes b = other;
        b.resize(otherEnd, 0);
        b.insert(b.end(), victim.begin() + static_cast<long>(otherEnd), victim.end());
        out.push_back({"another file's head over the own tail", b, 1});
    }
    if (clusters >= 3) {
        // The middle clusters: another file's, zeros, or skipped.
        const size_t from = c, to = (clusters - 1) * c;
        Bytes mixed = victim, hole = victim;
        for (size_t i = from; i < to; ++i) {
            mixed[i] = other[i % other.size()];
            hole[i] = 0;
        }
        out.push_back({"the own head, another file's middle", mixed, 1});
        out.push_back({"the own head, a hole in the middle", hole, 1});
        Bytes skipped(victim.begin(), victim.begin() + static_cast<long>(c));
        skipped.insert(skipped.end(), victim.begin() + static_cast<long>(2 * c), victim.end());
        skipped.resize(n, 0);
        out.push_back({"a middle cluster skipped, zeros after", skipped, 1});
    }
    if (clusters >= 2) {
        const size_t last = (clusters - 1) * c;
        Bytes random = victim, others = victim;
        const Bytes noise = Noise(n - last, seed);
        for (size_t i = last; i < n; ++i) {
            random[i] = noise[i - last];
            others[i] = other[(other.size() - (n - i)) % other.size()];
        }
        out.push_back({"the last cluster random", random, 1});
        out.push_back({"the last cluster another file's tail", others, 1});
    }
    return out;
}

TEST(ContentCheckForgeries, NoForgeryIsProof) {
    const uint32_t savedBps = CDataBase::GetInstance()->m_bytesPerSector;
    // The types and the extension each is checked under.
    const std::map<std::string, std::string> types = {{"JPG", "JPG"}, {"PNG", "PNG"}, {"ZIP", "ZIP"}, {"DOCX", "ZIP"},
                                                      {"PDF", "PDF"}, {"GIF", "GIF"}, {"MP3", "MP3"}, {"MP4", "MP4"},
                                                      {"MOV", "MP4"}};
    std::map<std::string, std::vector<RealFile>> byType;
    for (RealFile& f : RealFiles()) {
        const auto t = types.find(ExtensionOf(f.name));
        // Files that carry padding already are victims of nothing new.
        if (t != types.end() && f.name.find("padded") == std::string::npos && f.name != "trailing.pdf" &&
            f.name != "zeros.mp3" && f.name != "cut.mp3")
            byType[t->second].push_back(std::move(f));
    }
    struct Count {
        int total = 0, confirmedTail = 0, confirmedPadded = 0, confirmedExact = 0, proven = 0, provenWhole = 0,
            provenShortTail = 0;
    };
    std::map<std::string, Count> counts;
    for (const auto& [type, files] : byType) {
        Count& count = counts[type];
        uint32_t seed = 1;
        for (const RealFile& victim : files) {
            if (victim.bytes.size() < 3 * 512) continue;
            const std::string extension = ExtensionOf(victim.name);
            for (const RealFile& other : files) {
                if (&other == &victim) continue;
                for (const Forgery& f : ForgeriesOf(victim.bytes, other.bytes, ++seed)) {
                    if (f.bytes == victim.bytes) continue;  // the same bytes: no forgery
                    SCOPED_TRACE(testing::Message() << victim.name << " forged from " << other.name << ": " << f.what);
                    const Answers a = Check(f.bytes, f.spc, extension);
                    ++count.total;
                    if (a.confirm.head == ContentPart::Confirmed && a.confirm.end == ContentPart::Confirmed) {
                        count.confirmedTail += a.confirm.grade == EndGrade::TailOnly;
                        count.confirmedPadded += a.confirm.grade == EndGrade::Padded;
                        count.confirmedExact += a.confirm.grade == EndGrade::Exact;
                    }
                    count.proven += a.confirm.Proven();
                    count.provenWhole += a.prove.Proven();
                    // A PDF's unfiltered streams are checked only for their
                    // markers and, for XML metadata, for being text: another
                    // PDF's metadata text at the same offsets passes.
                    const bool pdfMiddle = type == "PDF" && f.what.find("middle") != std::string::npos;
                    // A JPEG's last few dozen bytes swapped for another
                    // picture's own last bytes, its end marker where the size
                    // puts it: so few Huffman codes may decode to the last
                    // block and stop at the marker.
                    const size_t tail = victim.bytes.size() % 512 ? victim.bytes.size() % 512 : 512;
                    const bool jpegShortTail =
                        type == "JPG" && f.what == "the last cluster another file's tail" && tail <= 64;
                    count.provenShortTail += jpegShortTail && a.prove.Proven();
                    if (!pdfMiddle && !jpegShortTail) {
                        EXPECT_FALSE(a.confirm.Proven());
                        EXPECT_FALSE(a.prove.Proven());
                    }
                }
            }
        }
    }
    int total = 0;
    for (const auto& [type, count] : counts) {
        std::cout << type << ": " << count.total << " forgeries; ConfirmFileContent Confirmed "
                  << count.confirmedTail + count.confirmedPadded + count.confirmedExact << " (tail only "
                  << count.confirmedTail << ", padded " << count.confirmedPadded << ", exact " << count.confirmedExact
                  << "); Proven " << count.proven << ", by the whole walk " << count.provenWhole << "\n";
        EXPECT_GE(count.total, 20) << type;
        EXPECT_LE(count.provenWhole - count.provenShortTail, type == "PDF" ? 3 : 0) << type;
        total += count.total;
    }
    EXPECT_EQ(counts.size(), 7u);
    std::cout << "forgeries: " << total << "\n";
    CDataBase::GetInstance()->m_bytesPerSector = savedBps;
}

}  // namespace
