/*
 * Checks how attribute data is read out of NTFS file records, first from a bare attribute in
 * memory and then from a whole record reached through a node. The bare tests build a record, take
 * the offset its builder returns and pass that attribute to the reader with an in-memory device
 * whose bytes tell which sector they came from. The others use PlaceRecord, which puts the record
 * on a small disk and ties a profile and a node to it. The sector size in the CDataBase singleton
 * is shared state, so the node-based tests set it before they read.
 */
#include "filesystem/ntfsattributedata.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "filesystem/filerecordex.h"
#include "filesystem/node.h"
#include "filesystem/ntfs_fixture.h"
#include "filesystem/ntfsprofile.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 64 sectors of 512 bytes, sector s filled with the byte s + 1.
Bytes PatternDisk() {
    Bytes disk(64 * 512);
    // Sector 2 holds 3 and sector 6 holds 7, so a byte in a buffer names its sector. The values
    // run from 1 to 64, which leaves 0 to mean sparse.
    for (size_t i = 0; i < disk.size(); ++i) disk[i] = static_cast<uint8_t>(i / 512 + 1);
    return disk;
}

TEST(ReadNTFSAttributeData, ReportsOnlyTheBytesItRead) {
    // Runs of 512-byte clusters: 1 at LCN 2, 1 sparse, 2 at LCN 6.
    const std::vector<uint8_t> pairs{0x11, 0x01, 0x02, 0x01, 0x01, 0x11, 0x02, 0x04};
    // Buffer, initialised size and runs each limit the count. The runs cover 4 clusters, 2048
    // bytes, and a run that does not fit is left out whole: in 1500 bytes the first two runs give
    // 1024, as the last would need 2048. That still counts as success, even with 0 bytes read.
    struct Case {
        const char* what;
        uint32_t bufferBytes;
        uint64_t initialised;
        // Added to each LCN: at 60 the last run would start at sector 66 of a 64-sector disk.
        uint64_t partitionStart;
        // Sector 7 is the second sector of the last run, so the failure comes in the middle of a
        // run.
        int failSector;  // -1: none
        bool ok;
        uint64_t bytes;
    };
    const Case cases[] = {
        {"all runs", 2048, 2000, 0, -1, true, 2000},
        {"initialised beyond the runs", 2048, 5000, 0, -1, true, 2048},
        {"the last run does not fit", 1500, 2000, 0, -1, true, 1024},
        {"the first run does not fit", 100, 2000, 0, -1, true, 0},
        {"partition start moves the runs", 2048, 2048, 10, -1, true, 2048},
        {"a run past the device", 2048, 2048, 60, -1, false, 0},
        {"a failed read", 2048, 2048, 0, 7, false, 0},
    };
    for (const Case& c : cases) {
        RecordBuilder r(40);
        const uint32_t at = r.AddNonResident(0x80, pairs, 0, 3, c.initialised);
        Bytes rec = r.Finish();
        CMemoryDevice device(PatternDisk(), 512);
        if (c.failSector >= 0) device.FailSector(static_cast<uint64_t>(c.failSector));
        // The 0xEE fill shows that a sparse cluster is written as zeros and not skipped; the
        // preset 12345 shows that the count is set even when it is 0.
        Bytes buffer(c.bufferBytes, 0xEE);
        uint64_t bytes = 12345;
        const bool ok = ReadNTFSAttributeData(rec.data() + at, 0, 0, &bytes, buffer.data(), c.bufferBytes,
                                              c.partitionStart, 1, &device, 512);
        EXPECT_EQ(ok, c.ok) << c.what;
        if (!ok) continue;
        EXPECT_EQ(bytes, c.bytes) << c.what;
        // The first run is at LCN 2 and sector s holds s + 1, hence 3; a partition start of 10
        // gives sector 12 and the byte 13.
        const uint8_t first = static_cast<uint8_t>(c.partitionStart + 3);
        if (bytes >= 512) {
            EXPECT_EQ(buffer[0], first) << c.what;
        }
        if (bytes >= 1024) {
            EXPECT_EQ(buffer[600], 0) << c.what;  // sparse
        }
        if (bytes >= 1536) {
            EXPECT_EQ(buffer[1100], static_cast<uint8_t>(c.partitionStart + 7)) << c.what;
        }
    }
}

TEST(ReadNTFSAttributeData, ClustersCountInDeviceSectorsOf4096Bytes) {
    Bytes disk(8 * 4096);
    for (size_t i = 0; i < disk.size(); ++i) disk[i] = static_cast<uint8_t>(i / 4096 + 1);
    CMemoryDevice device(disk, 4096);
    RecordBuilder r(40);
    const uint32_t at = r.AddNonResident(0x80, {0x11, 0x01, 0x03}, 0, 0, 4096);
    Bytes rec = r.Finish();
    Bytes buffer(4096);
    uint64_t bytes = 0;
    // Partition start 2 plus LCN 3 is sector 5, which is filled with 6.
    ASSERT_TRUE(ReadNTFSAttributeData(rec.data() + at, 0, 0, &bytes, buffer.data(), 4096, 2, 1, &device, 4096));
    EXPECT_EQ(bytes, 4096u);
    EXPECT_EQ(buffer[0], 6);
    EXPECT_EQ(buffer[4095], 6);
}

TEST(ReadNTFSAttributeData, ResidentValueWholeOrNothing) {
    RecordBuilder r(40);
    const uint32_t at = r.AddResident(0x80, {1, 2, 3, 4, 5});
    Bytes rec = r.Finish();
    Bytes buffer(5);
    uint64_t bytes = 0;
    // The value lies in the record itself, so the read must succeed with no device.
    EXPECT_TRUE(ReadNTFSAttributeData(rec.data() + at, 0, 0, &bytes, buffer.data(), 5, 0, 1, nullptr));
    EXPECT_EQ(bytes, 5u);
    EXPECT_EQ(buffer, (Bytes{1, 2, 3, 4, 5}));
    EXPECT_FALSE(CopyResidentAttributeValue(rec.data() + at, buffer.data(), 4, &bytes));
    // A value length that runs past the attribute.
    Poke(rec, at + 16, 0x400, 4);
    EXPECT_FALSE(CopyResidentAttributeValue(rec.data() + at, buffer.data(), 5, &bytes));
}

// One NTFS file entry whose FILE record lies at sector 8 of a small disk.
struct FileOnDisk {
    std::unique_ptr<CNTFSProfile> profile;
    CNode* node = nullptr;
    std::unique_ptr<CMemoryDevice> device;
    // Runs before the members are destroyed, so the node is released while the profile it was
    // given as a raw pointer still exists.
    ~FileOnDisk() { CNode::Release(node); }
};

std::unique_ptr<FileOnDisk> PlaceRecord(const Bytes& record, uint16_t attributes = 0x20) {
    auto f = std::make_unique<FileOnDisk>();
    Bytes disk(64 * 512, 0);
    std::copy(record.begin(), record.end(), disk.begin() + 8 * 512);
    f->device = std::make_unique<CMemoryDevice>(disk, 512);
    f->profile.reset(CNTFSProfile::Create());
    NTFS_FILE_SUMMARY s;
    s.name = "f.txt";
    s.nameLength = 5;
    s.attributes = attributes;
    s.sectorsPerCluster = 1;
    s.recordSector = 8;
    f->profile->InitFromRecord(s);
    f->node = CNode::Create();
    f->node->SetProfile(f->profile.get());
    f->node->SetGeometry(0, 1);
    return f;
}

TEST(ReadNTFSResidentData, TheFirstUnnamedDataDecides) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    struct Case {
        const char* what;
        bool namedFirst;
        bool residentData;
        bool ok;
    };
    const Case cases[] = {
        {"resident", false, true, true},
        {"named stream first, resident unnamed after", true, true, true},
        {"non-resident unnamed", false, false, false},
    };
    for (const Case& c : cases) {
        RecordBuilder r(40);
        r.AddStandardInformation(0);
        // The named stream holds three bytes of 9, so a result of two bytes starting with 7 can
        // only come from the unnamed attribute.
        if (c.namedFirst) r.AddResident(0x80, {9, 9, 9}, u"side");
        if (c.residentData)
            r.AddResident(0x80, {7, 8});
        else
            r.AddNonResident(0x80, {0x11, 0x01, 0x02}, 0, 0, 100);
        auto f = PlaceRecord(r.Finish());
        Bytes buffer(16, 0);
        uint64_t bytes = 0;
        EXPECT_EQ(ReadNTFSResidentData(f->node, f->device.get(), &bytes, buffer.data(), 16), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(bytes, 2u) << c.what;
            EXPECT_EQ(buffer[0], 7) << c.what;
        }
    }
}

TEST(LoadNTFSFileRecord, OnlyFileEntriesOnSupportedSectorSizes) {
    RecordBuilder r(40);
    r.AddResident(0x80, {1});
    const Bytes rec = r.Finish();
    struct Case {
        uint32_t bps;
        uint16_t attributes;
        bool loaded;
    };
    const Case cases[] = {{512, 0x20, true}, {2048, 0x20, false}, {512, 0x10, false}};
    for (const Case& c : cases) {
        auto f = PlaceRecord(rec, c.attributes);
        CDataBase::GetInstance()->m_bytesPerSector = c.bps;
        // The caller owns the returned record, hence the unique_ptr.
        std::unique_ptr<CFileRecordEx> loaded(LoadNTFSFileRecord(f->node, f->device.get()));
        EXPECT_EQ(loaded != nullptr, c.loaded) << c.bps << " " << c.attributes;
    }
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    // A record that does not validate, and a failed read.
    Bytes bad = rec;
    bad[0] = 'X';
    // Two equal disks are built here, one for the node and one for the device; both temporaries
    // live until the end of the full expression.
    EXPECT_EQ(LoadNTFSFileRecord(PlaceRecord(bad)->node, PlaceRecord(bad)->device.get()), nullptr);
    auto f = PlaceRecord(rec);
    // The record starts at sector 8, so this fails its second sector after the first could be
    // read.
    f->device->FailSector(9);
    EXPECT_EQ(LoadNTFSFileRecord(f->node, f->device.get()), nullptr);
}

TEST(ReadNTFSLoggedUtilityStream, TheStreamBeginsWithItsOwnSize) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    struct Case {
        const char* what;
        // The first eight bytes must equal the length of the value, here 12, as a little-endian
        // number whose upper half is 0.
        Bytes value;
        bool ok;
    };
    const Case cases[] = {
        {"size then 0", {12, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD}, true},
        {"wrong size", {13, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD}, false},
        {"high word not 0", {12, 0, 0, 0, 1, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD}, false},
    };
    for (const Case& c : cases) {
        RecordBuilder r(40);
        r.AddResident(0x100, c.value, u"$EFS");
        auto f = PlaceRecord(r.Finish());
        Bytes buffer(64, 0);
        uint64_t bytes = 0;
        EXPECT_EQ(ReadNTFSLoggedUtilityStream(f->node, f->device.get(), &bytes, buffer.data(), 64), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(bytes, 12u);
        }
    }
    // A record without a 0x100 attribute is a failure, not an empty stream.
    RecordBuilder none(40);
    none.AddResident(0x80, {1});
    auto f = PlaceRecord(none.Finish());
    Bytes buffer(64);
    uint64_t bytes = 0;
    EXPECT_FALSE(ReadNTFSLoggedUtilityStream(f->node, f->device.get(), &bytes, buffer.data(), 64));
}

}  // namespace
