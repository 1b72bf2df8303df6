// The content check's head test on bytes already read and through runs (the
// MPEG audio frame test that reads on), which extensions it can check, and
// ConfirmFileContent's answers for entries it cannot read as plain bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "deep_scan/filemp3analyser.h"
#include "device/database.h"
#include "filesystem/node.h"
#include "filesystem/ntfs_fixture.h"
#include "filesystem/ntfsattribute.h"
#include "recovery/filedatawriter.h"
#include "recovery/recoverytest.h"
#include "support/memorydevice.h"
#include "support/testfiles.h"

namespace {

// MPEG audio frames of one kind, their data 0x55. FF FB E0: MPEG-1 Layer III
// at 320 kbit/s and 44.1 kHz, 1044 bytes, longer than a sector.
std::vector<uint8_t> Mp3Frames(int count, uint8_t b1 = 0xFB, uint8_t b2 = 0xE0) {
    const uint32_t length = GetMpegFrameLength(b1, b2);
    std::vector<uint8_t> out;
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> frame(length, 0x55);
        frame[0] = 0xFF;
        frame[1] = b1;
        frame[2] = b2;
        frame[3] = 0x44;
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

class ContentHeadTest : public ::testing::Test {
protected:
    ContentHeadTest() : m_device(64, 512) {
        m_saved = CDataBase::GetInstance()->m_bytesPerSector;
        m_writer.Init(nullptr, &m_device);
        m_writer.SetBytesPerSector(512);
    }
    ~ContentHeadTest() override { CDataBase::GetInstance()->m_bytesPerSector = m_saved; }
    void Put(uint64_t sector, const std::vector<uint8_t>& bytes) {
        std::copy(bytes.begin(), bytes.end(), m_device.SectorData(sector));
    }
    CMemoryDevice m_device;
    CFileDataWriter m_writer;
    uint32_t m_saved = 0;
};

TEST_F(ContentHeadTest, TheFamiliesThatCanBeChecked) {
    struct Case {
        const char* extension;
        bool checkable;
    } cases[] = {{"MP3", true}, {"JPG", true}, {"THM", true}, {"GZ", true},  {"TGZ", true}, {"DOCX", true},
                 {"WAV", true}, {"TXT", false}, {"AVI", false}, {"CPT", false}, {"", false}};
    for (const Case& c : cases) EXPECT_EQ(m_writer.CanCheck(c.extension), c.checkable) << c.extension;
}

// The frame test needs the next frame header where the first frame's length
// puts it: on bytes already read it says so when they are too few.
TEST_F(ContentHeadTest, MpegFramesNeedTheNextHeader) {
    const std::vector<uint8_t> long320 = Mp3Frames(3);
    std::vector<uint8_t> garbled = long320;
    garbled[1044] = 0x00;  // no header where the first frame ends
    std::vector<uint8_t> otherRate = long320;
    otherRate[1044 + 2] = 0xE4;  // the next frame at 48 kHz
    const std::vector<uint8_t> layerOne = Mp3Frames(3, 0xFF, 0xE0);  // FF FF: what x86 code is full of
    const std::vector<uint8_t> short128 = Mp3Frames(3, 0xFB, 0x90);  // 128 kbit/s: 417 bytes
    std::vector<uint8_t> tagged(512, 0);
    std::memcpy(tagged.data(), "ID3\x03\x00\x00\x00\x00\x02\x01", 10);
    struct Case {
        const char* what;
        const std::vector<uint8_t>* bytes;
        size_t given;
        ContentVerdict expected;
    } cases[] = {
        {"a long frame, one sector", &long320, 512, ContentVerdict::Unchecked},
        {"a long frame, up to the next header", &long320, 1047, ContentVerdict::Matches},
        {"a long frame, one byte short of it", &long320, 1046, ContentVerdict::Unchecked},
        {"no header after the first frame", &garbled, 2048, ContentVerdict::Differs},
        {"the next frame at another rate", &otherRate, 2048, ContentVerdict::Differs},
        {"Layer I", &layerOne, layerOne.size(), ContentVerdict::Differs},
        {"a short frame, one sector", &short128, 512, ContentVerdict::Matches},
        {"an ID3v2 tag", &tagged, 512, ContentVerdict::Matches},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LE(c.given, c.bytes->size());
        EXPECT_EQ(m_writer.CheckHeadBytes(c.bytes->data(), c.given, "MP3"), c.expected);
    }
}

// CheckFileContent reads on through the runs where a frame runs past the
// first sector, and nowhere else.
TEST_F(ContentHeadTest, TheRunCheckReadsOnToTheNextFrame) {
    const std::vector<uint8_t> frames = Mp3Frames(3);
    Put(10, frames);
    // The same frames cut in two runs: sectors 30-31, then 40 on.
    Put(30, std::vector<uint8_t>(frames.begin(), frames.begin() + 1024));
    Put(40, std::vector<uint8_t>(frames.begin() + 1024, frames.end()));
    auto check = [&](std::vector<DataRun> runs) {
        CTestProfile profile("a.mp3", static_cast<int64_t>(frames.size()));
        profile.m_runs = std::move(runs);
        m_device.m_reads = 0;
        return m_writer.CheckFileContent(&profile, 0, 1, "MP3");
    };
    EXPECT_EQ(check({{10, 7}}), ContentVerdict::Matches);
    EXPECT_EQ(m_device.m_reads, 2u);  // the first sector, then the sectors to the next header
    EXPECT_EQ(check({{30, 2}, {40, 5}}), ContentVerdict::Matches);
    EXPECT_EQ(check({{30, 2}, {50, 5}}), ContentVerdict::Differs);  // the second run holds no frame
    EXPECT_EQ(check({{30, 2}}), ContentVerdict::Differs);           // the runs end before it
}

TEST_F(ContentHeadTest, MpegAudioHeadAndEnd) {
    const std::vector<uint8_t> frames = Mp3Frames(20);
    std::vector<uint8_t> withTag = frames;
    withTag.insert(withTag.end(), {'T', 'A', 'G'});
    withTag.resize(frames.size() + 128, ' ');
    std::vector<uint8_t> cut(frames.begin(), frames.end() - 500);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        ContentPart end;
        EndGrade grade;
    } cases[] = {{"frames", frames, ContentPart::Confirmed, EndGrade::TailOnly},
                 {"frames and an ID3v1 tag", withTag, ContentPart::Confirmed, EndGrade::TailOnly},
                 // What encoders and players leave: the audio whole up to the cut.
                 {"the last frame cut", cut, ContentPart::Confirmed, EndGrade::Padded}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMemoryDevice device(200, 512);
        std::copy(c.bytes.begin(), c.bytes.end(), device.SectorData(8));
        CFileDataWriter writer;
        writer.Init(nullptr, &device);
        writer.SetBytesPerSector(512);
        CTestProfile profile("a.mp3", static_cast<int64_t>(c.bytes.size()));
        profile.m_runs = {{8, static_cast<int64_t>((c.bytes.size() + 511) / 512)}};
        const FileConfirmation got = writer.ConfirmFileContent(&profile, 0, 1, "MP3");
        EXPECT_EQ(got.head, ContentPart::Confirmed);
        EXPECT_EQ(got.end, c.end);
        EXPECT_EQ(got.grade, c.grade);
    }
}

// What ConfirmFileContent answers without a plain layout to read, and where
// the layout cannot hold the file.
TEST_F(ContentHeadTest, EntriesWithoutPlainBytes) {
    const std::vector<uint8_t> jpeg = ReadFileBytes(FixturePath("checkfiles/camera.thm"));
    ASSERT_FALSE(jpeg.empty());
    Put(10, jpeg);
    struct Case {
        const char* what;
        int64_t size;
        std::vector<DataRun> runs;
        uint16_t attributes;
        const char* extension;
        ContentPart head, end;
        bool reads;
    } cases[] = {
        {"a thumbnail", static_cast<int64_t>(jpeg.size()), {{10, 1}}, 0, "THM", ContentPart::Confirmed,
         ContentPart::Confirmed, true},
        {"text", static_cast<int64_t>(jpeg.size()), {{10, 1}}, 0, "TXT", ContentPart::Unchecked,
         ContentPart::Unchecked, false},
        {"encrypted", 1000, {{10, 2}}, FILE_ATTRIBUTE_ENCRYPTED_MARK, "JPG", ContentPart::Unchecked,
         ContentPart::Unchecked, false},
        {"compressed", 1000, {{10, 2}}, FILE_ATTRIBUTE_COMPRESSED_FILE, "JPG", ContentPart::Unchecked,
         ContentPart::Unchecked, false},
        {"empty", 0, {{10, 1}}, 0, "JPG", ContentPart::Unchecked, ContentPart::Unchecked, false},
        {"a folder", 0, {}, FILE_ATTRIBUTE_FOLDER, "JPG", ContentPart::Failed, ContentPart::Unchecked, false},
        {"outside the device", 1000, {{900, 2}}, 0, "JPG", ContentPart::Failed, ContentPart::Unchecked, false},
        // The runs end before the size: the head is there, the end is not.
        {"a chain shorter than the size", 5000, {{10, 1}}, 0, "JPG", ContentPart::Confirmed, ContentPart::Failed,
         true},
        {"a hole first", 1000, {{-1, 2}}, 0, "JPG", ContentPart::Failed, ContentPart::Unchecked, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTestProfile profile("f", c.size, c.attributes);
        profile.m_runs = c.runs;
        m_device.m_reads = 0;
        const FileConfirmation got = m_writer.ConfirmFileContent(&profile, 0, 1, c.extension);
        EXPECT_EQ(got.head, c.head);
        EXPECT_EQ(got.end, c.end);
        EXPECT_EQ(m_device.m_reads > 0, c.reads);
    }
    EXPECT_EQ(m_writer.ConfirmFileContent(nullptr, 0, 1, "JPG").head, ContentPart::Failed);
    m_writer.SetBytesPerSector(2048);
    CTestProfile profile("f", static_cast<int64_t>(jpeg.size()));
    profile.m_runs = {{10, 1}};
    EXPECT_EQ(m_writer.ConfirmFileContent(&profile, 0, 1, "JPG").head, ContentPart::Unchecked);
}

// The writer hands its stop flag to the end tests it runs: once set, a
// proof answers the end Unchecked, never Failed; the head still stands.
TEST_F(ContentHeadTest, AStopFlagLeavesTheEndUnchecked) {
    const std::vector<uint8_t> jpeg = ReadFileBytes(FixturePath("checkfiles/plasma1.jpg"));
    ASSERT_FALSE(jpeg.empty());
    Put(1, jpeg);
    CTestProfile profile("f.jpg", static_cast<int64_t>(jpeg.size()));
    profile.m_runs = {{1, static_cast<int64_t>((jpeg.size() + 511) / 512)}};
    std::atomic<bool> stop{false};
    m_writer.SetStopFlag(&stop);
    EXPECT_TRUE(m_writer.ProveFileContent(&profile, 0, 1, "JPG").Proven());
    stop = true;
    for (const bool whole : {false, true}) {
        const FileConfirmation c = whole ? m_writer.ProveFileContent(&profile, 0, 1, "JPG")
                                         : m_writer.ConfirmFileContent(&profile, 0, 1, "JPG");
        EXPECT_EQ(c.head, ContentPart::Confirmed);
        EXPECT_EQ(c.end, ContentPart::Unchecked);
        EXPECT_EQ(c.grade, EndGrade::None);
        EXPECT_FALSE(c.otherBytes);
    }
}

// A value resident in its FILE record is the whole file: a JPEG thumbnail
// there is confirmed head and end, text under its name fails.
TEST(ContentConfirmation, ResidentValues) {
    const std::vector<uint8_t> jpeg = ReadFileBytes(FixturePath("checkfiles/camera.thm"));
    ASSERT_FALSE(jpeg.empty());
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBps = db->m_bytesPerSector;
    for (const bool real : {true, false}) {
        SCOPED_TRACE(real ? "a JPEG" : "text");
        MadeVolume volume(512, 40);
        RecordBuilder record(30);
        record.AddStandardInformation(0);
        const std::vector<uint8_t> value = real ? jpeg : std::vector<uint8_t>(jpeg.size(), 'x');
        record.AddFileName(5, Utf16Of("thumb.thm"), value.size());
        record.AddResident(kAttrData, value);
        volume.PutRecord(30, record.Finish());
        CNTFSTreeBuilder builder;
        CNode* root = volume.BuildTree(builder);
        ASSERT_NE(root, nullptr);
        CNode* file = EntryNamed(root, "thumb.thm");
        ASSERT_NE(file, nullptr);
        CFileDataWriter writer;
        writer.Init(nullptr, &volume.device);
        const FileConfirmation got = writer.ConfirmFileContent(file->GetProfile(), 0, 1, "THM");
        EXPECT_EQ(got.head, real ? ContentPart::Confirmed : ContentPart::Failed);
        EXPECT_EQ(got.end, real ? ContentPart::Confirmed : ContentPart::Unchecked);
        DeleteNodeTree(root);
    }
    db->m_bytesPerSector = savedBps;
}

}  // namespace

namespace {

// An extension many formats share (.DAT): checked as whatever its head
// shows; a head that shows nothing known proves nothing either way.
TEST_F(ContentHeadTest, AnExtensionManyFormatsShareIsCheckedByItsHead) {
    const std::vector<uint8_t> jpeg = ReadFileBytes(FixturePath("checkfiles/edited.jpg"));
    ASSERT_FALSE(jpeg.empty());
    std::vector<uint8_t> noise(20000);
    uint32_t x = 12345;
    for (uint8_t& b : noise) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    std::vector<uint8_t> jpegCut = jpeg;
    std::fill(jpegCut.begin() + 1024, jpegCut.end(), 0x33);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        ContentVerdict head;
        ContentPart confirmedHead, end;
    } cases[] = {
        {"application data", noise, ContentVerdict::Unchecked, ContentPart::Unchecked, ContentPart::Unchecked},
        {"a JPEG", jpeg, ContentVerdict::Matches, ContentPart::Confirmed, ContentPart::Confirmed},
        {"a JPEG with other bytes after its head", jpegCut, ContentVerdict::Matches, ContentPart::Confirmed,
         ContentPart::Failed},
    };
    EXPECT_TRUE(m_writer.CanCheck("DAT"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMemoryDevice device(200, 512);
        std::copy(c.bytes.begin(), c.bytes.end(), device.SectorData(8));
        CFileDataWriter writer;
        writer.Init(nullptr, &device);
        writer.SetBytesPerSector(512);
        CTestProfile profile("B.DAT", static_cast<int64_t>(c.bytes.size()));
        profile.m_runs = {{8, static_cast<int64_t>((c.bytes.size() + 511) / 512)}};
        EXPECT_EQ(writer.CheckFileContent(&profile, 0, 1, "DAT"), c.head);
        EXPECT_EQ(writer.CheckHeadBytes(c.bytes.data(), 512, "DAT"), c.head);
        const FileConfirmation got = writer.ConfirmFileContent(&profile, 0, 1, "DAT");
        EXPECT_EQ(got.head, c.confirmedHead);
        EXPECT_EQ(got.end, c.end);
        EXPECT_FALSE(got.head == ContentPart::Unchecked && got.otherBytes);
    }
}

}  // namespace
