#include "recovery/recoverjob.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "device/device.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "platform/files.h"
#include "platform/outputdir.h"
#include "recovery/recoverreport.h"
#include "tools/api/text.h"
#include "tools/api/workerpool.h"
#include "tools/api/workerwait.h"

namespace {

const char kOutputFolderName[] = "Recovered Files";
const char kAbnormalFolderName[] = "Path Abnormal Files";

// An extension longer than this is no extension: the number goes at the end,
// so a numbered name always fits the 255-byte limit with its number.
constexpr size_t kMaxExtensionBytes = 64;

// The room held for the report while the run writes: a few thousand lines,
// so that a destination the files fill still takes the report.
constexpr size_t kReportRoomBytes = 256 * 1024;
const char kReportRoomPrefix[] = ".recovery-report-room-";

// Single-file extraction is serialised per node: one mutex per node address,
// kept while anyone waits for it.
class NodeLockTable {
public:
    std::shared_ptr<std::mutex> Acquire(const CNode* node) {
        std::shared_ptr<std::mutex> lock;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            Entry& entry = m_entries[node];
            if (!entry.lock) entry.lock = std::make_shared<std::mutex>();
            ++entry.users;
            lock = entry.lock;
        }
        lock->lock();
        return lock;
    }
    void Release(const CNode* node, const std::shared_ptr<std::mutex>& lock) {
        lock->unlock();
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_entries.find(node);
        if (it != m_entries.end() && --it->second.users == 0) m_entries.erase(it);
    }

private:
    struct Entry {
        std::shared_ptr<std::mutex> lock;
        int users = 0;
    };
    std::mutex m_mutex;
    std::map<const CNode*, Entry> m_entries;
};

NodeLockTable& NodeLocks() {
    static NodeLockTable table;
    return table;
}

void CloseFd(int& fd) {
    if (fd >= 0) platform::CloseFile(fd);
    fd = -1;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// Why a file is not whole: the writer's reason, unless the disk changed
// while the file was read and the writer met no disk gone (that says so).
std::string NotWholeReason(const CFileDataWriter& writer, bool changed) {
    return changed && !writer.m_diskAway ? std::string(kReasonDiskChanged) : writer.m_reason;
}

// The runs that left files out because the scanned disk was not there, a
// few, newest last: each is taken by the next run of its result.
constexpr size_t kMaxOutputRecords = 4;
std::mutex g_outputRecordLock;
std::vector<std::unique_ptr<CRecoverJob::OutputRecord>>& OutputRecords() {
    static auto* records = new std::vector<std::unique_ptr<CRecoverJob::OutputRecord>>();  // lives until exit
    return *records;
}

}  // namespace

std::string MakeSafePathComponent(const char* name) {
    std::string text = name ? name : "";
    for (char& c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || u < 0x20 || u == 0x7F) c = '_';
    }
    // Invalid UTF-8 becomes U+FFFD through a round trip.
    text = Utf16ToUtf8(Utf8ToUtf16(text));
    if (text.empty() || text == "." || text == "..") text = "_" + text;
    if (text.size() <= kMaxNameBytes) return text;
    // Too long: shorten the stem, so that the extension still tells the type.
    const size_t dot = text.find_last_of('.');
    if (dot != std::string::npos && dot > 0 && text.size() - dot <= kMaxExtensionBytes)
        return SafeNameWithSuffix(text.substr(0, dot), text.substr(dot));
    return CutUtf8(text, kMaxNameBytes);
}

struct CRecoverJob::Folder {
    CNode* node = nullptr;  // the folder entry; null for the output folder
    CNode* next = nullptr;  // next child to look at
    int fd = -1;            // -1: the folder could not be made
    bool ownsFd = false;
    bool made = false;      // made by this run (not one an earlier run made)
    bool kept = false;      // something is left in it
    bool awayRemoved = false;  // a file the scanned disk could not give was removed from it
    int depth = 0;
    std::string name;       // its own name in its parent
    std::string path;       // under the output folder
    std::unordered_map<std::string, int> nextNumber;
};

// What a run wrote where, kept after a run that left files out because the
// scanned disk was not there, so that the next run of the same result into
// the same destination completes that run's output folder: it writes there
// the files not written yet, under the names they would have had, into the
// folders made for them, and leaves the files written before alone.
struct CRecoverJob::OutputRecord {
    const CNode* root = nullptr;
    uint64_t rootSerial = 0;
    const iDevice* device = nullptr;
    platform::NodeIdentity destination;
    std::string outputName;
    platform::NodeIdentity output;
    std::unordered_set<const CNode*> written;  // files kept under a name, whole or in part
    std::unordered_map<const CNode*, std::string> folders;  // the name of the folder made for each folder entry
    std::string abnormalName;  // "Path Abnormal Files" as made, when it is there
};

void CRecoverJob::RecordIssue(const std::string& path, const std::string& reason, bool incomplete, bool cut) {
    m_issues.push_back({path, reason, incomplete, cut});
}

uint64_t CRecoverJob::FilesTicked() const {
    return m_filesRecovered + m_efsRawFiles + m_filesIncomplete + m_filesSkipped + m_filesDiskAway +
           m_filesNotReached + m_filesAlreadyThere;
}

bool CRecoverJob::HasFilesToReport() const { return !m_issues.empty() || !m_notReached.empty(); }

void CRecoverJob::CountNotReached(CNode* first, const std::string& folder) {
    struct Level {
        CNode* next;
        std::string path;
    };
    std::vector<Level> levels{{first, folder}};
    while (!levels.empty()) {
        CNode* node = levels.back().next;
        if (!node) {
            levels.pop_back();
            continue;
        }
        levels.back().next = node->GetNextSibling();
        iProfile* profile = node->GetProfile();
        if (!profile || profile->GetCheckState() == CHECK_NONE) continue;
        std::string path = JoinPath(levels.back().path, MakeSafePathComponent(profile->GetName()));
        if (profile->IsFolder()) {
            levels.push_back({node->GetFirstChild(), std::move(path)});
            continue;
        }
        // Completing an earlier run: written by it, so there already.
        if (m_continuing && m_record->written.count(node)) {
            ++m_filesAlreadyThere;
            continue;
        }
        ++m_filesNotReached;
        m_notReached.push_back(std::move(path));
    }
}

bool CRecoverJob::KeepCutFile(const RecoverTarget& target, std::string* kept) {
    for (int i = -1; i <= kMaxFileNumber; ++i) {
        const std::string name =
            SafeNameWithSuffix(target.name, (i < 0 ? std::string() : Format("_%03d", i)) + kPartialSuffix);
        const int error = platform::RenameNoReplace(target.dirFd, target.name, name);
        if (error == EEXIST) continue;
        if (error != 0) return false;
        *kept = name;
        return true;
    }
    return false;
}

void CRecoverJob::HoldReportRoom() {
    std::string name;
    const int fd = platform::CreateTempFileIn(m_outputFd, kReportRoomPrefix, &name);
    if (fd < 0) return;
    // Bytes no file system can store in less room than they take (one that
    // compresses, or leaves zeros out, would hold nothing).
    std::vector<uint8_t> block(64 * 1024);
    uint32_t x = 0x9E3779B9u;
    for (uint8_t& b : block) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    bool held = true;
    for (size_t done = 0; held && done < kReportRoomBytes; done += block.size())
        held = platform::WriteFile(fd, block.data(), block.size()) == static_cast<int64_t>(block.size());
    platform::CloseFile(fd);
    if (held) m_reportRoomName = name;
    else platform::RemoveFileAt(m_outputFd, name);
}

void CRecoverJob::ReleaseReportRoom() {
    if (m_reportRoomName.empty()) return;
    platform::RemoveFileAt(m_outputFd, m_reportRoomName);
    m_reportRoomName.clear();
}

void CRecoverJob::WriteReport() {
    std::string name = kReportFileName;
    int fd = platform::CreateFileExclusive(m_outputFd, name);
    if (fd == -EEXIST) fd = CreateUniqueFile(m_outputFd, kReportFileName, &name, nullptr);
    if (fd < 0) {
        m_reportError = -fd == ENOSPC || -fd == EDQUOT ? "the destination is full" : std::strerror(-fd);
        return;
    }
    // Through the plain write, beside the test limit on the recovered files'
    // bytes: the room held from the start stands for it.
    const std::string text = CRecoverReport::Text(*this);
    errno = 0;
    const int64_t written = platform::WriteFile(fd, text.data(), text.size());
    const int error = errno;
    if (written != static_cast<int64_t>(text.size()))
        m_reportError = error == ENOSPC || error == EDQUOT || error == 0 ? "the destination is full" : std::strerror(error);
    platform::GiveOwnerOfFolder(fd, m_outputFd);
    platform::CloseFile(fd);
    // Nothing of it written: no empty report is left.
    if (written <= 0) platform::RemoveFileAt(m_outputFd, name);
    else m_reportName = name;
}

int CRecoverJob::CreateUniqueFolder(int parentFd, const std::string& name, std::string* created, int* error) {
    for (int i = 0; i <= m_maxFolderNumber; ++i) {
        const std::string candidate = i == 0 ? name : SafeNameWithSuffix(name, std::to_string(i));
        const int rc = platform::MakeChildDirectory(parentFd, candidate);
        if (rc == EEXIST) continue;
        if (rc != 0) {
            *error = rc;
            return -1;
        }
        const int fd = platform::OpenChildDirectory(parentFd, candidate);
        if (fd < 0) {
            *error = errno;
            return -1;
        }
        if (m_destinationFd >= 0) platform::GiveOwnerOfFolder(fd, m_destinationFd);
        if (created) *created = candidate;
        return fd;
    }
    *error = EEXIST;
    return -1;
}

int CRecoverJob::CreateUniqueFile(int dirFd, const std::string& name, std::string* created, int* nextNumber) {
    std::string stem = name;
    std::string extension;
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && name.size() - dot <= kMaxExtensionBytes) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    int start = nextNumber ? *nextNumber : 0;
    for (int i = start; i <= kMaxFileNumber; ++i) {
        const std::string candidate = SafeNameWithSuffix(stem, Format("_%03d", i) + extension);
        const int fd = platform::CreateFileExclusive(dirFd, candidate);
        if (fd == -EEXIST) continue;
        if (fd >= 0) {
            if (nextNumber) *nextNumber = i + 1;
            if (created) *created = candidate;
        }
        return fd;
    }
    return -EEXIST;
}

int CRecoverJob::CreateAbnormalPathFile(const std::string& name, RecoverTarget* target) {
    if (!m_abnormalFolderMade) {
        m_abnormalFolderMade = true;
        // The one an earlier run of this output folder made, when it is there.
        if (m_continuing && !m_record->abnormalName.empty()) {
            m_abnormalFd = platform::OpenChildDirectory(m_outputFd, m_record->abnormalName);
            if (m_abnormalFd >= 0) m_abnormalFolderName = m_record->abnormalName;
        }
        if (m_abnormalFd < 0) {
            int error = 0;
            m_abnormalFd = CreateUniqueFolder(m_outputFd, kAbnormalFolderName, &m_abnormalFolderName, &error);
            if (m_abnormalFd < 0) return -error;
            m_abnormalMadeHere = true;
        }
    }
    if (m_abnormalFd < 0) return -ENOENT;
    int fd = platform::CreateFileExclusive(m_abnormalFd, name);
    std::string created = name;
    if (fd == -EEXIST) fd = CreateUniqueFile(m_abnormalFd, name, &created, &m_abnormalNext[name]);
    if (fd < 0) return fd;
    target->dirFd = m_abnormalFd;
    target->name = created;
    target->fd = fd;
    return fd;
}

int CRecoverJob::CreateTargetFile(int dirFd, const std::string& name, RecoverTarget* target, int* nextNumber) {
    if (dirFd < 0) {
        const int fd = CreateAbnormalPathFile(name, target);
        return fd < 0 ? -fd : 0;
    }
    int fd = platform::CreateFileExclusive(dirFd, name);
    std::string created = name;
    if (fd == -EEXIST) fd = CreateUniqueFile(dirFd, name, &created, nextNumber);
    if (fd == -ENOENT || fd == -ENAMETOOLONG) {
        // The folder went away or refuses the name: keep the file apart.
        fd = CreateAbnormalPathFile(name, target);
        return fd < 0 ? -fd : 0;
    }
    if (fd < 0) return -fd;
    target->dirFd = dirFd;
    target->name = created;
    target->fd = fd;
    return 0;
}

// A deleted file's check running beside the copies that follow: the check
// reads the written file back through its still open descriptor.
struct CRecoverJob::CheckBeside {
    struct Answer {
        FileConfirmation check;
        bool stopped = false;  // the run ended before the check could: it says nothing
    };
    DeferredCheck what;
    std::future<Answer> result;
    int fd = -1;
    std::string path;
    bool counted = false;  // counted recovered (else already incomplete, with an issue)
};

void CRecoverJob::StartCheckBeside(std::unique_ptr<CheckBeside> check) {
    if (!m_checkPool) m_checkPool = std::make_unique<CWorkerPool>();
    // Checks wait their turn holding only their descriptors: a bounded few.
    while (m_besides.size() >= 2 * m_checkPool->Threads()) {
        FinishCheckBeside(m_besides.front());
        m_besides.pop_front();
    }
    auto done = std::make_shared<std::promise<CheckBeside::Answer>>();
    check->result = done->get_future();
    m_checkPool->Post([done, fd = check->fd, what = check->what, stop = &m_stopChecks](size_t) {
        CheckBeside::Answer out;
        if (!stop->load()) {
            CFileDataWriter checker;
            checker.SetStopFlag(stop);
            out.check = checker.ConfirmWrittenBytes(fd, what.size, what.extension);
        }
        out.stopped = stop->load();
        done->set_value(out);
    });
    m_besides.push_back(std::move(check));
    // What has ended is counted now, in the order the files were written.
    while (!m_besides.empty() &&
           m_besides.front()->result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        FinishCheckBeside(m_besides.front());
        m_besides.pop_front();
    }
}

void CRecoverJob::FinishChecksBeside(bool stop) {
    if (stop) m_stopChecks = true;
    while (!m_besides.empty()) {
        FinishCheckBeside(m_besides.front());
        m_besides.pop_front();
    }
    m_stopChecks = false;
}

void CRecoverJob::FinishCheckBeside(std::unique_ptr<CheckBeside>& check) {
    if (!check) return;
    const CheckBeside::Answer answer = check->result.get();
    const FileConfirmation& confirmation = answer.check;
    CloseFd(check->fd);
    if (answer.stopped) {
        // Written, but not checked: not counted whole, its record untouched.
        if (check->counted) {
            --m_filesRecovered;
            ++m_filesIncomplete;
            RecordIssue(check->path, kReasonNotChecked, true);
        }
        check.reset();
        return;
    }
    const char* now = AddCheckMarks(check->what.profile, check->what.before, confirmation);
    if (now) {
        if (check->counted) {
            --m_filesRecovered;
            ++m_filesIncomplete;
            RecordIssue(check->path, now, true);
        } else {
            // Its issue gives the tree's reason: the stronger one replaces it.
            const char* was = DoubtReasonFor(check->what.before);
            for (RecoverIssue& issue : m_issues)
                if (issue.path == check->path && was && issue.reason == was) issue.reason = now;
        }
    }
    check.reset();
}

RecoverResult CRecoverJob::RecoverChildren(CFileDataWriter& writer, CNode* root, int outputFd) {
    writer.m_deferAt = m_checkBesideBytes;
    std::vector<Folder> stack;
    stack.emplace_back();
    stack.back().next = root->GetFirstChild();
    stack.back().fd = outputFd;
    stack.back().made = !m_continuing;
    RecoverResult result = RECOVER_OK;
    auto abnormalPath = [this](const std::string& name) {
        return JoinPath(m_abnormalFolderName.empty() ? kAbnormalFolderName : m_abnormalFolderName, name);
    };
    while (!stack.empty()) {
        CNode* child = stack.back().next;
        if (!child) {
            Folder done = std::move(stack.back());
            stack.pop_back();
            if (done.ownsFd) CloseFd(done.fd);
            if (stack.empty()) {
                m_outputKept = done.kept;
                m_outputAwayRemoved = done.awayRemoved;
                continue;
            }
            Folder& parent = stack.back();
            if (!done.ownsFd) continue;  // never made
            // A folder this run made only for files the scanned disk could
            // not give goes with them.
            if (done.made && !done.kept && done.awayRemoved &&
                platform::RemoveEmptyFolderAt(parent.fd, done.name) == 0) {
                parent.awayRemoved = true;
                m_record->folders.erase(done.node);
                continue;
            }
            parent.kept = true;
            m_record->folders[done.node] = done.name;
            continue;
        }
        stack.back().next = child->GetNextSibling();
        iProfile* profile = child->GetProfile();
        if (!profile || profile->GetCheckState() == CHECK_NONE) continue;
        const std::string name = MakeSafePathComponent(profile->GetName());
        Folder& here = stack.back();

        if (profile->IsFolder()) {
            Folder sub;
            sub.node = child;
            sub.next = child->GetFirstChild();
            sub.depth = here.depth + 1;
            sub.path = JoinPath(here.path, name);
            if (here.fd >= 0 && sub.depth <= kMaxFolderDepth) {
                // Completing an earlier run: the folder it made for this entry.
                const auto earlier = m_continuing ? m_record->folders.find(child) : m_record->folders.end();
                if (earlier != m_record->folders.end()) {
                    sub.fd = platform::OpenChildDirectory(here.fd, earlier->second);
                    if (sub.fd >= 0) sub.name = earlier->second;
                }
                int error = 0;
                if (sub.fd < 0) {
                    sub.fd = CreateUniqueFolder(here.fd, name, &sub.name, &error);
                    sub.made = sub.fd >= 0;
                }
                if (sub.fd >= 0) {
                    sub.ownsFd = true;
                    sub.path = JoinPath(here.path, sub.name);
                } else if (error == ENOSPC || error == EDQUOT) {
                    m_endReason = "destination full";
                    result = RECOVER_ABORTED;
                    CountNotReached(child->GetFirstChild(), sub.path);
                    break;
                } else {
                    ++m_foldersFailed;
                    RecordIssue(sub.path, std::string("folder cannot be created: ") + std::strerror(error), false);
                }
            } else if (here.fd >= 0) {
                ++m_foldersFailed;
                RecordIssue(sub.path, "folder nested too deep", false);
            }
            stack.push_back(std::move(sub));
            continue;
        }

        // Written by the earlier run this one completes: left as it is.
        if (m_continuing && m_record->written.count(child)) {
            ++m_filesAlreadyThere;
            here.kept = true;
            continue;
        }
        RecoverTarget target;
        const int error = CreateTargetFile(here.fd, name, &target, &here.nextNumber[name]);
        if (error != 0) {
            if (error == ENOSPC || error == EDQUOT) {
                m_endReason = "destination full";
                result = RECOVER_ABORTED;
                ++m_filesNotReached;
                m_notReached.push_back(JoinPath(here.path, name));
                break;
            }
            ++m_filesSkipped;
            RecordIssue(JoinPath(here.path, name),
                        error == EEXIST ? "every numbered name exists" : std::string("cannot create file: ") + std::strerror(error),
                        false);
            continue;
        }
        const bool abnormal = target.dirFd == m_abnormalFd;
        std::string path = abnormal ? abnormalPath(target.name) : JoinPath(here.path, target.name);
        RecoverResult fileResult = writer.RecoverFile(child, target);
        // One query per disk after each file: a card swapped while it was
        // read may have given some of its bytes, and every file after it
        // reads as zeros, flagged, unless the scanned one is back.
        const uint64_t changes = RecheckDisksUnder(m_device);
        const bool changed = changes != m_mediumChanges && writer.m_bytesWritten > 0;
        m_mediumChanges = changes;
        if (changed && fileResult == RECOVER_OK) fileResult = RECOVER_SKIPPED;
        // The scanned disk could not give it whole (gone, or another disk in
        // its place): nothing is kept under its name, neither zeros nor
        // another disk's bytes. Recovering again with the disk back writes it.
        // A run that ends on such a file ends after it.
        const bool away = writer.m_diskAway || changed;
        if (away) {
            if (writer.m_efsRawWritten) platform::RemoveFileAt(target.dirFd, writer.m_efsRawName);
            if (!writer.m_targetRemoved) platform::RemoveFileAt(target.dirFd, target.name);
            CloseFd(target.fd);
            (abnormal ? m_abnormalAwayRemoved : here.awayRemoved) = true;
            ++m_awayRemoved;
            ++m_filesDiskAway;
            RecordIssue(path, changed && !writer.m_diskAway ? kReasonDiskChanged : kReasonDiskAwayNotWritten, false);
            if (fileResult == RECOVER_ABORTED) {
                m_endReason = writer.m_destinationFull ? "destination full" : "cancelled";
                result = RECOVER_ABORTED;
                break;
            }
            continue;
        }
        // What reached the disk decides whether a file that failed is kept.
        // An encrypted file's raw stream kept from an incomplete copy counts as
        // an incomplete file under the stream's name.
        const bool partial =
            writer.m_efsRawWritten || (!writer.m_targetRemoved && platform::FileLength(target.fd) > 0);
        if (fileResult == RECOVER_ABORTED) {
            // The run ends on this file (a cancel, a full destination).
            m_endReason = writer.m_destinationFull ? "destination full" : "cancelled";
            result = RECOVER_ABORTED;
            const int64_t length = writer.m_targetRemoved ? 0 : platform::FileLength(target.fd);
            const int64_t size = profile->GetSize();
            std::string cutName;
            if (writer.m_efsRawWritten) {
                // Its raw stream was saved whole before the end was seen.
                m_record->written.insert(child);
                (abnormal ? m_abnormalKept : here.kept) = true;
                ++m_efsRawFiles;
            } else if (length > 0 && length == size && !writer.m_writeFailed) {
                // Every byte was copied before the end was seen (a cancel
                // at the file's last call): it ends as a whole run ends it,
                // its check made now, or said not made.
                if (profile->GetKind() == PROFILE_KIND_FAT && (profile->GetStatus() & PROFILE_STATUS_DELETED) &&
                    !writer.m_bytesUnread)
                    if (auto* record = dynamic_cast<CProfileBase*>(profile))
                        writer.ConfirmDeletedFile(record, target.fd, static_cast<uint64_t>(size));
                m_record->written.insert(child);
                (abnormal ? m_abnormalKept : here.kept) = true;
                if (writer.m_deferred.profile) {
                    ++m_filesIncomplete;
                    RecordIssue(path, kReasonNotChecked, true);
                } else if (writer.m_incomplete) {
                    ++m_filesIncomplete;
                    const std::string reason = NotWholeReason(writer, false);
                    RecordIssue(path, reason.empty() ? "not written whole" : reason, true);
                } else {
                    ++m_filesRecovered;
                }
            } else if (length > 0 && KeepCutFile(target, &cutName)) {
                // Cut short: kept under a name that cannot pass for the file.
                platform::GiveOwnerOfFolder(target.fd, target.dirFd);
                (abnormal ? m_abnormalKept : here.kept) = true;
                ++m_filesIncomplete;
                RecordIssue(abnormal ? abnormalPath(cutName) : JoinPath(here.path, cutName),
                            Format("%s: cut at %lld of %lld bytes", m_endReason.c_str(),
                                   static_cast<long long>(length), static_cast<long long>(size)),
                            true, true);
            } else {
                if (!writer.m_targetRemoved) platform::RemoveFileAt(target.dirFd, target.name);
                ++m_filesNotReached;
                m_notReached.push_back(abnormal ? abnormalPath(name) : JoinPath(here.path, name));
            }
            CloseFd(target.fd);
            break;
        }
        // Checked on the pool's cores while the next files are copied.
        if (writer.m_deferred.profile && (fileResult == RECOVER_OK || writer.AllBytesRead(fileResult))) {
            auto beside = std::make_unique<CheckBeside>();
            beside->what = writer.m_deferred;
            beside->fd = target.fd;
            beside->path = path;
            beside->counted = fileResult == RECOVER_OK;
            target.fd = -1;  // the check closes it
            StartCheckBeside(std::move(beside));
        }
        CloseFd(target.fd);
        if (fileResult == RECOVER_OK || partial) {
            m_record->written.insert(child);
            (abnormal ? m_abnormalKept : here.kept) = true;
        }
        if (fileResult == RECOVER_OK) {
            if (writer.m_efsRawWritten) ++m_efsRawFiles;
            else ++m_filesRecovered;
            continue;
        }
        if (!partial && !writer.m_targetRemoved) platform::RemoveFileAt(target.dirFd, target.name);  // nothing written
        if (writer.m_efsRawWritten)
            path = abnormal ? abnormalPath(writer.m_efsRawName) : JoinPath(here.path, writer.m_efsRawName);
        if (partial) ++m_filesIncomplete;
        else ++m_filesSkipped;
        const std::string reason = NotWholeReason(writer, changed);
        RecordIssue(path, reason.empty() ? "not written" : reason, partial);
    }
    // The ticked files after the one the run ended on, from the tree alone,
    // in the order the walk would have met them.
    if (result == RECOVER_ABORTED)
        for (auto level = stack.rbegin(); level != stack.rend(); ++level) CountNotReached(level->next, level->path);
    // A run cut short (a cancel, a full destination) does not wait for the
    // checks still to come; a whole run counts every one.
    FinishChecksBeside(result == RECOVER_ABORTED);
    for (Folder& folder : stack) {
        if (folder.ownsFd) CloseFd(folder.fd);
        // Cut short: what was made stays, and may be completed later.
        if (folder.node && folder.ownsFd) m_record->folders[folder.node] = folder.name;
    }
    if (!stack.empty()) m_outputKept = true;
    return result;
}

void CRecoverJob::CloseAbnormalFolder() {
    CloseFd(m_abnormalFd);
}

CRecoverJob::CRecoverJob() = default;

CRecoverJob::~CRecoverJob() = default;

int CRecoverJob::RunRecoverAll() {
    if (m_destination.empty()) return 0;
    // A destination whose folders do not exist yet is made first, even when
    // nothing is then recovered.
    if (platform::MakeDirectoryPath(m_destination) != 0) {
        m_endReason = "cannot create output folder";
        return 0;
    }
    iProfile* rootProfile = m_root ? m_root->GetProfile() : nullptr;
    if (!rootProfile || rootProfile->GetCheckState() == CHECK_NONE) return 0;
    m_destinationFd = platform::OpenDirectoryPath(m_destination);
    if (m_destinationFd < 0) {
        m_endReason = "cannot create output folder";
        return 0;
    }
    // The output folder an earlier run of this result left to complete, when
    // it is still there; else a new one.
    platform::NodeIdentity destination;
    platform::GetNodeIdentity(m_destinationFd, &destination);
    m_record = TakeOutputRecord(destination);
    if (m_record) {
        m_outputFd = platform::OpenChildDirectory(m_destinationFd, m_record->outputName);
        platform::NodeIdentity output;
        m_continuing = m_outputFd >= 0 && platform::GetNodeIdentity(m_outputFd, &output) && output == m_record->output;
        if (m_continuing) m_outputFolderName = m_record->outputName;
        else CloseFd(m_outputFd);
    }
    if (!m_continuing) {
        m_record = std::make_unique<OutputRecord>();
        int error = 0;
        m_outputFd = CreateUniqueFolder(m_destinationFd, kOutputFolderName, &m_outputFolderName, &error);
        if (m_outputFd < 0) {
            m_endReason = (error == ENOSPC || error == EDQUOT) ? "destination full" : "cannot create output folder";
            CloseFd(m_destinationFd);
            return 0;
        }
        platform::GetNodeIdentity(m_outputFd, &m_record->output);
    }
    std::string folder = m_destination;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    m_outputPath = folder == "/" ? "/" + m_outputFolderName : folder + "/" + m_outputFolderName;

    // Before the reads: a disk swapped since the scan reads as zeros, so its
    // files are flagged rather than written with another disk's bytes; the
    // scanned disk put back since it was let go is read again.
    ConfirmDisksUnder(m_device);
    m_mediumChanges = MediumChangesUnder(m_device);
    HoldReportRoom();
    CFileDataWriter writer;
    writer.Init(m_callback, m_device);
    const RecoverResult result = RecoverChildren(writer, m_root, m_outputFd);
    if (result == RECOVER_ABORTED && m_endReason.empty()) m_endReason = "cancelled";
    ReleaseReportRoom();

    // What this run made only for files it could not read goes with them:
    // "Path Abnormal Files", then the output folder itself.
    bool abnormalThere = m_abnormalFd >= 0;
    CloseAbnormalFolder();
    if (abnormalThere && m_abnormalMadeHere && !m_abnormalKept && m_abnormalAwayRemoved &&
        platform::RemoveEmptyFolderAt(m_outputFd, m_abnormalFolderName) == 0)
        abnormalThere = false;
    if (abnormalThere) m_record->abnormalName = m_abnormalFolderName;
    // The report goes beside the files, unless nothing is left beside it:
    // then the folder goes, and the closing message says it all.
    const bool outputEmpty = !m_continuing && !m_outputKept && !abnormalThere &&
                             (m_outputAwayRemoved || m_abnormalAwayRemoved);
    if (!outputEmpty && HasFilesToReport()) WriteReport();
    CloseFd(m_outputFd);
    const bool outputGone =
        outputEmpty && platform::RemoveEmptyFolderAt(m_destinationFd, m_outputFolderName) == 0;
    if (outputGone) {
        m_outputFolderName.clear();
        m_outputPath.clear();
    } else if (m_awayRemoved != 0) {
        KeepOutputRecord(destination);
    }
    CloseFd(m_destinationFd);
    if (m_outputBuffer && m_outputSize) {
        // A path that does not fit is not cut: an empty one is handed back.
        if (m_outputPath.size() < m_outputSize) std::memcpy(m_outputBuffer, m_outputPath.c_str(), m_outputPath.size() + 1);
        else m_outputBuffer[0] = '\0';
    }
    return 1;
}

std::unique_ptr<CRecoverJob::OutputRecord> CRecoverJob::TakeOutputRecord(const platform::NodeIdentity& destination) {
    std::lock_guard<std::mutex> lock(g_outputRecordLock);
    auto& records = OutputRecords();
    const uint64_t serial = m_resultSerial;
    for (auto it = records.begin(); it != records.end(); ++it) {
        const OutputRecord& r = **it;
        if (r.root != m_root || r.rootSerial != serial || serial == 0) continue;
        // Any later run of the result takes its record: one into another
        // destination starts afresh, as the folder rule says.
        std::unique_ptr<OutputRecord> taken = std::move(*it);
        records.erase(it);
        if (taken->device != m_device || !(taken->destination == destination)) return nullptr;
        return taken;
    }
    return nullptr;
}

void CRecoverJob::KeepOutputRecord(const platform::NodeIdentity& destination) {
    if (!m_record || m_resultSerial == 0) return;
    m_record->root = m_root;
    m_record->rootSerial = m_resultSerial;
    m_record->device = m_device;
    m_record->destination = destination;
    m_record->outputName = m_outputFolderName;
    std::lock_guard<std::mutex> lock(g_outputRecordLock);
    auto& records = OutputRecords();
    if (records.size() >= kMaxOutputRecords) records.erase(records.begin());
    records.push_back(std::move(m_record));
}

int CRecoverJob::RecoverAll(IFileRecoverCallback* callback, iDevice* device, CNode* root, const char* destination,
                            char* outputPath, size_t outputSize) {
    m_callback = callback;
    m_device = device;
    m_root = root;
    m_destination = destination ? destination : "";
    m_outputBuffer = outputPath;
    m_outputSize = outputSize;
    m_done = 0;
    m_result = 0;
    m_abnormalFolderMade = false;
    m_abnormalFolderName.clear();
    m_abnormalNext.clear();
    m_issues.clear();
    m_filesRecovered = m_efsRawFiles = m_filesIncomplete = m_filesSkipped = m_filesDiskAway = m_foldersFailed = 0;
    m_filesAlreadyThere = m_awayRemoved = m_filesNotReached = 0;
    m_notReached.clear();
    m_reportRoomName.clear();
    m_reportName.clear();
    m_reportError.clear();
    m_record.reset();
    m_continuing = m_outputKept = m_outputAwayRemoved = false;
    m_abnormalMadeHere = m_abnormalKept = m_abnormalAwayRemoved = false;
    m_abnormalFd = -1;
    m_endReason.clear();
    m_outputFolderName.clear();
    m_outputPath.clear();
    if (!TryRunWorkerAndWait([this] { RecoverAllThreadProc(this); }, 1)) return 0;
    return m_result;
}

void CRecoverJob::RecoverAllThreadProc(CRecoverJob* job) {
    job->m_result = job->RunRecoverAll();
    job->m_done = 1;
}

void CRecoverJob::SingleFileThreadProc(CRecoverJob* job) {
    job->m_result = job->RunSingleFile();
    job->m_done = 1;
}

int CRecoverJob::RunSingleFile() {
    NodeLockTable& table = NodeLocks();
    const auto lock = table.Acquire(m_node);
    ConfirmDisksUnder(m_device);
    const uint64_t changesBefore = MediumChangesUnder(m_device);
    CFileDataWriter writer;
    writer.Init(m_callback, m_device);
    writer.m_pictureWanted = {m_extractRequest.pictureSide, m_extractRequest.rgba};
    const RecoverResult result = writer.RecoverFile(m_node, m_targetPath.c_str());
    const bool changed = RecheckDisksUnder(m_device) != changesBefore && writer.m_bytesWritten > 0;
    table.Release(m_node, lock);
    ExtractOutcome& outcome = m_extractOutcome;
    outcome.whole = result == RECOVER_OK && !changed;
    outcome.diskAway = writer.m_diskAway || changed;
    outcome.bytesRead = !outcome.diskAway && writer.AllBytesRead(result);
    outcome.reason = outcome.whole ? std::string() : NotWholeReason(writer, changed);
    // A picture of bytes another disk may have given is no picture of the file.
    if (!outcome.diskAway) outcome.picture = std::move(writer.m_picture);
    return outcome.whole ? 1 : 0;
}

int CRecoverJob::RecoverSingleFile(IFileRecoverCallback* callback, iDevice* device, CNode* node,
                                   const char* targetPath, int threaded, const ExtractRequest& request) {
    m_callback = callback;
    m_device = device;
    m_node = node;
    m_targetPath = targetPath ? targetPath : "";
    m_extractRequest = request;
    m_done = 0;
    m_result = 0;
    m_extractOutcome = ExtractOutcome{};
    if (!threaded) return RunSingleFile();
    if (!TryRunWorkerAndWait([this] { SingleFileThreadProc(this); }, 10)) return 0;
    return m_result;
}
