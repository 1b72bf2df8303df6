#include "filesystem/fattable.h"

#include <algorithm>
#include <new>
#include <unordered_set>
#include <vector>

#include "device/database.h"
#include "device/idevice.h"
#include "device/sectorrangereader.h"
#include "filesystem/fatchains.h"
#include "tools/api/byteview.h"
#include "tools/api/filesystemcode.h"
#include "tools/api/text.h"

namespace {

// Entry values above these are end-of-chain, bad (0xFF7 / 0xFFF7 /
// 0x0FFFFFF7) or reserved marks, not cluster numbers.
constexpr uint32_t kFat16Top = 0xFFF6;
constexpr uint32_t kFat32Top = 0x0FFFFFF6;
constexpr uint32_t kFat12Top = 0xFF6;
// A FAT32 entry's top four bits are reserved; FAT12/16 answers are
// normalised below them.
constexpr uint32_t kEntryMask = 0x0FFFFFFF;
// FAT32 cluster numbers run from 2 to 0x0FFFFFF6 (0x0FFFFFF7 is the bad
// mark): a table holds at most 0x0FFFFFF5 clusters and the two reserved
// entries, 1 GiB. A table is never read past the entries its clusters need
// and must lie on the device, so what a boot sector can ask for is bounded by
// both.
constexpr uint64_t kFat32WidthEntries = 0x0FFFFFF5ull + 2;
// The largest cluster: the most padding a formatter puts after a table.
constexpr uint64_t kMaxClusterSectors = 128;
// A table is read, and copy 2 compared with copy 1, this many bytes at a time.
constexpr uint64_t kReadPieceBytes = 8u << 20;

bool IsEndMark(uint32_t entry) { return (entry & kEntryMask) >= kFatEntryEnd; }

// run(first, end) for every run [first, end) of clusters from `from` to
// stop - 1 that isFree accepts, in order.
template <class IsFree, class RunFn>
void ForEachRun(uint32_t from, uint32_t stop, IsFree&& isFree, RunFn&& run) {
    uint32_t c = from;
    while (c < stop) {
        if (!isFree(c)) {
            ++c;
            continue;
        }
        const uint32_t first = c;
        do ++c;
        while (c < stop && isFree(c));
        run(first, c);
    }
}

}  // namespace

IRealFATTable::IRealFATTable(iDevice* device, uint64_t firstSector, uint32_t sectors, uint32_t clusters,
                             uint64_t clustersOnDevice)
    : m_device(device),
      m_firstSector(firstSector),
      m_sectors(sectors),
      m_clusters(clusters),
      m_clustersOnDevice(clustersOnDevice) {}

void IRealFATTable::AllocateAndLoad(unsigned entryBits) {
    m_entryBits = entryBits;
    const uint32_t bps = CDataBase::GetInstance()->m_bytesPerSector;
    if (!IsSupportedSectorSize(bps)) {
        m_refusal = Format("sector size %u is not supported", bps);
        return;
    }
    if (m_sectors == 0) {
        m_refusal = "sectors per FAT is 0";
        return;
    }
    // Every value an entry of this width can hold names a cluster or a mark.
    const uint64_t widthEntries = entryBits == 32 ? kFat32WidthEntries : uint64_t{1} << entryBits;
    const uint64_t tableBytes = uint64_t{m_sectors} * bps;
    uint64_t entries = 0;
    if (m_clusters) {
        entries = uint64_t{m_clusters} + 2;
        if (entries > widthEntries) {
            m_refusal = Format("clusters %u: more than a FAT%u table can address", m_clusters, entryBits);
            return;
        }
        if (tableBytes < (entries * entryBits + 7) / 8) {
            m_refusal = Format("sectors per FAT %u: too few for the %llu entries of %u clusters", m_sectors,
                               static_cast<unsigned long long>(entries), m_clusters);
            return;
        }
    } else {
        entries = std::min(tableBytes * 8 / entryBits, widthEntries);
    }
    // Formatters pad a table to whole clusters (mkfs.fat gives a FAT12 table
    // of 12 sectors' entries 16 sectors): a table may run one largest cluster
    // past the width's range, not more.
    const uint64_t widthSectors = (widthEntries * entryBits / 8 + bps - 1) / bps;
    if (m_sectors > widthSectors + kMaxClusterSectors) {
        m_refusal = Format("sectors per FAT %u: longer than any FAT%u table (%llu sectors at most)", m_sectors,
                           entryBits, static_cast<unsigned long long>(widthSectors + kMaxClusterSectors));
        return;
    }
    // Links reach as far as the volume's entries (the rest of their last
    // sector included), but only the entries of clusters that lie on the
    // device are held: a boot sector cannot make a small disk hold a large
    // table, and no file can be read past the device end anyway.
    const uint64_t volumeSectors = ((entries * entryBits + 7) / 8 + bps - 1) / bps;
    const uint64_t held = m_clustersOnDevice < entries - 2 ? m_clustersOnDevice + 2 : entries;
    const uint64_t needBytes = (held * entryBits + 7) / 8;
    // Only the sectors the entries held need are read; they must lie on the device.
    const uint64_t readSectors = (needBytes + bps - 1) / bps;
    if (!m_device) {
        m_refusal = "no device";
        return;
    }
    const uint64_t deviceSectors = m_device->GetSectorCount();
    if (m_firstSector > deviceSectors || readSectors > deviceSectors - m_firstSector) {
        m_refusal = Format("FAT at sector %llu: its %llu sectors run past the device end at %llu",
                           static_cast<unsigned long long>(m_firstSector), static_cast<unsigned long long>(readSectors),
                           static_cast<unsigned long long>(deviceSectors));
        return;
    }
    const uint64_t bytes = readSectors * bps;
    // No memory for the table throws: the build fails rather than lay out
    // a sound volume as if it had no table.
    m_buffer.assign(static_cast<size_t>(bytes), 0);
    m_bytesPerSector = bps;
    m_readSectors = static_cast<uint32_t>(readSectors);
    m_entryCount = static_cast<uint32_t>(std::min<uint64_t>(bytes * 8 / entryBits, widthEntries));
    m_linkEnd = static_cast<uint32_t>(std::min<uint64_t>(volumeSectors * bps * 8 / entryBits, widthEntries));
    m_loaded = Load(0);
}

bool IRealFATTable::FollowSoundChain(uint32_t first, uint64_t clusters, std::vector<uint32_t>* chain) const {
    if (m_buffer.empty() || !chain || clusters == 0 || clusters > m_entryCount || first < 2 || first >= m_entryCount)
        return false;
    std::vector<uint32_t> walked;
    try {
        walked.reserve(static_cast<size_t>(clusters));
    } catch (const std::bad_alloc&) {
        m_outOfMemory = true;
        return false;
    }
    uint32_t cur = first;
    for (uint64_t i = 0;; ++i) {
        walked.push_back(cur);
        const uint32_t next = GetEntry(cur) & kEntryMask;
        if (i + 1 == clusters) {
            if (!IsEndMark(next)) return false;  // longer than the file, or broken off
            break;
        }
        if (!IsLink(next)) return false;
        cur = next;
    }
    // A cluster met twice: the chain loops.
    std::vector<uint32_t> sorted;
    try {
        sorted = walked;
    } catch (const std::bad_alloc&) {
        m_outOfMemory = true;
        return false;
    }
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;
    *chain = std::move(walked);
    return true;
}

std::vector<FATChainClaim> IRealFATTable::ClaimChains(std::span<const FATFileChain> files) const {
    std::vector<FATChainClaim> out(files.size());
    if (m_buffer.empty() || files.size() >= UINT32_MAX) return out;
    // owner[c]: 1 + the index of the file whose walk took cluster c.
    std::vector<uint32_t> owner(m_entryCount, 0);
    std::vector<bool> shared(files.size(), false);
    // A walk follows the whole chain, past the file's size, so that a chain
    // running on into another file's is seen whichever is walked first. It
    // stops at a cluster another walk took: from there on both chains are
    // one (the same entries lead on), and that walk took the rest.
    for (size_t i = 0; i < files.size(); ++i) {
        const auto me = static_cast<uint32_t>(i + 1);
        uint32_t c = files[i].first;
        uint64_t taken = 0;
        bool ended = false;
        while (c >= 2 && c < m_entryCount) {
            if (owner[c]) {
                shared[i] = true;  // its own cluster again (a loop) or another file's
                shared[owner[c] - 1] = true;
                break;
            }
            owner[c] = me;
            ++taken;
            const uint32_t next = GetEntry(c) & kEntryMask;
            if (!IsLink(next)) {
                ended = IsEndMark(next);
                break;
            }
            c = next;
        }
        out[i].claimed = taken;
        out[i].sound = ended && taken == files[i].clusters;
    }
    for (size_t i = 0; i < files.size(); ++i)
        if (shared[i]) out[i].sound = false;
    return out;
}

FATChainWalk IRealFATTable::WalkChain(uint32_t first, uint32_t last, uint32_t most,
                                      const std::function<bool(uint32_t)>& stopAt) const {
    FATChainWalk walk;
    std::unordered_set<uint32_t> seen;
    uint32_t c = first;
    for (;;) {
        if (c < 2 || c > last || walk.clusters.size() >= most) {
            walk.end = FAT_WALK_BROKEN;
            break;
        }
        if (stopAt && stopAt(c)) {
            walk.end = FAT_WALK_JOINED;
            break;
        }
        if (!seen.insert(c).second) {
            walk.end = FAT_WALK_LOOP;
            break;
        }
        walk.clusters.push_back(c);
        const uint32_t next = GetEntry(c) & kEntryMask;
        if (next == 0) {
            walk.end = FAT_WALK_FREE;
            break;
        }
        if (IsEndMark(next)) {
            walk.end = FAT_WALK_END_MARK;
            break;
        }
        if (!IsLink(next)) {
            walk.end = FAT_WALK_BROKEN;
            break;
        }
        c = next;
    }
    return walk;
}

uint32_t IRealFATTable::NextInChain(uint32_t cluster) const {
    const uint32_t next = GetEntry(cluster) & kEntryMask;
    if (IsLink(next)) return next;
    return IsEndMark(next) ? kFatEntryEnd : 0;
}

template <class RunFn>
void IRealFATTable::ScanFreeRuns(uint64_t end, RunFn&& run) const {
    const auto stop = static_cast<uint32_t>(std::min<uint64_t>(end, m_entryCount));
    if (m_entryBits == 32) {
        // A table may hold 268 M entries: a cluster is free when its 28 bits
        // are 0, told from the bytes themselves (every entry held lies
        // inside the buffer).
        const uint8_t* e = m_buffer.data();
        ForEachRun(
            2, stop,
            [e](uint32_t c) {
                const uint8_t* b = e + size_t{c} * 4;
                return (b[0] | b[1] | b[2] | (b[3] & 0x0F)) == 0;
            },
            run);
    } else {
        ForEachRun(2, stop, [this](uint32_t c) { return (GetEntry(c) & kEntryMask) == 0; }, run);
    }
}

uint64_t IRealFATTable::CountFreeRuns(uint64_t end) const {
    uint64_t runs = 0;
    ScanFreeRuns(end, [&runs](uint32_t, uint32_t) { ++runs; });
    return runs;
}

void IRealFATTable::ForEachFreeRun(uint64_t end, const FreeRunFn& run) const { ScanFreeRuns(end, run); }

bool IRealFATTable::Load(uint32_t sectorOffset) {
    if (m_buffer.empty() || !m_device || sectorOffset >= m_readSectors) return false;
    // A large table takes several requests: no device reads 1 GiB at once.
    const uint64_t step = kReadPieceBytes / m_bytesPerSector;
    for (uint64_t s = sectorOffset; s < m_readSectors;) {
        const uint64_t count = std::min<uint64_t>(step, m_readSectors - s);
        if (!m_device->Read(m_buffer.data() + static_cast<size_t>(s) * m_bytesPerSector, m_firstSector + s, count,
                            m_bytesPerSector))
            return false;
        s += count;
    }
    return true;
}

// ---- FAT12: two 12-bit entries in three bytes ----

CFAT12Table::CFAT12Table(iDevice* device, uint64_t firstSector, uint32_t sectors, uint32_t clusters,
                         uint64_t clustersOnDevice)
    : IRealFATTable(device, firstSector, sectors, clusters, clustersOnDevice) {
    m_linkTop = kFat12Top;
    AllocateAndLoad(12);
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

CFAT16Table::CFAT16Table(iDevice* device, uint64_t firstSector, uint32_t sectors, uint32_t clusters,
                         uint64_t clustersOnDevice)
    : IRealFATTable(device, firstSector, sectors, clusters, clustersOnDevice) {
    m_linkTop = kFat16Top;
    AllocateAndLoad(16);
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
    const auto entry = [&b](uint32_t i) -> uint32_t { return b.Le16(size_t{i} * 2); };
    return AreFatChainsSound(m_entryCount, m_linkEnd, kFat16Top, entry) ? 1 : 0;
}

// ---- FAT32: stored values are answered whole, top four bits included ----

CFAT32Table::CFAT32Table(iDevice* device, uint64_t firstSector, uint32_t sectors, uint32_t clusters,
                         uint64_t clustersOnDevice)
    : IRealFATTable(device, firstSector, sectors, clusters, clustersOnDevice) {
    m_linkTop = kFat32Top;
    AllocateAndLoad(32);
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
    const auto entry = [&b](uint32_t i) -> uint32_t { return b.Le32(size_t{i} * 4); };
    return AreFatChainsSound(m_entryCount, m_linkEnd, kFat32Top, entry) ? 1 : 0;
}

// ---- the table a build asks ----

void IFATTable::ForEachFreeRun(uint64_t end, const FreeRunFn& run) const {
    const auto stop = static_cast<uint32_t>(std::min<uint64_t>(end, GetEntryCount()));
    ForEachRun(2, stop, [this](uint32_t c) { return (GetEntry(c) & kEntryMask) == 0; }, run);
}

uint64_t IFATTable::CountFreeRuns(uint64_t end) const {
    uint64_t runs = 0;
    ForEachFreeRun(end, [&runs](uint32_t, uint32_t) { ++runs; });
    return runs;
}

// ---- the pair ----

CDoubleFATTable::CDoubleFATTable(std::unique_ptr<IRealFATTable> copy1, bool valid1,
                                 std::unique_ptr<IRealFATTable> copy2, bool valid2)
    : m_differ(copy1 && copy2) {
    m_copies[0] = std::move(copy1);
    m_copies[1] = std::move(copy2);
    if (m_copies[0] && valid1)
        m_answer = 0;
    else if (m_copies[1] && valid2)
        m_answer = 1;
}

uint32_t CDoubleFATTable::GetEntry(uint32_t cluster) const {
    return m_answer >= 0 ? m_copies[m_answer]->GetEntry(cluster) : 0;
}

bool CDoubleFATTable::IsClusterInUse(uint32_t cluster) const {
    if (m_answer < 0) return false;
    if (m_copies[m_answer]->GetEntry(cluster) & kEntryMask) return true;
    const IRealFATTable* other = m_copies[1 - m_answer].get();
    return other && (other->GetEntry(cluster) & kEntryMask) != 0;
}

uint32_t CDoubleFATTable::GetEntryCount() const { return m_answer >= 0 ? m_copies[m_answer]->GetEntryCount() : 0; }

bool CDoubleFATTable::RanOutOfMemory() const {
    return m_outOfMemory || (m_copies[0] && m_copies[0]->RanOutOfMemory()) ||
           (m_copies[1] && m_copies[1]->RanOutOfMemory());
}

// Straight from the answering copy's bytes, not an entry at a time; where
// the other copy was read too (it differs), cut where it holds a cluster.
uint64_t CDoubleFATTable::CountFreeRuns(uint64_t end) const {
    if (m_answer < 0) return 0;
    if (!m_copies[1 - m_answer]) return m_copies[m_answer]->CountFreeRuns(end);
    uint64_t runs = 0;
    ForEachFreeRun(end, [&runs](uint32_t, uint32_t) { ++runs; });
    return runs;
}

void CDoubleFATTable::ForEachFreeRun(uint64_t end, const FreeRunFn& run) const {
    if (m_answer < 0) return;
    const IRealFATTable* other = m_copies[1 - m_answer].get();
    if (!other) {
        m_copies[m_answer]->ForEachFreeRun(end, run);
        return;
    }
    m_copies[m_answer]->ForEachFreeRun(end, [&](uint32_t first, uint32_t to) {
        ForEachRun(first, to, [other](uint32_t c) { return (other->GetEntry(c) & kEntryMask) == 0; }, run);
    });
}

size_t CDoubleFATTable::GetUnverifiedCopyCount() const {
    if (m_answer >= 0) return 0;
    return (m_copies[0] ? 1 : 0) + (m_copies[1] ? 1 : 0);
}

bool CDoubleFATTable::FindSoundChain(uint32_t first, uint64_t clusters, std::vector<uint32_t>* chain) const {
    // A valid copy answers every chain through GetEntry.
    if (m_answer >= 0) return false;
    for (const auto& copy : m_copies)
        if (copy && copy->FollowSoundChain(first, clusters, chain)) return true;
    return false;
}

namespace {

// The two copies' chains from `first` agree for `steps` clusters: the same
// entries, so the same clusters and the same way of ending.
bool SameChainStart(const IRealFATTable& a, const IRealFATTable& b, uint32_t first, uint64_t steps) {
    uint32_t c = first;
    for (uint64_t k = 0; k < steps; ++k) {
        const uint32_t ea = a.GetEntry(c);
        if (ea != b.GetEntry(c)) return false;
        if (!a.IsLink(ea & kEntryMask)) return true;
        c = ea & kEntryMask;
    }
    return true;
}

}  // namespace

std::vector<FATChainChoice> CDoubleFATTable::JudgeLiveChains(std::span<const FATFileChain> files) const {
    if (!m_differ) return {};
    const IRealFATTable& a = *m_copies[0];
    const IRealFATTable& b = *m_copies[1];
    std::vector<FATChainChoice> out;
    std::vector<FATChainClaim> claimsA, claimsB;
    try {
        out.resize(files.size());
        claimsA = a.ClaimChains(files);
        claimsB = b.ClaimChains(files);
    } catch (const std::bad_alloc&) {
        m_outOfMemory = true;
        return {};
    }
    for (size_t i = 0; i < files.size(); ++i) {
        const FATFileChain& f = files[i];
        const FATChainClaim& ca = claimsA[i];
        const FATChainClaim& cb = claimsB[i];
        FATChainChoice& choice = out[i];
        if (ca.sound != cb.sound) {
            // One copy holds a chain that is the file's own and whole.
            const IRealFATTable& sound = ca.sound ? a : b;
            choice.verdict = sound.FollowSoundChain(f.first, f.clusters, &choice.chain) ? FAT_CHAIN_TAKE
                                                                                         : FAT_CHAIN_DAMAGED;
            continue;
        }
        // Both sound: the walks took the file's clusters alone. Neither: only
        // what each walk took is compared (the walks together are linear).
        const uint64_t steps = ca.sound ? f.clusters : std::min(f.clusters, std::min(ca.claimed, cb.claimed) + 1);
        choice.verdict = SameChainStart(a, b, f.first, steps) ? FAT_CHAIN_KEEP : FAT_CHAIN_DAMAGED;
    }
    return out;
}

std::vector<FATChainWalk> IFATTable::WalkChainInEachCopy(uint32_t first, uint32_t last, uint32_t most) const {
    std::vector<FATChainWalk> walks;
    for (const IRealFATTable* copy : GetWalkedCopies()) walks.push_back(copy->WalkChain(first, last, most));
    return walks;
}

std::vector<const IRealFATTable*> CDoubleFATTable::GetWalkedCopies() const {
    std::vector<const IRealFATTable*> copies;
    if (m_answer >= 0 && !m_differ) return copies;
    if (m_answer >= 0) copies.push_back(m_copies[m_answer].get());
    for (int i = 0; i < 2; ++i)
        if (i != m_answer && m_copies[i]) copies.push_back(m_copies[i].get());
    return copies;
}

std::unique_ptr<IRealFATTable> ReadFATTable(iDevice* device, int fatType, uint64_t firstSector, uint32_t sectors,
                                            uint32_t clusters, uint64_t clustersOnDevice) {
    switch (fatType) {
        case FS_FAT12: return std::make_unique<CFAT12Table>(device, firstSector, sectors, clusters, clustersOnDevice);
        case FS_FAT16: return std::make_unique<CFAT16Table>(device, firstSector, sectors, clusters, clustersOnDevice);
        case FS_FAT32: return std::make_unique<CFAT32Table>(device, firstSector, sectors, clusters, clustersOnDevice);
        default: return nullptr;
    }
}

std::unique_ptr<IRealFATTable> CreateFATTable(iDevice* device, int fatType, uint64_t firstSector, uint32_t sectors,
                                              uint32_t clusters, uint64_t clustersOnDevice) {
    std::unique_ptr<IRealFATTable> table =
        ReadFATTable(device, fatType, firstSector, sectors, clusters, clustersOnDevice);
    if (!table || !table->Validate()) return nullptr;
    return table;
}

namespace {

// The device's sectors from firstSector on hold exactly `bytes` (whole
// sectors of the state store's size), read and compared a piece at a time.
bool IsSameOnDevice(iDevice* device, uint64_t firstSector, std::span<const uint8_t> bytes) {
    const uint32_t bps = CDataBase::GetInstance()->m_bytesPerSector;
    if (!device || !IsSupportedSectorSize(bps) || bytes.empty() || bytes.size() % bps) return false;
    const uint64_t sectors = bytes.size() / bps;
    const uint64_t step = kReadPieceBytes / bps;
    platform::ReadBuffer piece(static_cast<size_t>(std::min(sectors, step) * bps));
    for (uint64_t done = 0; done < sectors;) {
        const uint64_t count = std::min(step, sectors - done);
        if (firstSector > UINT64_MAX - done || !device->Read(piece.data(), firstSector + done, count, bps)) return false;
        const auto at = static_cast<size_t>(done * bps);
        if (!std::equal(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(count * bps), bytes.begin() + at))
            return false;
        done += count;
    }
    return true;
}

}  // namespace

std::unique_ptr<CDoubleFATTable> CreateFATTables(iDevice* device, uint64_t fat1Sector, int fatType,
                                                 uint32_t sectorsPerFat, uint32_t clusters, bool copy1, bool copy2,
                                                 bool secondOpinion, uint64_t clustersOnDevice) {
    // Only a copy read whole is kept.
    auto read = [&](uint64_t sector) -> std::unique_ptr<IRealFATTable> {
        std::unique_ptr<IRealFATTable> table =
            ReadFATTable(device, fatType, sector, sectorsPerFat, clusters, clustersOnDevice);
        return table && table->IsLoaded() ? std::move(table) : nullptr;
    };
    std::unique_ptr<IRealFATTable> first, second;
    if (copy1) first = read(fat1Sector);
    const bool valid1 = first && first->Validate();
    // Copy 2 answers for the volume only without a valid copy 1, but it is a
    // second opinion on every live file's chain.
    // A copy 2 alike to copy 1 adds nothing: it is compared a piece at a
    // time and never held.
    if (copy2 && (secondOpinion || !valid1) && fat1Sector <= UINT64_MAX - sectorsPerFat) {
        const uint64_t at = fat1Sector + sectorsPerFat;
        if (!first || !IsSameOnDevice(device, at, first->GetBytes())) second = read(at);
    }
    const bool valid2 = !valid1 && second && second->Validate();
    return std::make_unique<CDoubleFATTable>(std::move(first), valid1, std::move(second), valid2);
}
