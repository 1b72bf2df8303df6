// Writes one entry of a result tree as a real file: reads its extents from the
// source device and writes them, decompresses NTFS-compressed files, saves the
// raw stream of EFS-encrypted ones, then sets the file's times. The same
// object checks whether an entry's bytes are a file of its extension: its
// head alone, or its head and its end through the layout its runs give
// (filedatawritercheck.cpp).
//
// Output files are never opened by path here. A target is a RecoverTarget: a
// folder descriptor under the output folder, one safe name component in it,
// and the descriptor of the file itself, which the caller created with
// O_CREAT | O_EXCL | O_NOFOLLOW (platform/outputdir.h). So no name from a disk
// and no planted symbolic link can make the writer touch anything else, and
// nothing existing is ever truncated. Every write goes through WriteAll, which
// writes all bytes or fails; ENOSPC is remembered (m_destinationFull) so the
// job ends with "destination full" instead of skipping file after file.
//
// A file that could not be written whole (runs ending before its size,
// unreadable sectors, a failed write, a malformed compressed unit, a FAT
// layout the tree had to guess, clusters a newer file took) keeps what was
// written under its name and is answered RECOVER_SKIPPED with m_incomplete
// set and a reason, so the job counts and lists it. Two kinds are told
// apart: bytes that were read but from a layout the tree only guessed (a
// preview can still show them), and bytes that were not read at all
// (m_bytesUnread), among them those of a scanned disk that is not there.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "deep_scan/decodedpicture.h"
#include "filesystem/deletedfilemarks.h"
#include "filesystem/filecontentchecker.h"
#include "recovery/filerecovercallback.h"

class CNode;
class CProfileBase;
class CRawProfile;
class iDevice;
class iProfile;
class IDataRunList;

// Where one recovered file goes. dirFd and fd belong to the caller, which
// closes them; the writer may close and replace fd only through its own steps
// (never reopening by path).
struct RecoverTarget {
    int dirFd = -1;    // folder that holds the file
    std::string name;  // one path component, already made safe
    int fd = -1;       // the file, created empty, open read-write
};

// One piece of an NTFS compression unit (16 clusters), in file order.
struct tagCompressDataRun {
    int64_t lcn = -1;       // -1: no clusters on disk
    int clusterCount = 0;
    int type = 0;           // COMPRESS_PIECE_*
};

enum : int {
    COMPRESS_PIECE_PLAIN = 0,
    COMPRESS_PIECE_COMPRESSED = 1,
    COMPRESS_PIECE_SPARSE = 2,
};

// Clusters in one NTFS compression unit (compression unit shift 4).
constexpr int kCompressionUnitClusters = 16;

// Longest name component Linux file systems take (NAME_MAX), in bytes.
constexpr size_t kMaxNameBytes = 255;

// Why a file is not whole, where others look at the reason: the layouts the
// tree could only guess, and a scanned disk that is gone or was changed.
inline constexpr const char* kReasonSizeUnknown = "size unknown: its end was not found";
inline constexpr const char* kReasonCarvedNotConfirmed = "could not be confirmed whole";
inline constexpr const char* kReasonDoubtfulMember = "read from a dynamic disk whose database is older or disagrees";
inline constexpr const char* kReasonDiskAway = "written as zeros: the scanned disk is not there";
inline constexpr const char* kReasonNotChecked = "not checked: the recovery ended first";

// The reason a carved file's status marks give, the first of: size unknown
// (0x02), could not be confirmed whole (0x40); null without either.
[[nodiscard]] const char* CarvedDoubtReasonFor(uint8_t status);

// The check of a deleted file's written bytes, left for later: the file,
// its size, its extension and its status when it was written.
struct DeferredCheck {
    CProfileBase* profile = nullptr;
    uint64_t size = 0;
    std::string extension;
    uint8_t before = 0;
};

// Adds the marks the check of a file's bytes read anyway gives it (status
// `before` when written; zeros: the bytes were all zeros), and keeps the
// proof with the record: a deleted file's as ComposeDeletedFileMarks
// composes them; a carved file's 0x40 where the check does not prove it (its
// start is the file's, what follows may be cut or another file's). The
// reason its marks give now, or null where nothing was added.
const char* AddCheckMarks(CProfileBase* profile, uint8_t before, const FileConfirmation& check, bool zeros = false);

// name + suffix cut to kMaxNameBytes: the name is shortened at a UTF-8
// character boundary so the suffix (e.g. ".efsraw" or "_001.txt") survives whole.
std::string SafeNameWithSuffix(const std::string& name, const std::string& suffix);

class CFileDataWriter : public IFileContentChecker {
public:
    CFileDataWriter() = default;

    // Callback may be null. Base LBA 0, one sector per cluster; the device's
    // bytes per sector are taken from CDataBase (SetBytesPerSector overrides).
    void Init(IFileRecoverCallback* callback, iDevice* device);
    void SetBytesPerSector(uint32_t bytesPerSector) { m_bytesPerSector = bytesPerSector; }

    // Writes the node's file into target.fd. The flags below tell the caller
    // why a file was not RECOVER_OK. RECOVER_ABORTED: cancelled, or the
    // destination is full (m_destinationFull).
    RecoverResult RecoverFile(CNode* node, RecoverTarget& target);
    // Single-file extraction to a path the program chose (a temporary file):
    // the file there is created, or replaced when it is a regular file; the
    // last component is never followed when it is a symbolic link.
    RecoverResult RecoverFile(CNode* node, const char* targetPath);

    // Whether the first bytes of the entry's data are recognised by an
    // analyser of the extension's family (upper case, no dot). Reads the
    // first sector, and on through the runs only where an MPEG audio frame
    // runs past it.
    ContentVerdict CheckFileContent(iProfile* profile, uint64_t partitionFirstSector, uint8_t sectorsPerCluster,
                                    const std::string& extension) override;
    // Whether the extension's family has a head test (non-resident data, so
    // WAV counts); reads nothing.
    [[nodiscard]] bool CanCheck(const std::string& extension) override;
    // CheckFileContent's head test on bytes already read (the first sector
    // of a candidate, or more). Unchecked also when these bytes are too few
    // to decide (an MPEG audio frame that runs past them; at most 4096 bytes
    // always decide): ConfirmFileContent reads on.
    ContentVerdict CheckHeadBytes(const uint8_t* unit, size_t bytes, const std::string& extension) override;
    // The entry's data read through its runs (or its resident value), as
    // long as its size says: head Confirmed or Failed by the head test, and
    // when the head is Confirmed, the end by the end test of the analyser
    // that recognised it (deep_scan/fileendcheck.h); Unchecked where the
    // extension or the stored form has no test. A head that Failed leaves
    // the end Unchecked. Reads the first sector and the last one or two in
    // the common case; a walk from the head, bounded by the size, otherwise.
    FileConfirmation ConfirmFileContent(iProfile* profile, uint64_t partitionFirstSector, uint8_t sectorsPerCluster,
                                        const std::string& extension) override;
    // The same check over bytes already written: the first `size` bytes of
    // the file open at fd (a recovered file, a preview's copy), read back
    // from there and never from the source, so that a file is proven while
    // its bytes are read anyway. want and picture: a picture wanted from
    // the decode that proves the file (a JPEG's), put in *picture where that
    // decode drew one (deep_scan/jpegentropycheck.h); null: none.
    FileConfirmation ConfirmWrittenBytes(int fd, uint64_t size, const std::string& extension,
                                         const PictureRequest* want = nullptr, DecodedPicture* picture = nullptr);
    // ConfirmFileContent with the walk from the head wherever the type has
    // one, never the tail alone: reads the whole layout.
    FileConfirmation ProveFileContent(iProfile* profile, uint64_t partitionFirstSector, uint8_t sectorsPerCluster,
                                      const std::string& extension) override;
    // A checker of the same device and sector size, with no callback, for
    // another thread (devices read by pread serve several at once).
    [[nodiscard]] std::unique_ptr<IFileContentChecker> CloneForWorker() const override;
    // Looked at by the checks this writer runs (ConfirmBytes).
    void SetStopFlag(const std::atomic<bool>* stop) override { m_stop = stop; }

    // Plain extents: copies the runs into targetFd until remaining bytes are
    // written; holes (start -1) become zeros.
    RecoverResult CopyRuns(int targetFd, IDataRunList* runs, uint64_t remaining);
    // Any analyser whose family holds the extension (no "RIFF" row) that
    // identifies the value gives Matches; Unchecked when no such analyser
    // has a header test.
    ContentVerdict MatchAnalysers(const uint8_t* buffer, size_t length, const std::string& extension);
    // Reads the first run's first sector (and the next ones of the runs
    // where a test needs them); any analyser of the family (with the "RIFF"
    // row) that identifies it gives Matches. Unchecked, unread, when no
    // analyser of the family has a header test.
    ContentVerdict CheckRuns(IDataRunList* runs, const std::string& extension);

    // Compressed and encrypted NTFS files.
    // Cuts the runs into pieces of 16-cluster units; false only on a cancel.
    bool BuildCompressUnits(IDataRunList* runs, std::vector<tagCompressDataRun>* pieces);
    RecoverResult WriteCompressUnits(int targetFd, const std::vector<tagCompressDataRun>& pieces, uint64_t fileSize);
    // Decompresses the unit that starts at pieces[first] (a compressed piece with
    // a real LCN) and the consecutive compressed pieces after it; *consumed gets
    // how many pieces it used (at least 1). Returns the bytes written.
    uint64_t DecompressUnit(int targetFd, const std::vector<tagCompressDataRun>& pieces, size_t first,
                            uint64_t bytesDue, size_t* consumed);
    uint64_t CopyPlainRun(int targetFd, const tagCompressDataRun& piece, uint64_t bytesDue);
    uint64_t WriteSparseRun(int targetFd, const tagCompressDataRun& piece, uint64_t bytesDue);
    // Turns what RecoverFile wrote for an encrypted file (backup header, $EFS
    // stream, ciphertext rounded to 512) into the raw-import stream saved as
    // "<name>.efsraw" in the target's folder; sets m_efsRawWritten.
    bool ImportEFS(RecoverTarget& target, uint64_t fileSize);
    // Writes the EFS backup header (its field at 50 = 16 + efsLength) and the
    // $EFS stream at the start of the target; false on a failed write.
    bool WriteEfsPrefix(int targetFd, const uint8_t* efsStream, uint32_t efsLength);
    // Feeds the import stream: reads up to *length bytes of the stream behind
    // context into buffer, *length = bytes read (0 ends). Returns 0.
    static int EfsImportCallback(uint8_t* buffer, void* context, uint32_t* length);

    // Helpers every step uses.

    // Device sectors of `clusters` clusters starting at cluster `lcn`
    // (lcn x spc + base LBA), with overflow checks and bounded by the device's
    // sector count. False means the run is unreadable (negative, overflowing
    // or outside the device); nothing of it may be read.
    bool RunToSectors(int64_t lcn, uint64_t clusters, uint64_t* firstSector, uint64_t* sectorCount);
    // How many of the run's clusters, from its first, lie on the device; 0
    // when its first does not or its end overflows.
    uint64_t ClustersOnDevice(int64_t lcn, uint64_t clusters);
    // Reads count device sectors into buffer (count x m_bytesPerSector bytes).
    // A failed read is retried one sector at a time, so only the sectors that
    // cannot be read become zeros; they are counted in m_badSectors and make
    // the file incomplete. False when any sector failed.
    bool ReadSectors(void* buffer, uint64_t firstSector, uint64_t count);
    // Writes every byte (short writes and EINTR looped) or fails; a failure
    // sets m_writeFailed (and m_destinationFull on ENOSPC) and the reason.
    bool WriteAll(int fd, const void* data, size_t length);
    // count zero bytes at the current position, as a hole where the target
    // allows it; FinishFile gives the file its full length.
    bool WriteZeros(int fd, uint64_t count);
    // Makes the file as long as its position (a trailing hole); false on failure.
    bool FinishFile(int fd);
    // Callback wrappers: false once the user cancelled (sets m_cancelled);
    // true without a callback.
    bool ReportBytes(uint64_t count);
    bool PumpCallback();
    // Marks the file incomplete, some of its bytes not read; the first
    // reason given is kept.
    void NoteIncomplete(const char* reason);
    // Marks the file incomplete although its bytes are read: the tree could
    // only guess where they lie.
    void NoteGuessed(const char* reason);
    // After RecoverFile: every byte of the file reached the target, read
    // from the disk; when the answer is not RECOVER_OK, only because the
    // tree guessed the file's layout (m_reason says how).
    [[nodiscard]] bool AllBytesRead(RecoverResult result) const;
    // A deleted FAT file just written whole to fd: its type's check over
    // the written bytes proves them, or marks the file (0x04 where they are
    // recognisably another file's, else 0x40; a file already in doubt only
    // 0x04) and makes it incomplete with the reason its marks give. The mark
    // is added to the tree's record atomically: the window thread reads it.
    void ConfirmDeletedFile(CProfileBase* profile, int fd, uint64_t size);
    // A picture wanted from the decode that proves a deleted file RecoverFile
    // writes (a preview's or a thumbnail's extraction; none by default): it
    // lands in m_picture when that file's proof was owed and its decode drew
    // one, so that the file is decoded once to be proven and shown.
    PictureRequest m_pictureWanted;
    // A carved file just written to fd (size bytes), checked as a deleted
    // one is: proven, or marked 0x40 and made incomplete where its check
    // fails or a walk that checks its bytes ends short. A file of unknown
    // size that is a picture may prove itself to its own end inside those
    // bytes: the written file is cut there, that length becomes the record's
    // size (CRawProfile::SetProvenLength), its 0x02 is dropped, and it counts
    // whole.
    void ConfirmCarvedFile(CRawProfile* profile, int fd, uint64_t size);
    // The end of the JPEG picture at the start of the first size bytes of
    // fd, where they begin as a JPEG and libjpeg decodes it whole; false
    // otherwise.
    bool WrittenPictureEnd(int fd, uint64_t size, const std::string& extension, uint64_t* end);
    // Files of at least this many bytes (0: none) are not checked by
    // RecoverFile: the check is left in m_deferred, for the caller to run
    // beside the next file's copy and add with AddCheckMarks.
    uint64_t m_deferAt = 0;
    DeferredCheck m_deferred;

    // Per-file outcome, reset by RecoverFile.
    bool m_incomplete = false;
    bool m_destinationFull = false;
    bool m_writeFailed = false;
    bool m_cancelled = false;
    bool m_efsRawWritten = false;
    std::string m_efsRawName;     // the "<name>.efsraw" saved in the target's folder
    bool m_targetRemoved = false;  // the target's name was given up (nothing of it kept)
    bool m_bytesUnread = false;  // some of the file's bytes were not read
    // Some were to come from a scanned disk that is not there (gone, or
    // another disk in its place); m_reason then says so.
    bool m_diskAway = false;
    uint64_t m_badSectors = 0;
    uint64_t m_bytesWritten = 0;  // bytes that reached the target
    bool m_wroteNonZero = false;  // a byte copied from the disk was not zero
    DecodedPicture m_picture;     // drawn by the file's check (m_pictureWanted); empty: none
    std::string m_reason;         // why the file is skipped or incomplete; empty when OK

    IFileRecoverCallback* m_callback = nullptr;
    iDevice* m_device = nullptr;
    const std::atomic<bool>* m_stop = nullptr;
    uint64_t m_baseLba = 0;
    int m_sectorsPerCluster = 1;
    uint32_t m_bytesPerSector = 0;

private:
    void ResetOutcome();
    FileConfirmation ConfirmProfile(iProfile* profile, uint64_t partitionFirstSector, uint8_t sectorsPerCluster,
                                    const std::string& extension, bool whole);
    // Head and end of `size` bytes of `file` (sectors of bps bytes); tailSpan:
    // the last allocation unit's bytes (fileendcheck.h).
    FileConfirmation ConfirmBytes(iDevice* file, uint64_t size, uint32_t bps, uint64_t tailSpan,
                                  const std::string& extension, bool withRiff, bool whole,
                                  const PictureRequest* want = nullptr, DecodedPicture* picture = nullptr);
    RecoverResult WriteContent(CNode* node, iProfile* profile, RecoverTarget& target, uint64_t size,
                               uint64_t* copySize);
};
