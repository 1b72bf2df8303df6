// Where a scan session gets the file tree of a found partition. The scan's
// own driver builds them; tests put a builder of small made-up trees in its
// place, so the decisions around the builds are tested without a disk.
#pragma once

#include <cstdint>

class CNode;
class CSearchedPartitionInfo;
class iSearch;

class IScanTreeBuilder {
public:
    virtual ~IScanTreeBuilder() = default;
    // The tree of one found partition, or of the carved files for the raw
    // pseudo-partition; null when none could be built. The caller owns it.
    virtual CNode* BuildTree(CSearchedPartitionInfo* partition, iSearch* progress, uint64_t progressUnits) = 0;
};
