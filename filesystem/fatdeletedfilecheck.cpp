#include "filesystem/fatdeletedfilecheck.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "device/idevice.h"
#include "filesystem/datarunlist.h"
#include "filesystem/fatclusterclaims.h"
#include "filesystem/fatprofile.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "tools/api/isearch.h"
#include "tools/api/text.h"

namespace {

// Places whose first sectors lie at most this far apart are read in one
// request: on a card reader a request costs about a millisecond, which
// buys some 32 KiB of transfer.
constexpr uint64_t kNearSectors = 64;
// Sectors one batched request covers at most.
constexpr uint64_t kMaxBatchSectors = 2048;
// A layout is read for zeros up to this many bytes; a longer one whose
// first part is all zeros is not taken to be never written.
constexpr uint64_t kMaxZeroProbeBytes = 16u << 20;
// Progress per thousand of the step: first sectors, the walks of competing
// candidates (again where the volume turns out not to keep high halves),
// the zero probes, then the walks of shared and split layouts.
constexpr uint64_t kHeadsEnd = 500;
constexpr uint64_t kFirstWalksEnd = 650;
constexpr uint64_t kCandidateWalksEnd = 700;
constexpr uint64_t kZerosEnd = 800;

CFATProfile* Fat(const CNode* node) { return node ? static_cast<CFATProfile*>(node->GetProfile()) : nullptr; }

ContentPart PartOf(ContentVerdict verdict) {
    switch (verdict) {
        case ContentVerdict::Matches: return ContentPart::Confirmed;
        case ContentVerdict::Differs: return ContentPart::Failed;
        case ContentVerdict::Unchecked: break;
    }
    return ContentPart::Unchecked;
}

bool AllZero(const uint8_t* bytes, size_t n) {
    return std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0; });
}

void FreeNode(CNode* node) {
    if (CNode* parent = node->GetParent()) parent->RemoveChild(node);
    delete node->GetProfile();
    node->SetProfile(nullptr);
    CNode::Release(node);
}

void AddMarks(CFATProfile* p, uint8_t marks) {
    if (marks) p->SetStatus(static_cast<uint8_t>(p->GetStatus() | marks));
}

// Candidates low + k x 65,536 of a volume whose last cluster is `last`, at
// most `cap`: as CFATFirstCluster::Candidates gives them, counted.
size_t CandidateCount(uint16_t low, uint64_t last, size_t cap) {
    const uint64_t first = low >= 2 ? low : uint64_t{low} + kFatHalfStep;
    if (first > last) return 0;
    return static_cast<size_t>(std::min<uint64_t>((last - first) / kFatHalfStep + 1, cap));
}

template <class T>
void SortBySector(std::vector<T>& places) {
    std::sort(places.begin(), places.end(), [](const auto& a, const auto& b) { return a.sector < b.sector; });
}

}  // namespace

CFATDeletedFileCheck::CFATDeletedFileCheck(FATVolumeLayout volume) : m_volume(std::move(volume)) {}

void CFATDeletedFileCheck::SetProgress(iSearch* progress, uint64_t from, uint64_t to) {
    m_progress = progress;
    m_from = from;
    m_to = std::max(from, to);
}

void CFATDeletedFileCheck::AddLaidOut(CNode* node, uint32_t onePiece) {
    m_known.push_back({node, Fat(node)->GetFirstCluster(), onePiece});
}

void CFATDeletedFileCheck::AddUncertain(CNode* node, uint16_t low, uint32_t guess) {
    m_uncertain.push_back({node, guess, low});
}

void CFATDeletedFileCheck::Forget() {
    m_known.clear();
    m_uncertain.clear();
    m_pending.clear();
    m_candidates.clear();
    m_firstSectorZero.clear();
    m_walked.clear();
    m_stakes.clear();
}

uint64_t CFATDeletedFileCheck::SectorOf(uint32_t cluster) const {
    return m_volume.clusterBase + static_cast<uint64_t>(cluster - 2) * m_volume.sectorsPerCluster;
}

bool CFATDeletedFileCheck::Step(uint64_t done, uint64_t total, uint64_t phaseFrom, uint64_t phaseTo) {
    if (!m_progress) return true;
    const uint64_t permille = phaseFrom + (total ? (phaseTo - phaseFrom) * std::min(done, total) / total : 0);
    m_progress->SetProgress(m_from + (m_to - m_from) * permille / 1000, 0);
    return m_progress->PumpMessages() != -1;
}

uint32_t CFATDeletedFileCheck::ExtensionOf(const CNode* node) {
    const char* name = Fat(node)->GetName();
    const char* dot = name ? std::strrchr(name, '.') : nullptr;
    const std::string extension = dot && dot[1] ? ToUpperAscii(dot + 1) : std::string();
    if (m_extensions.empty()) {
        m_extensions.emplace_back();
        m_checkable.push_back(0);
    }
    if (extension.empty()) return 0;
    const auto it = m_extensionIds.find(extension);
    if (it != m_extensionIds.end()) return it->second;
    const auto id = static_cast<uint32_t>(m_extensions.size());
    m_extensions.push_back(extension);
    m_checkable.push_back(m_checker && m_checker->CanCheck(extension) ? 1 : 0);
    m_extensionIds.emplace(extension, id);
    return id;
}

void CFATDeletedFileCheck::KnownSpans(std::vector<FATClaimSpan>& spans) const {
    for (size_t i = 0; i < m_known.size(); ++i) {
        const Known& k = m_known[i];
        const auto file = static_cast<uint32_t>(i);
        if (k.count) {
            spans.push_back({k.first, k.first + k.count, file});
            continue;
        }
        std::unique_ptr<IDataRunList> runs(Fat(k.node)->CreateDataRunList());
        for (size_t r = 0; runs && r < runs->GetCount(); ++r) {
            const DataRun& run = runs->At(r);
            if (run.m_start < 0 || run.m_length <= 0) continue;
            spans.push_back({static_cast<uint32_t>(run.m_start + 2), static_cast<uint32_t>(run.m_start + 2 + run.m_length),
                             file});
        }
    }
}

void CFATDeletedFileCheck::Prepare() {
    // Another deleted entry's known start, or its layout, may hold this
    // file's own start: the known starts sorted, and the known layouts by
    // first cluster with the furthest end so far.
    std::vector<uint32_t> starts;
    starts.reserve(m_known.size());
    for (const Known& k : m_known) starts.push_back(k.first);
    std::sort(starts.begin(), starts.end());
    std::vector<FATClaimSpan> layouts;
    layouts.reserve(m_known.size());
    KnownSpans(layouts);
    std::sort(layouts.begin(), layouts.end(),
              [](const FATClaimSpan& a, const FATClaimSpan& b) { return a.first < b.first; });
    std::vector<uint32_t> furthest(layouts.size());
    for (size_t i = 0; i < layouts.size(); ++i) furthest[i] = std::max(i ? furthest[i - 1] : 0, layouts[i].end);
    auto inLayout = [&](uint32_t c) {
        const auto k = std::upper_bound(layouts.begin(), layouts.end(), c,
                                        [](uint32_t v, const FATClaimSpan& s) { return v < s.first; }) -
                       layouts.begin();
        return k > 0 && furthest[static_cast<size_t>(k - 1)] > c;
    };

    // Every record made once, at its size.
    size_t total = 0;
    for (const UncertainEntry& u : m_uncertain) total += CandidateCount(u.low, m_volume.lastCluster, kMaxCandidates);
    m_pending.clear();
    m_pending.reserve(m_uncertain.size());
    m_candidates.clear();
    m_candidates.reserve(total);
    m_firstSectorZero.assign(total, false);
    m_walked.assign(total, false);
    for (const UncertainEntry& u : m_uncertain) {
        Pending p;
        p.node = u.node;
        p.size = Fat(u.node)->GetSize();
        p.extension = ExtensionOf(u.node);
        p.checkable = Checkable(p.extension);
        p.low = u.low;
        p.firstCandidate = static_cast<uint32_t>(m_candidates.size());
        p.unread = CandidateCount(u.low, m_volume.lastCluster, kMaxCandidates + 1) > kMaxCandidates;
        uint64_t c = u.low >= 2 ? u.low : uint64_t{u.low} + kFatHalfStep;
        for (; c <= m_volume.lastCluster && p.candidateCount < kMaxCandidates; c += kFatHalfStep) {
            FATCandidate candidate;
            candidate.cluster = static_cast<uint32_t>(c);
            candidate.inUse = m_volume.inUse(candidate.cluster);
            candidate.otherStart = std::binary_search(starts.begin(), starts.end(), candidate.cluster);
            candidate.inOtherLayout = inLayout(candidate.cluster);
            m_candidates.push_back(candidate);
            ++p.candidateCount;
        }
        p.lowIndex = p.candidateCount;
        p.guessIndex = p.candidateCount;
        const std::span<FATCandidate> candidates = CandidatesOf(p);
        for (uint16_t i = 0; i < p.candidateCount; ++i) {
            if (candidates[i].cluster == u.low) p.lowIndex = i;
            if (candidates[i].cluster == u.guess) p.guessIndex = i;
        }
        m_pending.push_back(p);
    }
}

bool CFATDeletedFileCheck::ReadHeads(HeadPass pass) {
    std::vector<Place> places;
    for (uint32_t i = 0; i < m_pending.size(); ++i) {
        const Pending& p = m_pending[i];
        // Of a file whose candidates are too many to read, only the low
        // half's own is read, for a volume that keeps high halves. Where
        // halves may be kept, a file of a type without a check needs only
        // the low half's own until the volume shows otherwise.
        const bool lowOnly = p.unread || (!p.checkable && pass == HeadPass::LowHalvesOfUnchecked);
        if (pass == HeadPass::RestOfUnchecked && (p.checkable || p.unread)) continue;
        for (uint32_t k = 0; k < p.candidateCount; ++k) {
            if (m_candidates[p.firstCandidate + k].inUse) continue;
            if (lowOnly && k != p.lowIndex) continue;
            if (pass == HeadPass::RestOfUnchecked && k == p.lowIndex) continue;
            places.push_back({SectorOf(m_candidates[p.firstCandidate + k].cluster), i, k});
        }
    }
    SortBySector(places);
    const uint32_t bps = m_volume.bytesPerSector;
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> one(bps);
    size_t at = 0;
    while (at < places.size()) {
        // One request over the places near enough to each other.
        size_t end = at + 1;
        while (end < places.size() && places[end].sector - places[end - 1].sector <= kNearSectors &&
               places[end].sector - places[at].sector < kMaxBatchSectors)
            ++end;
        const uint64_t first = places[at].sector;
        const uint64_t count = places[end - 1].sector - first + 1;
        buffer.resize(count * bps);
        ++m_reads;
        const bool read = m_volume.device && m_volume.device->Read(buffer.data(), first, count, bps);
        for (size_t j = at; j < end; ++j) {
            const Place& place = places[j];
            const uint8_t* unit = buffer.data() + (place.sector - first) * bps;
            bool ok = read;
            if (!read && end - at > 1 && m_volume.device) {  // one bad sector spoils no other place
                ++m_reads;
                ok = m_volume.device->Read(one.data(), place.sector, 1, bps);
                unit = one.data();
            }
            const Pending& p = m_pending[place.file];
            FATCandidate& c = m_candidates[p.firstCandidate + place.which];
            if (!ok) {
                if (p.checkable) c.check.head = ContentPart::Failed;
                continue;
            }
            if (p.checkable) c.check.head = PartOf(m_checker->CheckHeadBytes(unit, bps, Extension(p.extension)));
            m_firstSectorZero[p.firstCandidate + place.which] = AllZero(unit, bps);
        }
        at = end;
        if (!Step(at, places.size(), 0, kHeadsEnd)) return false;
    }
    return true;
}

FileConfirmation CFATDeletedFileCheck::Walk(iProfile* profile, uint32_t extension) {
    ++m_walks;
    // A walk for a choice at stake: from the head, checking the bytes
    // wherever the type can, never the tail alone.
    return m_checker->ProveFileContent(profile, m_volume.clusterBase, static_cast<uint8_t>(m_volume.sectorsPerCluster),
                                       Extension(extension));
}

FileConfirmation CFATDeletedFileCheck::WalkRuns(CFATDataRun* runs, int64_t size, uint32_t extension) {
    // The layout, on a record of the entry's size.
    std::unique_ptr<CFATDataRun> owned(runs);
    std::unique_ptr<CFATProfile> probe(CFATProfile::Create());
    if (!probe || !owned) {
        FileConfirmation failed;
        failed.head = ContentPart::Failed;
        return failed;
    }
    probe->SetSize(size);
    probe->SetDataRunList(owned.release());
    return Walk(probe.get(), extension);
}

bool CFATDeletedFileCheck::WalkCandidates(bool halvesMayBeKept, uint64_t phaseFrom, uint64_t phaseTo) {
    std::vector<Place> places;
    for (uint32_t i = 0; i < m_pending.size(); ++i) {
        const Pending& p = m_pending[i];
        if (!p.checkable || p.unread) continue;
        const std::span<FATCandidate> candidates = CandidatesOf(p);
        // Heads one sector could not tell are read on whatever the stake.
        const bool stake = CFATFirstCluster::AtStake(candidates, halvesMayBeKept, p.lowIndex);
        for (uint32_t k = 0; k < p.candidateCount; ++k) {
            const FATCandidate& c = candidates[k];
            if (c.inUse || c.check.head == ContentPart::Failed || m_walked[p.firstCandidate + k]) continue;
            if (stake || c.check.head == ContentPart::Unchecked)
                places.push_back({SectorOf(c.cluster), i, k});
        }
    }
    SortBySector(places);
    size_t done = 0;
    for (const Place& place : places) {
        const Pending& p = m_pending[place.file];
        FATCandidate& c = m_candidates[p.firstCandidate + place.which];
        uint8_t marks = 0;
        FileConfirmation walked = WalkRuns(m_volume.layOut(c.cluster, p.size, &marks), p.size, p.extension);
        // A head the first sector confirmed stays confirmed where the walk
        // had nothing to say of it.
        if (walked.head == ContentPart::Unchecked) walked.head = c.check.head;
        c.check = walked;
        m_walked[p.firstCandidate + place.which] = true;
        if (!Step(++done, places.size(), phaseFrom, phaseTo)) return false;
    }
    return true;
}

bool CFATDeletedFileCheck::ReadWholeLayouts() {
    std::vector<Place> places;
    for (uint32_t i = 0; i < m_pending.size(); ++i) {
        const Pending& p = m_pending[i];
        if (p.checkable) continue;
        for (uint32_t k = 0; k < p.candidateCount; ++k)
            if (m_firstSectorZero[p.firstCandidate + k] && !m_candidates[p.firstCandidate + k].neverWritten)
                places.push_back({SectorOf(m_candidates[p.firstCandidate + k].cluster), i, k});
    }
    SortBySector(places);
    const uint32_t bps = m_volume.bytesPerSector;
    const uint64_t spc = m_volume.sectorsPerCluster;
    // A run is read a piece at a time, up to this many sectors.
    const uint64_t piece = std::max<uint64_t>(spc, kMaxBatchSectors / spc * spc);
    std::vector<uint8_t> buffer(piece * bps);
    size_t done = 0;
    for (const Place& place : places) {
        const Pending& p = m_pending[place.file];
        FATCandidate& c = m_candidates[p.firstCandidate + place.which];
        uint8_t marks = 0;
        std::unique_ptr<CFATDataRun> runs(m_volume.layOut(c.cluster, p.size, &marks));
        bool zeros = runs != nullptr;
        uint64_t left = std::min<uint64_t>(static_cast<uint64_t>(p.size), kMaxZeroProbeBytes + 1);
        for (size_t r = 0; zeros && runs && r < runs->GetCount() && left > 0; ++r) {
            const DataRun& run = runs->At(r);
            uint64_t sector = SectorOf(static_cast<uint32_t>(run.m_start + 2));
            uint64_t sectors = static_cast<uint64_t>(run.m_length) * spc;
            while (zeros && sectors > 0 && left > 0) {
                const uint64_t n = std::min(sectors, piece);
                ++m_reads;
                if (!m_volume.device || !m_volume.device->Read(buffer.data(), sector, n, bps)) {
                    zeros = false;
                    break;
                }
                const uint64_t bytes = std::min<uint64_t>(n * bps, left);
                zeros = AllZero(buffer.data(), static_cast<size_t>(bytes));
                left -= bytes;
                sector += n;
                sectors -= n;
            }
        }
        // Past the probe's bound nothing is known.
        c.neverWritten = zeros && static_cast<uint64_t>(p.size) <= kMaxZeroProbeBytes;
        // Probed once: a second pass over the same candidate reads nothing.
        m_firstSectorZero[p.firstCandidate + place.which] = false;
        if (!Step(++done, places.size(), kCandidateWalksEnd, kZerosEnd)) return false;
    }
    return true;
}

void CFATDeletedFileCheck::DecideChecked(FATHighHalfSign sign) {
    for (Pending& p : m_pending) {
        if (!p.checkable || p.unread || p.candidateCount == 0) continue;
        p.choice = CFATFirstCluster::Decide(CandidatesOf(p), true, sign, p.lowIndex, p.guessIndex);
    }
}

void CFATDeletedFileCheck::DecideUnchecked(FATHighHalfSign sign) {
    for (Pending& p : m_pending) {
        if (p.candidateCount == 0) continue;
        const std::span<FATCandidate> candidates = CandidatesOf(p);
        if (p.unread) {
            // Where halves are kept, the low half's own alone decides, as if
            // it were the one candidate; otherwise nothing was read: a free
            // one, the guess first, flagged.
            if (sign == FATHighHalfSign::Kept && p.lowIndex < p.candidateCount) {
                p.choice = CFATFirstCluster::Decide(candidates.subspan(p.lowIndex, 1), p.checkable, sign, 0, 0);
                p.choice.index = p.lowIndex;
                continue;
            }
            p.choice = CFATFirstCluster::Decide(candidates, false, FATHighHalfSign::None, p.candidateCount,
                                                p.guessIndex);
            p.choice.marks |= PROFILE_STATUS_FIRST_CLUSTER_GUESSED;
            continue;
        }
        if (p.checkable) continue;
        // Where halves are kept, an entry whose low half is no cluster names none.
        if (sign == FATHighHalfSign::Kept && p.lowIndex >= p.candidateCount) {
            p.choice.index = p.candidateCount;
            continue;
        }
        p.choice = CFATFirstCluster::Decide(candidates, false, sign, p.lowIndex, p.guessIndex);
    }
}

void CFATDeletedFileCheck::ApplyUncertain() {
    for (Pending& p : m_pending) {
        CFATProfile* record = Fat(p.node);
        uint8_t marks = 0;
        CFATDataRun* runs = nullptr;
        uint32_t first = 0;
        if (p.choice.index < p.candidateCount) {
            first = m_candidates[p.firstCandidate + p.choice.index].cluster;
            runs = m_volume.layOut(first, p.size, &marks);
        }
        if (!runs) {
            FreeNode(p.node);
            continue;
        }
        record->SetFirstCluster(first);
        // A start taken for its own, not guessed, joins the files whose
        // layouts are known: where it shares clusters or passes over live
        // ones, it is weighed with them.
        if (!(p.choice.marks & PROFILE_STATUS_FIRST_CLUSTER_GUESSED))
            AddLaidOut(p.node, runs->GetCount() == 1 ? static_cast<uint32_t>(runs->At(0).m_length) : 0);
        record->SetDataRunList(runs);
        AddMarks(record, static_cast<uint8_t>(marks | p.choice.marks));
    }
    m_pending.clear();
    m_pending.shrink_to_fit();
    m_candidates.clear();
    m_candidates.shrink_to_fit();
    m_firstSectorZero.clear();
    m_firstSectorZero.shrink_to_fit();
    m_walked.clear();
    m_walked.shrink_to_fit();
}

bool CFATDeletedFileCheck::SettleKnown() {
    // Every claim: a known layout whose first cluster no live file holds (one
    // that does was laid out around live files that may be newer).
    std::vector<FATClaimSpan> spans;
    spans.reserve(m_known.size());
    KnownSpans(spans);
    std::erase_if(spans, [&](const FATClaimSpan& s) { return m_volume.inUse(m_known[s.file].first); });
    const std::vector<bool> contested = CFATClusterClaims::Contested(spans, m_known.size());

    // What is at stake: shared clusters, or a layout in pieces around live
    // clusters; a file of a checked type there is walked, a split one also
    // through its clusters taken one after another.
    m_stakes.clear();
    std::vector<Place> places;
    for (uint32_t i = 0; i < m_known.size(); ++i) {
        const Known& k = m_known[i];
        const bool pieces = k.count == 0;
        if (!contested[i] && !(pieces && !m_volume.inUse(k.first))) continue;
        Stake stake;
        stake.file = i;
        stake.pieces = pieces;
        stake.extension = ExtensionOf(k.node);
        stake.checkable = Checkable(stake.extension);
        const auto index = static_cast<uint32_t>(m_stakes.size());
        m_stakes.push_back(stake);
        if (!stake.checkable) continue;
        places.push_back({SectorOf(k.first), index, 0});
        if (pieces) places.push_back({SectorOf(k.first), index, 1});
    }
    SortBySector(places);
    // Files that name the same clusters and size walk them once.
    std::map<std::tuple<uint32_t, uint32_t, int64_t, uint32_t>, FileConfirmation> walked;
    const int64_t clusterBytes = int64_t{m_volume.sectorsPerCluster} * m_volume.bytesPerSector;
    size_t done = 0;
    for (const Place& place : places) {
        Stake& stake = m_stakes[place.file];
        const Known& k = m_known[stake.file];
        CFATProfile* p = Fat(k.node);
        const int64_t size = p->GetSize();
        const auto clusters = static_cast<uint32_t>(clusterBytes > 0 ? (size + clusterBytes - 1) / clusterBytes : 0);
        if (place.which == 0 && !stake.pieces) {
            const auto key = std::make_tuple(k.first, k.count, size, stake.extension);
            auto it = walked.find(key);
            if (it == walked.end()) it = walked.emplace(key, Walk(p, stake.extension)).first;
            stake.free = it->second;
        } else if (place.which == 0) {
            stake.free = Walk(p, stake.extension);
        } else if (uint64_t{k.first} + clusters - 1 <= m_volume.lastCluster && clusters > 0) {
            auto runs = std::make_unique<CFATDataRun>();
            runs->AddRun(DataRun{static_cast<int64_t>(k.first) - 2, static_cast<int64_t>(clusters)});
            stake.contiguous = WalkRuns(runs.release(), size, stake.extension);
            stake.contiguousRead = true;
        }
        if (!Step(++done, places.size(), kZerosEnd, 1000)) return false;
    }

    // Each one judged by its own walks, then the claims weighed.
    std::vector<uint32_t> claimant(m_known.size(), UINT32_MAX);
    std::vector<FATClaimStrength> strength;
    for (const Stake& stake : m_stakes) {
        const Known& k = m_known[stake.file];
        FATCandidate start;
        start.cluster = k.first;
        start.inUse = m_volume.inUse(k.first);
        start.check = stake.free;
        AddMarks(Fat(k.node), CFATFirstCluster::Judge(start, stake.pieces, stake.contiguousRead ? &stake.contiguous : nullptr));
        if (!contested[stake.file]) continue;
        claimant[stake.file] = static_cast<uint32_t>(strength.size());
        strength.push_back(stake.checkable ? CFATFirstCluster::StrengthOf(stake.free) : FATClaimStrength::Passes);
    }
    std::erase_if(spans, [&](const FATClaimSpan& s) { return claimant[s.file] == UINT32_MAX; });
    for (FATClaimSpan& s : spans) s.file = claimant[s.file];
    const std::vector<uint8_t> marks = CFATClusterClaims::Settle(spans, strength);
    for (const Stake& stake : m_stakes)
        if (claimant[stake.file] != UINT32_MAX) AddMarks(Fat(m_known[stake.file].node), marks[claimant[stake.file]]);
    m_stakes.clear();
    return true;
}

bool CFATDeletedFileCheck::Settle() {
    if (m_known.empty() && m_uncertain.empty()) return true;
    if (m_volume.sectorsPerCluster == 0 || m_volume.bytesPerSector == 0) {
        Forget();
        return true;
    }
    if (!m_uncertain.empty()) {
        Prepare();
        m_uncertain.clear();
        if (!ReadHeads(m_highHalfKept ? HeadPass::LowHalvesOfUnchecked : HeadPass::All) ||
            !WalkCandidates(m_highHalfKept, kHeadsEnd, kFirstWalksEnd))
            return false;
        // Checked files first: a cleared high half they prove, beside a kept
        // one, leaves the volume without a sign.
        DecideChecked(FATHighHalfSign::None);
        const bool cleared = std::any_of(m_pending.begin(), m_pending.end(), [](const Pending& p) {
            return p.checkable && p.choice.marks == 0 && p.choice.showsCleared;
        });
        const FATHighHalfSign sign = m_highHalfKept && !cleared ? FATHighHalfSign::Kept : FATHighHalfSign::None;
        if (sign == FATHighHalfSign::Kept) {
            DecideChecked(sign);
        } else if (m_highHalfKept) {
            // The low half no longer stands by the sign: what it stood
            // beside is at stake now.
            if (!WalkCandidates(false, kFirstWalksEnd, kCandidateWalksEnd)) return false;
            DecideChecked(sign);
        }
        // Files of types without a check whose other candidates were left
        // unread while halves might be kept.
        if (m_highHalfKept && sign == FATHighHalfSign::None && !ReadHeads(HeadPass::RestOfUnchecked)) return false;
        if (!ReadWholeLayouts()) return false;
        DecideUnchecked(sign);
        ApplyUncertain();
    }
    if (!SettleKnown()) return false;
    if (m_progress) m_progress->SetProgress(m_to, 0);
    Forget();
    return true;
}
