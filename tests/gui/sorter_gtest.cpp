// The order of result entries: each key in both directions, entries that
// lack the key's field, and a large random list sorted by every key.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "gui/support/fakeprofile.h"
#include "gui/support/uiassertrecorder.h"
#include "tools/fileselectctrl/sorter.h"

namespace {

constexpr int64_t kFourGiB = 4LL * 1024 * 1024 * 1024;

struct CompareCase {
    const char* what;
    int key;
    std::function<void(FakeProfile&)> a;
    std::function<void(FakeProfile&)> b;
    bool ascending;   // Compare(a, b) ascending
    bool descending;  // Compare(a, b) descending
};

auto Named(const char* name) {
    return [name](FakeProfile& p) { p.Name(name); };
}
auto Sized(int64_t size) {
    return [size](FakeProfile& p) { p.Size(size); };
}
auto Timed(FILETIME creation, FILETIME write, FILETIME access) {
    return [=](FakeProfile& p) { p.Times(creation, write, access); };
}

const CompareCase kCases[] = {
    {"names ignore ASCII case", SORT_KEY_NAME, Named("abc"), Named("ABD"), true, false},
    {"names ignore ASCII case, other way", SORT_KEY_NAME, Named("ABD"), Named("abc"), false, true},
    {"names equal but for case", SORT_KEY_NAME, Named("Photo.JPG"), Named("photo.jpg"), false, false},
    {"other letters are not folded", SORT_KEY_NAME, Named("\xC3\x89"), Named("\xC3\xA9"), true, false},
    {"a missing name is empty text", SORT_KEY_NAME, [](FakeProfile&) {}, Named("a"), true, false},
    {"size below 4 GiB", SORT_KEY_SIZE, Sized(kFourGiB - 1), Sized(kFourGiB), true, false},
    {"size above 4 GiB", SORT_KEY_SIZE, Sized(kFourGiB + 1), Sized(kFourGiB), false, true},
    {"no extension first", SORT_KEY_EXTENSION, Named("README"), Named("archive.gz"), true, false},
    {"extension case ignored", SORT_KEY_EXTENSION, Named("a.gz"), Named("b.GZ"), false, false},
    {"extension from the last dot", SORT_KEY_EXTENSION, Named("x.tar.gz"), Named("y.zip"), true, false},
    {"creation time", SORT_KEY_CREATION_TIME, Timed(1, 9, 9), Timed(2, 1, 1), true, false},
    {"write time", SORT_KEY_WRITE_TIME, Timed(9, 1, 9), Timed(1, 2, 1), true, false},
    {"access time", SORT_KEY_ACCESS_TIME, Timed(9, 9, 1), Timed(1, 1, 2), true, false},
    {"equal times", SORT_KEY_WRITE_TIME, Timed(0, 5, 0), Timed(0, 5, 0), false, false},
    {"attributes", SORT_KEY_ATTRIBUTES, [](FakeProfile& p) { p.Attributes(0x10); },
     [](FakeProfile& p) { p.Attributes(0x20); }, true, false},
    {"status", SORT_KEY_STATUS, [](FakeProfile& p) { p.Status(0); }, [](FakeProfile& p) { p.Status(1); }, true,
     false},
    {"first lacks the size", SORT_KEY_SIZE, [](FakeProfile& p) { p.Size(1).Fields(0xFF & ~PROFILE_FIELD_SIZE); },
     Sized(2), false, false},
    {"second lacks the write time", SORT_KEY_WRITE_TIME, Timed(0, 1, 0),
     [](FakeProfile& p) { p.Times(0, 2, 0).Fields(0x1C7); }, false, false},
    {"a carved file has no status bit missing", SORT_KEY_STATUS, [](FakeProfile& p) { p.Fields(0x1C7); },
     [](FakeProfile& p) { p.Status(1).Fields(0x1C7); }, true, false},
    {"no name bit, no extension", SORT_KEY_EXTENSION, [](FakeProfile& p) { p.Name("a").Fields(0x02); },
     Named("b.txt"), false, false},
};

}  // namespace

TEST(Sorter, NewSorterIsNameAscending) {
    CSorter sorter;
    EXPECT_EQ(sorter.GetKey(), SORT_KEY_NAME);
    EXPECT_EQ(sorter.IsDescending(), 0);
}

TEST(Sorter, CompareTable) {
    for (const CompareCase& c : kCases) {
        SCOPED_TRACE(c.what);
        FakeEntries entries;
        CNode* a = entries.Add(new FakeProfile());
        CNode* b = entries.Add(new FakeProfile());
        c.a(entries.Profile(a));
        c.b(entries.Profile(b));
        CSorter sorter;
        sorter.SetKey(c.key);
        sorter.SetDescending(0);
        EXPECT_EQ(sorter.Compare(a, b), c.ascending);
        sorter.SetDescending(1);
        EXPECT_EQ(sorter.Compare(a, b), c.descending);
    }
}

TEST(Sorter, KeyOutsideTheTableIsReportedAndComparesFalse) {
    UiAssertRecorder checks;
    FakeEntries entries;
    CNode* a = entries.Add(new FakeProfile("a"));
    CNode* b = entries.Add(new FakeProfile("b"));
    CSorter sorter;
    sorter.SetKey(9);
    EXPECT_EQ(checks.Count(), 1);
    EXPECT_FALSE(sorter.Compare(a, b));
    EXPECT_FALSE(sorter.Compare(b, a));
    std::vector<CNode*> items{b, a};
    sorter.Sort(items);
    EXPECT_EQ(items, (std::vector<CNode*>{b, a}));
}

TEST(Sorter, NodesWithoutRecordLackEveryField) {
    FakeEntries entries;
    CNode* bare = entries.Add(nullptr);
    CNode* named = entries.Add(new FakeProfile("a"));
    CSorter sorter;
    EXPECT_FALSE(sorter.Compare(bare, named));
    EXPECT_FALSE(sorter.Compare(named, bare));
    EXPECT_FALSE(sorter.Compare(nullptr, named));
}

TEST(Sorter, CarvedFilesStayTogetherAfterTheDatedOnesInTheirOrder) {
    FakeEntries entries;
    CNode* carved1 = entries.Add(&(new FakeProfile("c1.jpg"))->Fields(0x1C7));
    CNode* late = entries.Add(&(new FakeProfile("late"))->Times(0, 30, 0));
    CNode* carved2 = entries.Add(&(new FakeProfile("c2.jpg"))->Fields(0x1C7));
    CNode* early = entries.Add(&(new FakeProfile("early"))->Times(0, 10, 0));
    for (int descending : {0, 1}) {
        std::vector<CNode*> items{carved1, late, carved2, early};
        CSorter sorter;
        sorter.SetKey(SORT_KEY_WRITE_TIME);
        sorter.SetDescending(descending);
        sorter.Sort(items);
        const std::vector<CNode*> dated = descending ? std::vector<CNode*>{late, early} : std::vector<CNode*>{early, late};
        EXPECT_EQ(items, (std::vector<CNode*>{dated[0], dated[1], carved1, carved2})) << "descending " << descending;
    }
}

// Random records with random field masks, sorted by every key both ways:
// the result holds the same entries, those with the field are in order and
// come first, and equal ones keep the order they had.
TEST(Sorter, RandomEntriesSortedByEveryKey) {
    std::mt19937 random(20240521);
    FakeEntries entries;
    // Few letters and long names: many names agree on their first bytes.
    const char alphabet[] = "aAbB.._\xC3\xA9";
    for (int i = 0; i < 10000; ++i) {
        std::string name;
        const int length = static_cast<int>(random() % 14);
        for (int c = 0; c < length; ++c) name += alphabet[random() % (sizeof alphabet - 1)];
        auto* profile = new FakeProfile(random() % 16 == 0 ? nullptr : name.c_str(), static_cast<int>(random() % 0x80));
        profile->Size(static_cast<int64_t>(random() % 5) * (kFourGiB / 2) + static_cast<int64_t>(random() % 3))
            .Times(random() % 50, random() % 50, random() % 50)
            .Attributes(static_cast<uint16_t>(random() % 4 * 0x10))
            .Status(static_cast<uint8_t>(random() % 3));
        entries.Add(profile);
    }
    std::vector<CNode*> sortedInput = entries.Nodes();
    std::sort(sortedInput.begin(), sortedInput.end());

    for (int key = 0; key < kSortKeyCount; ++key) {
        for (int descending : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "key " << key << " descending " << descending);
            CSorter sorter;
            sorter.SetKey(key);
            sorter.SetDescending(descending);
            std::vector<CNode*> items = entries.Nodes();
            sorter.Sort(items);

            std::vector<CNode*> same = items;
            std::sort(same.begin(), same.end());
            EXPECT_EQ(same, sortedInput);

            std::map<CNode*, size_t> before;
            for (size_t i = 0; i < entries.Nodes().size(); ++i) before[entries.Nodes()[i]] = i;
            size_t withField = 0;
            while (withField < items.size() && sorter.HasKeyField(items[withField])) ++withField;
            for (size_t i = withField; i < items.size(); ++i) {
                ASSERT_FALSE(sorter.HasKeyField(items[i])) << "an entry with the field after the others at " << i;
                if (i > withField) {
                    ASSERT_LT(before[items[i - 1]], before[items[i]]);
                }
            }
            for (size_t i = 1; i < withField; ++i) {
                ASSERT_FALSE(sorter.Compare(items[i], items[i - 1])) << "out of order at " << i;
                if (!sorter.Compare(items[i - 1], items[i])) {
                    ASSERT_LT(before[items[i - 1]], before[items[i]]) << "equal entries swapped at " << i;
                }
            }
        }
    }
}
