// The NTFS boot sector: the test that recognises one in a raw sector, and a
// copy of one with the few fields the toolkit reads.
//
// Offset | Size | Meaning
//      3 |    8 | OEM name "NTFS    "
//     11 |    2 | bytes per sector
//     13 |    1 | sectors per cluster
//     14 |    2 | reserved sectors (0)
//     16 |    5 | FAT fields (0)
//     22 |    2 | FAT sectors per FAT (0)
//     32 |    4 | 32-bit sector count (0)
//     40 |    8 | total sectors
//     48 |    8 | LCN of $MFT
//     64 |    1 | clusters per MFT record, signed (negative: 2^-n bytes)
//     72 |    8 | volume serial number
//    510 |    2 | 0x55 0xAA
#pragma once

#include <array>
#include <cstdint>

constexpr uint32_t kNtfsBootSectorBytes = 512;
// MFT records outside this range are refused: NTFS writes 1024 (4096 on some
// 4K-sector volumes), and the readers size their buffers from it.
constexpr int kMinMftRecordBytes = 1024;
constexpr int kMaxMftRecordBytes = 65536;

// The boot test on 512 bytes, against the sector size of the device being
// read (CDataBase::m_bytesPerSector).
[[nodiscard]] bool IsNTFSBootSector(const uint8_t* sector);
// Only the OEM-name part of the boot test.
[[nodiscard]] bool HasNTFSOemId(const uint8_t* sector);
// The MFT record size that byte 64 gives with the sector's own geometry, or 0
// when it is not a power of two from 1024 to 65536.
[[nodiscard]] int MftRecordSizeFromBootSector(const uint8_t* sector);

class CNTFSBootSector {
public:
    CNTFSBootSector() { ClearSectorBuffer(); }

    void ClearSectorBuffer() { m_sector.fill(0); }
    // The boot test; on success the 512 bytes are kept, else nothing changes.
    bool CopyNTFSBootSector(const uint8_t* sector);

    [[nodiscard]] uint8_t GetSectorsPerCluster() const { return m_sector[13]; }
    [[nodiscard]] uint16_t GetBytesPerSector() const;
    [[nodiscard]] uint64_t GetTotalSectors() const;
    [[nodiscard]] uint64_t GetVolumeSerial() const;
    [[nodiscard]] uint64_t GetMftLcn() const;
    // Bytes per MFT record, 0 when byte 64 gives a size outside 1024..65536.
    [[nodiscard]] int GetMftRecordSize() const { return MftRecordSizeFromBootSector(m_sector.data()); }
    [[nodiscard]] const uint8_t* GetBytes() const { return m_sector.data(); }

private:
    std::array<uint8_t, kNtfsBootSectorBytes> m_sector;
};
