// A file's runs as a device of its own: sectors in file order, holes as
// zeros, nothing past the size, and no read of what the runs do not place.
#include "recovery/filelayoutdevice.h"

#include <gtest/gtest.h>

#include <vector>

#include "filesystem/datarunlist.h"
#include "support/memorydevice.h"

namespace {

class FileLayoutDeviceTest : public ::testing::Test {
protected:
    FileLayoutDeviceTest() : m_source(64, 512) { m_source.FillWithSectorNumbers(); }
    // The first byte of each sector read: the source sector it came from.
    std::vector<int> Sectors(CFileLayoutDevice& layout, uint64_t first, uint64_t count) {
        std::vector<uint8_t> buffer(count * 512, 0xEE);
        if (!layout.Read(buffer.data(), first, count, 512)) return {};
        std::vector<int> out;
        for (uint64_t i = 0; i < count; ++i) out.push_back(buffer[i * 512]);
        return out;
    }
    CMemoryDevice m_source;
};

TEST_F(FileLayoutDeviceTest, RunsInFileOrder) {
    // Clusters of two sectors from base sector 4: cluster 3 is sector 10.
    CFileLayoutDevice layout(&m_source, 512, 4, 2, 7 * 512);
    CFATDataRun runs;
    runs.PushRun(DataRun{3, 2});   // sectors 10-13
    runs.PushRun(DataRun{-1, 1});  // a hole: two sectors of zeros
    runs.PushRun(DataRun{0, 1});   // sectors 4-5
    ASSERT_TRUE(layout.AddRuns(&runs));
    EXPECT_EQ(layout.GetSectorCount(), 7u);
    EXPECT_EQ(Sectors(layout, 0, 7), (std::vector<int>{10, 11, 12, 13, 0, 0, 4}));
    EXPECT_EQ(Sectors(layout, 3, 4), (std::vector<int>{13, 0, 0, 4}));
    EXPECT_EQ(layout.GetSourceReads(), 4u);  // one read per piece of a request
    EXPECT_TRUE(Sectors(layout, 6, 2).empty());  // past the size
}

TEST_F(FileLayoutDeviceTest, NothingPastTheSizeOrTheRuns) {
    CFileLayoutDevice layout(&m_source, 512, 0, 1, 1000);  // two sectors, the second half used
    ASSERT_TRUE(layout.AddRun(20, 1));
    std::vector<uint8_t> buffer(1024, 0xEE);
    EXPECT_FALSE(layout.Read(buffer.data(), 0, 2, 512));  // the runs hold one sector of two
    ASSERT_TRUE(layout.AddRun(30, 4));
    ASSERT_TRUE(layout.Read(buffer.data(), 0, 2, 512));
    EXPECT_EQ(buffer[512], 30);
    EXPECT_EQ(buffer[992], 30);  // the last 8-byte group inside the size
    EXPECT_EQ(buffer[1000], 0);  // past the size: not the file's
    EXPECT_EQ(buffer[1023], 0);
    EXPECT_FALSE(layout.Read(buffer.data(), 0, 2, 4096));  // another sector size
}

TEST_F(FileLayoutDeviceTest, RunsThatCannotBePlaced) {
    CFileLayoutDevice outside(&m_source, 512, 0, 1, 512);
    ASSERT_TRUE(outside.AddRun(500, 1));
    std::vector<uint8_t> buffer(512);
    EXPECT_FALSE(outside.Read(buffer.data(), 0, 1, 512));  // beyond the source
    CFileLayoutDevice negative(&m_source, 512, 0, 1, 512);
    EXPECT_FALSE(negative.AddRun(-5, 1));
    EXPECT_FALSE(negative.Read(buffer.data(), 0, 1, 512));
    CFileLayoutDevice huge(&m_source, 512, 0, 128, 512);
    EXPECT_FALSE(huge.AddRun(INT64_MAX / 64, 1));  // its sector overflows
    EXPECT_FALSE(huge.AddRun(0, 1));               // nothing after a run that could not be placed
}

TEST_F(FileLayoutDeviceTest, ResidentBytes) {
    CFileLayoutDevice layout(std::vector<uint8_t>(700, 0x41), 512);
    EXPECT_EQ(layout.GetSectorCount(), 2u);
    std::vector<uint8_t> buffer(1024, 0xEE);
    ASSERT_TRUE(layout.Read(buffer.data(), 0, 2, 512));
    EXPECT_EQ(buffer[699], 0x41);
    EXPECT_EQ(buffer[700], 0);
    EXPECT_EQ(layout.GetSourceReads(), 0u);
}

}  // namespace
