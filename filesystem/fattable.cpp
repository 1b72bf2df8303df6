#include "filesystem/fattable.h"

#include <algorithm>
#include <new>

#include "device/database.h"
#include "device/idevice.h"
#include "device/sectorrangereader.h"
#include "filesystem/fatchains.h"
#include "tools/api/byteview.h"
#include "tools/api/filesystemcode.h"

namespace {

// Entry values above these are end-of-chain, bad (0xFF7 / 0xFFF7 /
// 0x0FFFFFF7) or reserved marks, not cluster numbers.
constexpr uint32_t kFat16Top = 0xFFF6;
constexpr uint32_t kFat32Top = 0x0FFFFFF6;
constexpr uint32_t kFat12Top = 0xFF6;
// A FAT32 entry's top four bits are reserved; FAT12/16 answers are
// normalised below them.
constexpr uint32_t kEntryMask = 0x0FFFFFFF;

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

bool IRealFATTable::FollowSoundChain(uint32_t first, uint64_t clusters, std::vector<uint32_t>* chain) const {
    if (m_buffer.empty() || !chain || clusters == 0 || clusters > m_entryCount || first < 2 || first >= m_entryCount)
        return false;
    std::vector<uint32_t> walked;
    try {
        walked.reserve(static_cast<size_t>(clusters));
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint32_t cur = first;
    for (uint64_t i = 0;; ++i) {
        walked.push_back(cur);
        const uint32_t next = GetEntry(cur) & kEntryMask;
        if (i + 1 == clusters) {
            if (next < kFatEntryEnd) return false;  // longer than the file, or broken off
            break;
        }
        if (next < 2 || next > m_linkTop || next >= m_entryCount) return false;
        cur = next;
    }
    // A cluster met twice: the chain loops.
    std::vector<uint32_t> sorted(walked);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;
    *chain = std::move(walked);
    return true;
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
    m_linkTop = kFat12Top;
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
    m_linkTop = kFat16Top;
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
    m_linkTop = kFat32Top;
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

bool CDoubleFATTable::FindSoundChain(uint32_t first, uint64_t clusters, std::vector<uint32_t>* chain) const {
    // A valid copy answers every chain through GetEntry.
    if (m_copy1 || m_copy2) return false;
    for (const auto& copy : m_unverified)
        if (copy->FollowSoundChain(first, clusters, chain)) return true;
    return false;
}

std::unique_ptr<IRealFATTable> ReadFATTable(iDevice* device, int fatType, uint64_t firstSector, uint32_t sectors) {
    try {
        switch (fatType) {
            case FS_FAT12: return std::make_unique<CFAT12Table>(device, firstSector, sectors);
            case FS_FAT16: return std::make_unique<CFAT16Table>(device, firstSector, sectors);
            case FS_FAT32: return std::make_unique<CFAT32Table>(device, firstSector, sectors);
            default: return nullptr;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<IRealFATTable> CreateFATTable(iDevice* device, int fatType, uint64_t firstSector, uint32_t sectors) {
    std::unique_ptr<IRealFATTable> table = ReadFATTable(device, fatType, firstSector, sectors);
    if (!table || !table->Validate()) return nullptr;
    return table;
}

std::unique_ptr<CDoubleFATTable> CreateFATTables(iDevice* device, uint64_t fat1Sector, int fatType,
                                                 uint32_t sectorsPerFat, bool copy1, bool copy2) {
    std::vector<std::unique_ptr<IRealFATTable>> unverified;
    // A copy that fails validation is kept aside when it was read.
    auto judge = [&](std::unique_ptr<IRealFATTable> table) -> std::unique_ptr<IRealFATTable> {
        if (!table || table->Validate()) return table;
        if (table->HasBuffer()) unverified.push_back(std::move(table));
        return nullptr;
    };
    std::unique_ptr<IRealFATTable> first;
    if (copy1) first = judge(ReadFATTable(device, fatType, fat1Sector, sectorsPerFat));
    std::unique_ptr<IRealFATTable> second;
    // Copy 2 is never consulted while copy 1 is valid.
    if (copy2 && !first && fat1Sector <= UINT64_MAX - sectorsPerFat)
        second = judge(ReadFATTable(device, fatType, fat1Sector + sectorsPerFat, sectorsPerFat));
    try {
        const bool anyValid = first || second;
        auto pair = std::make_unique<CDoubleFATTable>(std::move(first), std::move(second));
        if (!anyValid)
            for (auto& copy : unverified) pair->AddUnverifiedCopy(std::move(copy));
        return pair;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
