/*
 * Decides whether a raw sector is an NTFS boot sector and keeps a copy of one that passes.
 * CopyNTFSBootSector fills the class's buffer after the full test, and the getters decode
 * little-endian fields from that buffer on demand. Until a copy succeeds they work on zeros.
 */
#include "filesystem/ntfsbootsector.h"

#include <cstring>

#include "device/database.h"
#include "tools/api/byteview.h"

namespace {

ByteView SectorView(const uint8_t* sector) { return ByteView(sector, kNtfsBootSectorBytes); }

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

bool HasNTFSOemId(const uint8_t* sector) {
    if (!sector) return false;
    static const char kOem[] = "NTFS    ";
    for (int i = 0; i < 8; ++i) {
        uint8_t c = sector[3 + i];
        // Letter case is ignored, so "ntfs" passes too, but the four trailing spaces are required.
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
        if (c != static_cast<uint8_t>(kOem[i])) return false;
    }
    return true;
}

int MftRecordSizeFromBootSector(const uint8_t* sector) {
    if (!sector) return 0;
    const ByteView v = SectorView(sector);
    // Byte 64 is signed: 0xF6 is -10, giving 2^10 = 1024 bytes. A positive 1 with 8 sectors of 512
    // bytes per cluster gives 4096.
    const int8_t n = static_cast<int8_t>(v.U8(64));
    uint64_t bytes;
    if (n < 0) {
        // 2^-n; anything past 2^16 is refused below, so cap the shift first
        // (-128 would otherwise be a shift by 128).
        const int shift = -n;
        if (shift > 16) return 0;
        bytes = 1ull << shift;
    } else if (n == 0) {
        // A zero byte counts as 1024, so a cleared CNTFSBootSector also reports 1024.
        bytes = 1024;
    } else {
        bytes = static_cast<uint64_t>(n) * v.U8(13) * v.Le16(11);
    }
    // Zero is no power of two, so a geometry field of 0 is refused here as well.
    if (!IsPowerOfTwo(bytes) || bytes < static_cast<uint64_t>(kMinMftRecordBytes) ||
        bytes > static_cast<uint64_t>(kMaxMftRecordBytes))
        return 0;
    return static_cast<int>(bytes);
}

bool IsNTFSBootSector(const uint8_t* sector) {
    if (!sector || !HasNTFSOemId(sector)) return false;
    const ByteView v = SectorView(sector);
    // A volume formatted for another sector size than the device in use is refused.
    if (v.Le16(11) != CDataBase::GetInstance()->m_bytesPerSector.load()) return false;
    if (v.Le16(14) != 0) return false;
    const uint8_t spc = v.U8(13);
    if (!IsPowerOfTwo(spc)) return false;  // 1..128: a byte cannot hold more
    // Byte 21 is left out because it holds the media descriptor, which is not zero.
    static const int kZeroBytes[] = {16, 17, 18, 19, 20, 22, 23, 32, 33, 34, 35};
    for (int off : kZeroBytes)
        if (v.U8(off) != 0) return false;
    if (v.U8(510) != 0x55 || v.U8(511) != 0xAA) return false;
    // A record size the readers cannot use refuses the volume.
    return MftRecordSizeFromBootSector(sector) != 0;
}

bool CNTFSBootSector::CopyNTFSBootSector(const uint8_t* sector) {
    if (!IsNTFSBootSector(sector)) return false;
    std::memcpy(m_sector.data(), sector, kNtfsBootSectorBytes);
    return true;
}

uint16_t CNTFSBootSector::GetBytesPerSector() const { return SectorView(m_sector.data()).Le16(11); }
uint64_t CNTFSBootSector::GetTotalSectors() const { return SectorView(m_sector.data()).Le64(40); }
uint64_t CNTFSBootSector::GetVolumeSerial() const { return SectorView(m_sector.data()).Le64(72); }
uint64_t CNTFSBootSector::GetMftLcn() const { return SectorView(m_sector.data()).Le64(48); }
