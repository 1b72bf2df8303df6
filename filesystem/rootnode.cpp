#include "filesystem/rootnode.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "device/database.h"
#include "filesystem/callback.h"
#include "filesystem/typegroups.h"
#include "filesystem/viewcallbacks.h"
#include "tools/api/irsdata.h"
#include "tools/api/text.h"

namespace {

iProfile* ProfileOf(const CNode* node) { return node ? node->GetProfile() : nullptr; }

bool IsFolderNode(const CNode* node) {
    const iProfile* p = ProfileOf(node);
    return p && p->IsFolder();
}

bool IsFileNode(const CNode* node) {
    const iProfile* p = ProfileOf(node);
    return p && !p->IsFolder();
}

uint8_t StateOf(const CNode* node) {
    const iProfile* p = ProfileOf(node);
    return p ? p->GetCheckState() : static_cast<uint8_t>(CHECK_NONE);
}

void SetState(CNode* node, uint8_t value) {
    if (iProfile* p = ProfileOf(node)) p->SetCheckState(value);
}

// Count rule of a page folder or group: c checked of n children. A count
// above n (a count that went below zero, read unsigned) leaves the state.
void ApplyCountRule(iProfile* p, uint32_t checked, uint32_t children) {
    if (!p) return;
    if (checked == 0) {
        p->SetCheckState(CHECK_NONE);
    } else if (checked < children) {
        p->SetCheckState(CHECK_PARTIAL);
    } else if (checked == children) {
        p->SetCheckState(CHECK_ALL);
    }
}

// Page of a listed entry: list positions count from 0.
int ListPage(const iProfile* p) { return p->GetListPosition() / kEntriesPerPage + 1; }

// Page of a file inside its extension group: ordinals count from 1.
int GroupPage(int ordinal) { return (ordinal - 1) / kEntriesPerPage + 1; }

// The holder's child whose list position is the page number; null when none.
CNode* FindPageFolder(CNode* holder, int page) {
    if (!holder) return nullptr;
    for (CNode* c = holder->GetFirstChild(); c; c = c->GetNextSibling()) {
        const iProfile* p = ProfileOf(c);
        if (p && p->GetListPosition() == page) return c;
    }
    return nullptr;
}

void AddChecked(iProfile* p, int delta) {
    if (p) p->SetCheckedCount(p->GetCheckedCount() + delta);
}

// Which root owns each group node. Trees are freed on worker threads too, so
// the registry has a lock.
std::mutex g_groupLock;
std::unordered_map<const CNode*, CRootNode*> g_groupOwners;

bool LiesInside(const CNode* node, const CNode* top) {
    for (; node; node = node->GetParent()) {
        if (node == top) return true;
    }
    return false;
}

constexpr int kCategoryFirst = GROUP_FOLDER_PICTURE;
constexpr int kCategoryLast = GROUP_FOLDER_EMAIL;

}  // namespace

CRootNode* CRootNode::Create() { return new (std::nothrow) CRootNode(); }

CRootNode::CRootNode() {
    static std::atomic<uint64_t> serials{0};
    m_serial = ++serials;
}

CRootNode::~CRootNode() { FreeOwnedGroups(); }

int CRootNode::GetGeometry(uint64_t* baseLba, int* sectorsPerCluster) const {
    if (baseLba) *baseLba = m_baseLba;
    if (sectorsPerCluster) *sectorsPerCluster = m_sectorsPerCluster;
    return 1;
}

int CRootNode::SetPartitionGeometry(uint64_t baseLba, int sectorsPerCluster) {
    m_baseLba = baseLba;
    m_sectorsPerCluster = sectorsPerCluster;
    return 1;
}

int CRootNode::SetFileSystemType(int code) {
    m_fileSystem = code;
    return 1;
}

int CRootNode::GetPartitionRecord(void* out) const {
    if (out) std::memcpy(out, m_partitionRecord, sizeof m_partitionRecord);
    return 1;
}

int CRootNode::SetPartitionRecord(const void* in) {
    if (in) std::memcpy(m_partitionRecord, in, sizeof m_partitionRecord);
    return 1;
}

int CRootNode::SetNodeMark(CNode* node, uint8_t mark) {
    iProfile* p = ProfileOf(node);
    return p ? p->SetMark(mark) : 0;
}

int CRootNode::GetStatistics(RootStatistics* out) const {
    if (out) *out = m_statistics;
    return 1;
}

void CRootNode::SetVolumeLabel(const char* label) {
    m_label.clear();
    if (!label) return;
    const std::string cut = CutUtf8(label, kMaxVolumeLabelBytes);
    m_label.assign(cut.begin(), cut.end());
    m_label.push_back('\0');
}

const char* CRootNode::GetVolumeLabel() const { return m_label.empty() ? nullptr : m_label.data(); }

const char* CRootNode::GetInfoText() const { return m_infoText.empty() ? nullptr : m_infoText.data(); }

CRootNode* CRootNode::GetGroupOwner(const CNode* node) {
    std::lock_guard lock(g_groupLock);
    const auto it = g_groupOwners.find(node);
    return it == g_groupOwners.end() ? nullptr : it->second;
}

bool CRootNode::AnyGroupOwned() {
    std::lock_guard lock(g_groupLock);
    return !g_groupOwners.empty();
}

void CRootNode::FreeOwnedGroups(const CNode* tree) {
    std::vector<CNode*> groups;
    groups.swap(m_ownedGroups);
    if (groups.empty()) return;
    {
        std::lock_guard lock(g_groupLock);
        for (CNode* group : groups) g_groupOwners.erase(group);
    }
    auto& listed = CDataBase::GetInstance()->m_extensionGroups;
    std::erase_if(listed, [&](CNode* g) { return std::find(groups.begin(), groups.end(), g) != groups.end(); });
    for (CNode* group : groups) {
        if (tree && LiesInside(group, tree)) continue;
        if (CNode* parent = group->GetParent()) parent->RemoveChild(group);
        // Page nodes belong to the view that made them; leave them unlinked
        // rather than pointing at a freed parent.
        while (CNode* child = group->GetFirstChild()) group->RemoveChild(child);
        delete group->GetProfile();
        group->SetProfile(nullptr);
        CNode::Release(group);
    }
}

// ---------------------------------------------------------------------------
// Totals

int CRootNode::ComputeTotals(iCallback* progress) {
    CDataBase::GetInstance()->m_extensionGroups.clear();
    m_statistics = RootStatistics{};
    if (!progress) {
        CountTree(true);
        return 1;
    }
    m_progress = progress;
    CountTree(false);
    m_progressStep = m_statistics.fileCount ? 100.0f / static_cast<float>(m_statistics.fileCount) : 0.0f;
    m_statistics = RootStatistics{};
    CountTree(true);
    progress->SetPos(100, 1);
    return 1;
}

void CRootNode::CountTree(bool grouping) {
    iCallback* progress = grouping ? m_progress : nullptr;
    auto& groups = CDataBase::GetInstance()->m_extensionGroups;
    WalkPreOrder(this, [&](CNode* node) {
        iProfile* p = node->GetProfile();
        if (!p) return false;
        if (!p->IsFolder()) {
            ++m_statistics.fileCount;
            m_statistics.totalBytes += static_cast<uint64_t>(p->GetSize());
            if (grouping) {
                if (progress) {
                    progress->SetPos(static_cast<int>(static_cast<float>(m_statistics.fileCount) * m_progressStep), 0);
                }
                const size_t before = groups.size();
                const ExtensionGroupResult r = GetExtensionGroupNode(p->GetName());
                if (groups.size() > before && r.node) {
                    m_ownedGroups.push_back(r.node);
                    std::lock_guard lock(g_groupLock);
                    g_groupOwners[r.node] = this;
                }
                p->SetGroup(static_cast<int>(r.group));
                p->SetGroupNode(r.node);
                p->SetOrdinal(static_cast<int>(r.ordinal));
            }
        }
        return true;
    });
}

int CRootNode::ResetStatistics() {
    // Every entry becomes unchecked; nothing is subtracted, so the counters
    // cannot wrap, and files stay in the two states a file may have.
    m_statistics = RootStatistics{};
    WalkPreOrder(this, [](CNode* node) {
        SetState(node, CHECK_NONE);
        return true;
    });
    for (CNode* group : m_ownedGroups) {
        if (iProfile* g = ProfileOf(group)) {
            g->SetCheckedCount(0);
            g->SetCheckState(CHECK_NONE);
        }
        for (CNode* page = group->GetFirstChild(); page; page = page->GetNextSibling()) {
            if (iProfile* pp = ProfileOf(page)) {
                pp->SetCheckedCount(0);
                pp->SetCheckState(CHECK_NONE);
            }
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Selection rule and state rules

void CRootNode::UpdateSelection(CNode* node, uint8_t value) {
    iProfile* p = ProfileOf(node);
    if (!p || p->IsFolder()) return;
    const uint8_t old = p->GetCheckState();
    if (value == CHECK_ALL && old == CHECK_NONE) {
        ++m_statistics.selectedCount;
        m_statistics.selectedBytes += static_cast<uint64_t>(p->GetSize());
        UpdateParentCheckCount(node, 1);
    } else if (value != CHECK_ALL && old == CHECK_ALL) {
        --m_statistics.selectedCount;
        m_statistics.selectedBytes -= static_cast<uint64_t>(p->GetSize());
        UpdateParentCheckCount(node, 0);
    }
}

void CRootNode::CountsOnly(CNode* node, uint8_t oldState, uint8_t value) {
    iProfile* p = ProfileOf(node);
    if (!p || p->IsFolder()) return;
    if (value == CHECK_ALL && oldState == CHECK_NONE) {
        ++m_statistics.selectedCount;
        m_statistics.selectedBytes += static_cast<uint64_t>(p->GetSize());
    } else if (value != CHECK_ALL && oldState == CHECK_ALL) {
        --m_statistics.selectedCount;
        m_statistics.selectedBytes -= static_cast<uint64_t>(p->GetSize());
    }
}

void CRootNode::SetSubtreeCheckState(CNode* top, uint8_t value) {
    WalkPreOrder(top, [&](CNode* node) {
        UpdateSelection(node, value);
        SetState(node, value);
        return true;
    });
}

void CRootNode::RecomputeCheckState(CNode* node) {
    iProfile* p = ProfileOf(node);
    if (!p) return;
    bool any = false;
    bool all = true;
    bool none = true;
    for (CNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
        any = true;
        const uint8_t s = StateOf(c);
        if (s != CHECK_ALL) all = false;
        if (s == CHECK_PARTIAL || s == CHECK_ALL) none = false;
        // Neither all nor none: partial, whatever the rest hold. A tick in a
        // folder of 100,000 files need not read them all.
        if (!all && !none) break;
    }
    if (!any || none) {
        p->SetCheckState(CHECK_NONE);
    } else {
        p->SetCheckState(all ? CHECK_ALL : CHECK_PARTIAL);
    }
}

void CRootNode::MergeChildCheckStates(CNode* node) {
    iProfile* p = ProfileOf(node);
    if (!p || !node->GetFirstChild()) return;
    bool all = true;
    bool none = true;
    for (CNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
        const uint8_t s = StateOf(c);
        if (s != CHECK_ALL) all = false;
        if (s != CHECK_NONE) none = false;
        if (!all && !none) break;
    }
    p->SetCheckState(all ? CHECK_ALL : none ? CHECK_NONE : CHECK_PARTIAL);
}

void CRootNode::RecomputeAncestors(CNode* node) {
    for (CNode* a = node ? node->GetParent() : nullptr; a; a = a->GetParent()) RecomputeCheckState(a);
}

int CRootNode::UpdateFolderCheckStates() {
    // Folders only, children before parents: the reverse of a pre-order walk
    // that descends into folders.
    std::vector<CNode*> folders;
    WalkPreOrder(this, [&](CNode* node) {
        if (!IsFolderNode(node)) return false;
        folders.push_back(node);
        return true;
    });
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) RecomputeCheckState(*it);
    return 1;
}

void CRootNode::RefreshGroupsAndTarget(CNode* refreshTarget) {
    RefreshGroupCheckStates();
    const auto groups = CDataBase::GetInstance()->m_extensionGroups;
    for (CNode* group : groups) {
        if (group) MergeChildCheckStates(group->GetParent());
    }
    MergeChildCheckStates(refreshTarget);
}

// ---------------------------------------------------------------------------
// Page folders of a paged list

void CRootNode::WalkPages(CNode* walkRoot, CNode* holder) {
    SetState(holder, CHECK_NONE);
    CNode* openFolder = nullptr;
    for (CNode* c = holder->GetFirstChild(); c; c = c->GetNextSibling()) {
        SetState(c, CHECK_NONE);
        openFolder = c;  // the last in the chain: the first one added, page 1
    }
    uint32_t listed = 0;
    uint32_t openChecked = 0;
    uint32_t openListed = 0;
    int openPage = 1;
    WalkPreOrder(walkRoot, [&](CNode* node) {
        const iProfile* p = node->GetProfile();
        if (!p || p->IsFolder() || !p->IsListed()) return true;
        ++listed;
        ++openListed;
        if (p->GetCheckState() == CHECK_ALL) ++openChecked;
        const int page = static_cast<int>(listed / kEntriesPerPage + 1);
        if (page != openPage) {
            ApplyCountRule(ProfileOf(openFolder), openChecked, openListed);
            openPage = page;
            if (CNode* next = FindPageFolder(holder, page)) openFolder = next;
            openChecked = 0;
            openListed = 0;
        }
        return true;
    });
    if (openListed > 0) ApplyCountRule(ProfileOf(openFolder), openChecked, openListed);
    MergeChildCheckStates(holder);
}

int CRootNode::RefreshFolderCheckState(CNode* walkRoot, CNode* pageHolder) {
    if (!pageHolder) return 1;
    WalkPages(walkRoot, pageHolder);
    return 1;
}

// ---------------------------------------------------------------------------
// Path view

int CRootNode::CheckAllListItems(IFileNodeList* list, CNode* walkRoot, CNode* refreshTarget,
                                 CNode* pageHolder, uint8_t value) {
    CNode* parent = nullptr;
    const unsigned count = list ? list->GetItemCount() : 0;
    for (unsigned i = 0; i < count; ++i) {
        CNode* item = list->GetNodeAt(i);
        if (!item) continue;
        if (IsFileNode(item)) UpdateSelection(item, value);
        SetState(item, value);
        for (CNode* c = item->GetFirstChild(); c; c = c->GetNextSibling()) SetSubtreeCheckState(c, value);
        if (!parent) parent = item->GetParent();
    }
    if (parent) {
        RecomputeCheckState(parent);
        RecomputeAncestors(parent);
    }
    RefreshGroupsAndTarget(refreshTarget);
    if (pageHolder) WalkPages(walkRoot, pageHolder);
    return 1;
}

int CRootNode::CheckSubtree(CNode* node, IFileNodeList*, CNode* walkRoot, CNode* refreshTarget,
                            CNode* pageHolder, uint8_t value) {
    SetSubtreeCheckState(node, value);
    RecomputeAncestors(node);
    RefreshGroupsAndTarget(refreshTarget);
    if (pageHolder) WalkPages(walkRoot, pageHolder);
    return 1;
}

// ---------------------------------------------------------------------------
// Type view

void CRootNode::ApplyCheckValue(CNode* top, bool counting) {
    const uint8_t value = m_checkValue;
    WalkPreOrder(top, [&](CNode* node) {
        iProfile* p = node->GetProfile();
        if (!p) return true;
        if (p->IsFolder()) {
            p->SetCheckState(value);
            p->SetUserValue(0);
        } else if (counting) {
            UpdateSelection(node, value);
            p->SetCheckState(value);
        } else {
            p->SetCheckedCount(value == CHECK_ALL ? p->GetChildCount() : 0);
        }
        return true;
    });
}

int CRootNode::OnNodeChecked(CNode* node, CNode* walkRoot) {
    iProfile* p = ProfileOf(node);
    if (!p) return 0;
    const uint8_t old = p->GetCheckState();
    m_unchecking = old == CHECK_ALL ? 1 : 0;
    m_checkValue = m_unchecking ? CHECK_NONE : CHECK_ALL;
    const uint8_t value = m_checkValue;
    p->SetCheckState(value);
    m_currentNode = node;

    if (p->IsFolder()) {
        if (p->GetOrdinal() == GROUP_FOLDER_ALL) {
            ApplyCheckValue(walkRoot, true);
            ApplyCheckValue(node, false);
            return 1;
        }
        if (!CheckSpecialGroup(node, walkRoot)) CheckCategoryOrGroup(node, walkRoot);
        return 1;
    }

    // A file: its counts (from the state it had), then its ancestors.
    CountsOnly(node, old, value);
    for (CNode* a = node->GetParent(); a; a = a->GetParent()) {
        iProfile* ap = ProfileOf(a);
        if (!ap) continue;
        bool all = true;
        bool none = true;
        for (CNode* c = a->GetFirstChild(); c; c = c->GetNextSibling()) {
            const uint8_t s = StateOf(c);
            if (s != CHECK_ALL) all = false;
            if (s != CHECK_NONE) none = false;
        }
        if (value == CHECK_ALL) {
            ap->SetCheckState(all ? CHECK_ALL : CHECK_PARTIAL);
        } else {
            ap->SetCheckState(none ? CHECK_NONE : CHECK_PARTIAL);
        }
    }

    CNode* group = p->GetGroupNode();
    iProfile* gp = ProfileOf(group);
    if (!gp) return 0;
    const int delta = value == CHECK_ALL ? 1 : -1;
    auto step = [&](iProfile* target) {
        AddChecked(target, delta);
        ApplyCountRule(target, static_cast<uint32_t>(target->GetCheckedCount()),
                       static_cast<uint32_t>(target->GetChildCount()));
    };
    if (group->GetFirstChild() && p->GetOrdinal() != 0) {
        const int page = GroupPage(p->GetOrdinal());
        for (CNode* c = group->GetFirstChild(); c; c = c->GetNextSibling()) {
            iProfile* cp = ProfileOf(c);
            if (cp && cp->GetOrdinal() == page) {
                step(cp);
                break;
            }
        }
    }
    step(gp);

    CNode* category = group->GetParent();
    if (!category) return 0;
    MergeChildCheckStates(category);
    CNode* above = category->GetParent();
    if (!above) return 0;
    MergeChildCheckStates(above);
    return 1;
}

bool CRootNode::CheckSpecialGroup(CNode* node, CNode* walkRoot) {
    iProfile* p = ProfileOf(node);
    const uint8_t value = m_checkValue;
    const char* name = p->GetName();
    if (name && std::strncmp(name, "FOLDER", 6) == 0) {
        CheckOtherFiles(walkRoot, false);
        p->SetCheckState(value);
        p->SetCheckedCount(value == CHECK_ALL ? p->GetChildCount() : 0);
        return true;
    }
    if (p->GetOrdinal() == GROUP_FOLDER_OTHER) {
        CheckOtherFiles(walkRoot, true);
        for (CNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
            if (iProfile* cp = ProfileOf(c)) {
                cp->SetCheckState(value);
                cp->SetCheckedCount(value == CHECK_ALL ? cp->GetChildCount() : 0);
            }
        }
        return true;
    }
    return false;
}

void CRootNode::CheckOtherFiles(CNode* walkRoot, bool all) {
    const uint8_t value = m_checkValue;
    CNode* current = m_currentNode;
    iProfile* cur = ProfileOf(current);
    WalkPreOrder(walkRoot, [&](CNode* node) {
        iProfile* p = node->GetProfile();
        if (!p || p->IsFolder()) return true;
        CNode* group = p->GetGroupNode();
        const iProfile* gp = ProfileOf(group);
        if (!gp || gp->GetCategory() != FILE_CATEGORY_OTHER) return true;
        if (!all && group != current) return true;
        const uint8_t old = p->GetCheckState();
        CountsOnly(node, old, value);
        if (cur) {
            if (value == CHECK_ALL && old == CHECK_NONE) AddChecked(cur, 1);
            if (value != CHECK_ALL && old == CHECK_ALL) AddChecked(cur, -1);
            if (iProfile* parent = ProfileOf(current->GetParent())) parent->SetCheckedCount(cur->GetCheckedCount());
        }
        p->SetCheckState(value);
        return true;
    });
    RecomputeAncestors(current);
}

void CRootNode::CheckCategoryOrGroup(CNode* node, CNode* walkRoot) {
    iProfile* p = ProfileOf(node);
    const uint8_t value = m_checkValue;
    const int ordinal = p->GetOrdinal();
    if (ordinal >= kCategoryFirst && ordinal <= kCategoryLast && node->GetFirstChild()) {
        for (CNode* group = node->GetFirstChild(); group; group = group->GetNextSibling()) {
            m_currentNode = group;
            SetState(group, value);
            CheckGroupMembers(walkRoot);
            for (CNode* page = group->GetFirstChild(); page; page = page->GetNextSibling()) SetState(page, value);
        }
        m_currentNode = node;
        p->SetCheckState(value);
        RecomputeAncestors(node);
    } else {
        CheckGroupMembers(walkRoot);
        p->SetCheckState(value);
        RecomputeAncestors(node);
    }
    for (CNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) SetState(c, value);
}

void CRootNode::CheckGroupMembers(CNode* walkRoot) {
    iProfile* cur = ProfileOf(m_currentNode);
    if (!cur) return;
    const uint8_t value = m_checkValue;
    const int group = cur->GetGroup();
    const int ordinal = cur->GetOrdinal();
    const bool bigGroup = ordinal == 0 && cur->GetChildCount() > kEntriesPerPage;
    WalkPreOrder(walkRoot, [&](CNode* node) {
        iProfile* p = node->GetProfile();
        if (!p || p->IsFolder() || p->GetGroup() != group) return true;
        if (ordinal != 0 && GroupPage(p->GetOrdinal()) != ordinal) return true;
        const uint8_t old = p->GetCheckState();
        if (bigGroup) {
            UpdateSelection(node, value);
        } else {
            CountsOnly(node, old, value);
            if (value == CHECK_ALL && old == CHECK_NONE) AddChecked(cur, 1);
            if (value != CHECK_ALL && old == CHECK_ALL) AddChecked(cur, -1);
        }
        p->SetCheckState(value);
        return true;
    });
}

// ---------------------------------------------------------------------------
// Search view

void CRootNode::CheckListedEntries(CNode* walkRoot, uint8_t value) {
    WalkPreOrder(walkRoot, [&](CNode* node) {
        iProfile* p = node->GetProfile();
        if (p && !p->IsFolder() && p->IsListed()) {
            UpdateSelection(node, value);
            p->SetCheckState(value);
        }
        return true;
    });
}

void CRootNode::CheckListedPageEntries(CNode* walkRoot, int page, uint8_t value) {
    WalkPreOrder(walkRoot, [&](CNode* node) {
        iProfile* p = node->GetProfile();
        if (p && !p->IsFolder() && p->IsListed() && ListPage(p) == page) {
            UpdateSelection(node, value);
            p->SetCheckState(value);
        }
        return true;
    });
}

int CRootNode::OnItemChecked(CNode* node, CNode* walkRoot, CNode* typeRoot, int force) {
    iProfile* p = ProfileOf(node);
    if (!p) return 0;
    CDataBase* db = CDataBase::GetInstance();
    const char* name = p->GetName();
    if (force || (name && db->m_rootName == name)) {
        const uint8_t value = p->GetCheckState() == CHECK_ALL ? CHECK_NONE : CHECK_ALL;
        CheckListedEntries(walkRoot, value);
        p->SetCheckState(value);
        for (CNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) SetState(c, value);
    } else {
        const uint8_t value = p->GetCheckState() == CHECK_ALL ? CHECK_NONE : CHECK_ALL;
        CheckListedPageEntries(walkRoot, p->GetListPosition(), value);
        p->SetCheckState(value);
        MergeChildCheckStates(node->GetParent());
    }
    if (m_ownerView) m_ownerView->ResetChecks();
    // The counts of a paged group are kept by its pages: the group's state
    // comes from their sum, and the pages get theirs too.
    RefreshGroupCheckStates();
    if (typeRoot) {
        for (CNode* c = typeRoot->GetFirstChild(); c; c = c->GetNextSibling()) MergeChildCheckStates(c);
        MergeChildCheckStates(typeRoot);
    }
    return 1;
}

int CRootNode::CheckListItems(IFileNodeList* list, CNode* refreshTarget, CNode* pageHolder,
                              uint8_t value) {
    if (!pageHolder) return 0;
    bool pageSet = false;
    const unsigned count = list ? list->GetItemCount() : 0;
    for (unsigned i = 0; i < count; ++i) {
        CNode* item = list->GetNodeAt(i);
        iProfile* p = ProfileOf(item);
        if (!p) continue;
        if (!p->IsFolder()) UpdateSelection(item, value);
        p->SetCheckState(value);
        if (!pageSet) {
            if (CNode* page = FindPageFolder(pageHolder, ListPage(p))) {
                SetState(page, value);
                pageSet = true;
            }
        }
        MergeChildCheckStates(pageHolder);
        RecomputeAncestors(item);
    }
    RefreshGroupsAndTarget(refreshTarget);
    return 1;
}

int CRootNode::CheckPage(IFileNodeList*, CNode* walkRoot, CNode* pageFolder, CNode* refreshTarget,
                         CNode*, uint8_t) {
    iProfile* p = ProfileOf(pageFolder);
    if (!p) return 0;
    const uint8_t value = p->GetCheckState() == CHECK_ALL ? CHECK_NONE : CHECK_ALL;
    CheckListedPageEntries(walkRoot, p->GetListPosition(), value);
    RefreshGroupsAndTarget(refreshTarget);
    p->SetCheckState(value);
    MergeChildCheckStates(pageFolder->GetParent());
    return 1;
}

int CRootNode::CheckPageItem(IFileNodeList*, CNode* file, CNode* refreshTarget, CNode* pageHolder,
                             uint8_t value) {
    iProfile* p = ProfileOf(file);
    if (!p) return 0;
    UpdateSelection(file, value);
    p->SetCheckState(value);
    if (pageHolder) {
        SetState(FindPageFolder(pageHolder, ListPage(p)), value);
        MergeChildCheckStates(pageHolder);
    }
    RecomputeAncestors(file);
    RefreshGroupsAndTarget(refreshTarget);
    return 1;
}

// ---------------------------------------------------------------------------
// Saved form

int CRootNode::Save(IRSData* store) {
    RSWriteValue<uint32_t>(store, m_statistics.fileCount);
    RSWriteValue<uint32_t>(store, 0);  // the selection is not saved
    RSWriteValue<uint64_t>(store, m_statistics.totalBytes);
    RSWriteValue<uint64_t>(store, 0);
    RSWriteValue<uint32_t>(store, m_statistics.reserved[0]);
    RSWriteValue<uint32_t>(store, 0);
    RSWriteValue<uint32_t>(store, m_statistics.reserved[2]);
    RSWriteValue<uint32_t>(store, 0);
    RSWriteValue<uint64_t>(store, m_baseLba);
    RSWriteValue<uint32_t>(store, static_cast<uint32_t>(m_sectorsPerCluster));
    RSWriteValue<uint32_t>(store, static_cast<uint32_t>(m_fileSystem));
    const std::string info = CutUtf8(GetPageInfoText(), kMaxRootInfoBytes);
    const uint32_t labelLength = m_label.empty() ? 0 : static_cast<uint32_t>(m_label.size() - 1);
    RSWriteValue<uint32_t>(store, labelLength);
    RSWriteValue<uint32_t>(store, static_cast<uint32_t>(info.size()));
    if (!info.empty()) store->Write(info.data(), static_cast<uint32_t>(info.size()));
    if (labelLength) store->Write(m_label.data(), labelLength);
    return 1;
}

int CRootNode::Load(IRSData* store) {
    RootStatistics s;
    s.fileCount = RSReadValue<uint32_t>(store);
    s.selectedCount = RSReadValue<uint32_t>(store);
    s.totalBytes = RSReadValue<uint64_t>(store);
    s.selectedBytes = RSReadValue<uint64_t>(store);
    for (uint32_t& r : s.reserved) r = RSReadValue<uint32_t>(store);
    const uint64_t baseLba = RSReadValue<uint64_t>(store);
    const uint32_t sectorsPerCluster = RSReadValue<uint32_t>(store);
    const uint32_t fileSystem = RSReadValue<uint32_t>(store);
    const uint32_t labelLength = RSReadValue<uint32_t>(store);
    const uint32_t infoLength = RSReadValue<uint32_t>(store);
    // Longer texts than any save writes mean a damaged record: refused before
    // anything is allocated for them.
    if (labelLength > kMaxVolumeLabelBytes || infoLength > kMaxRootInfoBytes) throw CRSException(RS_ERR_CORRUPT);
    m_statistics = s;
    m_baseLba = baseLba;
    m_sectorsPerCluster = static_cast<int>(sectorsPerCluster);
    m_fileSystem = static_cast<int>(fileSystem);
    m_infoText.clear();
    if (infoLength) {
        m_infoText.assign(infoLength + 1, '\0');
        store->Read(m_infoText.data(), infoLength);
    }
    m_label.clear();
    if (labelLength) {
        m_label.assign(labelLength + 1, '\0');
        store->Read(m_label.data(), labelLength);
    }
    return 1;
}
