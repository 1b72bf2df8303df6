#include "filesystem/node.h"

#include <new>
#include <unordered_set>

#include "filesystem/profile.h"
#include "filesystem/rootnode.h"
#include "platform/files.h"

CNode* CNode::Create() { return new (std::nothrow) CNode(); }

void CNode::Release(CNode* node) { delete node; }

int CNode::GetGeometry(uint64_t* baseLba, int* sectorsPerCluster) const {
    if (m_baseLba != 0 || m_sectorsPerCluster != 0) {
        if (baseLba) *baseLba = m_baseLba;
        if (sectorsPerCluster) *sectorsPerCluster = m_sectorsPerCluster;
        return 1;
    }
    for (const CNode* node = m_parent; node; node = node->m_parent) {
        if (node->IsRoot()) return node->GetGeometry(baseLba, sectorsPerCluster);
    }
    return 0;
}

int CNode::GetFileSystemType() const {
    for (const CNode* node = this; node; node = node->m_parent) {
        if (node->IsRoot()) return node->GetFileSystemType();
    }
    return 0;
}

int CNode::Save(IRSData*) { return 0; }

int CNode::Load(IRSData*) { return 0; }

CNode* CNode::AddChild(CNode* child) {
    if (!child) return nullptr;
    // Linking a node under itself or its own subtree would make a cycle that
    // every walk would follow for ever. Only a node with children can be an
    // ancestor of this one, so a builder adding leaves pays nothing.
    if (child == this) return nullptr;
    if (child->m_firstChild) {
        for (const CNode* node = m_parent; node; node = node->m_parent) {
            if (node == child) return nullptr;
        }
    }
    if (child->m_parent) child->m_parent->RemoveChild(child);
    CNode* oldFirst = m_firstChild;
    child->m_parent = this;
    child->m_nextSibling = oldFirst;
    m_firstChild = child;
    return oldFirst;
}

int CNode::RemoveChild(CNode* child) {
    if (!child) return 0;
    CNode** link = &m_firstChild;
    while (*link && *link != child) link = &(*link)->m_nextSibling;
    if (!*link) return 0;
    *link = child->m_nextSibling;
    child->m_parent = nullptr;
    child->m_nextSibling = nullptr;
    return 1;
}

void CNode::ReverseChildren() {
    CNode* reversed = nullptr;
    for (CNode* child = m_firstChild; child;) {
        CNode* next = child->m_nextSibling;
        child->m_nextSibling = reversed;
        reversed = child;
        child = next;
    }
    m_firstChild = reversed;
}

void CollectNodesPostOrder(CNode* top, std::vector<CNode*>& out) {
    if (!top) return;
    CNode* node = top;
    // Go down to the first leaf, then emit each node once all its children are.
    while (node->GetFirstChild()) node = node->GetFirstChild();
    for (;;) {
        out.push_back(node);
        if (node == top) return;
        if (CNode* next = node->GetNextSibling()) {
            node = next;
            while (node->GetFirstChild()) node = node->GetFirstChild();
        } else {
            node = node->GetParent();
        }
    }
}

namespace {

void FreeTree(CNode* root, bool deleteProfiles) {
    if (!root) return;
    if (CNode* parent = root->GetParent()) parent->RemoveChild(root);
    std::vector<CNode*> nodes;
    CollectNodesPostOrder(root, nodes);

    // Type-view groups belong to the root whose totals made them. A group of
    // a root outside this tree (a view linked it here) is unlinked, not
    // freed; the page nodes below it are this tree's and go with it.
    std::unordered_set<CNode*> foreignGroups;
    if (CRootNode::AnyGroupOwned()) {
        for (CNode* node : nodes) {
            CRootNode* owner = CRootNode::GetGroupOwner(node);
            if (!owner) continue;
            const CNode* top = owner;
            while (top->GetParent()) top = top->GetParent();
            if (top != root) foreignGroups.insert(node);
        }
        for (CNode* group : foreignGroups) {
            if (CNode* parent = group->GetParent()) parent->RemoveChild(group);
            while (CNode* child = group->GetFirstChild()) group->RemoveChild(child);
        }
        for (CNode* node : nodes) {
            if (node->IsRoot()) static_cast<CRootNode*>(node)->FreeOwnedGroups(root);
        }
    }

    for (CNode* node : nodes) {
        if (!foreignGroups.empty() && foreignGroups.count(node)) continue;
        if (deleteProfiles) {
            if (iProfile* profile = node->GetProfile()) {
                const std::string temp = profile->GetTempPath();
                if (!temp.empty()) platform::DeleteFile(temp);
                node->SetProfile(nullptr);
                delete profile;
            }
        }
        CNode::Release(node);
    }
}

}  // namespace

void DeleteNodeTree(CNode* root) { FreeTree(root, true); }

void ReleaseNodeTree(CNode* root) { FreeTree(root, false); }
