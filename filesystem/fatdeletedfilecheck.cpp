#include "filesystem/fatdeletedfilecheck.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "device/idevice.h"
#include "filesystem/datarunlist.h"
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
// Progress per thousand of the step: first sectors, ends, whole layouts.
constexpr uint64_t kHeadsEnd = 600;
constexpr uint64_t kEndsEnd = 900;

CFATProfile* Fat(const CNode* node) { return node ? static_cast<CFATProfile*>(node->GetProfile()) : nullptr; }

std::string UpperExtension(const char* name) {
    const char* dot = name ? std::strrchr(name, '.') : nullptr;
    return dot && dot[1] ? ToUpperAscii(dot + 1) : std::string();
}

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

// When the file came onto the volume: a copy keeps its write time and gets
// a new creation time, so the later of the two.
FILETIME Arrival(const CFATProfile* p) {
    FILETIME written = 0;
    FILETIME created = 0;
    p->GetWriteTime(&written);
    p->GetCreationTime(&created);
    return std::max(written, created);
}

}  // namespace

CFATDeletedFileCheck::CFATDeletedFileCheck(FATVolumeLayout volume) : m_volume(std::move(volume)) {}

void CFATDeletedFileCheck::SetProgress(iSearch* progress, uint64_t from, uint64_t to) {
    m_progress = progress;
    m_from = from;
    m_to = std::max(from, to);
}

void CFATDeletedFileCheck::AddLaidOut(CNode* node) {
    File f;
    f.node = node;
    m_files.push_back(std::move(f));
}

void CFATDeletedFileCheck::AddUncertain(CNode* node, uint16_t low, uint32_t guess) {
    File f;
    f.node = node;
    f.uncertain = true;
    f.low = low;
    f.guessIndex = guess;  // a cluster until Prepare makes it an index
    m_files.push_back(std::move(f));
}

void CFATDeletedFileCheck::Forget() {
    m_files.clear();
    m_headsUndecided.clear();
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

void CFATDeletedFileCheck::Prepare() {
    // Another deleted entry's known start may be this file's own, taken.
    std::vector<uint32_t> starts;
    for (File& f : m_files) {
        CFATProfile* p = Fat(f.node);
        f.size = p->GetSize();
        f.extension = UpperExtension(p->GetName());
        f.checkable = m_checker && !f.extension.empty() && m_checker->CanCheck(f.extension);
        if (!f.uncertain) {
            const uint32_t first = p->GetFirstCluster();
            starts.push_back(first);
            FATCandidate c;
            c.cluster = first;
            c.inUse = m_volume.inUse(first);
            f.candidates.push_back(c);
            continue;
        }
        const auto guess = static_cast<uint32_t>(f.guessIndex);
        const std::vector<uint32_t> clusters =
            CFATFirstCluster::Candidates(f.low, m_volume.lastCluster, kMaxCandidates + 1);
        f.unread = clusters.size() > kMaxCandidates;
        for (size_t i = 0; i < clusters.size() && i < kMaxCandidates; ++i) {
            FATCandidate c;
            c.cluster = clusters[i];
            c.inUse = m_volume.inUse(clusters[i]);
            f.candidates.push_back(c);
        }
        f.lowIndex = f.candidates.size();
        f.guessIndex = f.candidates.size();
        for (size_t i = 0; i < f.candidates.size(); ++i) {
            if (f.candidates[i].cluster == f.low) f.lowIndex = i;
            if (f.candidates[i].cluster == guess) f.guessIndex = i;
        }
        f.firstSectorZero.assign(f.candidates.size(), false);
    }
    std::sort(starts.begin(), starts.end());
    for (File& f : m_files) {
        if (!f.uncertain) continue;
        for (FATCandidate& c : f.candidates) c.otherStart = std::binary_search(starts.begin(), starts.end(), c.cluster);
    }
}

bool CFATDeletedFileCheck::ReadHeads() {
    m_headsUndecided.clear();
    std::vector<Place> places;
    for (uint32_t i = 0; i < m_files.size(); ++i) {
        const File& f = m_files[i];
        // A known start of a type without a check tells nothing. Of a file
        // whose candidates are too many to read, only the low half's own is
        // read, for a volume that keeps high halves.
        if (!f.uncertain && !f.checkable) continue;
        for (uint32_t k = 0; k < f.candidates.size(); ++k)
            if (!f.candidates[k].inUse && (!f.unread || k == f.lowIndex))
                places.push_back({SectorOf(f.candidates[k].cluster), i, k});
    }
    std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return a.sector < b.sector; });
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
            File& f = m_files[place.file];
            FATCandidate& c = f.candidates[place.candidate];
            if (!ok) {
                if (f.checkable) c.head = ContentPart::Failed;
                continue;
            }
            if (f.checkable) {
                c.head = PartOf(m_checker->CheckHeadBytes(unit, bps, f.extension));
                // A head one sector cannot tell (an MPEG frame longer than
                // it): the whole check reads on.
                if (c.head == ContentPart::Unchecked) m_headsUndecided.push_back(place);
            }
            if (f.uncertain) f.firstSectorZero[place.candidate] = AllZero(unit, bps);
        }
        at = end;
        if (!Step(at, places.size(), 0, kHeadsEnd)) return false;
    }
    return true;
}

bool CFATDeletedFileCheck::ReadEnds() {
    std::vector<Place> places;
    for (uint32_t i = 0; i < m_files.size(); ++i) {
        const File& f = m_files[i];
        if (!f.checkable) continue;
        for (uint32_t k = 0; k < f.candidates.size(); ++k)
            if (f.candidates[k].head == ContentPart::Confirmed)
                places.push_back({SectorOf(f.candidates[k].cluster), i, k});
    }
    places.insert(places.end(), m_headsUndecided.begin(), m_headsUndecided.end());
    std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return a.sector < b.sector; });
    size_t done = 0;
    for (const Place& place : places) {
        File& f = m_files[place.file];
        FATCandidate& c = f.candidates[place.candidate];
        FileConfirmation confirmation;
        if (!f.uncertain) {
            confirmation = m_checker->ConfirmFileContent(Fat(f.node), m_volume.clusterBase,
                                                         static_cast<uint8_t>(m_volume.sectorsPerCluster), f.extension);
        } else {
            // The layout this candidate gives, on a record of the entry's size.
            std::unique_ptr<CFATProfile> probe(CFATProfile::Create());
            uint8_t marks = 0;
            CFATDataRun* runs = m_volume.layOut(c.cluster, f.size, &marks);
            if (!probe || !runs) {
                delete runs;
                c.end = ContentPart::Failed;
                continue;
            }
            probe->SetSize(f.size);
            probe->SetDataRunList(runs);
            confirmation = m_checker->ConfirmFileContent(probe.get(), m_volume.clusterBase,
                                                         static_cast<uint8_t>(m_volume.sectorsPerCluster), f.extension);
        }
        if (confirmation.head == ContentPart::Failed || c.head == ContentPart::Unchecked) c.head = confirmation.head;
        c.end = confirmation.end;
        if (!Step(++done, places.size(), kHeadsEnd, kEndsEnd)) return false;
    }
    return true;
}

bool CFATDeletedFileCheck::ReadWholeLayouts() {
    std::vector<Place> places;
    for (uint32_t i = 0; i < m_files.size(); ++i) {
        const File& f = m_files[i];
        if (!f.uncertain || f.checkable) continue;
        for (uint32_t k = 0; k < f.candidates.size(); ++k)
            if (f.firstSectorZero[k] && (!f.unread || k == f.lowIndex))
                places.push_back({SectorOf(f.candidates[k].cluster), i, k});
    }
    std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return a.sector < b.sector; });
    const uint32_t bps = m_volume.bytesPerSector;
    const uint64_t spc = m_volume.sectorsPerCluster;
    // A run is read a piece at a time, up to this many sectors.
    const uint64_t piece = std::max<uint64_t>(spc, kMaxBatchSectors / spc * spc);
    std::vector<uint8_t> buffer(piece * bps);
    size_t done = 0;
    for (const Place& place : places) {
        File& f = m_files[place.file];
        FATCandidate& c = f.candidates[place.candidate];
        uint8_t marks = 0;
        std::unique_ptr<CFATDataRun> runs(m_volume.layOut(c.cluster, f.size, &marks));
        bool zeros = runs != nullptr;
        uint64_t left = std::min<uint64_t>(static_cast<uint64_t>(f.size), kMaxZeroProbeBytes + 1);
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
        c.neverWritten = zeros && static_cast<uint64_t>(f.size) <= kMaxZeroProbeBytes;
        if (!Step(++done, places.size(), kEndsEnd, 1000)) return false;
    }
    return true;
}

void CFATDeletedFileCheck::DecideChecked(FATHighHalfSign sign) {
    // A start that two files would both take is neither's for certain.
    std::map<uint32_t, int> takers;
    auto decided = [](const File& f) { return f.uncertain && f.checkable && !f.unread && !f.candidates.empty(); };
    for (File& f : m_files) {
        if (!decided(f)) continue;
        f.choice = CFATFirstCluster::Decide(f.candidates, true, sign, f.lowIndex, f.guessIndex);
        if (f.choice.verdict == FATLayoutVerdict::Own) ++takers[f.candidates[f.choice.index].cluster];
    }
    for (File& f : m_files) {
        if (decided(f) && f.choice.verdict == FATLayoutVerdict::Own &&
            takers[f.candidates[f.choice.index].cluster] > 1) {
            f.choice.verdict = FATLayoutVerdict::Guessed;
            f.choice.showsCleared = false;
        }
    }
}

void CFATDeletedFileCheck::DecideUnchecked(FATHighHalfSign sign) {
    for (File& f : m_files) {
        if (!f.uncertain || f.candidates.empty()) continue;
        if (f.unread) {
            // Where halves are kept, the low half's own alone decides, as if
            // it were the one candidate; otherwise nothing was read: a free
            // one, the guess first, flagged.
            if (sign == FATHighHalfSign::Kept && f.lowIndex < f.candidates.size()) {
                const std::span<const FATCandidate> low(&f.candidates[f.lowIndex], 1);
                f.choice = CFATFirstCluster::Decide(low, f.checkable, sign, 0, 0);
                f.choice.index = f.lowIndex;
                continue;
            }
            f.choice = CFATFirstCluster::Decide(f.candidates, false, FATHighHalfSign::None, f.candidates.size(),
                                                f.guessIndex);
            f.choice.verdict = FATLayoutVerdict::Guessed;
            continue;
        }
        if (f.checkable) continue;
        // Where halves are kept, an entry whose low half is no cluster names none.
        if (sign == FATHighHalfSign::Kept && f.lowIndex >= f.candidates.size()) {
            f.choice.index = f.candidates.size();
            continue;
        }
        f.choice = CFATFirstCluster::Decide(f.candidates, false, sign, f.lowIndex, f.guessIndex);
    }
}

void CFATDeletedFileCheck::Apply() {
    std::vector<File> kept;
    kept.reserve(m_files.size());
    for (File& f : m_files) {
        CFATProfile* p = Fat(f.node);
        FATLayoutVerdict verdict = FATLayoutVerdict::Own;
        if (!f.uncertain) {
            if (f.checkable && !f.candidates.empty()) verdict = CFATFirstCluster::Judge(f.candidates.front());
        } else {
            uint8_t marks = 0;
            CFATDataRun* runs = nullptr;
            uint32_t first = 0;
            if (f.choice.index < f.candidates.size()) {
                first = f.candidates[f.choice.index].cluster;
                runs = m_volume.layOut(first, f.size, &marks);
            }
            if (!runs) {
                FreeNode(f.node);
                continue;
            }
            p->SetFirstCluster(first);
            p->SetDataRunList(runs);
            p->SetStatus(static_cast<uint8_t>(p->GetStatus() | marks));
            verdict = f.choice.verdict;
        }
        if (verdict == FATLayoutVerdict::OtherBytes)
            p->SetStatus(static_cast<uint8_t>(p->GetStatus() | PROFILE_STATUS_OVERWRITTEN));
        else if (verdict == FATLayoutVerdict::Guessed)
            p->SetStatus(static_cast<uint8_t>(p->GetStatus() | PROFILE_STATUS_FIRST_CLUSTER_GUESSED));
        kept.push_back(std::move(f));
    }
    m_files.swap(kept);
}

void CFATDeletedFileCheck::FlagOverlaps() {
    struct Span {
        uint64_t first;
        uint64_t end;
        size_t file;
    };
    std::vector<Span> spans;
    for (size_t i = 0; i < m_files.size(); ++i) {
        // A guessed layout claims nothing; nor does one whose first cluster a
        // live file holds: what follows it is laid out around live files
        // that may have come after it.
        const CFATProfile* p = Fat(m_files[i].node);
        if ((p->GetStatus() & PROFILE_STATUS_FIRST_CLUSTER_GUESSED) || m_volume.inUse(p->GetFirstCluster())) continue;
        std::unique_ptr<IDataRunList> runs(Fat(m_files[i].node)->CreateDataRunList());
        for (size_t r = 0; runs && r < runs->GetCount(); ++r) {
            const DataRun& run = runs->At(r);
            if (run.m_start < 0 || run.m_length <= 0) continue;
            spans.push_back({static_cast<uint64_t>(run.m_start), static_cast<uint64_t>(run.m_start + run.m_length), i});
        }
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
    // The older of two files over the same clusters holds the newer one's
    // bytes there; files of the same time both may.
    auto flag = [&](size_t a, size_t b) {
        if (a == b) return;
        CFATProfile* pa = Fat(m_files[a].node);
        CFATProfile* pb = Fat(m_files[b].node);
        const FILETIME ta = Arrival(pa), tb = Arrival(pb);
        if (ta <= tb) pa->SetStatus(static_cast<uint8_t>(pa->GetStatus() | PROFILE_STATUS_OVERWRITTEN));
        if (tb <= ta) pb->SetStatus(static_cast<uint8_t>(pb->GetStatus() | PROFILE_STATUS_OVERWRITTEN));
    };
    // Spans still open at the current start; each overlap is met once.
    std::vector<Span> open;
    for (const Span& s : spans) {
        std::erase_if(open, [&](const Span& o) { return o.end <= s.first; });
        for (const Span& o : open) flag(o.file, s.file);
        open.push_back(s);
    }
}

bool CFATDeletedFileCheck::Settle() {
    if (m_files.empty()) return true;
    if (m_volume.sectorsPerCluster == 0 || m_volume.bytesPerSector == 0) {
        m_files.clear();
        return true;
    }
    Prepare();
    if (!ReadHeads() || !ReadEnds()) return false;
    // Checked files first: a cleared high half they prove, beside a kept
    // one, leaves the volume without a sign.
    DecideChecked(FATHighHalfSign::None);
    const bool cleared = std::any_of(m_files.begin(), m_files.end(), [](const File& f) {
        return f.uncertain && f.checkable && f.choice.verdict == FATLayoutVerdict::Own && f.choice.showsCleared;
    });
    const FATHighHalfSign sign = m_highHalfKept && !cleared ? FATHighHalfSign::Kept : FATHighHalfSign::None;
    if (sign == FATHighHalfSign::Kept) DecideChecked(sign);
    if (!ReadWholeLayouts()) return false;
    DecideUnchecked(sign);
    Apply();
    FlagOverlaps();
    if (m_progress) m_progress->SetProgress(m_to, 0);
    m_files.clear();
    return true;
}
