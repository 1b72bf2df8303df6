// Assembling dynamic volumes from builder disks, and their listing by the
// enumerator among the basic partitions of injected image disks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "device/database.h"
#include "device/device.h"
#include "device/deviceenumerator.h"
#include "device/dynamicvolumeinfo.h"
#include "device/dynamicvolumerecord.h"
#include "device/ldmparser.h"
#include "device/partitionstruct.h"
#include "device/volumemounts.h"
#include "platform/disks.h"
#include "platform/mountinfo.h"
#include "support/ldmimagebuilder.h"
#include "support/memorydisk.h"
#include "support/testfiles.h"

namespace {

struct Group {
    LdmImageBuilder builder;
    // The disk numbered stale (when not -1) missed the group's later
    // changes: it is before's, an older database and what it held then, its
    // sectors changed by editStale when set.
    LdmImageBuilder before;
    int stale = -1;
    std::function<void(LdmImageBuilder::SectorMap*)> editStale;
    std::vector<std::unique_ptr<CMemoryDisk>> disks;
    VolumeInfoList out;

    ~Group() { Free(); }
    void Free() {
        for (auto* info : out) delete info->device;
        FreeVolumeInfoList(&out);
    }
    // The same disks in both databases, at the sequences given.
    void AddAgedDisks(int count, uint64_t sequence, uint64_t staleSequence) {
        for (int i = 0; i < count; ++i) {
            builder.AddDisk(30000);
            before.AddDisk(30000);
        }
        builder.SetSequence(sequence);
        before.SetSequence(staleSequence);
    }
    // Parses the databases of the disks present, in that order (all when
    // none are named).
    int Parse(std::vector<int> present = {}) {
        if (present.empty())
            for (int i = 0; i < builder.DiskCount(); ++i) present.push_back(i);
        std::vector<std::pair<const LdmImageBuilder*, int>> members;
        for (int i : present) members.emplace_back(i == stale ? &before : &builder, i);
        return ParseCopies(members);
    }
    // Disk i of the builder named beside it, for each member in that order;
    // editStale changes the disk numbered stale.
    int ParseCopies(const std::vector<std::pair<const LdmImageBuilder*, int>>& members) {
        Free();
        disks.clear();
        std::vector<CDevice*> list;
        for (const auto& [b, i] : members) {
            LdmImageBuilder::SectorMap sectors = b->Sectors(i);
            if (i == stale && editStale) editStale(&sectors);
            disks.push_back(std::make_unique<CMemoryDisk>(b->DiskSectors(i)));
            disks.back()->SetSectors(sectors);
            list.push_back(disks.back().get());
        }
        return CLdmParser().Parse(&list, &out);
    }
    CDynamicVolumeInfo* At(size_t i) {
        auto it = out.begin();
        std::advance(it, static_cast<long>(i));
        return *it;
    }
};

// Volume sectors read back carry the stamp the builder wrote.
bool ReadsStamped(IDynamicDevice* device, uint64_t tag, uint64_t first, uint64_t count) {
    std::vector<uint8_t> b(static_cast<size_t>(count * 512));
    if (!device->Read(b.data(), first, count, 512)) return false;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t t = 0, s = 0;
        if (!CMemoryDisk::ReadStamp(b.data() + i * 512, &t, &s) || t != tag || s != first + i) return false;
    }
    return true;
}

TEST(LdmAssembly, AMirrorOfTwoSimplePlexes) {
    Group g;
    const int a = g.builder.AddDisk(50000), b = g.builder.AddDisk(50000);
    const int v = g.builder.AddMirror({a, 100, 3000, 0, 0}, {b, 700, 3000, 0, 0});
    g.builder.StampVolume(v, 4);
    ASSERT_EQ(g.Parse(), 1);
    IDynamicDevice* d = g.At(0)->device;
    EXPECT_EQ(d->GetVolumeKind(), DVK_MIRROR);
    EXPECT_EQ(d->GetSectorCount(), 3000u);  // the first plex's extents
    ExtentList extents;
    d->GetExtents(&extents);
    ASSERT_EQ(extents.size(), 2u);
    // The component chain runs in the reverse of database order: the plex
    // stored last is the first.
    EXPECT_EQ(extents.front()->diskStart, g.builder.DataStart(b) + 700);
    EXPECT_EQ(extents.back()->diskStart, g.builder.DataStart(a) + 100);
    EXPECT_TRUE(ReadsStamped(d, 4, 0, 3000));
    // Either disk alone still gives the volume.
    ASSERT_EQ(g.Parse({b}), 1);
    EXPECT_TRUE(ReadsStamped(g.At(0)->device, 4, 0, 3000));
}

TEST(LdmAssembly, Raid5OfThreeColumnsAndItsMissingMembers) {
    Group g;
    const int a = g.builder.AddDisk(50000), b = g.builder.AddDisk(50000), c = g.builder.AddDisk(50000);
    const int v = g.builder.AddRaid5({a, b, c}, 0, 1000);
    g.builder.StampVolume(v, 5);
    ASSERT_EQ(g.Parse(), 1);
    EXPECT_EQ(g.At(0)->device->GetVolumeKind(), DVK_RAID5);
    EXPECT_EQ(g.At(0)->sectorCount, 2000u);
    EXPECT_TRUE(ReadsStamped(g.At(0)->device, 5, 0, 1792));  // whole stripes of the 1000-sector columns
    // One disk missing: built; not every member fits and no boot sector tells
    // the size, so the record's size stays.
    ASSERT_EQ(g.Parse({a, c}), 1);
    EXPECT_EQ(g.At(0)->sectorCount, 2000u);
    EXPECT_TRUE(ReadsStamped(g.At(0)->device, 5, 0, 1792));
    // Two missing: skipped.
    EXPECT_EQ(g.Parse({c}), 0);
}

TEST(LdmAssembly, ASpannedVolumeOverTwoPartitions) {
    Group g;
    const int a = g.builder.AddDisk(50000), b = g.builder.AddDisk(50000);
    const int v = g.builder.AddSpanned({{a, 1000, 1500, 0, 0}, {b, 2000, 2500, 0, 0}});
    g.builder.StampVolume(v, 6);
    ASSERT_EQ(g.Parse(), 1);
    EXPECT_EQ(g.At(0)->device->GetVolumeKind(), DVK_SPANNED);
    EXPECT_EQ(g.At(0)->sectorCount, 4000u);
    EXPECT_TRUE(ReadsStamped(g.At(0)->device, 6, 1490, 20));
}

TEST(LdmAssembly, ExtentsAreOrderedByTheirRecordsNotTheirPlaceInTheDatabase) {
    Group g;
    const int a = g.builder.AddDisk(50000), b = g.builder.AddDisk(50000), c = g.builder.AddDisk(50000);
    // Striped columns stored 2, 0, 1; spanned extents stored last first.
    LdmImageBuilder::Volume striped;
    striped.size = 3 * 1024;
    striped.components.push_back({1, {{c, 0, 1024, 0, 2}, {a, 0, 1024, 0, 0}, {b, 0, 1024, 0, 1}}});
    const int s = g.builder.AddVolume(striped);
    LdmImageBuilder::Volume spanned;
    spanned.size = 2000;
    spanned.components.push_back({2, {{b, 5000, 1000, 1000, 0}, {a, 5000, 1000, 0, 0}}});
    const int p = g.builder.AddVolume(spanned);
    g.builder.StampVolume(s, 7);
    g.builder.StampVolume(p, 8);
    ASSERT_EQ(g.Parse(), 2);
    EXPECT_TRUE(ReadsStamped(g.At(0)->device, 7, 0, 3072));
    EXPECT_TRUE(ReadsStamped(g.At(1)->device, 8, 0, 2000));
}

// A sector read from the volume carries the builder's stamp for its number.
void ExpectStamped(const uint8_t* sector, uint64_t tag, uint64_t number) {
    uint64_t t = 0, s = 0;
    EXPECT_TRUE(CMemoryDisk::ReadStamp(sector, &t, &s) && t == tag && s == number)
        << "sector " << number << " holds tag " << t << " sector " << s;
}

// The sum of run(first, count) over the volume in runs of 256 sectors, the
// run read into b.
uint64_t SumOverRuns(IDynamicDevice* device, std::vector<uint8_t>* b,
                     const std::function<uint64_t(uint64_t first, uint64_t count)>& run) {
    b->resize(256 * 512);
    uint64_t sum = 0;
    const uint64_t size = device->GetSectorCount();
    for (uint64_t first = 0; first < size; first += 256) sum += run(first, std::min<uint64_t>(256, size - first));
    return sum;
}

// Every sector of the volume reads as the builder stamped it, or as zeros
// counted unreadable: nothing is other data taken for the volume's own.
// Returns the sectors read as zeros. (A mirror also counts what a plex
// failed to give before the other plex was tried.)
uint64_t ExpectSoundOrFlagged(IDynamicDevice* device, uint64_t tag) {
    std::vector<uint8_t> b;
    return SumOverRuns(device, &b, [&](uint64_t first, uint64_t count) {
        const uint64_t before = GetThreadUnreadableSectors();
        EXPECT_TRUE(device->Read(b.data(), first, count, 512)) << first;
        const uint64_t counted = GetThreadUnreadableSectors() - before;
        uint64_t zeros = 0;
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* sector = b.data() + i * 512;
            if (std::all_of(sector, sector + 512, [](uint8_t x) { return x == 0; }))
                ++zeros;
            else
                ExpectStamped(sector, tag, first + i);
        }
        EXPECT_GE(counted, zeros) << "zeros not counted unreadable from sector " << first;
        return zeros;
    });
}

// What a reader of the volume learns of its sectors: those it would write
// flagged, because a read gave them counted doubtful (read from a stale
// member or a disputed extent) or could not give them (a one-sector read
// fails).
struct Flagged {
    uint64_t doubtful = 0;
    uint64_t lost = 0;
    bool operator==(const Flagged&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Flagged& f) {
    return os << "{doubtful " << f.doubtful << ", lost " << f.lost << "}";
}

// What recovery would take whole of the volume (a run read true with no
// unreadable or doubtful sector counted, else each sector read true alone
// with none counted doubtful) must carry the builder's stamp for that very
// sector; a sector read counted doubtful carries the stamp doubtfulTag for
// it, when that is not 0.
Flagged ExpectWholeOnlyWhereRight(IDynamicDevice* device, uint64_t tag, uint64_t doubtfulTag = 0) {
    std::vector<uint8_t> b;
    Flagged flagged;
    SumOverRuns(device, &b, [&](uint64_t first, uint64_t count) -> uint64_t {
        const uint64_t unreadable = GetThreadUnreadableSectors();
        const uint64_t doubtful = GetThreadDoubtfulSectors();
        if (device->Read(b.data(), first, count, 512) && GetThreadUnreadableSectors() == unreadable &&
            GetThreadDoubtfulSectors() == doubtful) {
            for (uint64_t i = 0; i < count; ++i) ExpectStamped(b.data() + i * 512, tag, first + i);
            return 0;
        }
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t before = GetThreadDoubtfulSectors();
            if (!device->Read(b.data(), first + i, 1, 512)) {
                ++flagged.lost;
            } else if (GetThreadDoubtfulSectors() != before) {
                ++flagged.doubtful;
                if (doubtfulTag) ExpectStamped(b.data(), doubtfulTag, first + i);
            } else {
                ExpectStamped(b.data(), tag, first + i);
            }
        }
        return 0;
    });
    return flagged;
}

IDynamicDevice* ByKind(const VolumeInfoList& out, int kind, CDynamicVolumeInfo** info = nullptr) {
    for (CDynamicVolumeInfo* i : out)
        if (i->device->GetVolumeKind() == kind) {
            if (info) *info = i;
            return i->device;
        }
    return nullptr;
}

TEST(LdmAssembly, ADiskOfAnotherGroupIsNoMemberOfItsFormerGroup) {
    // The third disk of a group taken by a disk of another group, which
    // carries that group's database and keeps the identity it has there: the
    // same as the one it replaces, as the builder numbers disks alike.
    LdmImageBuilder home("HomeDg", 1), away("AwayDg", 2);
    for (int i = 0; i < 3; ++i) {
        home.AddDisk(30000);
        away.AddDisk(30000);
    }
    home.StampVolume(home.AddStriped({0, 1, 2}, 0, 1024), 1);
    away.StampVolume(away.AddStriped({0, 1, 2}, 0, 1024), 2);  // where the home volume's third column was
    away.StampVolume(away.AddSimple(2, 8000, 500), 3);
    // Sequences are compared within a group only: the other's newer one
    // leaves this group's databases current.
    away.SetSequence(1000);
    std::vector<std::unique_ptr<CMemoryDisk>> disks;
    std::vector<CDevice*> list;
    for (int i = 0; i < 3; ++i) {
        const LdmImageBuilder& b = i < 2 ? home : away;
        disks.push_back(std::make_unique<CMemoryDisk>(b.DiskSectors(i)));
        disks.back()->SetSectors(b.Sectors(i));
        list.push_back(disks.back().get());
    }
    VolumeInfoList out;
    ASSERT_EQ(CLdmParser().Parse(&list, &out), 3);
    auto at = [&](size_t i) { return *std::next(out.begin(), static_cast<long>(i)); };
    // The home volume lacks its third disk; the away volume, found on the
    // moved disk, lacks the two it left; the away disk's own simple volume is
    // whole.
    EXPECT_EQ(at(0)->missingDisks, std::vector<std::string>{"Disk3"});
    EXPECT_EQ(ExpectSoundOrFlagged(at(0)->device, 1), 1024u);
    EXPECT_EQ(at(1)->missingDisks, (std::vector<std::string>{"Disk1", "Disk2"}));
    EXPECT_EQ(ExpectSoundOrFlagged(at(1)->device, 2), 2048u);
    EXPECT_EQ(at(2)->device->GetVolumeKind(), DVK_SIMPLE);
    EXPECT_TRUE(at(2)->missingDisks.empty());
    EXPECT_EQ(ExpectSoundOrFlagged(at(2)->device, 3), 0u);
    for (auto* info : out) delete info->device;
    FreeVolumeInfoList(&out);
}

TEST(LdmAssembly, MissingDisksAreNamedWhereTheLayoutCannotDoWithoutThem) {
    Group g;
    const int a = g.builder.AddDisk(30000), b = g.builder.AddDisk(30000), c = g.builder.AddDisk(30000),
              d = g.builder.AddDisk(30000);
    g.builder.StampVolume(g.builder.AddSpanned({{a, 0, 1000, 0, 0}, {b, 0, 1000, 0, 0}}), 1);
    g.builder.StampVolume(g.builder.AddStriped({a, b, c}, 2000, 1024), 2);
    g.builder.StampVolume(g.builder.AddRaid5({a, b, c}, 4000, 1024), 3);
    LdmImageBuilder::Volume mirror;  // two spanned plexes
    mirror.size = 2000;
    mirror.components.push_back({2, {{a, 8000, 1000, 0, 0}, {b, 8000, 1000, 1000, 0}}});
    mirror.components.push_back({2, {{c, 8000, 1000, 0, 0}, {d, 8000, 1000, 1000, 0}}});
    g.builder.StampVolume(g.builder.AddVolume(mirror), 4);

    struct Expected {
        std::vector<std::string> missing;
        uint64_t flagged;
    };
    using Names = std::vector<std::string>;
    struct Case {
        std::vector<int> present;
        // By kind; a kind not named is not listed.
        std::map<int, Expected> volumes;
    };
    const std::vector<Case> cases = {
        {{a, b, c, d}, {{DVK_SPANNED, {{}, 0}}, {DVK_STRIPED, {{}, 0}}, {DVK_RAID5, {{}, 0}}, {DVK_MIRROR, {{}, 0}}}},
        // One RAID-5 column is rebuilt, one whole plex reads the mirror.
        {{a, c, d},
         {{DVK_SPANNED, {Names{"Disk2"}, 1000}},
          {DVK_STRIPED, {Names{"Disk2"}, 1024}},
          {DVK_RAID5, {{}, 0}},
          {DVK_MIRROR, {{}, 0}}}},
        // Neither plex whole: the second half is on neither.
        {{a, c},
         {{DVK_SPANNED, {Names{"Disk2"}, 1000}},
          {DVK_STRIPED, {Names{"Disk2"}, 1024}},
          {DVK_RAID5, {{}, 0}},
          {DVK_MIRROR, {Names{"Disk2", "Disk4"}, 1000}}}},
        {{a},
         {{DVK_SPANNED, {Names{"Disk2"}, 1000}},
          {DVK_STRIPED, {Names{"Disk2", "Disk3"}, 2048}},
          {DVK_MIRROR, {Names{"Disk2", "Disk3", "Disk4"}, 1000}}}},
        // Nothing of the spanned volume is here.
        {{c},
         {{DVK_STRIPED, {Names{"Disk1", "Disk2"}, 2048}}, {DVK_MIRROR, {Names{"Disk1", "Disk2", "Disk4"}, 1000}}}},
    };
    const std::map<int, uint64_t> tags = {{DVK_SPANNED, 1}, {DVK_STRIPED, 2}, {DVK_RAID5, 3}, {DVK_MIRROR, 4}};
    for (const Case& k : cases) {
        SCOPED_TRACE("disks present: " + std::to_string(k.present.size()) + ", first " + std::to_string(k.present[0]));
        ASSERT_EQ(g.Parse(k.present), static_cast<int>(k.volumes.size()));
        for (const auto& [kind, expected] : k.volumes) {
            SCOPED_TRACE("kind " + std::to_string(kind));
            CDynamicVolumeInfo* info = nullptr;
            ASSERT_NE(ByKind(g.out, kind, &info), nullptr);
            EXPECT_EQ(info->missingDisks, expected.missing);
            EXPECT_EQ(ExpectSoundOrFlagged(info->device, tags.at(kind)), expected.flagged);
        }
    }
}

TEST(LdmAssembly, TheNewestDatabaseDescribesTheGroupAndAStaleMembersSectorsAreReadFlagged) {
    struct Layout {
        const char* name;
        int kind;
        std::function<int(LdmImageBuilder&)> add;  // the same in both databases
        std::set<int> on;       // the disks it lies on
        bool redundant;         // the other members give a stale one's sectors
        uint64_t onStale;       // its sectors on a stale disk of it
    };
    const std::vector<Layout> layouts = {
        {"simple", DVK_SIMPLE, [](LdmImageBuilder& b) { return b.AddSimple(0, 1000, 1000); }, {0}, false, 1000},
        {"spanned", DVK_SPANNED,
         [](LdmImageBuilder& b) { return b.AddSpanned({{0, 1000, 1000, 0, 0}, {1, 3000, 1000, 0, 0}}); }, {0, 1},
         false, 1000},
        {"striped", DVK_STRIPED, [](LdmImageBuilder& b) { return b.AddStriped({0, 1, 2}, 1000, 1024); }, {0, 1, 2},
         false, 1024},
        {"mirror", DVK_MIRROR,
         [](LdmImageBuilder& b) { return b.AddMirror({0, 1000, 2000, 0, 0}, {1, 5000, 2000, 0, 0}); }, {0, 1}, true,
         0},
        {"RAID-5", DVK_RAID5, [](LdmImageBuilder& b) { return b.AddRaid5({0, 1, 2}, 1000, 1024); }, {0, 1, 2}, true,
         0},
    };
    for (const Layout& layout : layouts)
        for (int stale : {0, 1, 2}) {
            SCOPED_TRACE(std::string(layout.name) + ", disk " + std::to_string(stale) + " stale");
            // The stale disk missed the last writes to the volume and the
            // deletion of another: what it holds of the volume is older.
            Group g;
            g.AddAgedDisks(3, 40, 31);
            g.stale = stale;
            g.builder.StampVolume(layout.add(g.builder), 2);
            g.before.StampVolume(layout.add(g.before), 1);
            g.before.StampVolume(g.before.AddSimple(stale, 20000, 500), 3);
            const bool onStale = layout.on.count(stale) != 0;
            for (const std::vector<int>& order : {std::vector<int>{0, 1, 2}, {2, 1, 0}, {1, 2, 0}}) {
                SCOPED_TRACE("disk " + std::to_string(order[0]) + " first");
                ASSERT_EQ(g.Parse(order), 1);
                EXPECT_EQ(g.At(0)->device->GetVolumeKind(), layout.kind);
                EXPECT_TRUE(g.At(0)->missingDisks.empty());
                EXPECT_EQ(g.At(0)->staleDisks,
                          onStale ? std::vector<std::string>{"Disk" + std::to_string(stale + 1)}
                                  : std::vector<std::string>{});
                // Simple, spanned and striped volumes read the stale disk as
                // it is, counted doubtful; the others never take it.
                const Flagged expected{onStale && !layout.redundant ? layout.onStale : 0, 0};
                EXPECT_EQ(ExpectWholeOnlyWhereRight(g.At(0)->device, 2, 1), expected);
            }
        }
}

TEST(LdmAssembly, AStaleMirrorPlexIsReadOnlyWhereTheCurrentOneFailsAndFlagged) {
    for (int stale : {0, 1}) {
        SCOPED_TRACE("disk " + std::to_string(stale) + " stale");
        Group g;
        g.AddAgedDisks(2, 9, 8);
        g.stale = stale;
        g.builder.StampVolume(g.builder.AddMirror({0, 1000, 2000, 0, 0}, {1, 1000, 2000, 0, 0}), 2);
        g.before.StampVolume(g.before.AddMirror({0, 1000, 2000, 0, 0}, {1, 1000, 2000, 0, 0}), 1);
        ASSERT_EQ(g.Parse(), 1);
        IDynamicDevice* mirror = g.At(0)->device;
        // Sectors 100 to 109 of the volume unreadable on the current plex:
        // the stale plex gives them, counted unreadable, never taken whole.
        CMemoryDisk* current = g.disks[static_cast<size_t>(1 - stale)].get();
        current->SetFailMode(CMemoryDisk::FailMode::kLikeDisk);
        for (uint64_t s = 0; s < 10; ++s) current->FailSector(g.builder.DataStart(1 - stale) + 1000 + 100 + s);
        EXPECT_EQ(ExpectWholeOnlyWhereRight(mirror, 2), (Flagged{0, 10}));
        std::vector<uint8_t> b(512);
        const uint64_t counted = GetThreadUnreadableSectors();
        const uint64_t doubtful = GetThreadDoubtfulSectors();
        EXPECT_FALSE(mirror->Read(b.data(), 105, 1, 512));
        EXPECT_GT(GetThreadUnreadableSectors(), counted);
        EXPECT_EQ(GetThreadDoubtfulSectors(), doubtful);  // one cause, not two
        uint64_t tag = 0, sector = 0;
        EXPECT_TRUE(CMemoryDisk::ReadStamp(b.data(), &tag, &sector) && tag == 1 && sector == 105);
    }
}

TEST(LdmAssembly, AStaleMemberDoesNotStandInForAMissingOneInTheListing) {
    Group g;
    g.AddAgedDisks(3, 40, 31);
    g.stale = 1;
    for (LdmImageBuilder* b : {&g.builder, &g.before}) {
        b->AddMirror({1, 1000, 2000, 0, 0}, {2, 1000, 2000, 0, 0});
        b->AddRaid5({0, 1, 2}, 4000, 1024);
        b->AddSimple(1, 8000, 500);
    }
    // Disk3 missing, Disk2 stale: the mirror's only plex with all its disks
    // and one RAID-5 column are stale, so neither reads whole without Disk3.
    // The simple volume lacks no disk; its reads are flagged.
    ASSERT_EQ(g.Parse({0, 1}), 3);
    CDynamicVolumeInfo* info = nullptr;
    ASSERT_NE(ByKind(g.out, DVK_MIRROR, &info), nullptr);
    EXPECT_EQ(info->missingDisks, std::vector<std::string>{"Disk3"});
    ASSERT_NE(ByKind(g.out, DVK_RAID5, &info), nullptr);
    EXPECT_EQ(info->missingDisks, std::vector<std::string>{"Disk3"});
    ASSERT_NE(ByKind(g.out, DVK_SIMPLE, &info), nullptr);
    EXPECT_TRUE(info->missingDisks.empty());
}

TEST(LdmAssembly, AMemberWhoseDatabaseTellsNoSequenceIsStaleBesideOnesThatDo) {
    Group g;
    g.AddAgedDisks(2, 5, 5);
    g.stale = 1;
    g.builder.StampVolume(g.builder.AddMirror({0, 1000, 2000, 0, 0}, {1, 1000, 2000, 0, 0}), 2);
    g.before.StampVolume(g.before.AddMirror({0, 1000, 2000, 0, 0}, {1, 1000, 2000, 0, 0}), 1);
    g.before.StampVolume(g.before.AddSimple(1, 20000, 500), 3);
    for (bool undated : {false, true}) {
        SCOPED_TRACE(undated ? "no VMDB on the older disk" : "both dated alike");
        // Disk 1 is read first (its plex is the first); dated alike, both
        // databases are current and its plex is read. One copy describes
        // the group: undated, the dated one; dated alike, the one with more
        // records, whose simple volume the other does not describe.
        const uint64_t vmdb = g.before.DatabaseStart(1) + 17;
        g.editStale = [undated, vmdb](LdmImageBuilder::SectorMap* sectors) {
            if (undated) sectors->erase(vmdb);
        };
        ASSERT_EQ(g.Parse({1, 0}), undated ? 1 : 2);
        IDynamicDevice* mirror = ByKind(g.out, DVK_MIRROR);
        ASSERT_NE(mirror, nullptr);
        EXPECT_EQ(ExpectWholeOnlyWhereRight(mirror, undated ? 2 : 1), Flagged{});
        if (IDynamicDevice* simple = ByKind(g.out, DVK_SIMPLE)) {
            EXPECT_EQ(ExpectWholeOnlyWhereRight(simple, 3, 3), (Flagged{500, 0}));
        }
    }
}

// A spanned volume over three disks as two copies of the group's database
// describe it: mine, and theirs whose third extent lies elsewhere on disk 3.
void AddSpannedOfThree(LdmImageBuilder* b, uint64_t thirdStart) {
    b->StampVolume(b->AddSpanned({{0, 1000, 1000, 0, 0}, {1, 3000, 1000, 0, 0}, {2, thirdStart, 1000, 0, 0}}), 2);
}

TEST(LdmAssembly, CopiesOfOneSequenceThatDisagreeListOneLayoutAndDisputeWhereTheyDiffer) {
    struct Case {
        const char* what;
        std::vector<bool> theirs;  // disk i carries their copy
        bool theirsMore;           // theirs also has a simple volume
        bool mineListed;
    };
    const std::vector<Case> cases = {
        // Two disks say one thing, the third another: the two describe the group.
        {"theirs on disk 3", {false, false, true}, true, true},
        {"theirs on disks 1 and 2", {true, true, false}, true, false},
        // One against one: the copy with more records, else that of the disk
        // of the lowest identity.
        {"theirs on disk 2 of two", {false, true}, false, true},
        {"theirs on disk 1 of two", {true, false}, false, false},
        {"theirs, with more, on disk 2 of two", {false, true}, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Group g;
        LdmImageBuilder theirs;
        for (size_t i = 0; i < k.theirs.size(); ++i) {
            g.builder.AddDisk(30000);
            theirs.AddDisk(30000);
        }
        g.builder.SetSequence(40);
        theirs.SetSequence(40);
        // The copies differ in where the last extent lies; theirs also has a
        // simple volume mine has not.
        const int last = static_cast<int>(k.theirs.size()) - 1;
        if (k.theirs.size() == 3) {
            AddSpannedOfThree(&g.builder, 5000);
            AddSpannedOfThree(&theirs, 7000);
        } else {
            g.builder.StampVolume(g.builder.AddSpanned({{0, 1000, 1000, 0, 0}, {1, 3000, 1000, 0, 0}}), 2);
            theirs.StampVolume(theirs.AddSpanned({{0, 1000, 1000, 0, 0}, {1, 7000, 1000, 0, 0}}), 2);
        }
        if (k.theirsMore) theirs.StampVolume(theirs.AddSimple(0, 20000, 500), 3);
        const uint64_t lastStart = k.theirs.size() == 3 ? (k.mineListed ? 5000 : 7000) : (k.mineListed ? 3000 : 7000);
        const LdmImageBuilder& listed = k.mineListed ? g.builder : theirs;
        for (bool reversed : {false, true}) {
            SCOPED_TRACE(reversed ? "listed last first" : "listed in order");
            std::vector<std::pair<const LdmImageBuilder*, int>> members;
            for (size_t i = 0; i < k.theirs.size(); ++i)
                members.emplace_back(k.theirs[i] ? &theirs : &g.builder, static_cast<int>(i));
            if (reversed) std::reverse(members.begin(), members.end());
            ASSERT_EQ(g.ParseCopies(members), k.mineListed || !k.theirsMore ? 1 : 2);
            IDynamicDevice* d = ByKind(g.out, DVK_SPANNED);
            ASSERT_NE(d, nullptr);
            ExtentList extents;
            d->GetExtents(&extents);
            ASSERT_EQ(extents.size(), k.theirs.size());
            EXPECT_EQ(extents.back()->diskStart, listed.DataStart(last) + lastStart);
            for (const tagVoulumePart* e : extents) {
                EXPECT_EQ(e->disputed, e == extents.back());
                EXPECT_FALSE(e->stale);
            }
            // The disk holds the other copy's volume there, or nothing.
            EXPECT_EQ(ExpectWholeOnlyWhereRight(d, 2), (Flagged{1000, 0}));
            // A volume only one copy describes is disputed whole.
            if (IDynamicDevice* simple = ByKind(g.out, DVK_SIMPLE)) {
                EXPECT_EQ(ExpectWholeOnlyWhereRight(simple, 3, k.theirs[0] ? 3 : 0), (Flagged{500, 0}));
            }
        }
    }
}

TEST(LdmAssembly, ACurrentMemberWhoseDatabaseCannotBeReadLeavesTheOlderLayoutDisputed) {
    // Disk 1 holds the newest copy, which describes a simple volume made on
    // disk 3 while disks 2 and 3 were away; theirs is older.
    Group g;
    g.AddAgedDisks(3, 40, 31);
    for (LdmImageBuilder* b : {&g.builder, &g.before}) AddSpannedOfThree(b, 5000);
    g.builder.StampVolume(g.builder.AddSimple(2, 9000, 500), 3);
    struct Case {
        const char* what;
        std::function<void(CMemoryDisk*)> damage;
        Flagged flagged;
    };
    const uint64_t database = g.builder.DatabaseStart(0);
    const std::vector<Case> cases = {
        // Nothing of its copy can be read: it may describe anything.
        {"its database unreadable",
         [database](CMemoryDisk* d) {
             for (uint64_t s = 0; s < 2048; ++s) d->FailSector(database + s);
         },
         {3000, 0}},
        // Only its sequence is lost: it describes the volume alike, but its
        // age is unknown, so its own extent is read counted doubtful.
        {"its VMDB unreadable",
         [database](CMemoryDisk* d) {
             d->SetFailMode(CMemoryDisk::FailMode::kLikeDisk);
             d->FailSector(database + 17);
         },
         {1000, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        for (const std::vector<int>& order : {std::vector<int>{0, 1, 2}, {2, 1, 0}}) {
            SCOPED_TRACE("disk " + std::to_string(order[0]) + " first");
            Group copies;
            std::vector<std::unique_ptr<CMemoryDisk>> disks(3);
            std::vector<CDevice*> list;
            for (int i : order) {
                const LdmImageBuilder& b = i == 0 ? g.builder : g.before;
                disks[static_cast<size_t>(i)] = std::make_unique<CMemoryDisk>(b.DiskSectors(i));
                disks[static_cast<size_t>(i)]->SetSectors(b.Sectors(i));
                if (i == 0) k.damage(disks[0].get());
                list.push_back(disks[static_cast<size_t>(i)].get());
            }
            ASSERT_EQ(CLdmParser().Parse(&list, &copies.out), 1);
            IDynamicDevice* d = copies.At(0)->device;
            EXPECT_EQ(d->GetVolumeKind(), DVK_SPANNED);
            EXPECT_EQ(copies.At(0)->staleDisks, std::vector<std::string>{"Disk1"});
            EXPECT_EQ(ExpectWholeOnlyWhereRight(d, 2, 2), k.flagged);
        }
    }
}

// Every block of a record, in every database copy of the disk's sectors, no
// longer taken for one; or, with edit, changed in place.
void DamageRecord(LdmImageBuilder::SectorMap* sectors, uint8_t type, const std::string& name,
                  const std::function<void(uint8_t* block)>& edit = nullptr) {
    for (auto& [at, bytes] : *sectors)
        for (size_t off = 0; off + 128 <= bytes.size(); off += 128) {
            uint8_t* block = bytes.data() + off;
            if (std::memcmp(block, "VBLK", 4) != 0 || block[0x13] != type) continue;
            const size_t nameAt = 0x18 + 1 + block[0x18];  // after the var id
            if (std::string(reinterpret_cast<char*>(block + nameAt + 1), block[nameAt]) != name) continue;
            if (edit)
                edit(block);
            else
                block[0] = 0;
        }
}

TEST(LdmAssembly, AVolumeWhoseDatabaseLacksMemberRecordsIsNotBuilt) {
    LdmImageBuilder builder;
    const int a = builder.AddDisk(30000), b = builder.AddDisk(30000), c = builder.AddDisk(30000);
    builder.AddStriped({a, b, c}, 0, 1024);                                  // partitions Disk1-01, Disk2-01, Disk3-01
    builder.AddRaid5({a, b, c}, 4000, 1024);                                 // Disk1-02, Disk2-02, Disk3-02
    LdmImageBuilder::Volume mirror;  // a simple plex (Disk3-03) and a striped one (Disk1-03, Disk2-03), read first
    mirror.size = 512;
    mirror.components.push_back({2, {{c, 8000, 512, 0, 0}}});
    mirror.components.push_back({1, {{a, 8000, 256, 0, 0}, {b, 8000, 256, 0, 1}}});
    builder.StampVolume(builder.AddVolume(mirror), 4);
    struct Case {
        const char* what;
        std::function<void(LdmImageBuilder::SectorMap*)> damage;
        std::vector<int> kinds;  // what is still listed
    };
    const std::vector<Case> cases = {
        {"nothing lost", [](LdmImageBuilder::SectorMap*) {}, {DVK_STRIPED, DVK_RAID5, DVK_MIRROR}},
        // Two columns would be mapped as if they were all.
        {"a striped column", [](auto* s) { DamageRecord(s, 0x33, "Disk3-01"); }, {DVK_RAID5, DVK_MIRROR}},
        {"a RAID-5 column", [](auto* s) { DamageRecord(s, 0x33, "Disk2-02"); }, {DVK_STRIPED, DVK_MIRROR}},
        // The striped component declares two partitions of its three columns.
        {"a partition count",
         [](auto* s) {
             DamageRecord(s, 0x32, "Volume1-01", [](uint8_t* block) {
                 size_t at = 0x18;
                 at += 1 + block[at];  // id
                 at += 1 + block[at];  // name
                 at += 1 + block[at];  // state
                 at += 1 + 4;          // type, 4 bytes
                 ASSERT_EQ(block[at], 1);
                 ASSERT_EQ(block[at + 1], 3);
                 block[at + 1] = 2;
             });
         },
         {DVK_RAID5, DVK_MIRROR}},
        // The mirror is read through the plex the database still describes.
        {"a column of a plex", [](auto* s) { DamageRecord(s, 0x33, "Disk1-03"); }, {DVK_STRIPED, DVK_RAID5, DVK_MIRROR}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<std::unique_ptr<CMemoryDisk>> disks;
        std::vector<CDevice*> list;
        for (int i : {a, b, c}) {
            LdmImageBuilder::SectorMap sectors = builder.Sectors(i);
            k.damage(&sectors);
            disks.push_back(std::make_unique<CMemoryDisk>(builder.DiskSectors(i)));
            disks.back()->SetSectors(sectors);
            list.push_back(disks.back().get());
        }
        VolumeInfoList out;
        CLdmParser().Parse(&list, &out);
        std::vector<int> kinds;
        for (CDynamicVolumeInfo* info : out) kinds.push_back(info->device->GetVolumeKind());
        EXPECT_EQ(kinds, k.kinds);
        if (IDynamicDevice* mirror = ByKind(out, DVK_MIRROR)) {
            EXPECT_EQ(mirror->GetSectorCount(), 512u);
            EXPECT_TRUE(ReadsStamped(mirror, 4, 0, 512));
        }
        for (auto* info : out) delete info->device;
        FreeVolumeInfoList(&out);
    }
}

TEST(LdmAssembly, AVolumeInEveryDiskOfItsGroupIsListedOnce) {
    Group g;
    const int a = g.builder.AddDisk(50000), b = g.builder.AddDisk(50000);
    g.builder.AddStriped({a, b}, 0, 1024);
    g.builder.AddSimple(b, 4000, 100);
    EXPECT_EQ(g.Parse(), 2);
}

// The boot sector of a FAT32 volume of `total` sectors.
std::vector<uint8_t> Fat32BootSector(uint32_t total) {
    std::vector<uint8_t> s(512, 0);
    const uint8_t jump[] = {0xEB, 0x58, 0x90};
    std::memcpy(s.data(), jump, 3);
    std::memcpy(s.data() + 3, "MSDOS5.0", 8);
    s[11] = 0x00, s[12] = 0x02;  // 512 bytes per sector
    s[13] = 8;                   // sectors per cluster
    s[14] = 32;                  // reserved
    s[16] = 2;                   // FATs
    s[21] = 0xF8;
    std::memcpy(s.data() + 32, &total, 4);
    const uint32_t fatSectors = 1000;
    std::memcpy(s.data() + 36, &fatSectors, 4);
    s[44] = 2;  // root cluster
    s[66] = 0x29;
    std::memcpy(s.data() + 82, "FAT32   ", 8);
    s[510] = 0x55, s[511] = 0xAA;
    return s;
}

TEST(LdmAssembly, AMemberSmallerThanItsExtentTakesTheSizeFromTheBootSector) {
    Group g;
    const int a = g.builder.AddDisk(60000);
    g.builder.AddSimple(a, 0, 80000, 0x0C);  // the extent runs past the disk
    const int unformatted = g.builder.AddSimple(a, 20000, 90000, 0x83);
    const auto boot = Fat32BootSector(45000);
    g.builder.WriteVolume(0, 0, boot.data(), 1);
    (void)unformatted;
    ASSERT_EQ(g.Parse(), 2);
    EXPECT_EQ(g.At(0)->sectorCount, 45000u);
    EXPECT_EQ(g.At(0)->fileSystemCode, FS_FAT32);
    // Neither FAT nor NTFS: the record's size, not one sector.
    EXPECT_EQ(g.At(1)->sectorCount, 90000u);
    EXPECT_EQ(g.At(1)->fileSystemCode, FS_UNKNOWN);
    EXPECT_STREQ(g.At(1)->label, "");
}

TEST(LdmAssembly, DisksOfRawGuidRecordsAreFound) {
    Group g;
    const int a = g.builder.AddDisk(50000);
    g.builder.SetGuidDiskRecord(a, true);
    g.builder.AddSimple(a, 0, 1000);
    ASSERT_EQ(g.Parse(), 1);
    ExtentList extents;
    g.At(0)->device->GetExtents(&extents);
    EXPECT_EQ(extents.front()->disk, g.disks[0].get());
}

TEST(LdmAssembly, AMemberDiskStaysDynamicByItsTableMark) {
    LdmImageBuilder builder;
    const int mbr = builder.AddDisk(50000), gpt = builder.AddDisk(50000, true);
    for (int disk : {mbr, gpt}) {
        CMemoryDisk d(50000);
        d.SetSectors(builder.Sectors(disk));
        EXPECT_TRUE(CLdmParser::IsStillDynamicDisk(&d)) << disk;
        // Turned basic: the table rewritten without the mark.
        std::vector<uint8_t> zero(512, 0), basic = builder.Sectors(mbr).at(0);
        basic[446 + 4] = 0x07;
        d.SetSector(2, zero.data());
        d.SetSector(0, basic.data());
        EXPECT_FALSE(CLdmParser::IsStillDynamicDisk(&d)) << disk;
        d.FailSector(2);
        EXPECT_FALSE(CLdmParser::IsStillDynamicDisk(&d));
    }
}

// The enumerator over builder images injected as disks.
struct Injected {
    TempDir dir;
    LdmImageBuilder builder;
    // The disk numbered stale (when not -1) is before's: an older database.
    LdmImageBuilder before;
    int stale = -1;
    CDeviceEnumerator enumerator;
    ~Injected() {
        enumerator.ClearLists();
        platform::ClearInjectedDisks();
    }
    // Each disk's product is "disk<number>" unless `products` names it.
    void Enumerate(const std::vector<int>& present, const std::vector<int>& buses = {},
                   const std::vector<uint32_t>& sectorSizes = {}, const std::vector<std::string>& products = {}) {
        std::vector<platform::DiskInfo> infos;
        for (size_t k = 0; k < present.size(); ++k) {
            const int i = present[k];
            platform::DiskInfo info;
            info.path = dir.File("disk" + std::to_string(i) + ".img");
            ASSERT_TRUE((i == stale ? before : builder).WriteImage(i, info.path));
            info.bytesPerSector = k < sectorSizes.size() ? sectorSizes[k] : 512;
            info.busType = k < buses.size() ? buses[k] : platform::kBusFileBacked;
            info.product = k < products.size() ? products[k] : "disk" + std::to_string(i);
            infos.push_back(info);
        }
        platform::SetInjectedDisks(infos);
        platform::SetInjectedMountTable("", dir.File("no-sysfs"));
        enumerator.ClearLists();
        enumerator.EnumDevices();
    }
    std::vector<PartitionStruct*> Dynamic() {
        std::vector<PartitionStruct*> out;
        for (PartitionStruct* p : *enumerator.GetPartitionList())
            if (p->m_dynamic) out.push_back(p);
        return out;
    }
};

TEST(DynamicVolumeList, VolumesAreListedAfterTheBasicPartitionsThroughTheirDevices) {
    Injected in;
    const int a = in.builder.AddDisk(40000), b = in.builder.AddDisk(40000);
    in.builder.AddSimple(a, 10000, 20000);
    in.builder.AddSpanned({{a, 0, 5000, 0, 0}, {b, 0, 7000, 0, 0}});
    in.Enumerate({a, b}, {platform::kBusFileBacked, platform::kBusUsb});
    const auto listed = in.Dynamic();
    ASSERT_EQ(listed.size(), 2u);
    const auto& all = *in.enumerator.GetPartitionList();
    EXPECT_EQ(all.back(), listed.back());
    const std::vector<CDevice*>& devices = *in.enumerator.GetDeviceList();

    const PartitionStruct* simple = listed[0];
    EXPECT_EQ(simple->m_members[0].m_disk, devices[0]);
    EXPECT_EQ(simple->m_members[0].m_firstSector, 63u + 10000u);
    EXPECT_EQ(simple->m_members[0].m_sectorCount, 20000u);
    EXPECT_EQ(simple->MemberCount(), 1u);
    EXPECT_EQ(simple->m_volumeDevice->GetSectorCount(), 20000u);
    EXPECT_NE(dynamic_cast<IDynamicDevice*>(simple->m_volumeDevice), nullptr);
    EXPECT_EQ(simple->m_bitLocker, 0);
    EXPECT_EQ(simple->m_usb, 0);
    EXPECT_EQ(simple->m_driveLetter, 0);
    EXPECT_STREQ(simple->m_diskText, "disk0  ");

    const PartitionStruct* spanned = listed[1];
    EXPECT_EQ(spanned->m_members[0].m_disk, devices[0]);
    EXPECT_EQ(spanned->m_members[0].m_sectorCount, 12000u);  // the whole volume
    EXPECT_EQ(spanned->m_volumeDevice->GetSectorCount(), 12000u);
    EXPECT_EQ(spanned->m_usb, 0);
    EXPECT_STREQ(spanned->m_diskText, "disk0  ");  // whole: nothing added

    // The first disk gone: the spanned volume is read through its second.
    in.Enumerate({b}, {platform::kBusUsb});
    const auto second = in.Dynamic();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0]->m_members[0].m_firstSector, 63u);
    EXPECT_EQ(second[0]->m_usb, 1);
    // Listed, but not as a whole volume: the disk it lacks is named.
    EXPECT_STREQ(second[0]->m_diskText, "disk1  USB Device\nMissing disks: Disk1");
    std::vector<uint8_t> sector(512);
    EXPECT_FALSE(second[0]->m_volumeDevice->Read(sector.data(), 0, 1, 512));  // on the missing disk
    EXPECT_TRUE(second[0]->m_volumeDevice->Read(sector.data(), 5000, 1, 512));
}

TEST(DynamicVolumeList, AMirrorWhoseFirstPlexIsMissingIsReadThroughTheSecond) {
    Injected in;
    const int a = in.builder.AddDisk(40000), b = in.builder.AddDisk(40000);
    in.builder.AddMirror({a, 100, 3000, 0, 0}, {b, 200, 3000, 0, 0});
    in.Enumerate({b});
    const auto listed = in.Dynamic();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]->m_members[0].m_firstSector, 63u + 200u);
}

TEST(DynamicVolumeList, DisksOfAnOlderDatabaseAreNamedAndAMirrorIsListedOnACurrentOne) {
    Injected in;
    for (LdmImageBuilder* b : {&in.builder, &in.before}) {
        for (int i = 0; i < 3; ++i) b->AddDisk(40000);
        b->AddSpanned({{0, 0, 5000, 0, 0}, {1, 0, 5000, 0, 0}, {2, 0, 5000, 0, 0}});
        b->AddMirror({0, 10000, 3000, 0, 0}, {1, 10000, 3000, 0, 0});
    }
    in.builder.SetSequence(20);
    in.before.SetSequence(19);
    in.builder.AddSimple(2, 20000, 1000);  // made while the older disk was away
    for (int stale : {0, 1}) {
        SCOPED_TRACE("disk " + std::to_string(stale) + " stale");
        in.stale = stale;
        in.Enumerate({0, 1, 2});
        const auto listed = in.Dynamic();
        ASSERT_EQ(listed.size(), 3u);
        const std::vector<CDevice*>& devices = *in.enumerator.GetDeviceList();
        // Named as the disk rows name it, not by its name in the database
        // ("Disk1"), which maps to nothing a person sees.
        const std::string named = "\nDisks with an older database:\ndisk" + std::to_string(stale);
        // The spanned volume is listed on its first disk, whatever its age.
        EXPECT_EQ(listed[0]->m_members[0].m_disk, devices[0]);
        EXPECT_EQ(std::string(listed[0]->m_diskText), "disk0  " + named);
        // Either plex holds the mirror from its start: the current one names it.
        const int current = 1 - stale;
        EXPECT_EQ(listed[1]->m_members[0].m_disk, devices[static_cast<size_t>(current)]);
        EXPECT_EQ(listed[1]->m_members[0].m_firstSector, 63u + 10000u);
        EXPECT_EQ(std::string(listed[1]->m_diskText), "disk" + std::to_string(current) + "  " + named);
        // Not on the older disk: nothing to name.
        EXPECT_STREQ(listed[2]->m_diskText, "disk2  ");
    }
}

TEST(DynamicVolumeList, AnOlderDiskThatReadsLikeAnotherIsNamedWithItsPath) {
    Injected in;
    for (LdmImageBuilder* b : {&in.builder, &in.before}) {
        for (int i = 0; i < 2; ++i) b->AddDisk(40000);
        b->AddSpanned({{0, 0, 5000, 0, 0}, {1, 0, 5000, 0, 0}});
    }
    in.builder.SetSequence(20);
    in.before.SetSequence(19);
    in.builder.AddSimple(0, 20000, 1000);  // made while disk 1 was away
    in.stale = 1;
    // Two sticks of one make and model: their rows read alike.
    in.Enumerate({0, 1}, {platform::kBusUsb, platform::kBusUsb}, {}, {"TestDisk", "TestDisk"});
    const auto listed = in.Dynamic();
    ASSERT_EQ(listed.size(), 2u);
    const std::vector<CDevice*>& devices = *in.enumerator.GetDeviceList();
    EXPECT_EQ(std::string(listed[0]->m_diskText),
              "TestDisk  USB Device\nDisks with an older database:\nTestDisk  USB Device (" + devices[1]->GetPath() +
                  ")");
    EXPECT_EQ(std::string(listed[1]->m_diskText), "TestDisk  USB Device");
}

TEST(DynamicVolumeList, DisksOfOtherSectorSizesAreNotRead) {
    Injected in;
    const int a = in.builder.AddDisk(40000);
    in.builder.AddSimple(a, 0, 1000);
    in.Enumerate({a}, {}, {4096});
    EXPECT_TRUE(in.Dynamic().empty());
}

TEST(DynamicVolumeRecords, AVolumeWithoutAMemberOnAnOpenDiskIsNotListed) {
    LdmImageBuilder builder;
    const int a = builder.AddDisk(40000), b = builder.AddDisk(40000);
    builder.AddRaid5({a, a, b}, 0, 1024);  // hypothetical, enough for a device
    CMemoryDisk d(40000);
    d.SetSectors(builder.Sectors(a));
    VolumeInfoList volumes;
    std::vector<CDevice*> list = {&d};
    ASSERT_EQ(CLdmParser().Parse(&list, &volumes), 1);
    // Its extents lose their disks: nothing to read it through.
    ExtentList extents;
    volumes.front()->device->GetExtents(&extents);
    for (tagVoulumePart* e : extents) e->disk = nullptr;
    std::vector<DynamicVolumeRecord> records;
    BuildDynamicVolumeRecords(&volumes, &records);
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(volumes.empty());
}

}  // namespace
