#include "gui/support/resulttreebuilder.h"

#include <vector>

#include "filesystem/fatprofile.h"
#include "filesystem/profile.h"
#include "tools/api/api.h"

namespace {

CFATProfile* MakeRecord(const char* name, uint16_t attributes, int64_t size, uint8_t status) {
    CFATProfile* profile = CFATProfile::Create();
    if (name) profile->SetName(name);
    profile->SetAttributes(attributes);
    profile->SetSize(size);
    profile->SetStatus(status);
    return profile;
}

}  // namespace

ResultTreeBuilder::ResultTreeBuilder(const char* rootName, int fileSystem) : m_root(CRootNode::Create()) {
    m_root->SetProfile(MakeRecord(rootName, FILE_ATTRIBUTE_FOLDER, 0, 0));
    m_root->SetPartitionGeometry(2048, 8);
    m_root->SetFileSystemType(fileSystem);
}

ResultTreeBuilder::~ResultTreeBuilder() {
    if (m_root) DeleteNodeTree(m_root);
}

CNode* ResultTreeBuilder::Append(CNode* parent, CFATProfile* profile) {
    CNode* node = CNode::Create();
    node->SetProfile(profile);
    return Link(parent, node);
}

CNode* ResultTreeBuilder::Link(CNode* parent, CNode* node) {
    if (!parent) parent = m_root;
    // AddChild puts a child first: relink the chain back to front so the new
    // node ends up last. Test trees are small.
    std::vector<CNode*> children;
    for (CNode* c = parent->GetFirstChild(); c; c = c->GetNextSibling()) children.push_back(c);
    for (CNode* c : children) parent->RemoveChild(c);
    children.push_back(node);
    for (auto it = children.rbegin(); it != children.rend(); ++it) parent->AddChild(*it);
    return node;
}

CNode* ResultTreeBuilder::Folder(CNode* parent, const char* name, uint8_t status) {
    return Append(parent, MakeRecord(name, FILE_ATTRIBUTE_FOLDER, 0, status));
}

CNode* ResultTreeBuilder::File(CNode* parent, const char* name, int64_t size, uint8_t status) {
    return Append(parent, MakeRecord(name, 0x20, size, status));
}

CNode* ResultTreeBuilder::GroupFolder(CNode* parent, const char* name, int ordinal) {
    CFATProfile* profile = MakeRecord(name, FILE_ATTRIBUTE_FOLDER, 0, 0);
    profile->SetOrdinal(ordinal);
    return Append(parent, profile);
}

CNode* ResultTreeBuilder::Bare(CNode* parent, bool withUnnamedRecord) {
    if (withUnnamedRecord) return Append(parent, MakeRecord(nullptr, 0x20, 0, 0));
    return Link(parent, CNode::Create());
}

void ResultTreeBuilder::ComputeTotals() { m_root->ComputeTotals(nullptr); }

CRootNode* ResultTreeBuilder::Release() {
    CRootNode* root = m_root;
    m_root = nullptr;
    return root;
}
