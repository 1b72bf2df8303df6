// Readers of one copy of a file allocation table for each width, the pair
// the tree builder asks, and the start-of-table tests the scan also uses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/readbuffer.h"

class iDevice;

// Normalised end-of-chain answers of GetEntry for FAT12 and FAT16 (FAT32
// entries come back exactly as stored, all 32 bits).
constexpr uint32_t kFatEntryEndAllOnes = 0xFFFFFFFF;  // stored 0xFFF / 0xFFFF
constexpr uint32_t kFatEntryEnd = 0x0FFFFFF8;         // stored 0xFF8-0xFFE / 0xFFF8-0xFFFE

// No bound from the device: every entry the volume's clusters need is held.
constexpr uint64_t kFatAllClustersOnDevice = UINT64_MAX;

// A run of free clusters [first, end).
using FreeRunFn = std::function<void(uint32_t first, uint32_t end)>;

// One live file as the chain judges see it: its first cluster and the
// clusters its size needs.
struct FATFileChain {
    uint32_t first = 0;
    uint64_t clusters = 0;
};

// How a walk along one copy's chain ended (IRealFATTable::WalkChain).
enum FAT_WALK_END : uint8_t {
    FAT_WALK_END_MARK = 0,  // an end-of-chain mark: the chain is whole as far as the copy goes
    FAT_WALK_FREE = 1,      // a free entry: the chain breaks off
    FAT_WALK_BROKEN = 2,    // a bad or reserved mark, cluster 1, or a link outside the table or the volume
    FAT_WALK_LOOP = 3,      // a cluster met again
    FAT_WALK_JOINED = 4,    // a cluster the caller's stop test named (a chain already walked)
};

// One copy's chain from a cluster, in order, each cluster once.
struct FATChainWalk {
    std::vector<uint32_t> clusters;
    FAT_WALK_END end = FAT_WALK_BROKEN;
};

// What one copy says of a file's chain (IRealFATTable::ClaimChains).
struct FATChainClaim {
    bool sound = false;    // its own and whole (see ClaimChains)
    uint64_t claimed = 0;  // clusters its walk took before it ended, broke or met a taken one
};

// Memory: a table holds 12, 16 or 32 bits for each cluster whose first
// sector lies on the device, never more. When that cannot be had, or what
// Validate and ClaimChains need, they throw std::bad_alloc; the chain queries
// a build makes later (FollowSoundChain, JudgeLiveChains) answer as if
// nothing were sound and RanOutOfMemory tells. Either way the build fails
// for want of memory instead of judging a sound table unsound.
class IRealFATTable {
public:
    // clusters: the data clusters of the volume, 0 when not known (the
    // table's own length then says how many entries it has).
    // clustersOnDevice: how many of them have their first sector on the
    // device; only their entries are held and read. Links to the volume's
    // other clusters stay links, but lead to entries that answer 0.
    IRealFATTable(iDevice* device, uint64_t firstSector, uint32_t sectors, uint32_t clusters = 0,
                  uint64_t clustersOnDevice = kFatAllClustersOnDevice);
    virtual ~IRealFATTable() = default;
    IRealFATTable(const IRealFATTable&) = delete;
    IRealFATTable& operator=(const IRealFATTable&) = delete;

    // Normalised entry of a cluster; 0 outside the table or without a buffer.
    [[nodiscard]] virtual uint32_t GetEntry(uint32_t cluster) const = 0;
    // 1 valid, 0 not.
    [[nodiscard]] virtual int Validate() const = 0;

    // Reads the sectors the entries need from firstSector + sectorOffset on
    // into the buffer at the same place; false without a buffer or device,
    // or when the read fails.
    bool Load(uint32_t sectorOffset);

    [[nodiscard]] bool HasBuffer() const { return !m_buffer.empty(); }
    // The last whole read succeeded: the buffer holds the table's bytes.
    [[nodiscard]] bool IsLoaded() const { return m_loaded; }
    [[nodiscard]] std::span<const uint8_t> GetBytes() const { return m_buffer; }
    // Entries the buffer holds (a bound for chain walks); 0 without a buffer.
    [[nodiscard]] uint32_t GetEntryCount() const { return m_entryCount; }
    // Runs of free entries (0 in the cluster bits) among clusters 2 to
    // min(end, entry count) - 1: how many, and each in order.
    [[nodiscard]] uint64_t CountFreeRuns(uint64_t end) const;
    void ForEachFreeRun(uint64_t end, const FreeRunFn& run) const;
    // Why the copy got no buffer, naming the field and its value; empty when it has one.
    [[nodiscard]] const std::string& GetRefusal() const { return m_refusal; }
    // A chain query could not get its memory (its answer was "not sound").
    [[nodiscard]] bool RanOutOfMemory() const { return m_outOfMemory; }

    // An entry, normalised and cut to its 28 cluster bits, that names a next
    // cluster of this table.
    [[nodiscard]] bool IsLink(uint32_t entry) const { return entry >= 2 && entry <= m_linkTop && entry < m_entryCount; }

    // The chain from `first` when that chain alone is sound, whatever the
    // rest of the table holds: every link a cluster of the table, no cluster
    // twice, and an end-of-chain mark right after `clusters` clusters. A
    // free, bad or reserved entry on the way makes it unsound.
    bool FollowSoundChain(uint32_t first, uint64_t clusters, std::vector<uint32_t>* chain) const;

    // For every file: whether its chain in this copy is its own and whole:
    // links inside the table, an end-of-chain mark right after exactly its
    // clusters, no cluster twice, and no cluster that the chain of another of
    // the files also holds (chains followed to their end marks). One walk per
    // file that stops at the first cluster another walk took: linear in the
    // table and the files. The index holds a word per entry.
    [[nodiscard]] std::vector<FATChainClaim> ClaimChains(std::span<const FATFileChain> files) const;

    // The chain from `first` as this copy holds it, whatever the rest of the
    // table holds: clusters from 2 to `last` (the volume's last), each once,
    // at most `most` of them (a longer chain ends FAT_WALK_BROKEN). A first
    // cluster outside them gives no cluster. `stopAt`, when given, is asked
    // of each cluster before it is taken: true ends the walk there
    // (FAT_WALK_JOINED), that cluster left out.
    [[nodiscard]] FATChainWalk WalkChain(uint32_t first, uint32_t last, uint32_t most,
                                         const std::function<bool(uint32_t)>& stopAt = {}) const;
    // The cluster after `cluster` on this copy's chains: a link, kFatEntryEnd
    // for an end-of-chain mark, 0 for anything else (free, bad or reserved
    // mark, a link outside the table).
    [[nodiscard]] uint32_t NextInChain(uint32_t cluster) const;

protected:
    // Allocates a zeroed buffer for the entries the volume needs (its
    // clusters and the two reserved entries, or the whole table when the
    // clusters are not known), cut to the clusters on the device, and loads
    // it, when the table can hold them, is not longer than its width allows
    // (plus a cluster of padding), the sector size is supported and the
    // sectors read lie on the device. Otherwise the refusal names the field.
    // entryBits: 12, 16 or 32.
    void AllocateAndLoad(unsigned entryBits);
    template <class RunFn>
    void ScanFreeRuns(uint64_t end, RunFn&& run) const;

    iDevice* m_device;
    uint64_t m_firstSector;
    uint32_t m_sectors;
    uint32_t m_clusters;
    uint64_t m_clustersOnDevice;
    uint32_t m_readSectors = 0;  // the sectors the entries held need, at most m_sectors
    uint32_t m_entryCount = 0;
    uint32_t m_linkEnd = 0;  // links at or past this point outside the volume's table
    unsigned m_entryBits = 0;
    uint32_t m_linkTop = 0;  // entries above this are end, bad or reserved marks
    uint32_t m_bytesPerSector = 0;
    bool m_loaded = false;
    mutable bool m_outOfMemory = false;
    std::string m_refusal;
    platform::ReadBuffer m_buffer;
};

class CFAT12Table final : public IRealFATTable {
public:
    CFAT12Table(iDevice* device, uint64_t firstSector, uint32_t sectors, uint32_t clusters = 0,
                uint64_t clustersOnDevice = kFatAllClustersOnDevice);
    [[nodiscard]] uint32_t GetEntry(uint32_t cluster) const override;
    [[nodiscard]] int Validate() const override;
    [[nodiscard]] static bool IsTableStart(std::span<const uint8_t> bytes);
};

class CFAT16Table final : public IRealFATTable {
public:
    CFAT16Table(iDevice* device, uint64_t firstSector, uint32_t sectors, uint32_t clusters = 0,
                uint64_t clustersOnDevice = kFatAllClustersOnDevice);
    [[nodiscard]] uint32_t GetEntry(uint32_t cluster) const override;
    [[nodiscard]] int Validate() const override;
    [[nodiscard]] static bool IsTableStart(std::span<const uint8_t> bytes);
};

class CFAT32Table final : public IRealFATTable {
public:
    CFAT32Table(iDevice* device, uint64_t firstSector, uint32_t sectors, uint32_t clusters = 0,
                uint64_t clustersOnDevice = kFatAllClustersOnDevice);
    [[nodiscard]] uint32_t GetEntry(uint32_t cluster) const override;
    [[nodiscard]] int Validate() const override;
    [[nodiscard]] static bool IsTableStart(std::span<const uint8_t> bytes);
};

// What the FAT copies say of one live file's chain where they differ.
enum FAT_CHAIN_VERDICT : uint8_t {
    FAT_CHAIN_KEEP = 0,     // the copies agree, or neither is sound and both begin alike: the layout stands
    FAT_CHAIN_TAKE = 1,     // one copy's chain alone is sound: lay the file out from it
    FAT_CHAIN_DAMAGED = 2,  // both sound but different, or neither sound and different: a guess
};

struct FATChainChoice {
    FAT_CHAIN_VERDICT verdict = FAT_CHAIN_KEEP;
    std::vector<uint32_t> chain;  // FAT_CHAIN_TAKE: the clusters, in order
};

class IFATTable {
public:
    virtual ~IFATTable() = default;
    [[nodiscard]] virtual uint32_t GetEntry(uint32_t cluster) const = 0;
    // Entries of the copy that answers (a bound for chain walks); 0 without one.
    [[nodiscard]] virtual uint32_t GetEntryCount() const = 0;
    // Runs of free clusters (GetEntry 0 in the cluster bits) from 2 to
    // min(end, GetEntryCount()) - 1: how many, and each in order.
    [[nodiscard]] virtual uint64_t CountFreeRuns(uint64_t end) const;
    virtual void ForEachFreeRun(uint64_t end, const FreeRunFn& run) const;
    // Without a valid copy: the chain of one file from a copy that failed
    // validation, when that chain alone is sound there (see
    // IRealFATTable::FollowSoundChain). False when no copy gives one.
    [[nodiscard]] virtual bool FindSoundChain(uint32_t first, uint64_t clusters, std::vector<uint32_t>* chain) const {
        (void)first;
        (void)clusters;
        (void)chain;
        return false;
    }
    // A live chain, a bad mark or a lost chain holds the cluster: its entry,
    // cut to the 28 bits FAT32 uses, is not 0.
    [[nodiscard]] virtual bool IsClusterInUse(uint32_t cluster) const { return (GetEntry(cluster) & 0x0FFFFFFF) != 0; }
    // A copy was read, valid or not; false when no table could be read at
    // all (refused, or its read failed).
    [[nodiscard]] virtual bool IsAnyCopyRead() const { return GetEntryCount() != 0; }
    // Two copies were read and their bytes differ: live files' chains must
    // be judged one by one (JudgeLiveChains).
    [[nodiscard]] virtual bool CopiesDiffer() const { return false; }
    // One choice per file, in order; empty when there is nothing to judge.
    [[nodiscard]] virtual std::vector<FATChainChoice> JudgeLiveChains(std::span<const FATFileChain> files) const {
        (void)files;
        return {};
    }
    // A chain query could not get its memory: what the build made of the
    // answers must not be used.
    [[nodiscard]] virtual bool RanOutOfMemory() const { return false; }
    // Every copy read, the copy that answers first, where GetEntry is not
    // the one opinion: two copies that differ, or no copy valid. Empty when
    // the copy that answers is the only one read (or none was).
    [[nodiscard]] virtual std::vector<const IRealFATTable*> GetWalkedCopies() const { return {}; }
    // A folder's chain from `first` (IRealFATTable::WalkChain) in each of
    // GetWalkedCopies, in its order.
    [[nodiscard]] std::vector<FATChainWalk> WalkChainInEachCopy(uint32_t first, uint32_t last, uint32_t most) const;
};

// The copy that answers is the first valid one: copy 1, else copy 2 (copy 2
// is the answer only while copy 1 is missing or invalid); without one every
// cluster answers 0. Every copy that was read whole is kept, valid or not:
// one that failed validation still holds a file's own chain when the damage
// lies elsewhere, and where two copies name different chains for a live
// file or a folder the chain itself decides, not the copy's verdict as a
// whole.
class CDoubleFATTable final : public IFATTable {
public:
    // copy1, copy2: the copies read (null when not read), with their
    // verdicts (copy 2's matters only while copy 1 is not valid). Both given
    // means they differ: a copy 2 alike to copy 1 is left out.
    CDoubleFATTable(std::unique_ptr<IRealFATTable> copy1, bool valid1, std::unique_ptr<IRealFATTable> copy2,
                    bool valid2);
    [[nodiscard]] uint32_t GetEntry(uint32_t cluster) const override;
    [[nodiscard]] uint32_t GetEntryCount() const override;
    [[nodiscard]] uint64_t CountFreeRuns(uint64_t end) const override;
    void ForEachFreeRun(uint64_t end, const FreeRunFn& run) const override;
    [[nodiscard]] bool FindSoundChain(uint32_t first, uint64_t clusters, std::vector<uint32_t>* chain) const override;
    // In use in either copy read beside the one that answers: a deleted
    // file is laid out around what either copy holds, as a live file may be
    // laid out from either. Free runs are those free in both.
    [[nodiscard]] bool IsClusterInUse(uint32_t cluster) const override;
    [[nodiscard]] bool IsAnyCopyRead() const override { return m_copies[0] || m_copies[1]; }
    [[nodiscard]] bool CopiesDiffer() const override { return m_differ; }
    // Per file, when the two copies were read and differ: a copy whose chain
    // alone is sound (ClaimChains) is taken; both sound with the same chain,
    // or neither sound with the same beginning, keeps the layout; otherwise
    // the file is a guess.
    [[nodiscard]] std::vector<FATChainChoice> JudgeLiveChains(std::span<const FATFileChain> files) const override;
    [[nodiscard]] bool RanOutOfMemory() const override;
    [[nodiscard]] std::vector<const IRealFATTable*> GetWalkedCopies() const override;
    // The copy that answers, as copy 1 or copy 2; null when it is the other one or none.
    [[nodiscard]] const IRealFATTable* GetCopy1() const { return m_answer == 0 ? m_copies[0].get() : nullptr; }
    [[nodiscard]] const IRealFATTable* GetCopy2() const { return m_answer == 1 ? m_copies[1].get() : nullptr; }
    // A copy that was read, whatever its verdict (0: copy 1, 1: copy 2); null when not read or dropped.
    [[nodiscard]] const IRealFATTable* GetReadCopy(int index) const {
        return index == 0 || index == 1 ? m_copies[index].get() : nullptr;
    }
    // Copies read that failed validation, counted only while no copy is valid.
    [[nodiscard]] size_t GetUnverifiedCopyCount() const;

private:
    std::unique_ptr<IRealFATTable> m_copies[2];
    int m_answer = -1;  // index of the copy that answers, -1 for none
    bool m_differ = false;
    mutable bool m_outOfMemory = false;
};

// A reader of the given FileSystemCode (1, 2 or 3), read but not judged;
// null for any other type. clusters and clustersOnDevice as for IRealFATTable.
[[nodiscard]] std::unique_ptr<IRealFATTable> ReadFATTable(iDevice* device, int fatType, uint64_t firstSector,
                                                          uint32_t sectors, uint32_t clusters = 0,
                                                          uint64_t clustersOnDevice = kFatAllClustersOnDevice);
// A validated reader of the given FileSystemCode (1, 2 or 3); null for any
// other type or when the copy does not validate.
[[nodiscard]] std::unique_ptr<IRealFATTable> CreateFATTable(iDevice* device, int fatType, uint64_t firstSector,
                                                            uint32_t sectors, uint32_t clusters = 0,
                                                            uint64_t clustersOnDevice = kFatAllClustersOnDevice);

// Copy 1 at fat1Sector when copy1 is set, copy 2 one FAT later when copy2 is
// set; copy 1 answers when it is valid, else copy 2 when it is (see
// CDoubleFATTable). Beside a valid copy 1, copy 2 is read only for a second
// opinion on chains (a full build; a trial build reads no file's chain). A
// copy 2 with copy 1's bytes adds nothing: it is compared with copy 1 as it
// is read and never held whole. clusters: the
// volume's data clusters (0 when not known); clustersOnDevice: how many of
// them lie on the device (see IRealFATTable). The pair comes back even with
// both copies missing; std::bad_alloc when memory for it cannot be had.
[[nodiscard]] std::unique_ptr<CDoubleFATTable> CreateFATTables(iDevice* device, uint64_t fat1Sector, int fatType,
                                                               uint32_t sectorsPerFat, uint32_t clusters, bool copy1,
                                                               bool copy2, bool secondOpinion = true,
                                                               uint64_t clustersOnDevice = kFatAllClustersOnDevice);
