/*
 * Saves a disk row or volume record into an in-memory store, alters the live disks or records, and
 * reads back to see which live candidate is recognised. Identity rests on a fingerprint built from
 * the disk's descriptor and its sector 0, which follows the record's own fields in the store. Most
 * tests go through one order: make image files, inject them as the platform's disks, write, change
 * something, call StartReading, then read against a list of candidates. A match has to be unique,
 * so blank or ambiguous identities give null. The fixture owns the images and devices, and the
 * platform's injected list is state shared with whatever runs next.
 */
#include "recovery/devicepointerconverter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/device.h"
#include "device/devicestruct.h"
#include "device/storagedescriptor.h"
#include "platform/disks.h"
#include "support/memorydisk.h"
#include "support/memoryrsdata.h"
#include "support/testfiles.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The top byte is widened to unsigned before its shift, since a value of 0x80 or more moved up by
// 24 would not fit a signed int.
uint32_t Le32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint64_t Le64(const Bytes& b, size_t at) { return Le32(b, at) | (static_cast<uint64_t>(Le32(b, at + 4)) << 32); }

// Disk images over the platform's injected list: sector 0 holds boot code,
// a disk signature, four table entries and the 0x55AA mark.
class IdentityTest : public ::testing::Test {
public:
    // Public because the case tables' lambdas reach it through a plain IdentityTest reference,
    // which protected access would refuse. It overwrites bytes in place and never grows the image,
    // so `at` plus the patch length must stay within the file.
    void Patch(const std::string& path, size_t at, const Bytes& bytes) {
        Bytes image = ReadFileBytes(path);
        std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
        ASSERT_TRUE(WriteFileBytes(path, image));
    }

protected:
    // The injected list lives in the platform and outlasts the fixture, so without this the next
    // test would still see these disks.
    void TearDown() override { platform::ClearInjectedDisks(); }

    struct Disk {
        std::string path;
        std::string serial = "S1";
        uint32_t signature = 0x11223344;
        uint8_t boot = 0xEB;
    };

    // Writes 64 sectors of 512 bytes. The signature is stored low byte first, so 0x11223344
    // becomes 44 33 22 11 at 440. The first table entry gets a few non-zero bytes, so that a
    // fingerprint which leaves the table out can be told from one that copies it.
    std::string MakeImage(const std::string& name, const Disk& d) {
        Bytes image(64 * 512, 0);
        std::memset(image.data(), d.boot, 440);
        for (int i = 0; i < 4; ++i) image[440 + i] = static_cast<uint8_t>(d.signature >> (8 * i));
        image[446] = 0x80;
        image[450] = 0x07;
        image[454] = 63;
        image[510] = 0x55;
        image[511] = 0xAA;
        const std::string path = m_dir.File(name);
        EXPECT_TRUE(WriteFileBytes(path, image));
        return path;
    }

    // Injects the disks in order; disk n is then CDevice(n).
    void Inject(const std::vector<Disk>& disks) {
        std::vector<platform::DiskInfo> infos;
        for (const Disk& d : disks) {
            // Signature and boot byte are not passed on here, they exist only in the image. Two
            // disks with the default serial therefore get the same description and differ in
            // sector 0 alone.
            platform::DiskInfo info;
            info.path = d.path;
            info.bytesPerSector = 512;
            info.busType = platform::kBusSata;
            info.vendor = "ACME";
            info.product = "Spinner 2000";
            info.revision = "1.0";
            info.serial = d.serial;
            infos.push_back(info);
        }
        // The list must be in place before the devices are made, as each is made from its index in
        // it. A second call destroys the earlier devices, so pointers taken from Dev() before it
        // dangle.
        platform::SetInjectedDisks(infos);
        m_devices.clear();
        for (size_t i = 0; i < disks.size(); ++i) m_devices.push_back(std::make_unique<CDevice>(static_cast<int>(i)));
    }

    CDevice* Dev(size_t i) { return m_devices[i].get(); }

    static PartitionStruct Volume(CDevice* disk, uint64_t first = 63, uint64_t count = 1000) {
        PartitionStruct p;
        p.m_fileSystem = FS_NTFS;
        p.SetLabel("DATA");
        p.m_members[0] = {first, count, disk};
        p.SetDiskText("ACME Spinner 2000");
        return p;
    }

    TempDir m_dir;
    // Declared after m_dir, so the devices are destroyed before the directory object that their
    // image paths come from.
    std::vector<std::unique_ptr<CDevice>> m_devices;
};

// The descriptor fills bytes 0 to 1303 and sector 0 the 512 after it, 1816 in all. Table offset
// 446 lands at 1304 + 446 = 1750 and the closing mark at 1304 + 510 = 1814. MakeImage put 0x80 at
// 446, so the zeros checked from 1750 show that the four 16-byte entries were blanked.
TEST_F(IdentityTest, FingerprintIsDescriptorAndSectorZeroWithoutTheTable) {
    Disk a;
    a.path = MakeImage("a.img", a);
    Inject({a});
    const DeviceFingerprint f = DeviceFingerprint::Of(Dev(0));
    StorageDescriptor d;
    ASSERT_TRUE(Dev(0)->GetDescriptor(&d));
    const auto descriptor = d.ToBytes();
    EXPECT_TRUE(std::equal(descriptor.begin(), descriptor.end(), f.bytes.begin()));
    EXPECT_EQ(f.bytes[1304], 0xEB);
    EXPECT_EQ(f.bytes[1304 + 440], 0x44);  // disk signature, little-endian
    for (size_t i = 1750; i < 1814; ++i) EXPECT_EQ(f.bytes[i], 0) << i;
    EXPECT_EQ(f.bytes[1814], 0x55);
    EXPECT_EQ(f.bytes[1815], 0xAA);
    EXPECT_FALSE(f.IsBlank());

    CMemoryDisk unreadable(64);  // not a disk of the list: no descriptor, zeros
    EXPECT_TRUE(DeviceFingerprint::Of(&unreadable).IsBlank());
    EXPECT_TRUE(DeviceFingerprint::Of(nullptr).IsBlank());
}

TEST_F(IdentityTest, StoredRecordsHoldFlagsNotAddresses) {
    Disk a;
    a.path = MakeImage("a.img", a);
    Inject({a});
    // Eight different bytes in the first sector, so a swapped or truncated 64-bit field can't pass
    // by chance.
    PartitionStruct p = Volume(Dev(0), 0x0102030405060708ull, 0x1122);
    p.m_volumeDevice = Dev(0);
    p.SetName(u"Basic data");
    p.m_usb = 1;
    p.m_bitLocker = 1;
    CMemoryRSData store;
    CDevicePointerConverter converter(&store);
    EXPECT_EQ(converter.WritePartition(&p), 1);
    // A null record is refused with 0, and the size checked below is still that of a single record
    // with its fingerprint.
    EXPECT_EQ(converter.WritePartition(nullptr), 0);
    const Bytes bytes = store.SectionBytes(RS_SECTION_PARTITION);
    ASSERT_EQ(bytes.size(), 1473u + 1816u);
    EXPECT_EQ(Le32(bytes, 0), 1u);   // a set pointer is 1, never an address
    EXPECT_EQ(Le32(bytes, 8), static_cast<uint32_t>(FS_NTFS));
    EXPECT_EQ(bytes[12], 0);         // no drive letters here
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[13])), "DATA");
    EXPECT_EQ(bytes[113], 'B');
    EXPECT_EQ(bytes[114], 0);        // UTF-16
    EXPECT_EQ(Le32(bytes, 313), 1u);
    EXPECT_EQ(Le64(bytes, 317), 0x0102030405060708ull);
    EXPECT_EQ(Le64(bytes, 325), 0x1122u);
    // A member slot takes 20 bytes: first sector, sector count, then the disk flag. Slot 0 starts
    // at 317, so its flag is at 333, and slot 1's is at 353. All 32 slots end at 317 + 640 = 957,
    // where the disk text starts.
    EXPECT_EQ(Le32(bytes, 333), 1u);  // the member's disk: set
    EXPECT_EQ(Le32(bytes, 353), 0u);  // the second slot: none
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[957])), "ACME Spinner 2000");
    EXPECT_EQ(Le32(bytes, 1469), 1u);
    const DeviceFingerprint f = DeviceFingerprint::Of(Dev(0));
    EXPECT_TRUE(std::equal(f.bytes.begin(), f.bytes.end(), bytes.begin() + 1473));

    DeviceStruct row;
    row.m_device = Dev(0);
    row.m_disk = Dev(0);
    row.SetText("ACME Spinner 2000 SATA");
    EXPECT_EQ(converter.WriteDevice(&row), 1);
    const Bytes device = store.SectionBytes(RS_SECTION_DEVICE);
    // A row is 62 bytes before its fingerprint. The two pointers set above give the flags at 0 and
    // 8, and the one between them stays 0.
    ASSERT_EQ(device.size(), 62u + 1816u);
    EXPECT_EQ(Le32(device, 0), 1u);
    EXPECT_EQ(Le32(device, 4), 0u);
    EXPECT_EQ(Le32(device, 8), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&device[12])), "ACME Spinner 2000 SATA");
    EXPECT_TRUE(std::equal(f.bytes.begin(), f.bytes.end(), device.begin() + 62));
}

// Each case saves disk A's row, changes the image files, then searches the live rows. The devices
// stay the same objects throughout, so a changed result comes from sector 0 being read again
// during the search.
TEST_F(IdentityTest, DiskTable) {
    struct Case {
        const char* name;
        // Changes the live disks after the save; returns the rows to search.
        std::function<void(IdentityTest&, Disk&, Disk&)> change;
        bool twinIsLive;  // the second disk is in the live list
        int want;         // index in the live list, -1 none
    };
    // The rewritten entries cover 446 to 509 and stop short of the mark at 510, so the disk is
    // still recognised. In the last case B's signature bytes become A's, both rows then fit, and
    // neither is returned.
    const Case cases[] = {
        {"unchanged", [](IdentityTest&, Disk&, Disk&) {}, false, 0},
        {"partition entries rewritten",
         [](IdentityTest& t, Disk& a, Disk&) { t.Patch(a.path, 446, Bytes(64, 0x5A)); }, false, 0},
        {"new disk signature", [](IdentityTest& t, Disk& a, Disk&) { t.Patch(a.path, 440, {1, 2, 3, 4}); }, false, -1},
        {"boot code changed", [](IdentityTest& t, Disk& a, Disk&) { t.Patch(a.path, 10, {0x90}); }, false, -1},
        {"same model and serial, other sector 0", [](IdentityTest&, Disk&, Disk&) {}, true, 1},
        {"two disks alike in every byte",
         [](IdentityTest& t, Disk&, Disk& b) { t.Patch(b.path, 440, {0x44, 0x33, 0x22, 0x11}); }, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Disk a;
        a.path = MakeImage("a.img", a);
        Disk b;
        b.signature = 0x55667788;  // the twin: one model, one serial
        b.path = MakeImage("b.img", b);
        Inject({a, b});
        DeviceStruct rowA;
        rowA.m_disk = Dev(0);
        CMemoryRSData store;
        CDevicePointerConverter(&store).WriteDevice(&rowA);

        c.change(*this, a, b);
        DeviceStruct rowB;
        rowB.m_disk = Dev(1);
        // The twin stands first, so a search that settled for model and serial would return index
        // 0 instead of 1.
        std::vector<DeviceStruct*> rows = c.twinIsLive ? std::vector<DeviceStruct*>{&rowB, &rowA}
                                                       : std::vector<DeviceStruct*>{&rowA};
        store.StartReading();
        DeviceStruct* found = CDevicePointerConverter(&store).ReadDevice(rows);
        if (c.want < 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            EXPECT_EQ(found, rows[static_cast<size_t>(c.want)]);
        }
        // Checked for failed searches too: the reader must close its section whether or not a row
        // was found.
        EXPECT_FALSE(store.HasSectionOpen());
    }
}

TEST_F(IdentityTest, BlankFingerprintsMatchNothing) {
    CMemoryDisk zeros(64);
    DeviceStruct saved;
    saved.m_disk = &zeros;
    CMemoryRSData store;
    CDevicePointerConverter(&store).WriteDevice(&saved);
    store.StartReading();
    CMemoryDisk alsoZeros(64);
    DeviceStruct live;
    live.m_disk = &alsoZeros;
    // The saved row itself is among the candidates and is still not returned.
    EXPECT_EQ(CDevicePointerConverter(&store).ReadDevice({&live, &saved}), nullptr);

    // A volume on such a disk alike.
    PartitionStruct v = Volume(&zeros);
    CMemoryRSData volumes;
    CDevicePointerConverter(&volumes).WritePartition(&v);
    volumes.StartReading();
    PartitionStruct liveVolume = Volume(&alsoZeros);
    // With one candidate the null can't come from ambiguity, only from the blank fingerprint.
    // Unlike ReadDevice, a failed search here still returns an object, with m_partition null.
    auto match = CDevicePointerConverter(&volumes).ReadPartition({&liveVolume});
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(match->m_partition, nullptr);
}

TEST_F(IdentityTest, VolumeTable) {
    struct Case {
        const char* name;
        std::function<void(PartitionStruct&)> live;  // changes the live record
        std::function<void(IdentityTest&, const Disk&)> disk;
        bool twoAlike;
        bool match;
    };
    const auto none = [](IdentityTest&, const Disk&) {};
    // The label is compared in part: DOTA, which differs at the second byte, is refused, while
    // DATX, which differs at the fourth, still matches. Patching 462 rewrites the second table
    // entry (446 + 16), which the fingerprint ignores; patching 441 alters the signature, which it
    // includes.
    const Case cases[] = {
        {"unchanged", [](PartitionStruct&) {}, none, false, true},
        {"partition table rewritten", [](PartitionStruct&) {},
         [](IdentityTest& t, const Disk& a) { t.Patch(a.path, 462, Bytes(16, 0x77)); }, false, true},
        {"drive letter", [](PartitionStruct& p) { p.m_driveLetter = 'E'; }, none, false, false},
        {"first label bytes", [](PartitionStruct& p) { p.SetLabel("DOTA"); }, none, false, false},
        {"label past its fourth byte", [](PartitionStruct& p) { p.SetLabel("DATX"); }, none, false, true},
        {"file system", [](PartitionStruct& p) { p.m_fileSystem = FS_FAT32; }, none, false, false},
        {"dynamic flag", [](PartitionStruct& p) { p.m_dynamic = 1; }, none, false, false},
        {"first sector", [](PartitionStruct& p) { p.m_members[0].m_firstSector = 64; }, none, false, false},
        {"sector count", [](PartitionStruct& p) { p.m_members[0].m_sectorCount = 999; }, none, false, false},
        {"one more member", [](PartitionStruct& p) { p.m_members[1] = p.m_members[0]; }, none, false, false},
        {"disk signature", [](PartitionStruct&) {},
         [](IdentityTest& t, const Disk& a) { t.Patch(a.path, 441, {0}); }, false, false},
        {"two live volumes alike", [](PartitionStruct&) {}, none, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Disk a;
        a.path = MakeImage("a.img", a);
        Inject({a});
        PartitionStruct saved = Volume(Dev(0));
        CMemoryRSData store;
        CDevicePointerConverter(&store).WritePartition(&saved);

        // Same disk, file system and label as the saved volume, so only the extent can rule it
        // out.
        PartitionStruct other = Volume(Dev(0), 5000, 20);  // another volume of the disk
        PartitionStruct live = Volume(Dev(0));
        c.live(live);
        c.disk(*this, a);
        // Copied after the case's change, so it equals the live record in full and makes the match
        // ambiguous.
        PartitionStruct alike = live;
        std::vector<PartitionStruct*> list{&other, &live};
        if (c.twoAlike) list.push_back(&alike);
        store.StartReading();
        auto match = CDevicePointerConverter(&store).ReadPartition(list);
        ASSERT_NE(match, nullptr);
        EXPECT_EQ(match->m_partition, c.match ? &live : nullptr);
        // The saved disk text comes back in every case, matched or not.
        EXPECT_EQ(match->m_diskText, "ACME Spinner 2000");
    }
}

TEST_F(IdentityTest, VolumesOfThirtyTwoMembersHaveNoFingerprints) {
    Disk a;
    a.path = MakeImage("a.img", a);
    Inject({a});
    PartitionStruct saved = Volume(Dev(0));
    saved.m_dynamic = 1;
    for (size_t i = 0; i < PartitionStruct::kMemberCount; ++i) saved.m_members[i] = {i * 100, 100, Dev(0)};
    CMemoryRSData store;
    CDevicePointerConverter(&store).WritePartition(&saved);
    // The record ends at its 1473 fixed bytes, with no fingerprint behind it.
    EXPECT_EQ(store.SectionBytes(RS_SECTION_PARTITION).size(), 1473u);

    // Matched on flag, file system, letter and label bytes alone: the extents
    // are not compared.
    PartitionStruct live = saved;
    live.m_members[5].m_firstSector = 77;
    // With one member less, this record must be refused. Were it accepted beside `live`, the two
    // would be ambiguous and the result null.
    PartitionStruct fewer = saved;
    fewer.m_members[31].m_disk = nullptr;
    store.StartReading();
    auto match = CDevicePointerConverter(&store).ReadPartition({&fewer, &live});
    EXPECT_EQ(match->m_partition, &live);

    // A record with no member disk at all has no identity.
    PartitionStruct bare = Volume(nullptr);
    CMemoryRSData empty;
    CDevicePointerConverter(&empty).WritePartition(&bare);
    empty.StartReading();
    PartitionStruct liveBare = Volume(nullptr);
    // The live record equals the saved one field for field and still does not match.
    EXPECT_EQ(CDevicePointerConverter(&empty).ReadPartition({&liveBare})->m_partition, nullptr);
}

TEST_F(IdentityTest, MissingSectionsAndShortRecordsAreStoreFailures) {
    CMemoryRSData store(RS_MODE_READ);
    CDevicePointerConverter converter(&store);
    EXPECT_THROW((void)converter.ReadDevice({}), CRSException);
    EXPECT_THROW((void)converter.ReadPartition({}), CRSException);
    // The row's 62 bytes are complete, but only 100 of the fingerprint's 1816 follow.
    store.AddSection(RS_SECTION_DEVICE, Bytes(62 + 100, 1));
    try {
        (void)converter.ReadDevice({});
        FAIL();
    } catch (const CRSException& e) {
        EXPECT_EQ(e.GetCode(), RS_ERR_SHORT_READ);
    }
}

}  // namespace
