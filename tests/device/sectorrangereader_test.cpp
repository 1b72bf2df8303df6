#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/sectorrangereader.h"
#include "support/memorydevice.h"

namespace {

// Every byte of a memory device holds the low byte of its own position, so a
// copied range shows where it came from.
CMemoryDevice PatternedDevice(uint64_t sectors, uint32_t bps) {
    CMemoryDevice device(sectors, bps);
    for (size_t i = 0; i < device.Bytes().size(); ++i) device.Bytes()[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return device;
}

struct RangeCase {
    uint32_t bps;
    uint64_t partitionFirst;
    uint64_t offset;
    size_t length;
};

class ReadPartitionBytesTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ReadPartitionBytesTest, CopiesExactlyTheRangeAndNothingAround) {
    const RangeCase c = GetParam();
    CMemoryDevice device = PatternedDevice(64, c.bps);
    std::vector<uint8_t> out(c.length + 32, 0xEE);
    ASSERT_TRUE(ReadPartitionBytes(&device, c.partitionFirst, c.offset, out.data(), c.length, c.bps));
    const uint64_t base = c.partitionFirst * c.bps + c.offset;
    for (size_t i = 0; i < c.length; ++i) ASSERT_EQ(out[i], device.Bytes()[base + i]) << i;
    for (size_t i = c.length; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "wrote past the range at " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, ReadPartitionBytesTest,
    ::testing::Values(RangeCase{512, 0, 0, 1024},          // aligned: straight into the caller's buffer
                      RangeCase{512, 3, 1536, 1024},       // a FILE record inside a partition
                      RangeCase{512, 1, 100, 3},           // inside one sector
                      RangeCase{512, 0, 510, 4},           // across a sector edge
                      RangeCase{4096, 0, 3 * 1024, 1024},  // record 3 of an MFT on a 4K disk
                      RangeCase{4096, 2, 1024, 9000},      // unaligned start and end, several sectors
                      RangeCase{4096, 1, 0, 4096}));

TEST(ReadPartitionBytes, RefusesBadArgumentsAndFailedReadsWithAZeroedBuffer) {
    CMemoryDevice device = PatternedDevice(16, 512);
    device.FailSector(10);
    std::vector<uint8_t> out(1024, 0xEE);
    struct Case {
        const char* what;
        iDevice* device;
        uint64_t first;
        uint64_t offset;
        size_t length;
        uint32_t bps;
    } cases[] = {
        {"no device", nullptr, 0, 0, 1024, 512},
        {"sector size 520", &device, 0, 0, 1024, 520},
        {"sector size 0", &device, 0, 0, 1024, 0},
        {"failing sector", &device, 0, 10 * 512 + 3, 100, 512},
        {"past the end", &device, 0, 16 * 512, 512, 512},
        {"wrapping position", &device, ~0ull - 1, 4096, 512, 512},
        {"length 0", &device, 0, 0, 0, 512},
    };
    for (const Case& c : cases) {
        std::fill(out.begin(), out.end(), 0xEE);
        EXPECT_FALSE(ReadPartitionBytes(c.device, c.first, c.offset, out.data(), c.length, c.bps)) << c.what;
        for (size_t i = 0; i < c.length; ++i) ASSERT_EQ(out[i], 0) << c.what << " byte " << i;
    }
    EXPECT_FALSE(ReadPartitionBytes(&device, 0, 0, nullptr, 16, 512));
}

}  // namespace
