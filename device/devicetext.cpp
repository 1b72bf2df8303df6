#include "device/devicetext.h"

#include "device/database.h"
#include "device/partitionstruct.h"
#include "device/volumemounts.h"
#include "tools/api/api.h"

std::string FormatSectorSize(uint64_t sectors) {
    return FormatByteSize(sectors * CDataBase::GetInstance()->m_bytesPerSector);
}

std::string FormatPartitionName(const PartitionStruct* partition) {
    if (!partition) return {};
    std::string text;
    if (partition->m_fileSystem >= FS_FAT12 && partition->m_fileSystem <= FS_EXT3)
        text += "(" + GetFileSystemName(partition->m_fileSystem) + ")";
    const std::string label = partition->GetLabel();
    text += label.empty() ? partition->GetNameUtf8() : label;
    // Where Windows shows the drive letter, Linux shows the first mount
    // point: "(NTFS)Data (/media/data) ".
    const char letter = partition->m_driveLetter;
    std::string where;
    if (letter != 0 && letter != '*') {
        where = std::string(1, letter) + ":";
    } else {
        where = CVolumeMounts::GetInstance().GetMountPoint(partition);
    }
    if (!where.empty()) text += " (" + where + ") ";
    if (text.empty()) text = "Partition";
    return text;
}
