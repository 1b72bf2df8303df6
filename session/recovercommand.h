// What the file-found page's Recover command decides without drawing: whether
// a destination lies on the disk being recovered, and what the user is told
// when the run has ended.
//
// The destination test compares devices, never names: the folder's real
// path, the device of the file system holding it, and every device that one
// rests on down to whole disks (platform::FoundationOfPath) against each
// disk the recovery reads. Recovering onto that disk overwrites the very
// files wanted: a deleted file lies in its volume's free space, and a found
// partition or an unallocated area is sectors of the disk, so the whole disk
// is refused whatever was scanned. What cannot be told apart is refused too:
// a source on no known disk, a disk whose device is unknown.
#pragma once

#include <string>

class CRecoverJob;

class CRecoverCommand {
public:
    // How many of the job's issues the summary names; the rest are counted
    // (and listed in the run's report).
    static constexpr size_t kIssuesShown = 3;

    // The folder the recovery will write into: the chosen path with its links
    // resolved (a missing end through its nearest existing folder), so that
    // the folder tested is the folder written; the path itself when nothing
    // of it resolves.
    [[nodiscard]] static std::string ResolveDestination(const std::string& path);

    // True when recovering to path would write to a disk the recovery reads
    // (CDataBase::m_currentDevice, walked down to its disks: the disk of a
    // listed volume, the members of a dynamic one, the disk itself for a
    // found partition, an unallocated area or a whole-disk scan, fresh or
    // resumed): the file system holding path lies on that disk's block
    // device, on one of its partitions or the devices stacked on them as
    // listed, or on a loop device over the image the disk reads (a btrfs on
    // any device it spans, an overlay on any folder it is made of); or on a
    // device stacked on the scanned volume. True as well when the source is
    // on no disk this can tell. A file system on no local block device
    // (tmpfs, a network share) is not on the source.
    [[nodiscard]] static bool IsOnSourcePartition(const std::string& path);

    // The closing message of a run.
    struct Summary {
        bool complete = false;  // every ticked file was written whole
        std::string text;
    };
    // From what RecoverAll returned and the job's results: why the run ended
    // early, if it did, first; then the files written (out of all ticked
    // when some were not written whole; and where, and how many an earlier
    // run had written there when this one completed it), those the scanned
    // disk could not give because it is not there (with what to do), those
    // written in part or not at all, those the run's end left unwritten,
    // encrypted files kept as raw streams, folders that could not be made,
    // the first issues by path (a file the end cut short first), and the
    // report that lists them all.
    [[nodiscard]] static Summary Summarize(int result, const CRecoverJob& job);
};
