#include "filesystem/typegroups.h"

#include <gtest/gtest.h>

#include <memory>

#include "device/database.h"
#include "filesystem/fatprofile.h"
#include "filesystem/node.h"

namespace {

// Groups made by GetExtensionGroupNode outside a root's totals belong to the
// test: freed here, and the list emptied.
struct GroupsGuard {
    GroupsGuard() { CDataBase::GetInstance()->m_extensionGroups.clear(); }
    ~GroupsGuard() {
        auto& groups = CDataBase::GetInstance()->m_extensionGroups;
        for (CNode* g : groups) DeleteNodeTree(g);
        groups.clear();
    }
};

std::unique_ptr<CFATProfile> Named(const char* name) {
    std::unique_ptr<CFATProfile> p(CFATProfile::Create());
    p->SetName(name);
    return p;
}

TEST(TypeGroups, FilesGoToTheGroupOfTheirExtension) {
    GroupsGuard guard;
    struct Case {
        std::string name;
        const char* group;
        uint32_t ordinal, number;
    };
    const Case cases[] = {
        {"photo.jpg", ".JPG", 1, 1},
        {"x.JPG", ".JPG", 2, 1},
        {"README", ".NULL", 1, 2},
        {"archive.tar.gz", ".GZ", 1, 3},
        {"my.dir.d\xC3\xA9j\xC3\xA0", ".D\xC3\xA9J\xC3\xA0", 1, 4},  // UTF-8 bytes kept
        {"trailing.", ".", 1, 5},
        {"again.Jpg", ".JPG", 3, 1},
    };
    for (const Case& c : cases) {
        const ExtensionGroupResult r = GetExtensionGroupNode(c.name.c_str());
        ASSERT_NE(r.node, nullptr);
        EXPECT_STREQ(r.node->GetProfile()->GetName(), c.group) << c.name;
        EXPECT_EQ(r.ordinal, c.ordinal) << c.name;
        EXPECT_EQ(r.group, c.number) << c.name;
    }
    const ExtensionGroupResult none = GetExtensionGroupNode(nullptr);
    EXPECT_STREQ(none.node->GetProfile()->GetName(), ".NULL");
    EXPECT_EQ(none.ordinal, 2u);
    const iProfile* jpg = CDataBase::GetInstance()->m_extensionGroups[0]->GetProfile();
    EXPECT_TRUE(jpg->IsFolder());
    EXPECT_EQ(jpg->GetCategory(), FILE_CATEGORY_PICTURE);
    EXPECT_EQ(jpg->GetChildCount(), 3);
    EXPECT_EQ(jpg->GetOrdinal(), 0);
}

TEST(TypeGroups, IndexFollowsAListChangedBehindIt) {
    GroupsGuard guard;
    CNode* png = GetExtensionGroupNode("a.png").node;
    auto& groups = CDataBase::GetInstance()->m_extensionGroups;
    // Another tree's totals empty the list without freeing.
    groups.clear();
    const ExtensionGroupResult r = GetExtensionGroupNode("b.png");
    EXPECT_NE(r.node, png);
    EXPECT_EQ(r.ordinal, 1u);
    EXPECT_EQ(r.group, 1u);
    DeleteNodeTree(png);
}

// A group of 900 files in three pages, or without pages.
struct Group {
    CNode* group = CNode::Create();
    std::vector<CNode*> pages;
    Group(int files, bool paged) {
        CFATProfile* p = CFATProfile::Create();
        p->SetName(".JPG");
        p->SetAttributes(FILE_ATTRIBUTE_FOLDER);
        p->SetChildCount(files);
        group->SetProfile(p);
        if (!paged) return;
        for (int page = 1; page * 400 - 400 < files; ++page) {
            CNode* node = CNode::Create();
            CFATProfile* pp = CFATProfile::Create();
            pp->SetOrdinal(page);
            pp->SetAttributes(FILE_ATTRIBUTE_FOLDER);
            pp->SetChildCount(std::min(400, files - (page - 1) * 400));
            node->SetProfile(pp);
            group->AddChild(node);
            pages.push_back(node);
        }
    }
    ~Group() { DeleteNodeTree(group); }
};

TEST(TypeGroups, CheckCountsGoToTheGroupOrThePageHoldingTheFile) {
    struct Case {
        bool paged;
        int ordinal;
        int checked;
        int groupCount, page1, page2, page3;
    };
    const Case cases[] = {
        {false, 5, 1, 1, 0, 0, 0},
        {false, 5, 0, -1, 0, 0, 0},  // below zero is tolerated by the state rule
        {true, 1, 1, 0, 1, 0, 0},
        {true, 400, 1, 0, 1, 0, 0},
        {true, 401, 1, 0, 0, 1, 0},
        {true, 900, 1, 0, 0, 0, 1},
        {true, 0, 1, 0, 0, 0, 0},  // ordinal 0 in a paged group: nothing
        {true, 1300, 1, 0, 0, 0, 0},  // no page 4: nothing
    };
    for (const Case& c : cases) {
        Group g(900, c.paged);
        std::unique_ptr<CFATProfile> file(CFATProfile::Create());
        file->SetOrdinal(c.ordinal);
        file->SetGroupNode(g.group);
        CNode* node = CNode::Create();
        node->SetProfile(file.get());
        UpdateParentCheckCount(node, c.checked);
        CNode::Release(node);
        EXPECT_EQ(g.group->GetProfile()->GetCheckedCount(), c.groupCount) << c.ordinal;
        if (c.paged) {
            // Pages were added 1, 2, 3: the chain holds them in reverse.
            EXPECT_EQ(g.pages[0]->GetProfile()->GetCheckedCount(), c.page1) << c.ordinal;
            EXPECT_EQ(g.pages[1]->GetProfile()->GetCheckedCount(), c.page2) << c.ordinal;
            EXPECT_EQ(g.pages[2]->GetProfile()->GetCheckedCount(), c.page3) << c.ordinal;
        }
    }
    UpdateParentCheckCount(nullptr, 1);
}

TEST(TypeGroups, RefreshSetsStatesFromCounts) {
    struct Case {
        bool paged;
        std::vector<int> checked;  // the group's count, or each page's
        uint8_t before;
        uint8_t group;
        std::vector<uint8_t> pages;
    };
    const Case cases[] = {
        {false, {0}, 2, 0, {}},
        {false, {10}, 0, 1, {}},
        {false, {900}, 0, 2, {}},
        {false, {901}, 1, 1, {}},  // more than the files: unchanged
        {false, {-1}, 2, 2, {}},   // below zero: unchanged
        {true, {400, 400, 100}, 0, 2, {2, 2, 2}},
        {true, {400, 0, 0}, 0, 1, {2, 0, 0}},
        {true, {0, 0, 0}, 2, 0, {0, 0, 0}},
        {true, {3, 0, 0}, 0, 1, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        GroupsGuard guard;
        auto* g = new Group(900, c.paged);
        CDataBase::GetInstance()->m_extensionGroups.push_back(nullptr);  // skipped
        CDataBase::GetInstance()->m_extensionGroups.push_back(g->group);
        g->group->GetProfile()->SetCheckState(c.before);
        if (c.paged) {
            for (size_t i = 0; i < g->pages.size(); ++i) g->pages[i]->GetProfile()->SetCheckedCount(c.checked[i]);
        } else {
            g->group->GetProfile()->SetCheckedCount(c.checked[0]);
        }
        RefreshGroupCheckStates();
        EXPECT_EQ(g->group->GetProfile()->GetCheckState(), c.group);
        for (size_t i = 0; i < c.pages.size(); ++i) EXPECT_EQ(g->pages[i]->GetProfile()->GetCheckState(), c.pages[i]);
        CDataBase::GetInstance()->m_extensionGroups.clear();
        delete g;
    }
}

class CFakeChecker : public IFileContentChecker {
public:
    ContentVerdict CheckFileContent(iProfile*, uint64_t first, uint8_t spc, const std::string& extension) override {
        ++calls;
        lastExtension = extension;
        lastFirst = first;
        lastSpc = spc;
        return answer;
    }
    ContentVerdict answer = ContentVerdict::Matches;
    int calls = 0;
    std::string lastExtension;
    uint64_t lastFirst = 0;
    uint8_t lastSpc = 0;
};

TEST(TypeGroups, TrialLookupOfKnownTypes) {
    struct Case {
        const char* name;
        bool known;
        const char* extension;
    };
    const Case cases[] = {
        {"photo.jpg", true, "JPG"},
        {"Photo.Jpg", true, "JPG"},
        {"PHOTO.JPG", true, "JPG"},
        {"a.j", false, ""},       // one character after the dot
        {"scan.dng", false, ""},  // entries from 80 on are not searched
        {"report.docx", false, ""},
        {"x.pef", false, ""},
        {"x.raw", false, ""},  // entry 0 reads "Raw"
        {"noext", false, ""},
        {"movie.mp4", true, "MP4"},
        {"page.htm.jpg", true, "JPG"},
    };
    for (const Case& c : cases) {
        CDataBase* db = CDataBase::GetInstance();
        db->m_trialKnownTypeFound = 0;
        db->m_trialContentOk = 7;
        CFakeChecker checker;
        auto p = Named(c.name);
        LookupRawTypeByExtension(p.get(), 2048, 8, &checker);
        EXPECT_STREQ(p->GetName(), c.name);  // looked up in a copy
        EXPECT_EQ(db->m_trialKnownTypeFound.load(), c.known ? 1 : 0) << c.name;
        EXPECT_EQ(checker.calls, c.known ? 1 : 0) << c.name;
        EXPECT_EQ(db->m_trialContentOk.load(), c.known ? 1 : 7) << c.name;
        if (c.known) {
            EXPECT_EQ(checker.lastExtension, c.extension);
            EXPECT_EQ(checker.lastFirst, 2048u);
            EXPECT_EQ(checker.lastSpc, 8);
        }
    }
    // A file the checker cannot judge (a .gz: no header test) is no known type.
    {
        CDataBase* db = CDataBase::GetInstance();
        db->m_trialKnownTypeFound = 0;
        db->m_trialContentOk = 7;
        CFakeChecker checker;
        checker.answer = ContentVerdict::Unchecked;
        auto gz = Named("a.gz");
        LookupRawTypeByExtension(gz.get(), 0, 1, &checker);
        EXPECT_EQ(checker.calls, 1);
        EXPECT_EQ(db->m_trialKnownTypeFound.load(), 0);
        EXPECT_EQ(db->m_trialContentOk.load(), 7);
        checker.answer = ContentVerdict::Differs;
        LookupRawTypeByExtension(gz.get(), 0, 1, &checker);
        EXPECT_EQ(db->m_trialKnownTypeFound.load(), 1);
        EXPECT_EQ(db->m_trialContentOk.load(), 0);
    }
    auto p = Named("x.jpg");
    LookupRawTypeByExtension(p.get(), 0, 1, nullptr);
    EXPECT_STREQ(p->GetName(), "x.jpg");
    EXPECT_EQ(CDataBase::GetInstance()->m_trialContentOk.load(), 0);
    LookupRawTypeByExtension(nullptr, 0, 1, nullptr);
}

}  // namespace
