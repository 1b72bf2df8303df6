#include "filesystem/rawfileinfolist.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/memoryrsdata.h"

namespace {

void PutLe(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

CRawFileInfo* MakeInfo(uint64_t sector, uint64_t size, int type, uint32_t marker = 0xFFFF) {
    auto* info = new CRawFileInfo;
    info->m_startSector = sector;
    info->m_size = size;
    info->m_type = type;
    info->m_marker = marker;
    return info;
}

TEST(CRawFileInfoTest, NewRecordHasTheDesignDefaults) {
    const CRawFileInfo info;
    EXPECT_EQ(info.m_startSector, 0u);
    EXPECT_EQ(info.m_size, 0u);
    EXPECT_EQ(info.m_type, RAW_FILE_TYPE_RAW);
    EXPECT_EQ(info.m_marker, 0xFFFFu);
    EXPECT_EQ(info.m_extra, 0u);
}

TEST(CRawFileInfoListTest, SavedFormIsCountThen22BytesPerRecordInListOrder) {
    CRawFileInfoList list;
    list.Add(MakeInfo(1000, 0x123456789AULL, RAW_FILE_TYPE_JPG));
    list.Add(MakeInfo(20, 7, RAW_FILE_TYPE_DOCX, 0xABCD1234));
    list.Add(MakeInfo(1000, 5, RAW_FILE_TYPE_PNG));  // same sector: listed, not indexed
    CMemoryRSData store;
    ASSERT_EQ(list.Save(&store), 1);
    EXPECT_FALSE(store.HasSectionOpen());

    std::vector<uint8_t> expected;
    PutLe(expected, 3, 8);
    PutLe(expected, 1000, 8), PutLe(expected, 0x123456789AULL, 8), PutLe(expected, 30, 4), PutLe(expected, 0xFFFF, 2);
    PutLe(expected, 20, 8), PutLe(expected, 7, 8), PutLe(expected, 85, 4), PutLe(expected, 0x1234, 2);
    PutLe(expected, 1000, 8), PutLe(expected, 5, 8), PutLe(expected, 46, 4), PutLe(expected, 0xFFFF, 2);
    EXPECT_EQ(store.SectionBytes(RS_SECTION_RAW_FILES), expected);
    EXPECT_EQ(expected.size(), 8u + 3 * RAW_FILE_INFO_SAVED_SIZE);

    store.StartReading();
    std::unique_ptr<CRawFileInfoList> back(CRawFileInfoList::Load(&store));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->GetCount(), 3u);
    EXPECT_EQ(back->GetIndexedCount(), 2u);
    EXPECT_EQ(back->GetList()[1]->m_marker, 0x1234u);  // high bits are not stored
    EXPECT_EQ(back->GetList()[0]->m_marker, 0xFFFFu);
    const CRawFileInfo* first = back->FindByStartSector(1000);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->m_type, RAW_FILE_TYPE_JPG);  // the first record added wins
    EXPECT_EQ(back->FindByStartSector(999), nullptr);
}

TEST(CRawFileInfoListTest, LoadEdgeCases) {
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
        bool throws;
        RSError code;
        size_t count;
    };
    std::vector<uint8_t> one;
    PutLe(one, 1, 8), PutLe(one, 9, 8), PutLe(one, 512, 8), PutLe(one, 8, 4), PutLe(one, 0xFFFF, 2);
    std::vector<uint8_t> topBit;
    PutLe(topBit, 0x8000000000000001ULL, 8);
    std::vector<uint8_t> cut = one;
    cut.pop_back();
    std::vector<uint8_t> hostile;
    PutLe(hostile, 0x7FFFFFFFFFFFFFFFULL, 8);
    const Case cases[] = {
        {"empty count", {0, 0, 0, 0, 0, 0, 0, 0}, false, RS_ERR_NONE, 0},
        {"one record", one, false, RS_ERR_NONE, 1},
        {"count with its top bit set", topBit, false, RS_ERR_NONE, 0},
        {"record cut short", cut, true, RS_ERR_SHORT_READ, 0},
        {"huge count, no records", hostile, true, RS_ERR_SHORT_READ, 0},
        {"no count at all", {1, 2, 3}, true, RS_ERR_SHORT_READ, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryRSData store(RS_MODE_READ);
        store.AddSection(RS_SECTION_RAW_FILES, c.payload);
        if (c.throws) {
            try {
                delete CRawFileInfoList::Load(&store);
                ADD_FAILURE() << "no exception";
            } catch (const CRSException& e) {
                EXPECT_EQ(e.GetCode(), c.code);
            }
        } else {
            std::unique_ptr<CRawFileInfoList> list(CRawFileInfoList::Load(&store));
            ASSERT_TRUE(list);
            EXPECT_EQ(list->GetCount(), c.count);
        }
    }
}

TEST(CRawFileInfoListTest, MissingOrRefusedSection) {
    CMemoryRSData store(RS_MODE_READ);
    try {
        delete CRawFileInfoList::Load(&store);
        ADD_FAILURE() << "no exception";
    } catch (const CRSException& e) {
        EXPECT_EQ(e.GetCode(), RS_ERR_SECTION_NOT_FOUND);
    }
    store.m_refuseOpen = true;
    EXPECT_EQ(CRawFileInfoList::Load(&store), nullptr);
    CRawFileInfoList list;
    CMemoryRSData writer;
    writer.m_refuseOpen = true;
    EXPECT_EQ(list.Save(&writer), 0);
}

TEST(CRawFileInfoListTest, TwoIteratorsKeepTheirOwnPositions) {
    CRawFileInfoList list;
    for (uint64_t s : {5u, 1u, 9u}) list.Add(MakeInfo(s, 1, RAW_FILE_TYPE_GIF));
    ListIterator a = list.CreateIterator();
    ListIterator b = list.CreateIterator();
    a.First();
    b.First();
    a.Next();
    a.Next();
    ASSERT_FALSE(a.IsDone());
    EXPECT_EQ(a.CurrentItem()->m_startSector, 9u);
    EXPECT_EQ(b.CurrentItem()->m_startSector, 5u);  // the other walk did not move it
    a.Next();
    EXPECT_TRUE(a.IsDone());
    EXPECT_EQ(a.CurrentItem(), nullptr);

    const CRawFileInfoList empty;
    ListIterator e = empty.CreateIterator();
    e.First();
    EXPECT_TRUE(e.IsDone());
}

TEST(CRawFileInfoListTest, DefaultRawTypesAreOneTo85) {
    const auto& types = GetDefaultRawTypes();
    ASSERT_EQ(types.size(), 85u);
    EXPECT_EQ(types.front(), RAW_FILE_TYPE_3GP);
    EXPECT_EQ(types.back(), RAW_FILE_TYPE_DOCX);
    for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(types[i], static_cast<int>(i + 1));
    EXPECT_EQ(&GetDefaultRawTypes(), &types);
}

}  // namespace
