#include "filesystem/fatdeletedfilecheck.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "device/idevice.h"
#include "tools/api/workerpool.h"
#include "filesystem/datarunlist.h"
#include "filesystem/deletedfilemarks.h"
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
constexpr uint64_t kMaxBatchSectors = 256;
// A layout is read for zeros up to this many bytes; a longer one whose
// first part is all zeros is not taken to be never written.
constexpr uint64_t kMaxZeroProbeBytes = 16u << 20;
// Progress per thousand of the step: first sectors, the walks of competing
// candidates (each again where the volume turns out not to keep high
// halves), the zero probes, then the walks of shared and split layouts.
constexpr uint64_t kFirstHeadsEnd = 450;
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

void Apply(CFATProfile* p, const DeletedFileMarks& marks) {
    if (marks.add || marks.remove) p->SetStatus(marks.Apply(p->GetStatus()));
}

// Candidates low + k x 65,536 of a volume whose last cluster is `last`, at
// most `cap`: as CFATFirstCluster::Candidates gives them, counted.
size_t CandidateCount(uint16_t low, uint64_t last, size_t cap) {
    const uint64_t first = low >= 2 ? low : uint64_t{low} + kFatHalfStep;
    if (first > last) return 0;
    return static_cast<size_t>(std::min<uint64_t>((last - first) / kFatHalfStep + 1, cap));
}

// The candidates read of a file that has too many: the guess, those within
// kGuessWindow high halves of it (the order of the entries misses by a high
// half or two where a file filled a hole), nearest first, then the low
// half's own. A guess of another low half centres them on the low half's own.
std::vector<uint64_t> WindowClusters(uint16_t low, uint32_t guess, uint64_t last) {
    const uint64_t first = low >= 2 ? low : uint64_t{low} + kFatHalfStep;
    std::vector<uint64_t> out;
    if (first > last) return out;
    const uint64_t centre = (guess & 0xFFFFu) == low && guess >= first && guess <= last ? guess : first;
    out.push_back(centre);
    for (uint64_t k = 1; k <= CFATDeletedFileCheck::kGuessWindow; ++k) {
        const uint64_t step = k * kFatHalfStep;
        if (centre >= first + step) out.push_back(centre - step);
        if (centre + step <= last) out.push_back(centre + step);
    }
    if (centre != first && std::find(out.begin(), out.end(), first) == out.end()) out.push_back(first);
    return out;
}

// Places mostly come in disk order already (folders' files one after
// another): those are not sorted again.
template <class T>
void SortBySector(std::vector<T>& places) {
    const auto bySector = [](const auto& a, const auto& b) { return a.sector < b.sector; };
    if (!std::is_sorted(places.begin(), places.end(), bySector)) std::sort(places.begin(), places.end(), bySector);
}

}  // namespace

CFATDeletedFileCheck::CFATDeletedFileCheck(FATVolumeLayout volume) : m_volume(std::move(volume)) {}

void CFATDeletedFileCheck::SetProgress(iSearch* progress, uint64_t from, uint64_t to) {
    m_progress = progress;
    m_from = from;
    m_to = std::max(from, to);
}

void CFATDeletedFileCheck::AddLaidOut(CNode* node, uint32_t first, uint32_t onePiece, bool firstInUse) {
    m_known.push_back({node, first, onePiece, firstInUse});
}

size_t CFATDeletedFileCheck::AddUncertain(CNode* node, uint16_t low, uint32_t guess, uint32_t before) {
    Pending p;
    p.node = node;
    p.guess = guess;
    p.low = low;
    p.before = before;
    m_uncertain.push_back(p);
    return m_uncertain.size() - 1;
}

void CFATDeletedFileCheck::SetNeighbourAfter(size_t file, uint32_t after) {
    if (file < m_uncertain.size()) m_uncertain[file].after = after;
}

void CFATDeletedFileCheck::Forget() {
    m_known.clear();
    m_uncertain.clear();
    m_candidates.clear();
    m_firstSectorZero.clear();
    m_walked.clear();
    m_headRead.clear();
    m_stakes.clear();
    m_spans.clear();
    m_takenWalks.clear();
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
    // Files of a folder mostly share one.
    if (extension == m_extensions[m_lastExtension]) return m_lastExtension;
    const auto it = m_extensionIds.find(extension);
    if (it != m_extensionIds.end()) return m_lastExtension = it->second;
    const auto id = static_cast<uint32_t>(m_extensions.size());
    m_extensions.push_back(extension);
    m_checkable.push_back(m_checker && m_checker->CanCheck(extension) ? 1 : 0);
    m_extensionIds.emplace(extension, id);
    return m_lastExtension = id;
}

void CFATDeletedFileCheck::AddKnownSpans(size_t from) {
    std::vector<FATClaimSpan>& spans = m_spans;
    const size_t before = spans.size();
    // One span a file but for the few in pieces; room for the files whose
    // starts are still uncertain, which join later.
    spans.reserve(before + (m_known.size() - from) + m_uncertain.size());
    auto file = static_cast<uint32_t>(from);
    for (auto it = m_known.begin() + static_cast<long>(from); it != m_known.end(); ++it, ++file) {
        const Known& k = *it;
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
    // Folders are read in cluster order mostly: what comes in sorted is
    // merged, not sorted again.
    const auto byFirst = [](const FATClaimSpan& a, const FATClaimSpan& b) { return a.first < b.first; };
    const auto middle = spans.begin() + static_cast<long>(before);
    if (!std::is_sorted(middle, spans.end(), byFirst)) std::sort(middle, spans.end(), byFirst);
    std::inplace_merge(spans.begin(), middle, spans.end(), byFirst);
}

bool CFATDeletedFileCheck::IsKnownStart(uint32_t cluster) const {
    const auto k = std::lower_bound(m_spans.begin(), m_spans.end(), cluster,
                                    [](const FATClaimSpan& s, uint32_t v) { return s.first < v; });
    for (auto it = k; it != m_spans.end() && it->first == cluster; ++it)
        if (m_known[it->file].first == cluster) return true;
    return false;
}

void CFATDeletedFileCheck::Prepare() {
    // Every record made once, at its size.
    size_t total = 0;
    for (Pending& p : m_uncertain) {
        p.unread = CandidateCount(p.low, m_volume.lastCluster, kMaxCandidates + 1) > kMaxCandidates;
        total += p.unread ? WindowClusters(p.low, p.guess, m_volume.lastCluster).size()
                          : CandidateCount(p.low, m_volume.lastCluster, kMaxCandidates);
    }
    m_candidates.clear();
    m_candidates.reserve(total);
    m_firstSectorZero.assign(total, false);
    m_walked.assign(total, false);
    m_headRead.assign(total, false);
    std::vector<uint64_t> clusters;
    clusters.reserve(kMaxCandidates);
    for (Pending& p : m_uncertain) {
        p.extension = ExtensionOf(p.node);
        p.checkable = Checkable(p.extension);
        p.firstCandidate = static_cast<uint32_t>(m_candidates.size());
        clusters.clear();
        if (p.unread) {
            clusters = WindowClusters(p.low, p.guess, m_volume.lastCluster);
        } else {
            const uint64_t first = p.low >= 2 ? p.low : uint64_t{p.low} + kFatHalfStep;
            for (uint64_t c = first; c <= m_volume.lastCluster && clusters.size() < kMaxCandidates; c += kFatHalfStep)
                clusters.push_back(c);
        }
        for (const uint64_t c : clusters) {
            FATCandidate candidate;
            candidate.cluster = static_cast<uint32_t>(c);
            candidate.inUse = m_volume.inUse(candidate.cluster);
            // Another deleted entry's known start may be this file's own,
            // taken. (Types without a check ask more, and later.)
            if (p.checkable) candidate.otherStart = IsKnownStart(candidate.cluster);
            m_candidates.push_back(candidate);
            ++p.candidateCount;
        }
        p.lowIndex = p.candidateCount;
        p.guessIndex = p.candidateCount;
        const std::span<FATCandidate> candidates = CandidatesOf(p);
        for (uint16_t i = 0; i < p.candidateCount; ++i) {
            if (candidates[i].cluster == p.low) p.lowIndex = i;
            if (candidates[i].cluster == p.guess) p.guessIndex = i;
        }
        // Files of a folder are mostly written one after another: a
        // neighbour whose own start has a high half of 0 agrees that the 0
        // is this entry's own.
        const auto sameHigh = [](uint32_t start) { return start >= 2 && (start >> 16) == 0; };
        p.neighboursAgree = sameHigh(p.before) || sameHigh(p.after);
    }
}

void CFATDeletedFileCheck::MarkClaimedCandidates() {
    // The known layouts by first cluster, with the furthest end so far: a
    // candidate inside one is another deleted file's cluster.
    const std::vector<FATClaimSpan>& layouts = m_spans;
    std::vector<uint32_t> furthest(layouts.size());
    for (size_t i = 0; i < layouts.size(); ++i) furthest[i] = std::max(i ? furthest[i - 1] : 0u, layouts[i].end);
    for (const Pending& p : m_uncertain) {
        if (p.checkable) continue;
        for (FATCandidate& c : CandidatesOf(p)) {
            const auto k = std::upper_bound(layouts.begin(), layouts.end(), c.cluster,
                                            [](uint32_t v, const FATClaimSpan& s) { return v < s.first; }) -
                           layouts.begin();
            c.inOtherLayout = k > 0 && furthest[static_cast<size_t>(k - 1)] > c.cluster;
            c.otherStart = IsKnownStart(c.cluster);
        }
    }
}

bool CFATDeletedFileCheck::ReadHeads(bool halvesMayBeKept, uint64_t phaseFrom, uint64_t phaseTo) {
    // Which candidates to read, each once. Of a file whose candidates are
    // too many to read, those of its window, once the volume shows no sign
    // of kept halves. Where halves may be kept, a file of a type without a
    // check needs only the low half's own, and one of a checked type no
    // other entry's start, until the volume shows otherwise.
    // A checked file whose other candidates are all in use or other
    // entries' starts reads nothing: the low half is its start, proven when
    // its bytes are read anyway.
    auto rivals = [&](const Pending& p) {
        for (uint32_t k = 0; k < p.candidateCount; ++k) {
            const FATCandidate& c = m_candidates[p.firstCandidate + k];
            if (k != p.lowIndex && !c.inUse && !c.otherStart) return true;
        }
        return false;
    };
    auto wanted = [&](const Pending& p, uint32_t k, const FATCandidate& c) {
        if (c.inUse || m_headRead[p.firstCandidate + k]) return false;
        // A low half found never written stands by no sign: every candidate.
        const bool kept = halvesMayBeKept && !p.lowUntrusted;
        // Where halves may be kept, the low half alone decides a file of a
        // type without a check (its first sector is read, for whether it
        // was ever written: zeros prove nothing), and a checked one with
        // too many candidates: nothing to read.
        // A file of a type without a check whose neighbours in its folder
        // start by the low half's high half: its low half's own, for
        // whether it was ever written. Others: every candidate.
        if (kept && !p.checkable) return k == p.lowIndex || !p.neighboursAgree;
        // A checked file of too many candidates: its low half's own, whose
        // head and walk tell whether it stands.
        if (kept && p.unread) return k == p.lowIndex;
        if (p.unread) return true;
        if (!kept) return true;
        return (k == p.lowIndex || !c.otherStart) && (p.lowIndex >= p.candidateCount || rivals(p));
    };
    size_t count = 0;
    for (const Pending& p : m_uncertain)
        for (uint32_t k = 0; k < p.candidateCount; ++k) count += wanted(p, k, m_candidates[p.firstCandidate + k]);
    std::vector<Place> places;
    places.reserve(count);
    uint32_t i = 0;
    for (auto it = m_uncertain.begin(); it != m_uncertain.end(); ++it, ++i) {
        for (uint32_t k = 0; k < it->candidateCount; ++k) {
            const FATCandidate& c = m_candidates[it->firstCandidate + k];
            if (wanted(*it, k, c)) places.push_back({SectorOf(c.cluster), i, k});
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
            const Pending& p = m_uncertain[place.file];
            FATCandidate& c = m_candidates[p.firstCandidate + place.which];
            if (!ok) {
                m_headRead[p.firstCandidate + place.which] = true;
                if (p.checkable) c.check.head = ContentPart::Failed;
                continue;
            }
            m_headRead[p.firstCandidate + place.which] = true;
            if (p.checkable) c.check.head = PartOf(m_checker->CheckHeadBytes(unit, bps, Extension(p.extension)));
            m_firstSectorZero[p.firstCandidate + place.which] = AllZero(unit, bps);
        }
        at = end;
        if (!Step(at, places.size(), phaseFrom, phaseTo)) return false;
    }
    return true;
}

CFATDeletedFileCheck::WalkJob CFATDeletedFileCheck::RecordJob(const iProfile* profile, uint32_t extension) {
    WalkJob job;
    job.profile = profile;
    job.extension = extension;
    return job;
}

CFATDeletedFileCheck::WalkJob CFATDeletedFileCheck::LayoutJob(CFATDataRun* runs, int64_t size, uint32_t extension) {
    // The layout, on a record of the entry's size.
    std::unique_ptr<CFATDataRun> owned(runs);
    WalkJob job;
    job.extension = extension;
    job.probe.reset(CFATProfile::Create());
    if (!job.probe || !owned) {
        job.probe.reset();
        return job;  // nothing to walk: its head fails
    }
    job.probe->SetSize(size);
    job.probe->SetDataRunList(owned.release());
    job.profile = job.probe.get();
    return job;
}

FileConfirmation CFATDeletedFileCheck::Walk(IFileContentChecker& checker, const WalkJob& job) const {
    if (!job.profile) {
        FileConfirmation failed;
        failed.head = ContentPart::Failed;
        return failed;
    }
    // A walk for a choice at stake: from the head, checking the bytes
    // wherever the type can, never the tail alone.
    return checker.ProveFileContent(const_cast<iProfile*>(job.profile), m_volume.clusterBase,
                                    static_cast<uint8_t>(m_volume.sectorsPerCluster), Extension(job.extension));
}

bool CFATDeletedFileCheck::RunWalks(std::vector<WalkJob>& jobs, uint64_t phaseFrom, uint64_t phaseTo) {
    m_walks += jobs.size();
    const size_t total = jobs.size();
    // One checker of its own per worker; a checker that cannot be shared
    // walks one layout after another here.
    std::vector<std::unique_ptr<IFileContentChecker>> checkers;
    const size_t threads = total > 1 ? std::min(CWorkerPool::Cores(), total) : 1;
    for (size_t w = 0; threads > 1 && w < threads; ++w) {
        std::unique_ptr<IFileContentChecker> one = m_checker->CloneForWorker();
        if (!one) {
            checkers.clear();
            break;
        }
        checkers.push_back(std::move(one));
    }
    if (checkers.empty()) {
        for (size_t j = 0; j < total; ++j) {
            jobs[j].result = Walk(*m_checker, jobs[j]);
            if (!Step(j + 1, total, phaseFrom, phaseTo)) return false;
        }
        return true;
    }
    // Walks decode pictures and inflate streams: each on a core of its own,
    // taken in disk order. The bar moves and the cancel is heard here; a
    // cancel stops the walks running within their next piece.
    std::atomic<bool> stop{false};
    std::atomic<size_t> done{0};
    for (auto& checker : checkers) checker->SetStopFlag(&stop);
    bool cancelled = false;
    {
        CWorkerPool pool(checkers.size());
        for (size_t j = 0; j < total; ++j) {
            pool.Post([&, j](size_t worker) {
                if (!stop.load(std::memory_order_relaxed)) jobs[j].result = Walk(*checkers[worker], jobs[j]);
                done.fetch_add(1, std::memory_order_relaxed);
            });
        }
        while (!pool.WaitBelow(1, 50)) {
            if (!cancelled && !Step(done.load(), total, phaseFrom, phaseTo)) {
                cancelled = true;
                stop = true;
            }
        }
    }
    return !cancelled && Step(total, total, phaseFrom, phaseTo);
}

bool CFATDeletedFileCheck::WalkCandidates(bool halvesMayBeKept, uint64_t phaseFrom, uint64_t phaseTo) {
    std::vector<Place> places;
    for (uint32_t i = 0; i < m_uncertain.size(); ++i) {
        const Pending& p = m_uncertain[i];
        if (!p.checkable) continue;
        const std::span<FATCandidate> candidates = CandidatesOf(p);
        // Heads one sector could not tell are read on whatever the stake.
        // Of a window only proof counts: every head there is walked.
        const bool stake = p.unread || CFATFirstCluster::AtStake(candidates, halvesMayBeKept, p.lowIndex);
        for (uint32_t k = 0; k < p.candidateCount; ++k) {
            const FATCandidate& c = candidates[k];
            const uint32_t at = p.firstCandidate + k;
            if (c.inUse || c.check.head == ContentPart::Failed || m_walked[at] || !m_headRead[at]) continue;
            if (stake || c.check.head == ContentPart::Unchecked)
                places.push_back({SectorOf(c.cluster), i, k});
        }
    }
    SortBySector(places);
    std::vector<WalkJob> jobs;
    jobs.reserve(places.size());
    for (const Place& place : places) {
        const Pending& p = m_uncertain[place.file];
        const FATCandidate& c = m_candidates[p.firstCandidate + place.which];
        uint8_t marks = 0;
        const int64_t size = Fat(p.node)->GetSize();
        jobs.push_back(LayoutJob(m_volume.layOut(c.cluster, size, &marks), size, p.extension));
    }
    if (!RunWalks(jobs, phaseFrom, phaseTo)) return false;
    for (size_t j = 0; j < places.size(); ++j) {
        const Place& place = places[j];
        const Pending& p = m_uncertain[place.file];
        FATCandidate& c = m_candidates[p.firstCandidate + place.which];
        FileConfirmation walked = jobs[j].result;
        // A head the first sector confirmed stays confirmed where the walk
        // had nothing to say of it.
        if (walked.head == ContentPart::Unchecked) walked.head = c.check.head;
        c.check = walked;
        m_walked[p.firstCandidate + place.which] = true;
    }
    return true;
}

bool CFATDeletedFileCheck::ReadWholeLayouts(uint64_t phaseFrom, uint64_t phaseTo) {
    std::vector<Place> places;
    for (uint32_t i = 0; i < m_uncertain.size(); ++i) {
        const Pending& p = m_uncertain[i];
        if (p.checkable) continue;
        for (uint32_t k = 0; k < p.candidateCount; ++k)
            if (m_firstSectorZero[p.firstCandidate + k] && !m_candidates[p.firstCandidate + k].neverWritten)
                places.push_back({SectorOf(m_candidates[p.firstCandidate + k].cluster), i, k});
    }
    if (places.empty()) return true;
    SortBySector(places);
    const uint32_t bps = m_volume.bytesPerSector;
    const uint64_t spc = m_volume.sectorsPerCluster;
    // A run is read a piece at a time, up to this many sectors.
    const uint64_t piece = std::max<uint64_t>(spc, kMaxBatchSectors / spc * spc);
    std::vector<uint8_t> buffer(piece * bps);
    size_t done = 0;
    for (const Place& place : places) {
        const Pending& p = m_uncertain[place.file];
        FATCandidate& c = m_candidates[p.firstCandidate + place.which];
        uint8_t marks = 0;
        const int64_t size = Fat(p.node)->GetSize();
        std::unique_ptr<CFATDataRun> runs(m_volume.layOut(c.cluster, size, &marks));
        bool zeros = runs != nullptr;
        uint64_t left = std::min<uint64_t>(static_cast<uint64_t>(size), kMaxZeroProbeBytes + 1);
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
        c.neverWritten = zeros && static_cast<uint64_t>(size) <= kMaxZeroProbeBytes;
        // Probed once: a second pass over the same candidate reads nothing.
        m_firstSectorZero[p.firstCandidate + place.which] = false;
        if (!Step(++done, places.size(), phaseFrom, phaseTo)) return false;
    }
    return true;
}

// A choice among a window's candidates: others were never read, so only a
// proven one is the file's for certain.
FATFirstClusterChoice WithinWindow(FATFirstClusterChoice choice, std::span<const FATCandidate> candidates) {
    const bool proven = choice.index < candidates.size() && candidates[choice.index].check.Proven();
    if (!proven || choice.marks != 0) choice.marks |= PROFILE_STATUS_FIRST_CLUSTER_GUESSED;
    return choice;
}

void CFATDeletedFileCheck::DecideChecked(FATHighHalfSign sign) {
    for (Pending& p : m_uncertain) {
        if (!p.checkable || p.candidateCount == 0) continue;
        // Where halves are kept, a window's low half decides (below).
        if (p.unread && sign == FATHighHalfSign::Kept && !p.lowUntrusted) continue;
        if (!p.unread) {
            p.Choose(CFATFirstCluster::Decide(CandidatesOf(p), true, sign, p.lowIndex, p.guessIndex));
            continue;
        }
        // A window lies nearest first: no low half goes before the rest.
        p.Choose(WithinWindow(CFATFirstCluster::Decide(CandidatesOf(p), true, FATHighHalfSign::None,
                                                       p.candidateCount, p.guessIndex),
                              CandidatesOf(p)));
    }
}

void CFATDeletedFileCheck::DecideUnchecked(FATHighHalfSign sign) {
    for (Pending& p : m_uncertain) {
        if (p.candidateCount == 0) continue;
        const std::span<FATCandidate> candidates = CandidatesOf(p);
        if (p.unread) {
            // Where halves are kept, the low half's own alone decides, as if
            // it were the one candidate; otherwise its window was read (a
            // checked type's decided above) and decides, flagged.
            if (sign == FATHighHalfSign::Kept && p.lowIndex < p.candidateCount && !p.lowUntrusted) {
                FATFirstClusterChoice choice =
                    CFATFirstCluster::Decide(candidates.subspan(p.lowIndex, 1), p.checkable, sign, 0, 0);
                choice.index = p.lowIndex;
                p.Choose(choice);
                continue;
            }
            if (p.checkable && (sign == FATHighHalfSign::None || p.lowUntrusted)) continue;
            p.Choose(WithinWindow(
                CFATFirstCluster::Decide(candidates, false, FATHighHalfSign::None, p.candidateCount, p.guessIndex),
                candidates));
            continue;
        }
        if (p.checkable) continue;
        // Where halves are kept, an entry whose low half is no cluster names none.
        if (sign == FATHighHalfSign::Kept && p.lowIndex >= p.candidateCount) {
            p.choiceIndex = p.candidateCount;
            continue;
        }
        if (p.lowUntrusted) {
            // Its low half a guess among the others: taken or not, flagged.
            FATFirstClusterChoice choice =
                CFATFirstCluster::Decide(candidates, false, FATHighHalfSign::None, p.lowIndex, p.guessIndex);
            choice.marks |= PROFILE_STATUS_FIRST_CLUSTER_GUESSED;
            p.Choose(choice);
            continue;
        }
        p.Choose(CFATFirstCluster::Decide(candidates, false, sign, p.lowIndex, p.guessIndex));
    }
}

void CFATDeletedFileCheck::ApplyUncertain() {
    // The choices first, so that the candidates are gone before the
    // layouts are made: the tree grows by them while this runs.
    for (Pending& p : m_uncertain) {
        const bool chosen = p.choiceIndex < p.candidateCount;
        const FATCandidate* c = chosen ? &m_candidates[p.firstCandidate + p.choiceIndex] : nullptr;
        p.guess = c ? c->cluster : 0;
        p.unread = c && c->inUse;  // from here on: the chosen start is in use
        p.proven = c && !c->inUse && c->check.Proven();
        p.walked = c && !c->inUse && m_walked[p.firstCandidate + p.choiceIndex];
        if (p.walked) m_takenWalks[p.node] = c->check;
        // Zeros prove nothing: a file whose bytes were never written there
        // (or a preallocated one) cannot be confirmed.
        if (c && !c->inUse && c->neverWritten) p.choiceMarks |= PROFILE_STATUS_NOT_CONFIRMED;
    }
    m_candidates = {};
    m_firstSectorZero = {};
    m_walked = {};
    m_headRead = {};
    const size_t known = m_known.size();
    while (!m_uncertain.empty()) {
        const Pending p = m_uncertain.front();
        m_uncertain.pop_front();
        CFATProfile* record = Fat(p.node);
        uint8_t marks = 0;
        CFATDataRun* runs = p.guess ? m_volume.layOut(p.guess, record->GetSize(), &marks) : nullptr;
        if (!runs) {
            FreeNode(p.node);
            continue;
        }
        record->SetFirstCluster(p.guess);
        // A start taken for its own, not guessed, joins the files whose
        // layouts are known: where it shares clusters or passes over live
        // ones, it is weighed with them.
        if (!(p.choiceMarks & PROFILE_STATUS_FIRST_CLUSTER_GUESSED))
            AddLaidOut(p.node, p.guess, runs->GetCount() == 1 ? static_cast<uint32_t>(runs->At(0).m_length) : 0,
                       p.unread);
        record->SetDataRunList(runs);
        DeletedFileEvidence decided;
        decided.status = record->GetStatus();
        decided.decided = static_cast<uint8_t>(marks | p.choiceMarks);
        Apply(record, ComposeDeletedFileMarks(decided));
        // Its walk proved the very layout it is given, or gave its marks:
        // reading the same bytes again tells nothing new.
        if (p.proven && (record->GetStatus() & PROFILE_STATUS_DOUBTFUL) == 0)
            record->SetProof(CProfileBase::Proof::Proven);
        else if (p.walked)
            record->SetProof(CProfileBase::Proof::Marked);
    }
    AddKnownSpans(known);
}

bool CFATDeletedFileCheck::SettleKnown() {
    // Every claim: a known layout whose first cluster no live file holds (one
    // that does was laid out around live files that may be newer).
    std::vector<FATClaimSpan> spans = std::move(m_spans);
    m_spans.clear();
    std::erase_if(spans, [&](const FATClaimSpan& s) { return m_known[s.file].firstInUse; });
    // Entries naming the same first cluster and size name one file (a file
    // sent to the Recycle Bin of a fixed volume leaves its entry renamed
    // away and the bin's, both deleted once the bin is emptied): one claim.
    std::vector<uint32_t> same(m_known.size());
    {
        // Sorted once, no node a file: a volume may hold a hundred thousand.
        struct Key {
            uint32_t first;
            int64_t size;
            uint32_t file;
        };
        std::vector<Key> keys;
        keys.reserve(m_known.size());
        uint32_t f = 0;
        for (auto it = m_known.begin(); it != m_known.end(); ++it, ++f)
            keys.push_back({it->first, Fat(it->node)->GetSize(), f});
        std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
            return std::tie(a.first, a.size, a.file) < std::tie(b.first, b.size, b.file);
        });
        for (size_t i = 0; i < keys.size(); ++i)
            same[keys[i].file] = i > 0 && keys[i].first == keys[i - 1].first && keys[i].size == keys[i - 1].size
                                     ? same[keys[i - 1].file]
                                     : keys[i].file;
    }
    for (FATClaimSpan& s : spans) s.file = same[s.file];
    const std::vector<bool> contested = CFATClusterClaims::Contested(spans, m_known.size());

    // What is at stake: shared clusters, or a layout in pieces around live
    // clusters; a file of a checked type there is walked, a split one also
    // through its clusters taken one after another.
    m_stakes.clear();
    std::vector<Place> places;
    uint32_t i = 0;
    for (auto it = m_known.begin(); it != m_known.end(); ++it, ++i) {
        const Known& k = *it;
        const bool pieces = k.count == 0;
        if (!contested[same[i]] && !(pieces && !k.firstInUse)) continue;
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
    std::map<std::tuple<uint32_t, uint32_t, int64_t, uint32_t>, size_t> sameLayout;
    std::vector<WalkJob> jobs;
    std::vector<size_t> jobOf(places.size(), SIZE_MAX);
    const int64_t clusterBytes = int64_t{m_volume.sectorsPerCluster} * m_volume.bytesPerSector;
    for (size_t j = 0; j < places.size(); ++j) {
        const Place& place = places[j];
        const Stake& stake = m_stakes[place.file];
        const Known& k = m_known[stake.file];
        CFATProfile* p = Fat(k.node);
        const int64_t size = p->GetSize();
        const auto clusters = static_cast<uint32_t>(clusterBytes > 0 ? (size + clusterBytes - 1) / clusterBytes : 0);
        if (place.which == 0) {
            // Walked already where it was taken among candidates.
            if (const auto taken = m_takenWalks.find(k.node); taken != m_takenWalks.end()) {
                m_stakes[place.file].free = taken->second;
                continue;
            }
            if (!stake.pieces) {
                const auto key = std::make_tuple(k.first, k.count, size, stake.extension);
                const auto [it, added] = sameLayout.emplace(key, jobs.size());
                if (!added) {
                    jobOf[j] = it->second;
                    continue;
                }
            }
            jobOf[j] = jobs.size();
            jobs.push_back(RecordJob(p, stake.extension));
        } else if (uint64_t{k.first} + clusters - 1 <= m_volume.lastCluster && clusters > 0) {
            auto runs = std::make_unique<CFATDataRun>();
            runs->AddRun(DataRun{static_cast<int64_t>(k.first) - 2, static_cast<int64_t>(clusters)});
            jobOf[j] = jobs.size();
            jobs.push_back(LayoutJob(runs.release(), size, stake.extension));
        }
    }
    constexpr uint64_t kWalksEnd = (kZerosEnd + 1000) / 2;
    if (!RunWalks(jobs, kZerosEnd, kWalksEnd)) return false;
    for (size_t j = 0; j < places.size(); ++j) {
        // Many files may share one walk: the bar moves, and a cancel is
        // heard, file by file.
        if (!Step(j + 1, places.size(), kWalksEnd, 1000)) return false;
        if (jobOf[j] == SIZE_MAX) continue;
        Stake& stake = m_stakes[places[j].file];
        if (places[j].which == 0) {
            stake.free = jobs[jobOf[j]].result;
        } else {
            stake.contiguous = jobs[jobOf[j]].result;
            stake.contiguousRead = true;
        }
    }

    // Each one judged by its own walks, then the claims weighed.
    std::vector<uint32_t> claimant(m_known.size(), UINT32_MAX);  // by group
    std::vector<bool> claims(m_known.size(), false);
    std::vector<FATClaimStrength> strength;
    for (const Stake& stake : m_stakes) {
        const Known& k = m_known[stake.file];
        FATCandidate start;
        start.cluster = k.first;
        start.inUse = k.firstInUse;
        start.check = stake.free;
        CFATProfile* record = Fat(k.node);
        // Its own walks (a start that waited for its proof is walked here
        // after all where its layout is at stake).
        DeletedFileEvidence walked;
        walked.status = record->GetStatus();
        walked.decided =
            CFATFirstCluster::Judge(start, stake.pieces, stake.contiguousRead ? &stake.contiguous : nullptr);
        walked.check = stake.checkable ? &stake.free : nullptr;
        Apply(record, ComposeDeletedFileMarks(walked));
        // Its layout walked: the marks it gave are those a read of the same
        // bytes would give (the claims below add none a read takes back).
        const bool walkedFree = stake.free.head != ContentPart::Unchecked || stake.free.end != ContentPart::Unchecked;
        if (stake.checkable && walkedFree && !start.inUse)
            record->SetProof(stake.free.Proven() ? CProfileBase::Proof::Proven : CProfileBase::Proof::Marked);
        // A start found guessed after all claims nothing, as one guessed
        // when it was taken.
        const uint32_t group = same[stake.file];
        if (!contested[group] || (record->GetStatus() & PROFILE_STATUS_FIRST_CLUSTER_GUESSED)) continue;
        claims[stake.file] = true;
        // One file's entries claim as strongly as the strongest check of it.
        const FATClaimStrength own =
            stake.checkable ? CFATFirstCluster::StrengthOf(stake.free) : FATClaimStrength::Passes;
        if (claimant[group] == UINT32_MAX) {
            claimant[group] = static_cast<uint32_t>(strength.size());
            strength.push_back(own);
        } else {
            strength[claimant[group]] = std::max(strength[claimant[group]], own);
        }
    }
    std::erase_if(spans, [&](const FATClaimSpan& s) { return claimant[s.file] == UINT32_MAX; });
    for (FATClaimSpan& s : spans) s.file = claimant[s.file];
    const std::vector<uint8_t> marks = CFATClusterClaims::Settle(spans, strength);
    for (const Stake& stake : m_stakes) {
        if (!claims[stake.file]) continue;
        CFATProfile* record = Fat(m_known[stake.file].node);
        DeletedFileEvidence claimed;
        claimed.status = record->GetStatus();
        claimed.claims = marks[claimant[same[stake.file]]];
        Apply(record, ComposeDeletedFileMarks(claimed));
    }
    m_stakes.clear();
    return true;
}

bool CFATDeletedFileCheck::Settle() {
    if (m_known.empty() && m_uncertain.empty()) return true;
    if (m_volume.sectorsPerCluster == 0 || m_volume.bytesPerSector == 0) {
        Forget();
        return true;
    }
    AddKnownSpans(0);
    if (!m_uncertain.empty()) {
        Prepare();
        if (!ReadHeads(m_highHalfKept, 0, kFirstHeadsEnd) || !WalkCandidates(m_highHalfKept, kHeadsEnd, kFirstWalksEnd))
            return false;
        // Checked files first: a cleared high half they prove, beside a kept
        // one, leaves the volume without a sign.
        DecideChecked(FATHighHalfSign::None);
        const bool cleared = std::any_of(m_uncertain.begin(), m_uncertain.end(), [](const Pending& p) {
            return p.checkable && p.choiceMarks == 0 && p.showsCleared;
        });
        const FATHighHalfSign sign = m_highHalfKept && !cleared ? FATHighHalfSign::Kept : FATHighHalfSign::None;
        if (m_highHalfKept && sign == FATHighHalfSign::None) {
            // The low half no longer stands by the sign: the candidates
            // left unread beside it are read, and what it stood beside is
            // at stake now.
            if (!ReadHeads(false, kFirstHeadsEnd, kHeadsEnd) ||
                !WalkCandidates(false, kFirstWalksEnd, kCandidateWalksEnd))
                return false;
        }
        DecideChecked(sign);
        if (!ReadWholeLayouts(kCandidateWalksEnd, kZerosEnd)) return false;
        // A kept high half is evidence of its own entry only. Where the
        // volume keeps halves, a file of a type without a check whose low
        // half was never written may have lost its high half: its low half
        // is one candidate among the others, read now.
        // So is a low half its neighbours in the folder do not start by
        // (nor, none known) where another candidate holds written bytes no
        // other deleted file claims: a stick used on two systems.
        bool untrusted = false;
        if (sign == FATHighHalfSign::Kept) {
            MarkClaimedCandidates();
            for (Pending& p : m_uncertain) {
                if (p.lowIndex >= p.candidateCount) continue;
                const FATCandidate& low = m_candidates[p.firstCandidate + p.lowIndex];
                if (p.checkable) {
                    // A window's low half that does not pass is one
                    // candidate among the window's (others read fewer
                    // candidates and weighed them all above).
                    if (p.unread && !low.inUse &&
                        (low.check.head == ContentPart::Failed || low.check.end == ContentPart::Failed))
                        p.lowUntrusted = untrusted = true;
                    continue;
                }
                bool another = false;
                for (uint32_t k = 0; k < p.candidateCount && !p.neighboursAgree && !another; ++k) {
                    const FATCandidate& c = m_candidates[p.firstCandidate + k];
                    another = k != p.lowIndex && m_headRead[p.firstCandidate + k] && !c.inUse && !c.neverWritten &&
                              !c.otherStart && !c.inOtherLayout;
                }
                if (!low.inUse && (low.neverWritten || another)) p.lowUntrusted = untrusted = true;
            }
            if (untrusted) {
                if (!ReadHeads(true, kZerosEnd, kZerosEnd) || !WalkCandidates(true, kZerosEnd, kZerosEnd) ||
                    !ReadWholeLayouts(kZerosEnd, kZerosEnd))
                    return false;
                DecideChecked(sign);
            }
        }
        // Where the low half does not stand by the sign, a candidate of a
        // type without a check is weighed by what other deleted files hold.
        if (sign == FATHighHalfSign::None || untrusted) MarkClaimedCandidates();
        DecideUnchecked(sign);
        ApplyUncertain();
    }
    if (!SettleKnown()) return false;
    if (m_progress) m_progress->SetProgress(m_to, 0);
    Forget();
    return true;
}
