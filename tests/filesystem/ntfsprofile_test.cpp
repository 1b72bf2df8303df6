#include "filesystem/ntfsprofile.h"

#include <gtest/gtest.h>

#include <memory>

#include "filesystem/datarunlist.h"
#include "filesystem/datarunstore.h"
#include "support/memoryrsdata.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::unique_ptr<CNTFSProfile> Built(const std::string& name) {
    std::unique_ptr<CNTFSProfile> p(CNTFSProfile::Create());
    NTFS_FILE_SUMMARY s;
    s.name = name;
    s.nameLength = static_cast<uint16_t>(name.size());
    s.categoryCode = 1023;
    s.size = 0x0102;
    s.attributes = 0x20;
    s.time = 0x1122334455667788ull;
    s.status = PROFILE_STATUS_DELETED;
    s.sectorsPerCluster = 8;
    s.partitionStart = 0x00ABCDEF;
    s.recordSector = 0x40;
    p->InitFromRecord(s);
    EXPECT_TRUE(s.name.empty());
    return p;
}

Bytes Saved(iProfile* p) {
    CMemoryRSData store;
    store.OpenSection(&RS_SECTION_NODE_TREE);
    EXPECT_EQ(p->Save(&store), 1);
    return store.SectionBytes(RS_SECTION_NODE_TREE);
}

std::unique_ptr<CNTFSProfile> Loaded(const Bytes& bytes) {
    CMemoryRSData store(RS_MODE_READ);
    store.AddSection(RS_SECTION_NODE_TREE, bytes);
    store.OpenSection(&RS_SECTION_NODE_TREE);
    std::unique_ptr<CNTFSProfile> p(CNTFSProfile::Create());
    EXPECT_EQ(p->Load(&store), 1);
    return p;
}

TEST(CNTFSProfile, SavedFormGoldenBytes) {
    auto p = Built("abcdefgh");
    const Bytes want = {
        8, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h',  // builder's length: no terminator
        0xFF, 0x03,                                    // category 1023
        0x02, 0x01, 0, 0, 0, 0, 0, 0,                  // size
        0x20, 0,                                       // attributes
        0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  // the one time
        0x01,                                          // status
        0x40, 0, 0, 0, 0, 0, 0, 0,                     // record sector
        8, 0xEF, 0xCD, 0xAB,                           // sectors per cluster, low LBA bytes
        0xEF, 0xCD, 0xAB, 0, 0, 0, 0, 0,               // base LBA
        0, 0, 0, 0,                                    // existing partition
        0, 0, 0, 0,                                    // no run store
        0, 0, 0, 0, 0, 0, 0, 0,                        // no extension records
    };
    EXPECT_EQ(Saved(p.get()), want);

    // Named again through the slot: the terminator is held and saved.
    p->SetName("abcdefgh");
    const Bytes again = Saved(p.get());
    EXPECT_EQ(again[0], 9);
    EXPECT_EQ(again[10], 0);
    EXPECT_EQ(again.size(), want.size() + 1);
    EXPECT_STREQ(Loaded(want)->GetName(), "abcdefgh");
    EXPECT_STREQ(Loaded(again)->GetName(), "abcdefgh");
}

TEST(CNTFSProfile, RoundTripKeepsFieldsRunsAndExtensionRecords) {
    auto p = Built("file.dat");
    CNoneResidentNTFSDataRunList runs;
    runs.PushRun(DataRun{100, 8});
    runs.PushRun(DataRun{-1, 16});
    runs.PushRun(DataRun{90, 4});
    NTFS_FILE_SUMMARY s;
    s.name = "file.dat";
    s.nameLength = 8;
    s.runs = CDataRunStore::FromList(&runs);
    s.partitionStart = 0x12345678;
    s.sectorsPerCluster = 4;
    p->InitFromRecord(s);
    EXPECT_EQ(s.runs, nullptr);
    auto* list = new AttributeListRecords();
    list->push_back(new CAttributeListExtendFileRecordInfo{0x1000, 0x11223344, 0x5566});
    list->push_back(new CAttributeListExtendFileRecordInfo{-1, 7, 0});
    p->SetAttributeList(list);
    p->SetCheckState(CHECK_ALL);
    EXPECT_EQ(p->SetMark(3), 0);
    EXPECT_EQ(p->SetMark(4), 3);

    auto back = Loaded(Saved(p.get()));
    EXPECT_STREQ(back->GetName(), "file.dat");
    EXPECT_EQ(back->GetSectorsPerCluster(), 4);
    EXPECT_EQ(back->GetBaseLBA(), 0x12345678);
    EXPECT_EQ(back->GetCheckState(), CHECK_NONE);
    EXPECT_EQ(back->GetMark(), 0);
    std::unique_ptr<IDataRunList> decoded(back->CreateDataRunList());
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(decoded->GetCount(), 3u);
    EXPECT_EQ(decoded->At(1).m_start, -1);
    EXPECT_EQ(decoded->At(2).m_start, 90);
    ASSERT_NE(back->GetAttributeList(), nullptr);
    ASSERT_EQ(back->GetAttributeList()->size(), 2u);
    const CAttributeListExtendFileRecordInfo* first = back->GetAttributeList()->front();
    EXPECT_EQ(first->m_sector, 0x1000);
    EXPECT_EQ(first->m_recordLow, 0x11223344u);
    EXPECT_EQ(first->m_recordHigh, 0x5566);
}

TEST(CNTFSProfile, OneTimeForAllThreeSlots) {
    auto p = Built("x");
    FILETIME a = 0, b = 0, c = 0;
    p->GetCreationTime(&a);
    p->GetWriteTime(&b);
    p->GetAccessTime(&c);
    EXPECT_EQ(a, 0x1122334455667788ull);
    EXPECT_EQ(a, b);
    EXPECT_EQ(b, c);
    EXPECT_EQ(p->GetValidFields(), 0xFF);
    EXPECT_EQ(p->GetKind(), PROFILE_KIND_NTFS);
    EXPECT_EQ(p->GetRecordSector(), 0x40);
    p->MarkDirectory();
    EXPECT_TRUE(p->IsFolder());
}

TEST(CNTFSProfile, LoadKeepsGeometryWhateverTheThreeBytesHold) {
    Bytes bytes = Saved(Built("n").get());
    // The three bytes after the sectors-per-cluster byte.
    for (size_t i = 0; i < 3; ++i) bytes[2 + 1 + 2 + 8 + 2 + 8 + 1 + 8 + 1 + i] = 0x5A;
    auto p = Loaded(bytes);
    EXPECT_EQ(p->GetSectorsPerCluster(), 8);
    EXPECT_EQ(p->GetBaseLBA(), 0x00ABCDEF);
}

TEST(CNTFSProfile, DamagedRecordCountsEndInTheStoreErrorWithoutLeaks) {
    // A count far beyond the payload: the records read so far stay attached
    // to the profile, which frees them (the sanitizer build checks).
    Bytes bytes = Saved(Built("n").get());
    bytes.resize(bytes.size() - 8);
    for (int i = 0; i < 8; ++i) bytes.push_back(0xFF);
    for (int i = 0; i < 3 * 16 + 5; ++i) bytes.push_back(1);
    CMemoryRSData store(RS_MODE_READ);
    store.AddSection(RS_SECTION_NODE_TREE, bytes);
    store.OpenSection(&RS_SECTION_NODE_TREE);
    std::unique_ptr<CNTFSProfile> p(CNTFSProfile::Create());
    try {
        p->Load(&store);
        ADD_FAILURE();
    } catch (const CRSException& e) {
        EXPECT_EQ(e.GetCode(), RS_ERR_SHORT_READ);
    }
    ASSERT_NE(p->GetAttributeList(), nullptr);
    EXPECT_EQ(p->GetAttributeList()->size(), 3u);
}

}  // namespace
