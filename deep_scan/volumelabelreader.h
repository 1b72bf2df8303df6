// Finds a volume's label in its root directory: the label entry (attribute
// 0x08) that FAT keeps beside the files.
#pragma once

#include <cstdint>
#include <span>
#include <string>

class CFATBootSector;
class iDevice;

class CVolumeLabelReader {
public:
    // Sector numbers are the device's; bytesPerSector 0 takes the sector size
    // in force in the state store.
    explicit CVolumeLabelReader(iDevice* device, uint32_t bytesPerSector = 0);

    // The label of the FAT volume whose boot sector is `bootSector`, as UTF-8
    // (OEM bytes read as code page 437), its 8 + 3 characters joined without a
    // dot and trimmed of trailing blanks. False, with `label` untouched, for a
    // boot sector of no FAT type, when no label entry is found, or when a read
    // fails.
    bool FindFATVolumeLabel(uint64_t bootSector, const CFATBootSector& boot, std::string& label);

    // Searches the one cluster starting at `sector`.
    bool FindLabelInCluster(uint64_t sector, const CFATBootSector& boot, std::string& label);
    // FAT12/16: the fixed root directory after the FATs, a cluster's worth at a time.
    bool FindLabelInFixedRoot(uint64_t bootSector, const CFATBootSector& boot, std::string& label);
    // FAT32: along the root directory's cluster chain through FAT copy 1.
    bool FindLabelInRootChain(uint64_t bootSector, const CFATBootSector& boot, std::string& label);

    // The entry rule over a run of directory entries: the first entry that is
    // not valid, or a label entry that is an end marker, ends the search.
    static bool FindLabelInEntries(std::span<const uint8_t> entries, std::string& label);

    // Labels are stored in buffers of 100 bytes: at most 99 bytes of text.
    static constexpr size_t kMaxLabelBytes = 99;

private:
    bool ReadSectors(uint64_t first, uint32_t count, std::span<uint8_t> out);

    iDevice* m_device;
    uint32_t m_bytesPerSector;
};
