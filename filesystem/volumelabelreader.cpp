#include "filesystem/volumelabelreader.h"

#include <cstring>
#include <vector>

#include "device/database.h"
#include "device/sectorrangereader.h"
#include "filesystem/ntfsattribute.h"
#include "filesystem/ntfsbootsector.h"
#include "filesystem/ntfsmetafile.h"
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
