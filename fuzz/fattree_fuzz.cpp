// The FAT tree build and the NTFS index checks over arbitrary bytes: the
// input is a small disk whose first sector gives the volume's fields; every
// sector that looks like directory data is recorded as the scan would. No
// read may leave its buffer, no walk may run without end, and the tree must
// stay a tree that frees cleanly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "device/database.h"
#include "device/idevice.h"
#include "filesystem/fatfoldersectorcheck.h"
#include "filesystem/fatsearchedpartitioninfo.h"
#include "filesystem/fattreebuildjob.h"
#include "filesystem/node.h"
#include "filesystem/ntfsindex.h"
#include "filesystem/rootnode.h"
#include "fuzz/fuzzsupport.h"
#include "tools/api/byteview.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 512 || size > (1u << 20)) return 0;
    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = 512;
    db->m_fullTreeBuild = data[0] & 1 ? 1 : 0;
    db->m_displayRoot = nullptr;

    CMemoryDevice device(fuzzsupport::SectorBytes(data, size, 512), 512);
    const ByteView b(data, 512);
    // The volume's fields as a boot sector gives them; byte 0 picks a trial
    // or a full build, and whether the boot sector counts as seen.
    CFATSearchedPartitionInfo info;
    const uint32_t fatSize = b.Le16(22) ? b.Le16(22) : b.Le32(36);
    const uint32_t rootSectors = (static_cast<uint32_t>(b.Le16(17)) * 32 + 511) / 512;
    info.m_sectorsPerCluster = b.U8(13);  // refused unless a power of two up to 128
    info.m_reservedSectors = b.Le16(14);
    info.m_sectorsPerFAT = fatSize;
    info.m_fsType = b.Le16(22) ? (b.Le16(19) && b.Le16(19) < 4085 * 4 ? 1 : 2) : 3;
    info.m_rootClusterOrDirSectors = info.m_fsType == 3 ? b.Le32(44) : rootSectors;
    info.m_flags = 0x80 | 0x200 | (data[0] & 2 ? 0x07 : 0);
    info.m_bootSector = 0;
    info.m_clusterBaseSector = info.m_reservedSectors + 2ull * fatSize + rootSectors;
    info.m_sectorCount = b.Le16(19) ? b.Le16(19) : b.Le32(32);
    // Byte 0 also picks whether the tables learn the cluster count.
    if ((data[0] & 4) && info.m_sectorsPerCluster && info.m_sectorCount > info.m_clusterBaseSector)
        info.m_clusterCount = static_cast<uint32_t>((info.m_sectorCount - info.m_clusterBaseSector) /
                                                    info.m_sectorsPerCluster);

    FolderSectorSet sectors;
    for (uint64_t s = 1; s < device.GetSectorCount(); ++s) {
        CFATFolderSectorCheck check;
        if (!check.Check(std::span<const uint8_t>(data + s * 512, std::min<size_t>(512, size - s * 512)))) continue;
        FIRST_FOLDER_SECTOR r;
        r.m_sector = s;
        if (check.m_kind == CFATFolderSectorCheck::KIND_FIRST_SECTOR) {
            r.m_dotCluster = check.m_dotCluster;
            r.m_dotDotCluster = check.m_dotDotCluster;
        }
        sectors.insert(r);
    }
    CFATTreeBuildJob job;
    job.Reset();
    job.m_progress = nullptr;
    job.m_folderSectors = &sectors;
    job.m_partition = &info;
    job.m_device = &device;
    job.m_progressUnits = 300;
    CRootNode* root = job.Build();
    if (root) DeleteNodeTree(root);

    // The same bytes as an index block and as an $INDEX_ROOT attribute.
    std::vector<uint8_t> copy(data, data + std::min<size_t>(size, 4096));
    (void)ValidateIndexRecord(copy.data(), static_cast<int>(copy.size()));
    (void)GetIndexRecordParent(copy.data(), static_cast<int>(copy.size()));
    (void)GetIndexRootParent(copy.data(), static_cast<uint32_t>(copy.size()));
    return 0;
}
