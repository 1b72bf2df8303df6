// What the file-found page's Recover command decides without drawing: whether
// a destination lies on what was scanned, and what the user is told when the
// run has ended.
//
// The destination test compares devices, never names: the folder's real
// path, the device of the file system holding it, and every device that one
// rests on (platform::DevicesUnderPath) against the device numbers kept for
// the scanned volume or disk (CVolumeMounts). Recovering onto what is being
// recovered from overwrites the very files wanted, so what cannot be told
// apart is refused: a lost-file scan without a known volume, a lost-partition
// scan without a known disk.
#pragma once

#include <string>

class CRecoverJob;

class CRecoverCommand {
public:
    // How many of the job's issues the summary names; the rest are counted.
    static constexpr size_t kIssuesShown = 3;

    // The folder the recovery will write into: the chosen path with its links
    // resolved (a missing end through its nearest existing folder), so that
    // the folder tested is the folder written; the path itself when nothing
    // of it resolves.
    [[nodiscard]] static std::string ResolveDestination(const std::string& path);

    // True when recovering to path would write to the scanned partition (a
    // lost-file scan, or a resumed one whose partition result state is 0) or
    // to the scanned disk (a lost-partition scan, or a resumed one with state
    // 1), by the state store's scan mode, selected volume and disk. A scan of
    // an unallocated area (m_skipSourceCheck) and a resumed scan of another
    // state are never refused; a file system on no local block device (tmpfs,
    // a network share) is not on the source.
    [[nodiscard]] static bool IsOnSourcePartition(const std::string& path);

    // The closing message of a run.
    struct Summary {
        bool complete = false;  // every ticked file was written whole
        std::string text;
    };
    // From what RecoverAll returned and the job's results: why the run ended
    // early, if it did, first; then the files written (and where, and how many
    // an earlier run had written there when this one completed it), those the
    // scanned disk could not give because it is not there (with what to do),
    // those written in part or not at all, encrypted files kept as raw
    // streams, folders that could not be made, and the first issues by path.
    [[nodiscard]] static Summary Summarize(int result, const CRecoverJob& job);
};
