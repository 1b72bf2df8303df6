// Carved files proven where their bytes are read, as deleted ones are: a
// camera card's pictures carved from an image made by a script
// (tests/fixtures/make-carving.inc.sh, carvingcuts), whole ones, a picture
// whose tail is gone with a small one right after it, forgeries whose last
// cluster is random or whose middle cluster is zeroed, pictures from ffmpeg
// that begin with a comment and near misses shaped like them, and a picture
// the image's end cuts. No file is written whole with other bytes in it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "deep_scan/carvingrecall.h"
#include "deep_scan/jpegentropycheck.h"
#include "device/database.h"
#include "filesystem/datarunlist.h"
#include "filesystem/node.h"
#include "filesystem/rawprofile.h"
#include "filesystem/rawtreebuilder.h"
#include "platform/outputdir.h"
#include "recovery/filedatawriter.h"
#include "recovery/recoverjob.h"
#include "support/memorydevice.h"
#include "support/sha256.h"
#include "support/testfiles.h"
#include "tools/api/text.h"

namespace fs = std::filesystem;

namespace {

using carving::Planted;

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// What carving and the recovery make of a planted file.
enum class Kind {
    Whole,     // carved whole, written whole and proven
    Forged,    // carved, written flagged: never counted whole
    Missed,    // not carved at all
};

Kind KindOf(const std::string& name) {
    if (StartsWith(name, "com")) return Kind::Missed;
    if (StartsWith(name, "randomtail") || StartsWith(name, "zeromiddle") || StartsWith(name, "cut") ||
        StartsWith(name, "deviceend"))
        return Kind::Forged;
    return Kind::Whole;
}

// A carved image: its files carved by a raw scan and their tree.
class CarvedImage {
public:
    explicit CarvedImage(std::vector<uint8_t> bytes) : m_device(std::move(bytes), 512) {
        CDataBase::GetInstance()->m_bytesPerSector = 512;
        m_carved = carving::CarveDevice(m_device, &m_list);
        m_tree = BuildRawFileTree(&m_device, &m_list, nullptr);
        if (!m_tree) return;
        std::vector<CNode*> nodes;
        CollectNodesPostOrder(m_tree, nodes);
        for (CNode* n : nodes) {
            n->GetProfile()->SetCheckState(CHECK_ALL);
            if (n->GetProfile()->IsFolder()) continue;
            std::unique_ptr<IDataRunList> runs(n->GetProfile()->CreateDataRunList());
            if (runs && runs->GetCount() == 1) m_files[static_cast<uint64_t>(runs->At(0).m_start)] = n;
        }
    }
    ~CarvedImage() {
        if (m_tree) DeleteNodeTree(m_tree);
    }
    CarvedImage(const CarvedImage&) = delete;
    CarvedImage& operator=(const CarvedImage&) = delete;

    // The file carved at this byte offset, null where none starts there.
    CNode* At(uint64_t offset) const {
        const auto it = m_files.find(offset / 512);
        return it == m_files.end() ? nullptr : it->second;
    }
    static CRawProfile* Record(CNode* node) { return dynamic_cast<CRawProfile*>(node->GetProfile()); }

    CMemoryDevice m_device;
    CRawFileInfoList m_list;
    CNode* m_tree = nullptr;
    bool m_carved = false;
    std::map<uint64_t, CNode*> m_files;
};

// One file written by the recovery writer into dir, as the job writes it.
struct Written {
    RecoverResult result = RECOVER_SKIPPED;
    std::string reason;
    bool allRead = false;
    std::vector<uint8_t> bytes;
};

Written Recover(CarvedImage& image, CNode* node, const TempDir& dir, const std::string& name) {
    CFileDataWriter writer;
    writer.Init(nullptr, &image.m_device);
    writer.SetBytesPerSector(512);
    RecoverTarget target;
    target.dirFd = platform::OpenDirectoryPath(dir.path());
    target.name = name;
    target.fd = platform::CreateFileExclusive(target.dirFd, name);
    Written out;
    out.result = writer.RecoverFile(node, target);
    out.reason = writer.m_reason;
    out.allRead = writer.AllBytesRead(out.result);
    ::close(target.fd);
    ::close(target.dirFd);
    out.bytes = ReadFileBytes(dir.File(name));
    return out;
}

std::string Sha(const std::vector<uint8_t>& bytes) { return Sha256Hex(bytes.data(), bytes.size()); }

class CarvedProofTest : public ::testing::Test {
protected:
    void SetUp() override {
        CDataBase::GetInstance()->m_bytesPerSector = 512;
        CDataBase::GetInstance()->m_scanStopped = 0;
        m_planted = carving::ReadManifest("carving/cuts-manifest.txt");
        ASSERT_FALSE(m_planted.empty());
    }
    const Planted& Named(const std::string& name) const {
        for (const Planted& p : m_planted)
            if (p.name == name) return p;
        ADD_FAILURE() << "nothing planted as " << name;
        return m_planted.front();
    }

    std::vector<Planted> m_planted;
    TempDir m_dir;
};

// Each planted file written on its own (as a preview or a thumbnail reads
// it): whole pictures proven and counted whole, every cut or forged one
// flagged with why, the near misses not carved.
TEST_F(CarvedProofTest, WholePicturesAreProvenAndCutOrForgedOnesFlagged) {
    CarvedImage image(LoadFixture("carving/cuts.img.gz"));
    ASSERT_TRUE(image.m_carved);
    ASSERT_NE(image.m_tree, nullptr);
    const std::vector<uint8_t>& disk = image.m_device.Bytes();
    int whole = 0, forged = 0;
    for (const Planted& p : m_planted) {
        SCOPED_TRACE(p.name);
        CNode* node = image.At(p.offset);
        const Kind kind = KindOf(p.name);
        if (kind == Kind::Missed) {
            EXPECT_EQ(node, nullptr);
            continue;
        }
        ASSERT_NE(node, nullptr);
        CRawProfile* record = CarvedImage::Record(node);
        ASSERT_NE(record, nullptr);
        const Written w = Recover(image, node, m_dir, p.name);
        if (kind == Kind::Whole) {
            ++whole;
            EXPECT_EQ(record->GetSize(), static_cast<int64_t>(p.length));
            EXPECT_EQ(w.result, RECOVER_OK) << w.reason;
            EXPECT_EQ(Sha(w.bytes), p.sha256);
            EXPECT_EQ(record->GetStatus(), 0);
            EXPECT_EQ(record->GetProof(), CProfileBase::Proof::Proven);
            continue;
        }
        ++forged;
        // Written in part, every byte read, with a mark and its reason.
        EXPECT_EQ(w.result, RECOVER_SKIPPED);
        EXPECT_TRUE(w.allRead);
        const uint8_t status = record->GetStatus();
        EXPECT_NE(status & (PROFILE_STATUS_SIZE_UNKNOWN | PROFILE_STATUS_NOT_CONFIRMED), 0);
        EXPECT_EQ(w.reason, CarvedDoubtReasonFor(status));
        EXPECT_NE(record->GetProof(), CProfileBase::Proof::Proven);
        // What was written is what the tree lists, from the disk.
        ASSERT_EQ(w.bytes.size(), static_cast<size_t>(record->GetSize()));
        EXPECT_EQ(std::memcmp(w.bytes.data(), disk.data() + p.offset, w.bytes.size()), 0);
        if (StartsWith(p.name, "zeromiddle")) {
            // The marker walk reads through zeros to the end marker; the
            // decoding does not.
            EXPECT_EQ(status, PROFILE_STATUS_NOT_CONFIRMED);
            EXPECT_EQ(record->GetSize(), static_cast<int64_t>(p.length));
            EXPECT_EQ(w.reason, kReasonCarvedNotConfirmed);
        }
    }
    EXPECT_EQ(whole, 16);
    EXPECT_EQ(forged, 14);

    // The picture whose tail is gone runs to where the small one starts,
    // never to the small one's end marker; the small one is whole.
    const Planted& cut = Named("cutlarge.jpg");
    const Planted& small = Named("small.jpg");
    CRawProfile* cutRecord = CarvedImage::Record(image.At(cut.offset));
    EXPECT_EQ(cutRecord->GetStatus(), PROFILE_STATUS_SIZE_UNKNOWN);
    EXPECT_EQ(cutRecord->GetSize(), static_cast<int64_t>(small.offset - cut.offset));
    // The picture the image's end cuts: no end known either.
    const Planted& end = Named("deviceend.jpg");
    EXPECT_EQ(end.offset + end.length, disk.size());
    EXPECT_EQ(CarvedImage::Record(image.At(end.offset))->GetStatus(), PROFILE_STATUS_SIZE_UNKNOWN);
    // A picture whose last cluster is random is cut where its walk meets a
    // marker that cannot stand there, or walked to an end marker the
    // random bytes hold and refused by its decoding.
    for (const char* name : {"randomtail1.jpg", "randomtail2.jpg", "randomtail3.jpg", "randomtail4.jpg",
                             "randomtail5.jpg", "randomtail6.jpg"}) {
        const uint8_t status = CarvedImage::Record(image.At(Named(name).offset))->GetStatus();
        EXPECT_TRUE(status == PROFILE_STATUS_SIZE_UNKNOWN || status == PROFILE_STATUS_NOT_CONFIRMED) << name;
    }
}

// The head test of the content check is the carving's: ffmpeg's pictures
// that begin with a comment pass it, the near misses shaped like them do not.
TEST_F(CarvedProofTest, ACommentFirstPassesTheContentChecksHeadTest) {
    const std::vector<uint8_t> disk = LoadFixture("carving/cuts.img.gz");
    CMemoryDevice device(disk, 512);
    CFileDataWriter writer;
    writer.Init(nullptr, &device);
    writer.SetBytesPerSector(512);
    int seen = 0;
    for (const Planted& p : m_planted) {
        if (!StartsWith(p.name, "ffmpeg") && !StartsWith(p.name, "com")) continue;
        SCOPED_TRACE(p.name);
        ++seen;
        ASSERT_EQ(disk[p.offset + 3], 0xFE);  // a comment right after the start of image
        const ContentVerdict head = writer.CheckHeadBytes(disk.data() + p.offset, 512, "JPG");
        EXPECT_EQ(head, StartsWith(p.name, "ffmpeg") ? ContentVerdict::Matches : ContentVerdict::Differs);
    }
    EXPECT_EQ(seen, 5);
}

// The whole card through the recovery job: the checks of the larger files
// run beside the next copies, and count the same.
TEST_F(CarvedProofTest, TheJobCountsOnlyProvenPicturesWhole) {
    CarvedImage image(LoadFixture("carving/cuts.img.gz"));
    ASSERT_NE(image.m_tree, nullptr);
    CRecoverJob job;
    job.SetCheckBesideBytesForTests(8192);
    char output[4096] = {};
    const std::string destination = m_dir.File("out");
    ASSERT_EQ(job.RecoverAll(nullptr, &image.m_device, image.m_tree, destination.c_str(), output, sizeof(output)), 1);
    EXPECT_EQ(job.m_filesRecovered, 16u);
    EXPECT_EQ(job.m_filesIncomplete, 14u);
    for (const RecoverIssue& issue : job.GetIssues()) {
        SCOPED_TRACE(issue.path);
        EXPECT_TRUE(issue.incomplete);
        EXPECT_TRUE(issue.reason == kReasonSizeUnknown || issue.reason == kReasonCarvedNotConfirmed) << issue.reason;
    }
    // Every file counted whole is one of the whole pictures, byte for byte.
    std::map<std::string, int> wholeShas;
    for (const Planted& p : m_planted)
        if (KindOf(p.name) == Kind::Whole) ++wholeShas[p.sha256];
    std::set<std::string> flagged;
    for (const RecoverIssue& issue : job.GetIssues()) flagged.insert(fs::path(issue.path).filename().string());
    int counted = 0;
    for (const auto& entry : fs::recursive_directory_iterator(output)) {
        if (!entry.is_regular_file() || flagged.count(entry.path().filename().string())) continue;
        if (entry.path().filename() == kReportFileName) continue;
        ++counted;
        EXPECT_EQ(wholeShas.count(Sha(ReadFileBytes(entry.path().string()))), 1u) << entry.path();
    }
    EXPECT_EQ(counted, 16);
}

// A picture the walk could not size (a JFIF identifier in lower case, which
// the JFIF walk refuses) is listed up to the next start; written, it proves
// itself to its own end: the copy is cut there, counted whole, its mark
// dropped, its size the picture's. A later copy is that long without another
// check.
TEST_F(CarvedProofTest, APictureOfUnknownSizeProvenToItsOwnEndIsCutThereAndWhole) {
    std::vector<uint8_t> disk = LoadFixture("carving/cuts.img.gz");
    const Planted photo = Named("photo1.jpg");
    ASSERT_EQ(std::memcmp(disk.data() + photo.offset + 6, "JFIF", 4), 0);
    std::memcpy(disk.data() + photo.offset + 6, "jfif", 4);
    std::vector<uint8_t> own(disk.begin() + static_cast<long>(photo.offset),
                             disk.begin() + static_cast<long>(photo.offset + photo.length));
    const uint64_t next = Named("randomtail1.jpg").offset;
    CarvedImage image(std::move(disk));
    CNode* node = image.At(photo.offset);
    ASSERT_NE(node, nullptr);
    CRawProfile* record = CarvedImage::Record(node);
    ASSERT_EQ(record->GetStatus(), PROFILE_STATUS_SIZE_UNKNOWN);
    ASSERT_EQ(record->GetSize(), static_cast<int64_t>(next - photo.offset));

    // Decoded once, to find its end and to prove it.
    const uint64_t decodes = CJpegEntropyCheck::DecodesStarted();
    const Written first = Recover(image, node, m_dir, "first.jpg");
    EXPECT_EQ(CJpegEntropyCheck::DecodesStarted() - decodes, 1u);
    EXPECT_EQ(first.result, RECOVER_OK) << first.reason;
    EXPECT_EQ(first.bytes, own);
    EXPECT_EQ(record->GetStatus(), 0);
    EXPECT_EQ(record->GetProof(), CProfileBase::Proof::Proven);
    EXPECT_EQ(record->GetProvenLength(), photo.length);
    // Listed with its own size from then on.
    EXPECT_EQ(record->GetSize(), static_cast<int64_t>(photo.length));

    CRecoverJob preview;
    const std::string path = m_dir.File("preview.jpg");
    const uint64_t again = CJpegEntropyCheck::DecodesStarted();
    EXPECT_EQ(preview.RecoverSingleFile(nullptr, &image.m_device, node, path.c_str(), 1), 1);
    EXPECT_EQ(CJpegEntropyCheck::DecodesStarted(), again);
    EXPECT_TRUE(preview.GetExtractOutcome().whole);
    EXPECT_EQ(ReadFileBytes(path), own);

    // Another picture of unknown size that does not decode whole stays so.
    CNode* cut = image.At(Named("cutlarge.jpg").offset);
    const Written w = Recover(image, cut, m_dir, "cut.jpg");
    EXPECT_EQ(w.result, RECOVER_SKIPPED);
    EXPECT_EQ(w.reason, kReasonSizeUnknown);
    EXPECT_EQ(CarvedImage::Record(cut)->GetStatus(), PROFILE_STATUS_SIZE_UNKNOWN);
    EXPECT_EQ(CarvedImage::Record(cut)->GetProof(), CProfileBase::Proof::Marked);
}

// Sound cut by the device's end: the second carving image made to end in
// the middle of an MP3's frames.
TEST_F(CarvedProofTest, AnMp3CutByTheDeviceEndHasNoKnownSize) {
    const std::vector<uint8_t> full = LoadFixture("carving/more.img.gz");
    Planted mp3{};
    for (const Planted& p : carving::ReadManifest("carving/more-manifest.txt"))
        if (p.name == "tone.mp3") mp3 = p;
    ASSERT_GT(mp3.length, 2048u);
    // Its tag ends at 146, its frames (104 or 105 bytes) start at 156.
    for (const uint64_t keep : {uint64_t{1024}, uint64_t{2048}}) {
        SCOPED_TRACE(keep);
        CarvedImage image(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(mp3.offset + keep)));
        CNode* node = image.At(mp3.offset);
        ASSERT_NE(node, nullptr);
        CRawProfile* record = CarvedImage::Record(node);
        EXPECT_EQ(record->GetStatus(), PROFILE_STATUS_SIZE_UNKNOWN);
        EXPECT_EQ(record->GetSize(), static_cast<int64_t>(keep));
        const Written w = Recover(image, node, m_dir, "tone" + std::to_string(keep) + ".mp3");
        EXPECT_EQ(w.result, RECOVER_SKIPPED);
        EXPECT_EQ(w.reason, kReasonSizeUnknown);
    }
}

// The marks of a carved file's check (AddCheckMarks): proof, or "could not
// be confirmed whole" where the check fails or a walk that checks the bytes
// ends short; nothing where no check can tell.
TEST(CarvedCheckMarks, Table) {
    FileConfirmation proven{ContentPart::Confirmed, ContentPart::Confirmed, EndGrade::Exact, true, false};
    FileConfirmation failed{ContentPart::Confirmed, ContentPart::Failed, EndGrade::Failed, true, true};
    FileConfirmation padded{ContentPart::Confirmed, ContentPart::Confirmed, EndGrade::Padded, true, false};
    FileConfirmation structure{ContentPart::Confirmed, ContentPart::Confirmed, EndGrade::Exact, false, false};
    FileConfirmation unchecked{};
    struct Case {
        const char* name;
        FileConfirmation check;
        uint8_t before;
        uint8_t after;
        const char* reason;
        CProfileBase::Proof proof;
    } cases[] = {
        {"proven", proven, 0, 0, nullptr, CProfileBase::Proof::Proven},
        {"failed, other bytes", failed, 0, PROFILE_STATUS_NOT_CONFIRMED, kReasonCarvedNotConfirmed,
         CProfileBase::Proof::Marked},
        {"a checking walk ended short", padded, 0, PROFILE_STATUS_NOT_CONFIRMED, kReasonCarvedNotConfirmed,
         CProfileBase::Proof::Marked},
        {"structure only", structure, 0, 0, nullptr, CProfileBase::Proof::Marked},
        {"no check", unchecked, 0, 0, nullptr, CProfileBase::Proof::Marked},
        {"marked before", failed, PROFILE_STATUS_NOT_CONFIRMED, PROFILE_STATUS_NOT_CONFIRMED, nullptr,
         CProfileBase::Proof::Marked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CRawProfile> record(CRawProfile::Create());
        record->SetStatus(c.before);
        const char* reason = AddCheckMarks(record.get(), c.before, c.check);
        EXPECT_EQ(reason ? std::string(reason) : "", c.reason ? std::string(c.reason) : "");
        EXPECT_EQ(record->GetStatus(), c.after);
        EXPECT_EQ(record->GetProof(), c.proof);
    }
    EXPECT_STREQ(CarvedDoubtReasonFor(PROFILE_STATUS_SIZE_UNKNOWN | PROFILE_STATUS_NOT_CONFIRMED),
                 kReasonSizeUnknown);
    EXPECT_EQ(CarvedDoubtReasonFor(PROFILE_STATUS_RAW_FOLDER), nullptr);
}

}  // namespace

namespace {

// The planted files of the two carving images, written from their carved
// tree: the check flags none that was carved with its own length, and
// proves every picture (but the arithmetic-coded one, which libjpeg is not
// asked to decode), PNG, PDF and zip archive among them.
TEST_F(CarvedProofTest, RealFilesCarvedWholeAreNotFlagged) {
    const std::pair<const char*, const char*> images[] = {{"carving/carving.img.gz", "carving/manifest.txt"},
                                                          {"carving/more.img.gz", "carving/more-manifest.txt"}};
    const std::set<std::string> provable = {"JPG", "PNG", "PDF", "ZIP", "DOCX", "XLSX", "PPTX"};
    int exact = 0, proven = 0;
    for (const auto& [imageName, manifestName] : images) {
        SCOPED_TRACE(imageName);
        CarvedImage image(LoadFixture(imageName));
        ASSERT_NE(image.m_tree, nullptr);
        for (const Planted& p : carving::ReadManifest(manifestName)) {
            SCOPED_TRACE(p.name);
            CNode* node = image.At(p.offset);
            if (!node || node->GetProfile()->GetSize() != static_cast<int64_t>(p.length)) continue;
            CRawProfile* record = CarvedImage::Record(node);
            const Written w = Recover(image, node, m_dir, p.name + ".out");
            if (Sha(w.bytes) != p.sha256) continue;  // carved with another length
            ++exact;
            EXPECT_EQ(w.result, RECOVER_OK) << w.reason;
            EXPECT_EQ(record->GetStatus(), 0);
            const std::string extension = ToUpperAscii(p.name.substr(p.name.rfind('.') + 1));
            if (provable.count(extension) && p.name != "arith.jpg") {
                EXPECT_EQ(record->GetProof(), CProfileBase::Proof::Proven);
                ++proven;
            }
        }
    }
    EXPECT_EQ(exact, 45);
    EXPECT_EQ(proven, 15);
}

}  // namespace
