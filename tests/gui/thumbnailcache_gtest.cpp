// The thumbnail pictures' rules that draw nothing: the size of a picture,
// the least-recently-used cap of the cache, and how requested ranges fill
// the worker's queue.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "tools/fileselectctrl/filenodelist.h"
#include "tools/fileselectctrl/thumbnailcache.h"

namespace {

struct SizeCase {
    const char* what;
    QSize image;
    QSize picture;
};

const SizeCase kSizes[] = {
    {"small keeps its size", {50, 30}, {50, 30}},
    {"just below 80 both ways", {79, 79}, {79, 79}},
    {"80 wide is already the side", {80, 10}, {80, 10}},
    {"80 high is already the side", {10, 80}, {10, 80}},
    {"a camera picture", {4000, 3000}, {80, 60}},
    {"upright", {3000, 4000}, {60, 80}},
    {"square", {100, 100}, {80, 80}},
    {"a hair, upright", {1, 1000}, {1, 80}},
    {"a hair, lying", {1000, 1}, {80, 1}},
    {"rounded down", {1000, 999}, {80, 79}},
    {"no overflow", {2000000000, 1000000000}, {80, 40}},
    {"empty", {0, 10}, {}},
};

class ThumbnailSizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(ThumbnailSizeTest, FitsEightyPixels) {
    const SizeCase& c = GetParam();
    EXPECT_EQ(ThumbnailSize(c.image), c.picture) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Sizes, ThumbnailSizeTest, testing::ValuesIn(kSizes));

ITEM_INFO Entry(int tag) { return ITEM_INFO{reinterpret_cast<CNode*>(static_cast<intptr_t>(tag + 1)), QImage()}; }

TEST(ThumbnailCache, KeepsTheCapacityDroppingTheLeastRecentlyUsed) {
    CThumbnailCache cache;
    for (unsigned i = 0; i < CThumbnailCache::kCapacity; ++i) cache.Insert(i, Entry(int(i)));
    EXPECT_EQ(cache.GetCount(), 2000u);
    // Painting cell 0 keeps it; peeking at cell 1 does not.
    ASSERT_NE(cache.Find(0), nullptr);
    ASSERT_NE(cache.Peek(1), nullptr);
    cache.Insert(5000, Entry(5000));
    cache.Insert(5001, Entry(5001));
    EXPECT_EQ(cache.GetCount(), 2000u);
    EXPECT_TRUE(cache.Contains(0));
    EXPECT_FALSE(cache.Contains(1));
    EXPECT_FALSE(cache.Contains(2));
    EXPECT_TRUE(cache.Contains(3));
    EXPECT_TRUE(cache.Contains(5001));
    EXPECT_EQ(cache.Peek(5000)->node, Entry(5000).node);
}

TEST(ThumbnailCache, InsertReplacesAndClearEmpties) {
    CThumbnailCache cache(3);
    cache.Insert(7, Entry(1));
    cache.Insert(7, Entry(2));
    EXPECT_EQ(cache.GetCount(), 1u);
    EXPECT_EQ(cache.Peek(7)->node, Entry(2).node);
    cache.Insert(8, Entry(3));
    cache.Insert(9, Entry(4));
    cache.Insert(7, Entry(5));  // a use: 8 is now the oldest
    cache.Insert(10, Entry(6));
    EXPECT_FALSE(cache.Contains(8));
    EXPECT_TRUE(cache.Contains(7));
    cache.Clear();
    EXPECT_EQ(cache.GetCount(), 0u);
    EXPECT_EQ(cache.Find(7), nullptr);
    cache.Insert(1, Entry(1));
    EXPECT_EQ(cache.GetCount(), 1u);
}

struct RequestCase {
    const char* what;
    std::vector<int> queued;  // front first
    std::vector<int> cached;
    int first;
    int last;
    std::vector<int> expected;  // front first
    int busy = -1;
};

std::vector<int> Span(int from, int to) {
    std::vector<int> out;
    for (int i = from; from <= to ? i <= to : i >= to; from <= to ? ++i : --i) out.push_back(i);
    return out;
}

const RequestCase kRequests[] = {
    {"each goes to the front", {}, {}, 3, 5, {5, 4, 3}},
    {"new ones before the old", {9, 8}, {}, 0, 1, {1, 0, 9, 8}},
    {"no duplicates", {4, 2}, {}, 2, 4, {3, 4, 2}},
    {"no cached index", {}, {1, 3}, 0, 4, {4, 2, 0}},
    {"one index", {}, {}, 7, 7, {7}},
    {"not the one the worker is making", {}, {}, 0, 3, {3, 1, 0}, 2},
    {"an empty range", {1}, {}, 5, 4, {1}},
    {"negative indexes are none", {}, {}, -3, 1, {1, 0}},
    {"forty fit", {}, {}, 0, 39, Span(39, 0)},
    {"the back goes beyond forty", {}, {}, 0, 99, Span(99, 60)},
    {"old requests go first", Span(139, 100), {}, 0, 9, [] {
         std::vector<int> v = Span(9, 0);
         const std::vector<int> old = Span(139, 110);
         v.insert(v.end(), old.begin(), old.end());
         return v;
     }()},
};

class ThumbnailRequestTest : public testing::TestWithParam<RequestCase> {};

TEST_P(ThumbnailRequestTest, FillsTheQueue) {
    const RequestCase& c = GetParam();
    std::deque<int> queue(c.queued.begin(), c.queued.end());
    CThumbnailCache cache;
    for (int index : c.cached) cache.Insert(static_cast<unsigned>(index), Entry(index));
    CFileNodeList::AddThumbnailRequests(queue, cache, c.first, c.last, c.busy);
    EXPECT_EQ(std::vector<int>(queue.begin(), queue.end()), c.expected) << c.what;
    EXPECT_LE(queue.size(), static_cast<size_t>(CFileNodeList::kMaxQueuedThumbnails)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Ranges, ThumbnailRequestTest, testing::ValuesIn(kRequests));

}  // namespace
