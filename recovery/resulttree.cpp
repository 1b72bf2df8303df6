#include "recovery/resulttree.h"

#include <deque>
#include <memory>
#include <new>

#include "filesystem/callback.h"
#include "filesystem/fatprofile.h"
#include "filesystem/node.h"
#include "filesystem/ntfsprofile.h"
#include "filesystem/profile.h"
#include "filesystem/rawprofile.h"
#include "filesystem/rootnode.h"
#include "tools/api/irsdata.h"

void RSWriteInt(int32_t value, IRSData* store) { RSWriteValue<int32_t>(store, value); }

int32_t RSReadInt(IRSData* store) { return RSReadValue<int32_t>(store); }

int SaveProfile(iProfile* profile, IRSData* store) {
    if (!profile) return 0;
    RSWriteInt(profile->GetKind(), store);
    profile->Save(store);
    return 1;
}

iProfile* LoadProfile(IRSData* store) {
    std::unique_ptr<iProfile> profile;
    switch (RSReadInt(store)) {
        case PROFILE_KIND_NTFS: profile.reset(CNTFSProfile::Create()); break;
        case PROFILE_KIND_FAT: profile.reset(CFATProfile::Create()); break;
        case PROFILE_KIND_RAW: profile.reset(CRawProfile::Create()); break;
        default: return nullptr;
    }
    if (!profile) throw std::bad_alloc();
    profile->Load(store);  // a failure frees the profile on the way out
    return profile.release();
}

void DeleteResultTree(CNode* root) { DeleteNodeTree(root); }

int SaveResultTree(CRootNode* root, IRSData* store, iCallback* callback) {
    if (!root || !store) return 0;
    store->OpenSection(&RS_SECTION_NODE_TREE);
    RSWriteInt(RS_NODE_ROOT, store);
    root->Save(store);
    // A display root without a record still needs a kind for the reader to
    // step over; the root kind has no payload and loads as none.
    if (!SaveProfile(root->GetProfile(), store)) RSWriteInt(PROFILE_KIND_ROOT, store);

    std::deque<CNode*> folders{root};
    while (!folders.empty()) {
        CNode* folder = folders.front();
        folders.pop_front();
        for (CNode* child = folder->GetFirstChild(); child; child = child->GetNextSibling()) {
            iProfile* profile = child->GetProfile();
            // A node without a record could not be read back in step.
            if (!profile) continue;
            const bool isRoot = child->IsRoot() != 0;
            RSWriteInt(isRoot ? RS_NODE_ROOT : RS_NODE_PLAIN, store);
            if (isRoot) child->Save(store);
            SaveProfile(profile, store);
            if (profile->IsFolder()) folders.push_back(child);
            if (callback && callback->Poll()) return 0;
        }
        RSWriteInt(RS_NODE_LIST_END, store);
    }
    store->CloseSection();
    return 1;
}

namespace {

// Frees a node that never made it into the tree, with its record.
struct PendingNode {
    CNode* node = nullptr;
    iProfile* profile = nullptr;
    ~PendingNode() {
        delete profile;
        CNode::Release(node);
    }
};

}  // namespace

CRootNode* LoadResultTree(IRSData* store, iCallback* callback) {
    if (!store) return nullptr;
    CRootNode* root = nullptr;
    try {
        store->OpenSection(&RS_SECTION_NODE_TREE);
        if (RSReadInt(store) != RS_NODE_ROOT) {
            store->CloseSection();
            return nullptr;
        }
        root = CRootNode::Create();
        if (!root) throw std::bad_alloc();
        root->Load(store);
        root->SetProfile(LoadProfile(store));

        std::deque<CNode*> folders{root};
        while (!folders.empty()) {
            CNode* folder = folders.front();
            folders.pop_front();
            for (int32_t tag = RSReadInt(store); tag != RS_NODE_LIST_END; tag = RSReadInt(store)) {
                PendingNode pending;
                if (tag == RS_NODE_PLAIN) {
                    pending.node = CNode::Create();
                } else if (tag == RS_NODE_ROOT) {
                    pending.node = CRootNode::Create();
                } else {
                    continue;  // an unknown tag stands for nothing
                }
                if (!pending.node) throw std::bad_alloc();
                pending.node->Load(store);
                pending.profile = LoadProfile(store);
                if (callback) (void)callback->Poll();
                if (!pending.profile || !pending.profile->GetName()) continue;
                CNode* node = pending.node;
                iProfile* profile = pending.profile;
                node->SetProfile(profile);
                node->SetGeometry(static_cast<uint64_t>(profile->GetBaseLBA()), profile->GetSectorsPerCluster());
                folder->AddChild(node);
                pending.node = nullptr;
                pending.profile = nullptr;
                if (profile->IsFolder()) folders.push_back(node);
            }
            // Each child went in front: turned round, the folder lists its
            // children in the saved order, the order the scan's tree had.
            folder->ReverseChildren();
        }
        store->CloseSection();
        return root;
    } catch (...) {
        DeleteResultTree(root);
        throw;
    }
}
