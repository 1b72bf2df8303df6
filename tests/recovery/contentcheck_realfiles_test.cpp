// The content check over real files: every file planted in the carving
// images and every file of checkfiles/ (made by Debian's tools, by
// tests/fixtures/make-images.sh), checked under its own extension as the
// NTFS trial checks a found file. A file of a type the check judges must be
// recognised, since a refusal makes a sound volume look like a stale boot
// sector over other data; a type no header test can confirm is Unchecked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "device/database.h"
#include "recovery/filedatawriter.h"
#include "recovery/recoverytest.h"
#include "support/memorydevice.h"
#include "support/testfiles.h"
#include "tools/api/text.h"

namespace {

struct RealFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<RealFile> PlantedFiles(const std::string& image, const std::string& manifest) {
    const std::vector<uint8_t> disk = LoadFixture(image);
    std::vector<RealFile> out;
    std::ifstream in(FixturePath(manifest));
    uint64_t offset = 0, size = 0;
    std::string name, sha;
    while (in >> offset >> size >> name >> sha) {
        // Near misses and cut samples are not whole files.
        if (name.rfind("nearmiss.", 0) == 0 || name.rfind("cut", 0) == 0) continue;
        if (offset + size > disk.size()) {
            ADD_FAILURE() << name << " lies past the image";
            continue;
        }
        out.push_back({name, std::vector<uint8_t>(disk.begin() + static_cast<long>(offset),
                                                  disk.begin() + static_cast<long>(offset + size))});
    }
    return out;
}

std::vector<RealFile> RealFiles() {
    std::vector<RealFile> out = PlantedFiles("carving/carving.img.gz", "carving/manifest.txt");
    for (RealFile& f : PlantedFiles("carving/more.img.gz", "carving/more-manifest.txt")) out.push_back(std::move(f));
    for (const auto& entry : std::filesystem::directory_iterator(FixturePath("checkfiles"))) {
        std::ifstream in(entry.path(), std::ios::binary);
        out.push_back({entry.path().filename().string(),
                       std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
    }
    return out;
}

std::string ExtensionOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : ToUpperAscii(name.substr(dot + 1));
}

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

// One layout of a file's bytes on a small disk of 0x5A filler: from sector
// 8, in one run or cut in two pieces with filler between.
struct LaidOut {
    LaidOut(const std::vector<uint8_t>& bytes, uint64_t size, uint32_t bps, bool twoPieces)
        : device(Image(bytes, bps, twoPieces), bps), profile("f", static_cast<int64_t>(size)) {
        const int64_t sectors = static_cast<int64_t>((bytes.size() + bps - 1) / bps);
        const int64_t first = twoPieces ? (sectors + 1) / 2 : sectors;
        profile.m_runs = {{8, first}};
        if (sectors > first) profile.m_runs.push_back({8 + first + 16, sectors - first});
        writer.Init(nullptr, &device);
        writer.SetBytesPerSector(bps);
    }
    static std::vector<uint8_t> Image(const std::vector<uint8_t>& bytes, uint32_t bps, bool twoPieces) {
        const size_t sectors = (bytes.size() + bps - 1) / bps;
        const size_t first = twoPieces ? (sectors + 1) / 2 : sectors;
        std::vector<uint8_t> image(8 * bps, 0x5A);
        image.insert(image.end(), bytes.begin(), bytes.begin() + static_cast<long>(std::min(bytes.size(), first * bps)));
        image.resize((8 + first) * bps, 0x5A);
        if (sectors > first) {
            image.resize((8 + first + 16) * bps, 0x5A);
            image.insert(image.end(), bytes.begin() + static_cast<long>(first * bps), bytes.end());
        }
        image.resize((image.size() + bps - 1) / bps * bps + 4 * bps, 0x5A);
        return image;
    }
    FileConfirmation Confirm(const std::string& extension) { return writer.ConfirmFileContent(&profile, 0, 1, extension); }
    CMemoryDevice device;
    CTestProfile profile;
    CFileDataWriter writer;
};

const char* PartName(ContentPart p) {
    return p == ContentPart::Confirmed ? "confirmed" : p == ContentPart::Failed ? "failed" : "unchecked";
}

TEST(ContentCheckOfRealFiles, Measure) {
    const std::vector<RealFile> files = RealFiles();
    std::vector<uint8_t> pool;
    for (const RealFile& f : files) pool.insert(pool.end(), f.bytes.begin(), f.bytes.end());
    size_t poolAt = 0;
    for (const RealFile& f : files) {
        const std::string extension = ExtensionOf(f.name);
        LaidOut intact(f.bytes, f.bytes.size(), 512, false);
        const uint64_t before = intact.device.m_reads;
        const FileConfirmation c = intact.Confirm(extension);
        const uint64_t reads = intact.device.m_reads - before;
        LaidOut pieces(f.bytes, f.bytes.size(), 512, true);
        const FileConfirmation c2 = pieces.Confirm(extension);
        LaidOut big(f.bytes, f.bytes.size(), 4096, false);
        const FileConfirmation c3 = big.Confirm(extension);
        std::string spliced = "-", cut = "-";
        const size_t sectors = (f.bytes.size() + 511) / 512;
        if (sectors >= 2) {
            const size_t keep = sectors / 2 * 512;
            std::vector<uint8_t> s(f.bytes.begin(), f.bytes.begin() + static_cast<long>(keep));
            std::vector<uint8_t> z = s;
            poolAt = (poolAt + f.bytes.size() + 7919) % pool.size();
            for (size_t i = keep; i < f.bytes.size(); ++i) s.push_back(pool[(poolAt + i) % pool.size()]);
            z.resize(f.bytes.size(), 0);
            LaidOut ls(s, s.size(), 512, false);
            spliced = PartName(ls.Confirm(extension).end);
            LaidOut lz(z, z.size(), 512, false);
            cut = PartName(lz.Confirm(extension).end);
        }
        printf("%-18s %6zu head %-9s end %-9s reads %2lu | pieces %s/%s 4k %s/%s | spliced %s cut %s\n", f.name.c_str(),
               f.bytes.size(), PartName(c.head), PartName(c.end), static_cast<unsigned long>(reads), PartName(c2.head),
               PartName(c2.end), PartName(c3.head), PartName(c3.end), spliced.c_str(), cut.c_str());
    }
}

}  // namespace
