#include "filesystem/typegroups.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "device/database.h"
#include "filesystem/fatprofile.h"
#include "filesystem/knownfiletypes.h"
#include "filesystem/node.h"
#include "tools/api/api.h"
#include "tools/api/text.h"

namespace {

std::string ExtensionOfGroup(const CNode* group) {
    const iProfile* p = group ? group->GetProfile() : nullptr;
    const char* name = p ? p->GetName() : nullptr;
    if (!name) return {};
    const char* dot = std::strrchr(name, '.');
    return dot ? std::string(dot) : std::string();
}

// Index from extension to position in m_extensionGroups, so that filing a
// million files stays linear. It is checked against the list on every use
// and rebuilt when the list was changed behind it.
class GroupIndex {
public:
    int Find(const std::vector<CNode*>& groups, const std::string& extension) {
        if (!InSync(groups)) Rebuild(groups);
        int found = Lookup(extension);
        // A list rebuilt behind the index with nodes at reused addresses:
        // the entry found must still name this extension.
        if (found >= 0 && ExtensionOfGroup(groups[static_cast<size_t>(found)]) != extension) {
            Rebuild(groups);
            found = Lookup(extension);
        }
        return found;
    }
    void Added(const std::vector<CNode*>& groups) {
        if (!InSync(groups, groups.size() - 1)) {
            Rebuild(groups);
            return;
        }
        m_index.emplace(ExtensionOfGroup(groups.back()), static_cast<int>(groups.size() - 1));
        m_seen.push_back(groups.back());
    }

private:
    [[nodiscard]] int Lookup(const std::string& extension) const {
        const auto it = m_index.find(extension);
        return it == m_index.end() ? -1 : it->second;
    }
    bool InSync(const std::vector<CNode*>& groups) const { return InSync(groups, groups.size()); }
    bool InSync(const std::vector<CNode*>& groups, size_t count) const {
        if (m_seen.size() != count || groups.size() < count) return false;
        return count == 0 || (groups.front() == m_seen.front() && groups[count - 1] == m_seen.back());
    }
    void Rebuild(const std::vector<CNode*>& groups) {
        m_index.clear();
        m_seen = groups;
        for (size_t i = 0; i < groups.size(); ++i) {
            if (groups[i]) m_index.emplace(ExtensionOfGroup(groups[i]), static_cast<int>(i));
        }
    }

    std::unordered_map<std::string, int> m_index;  // first group of each extension
    std::vector<CNode*> m_seen;
};

GroupIndex& Index() {
    static GroupIndex index;
    return index;
}

}  // namespace

ExtensionGroupResult GetExtensionGroupNode(const char* fileName) {
    std::string extension = ".NULL";
    if (fileName) {
        if (const char* dot = std::strrchr(fileName, '.')) extension = ToUpperAscii(dot);
    }
    auto& groups = CDataBase::GetInstance()->m_extensionGroups;
    const int found = Index().Find(groups, extension);
    if (found >= 0) {
        CNode* node = groups[static_cast<size_t>(found)];
        iProfile* p = node->GetProfile();
        const int count = p->GetChildCount() + 1;
        p->SetChildCount(count);
        return {static_cast<uint32_t>(count), static_cast<uint32_t>(p->GetGroup()), node};
    }

    CNode* node = CNode::Create();
    CFATProfile* profile = CFATProfile::Create();
    if (!node || !profile) {
        CNode::Release(node);
        delete profile;
        return {};
    }
    const auto groupNumber = static_cast<int>(groups.size() + 1);
    profile->SetName(extension.c_str());
    profile->SetCategory(GetExtensionCategory(extension));
    profile->SetAttributes(profile->GetAttributes() | FILE_ATTRIBUTE_FOLDER);
    profile->SetGroup(groupNumber);
    profile->SetChildCount(1);
    node->SetProfile(profile);
    groups.push_back(node);
    Index().Added(groups);
    return {1, static_cast<uint32_t>(groupNumber), node};
}

void UpdateParentCheckCount(CNode* fileNode, int checked) {
    const iProfile* file = fileNode ? fileNode->GetProfile() : nullptr;
    CNode* group = file ? file->GetGroupNode() : nullptr;
    if (!group) return;
    CNode* target = group;
    if (group->GetFirstChild()) {
        const int ordinal = file->GetOrdinal();
        if (ordinal == 0) return;
        const int page = (ordinal - 1) / kEntriesPerPage + 1;
        target = nullptr;
        for (CNode* c = group->GetFirstChild(); c; c = c->GetNextSibling()) {
            const iProfile* cp = c->GetProfile();
            if (cp && cp->GetOrdinal() == page) {
                target = c;
                break;
            }
        }
        if (!target) return;
    }
    iProfile* tp = target->GetProfile();
    if (!tp) return;
    tp->SetCheckedCount(tp->GetCheckedCount() + (checked ? 1 : -1));
}

namespace {

// 0 < c < n: partial; c = n > 0: all; c = 0: none; c > n: unchanged.
void CountRule(iProfile* p, uint32_t c, uint32_t n) {
    if (c == 0) {
        p->SetCheckState(CHECK_NONE);
    } else if (c < n) {
        p->SetCheckState(CHECK_PARTIAL);
    } else if (c == n) {
        p->SetCheckState(CHECK_ALL);
    }
}

}  // namespace

void RefreshGroupCheckStates() {
    const auto& groups = CDataBase::GetInstance()->m_extensionGroups;
    const size_t count = groups.size();
    for (size_t i = 0; i < count && i < groups.size(); ++i) {
        CNode* group = groups[i];
        iProfile* gp = group ? group->GetProfile() : nullptr;
        if (!gp || gp->GetChildCount() == 0) continue;
        if (group->GetFirstChild()) {
            uint32_t sum = 0;
            for (CNode* page = group->GetFirstChild(); page; page = page->GetNextSibling()) {
                iProfile* pp = page->GetProfile();
                if (!pp) continue;
                CountRule(pp, static_cast<uint32_t>(pp->GetCheckedCount()), static_cast<uint32_t>(pp->GetChildCount()));
                sum += static_cast<uint32_t>(pp->GetCheckedCount());
            }
            CountRule(gp, sum, static_cast<uint32_t>(gp->GetChildCount()));
        } else {
            // Compared signed: a count below zero or above the file count
            // leaves the state as it was.
            const int c = gp->GetCheckedCount();
            const int n = gp->GetChildCount();
            if (c >= 0 && c <= n) CountRule(gp, static_cast<uint32_t>(c), static_cast<uint32_t>(n));
        }
    }
}

void LookupRawTypeByExtension(iProfile* profile, uint64_t partitionFirstSector,
                              uint8_t sectorsPerCluster, IFileContentChecker* checker) {
    const char* name = profile ? profile->GetName() : nullptr;
    if (!name) return;
    const char* dot = std::strrchr(name, '.');
    if (!dot) return;
    const std::string extension = ToUpperAscii(dot + 1);
    if (extension.size() < 2) return;
    // Entries 80 and above (the later camera and office types) take no part.
    constexpr int kSearchedTypes = 80;
    for (int type = 0; type < kSearchedTypes; ++type) {
        const char* entry = g_rawFileTypeNames[type];
        const size_t length = strnlen(entry, RAW_TYPE_NAME_SIZE);
        if (extension.size() != length || extension.compare(0, length, entry, length) != 0) continue;
        const ContentVerdict verdict =
            checker ? checker->CheckFileContent(profile, partitionFirstSector, sectorsPerCluster, extension)
                    : ContentVerdict::Differs;
        // A file no check could confirm (a .gz: no header test) must not
        // make a sound volume look like a stale boot sector over other data.
        if (verdict == ContentVerdict::Unchecked) return;
        CDataBase* db = CDataBase::GetInstance();
        db->m_trialKnownTypeFound = 1;
        db->m_trialContentOk = verdict == ContentVerdict::Matches ? 1 : 0;
        return;
    }
}
