// Small result trees for the node and check tests: folders and files with
// FAT records, freed as a whole by DeleteNodeTree.
#pragma once

#include <string>
#include <vector>

#include "device/database.h"
#include "filesystem/fatprofile.h"
#include "filesystem/node.h"
#include "filesystem/rootnode.h"
#include "filesystem/viewcallbacks.h"

inline CNode* AddEntry(CNode* parent, const std::string& name, int64_t size, bool folder) {
    CNode* node = CNode::Create();
    CFATProfile* profile = CFATProfile::Create();
    profile->SetName(name.c_str());
    profile->SetSize(size);
    if (folder) profile->SetAttributes(FILE_ATTRIBUTE_FOLDER);
    node->SetProfile(profile);
    if (parent) parent->AddChild(node);
    return node;
}
inline CNode* AddFile(CNode* parent, const std::string& name, int64_t size) {
    return AddEntry(parent, name, size, false);
}
inline CNode* AddFolder(CNode* parent, const std::string& name) { return AddEntry(parent, name, 0, true); }

inline CRootNode* MakeRoot() {
    CRootNode* root = CRootNode::Create();
    CFATProfile* profile = CFATProfile::Create();
    profile->SetName("root");
    profile->SetAttributes(FILE_ATTRIBUTE_FOLDER);
    root->SetProfile(profile);
    return root;
}

inline uint8_t State(const CNode* node) { return node->GetProfile()->GetCheckState(); }

// A file list over a fixed set of nodes.
class CVectorNodeList : public IFileNodeList {
public:
    explicit CVectorNodeList(std::vector<CNode*> nodes) : m_nodes(std::move(nodes)) {}
    [[nodiscard]] unsigned GetItemCount() const override { return static_cast<unsigned>(m_nodes.size()); }
    [[nodiscard]] CNode* GetNodeAt(unsigned index) const override {
        return index < m_nodes.size() ? m_nodes[index] : nullptr;
    }

private:
    std::vector<CNode*> m_nodes;
};

// Frees a tree at the end of a test, even when an assertion fails.
struct TreeGuard {
    CNode* root;
    ~TreeGuard() { DeleteNodeTree(root); }
};
