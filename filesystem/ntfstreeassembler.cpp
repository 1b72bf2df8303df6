#include "filesystem/ntfstreeassembler.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "device/database.h"
#include "filesystem/fattreebuildjob.h"
#include "filesystem/node.h"
#include "filesystem/ntfsprofile.h"
#include "filesystem/rootnode.h"
#include "filesystem/searchedpartitioninfo.h"
#include "tools/api/isearch.h"
#include "tools/api/text.h"

namespace {

constexpr int kFileSystemNtfs = 4;
constexpr char kLeftoverFolderName[] = "NoName";

CNTFSProfile* MakeFolderProfile(const char* name, uint8_t status) {
    NTFS_FILE_SUMMARY summary;
    summary.name = name;
    summary.nameLength = static_cast<uint16_t>(summary.name.size());
    summary.attributes = FILE_ATTRIBUTE_FOLDER;
    summary.status = status;
    CNTFSProfile* profile = CNTFSProfile::Create();
    if (profile) profile->InitFromRecord(summary);
    return profile;
}

bool IsRecycleBinName(const char* name) {
    return name && (std::strcmp(name, "$RECYCLE.BIN") == 0 || std::strcmp(name, "$Recycle.Bin") == 0);
}

const char* NameOf(const CNode* node) {
    const iProfile* p = node ? node->GetProfile() : nullptr;
    return p ? p->GetName() : nullptr;
}

bool IsFolder(const CNode* node) { return node->GetProfile() && node->GetProfile()->IsFolder(); }

bool IsLostGroup(const CNode* node) {
    const iProfile* p = node->GetProfile();
    const char* name = NameOf(node);
    return p && p->IsFolder() && (p->GetStatus() & PROFILE_STATUS_LOST) && name &&
           std::strncmp(name, "Folder(", 7) == 0;
}

// Where a child of `parent` goes: a file of a live folder inside the recycle
// bin goes straight into the bin (the per-user folders there are noise); the
// contents of a deleted folder inside it keep their folder.
CNode* PlacementFor(CNode* parent) {
    const iProfile* own = parent->GetProfile();
    if (!own || !own->GetName()) return parent;
    for (CNode* a = parent; a && a->GetProfile(); a = a->GetParent()) {
        if (!IsRecycleBinName(a->GetProfile()->GetName())) continue;
        CNode* above = a->GetParent();
        if (above && above->GetProfile()) continue;
        return (own->GetStatus() & PROFILE_STATUS_DELETED) ? parent : a;
    }
    return parent;
}

// Of a folder and its repeat, the kept node shows the live record when one
// of them is live: a folder deleted and made again exists.
void PreferLiveRecord(CNode* keep, CNode* dup) {
    iProfile* k = keep->GetProfile();
    iProfile* d = dup->GetProfile();
    if (!k || !d || !(k->GetStatus() & PROFILE_STATUS_DELETED) || (d->GetStatus() & PROFILE_STATUS_DELETED)) return;
    keep->SetProfile(d);
    dup->SetProfile(k);
    void* scratch = keep->GetScratch();
    keep->SetScratch(dup->GetScratch());
    dup->SetScratch(scratch);
}

bool IsAncestorOrSelf(const CNode* candidate, const CNode* node) {
    for (const CNode* n = node; n; n = n->GetParent())
        if (n == candidate) return true;
    return false;
}

}  // namespace

CRootNode* MakePartitionRoot(uint64_t partitionStart, uint8_t sectorsPerCluster, const char* name) {
    CRootNode* root = CRootNode::Create();
    CNTFSProfile* profile = MakeFolderProfile(name && *name ? name : "Partition", 0);
    if (!root || !profile) {
        delete profile;
        CNode::Release(root);
        return nullptr;
    }
    root->SetProfile(profile);
    root->SetPartitionGeometry(partitionStart, sectorsPerCluster);
    root->SetFileSystemType(kFileSystemNtfs);
    return root;
}

CNode* MakeFolderNode(const char* name) {
    CNode* node = CNode::Create();
    CNTFSProfile* profile = MakeFolderProfile(name, PROFILE_STATUS_LOST);
    if (!node || !profile) {
        delete profile;
        CNode::Release(node);
        return nullptr;
    }
    node->SetProfile(profile);
    return node;
}

void FreeNodeAndProfile(CNode* node) {
    if (!node) return;
    if (CNode* parent = node->GetParent()) parent->RemoveChild(node);
    delete node->GetProfile();
    node->SetProfile(nullptr);
    CNode::Release(node);
}

void CollectFileInfos(const std::list<CFileInfo*>& files, PendingSet& pending) {
    for (CFileInfo* f : files) pending.insert(f);
}

void DropAttachedEntries(LeftoverMap& map) {
    for (auto it = map.begin(); it != map.end();) it = it->second->GetParent() ? map.erase(it) : std::next(it);
}

CNode* GroupLeftovers(LeftoverMap& map, CNode* folder) {
    CNode* group = nullptr;
    size_t inGroup = kLeftoversPerGroup;
    int groups = 0;
    for (auto& [parent, node] : map) {
        if (inGroup == kLeftoversPerGroup) {
            CNode* made = MakeFolderNode(Format("Folder(%d)", ++groups).c_str());
            if (!made) break;
            group = made;
            folder->AddChild(group);
            inGroup = 0;
        }
        group->AddChild(node);
        ++inGroup;
    }
    return group;
}

void CMftTreeAssembler::ReportPlaced(iSearch* progress, int force) {
    if (!progress) return;
    CDataBase* db = CDataBase::GetInstance();
    const uint64_t count = ++db->m_treeProgressCount;
    const float position = 9.0f * db->m_treeProgressScale.load() + static_cast<float>(db->m_progressBlocks.load()) +
                           static_cast<float>(count) * db->m_treeProgressStep.load();
    progress->SetProgress(static_cast<uint64_t>(position), force);
}

CNode* CMftTreeAssembler::Assemble(MFT_INFO* mft, iSearch* progress) {
    if (progress && progress->PumpMessages() == -1) return nullptr;
    CollectFileInfos(mft->m_files, m_pending);
    AttachFromRoot(mft->m_root, mft->m_mft, progress);
    if (CNode* lost = BuildLeftoverTree(progress)) mft->m_root->AddChild(lost);
    m_pending.clear();
    return mft->m_root;
}

void CMftTreeAssembler::AttachFromRoot(CNode* mftRoot, CMFTInfo* /*mft*/, iSearch* progress) {
    std::list<CNode*> queue;
    AttachChildren(mftRoot, kRootDirectoryRecord, queue, progress);
    while (!queue.empty()) {
        CNode* node = queue.front();
        queue.pop_front();
        const auto* f = static_cast<const CFileInfo*>(node->GetScratch());
        // The number from the record's position was already taken when the
        // record was read (with its own slot and record size); asking again
        // for slot 0 would name another record of a 4096-byte sector.
        const int64_t number = f ? f->m_recordNumber : -1;
        // A folder with no known number adopts nothing: -1 is the parent of
        // every record whose parent is unknown, and they are no kin of it.
        if (number == -1) continue;
        AttachChildren(node, number, queue, progress);
    }
}

void CMftTreeAssembler::AttachChildren(CNode* parent, int64_t parentNumber, std::list<CNode*>& queue,
                                       iSearch* progress) {
    const auto range = m_pending.equal_range(parentNumber);
    if (range.first == range.second) return;
    std::vector<CFileInfo*> children(range.first, range.second);
    m_pending.erase(range.first, range.second);
    CNode* target = PlacementFor(parent);
    bool marked = false;
    for (CFileInfo* f : children) {
        ReportPlaced(progress, 0);
        if (!f->m_profile) continue;
        CNode* e = CNode::Create();
        if (!e) continue;
        e->SetScratch(f);
        e->SetProfile(f->m_profile);
        e->SetGeometry(m_partitionStart, m_sectorsPerCluster);
        f->m_profile = nullptr;
        target->AddChild(e);
        if (!marked && parent->GetProfile()) {
            parent->GetProfile()->MarkDirectory();
            marked = true;
        }
        if (f->m_directory) queue.push_back(e);
    }
}

void CMftTreeAssembler::MakeLeftoverNodes(LeftoverMap& map) {
    for (CFileInfo* f : m_pending) {
        if (!f->m_profile) continue;
        CNode* e = CNode::Create();
        if (!e) continue;
        e->SetScratch(f);
        e->SetProfile(f->m_profile);
        f->m_profile = nullptr;
        map.emplace(f->m_parentRecord, e);
    }
}

CNode* CMftTreeAssembler::BuildLeftoverTree(iSearch* progress) {
    if (m_pending.empty()) return nullptr;
    LeftoverMap map;
    MakeLeftoverNodes(map);
    const uint64_t entries = map.size();
    for (auto& [key, e] : map) {
        if (progress) ReportPlaced(progress, CDataBase::GetInstance()->m_treeProgressCount.load() == entries ? 1 : 0);
        const iProfile* p = e->GetProfile();
        const auto* f = static_cast<const CFileInfo*>(e->GetScratch());
        if (!p || !p->IsFolder() || !f || f->m_recordNumber < kFirstUserRecord) continue;
        const auto children = map.equal_range(f->m_recordNumber);
        for (auto it = children.first; it != children.second; ++it) {
            CNode* c = it->second;
            if (c->GetParent() || c == e) continue;
            // Only a node with children can be one of e's ancestors.
            if (c->GetFirstChild() && IsAncestorOrSelf(c, e)) continue;
            c->SetGeometry(m_partitionStart, m_sectorsPerCluster);
            e->AddChild(c);
        }
    }
    DropAttachedEntries(map);
    CNode* folder = MakeFolderNode(kLeftoverFolderName);
    if (!folder) {
        // Keep the records' profiles with their nodes freed one by one.
        for (auto& [key, e] : map) {
            std::vector<CNode*> nodes;
            CollectNodesPostOrder(e, nodes);
            for (CNode* n : nodes) FreeNodeAndProfile(n);
        }
        return nullptr;
    }
    GroupLeftovers(map, folder);
    map.clear();
    if (!folder->GetFirstChild()) {
        FreeNodeAndProfile(folder);
        return nullptr;
    }
    return folder;
}

void MergeFolderChildren(CNode* into, CNode* from) {
    // Work list instead of recursion: folder chains from disk can be deep.
    std::vector<std::pair<CNode*, CNode*>> work{{into, from}};
    while (!work.empty()) {
        auto [keep, dup] = work.back();
        work.pop_back();
        std::unordered_map<std::string, CNode*> folders;
        int groups = 0;
        for (CNode* c = keep->GetFirstChild(); c; c = c->GetNextSibling()) {
            if (IsLostGroup(c)) ++groups;
            if (IsFolder(c) && NameOf(c)) folders.emplace(NameOf(c), c);
        }
        while (CNode* c = dup->GetFirstChild()) {
            dup->RemoveChild(c);
            if (IsLostGroup(c)) {
                // Leftover groups hold 300 each: appended, not merged.
                c->GetProfile()->SetName(Format("Folder(%d)", ++groups).c_str());
                keep->AddChild(c);
                continue;
            }
            const char* name = NameOf(c);
            const auto match = (IsFolder(c) && name) ? folders.find(name) : folders.end();
            if (match == folders.end()) {
                keep->AddChild(c);
                continue;
            }
            PreferLiveRecord(match->second, c);
            work.emplace_back(match->second, c);
        }
        if (dup != from) FreeNodeAndProfile(dup);
    }
}

void MergeMftRoot(MFT_INFO* mft, CNode* partitionRoot) {
    std::unordered_map<std::string, CNode*> folders;
    for (CNode* c = partitionRoot->GetFirstChild(); c; c = c->GetNextSibling())
        if (IsFolder(c) && NameOf(c)) folders.emplace(NameOf(c), c);
    while (CNode* c = mft->m_root->GetFirstChild()) {
        mft->m_root->RemoveChild(c);
        if (IsRecycleBinName(NameOf(c))) c->GetProfile()->SetName("Recycle Bin");
        const char* name = NameOf(c);
        const auto match = (IsFolder(c) && name) ? folders.find(name) : folders.end();
        if (match == folders.end()) {
            partitionRoot->AddChild(c);
            if (IsFolder(c) && name) folders.emplace(name, c);
            continue;
        }
        // A folder repeated at the top (one deleted and made again, or the
        // same folder in two MFTs): its entries join the one kept.
        PreferLiveRecord(match->second, c);
        MergeFolderChildren(match->second, c);
        FreeNodeAndProfile(c);
    }
}

void CNTFSTreeBuilder::AssembleMftTrees(iSearch* progress) {
    CMftTreeAssembler assembler(m_partitionStart, m_sectorsPerCluster);
    for (MFT_INFO* m : m_mftInfos) assembler.Assemble(m, progress);
}

void CNTFSTreeBuilder::MergeMftTrees(CNode* partitionRoot) {
    for (MFT_INFO* m : m_mftInfos) MergeMftRoot(m, partitionRoot);
}

CNode* CNTFSTreeBuilder::AssembleTree(CSearchedPartitionInfo* partition, iSearch* progress) {
    const std::string name = partition ? partition->GetName() : std::string();
    CRootNode* root = MakePartitionRoot(m_partitionStart, m_sectorsPerCluster, name.c_str());
    if (!root) {
        FreeMftInfoList(m_mftInfos);
        return nullptr;
    }
    AssembleMftTrees(progress);
    MergeMftTrees(root);
    PruneEmptyFolders(root);
    // The scratch pointers name records that are freed next.
    WalkPreOrder(root, [](CNode* n) {
        n->SetScratch(nullptr);
        return true;
    });
    FreeMftInfoList(m_mftInfos);
    if (!root->GetFirstChild()) {
        FreeNodeAndProfile(root);
        return nullptr;
    }
    return root;
}
