#include "filesystem/fattreebuilder.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <span>

#include "device/database.h"
#include "device/idevice.h"
#include "filesystem/datarunlist.h"
#include "filesystem/fatdirentry.h"
#include "filesystem/fatfolderchain.h"
#include "filesystem/fatprofile.h"
#include "filesystem/fattable.h"
#include "filesystem/node.h"
#include "filesystem/rootnode.h"
#include "platform/readbuffer.h"
#include "tools/api/byteview.h"
#include "tools/api/isearch.h"
#include "tools/api/text.h"

int g_lostFolderCounter = 1;

namespace {

constexpr uint16_t kAttrFolder = 0x10;
constexpr uint32_t kNoCluster = 0xFFFFFFFF;
// FAT32 0x0FFFFFF7 marks a bad cluster, 0x0FFFFFF8 and up the end of a chain;
// FAT12/16 ends come back normalised to these values.
constexpr uint32_t kFatBadCluster = 0x0FFFFFF7;
// Bytes of an open long-name run carried into the next read at most.
constexpr int kMaxCarry = 1023;
// Sectors one chain read covers at most (whole clusters).
constexpr uint32_t kMaxReadSectors = 128;
constexpr size_t kEntry = 32;
// The largest cluster number each width can give (below its bad mark).
constexpr uint64_t kMaxCluster[] = {0, 0xFF6, 0xFFF6, 0x0FFFFFF6};

CFATProfile* Fat(const CNode* node) { return node ? static_cast<CFATProfile*>(node->GetProfile()) : nullptr; }

bool IsLostFolder(const CNode* node) {
    const iProfile* p = node->GetProfile();
    return p && p->IsFolder() && (p->GetStatus() & PROFILE_STATUS_LOST);
}

FILETIME WriteTime(const CFATProfile* p) {
    FILETIME t = 0;
    p->GetWriteTime(&t);
    return t;
}

// Whether `node` lies in the subtree of `top` (top included).
bool IsInSubtree(const CNode* node, const CNode* top) {
    for (const CNode* n = node; n; n = n->GetParent())
        if (n == top) return true;
    return false;
}

void FreeNode(CNode* node) {
    delete node->GetProfile();
    node->SetProfile(nullptr);
    CNode::Release(node);
}

CFATProfile* MakeFolderRecord(const std::string& name, uint8_t status, uint32_t first, uint32_t parent) {
    CFATProfile* p = CFATProfile::Create();
    if (!p) return nullptr;
    p->SetName(name.c_str());
    p->SetAttributes(kAttrFolder);
    p->SetStatus(status);
    p->SetFirstCluster(first);
    p->SetParentCluster(parent);
    p->ClearCreationTime();
    p->ClearWriteTime();
    p->ClearAccessTime();
    return p;
}

CNode* MakeFolderNode(const std::string& name, uint8_t status, uint32_t first, uint32_t parent) {
    CNode* node = CNode::Create();
    CFATProfile* p = MakeFolderRecord(name, status, first, parent);
    if (!node || !p) {
        delete p;
        CNode::Release(node);
        return nullptr;
    }
    node->SetProfile(p);
    return node;
}

// The last cluster of the volume: the data area's whole clusters, from 2.
uint64_t LastCluster(int fatType, uint64_t partitionStart, uint64_t length, uint64_t clusterBase,
                     uint32_t sectorsPerCluster) {
    const uint64_t end = partitionStart + length;
    if (sectorsPerCluster == 0 || end <= clusterBase) return 1;
    const uint64_t last = (end - clusterBase) / sectorsPerCluster + 1;
    return fatType >= 1 && fatType <= 3 ? std::min(last, kMaxCluster[fatType]) : last;
}

void RenameRecycleBin(CFATProfile* p) {
    const char* name = p->GetName();
    if (name && (std::strcmp(name, "$RECYCLE.BIN") == 0 || std::strcmp(name, "$Recycle.Bin") == 0))
        p->SetName("Recycle Bin");
}

}  // namespace

CFATTreeBuilder::CFATTreeBuilder(iSearch* progress, iDevice* device, int fatType, uint64_t partitionStart,
                                 uint32_t sectorsPerCluster, uint64_t rootDirSector, uint32_t rootEntryCount,
                                 uint32_t rootCluster, int hasBootSector, uint64_t clusterBase, uint64_t length,
                                 const IFATTable* fat)
    : m_progress(progress),
      m_device(device),
      m_fatType(fatType),
      m_partitionStart(partitionStart),
      m_sectorsPerCluster(sectorsPerCluster),
      m_rootDirSector(rootDirSector),
      m_rootEntryCount(rootEntryCount),
      m_rootCluster(rootCluster),
      m_hasBootSector(hasBootSector),
      m_clusterBase(clusterBase),
      m_length(length),
      m_lastCluster(LastCluster(fatType, partitionStart, length, clusterBase, sectorsPerCluster)),
      m_fat(fat),
      m_bytesPerSector(CDataBase::GetInstance()->m_bytesPerSector),
      m_deletedFiles(FATVolumeLayout{
          device, clusterBase, sectorsPerCluster, m_bytesPerSector, m_lastCluster,
          [this](uint32_t c) { return m_fat && m_fat->IsClusterInUse(c); },
          [this](uint32_t first, int64_t size, uint8_t* marks) { return BuildDataRun(first, size, 1, marks); }}) {}

// A build cut short by a throw leaves its partial tree here.
CFATTreeBuilder::~CFATTreeBuilder() {
    if (m_workingRoot) FreePartialTree(m_workingRoot);
}

void CFATTreeBuilder::RepairHighWord(uint8_t* e) {
    // Only FAT32 keeps a high word of the first cluster.
    if (m_fatType != 3) return;
    ByteView v(e, kEntry);
    ByteWriter w(e, kEntry);
    const uint16_t low = v.Le16(26);
    const uint16_t high = v.Le16(20);
    const uint8_t attributes = v.U8(11);
    const bool deleted = e[0] == 0xE5;
    if (attributes & kAttrFolder) {
        if (v.Equals(0, ".          ", 11)) m_high = high;
        return;
    }
    auto writeHigh = [&](uint16_t h) {
        w.Le16(20, h);
        const uint32_t c = (static_cast<uint32_t>(h) << 16) | low;
        if (c > 2 && !IsVolumeCluster(c)) w.Le16(20, 0);
    };
    auto down = [&] { m_high = m_high <= 1 ? 0 : static_cast<uint16_t>(m_high - 1); };
    if (m_prevLow <= low) {
        if (high == 0 && deleted) writeHigh(m_high);
    } else if (high == 0) {
        if (m_direction == 0) {
            const uint32_t t = deleted ? (static_cast<uint32_t>(static_cast<uint16_t>(m_high + 1)) << 16) | low
                                       : (static_cast<uint32_t>(high) << 16) | low;
            if (t <= 2 || IsVolumeCluster(t)) {
                m_direction = 2;
                ++m_high;
            } else {
                m_direction = 1;
                down();
            }
        } else if (m_direction == 1) {
            down();
        } else {
            ++m_high;
        }
        if (deleted) writeHigh(m_high);
    }
    m_prevLow = low;
}

bool CFATTreeBuilder::SettleDeletedFiles() {
    if (m_deletedFiles.Settle()) return true;
    m_state = STATE_CANCELLED;
    return false;
}

int CFATTreeBuilder::ParseDirectoryBuffer(uint8_t* entries, uint32_t bytes, CNode* parent, int lostMode) {
    if (!entries || !parent) return static_cast<int>(bytes);
    m_prevLow = 0;
    m_direction = 0;
    int64_t runStart = -1;
    int dots = 0;
    const CFATProfile* parentRecord = Fat(parent);
    const bool parentDeleted = parentRecord && (parentRecord->GetStatus() & PROFILE_STATUS_DELETED);
    const uint32_t parentCluster = parentRecord ? parentRecord->GetFirstCluster() : 0;
    CDataBase* db = CDataBase::GetInstance();
    // The start of the last file whose entry tells its own (a live one, or
    // a deleted one that kept its high half), and the files since whose
    // starts wait for the next such neighbour.
    uint32_t lastKnownStart = 0;
    std::vector<size_t> awaitingNeighbour;

    uint32_t o = 0;
    for (; o < bytes && bytes - o >= kEntry; o += kEntry) {
        const std::span<const uint8_t> bytesOfEntry(entries + o, kEntry);
        const CFATDirEntry entry(bytesOfEntry);
        // A folder read along its chain lists an entry whatever its dates
        // (a flat clock battery writes day 0); loose sectors are only
        // guessed to be a folder, and there the dates still count.
        if (lostMode ? !entry.IsValid(false) : !entry.IsWellFormed()) {
            runStart = -1;
            if (lostMode) return static_cast<int>(bytes);
            continue;
        }
        if (entry.IsLongNameEntry()) {
            if (runStart < 0) runStart = o;
            continue;
        }
        const uint16_t highBefore = ByteView(entries + o, kEntry).Le16(20);
        RepairHighWord(entries + o);
        if (entry.IsVolumeLabel()) {
            runStart = -1;
            continue;
        }
        if (entries[o] == '.') {
            runStart = -1;
            if (dots == 2) return -1;
            ++dots;
            continue;
        }
        const uint32_t c = entry.GetFirstCluster();
        // A deleted FAT32 file whose high half is 0 may have lost it on
        // deletion; where the volume holds another cluster of the same low
        // half, the choice waits until every folder is read.
        bool uncertain = false;
        if (m_fatType == 3 && entry.IsDeleted() && !entry.IsDirectory()) {
            if (highBefore != 0) {
                // Loose sectors may be left from an earlier volume: only
                // folders read along their chains say how this one deletes.
                if (!lostMode && IsVolumeCluster(c)) m_deletedFiles.NoteHighHalfKept();
            } else {
                uncertain = IsVolumeCluster(uint64_t{c & 0xFFFF} + kFatHalfStep);
            }
        }
        if (c > 2 && !IsVolumeCluster(c)) {
            runStart = -1;
            if (lostMode) return static_cast<int>(bytes);
            continue;
        }
        if (c == parentCluster) {
            runStart = -1;
            continue;
        }
        const uint32_t from = runStart >= 0 ? static_cast<uint32_t>(runStart) : o;
        runStart = -1;
        CFATProfile* record = CFATProfile::CreateFromDirEntry(std::span<const uint8_t>(entries + from, o + kEntry - from),
                                                              m_clusterBase, static_cast<uint8_t>(m_sectorsPerCluster));
        if (!record) continue;
        if (parentDeleted) record->SetStatus(PROFILE_STATUS_DELETED);
        record->SetParentCluster(parentCluster);
        record->SetFirstCluster(c);
        CNode* node = CNode::Create();
        if (!node) {
            delete record;
            continue;
        }
        node->SetProfile(record);

        if (record->IsFolder()) {
            auto it = m_directories.find(c);
            if (it != m_directories.end()) {
                CNode* x = it->second;
                CFATProfile* rx = Fat(x);
                const uint8_t xs = rx->GetStatus();
                const uint8_t ns = record->GetStatus();
                const bool xLost = xs & PROFILE_STATUS_LOST, nLost = ns & PROFILE_STATUS_LOST;
                const bool xDeleted = xs & PROFILE_STATUS_DELETED, nDeleted = ns & PROFILE_STATUS_DELETED;
                bool replace = (xLost && !nLost) || (!xLost && !nLost && xDeleted && !nDeleted) ||
                               (!xLost && !nLost && xDeleted && nDeleted && WriteTime(record) > WriteTime(rx));
                // A newcomer inside the directory it would replace (an entry
                // pointing back at its own directory) would detach a cycle.
                if (replace && !lostMode && IsInSubtree(parent, x)) replace = false;
                if (!replace) {
                    FreeNode(node);
                    continue;
                }
                if (lostMode) {
                    record->SetParentCluster(rx->GetParentCluster());
                    x->SetProfile(record);
                    delete rx;
                    node->SetProfile(nullptr);
                    CNode::Release(node);
                    continue;
                }
                if (CNode* p = x->GetParent()) p->RemoveChild(x);
                while (CNode* child = x->GetFirstChild()) node->AddChild(child);
                it->second = node;
                FreeNode(x);
            } else {
                m_directories[c] = node;
            }
            node->SetGeometry(m_clusterBase, static_cast<int>(m_sectorsPerCluster));
            RenameRecycleBin(record);
            parent->AddChild(node);
            continue;
        }

        if (record->GetSize() <= 0) {
            FreeNode(node);
            continue;
        }
        // A deleted file laid out from the cluster its entry names: whether
        // its layout is in one piece is all the settle step needs to know of
        // it, unless it shares clusters with another.
        uint32_t onePiece = 0;
        bool firstInUse = false;
        if (!uncertain) {
            uint8_t marks = 0;
            CFATDataRun* runs =
                BuildDataRun(c, record->GetSize(), record->GetStatus() & PROFILE_STATUS_DELETED, &marks);
            if (!runs) {
                FreeNode(node);
                continue;
            }
            if (runs->GetCount() == 1) onePiece = static_cast<uint32_t>(runs->At(0).m_length);
            firstInUse = (marks & PROFILE_STATUS_OVERWRITTEN) != 0;
            record->SetDataRunList(runs);
            record->SetStatus(static_cast<uint8_t>(record->GetStatus() | marks));
        }
        node->SetGeometry(m_clusterBase, static_cast<int>(m_sectorsPerCluster));
        RenameRecycleBin(record);
        if (lostMode) {
            m_keep = 1;
            CNode* shown = db->m_displayRoot;
            if (shown && shown->GetFirstChild()) IsKnownFile(node, shown->GetFirstChild());
            if (m_workingRoot) IsKnownFile(node, m_workingRoot);
            if (!m_keep) {
                FreeNode(node);
                continue;
            }
        }
        parent->AddChild(node);
        if (uncertain) {
            awaitingNeighbour.push_back(
                m_deletedFiles.AddUncertain(node, static_cast<uint16_t>(c & 0xFFFF), c, lastKnownStart));
        } else {
            if (record->GetStatus() & PROFILE_STATUS_DELETED) m_deletedFiles.AddLaidOut(node, c, onePiece, firstInUse);
            if (!lostMode && c >= 2) {
                lastKnownStart = c;
                for (const size_t waiting : awaitingNeighbour) m_deletedFiles.SetNeighbourAfter(waiting, c);
                awaitingNeighbour.clear();
            }
        }
    }
    return runStart >= 0 ? static_cast<int>(runStart) : static_cast<int>(o);
}

int CFATTreeBuilder::ParseDirectoryChain(CNode* directory, uint32_t firstCluster, int isRoot) {
    if (firstCluster == 0) return 1;
    if (!directory || !m_fat || !m_device || m_sectorsPerCluster == 0 || m_sectorsPerCluster > kMaxReadSectors)
        return 0;
    const uint32_t clusterBytes = m_sectorsPerCluster * m_bytesPerSector;
    // Chunks are read past a head room of one page, with the bytes of an
    // entry set cut by the previous chunk's end carried to just before it,
    // so that every read starts on a page boundary.
    constexpr size_t kHead = platform::kReadBufferAlignment;
    static_assert(kMaxCarry <= kHead);
    platform::ReadBuffer buffer;
    size_t carry = 0;
    bool firstRead = true;
    // Where the copies give no one chain, the one judged sound, taken in
    // order: each call answers the cluster after the one asked last. A
    // chain read before is refused below; it is not judged again.
    const JudgedChain judged = m_visited.count(firstCluster) ? JudgedChain{} : JudgeFolderChain(firstCluster);
    size_t at = 0;
    auto follow = [&](uint32_t c) -> uint32_t {
        if (judged.read.empty()) return m_fat->GetEntry(c);
        return ++at < judged.read.size() ? judged.read[at] : kFatEntryEnd;
    };
    // The cluster follow gave last comes after a stretch in dispute.
    auto afterBreak = [&] { return at < judged.breakBefore.size() && judged.breakBefore[at]; };
    uint32_t cluster = firstCluster;
    size_t clusterAt = 0;  // its position in judged.read
    bool broken = false;   // it comes after a stretch in dispute
    // A chain stops at a bad or end mark and at a cluster outside the partition.
    while (cluster >= 2 && cluster < kFatBadCluster && IsVolumeCluster(cluster)) {
        uint32_t n = 1;
        uint32_t last = cluster;
        uint32_t next = follow(cluster);
        while (next == last + 1 && !afterBreak() && m_sectorsPerCluster * n < kMaxReadSectors &&
               IsVolumeCluster(next)) {
            ++n;
            last = next;
            next = follow(next);
        }
        if (m_progress && m_progress->PumpMessages() == -1) {
            m_state = STATE_CANCELLED;
            return 0;
        }
        if (m_visited.count(cluster)) return 0;  // this chain, or one it joins, was read before
        for (uint32_t k = 0; k < n; ++k) m_visited.insert(cluster + k);

        const size_t readBytes = static_cast<size_t>(clusterBytes) * n;
        if (m_trial) {
            if (m_trialBytes >= kTrialFolderBytes) return 1;
            m_trialBytes += readBytes;
        }
        buffer.resize(kHead + readBytes);
        const uint64_t sector = m_clusterBase + static_cast<uint64_t>(cluster - 2) * m_sectorsPerCluster;
        // A chunk that cannot be read ends the directory; what was parsed stays.
        if (!m_device->Read(buffer.data() + kHead, sector, static_cast<uint64_t>(m_sectorsPerCluster) * n,
                            m_bytesPerSector))
            return 1;
        const std::span<const uint8_t> head(buffer.data() + kHead, readBytes);
        size_t skip = 0;
        if (broken) {
            // Past a stretch in dispute the name cut before it goes on here
            // only where these entries show it does; else the end of a name
            // begun in a lost run may, and entries that go on with no name
            // known leave the file its 8.3 name.
            if (carry && !LongNameContinues(std::span<const uint8_t>(buffer.data() + kHead - carry, carry), head))
                carry = 0;
            if (!carry)
                if (const auto tails = judged.tailsBefore.find(clusterAt); tails != judged.tailsBefore.end())
                    for (const std::vector<uint8_t>& tail : tails->second)
                        if (tail.size() <= kMaxCarry && LongNameContinues(tail, head)) {
                            carry = tail.size();
                            std::memcpy(buffer.data() + kHead - carry, tail.data(), carry);
                            break;
                        }
            if (!carry) skip = OrphanLongNameBytes(head);
        }
        uint8_t* const start = buffer.data() + kHead - carry + skip;
        if (firstRead) {
            firstRead = false;
            const CFATDirEntry e0(std::span<const uint8_t>(start, kEntry));
            const CFATDirEntry e1(std::span<const uint8_t>(start + kEntry, kEntry));
            const bool dots = CFATFolderSectorCheck::IsDotEntry(e0) && CFATFolderSectorCheck::IsDotDotEntry(e1);
            const bool noDots = !CFATFolderSectorCheck::IsDotEntry(e0) && !CFATFolderSectorCheck::IsDotDotEntry(e1);
            if (isRoot ? !noDots : !dots) return 0;
        }
        const size_t end = carry + readBytes - skip;
        const int used = ParseDirectoryBuffer(start, static_cast<uint32_t>(end), directory, 0);
        if (!directory->GetFirstChild() || used == -1) return 1;
        carry = static_cast<size_t>(used) < end ? end - static_cast<size_t>(used) : 0;
        if (carry >= 1 && carry <= kMaxCarry)
            std::memmove(buffer.data() + kHead - carry, start + used, carry);
        else
            carry = 0;
        // Lost runs that begin after this chunk may begin with the rest of its last name.
        if (const auto runs = judged.runsAfter.find(at - 1); carry && runs != judged.runsAfter.end())
            for (size_t r : runs->second)
                m_lostRuns[r].prefix.assign(buffer.data() + kHead - carry, buffer.data() + kHead);
        broken = afterBreak();
        clusterAt = at;
        cluster = next;
    }
    return 1;
}

CFATTreeBuilder::JudgedChain CFATTreeBuilder::JudgeFolderChain(uint32_t firstCluster) {
    JudgedChain judged;
    const std::vector<const IRealFATTable*> copies = m_fat->GetWalkedCopies();
    if (copies.empty()) return judged;
    // A directory holds at most 65,536 entries.
    const uint64_t clusterBytes = uint64_t{m_sectorsPerCluster} * m_bytesPerSector;
    const auto most = static_cast<uint32_t>(std::max<uint64_t>(1, (uint64_t{65536} * kEntry) / clusterBytes));
    const auto last = static_cast<uint32_t>(std::min<uint64_t>(m_lastCluster, UINT32_MAX));
    std::vector<FATChainWalk> walks;
    for (const IRealFATTable* copy : copies) walks.push_back(copy->WalkChain(firstCluster, last, most));
    // Every known folder's chain in every copy, once a build first needs them.
    if (!m_owners.IsBuilt()) m_owners.Build(copies, m_knownFolders, last, most);
    platform::ReadBuffer bytes(static_cast<size_t>(clusterBytes));
    // Names a cluster's end cuts, kept where the cluster is left out.
    std::map<uint32_t, std::vector<uint8_t>> tails;
    FolderChainFacts facts;
    facts.holdsEntries = [&](uint32_t c) {
        if (!IsVolumeCluster(c) || m_visited.count(c)) return false;
        const uint64_t sector = m_clusterBase + uint64_t{c - 2} * m_sectorsPerCluster;
        const std::span<const uint8_t> cluster(bytes.data(), bytes.size());
        if (!m_device->Read(bytes.data(), sector, m_sectorsPerCluster, m_bytesPerSector) ||
            !HoldsFolderEntries(cluster))
            return false;
        const std::span<const uint8_t> tail = OpenLongNameRun(cluster);
        if (!tail.empty()) tails[c].assign(tail.begin(), tail.end());
        return true;
    };
    facts.heldByAnotherFolder = [&](uint32_t c) { return m_owners.HeldByAnother(firstCluster, c); };
    facts.next = [&](size_t copy, uint32_t c) { return copy < copies.size() ? copies[copy]->NextInChain(c) : 0; };
    FolderChainChoice choice = ChooseFolderChain(walks, facts);
    judged.read = std::move(choice.read);
    // No cluster to read: the chain is the first cluster alone.
    if (judged.read.empty()) judged.read.push_back(firstCluster);
    judged.breakBefore.assign(judged.read.size(), false);
    for (size_t b : choice.breaks)
        if (b < judged.breakBefore.size()) judged.breakBefore[b] = true;
    for (FolderChainLeft& left : choice.left) {
        if (left.after != kFolderNoReadCluster) judged.runsAfter[left.after].push_back(m_lostRuns.size());
        if (left.before != kFolderNoReadCluster)
            if (const auto tail = tails.find(left.clusters.back()); tail != tails.end())
                judged.tailsBefore[left.before].push_back(tail->second);
        m_lostRuns.push_back(LostRun{std::move(left.clusters), {}});
    }
    return judged;
}

const std::vector<CFATTreeBuilder::FreeRun>& CFATTreeBuilder::FreeRuns() {
    if (m_freeRunsMade) return m_freeRuns;
    m_freeRunsMade = true;
    // The volume's clusters, free in every copy read.
    const uint64_t end = m_lastCluster + 1;
    // Past the table's entries every cluster answers 0: one run to the end.
    const uint64_t tableEnd = std::min<uint64_t>(end, m_fat ? m_fat->GetEntryCount() : 0);
    // Made at its size, never grown past it: a table of one-cluster chains
    // gives a run for every other cluster. Without the memory the build
    // goes on without free clusters and fails when done (IsOutOfMemory).
    try {
        m_freeRuns.reserve(static_cast<size_t>((m_fat ? m_fat->CountFreeRuns(tableEnd) : 0) + 1));
    } catch (const std::exception&) {
        m_outOfMemory = true;
        return m_freeRuns;
    }
    if (m_fat) m_fat->ForEachFreeRun(tableEnd, [this](uint32_t c, uint32_t to) { m_freeRuns.push_back({c, to}); });
    const uint64_t tail = std::max<uint64_t>(tableEnd, 2);
    if (tail < end) {
        if (!m_freeRuns.empty() && m_freeRuns.back().end == tail)
            m_freeRuns.back().end = end;
        else
            m_freeRuns.push_back({tail, end});
    }
    return m_freeRuns;
}

CFATDataRun* CFATTreeBuilder::BuildDataRun(uint32_t firstCluster, int64_t size, int deleted, uint8_t* marks) {
    uint8_t ignored = 0;
    if (!marks) marks = &ignored;
    *marks = 0;
    if (firstCluster < 2 || m_sectorsPerCluster == 0) return nullptr;
    const int64_t clusterBytes = static_cast<int64_t>(m_sectorsPerCluster) * m_bytesPerSector;
    auto runs = std::make_unique<CFATDataRun>();
    // Runs {cluster - 2, count} inside the volume's clusters.
    auto fits = [&](uint64_t start, uint64_t count) { return start + count + 1 <= m_lastCluster; };
    if (deleted) {
        // The entry names the first cluster; it is taken even when a live
        // chain holds it now (its bytes are then another file's).
        if (size <= 0 || !IsVolumeCluster(firstCluster)) return nullptr;
        if (m_fat && m_fat->IsClusterInUse(firstCluster)) *marks |= PROFILE_STATUS_OVERWRITTEN;
        // Without any table read, neither the free clusters after the first
        // nor whether a newer file took the first can be known.
        if (!m_fat || !m_fat->IsAnyCopyRead()) *marks |= PROFILE_STATUS_CHAIN_DAMAGED;
        runs->AddRun(DataRun{static_cast<int64_t>(firstCluster - 2), 1});
        int64_t taken = clusterBytes;
        // The rest: the free clusters after it, passing over every cluster
        // a live chain holds, as the file was written around them.
        const std::vector<FreeRun>& free = FreeRuns();
        const uint64_t from = uint64_t{firstCluster} + 1;
        auto it = std::upper_bound(free.begin(), free.end(), from,
                                   [](uint64_t c, const FreeRun& r) { return c < r.end; });
        for (; it != free.end() && taken < size; ++it) {
            const uint64_t start = std::max(it->first, from);
            const uint64_t need = static_cast<uint64_t>((size - taken + clusterBytes - 1) / clusterBytes);
            const uint64_t count = std::min(it->end - start, need);
            runs->AddRun(DataRun{static_cast<int64_t>(start - 2), static_cast<int64_t>(count)});
            taken += static_cast<int64_t>(count) * clusterBytes;
        }
        return runs.release();
    }
    // Without a valid copy, the file's own chain may still be whole in a
    // copy that failed validation (damage elsewhere in the table).
    const int64_t need = size > 0 ? (size + clusterBytes - 1) / clusterBytes : 0;
    std::vector<uint32_t> chain;
    if (m_fat && m_fat->GetEntryCount() == 0 && need > 1 &&
        m_fat->FindSoundChain(firstCluster, static_cast<uint64_t>(need), &chain)) {
        bool inside = true;
        for (uint32_t c : chain) {
            if (!fits(c - 2, 1)) {
                inside = false;
                break;
            }
            runs->AddRun(DataRun{static_cast<int64_t>(c - 2), 1});
        }
        if (inside) return runs.release();
        runs = std::make_unique<CFATDataRun>();
    }
    // The copy that answers leads the file outside the volume. Where another
    // copy was read it may hold the file's own chain: the file stays, its
    // first cluster alone and flagged, until the copies are weighed
    // (SettleChainsTheCopiesDisagreeOn).
    auto outside = [&]() -> CFATDataRun* {
        if (!m_fat || !m_fat->CopiesDiffer() || !fits(firstCluster - 2, 1)) return nullptr;
        auto first = std::make_unique<CFATDataRun>();
        first->AddRun(DataRun{static_cast<int64_t>(firstCluster - 2), 1});
        *marks |= PROFILE_STATUS_CHAIN_DAMAGED;
        return first.release();
    };
    uint64_t runStart = firstCluster - 2;
    uint64_t runCount = 1;
    int64_t done = 0;
    uint32_t cur = firstCluster;
    for (;;) {
        const uint32_t next = m_fat ? m_fat->GetEntry(cur) : 0;
        if (next < 2 || next >= kFatEntryEnd) break;
        if (next == cur + 1) {
            ++runCount;
            cur = next;
            continue;
        }
        if (!fits(runStart, runCount)) return outside();
        runs->AddRun(DataRun{static_cast<int64_t>(runStart), static_cast<int64_t>(runCount)});
        done += static_cast<int64_t>(runCount) * clusterBytes;
        if (done >= size) return runs.release();
        runStart = next - 2;
        runCount = 1;
        cur = next;
    }
    // The chain ends before the size: the rest is taken as contiguous, a
    // guess that the recovery must not count as a whole file.
    const auto rest = static_cast<uint64_t>((size - done + clusterBytes - 1) / clusterBytes);
    if (rest > runCount) *marks |= PROFILE_STATUS_CHAIN_DAMAGED;
    runCount = rest;
    if (!fits(runStart, runCount)) return outside();
    runs->AddRun(DataRun{static_cast<int64_t>(runStart), static_cast<int64_t>(runCount)});
    return runs.release();
}

void CFATTreeBuilder::SettleChainsTheCopiesDisagreeOn(CNode* root) {
    if (!m_fat || !m_fat->CopiesDiffer() || !root || m_sectorsPerCluster == 0) return;
    const int64_t clusterBytes = static_cast<int64_t>(m_sectorsPerCluster) * m_bytesPerSector;
    if (clusterBytes <= 0) return;
    std::vector<CFATProfile*> records;
    std::vector<FATFileChain> files;
    WalkPreOrder(root, [&](CNode* n) {
        CFATProfile* p = Fat(n);
        if (p && !p->IsFolder() && !(p->GetStatus() & PROFILE_STATUS_DELETED) && p->GetSize() > 0 &&
            p->GetFirstCluster() >= 2 && p->HasRuns()) {
            records.push_back(p);
            const auto clusters = static_cast<uint64_t>((p->GetSize() + clusterBytes - 1) / clusterBytes);
            files.push_back({p->GetFirstCluster(), clusters});
        }
        return true;
    });
    if (files.empty()) return;
    const std::vector<FATChainChoice> choices = m_fat->JudgeLiveChains(files);
    for (size_t i = 0; i < choices.size() && i < records.size(); ++i) {
        CFATProfile* p = records[i];
        const FATChainChoice& choice = choices[i];
        if (choice.verdict == FAT_CHAIN_KEEP) continue;
        if (choice.verdict == FAT_CHAIN_TAKE) {
            auto runs = std::make_unique<CFATDataRun>();
            bool inside = !choice.chain.empty();
            for (uint32_t c : choice.chain) {
                if (!IsVolumeCluster(c)) {
                    inside = false;
                    break;
                }
                runs->AddRun(DataRun{static_cast<int64_t>(c) - 2, 1});
            }
            if (inside) {
                p->SetDataRunList(runs.release());
                p->SetStatus(static_cast<uint8_t>(p->GetStatus() & ~PROFILE_STATUS_CHAIN_DAMAGED));
                continue;
            }
        }
        p->SetStatus(static_cast<uint8_t>(p->GetStatus() | PROFILE_STATUS_CHAIN_DAMAGED));
    }
}

void CFATTreeBuilder::IsKnownFile(CNode* file, CNode* reference) {
    const iProfile* f = file ? file->GetProfile() : nullptr;
    if (!f || !reference || !f->GetName()) return;
    WalkPreOrder(reference, [&](CNode* n) {
        const iProfile* p = n->GetProfile();
        if (p && !p->IsFolder() && p->GetName() && std::strcmp(p->GetName(), f->GetName()) == 0 &&
            p->GetSize() == f->GetSize() && !(p->GetStatus() & PROFILE_STATUS_LOST))
            m_keep = 0;
        return true;
    });
}

std::vector<FIRST_FOLDER_SECTOR> CFATTreeBuilder::Range(const FolderSectorSet& records) const {
    std::vector<FIRST_FOLDER_SECTOR> out;
    FIRST_FOLDER_SECTOR low;
    low.m_sector = m_clusterBase;
    // The partition's sectors are [start, start + length).
    const uint64_t end = m_partitionStart + m_length;
    for (auto it = records.lower_bound(low); it != records.end() && it->m_sector < end; ++it) out.push_back(*it);
    return out;
}

void CFATTreeBuilder::ReportProgress(uint64_t position) {
    // The session moves the bar past each trial itself.
    if (m_progress && !m_trial) m_progress->SetProgress(position, 0);
}

bool CFATTreeBuilder::TrialBudgetLeft() const {
    return !m_trial || (m_trialReads < kTrialFolderReads && m_trialBytes < kTrialFolderBytes &&
                        m_trialFiles <= kTrialEnoughFiles);
}

uint64_t CFATTreeBuilder::CountFileChildren(const CNode* folder) {
    uint64_t files = 0;
    for (const CNode* n = folder->GetFirstChild(); n; n = n->GetNextSibling())
        if (n->GetProfile() && !n->GetProfile()->IsFolder()) ++files;
    return files;
}

CRootNode* CFATTreeBuilder::CreateRootNode() {
    CRootNode* root = CRootNode::Create();
    const char* name = m_fatType == 1 ? "FAT12" : m_fatType == 2 ? "FAT16" : m_fatType == 3 ? "FAT32" : "UNKNOWN";
    CFATProfile* p = MakeFolderRecord(name, 0, 0, kNoCluster);
    if (!root || !p) {
        delete p;
        CNode::Release(root);
        return nullptr;
    }
    root->SetProfile(p);
    root->SetPartitionGeometry(m_clusterBase, static_cast<int>(m_sectorsPerCluster));
    root->SetFileSystemType(m_fatType);
    return root;
}

CNode* CFATTreeBuilder::CreateSpecialFolder() { return MakeFolderNode("Lost Files", PROFILE_STATUS_LOST, 1, 1); }

void CFATTreeBuilder::FreePartialTree(CNode* workingRoot) {
    // Free every tree once: the working root's, and those of directories that
    // never got into it.
    m_deletedFiles.Forget();  // their nodes go with the trees
    std::set<CNode*> tops;
    if (workingRoot) tops.insert(workingRoot);
    for (auto& [cluster, node] : m_directories) {
        CNode* top = node;
        while (top->GetParent()) top = top->GetParent();
        tops.insert(top);
    }
    m_directories.clear();
    for (CNode* top : tops) DeleteNodeTree(top);
}

int CFATTreeBuilder::ScanLostFolders(CNode* lostFiles, const FolderSectorSet& records) {
    // Directory clusters a folder's chain led to that no folder read: lost
    // folders, whether the scan met them or not, each run of them one.
    std::map<uint32_t, size_t> runAt;  // a run's first cluster -> the run
    std::set<uint32_t> inRuns;
    FolderSectorSet more;
    const FolderSectorSet* all = &records;
    if (!m_lostRuns.empty()) {
        more = records;
        for (size_t k = 0; k < m_lostRuns.size(); ++k) {
            const std::vector<uint32_t>& clusters = m_lostRuns[k].clusters;
            if (clusters.empty()) continue;
            runAt.emplace(clusters.front(), k);
            inRuns.insert(clusters.begin(), clusters.end());
            FIRST_FOLDER_SECTOR r;
            r.m_sector = m_clusterBase + uint64_t{clusters.front() - 2} * m_sectorsPerCluster;
            more.insert(r);
        }
        all = &more;
    }
    const std::vector<FIRST_FOLDER_SECTOR> range = Range(*all);
    if (range.empty() || !lostFiles || !m_device) return 0;
    m_lostFolderCount = 0;
    CDataBase* db = CDataBase::GetInstance();
    const auto step = static_cast<uint64_t>(db->m_treeProgressStep.load());
    const size_t clusterBytes = static_cast<size_t>(m_sectorsPerCluster) * m_bytesPerSector;
    platform::ReadBuffer buffer(clusterBytes);
    uint64_t i = 0;
    for (const FIRST_FOLDER_SECTOR& r : range) {
        ++i;
        if (m_progress)
            ReportProgress(static_cast<uint64_t>(static_cast<float>(db->m_progressBlocks.load()) + m_progressThird +
                                                 static_cast<float>(i * step)));
        const uint64_t rel = r.m_sector - m_clusterBase;
        if (rel % m_sectorsPerCluster) continue;
        const uint64_t c = rel / m_sectorsPerCluster + 2;
        if (c <= 0xFFFFFFFFu && inRuns.count(static_cast<uint32_t>(c))) {
            // A run is listed from its first cluster, whatever the order of its sectors.
            if (const auto run = runAt.find(static_cast<uint32_t>(c)); run != runAt.end())
                ListLostRun(m_lostRuns[run->second], lostFiles);
            continue;
        }
        if (r.m_dotCluster != kNoCluster) continue;
        if (c > 0xFFFFFFFFu || m_visited.count(static_cast<uint32_t>(c))) continue;
        if (!m_device->Read(buffer.data(), r.m_sector, m_sectorsPerCluster, m_bytesPerSector)) continue;
        ++m_lostFolderCount;
        CNode* node = MakeFolderNode(Format("Folder%d", m_lostFolderCount), PROFILE_STATUS_LOST, 0, 0);
        if (!node) continue;
        ParseDirectoryBuffer(buffer.data(), static_cast<uint32_t>(clusterBytes), node, 1);
        lostFiles->AddChild(node);
    }
    return 1;
}

void CFATTreeBuilder::ListLostRun(const LostRun& run, CNode* lostFiles) {
    constexpr size_t kHead = platform::kReadBufferAlignment;
    const size_t clusterBytes = static_cast<size_t>(m_sectorsPerCluster) * m_bytesPerSector;
    platform::ReadBuffer buffer(kHead + clusterBytes);
    CNode* node = nullptr;
    size_t carry = 0;
    bool joined = false;  // the cluster before this one was read: a name it cut goes on here
    for (uint32_t c : run.clusters) {
        // A cluster some folder read after all, or another run listed, is not listed again.
        if (!IsVolumeCluster(c) || !m_visited.insert(c).second) {
            carry = 0;
            joined = false;
            continue;
        }
        const uint64_t sector = m_clusterBase + uint64_t{c - 2} * m_sectorsPerCluster;
        if (!m_device->Read(buffer.data() + kHead, sector, m_sectorsPerCluster, m_bytesPerSector)) {
            carry = 0;
            joined = false;
            continue;
        }
        const std::span<const uint8_t> head(buffer.data() + kHead, clusterBytes);
        size_t skip = 0;
        if (!joined) {
            carry = 0;
            // The run's first name may have begun in the cluster read before it.
            if (c == run.clusters.front() && !run.prefix.empty() && run.prefix.size() <= kMaxCarry &&
                LongNameContinues(run.prefix, head)) {
                carry = run.prefix.size();
                std::memcpy(buffer.data() + kHead - carry, run.prefix.data(), carry);
            } else {
                skip = OrphanLongNameBytes(head);
            }
        }
        if (!node) {
            ++m_lostFolderCount;
            node = MakeFolderNode(Format("Folder%d", m_lostFolderCount), PROFILE_STATUS_LOST, 0, 0);
            if (!node) return;
        }
        uint8_t* const start = buffer.data() + kHead - carry + skip;
        const size_t end = carry + clusterBytes - skip;
        const int used = ParseDirectoryBuffer(start, static_cast<uint32_t>(end), node, 1);
        carry = used >= 0 && static_cast<size_t>(used) < end ? end - static_cast<size_t>(used) : 0;
        if (carry >= 1 && carry <= kMaxCarry)
            std::memmove(buffer.data() + kHead - carry, start + used, carry);
        else
            carry = 0;
        joined = true;
    }
    if (node) lostFiles->AddChild(node);
}

int CFATTreeBuilder::ReattachLostFolders(CNode* directory) {
    if (!directory || !directory->GetFirstChild()) return 0;
    std::vector<CNode*> lost;
    std::vector<CNode*> deletedEmpty;
    for (CNode* n = directory->GetFirstChild(); n; n = n->GetNextSibling()) {
        const iProfile* p = n->GetProfile();
        if (!p || !p->IsFolder()) continue;
        if (p->GetStatus() & PROFILE_STATUS_LOST)
            lost.push_back(n);
        else if ((p->GetStatus() & PROFILE_STATUS_DELETED) && !n->GetFirstChild())
            deletedEmpty.push_back(n);
    }
    for (CNode* e : deletedEmpty) {
        CFATProfile* re = Fat(e);
        for (auto it = lost.begin(); it != lost.end(); ++it) {
            CNode* l = *it;
            CFATProfile* rl = Fat(l);
            if ((rl->GetFirstCluster() & 0xFFFF) != re->GetFirstCluster()) continue;
            re->SetFirstCluster(rl->GetFirstCluster());
            re->SetStatus(PROFILE_STATUS_DELETED);
            l->SetProfile(re);
            e->SetProfile(rl);
            lost.erase(it);
            break;
        }
    }
    return 1;
}

CRootNode* CFATTreeBuilder::BuildTree(const FolderSectorSet& records, uint64_t progressUnits) {
    CDataBase* db = CDataBase::GetInstance();
    m_progressUnits = progressUnits;
    if (!m_workingRoot) m_workingRoot = CreateRootNode();
    CRootNode* w = m_workingRoot;
    if (!w) return nullptr;
    auto cancel = [&]() -> CRootNode* {
        FreePartialTree(w);
        m_workingRoot = nullptr;
        return nullptr;
    };

    // The folders this build reads: whose chain holds which cluster, where
    // the FAT copies must be weighed folder by folder.
    m_knownFolders.clear();
    if (m_hasBootSector && m_fatType == 3) m_knownFolders.push_back(m_rootCluster);
    for (const FIRST_FOLDER_SECTOR& r : Range(records))
        if (r.m_dotCluster != kNoCluster && (r.m_sector - m_clusterBase) % m_sectorsPerCluster == 0 &&
            (r.m_sector - m_clusterBase) / m_sectorsPerCluster + 2 == r.m_dotCluster)
            m_knownFolders.push_back(r.m_dotCluster);

    if (m_hasBootSector) {
        if (m_fatType == 3) {
            ParseDirectoryChain(w, m_rootCluster, 1);
        } else if (m_rootEntryCount && m_device) {
            const uint64_t bytes = static_cast<uint64_t>(m_rootEntryCount) * kEntry;
            const uint64_t sectors = (bytes + m_bytesPerSector - 1) / m_bytesPerSector;
            platform::ReadBuffer buffer(sectors * m_bytesPerSector);
            if (m_device->Read(buffer.data(), m_rootDirSector, sectors, m_bytesPerSector))
                ParseDirectoryBuffer(buffer.data(), static_cast<uint32_t>(bytes), w, 0);
        }
        if (m_state == STATE_CANCELLED) return cancel();
    }

    // A trial is done when the root has entries. Where the boot sector
    // stands but its root shows nothing (its first sector garbage), the
    // volume's folders may still be whole: the files of the folders whose
    // "." names their own cluster by this volume's layout are counted,
    // bounded (TrialBudgetLeft). Loose directory sectors are not: nothing
    // ties them to this layout rather than another.
    m_trial = db->m_fullTreeBuild == 0;
    if (m_trial && (w->GetFirstChild() || !m_hasBootSector)) {
        if (w->GetFirstChild()) db->m_trialFatDirFound = 1;
        cancel();
        return nullptr;
    }
    // Folders a trial names are not shown: their numbers are not used up.
    const int lostFolderCounter = g_lostFolderCounter;

    m_directories[0] = w;
    const std::vector<FIRST_FOLDER_SECTOR> range = Range(records);
    // An empty range still hands out the root directory's tree.
    m_progressThird = static_cast<float>(progressUnits) / 3.0f;
    db->m_treeProgressStep = range.empty() ? 0.0f : m_progressThird / static_cast<float>(range.size());
    uint64_t step = static_cast<uint64_t>(db->m_treeProgressStep.load());
    uint64_t i = 0;
    for (const FIRST_FOLDER_SECTOR& r : range) {
        ++i;
        if (m_progress) ReportProgress(db->m_progressBlocks.load() + i * step);
        if (r.m_dotCluster == kNoCluster) continue;
        const uint64_t rel = r.m_sector - m_clusterBase;
        if (rel % m_sectorsPerCluster) continue;
        const uint64_t c = rel / m_sectorsPerCluster + 2;
        if (c != r.m_dotCluster) continue;
        if (!TrialBudgetLeft()) break;
        CNode* node = nullptr;
        auto it = m_directories.find(r.m_dotCluster);
        if (it != m_directories.end()) {
            node = it->second;
        } else {
            node = MakeFolderNode(Format("Folder%d", g_lostFolderCounter++), PROFILE_STATUS_LOST, r.m_dotCluster,
                                  r.m_dotDotCluster);
            if (!node) continue;
            m_directories[r.m_dotCluster] = node;
        }
        const uint64_t before = m_trial ? CountFileChildren(node) : 0;
        if (ParseDirectoryChain(node, r.m_dotCluster, 0) == 0 && m_state == STATE_CANCELLED) return cancel();
        if (m_trial) {
            ++m_trialReads;
            m_trialFiles += CountFileChildren(node) - before;
        }
    }
    if (m_trial) {
        g_lostFolderCounter = lostFolderCounter;
        if (m_trialFiles) db->m_trialFatDirFound = 1;
        db->m_trialFileCount = m_trialFiles;
        cancel();
        return nullptr;
    }

    db->m_treeProgressStep = m_progressThird / static_cast<float>(m_directories.size());
    CNode* lostFiles = nullptr;
    auto lostFolder = [&]() {
        if (!lostFiles && (lostFiles = CreateSpecialFolder())) w->AddChild(lostFiles);
        return lostFiles;
    };
    for (auto& [cluster, node] : m_directories) {
        if (node == w || node->GetParent()) continue;
        const uint32_t parentCluster = Fat(node)->GetParentCluster();
        if (parentCluster == kNoCluster) continue;
        auto target = m_directories.find(parentCluster);
        // A parent inside the orphan's own subtree (".." entries naming each
        // other) would close a cycle: such a directory goes to "Lost Files".
        if (target != m_directories.end() && !IsInSubtree(target->second, node)) {
            target->second->AddChild(node);
        } else if (CNode* lf = lostFolder()) {
            lf->AddChild(node);
        }
    }
    if (CNode* lf = lostFolder()) ScanLostFolders(lf, records);
    // Every folder is read: the volume has said whether it keeps high halves.
    // The last third of the build's share of the bar is the settle step's.
    const auto base = static_cast<uint64_t>(db->m_progressBlocks.load());
    m_deletedFiles.SetProgress(m_progress, base + static_cast<uint64_t>(2 * m_progressThird),
                               base + static_cast<uint64_t>(3 * m_progressThird));
    if (!SettleDeletedFiles()) return cancel();

    std::deque<CNode*> queue{w};
    while (!queue.empty()) {
        CNode* d = queue.front();
        queue.pop_front();
        ReattachLostFolders(d);
        for (CNode* c = d->GetFirstChild(); c; c = c->GetNextSibling())
            if (c->GetProfile() && c->GetProfile()->IsFolder()) queue.push_back(c);
    }

    CRootNode* q = CreateRootNode();
    CNode* l2 = CreateSpecialFolder();
    if (!q || !l2) {
        if (q) FreeNode(q);
        if (l2) FreeNode(l2);
        return cancel();
    }
    while (CNode* child = w->GetFirstChild()) {
        w->RemoveChild(child);
        const iProfile* p = child->GetProfile();
        if (IsLostFolder(child) && p->GetName() && std::strcmp(p->GetName(), "Lost Files") == 0) {
            while (CNode* g = child->GetFirstChild()) l2->AddChild(g);
            FreeNode(child);
        } else if (IsLostFolder(child)) {
            l2->AddChild(child);
        } else {
            q->AddChild(child);
        }
    }
    q->AddChild(l2);
    FreeNode(w);
    m_workingRoot = nullptr;
    m_directories.clear();
    SettleChainsTheCopiesDisagreeOn(q);
    m_resultRoot = q;
    return q;
}
