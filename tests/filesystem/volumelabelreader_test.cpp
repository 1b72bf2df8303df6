#include <gtest/gtest.h>

#include <cstring>

#include "filesystem/ntfs_fixture.h"
#include "filesystem/ntfsattribute.h"
#include "filesystem/ntfsbootsector.h"
#include "filesystem/volumelabelreader.h"

namespace {

TEST(CVolumeLabelReader, ReadsTheLabelOfEachFixtureAtItsPartitionOffset) {
    struct Case {
        const char* image;
        uint32_t bps;
        uint64_t firstSector;
        const char* label;
    } cases[] = {
        {"volume", 512, 0, "RESCUE-NTFS"},
        {"volume", 512, 63, "RESCUE-NTFS"},
        {"sector4k", 4096, 0, "FOURK"},
        {"sector4k", 4096, 256, "FOURK"},
    };
    for (const Case& c : cases) {
        const NtfsFixture f = NtfsFixture::Load(c.image, c.bps);
        ASSERT_TRUE(f.Loaded());
        std::vector<uint8_t> disk(c.firstSector * c.bps, 0);
        disk.insert(disk.end(), f.image.begin(), f.image.end());
        CMemoryDevice device(std::move(disk), c.bps);
        CNTFSBootSector boot;
        ASSERT_TRUE(boot.CopyNTFSBootSector(f.image.data()));
        char label[kVolumeLabelBytes] = {};
        CVolumeLabelReader reader(&device);
        ASSERT_TRUE(reader.ReadNTFSVolumeLabel(c.firstSector, &boot, label)) << c.image;
        EXPECT_STREQ(label, c.label) << c.image << " at " << c.firstSector;
    }
}

// A device that records where it was read and hands out zeros.
class RecordingDevice : public iDevice {
public:
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        m_first = first;
        m_count = count;
        std::memset(buffer, 0, count * bps);
        return m_succeed;
    }
    uint64_t GetSectorCount() override { return ~0ull; }
    bool Open() override { return true; }
    bool Close() override { return true; }
    uint64_t m_first = 0;
    uint64_t m_count = 0;
    bool m_succeed = true;
};

TEST(CVolumeLabelReader, ReadsRecordThreeWhereTheBootSectorPutsIt) {
    const NtfsFixture f = NtfsFixture::Load("volume", 512);
    ASSERT_TRUE(f.Loaded());
    std::vector<uint8_t> sector = f.BootSector();
    Poke(sector, 48, 786432, 8);  // $MFT at LCN 786432, 8 sectors per cluster, 1024-byte records
    CNTFSBootSector boot;
    ASSERT_TRUE(boot.CopyNTFSBootSector(sector.data()));
    RecordingDevice device;
    CVolumeLabelReader reader(&device);
    char label[kVolumeLabelBytes] = {};
    EXPECT_TRUE(reader.ReadNTFSVolumeLabel(2048, &boot, label));
    EXPECT_EQ(device.m_first, 2048u + 6291456u + 6u);
    EXPECT_EQ(device.m_count, 2u);
    EXPECT_STREQ(label, "");  // a zeroed record has no label
    device.m_succeed = false;
    EXPECT_FALSE(reader.ReadNTFSVolumeLabel(2048, &boot, label));
    // An $MFT position that would overflow a byte offset is refused before any read.
    Poke(sector, 48, ~0ull / 1000, 8);
    ASSERT_TRUE(boot.CopyNTFSBootSector(sector.data()));
    device.m_count = 0;
    EXPECT_FALSE(reader.ReadNTFSVolumeLabel(0, &boot, label));
    EXPECT_EQ(device.m_count, 0u);
    CVolumeLabelReader none(nullptr);
    EXPECT_FALSE(none.ReadNTFSVolumeLabel(0, &boot, label));
}

// A $Volume record whose $VOLUME_NAME holds `name`, its value starting at
// `valueAt` (0: wherever it falls).
std::vector<uint8_t> VolumeRecord(const std::u16string& name, uint32_t valueAt = 0) {
    RecordBuilder b(3);
    b.AddStandardInformation(0x06);
    b.AddFileName(5, u"$Volume");
    if (valueAt) b.AddFiller(valueAt - b.Next() - 24 - 24);
    b.AddResident(kAttrVolumeName, Utf16Le(name));
    return b.Finish();
}

TEST(ExtractVolumeName, GivesABoundedTerminatedUtf8Label) {
    struct Case {
        const char* what;
        std::u16string name;
        uint32_t valueAt;
        std::string label;
    } cases[] = {
        {"four ASCII letters", u"DATA", 0, "DATA"},
        {"empty", u"", 0, ""},
        {"32 letters", std::u16string(32, u'L'), 0, std::string(32, 'L')},
        // 40 x U+00E9 is 80 bytes of UTF-8: cut to 39 characters, never mid-character.
        {"two-byte characters past 79 bytes", std::u16string(40, u'\u00E9'), 0,
         [] { std::string s; for (int i = 0; i < 39; ++i) s += "\xC3\xA9"; return s; }()},
        // 32 x U+65E5 is 96 bytes: 26 characters fit in 79 bytes.
        {"three-byte characters", std::u16string(32, u'\u65E5'), 0,
         [] { std::string s; for (int i = 0; i < 26; ++i) s += "\xE6\x97\xA5"; return s; }()},
        {"an unpaired surrogate", u"A\xD800" u"B", 0, "A_B"},
        // The value covers bytes 510-511, which hold the USN on disk.
        {"a name across the first stride end", u"ACROSSTHEEND", 500, "ACROSSTHEEND"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> record = VolumeRecord(c.name, c.valueAt);
        const std::vector<uint8_t> before = record;
        char label[kVolumeLabelBytes + 8];
        std::memset(label, 0x7F, sizeof label);
        std::memset(label, 0, kVolumeLabelBytes);
        ExtractVolumeName(record.data(), label);
        EXPECT_EQ(std::string(label), c.label) << c.what;
        EXPECT_EQ(label[kVolumeLabelBytes], 0x7F) << c.what << ": wrote past the label buffer";
        EXPECT_EQ(record, before) << c.what;
    }
}

TEST(ExtractVolumeName, LeavesTheLabelUntouchedForOtherRecords) {
    struct Case {
        const char* what;
        std::vector<uint8_t> record;
    } cases[] = {
        {"not $Volume", [] {
             RecordBuilder b(3);
             b.AddStandardInformation(0x06);
             b.AddFileName(5, u"$Volumf");
             b.AddResident(kAttrVolumeName, Utf16Le(u"X"));
             return b.Finish();
         }()},
        {"not hidden and system", [] {
             RecordBuilder b(3);
             b.AddStandardInformation(0x00);
             b.AddFileName(5, u"$Volume");
             b.AddResident(kAttrVolumeName, Utf16Le(u"X"));
             return b.Finish();
         }()},
        {"no $VOLUME_NAME", [] {
             RecordBuilder b(3);
             b.AddStandardInformation(0x06);
             b.AddFileName(5, u"$Volume");
             return b.Finish();
         }()},
        {"value length running off the record", [] {
             RecordBuilder b(3);
             b.AddStandardInformation(0x06);
             b.AddFileName(5, u"$Volume");
             const uint32_t at = b.AddResident(kAttrVolumeName, Utf16Le(u"X"));
             std::vector<uint8_t> r = b.Finish();
             Poke(r, at + 16, 4000, 4);
             return r;
         }()},
    };
    for (Case& c : cases) {
        char label[kVolumeLabelBytes];
        std::memset(label, 'Q', sizeof label);
        ExtractVolumeName(c.record.data(), label);
        EXPECT_EQ(label[0], 'Q') << c.what;
    }
}

}  // namespace
