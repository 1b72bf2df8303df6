#include <gtest/gtest.h>

#include <cstring>

#include "device/devicestruct.h"
#include "device/partitionstruct.h"
#include "device/storagedescriptor.h"
#include "support/memorydevice.h"

TEST(PartitionStruct, StoredFormIsByteExact) {
    CMemoryDevice volume(8, 512);
    PartitionStruct p;
    p.m_volumeDevice = &volume;
    p.m_dynamic = 1;
    p.m_fileSystem = FS_NTFS;
    p.SetLabel("Data");
    p.SetName(u"Basic data");
    p.m_usb = 1;
    p.m_members[0] = {2048, 1000, reinterpret_cast<CDevice*>(0x10)};
    p.m_members[1] = {9000, 5, reinterpret_cast<CDevice*>(0x20)};
    p.SetDiskText("Kingston  DataTraveler  USB Device");
    p.m_bitLocker = 1;

    const auto bytes = p.ToBytes();
    ASSERT_EQ(bytes.size(), 1473u);
    EXPECT_EQ(bytes[0], 1);  // a pointer is stored as a presence mark
    EXPECT_EQ(bytes[4], 1);
    EXPECT_EQ(bytes[8], 4);
    EXPECT_EQ(bytes[12], 0);
    EXPECT_EQ(std::memcmp(&bytes[13], "Data", 5), 0);
    EXPECT_EQ(bytes[113], 'B');
    EXPECT_EQ(bytes[114], 0);
    EXPECT_EQ(bytes[313], 1);
    EXPECT_EQ(bytes[317], 0x00);  // 2048 little-endian
    EXPECT_EQ(bytes[318], 0x08);
    EXPECT_EQ(bytes[317 + 8], 0xE8);  // 1000
    EXPECT_EQ(bytes[317 + 16], 1);
    EXPECT_EQ(bytes[337 + 16], 1);
    EXPECT_EQ(bytes[357 + 16], 0);
    EXPECT_EQ(std::memcmp(&bytes[957], "Kingston", 8), 0);
    EXPECT_EQ(bytes[1469], 1);

    bool set[PartitionStruct::kMemberCount] = {};
    const PartitionStruct back = PartitionStruct::FromBytes(bytes.data(), set);
    EXPECT_EQ(back.m_volumeDevice, nullptr);
    EXPECT_EQ(back.m_dynamic, 1);
    EXPECT_EQ(back.m_fileSystem, FS_NTFS);
    EXPECT_EQ(back.GetLabel(), "Data");
    EXPECT_EQ(back.GetNameUtf8(), "Basic data");
    EXPECT_EQ(back.m_members[1].m_firstSector, 9000u);
    EXPECT_TRUE(set[0]);
    EXPECT_TRUE(set[1]);
    EXPECT_FALSE(set[2]);
    EXPECT_EQ(back.m_bitLocker, 1);
    EXPECT_EQ(back.ToBytes()[0], 0);  // pointers do not come back
    EXPECT_EQ(p.MemberCount(), 2u);
}

TEST(PartitionStruct, CorruptStoredTextsStayInsideTheirFields) {
    std::array<uint8_t, PartitionStruct::kStoredSize> junk;
    junk.fill('A');
    const PartitionStruct p = PartitionStruct::FromBytes(junk.data());
    EXPECT_EQ(p.GetLabel().size(), 99u);
    EXPECT_EQ(std::strlen(p.m_diskText), 511u);
}

TEST(PartitionStruct, LongTextsAreCutAtACharacterBoundary) {
    PartitionStruct p;
    std::string label(98, 'x');
    label += "\xc3\xbc";  // 100 bytes: the umlaut would cross the 99-byte limit
    p.SetLabel(label);
    EXPECT_EQ(p.GetLabel(), std::string(98, 'x'));
}

TEST(DeviceStruct, StoresSixtyTwoBytes) {
    DeviceStruct d;
    d.SetText(std::string(80, 'v'));
    EXPECT_EQ(d.GetText().size(), 49u);
    d.m_disk = reinterpret_cast<CDevice*>(0x1);
    const auto bytes = d.ToBytes();
    ASSERT_EQ(bytes.size(), 62u);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[8], 1);
    EXPECT_EQ(bytes[12], 'v');
    EXPECT_EQ(bytes[61], 0);
    EXPECT_EQ(DeviceStruct::FromBytes(bytes.data()).GetText(), std::string(49, 'v'));
}

TEST(StorageDescriptor, LayoutAndBusNames) {
    StorageDescriptor d;
    d.busType = 7;
    StorageDescriptor::SetText(d.vendor, "(");
    StorageDescriptor::SetText(d.product, std::string(300, 'p'));
    StorageDescriptor::SetText(d.busName, GetBusName(7));
    const auto bytes = d.ToBytes();
    ASSERT_EQ(bytes.size(), 1304u);
    EXPECT_EQ(bytes[0], 7);
    EXPECT_EQ(bytes[4], '(');
    EXPECT_EQ(bytes[264], 'p');
    EXPECT_EQ(bytes[264 + 258], 'p');
    EXPECT_EQ(bytes[264 + 259], 0);
    EXPECT_EQ(std::memcmp(&bytes[1044], "USB Device", 11), 0);
    const StorageDescriptor back = StorageDescriptor::FromBytes(bytes.data());
    EXPECT_STREQ(back.vendor, "(");
    EXPECT_EQ(back.ToBytes(), bytes);

    const char* names[] = {"", "SCSI Disk Device", "ATAPI Bus", "ATA Bus", "1394 Disk Device", "SSA Disk Device",
                           "FIBER Disk Device", "USB Device", "RAID Disk Device", ""};
    for (int t = 0; t < 10; ++t) EXPECT_STREQ(GetBusName(t), names[t]) << t;
    EXPECT_STREQ(GetBusName(17), "");
}
