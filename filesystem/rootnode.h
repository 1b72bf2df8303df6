// The top of one partition's result tree: its geometry, file system, volume
// label, the totals of the status line and the check-state bookkeeping of the
// result browser. Every check box click goes through one of its operations,
// which set the new states, keep the selected count and bytes, and recompute
// folders, page folders and extension groups.
//
// Every walk here is iterative, so a deep tree cannot exhaust the stack.
#pragma once

#include <cstdint>
#include <vector>

#include "filesystem/node.h"
#include "filesystem/profile.h"

class iCallback;
class ICheckMarksView;
class IFileNodeList;

// The statistics block (40 bytes in the saved form).
struct RootStatistics {
    uint32_t fileCount = 0;      // entries without the folder attribute
    uint32_t selectedCount = 0;  // files in CHECK_ALL
    uint64_t totalBytes = 0;
    uint64_t selectedBytes = 0;
    uint32_t reserved[4] = {0, 0, 0, 0};
};

constexpr size_t kPartitionRecordSize = 264;
// Longest label kept, in bytes (cut at a character boundary).
constexpr size_t kMaxVolumeLabelBytes = 40;
// Largest info text a saved root may carry, as the saved-scan description.
constexpr uint32_t kMaxRootInfoBytes = 100;

class CRootNode : public CNode {
public:
    static CRootNode* Create();

    [[nodiscard]] int IsRoot() const override { return 1; }
    int GetGeometry(uint64_t* baseLba, int* sectorsPerCluster) const override;
    [[nodiscard]] int GetFileSystemType() const override { return m_fileSystem; }
    int Save(IRSData* store) override;
    int Load(IRSData* store) override;

    virtual int SetPartitionGeometry(uint64_t baseLba, int sectorsPerCluster);
    virtual int SetFileSystemType(int code);
    virtual int GetPartitionRecord(void* out) const;
    virtual int SetPartitionRecord(const void* in);
    virtual int CheckAllListItems(IFileNodeList* list, CNode* walkRoot, CNode* refreshTarget,
                                  CNode* pageHolder, uint8_t value);
    virtual int SetNodeMark(CNode* node, uint8_t mark);
    virtual int GetStatistics(RootStatistics* out) const;
    virtual int ResetStatistics();

    // Keeps a copy of at most kMaxVolumeLabelBytes bytes; null leaves none.
    void SetVolumeLabel(const char* label);
    [[nodiscard]] const char* GetVolumeLabel() const;
    // Text read by Load: the name under which a loaded result is shown.
    [[nodiscard]] const char* GetInfoText() const;
    void SetOwnerView(ICheckMarksView* view) { m_ownerView = view; }

    // Recounts files and bytes and files every file into its extension group.
    int ComputeTotals(iCallback* progress);

    // Check operations of the browser.
    int CheckSubtree(CNode* node, IFileNodeList* list, CNode* walkRoot, CNode* refreshTarget,
                     CNode* pageHolder, uint8_t value);
    int OnNodeChecked(CNode* node, CNode* walkRoot);
    int OnItemChecked(CNode* node, CNode* walkRoot, CNode* typeRoot, int force);
    int CheckListItems(IFileNodeList* list, CNode* refreshTarget, CNode* pageHolder,
                       uint8_t value);
    int CheckPage(IFileNodeList* list, CNode* walkRoot, CNode* pageFolder, CNode* refreshTarget,
                  CNode* pageHolder, uint8_t value);
    int CheckPageItem(IFileNodeList* list, CNode* file, CNode* refreshTarget, CNode* pageHolder,
                      uint8_t value);
    int RefreshFolderCheckState(CNode* walkRoot, CNode* pageHolder);
    int UpdateFolderCheckStates();

    // The selection rule: the only place besides the counts-only steps where
    // the selected count and bytes change. Folders are ignored; the caller
    // sets the state afterwards.
    void UpdateSelection(CNode* node, uint8_t value);
    // Applies the selection rule and the state to a node and all below it.
    void SetSubtreeCheckState(CNode* node, uint8_t value);
    // State from the children: used on folders, holders and the type root.
    static void MergeChildCheckStates(CNode* node);
    // State from the children: used when walking up the ancestors.
    static void RecomputeCheckState(CNode* node);

    // Type-view groups this root filed its files into. They belong to this
    // tree and are freed with it (DeleteNodeTree), never with another tree,
    // even one a view linked them into. Groups that lie inside `tree` are
    // only dropped: freeing that tree frees them.
    void FreeOwnedGroups(const CNode* tree = nullptr);
    [[nodiscard]] const std::vector<CNode*>& GetOwnedGroups() const { return m_ownedGroups; }
    // A number no other root of this run of the program has had: a root
    // made where a freed one was is not taken for it.
    [[nodiscard]] uint64_t GetSerial() const { return m_serial; }
    // The root that owns a group node, or null (safe from any thread).
    [[nodiscard]] static CRootNode* GetGroupOwner(const CNode* node);
    [[nodiscard]] static bool AnyGroupOwned();

protected:
    CRootNode();
    ~CRootNode() override;

private:
    void CountTree(bool grouping);
    void CountsOnly(CNode* node, uint8_t oldState, uint8_t value);
    void RecomputeAncestors(CNode* node);
    void RefreshGroupsAndTarget(CNode* refreshTarget);
    void WalkPages(CNode* walkRoot, CNode* pageHolder);
    void ApplyCheckValue(CNode* top, bool counting);
    bool CheckSpecialGroup(CNode* node, CNode* walkRoot);
    void CheckOtherFiles(CNode* walkRoot, bool all);
    void CheckCategoryOrGroup(CNode* node, CNode* walkRoot);
    void CheckGroupMembers(CNode* walkRoot);
    void CheckListedEntries(CNode* walkRoot, uint8_t value);
    void CheckListedPageEntries(CNode* walkRoot, int page, uint8_t value);

    uint64_t m_serial;
    iCallback* m_progress = nullptr;
    float m_progressStep = 0.0f;
    RootStatistics m_statistics;
    ICheckMarksView* m_ownerView = nullptr;
    uint8_t m_partitionRecord[kPartitionRecordSize] = {};
    uint64_t m_baseLba = 0;
    int m_sectorsPerCluster = 0;
    int m_fileSystem = 0;
    std::vector<char> m_label;  // NUL-terminated; empty when none
    CNode* m_currentNode = nullptr;
    int m_unchecking = 0;
    std::vector<char> m_infoText;  // NUL-terminated; empty when none
    uint8_t m_checkValue = CHECK_ALL;
    std::vector<CNode*> m_ownedGroups;
};
