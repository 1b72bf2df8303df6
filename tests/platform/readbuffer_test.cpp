/*
 * Checks that read buffers start on an alignment boundary at every tested size, also after
 * growing, and that the observer used by other tests counts reads correctly. The observer sees
 * reads through both ReadAt and ReadFile and judges the address each one is given.
 */
#include "platform/readbuffer.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/disks.h"
#include "platform/files.h"
#include "support/readalignmentwatch.h"
#include "support/testfiles.h"

namespace {

bool OnAPage(const void* p) { return reinterpret_cast<uintptr_t>(p) % platform::kReadBufferAlignment == 0; }

TEST(ReadBuffer, BlocksAndBuffersOfEverySizeStartOnAPage) {
    // Zero bytes must still give a block that is not null. The zero check then runs over an empty
    // range and passes by itself, so for that size only the pointer is tested.
    for (size_t bytes : {size_t{0}, size_t{1}, size_t{48}, size_t{4095}, size_t{65536}, size_t{512000},
                         size_t{4} << 20}) {
        SCOPED_TRACE(bytes);
        const platform::ReadBlock block = platform::MakeReadBlock(bytes, true);
        ASSERT_TRUE(block);
        EXPECT_TRUE(OnAPage(block.get()));
        EXPECT_TRUE(std::all_of(block.get(), block.get() + bytes, [](uint8_t b) { return b == 0; }));
        platform::ReadBuffer buffer(bytes);
        buffer.resize(bytes + 100000);  // grown: moved to new memory
        EXPECT_TRUE(OnAPage(buffer.data()));
    }
}

// The seam the alignment tests stand on: it sees the reads of disks and
// files, with their buffers, and tells a buffer off a 64-byte boundary.
TEST(ReadBuffer, TheObserverSeesDiskAndFileReadsAndTheirBuffers) {
    TempDir dir;
    platform::DiskInfo d;
    d.path = dir.File("img");
    ASSERT_TRUE(WriteFileBytes(d.path, std::vector<uint8_t>(300000, 7)));
    const platform::DiskHandle h = platform::AcquireDiskHandle(d);
    ASSERT_TRUE(h.valid());
    platform::ReadBuffer buffer(200000);
    int err = 0;
    CReadAlignmentWatch watch;
    EXPECT_EQ(platform::ReadAt(h, buffer.data(), 100000, 0, &err), 100000);
    EXPECT_EQ(platform::ReadAt(h, buffer.data() + 16, 100000, 0, &err), 100000);
    EXPECT_EQ(platform::ReadAt(h, buffer.data() + 16, 4096, 0, &err), 4096);  // small: not counted
    const int fd = platform::OpenFile(d.path.c_str(), platform::FileOpen::ReadExisting);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::ReadFile(fd, buffer.data() + 64, 70000), 70000);
    platform::CloseFile(fd);
    // The reads of 100000, 100000 and 70000 bytes count as large, the one of 4096 does not. The
    // buffer starts on a page, so offset 16 is off a 64-byte boundary while offset 64 is on one,
    // which leaves one misaligned read.
    EXPECT_EQ(watch.LargeReads(), 3u);
    EXPECT_EQ(watch.MisalignedLargeReads(), 1u);
}

}  // namespace
