// The NTFS tree builder, assembling half: links each selected MFT's records by
// parent record number into folders from the root directory (record 5), links
// what cannot be reached among itself and groups the rest under "NoName",
// then merges the MFTs' top entries under one partition root.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "filesystem/ntfstreebuilder.h"

class CNode;
class CRootNode;
class CSearchedPartitionInfo;
class iSearch;

// Leftover records grouped per folder: Folder(1) takes the first 300, ...
constexpr size_t kLeftoversPerGroup = 300;
// Records 0..24 are NTFS system files and reserved records: a folder among
// them never adopts leftovers.
constexpr int64_t kFirstUserRecord = 25;
constexpr int64_t kRootDirectoryRecord = 5;

using PendingSet = std::multiset<CFileInfo*, CLessThanbyParentMFTNumber>;
using LeftoverMap = std::multimap<int64_t, CNode*>;

// A CRootNode of file system 4 (NTFS) with a folder profile named after the
// partition ("Partition" when the name is empty).
[[nodiscard]] CRootNode* MakePartitionRoot(uint64_t partitionStart, uint8_t sectorsPerCluster, const char* name);
// A node with a folder profile of status 0x08 (lost).
[[nodiscard]] CNode* MakeFolderNode(const char* name);
// Frees one node and its profile (never the Type-view groups).
void FreeNodeAndProfile(CNode* node);

void CollectFileInfos(const std::list<CFileInfo*>& files, PendingSet& pending);
void DropAttachedEntries(LeftoverMap& map);
// Puts the map's nodes, in map order, into group folders under folder;
// returns the last group folder, or null for an empty map.
CNode* GroupLeftovers(LeftoverMap& map, CNode* folder);

class CMftTreeAssembler {
public:
    CMftTreeAssembler(uint64_t partitionStart, uint8_t sectorsPerCluster)
        : m_partitionStart(partitionStart), m_sectorsPerCluster(sectorsPerCluster) {}

    // Builds the MFT's tree under its root node; null when the progress sink
    // asked to stop (the records then keep their profiles).
    CNode* Assemble(MFT_INFO* mft, iSearch* progress);
    void AttachFromRoot(CNode* mftRoot, CMFTInfo* mft, iSearch* progress);
    void AttachChildren(CNode* parent, int64_t parentNumber, std::list<CNode*>& queue, iSearch* progress);
    // The "NoName" folder of what the walk from the root did not place, or
    // null when nothing was left.
    CNode* BuildLeftoverTree(iSearch* progress);
    void MakeLeftoverNodes(LeftoverMap& map);

    [[nodiscard]] PendingSet& Pending() { return m_pending; }

private:
    void ReportPlaced(iSearch* progress, int force);

    uint64_t m_partitionStart;
    uint8_t m_sectorsPerCluster;
    PendingSet m_pending;
};

// Moves the MFT's top entries under the partition root. "$RECYCLE.BIN" and
// "$Recycle.Bin" become "Recycle Bin". A folder whose name is already taken
// by a folder at the top is merged into it, recursively; nothing is dropped.
// The merged folder shows the live record of the two when there is one.
void MergeMftRoot(MFT_INFO* mft, CNode* partitionRoot);
// Moves every child of `from` under `into`; children that are folders named
// like a folder of `into` are merged the same way. `from` ends childless.
// Lost group folders ("Folder(N)") are renumbered after those of `into`.
void MergeFolderChildren(CNode* into, CNode* from);
