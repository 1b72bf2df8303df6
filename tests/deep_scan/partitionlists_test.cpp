#include "deep_scan/partitionlists.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "deep_scan/fatsearchcontroller.h"
#include "deep_scan/rawsearchcontroller.h"
#include "device/database.h"
#include "filesystem/fatsearchedpartitioninfo.h"
#include "filesystem/ntfssearchedpartitioninfo.h"
#include "support/memoryrsdata.h"
#include "tools/api/rsexception.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct ResultStateGuard {
    explicit ResultStateGuard(int state) { CDataBase::GetInstance()->m_partitionResultState = state; }
    ~ResultStateGuard() { CDataBase::GetInstance()->m_partitionResultState = 0; }
};

struct OwnedPartitions {
    SearchedPartitionList items;
    ~OwnedPartitions() { DeletePartitionList(items); }
};

struct OwnedControllers {
    ControllerList items;
    ~OwnedControllers() { DeleteControllerList(items); }
};

void AppendLe(Bytes& bytes, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A FAT record, the carved-files record and an NTFS record, in that order.
void FillThreeRecords(SearchedPartitionList& list) {
    auto* fat = new CFATSearchedPartitionInfo();
    fat->m_fsType = 3;
    fat->m_sectorsPerCluster = 8;
    fat->m_clusterBaseSector = 2990 + 32 + 2 * 100;
    fat->m_sectorCount = 100000;
    fat->m_flags = 0x84;
    auto* raw = new CSearchedPartitionInfo();
    raw->m_fsType = 8;
    auto* ntfs = new CSearchedNTFSPartitionInfo();
    ntfs->m_fsType = 4;
    ntfs->m_sectorsPerCluster = 8;
    ntfs->m_clusterBaseSector = 2048;
    ntfs->m_sectorCount = 16384;
    ntfs->m_clusterCount = 2048;
    ntfs->m_evidenceFlags = 0x0F;
    list = {fat, raw, ntfs};
}

Bytes SavedPartitions(const SearchedPartitionList& list) {
    CMemoryRSData store;
    EXPECT_EQ(SavePartitionList(list, &store), 1);
    return store.SectionBytes(RS_SECTION_FOUND_PARTITIONS);
}

CMemoryRSData ReaderOf(const RSGuid& guid, const Bytes& bytes) {
    CMemoryRSData store(RS_MODE_READ);
    store.AddSection(guid, bytes);
    return store;
}

TEST(PartitionListsTest, EmptyListSavesAZeroCountAndLoadsNothing) {
    const Bytes bytes = SavedPartitions({});
    EXPECT_EQ(bytes, Bytes(8, 0));
    ResultStateGuard state(1);
    CMemoryRSData reader = ReaderOf(RS_SECTION_FOUND_PARTITIONS, bytes);
    OwnedPartitions list, rows;
    EXPECT_EQ(LoadPartitionList(list.items, &reader, rows.items), 1);
    EXPECT_TRUE(list.items.empty());
    EXPECT_TRUE(rows.items.empty());
}

TEST(PartitionListsTest, RecordsKeepTheirKindsAndAreNamedInFileOrder) {
    OwnedPartitions saved;
    FillThreeRecords(saved.items);
    const Bytes bytes = SavedPartitions(saved.items);
    ASSERT_EQ(bytes.size(), 8u + (4 + 77 + 18) + (4 + 77) + (4 + 77 + 96));
    // Kinds sit in front of each payload: FAT 1, base 3, NTFS 0.
    EXPECT_EQ(bytes[8], 1);
    EXPECT_EQ(bytes[8 + 4 + 77 + 18], 3);
    EXPECT_EQ(bytes[8 + (4 + 77 + 18) + (4 + 77)], 0);

    ResultStateGuard state(1);
    CMemoryRSData reader = ReaderOf(RS_SECTION_FOUND_PARTITIONS, bytes);
    OwnedPartitions list, rows;
    EXPECT_EQ(LoadPartitionList(list.items, &reader, rows.items), 1);
    EXPECT_TRUE(list.items.empty());  // the rows get the records
    ASSERT_EQ(rows.items.size(), 3u);
    EXPECT_EQ(rows.items[0]->GetKind(), SEARCHED_PARTITION_FAT);
    EXPECT_EQ(rows.items[0]->GetName(), "Partition1");
    EXPECT_EQ(rows.items[1]->GetKind(), SEARCHED_PARTITION_BASE);
    EXPECT_EQ(rows.items[1]->GetName(), "Raw Partition");
    EXPECT_EQ(rows.items[2]->GetKind(), SEARCHED_PARTITION_NTFS);
    EXPECT_EQ(rows.items[2]->GetName(), "Partition2");
    auto* fat = static_cast<CFATSearchedPartitionInfo*>(rows.items[0]);
    EXPECT_EQ(fat->m_flags, 0x84u);
    EXPECT_EQ(fat->m_clusterBaseSector, 3222u);
    auto* ntfs = static_cast<CSearchedNTFSPartitionInfo*>(rows.items[2]);
    EXPECT_EQ(ntfs->m_evidenceFlags, 0x0Fu);
    EXPECT_EQ(ntfs->m_sectorCount, 16384u);
    // Saving the loaded rows gives the same bytes.
    EXPECT_EQ(SavedPartitions(rows.items), bytes);
}

TEST(PartitionListsTest, LoadOutsideALostPartitionScanReadsAllAndKeepsNothing) {
    OwnedPartitions saved;
    FillThreeRecords(saved.items);
    Bytes bytes = SavedPartitions(saved.items);
    ResultStateGuard state(0);
    CMemoryRSData reader = ReaderOf(RS_SECTION_FOUND_PARTITIONS, bytes);
    OwnedPartitions list, rows;
    // The records that are not kept are destroyed (the sanitizer build sees a leak otherwise).
    EXPECT_EQ(LoadPartitionList(list.items, &reader, rows.items), 1);
    EXPECT_TRUE(rows.items.empty());
    EXPECT_TRUE(list.items.empty());
}

TEST(PartitionListsTest, RefusedSectionsAnswerZero) {
    CMemoryRSData writer;
    writer.m_refuseOpen = true;
    EXPECT_EQ(SavePartitionList({}, &writer), 0);
    EXPECT_EQ(SaveControllerList({}, &writer), 0);
    EXPECT_EQ(writer.SectionCount(), 0u);
    CMemoryRSData reader(RS_MODE_READ);
    reader.m_refuseOpen = true;
    OwnedPartitions list, rows;
    OwnedControllers controllers;
    EXPECT_EQ(LoadPartitionList(list.items, &reader, rows.items), 0);
    EXPECT_EQ(LoadControllerList(controllers.items, &reader), 0);
}

// Every failure empties the caller's list and passes the store's code on;
// rows handed over before the failure stay with the rows.
struct DamagedSection {
    const char* name;
    int cutTo;           // bytes kept of the valid section, -1 for all
    int kindPatchAt;     // offset of a kind to overwrite, -1 for none
    int32_t kindValue;
    RSError code;
    size_t rowsKept;
};

class PartitionListDamageTest : public ::testing::TestWithParam<DamagedSection> {};

TEST_P(PartitionListDamageTest, FailsCleanly) {
    const DamagedSection& c = GetParam();
    OwnedPartitions saved;
    FillThreeRecords(saved.items);
    Bytes bytes = SavedPartitions(saved.items);
    if (c.cutTo >= 0) bytes.resize(static_cast<size_t>(c.cutTo));
    if (c.kindPatchAt >= 0) std::memcpy(bytes.data() + c.kindPatchAt, &c.kindValue, 4);
    ResultStateGuard state(1);
    CMemoryRSData reader = ReaderOf(RS_SECTION_FOUND_PARTITIONS, bytes);
    OwnedPartitions list, rows;
    list.items.push_back(new CSearchedPartitionInfo());  // the caller's list is emptied on failure
    try {
        LoadPartitionList(list.items, &reader, rows.items);
        ADD_FAILURE() << c.name << ": no failure raised";
    } catch (const CRSException& e) {
        EXPECT_EQ(e.GetCode(), c.code) << c.name;
    }
    EXPECT_TRUE(list.items.empty()) << c.name;
    EXPECT_EQ(rows.items.size(), c.rowsKept) << c.name;
}

constexpr int kFatEnd = 8 + 4 + 77 + 18;
constexpr int kRawEnd = kFatEnd + 4 + 77;

INSTANTIATE_TEST_SUITE_P(
    Cases, PartitionListDamageTest,
    ::testing::Values(DamagedSection{"count cut", 5, -1, 0, RS_ERR_SHORT_READ, 0},
                      DamagedSection{"inside the first record", 8 + 4 + 40, -1, 0, RS_ERR_SHORT_READ, 0},
                      DamagedSection{"inside the NTFS tail", kRawEnd + 4 + 77 + 10, -1, 0, RS_ERR_SHORT_READ, 2},
                      DamagedSection{"kind cut", kRawEnd + 2, -1, 0, RS_ERR_SHORT_READ, 2},
                      DamagedSection{"unknown kind 2", -1, kFatEnd, 2, RS_ERR_CORRUPT, 1},
                      DamagedSection{"negative kind", -1, 8, -1, RS_ERR_CORRUPT, 0}),
    [](const ::testing::TestParamInfo<DamagedSection>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(PartitionListsTest, MissingSectionRaisesAfterEmptyingTheList) {
    CMemoryRSData reader(RS_MODE_READ);
    OwnedPartitions list, rows;
    list.items.push_back(new CSearchedNTFSPartitionInfo());
    try {
        LoadPartitionList(list.items, &reader, rows.items);
        ADD_FAILURE() << "no failure";
    } catch (const CRSException& e) {
        EXPECT_EQ(e.GetCode(), RS_ERR_SECTION_NOT_FOUND);
    }
    EXPECT_TRUE(list.items.empty());
}

TEST(PartitionListsTest, HugeCountEndsInAShortRead) {
    Bytes bytes;
    AppendLe(bytes, ~0ull >> 1, 8);
    AppendLe(bytes, 3, 4);
    ResultStateGuard state(1);
    CMemoryRSData reader = ReaderOf(RS_SECTION_FOUND_PARTITIONS, bytes);
    OwnedPartitions list, rows;
    EXPECT_THROW(LoadPartitionList(list.items, &reader, rows.items), CRSException);
    EXPECT_TRUE(rows.items.empty());
}

TEST(PartitionListsTest, CountWithTheTopBitSetLoadsNothing) {
    // Counting runs while the signed index is below the count: a count of
    // 2^63 or more reads as negative and loads no record.
    Bytes bytes;
    AppendLe(bytes, 1ull << 63, 8);
    ResultStateGuard state(1);
    CMemoryRSData reader = ReaderOf(RS_SECTION_FOUND_PARTITIONS, bytes);
    OwnedPartitions list, rows;
    EXPECT_EQ(LoadPartitionList(list.items, &reader, rows.items), 1);
    EXPECT_TRUE(rows.items.empty());
}

Bytes FatControllerPayload() {
    // Two directory sectors: one tied to a volume ("." 2, ".." 0), one not.
    Bytes bytes;
    AppendLe(bytes, 2, 4);
    AppendLe(bytes, 5000, 8);
    AppendLe(bytes, 2, 4);
    AppendLe(bytes, 0, 4);
    AppendLe(bytes, 7000, 8);
    AppendLe(bytes, 0xFFFFFFFF, 4);
    AppendLe(bytes, 0xFFFFFFFF, 4);
    return bytes;
}

TEST(PartitionListsTest, ControllersRoundTripWithTheirEvidence) {
    OwnedControllers saved;
    auto* fat = new CFATSearchController();
    {
        CMemoryRSData reader(RS_MODE_READ);
        reader.AddSection(RS_SECTION_CONTROLLERS, FatControllerPayload());
        reader.OpenSection(&RS_SECTION_CONTROLLERS);
        fat->Load(&reader);
    }
    saved.items = {fat, new CRAWSearchController()};
    CMemoryRSData writer;
    ASSERT_EQ(SaveControllerList(saved.items, &writer), 1);
    const Bytes bytes = writer.SectionBytes(RS_SECTION_CONTROLLERS);
    Bytes want;
    AppendLe(want, 2, 8);
    AppendLe(want, 1, 4);
    const Bytes fatBytes = FatControllerPayload();
    want.insert(want.end(), fatBytes.begin(), fatBytes.end());
    AppendLe(want, 2, 4);  // the raw controller writes nothing of its own
    EXPECT_EQ(bytes, want);

    CMemoryRSData reader = ReaderOf(RS_SECTION_CONTROLLERS, bytes);
    OwnedControllers loaded;
    ASSERT_EQ(LoadControllerList(loaded.items, &reader), 1);
    ASSERT_EQ(loaded.items.size(), 2u);
    EXPECT_EQ(loaded.items[0]->GetControllerType(), CONTROLLER_FAT);
    EXPECT_EQ(loaded.items[1]->GetControllerType(), CONTROLLER_RAW);
    const auto* fatLoaded = static_cast<CFATSearchController*>(loaded.items[0]);
    ASSERT_EQ(fatLoaded->FolderSectors().size(), 2u);
    EXPECT_EQ(fatLoaded->FolderSectors().begin()->m_sector, 5000u);
    EXPECT_EQ(fatLoaded->FolderSectors().begin()->m_dotCluster, 2u);
}

TEST(PartitionListsTest, ControllerFailuresEmptyTheList) {
    struct Case {
        const char* name;
        Bytes bytes;
        RSError code;
    };
    Bytes unknown;
    AppendLe(unknown, 2, 8);
    AppendLe(unknown, 2, 4);  // a raw controller, loaded
    AppendLe(unknown, 7, 4);  // then a type nobody makes
    Bytes cut;
    AppendLe(cut, 1, 8);
    AppendLe(cut, 1, 4);
    const Bytes fat = FatControllerPayload();
    cut.insert(cut.end(), fat.begin(), fat.begin() + 10);
    Bytes noType;
    AppendLe(noType, 1, 8);
    // An NTFS controller whose $MFT list says two records and holds half of one.
    Bytes ntfsCut;
    AppendLe(ntfsCut, 2, 8);
    AppendLe(ntfsCut, 1, 4);
    ntfsCut.insert(ntfsCut.end(), fat.begin(), fat.end());
    AppendLe(ntfsCut, 0, 4);
    AppendLe(ntfsCut, 2, 8);
    AppendLe(ntfsCut, 2080, 8);
    AppendLe(ntfsCut, 0x0800, 2);
    AppendLe(ntfsCut, 1, 8);
    AppendLe(ntfsCut, 4, 8);
    const Case cases[] = {{"unknown type", unknown, RS_ERR_CORRUPT},
                          {"FAT evidence cut", cut, RS_ERR_SHORT_READ},
                          {"type missing", noType, RS_ERR_SHORT_READ},
                          {"NTFS evidence cut after a loaded FAT controller", ntfsCut, RS_ERR_SHORT_READ}};
    for (const Case& c : cases) {
        CMemoryRSData reader = ReaderOf(RS_SECTION_CONTROLLERS, c.bytes);
        OwnedControllers list;
        list.items.push_back(new CRAWSearchController());
        try {
            LoadControllerList(list.items, &reader);
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const CRSException& e) {
            EXPECT_EQ(e.GetCode(), c.code) << c.name;
        }
        EXPECT_TRUE(list.items.empty()) << c.name;
    }
}

}  // namespace
