// What a result was built from, kept by the scanned disk as digest witnesses
// (CDevice::KeepDigestWitness), so that a disk put back is taken back only
// when it still holds it. Writing files on a card elsewhere leaves its table
// and boot sectors alone but not this: a new file takes clusters (the FAT
// changes) and an entry (a folder or an MFT record changes), and a file
// rewritten or carved over changes its first sector.
//
// For a tree of a FAT volume: its boot sector (less the mounted-state bytes),
// its first FAT copy (less the media and clean-shutdown entries 0 and 1),
// whole up to kMaxTableBytes, else the table sectors that hold the listed
// entries' clusters, and the first cluster of every listed folder and of the
// root (less each entry's last-access date), spread when they are many. For
// an NTFS tree: the MFT record
// of every listed entry (up to kMaxRecords, spread), its fixed header only
// (less the log sequence number; the update sequence and the attributes,
// which a mounted volume rewrites for access times, are left out). For every tree, carved files'
// included: the first sector of up to kMaxHeads files spread over the list.
//
// Each part is bounded, so a 64 GB card costs a few MB, read once when the
// tree is built and once when the disk comes back under a new sequence.
// The disk compares each part in pieces: a sector gone bad loses its piece,
// not the part (docs/WITNESSES.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/device.h"

class CNode;
class CSearchedPartitionInfo;
class iDevice;

class CResultWitness {
public:
    // Bounds of each part, in bytes and in the separate reads it takes when
    // the disk comes back (folders, records and heads lie apart).
    static constexpr uint64_t kMaxTableBytes = 32ull << 20;
    static constexpr uint64_t kMaxFolderBytes = 8ull << 20;
    static constexpr size_t kMaxFolders = 512;
    static constexpr uint64_t kMaxRecordBytes = 8ull << 20;
    static constexpr size_t kMaxRecords = 2048;
    static constexpr size_t kMaxHeads = 256;

    // One witness: device sectors (of the device the tree was built from)
    // and the bytes left out of them.
    struct Part {
        std::vector<WitnessExtent> extents;
        std::vector<WitnessSkip> skips;
    };

    // The witnesses of a tree built from partition (null for a tree loaded
    // from a saved scan: no table is known then) over a device of
    // deviceSectors sectors of bytesPerSector bytes. Reads nothing.
    [[nodiscard]] static std::vector<Part> Plan(const CSearchedPartitionInfo* partition, CNode* tree,
                                                uint64_t deviceSectors, uint32_t bytesPerSector);
    // Has the disk under device keep them (KeepDigestWitnessUnder); a part
    // the disk cannot keep is left out. Returns the parts kept.
    static size_t Keep(iDevice* device, uint32_t bytesPerSector, const CSearchedPartitionInfo* partition,
                       CNode* tree);
};
