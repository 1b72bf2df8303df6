#include "filesystem/fattable.h"

#include <new>

#include "device/database.h"
#include "device/filesystemcode.h"
#include "device/idevice.h"
#include "device/sectorrangereader.h"
#include "filesystem/fatchains.h"
#include "tools/api/byteview.h"

namespace {

// Entry values above these are end-of-chain, bad (0xFF7 / 0xFFF7 /
// 0x0FFFFFF7) or reserved marks, not cluster numbers.
constexpr uint32_t kFat16Top = 0xFFF6;
constexpr uint32_t kFat32Top = 0x0FFFFFF6;

}  // namespace

IRealFATTable::IRealFATTable(iDevice* device, uint64_t firstSector, uint32_t sectors)
    : m_device(device), m_firstSector(firstSector), m_sectors(sectors) {}

void IRealFATTable::AllocateAndLoad(uint32_t minSectors, uint32_t maxSectors, unsigned entryBits) {
    const uint32_t bps = CDataBase::GetInstance()->m_bytesPerSector;
    if (!IsSupportedSectorSize(bps) || !IsReadSizeSane(m_sectors, bps)) return;
    // The range is one of table sizes in bytes, given in 512-byte sectors: on
    // a disk of 4096-byte sectors a FAT32 table of 64 sectors is as real as one
    // of 512 sectors on a 512-byte disk, and the largest buffer stays 62.5 MiB.
    // The top rounds up to a whole sector (a full FAT12 table of 6 KiB takes
    // two 4096-byte sectors).
    const uint64_t bytes = uint64_t{m_sectors} * bps;
    const uint64_t maxSectorsHere = (uint64_t{maxSectors} * 512 + bps - 1) / bps;
    if (bytes < uint64_t{minSectors} * 512 || m_sectors > maxSectorsHere) return;
    // A table that runs past the end of the device cannot be read whole; do not
    // allocate for it (it would stay zero and fail validation anyway).
    if (!m_device) return;
    const uint64_t deviceSectors = m_device->GetSectorCount();
    if (m_firstSector > deviceSectors || m_sectors > deviceSectors - m_firstSector) return;
    try {
        m_buffer.assign(static_cast<size_t>(bytes), 0);
    } catch (const std::bad_alloc&) {
        m_buffer.clear();
        return;
    }
    m_bytesPerSector = bps;
    m_entryCount = static_cast<uint32_t>(bytes * 8 / entryBits);
    (void)Load(0);
}

bool IRealFATTable::Load(uint32_t sectorOffset) {
    if (m_buffer.empty() || !m_device || sectorOffset >= m_sectors) return false;
    const uint64_t count = m_sectors - sectorOffset;
    return m_device->Read(m_buffer.data() + static_cast<size_t>(sectorOffset) * m_bytesPerSector,
                          m_firstSector + sectorOffset, count, m_bytesPerSector);
}

// ---- FAT12: two 12-bit entries in three bytes ----

CFAT12Table::CFAT12Table(iDevice* device, uint64_t firstSector, uint32_t sectors)
    : IRealFATTable(device, firstSector, sectors) {
    AllocateAndLoad(1, 12, 12);
}

bool CFAT12Table::IsTableStart(std::span<const uint8_t> bytes) {
    // Media byte with a high nibble of F, then 0xFF 0xFF.
    return bytes.size() >= 4 && (ByteView(bytes).Le32(0) & 0x00FFFFF0) == 0x00FFFFF0;
}

uint32_t CFAT12Table::GetEntry(uint32_t cluster) const {
    const ByteView b(m_buffer.data(), m_buffer.size());
    const uint64_t off = static_cast<uint64_t>(cluster) * 3 / 2;
    if (!b.Has(off, 2)) return 0;
    const uint16_t v = b.Le16(off);
    const uint32_t e = (cluster & 1) ? (v >> 4) : (v & 0xFFF);
    if (e == 0xFFF) return kFatEntryEndAllOnes;
    if (e >= 0xFF8) return kFatEntryEnd;
    return e;
}

int CFAT12Table::Validate() const {
    // FAT12 chains are not examined; walkers bound their walks themselves.
    return !m_buffer.empty() && IsTableStart(m_buffer) ? 1 : 0;
}

// ---- FAT16 ----

CFAT16Table::CFAT16Table(iDevice* device, uint64_t firstSector, uint32_t sectors)
    : IRealFATTable(device, firstSector, sectors) {
    AllocateAndLoad(12, 256, 16);
}

bool CFAT16Table::IsTableStart(std::span<const uint8_t> bytes) {
    return bytes.size() >= 4 && ByteView(bytes).Le32(0) == 0xFFFFFFF8;
}

uint32_t CFAT16Table::GetEntry(uint32_t cluster) const {
    if (m_buffer.empty() || cluster >= m_entryCount) return 0;
    const uint16_t e = ByteView(m_buffer.data(), m_buffer.size()).Le16(static_cast<size_t>(cluster) * 2);
    if (e == 0xFFFF) return kFatEntryEndAllOnes;
    if (e >= 0xFFF8) return kFatEntryEnd;
    return e;
}

int CFAT16Table::Validate() const {
    if (m_buffer.empty() || !IsTableStart(m_buffer)) return 0;
    const ByteView b(m_buffer.data(), m_buffer.size());
    return AreFatChainsSound(m_entryCount, kFat16Top, [&b](uint32_t i) -> uint32_t { return b.Le16(size_t{i} * 2); })
               ? 1
               : 0;
}

// ---- FAT32: stored values are answered whole, top four bits included ----

CFAT32Table::CFAT32Table(iDevice* device, uint64_t firstSector, uint32_t sectors)
    : IRealFATTable(device, firstSector, sectors) {
    AllocateAndLoad(256, 128000, 32);
}

bool CFAT32Table::IsTableStart(std::span<const uint8_t> bytes) {
    if (bytes.size() < 8) return false;
    const ByteView b(bytes);
    return (b.Le32(0) & 0x0FFFFFFF) == 0x0FFFFFF8 && (b.Le32(4) & 0x0FFFFFF8) == 0x0FFFFFF8;
}

uint32_t CFAT32Table::GetEntry(uint32_t cluster) const {
    if (m_buffer.empty() || cluster >= m_entryCount) return 0;
    return ByteView(m_buffer.data(), m_buffer.size()).Le32(static_cast<size_t>(cluster) * 4);
}

int CFAT32Table::Validate() const {
    if (m_buffer.empty() || !IsTableStart(m_buffer)) return 0;
    const ByteView b(m_buffer.data(), m_buffer.size());
    return AreFatChainsSound(m_entryCount, kFat32Top, [&b](uint32_t i) -> uint32_t { return b.Le32(size_t{i} * 4); })
               ? 1
               : 0;
}

// ---- the pair ----

uint32_t CDoubleFATTable::GetEntry(uint32_t cluster) const {
    if (m_copy1) return m_copy1->GetEntry(cluster);
    if (m_copy2) return m_copy2->GetEntry(cluster);
    return 0;
}

uint32_t CDoubleFATTable::GetEntryCount() const {
    if (m_copy1) return m_copy1->GetEntryCount();
    if (m_copy2) return m_copy2->GetEntryCount();
    return 0;
}

std::unique_ptr<IRealFATTable> CreateFATTable(iDevice* device, int fatType, uint64_t firstSector, uint32_t sectors) {
    std::unique_ptr<IRealFATTable> table;
    try {
        switch (fatType) {
            case FS_FAT12: table = std::make_unique<CFAT12Table>(device, firstSector, sectors); break;
            case FS_FAT16: table = std::make_unique<CFAT16Table>(device, firstSector, sectors); break;
            case FS_FAT32: table = std::make_unique<CFAT32Table>(device, firstSector, sectors); break;
            default: return nullptr;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!table->Validate()) return nullptr;
    return table;
}

std::unique_ptr<CDoubleFATTable> CreateFATTables(iDevice* device, uint64_t fat1Sector, int fatType,
                                                 uint32_t sectorsPerFat, bool copy1, bool copy2) {
    std::unique_ptr<IRealFATTable> first;
    if (copy1) first = CreateFATTable(device, fatType, fat1Sector, sectorsPerFat);
    std::unique_ptr<IRealFATTable> second;
    // Copy 2 is never consulted while copy 1 is valid.
    if (copy2 && !first && fat1Sector <= UINT64_MAX - sectorsPerFat)
        second = CreateFATTable(device, fatType, fat1Sector + sectorsPerFat, sectorsPerFat);
    try {
        return std::make_unique<CDoubleFATTable>(std::move(first), std::move(second));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
