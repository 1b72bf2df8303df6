// Turns the carved files of a scan into a result tree: a root "All RAW Files",
// one folder per file type, the files of a type named File001.<ext>, ... and
// spread over range sub-folders of 300 ("1-300", "301-600", ...) once a type
// has more than 300 files.
//
// A carved file whose walk found no size is listed with the bytes up to
// where the next carved file starts (of any type, in sector order), at most
// its type's walk limit and never past the end of what was scanned, and is
// marked PROFILE_STATUS_SIZE_UNKNOWN. It never takes another file's size.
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

    // The first sector past what was scanned (the device's or the scanned
    // area's end; ~0 when not known) and the scan's bytes per sector: they
    // bound a file of unknown size. Set before BuildTree.
    void SetScannedEnd(uint64_t endSector, uint32_t bytesPerSector);

    // Builds the tree of the items (in discovery order); progress may be null.
    // Returns the root (owned by the caller), null only when out of memory.
    CNode* BuildTree(IIterator<CRawFileInfo*>* items, iSearch* progress);

    [[nodiscard]] bool IsBuilt() const { return m_built != 0; }
    [[nodiscard]] bool IsFinished() const { return m_finished != 0; }

private:
    void AddFile(const CRawFileInfo* file, uint8_t status = 0);
    CNode* CreateTypeFolder(int type);
    static CNode* CreateFolderNode(const char* name);
    void FinishFolders();
    // The size a file of unknown size is listed with: up to the first start
    // after its own (starts sorted), at most its type's walk limit and the
    // scanned end. 0 when it starts at or past that end.
    [[nodiscard]] uint64_t CutSize(const CRawFileInfo& file, const std::vector<uint64_t>& starts) const;

    int m_built = 0;
    int m_finished = 0;
    CRootNode* m_root = nullptr;
    std::vector<int> m_counts;
    std::vector<CNode*> m_typeFolders;
    uint64_t m_endSector = ~0ull;
    uint32_t m_bytesPerSector = 512;
};

// The carved-files tree of a scan, in the form the scan driver installs
// (SetRawTreeBuildFunction). The device is not read: its length, and
// scannedEnd (the first sector past the scanned area; 0 when not known),
// bound files of unknown size.
CNode* BuildRawFileTree(iDevice* device, CRawFileInfoList* list, iSearch* progress, uint64_t scannedEnd = 0);
