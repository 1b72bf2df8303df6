// Small result trees for widget tests, built from the engine's own nodes and
// records the way the tree builders make them:
//
//   ResultTreeBuilder tree("NTFS", FS_NTFS);
//   CNode* docs = tree.Folder(tree.Root(), "Docs");
//   tree.File(docs, "report.pdf", 120000);
//   tree.File(docs, "old.jpg", 5000, PROFILE_STATUS_DELETED);
//
// Children keep the order they are added in (the engine's AddChild puts a
// child first, so the builder links each new one at the end). Every entry is
// a FAT record, as every synthetic folder is. The builder owns the tree and
// frees it whole unless Release hands it over.
#pragma once

#include <cstdint>

#include "filesystem/node.h"
#include "filesystem/rootnode.h"
#include "tools/api/filesystemcode.h"

class CFATProfile;

class ResultTreeBuilder {
public:
    explicit ResultTreeBuilder(const char* rootName = "FAT32", int fileSystem = FS_FAT32);
    ~ResultTreeBuilder();
    ResultTreeBuilder(const ResultTreeBuilder&) = delete;
    ResultTreeBuilder& operator=(const ResultTreeBuilder&) = delete;

    [[nodiscard]] CRootNode* Root() const { return m_root; }

    CNode* Folder(CNode* parent, const char* name, uint8_t status = 0);
    CNode* File(CNode* parent, const char* name, int64_t size = 0, uint8_t status = 0);
    // A synthetic folder of the Type or Search view, with its ordinal
    // (GROUP_FOLDER_PICTURE ... or a page number).
    CNode* GroupFolder(CNode* parent, const char* name, int ordinal);
    // A node without a record, or with a record that has no name.
    CNode* Bare(CNode* parent, bool withUnnamedRecord);

    // Recounts the root's totals (and files every file into its Type-view group).
    void ComputeTotals();
    // Hands the tree over; the caller frees it with DeleteNodeTree.
    CRootNode* Release();

private:
    CNode* Append(CNode* parent, CFATProfile* profile);
    CNode* Link(CNode* parent, CNode* node);

    CRootNode* m_root = nullptr;
};
