// What lies at a volume start: the file system, the size its boot sector
// gives and its label. One analyser per file system, NTFS asked first, each
// reading its boot sector when it is made. Also the map from an MBR type byte
// to a file-system code and the boot-sector test of dynamic volumes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "device/deviceenumerator.h"
#include "tools/api/filesystemcode.h"

class iDevice;

class IVolume {
public:
    static constexpr size_t kLabelSize = 100;

    virtual ~IVolume() = default;
    // FileSystemCode found; 0 when this analyser did not recognise its file system.
    [[nodiscard]] virtual int GetType() const = 0;
    // Size in sectors as the boot sector gives it.
    [[nodiscard]] virtual uint64_t GetSize() const = 0;
    // Copies min(size, 100) bytes of the label; nothing for a size of 0 or less.
    virtual void GetLabel(char* buffer, int size) const = 0;
};

// Shared state of the two analysers.
class CVolumeAnalyzeBase : public IVolume {
public:
    [[nodiscard]] int GetType() const override { return m_type; }
    [[nodiscard]] uint64_t GetSize() const override { return m_size; }
    void GetLabel(char* buffer, int size) const override;

protected:
    int m_type = FS_UNKNOWN;
    char m_label[kLabelSize] = {};
    uint64_t m_size = 0;
};

class CFatVolumeAnalyze : public CVolumeAnalyzeBase {
public:
    CFatVolumeAnalyze(iDevice* device, uint64_t firstSector);
};

class CNtfsVolumeAnalyze : public CVolumeAnalyzeBase {
public:
    CNtfsVolumeAnalyze(iDevice* device, uint64_t firstSector);
};

class CVolumeProbe {
public:
    // Builds the NTFS then the FAT analyser; each reads at once.
    CVolumeProbe(iDevice* device, uint64_t firstSector);
    ~CVolumeProbe();
    CVolumeProbe(const CVolumeProbe&) = delete;
    CVolumeProbe& operator=(const CVolumeProbe&) = delete;

    // The first analyser that recognised its file system, else the last one
    // (FAT, type 0). Never null while the probe holds analysers.
    [[nodiscard]] IVolume* Detect() const;
    void Clear();

private:
    std::vector<std::unique_ptr<IVolume>> m_volumes;
};

// The probe as enumeration asks it: code, size and label at a volume start.
VolumeProbeResult ProbeVolumeAt(iDevice* device, uint64_t firstSector);

// File-system code of an MBR partition-type byte (dynamic volume assembly).
[[nodiscard]] int FileSystemFromPartitionType(uint8_t type);
// File-system code of a boot sector already in memory (512 bytes).
[[nodiscard]] int DetectBootSectorFileSystem(const uint8_t* sector);
