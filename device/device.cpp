#include "device/device.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "device/basicdevice.h"
#include "device/dynamicdevice.h"
#include "platform/readbuffer.h"

namespace {
std::atomic<uint64_t> g_unreadableSectors{0};
thread_local uint64_t t_unreadableSectors = 0;
thread_local uint64_t t_absentSectors = 0;

// Zeros the skipped bytes of the piece of a witness that starts `at` bytes
// into it.
void ClearSkipped(uint8_t* bytes, size_t length, uint64_t at, std::span<const WitnessSkip> skips) {
    const uint64_t end = at + length;
    for (const WitnessSkip& skip : skips) {
        if (skip.length == 0) continue;
        // The first repeat that may reach into [at, end).
        uint64_t k = 0;
        if (skip.stride != 0 && at > skip.offset) k = (at - skip.offset) / skip.stride;
        for (;; ++k) {
            const uint64_t from = skip.offset + k * skip.stride;
            if (from >= end) break;
            const uint64_t to = from + skip.length;
            if (to > at) {
                const uint64_t lo = std::max(from, at);
                const uint64_t hi = std::min(to, end);
                std::memset(bytes + (lo - at), 0, static_cast<size_t>(hi - lo));
            }
            if (skip.stride == 0) break;
        }
    }
}

// A boot sector kept whole but for its mounted-state bytes.
void ClearStateBytes(std::vector<uint8_t>* sector) {
    ClearSkipped(sector->data(), sector->size(), 0, kMountedStateBytes);
}

// A 64-bit digest over 8-byte words (the rounds of xxHash64): enough to tell
// a table or a folder rewritten from the one a result was built from.
class WitnessDigest {
public:
    void Add(const uint8_t* bytes, size_t length) {
        m_length += length;
        size_t at = 0;
        for (; at + 8 <= length; at += 8) {
            uint64_t word = 0;
            std::memcpy(&word, bytes + at, 8);
            Mix(word);
        }
        if (at < length) {
            uint64_t word = 0;
            std::memcpy(&word, bytes + at, length - at);
            Mix(word);
        }
    }
    [[nodiscard]] uint64_t Value() const {
        uint64_t h = m_state ^ m_length;
        h ^= h >> 33;
        h *= kPrime2;
        h ^= h >> 29;
        h *= kPrime3;
        h ^= h >> 32;
        return h;
    }

private:
    static constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
    static constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
    static constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;
    static constexpr uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
    void Mix(uint64_t word) {
        m_state ^= std::rotl(word * kPrime2, 31) * kPrime1;
        m_state = std::rotl(m_state, 27) * kPrime1 + kPrime4;
    }
    uint64_t m_state = 0x27D4EB2F165667C5ull;
    uint64_t m_length = 0;
};

// A disk pulled out answers these: it is not there, rather than damaged.
bool IsGoneError(int err) { return err == ENODEV || err == ENOMEDIUM; }

// A digest witness is compared in pieces (kPieceBytes of an extent, the last
// shorter), so that a sector gone bad loses its piece alone. The pieces are
// read in runs of up to kRunBytes (a buffer that size comes back from the
// allocator's pool at each look, where a larger one would be mapped afresh
// and fault in every page); a run that fails is read again a piece at a
// time. Failed reads are slow on a failing card: past kMaxFailedReads in
// one look at a witness, what is left of it counts as unreadable unread.
constexpr uint64_t kPieceBytes = 4096;
constexpr uint64_t kRunBytes = 64u << 10;
constexpr int kMaxFailedReads = 32;

// One piece as read now: its digest (less the skipped bytes), and whether a
// byte left is not zero; read false when a sector of it could not be read.
struct PieceRead {
    bool read = false;
    uint64_t digest = 0;
    bool nonZero = false;
};

// Reads a digest witness's extents through handle and hands onPiece(index,
// PieceRead) each piece in order; onPiece answers false to stop.
// *failuresLeft counts down the failed reads allowed.
template <class OnPiece>
void ReadPieces(const platform::DiskHandle& handle, uint32_t bps, std::span<const WitnessExtent> extents,
                std::span<const WitnessSkip> skips, int* failuresLeft, OnPiece&& onPiece) {
    const uint64_t pieceBytes = std::max<uint64_t>(bps, kPieceBytes / bps * bps);
    const uint64_t runBytes = std::max(pieceBytes, kRunBytes / pieceBytes * pieceBytes);
    platform::ReadBuffer run;
    size_t index = 0;
    uint64_t at = 0;  // bytes of the witness before the run
    const auto readAt = [&](uint8_t* out, uint64_t length, uint64_t offset) {
        if (*failuresLeft <= 0) return false;
        int err = 0;
        if (platform::ReadAt(handle, out, static_cast<size_t>(length), offset, &err) ==
            static_cast<int64_t>(length))
            return true;
        // A disk pulled out again gives nothing more.
        *failuresLeft = IsGoneError(err) ? 0 : *failuresLeft - 1;
        return false;
    };
    for (const WitnessExtent& e : extents) {
        const uint64_t first = e.firstSector * bps;
        const uint64_t bytes = e.sectorCount * bps;
        for (uint64_t done = 0; done < bytes;) {
            const uint64_t n = std::min(runBytes, bytes - done);
            run.resize(static_cast<size_t>(n));
            const bool whole = readAt(run.data(), n, first + done);
            for (uint64_t p = 0; p < n; p += pieceBytes) {
                const uint64_t length = std::min(pieceBytes, n - p);
                uint8_t* bytesOf = run.data() + p;
                PieceRead piece;
                // A run of one piece that failed is not read again.
                piece.read = whole || (length < n && readAt(bytesOf, length, first + done + p));
                if (piece.read) {
                    ClearSkipped(bytesOf, static_cast<size_t>(length), at + p, skips);
                    WitnessDigest sum;
                    sum.Add(bytesOf, static_cast<size_t>(length));
                    piece.digest = sum.Value();
                    piece.nonZero = std::any_of(bytesOf, bytesOf + length, [](uint8_t b) { return b != 0; });
                }
                if (!onPiece(index++, piece)) return;
            }
            done += n;
            at += n;
        }
    }
}

// The device under a chain of windows (a bound keeps one from looping), and
// where the first window starts on it.
iDevice* BelowWindows(iDevice* device, uint64_t* base) {
    *base = 0;
    for (int depth = 0; depth < 16; ++depth) {
        auto* window = dynamic_cast<CBasicDevice*>(device);
        if (!window) break;
        *base += window->GetFirstSector();
        device = window->GetParent();
    }
    return device;
}

}  // namespace

// The disks a device reads: itself, the disk under a window, or the members
// of a dynamic volume.
std::vector<CDevice*> DisksUnder(iDevice* device) {
    uint64_t base = 0;
    device = BelowWindows(device, &base);
    if (auto* disk = dynamic_cast<CDevice*>(device)) return {disk};
    std::vector<CDevice*> members;
    auto* volume = dynamic_cast<IDynamicDevice*>(device);
    if (!volume) return members;
    ExtentList extents;
    volume->GetExtents(&extents);  // borrowed records
    for (const tagVoulumePart* e : extents)
        if (e->disk && std::find(members.begin(), members.end(), e->disk) == members.end()) members.push_back(e->disk);
    return members;
}

uint64_t GetTotalUnreadableSectors() { return g_unreadableSectors; }

uint64_t GetThreadUnreadableSectors() { return t_unreadableSectors; }

uint64_t GetThreadAbsentSectors() { return t_absentSectors; }

void AddUnreadableSectors(uint64_t count) {
    g_unreadableSectors += count;
    t_unreadableSectors += count;
}

CDevice::CDevice(int diskNumber) : m_diskNumber(diskNumber) {
    if (diskNumber >= 0 && diskNumber <= kMaxDiskNumber) Open();
}

CDevice::CDevice(int diskNumber, const platform::DiskInfo& info) : m_diskNumber(diskNumber), m_info(info) {
    if (diskNumber >= 0 && diskNumber <= kMaxDiskNumber) Attach(platform::AcquireDiskHandle(m_info));
}

CDevice::~CDevice() { Close(); }

bool CDevice::IsOpen() const { return Handle().valid(); }

int CDevice::GetDiskNumber() const { return m_diskNumber > 20 ? -1 : m_diskNumber.load(); }

platform::DiskHandle CDevice::Handle() const {
    std::lock_guard<std::mutex> lock(m_handleLock);
    return m_handle;
}

void CDevice::SetHandle(platform::DiskHandle handle) {
    platform::DiskHandle old;
    {
        std::lock_guard<std::mutex> lock(m_handleLock);
        old = std::move(m_handle);
        m_handle = std::move(handle);
    }
    // The old descriptor closes here, outside the lock, unless a read still holds it.
}

bool CDevice::Attach(const platform::DiskHandle& handle) {
    m_openError = handle.error;
    if (!handle.valid()) return false;
    m_identity = handle.identity;
    m_confirmedSequence = handle.identity.sequence;
    SetHandle(handle);
    QuerySize();
    return true;
}

bool CDevice::Open() {
    const int n = m_diskNumber;
    if (n < 0 || n > kMaxDiskNumber) return false;
    if (m_identity) return Reopen(n, m_info);
    Close();
    const auto disks = platform::ListDisks();
    if (static_cast<size_t>(n) >= disks.size()) {
        m_openError = ENOENT;
        return false;
    }
    m_info = disks[static_cast<size_t>(n)];
    return Attach(platform::AcquireDiskHandle(m_info));
}

bool CDevice::Reopen(int diskNumber, const platform::DiskInfo& info) {
    Close();
    if (!m_identity) {
        // Never read: nothing can point at what it stood for.
        m_diskNumber = diskNumber;
        m_info = info;
        Attach(platform::AcquireDiskHandle(m_info));
        return true;
    }
    return OpenIfSameDisk(diskNumber, info);
}

bool CDevice::OpenIfSameDisk(int diskNumber, const platform::DiskInfo& info) {
    // The descriptor's texts come from the disk itself: another model or
    // serial, or a loop device on another image, is another disk.
    if (info.path != m_info.path || info.busType != m_info.busType || info.vendor != m_info.vendor ||
        info.product != m_info.product || info.serial != m_info.serial || info.backingFile != m_info.backingFile)
        return false;
    platform::DiskHandle handle = platform::AcquireDiskHandle(info);
    m_openError = handle.error;
    if (!handle.valid() || !IsSameDisk(handle.identity, handle)) return false;
    if (handle.identity.sequence != m_confirmedSequence) ++m_mediumChanges;
    m_diskNumber = diskNumber;
    m_confirmedSequence = handle.identity.sequence;
    SetHandle(std::move(handle));
    return true;
}

bool CDevice::TakeBack() {
    if (!m_identity) return false;
    // Only a disk listed now: one unplugged may leave its node, or an
    // injected image its file, behind.
    const auto disks = platform::ListDisks();
    const size_t count = std::min(disks.size(), static_cast<size_t>(kMaxDiskNumber + 1));
    for (size_t n = 0; n < count; ++n)
        if (disks[n].path == m_info.path) return OpenIfSameDisk(static_cast<int>(n), disks[n]);
    return false;
}

bool CDevice::IsSameDisk(const platform::DiskIdentity& now, const platform::DiskHandle& handle) const {
    const platform::DiskIdentity& first = *m_identity;
    if (now.device != first.device || now.inode != first.inode || now.bytes != first.bytes) return false;
    // Under a new sequence the medium was changed, perhaps for the same one:
    // only what it holds can tell.
    const bool strict = now.sequence != m_confirmedSequence;
    if (strict) {
        std::lock_guard<std::mutex> lock(m_witnessLock);
        if (m_refused && *m_refused == now) return false;  // read before: refused
    }
    if (WitnessesMatch(handle, strict)) return true;
    // The same medium, looked at again, would give the same answer at the
    // cost of the same reads (at each thumbnail); one that read too little
    // to tell is looked at afresh once it is taken out and put in again.
    if (strict) {
        std::lock_guard<std::mutex> lock(m_witnessLock);
        m_refused = now;
    }
    return false;
}

void CDevice::KeepWitness(uint64_t sector) {
    const platform::DiskHandle handle = Handle();
    const uint32_t bps = m_bytesPerSector;
    if (!handle.valid() || bps == 0 || sector >= m_sectorCount) return;
    const uint64_t offset = sector * bps;
    {
        std::lock_guard<std::mutex> lock(m_witnessLock);
        if (m_witnesses.size() >= kMaxWitnesses ||
            std::any_of(m_witnesses.begin(), m_witnesses.end(), [&](const Witness& w) { return w.offset == offset; }))
            return;
    }
    Witness witness{offset, std::vector<uint8_t>(bps)};
    int err = 0;
    if (platform::ReadAt(handle, witness.bytes.data(), bps, offset, &err) != static_cast<int64_t>(bps)) return;
    ClearStateBytes(&witness.bytes);
    std::lock_guard<std::mutex> lock(m_witnessLock);
    if (m_witnesses.size() < kMaxWitnesses) m_witnesses.push_back(std::move(witness));
}

bool CDevice::KeepDigestWitness(std::vector<WitnessExtent> extents, std::vector<WitnessSkip> skips) {
    const platform::DiskHandle handle = Handle();
    const uint32_t bps = m_bytesPerSector;
    if (!handle.valid() || bps == 0 || extents.empty()) return false;
    uint64_t bytes = 0;
    for (const WitnessExtent& e : extents) {
        if (e.sectorCount == 0 || e.firstSector >= m_sectorCount || e.sectorCount > m_sectorCount - e.firstSector ||
            e.sectorCount > kMaxDigestBytes / bps)
            return false;
        bytes += e.sectorCount * bps;
        if (bytes > kMaxDigestBytes) return false;
    }
    DigestWitness witness{std::move(extents), std::move(skips), bytes, {}, {}, 0};
    // A piece that cannot be read now is kept as unknown: never compared.
    int failuresLeft = kMaxFailedReads;
    ReadPieces(handle, bps, witness.extents, witness.skips, &failuresLeft, [&](size_t, const PieceRead& p) {
        witness.digests.push_back(p.digest);
        witness.pieces.push_back(!p.read ? Piece::Unread : p.nonZero ? Piece::Holds : Piece::Blank);
        if (p.read) ++witness.piecesRead;
        return true;
    });
    if (witness.piecesRead == 0) return false;
    std::lock_guard<std::mutex> lock(m_witnessLock);
    std::erase_if(m_digests, [&](const DigestWitness& w) { return w.extents == witness.extents && w.skips == witness.skips; });
    uint64_t held = bytes;
    for (const DigestWitness& w : m_digests) held += w.bytes;
    // The oldest results' witnesses give way to the newest.
    auto keep = m_digests.begin();
    while (held > kMaxDigestBytes && keep != m_digests.end()) held -= (keep++)->bytes;
    m_digests.erase(m_digests.begin(), keep);
    m_digests.push_back(std::move(witness));
    return true;
}

bool CDevice::WitnessesMatch(const platform::DiskHandle& handle, bool strict) const {
    std::vector<Witness> kept;
    std::vector<DigestWitness> digests;
    {
        std::lock_guard<std::mutex> lock(m_witnessLock);
        kept = m_witnesses;
        if (strict) digests = m_digests;
    }
    // A sector that cannot be read now (gone bad since, or the card pulled
    // out again) says nothing either way. Under a new sequence what did read
    // must be enough to tell: of the kept sectors, and of each digest
    // witness, half at least (rounded down) read and found the same, and a
    // byte that is not zero among all of it.
    const auto enough = [](size_t matched, size_t read) { return matched >= read / 2; };
    bool telling = false;
    size_t matched = 0;
    std::vector<uint8_t> now;
    for (const Witness& w : kept) {
        now.assign(w.bytes.size(), 0);
        int err = 0;
        if (platform::ReadAt(handle, now.data(), now.size(), w.offset, &err) != static_cast<int64_t>(now.size()))
            continue;
        ClearStateBytes(&now);
        if (now != w.bytes) return false;
        ++matched;
        telling = telling || std::any_of(now.begin(), now.end(), [](uint8_t b) { return b != 0; });
    }
    if (!strict) return true;
    bool enoughRead = enough(matched, kept.size());
    // Only when the medium may have been changed: what a result was built
    // from, read once. Once one cannot tell, the answer is no whatever the
    // others hold.
    for (const DigestWitness& w : digests) {
        if (!enoughRead) return false;
        int failuresLeft = kMaxFailedReads;
        bool differ = false;
        size_t same = 0;
        ReadPieces(handle, m_bytesPerSector, w.extents, w.skips, &failuresLeft, [&](size_t i, const PieceRead& p) {
            if (!p.read || w.pieces[i] == Piece::Unread) return true;
            if (p.digest != w.digests[i]) {
                differ = true;
                return false;
            }
            ++same;
            telling = telling || w.pieces[i] == Piece::Holds;
            return true;
        });
        if (differ) return false;
        enoughRead = enough(same, w.piecesRead);
    }
    return enoughRead && telling;
}

bool CDevice::ConfirmMedium() {
    const platform::DiskHandle handle = Handle();
    if (!handle.valid()) return TakeBack();
    const platform::DiskIdentity now = platform::QueryIdentity(handle.fd);
    const bool same = m_identity && IsSameDisk(now, handle);
    // Whatever is there now, what was read since the last check is in doubt.
    if (!same || now.sequence != m_confirmedSequence) ++m_mediumChanges;
    if (same) {
        m_confirmedSequence = now.sequence;
        return true;
    }
    // Another medium behind the node: nothing it holds is this disk's.
    Close();
    return false;
}

void CDevice::Recheck() {
    const platform::DiskHandle handle = Handle();
    // Let go already: its reads give zeros, counted, whatever is there now.
    if (!handle.valid() || !m_identity) return;
    platform::DiskIdentity confirmed = *m_identity;
    confirmed.sequence = m_confirmedSequence;
    if (platform::QueryIdentity(handle.fd) != confirmed) ConfirmMedium();
}

bool ConfirmDisksUnder(iDevice* device) {
    bool all = true;
    for (CDevice* disk : DisksUnder(device)) all = disk->ConfirmMedium() && all;
    return all;
}

uint64_t RecheckDisksUnder(iDevice* device) {
    uint64_t changes = 0;
    for (CDevice* disk : DisksUnder(device)) {
        disk->Recheck();
        changes += disk->GetMediumChanges();
    }
    return changes;
}

uint64_t MediumChangesUnder(iDevice* device) {
    uint64_t changes = 0;
    for (CDevice* disk : DisksUnder(device)) changes += disk->GetMediumChanges();
    return changes;
}

bool KeepDigestWitnessUnder(iDevice* device, uint32_t bytesPerSector, std::vector<WitnessExtent> extents,
                            std::vector<WitnessSkip> skips) {
    uint64_t base = 0;
    auto* disk = dynamic_cast<CDevice*>(BelowWindows(device, &base));
    if (!disk || bytesPerSector == 0 || bytesPerSector != disk->m_bytesPerSector) return false;
    for (WitnessExtent& e : extents) {
        if (e.firstSector > UINT64_MAX - base) return false;
        e.firstSector += base;
    }
    return disk->KeepDigestWitness(std::move(extents), std::move(skips));
}

bool CDevice::Close() {
    SetHandle(platform::DiskHandle{});
    return true;
}

bool CDevice::QuerySize() {
    const platform::DiskHandle handle = Handle();
    if (!handle.valid()) return false;
    uint64_t bytes = 0;
    if (!platform::QueryDeviceBytes(handle.fd, &bytes)) return false;
    uint32_t bps = m_info.bytesPerSector;
    if (bps == 0 && !platform::QuerySectorSize(handle.fd, &bps)) bps = 512;
    if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) return false;
    m_bytesPerSector = bps;
    m_sizeBytes = bytes;
    m_sectorCount = bytes / bps;
    return true;
}

uint64_t CDevice::GetSectorCount() {
    if (m_sectorCount != 0) return m_sectorCount;
    if (!QuerySize()) return 0;
    return m_sectorCount;
}

uint64_t CDevice::GetSizeBytes() {
    GetSectorCount();
    return m_sizeBytes;
}

bool CDevice::GetGeometry(DiskGeometry* geometry) {
    if (!geometry) return false;
    if (GetSectorCount() == 0) return false;
    geometry->bytesPerSector = m_bytesPerSector;
    geometry->tracksPerCylinder = 255;
    geometry->sectorsPerTrack = 63;
    geometry->cylinders = m_sectorCount / (255ull * 63ull);
    return true;
}

bool CDevice::GetDescriptor(StorageDescriptor* descriptor) {
    if (!descriptor) return false;
    *descriptor = StorageDescriptor{};
    if (!IsOpen()) return false;
    descriptor->busType = m_info.busType;
    StorageDescriptor::SetText(descriptor->vendor, m_info.vendor);
    StorageDescriptor::SetText(descriptor->product, m_info.product);
    StorageDescriptor::SetText(descriptor->revision, m_info.revision);
    StorageDescriptor::SetText(descriptor->serial, m_info.serial);
    StorageDescriptor::SetText(descriptor->busName, GetBusName(m_info.busType));
    return true;
}

bool CDevice::Read(void* buffer, uint64_t firstSector, uint64_t sectorCount, uint32_t bytesPerSector) {
    if (!buffer || sectorCount == 0 || !IsReadSizeSane(sectorCount, bytesPerSector)) return false;
    if (GetSectorCount() == 0) return false;
    // Ends are compared in bytes: a caller may read 512-byte units of a 4096-byte disk.
    if (firstSector >= m_sizeBytes / bytesPerSector) return false;
    const uint64_t offset = firstSector * bytesPerSector;
    const uint64_t wanted = sectorCount * bytesPerSector;
    const uint64_t available = m_sizeBytes - offset;
    const uint64_t bytes = wanted < available ? wanted : available;
    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t whole = bytes / bytesPerSector * bytesPerSector;
    const platform::DiskHandle handle = Handle();
    if (!handle.valid()) {
        // The disk went away (or was let go): nothing of it can be read.
        std::memset(out, 0, static_cast<size_t>(wanted));
        CountUnreadable(whole / bytesPerSector);
        t_absentSectors += whole / bytesPerSector;
        return false;
    }
    if (!ReadRun(handle, out, offset, whole, bytesPerSector)) return false;
    // Past the end of the disk, the caller gets zeros, never stale bytes.
    if (whole < wanted) std::memset(out + whole, 0, static_cast<size_t>(wanted - whole));
    return true;
}

void CDevice::CountUnreadable(uint64_t sectors) {
    m_unreadableSectors += sectors;
    AddUnreadableSectors(sectors);
}

bool CDevice::ReadRun(const platform::DiskHandle& handle, uint8_t* out, uint64_t byteOffset, uint64_t bytes,
                      uint32_t bps) {
    int err = 0;
    int64_t got = platform::ReadAt(handle, out, static_cast<size_t>(bytes), byteOffset, &err);
    if (got >= 0) {
        if (static_cast<uint64_t>(got) == bytes) return true;
        // The disk now ends before its size when it was opened (an image cut
        // short in place, a smaller card): the sectors past its end cannot be
        // read, as damaged ones cannot. A sector cut in two is lost whole.
        const uint64_t good = static_cast<uint64_t>(got) / bps;
        std::memset(out + good * bps, 0, static_cast<size_t>(bytes - good * bps));
        CountUnreadable(bytes / bps - good);
        return good != 0;
    }
    // A disk pulled out answers ENODEV or ENOMEDIUM: unreadable sectors, like a damaged one.
    if (err != EIO && err != ENXIO && err != ENODATA && err != EILSEQ && err != ENODEV && err != ENOMEDIUM) {
        std::memset(out, 0, static_cast<size_t>(bytes));
        return false;
    }
    // A damaged area: read what can be read, one sector at a time, and give
    // zeros for the rest so that nothing stale is ever parsed.
    uint64_t good = 0;
    for (uint64_t at = 0; at < bytes; at += bps) {
        err = 0;
        int64_t one = platform::ReadAt(handle, out + at, bps, byteOffset + at, &err);
        if (one == static_cast<int64_t>(bps)) {
            ++good;
        } else {
            std::memset(out + at, 0, bps);
            CountUnreadable(1);
            if (IsGoneError(err)) ++t_absentSectors;
        }
    }
    return good != 0;
}
