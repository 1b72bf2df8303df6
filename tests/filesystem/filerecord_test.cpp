#include <gtest/gtest.h>

#include "filesystem/filerecord.h"
#include "filesystem/ntfs_fixture.h"
#include "filesystem/ntfsattribute.h"

namespace {

// Record numbers in the 512-byte-sector fixture.
constexpr uint32_t kMftRecord = 0;
constexpr uint32_t kVolumeRecord = 3;

struct RecordEdit {
    const char* what;
    uint32_t record;
    uint32_t attrType;  // 0: offset counts from the record; else from that attribute
    uint32_t offset;
    uint64_t value;
    size_t length;
    bool headerValid;
    bool valid;  // ValidateFileRecord
};

const RecordEdit kRecordEdits[] = {
    {"as made", kMftRecord, 0, 0, 0, 0, true, true},
    {"as made", kVolumeRecord, 0, 0, 0, 0, true, true},
    {"signature FILF", kMftRecord, 0, 3, 'F', 1, false, false},
    {"update sequence offset 41", kMftRecord, 0, 4, 41, 2, false, false},
    {"update sequence offset 257", kMftRecord, 0, 4, 257, 2, false, false},
    {"update sequence count 17", kMftRecord, 0, 6, 17, 2, false, false},
    {"update sequence count 4 on 1024 bytes", kMftRecord, 0, 6, 4, 2, false, false},
    // Validated on the unfixed bytes: no attribute reaches the stride ends.
    {"fix-up mismatch in stride 2", kVolumeRecord, 0, 1022, 0xBEEF, 2, true, true},
    {"first attribute at 1016", kMftRecord, 0, 20, 1016, 2, true, true},
    {"first attribute past the used size", kVolumeRecord, 0, 20, 1000, 2, true, true},
    {"first attribute length 0 ends the walk", kMftRecord, kAttrStandardInformation, 4, 0, 4, true, true},
    {"attribute length running off the record", kMftRecord, kAttrStandardInformation, 4, 2000, 4, true, false},
    {"attribute length wrapping", kMftRecord, kAttrStandardInformation, 4, 0xFFFFFFF8, 4, true, false},
    {"resident length 16, below its header", kMftRecord, kAttrStandardInformation, 4, 16, 4, true, false},
    {"resident value past its attribute", kMftRecord, kAttrStandardInformation, 16, 0x1000, 4, true, false},
    {"resident value offset past its attribute", kVolumeRecord, kAttrVolumeName, 20, 0xFFF0, 2, true, false},
    {"non-resident length 48, below its header", kMftRecord, kAttrData, 4, 48, 4, true, false},
    {"mapping pairs offset past the attribute", kMftRecord, kAttrData, 32, 0x400, 2, true, false},
    {"mapping pairs with a 5-byte offset field", kMftRecord, kAttrData, 64, 0x51, 1, true, false},
    {"attribute name past its length", kVolumeRecord, kAttrVolumeName, 9, 60, 1, true, false},
    {"attribute name offset past its length", kVolumeRecord, kAttrVolumeName, 9, 1, 1, true, true},
    // NTFS takes every character but '/' (and NUL) in a name.
    {"file name with a colon", kMftRecord, kAttrFileName, 90, ':', 2, true, true},
    {"file name with a slash", kMftRecord, kAttrFileName, 90, '/', 2, true, false},
    {"file name longer than its attribute", kMftRecord, kAttrFileName, 88, 200, 1, true, false},
};

void PrintTo(const RecordEdit& e, std::ostream* os) { *os << e.what << " (record " << e.record << ")"; }

class FileRecordEdit : public ::testing::TestWithParam<RecordEdit> {};

TEST_P(FileRecordEdit, GivesItsVerdictAndLeavesTheBytesAsTheyWere) {
    const RecordEdit& e = GetParam();
    const NtfsFixture f = NtfsFixture::Load("volume", 512);
    ASSERT_TRUE(f.Loaded());
    std::vector<uint8_t> record = f.Record(e.record);
    uint32_t base = 0;
    if (e.attrType) {
        base = RawAttributeOffset(record, e.attrType);
        ASSERT_NE(base, 0u) << e.what;
    }
    if (e.length) Poke(record, base + e.offset, e.value, e.length);
    const std::vector<uint8_t> before = record;
    EXPECT_EQ(IsFileRecordHeaderValid(record.data(), static_cast<int>(record.size())), e.headerValid) << e.what;
    EXPECT_EQ(ValidateFileRecord(record.data(), static_cast<int>(record.size())), e.valid) << e.what;
    EXPECT_EQ(record, before) << e.what;
    CFileRecordBuffer wrapper(record.data(), static_cast<int>(record.size()), 1);
    EXPECT_EQ(wrapper.IsValid(), e.valid) << e.what;
    EXPECT_EQ(record, before) << e.what;
}

INSTANTIATE_TEST_SUITE_P(Fixture, FileRecordEdit, ::testing::ValuesIn(kRecordEdits));

// An attribute in the last bytes of a record whose length covers less than
// the fields the accessors read: refused, and nothing reads past the record
// (the vector is exactly 1024 bytes, which the sanitizer build watches).
TEST(ValidateFileRecord, RefusesAShortAttributeAtTheRecordEnd) {
    const NtfsFixture f = NtfsFixture::Load("volume", 512);
    ASSERT_TRUE(f.Loaded());
    struct Case {
        const char* what;
        uint32_t at;
        uint8_t nonResident;
        uint32_t length;
        uint32_t type;
    } cases[] = {
        {"resident, 16 bytes at 1000", 1000, 0, 16, kAttrStandardInformation},
        {"non-resident, 24 bytes at 1000", 1000, 1, 24, kAttrData},
        {"non-resident, 16 bytes at 1008", 1008, 1, 16, kAttrIndexAllocation},
        {"non-resident $DATA at 1000", 1000, 1, 24, kAttrData},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> record = f.Record(kVolumeRecord);
        Poke(record, 20, c.at, 2);
        std::fill(record.begin() + c.at, record.begin() + 1022, 0);
        Poke(record, c.at, c.type, 4);
        Poke(record, c.at + 4, c.length, 4);
        Poke(record, c.at + 8, c.nonResident, 1);
        EXPECT_FALSE(ValidateFileRecord(record.data(), 1024)) << c.what;
        const uint8_t* attr = record.data() + c.at;
        EXPECT_FALSE(IsAttributeHeaderValid(attr, 1024 - c.at)) << c.what;
        // Accessors stay inside the declared length: fields past it read 0.
        EXPECT_EQ(GetAttributeInitializedSize(attr), 0u) << c.what;
        EXPECT_EQ(GetStandardInformationFlags(attr), 0u) << c.what;
        EXPECT_EQ(GetMappingPairsOffset(attr), 0u) << c.what;
    }
}

TEST(FileRecordFixups, ApplyAndUndoRoundTripAndAMismatchChangesNothing) {
    const NtfsFixture f = NtfsFixture::Load("volume", 512);
    ASSERT_TRUE(f.Loaded());
    std::vector<uint8_t> record = f.Record(kMftRecord);
    const std::vector<uint8_t> original = record;
    const ByteView v(original.data(), original.size());
    const uint16_t usn = v.Le16(v.Le16(4));
    ASSERT_EQ(v.Le16(510), usn);
    ASSERT_EQ(v.Le16(1022), usn);

    ASSERT_TRUE(CheckFileRecordFixups(record.data()));
    ASSERT_TRUE(ApplyFileRecordFixups(record.data()));
    EXPECT_EQ(ByteView(record.data(), 1024).Le16(510), v.Le16(v.Le16(4) + 2));
    EXPECT_EQ(ByteView(record.data(), 1024).Le16(1022), v.Le16(v.Le16(4) + 4));
    ASSERT_TRUE(UndoFileRecordFixups(record.data()));
    EXPECT_EQ(record, original);

    Poke(record, 1022, usn ^ 1, 2);
    const std::vector<uint8_t> broken = record;
    EXPECT_FALSE(CheckFileRecordFixups(record.data()));
    EXPECT_FALSE(ApplyFileRecordFixups(record.data()));
    EXPECT_EQ(record, broken);
    EXPECT_FALSE(UndoFileRecordFixups(nullptr));
}

TEST(FileRecordHeader, CountAgainstTheBytesGivenAndTheSectorSize) {
    const NtfsFixture f = NtfsFixture::Load("volume", 512);
    ASSERT_TRUE(f.Loaded());
    std::vector<uint8_t> record = f.Record(kMftRecord);
    record.resize(2048);
    struct Case {
        uint16_t usaOffset;
        uint16_t count;
        int bytes;
        uint32_t bps;
        bool valid;
    } cases[] = {
        {48, 3, 1024, 512, true},   {48, 4, 1024, 512, false}, {48, 4, 2048, 512, true},
        {42, 3, 1024, 512, true},   {256, 3, 1024, 512, true}, {41, 3, 1024, 512, false},
        {257, 3, 1024, 512, false}, {48, 3, 1024, 2048, false}, {48, 3, 1024, 4096, true},
        {48, 9, 4096 / 4, 4096, false}, {48, 0, 1024, 512, true}, {48, 3, 47, 512, false},
    };
    for (const Case& c : cases) {
        CDataBase::GetInstance()->m_bytesPerSector = c.bps;
        Poke(record, 4, c.usaOffset, 2);
        Poke(record, 6, c.count, 2);
        EXPECT_EQ(IsFileRecordHeaderValid(record.data(), c.bytes), c.valid)
            << c.usaOffset << " " << c.count << " " << c.bytes << " " << c.bps;
    }
}

TEST(CFileRecordBuffer, WithoutACopyFixesTheCallersBytesForItsLifetime) {
    const NtfsFixture f = NtfsFixture::Load("volume", 512);
    ASSERT_TRUE(f.Loaded());
    std::vector<uint8_t> record = f.Record(kMftRecord);
    const std::vector<uint8_t> original = record;
    const ByteView v(original.data(), original.size());
    {
        CFileRecordBuffer wrapper(record.data(), 1024, 0);
        ASSERT_TRUE(wrapper.IsValid());
        EXPECT_EQ(wrapper.GetRecord(), record.data());
        EXPECT_EQ(ByteView(record.data(), 1024).Le16(1022), v.Le16(v.Le16(4) + 4));
        EXPECT_FALSE(wrapper.IsExtensionRecord());
        EXPECT_TRUE(wrapper.IsInUse());
        EXPECT_FALSE(wrapper.IsDirectory());
        EXPECT_TRUE(wrapper.HasRecordNumber());
        EXPECT_EQ(wrapper.GetRecordNumber(), 0u);
        EXPECT_NE(wrapper.FindAttribute(kAttrData, 0), nullptr);
    }
    EXPECT_EQ(record, original);
    {
        CFileRecordBuffer copy(record.data(), 1024, 1);
        ASSERT_TRUE(copy.IsValid());
        EXPECT_NE(copy.GetRecord(), record.data());
        EXPECT_EQ(record, original);
        EXPECT_EQ(ByteView(copy.GetRecord(), 1024).Le16(510), v.Le16(v.Le16(4) + 2));
    }
    EXPECT_EQ(record, original);
    // A broken stride: still valid, read as it stands.
    Poke(record, 1022, 0x1234, 2);
    CFileRecordBuffer unfixed(record.data(), 1024, 0);
    ASSERT_TRUE(unfixed.IsValid());
    EXPECT_EQ(ByteView(record.data(), 1024).Le16(510), v.Le16(510));
    CFileRecordBuffer none(nullptr, 1024, 0);
    EXPECT_FALSE(none.IsValid());
}

TEST(CFileRecordBuffer, ReadsTheRecordsOfBothFixtures) {
    struct Case {
        const char* image;
        uint32_t bps;
        uint32_t record;
        bool directory;
    } cases[] = {
        {"volume", 512, 5, true},   {"volume", 512, 69, false},
        {"sector4k", 4096, 5, true}, {"sector4k", 4096, 65, false},
    };
    for (const Case& c : cases) {
        const NtfsFixture f = NtfsFixture::Load(c.image, c.bps);
        ASSERT_TRUE(f.Loaded());
        std::vector<uint8_t> record = f.Record(c.record);
        const std::vector<uint8_t> original = record;
        CFileRecordBuffer wrapper(record.data(), static_cast<int>(record.size()), 0);
        ASSERT_TRUE(wrapper.IsValid()) << c.image << " " << c.record;
        EXPECT_EQ(wrapper.IsDirectory(), c.directory) << c.image << " " << c.record;
        EXPECT_EQ(wrapper.GetRecordNumber(), c.record);
        EXPECT_NE(wrapper.FindAttribute(kAttrFileName, 0), nullptr);
    }
}

}  // namespace
