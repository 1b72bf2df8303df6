// A node of a result tree. It only links the tree: what the entry is lives in
// its iProfile, which the node points to but never frees.
//
// Ownership is single: a tree is freed as a whole by DeleteNodeTree (nodes,
// records and their temporary files) or ReleaseNodeTree (nodes only). No code
// deletes a node directly; the destructor is reachable through Release only.
#pragma once

#include <cstdint>
#include <vector>

class iProfile;
class IRSData;

class CNode {
public:
    static CNode* Create();
    // Deletes one node, not its profile; null is ignored.
    static void Release(CNode* node);

    CNode(const CNode&) = delete;
    CNode& operator=(const CNode&) = delete;

    [[nodiscard]] virtual int IsRoot() const { return 0; }
    // Own geometry when either value is set, else the nearest root's above.
    virtual int GetGeometry(uint64_t* baseLba, int* sectorsPerCluster) const;
    [[nodiscard]] virtual int GetFileSystemType() const;
    virtual int Save(IRSData* store);
    virtual int Load(IRSData* store);

    // Makes child the FIRST child (children end up in reverse order of
    // insertion) and returns the old first child. A child still linked
    // elsewhere is unlinked first; a node is never put under itself or under
    // its own subtree (then nothing changes and the result is null).
    CNode* AddChild(CNode* child);
    // Unlinks child from this node's chain; 1 when found.
    int RemoveChild(CNode* child);
    // Turns the child chain round: a chain made by AddChild then runs in the
    // order the children were added.
    void ReverseChildren();

    [[nodiscard]] CNode* GetParent() const { return m_parent; }
    [[nodiscard]] CNode* GetFirstChild() const { return m_firstChild; }
    [[nodiscard]] CNode* GetNextSibling() const { return m_nextSibling; }
    [[nodiscard]] iProfile* GetProfile() const { return m_profile; }
    void SetProfile(iProfile* profile) { m_profile = profile; }
    void SetGeometry(uint64_t baseLba, int sectorsPerCluster) {
        m_baseLba = baseLba;
        m_sectorsPerCluster = sectorsPerCluster;
    }
    [[nodiscard]] void* GetScratch() const { return m_scratch; }
    void SetScratch(void* scratch) { m_scratch = scratch; }

protected:
    CNode() = default;
    virtual ~CNode() = default;

private:
    CNode* m_parent = nullptr;
    CNode* m_firstChild = nullptr;
    CNode* m_nextSibling = nullptr;
    uint64_t m_baseLba = 0;
    int m_sectorsPerCluster = 0;
    iProfile* m_profile = nullptr;
    void* m_scratch = nullptr;
};

inline CNode* CreateNode() { return CNode::Create(); }

// Appends the subtree's nodes, children (in chain order) before their parent.
// Iterative: a deep tree cannot exhaust the stack.
void CollectNodesPostOrder(CNode* node, std::vector<CNode*>& out);

// Frees a whole tree: for each node, children first, the temporary file its
// record names, the record, then the node. A root among them also frees the
// Type-view groups it built (and only those). A subtree still linked to a
// parent is unlinked first.
void DeleteNodeTree(CNode* root);

// Frees every node of a tree; the records are left to their owner (the
// Type-view groups a root of the tree built, being its own, go with it).
void ReleaseNodeTree(CNode* root);

// Visits a subtree node before children, children in chain order, without
// recursion. visit(node) returns false to skip the node's children.
template <typename Visit>
void WalkPreOrder(CNode* top, Visit&& visit) {
    if (!top) return;
    CNode* node = top;
    for (;;) {
        CNode* child = visit(node) ? node->GetFirstChild() : nullptr;
        if (child) {
            node = child;
            continue;
        }
        while (node != top && !node->GetNextSibling()) node = node->GetParent();
        if (node == top) return;
        node = node->GetNextSibling();
    }
}
