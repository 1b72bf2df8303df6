#include "filesystem/volumelabelreader.h"

#include <cstring>
#include <new>
#include <vector>

#include "device/database.h"
#include "device/idevice.h"
#include "device/sectorrangereader.h"
#include "filesystem/fatbootsector.h"
#include "filesystem/fatdirentry.h"
#include "filesystem/fatlengthcheck.h"
#include "filesystem/fatevidence.h"
#include "filesystem/ntfsattribute.h"
#include "filesystem/ntfsbootsector.h"
#include "filesystem/ntfsmetafile.h"
#include "tools/api/filesystemcode.h"
#include "tools/api/text.h"

namespace {

constexpr uint64_t kVolumeRecordNumber = 3;

}  // namespace

void ExtractVolumeName(uint8_t* record, char* label, int bytes) {
    if (!record || !label) return;
    if (!ValidateFileRecord(record, bytes) || !IsVolumeFileRecord(record, bytes)) return;
    // Read from a fixed-up copy: a name crossing a stride end (bytes 510-511)
    // holds the USN there on disk.
    const CFileRecordBuffer fixed(record, bytes, 1);
    if (!fixed.IsValid()) return;
    const uint8_t* attr = fixed.FindAttribute(kAttrVolumeName, 0);
    if (!attr || !IsAttributeResident(attr)) return;
    const uint64_t offset = static_cast<uint64_t>(attr - fixed.GetRecord());
    const uint64_t valueOffset = GetResidentValueOffset(attr);
    const uint64_t valueLength = GetResidentValueLength(attr);
    if (offset + valueOffset + valueLength >= static_cast<uint64_t>(bytes)) return;
    if (valueLength < 2) return;
    const std::string utf8 = CutUtf8(
        Utf16LeBytesToUtf8(attr + valueOffset, static_cast<size_t>(valueLength)), kVolumeLabelBytes - 1);
    std::memcpy(label, utf8.data(), utf8.size());
    label[utf8.size()] = '\0';
}

bool CVolumeLabelReader::ReadNTFSVolumeLabel(uint64_t partitionFirstSector, const CNTFSBootSector* boot,
                                             char* label) {
    if (!m_device || !boot || !label) return false;
    const int recordBytes = boot->GetMftRecordSize();
    if (recordBytes == 0) return false;
    const uint64_t clusterBytes = static_cast<uint64_t>(boot->GetSectorsPerCluster()) * boot->GetBytesPerSector();
    if (clusterBytes == 0) return false;
    const uint64_t recordOffset = kVolumeRecordNumber * static_cast<uint64_t>(recordBytes);
    const uint64_t mftLcn = boot->GetMftLcn();
    if (mftLcn > (~0ull - recordOffset) / clusterBytes) return false;
    const uint64_t byteOffset = mftLcn * clusterBytes + recordOffset;
    // Twice the record: the readers size record buffers that way.
    std::vector<uint8_t> buffer(2 * static_cast<size_t>(recordBytes));
    const uint32_t bps = CDataBase::GetInstance()->m_bytesPerSector.load();
    if (!ReadPartitionBytes(m_device, partitionFirstSector, byteOffset, buffer.data(),
                            static_cast<size_t>(recordBytes), bps))
        return false;
    ExtractVolumeName(buffer.data(), label, recordBytes);
    return true;
}

// ---- FAT ----

namespace {

// a + b, or false when it would pass the largest sector number.
bool AddSectors(uint64_t a, uint64_t b, uint64_t& out) {
    if (a > UINT64_MAX - b) return false;
    out = a + b;
    return true;
}

// Sector of FAT copy 1 and of the area after the FATs, in device sectors,
// with tables of fatLength sectors.
bool FatAndRootSectors(uint64_t bootSector, const CFATBootSector& boot, uint32_t fatLength, uint64_t& fat1,
                       uint64_t& afterFats) {
    const uint64_t fats = uint64_t{boot.GetNumberOfFATs()} * fatLength;
    return AddSectors(bootSector, boot.GetReservedSectors(), fat1) && AddSectors(fat1, fats, afterFats);
}

uint32_t SectorSize() { return CDataBase::GetInstance()->m_bytesPerSector; }

// `count` whole device sectors from `first` into `out`, which holds exactly them.
bool ReadSectors(iDevice* device, uint64_t first, uint32_t count, uint32_t bps, std::span<uint8_t> out) {
    if (!device || uint64_t{count} * bps != out.size()) return false;
    return ReadPartitionBytes(device, first, 0, out.data(), out.size(), bps);
}

}  // namespace

bool FindFATLabelInEntries(std::span<const uint8_t> entries, std::string& label) {
    CFATDirEntry entry;
    for (size_t off = 0; off + FatDirEntryRaw::kEntrySize <= entries.size(); off += FatDirEntryRaw::kEntrySize) {
        if (!entry.CheckEntry(entries.subspan(off, FatDirEntryRaw::kEntrySize))) return false;
        if (entry.IsDeleted() || !entry.IsVolumeLabel()) continue;
        if (entry.IsEnd()) return false;
        label = CutUtf8(entry.GetShortName(true), kMaxFATLabelBytes);
        return true;
    }
    return false;
}

bool CVolumeLabelReader::FindLabelInCluster(uint64_t sector, const CFATBootSector& boot, std::string& label) {
    const uint32_t spc = boot.GetSectorsPerCluster();
    const uint32_t bps = SectorSize();
    if (spc == 0 || !IsSupportedSectorSize(bps)) return false;
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(size_t{spc} * bps);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!ReadSectors(m_device, sector, spc, bps, buffer)) return false;
    return FindFATLabelInEntries(buffer, label);
}

bool CVolumeLabelReader::FindLabelInFixedRoot(uint64_t bootSector, const CFATBootSector& boot, uint32_t fatLength,
                                              std::string& label) {
    const uint32_t spc = boot.GetSectorsPerCluster();
    const uint32_t bps = SectorSize();
    if (spc == 0 || !IsSupportedSectorSize(bps)) return false;
    uint64_t fat1 = 0, root = 0;
    if (!FatAndRootSectors(bootSector, boot, fatLength, fat1, root)) return false;
    const uint64_t rootSectors = uint64_t{boot.GetRootEntryCount()} * FatDirEntryRaw::kEntrySize / bps;
    const uint64_t pieces = (rootSectors + spc - 1) / spc;
    for (uint64_t i = 0; i < pieces; ++i) {
        uint64_t sector = 0;
        if (!AddSectors(root, i * spc, sector)) return false;
        // A piece that cannot be read is passed over.
        if (FindLabelInCluster(sector, boot, label)) return true;
    }
    return false;
}

bool CVolumeLabelReader::FindLabelInRootChain(uint64_t bootSector, const CFATBootSector& boot, uint32_t fatLength,
                                              std::string& label) {
    const uint32_t spc = boot.GetSectorsPerCluster();
    const uint32_t bps = SectorSize();
    if (spc == 0 || !IsSupportedSectorSize(bps)) return false;
    uint64_t fat1 = 0, dataStart = 0;
    if (!FatAndRootSectors(bootSector, boot, fatLength, fat1, dataStart)) return false;

    // The walk ends after as many steps as the volume has clusters, and sooner
    // on a loop: Brent's cycle finding needs no memory of the clusters seen.
    const uint64_t usedBeforeData = dataStart - bootSector;
    const uint64_t total = boot.GetTotalSectors();
    const uint64_t clusterCount = total > usedBeforeData ? (total - usedBeforeData) / spc : 0;
    const uint64_t maxSteps = clusterCount + 1;

    const uint32_t entriesPerPiece = spc * (bps / 4);
    std::vector<uint8_t> piece;
    uint64_t heldPiece = UINT64_MAX;
    uint64_t cluster = boot.GetRootCluster();
    uint64_t tortoise = cluster;
    uint64_t power = 1, lambda = 0;

    for (uint64_t step = 0; IsValidFAT32Cluster(cluster) && step < maxSteps; ++step) {
        uint64_t sector = 0;
        if (AddSectors(dataStart, (cluster - 2) * spc, sector) && FindLabelInCluster(sector, boot, label)) return true;

        const uint64_t wanted = cluster / entriesPerPiece;
        if (wanted != heldPiece) {
            uint64_t pieceSector = 0;
            if (!AddSectors(fat1, wanted * spc, pieceSector)) return false;
            try {
                piece.resize(size_t{spc} * bps);
            } catch (const std::bad_alloc&) {
                return false;
            }
            if (!ReadSectors(m_device, pieceSector, spc, bps, piece)) return false;
            heldPiece = wanted;
        }
        const size_t at = static_cast<size_t>(cluster % entriesPerPiece) * 4;
        // Used as stored: a value with its top four bits set ends the chain.
        cluster = uint64_t{piece[at]} | uint64_t{piece[at + 1]} << 8 | uint64_t{piece[at + 2]} << 16 |
                  uint64_t{piece[at + 3]} << 24;

        if (cluster == tortoise) return false;  // back on a cluster already searched
        if (++lambda == power) {
            tortoise = cluster;
            power *= 2;
            lambda = 0;
        }
    }
    return false;
}

bool CVolumeLabelReader::FindFATVolumeLabel(uint64_t bootSector, const CFATBootSector& boot, std::string& label) {
    // The root lies where the FAT length the volume agrees with puts it.
    CFATLengthCheck length(m_device, bootSector, boot);
    length.Run();
    switch (boot.GetFATType()) {
        case FS_FAT12:
        case FS_FAT16: return FindLabelInFixedRoot(bootSector, boot, length.GetLength(), label);
        case FS_FAT32: return FindLabelInRootChain(bootSector, boot, length.GetLength(), label);
        default: return false;
    }
}
