#include "recovery/filedatawriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "device/database.h"
#include "device/device.h"
#include "device/dynamicdevice.h"
#include "device/idevice.h"
#include "filesystem/datarunlist.h"
#include "filesystem/fatfirstcluster.h"
#include "filesystem/node.h"
#include "filesystem/ntfsattributedata.h"
#include "filesystem/profile.h"
#include "filesystem/rawprofile.h"
#include "platform/files.h"
#include "platform/outputdir.h"
#include "platform/readbuffer.h"
#include "tools/api/text.h"

namespace {

// Reads are at most 128 sectors: 64 KiB on 512-byte sectors, 512 KiB on 4096.
constexpr uint64_t kSectorsPerRead = 128;
// The $EFS stream and a resident value are read into buffers of these sizes.
constexpr uint32_t kEfsBufferBytes = 65536;
constexpr uint32_t kResidentBufferBytes = 4096;
// Compressed units are only read with clusters of at most 8 sectors, so one
// 16-cluster unit fits the 64 KiB unit buffer.
constexpr int kMaxCompressedSectorsPerCluster = 8;

// FILETIME (100 ns since 1601) to nanoseconds since 1970; false when it does
// not fit (years beyond 2262).
bool FileTimeToUnixNs(FILETIME time, int64_t* out) {
    constexpr uint64_t kEpochDelta = 116444736000000000ull;  // 1601-01-01 to 1970-01-01 in 100 ns
    constexpr uint64_t kMaxTicks = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / 100;
    if (time < kEpochDelta) {
        uint64_t before = kEpochDelta - time;
        if (before > kMaxTicks) return false;
        *out = -static_cast<int64_t>(before * 100);
        return true;
    }
    uint64_t after = time - kEpochDelta;
    if (after > kMaxTicks) return false;
    *out = static_cast<int64_t>(after * 100);
    return true;
}

bool MulU64(uint64_t a, uint64_t b, uint64_t* out) {
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) return false;
    *out = a * b;
    return true;
}

bool AddU64(uint64_t a, uint64_t b, uint64_t* out) {
    if (b > std::numeric_limits<uint64_t>::max() - a) return false;
    *out = a + b;
    return true;
}

// Cuts text to at most maxBytes on a character boundary, invalid UTF-8 made valid.
std::string CutName(const std::string& text, size_t maxBytes) { return CutUtf8(text, maxBytes); }

// The entry's times, the destination folder's owner (as root) and the
// read-only mark, given to what is kept for the entry: the file itself or,
// for an encrypted file, its raw stream.
void ApplyEntryMetadata(const RecoverTarget& target, iProfile* profile, uint16_t attributes, bool efsRawWritten,
                        const std::string& efsRawName) {
    FILETIME time = 0;
    int64_t accessNs = 0;
    int64_t writeNs = 0;
    const int fields = profile->GetValidFields();
    const bool hasAccess = (fields & PROFILE_FIELD_ACCESS_TIME) && profile->GetAccessTime(&time) &&
                           FileTimeToUnixNs(time, &accessNs);
    const bool hasWrite = (fields & PROFILE_FIELD_WRITE_TIME) && profile->GetWriteTime(&time) &&
                          FileTimeToUnixNs(time, &writeNs);
    int fd = target.fd;
    if (efsRawWritten) fd = platform::OpenFileAt(target.dirFd, efsRawName);
    if (fd < 0) return;
    if (hasAccess || hasWrite) platform::SetTimes(fd, hasAccess ? &accessNs : nullptr, hasWrite ? &writeNs : nullptr);
    if (target.dirFd >= 0) platform::GiveOwnerOfFolder(fd, target.dirFd);
    // Read-only (0x01) clears the write bits; hidden, system and archive mean nothing here.
    if (attributes & 0x0001) platform::ClearWriteBits(fd);
    if (fd != target.fd) platform::CloseFile(fd);
}

}  // namespace

std::string SafeNameWithSuffix(const std::string& name, const std::string& suffix) {
    if (suffix.size() >= kMaxNameBytes) return CutName(suffix, kMaxNameBytes);
    return CutName(name, kMaxNameBytes - suffix.size()) + suffix;
}

void CFileDataWriter::Init(IFileRecoverCallback* callback, iDevice* device) {
    m_callback = callback;
    m_device = device;
    m_baseLba = 0;
    m_sectorsPerCluster = 1;
    m_bytesPerSector = CDataBase::GetInstance()->m_bytesPerSector.load();
    ResetOutcome();
}

void CFileDataWriter::ResetOutcome() {
    m_deferred = {};
    m_incomplete = false;
    m_destinationFull = false;
    m_writeFailed = false;
    m_cancelled = false;
    m_efsRawWritten = false;
    m_efsRawName.clear();
    m_targetRemoved = false;
    m_bytesUnread = false;
    m_diskAway = false;
    m_badSectors = 0;
    m_bytesWritten = 0;
    m_wroteNonZero = false;
    m_picture = {};
    m_reason.clear();
}

void CFileDataWriter::NoteIncomplete(const char* reason) {
    m_incomplete = true;
    m_bytesUnread = true;
    if (m_reason.empty() && reason) m_reason = reason;
}

void CFileDataWriter::NoteGuessed(const char* reason) {
    m_incomplete = true;
    if (m_reason.empty() && reason) m_reason = reason;
}

const char* CarvedDoubtReasonFor(uint8_t status) {
    if (status & PROFILE_STATUS_SIZE_UNKNOWN) return kReasonSizeUnknown;
    if (status & PROFILE_STATUS_NOT_CONFIRMED) return kReasonCarvedNotConfirmed;
    return nullptr;
}

const char* AddCheckMarks(CProfileBase* profile, uint8_t before, const FileConfirmation& check, bool zeros) {
    if (profile->GetKind() == PROFILE_KIND_RAW) {
        // Its start is the file's (the scan found its head there): bytes
        // that fail show it cut or run into others, never written over.
        const uint8_t marks = CFATFirstCluster::MarksOf(check) ? PROFILE_STATUS_NOT_CONFIRMED : 0;
        profile->SetProof(check.Proven() ? CProfileBase::Proof::Proven : CProfileBase::Proof::Marked);
        if ((before & marks) == marks) return nullptr;
        profile->AddStatus(marks);
        return CarvedDoubtReasonFor(static_cast<uint8_t>(before | marks));
    }
    DeletedFileEvidence evidence;
    evidence.status = before;
    evidence.check = &check;
    evidence.read = true;
    evidence.zeros = zeros;
    const DeletedFileMarks marks = ComposeDeletedFileMarks(evidence);
    profile->SetProof(check.Proven() && !marks.add ? CProfileBase::Proof::Proven : CProfileBase::Proof::Marked);
    if (marks.remove) profile->RemoveStatus(marks.remove);
    if (!marks.add) return nullptr;
    profile->AddStatus(marks.add);
    return DoubtReasonFor(marks.Apply(before));
}

void CFileDataWriter::ConfirmDeletedFile(CProfileBase* profile, int fd, uint64_t size) {
    if (size == 0) return;
    // Proven already (by the tree build or an earlier read), or its marks
    // given: the same bytes tell the same again.
    if (profile->GetProof() != CProfileBase::Proof::Owed) return;
    const char* name = profile->GetName();
    const char* dot = name ? std::strrchr(name, '.') : nullptr;
    std::string extension = dot && dot[1] ? ToUpperAscii(dot + 1) : std::string();
    const uint8_t before = profile->GetStatus();
    // Zeros prove nothing, whatever the type: nothing to walk. Nor does a
    // type without a check, where a start still waits for a proof (a saved
    // scan read by a program whose checks differ): it stays a guess.
    const bool zeros = !m_wroteNonZero;
    const bool checkable = !extension.empty() && CanCheck(extension);
    const char* now = nullptr;
    if (zeros || !checkable) {
        if (zeros || (before & PROFILE_STATUS_START_UNPROVEN)) now = AddCheckMarks(profile, before, {}, zeros);
    } else if (m_deferAt > 0 && size >= m_deferAt) {
        m_deferred = {profile, size, std::move(extension), before};
        return;
    } else {
        const bool draw = m_pictureWanted.Wanted();
        now = AddCheckMarks(profile, before,
                            ConfirmWrittenBytes(fd, size, extension, draw ? &m_pictureWanted : nullptr,
                                                draw ? &m_picture : nullptr));
    }
    if (!now) return;
    // The reason the tree's marks gave, if any, gives way to the stronger one.
    const char* was = DoubtReasonFor(before);
    m_incomplete = true;
    if (m_reason.empty() || (was && m_reason == was)) m_reason = now;
}

void CFileDataWriter::ConfirmCarvedFile(CRawProfile* profile, int fd, uint64_t size) {
    const char* name = profile->GetName();
    const char* dot = name ? std::strrchr(name, '.') : nullptr;
    if (!dot || !dot[1] || size == 0) return;
    std::string extension = ToUpperAscii(dot + 1);
    if (!CanCheck(extension)) return;
    switch (profile->GetProof()) {
        case CProfileBase::Proof::Proven:
            // Proven to its own end by another reader while this copy was
            // made to the size listed before: cut there too.
            if (const uint64_t own = profile->GetProvenLength(); own > 0 && own < size)
                if (platform::CutFileAt(fd, own) != 0) NoteGuessed(kReasonSizeUnknown);
            return;
        case CProfileBase::Proof::Marked:
            return;
        case CProfileBase::Proof::Owed:
            break;
    }
    const uint8_t before = profile->GetStatus();
    if (before & PROFILE_STATUS_SIZE_UNKNOWN) {
        // Its bytes run to where the next carved file starts. Only a
        // picture tells its own end inside them; the rest stays a guess.
        // Its head the type's and its data decoded whole to that end: the
        // check of those bytes, which is not made again.
        uint64_t end = 0;
        if (!WrittenPictureEnd(fd, size, extension, &end) || platform::CutFileAt(fd, end) != 0) {
            profile->SetProof(CProfileBase::Proof::Marked);
            return;
        }
        profile->SetProvenLength(end);
        profile->RemoveStatus(PROFILE_STATUS_SIZE_UNKNOWN);
        profile->SetProof(CProfileBase::Proof::Proven);
        return;
    }
    if (m_deferAt > 0 && size >= m_deferAt) {
        m_deferred = {profile, size, std::move(extension), before};
        return;
    }
    if (const char* now = AddCheckMarks(profile, before, ConfirmWrittenBytes(fd, size, extension))) {
        m_incomplete = true;
        if (m_reason.empty()) m_reason = now;
    }
}

bool CFileDataWriter::AllBytesRead(RecoverResult result) const {
    if (result == RECOVER_OK) return true;
    return result == RECOVER_SKIPPED && m_incomplete && !m_bytesUnread && !m_writeFailed && !m_cancelled &&
           !m_targetRemoved;
}

bool CFileDataWriter::ReportBytes(uint64_t count) {
    if (m_callback && m_callback->AddBytes(count) == RECOVER_CANCELLED) m_cancelled = true;
    return !m_cancelled;
}

bool CFileDataWriter::PumpCallback() {
    if (m_callback && m_callback->Pump() == RECOVER_CANCELLED) m_cancelled = true;
    return !m_cancelled;
}

bool CFileDataWriter::RunToSectors(int64_t lcn, uint64_t clusters, uint64_t* firstSector, uint64_t* sectorCount) {
    if (lcn < 0 || m_sectorsPerCluster <= 0 || !m_device) return false;
    const auto spc = static_cast<uint64_t>(m_sectorsPerCluster);
    uint64_t first = 0;
    uint64_t count = 0;
    uint64_t end = 0;
    if (!MulU64(static_cast<uint64_t>(lcn), spc, &first) || !AddU64(first, m_baseLba, &first)) return false;
    if (!MulU64(clusters, spc, &count) || !AddU64(first, count, &end)) return false;
    if (end > m_device->GetSectorCount()) return false;
    if (firstSector) *firstSector = first;
    if (sectorCount) *sectorCount = count;
    return true;
}

uint64_t CFileDataWriter::ClustersOnDevice(int64_t lcn, uint64_t clusters) {
    uint64_t first = 0;
    if (!RunToSectors(lcn, 0, &first, nullptr)) return 0;
    // A run whose end cannot even be computed is garbage, not a cut image.
    const auto spc = static_cast<uint64_t>(m_sectorsPerCluster);
    uint64_t count = 0;
    uint64_t end = 0;
    if (!MulU64(clusters, spc, &count) || !AddU64(first, count, &end)) return 0;
    const uint64_t deviceSectors = m_device->GetSectorCount();
    return first < deviceSectors ? std::min(clusters, (deviceSectors - first) / spc) : 0;
}

bool CFileDataWriter::ReadSectors(void* buffer, uint64_t firstSector, uint64_t count) {
    const uint32_t bps = m_bytesPerSector;
    if (count == 0) return true;
    if (!buffer || !m_device || !IsReadSizeSane(count, bps)) {
        if (buffer && IsReadSizeSane(count, bps)) std::memset(buffer, 0, count * bps);
        NoteIncomplete("unreadable sectors written as zeros");
        m_badSectors += count;
        return false;
    }
    // A disk fills the sectors it cannot read with zeros and still answers
    // true when some were read; its count of unreadable sectors on this
    // thread tells.
    const uint64_t unreadableBefore = GetThreadUnreadableSectors();
    // A single sector that cannot be read fails outright.
    if (m_device->Read(buffer, firstSector, count, bps) &&
        (count == 1 || GetThreadUnreadableSectors() == unreadableBefore))
        return true;
    // One bad sector must not zero a whole read: retry sector by sector.
    auto* out = static_cast<uint8_t*>(buffer);
    bool all = true;
    for (uint64_t i = 0; i < count; ++i) {
        if (m_device->Read(out + i * bps, firstSector + i, 1, bps)) continue;
        std::memset(out + i * bps, 0, bps);
        ++m_badSectors;
        all = false;
    }
    if (!all) NoteIncomplete("unreadable sectors written as zeros");
    return all;
}

bool CFileDataWriter::WriteAll(int fd, const void* data, size_t length) {
    if (length == 0) return true;
    int err = platform::WriteAllBytes(fd, data, length);
    if (err == 0) {
        m_bytesWritten += length;
        return true;
    }
    m_writeFailed = true;
    if (err == ENOSPC || err == EDQUOT) {
        m_destinationFull = true;
        if (m_reason.empty() || m_reason.rfind("destination", 0) != 0) m_reason = "destination full";
    } else if (m_reason.empty()) {
        m_reason = std::string("write failed: ") + std::strerror(err);
    }
    return false;
}

bool CFileDataWriter::WriteZeros(int fd, uint64_t count) {
    if (count == 0) return true;
    // A hole: seek past it; FinishFile gives the file its length if nothing follows.
    if (platform::SkipForward(fd, count) == 0) {
        m_bytesWritten += count;
        return true;
    }
    static const uint8_t kZeros[65536] = {};
    while (count) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(count, sizeof(kZeros)));
        if (!WriteAll(fd, kZeros, n)) return false;
        count -= n;
    }
    return true;
}

bool CFileDataWriter::FinishFile(int fd) {
    const int err = platform::ExtendToPosition(fd);
    if (err == 0) return true;
    m_writeFailed = true;
    if (err == ENOSPC || err == EDQUOT) {
        m_destinationFull = true;
        m_reason = "destination full";
    } else if (m_reason.empty()) {
        m_reason = std::string("write failed: ") + std::strerror(err);
    }
    return false;
}

RecoverResult CFileDataWriter::CopyRuns(int targetFd, IDataRunList* runs, uint64_t remaining) {
    const uint32_t bps = m_bytesPerSector;
    if (bps != 512 && bps != 4096) {
        if (m_reason.empty()) m_reason = "unsupported sector size";
        return RECOVER_SKIPPED;
    }
    if (!runs) {
        if (remaining) NoteIncomplete("no extents");
        return remaining ? RECOVER_SKIPPED : RECOVER_OK;
    }
    const size_t bufferBytes = static_cast<size_t>(kSectorsPerRead) * bps;
    const platform::ReadBlock buffer = platform::MakeReadBlock(bufferBytes);
    if (!buffer) {
        if (m_reason.empty()) m_reason = "out of memory";
        return RECOVER_SKIPPED;
    }
    const auto spc = static_cast<uint64_t>(m_sectorsPerCluster > 0 ? m_sectorsPerCluster : 1);
    for (DataRun* run = runs->First(); run && remaining > 0; run = runs->Next()) {
        if (run->m_length <= 0) continue;
        uint64_t first = 0;
        uint64_t sectors = 0;
        uint64_t length = static_cast<uint64_t>(run->m_length);
        // A run that starts on the device and goes past its end (an image
        // cut short) gives what lies on the device; the rest is zeros.
        if (!RunToSectors(run->m_start, length, &first, &sectors)) {
            const uint64_t onDevice = ClustersOnDevice(run->m_start, length);
            if (onDevice > 0 && onDevice < length && RunToSectors(run->m_start, onDevice, &first, &sectors))
                length = onDevice;
            else
                sectors = 0;
        }
        for (uint64_t done = 0; done < sectors && remaining > 0;) {
            const uint64_t count = std::min(kSectorsPerRead, sectors - done);
            ReadSectors(buffer.get(), first + done, count);
            const uint64_t n = std::min<uint64_t>(remaining, count * bps);
            if (!m_wroteNonZero) {
                const auto* bytes = static_cast<const uint8_t*>(buffer.get());
                m_wroteNonZero = std::any_of(bytes, bytes + n, [](uint8_t b) { return b != 0; });
            }
            if (!WriteAll(targetFd, buffer.get(), static_cast<size_t>(n)))
                return m_destinationFull ? RECOVER_ABORTED : RECOVER_SKIPPED;
            remaining -= n;
            done += count;
            if (!ReportBytes(n)) return RECOVER_ABORTED;
        }
        const uint64_t unread = static_cast<uint64_t>(run->m_length) - (sectors ? length : 0);
        if (unread > 0 && remaining > 0) {
            uint64_t runBytes = 0;
            uint64_t runSectors = 0;
            if (!MulU64(unread, spc, &runSectors) || !MulU64(runSectors, bps, &runBytes))
                runBytes = std::numeric_limits<uint64_t>::max();
            const uint64_t n = std::min(remaining, runBytes);
            // A hole of a sparse file reads as zeros; any other run that
            // cannot be placed on the device keeps its place as zeros.
            if (run->m_start != -1) NoteIncomplete("extent outside the source device");
            if (!WriteZeros(targetFd, n)) return m_destinationFull ? RECOVER_ABORTED : RECOVER_SKIPPED;
            remaining -= n;
            if (!ReportBytes(n)) return RECOVER_ABORTED;
        }
    }
    if (remaining > 0) NoteIncomplete("extents end before the file size");
    return m_incomplete ? RECOVER_SKIPPED : RECOVER_OK;
}

RecoverResult CFileDataWriter::WriteContent(CNode* node, iProfile* profile, RecoverTarget& target, uint64_t size,
                                            uint64_t* copySize) {
    const uint16_t attributes = profile->GetAttributes();
    if (attributes & FILE_ATTRIBUTE_ENCRYPTED_MARK) {
        // The $EFS stream first: without it the ciphertext cannot be used.
        const platform::ReadBlock efs = platform::MakeReadBlock(kEfsBufferBytes, true);
        uint64_t efsLength = 0;
        if (!efs || !ReadNTFSLoggedUtilityStream(node, m_device, &efsLength, efs.get(), kEfsBufferBytes) ||
            efsLength == 0 || efsLength > kEfsBufferBytes) {
            m_reason = "encrypted, metadata lost";
            return RECOVER_SKIPPED;
        }
        if (!WriteEfsPrefix(target.fd, efs.get(), static_cast<uint32_t>(efsLength))) {
            if (m_reason.empty()) m_reason = "encrypted file could not be prepared";
            return m_destinationFull ? RECOVER_ABORTED : RECOVER_SKIPPED;
        }
        // The raw stream carries whole 512-byte blocks of ciphertext.
        if (size > std::numeric_limits<uint64_t>::max() - 511) return RECOVER_SKIPPED;
        *copySize = (size + 511) & ~static_cast<uint64_t>(511);
    }

    std::unique_ptr<IDataRunList> runs(profile->CreateDataRunList());
    if (!runs) {
        if (size != 0) {
            m_reason = "no extents";
            return RECOVER_SKIPPED;
        }
        return RECOVER_OK;
    }
    if (runs->IsResident()) {
        std::unique_ptr<uint8_t[]> value(new (std::nothrow) uint8_t[kResidentBufferBytes]());
        uint64_t length = 0;
        if (!value || !ReadNTFSResidentData(node, m_device, &length, value.get(), kResidentBufferBytes) ||
            length > kResidentBufferBytes) {
            m_reason = "resident data unreadable";
            return RECOVER_SKIPPED;
        }
        if (!WriteAll(target.fd, value.get(), static_cast<size_t>(length)))
            return m_destinationFull ? RECOVER_ABORTED : RECOVER_SKIPPED;
        if (!ReportBytes(length)) return RECOVER_ABORTED;
        if (length < size) {
            NoteIncomplete("resident data shorter than the file size");
            return RECOVER_SKIPPED;
        }
        return RECOVER_OK;
    }
    if (attributes & FILE_ATTRIBUTE_COMPRESSED_FILE) {
        if (m_bytesPerSector != 512) {
            m_reason = "compressed file on a disk whose sectors are not 512 bytes";
            return RECOVER_SKIPPED;
        }
        std::vector<tagCompressDataRun> pieces;
        if (!BuildCompressUnits(runs.get(), &pieces)) {
            m_cancelled = true;
            return RECOVER_ABORTED;
        }
        return WriteCompressUnits(target.fd, pieces, size);
    }
    return CopyRuns(target.fd, runs.get(), *copySize);
}

RecoverResult CFileDataWriter::RecoverFile(CNode* node, RecoverTarget& target) {
    ResetOutcome();
    uint64_t baseLba = 0;
    int spc = 0;
    if (!node || !node->GetGeometry(&baseLba, &spc) || spc <= 0) {
        m_reason = "no geometry";
        return RECOVER_SKIPPED;
    }
    m_baseLba = baseLba;
    m_sectorsPerCluster = spc;
    iProfile* profile = node->GetProfile();
    if (!profile || profile->IsFolder()) {
        m_reason = "not a file";
        return RECOVER_SKIPPED;
    }
    if (m_callback && m_callback->SetCurrentFile(profile->GetName() ? profile->GetName() : "") == RECOVER_CANCELLED) {
        m_cancelled = true;
        return RECOVER_ABORTED;
    }
    const uint16_t attributes = profile->GetAttributes();
    if ((attributes & FILE_ATTRIBUTE_COMPRESSED_FILE) && spc > kMaxCompressedSectorsPerCluster) {
        m_reason = "compressed file with clusters of more than 8 sectors";
        return RECOVER_SKIPPED;
    }
    if (target.fd < 0) {
        m_reason = "target cannot be created";
        return RECOVER_SKIPPED;
    }
    const int64_t signedSize = profile->GetSize();
    if (signedSize < 0) {
        m_reason = "negative size";
        return RECOVER_SKIPPED;
    }
    const auto size = static_cast<uint64_t>(signedSize);
    if (!(attributes & (FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_COMPRESSED_FILE)) && m_device) {
        uint64_t deviceBytes = 0;
        if (MulU64(m_device->GetSectorCount(), m_bytesPerSector, &deviceBytes) && size > deviceBytes) {
            m_reason = "size larger than the source device";
            return RECOVER_SKIPPED;
        }
    }

    // The tree could only guess this file's layout, or its bytes may be
    // another file's: whatever is written, it is not the whole file.
    if (profile->GetKind() == PROFILE_KIND_FAT)
        if (const char* reason = DoubtReasonFor(profile->GetStatus())) NoteGuessed(reason);
    // A carved file whose end was not found is cut where the next one
    // starts (or at its type's limit): a guess, unless it is a picture that
    // proves itself to its own end once written (ConfirmCarvedFile). Its
    // check has failed before: not whole either.
    auto* carved = profile->GetKind() == PROFILE_KIND_RAW ? dynamic_cast<CRawProfile*>(profile) : nullptr;
    const bool endMayShow = carved && (carved->GetStatus() & PROFILE_STATUS_SIZE_UNKNOWN) &&
                            carved->GetProof() == CProfileBase::Proof::Owed;
    if (profile->GetKind() == PROFILE_KIND_RAW && !endMayShow)
        if (const char* reason = CarvedDoubtReasonFor(profile->GetStatus())) NoteGuessed(reason);
    uint64_t copySize = size;
    // Reads of a disk that is not there are counted apart on this thread.
    const uint64_t absentBefore = GetThreadAbsentSectors();
    const uint64_t doubtfulBefore = GetThreadDoubtfulSectors();
    RecoverResult result = WriteContent(node, profile, target, size, &copySize);
    m_diskAway = GetThreadAbsentSectors() != absentBefore;
    // A dynamic volume gave what a member holds, but from one whose database
    // is older than its group's or where the members' databases disagree:
    // the bytes were read, yet they may not be this file's.
    if (GetThreadDoubtfulSectors() != doubtfulBefore) NoteGuessed(kReasonDoubtfulMember);
    if (!FinishFile(target.fd) && result == RECOVER_OK) result = RECOVER_SKIPPED;
    if (profile->GetKind() == PROFILE_KIND_FAT && (profile->GetStatus() & PROFILE_STATUS_DELETED) &&
        (result == RECOVER_OK || AllBytesRead(result)))
        if (auto* record = dynamic_cast<CProfileBase*>(profile)) ConfirmDeletedFile(record, target.fd, size);
    if (carved && (result == RECOVER_OK || AllBytesRead(result))) ConfirmCarvedFile(carved, target.fd, size);
    if (endMayShow) {
        // Not proven to its own end: a guess all the same, said before any
        // other reason but a full destination.
        if (const char* reason = CarvedDoubtReasonFor(carved->GetStatus())) {
            m_incomplete = true;
            if (!m_destinationFull) m_reason = reason;
        }
    }
    if (m_destinationFull) result = RECOVER_ABORTED;
    if (m_cancelled) result = RECOVER_ABORTED;
    if (result == RECOVER_OK && m_incomplete) result = RECOVER_SKIPPED;
    if (result != RECOVER_OK) {
        // A disk that is not there is no damaged one: that says what to do.
        if (m_diskAway && !m_destinationFull && !m_writeFailed && !m_cancelled)
            m_reason = kReasonDiskAway;
        else if (m_incomplete && m_badSectors && m_reason.rfind("unreadable", 0) == 0)
            m_reason = std::to_string(m_badSectors) + " unreadable sectors written as zeros";
        // What an encrypted file left (backup header, $EFS, part of the
        // ciphertext) never stays under its own name: an incomplete copy is
        // kept as its raw stream, anything else is removed.
        if ((attributes & FILE_ATTRIBUTE_ENCRYPTED_MARK) && !m_targetRemoved &&
            platform::FileLength(target.fd) > 0) {
            const bool keep = result == RECOVER_SKIPPED && m_incomplete && !m_writeFailed;
            if (!(keep && ImportEFS(target, size) && m_efsRawWritten)) {
                m_efsRawWritten = false;
                platform::RemoveFileAt(target.dirFd, target.name);
                m_targetRemoved = true;
            }
        }
        // An incomplete file that is kept still gets its times and owner.
        if (result == RECOVER_SKIPPED && m_incomplete && (!m_targetRemoved || m_efsRawWritten))
            ApplyEntryMetadata(target, profile, attributes, m_efsRawWritten, m_efsRawName);
        return result;
    }

    if (attributes & FILE_ATTRIBUTE_ENCRYPTED_MARK) {
        // The ciphertext is of no use without the system's key store: what is
        // kept is the raw-import stream beside the other files.
        if (!ImportEFS(target, size) || !m_efsRawWritten) {
            if (m_reason.empty()) m_reason = "encrypted file: raw stream not saved";
            platform::RemoveFileAt(target.dirFd, target.name);
            m_targetRemoved = true;
            return m_destinationFull ? RECOVER_ABORTED : RECOVER_SKIPPED;
        }
    }

    ApplyEntryMetadata(target, profile, attributes, m_efsRawWritten, m_efsRawName);

    if (m_callback) {
        const uint64_t rounding = copySize - size;
        m_callback->SubtractBytes(static_cast<unsigned>(rounding));
        if (m_callback->FileDone(1) == RECOVER_CANCELLED) {
            m_cancelled = true;
            return RECOVER_ABORTED;
        }
    }
    return RECOVER_OK;
}

RecoverResult CFileDataWriter::RecoverFile(CNode* node, const char* targetPath) {
    ResetOutcome();
    if (!targetPath || !*targetPath) {
        m_reason = "no target";
        return RECOVER_SKIPPED;
    }
    std::string path(targetPath);
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    RecoverTarget target;
    target.name = slash == std::string::npos ? path : path.substr(slash + 1);
    target.dirFd = platform::OpenDirectoryPath(folder);
    if (target.dirFd < 0) {
        m_reason = "target folder cannot be opened";
        return RECOVER_SKIPPED;
    }
    // The program chose this path: an older file there is replaced, never
    // anything else (a folder stays, a link is removed as itself).
    int fd = platform::CreateFileExclusive(target.dirFd, target.name);
    if (fd == -EEXIST && platform::RemoveFileAt(target.dirFd, target.name) == 0)
        fd = platform::CreateFileExclusive(target.dirFd, target.name);
    RecoverResult result = RECOVER_SKIPPED;
    if (fd >= 0) {
        target.fd = fd;
        result = RecoverFile(node, target);
        platform::CloseFile(fd);
        // Nothing is left at the path asked for (an encrypted file is kept
        // only as its raw stream beside it): that is no success.
        if (result == RECOVER_OK && m_targetRemoved) {
            result = RECOVER_SKIPPED;
            m_reason = m_efsRawWritten ? "encrypted, saved only as \"" + m_efsRawName + "\"" : "not written";
        }
    } else {
        m_reason = "target cannot be created";
    }
    platform::CloseFile(target.dirFd);
    return result;
}
