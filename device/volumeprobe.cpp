#include "device/volumeprobe.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "device/database.h"
#include "device/idevice.h"
#include "filesystem/fatbootsector.h"
#include "filesystem/ntfsbootsector.h"
#include "filesystem/volumelabelreader.h"
#include "tools/api/text.h"

namespace {

// Volumes are recognised on 512- and 4096-byte-sector devices only.
uint32_t ProbeSectorSize() {
    const uint32_t bps = CDataBase::GetInstance()->m_bytesPerSector;
    return (bps == 512 || bps == 4096) ? bps : 0;
}

bool ReadSectors(iDevice* device, uint64_t first, uint64_t count, uint32_t bps, std::vector<uint8_t>* out) {
    if (!device || bps == 0) return false;
    out->assign(static_cast<size_t>(count * bps), 0);
    return device->Read(out->data(), first, count, bps);
}

}  // namespace

void CVolumeAnalyzeBase::GetLabel(char* buffer, int size) const {
    if (!buffer || size <= 0) return;
    std::memcpy(buffer, m_label, std::min<size_t>(static_cast<size_t>(size), kLabelSize));
}

CFatVolumeAnalyze::CFatVolumeAnalyze(iDevice* device, uint64_t firstSector) {
    const uint32_t bps = ProbeSectorSize();
    std::vector<uint8_t> buffer;
    if (bps == 0 || !ReadSectors(device, firstSector, 4, bps, &buffer)) return;
    const CFATBootSector boot(std::span<const uint8_t>(buffer.data(), bps));
    if (boot.GetFATType() == FS_UNKNOWN) return;
    m_type = boot.GetFATType();
    m_size = boot.GetTotalSectors();
    // The label entry of the root directory (not the boot sector's copy).
    std::string label;
    CVolumeLabelReader reader(device);
    if (reader.FindFATVolumeLabel(firstSector, boot, label)) {
        const std::string cut = CutUtf8(label, kLabelSize - 1);
        std::memcpy(m_label, cut.data(), cut.size());
    }
}

CNtfsVolumeAnalyze::CNtfsVolumeAnalyze(iDevice* device, uint64_t firstSector) {
    const uint32_t bps = ProbeSectorSize();
    std::vector<uint8_t> buffer;
    if (bps == 0 || !ReadSectors(device, firstSector, 1, bps, &buffer)) return;
    CNTFSBootSector boot;
    if (!boot.CopyNTFSBootSector(buffer.data())) return;
    m_type = FS_NTFS;
    m_size = boot.GetTotalSectors();
    // The name in $Volume; none found leaves the label empty.
    char label[kVolumeLabelBytes] = {};
    CVolumeLabelReader reader(device);
    if (reader.ReadNTFSVolumeLabel(firstSector, &boot, label)) {
        label[kVolumeLabelBytes - 1] = 0;
        std::memcpy(m_label, label, std::min(std::strlen(label), kLabelSize - 1));
    }
}

CVolumeProbe::CVolumeProbe(iDevice* device, uint64_t firstSector) {
    // NTFS first: a sector that would pass both tests is NTFS.
    m_volumes.push_back(std::make_unique<CNtfsVolumeAnalyze>(device, firstSector));
    m_volumes.push_back(std::make_unique<CFatVolumeAnalyze>(device, firstSector));
}

CVolumeProbe::~CVolumeProbe() { Clear(); }

IVolume* CVolumeProbe::Detect() const {
    for (const auto& v : m_volumes)
        if (v->GetType() != FS_UNKNOWN) return v.get();
    return m_volumes.empty() ? nullptr : m_volumes.back().get();
}

void CVolumeProbe::Clear() { m_volumes.clear(); }

VolumeProbeResult ProbeVolumeAt(iDevice* device, uint64_t firstSector) {
    VolumeProbeResult r;
    CVolumeProbe probe(device, firstSector);
    const IVolume* v = probe.Detect();
    if (!v) return r;
    r.m_fileSystem = v->GetType();
    r.m_size = v->GetSize();
    v->GetLabel(r.m_label, static_cast<int>(sizeof r.m_label));
    r.m_label[sizeof r.m_label - 1] = 0;
    return r;
}

int FileSystemFromPartitionType(uint8_t type) {
    switch (type) {
        case 0x01: case 0x11:
            return FS_FAT12;
        case 0x04: case 0x06: case 0x0E: case 0x14: case 0x16: case 0x1E:
            return FS_FAT16;
        case 0x0B: case 0x0C: case 0x1B:
            return FS_FAT32;
        case 0x07: case 0x17:
            return FS_NTFS;
        case 0x82: case 0x83: case 0x85: case 0x8E: case 0x92: case 0x93:
            return FS_EXT2;
        default:
            return FS_UNKNOWN;
    }
}

int DetectBootSectorFileSystem(const uint8_t* sector) {
    if (!sector) return FS_UNKNOWN;
    const int fat = CFATBootSector(sector, 512).GetFATType();
    if (fat != FS_UNKNOWN) return fat;
    return HasNTFSOemId(sector) ? FS_NTFS : FS_UNKNOWN;
}
