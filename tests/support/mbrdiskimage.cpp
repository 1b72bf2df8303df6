#include "support/mbrdiskimage.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/testfiles.h"

bool WriteMbrDiskImage(const std::string& path, uint64_t diskSectors, const std::vector<MbrDiskVolume>& volumes) {
    constexpr uint64_t kSector = 512;
    if (volumes.size() > 4) return false;
    std::vector<uint8_t> mbr(kSector, 0);
    for (size_t i = 0; i < volumes.size(); ++i) {
        const MbrDiskVolume& v = volumes[i];
        if (v.start > diskSectors || v.sectors > diskSectors - v.start || v.start > UINT32_MAX ||
            v.sectors > UINT32_MAX)
            return false;
        uint8_t* e = mbr.data() + 446 + 16 * i;
        e[4] = v.type;
        for (int b = 0; b < 4; ++b) {
            e[8 + b] = static_cast<uint8_t>(v.start >> (8 * b));
            e[12 + b] = static_cast<uint8_t>(v.sectors >> (8 * b));
        }
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(reinterpret_cast<const char*>(mbr.data()), static_cast<std::streamsize>(mbr.size()));
        for (const MbrDiskVolume& v : volumes) {
            const uint64_t length = std::min<uint64_t>(v.bytes.size(), v.sectors * kSector);
            out.seekp(static_cast<std::streamoff>(v.start * kSector));
            out.write(reinterpret_cast<const char*>(v.bytes.data()), static_cast<std::streamsize>(length));
        }
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::resize_file(path, diskSectors * kSector, ec);
    return !ec;
}

bool WriteTestDiskImage(const std::string& path) {
    // The FAT32 fixture's files end near its cluster 40: everything from
    // sector 40000 on is free, so carved files there leave its tree alone.
    std::vector<uint8_t> fat = LoadFixture("fat/fat32.img.gz");
    const std::vector<uint8_t> carving = LoadFixture("carving/carving.img.gz");
    const size_t at = kTestDiskCarvedAt * 512;
    if (fat.size() != kTestDiskFatSectors * 512 || carving.empty() || carving.size() > fat.size() - at) return false;
    std::copy(carving.begin(), carving.end(), fat.begin() + static_cast<std::ptrdiff_t>(at));
    return WriteMbrDiskImage(path, kTestDiskSectors,
                             {{0x0C, kTestDiskFatStart, kTestDiskFatSectors, fat},
                              {0x07, kTestDiskNtfsStart, kTestDiskNtfsSectors, LoadFixture("ntfs/volume.img.gz")}});
}

void WriteTestDiskSysfs(const std::string& sys) {
    const auto put = [&sys](const std::string& file, const std::string& text) {
        const std::filesystem::path path = std::filesystem::path(sys) / file;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    };
    put("disk1/dev", "7:0");
    put("disk1/disk1p1/start", std::to_string(kTestDiskFatStart));
    put("disk1/disk1p1/size", std::to_string(kTestDiskFatSectors));
    put("disk1/disk1p1/dev", "259:1");
    put("disk1/disk1p2/start", std::to_string(kTestDiskNtfsStart));
    put("disk1/disk1p2/size", std::to_string(kTestDiskNtfsSectors));
    put("disk1/disk1p2/dev", "259:2");
}

platform::DiskInfo TestDiskInfo(const std::string& path) {
    platform::DiskInfo info;
    info.path = path;
    info.bytesPerSector = 512;
    info.busType = platform::kBusAta;
    info.vendor = "Acme";
    info.product = "TestDisk";
    return info;
}
