// Reading the dynamic-disk database: var fields, the joining of records that
// span several blocks, the record layouts, the linking of records, where the
// PRIVHEAD is found, how much of the database is read and the sequence of
// the change it last committed. The disks come from the image builder, held
// in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "device/device.h"
#include "device/dynamicvolumeinfo.h"
#include "device/ldmparser.h"
#include "device/ldmrecords.h"
#include "support/ldmimagebuilder.h"
#include "support/memorydisk.h"

namespace {

using Bytes = std::vector<uint8_t>;
using B = LdmImageBuilder;

TEST(ReadVarNumber, TakesItsLengthByteAndAtMost64Bytes) {
    const struct {
        const char* name;
        Bytes field;  // from the length byte to the end of the record
        uint64_t value;
        int taken;
    } cases[] = {
        {"one byte", {1, 0x2A, 9}, 0x2A, 2},
        {"big-endian", {3, 0x01, 0x02, 0x03}, 0x010203, 4},
        {"length 0", {0, 5, 5}, ~0ull, 1},
        {"longer than what is left", {4, 1, 2, 3}, ~0ull, 1},
        {"exactly what is left", {2, 1, 2}, 0x0102, 3},
        {"nine bytes keep the low 64 bits", {9, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, 0x0102030405060708ull, 10},
        {"nothing left", {}, ~0ull, 1},
    };
    for (const auto& c : cases) {
        uint64_t v = 0;
        EXPECT_EQ(ReadVarNumber(c.field, &v), c.taken) << c.name;
        EXPECT_EQ(v, c.value) << c.name;
    }
    Bytes longest(65, 0);
    longest[0] = 64;
    longest[64] = 7;
    uint64_t v = 0;
    EXPECT_EQ(ReadVarNumber(longest, &v), 65);
    EXPECT_EQ(v, 7u);
    Bytes tooLong(70, 0);
    tooLong[0] = 65;
    EXPECT_EQ(ReadVarNumber(tooLong, &v), 1);
}

// Blocks laid out one after another as a database buffer.
Bytes Database(const std::vector<B::Block>& blocks) {
    Bytes out;
    for (const auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
    return out;
}

Bytes Pattern(size_t n) {
    Bytes d(n);
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(i * 7 + 1);
    return d;
}

TEST(ScanVblks, JoinsTheBlocksOfARecordInOrder) {
    const Bytes data = Pattern(104 + 112 + 50);
    const auto blocks = B::EncodeVblk(5, 10, kVblkVolume, 0, data);
    ASSERT_EQ(blocks.size(), 3u);
    const struct {
        const char* name;
        std::vector<B::Block> layout;
        bool valid;
    } cases[] = {
        {"in order", {blocks[0], blocks[1], blocks[2]}, true},
        {"others between", {blocks[0], B::EncodeVblk(6, 1, kVblkDisk, 0, Pattern(20))[0], blocks[1], blocks[2]}, true},
        {"block 2 missing", {blocks[0], blocks[1]}, false},
        {"block 2 before block 1", {blocks[0], blocks[2], blocks[1]}, false},
    };
    for (const auto& c : cases) {
        CLdmParser parser;
        VblkList out;
        parser.ScanVblks(Database(c.layout), &out);
        const tagVBLK* r = nullptr;
        for (const tagVBLK* x : out)
            if (x->group == 5) r = x;
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_EQ(r->valid, c.valid) << c.name;
        EXPECT_EQ(r->type, kVblkVolume);
        if (c.valid) EXPECT_EQ(r->data, data) << c.name;
        FreeVblkList(&out);
    }
}

TEST(ScanVblks, SkipsBlocksNotInUseAndLengthsTheBlocksCannotCarry) {
    auto unused = B::EncodeVblk(0, 1, kVblkDisk, 0, Pattern(20));  // group 0
    auto lone = B::EncodeVblk(9, 2, kVblkDisk, 0, Pattern(20));
    lone[0][0x0C + 1] = 1;  // a block 1 of a record of one block
    auto tooLong = B::EncodeVblk(7, 3, kVblkDisk, 0, Pattern(20));
    tooLong[0][0x14] = 0xFF;  // data length ~4 GiB in one block
    auto twoBlocks = B::EncodeVblk(8, 4, kVblkVolume, 0, Pattern(150));
    twoBlocks[0][0x16] = 1;  // 104 + 112 + 1 bytes claimed by two blocks
    CLdmParser parser;
    VblkList out;
    std::vector<B::Block> all = {unused[0], lone[0], tooLong[0], twoBlocks[0], twoBlocks[1]};
    parser.ScanVblks(Database(all), &out);
    EXPECT_TRUE(out.empty());
    FreeVblkList(&out);
    // The largest length two blocks carry is taken.
    auto full = B::EncodeVblk(8, 4, kVblkVolume, 0, Pattern(216));
    parser.ScanVblks(Database({full[0], full[1]}), &out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out.front()->valid);
    FreeVblkList(&out);
}

// A record made of the given fields, as ParseVblks meets it.
tagVBLK Record(uint8_t type, uint8_t flags, const std::vector<Bytes>& fields) {
    tagVBLK r;
    r.type = type;
    r.flags = flags;
    for (const Bytes& f : fields) r.data.insert(r.data.end(), f.begin(), f.end());
    r.dataLength = static_cast<uint32_t>(r.data.size());
    return r;
}

Bytes Zeros(size_t n) { return Bytes(n, 0); }
Bytes Be64(uint64_t v) {
    Bytes b(8);
    for (int i = 0; i < 8; ++i) b[7 - i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
}

TEST(LdmRecords, APartitionReadsItsColumnOnlyWithFlags08Or48) {
    const std::vector<Bytes> fields = {B::Var(40), B::Text("Disk1-01"), Zeros(12), Be64(63), Be64(128), B::Var(1000),
                                       B::Var(30), B::Var(2), B::Var(3)};
    for (const auto& [flags, column] : {std::pair<uint8_t, uint64_t>{0x08, 3}, {0x48, 3}, {0x0C, 0}, {0x00, 0}}) {
        std::unique_ptr<tagPARTITIONINFO> p(ParsePartitionRecord(Record(kVblkPartition, flags, fields)));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->columnIndex, column) << int(flags);
        EXPECT_EQ(p->start, 63u);
        EXPECT_EQ(p->volumeOffset, 128u);
        EXPECT_EQ(p->size, 1000u);
        EXPECT_EQ(p->parentId, 30u);
        EXPECT_EQ(p->diskRecordId, 2u);
        EXPECT_STREQ(p->name, "Disk1-01");
    }
    // Too short for its start field: ignored.
    EXPECT_EQ(ParsePartitionRecord(Record(kVblkPartition, 0, {B::Var(40), B::Text("x"), Zeros(12), Zeros(4)})),
              nullptr);
}

TEST(LdmRecords, InvalidFieldsReadAsAllOnesOrEmptyAndParsingGoesOn) {
    // A var of length 0 for the id, a text longer than the record allows.
    std::unique_ptr<tagDISKINFO> d(ParseDiskRecord(Record(kVblkDisk, 0, {{0}, B::Text("Disk1"), B::Text("abc")})));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->id, ~0ull);
    EXPECT_STREQ(d->name, "Disk1");
    EXPECT_STREQ(d->diskId, "abc");
    EXPECT_STREQ(d->alternateName, "");
    // A name longer than its field is cut.
    std::unique_ptr<tagVOLUMEINFO> v(ParseVolumeRecord(Record(
        kVblkVolume, 0, {B::Var(9), B::Text(std::string(200, 'n')), B::Text("gen"), Zeros(15), {3}, Zeros(6),
                         B::Var(1), Zeros(16), B::Var(5000), Zeros(4), {0x07}, Pattern(16)})));
    ASSERT_TRUE(v);
    EXPECT_EQ(std::strlen(v->name), 127u);
    EXPECT_EQ(v->volumeType, 3);
    EXPECT_EQ(v->componentCount, 1u);
    EXPECT_EQ(v->size, 5000u);
    EXPECT_EQ(v->partitionType, 0x07);
    EXPECT_EQ(v->volumeGuid[15], Pattern(16)[15]);
}

TEST(LdmRecords, ADiskRecordOfRawGuidBytesGetsTheIdentityText) {
    const auto guid = B::GuidBytes("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    std::unique_ptr<tagDISKINFO> d(
        ParseDiskRecord(Record(kVblkDiskGuid, 0, {B::Var(2), B::Text("Disk1"), Bytes(guid.begin(), guid.end())})));
    ASSERT_TRUE(d);
    EXPECT_STREQ(d->diskId, "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
}

TEST(LinkRecords, ChainsRunInTheReverseOfDatabaseOrder) {
    VolumeList volumes = {new tagVOLUMEINFO{}};
    volumes.front()->id = 1;
    ComponentList components;
    for (uint64_t id : {10, 11}) {
        auto* c = new tagCOMPONENTINFO();
        c->id = id;
        c->parentId = 1;
        components.push_back(c);
    }
    PartitionList partitions;
    for (uint64_t id : {20, 21, 22}) {
        auto* p = new tagPARTITIONINFO();
        p->id = id;
        p->parentId = 10;
        p->diskRecordId = 5;
        partitions.push_back(p);
    }
    DiskList disks = {new tagDISKINFO{}, new tagDISKINFO{}};
    disks.front()->id = 5;
    disks.back()->id = 5;  // the first of an id wins
    CLdmParser::LinkRecords(volumes, components, partitions, disks);
    const tagCOMPONENTINFO* c = volumes.front()->firstComponent;
    ASSERT_TRUE(c);
    EXPECT_EQ(c->id, 11u);
    ASSERT_TRUE(c->next);
    EXPECT_EQ(c->next->id, 10u);
    EXPECT_EQ(c->next->next, nullptr);
    const tagPARTITIONINFO* p = c->next->firstPartition;
    std::vector<uint64_t> chain;
    for (; p; p = p->next) {
        chain.push_back(p->id);
        EXPECT_EQ(p->diskRecord, disks.front());
    }
    EXPECT_EQ(chain, (std::vector<uint64_t>{22, 21, 20}));
    FreeVolumeList(&volumes);
    FreeComponentList(&components);
    FreePartitionList(&partitions);
    FreeDiskList(&disks);
}

TEST(LinkRecords, TwoVolumesOfOneIdDoNotShareComponents) {
    VolumeList volumes = {new tagVOLUMEINFO{}, new tagVOLUMEINFO{}};
    for (auto* v : volumes) v->id = 1;
    ComponentList components = {new tagCOMPONENTINFO{}, new tagCOMPONENTINFO{}};
    uint64_t id = 10;
    for (auto* c : components) {
        c->id = id++;
        c->parentId = 1;
    }
    CLdmParser::LinkRecords(volumes, components, {}, {});
    size_t length = 0;
    for (const tagCOMPONENTINFO* c = volumes.front()->firstComponent; c && length < 10; c = c->next) ++length;
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(volumes.back()->firstComponent, nullptr);
    FreeVolumeList(&volumes);
    FreeComponentList(&components);
}

TEST(LdmDatabase, ReadsAtMost2048SectorsEndingTwoBeforeTheDisk) {
    EXPECT_EQ(CLdmParser::DatabaseReadSectors(100000, 97952), 2046u);
    EXPECT_EQ(CLdmParser::DatabaseReadSectors(1000000, 1000), 2048u);
    EXPECT_EQ(CLdmParser::DatabaseReadSectors(100000, 99999), 2048u);  // wraps
    EXPECT_EQ(CLdmParser::MaxDataLength(1), 104u);
    EXPECT_EQ(CLdmParser::MaxDataLength(3), 328u);
}

// The builder's disks in memory.
struct Disks {
    LdmImageBuilder builder;
    std::vector<std::unique_ptr<CMemoryDisk>> disks;
    void Load() {
        disks.clear();
        for (int i = 0; i < builder.DiskCount(); ++i) {
            disks.push_back(std::make_unique<CMemoryDisk>(builder.DiskSectors(i)));
            disks.back()->SetSectors(builder.Sectors(i));
        }
    }
    std::vector<CDevice*> List() {
        std::vector<CDevice*> out;
        for (auto& d : disks) out.push_back(d.get());
        return out;
    }
};

TEST(LdmDatabase, ThePrivHeadAtSector6ServesWhenTheLastSectorIsUnreadable) {
    Disks d;
    const int disk = d.builder.AddDisk(100000);
    d.builder.AddSimple(disk, 0, 5000);
    d.Load();
    d.disks[0]->FailSector(99999);
    CLdmParser parser;
    uint8_t head[512];
    ASSERT_TRUE(parser.FindPrivHead(d.disks[0].get(), head));
    EXPECT_EQ(std::memcmp(head + 0x30, d.builder.DiskId(0).c_str(), d.builder.DiskId(0).size()), 0);
    // The database: 97952 + 2046 sectors, in one read.
    d.disks[0]->m_reads.clear();
    VolumeInfoList out;
    const auto list = d.List();
    EXPECT_EQ(CLdmParser().Parse(&list, &out), 1);
    bool databaseRead = false;
    for (auto [first, count] : d.disks[0]->m_reads) databaseRead |= first == 97952 && count == 2046;
    EXPECT_TRUE(databaseRead);
    for (auto* info : out) delete info->device;
    FreeVolumeInfoList(&out);
    // No PRIVHEAD anywhere: nothing.
    CMemoryDisk blank(100000);
    EXPECT_FALSE(CLdmParser().FindPrivHead(&blank, head));
}

TEST(LdmDatabase, MultiBlockRecordsOfABuilderImageParse) {
    Disks d;
    const int disk = d.builder.AddDisk(100000, true);
    LdmImageBuilder::Volume v;
    v.name = std::string(150, 'L');  // a volume record of three blocks
    v.size = 3000;
    v.components.push_back({2, {{disk, 0, 3000, 0, 0}}});
    d.builder.AddVolume(v);
    d.Load();
    VolumeInfoList out;
    const auto list = d.List();
    ASSERT_EQ(CLdmParser().Parse(&list, &out), 1);
    EXPECT_EQ(out.front()->sectorCount, 3000u);
    for (auto* info : out) delete info->device;
    FreeVolumeInfoList(&out);
}


// The database as the parser reads it from a builder disk, each sector
// changed by edit first.
std::vector<uint8_t> DatabaseOf(const LdmImageBuilder& builder, int disk,
                                const std::function<void(uint64_t sector, uint8_t* bytes)>& edit) {
    std::vector<uint8_t> db(kLdmDatabaseBytes, 0);
    const uint64_t start = builder.DatabaseStart(disk);
    for (auto [at, bytes] : builder.Sectors(disk)) {
        if (at < start || at - start >= kLdmDatabaseSectors) continue;
        edit(at - start, bytes.data());
        std::memcpy(db.data() + (at - start) * 512, bytes.data(), 512);
    }
    return db;
}

TEST(LdmDatabase, TheSequenceIsTheCommittedOneOfTheVmdbTheTablesOfContentsName) {
    LdmImageBuilder builder;
    const int mbr = builder.AddDisk(50000), gpt = builder.AddDisk(50000, true);
    builder.AddSimple(mbr, 0, 1000);
    builder.SetSequence(0x1234567890ull);
    struct Case {
        const char* what;
        std::function<void(uint64_t, uint8_t*)> edit;
        std::optional<uint64_t> sequence;
    };
    auto wipe = [](std::set<uint64_t> sectors) {
        return [sectors](uint64_t at, uint8_t* bytes) {
            if (sectors.count(at)) std::memset(bytes, 0, 512);
        };
    };
    const std::vector<Case> cases = {
        {"as written", [](uint64_t, uint8_t*) {}, 0x1234567890ull},
        // Any copy of the tables of contents will do.
        {"the first two tables lost", wipe({1, 2}), 0x1234567890ull},
        {"only the last table left", wipe({1, 2, 2045}), 0x1234567890ull},
        {"no table of contents", wipe({1, 2, 2045, 2046}), std::nullopt},
        {"no VMDB where the tables say", wipe({17}), std::nullopt},
        // A table naming another region first points at no VMDB.
        {"the config region renamed",
         [](uint64_t at, uint8_t* bytes) {
             if (std::memcmp(bytes, "TOCBLOCK", 8) == 0) bytes[0x24] = 'k';
         },
         std::nullopt},
        // A start past the database is not followed.
        {"the config region beyond the database",
         [](uint64_t at, uint8_t* bytes) {
             if (std::memcmp(bytes, "TOCBLOCK", 8) == 0) bytes[0x2E] = 0x80;
         },
         std::nullopt},
    };
    for (const Case& k : cases)
        for (int disk : {mbr, gpt}) {
            SCOPED_TRACE(std::string(k.what) + (disk == gpt ? ", GPT" : ", MBR"));
            EXPECT_EQ(CLdmParser::ReadDatabaseSequence(DatabaseOf(builder, disk, k.edit)), k.sequence);
        }
    // A database cut short ends the search, nothing read past it.
    const std::vector<uint8_t> whole = DatabaseOf(builder, mbr, [](uint64_t, uint8_t*) {});
    EXPECT_EQ(CLdmParser::ReadDatabaseSequence(std::span(whole).first(17 * 512 + 100)), std::nullopt);
    EXPECT_EQ(CLdmParser::ReadDatabaseSequence({}), std::nullopt);
}

}  // namespace
