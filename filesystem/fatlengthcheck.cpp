/*
 * Tests a range of possible FAT lengths against the sectors on the device and keeps the one the
 * evidence supports. Run builds one Candidate per length in ascending order, so a length's
 * candidate sits at index length - lowest, and the weighing passes rely on that. Each pass adds
 * counts to the candidates instead of deciding: WeighTables also sets m_liveChains for Against,
 * and WeighRoots must come before WeighNamedFolders, which reads the folders it collected.
 * WeighDataHead runs only when those passes leave no fitting candidate with positive evidence. Run
 * then confirms the stated length, moves m_length to the best other one, or leaves it as a guess.
 */
#include "filesystem/fatlengthcheck.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <tuple>

#include "device/database.h"
#include "device/idevice.h"
#include "device/sectorrangereader.h"
#include "filesystem/fatbootsector.h"
#include "filesystem/fatdirentry.h"
#include "filesystem/fatfoldersectorcheck.h"
#include "filesystem/fattable.h"
#include "tools/api/byteview.h"
#include "tools/api/filesystemcode.h"

namespace {

constexpr size_t kEntryBytes = FatDirEntryRaw::kEntrySize;
// The folder check judges 512 bytes, so of a larger device sector only the first 512 are passed to
// it.
constexpr size_t kUnit = 512;
// Sectors read at once; a piece that fails leaves only its own sectors unread.
constexpr uint64_t kPieceSectors = 64;
// Sub-folders of the root looked at for each length, and folder reads at most.
constexpr size_t kFoldersPerRoot = 4;
constexpr uint32_t kFolderReads = 64;
// Clusters of the data area's head searched for folders at their own cluster.
constexpr uint64_t kHeadClusters = 4;
// Floor for small clusters: at 1 sector per cluster four clusters would be just 4 sectors, so 16
// are searched; at 8 per cluster the four clusters give 32.
constexpr uint64_t kHeadMinSectors = 16;

bool IsTableStartOf(int type, std::span<const uint8_t> bytes) {
    switch (type) {
        case FS_FAT12: return CFAT12Table::IsTableStart(bytes);
        case FS_FAT16: return CFAT16Table::IsTableStart(bytes);
        case FS_FAT32: return CFAT32Table::IsTableStart(bytes);
        default: return false;
    }
}

// The clusters a volume of the type has (docs/formats/fat.md).
bool ClustersFitType(int type, uint64_t clusters) {
    // The cluster count is what sets the FAT type, so a length whose layout gives a count outside
    // the type's range contradicts the boot sector. 4084 clusters still fit FAT12, 4085 need
    // FAT16.
    switch (type) {
        case FS_FAT12: return clusters >= 1 && clusters < 4085;
        case FS_FAT16: return clusters >= 4085 && clusters < 65525;
        case FS_FAT32: return clusters >= 65525 && clusters < 0x0FFFFFF6;
        default: return false;
    }
}

// FAT32 cluster numbers use 28 bits, the top four being reserved. For FAT12 and FAT16 only the low
// 16 bits of a folder entry's first cluster count.
uint32_t ClusterMask(int type) { return type == FS_FAT32 ? 0x0FFFFFFF : 0xFFFF; }

bool AllZero(std::span<const uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// Entry `index` of a table held in `bytes`, masked to its width.
uint32_t TableEntry(int type, std::span<const uint8_t> bytes, uint64_t index) {
    // Two FAT12 entries share three bytes. Entry 2 starts at byte 3 and takes the low 12 bits of
    // the 16 read there; entry 3 starts at byte 4 and takes the high 12. The caller keeps the
    // index inside the bytes.
    const ByteView b(bytes);
    if (type == FS_FAT12) {
        const uint32_t v = b.Le16(static_cast<size_t>(index * 3 / 2));
        return (index & 1) ? v >> 4 : v & 0xFFF;
    }
    if (type == FS_FAT16) return b.Le16(static_cast<size_t>(index * 2));
    return b.Le32(static_cast<size_t>(index * 4)) & 0x0FFFFFFF;
}

// Doubled so that FAT12's one and a half bytes per entry stay a whole number; callers divide by
// two after multiplying.
uint64_t TableEntryBytesTimesTwo(int type) { return type == FS_FAT12 ? 3 : type == FS_FAT16 ? 4 : 8; }

uint32_t BadMark(int type) { return type == FS_FAT12 ? 0xFF7 : type == FS_FAT16 ? 0xFFF7 : 0x0FFFFFF7; }

}  // namespace

// The boot sector is held by reference and must outlive this object. The device may be null here,
// since Run tests it before any read.
CFATLengthCheck::CFATLengthCheck(iDevice* device, uint64_t bootSector, const CFATBootSector& boot)
    : m_device(device),
      m_bootSector(bootSector),
      m_boot(boot),
      m_bytesPerSector(CDataBase::GetInstance()->m_bytesPerSector),
      m_length(boot.GetFATSize()) {}

bool CFATLengthCheck::ReadSector(uint64_t sector, std::span<uint8_t> out) {
    return out.size() == m_bytesPerSector && m_device->Read(out.data(), sector, 1, m_bytesPerSector);
}

// False means only that memory ran out. Sectors that could not be read stay zero in `out` with
// their flag false, so a caller must look at `read` before it takes zeros for data.
bool CFATLengthCheck::ReadRange(uint64_t first, uint64_t count, std::vector<uint8_t>& out, std::vector<bool>& read) {
    try {
        out.assign(static_cast<size_t>(count * m_bytesPerSector), 0);
        read.assign(static_cast<size_t>(count), false);
    } catch (const std::bad_alloc&) {
        out.clear();
        read.clear();
        return false;
    }
    const uint64_t deviceSectors = m_device->GetSectorCount();
    for (uint64_t at = 0; at < count; at += kPieceSectors) {
        const uint64_t sector = first + at;
        // A device that reports 0 sectors is taken as one of unknown size, and nothing is clipped.
        // Otherwise sectors past its end stay marked unread.
        if (deviceSectors && sector >= deviceSectors) break;
        uint64_t n = std::min(kPieceSectors, count - at);
        if (deviceSectors) n = std::min(n, deviceSectors - sector);
        if (!m_device->Read(out.data() + at * m_bytesPerSector, sector, n, m_bytesPerSector)) continue;
        std::fill_n(read.begin() + static_cast<std::ptrdiff_t>(at), n, true);
    }
    return true;
}

// Both copies have the same length, so one sector more moves the data area by two. WeighRoots and
// WeighDataHead build their offsets on this step.
uint64_t CFATLengthCheck::DataStart(uint64_t length) const { return m_fat1 + 2 * length + m_rootSectors; }

CFATLengthCheck::RootVerdict CFATLengthCheck::JudgeRoot(std::span<const uint8_t> bytes,
                                                        std::vector<uint32_t>* folders) const {
    // Tested first, so that the loop below can take a zero first entry as a sign of bytes further
    // on.
    if (AllZero(bytes)) return ROOT_EMPTY;
    const uint32_t mask = ClusterMask(m_boot.GetFATType());
    // A root has no "." or ".." and nothing after its end: a window that
    // starts in a table's padding, ends in the data area or in a folder is
    // not where the root begins.
    bool ended = false;
    for (size_t off = 0; off + kEntryBytes <= bytes.size(); off += kEntryBytes) {
        const std::span<const uint8_t> raw = bytes.subspan(off, kEntryBytes);
        if (ended) {
            if (!AllZero(raw)) return ROOT_NONE;
            continue;
        }
        const CFATDirEntry e(raw);
        if (e.IsEnd()) {
            if (off == 0) return ROOT_NONE;  // zeros first, something after
            ended = true;
            // The end entry must be zero in all its bytes, not just the first, to count as the
            // start of the zero tail.
            if (!AllZero(raw)) return ROOT_NONE;
            continue;
        }
        if (!e.IsValid(false) || CFATFolderSectorCheck::IsDotEntry(e) || CFATFolderSectorCheck::IsDotDotEntry(e))
            return ROOT_NONE;
        // Folders are gathered before the rest of the root is judged, so the list may be partly
        // filled when ROOT_NONE is returned; WeighRoots clears it then.
        if (folders && folders->size() < kFoldersPerRoot && !e.IsDeleted() && !e.IsLongNameEntry() &&
            !e.IsVolumeLabel() && e.IsDirectory())
            folders->push_back(e.GetFirstCluster() & mask);
    }
    return ROOT_ENTRIES;
}

void CFATLengthCheck::WeighTables(std::vector<Candidate>& candidates, uint64_t lowest, uint64_t highest) {
    const int type = m_boot.GetFATType();
    const uint64_t n = std::min<uint64_t>(kCompareSectors, highest);
    std::vector<uint8_t> copy1;
    std::vector<bool> copy1Read;
    if (!ReadRange(m_fat1, n, copy1, copy1Read) || copy1Read.empty() || !copy1Read[0]) return;
    const size_t bps = m_bytesPerSector;
    auto sectorOf = [bps](const std::vector<uint8_t>& v, uint64_t i) {
        return std::span<const uint8_t>(v.data() + i * bps, bps);
    };
    // Without copy 1's start nothing says these sectors are a table.
    if (!IsTableStartOf(type, sectorOf(copy1, 0))) return;

    // Entries of clusters in use, up to the fewest clusters any length
    // leaves (past them lies padding, or copy 2 itself).
    uint64_t clusters = UINT64_MAX;
    // The smallest count is used because copy 1 is read once for all lengths, and an entry must
    // belong to a cluster under each of them.
    for (const Candidate& c : candidates) {
        FATLayout layout;
        if (c.fits && m_boot.GetLayout(c.length, m_bytesPerSector, &layout))
            clusters = std::min(clusters, layout.clusters);
    }
    if (clusters != UINT64_MAX) {
        // 256 sectors of 512 bytes hold 65536 FAT16 entries or 87381 whole FAT12 ones.
        const uint64_t held = n * bps * 2 / TableEntryBytesTimesTwo(type);
        // Clusters are numbered from 2, so the last one is clusters + 1. The limit by `held` keeps
        // each entry read inside the buffer.
        const uint64_t end = std::min(clusters + 2, held > 0 ? held - 1 : 0);
        const uint64_t root = type == FS_FAT32 ? m_boot.GetRootCluster() : 0;
        for (uint64_t c = 2; c < end && !m_liveChains; ++c) {
            // The FAT32 root's first cluster is in use even on an empty volume, so it does not
            // show that the root should hold entries. For the other types root is 0, which c does
            // not reach.
            if (!copy1Read[static_cast<size_t>(c * TableEntryBytesTimesTwo(type) / 2 / bps)] || c == root) continue;
            const uint32_t v = TableEntry(type, copy1, c);
            // Zero marks a free cluster and the bad mark a damaged one; neither means that a file
            // or folder owns it.
            m_liveChains = v != 0 && v != BadMark(type);
        }
    }

    std::vector<uint8_t> window;
    std::vector<bool> windowRead;
    // One read covers copy 2's place for all lengths. With lowest 100, highest 356 and n 256 it
    // takes 512 sectors, and length 200 compares from index 100.
    const uint64_t span = highest - lowest + n;
    if (!ReadRange(m_fat1 + lowest, span, window, windowRead)) return;
    std::vector<bool> copy1Zero(static_cast<size_t>(n));
    // Zero flags are worked out once because each window sector is compared again for many
    // lengths; they also spare the memcmp where just one side is zero.
    for (uint64_t i = 0; i < n; ++i) copy1Zero[i] = AllZero(sectorOf(copy1, i));
    std::vector<bool> windowZero(static_cast<size_t>(span));
    for (uint64_t i = 0; i < span; ++i) windowZero[i] = AllZero(sectorOf(window, i));
    for (Candidate& c : candidates) {
        const uint64_t at = c.length - lowest;
        // Past c.length sectors copy 1 would run into copy 2 by this candidate's own layout, so
        // nothing there is compared.
        for (uint64_t i = 0; i < std::min<uint64_t>(c.length, n); ++i) {
            if (!copy1Read[i] || !windowRead[at + i]) continue;
            // Free stretches of a table match at many offsets, so a pair of zero sectors counts
            // neither for nor against a length.
            if (copy1Zero[i] && windowZero[at + i]) continue;
            if (copy1Zero[i] == windowZero[at + i] &&
                std::memcmp(sectorOf(copy1, i).data(), sectorOf(window, at + i).data(), bps) == 0)
                ++c.tableAgree;
            else
                ++c.tableDiffer;
        }
    }
}

void CFATLengthCheck::WeighRoots(std::vector<Candidate>& candidates, uint64_t lowest, uint64_t highest) {
    const int type = m_boot.GetFATType();
    uint64_t offset = 0;
    uint64_t rootLength = m_rootSectors;
    if (type == FS_FAT32) {
        const uint64_t rootCluster = m_boot.GetRootCluster();
        if (rootCluster < 2) return;
        // The FAT32 root lies in the data area: root cluster 2 gives offset 0, and cluster 5 with
        // 8 sectors per cluster gives 24. Only its first cluster is judged.
        offset = (rootCluster - 2) * m_boot.GetSectorsPerCluster();
        rootLength = m_boot.GetSectorsPerCluster();
    }
    if (rootLength == 0) return;
    // Each length puts the root two sectors further for each sector more.
    const uint64_t first = m_fat1 + 2 * lowest + offset;
    std::vector<uint8_t> bytes;
    std::vector<bool> read;
    if (!ReadRange(first, 2 * (highest - lowest) + rootLength, bytes, read)) return;
    const size_t bps = m_bytesPerSector;
    for (Candidate& c : candidates) {
        if (!c.fits) continue;
        if (type == FS_FAT32) {
            FATLayout layout;
            if (!m_boot.GetLayout(c.length, m_bytesPerSector, &layout) ||
                m_boot.GetRootCluster() - 2 >= layout.clusters)
                continue;
        }
        // For lowest 100, length 103 puts the root 6 sectors into the bytes read.
        const uint64_t at = 2 * (c.length - lowest);
        // One unread sector leaves the root at ROOT_UNREAD, which Against does not hold against
        // the length.
        if (!std::all_of(read.begin() + static_cast<std::ptrdiff_t>(at),
                         read.begin() + static_cast<std::ptrdiff_t>(at + rootLength), [](bool r) { return r; }))
            continue;
        c.root = JudgeRoot(std::span<const uint8_t>(bytes.data() + at * bps, rootLength * bps), &c.folders);
        if (c.root != ROOT_ENTRIES) c.folders.clear();
    }
}

void CFATLengthCheck::WeighNamedFolders(std::vector<Candidate>& candidates) {
    const int type = m_boot.GetFATType();
    const uint32_t mask = ClusterMask(type);
    const uint64_t spc = m_boot.GetSectorsPerCluster();
    const uint32_t rootCluster = type == FS_FAT32 ? m_boot.GetRootCluster() : 0;
    // The stated length first, then the nearest.
    std::vector<Candidate*> order;
    for (Candidate& c : candidates)
        if (c.fits && c.root == ROOT_ENTRIES && !c.folders.empty()) order.push_back(&c);
    // Candidates arrive in ascending length, and the stable sort keeps that order at equal
    // distance, so the shorter goes first. The order matters because the read budget below is
    // shared by all lengths.
    std::stable_sort(order.begin(), order.end(), [this](const Candidate* a, const Candidate* b) {
        const auto da = a->length > m_length ? a->length - m_length : m_length - a->length;
        const auto db = b->length > m_length ? b->length - m_length : m_length - b->length;
        return da < db;
    });
    std::vector<uint8_t> sector(m_bytesPerSector);
    uint32_t reads = 0;
    for (Candidate* c : order) {
        FATLayout layout;
        if (!m_boot.GetLayout(c->length, m_bytesPerSector, &layout)) continue;
        for (uint32_t cluster : c->folders) {
            // A folder outside the clusters this length leaves counts against it without costing a
            // read.
            if (cluster < 2 || cluster - 2 >= layout.clusters) {
                ++c->folderDiffer;
                continue;
            }
            if (reads++ >= kFolderReads) return;
            // A failed read uses up budget but says nothing about the length.
            if (!ReadSector(DataStart(c->length) + (cluster - 2) * spc, sector)) continue;
            CFATFolderSectorCheck check;
            // The folder must name its own cluster in "." and the root in "..". A ".." of 0 stands
            // for the root on all types; on FAT32 the root's cluster number is accepted too.
            const bool own = check.Check(std::span<const uint8_t>(sector).first(kUnit)) &&
                             check.m_kind == CFATFolderSectorCheck::KIND_FIRST_SECTOR &&
                             (check.m_dotCluster & mask) == cluster &&
                             ((check.m_dotDotCluster & mask) == 0 || (check.m_dotDotCluster & mask) == rootCluster);
            ++(own ? c->folderAgree : c->folderDiffer);
        }
    }
}

void CFATLengthCheck::WeighDataHead(std::vector<Candidate>& candidates, uint64_t lowest, uint64_t highest) {
    const uint32_t mask = ClusterMask(m_boot.GetFATType());
    const uint64_t spc = m_boot.GetSectorsPerCluster();
    const uint64_t first = DataStart(lowest);
    // The window grows by two sectors per length, so the head of the data area is covered for the
    // longest candidate as well.
    const uint64_t span = 2 * (highest - lowest) + std::max(kHeadClusters * spc, kHeadMinSectors);
    std::vector<uint8_t> bytes;
    std::vector<bool> read;
    if (!ReadRange(first, span, bytes, read)) return;
    for (uint64_t i = 0; i < span; ++i) {
        if (!read[i]) continue;
        CFATFolderSectorCheck check;
        if (!check.Check(std::span<const uint8_t>(bytes.data() + i * m_bytesPerSector, kUnit)) ||
            check.m_kind != CFATFolderSectorCheck::KIND_FIRST_SECTOR)
            continue;
        const uint64_t dot = check.m_dotCluster & mask;
        const uint64_t sector = first + i;
        // Clusters below 2 hold no data, and the second test keeps the unsigned subtraction below
        // from wrapping.
        if (dot < 2 || (dot - 2) * spc > sector) continue;
        // The data area this folder at its own cluster puts cluster 2 at.
        const uint64_t base = sector - (dot - 2) * spc;
        // Lengths move the data area in steps of two sectors, so an odd distance fits none of
        // them.
        if (base < DataStart(lowest) || (base - DataStart(lowest)) % 2 != 0) continue;
        // With 8 sectors per cluster, a folder whose "." says 5 puts cluster 2 at 24 sectors
        // before it. If that is 40 sectors past DataStart(100), the length is 120.
        const uint64_t length = lowest + (base - DataStart(lowest)) / 2;
        if (length > highest) continue;
        Candidate& c = candidates[static_cast<size_t>(length - lowest)];
        FATLayout layout;
        if (c.fits && m_boot.GetLayout(c.length, m_bytesPerSector, &layout) && dot - 2 < layout.clusters)
            ++c.dataFolders;
    }
}

// Used only to rank candidates in Run. An empty root speaks against a length when copy 1 shows
// clusters in use, since something should then be named there.
bool CFATLengthCheck::Against(const Candidate& c) const {
    return c.tableDiffer > c.tableAgree || c.folderDiffer > c.folderAgree || c.root == ROOT_NONE ||
           (c.root == ROOT_EMPTY && m_liveChains);
}

CFATLengthCheck::Verdict CFATLengthCheck::Run() {
    const int type = m_boot.GetFATType();
    const uint32_t given = m_boot.GetFATSize();
    m_length = given;
    if (!m_device || type == FS_UNKNOWN || given == 0 || !IsSupportedSectorSize(m_bytesPerSector))
        return FAT_LENGTH_UNCHECKED;
    m_fat1 = m_bootSector + m_boot.GetReservedSectors();
    FATLayout layout;
    m_rootSectors = 0;
    // The fixed root's size is taken from the stated length's layout and used for all candidates.
    // If that layout fails it stays 0, and WeighRoots leaves the roots unread.
    if (type != FS_FAT32 && m_boot.GetLayout(given, m_bytesPerSector, &layout)) m_rootSectors = layout.rootSectors;

    // A stated 500 searches from 372; a stated 100 searches from 1, as length 0 is no table.
    const uint64_t lowest = given > kSearchSectors ? given - kSearchSectors : 1;
    const uint64_t widest = type == FS_FAT32 ? UINT32_MAX : 0xFFFF;  // the field's width
    const uint64_t highest = std::min<uint64_t>(uint64_t{given} + kSearchSectors, widest);
    std::vector<Candidate> candidates;
    try {
        candidates.resize(static_cast<size_t>(highest - lowest + 1));
    } catch (const std::bad_alloc&) {
        return FAT_LENGTH_GUESSED;
    }
    bool anyFits = false;
    for (uint64_t length = lowest; length <= highest; ++length) {
        Candidate& c = candidates[static_cast<size_t>(length - lowest)];
        c.length = static_cast<uint32_t>(length);
        // A length must have room for the entries of all the clusters it leaves, and that count
        // must suit the type.
        c.fits = m_boot.GetLayout(c.length, m_bytesPerSector, &layout) && layout.neededFATSectors <= length &&
                 ClustersFitType(type, layout.clusters);
        anyFits = anyFits || c.fits;
    }
    if (!anyFits) return FAT_LENGTH_GUESSED;
    // Past the volume no length can put anything.
    uint64_t top = highest;
    while (top > lowest && !candidates[static_cast<size_t>(top - lowest)].fits) --top;
    // Only the end is cut, so index length - lowest still holds. The pointers into the vector
    // below are taken after this resize, which could otherwise leave them dangling.
    candidates.resize(static_cast<size_t>(top - lowest + 1));

    WeighTables(candidates, lowest, top);
    WeighRoots(candidates, lowest, top);
    WeighNamedFolders(candidates);
    // Only where neither copy 2 nor the root's folders show anything.
    if (std::none_of(candidates.begin(), candidates.end(), [](const Candidate& c) { return c.fits && c.Positive(); }))
        WeighDataHead(candidates, lowest, top);

    // Null when the stated length lies beyond the longest one that fits. It cannot lie below
    // lowest, so the index does not wrap.
    const Candidate* stated = given <= top ? &candidates[given - lowest] : nullptr;
    // Positive evidence for the stated length settles it, even where another length would rank
    // higher.
    if (stated && stated->fits && stated->Positive()) return FAT_LENGTH_CONFIRMED;
    // Another length is taken only on evidence of its own, and only where
    // copy 1 starts where this boot sector puts it: a boot sector read at the
    // wrong place (a FAT32 backup) must not be moved onto another's data.
    std::vector<uint8_t> sector(m_bytesPerSector);
    if (!ReadSector(m_fat1, sector) || !IsTableStartOf(type, sector)) return FAT_LENGTH_GUESSED;
    const Candidate* best = nullptr;
    auto key = [this](const Candidate& c) {
        const uint32_t distance = c.length > m_length ? c.length - m_length : m_length - c.length;
        // Compared from left to right: a candidate with nothing against it beats one with more
        // matching table sectors but a bad root. Table and folder matches count only where they
        // are not outnumbered, and the negated distance lets the nearest length win a tie.
        return std::make_tuple(!Against(c), c.TableFor() ? c.tableAgree : 0u, c.FoldersFor() ? c.folderAgree : 0u,
                               c.dataFolders, -static_cast<int64_t>(distance));
    };
    for (const Candidate& c : candidates) {
        if (&c == stated || !c.fits || !c.Positive()) continue;
        // The strict comparison keeps the earlier candidate on a full tie: with 200 stated, 199 is
        // taken before an equal 201.
        if (!best || key(c) > key(*best)) best = &c;
    }
    if (!best) return FAT_LENGTH_GUESSED;
    m_length = best->length;
    return FAT_LENGTH_CORRECTED;
}
