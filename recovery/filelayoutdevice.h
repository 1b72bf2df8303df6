// One file's bytes as a device of its own: sector i of this device is the
// i-th sector of the file's data, read through its runs (clusters counted
// from a base sector, as the recovery writer places them) or from a resident
// value held in memory. The device is exactly as long as the file: sectors
// past its size do not exist, and the bytes of the last sector past the size
// read as zeros, so a walk over it never sees a neighbour's bytes and never
// reads more than the file.
//
// A sector the runs do not reach, a run outside the source device or a
// failed read makes the whole Read fail: to a content check, bytes that
// cannot be read are not the file's.
#pragma once

#include <cstdint>
#include <vector>

#include "device/idevice.h"

class IDataRunList;

class CFileLayoutDevice : public iDevice {
public:
    // Runs in clusters of sectorsPerCluster sectors from baseLba; a run
    // starting at -1 is a hole (zeros). size: the file's length in bytes.
    CFileLayoutDevice(iDevice* source, uint32_t bytesPerSector, uint64_t baseLba, uint32_t sectorsPerCluster,
                      uint64_t size);
    // A resident value: the file's bytes themselves (size: their count).
    CFileLayoutDevice(std::vector<uint8_t> bytes, uint32_t bytesPerSector);

    // Appends the list's runs in order; false when one cannot be placed (a
    // negative start other than a hole, or a product that overflows).
    bool AddRuns(IDataRunList* runs);
    bool AddRun(int64_t start, uint64_t clusters);

    bool Read(void* buffer, uint64_t firstSector, uint64_t sectorCount, uint32_t bytesPerSector) override;
    // Sectors that hold the file's size.
    uint64_t GetSectorCount() override;
    bool Open() override { return true; }
    bool Close() override { return true; }

    [[nodiscard]] uint64_t GetSize() const { return m_size; }
    // Reads made on the source device (tests and benchmarks).
    [[nodiscard]] uint64_t GetSourceReads() const { return m_sourceReads; }
    [[nodiscard]] uint64_t GetSourceSectors() const { return m_sourceSectors; }

private:
    struct Piece {
        uint64_t fileSector;  // first sector of the file the piece holds
        uint64_t sectors;
        int64_t deviceSector;  // -1: a hole
    };
    bool ReadPiece(uint8_t* out, const Piece& piece, uint64_t from, uint64_t count);

    iDevice* m_source = nullptr;
    uint32_t m_bytesPerSector = 0;
    uint64_t m_baseLba = 0;
    uint32_t m_sectorsPerCluster = 1;
    uint64_t m_size = 0;
    std::vector<Piece> m_pieces;
    uint64_t m_mappedSectors = 0;
    bool m_badRun = false;  // a run could not be placed: nothing after it maps
    std::vector<uint8_t> m_resident;
    bool m_isResident = false;
    uint64_t m_sourceReads = 0;
    uint64_t m_sourceSectors = 0;
};
