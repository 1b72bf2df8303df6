// The five dynamic volume devices over memory disks: where each volume sector
// is read from, the range rule they share, what a missing or unreadable
// member gives, and the extent comparison that drops repeated volumes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "device/device.h"
#include "device/dynamicdevice.h"
#include "device/mirrorvolumedevice.h"
#include "device/raid5volume.h"
#include "device/simplevolumedevice.h"
#include "device/spannedvolumedevice.h"
#include "device/stripedvolumedevice.h"
#include "support/ldmimagebuilder.h"
#include "support/memorydisk.h"

namespace {

using Buffer = std::vector<uint8_t>;
using Where = std::pair<uint64_t, uint64_t>;

// Owns the extent records of a list made in a test.
struct Extents {
    ExtentList list;
    ~Extents() { FreeExtentList(&list); }
    // A null disk stands for a missing member. The disk id is made from the disk's address, so
    // extents on the same disk carry the same id, which the list comparison looks at. When all
    // columns are left at 0, the order of the Add calls decides which member comes first.
    Extents& Add(CDevice* disk, uint64_t diskStart, uint64_t volumeOffset, uint64_t count, uint32_t column = 0) {
        auto* e = new tagVoulumePart();
        e->disk = disk;
        e->diskStart = diskStart;
        e->volumeOffset = volumeOffset;
        e->sectorCount = count;
        e->columnIndex = column;
        std::snprintf(e->diskId, sizeof e->diskId, "disk-%p", static_cast<void*>(disk));
        list.push_back(e);
        return *this;
    }
    // The last extent added: its disk's database older, or where it lies disputed.
    Extents& Stale() {
        // Marks only the extent added just before, so it has to follow an Add in the chain; on an
        // empty list back() is undefined.
        list.back()->stale = true;
        return *this;
    }
    Extents& Disputed() {
        list.back()->disputed = true;
        return *this;
    }
};

// What a read on this thread counted: unreadable and doubtful sectors.
struct Counted {
    // The snapshot is taken when the object is constructed, so it is declared directly before the
    // read it measures. Since can be called later and gives the growth from that moment, for the
    // calling thread only.
    uint64_t unreadable = GetThreadUnreadableSectors();
    uint64_t doubtful = GetThreadDoubtfulSectors();
    [[nodiscard]] std::pair<uint64_t, uint64_t> Since() const {
        return {GetThreadUnreadableSectors() - unreadable, GetThreadDoubtfulSectors() - doubtful};
    }
};

// The size is what a reader of the volume sees, not the space used on disks: three striped columns
// of 1024 make 3072, while three RAID-5 columns of 1000 make only 2000.
DynamicVolumeDescriptor Descriptor(uint64_t sectors) {
    DynamicVolumeDescriptor d;
    d.sectorCount = sectors;
    std::strcpy(d.volumeName, "Volume1");
    std::strcpy(d.diskGroupName, "Dg0");
    return d;
}

// The disk tag and disk sector that volume sector i of the buffer came from.
Where Source(const Buffer& b, uint64_t i) {
    // Returns {0, 0} for a sector without a stamp. The disks checked through it have tags from 1
    // up, so a zeroed sector cannot pass for a real one.
    uint64_t tag = 0, sector = 0;
    if (!CMemoryDisk::ReadStamp(b.data() + i * 512, &tag, &sector)) return {0, 0};
    return {tag, sector};
}

bool ZeroSectors(const Buffer& b, uint64_t first, uint64_t count) {
    for (uint64_t i = first * 512; i < (first + count) * 512; ++i)
        if (b[i]) return false;
    return true;
}

TEST(StripedVolume, TwoMembersDealStripesInTurn) {
    CMemoryDisk d0(10000, 1), d1(10000, 2);
    Extents e;
    // Stripes are 128 sectors long. Volume sectors 0 to 127 lie on d0 from 500, 128 to 255 on d1
    // from 700, and 256 to 383 are the second stripe of d0, at 500 + 128 = 628.
    e.Add(&d0, 500, 0, 1024, 0).Add(&d1, 700, 0, 1024, 1);
    const auto desc = Descriptor(2048);
    std::unique_ptr<CStripedVolumeDevice> v(CStripedVolumeDevice::Create(DVK_STRIPED, &desc, &e.list));
    ASSERT_TRUE(v);
    Buffer b(384 * 512);
    ASSERT_TRUE(v->Read(b.data(), 0, 384, 4096));  // the bytes-per-sector argument is ignored
    EXPECT_EQ(Source(b, 0), Where(1ull, 500ull));
    EXPECT_EQ(Source(b, 127), Where(1ull, 627ull));
    EXPECT_EQ(Source(b, 128), Where(2ull, 700ull));
    EXPECT_EQ(Source(b, 255), Where(2ull, 827ull));
    EXPECT_EQ(Source(b, 256), Where(1ull, 628ull));
    EXPECT_EQ(Source(b, 383), Where(1ull, 755ull));
}

TEST(StripedVolume, ThreeMembersReadInPiecesOfTheStripe) {
    CMemoryDisk d0(10000, 1), d1(10000, 2), d2(10000, 3);
    Extents e;
    e.Add(&d0, 0, 0, 1024).Add(&d1, 0, 0, 1024).Add(&d2, 0, 0, 1024);
    const auto desc = Descriptor(3072);
    std::unique_ptr<CStripedVolumeDevice> v(CStripedVolumeDevice::Create(DVK_STRIPED, &desc, &e.list));
    Buffer b(300 * 512);
    // Volume sectors 100 to 399 split at the multiples of 128 into 28 on d0, 128 on d1, 128 on d2
    // and 16 on d0 again: 300 in all. Each piece is a single member read, and the last sector,
    // 399, is member sector 128 + 15 = 143.
    ASSERT_TRUE(v->Read(b.data(), 100, 300, 512));
    using Reads = std::vector<std::pair<uint64_t, uint64_t>>;
    EXPECT_EQ(d0.m_reads, (Reads{{100, 28}, {128, 16}}));  // the last piece in row 1
    EXPECT_EQ(d1.m_reads, (Reads{{0, 128}}));
    EXPECT_EQ(d2.m_reads, (Reads{{0, 128}}));
    EXPECT_EQ(Source(b, 299), Where(1ull, 143ull));
}

TEST(StripedVolume, SectorsPastTwoToThe32MapIn64Bits) {
    const uint64_t column = 3ull << 31;  // each member larger than 2^32 sectors
    CMemoryDisk d0(column, 1), d1(column, 2), d2(column, 3);
    Extents e;
    e.Add(&d0, 0, 0, column).Add(&d1, 0, 0, column).Add(&d2, 0, 0, column);
    const auto desc = Descriptor(column * 3);
    std::unique_ptr<CStripedVolumeDevice> v(CStripedVolumeDevice::Create(DVK_STRIPED, &desc, &e.list));
    Buffer b(512);
    const uint64_t l = 1ull << 32;
    ASSERT_TRUE(v->Read(b.data(), l, 1, 512));
    // 2^32 / 384 gives row 11184810 with 256 sectors left over, which is the third member, so tag
    // 3 and sector 1431655680. If the sector number were cut to 32 bits it would become 0 and map
    // to the first sector of the first member.
    const uint64_t row = l / (128 * 3);
    const uint64_t member = (l / 128) % 3;
    EXPECT_EQ(Source(b, 0), Where(member + 1, row * 128 + l % 128));
}

TEST(StripedVolume, APieceOutsideItsMemberFails) {
    CMemoryDisk d0(10000, 1), d1(10000, 2);
    Extents e;
    // Both reads stay inside the 256-sector volume, so the range rule lets them pass. The second
    // is stopped by the extent: 100 sectors use up member 1 exactly, and the 101st would be member
    // sector 100, outside what the extent grants even though the disk goes on.
    e.Add(&d0, 0, 0, 128).Add(&d1, 0, 0, 100);  // column 1 shorter than a stripe
    const auto desc = Descriptor(256);
    std::unique_ptr<CStripedVolumeDevice> v(CStripedVolumeDevice::Create(DVK_STRIPED, &desc, &e.list));
    Buffer b(256 * 512);
    EXPECT_TRUE(v->Read(b.data(), 128, 100, 512));
    EXPECT_FALSE(v->Read(b.data(), 128, 101, 512));
}

TEST(SpannedVolume, AReadAcrossTheExtentEdgeTakesBothExtents) {
    CMemoryDisk d0(5000, 1), d1(5000, 2);
    Extents e;
    e.Add(&d0, 3000, 0, 1000).Add(&d1, 200, 1000, 1000);
    const auto desc = Descriptor(2000);
    std::unique_ptr<CSpannedVolumeDevice> v(CSpannedVolumeDevice::Create(DVK_SPANNED, &desc, &e.list));
    Buffer b(10 * 512);
    // The extent edge is at volume sector 1000. Sectors 995 to 999 come from d0 at 3000 + 995, and
    // 1000 to 1004 from d1 at 200, since the extent's volume offset is subtracted before its disk
    // start is added.
    ASSERT_TRUE(v->Read(b.data(), 995, 10, 512));
    EXPECT_EQ(d0.m_reads, (std::vector<std::pair<uint64_t, uint64_t>>{{3995, 5}}));
    EXPECT_EQ(d1.m_reads, (std::vector<std::pair<uint64_t, uint64_t>>{{200, 5}}));
    EXPECT_EQ(Source(b, 4), Where(1ull, 3999ull));
    EXPECT_EQ(Source(b, 5), Where(2ull, 200ull));
}

TEST(SpannedVolume, AnAbsentMemberReadsAsCountedZerosAndFailsAOneSectorRead) {
    CMemoryDisk d0(5000, 1);
    Extents e;
    // Volume sectors 1000 to 1999 belong to a member with no disk. The volume is still made,
    // because the first extent has one.
    e.Add(&d0, 0, 0, 1000).Add(nullptr, 0, 1000, 1000);
    const auto desc = Descriptor(2000);
    std::unique_ptr<CSpannedVolumeDevice> v(CSpannedVolumeDevice::Create(DVK_SPANNED, &desc, &e.list));
    ASSERT_TRUE(v);
    Buffer b(20 * 512, 0xEE);
    const uint64_t before = GetTotalUnreadableSectors();
    // Ten sectors are real and ten are missing, so the read succeeds with zeros in the second half
    // and the counter tells how many were lost.
    ASSERT_TRUE(v->Read(b.data(), 990, 20, 512));
    EXPECT_EQ(Source(b, 9), Where(1ull, 999ull));
    EXPECT_TRUE(ZeroSectors(b, 10, 10));
    EXPECT_EQ(GetTotalUnreadableSectors() - before, 10u);
    // Nothing of this read can be supplied, so it fails instead of passing zeros off as data.
    // Sector 999, the last before the gap, is still good on its own.
    EXPECT_FALSE(v->Read(b.data(), 1500, 1, 512));
    EXPECT_TRUE(v->Read(b.data(), 999, 1, 512));
    // Without any member on an open disk there is no device.
    Extents none;
    none.Add(nullptr, 0, 0, 1000);
    EXPECT_EQ(CSpannedVolumeDevice::Create(DVK_SPANNED, &desc, &none.list), nullptr);
}

TEST(SimpleVolume, AReadFromTheLastSectorGivesOneSectorAndZeros) {
    CMemoryDisk d0(5000, 1);
    Extents e;
    e.Add(&d0, 100, 0, 1000);
    const auto desc = Descriptor(1000);
    std::unique_ptr<CSimpleVolumeDevice> v(CSimpleVolumeDevice::Create(DVK_SIMPLE, &desc, &e.list));
    Buffer b(8 * 512, 0xEE);
    // Only volume sector 999 is left, so the member is asked for just that one, at 100 + 999. The
    // request to the disk is shortened first; otherwise sectors lying behind the volume on the
    // same disk would leak into the buffer.
    ASSERT_TRUE(v->Read(b.data(), 999, 8, 512));
    EXPECT_EQ(d0.m_reads, (std::vector<std::pair<uint64_t, uint64_t>>{{1099, 1}}));
    EXPECT_EQ(Source(b, 0), Where(1ull, 1099ull));
    EXPECT_TRUE(ZeroSectors(b, 1, 7));
    // Made only with exactly one extent on an open disk.
    Extents two;
    // Two extents are refused for this kind even though both are on an open disk.
    two.Add(&d0, 0, 0, 10).Add(&d0, 10, 10, 10);
    EXPECT_EQ(CSimpleVolumeDevice::Create(DVK_SIMPLE, &desc, &two.list), nullptr);
}

TEST(DynamicVolumeReads, StaleAndDisputedExtentsOfPlainLayoutsAreReadAsTheyAreAndCountedDoubtful) {
    using Count = std::pair<uint64_t, uint64_t>;  // unreadable, doubtful
    CMemoryDisk d0(10000, 1), d1(10000, 2);
    const auto desc = Descriptor(2048);
    // Both marks must have the same effect in these layouts. They have a single copy of each
    // sector, so there is nothing better to turn to, and the data is handed over and counted as
    // doubtful.
    for (bool disputed : {false, true}) {
        SCOPED_TRACE(disputed ? "disputed" : "stale");
        // The second member is the doubtful one in each layout.
        Extents one, two, columns;
        one.Add(&d1, 100, 0, 2048);
        two.Add(&d0, 100, 0, 1024).Add(&d1, 100, 1024, 1024);
        columns.Add(&d0, 100, 0, 1024).Add(&d1, 100, 0, 1024);
        // Each chain above ends with the extent on d1, and the mark goes to the last one. In every
        // layout it is therefore the sectors with tag 2 that are doubtful.
        for (Extents* e : {&one, &two, &columns}) disputed ? e->Disputed() : e->Stale();
        std::unique_ptr<IDynamicDevice> simple(CSimpleVolumeDevice::Create(DVK_SIMPLE, &desc, &one.list));
        std::unique_ptr<IDynamicDevice> spanned(CSpannedVolumeDevice::Create(DVK_SPANNED, &desc, &two.list));
        std::unique_ptr<IDynamicDevice> striped(CStripedVolumeDevice::Create(DVK_STRIPED, &desc, &columns.list));
        struct Case {
            const char* name;
            IDynamicDevice* v;
            uint64_t first, count;
            Count counted;
            Where last;  // where the last sector read came from
        };
        // Follow the edge case: volume sectors 1014 to 1033 give ten from d0 and ten from d1, the
        // last being 100 + 9 = 109. For one stripe of each, 64 to 191 give 64 sectors per column
        // and end at 100 + 63 = 163. Only the part on d1 is counted.
        const std::vector<Case> cases = {
            {"simple", simple.get(), 10, 20, {0, 20}, {2, 129}},
            {"spanned, the current extent", spanned.get(), 1000, 24, {0, 0}, {1, 1123}},
            {"spanned, across the edge", spanned.get(), 1014, 20, {0, 10}, {2, 109}},
            {"striped, a stripe of each", striped.get(), 64, 128, {0, 64}, {2, 163}},
            {"striped, the second column only", striped.get(), 128, 128, {0, 128}, {2, 227}},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            Buffer b(k.count * 512);
            // Built after the buffer and right before the read, so the difference holds this read
            // alone.
            const Counted counted;
            ASSERT_TRUE(k.v->Read(b.data(), k.first, k.count, 512));
            EXPECT_EQ(counted.Since(), k.counted);
            EXPECT_EQ(Source(b, k.count - 1), k.last);
            // A sector alone: read, counted doubtful, never failed.
            const Counted one;
            ASSERT_TRUE(k.v->Read(b.data(), k.first + k.count - 1, 1, 512));
            // One doubtful sector if the last sector came from d1, none if it came from d0. An
            // unreadable single sector would fail the read; a doubtful one must not.
            EXPECT_EQ(one.Since(), (Count{0, k.last.first == 2 ? 1u : 0u}));
            EXPECT_EQ(Source(b, 0), k.last);
        }
    }
}

// A mirror of two simple plexes over two disks, 200 sectors.
struct Mirror {
    // The disks are declared before the volume, so they are destroyed after it and the device
    // never holds a pointer to a dead disk.
    CMemoryDisk d0{1000, 1}, d1{1000, 2};
    std::unique_ptr<CMirrorVolumeDevice> v;
    explicit Mirror(bool secondPlex = true) {
        const auto desc = Descriptor(200);
        // These lists are freed when the constructor ends, while the volume is read later. That
        // works only because Create keeps extent records of its own.
        Extents a, b;
        a.Add(&d0, 0, 0, 200);
        b.Add(&d1, 0, 0, 200);
        IDynamicDevice* p1 = CSimpleVolumeDevice::Create(DVK_MIRROR, &desc, &a.list);
        // A null second plex gives a mirror with one working half.
        IDynamicDevice* p2 = secondPlex ? CSimpleVolumeDevice::Create(DVK_MIRROR, &desc, &b.list) : nullptr;
        v.reset(CMirrorVolumeDevice::Create(DVK_MIRROR, &desc, p1, p2));
    }
};

// The first plex is tried once for the whole chunk. When it fails, the complete chunk is taken
// from the second, so even sectors that were good on the first come with tag 2.
TEST(MirrorVolume, AChunkTheFirstPlexFailsComesWholeFromTheSecond) {
    Mirror m;
    m.d0.FailSector(10);
    Buffer b(63 * 512);
    ASSERT_TRUE(m.v->Read(b.data(), 0, 63, 512));
    EXPECT_EQ(m.d1.m_reads, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 63}}));
    EXPECT_EQ(m.d0.m_reads.size(), 1u);  // no sector-by-sector reads
    EXPECT_EQ(Source(b, 10), Where(2ull, 10ull));
}

TEST(MirrorVolume, ASectorBadOnBothPlexesIsOneCountedZeroSector) {
    // The two modes differ in how a disk reports damage: the whole read fails, or it succeeds with
    // the bad sector zeroed and counted. The mirror has to reach the same result from either.
    for (auto mode : {CMemoryDisk::FailMode::kWholeRead, CMemoryDisk::FailMode::kLikeDisk}) {
        Mirror m;
        m.d0.SetFailMode(mode);
        m.d1.SetFailMode(mode);
        m.d0.FailSector(5);
        m.d1.FailSector(5);
        // With 5 bad on both and 7 bad on the first, neither plex can give the chunk whole, so it
        // is put together sector by sector. The first plex is preferred: 6 comes from tag 1, 7
        // from tag 2, and only 5 is left as zeros.
        m.d0.FailSector(7);  // readable on the second plex
        Buffer b(63 * 512, 0xEE);
        const uint64_t before = GetTotalUnreadableSectors();
        ASSERT_TRUE(m.v->Read(b.data(), 0, 63, 512));
        EXPECT_EQ(Source(b, 4), Where(1ull, 4ull));
        EXPECT_TRUE(ZeroSectors(b, 5, 1));
        EXPECT_EQ(Source(b, 6), Where(1ull, 6ull));
        EXPECT_EQ(Source(b, 7), Where(2ull, 7ull));
        EXPECT_EQ(Source(b, 62), Where(1ull, 62ull));
        // Checked in one mode only, because in the other the disks add the bad sectors they meet
        // to the same total themselves.
        if (mode == CMemoryDisk::FailMode::kWholeRead) EXPECT_EQ(GetTotalUnreadableSectors() - before, 1u);
        // Alone, sector 5 has no copy to offer and the read fails, whereas sector 7 is rescued by
        // the second plex.
        EXPECT_FALSE(m.v->Read(b.data(), 5, 1, 512));
        EXPECT_TRUE(m.v->Read(b.data(), 7, 1, 512));
    }
}

// A disk that, while it is read, lets another thread meet an unreadable
// sector elsewhere, as a scan's reader thread may at any moment.
class CBusyNeighbourDisk : public CMemoryDisk {
public:
    using CMemoryDisk::CMemoryDisk;
    // The other thread is joined before the real read starts. Its bad sector is therefore sure to
    // be added to the process total between the moments just before and just after this call, and
    // the test does not depend on timing.
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        std::thread([] {
            CMemoryDisk damaged(10);
            damaged.SetFailMode(FailMode::kLikeDisk);
            damaged.FailSector(0);
            uint8_t two[1024];
            (void)damaged.Read(two, 0, 2, 512);
        }).join();
        return CMemoryDisk::Read(buffer, first, count, bps);
    }
};

// A disk can report success and still have zeroed sectors, so the code compares unreadable counts
// around a member read. That comparison has to use the calling thread's counter: with the process
// total, damage met by another thread would condemn a good read.
TEST(DynamicVolumeReads, OnlyTheReadingThreadsUnreadableSectorsFailAMemberRead) {
    CBusyNeighbourDisk d0(1000, 1);
    CMemoryDisk d1(1000, 2);
    Buffer b(63 * 512);
    const uint64_t before = GetTotalUnreadableSectors();
    EXPECT_TRUE(ReadMemberSectors(&d0, b.data(), 0, 4));
    EXPECT_GT(GetTotalUnreadableSectors(), before);  // the other thread did meet one

    // The mirror takes the chunk whole from its first plex.
    const auto desc = Descriptor(200);
    Extents a, c;
    a.Add(&d0, 0, 0, 200);
    c.Add(&d1, 0, 0, 200);
    std::unique_ptr<CMirrorVolumeDevice> mirror(
        CMirrorVolumeDevice::Create(DVK_MIRROR, &desc, CSimpleVolumeDevice::Create(DVK_MIRROR, &desc, &a.list),
                                    CSimpleVolumeDevice::Create(DVK_MIRROR, &desc, &c.list)));
    ASSERT_TRUE(mirror);
    // If the neighbour's bad sector were blamed on the first plex, the mirror would turn to the
    // second, which would show as tag 2 and as an entry in the read log of d1.
    ASSERT_TRUE(mirror->Read(b.data(), 0, 63, 512));
    EXPECT_EQ(Source(b, 10), Where(1ull, 10ull));
    EXPECT_TRUE(d1.m_reads.empty());
}

TEST(MirrorVolume, PlexesOnCurrentMembersWhoseExtentsAreDisputedAreReadCountedDoubtful) {
    using Count = std::pair<uint64_t, uint64_t>;  // unreadable, doubtful
    struct Case {
        const char* what;
        // Both arrays are indexed by plex: 0 is on d0 and 1 on d1.
        bool disputed[2];
        bool stale[2];
        uint64_t from;    // the disk tag the sectors come from
        Count counted;    // of a read of 100 sectors, then of one
    };
    // The cases give an order of preference: an undisputed current plex, then a disputed one on a
    // current disk, then a stale one. Only the plex that finally supplies the data may leave a
    // count, so the first case ends at zero although a disputed plex comes first.
    const std::vector<Case> cases = {
        // The other plex gives it whole; what the first counted is taken back.
        {"the first disputed", {true, false}, {false, false}, 2, {0, 0}},
        {"both disputed", {true, true}, {false, false}, 1, {0, 100}},
        // Current members before a stale one.
        {"a disputed one and a stale one", {false, true}, {true, false}, 2, {0, 100}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CMemoryDisk d0(1000, 1), d1(1000, 2);
        const auto desc = Descriptor(200);
        Extents a, b;
        a.Add(&d0, 0, 0, 200);
        b.Add(&d1, 0, 0, 200);
        for (int i = 0; i < 2; ++i) {
            Extents& e = i == 0 ? a : b;
            if (k.disputed[i]) e.Disputed();
            if (k.stale[i]) e.Stale();
        }
        std::unique_ptr<CMirrorVolumeDevice> v(
            CMirrorVolumeDevice::Create(DVK_MIRROR, &desc, CSimpleVolumeDevice::Create(DVK_MIRROR, &desc, &a.list),
                                        CSimpleVolumeDevice::Create(DVK_MIRROR, &desc, &b.list)));
        Buffer buffer(100 * 512);
        const Counted counted;
        // Volume sectors 50 to 149 map straight to the same disk sectors, as both plexes start at
        // 0. The first and last sector are checked so that a change of plex partway would be
        // noticed.
        ASSERT_TRUE(v->Read(buffer.data(), 50, 100, 512));
        EXPECT_EQ(counted.Since(), k.counted);
        EXPECT_EQ(Source(buffer, 0), Where(k.from, 50ull));
        EXPECT_EQ(Source(buffer, 99), Where(k.from, 149ull));
        const Counted one;
        ASSERT_TRUE(v->Read(buffer.data(), 7, 1, 512));
        // A single sector follows the same choice as the long read: one doubtful sector where the
        // long read counted 100, otherwise none.
        EXPECT_EQ(one.Since(), (Count{0, k.counted.second ? 1u : 0u}));
        EXPECT_EQ(Source(buffer, 0), Where(k.from, 7ull));
    }
}

TEST(MirrorVolume, WithOnePlexEveryReadGoesToIt) {
    Mirror m(false);
    ASSERT_TRUE(m.v);
    Buffer b(100 * 512);
    // Both halves of the volume were set up on disks, but the second plex was never passed in. The
    // empty log of d1 and the single extent show that nothing of it is used.
    ASSERT_TRUE(m.v->Read(b.data(), 50, 100, 512));
    EXPECT_EQ(Source(b, 99), Where(1ull, 149ull));
    EXPECT_TRUE(m.d1.m_reads.empty());
    ExtentList extents;
    m.v->GetExtents(&extents);
    EXPECT_EQ(extents.size(), 1u);
    const auto desc = Descriptor(200);
    // With no plex at all there is nothing to read from, so Create returns null.
    EXPECT_EQ(CMirrorVolumeDevice::Create(DVK_MIRROR, &desc, nullptr, nullptr), nullptr);
}

// A RAID-5 volume over three memory disks holding what the image builder lays
// out: every volume sector stamped, parity computed.
struct Raid5 {
    // Declared before the volume so that the disks outlive it. A disk exists here for each member,
    // absent ones too, which keeps the index in this vector equal to the member number.
    std::vector<std::unique_ptr<CMemoryDisk>> disks;
    std::unique_ptr<CRaid5Volume> v;
    LdmImageBuilder builder;
    Raid5(int members, uint64_t column, const std::vector<int>& absent = {}) {
        std::vector<int> ids;
        for (int i = 0; i < members; ++i) ids.push_back(builder.AddDisk(20000));
        const int volume = builder.AddRaid5(ids, 1000, column);
        // Stamps volume sectors, not disk sectors: each data sector holds tag 9 and its own volume
        // sector number, wherever the layout puts it. A correct read is thus recognised without
        // knowing the member it came from.
        builder.StampVolume(volume, 9);
        Extents e;
        for (int i = 0; i < members; ++i) {
            disks.push_back(std::make_unique<CMemoryDisk>(20000));
            disks.back()->SetSectors(builder.Sectors(i));
            const bool gone = std::find(absent.begin(), absent.end(), i) != absent.end();
            // An absent member keeps its place in the list with a null disk, so the members after
            // it keep their column numbers. The image itself is complete, so the rebuilt data can
            // be compared with the same stamps.
            e.Add(gone ? nullptr : disks.back().get(), gone ? 0 : builder.DataStart(i) + 1000, 0, column,
                  static_cast<uint32_t>(i));
        }
        // One column's worth of space goes to parity, so three members of 1000 sectors give a
        // volume of 2000. If too many members are absent, Create returns null and v stays empty.
        const auto desc = Descriptor(column * (members - 1));
        v.reset(CRaid5Volume::Create(DVK_RAID5, &desc, &e.list));
    }
    // Disk i sector of member sector m.
    uint64_t At(int i, uint64_t m) { return builder.DataStart(i) + 1000 + m; }
};

// Tests that buffer sectors starting at first hold volume sectors starting at from, in order. A
// rebuilt sector passes only if the parity arithmetic restored its stamp exactly.
bool Stamped(const Buffer& b, uint64_t first, uint64_t count, uint64_t from) {
    for (uint64_t i = 0; i < count; ++i)
        if (Source(b, first + i) != Where(9ull, from + i)) return false;
    return true;
}

TEST(Raid5Volume, LeftSymmetricPlacesDataAroundTheParity) {
    Raid5 r(3, 1000);
    // With three members the parity moves one member down each row: on 2 in row 0, on 1 in row 1,
    // on 0 in row 2. Data starts on the member after the parity and wraps, so row 1 puts volume
    // sector 256 on member 2 and 384 on member 0. Sector 300 is 44 into the first chunk of row 1,
    // hence 128 + 44.
    const struct {
        uint64_t sector;
        int member;
        uint64_t memberSector;
    } cases[] = {{0, 0, 0}, {128, 1, 0}, {256, 2, 128}, {384, 0, 128}, {512, 1, 256}, {640, 2, 256}, {300, 2, 128 + 44}};
    for (const auto& c : cases) {
        // Cleared for each case, so the log comparison shows one read of one sector and no reading
        // of parity when the member is healthy.
        for (auto& d : r.disks) d->m_reads.clear();
        Buffer b(512);
        ASSERT_TRUE(r.v->Read(b.data(), c.sector, 1, 512)) << c.sector;
        EXPECT_TRUE(Stamped(b, 0, 1, c.sector)) << c.sector;
        EXPECT_EQ(r.disks[static_cast<size_t>(c.member)]->m_reads,
                  (std::vector<std::pair<uint64_t, uint64_t>>{{r.At(c.member, c.memberSector), 1}}))
            << c.sector;
    }
    for (auto& d : r.disks) d->m_reads.clear();
    Buffer b(200 * 512);
    // Sectors 100 to 299 are 28 on member 0, 128 on member 1 and 44 on member 2. Three reads are
    // enough, as the parity of either row is not needed.
    ASSERT_TRUE(r.v->Read(b.data(), 100, 200, 512));
    EXPECT_TRUE(Stamped(b, 0, 200, 100));
    EXPECT_EQ(r.disks[0]->m_reads.size() + r.disks[1]->m_reads.size() + r.disks[2]->m_reads.size(), 3u);
    EXPECT_EQ(r.disks[0]->m_reads[0].second, 28u);
    EXPECT_EQ(r.disks[1]->m_reads[0].second, 128u);
    EXPECT_EQ(r.disks[2]->m_reads[0].second, 44u);
}

TEST(Raid5Volume, AnAbsentMemberIsRebuiltFromTheOthers) {
    for (int gone = 0; gone < 3; ++gone) {
        // A column of 1024 is eight full rows, and the read covers all 2 * 1024 volume sectors.
        // Over these rows the missing member holds data in some and parity in others; where it
        // held parity, the data is simply read from the two that remain.
        Raid5 r(3, 1024, {gone});
        ASSERT_TRUE(r.v) << gone;
        Buffer b(2048 * 512);
        ASSERT_TRUE(r.v->Read(b.data(), 0, 2048, 512));
        EXPECT_TRUE(Stamped(b, 0, 2048, 0)) << "member " << gone << " missing";
    }
}

TEST(Raid5Volume, AnUnreadableChunkLikeADiskGivesIsRebuilt) {
    Raid5 r(3, 1000);
    // In this mode the member read itself reports success, with zeros for the bad sector. The
    // volume must notice from the unreadable count that the chunk is incomplete; otherwise volume
    // sector 128 + 10 = 138 would come back as zeros.
    r.disks[1]->SetFailMode(CMemoryDisk::FailMode::kLikeDisk);
    r.disks[1]->FailSector(r.At(1, 10));
    Buffer b(256 * 512);
    ASSERT_TRUE(r.v->Read(b.data(), 0, 256, 512));
    EXPECT_TRUE(Stamped(b, 0, 256, 0));
}

TEST(Raid5Volume, TwoMembersLostInOneChunkFailKeepingEarlierChunks) {
    Raid5 r(3, 1000, {0});
    r.disks[1]->FailSector(r.At(1, 130));  // row 1 (volume 256-511): data on 2 and 0, parity on 1
    Buffer b(512 * 512, 0xEE);
    // The first chunk survives the missing member because members 1 and 2 are readable in row 0.
    // In row 1 volume sectors 384 to 511 belong to member 0 and need sectors 128 to 255 of member
    // 1, where 130 is bad, so two of three pieces are lost.
    EXPECT_FALSE(r.v->Read(b.data(), 0, 512, 512));
    // Row 0 rebuilt where member 0 is missing, then the first chunk of row 1;
    // the second chunk of row 1 needs the parity that member 1 cannot give.
    EXPECT_TRUE(Stamped(b, 0, 384, 0));
    // The failed part holds zeros, not the 0xEE of before, so a caller that ignores the result
    // does not see old buffer content.
    EXPECT_TRUE(ZeroSectors(b, 384, 128));
}

TEST(Raid5Volume, ChunksReadOrRebuiltThroughADisputedMemberAreCountedDoubtful) {
    using Count = std::pair<uint64_t, uint64_t>;  // unreadable, doubtful
    for (bool absent : {false, true}) {
        SCOPED_TRACE(absent ? "member 0 absent" : "all members here");
        Raid5 r(3, 1000, absent ? std::vector<int>{0} : std::vector<int>{});
        ASSERT_TRUE(r.v);
        ExtentList extents;
        // The list receives the device's own records, not copies, so a mark set through it changes
        // how the device counts. They must not be freed here.
        r.v->GetExtents(&extents);
        (*std::next(extents.begin(), 2))->disputed = true;
        // Member 2's extent disputed. Row 0 (volume 0-255): chunks on
        // members 0 and 1, parity on 2.
        Buffer b(256 * 512);
        const Counted counted;
        // With all members present the parity is never read, so its disputed extent does not
        // matter. With member 0 gone, its 128 sectors are computed from member 1 and the disputed
        // parity and become doubtful, though the content is still correct.
        ASSERT_TRUE(r.v->Read(b.data(), 0, 256, 512));
        EXPECT_TRUE(Stamped(b, 0, 256, 0));
        // Only a rebuild of member 0's chunk goes through the parity.
        EXPECT_EQ(counted.Since(), (Count{0, absent ? 128u : 0u}));
        // Row 1 (volume 256-511): chunks on members 2 and 0, parity on 1.
        const Counted row1;
        // Here member 2 holds data, so its 128 sectors are doubtful in both runs. When member 0 is
        // absent, its chunk is rebuilt from members 1 and 2 and adds another 128, which makes 256.
        ASSERT_TRUE(r.v->Read(b.data(), 256, 256, 512));
        EXPECT_TRUE(Stamped(b, 0, 256, 256));
        EXPECT_EQ(row1.Since(), (Count{0, absent ? 256u : 128u}));
    }
}

// One parity chunk per row can replace one missing chunk, not two, however many members there are.
// So two absent members of four make Create refuse, while one is accepted.
TEST(Raid5Volume, TwoOfFourMembersAbsentMakeNoDevice) {
    Raid5 r(4, 1000, {1, 3});
    EXPECT_EQ(r.v, nullptr);
    Raid5 one(4, 1000, {2});
    EXPECT_NE(one.v, nullptr);
}

// The range rule, the same for every kind.
TEST(DynamicVolumes, ShareTheRangeRule) {
    // Each layout is given the same visible size of 1000 sectors, so one set of limits fits them
    // all. Volume sector 999 falls inside a member even where columns are 500 long: in the striped
    // and RAID-5 volumes it is sector 384 + 103 = 487 of the second member.
    CMemoryDisk d0(100000, 1), d1(100000, 2), d2(100000, 3);
    const auto desc = Descriptor(1000);
    Extents one, two, columns, three;
    one.Add(&d0, 0, 0, 1000);
    two.Add(&d0, 0, 0, 500).Add(&d1, 0, 500, 500);
    columns.Add(&d0, 0, 0, 500).Add(&d1, 0, 0, 500);
    three.Add(&d0, 0, 0, 500).Add(&d1, 0, 0, 500).Add(&d2, 0, 0, 500);
    Extents plex;
    plex.Add(&d2, 0, 0, 1000);
    std::vector<std::unique_ptr<IDynamicDevice>> devices;
    devices.emplace_back(CSimpleVolumeDevice::Create(DVK_SIMPLE, &desc, &one.list));
    devices.emplace_back(CSpannedVolumeDevice::Create(DVK_SPANNED, &desc, &two.list));
    devices.emplace_back(CStripedVolumeDevice::Create(DVK_STRIPED, &desc, &columns.list));
    devices.emplace_back(CRaid5Volume::Create(DVK_RAID5, &desc, &three.list));
    devices.emplace_back(CMirrorVolumeDevice::Create(DVK_MIRROR, &desc,
                                                     CSimpleVolumeDevice::Create(DVK_MIRROR, &desc, &plex.list),
                                                     nullptr));
    for (auto& v : devices) {
        SCOPED_TRACE(v->GetVolumeKind());
        EXPECT_EQ(v->GetSectorCount(), 1000u);
        EXPECT_TRUE(v->Open());
        EXPECT_TRUE(v->Close());
        EXPECT_EQ(v->GetDriveLetter(), 0);
        Buffer b(1001 * 512, 0xEE);
        // A count larger than the volume is refused rather than shortened, but the buffer is
        // zeroed all the same.
        EXPECT_FALSE(v->Read(b.data(), 0, 1001, 512));  // more than the volume, even from 0
        EXPECT_TRUE(ZeroSectors(b, 0, 1001));
        std::fill(b.begin(), b.end(), 0xEE);
        // A start inside the volume with a count that runs over its end succeeds: one real sector,
        // then nine of zeros.
        EXPECT_TRUE(v->Read(b.data(), 999, 10, 512));
        EXPECT_FALSE(ZeroSectors(b, 0, 1));
        EXPECT_TRUE(ZeroSectors(b, 1, 9));
        std::fill(b.begin(), b.end(), 0xEE);
        // Starting exactly at the end is still accepted and gives zeros only. One sector further
        // on the start is out of range and the read fails.
        EXPECT_TRUE(v->Read(b.data(), 1000, 1, 512));
        EXPECT_TRUE(ZeroSectors(b, 0, 1));
        EXPECT_FALSE(v->Read(b.data(), 1001, 1, 512));
        EXPECT_FALSE(v->Read(nullptr, 0, 1, 512));
        // 2^55 sectors of 512 bytes are 2^64 bytes, which is 0 in 64 bits. The limit has to be
        // checked in sectors, before any byte count is computed.
        EXPECT_FALSE(v->Read(b.data(), 0, 1ull << 55, 512));  // refused before anything is zeroed
    }
}

TEST(ExtentLists, CompareOneSidedAndCopyWhole) {
    CMemoryDisk d0(100), d1(100);
    Extents a, b;
    a.Add(&d0, 10, 0, 50);
    // Holds the extent of a and one more. The comparison asks whether each extent of the first
    // list is found in the second, so a against b is true and b against a is false.
    b.Add(&d1, 5, 0, 20).Add(&d0, 10, 0, 50, 7);  // the column is not compared
    EXPECT_TRUE(CompareExtentLists(&a.list, &b.list));
    EXPECT_FALSE(CompareExtentLists(&b.list, &a.list));
    ExtentList empty;
    // With no extents to look for, nothing can be missing, so an empty first list matches whatever
    // the second holds.
    EXPECT_TRUE(CompareExtentLists(&empty, &a.list));
    Extents c;
    c.Add(&d0, 10, 0, 50);
    // Disk pointer, start, offset and count still agree with a, and only the id text differs. That
    // alone is enough to make the extents different.
    std::strcpy(c.list.front()->diskId, "other");
    EXPECT_FALSE(CompareExtentLists(&c.list, &a.list));

    ExtentList copy;
    CopyExtentList(&b.list, &copy);
    // The target had two records from the first copy; they are released and replaced, so the size
    // is 1 and not 3. The new record is separate from the source, so each list is freed on its
    // own, while the disk pointer inside is shared and belongs to neither.
    CopyExtentList(&a.list, &copy);  // frees what it held first
    ASSERT_EQ(copy.size(), 1u);
    EXPECT_NE(copy.front(), a.list.front());
    EXPECT_EQ(copy.front()->disk, &d0);
    EXPECT_STREQ(copy.front()->diskId, a.list.front()->diskId);
    FreeExtentList(&copy);
    EXPECT_TRUE(copy.empty());
}

TEST(ExtentLists, SameVolumeNeedsTheSameKind) {
    CMemoryDisk d0(10000, 1);
    Extents e;
    e.Add(&d0, 0, 0, 1000);
    const auto desc = Descriptor(1000);
    std::unique_ptr<IDynamicDevice> simple(CSimpleVolumeDevice::Create(DVK_SIMPLE, &desc, &e.list));
    std::unique_ptr<IDynamicDevice> simple2(CSimpleVolumeDevice::Create(DVK_SIMPLE, &desc, &e.list));
    // A spanned volume may consist of a single extent, so this one covers the same sectors of the
    // same disk as the simple ones. Only the kind differs, and that must separate them whichever
    // side asks.
    std::unique_ptr<IDynamicDevice> spanned(CSpannedVolumeDevice::Create(DVK_SPANNED, &desc, &e.list));
    EXPECT_TRUE(simple->IsSameVolume(simple2.get()));
    EXPECT_FALSE(simple->IsSameVolume(spanned.get()));
    EXPECT_FALSE(spanned->IsSameVolume(simple.get()));
}

}  // namespace
