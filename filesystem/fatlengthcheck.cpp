#include "filesystem/fatlengthcheck.h"

#include <algorithm>
#include <new>
#include <vector>

#include "device/database.h"
#include "device/idevice.h"
#include "device/sectorrangereader.h"
#include "filesystem/fatbootsector.h"
#include "filesystem/fatdirentry.h"
#include "filesystem/fatfoldersectorcheck.h"
#include "filesystem/fattable.h"
#include "platform/readbuffer.h"
#include "tools/api/filesystemcode.h"

namespace {

constexpr size_t kEntryBytes = FatDirEntryRaw::kEntrySize;

bool IsTableStartOf(int type, std::span<const uint8_t> bytes) {
    switch (type) {
        case FS_FAT12: return CFAT12Table::IsTableStart(bytes);
        case FS_FAT16: return CFAT16Table::IsTableStart(bytes);
        case FS_FAT32: return CFAT32Table::IsTableStart(bytes);
        default: return false;
    }
}

// The first sector of a root folder: no "." entry, and every entry up to the
// end mark a directory entry. A sector of zeros is an empty root.
bool LooksLikeRootStart(std::span<const uint8_t> sector) {
    for (size_t off = 0; off + kEntryBytes <= sector.size(); off += kEntryBytes) {
        const CFATDirEntry e(sector.subspan(off, kEntryBytes));
        if (e.IsEnd()) return true;
        if (!e.IsValid(false)) return false;
        if (off == 0 && CFATFolderSectorCheck::IsDotEntry(e)) return false;
    }
    return true;
}

}  // namespace

CFATLengthCheck::CFATLengthCheck(iDevice* device, uint64_t bootSector, const CFATBootSector& boot)
    : m_device(device),
      m_bootSector(bootSector),
      m_boot(boot),
      m_bytesPerSector(CDataBase::GetInstance()->m_bytesPerSector),
      m_length(boot.GetFATSize()) {}

bool CFATLengthCheck::ReadSector(uint64_t sector, std::span<uint8_t> out) {
    return out.size() == m_bytesPerSector && m_device->Read(out.data(), sector, 1, m_bytesPerSector);
}

bool CFATLengthCheck::StartsCopy2(std::span<const uint8_t> sector) const {
    if (!IsTableStartOf(m_boot.GetFATType(), sector)) return false;
    return m_copy1Media < 0 || sector[0] == m_copy1Media;
}

CFATLengthCheck::FolderVerdict CFATLengthCheck::Folders(uint32_t length) {
    FATLayout layout;
    if (!m_boot.GetLayout(length, m_bytesPerSector, &layout)) return FOLDERS_UNKNOWN;
    const uint64_t clusters = layout.clusters;
    const int type = m_boot.GetFATType();
    const uint64_t spc = m_boot.GetSectorsPerCluster();
    const uint64_t data = m_bootSector + layout.dataOffset;
    uint64_t root = 0;
    if (type == FS_FAT32) {
        const uint64_t rootCluster = m_boot.GetRootCluster();
        if (rootCluster < 2 || rootCluster - 2 >= clusters) return FOLDERS_UNKNOWN;
        root = data + (rootCluster - 2) * spc;
    } else {
        root = m_bootSector + m_boot.GetReservedSectors() + uint64_t{m_boot.GetNumberOfFATs()} * length;
    }
    std::vector<uint8_t> sector(m_bytesPerSector);
    if (!ReadSector(root, sector)) return FOLDERS_UNKNOWN;
    if (!LooksLikeRootStart(sector)) return FOLDERS_NO_ROOT;
    // The first live sub-folder the root names must begin with its "." and
    // ".." entries at its own cluster.
    const uint32_t mask = type == FS_FAT32 ? 0x0FFFFFFF : 0xFFFF;
    for (size_t off = 0; off + kEntryBytes <= sector.size(); off += kEntryBytes) {
        const CFATDirEntry e(std::span<const uint8_t>(sector).subspan(off, kEntryBytes));
        if (e.IsEnd()) break;
        if (e.IsDeleted() || e.IsLongNameEntry() || e.IsVolumeLabel() || !e.IsDirectory() ||
            CFATFolderSectorCheck::IsDotEntry(e) || CFATFolderSectorCheck::IsDotDotEntry(e))
            continue;
        const uint64_t cluster = e.GetFirstCluster() & mask;
        if (cluster < 2 || cluster - 2 >= clusters) return FOLDERS_UNKNOWN;
        if (!ReadSector(data + (cluster - 2) * spc, sector)) return FOLDERS_UNKNOWN;
        CFATFolderSectorCheck check;
        const bool own = check.Check(std::span<const uint8_t>(sector).first(512)) &&
                         check.m_kind == CFATFolderSectorCheck::KIND_FIRST_SECTOR &&
                         (check.m_dotCluster & mask) == cluster;
        return own ? FOLDERS_AGREE : FOLDERS_SUBFOLDER_ELSEWHERE;
    }
    return FOLDERS_UNKNOWN;
}

CFATLengthCheck::Verdict CFATLengthCheck::Run() {
    const int type = m_boot.GetFATType();
    const uint32_t given = m_boot.GetFATSize();
    m_length = given;
    if (!m_device || type == FS_UNKNOWN || given == 0 || !IsSupportedSectorSize(m_bytesPerSector))
        return FAT_LENGTH_UNCHECKED;
    const uint64_t fat1 = m_bootSector + m_boot.GetReservedSectors();
    std::vector<uint8_t> sector;
    try {
        sector.resize(m_bytesPerSector);
    } catch (const std::bad_alloc&) {
        return FAT_LENGTH_UNCHECKED;
    }
    if (ReadSector(fat1, sector) && IsTableStartOf(type, sector)) m_copy1Media = sector[0];
    if (ReadSector(fat1 + given, sector) && StartsCopy2(sector)) return FAT_LENGTH_CONFIRMED;
    const FolderVerdict foldersAtGiven = Folders(given);
    if (foldersAtGiven == FOLDERS_AGREE) return FAT_LENGTH_CONFIRMED;

    // Copy 2 where a shorter length, still long enough for the clusters it
    // leaves, puts it. Past copy 1's entries its sectors are padding, so the
    // first table start met from the shortest length on is copy 2's.
    FATLayout layout;
    if (m_boot.GetLayout(given, m_bytesPerSector, &layout)) {
        const uint64_t lowest =
            std::max<uint64_t>({layout.neededFATSectors, 1, given > kSearchSectors ? given - kSearchSectors : 1});
        platform::ReadBuffer window;
        try {
            if (lowest < given) window.resize(static_cast<size_t>((given - lowest) * m_bytesPerSector));
        } catch (const std::bad_alloc&) {
            window.clear();
        }
        if (!window.empty() && m_device->Read(window.data(), fat1 + lowest, given - lowest, m_bytesPerSector)) {
            for (uint64_t length = lowest; length < given; ++length) {
                const std::span<const uint8_t> at(window.data() + (length - lowest) * m_bytesPerSector,
                                                  m_bytesPerSector);
                if (!StartsCopy2(at)) continue;
                const auto shorter = static_cast<uint32_t>(length);
                if (!m_boot.GetLayout(shorter, m_bytesPerSector, &layout) || layout.neededFATSectors > shorter) continue;
                const FolderVerdict folders = Folders(shorter);
                if (folders == FOLDERS_NO_ROOT || folders == FOLDERS_SUBFOLDER_ELSEWHERE) continue;
                m_length = shorter;
                return FAT_LENGTH_CORRECTED;
            }
        }
    }
    // A sub-folder's cluster may have been written over; a missing root is
    // the length's fault.
    if (foldersAtGiven == FOLDERS_NO_ROOT) {
        m_length = 0;
        return FAT_LENGTH_CONTRADICTED;
    }
    return FAT_LENGTH_UNCHECKED;
}
