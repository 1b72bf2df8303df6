#include "filesystem/rootprofile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "support/memoryrsdata.h"

namespace {

TEST(CRootProfile, AnswersItsPropertyBlock) {
    std::unique_ptr<CRootProfile> p(CRootProfile::Create());
    EXPECT_STREQ(p->GetName(), "");
    ROOT_PROFILE_PROPERTIES props;
    memset(props.name, 'N', sizeof props.name);  // no terminator in the block
    props.size = 1234;
    props.attributes = FILE_ATTRIBUTE_FOLDER;
    props.creationTime = 1;
    props.writeTime = 2;
    props.accessTime = 3;
    props.status = 0x0108;
    props.validFields = 0x3F;
    p->SetProperties(&props);
    EXPECT_EQ(strlen(p->GetName()), kRootProfileNameSize - 1);
    EXPECT_EQ(p->GetSize(), 1234);
    EXPECT_TRUE(p->IsFolder());
    FILETIME t = 0;
    EXPECT_EQ(*p->GetCreationTime(&t), 1u);
    EXPECT_EQ(*p->GetWriteTime(&t), 2u);
    EXPECT_EQ(*p->GetAccessTime(&t), 3u);
    EXPECT_EQ(p->GetStatus(), 0x08);
    EXPECT_EQ(p->GetValidFields(), 0x3F);
    EXPECT_EQ(p->GetTempPath(), "");
    p->SetTempPath("/tmp/x");
    EXPECT_EQ(p->GetTempPath(), "");
    EXPECT_EQ(p->SetMark(5), 0);
    EXPECT_EQ(p->SetMark(6), 5);
    p->SetCheckState(CHECK_PARTIAL);
    EXPECT_EQ(p->GetCheckState(), CHECK_PARTIAL);
    p->SetCategory(FILE_CATEGORY_PICTURE);
    EXPECT_EQ(p->GetCategory(), 0);
    EXPECT_EQ(p->GetCategoryCode(), 0);
    EXPECT_EQ(p->GetGroupNode(), nullptr);
    EXPECT_EQ(p->GetKind(), PROFILE_KIND_ROOT);

    CMemoryRSData store;
    store.OpenSection(&RS_SECTION_NODE_TREE);
    EXPECT_EQ(p->Save(&store), 0);
    EXPECT_TRUE(store.SectionBytes(RS_SECTION_NODE_TREE).empty());
}

}  // namespace
