#include <gtest/gtest.h>

#include "filesystem/ntfs_fixture.h"
#include "filesystem/ntfsattribute.h"
#include "filesystem/ntfsmetafile.h"

namespace {

TEST(NtfsMetafiles, TheFixtureMetafilesAreFoundByNameAndFlags) {
    const NtfsFixture f = NtfsFixture::Load("volume", 512);
    ASSERT_TRUE(f.Loaded());
    for (int n = 0; n <= 11; ++n) {
        std::vector<uint8_t> record = f.Record(n);
        const CFileRecordBuffer wrapper(record.data(), 1024, 1);
        ASSERT_TRUE(wrapper.IsValid()) << n;
        EXPECT_EQ(GetMetafileNumber(&wrapper), n);
        EXPECT_TRUE(IsNTFSMetafileRecord(&wrapper)) << n;
        EXPECT_EQ(IsMFTRecord(&wrapper), n == 0) << n;
        EXPECT_EQ(IsMFTMirrRecord(&wrapper), n == 1) << n;
        EXPECT_EQ(IsBitmapRecord(&wrapper), n == 6) << n;
        const std::vector<uint8_t> before = record;
        EXPECT_EQ(IsLogFileFileRecord(record.data()), n == 2) << n;
        EXPECT_EQ(IsVolumeFileRecord(record.data()), n == 3) << n;
        EXPECT_EQ(IsAttrDefFileRecord(record.data()), n == 4) << n;
        EXPECT_EQ(IsUpCaseFileRecord(record.data()), n == 10) << n;
        EXPECT_EQ(record, before) << n;
    }
    // An ordinary file.
    std::vector<uint8_t> notes = f.RecordByNumber(69);
    const CFileRecordBuffer wrapper(notes.data(), 1024, 1);
    ASSERT_TRUE(wrapper.IsValid());
    EXPECT_EQ(GetMetafileNumber(&wrapper), -1);
    EXPECT_FALSE(IsNTFSMetafileRecord(&wrapper));
    // The 4096-byte records of the 4K-sector fixture.
    const NtfsFixture k = NtfsFixture::Load("sector4k", 4096);
    ASSERT_TRUE(k.Loaded());
    std::vector<uint8_t> volume = k.Record(3);
    EXPECT_TRUE(IsVolumeFileRecord(volume.data(), 4096));
}

TEST(NtfsMetafiles, NameFlagsAndExtensionDecideEachTest) {
    struct Case {
        const char* what;
        std::u16string name;
        uint32_t siFlags;
        uint64_t baseReference;
        bool shortStandardInformation;
        int number;
        bool metafile;
        bool mft;
    } cases[] = {
        {"$MFT hidden and system", u"$MFT", 0x06, 0, false, 0, true, true},
        {"$MFT without the system flag", u"$MFT", 0x02, 0, false, 0, false, false},
        {"$MFT without the hidden flag", u"$MFT", 0x04, 0, false, 0, false, false},
        {"$mft in lower case", u"$mft", 0x06, 0, false, -1, false, false},
        {"an extension record of $MFT", u"$MFT", 0x06, 0x0001000000000000ull, false, -1, false, true},
        {"the root folder", u".", 0x06, 0, false, 5, true, false},
        {"$Reparse", u"$Reparse", 0x06, 0, false, 34, true, false},
        {"$MFT whose flags lie past its attribute", u"$MFT", 0x06, 0, true, 0, false, false},
    };
    for (const Case& c : cases) {
        RecordBuilder b(0, 1, c.baseReference);
        if (c.shortStandardInformation) {
            std::vector<uint8_t> value(32, 0xFF);  // too short to hold the flags at value offset 32
            b.AddResident(kAttrStandardInformation, value);
        } else {
            b.AddStandardInformation(c.siFlags);
        }
        b.AddFileName(5, c.name);
        std::vector<uint8_t> record = b.Finish();
        const CFileRecordBuffer wrapper(record.data(), 1024, 1);
        ASSERT_TRUE(wrapper.IsValid()) << c.what;
        EXPECT_EQ(GetMetafileNumber(&wrapper), c.number) << c.what;
        EXPECT_EQ(IsNTFSMetafileRecord(&wrapper), c.metafile) << c.what;
        EXPECT_EQ(IsMFTRecord(&wrapper), c.mft) << c.what;
    }
    EXPECT_EQ(GetMetafileNumber(nullptr), -1);
    EXPECT_FALSE(IsMFTRecord(nullptr));
}

}  // namespace
