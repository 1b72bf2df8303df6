// Turns the carved files of a scan into a result tree: a root "All RAW Files",
// one folder per file type, the files of a type named File001.<ext>, ... and
// spread over range sub-folders of 300 ("1-300", "301-600", ...) once a type
// has more than 300 files.
#pragma once

#include <cstdint>
#include <vector>

#include "filesystem/rawfileinfolist.h"

class CNode;
class CRootNode;
class iDevice;
class iSearch;

class CRawTreeBuilder {
public:
    // Files per range sub-folder.
    static constexpr int kFilesPerFolder = 300;

    CRawTreeBuilder();
    // The tree is the caller's and is not freed here.
    ~CRawTreeBuilder();
    CRawTreeBuilder(const CRawTreeBuilder&) = delete;
    CRawTreeBuilder& operator=(const CRawTreeBuilder&) = delete;

    // Builds the tree of the items (in discovery order); progress may be null.
    // Returns the root (owned by the caller), null only when out of memory.
    CNode* BuildTree(IIterator<CRawFileInfo*>* items, iSearch* progress);

    [[nodiscard]] bool IsBuilt() const { return m_built != 0; }
    [[nodiscard]] bool IsFinished() const { return m_finished != 0; }

private:
    void AddFile(const CRawFileInfo* file);
    CNode* CreateTypeFolder(int type);
    static CNode* CreateFolderNode(const char* name);
    void FinishFolders();

    int m_built = 0;
    int m_finished = 0;
    CRootNode* m_root = nullptr;
    std::vector<int> m_counts;
    std::vector<CNode*> m_typeFolders;
};

// The carved-files tree of a scan, in the form the scan driver installs
// (SetRawTreeBuildFunction); the device is not read.
CNode* BuildRawFileTree(iDevice* device, CRawFileInfoList* list, iSearch* progress);
