#include "device/deviceenumerator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "device/basicdevice.h"
#include "device/database.h"
#include "device/device.h"
#include "device/partitionstruct.h"
#include "device/volumemounts.h"
#include "platform/disks.h"
#include "platform/mountinfo.h"
#include "support/memorydevice.h"
#include "support/testfiles.h"
#include "tools/api/byteview.h"
#include "tools/api/text.h"

namespace {

struct Entry {
    uint8_t type;
    uint32_t start;
    uint32_t count;
    uint8_t boot = 0;
};

// Writes an MBR or extended boot record into the first 512 bytes of a sector.
void PutTable(CMemoryDevice& disk, uint64_t sector, std::initializer_list<Entry> entries) {
    uint8_t* s = disk.SectorData(sector);
    std::memset(s + 446, 0, 64);
    ByteWriter w(s, 512);
    size_t i = 0;
    for (const Entry& e : entries) {
        const size_t off = 446 + 16 * i++;
        w.U8(off, e.boot);
        w.U8(off + 4, e.type);
        w.Le32(off + 8, e.start);
        w.Le32(off + 12, e.count);
    }
    w.U8(510, 0x55);
    w.U8(511, 0xAA);
}

void PutGuid(uint8_t* at, const char* text) {
    // "AABBCCDD-EEFF-GGHH-IIJJ-KKLLMMNNOOPP" into the mixed-endian layout.
    auto hex = [](const char* p) { return static_cast<uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)); };
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    const int textPos[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 16; ++i) at[order[i]] = hex(text + textPos[i]);
}

constexpr const char* kBasicData = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
constexpr const char* kLinuxData = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";
constexpr const char* kEfiSystem = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";
constexpr const char* kUnknownType = "11111111-2222-3333-4444-555555555555";

struct GptPart {
    const char* type;
    uint64_t first;
    uint64_t last;
    const char16_t* name = u"";
};

// A protective MBR and an entry array at sector 2, as the disk list reads it.
void PutGpt(CMemoryDevice& disk, uint32_t bps, std::initializer_list<GptPart> parts) {
    PutTable(disk, 0, {{0xEE, 1, 0xFFFFFFFF}});
    uint8_t* entries = disk.SectorData(2);
    size_t i = 0;
    for (const GptPart& p : parts) {
        uint8_t* e = entries + 128 * i++;
        ByteWriter w(e, 128);
        PutGuid(e, p.type);
        w.Le64(32, p.first);
        w.Le64(40, p.last);
        for (size_t c = 0; p.name[c]; ++c) w.Le16(56 + 2 * c, p.name[c]);
    }
    (void)bps;
}

struct Found {
    uint64_t first;
    uint64_t count;
    bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Found& f) { return os << "{" << f.first << "," << f.count << "}"; }

std::vector<Found> Parse(CDeviceEnumerator& e, CMemoryDevice& disk, uint32_t bps) {
    PartitionInfoList list;
    e.ParsePartitionTable(&disk, bps, &list);
    std::vector<Found> out;
    for (const auto& p : list) {
        out.push_back({p->m_firstSector, p->m_sectorCount});
        auto* w = dynamic_cast<CBasicDevice*>(p->m_device);
        EXPECT_NE(w, nullptr);
        if (w) {
            EXPECT_EQ(w->GetFirstSector(), p->m_firstSector);
            EXPECT_EQ(w->GetSectorCount(), p->m_sectorCount);
        }
    }
    return out;
}

}  // namespace

TEST(PartitionTable, MbrWithExtendedChainListsLogicalsInChainOrder) {
    CMemoryDevice disk(20000, 512);
    PutTable(disk, 0, {{0x0C, 100, 1000, 0x80}, {0x0F, 2000, 9000}, {0x07, 12000, 3000}});
    // Each record: a logical relative to the record, a link relative to the extended base.
    PutTable(disk, 2000, {{0x07, 50, 1000}, {0x05, 2000, 3000}});
    PutTable(disk, 4000, {{0x0B, 50, 500}, {0x05, 4000, 2000}});
    PutTable(disk, 6000, {{0x83, 100, 900}});
    CDeviceEnumerator e;
    EXPECT_EQ(Parse(e, disk, 512),
              (std::vector<Found>{{100, 1000}, {2050, 1000}, {4050, 500}, {6100, 900}, {12000, 3000}}));
    EXPECT_EQ(CDataBase::GetInstance()->m_bytesPerSector, 512u);
}

// Damaged tables: each is read without a crash or a hang, and keeps what the
// table says before the damage.
TEST(PartitionTable, DamagedTablesEnumerateWhatTheyCan) {
    struct Case {
        const char* what;
        std::function<void(CMemoryDevice&)> make;
        std::vector<Found> expected;
    };
    const std::vector<Case> cases = {
        {"extended link points back to the first record",
         [](CMemoryDevice& d) {
             PutTable(d, 0, {{0x0F, 1000, 8000}});
             PutTable(d, 1000, {{0x07, 10, 100}, {0x05, 1000, 1000}});
             PutTable(d, 2000, {{0x07, 10, 100}, {0x05, 0, 1000}});
         },
         {{1010, 100}, {2010, 100}}},
        {"link-only loop without logicals",
         [](CMemoryDevice& d) {
             PutTable(d, 0, {{0x0F, 1000, 8000}});
             PutTable(d, 1000, {{0x05, 1000, 10}});
             PutTable(d, 2000, {{0x05, 0, 10}});
         },
         {}},
        {"link before its logical, pointing at its own record",
         [](CMemoryDevice& d) {
             PutTable(d, 0, {{0x0F, 1000, 8000}});
             PutTable(d, 1000, {{0x05, 0, 10}, {0x07, 10, 100}});
         },
         {{1010, 100}}},
        {"chain deeper than any real disk holds",
         [](CMemoryDevice& d) {
             PutTable(d, 0, {{0x0F, 1, 9000}});
             for (uint32_t r = 1; r < 9000; ++r) PutTable(d, r, {{0x05, r, 1}});
         },
         {}},
        {"partition past the end is dropped, one running past it is clipped",
         [](CMemoryDevice& d) { PutTable(d, 0, {{0x07, 20000, 10}, {0x07, 9000, 5000}, {0x07, 0xFFFFFFFF, 0xFFFFFFFF}}); },
         {{9000, 1000}}},
        {"zero-length entry runs to the end of the disk",
         [](CMemoryDevice& d) { PutTable(d, 0, {{0x07, 2048, 0}}); },
         {{2048, 10000 - 2048}}},
        {"bad boot indicator: no MBR partitions",
         [](CMemoryDevice& d) { PutTable(d, 0, {{0x07, 2048, 100}, {0x07, 4096, 100, 0x01}}); },
         {}},
        {"logical past the end inside an extended partition",
         [](CMemoryDevice& d) {
             PutTable(d, 0, {{0x05, 1000, 8000}});
             PutTable(d, 1000, {{0x07, 0xFFFFFF00, 100}, {0x05, 500, 10}});
             PutTable(d, 1500, {{0x07, 1, 100}});
         },
         {{1501, 100}}},
        {"extended record past the end",
         [](CMemoryDevice& d) { PutTable(d, 0, {{0x0F, 50000, 8000}, {0x07, 100, 10}}); },
         {{100, 10}}},
        {"dynamic-disk entry left to the dynamic-disk reader",
         [](CMemoryDevice& d) { PutTable(d, 0, {{0x42, 63, 9000}, {0x07, 9100, 100}}); },
         {{9100, 100}}},
        {"GPT: last before first, first past the end, count zero",
         [](CMemoryDevice& d) {
             PutGpt(d, 512, {{kBasicData, 3000, 2000}, {kBasicData, 10000, 10010}, {kBasicData, 4000, 4000},
                             {kBasicData, 100, 0xFFFFFFFFFFFFFFFFull}});
         },
         {{3000, 7000}, {4000, 6000}, {100, 9900}}},
        {"GPT: entry array of noise",
         [](CMemoryDevice& d) {
             PutGpt(d, 512, {});
             uint32_t x = 12345;
             for (size_t i = 0; i < 32 * 512; ++i) d.SectorData(2)[i] = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
         },
         {}},
    };
    for (const auto& c : cases) {
        CMemoryDevice disk(10000, 512);
        c.make(disk);
        CDeviceEnumerator e;
        EXPECT_EQ(Parse(e, disk, 512), c.expected) << c.what;
    }
}

TEST(PartitionTable, GptFor512And4096ByteSectors) {
    for (uint32_t bps : {512u, 4096u}) {
        CMemoryDevice disk(5000, bps);
        PutGpt(disk, bps,
               {{kEfiSystem, 256, 511, u"EFI system"},
                {kUnknownType, 600, 700},
                {kLinuxData, 1024, 2047, u"Linux data"},
                {kBasicData, 2048, 4095, u"Basic data partition with a long name!"}});
        CDeviceEnumerator e;
        PartitionInfoList list;
        e.ParsePartitionTable(&disk, bps, &list);
        ASSERT_EQ(list.size(), 3u) << bps;
        // The count is one less than the inclusive range.
        EXPECT_EQ(list[0]->m_firstSector, 256u);
        EXPECT_EQ(list[0]->m_sectorCount, 255u);
        EXPECT_EQ(list[0]->m_name, u"EFI system");
        EXPECT_EQ(list[1]->m_firstSector, 1024u);
        EXPECT_EQ(list[1]->m_name, u"Linux data");
        EXPECT_EQ(list[2]->m_sectorCount, 2047u);
        EXPECT_EQ(list[2]->m_name, u"Basic data partition with a long nam");  // 36 characters
        EXPECT_EQ(CDataBase::GetInstance()->m_bytesPerSector, bps);
    }
    // 4096-byte sectors: 1024 entries fill the 32 sectors read.
    CMemoryDevice big(10000, 4096);
    PutGpt(big, 4096, {});
    uint8_t* last = big.SectorData(2) + 1023 * 128;
    PutGuid(last, kBasicData);
    ByteWriter(last, 128).Le64(32, 5000);
    ByteWriter(last, 128).Le64(40, 6000);
    CDeviceEnumerator e;
    EXPECT_EQ(Parse(e, big, 4096), (std::vector<Found>{{5000, 1000}}));
}

TEST(PartitionTable, SectorSizeDecidesBetweenGptAndMbr) {
    // A 0xEE first entry is GPT only for 512 and 4096 bytes per sector.
    CMemoryDevice disk(3000, 2048);
    PutTable(disk, 0, {{0xEE, 1, 2999}});
    CDeviceEnumerator e;
    EXPECT_EQ(Parse(e, disk, 2048), (std::vector<Found>{{1, 2999}}));
}

TEST(PartitionTable, OddSectorSizesAreRefused) {
    CMemoryDevice disk(3000, 512);
    PutTable(disk, 0, {{0x07, 100, 100}});
    for (uint32_t bps : {0u, 256u, 513u, 8192u, 1u << 30}) {
        CDeviceEnumerator e;
        EXPECT_TRUE(Parse(e, disk, bps).empty()) << bps;
    }
}

TEST(PartitionTable, ExtendedRecordsOfA4096ByteDiskAreReadInDeviceSectors) {
    CMemoryDevice disk(4000, 4096);
    PutTable(disk, 0, {{0x0C, 256, 500}, {0x0F, 1000, 2000}});
    PutTable(disk, 1000, {{0x07, 1, 300}, {0x05, 400, 500}});
    PutTable(disk, 1400, {{0x07, 1, 200}});
    CDeviceEnumerator e;
    EXPECT_EQ(Parse(e, disk, 4096), (std::vector<Found>{{256, 500}, {1001, 300}, {1401, 200}}));
}

TEST(PartitionTable, ProbeSizeWinsWhenItFitsAndWholeDiskVolumes) {
    CMemoryDevice disk(10000, 512);
    PutTable(disk, 0, {{0x07, 100, 1000}, {0x07, 2000, 1000}, {0x07, 4000, 1000}});
    CDeviceEnumerator e;
    e.SetProbe([](iDevice*, uint64_t first) {
        VolumeProbeResult r;
        if (first == 100) r = {FS_NTFS, 1500, "BIG"};                    // larger than the entry, fits the disk
        if (first == 2000) r = {FS_FAT32, 8000, "PAST"};                 // runs past the disk: entry kept
        if (first == 4000) r = {FS_FAT16, 0, ""};                        // no size: entry kept
        return r;
    });
    PartitionInfoList list;
    e.ParsePartitionTable(&disk, 512, &list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->m_sectorCount, 1500u);
    EXPECT_STREQ(list[0]->m_label, "BIG");
    EXPECT_EQ(list[0]->m_fileSystem, FS_NTFS);
    EXPECT_EQ(list[1]->m_sectorCount, 1000u);
    EXPECT_EQ(list[1]->m_fileSystem, FS_FAT32);
    EXPECT_EQ(list[2]->m_sectorCount, 1000u);

    // No table, a file system at sector 0: one volume, clipped to the disk.
    CMemoryDevice bare(5000, 512);
    struct {
        uint64_t size;
        uint64_t expected;
    } sizes[] = {{4000, 4000}, {0, 5000}, {7000, 5000}};
    for (const auto& s : sizes) {
        CDeviceEnumerator whole;
        whole.SetProbe([&](iDevice*, uint64_t first) {
            VolumeProbeResult r;
            if (first == 0) r = {FS_FAT12, s.size, "WHOLE"};
            return r;
        });
        EXPECT_EQ(Parse(whole, bare, 512), (std::vector<Found>{{0, s.expected}})) << s.size;
    }
}

TEST(UnallocatedAreas, GapsLargerThanTheThreshold) {
    using A = UnallocatedArea;
    struct {
        const char* what;
        std::vector<A> volumes;
        uint64_t disk;
        std::vector<std::pair<uint64_t, uint64_t>> expected;
    } cases[] = {
        {"no volumes: the whole disk from 0", {}, 1000000, {{0, 1000000}}},
        {"small disk without volumes", {}, 100000, {}},
        {"leading gap starts after the table", {{200000, 1000}}, 201000, {{1, 199999}}},
        {"leading gap at the threshold is not offered", {{100000, 1000}}, 101000, {}},
        {"gap between volumes and at the end, unsorted input",
         {{500000, 1000}, {2048, 1000}},
         1000000,
         {{3048, 496952}, {501000, 499000}}},
        {"a volume inside an earlier one does not pull the end back", {{2048, 500000}, {100000, 1000}}, 300000, {}},
        {"a volume record that would wrap", {{2048, 1000}, {200000, UINT64_MAX}}, 1000000, {{3048, 196952}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<uint64_t, uint64_t>> got;
        for (const A& a : CDeviceEnumerator::FindUnallocatedAreas(c.volumes, c.disk))
            got.emplace_back(a.m_firstSector, a.m_sectorCount);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(DiskText, VendorProductAndBusCutAtACharacterBoundary) {
    struct {
        const char* vendor;
        const char* product;
        const char* bus;
        const char* text;
    } cases[] = {
        {"Kingston", "DataTraveler", "USB Device", "Kingston  DataTraveler  USB Device"},
        {"", "Samsung SSD", "SCSI Disk Device", "Samsung SSD  SCSI Disk Device"},
        {"(Standard disk drives)", "QEMU HARDDISK", "ATA Bus", "QEMU HARDDISK  ATA Bus"},
        {"VENDOR", "A very long product name of forty bytes!!", "USB Device",
         "VENDOR  A very long product name of forty bytes!!"},
        // 49 bytes would end inside a two-byte "é".
        {"", "disk-image-with-a-long-name-é", "éééééééééé", "disk-image-with-a-long-name-é  éééééééé"},
        {"", "012345678901234567890123456789012345678901234567é", "", "012345678901234567890123456789012345678901234567"},
    };
    for (const auto& c : cases) {
        const std::string t = CDeviceEnumerator::MakeDiskText(c.vendor, c.product, c.bus);
        EXPECT_EQ(t, c.text);
        EXPECT_LE(t.size(), 49u);
        // The row shows the name whole; the disk record keeps the cut text.
        const std::string name = CDeviceEnumerator::MakeDiskName(c.vendor, c.product, c.bus);
        EXPECT_EQ(name.substr(0, t.size()), t);
        EXPECT_EQ(CutUtf8(name, 49), t);
    }
    EXPECT_EQ(CDeviceEnumerator::MakeDiskName("VENDOR", "A very long product name of forty bytes!!", "USB Device"),
              "VENDOR  A very long product name of forty bytes!!  USB Device");
}

TEST(DeviceEnumerator, FileSystemNamesForTheRows) {
    struct {
        int code;
        const char* name;
    } cases[] = {{0, "Unidentified"}, {1, "FAT12"}, {2, "FAT16"}, {3, "FAT32"}, {4, "NTFS"},
                 {5, "EXT2"},         {6, "EXT3"},  {7, "HFS+"},  {8, "Unidentified"}, {-1, "Unidentified"}};
    for (const auto& c : cases) {
        char out[13] = "xxxxxxxxxxxx";
        CDeviceEnumerator::GetFileSystemName(c.code, out, sizeof out);
        EXPECT_STREQ(out, c.name);
    }
    char small[4];
    CDeviceEnumerator::GetFileSystemName(0, small, sizeof small);
    EXPECT_STREQ(small, "Uni");
}

namespace {
void Put(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text << "\n";
}
}  // namespace

// The whole run over injected image files: volume records, mount side records,
// BitLocker, and the same CDevice objects on the next run.
TEST(DeviceEnumerator, EnumeratesInjectedDisksAndReusesDevices) {
    TempDir dir;
    CMemoryDevice image(20000, 512);
    PutTable(image, 0, {{0x07, 2048, 4000}, {0x0F, 8000, 10000}});
    PutTable(image, 8000, {{0x07, 100, 2000}});
    std::memcpy(image.SectorData(2048) + 3, "-FVE-FS-", 8);
    const std::string path = dir.File("disk1");
    ASSERT_TRUE(WriteFileBytes(path, image.Bytes()));
    const std::string missing = dir.File("missing");

    platform::DiskInfo info;
    info.path = path;
    info.bytesPerSector = 512;
    info.busType = platform::kBusUsb;
    info.vendor = "Kingston";
    info.product = "DataTraveler";
    platform::DiskInfo gone;
    gone.path = missing;
    platform::SetInjectedDisks({gone, info});

    // sysfs and mountinfo for the injected disk: partition 1 mounted twice
    // (one of them with an escaped space), the logical one not at all.
    const std::filesystem::path sys = std::filesystem::path(dir.path()) / "sys";
    Put(sys / "disk1" / "dev", "7:0");
    Put(sys / "disk1" / "disk1p1" / "start", "2048");
    Put(sys / "disk1" / "disk1p1" / "size", "4000");
    Put(sys / "disk1" / "disk1p1" / "dev", "259:1");
    Put(sys / "disk1" / "disk1p5" / "start", "8100");
    Put(sys / "disk1" / "disk1p5" / "size", "2000");
    Put(sys / "disk1" / "disk1p5" / "dev", "259:5");
    platform::SetInjectedMountTable(
        "30 1 259:1 / /media/my\\040stick rw - vfat /dev/loop0p1 rw\n"
        "31 1 259:1 /sub /srv/bind rw - vfat /dev/loop0p1 rw\n",
        sys.string());

    CDataBase* db = CDataBase::GetInstance();
    CDeviceEnumerator e;
    e.ClearLists();
    e.EnumDevices();
    ASSERT_EQ(db->m_devices.size(), 1u);
    CDevice* disk = db->m_devices[0];
    EXPECT_FALSE(e.WasAccessDenied());
    ASSERT_EQ(db->m_partitions.size(), 2u);
    const PartitionStruct* p0 = db->m_partitions[0];
    const PartitionStruct* p1 = db->m_partitions[1];
    EXPECT_EQ(p0->m_members[0].m_firstSector, 2048u);
    EXPECT_EQ(p0->m_members[0].m_sectorCount, 4000u);
    EXPECT_EQ(p0->m_members[0].m_disk, disk);
    EXPECT_EQ(p0->m_members[1].m_disk, nullptr);
    EXPECT_EQ(p0->m_volumeDevice->GetSectorCount(), 4000u);
    EXPECT_EQ(p0->m_usb, 1);
    EXPECT_EQ(p0->m_bitLocker, 1);
    EXPECT_EQ(p1->m_bitLocker, 0);
    EXPECT_EQ(p0->m_driveLetter, 0);
    EXPECT_STREQ(p0->m_diskText, "Kingston  DataTraveler  USB Device");
    EXPECT_EQ(p1->m_members[0].m_firstSector, 8100u);

    auto& mounts = CVolumeMounts::GetInstance();
    EXPECT_EQ(mounts.GetVolume(p0).m_device, platform::MakeDeviceNumber(259, 1));
    EXPECT_EQ(mounts.GetVolume(p0).m_mountPoints, (std::vector<std::string>{"/media/my stick", "/srv/bind"}));
    EXPECT_EQ(mounts.GetMountPoint(p0), "/media/my stick");
    EXPECT_EQ(mounts.GetVolume(p1).m_device, platform::MakeDeviceNumber(259, 5));
    EXPECT_TRUE(mounts.GetVolume(p1).m_mountPoints.empty());
    EXPECT_EQ(mounts.GetDisk(disk).m_device, platform::MakeDeviceNumber(7, 0));

    // Unallocated: the gap before the first volume is too small; the end gap is too.
    EXPECT_TRUE(e.GetUnallocatedAreas(disk).empty());

    // A second run reuses the device: same object, the lists start afresh.
    e.ClearLists();
    e.EnumDevices();
    ASSERT_EQ(db->m_devices.size(), 1u);
    EXPECT_EQ(db->m_devices[0], disk);
    EXPECT_EQ(db->m_partitions.size(), 2u);
    EXPECT_EQ(db->m_partitions[0]->m_members[0].m_disk, disk);

    // Another disk at the same path (a card swapped in a reader) gets a fresh
    // device; the old one is kept for whatever still points at it.
    info.product = "Other card";
    info.serial = std::string(300, 'S');  // longer than the descriptor keeps
    platform::SetInjectedDisks({gone, info});
    e.ClearLists();
    e.EnumDevices();
    ASSERT_EQ(db->m_devices.size(), 1u);
    CDevice* swapped = db->m_devices[0];
    EXPECT_NE(swapped, disk);
    EXPECT_EQ(disk->GetPath(), path);
    e.ClearLists();
    e.EnumDevices();
    EXPECT_EQ(db->m_devices[0], swapped);
    // A disk whose size changed is opened afresh, with its new size.
    std::filesystem::resize_file(path, 30000 * 512);
    e.ClearLists();
    e.EnumDevices();
    ASSERT_EQ(db->m_devices.size(), 1u);
    EXPECT_NE(db->m_devices[0], swapped);
    EXPECT_EQ(db->m_devices[0]->GetSectorCount(), 30000u);

    // Records die with the enumerator, and so do their side records.
    const PartitionStruct* last = nullptr;
    e.ClearLists();
    {
        CDeviceEnumerator gone;
        gone.ClearLists();
        gone.EnumDevices();
        last = db->m_partitions[0];
        EXPECT_FALSE(mounts.GetVolume(last).m_mountPoints.empty());
        gone.ClearLists();
    }
    EXPECT_TRUE(mounts.GetVolume(last).m_mountPoints.empty());
    platform::ClearInjectedMountTable();
    platform::ClearInjectedDisks();
}

// Only when no disk at all could be opened for lack of rights does the run say
// so; a missing disk is not a matter of rights.
// The same through the platform's seam, so that it runs whoever runs it:
// disks that refuse to open for lack of rights are not listed.
TEST(DeviceEnumerator, DisksRefusedForLackOfRightsAreNotListed) {
    TempDir dir;
    CMemoryDevice image(64, 512);
    const std::string a = dir.File("a"), b = dir.File("b");
    for (const auto& p : {a, b}) ASSERT_TRUE(WriteFileBytes(p, image.Bytes()));
    platform::DiskInfo refused;
    refused.path = a;
    refused.bytesPerSector = 512;
    refused.openError = EACCES;
    platform::DiskInfo readable = refused;
    readable.path = b;
    readable.openError = 0;
    CDataBase* db = CDataBase::GetInstance();
    CDeviceEnumerator e;
    platform::SetInjectedDisks({refused});
    e.ClearLists();
    e.EnumDevices();
    EXPECT_TRUE(e.WasAccessDenied());
    EXPECT_TRUE(db->m_devices.empty());
    platform::SetInjectedDisks({refused, readable});
    e.ClearLists();
    e.EnumDevices();
    EXPECT_FALSE(e.WasAccessDenied());
    EXPECT_EQ(db->m_devices.size(), 1u);
    e.ClearLists();
    platform::ClearInjectedDisks();
}

TEST(DeviceEnumerator, ReportsOnceWhenEveryDiskIsRefused) {
    if (::geteuid() == 0) GTEST_SKIP() << "root opens any file";
    TempDir dir;
    CMemoryDevice image(64, 512);
    const std::string a = dir.File("a"), b = dir.File("b"), c = dir.File("c");
    for (const auto& p : {a, b, c}) ASSERT_TRUE(WriteFileBytes(p, image.Bytes()));
    ::chmod(a.c_str(), 0);
    ::chmod(b.c_str(), 0);
    struct {
        std::vector<std::string> paths;
        bool denied;
    } cases[] = {
        {{a, b}, true},
        {{a, c}, false},
        {{a, dir.File("missing")}, false},
        {{}, false},
    };
    for (const auto& k : cases) {
        std::vector<platform::DiskInfo> disks;
        for (const auto& p : k.paths) {
            platform::DiskInfo d;
            d.path = p;
            d.bytesPerSector = 512;
            disks.push_back(d);
        }
        platform::SetInjectedDisks(disks);
        CDeviceEnumerator e;
        e.ClearLists();
        e.EnumDevices();
        EXPECT_EQ(e.WasAccessDenied(), k.denied) << k.paths.size();
        e.ClearLists();
    }
    platform::ClearInjectedDisks();
}
