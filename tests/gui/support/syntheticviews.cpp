#include "gui/support/syntheticviews.h"

#include <algorithm>

#include "device/database.h"
#include "filesystem/fatprofile.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rootnode.h"

namespace {

const char* const kCategoryNames[] = {"Picture", "Archive", "Multimedia", "Office", "Email", "Other Files"};
constexpr int kFirstCategory = 1017;

}  // namespace

SyntheticViews::~SyntheticViews() {
    // Children first: pages and groups come off the nodes made here, so the
    // groups go back to their tree as they were.
    for (auto it = m_made.rbegin(); it != m_made.rend(); ++it) {
        CNode* node = *it;
        if (CNode* parent = node->GetParent()) parent->RemoveChild(node);
        while (CNode* child = node->GetFirstChild()) node->RemoveChild(child);
    }
    for (CNode* node : m_made) {
        delete node->GetProfile();
        node->SetProfile(nullptr);
        CNode::Release(node);
    }
}

CNode* SyntheticViews::MakeFolder(CNode* parent, const std::string& name, int ordinal, bool root) {
    CNode* node = root ? CRootNode::Create() : CNode::Create();
    CFATProfile* profile = CFATProfile::Create();
    profile->SetName(name.c_str());
    profile->SetAttributes(FILE_ATTRIBUTE_FOLDER);
    profile->SetOrdinal(ordinal);
    node->SetProfile(profile);
    if (parent) parent->AddChild(node);
    m_made.push_back(node);
    return node;
}

CNode* SyntheticViews::Category(int code) const {
    for (CNode* category : m_categories) {
        if (category->GetProfile()->GetOrdinal() == code) return category;
    }
    return nullptr;
}

CRootNode* SyntheticViews::MakeTypeTree() {
    auto* all = static_cast<CRootNode*>(MakeFolder(nullptr, "All files", GROUP_FOLDER_ALL, true));
    std::vector<CNode*> groups = CDataBase::GetInstance()->m_extensionGroups;
    // Descending names, each group put first below its category: they read
    // ascending.
    std::sort(groups.begin(), groups.end(), [](CNode* a, CNode* b) {
        return std::string(a->GetProfile()->GetName()) > std::string(b->GetProfile()->GetName());
    });
    for (int pass = 0; pass < 2; ++pass) {
        for (CNode* group : groups) {
            iProfile* profile = group->GetProfile();
            const int category = profile->GetCategory();
            if ((pass == 0) == (category == kFirstCategory + 5)) continue;
            const int code = GROUP_FOLDER_PICTURE + (category - kFirstCategory);
            CNode* folder = Category(code);
            if (!folder) {
                folder = MakeFolder(all, kCategoryNames[category - kFirstCategory], code, false);
                m_categories.push_back(folder);
            }
            folder->AddChild(group);
            const int files = profile->GetChildCount();
            if (pass == 1 || files <= kEntriesPerPage) continue;
            for (int page = 1; (page - 1) * kEntriesPerPage < files; ++page) {
                const int count = std::min(kEntriesPerPage, files - (page - 1) * kEntriesPerPage);
                CNode* node = MakeFolder(group, "page " + std::to_string(page), page, false);
                node->GetProfile()->SetGroup(profile->GetGroup());
                node->GetProfile()->SetChildCount(count);
            }
        }
    }
    return all;
}

CRootNode* SyntheticViews::MakeSearch(const std::string& text) {
    int matches = 0;
    WalkPreOrder(m_result, [&](CNode* node) {
        iProfile* profile = node->GetProfile();
        if (profile && !profile->IsFolder()) {
            const char* name = profile->GetName();
            const bool match = name && std::string(name).find(text) != std::string::npos;
            profile->SetListed(match ? 1 : 0);
            if (match) profile->SetListPosition(matches++);
        }
        return true;
    });
    auto* found = static_cast<CRootNode*>(MakeFolder(nullptr, CDataBase::GetInstance()->m_rootName, 0, true));
    int page = 1;
    for (int first = 0; first == 0 || first < matches; first += kEntriesPerPage, ++page) {
        const int last = std::min(first + kEntriesPerPage, matches);
        const std::string name = matches == 0 ? "0" : std::to_string(first + 1) + " - " + std::to_string(last);
        CNode* node = MakeFolder(found, name, GROUP_FOLDER_PAGE, true);
        node->GetProfile()->SetListPosition(page);
        m_searchPages.push_back(node);
        if (matches == 0) break;
    }
    m_result->RefreshFolderCheckState(m_result, found);
    return found;
}
