// Every sector device keeps the same promises: exact sectors in order, a
// clean failure at or past the end, zeros (never stale bytes) past the end.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "device/basicdevice.h"
#include "device/database.h"
#include "device/device.h"
#include "device/storagedevicewithcache.h"
#include "platform/disks.h"
#include "support/memorydevice.h"
#include "support/testfiles.h"

namespace {

// With the cache's 1000-sector blocks this gives two full blocks and a last one of 500 sectors,
// 2000 to 2499.
constexpr uint64_t kSectors = 2500;

// Sector s holds the 8-byte value s + 1 repeated (so no sector is all zero).
void FillPattern(uint8_t* data, uint64_t sectors, uint32_t bps) {
    // For example, sector 2 of a 512-byte device starts at byte 1024 and holds the value 3 written
    // 64 times.
    for (uint64_t s = 0; s < sectors; ++s) {
        const uint64_t v = s + 1;
        for (uint32_t i = 0; i + 8 <= bps; i += 8) std::memcpy(data + s * bps + i, &v, 8);
    }
}

// Compares the whole sector, so one that is shifted, or pieced together from two others, does not
// pass.
bool SectorHolds(const uint8_t* data, uint64_t expectedSector, uint32_t bps) {
    const uint64_t v = expectedSector + 1;
    for (uint32_t i = 0; i + 8 <= bps; i += 8)
        if (std::memcmp(data + i, &v, 8) != 0) return false;
    return true;
}

bool AllZero(const uint8_t* data, size_t len) {
    for (size_t i = 0; i < len; ++i)
        if (data[i]) return false;
    return true;
}

// A device under test with whatever keeps it alive.
struct Subject {
    // A shared_ptr<void> remembers how to destroy the object it was made from, so each maker can
    // hide its own Keep type here. The raw device pointer below points into that object and is
    // valid only while keep lives.
    std::shared_ptr<void> keep;
    iDevice* device = nullptr;
    uint32_t bps = 512;
};

struct Maker {
    const char* name;
    uint32_t bps;
    std::function<Subject(uint32_t)> make;
};

Subject MakeMemory(uint32_t bps) {
    auto mem = std::make_shared<CMemoryDevice>(kSectors, bps);
    FillPattern(mem->Bytes().data(), kSectors, bps);
    return Subject{mem, mem.get(), bps};
}

Subject MakeWindowToParentEnd(uint32_t bps) {
    // A window over sectors 100.. of a parent of kSectors + 100 sectors, so
    // window sector s is parent sector s + 100 and both end together.
    struct Keep {
        // The size 512 is only there to let Keep be default-constructed; the parent is replaced
        // with the requested size before the window takes its address.
        CMemoryDevice parent{kSectors + 100, 512};
        std::unique_ptr<CBasicDevice> window;
    };
    auto keep = std::make_shared<Keep>();
    keep->parent = CMemoryDevice(kSectors + 100, bps);
    // Filling starts at parent sector 100, so that sector holds the value 1 and a window that
    // forgot its offset would fail the pattern check.
    FillPattern(keep->parent.Bytes().data() + 100 * bps, kSectors, bps);
    keep->window = std::make_unique<CBasicDevice>(&keep->parent, 100, kSectors);
    return Subject{keep, keep->window.get(), bps};
}

Subject MakeCache(uint32_t bps, uint64_t block) {
    // Members are destroyed in reverse order, so the cache goes before the inner device it points
    // to.
    struct Keep {
        std::shared_ptr<CMemoryDevice> inner;
        CStorageDeviceWithCache cache;
    };
    auto keep = std::make_shared<Keep>();
    keep->inner = std::make_shared<CMemoryDevice>(kSectors, bps);
    FillPattern(keep->inner->Bytes().data(), kSectors, bps);
    // The sector size is process-wide state, so each cache case sets it before wiring up the
    // cache; otherwise a 4096-byte case could leave its size to a 512-byte one.
    CDataBase::GetInstance()->m_bytesPerSector = bps;
    keep->cache.SetInner(keep->inner.get());
    keep->cache.SetBlockSectors(1000);
    // Block 1 covers sectors 1000 to 1999. Block 99 would begin at sector 99000, far past the end,
    // so the reads must work with nothing cached.
    keep->cache.LoadBlock(block);
    return Subject{keep, &keep->cache, bps};
}

Subject MakeDisk(uint32_t bps) {
    struct Keep {
        TempDir dir;
        std::unique_ptr<CDevice> disk;
        // The injected list is cleared first, then the disk is destroyed, and the folder holding
        // its image goes last.
        ~Keep() { platform::ClearInjectedDisks(); }
    };
    auto keep = std::make_shared<Keep>();
    std::vector<uint8_t> bytes(kSectors * bps);
    FillPattern(bytes.data(), kSectors, bps);
    const std::string path = keep->dir.File(bps == 512 ? "disk512.img" : "disk4k.img");
    WriteFileBytes(path, bytes);
    platform::DiskInfo info;
    info.path = path;
    info.bytesPerSector = bps;
    // Must come before the CDevice is built, which is given only the index 0 and not the path.
    platform::SetInjectedDisks({info});
    keep->disk = std::make_unique<CDevice>(0);
    return Subject{keep, keep->disk.get(), bps};
}

class DeviceContract : public ::testing::TestWithParam<Maker> {
protected:
    // Builds a new device for each test, so no cache or file state carries over between them.
    void SetUp() override { subject = GetParam().make(GetParam().bps); }
    Subject subject;
};

TEST_P(DeviceContract, ReportsItsSectorCount) { EXPECT_EQ(subject.device->GetSectorCount(), kSectors); }

TEST_P(DeviceContract, ReadsSectorsInOrderAnywhere) {
    const uint32_t bps = subject.bps;
    // Runs inside the first block, across the 1000-sector edge, inside a later block, at the end.
    for (auto [first, count] : {std::pair<uint64_t, uint64_t>{0, 1}, {5, 10}, {990, 20}, {1000, 1000},
                                {1999, 2}, {2400, 100}, {0, kSectors}}) {
        // The 0xEE fill matches no sector's pattern, so a sector the read skipped is caught.
        std::vector<uint8_t> buf(count * bps, 0xEE);
        ASSERT_TRUE(subject.device->Read(buf.data(), first, count, bps)) << first << "+" << count;
        for (uint64_t i = 0; i < count; ++i)
            ASSERT_TRUE(SectorHolds(buf.data() + i * bps, first + i, bps)) << "sector " << first + i;
    }
}

TEST_P(DeviceContract, ReadRunningPastTheEndGivesZerosAfterTheLastSector) {
    const uint32_t bps = subject.bps;
    std::vector<uint8_t> buf(10 * bps, 0xEE);
    // Reads from sector 2496: four real sectors, 2496 to 2499, then six that must be overwritten
    // with zeros while the call still succeeds.
    ASSERT_TRUE(subject.device->Read(buf.data(), kSectors - 4, 10, bps));
    for (uint64_t i = 0; i < 4; ++i) EXPECT_TRUE(SectorHolds(buf.data() + i * bps, kSectors - 4 + i, bps));
    EXPECT_TRUE(AllZero(buf.data() + 4 * bps, 6 * bps));
}

TEST_P(DeviceContract, ReadStartingAtOrPastTheEndFailsAndLeavesTheBuffer) {
    const uint32_t bps = subject.bps;
    std::vector<uint8_t> buf(bps, 0xEE);
    EXPECT_FALSE(subject.device->Read(buf.data(), kSectors, 1, bps));
    EXPECT_FALSE(subject.device->Read(buf.data(), kSectors + 7, 1, bps));
    // Here first + count wraps to 0, so a bounds check that adds the two would let the request
    // through.
    EXPECT_FALSE(subject.device->Read(buf.data(), ~0ull, 1, bps));
    EXPECT_EQ(buf[0], 0xEE);
}

TEST_P(DeviceContract, RefusesEmptyNullAndHugeRequests) {
    const uint32_t bps = subject.bps;
    // Room for one sector only: a device that trimmed the huge request below to its own size,
    // instead of refusing it, would write past this buffer.
    std::vector<uint8_t> buf(bps);
    EXPECT_FALSE(subject.device->Read(buf.data(), 0, 0, bps));
    EXPECT_FALSE(subject.device->Read(nullptr, 0, 1, bps));
    // The in-memory test device is exempt from the huge request; the window, cache and disk
    // devices must refuse it.
    if (subject.keep && dynamic_cast<CMemoryDevice*>(subject.device) == nullptr) {
        // 2^55 sectors of 512 bytes would wrap a 64-bit byte count.
        EXPECT_FALSE(subject.device->Read(buf.data(), 0, 1ull << 55, bps));
    }
}

// gtest accepts only letters, digits and underscores in these names, and they must be unique
// within the suite.
std::string MakerName(const ::testing::TestParamInfo<Maker>& info) { return info.param.name; }

// Each of the ten makers runs all five tests. The lambdas fix the block number, since make takes
// only the sector size.
INSTANTIATE_TEST_SUITE_P(
    AllDevices, DeviceContract,
    ::testing::Values(Maker{"Memory512", 512, MakeMemory}, Maker{"Window512", 512, MakeWindowToParentEnd},
                      Maker{"Window4096", 4096, MakeWindowToParentEnd},
                      Maker{"CacheFirstBlock512", 512, [](uint32_t b) { return MakeCache(b, 0); }},
                      Maker{"CacheMiddleBlock512", 512, [](uint32_t b) { return MakeCache(b, 1); }},
                      Maker{"CachePartialLastBlock512", 512, [](uint32_t b) { return MakeCache(b, 2); }},
                      Maker{"CacheMiddleBlock4096", 4096, [](uint32_t b) { return MakeCache(b, 1); }},
                      Maker{"CacheNothingLoaded512", 512, [](uint32_t b) { return MakeCache(b, 99); }},
                      Maker{"Disk512", 512, MakeDisk}, Maker{"Disk4096", 4096, MakeDisk}),
    MakerName);

}  // namespace
