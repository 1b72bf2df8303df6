// One recovery: the checked entries of a result tree written under
// "Recovered Files" in a destination folder, or one entry extracted to a path
// the program chose (preview, thumbnails).
//
// Every name from a disk or a saved scan becomes one safe path component
// (MakeSafePathComponent), and everything is created relative to open folder
// descriptors with O_NOFOLLOW and O_EXCL: no name and no symbolic link planted
// in the destination can make the job write outside this run's output folder,
// and nothing that exists is ever replaced. Files whose folder cannot be made
// go to "Path Abnormal Files" in the output folder. Files not written whole
// are counted and listed with their reason (GetIssues); a full destination
// ends the run with the reason "destination full". The disk is checked
// before the first file and, with one query, after each: files the scanned
// disk could not give because it is gone or another disk took its place
// (or was put in while they were read) are counted apart, since the disk,
// not the file, is what to mend.
//
// A file the scanned disk could not give whole (gone, or another disk in its
// place or put in while it was read) is not left as zeros or another disk's
// bytes under its name: what was made for it goes (its file, and folders
// this run made only for such files, the output folder too when nothing
// else is in it). The next run of the same
// result into the same destination then completes that run's output folder
// rather than making "Recovered Files1": it writes there the ticked files
// not written yet, in the folders made for them, and leaves the files
// written before as they are (m_filesAlreadyThere). Nothing existing is
// replaced either way; any other run makes a new output folder.
//
// A run that ends early (a cancel, a full destination) never leaves the file
// it was writing cut short under that file's name: what was written of it
// is kept as "<name>.partial" (the bytes read from a failing disk may not
// read again), or removed when it cannot be so named. The ticked files it
// never reached are counted and listed from the tree, without reading the
// disk. Every file not written whole is then listed with its reason in a
// report beside them ("Recovery report.txt", or a numbered name when that
// one is taken), written into room held for it from the start of the run,
// so that a full destination still takes it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "recovery/filedatawriter.h"
#include "recovery/filerecovercallback.h"
#include "tools/api/workerpool.h"

class CNode;
class iDevice;

// The name as one path component: '/' and control characters (NUL ends a C
// name) become '_', invalid UTF-8 becomes U+FFFD, "" "." ".." become "_",
// "_." "_..", and the result is cut to 255 bytes on a character boundary (a
// long name loses the end of its stem, not its extension).
std::string MakeSafePathComponent(const char* name);

// Why a file read while the scanned disk was changed is not counted whole:
// some of its bytes may be the other disk's.
inline constexpr const char* kReasonDiskChanged = "the scanned disk was changed while this file was read";
// Why a file is not in the output folder at all: the scanned disk is gone,
// or another disk is in its place.
inline constexpr const char* kReasonDiskAwayNotWritten = "not written: the scanned disk is not there";

// What a single-file extraction left at its path (a preview's or a
// thumbnail's copy).
struct ExtractOutcome {
    bool whole = false;  // every byte read, from a layout the tree knows
    // Every byte read; when not whole, from a layout the tree could only
    // guess or whose bytes may be another file's (reason: one of
    // DoubtReasonFor's). A picture of these bytes is worth showing.
    bool bytesRead = false;
    // Not read, or not all read from the scanned disk: it is gone, or
    // another disk is in its place.
    bool diskAway = false;
    std::string reason;  // why it is not whole; empty when it is
    // The picture the file's check drew (ExtractRequest::pictureSide): a
    // deleted JPEG whose proof was owed is decoded once, to be proven and
    // shown. Empty where none was asked for, the file was proven before
    // (or is live, or not a JPEG), or its decode did not reach its end.
    DecodedPicture picture{};
};

// What a single-file extraction is asked for besides the file.
struct ExtractRequest {
    // The least longest side of the picture wanted from the file's check
    // (ExtractOutcome::picture); 0: none.
    int pictureSide = 0;
    bool rgba = false;  // R, G, B, A (A 255) instead of R, G, B
};

// A file the run did not write whole, by its path under the output folder.
struct RecoverIssue {
    std::string path;
    std::string reason;
    bool incomplete = false;  // written in part (kept), else not written
    // Cut short by the end of the run and kept as "<name>.partial" (path).
    bool cut = false;
};

// What a file cut short by the end of a run is kept as: name + this.
inline constexpr const char* kPartialSuffix = ".partial";
// The name of a run's report in its output folder (numbered when taken).
inline constexpr const char* kReportFileName = "Recovery report.txt";

namespace platform {
struct NodeIdentity;
}

class CRecoverJob {
public:
    // What a run wrote where, for the next run of the same result to complete.
    struct OutputRecord;

    CRecoverJob();
    ~CRecoverJob();
    CRecoverJob(const CRecoverJob&) = delete;
    CRecoverJob& operator=(const CRecoverJob&) = delete;

    // Folder numbers go from 1 to 9999; then the output folder cannot be made.
    static constexpr int kMaxFolderNumber = 9999;
    // Numbered names of a file go on from 000 past 999 up to this, then the
    // file is skipped.
    static constexpr int kMaxFileNumber = 99999;
    // Folders nested deeper than this are not made (a corrupt tree can be
    // very deep); their files go to "Path Abnormal Files".
    static constexpr int kMaxFolderDepth = 128;

    // Runs the whole-tree recovery on a worker and waits, pumping messages.
    // Returns 1 when it ran (also when cancelled or ended early: see
    // m_endReason), 0 when the root is not checked or no output folder could
    // be made. The output folder's path is copied into outputPath (when given).
    int RecoverAll(IFileRecoverCallback* callback, iDevice* device, CNode* root, const char* destination,
                   char* outputPath, size_t outputSize);
    int RunRecoverAll();

    // One entry to targetPath; threaded runs it on a worker while the caller
    // pumps messages. Calls for the same node run one after another. 1 when
    // the file was written whole; GetExtractOutcome tells more.
    int RecoverSingleFile(IFileRecoverCallback* callback, iDevice* device, CNode* node, const char* targetPath,
                          int threaded, const ExtractRequest& request = {});
    int RunSingleFile();
    // What the last RecoverSingleFile left at its path.
    [[nodiscard]] const ExtractOutcome& GetExtractOutcome() const { return m_extractOutcome; }
    // The same, moved out: a picture at a photo's full size is tens of
    // megabytes, not to be copied on its way to the window.
    [[nodiscard]] ExtractOutcome TakeExtractOutcome() { return std::move(m_extractOutcome); }

    [[nodiscard]] const std::vector<RecoverIssue>& GetIssues() const { return m_issues; }
    // The ticked files the run did not write because it ended first, by
    // the path each would have had under the output folder, in tree order.
    [[nodiscard]] const std::vector<std::string>& GetNotReached() const { return m_notReached; }
    // Every ticked file the run met or counted: whole, in part, not written,
    // already there.
    [[nodiscard]] uint64_t FilesTicked() const;
    // Whether some ticked file was not written whole, or a folder not made:
    // what the report lists.
    [[nodiscard]] bool HasFilesToReport() const;
    // The serial of the result the root belongs to (CRootNode::GetSerial),
    // by which a later run of the same result into the same destination
    // completes this one's output folder; 0 (the default): no such record.
    void SetResultSerial(uint64_t serial) { m_resultSerial = serial; }
    // Tests: a lower folder-number limit, so that running out needs few folders.
    void SetMaxFolderNumberForTests(int limit) { m_maxFolderNumber = limit; }
    // Tests: the size from which a deleted file's check runs beside the next copy.
    void SetCheckBesideBytesForTests(uint64_t bytes) { m_checkBesideBytes = bytes; }

    // What the run did.
    uint64_t m_filesRecovered = 0;
    uint64_t m_efsRawFiles = 0;  // encrypted files saved as "<name>.efsraw"
    uint64_t m_filesIncomplete = 0;
    uint64_t m_filesSkipped = 0;
    // Files not read, or not all read, from the scanned disk because it is
    // gone or another disk is in its place (counted apart from the two
    // above: the disk, not the file, is what to mend); none is left in the
    // output folder.
    uint64_t m_filesDiskAway = 0;
    uint64_t m_foldersFailed = 0;
    // Files an earlier run wrote into the output folder this run completes:
    // left as they are, not written again.
    uint64_t m_filesAlreadyThere = 0;
    // Ticked files not written because the run ended first (m_endReason):
    // the one being written when nothing of it could be kept, and every one
    // the walk did not reach (GetNotReached).
    uint64_t m_filesNotReached = 0;
    // Why the run ended before the end of the tree: "cancelled",
    // "destination full", "cannot create output folder"; empty otherwise.
    std::string m_endReason;
    std::string m_outputFolderName;  // last component, e.g. "Recovered Files1"
    std::string m_outputPath;        // destination + "/" + that name
    // The report's name in the output folder; empty when none was written
    // (nothing to list, or no output folder left).
    std::string m_reportName;
    // The report could not be written whole (or at all: m_reportName is
    // then empty); why.
    std::string m_reportError;

private:
    struct Folder;
    struct CheckBeside;

    // Queues a deleted file's check on the pool, beside the copies that
    // follow, waiting for the oldest while too many wait; counts those that
    // ended.
    void StartCheckBeside(std::unique_ptr<CheckBeside> check);
    // Waits for a deleted file's check running beside the copies and adds
    // what it found: its marks, and the file counted incomplete with its
    // reason.
    void FinishCheckBeside(std::unique_ptr<CheckBeside>& check);
    // Every check still running or waiting; stop: the run was cut short,
    // so those not ended say nothing and their files are not counted whole.
    void FinishChecksBeside(bool stop);

    // The workers: run, store the result, then set done.
    static void RecoverAllThreadProc(CRecoverJob* job);
    static void SingleFileThreadProc(CRecoverJob* job);

    // Makes name, or name + "1" ... name + "9999", under parentFd. The created
    // folder's descriptor (no-follow) or -1 with errno in *error.
    int CreateUniqueFolder(int parentFd, const std::string& name, std::string* created, int* error);
    // Creates name_000.ext, name_001.ext, ... in dirFd from *nextNumber on
    // (the first free number is remembered there); descriptor or -errno.
    int CreateUniqueFile(int dirFd, const std::string& name, std::string* created, int* nextNumber);
    // The file in "Path Abnormal Files" (made on first use); descriptor or -errno.
    int CreateAbnormalPathFile(const std::string& name, RecoverTarget* target);
    // Creates the target for a safe name in dirFd (or the abnormal folder when
    // dirFd is -1); fills target and returns 0, or an errno.
    int CreateTargetFile(int dirFd, const std::string& name, RecoverTarget* target, int* nextNumber);
    // Walks the checked entries below the root, without recursion.
    RecoverResult RecoverChildren(CFileDataWriter& writer, CNode* root, int outputFd);
    void RecordIssue(const std::string& path, const std::string& reason, bool incomplete, bool cut = false);
    // The ticked files from `first` on through its next siblings, and those
    // of the ticked folders among them, as not reached; `folder` is their
    // folder's path under the output folder. Reads nothing from the disk.
    void CountNotReached(CNode* first, const std::string& folder);
    // Renames a file cut short by the end of the run, in its folder, to
    // "<name>.partial" (or "<name>_000.partial" ... when taken), never over
    // anything; false when it cannot be so named.
    bool KeepCutFile(const RecoverTarget& target, std::string* kept);
    // Room for the report, held in the output folder from the start of the
    // run by a hidden file of kReportRoomBytes; given back before the report
    // is written.
    void HoldReportRoom();
    void ReleaseReportRoom();
    // Writes the report into the output folder (m_reportName, m_reportError).
    void WriteReport();
    void CloseAbnormalFolder();
    // The record an earlier run of this result left for this destination,
    // taken out of the list (another destination's is dropped); null when none.
    std::unique_ptr<OutputRecord> TakeOutputRecord(const platform::NodeIdentity& destination);
    // Keeps this run's record for the next run of the result.
    void KeepOutputRecord(const platform::NodeIdentity& destination);

    // Arguments of the current run.
    IFileRecoverCallback* m_callback = nullptr;
    iDevice* m_device = nullptr;
    CNode* m_root = nullptr;
    CNode* m_node = nullptr;
    std::string m_targetPath;
    ExtractRequest m_extractRequest;
    std::string m_destination;
    char* m_outputBuffer = nullptr;
    size_t m_outputSize = 0;

    int m_maxFolderNumber = kMaxFolderNumber;
    // A deleted file at least this large has its written bytes checked
    // beside the next file's copy (the check of a camera photo costs about
    // as much as reading it from a card); a smaller one right after its own.
    uint64_t m_checkBesideBytes = 256 * 1024;
    // The checks beside the copies, one per core, in the order of the files.
    std::unique_ptr<CWorkerPool> m_checkPool;
    std::deque<std::unique_ptr<CheckBeside>> m_besides;
    std::atomic<bool> m_stopChecks{false};
    uint64_t m_mediumChanges = 0;  // of the disks under m_device, at the last check
    uint64_t m_resultSerial = 0;
    int m_destinationFd = -1;
    int m_outputFd = -1;
    int m_abnormalFd = -1;
    bool m_abnormalFolderMade = false;
    std::string m_abnormalFolderName;
    std::unordered_map<std::string, int> m_abnormalNext;  // next number per name there
    bool m_abnormalMadeHere = false;  // made by this run, not an earlier one
    bool m_abnormalKept = false;      // a file is left in it
    bool m_abnormalAwayRemoved = false;
    // This run's record; m_continuing when it completes an earlier run's
    // output folder.
    std::unique_ptr<OutputRecord> m_record;
    bool m_continuing = false;
    bool m_outputKept = false;         // something is left in the output folder
    bool m_outputAwayRemoved = false;  // and a file that could not be read was removed from it
    uint64_t m_awayRemoved = 0;        // files the scanned disk could not give, removed
    std::vector<std::string> m_notReached;
    std::string m_reportRoomName;  // the hidden file holding the report's room; empty when none

    std::atomic<int> m_done{0};
    int m_result = 0;
    std::vector<RecoverIssue> m_issues;
    ExtractOutcome m_extractOutcome;
};
