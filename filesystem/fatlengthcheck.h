// Whether the FAT length a boot sector gives agrees with where the volume
// put what follows the tables: copy 2 one length after copy 1, the root
// folder and the data area after both. A length longer than the true one
// still covers the clusters, but it places the data area too late and every
// file would be read from the wrong sectors.
#pragma once

#include <cstdint>
#include <span>

class CFATBootSector;
class iDevice;

class CFATLengthCheck {
public:
    enum Verdict : int {
        // Nothing read tells: the boot sector's length stands.
        FAT_LENGTH_UNCHECKED = 0,
        // Copy 2 starts where the length puts it, or a folder of the root
        // lies at its own cluster.
        FAT_LENGTH_CONFIRMED = 1,
        // Copy 2 starts where a shorter length puts it, and the folders do
        // not say otherwise: the shorter length places the data area.
        FAT_LENGTH_CORRECTED = 2,
        // Neither copy 2 nor the root folder lies where the length puts it,
        // and no shorter length puts copy 2 anywhere: the volume must not be
        // read by this boot sector.
        FAT_LENGTH_CONTRADICTED = 3,
    };

    // Reads whole device sectors of the state store's size.
    CFATLengthCheck(iDevice* device, uint64_t bootSector, const CFATBootSector& boot);

    Verdict Run();
    // The length the data area is placed by; the boot sector's until Run
    // corrects it, 0 after a contradiction.
    [[nodiscard]] uint32_t GetLength() const { return m_length; }

    // Lengths shorter than the boot sector's that are searched for copy 2, at
    // most (one largest cluster).
    static constexpr uint32_t kSearchSectors = 128;

private:
    enum FolderVerdict : int {
        FOLDERS_UNKNOWN,
        // The root's first sub-folder begins at its own cluster.
        FOLDERS_AGREE,
        // A root, but its first sub-folder is not where its cluster puts it.
        FOLDERS_SUBFOLDER_ELSEWHERE,
        // No root folder begins there.
        FOLDERS_NO_ROOT,
    };

    // `sector` starts a table of this width with copy 1's media byte (when
    // copy 1 starts one).
    bool StartsCopy2(std::span<const uint8_t> sector) const;
    // The root folder's first sector where `length` puts it, and the first
    // sub-folder it names at its own cluster.
    FolderVerdict Folders(uint32_t length);
    bool ReadSector(uint64_t sector, std::span<uint8_t> out);

    iDevice* m_device;
    uint64_t m_bootSector;
    const CFATBootSector& m_boot;
    uint32_t m_bytesPerSector;
    uint32_t m_length;
    int m_copy1Media = -1;  // copy 1's first byte when it starts a table
};
