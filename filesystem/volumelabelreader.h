// Reads a volume's label. The NTFS label is the $VOLUME_NAME of MFT record 3
// ($Volume): UTF-16 on disk, returned as a terminated UTF-8 string. The FAT
// label is the label entry of the root directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "filesystem/filerecord.h"

class iDevice;
class CNTFSBootSector;
class CFATBootSector;

// The label buffer every caller provides; a label is at most 79 bytes of
// UTF-8, cut at a character boundary, and always terminated.
constexpr int kVolumeLabelBytes = 80;

class CVolumeLabelReader {
public:
    explicit CVolumeLabelReader(iDevice* device) : m_device(device) {}

    [[nodiscard]] iDevice* GetDevice() const { return m_device; }

    // Reads record 3 of the MFT the boot sector names and extracts its label
    // into `label` (kVolumeLabelBytes, zeroed by the caller). False when the
    // record cannot be read or the boot sector's geometry is unusable; true
    // with the label left empty when the record has none.
    bool ReadNTFSVolumeLabel(uint64_t partitionFirstSector, const CNTFSBootSector* boot, char* label);

    // FAT: the label entry (attribute 0x08) of the root directory of the
    // volume whose boot sector is the device sector `bootSector`, as UTF-8
    // (code page 437), 8 + 3 characters joined without a dot, trailing blanks
    // trimmed, at most 99 bytes. Reads whole device sectors of the state
    // store's size. False, with `label` untouched, for a boot sector of no FAT
    // type, no label entry or a failed read. The root is read where the FAT
    // length copy 2 and the folders show puts it (CFATLengthCheck).
    bool FindFATVolumeLabel(uint64_t bootSector, const CFATBootSector& boot, std::string& label);
    // One cluster of directory entries starting at `sector`.
    bool FindLabelInCluster(uint64_t sector, const CFATBootSector& boot, std::string& label);
    // FAT12/16: the fixed root directory after the FATs of fatLength
    // sectors, a cluster's worth at a time.
    bool FindLabelInFixedRoot(uint64_t bootSector, const CFATBootSector& boot, uint32_t fatLength, std::string& label);
    // FAT32: along the root directory's cluster chain through FAT copy 1; ends
    // on a loop and after as many steps as the volume has clusters.
    bool FindLabelInRootChain(uint64_t bootSector, const CFATBootSector& boot, uint32_t fatLength, std::string& label);

private:
    iDevice* m_device;  // not owned
};

// The label of a $Volume record (`bytes` long), read after the fix-ups, into
// `label` (kVolumeLabelBytes). A record that does not validate, is not
// $Volume or has no $VOLUME_NAME leaves `label` untouched. The record's bytes
// end as they began.
void ExtractVolumeName(uint8_t* record, char* label, int bytes = kFileRecordBytes);

// Labels are stored in buffers of 100 bytes: at most 99 bytes of text.
inline constexpr size_t kMaxFATLabelBytes = 99;

// The entry rule over a run of directory entries: entries are taken in order;
// the first that is not valid (non-strict) ends the search, deleted entries and
// entries that are not labels are passed over, a label entry that is an end
// marker ends the search, and the first other label entry gives the label.
bool FindFATLabelInEntries(std::span<const uint8_t> entries, std::string& label);
