#include "device/devicetext.h"

#include "device/database.h"
#include "device/partitionstruct.h"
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
    const char letter = partition->m_driveLetter;
    if (letter != 0 && letter != '*') {
        text += " (";
        text += letter;
        text += ":) ";
    }
    if (text.empty()) text = "Partition";
    return text;
}
