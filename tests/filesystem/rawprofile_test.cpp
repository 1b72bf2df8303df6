#include "filesystem/rawprofile.h"

#include <gtest/gtest.h>

#include <memory>

#include "filesystem/datarunlist.h"
#include "filesystem/rawfileinfo.h"
#include "support/memoryrsdata.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::unique_ptr<CRawProfile> Carved(uint64_t start, uint64_t size) {
    std::unique_ptr<CRawProfile> p(CRawProfile::Create());
    CRawFileInfo file;
    file.m_startSector = start;
    file.m_size = size;
    p->SetFoundFile(&file);
    return p;
}

TEST(CRawProfile, CarvedFileKeepsOneRunOf512ByteSectors) {
    struct Case {
        uint64_t start, size;
        int64_t runStart, runLength;
    };
    const Case cases[] = {
        {5000, 1000, 5000, 2},
        {5000, 0, 5000, 0},
        {5000, 512, 5000, 1},
        {5000, 513, 5000, 2},
        {~0ull, 0, -1, 0},  // a folder: one sparse run of length 0
    };
    for (const Case& c : cases) {
        auto p = Carved(c.start, c.size);
        EXPECT_EQ(p->GetSize(), static_cast<int64_t>(c.size));
        std::unique_ptr<IDataRunList> runs(p->CreateDataRunList());
        ASSERT_NE(runs, nullptr);
        ASSERT_EQ(runs->GetCount(), 1u);
        EXPECT_EQ(runs->At(0).m_start, c.runStart) << c.size;
        EXPECT_EQ(runs->At(0).m_length, c.runLength) << c.size;
    }
}

TEST(CRawProfile, NamedRecordIsOtherWithItsFields) {
    auto p = Carved(5000, 1000);
    EXPECT_EQ(p->GetCategoryCode(), 5);  // until named
    p->SetFileName("FILE0001.jpg");
    EXPECT_STREQ(p->GetName(), "FILE0001.jpg");
    EXPECT_EQ(p->GetCategory(), FILE_CATEGORY_OTHER);
    p->SetName("ignored");
    p->SetCategory(FILE_CATEGORY_PICTURE);
    EXPECT_STREQ(p->GetName(), "FILE0001.jpg");
    EXPECT_EQ(p->GetCategory(), FILE_CATEGORY_OTHER);
    EXPECT_EQ(p->GetValidFields(), 0x1C7);
    EXPECT_EQ(p->GetKind(), PROFILE_KIND_RAW);
    EXPECT_EQ(p->SetMark(4), 1);
    FILETIME t = 99;
    EXPECT_EQ(*p->GetCreationTime(&t), 0u);
    EXPECT_EQ(*p->GetWriteTime(&t), 0u);
    EXPECT_EQ(*p->GetAccessTime(&t), 0u);
    EXPECT_EQ(p->GetBaseLBA(), 0);
    EXPECT_EQ(p->GetSectorsPerCluster(), 0);
    EXPECT_EQ(p->GetRecordSector(), 0);
}

TEST(CRawProfile, SavedFormGoldenBytesAndRoundTrip) {
    auto folder = Carved(~0ull, 0);
    folder->SetFileName("JPG");
    folder->SetAttributes(FILE_ATTRIBUTE_FOLDER);
    folder->SetStatus(PROFILE_STATUS_RAW_FOLDER);
    CMemoryRSData store;
    store.OpenSection(&RS_SECTION_NODE_TREE);
    EXPECT_EQ(folder->Save(&store), 1);
    const Bytes want = {
        4, 'J', 'P', 'G', 0,       // length with the NUL, name
        0, 0, 0, 0, 0, 0, 0, 0,    // size
        0x10, 0,                   // attributes
        0xFE, 0x03,                // category 1022
        0x10,                      // status
        3, 0, 0, 0, 0x01, 0x00, 0x00, 0, 0,  // run store: 3 pair bytes, offset 0
    };
    EXPECT_EQ(store.SectionBytes(RS_SECTION_NODE_TREE), want);

    auto file = Carved(5000, 1000);
    file->SetFileName("a.jpg");
    file->SetAttributes(0x20);
    EXPECT_EQ(file->Save(&store), 1);

    store.StartReading();
    store.OpenSection(&RS_SECTION_NODE_TREE);
    std::unique_ptr<CRawProfile> back(CRawProfile::Create());
    EXPECT_EQ(back->Load(&store), 1);
    EXPECT_STREQ(back->GetName(), "JPG");
    EXPECT_EQ(back->GetStatus(), PROFILE_STATUS_RAW_FOLDER);
    EXPECT_EQ(back->GetAttributes(), FILE_ATTRIBUTE_FOLDER);
    EXPECT_EQ(back->Load(&store), 1);
    EXPECT_STREQ(back->GetName(), "a.jpg");
    EXPECT_EQ(back->GetSize(), 1000);
    std::unique_ptr<IDataRunList> runs(back->CreateDataRunList());
    ASSERT_NE(runs, nullptr);
    EXPECT_EQ(runs->At(0).m_start, 5000);
    EXPECT_EQ(runs->At(0).m_length, 2);
}

// A file of unknown size proven to its own end (a picture before the next
// carved file's start) is that long from then on, listed and saved, its run
// the sectors it was carved with; the mark of a failed check is saved with
// the status.
TEST(CRawProfile, AProvenLengthIsItsSizeAndSaved) {
    auto proven = Carved(5000, 8192);
    proven->SetFileName("File001.JPG");
    proven->SetStatus(PROFILE_STATUS_SIZE_UNKNOWN);
    proven->SetProvenLength(5216);
    proven->RemoveStatus(PROFILE_STATUS_SIZE_UNKNOWN);
    EXPECT_EQ(proven->GetSize(), 5216);
    auto failed = Carved(6000, 3000);
    failed->SetFileName("File002.JPG");
    failed->AddStatus(PROFILE_STATUS_NOT_CONFIRMED);
    CMemoryRSData store;
    store.OpenSection(&RS_SECTION_NODE_TREE);
    EXPECT_EQ(proven->Save(&store), 1);
    EXPECT_EQ(failed->Save(&store), 1);

    store.StartReading();
    store.OpenSection(&RS_SECTION_NODE_TREE);
    std::unique_ptr<CRawProfile> back(CRawProfile::Create());
    EXPECT_EQ(back->Load(&store), 1);
    EXPECT_EQ(back->GetSize(), 5216);
    EXPECT_EQ(back->GetStatus(), 0);
    std::unique_ptr<IDataRunList> runs(back->CreateDataRunList());
    ASSERT_NE(runs, nullptr);
    EXPECT_EQ(runs->At(0).m_start, 5000);
    EXPECT_EQ(runs->At(0).m_length, 16);
    EXPECT_EQ(back->Load(&store), 1);
    EXPECT_EQ(back->GetSize(), 3000);
    EXPECT_EQ(back->GetStatus(), PROFILE_STATUS_NOT_CONFIRMED);
}

TEST(CRawProfile, LongNamesAreCutSoTheLengthByteCannotWrap) {
    struct Case {
        std::string name;
        size_t kept;
    };
    const Case cases[] = {
        {std::string(254, 'a'), 254},
        {std::string(255, 'a'), 254},
        {std::string(300, 'a'), 254},
        {std::string(253, 'a') + "\xC3\xA9", 253},  // é would end at byte 255
    };
    for (const Case& c : cases) {
        std::unique_ptr<CRawProfile> p(CRawProfile::Create());
        p->SetFileName(c.name.c_str());
        EXPECT_EQ(strlen(p->GetName()), c.kept);
        CMemoryRSData store;
        store.OpenSection(&RS_SECTION_NODE_TREE);
        p->Save(&store);
        EXPECT_EQ(store.SectionBytes(RS_SECTION_NODE_TREE)[0], c.kept + 1);
        store.StartReading();
        store.OpenSection(&RS_SECTION_NODE_TREE);
        std::unique_ptr<CRawProfile> back(CRawProfile::Create());
        back->Load(&store);
        EXPECT_EQ(std::string(back->GetName()), c.name.substr(0, c.kept));
    }
}

TEST(CRawProfile, DamagedNamesLoadTerminated) {
    const Bytes tail = {0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0xFE, 0x03, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        Bytes head;
        const char* name;
    };
    const Case cases[] = {
        {{0}, ""},                    // no bytes at all
        {{3, 'a', 'b', 'c'}, "abc"},  // no terminator
        {{3, 'a', 0, 'c'}, "a"},
    };
    for (const Case& c : cases) {
        Bytes bytes = c.head;
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        CMemoryRSData store(RS_MODE_READ);
        store.AddSection(RS_SECTION_NODE_TREE, bytes);
        store.OpenSection(&RS_SECTION_NODE_TREE);
        std::unique_ptr<CRawProfile> p(CRawProfile::Create());
        EXPECT_EQ(p->Load(&store), 1);
        ASSERT_NE(p->GetName(), nullptr);
        EXPECT_STREQ(p->GetName(), c.name);
        EXPECT_EQ(p->CreateDataRunList(), nullptr);
    }
}

}  // namespace
