// Readers of one copy of a file allocation table for each width, the pair
// the tree builder asks, and the start-of-table tests the scan also uses.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class iDevice;

// Normalised end-of-chain answers of GetEntry for FAT12 and FAT16 (FAT32
// entries come back exactly as stored, all 32 bits).
constexpr uint32_t kFatEntryEndAllOnes = 0xFFFFFFFF;  // stored 0xFFF / 0xFFFF
constexpr uint32_t kFatEntryEnd = 0x0FFFFFF8;         // stored 0xFF8-0xFFE / 0xFFF8-0xFFFE

class IRealFATTable {
public:
    IRealFATTable(iDevice* device, uint64_t firstSector, uint32_t sectors);
    virtual ~IRealFATTable() = default;
    IRealFATTable(const IRealFATTable&) = delete;
    IRealFATTable& operator=(const IRealFATTable&) = delete;

    // Normalised entry of a cluster; 0 outside the table or without a buffer.
    [[nodiscard]] virtual uint32_t GetEntry(uint32_t cluster) const = 0;
    // 1 valid, 0 not.
    [[nodiscard]] virtual int Validate() const = 0;

    // Reads the table's sectors from firstSector + sectorOffset on into the
    // buffer at the same place; false without a buffer or device, or when the
    // read fails.
    bool Load(uint32_t sectorOffset);

    [[nodiscard]] bool HasBuffer() const { return !m_buffer.empty(); }
    // Entries the buffer holds (a bound for chain walks); 0 without a buffer.
    [[nodiscard]] uint32_t GetEntryCount() const { return m_entryCount; }

    // The chain from `first` when that chain alone is sound, whatever the
    // rest of the table holds: every link a cluster of the table, no cluster
    // twice, and an end-of-chain mark right after `clusters` clusters. A
    // free, bad or reserved entry on the way makes it unsound.
    bool FollowSoundChain(uint32_t first, uint64_t clusters, std::vector<uint32_t>* chain) const;

protected:
    // Allocates a zeroed buffer of the table's size when the size fits the
    // width's range (in 512-byte units), the sector size is supported and the
    // table lies on the device; then loads it. entryBits: 12, 16 or 32.
    void AllocateAndLoad(uint32_t minSectors, uint32_t maxSectors, unsigned entryBits);

    iDevice* m_device;
    uint64_t m_firstSector;
    uint32_t m_sectors;
    uint32_t m_entryCount = 0;
    uint32_t m_linkTop = 0;  // entries above this are end, bad or reserved marks
    uint32_t m_bytesPerSector = 0;
    std::vector<uint8_t> m_buffer;
};

class CFAT12Table final : public IRealFATTable {
public:
    CFAT12Table(iDevice* device, uint64_t firstSector, uint32_t sectors);
    [[nodiscard]] uint32_t GetEntry(uint32_t cluster) const override;
    [[nodiscard]] int Validate() const override;
    [[nodiscard]] static bool IsTableStart(std::span<const uint8_t> bytes);
};

class CFAT16Table final : public IRealFATTable {
public:
    CFAT16Table(iDevice* device, uint64_t firstSector, uint32_t sectors);
    [[nodiscard]] uint32_t GetEntry(uint32_t cluster) const override;
    [[nodiscard]] int Validate() const override;
    [[nodiscard]] static bool IsTableStart(std::span<const uint8_t> bytes);
};

class CFAT32Table final : public IRealFATTable {
public:
    CFAT32Table(iDevice* device, uint64_t firstSector, uint32_t sectors);
    [[nodiscard]] uint32_t GetEntry(uint32_t cluster) const override;
    [[nodiscard]] int Validate() const override;
    [[nodiscard]] static bool IsTableStart(std::span<const uint8_t> bytes);
};

class IFATTable {
public:
    virtual ~IFATTable() = default;
    [[nodiscard]] virtual uint32_t GetEntry(uint32_t cluster) const = 0;
    // Entries of the copy that answers (a bound for chain walks); 0 without one.
    [[nodiscard]] virtual uint32_t GetEntryCount() const = 0;
    // Without a valid copy: the chain of one file from a copy that failed
    // validation, when that chain alone is sound there (see
    // IRealFATTable::FollowSoundChain). False when no copy gives one.
    [[nodiscard]] virtual bool FindSoundChain(uint32_t first, uint64_t clusters, std::vector<uint32_t>* chain) const {
        (void)first;
        (void)clusters;
        (void)chain;
        return false;
    }
};

// Copy 1 answers when it exists, else copy 2, else 0 for every cluster.
// Copies that were read but failed validation are kept aside: damage
// outside a file's own chain must not cost that file its layout.
class CDoubleFATTable final : public IFATTable {
public:
    CDoubleFATTable(std::unique_ptr<IRealFATTable> copy1, std::unique_ptr<IRealFATTable> copy2)
        : m_copy1(std::move(copy1)), m_copy2(std::move(copy2)) {}
    [[nodiscard]] uint32_t GetEntry(uint32_t cluster) const override;
    [[nodiscard]] uint32_t GetEntryCount() const override;
    [[nodiscard]] bool FindSoundChain(uint32_t first, uint64_t clusters, std::vector<uint32_t>* chain) const override;
    [[nodiscard]] const IRealFATTable* GetCopy1() const { return m_copy1.get(); }
    [[nodiscard]] const IRealFATTable* GetCopy2() const { return m_copy2.get(); }
    // A copy that was read but failed validation, asked in the order added.
    void AddUnverifiedCopy(std::unique_ptr<IRealFATTable> copy) { m_unverified.push_back(std::move(copy)); }
    [[nodiscard]] size_t GetUnverifiedCopyCount() const { return m_unverified.size(); }

private:
    std::unique_ptr<IRealFATTable> m_copy1;
    std::unique_ptr<IRealFATTable> m_copy2;
    std::vector<std::unique_ptr<IRealFATTable>> m_unverified;
};

// A reader of the given FileSystemCode (1, 2 or 3), read but not judged;
// null for any other type.
[[nodiscard]] std::unique_ptr<IRealFATTable> ReadFATTable(iDevice* device, int fatType, uint64_t firstSector,
                                                          uint32_t sectors);
// A validated reader of the given FileSystemCode (1, 2 or 3); null for any
// other type or when the copy does not validate.
[[nodiscard]] std::unique_ptr<IRealFATTable> CreateFATTable(iDevice* device, int fatType, uint64_t firstSector,
                                                            uint32_t sectors);

// Copy 1 at fat1Sector when copy1 is set; copy 2 one FAT later only when copy2
// is set and copy 1 is missing. The pair comes back even with both copies
// missing; null only when it cannot be allocated. A copy that was read but
// failed validation goes into the pair as an unverified copy.
[[nodiscard]] std::unique_ptr<CDoubleFATTable> CreateFATTables(iDevice* device, uint64_t fat1Sector, int fatType,
                                                               uint32_t sectorsPerFat, bool copy1, bool copy2);
