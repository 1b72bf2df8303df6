// Whether the FAT length a boot sector gives agrees with where the volume
// put what follows the tables: copy 2 one length after copy 1, the root
// folder and the data area after both. A wrong length may still cover the
// clusters, but it places the data area too early or too late and every
// file would be read from the wrong sectors.
//
// Lengths up to one largest cluster shorter and longer than the stated one
// are weighed on what they put in place (docs/formats/fat.md): copy 2 as a
// whole equal to copy 1, the whole root folder, and folders whose "." and
// ".." lie at their own cluster. The stated length gives way only to positive
// evidence for another; where nothing decides, it stands as a guess.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

class CFATBootSector;
class iDevice;

class CFATLengthCheck {
public:
    enum Verdict : int {
        // The check could not run (no device, no FAT type, no length, a
        // sector size the reads cannot take).
        FAT_LENGTH_UNCHECKED = 0,
        // Copy 2 or a folder at its own cluster lies where the stated length
        // puts it.
        FAT_LENGTH_CONFIRMED = 1,
        // The stated length shows nothing of its own, another one does: that
        // one places the data area.
        FAT_LENGTH_CORRECTED = 2,
        // Nothing read decides: the stated length stands, and what it lays
        // out is a guess.
        FAT_LENGTH_GUESSED = 3,
    };

    // Reads whole device sectors of the state store's size.
    CFATLengthCheck(iDevice* device, uint64_t bootSector, const CFATBootSector& boot);

    Verdict Run();
    // The length the data area is placed by; the boot sector's until Run
    // corrects it.
    [[nodiscard]] uint32_t GetLength() const { return m_length; }

    // How far either way of the stated length copy 2 is looked for: one
    // largest cluster.
    static constexpr uint32_t kSearchSectors = 128;
    // Sectors of copy 1 compared with copy 2 at each length: every FAT12 and
    // FAT16 table whole, the head of a FAT32 one.
    static constexpr uint32_t kCompareSectors = 256;

private:
    enum RootVerdict : int {
        ROOT_UNREAD,
        // Entries from its first sector on, zeros after its end.
        ROOT_ENTRIES,
        // Zeros only.
        ROOT_EMPTY,
        // Bytes that are no directory, a folder's "." entry, or entries
        // after zeros: this is not where a root begins.
        ROOT_NONE,
    };

    struct Candidate {
        uint32_t length = 0;
        bool fits = false;  // the layout holds the volume's clusters and their entries
        uint32_t tableAgree = 0;
        uint32_t tableDiffer = 0;
        RootVerdict root = ROOT_UNREAD;
        std::vector<uint32_t> folders;  // live sub-folders the root names
        uint32_t folderAgree = 0;
        uint32_t folderDiffer = 0;
        uint32_t dataFolders = 0;  // folders of the data area's head at their own cluster

        [[nodiscard]] bool TableFor() const { return tableAgree > 0 && tableAgree >= tableDiffer; }
        [[nodiscard]] bool FoldersFor() const { return folderAgree > 0 && folderAgree >= folderDiffer; }
        [[nodiscard]] bool Positive() const { return TableFor() || FoldersFor() || dataFolders > 0; }
    };

    // Where each candidate puts copy 2, compared with copy 1.
    void WeighTables(std::vector<Candidate>& candidates, uint64_t lowest, uint64_t highest);
    // Where each candidate puts the root folder, and the sub-folders it names.
    void WeighRoots(std::vector<Candidate>& candidates, uint64_t lowest, uint64_t highest);
    void WeighNamedFolders(std::vector<Candidate>& candidates);
    // Folders at the head of the data area that lie at their own cluster by
    // one candidate's layout.
    void WeighDataHead(std::vector<Candidate>& candidates, uint64_t lowest, uint64_t highest);
    [[nodiscard]] bool Against(const Candidate& c) const;
    RootVerdict JudgeRoot(std::span<const uint8_t> bytes, std::vector<uint32_t>* folders) const;
    [[nodiscard]] uint64_t DataStart(uint64_t length) const;
    // `count` sectors from `first` into `out`, in pieces; `read` tells per
    // sector whether it could be read.
    bool ReadRange(uint64_t first, uint64_t count, std::vector<uint8_t>& out, std::vector<bool>& read);
    bool ReadSector(uint64_t sector, std::span<uint8_t> out);

    iDevice* m_device;
    uint64_t m_bootSector;
    const CFATBootSector& m_boot;
    uint32_t m_bytesPerSector;
    uint32_t m_length;
    uint64_t m_fat1 = 0;
    uint64_t m_rootSectors = 0;  // FAT12/16 fixed root
    // Copy 1 names a cluster in use (the FAT32 root's own chain aside).
    bool m_liveChains = false;
};
